# Wraps CMake. `make demo` builds and runs a carry-forward on a fresh demo
# server; `make test` builds and runs every test, also under AddressSanitizer
# and UndefinedBehaviorSanitizer. `make install` installs into $(PREFIX)
# (under $(DESTDIR) when set); `make package` builds the Debian package.
# `make windows` cross-builds the Windows parts with mingw-w64 and
# `make test-windows` runs their tests under Wine.
BUILD      ?= build
ASAN_BUILD ?= build-asan
WINDOWS_BUILD ?= build-windows
JOBS       ?= $(shell nproc)
DEMO_DIR   ?= scratch/demo-server
CMAKE_FLAGS ?=
PREFIX     ?= /usr/local
DESTDIR    ?=
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
# tools/fault.sh's own build (its FAULT_BUILD), removed by `make clean` too.
FAULT_BUILD ?= build-faultfull
# The nested makes that CMake's builds run say nothing of the folders they
# enter: their output is the build's own.
MAKEFLAGS  += --no-print-directory

.PHONY: all deps build build-asan test test-fast demo install package bench bench-batch fuzz clean \
        windows-deps windows test-windows

all: build

deps:
	@tools/ensure-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DTQ_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DTQ_WERROR=ON -DTQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The plain build's tests, then the same tests under the sanitizers.
test: build build-asan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	tools/demo.sh $(BUILD) $(DEMO_DIR)

# The prefix is chosen at install time: the installed tree finds everything
# relative to itself, so one build installs anywhere.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The .deb lands in $(BUILD)/package/.
package: build
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/package/*.deb

# The benchmarks (bench/README.md), in their own Release build; BENCH_SIZES
# chooses the row counts (default 10k, 100k and 1M).
BENCH_SIZES ?=
bench:
	BENCH_BUILD="$(abspath $(BENCH_BUILD))" tools/bench.sh $(BENCH_SIZES)

# The fixed cost of an account in a batch of many small ones (bench/README.md);
# BENCH_BATCH gives the accounts and their rows (default 200 and 100).
BENCH_BATCH ?=
bench-batch:
	BENCH_BUILD="$(abspath $(BENCH_BUILD))" tools/bench-batch.sh $(BENCH_BATCH)

# The libFuzzer targets (fuzz/README.md), in their own clang build.
fuzz:
	FUZZ_BUILD="$(abspath $(FUZZ_BUILD))" tools/fuzz.sh

# The Windows cross-build (cmake/mingw-w64-x86_64.cmake) and its tests, each
# run in a fresh Wine prefix under $(WINDOWS_BUILD); one after the other, as
# they share that prefix.
windows-deps:
	@tools/ensure-windows-deps.sh

windows: windows-deps
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DTQ_WERROR=ON -DTQ_LINUX_BIN=$(abspath $(BUILD))/bin $(CMAKE_FLAGS) >/dev/null
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The carry-forward tests serve their demo servers with the Linux build's
# tqsqlserver and carryforward.
test-windows: windows build
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure

# Every build folder the targets above and tools/fault.sh make, and the demo's and the
# benchmarks' servers.
clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WINDOWS_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(FAULT_BUILD) scratch
