#!/usr/bin/env bash
# Runs the libFuzzer targets for a bounded time each.
#
#   tools/fuzz.sh [target...]        (default: translate connection_string tds)
#
# Environment:
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_JOBS      parallel fuzzing processes per target (default 1)
#   FUZZ_BUILD     build directory (default build-fuzz)
#
# Needs clang and libFuzzer (Debian: clang, libclang-rt-dev or
# libclang-rt-14-dev); the command checks for them and says what is missing
# instead of installing anything, so `make test` never needs clang.
#
# The build is a separate one: everything compiled with clang,
# AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage
# instrumentation. Each target starts from its seed corpus in
# fuzz/corpus/<target>/ (new interesting inputs are kept in
# $FUZZ_BUILD/corpus/<target>/, not in the tree). A crashing input is
# written to $FUZZ_BUILD/crashes/; copy it into fuzz/corpus-regressions/ to
# keep it as a test case (tests/fault replays that folder in `make test`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
build=${FUZZ_BUILD:-$root/build-fuzz}
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(translate connection_string tds)

cxx=$(command -v clang++ || command -v clang++-14 || true)
cc=$(command -v clang || command -v clang-14 || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
  echo "fuzz: clang is missing. Install it with: apt-get install -y clang libclang-rt-14-dev" >&2
  exit 1
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  >"$probe/p.cpp"
if ! "$cxx" -fsanitize=fuzzer,address "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
  echo "fuzz: $cxx cannot link libFuzzer. Install it with: apt-get install -y libclang-rt-14-dev" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -DTQ_FUZZ=ON -DTQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" -j "$(nproc)" --target $(printf '%s_fuzz ' "${targets[@]}")

mkdir -p "$build/crashes"
status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  dict=()
  [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  echo "== fuzzing $t for ${seconds}s"
  # detect_leaks stays on: a leak is a fault like any other.
  par=()
  [ "$jobs" -gt 1 ] && par=(-jobs="$jobs" -workers="$jobs")
  if ! (cd "$build" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/bin/${t}_fuzz" -max_total_time="$seconds" "${par[@]}" \
      -max_len=4096 -timeout=10 -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$build/crashes/$t-" "$corpus" "$root/fuzz/corpus/$t"); then
    echo "== $t FOUND A FAULT; inputs in $build/crashes/" >&2
    status=1
  fi
done
exit $status
