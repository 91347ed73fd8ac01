#!/usr/bin/env bash
# The fixed cost of an account in a batch: a sample server of many small
# accounts, carried by one `carryforward run --all-accounts`.
#
#   tools/bench-batch.sh [ACCOUNTS [ROWS]]    (default: 200 accounts, 100 rows)
#
# Builds the sample server once ($BENCH_DIR/batch-ACCOUNTS-ROWS/pristine:
# ACCOUNTS accounts of about ROWS rows each, in four sizes, the last one not
# started for HY), then BENCH_REPEAT times, each on a fresh copy synced to
# disk: `carryforward run --server COPY --all-accounts --year 2026 --yes
# --no-reconcile`, timed by `cfbench measure`, with the history kept in a
# folder of its own. The report (cfbench batch-report) gives the batch's
# wall time, the time of its accounts' operations (from each account's
# record: opens, statements, begin, commit) and the rest per account
# carried, and is written to that folder's report.md and printed.
#
# Environment: BENCH_DIR (default scratch/bench), BENCH_REPEAT (default 5),
# BENCH_BUILD (default build-bench; configured Release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
bench=${BENCH_DIR:-$root/scratch/bench}
repeat=${BENCH_REPEAT:-5}
accounts=${1:-200}
rows=${2:-100}

"$root/tools/ensure-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target carryforward cfbench tqhyjz >/dev/null
cf="$build/bin/carryforward"
cfb="$build/bin/cfbench"
d="$bench/batch-$accounts-$rows"
mkdir -p "$d"
export TQ_AUTOMATION_REGISTRY="$bench/registry.txt"
export NO_COLOR=1
if [ ! -d "$d/pristine" ]; then
  echo "== building a sample server of $accounts accounts of about $rows rows"
  "$cf" demo "$d/pristine" --rows "$rows" --accounts "$accounts" >"$d/demo.log" 2>&1
fi
rm -f "$d"/batch-*.json
for r in $(seq 1 "$repeat"); do
  echo "== batch of $accounts accounts: run $r of $repeat"
  rm -rf "$d/copy" "$d/state-$r"
  cp -a "$d/pristine" "$d/copy"
  sync
  # The batch ends with the status of its worst account: the account that
  # was not started for HY is refused, so a status other than 0 is
  # expected; the report counts the accounts that were carried.
  XDG_STATE_HOME="$d/state-$r" "$cfb" measure --out "$d/batch-$r.json" --stdout "$d/batch.log" -- \
    "$cf" run --server "$d/copy" --all-accounts --year 2026 --yes --no-reconcile \
    2>"$d/batch.err" || true
  if ! grep -q '"exit":[0-9]' "$d/batch-$r.json"; then
    echo "tools/bench-batch.sh: the batch did not run: $(tail -3 "$d/batch.err")" >&2
    exit 1
  fi
done
rm -rf "$d/copy"
{
  echo "Machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p' | head -1); $(date -u +%Y-%m-%d)."
  echo "Command: \`BENCH_REPEAT=$repeat tools/bench-batch.sh $accounts $rows\`"
  echo
  "$cfb" batch-report "$d"
} >"$d/report.md"
cat "$d/report.md"
