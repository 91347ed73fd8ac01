#!/usr/bin/env bash
# Runs the fault tests in their full form: crash atomicity with a 200k-row
# server and 30+ kill points, repeated concurrent runs on a 200k-row server,
# hostile input and broken servers. `make test` runs the quick variants of
# the same tests; this takes several minutes.
#
#   tools/fault.sh [ctest -R pattern]      (default: every fault test)
#
# Environment:
#   FAULT_BUILD     build directory (default build-faultfull)
#   TQ_FAULT_KEEP=1 keep the scratch folders (in $TMPDIR) for inspection
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FAULT_BUILD:-$root/build-faultfull}
pattern=${1:-'^(CrashAtomicity|ConcurrentRuns|Hostile|BrokenServer|FuzzRegression)\.'}
"$root/tools/ensure-deps.sh"
cmake -S "$root" -B "$build" -DTQ_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target carryforward tqhyjz fault_test fuzz_regression_test
TQ_FAULT_FULL=1 ctest --test-dir "$build" -R "$pattern" --output-on-failure --timeout 3600 -V
