#!/usr/bin/env bash
# Runs the fault tests in their full form: crash atomicity with a 200k-row
# server and 30+ kill points, repeated concurrent runs on a 200k-row server,
# hostile input and broken servers; then, in the sanitizer build, 500
# carry-forwards through the FreeTDS driver that must each end without a
# fault of the leak checker at exit. `make test` runs the quick variants of
# the same tests; this takes several minutes.
#
#   tools/fault.sh [ctest -R pattern]      (default: every fault test)
#
# Environment:
#   FAULT_BUILD      build directory (default build-faultfull)
#   FAULT_ASAN_BUILD the sanitizer build's directory (default build-asan, as
#                    `make build-asan` configures it)
#   TQ_FAULT_KEEP=1  keep the scratch folders (in $TMPDIR) for inspection
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FAULT_BUILD:-$root/build-faultfull}
asan_build=${FAULT_ASAN_BUILD:-$root/build-asan}
pattern=${1:-'^(CrashAtomicity|ConcurrentRuns|Hostile|BrokenServer|FuzzRegression)\.'}
"$root/tools/ensure-deps.sh"
cmake -S "$root" -B "$build" -DTQ_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target carryforward tqhyjz fault_test fuzz_regression_test
TQ_FAULT_FULL=1 ctest --test-dir "$build" -R "$pattern" --output-on-failure --timeout 3600 -V
# The leak check at exit, which only the sanitizer build runs: by default,
# or when the pattern names it.
leak_test=LeakCheckAtExit.RepeatedRunsThroughTheOdbcDriverEndWithTheirOwnOutcome
if [[ $# -eq 0 || $leak_test =~ $pattern ]]; then
  cmake -S "$root" -B "$asan_build" -DTQ_WERROR=ON -DTQ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$asan_build" -j "$(nproc)" --target carryforward tqhyjz tqsqlserver_program fault_test
  ASAN_OPTIONS=detect_leaks=1 TQ_FAULT_FULL=1 ctest --test-dir "$asan_build" -R "^$leak_test\$" \
    --output-on-failure --timeout 3600 -V
fi
