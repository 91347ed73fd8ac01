#!/usr/bin/env bash
# Benchmarks the carry-forward against the bare SQLite engine.
#
#   tools/bench.sh [SIZE...]         (default: 10000 100000 1000000)
#
# For each size: builds a demo server of SIZE rows once (kept in
# $BENCH_DIR/<SIZE>/pristine for later runs), then BENCH_REPEAT times:
#   - ours: a fresh copy, `carryforward run --yes --no-reconcile --trace`,
#     timed with peak resident memory;
#   - bare: a fresh copy, the very statements of the trace translated to
#     SQLite (cfbench script) and run by the sqlite3 program in one
#     transaction with the server's journal, synchronous and cache settings.
# Both results are checksummed (they must be equal), and the report (wall
# time, rows/s, the ratio, time per phase, peak memory, statement counts) is
# written to $BENCH_DIR/report.md and printed.
#
# Environment:
#   BENCH_DIR      working folder (default scratch/bench; needs ~2.5 GB at 1M)
#   BENCH_REPEAT   timed repeats per engine and size (default 3)
#   BENCH_BUILD    build directory (default build-bench; configured Release)
#   BENCH_CACHE_SIZE  the server's cache_size pragma value, when it sets one
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
bench=${BENCH_DIR:-$root/scratch/bench}
repeat=${BENCH_REPEAT:-3}
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(10000 100000 1000000)

"$root/tools/ensure-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target carryforward cfbench tqhyjz >/dev/null
cf="$build/bin/carryforward"
cfb="$build/bin/cfbench"
mkdir -p "$bench"
export TQ_AUTOMATION_REGISTRY="$bench/registry.txt"
export NO_COLOR=1

for n in "${sizes[@]}"; do
  d="$bench/$n"
  mkdir -p "$d"
  if [ ! -d "$d/pristine" ]; then
    echo "== $n rows: building the demo server"
    "$cf" demo "$d/pristine" --rows "$n" >"$d/demo.log"
  fi
  rm -f "$d"/ours-*.json "$d"/bare-*.json "$d"/trace-*.jsonl "$d"/bare-timer-*.txt
  for r in $(seq 1 "$repeat"); do
    echo "== $n rows: run $r of $repeat"
    # Each engine starts from a fresh copy whose pages are on disk (sync),
    # so neither pays for writing back the other's copy.
    rm -rf "$d/ours" "$d/bare"
    cp -a "$d/pristine" "$d/ours"
    sync
    "$cfb" measure --out "$d/ours-$r.json" --stdout "$d/ours.log" -- \
      "$cf" run --server "$d/ours" --account 001 --year 2026 --yes --no-reconcile \
      --trace "$d/trace-$r.jsonl" 2>"$d/ours.err"
    cp -a "$d/pristine" "$d/bare"
    "$cfb" script --trace "$d/trace-$r.jsonl" --server "$d/bare" --database ACCT001_2026 \
      >"$d/bare.sql"
    sync
    "$cfb" measure --out "$d/bare-$r.json" --stdin "$d/bare.sql" --stdout "$d/bare-timer-$r.txt" \
      -- sqlite3 "$d/bare/ACCT001_2026.db" 2>"$d/bare.err"
  done
  "$cfb" checksum "$d/ours" >"$d/ours.sum"
  "$cfb" checksum "$d/bare" >"$d/bare.sum"
  rm -rf "$d/ours" "$d/bare"
done

{
  echo "## Results"
  echo
  echo "Machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p' | head -1)," \
       "$(free -g | awk '/^Mem:/ {print $2 " GiB RAM"}'), file system $(df -T "$bench" | awk 'NR==2 {print $2}')" \
       "on $(df "$bench" | awk 'NR==2 {print $1}') ($(lsblk -ndo SIZE "$(df "$bench" | awk 'NR==2 {print $1}')" 2>/dev/null | tr -d ' ' || echo '?'))".
  echo "SQLite $(sqlite3 --version | cut -d' ' -f1); build $(basename "$build") (Release)."
  echo "Command: \`BENCH_REPEAT=$repeat tools/bench.sh ${sizes[*]}\`"
  echo
  "$cfb" report "$bench" "${sizes[@]}"
} >"$bench/report.md"
cat "$bench/report.md"
