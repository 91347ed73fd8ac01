#!/usr/bin/env bash
# Benchmarks the carry-forward against the bare SQLite engine.
#
#   tools/bench.sh [SIZE...]         (default: 10000 100000 1000000)
#
# For each size: builds a demo server of SIZE rows once ($BENCH_DIR/<SIZE>/
# pristine), and from it, by one carry-forward, the same server whose new
# year already holds a full carried copy (<SIZE>/carried). Two cases start
# from these: "first" (the first run, from pristine) and "rerun" (the run
# again into the full new year, from carried). For each case, one traced
# run gives the statements of the bare script; then BENCH_REPEAT times, the
# sides in turn (the side that goes first moves on by one each repeat):
#   - ours:      `carryforward run --server COPY --yes --no-reconcile --trace`;
#   - bare:      the very statements of the trace, translated to SQLite
#                (cfbench script), run by the sqlite3 program in one
#                transaction with the server's journal, synchronous and
#                cache settings;
#   - reconcile: ours without --no-reconcile (the reconciliation's cost is
#                the difference);
#   - tds:       tqsqlserver serving COPY on a loopback port, and
#                `carryforward run --connection ... --no-reconcile --trace`
#                through ODBC and FreeTDS (skipped, with the reason in the
#                report, where this tree has no front end or no --connection);
#   - tdsreconcile: the same without --no-reconcile, against reconcile: the
#                whole default run through TDS against in-process.
# Every timed run starts on a fresh copy synced to disk, so no side pays for
# writing back another's copy. The results are checksummed (bare and the
# others must equal ours), and the report (best-of and median wall times, ratios
# with their targets, the reconciliation's cost, the TDS path, time per
# phase, peak memory) is written to $BENCH_DIR/report.md and printed.
#
# Environment:
#   BENCH_DIR      working folder (default scratch/bench; needs ~2.5 GB at 1M)
#   BENCH_REPEAT   timed repeats per side, case and size (default 5)
#   BENCH_BUILD    build directory (default build-bench; configured Release)
#   BENCH_CACHE_SIZE  the server's cache_size pragma value, when it sets one
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
bench=${BENCH_DIR:-$root/scratch/bench}
repeat=${BENCH_REPEAT:-5}
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(10000 100000 1000000)

"$root/tools/ensure-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(carryforward cfbench tqhyjz)
# The TDS front end's program (its target, not the server library's).
have_front_end=""
# (Outputs are read whole before grep: under pipefail, grep -q leaving early
# would fail the writer with SIGPIPE.)
target_list=$(cmake --build "$build" --target help)
if grep -qw tqsqlserver_program <<<"$target_list"; then
  have_front_end=yes
fi
[ -n "$have_front_end" ] && targets+=(tqsqlserver_program)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null
cf="$build/bin/carryforward"
cfb="$build/bin/cfbench"
tqs="$build/bin/tqsqlserver"
mkdir -p "$bench"
export TQ_AUTOMATION_REGISTRY="$bench/registry.txt"
# The kept history of runs goes to the benchmark's folder, emptied before
# every run (fresh_copy), so that no run reads the records of the others
# and the user's own history is left alone.
export XDG_STATE_HOME="$bench/state"
export NO_COLOR=1

# The TDS side needs the front end and the host program's --connection.
tds_skipped=""
if [ -z "$have_front_end" ]; then
  tds_skipped="this tree has no TDS front end (no tqsqlserver program)"
elif ! grep -q -- '--connection' <<<"$("$cf" run --help 2>&1)"; then
  tds_skipped="this tree's carryforward run has no --connection option"
fi
rm -f "$bench/tds-skipped.txt"
if [ -n "$tds_skipped" ]; then
  echo "$tds_skipped" >"$bench/tds-skipped.txt"
  echo "== the TDS path is skipped: $tds_skipped"
fi
# A password for this benchmark's front end only; it lives in the
# environment of the two processes, never on a command line.
tds_password="bench-$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')"
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop_server EXIT

# A timed run that failed stops the benchmark, naming its side and output.
side_failed() {
  echo "tools/bench.sh: the $1 run ($n rows, $case, run $r) failed:" >&2
  tail -5 "$c/$1.err" >&2
  exit 1
}

# A fresh copy whose pages are on disk before any timing starts.
fresh_copy() {
  rm -rf "$2" "$XDG_STATE_HOME"
  cp -a "$1" "$2"
  sync
}

# The options every carry-forward of the benchmark shares.
run_args=(--account 001 --year 2026 --yes)

run_ours() {
  fresh_copy "$start" "$d/ours"
  "$cfb" measure --out "$c/ours-$r.json" --stdout "$c/ours.log" -- \
    "$cf" run --server "$d/ours" "${run_args[@]}" --no-reconcile \
    --trace "$c/trace-$r.jsonl" 2>"$c/ours.err" || side_failed ours
}

run_bare() {
  fresh_copy "$start" "$d/bare"
  "$cfb" measure --out "$c/bare-$r.json" --stdin "$c/bare.sql" --stdout "$c/bare-timer-$r.txt" \
    -- sqlite3 "$d/bare/ACCT001_2026.db" 2>"$c/bare.err" || side_failed bare
}

run_reconcile() {
  fresh_copy "$start" "$d/reconcile"
  "$cfb" measure --out "$c/reconcile-$r.json" --stdout "$c/reconcile.log" -- \
    "$cf" run --server "$d/reconcile" "${run_args[@]}" \
    --trace "$c/reconcile-trace-$r.jsonl" 2>"$c/reconcile.err" || side_failed reconcile
}

# tqsqlserver serving a fresh copy, and the carry-forward through it; the
# side `tds` leaves the reconciliation out, `tdsreconcile` runs it.
run_through_tds() {
  local side=$1
  shift
  fresh_copy "$start" "$d/$side"
  TQSQLSERVER_PASSWORD="$tds_password" "$tqs" "$d/$side" --listen 127.0.0.1:0 \
    >"$c/$side-server.out" 2>"$c/$side-server.err" &
  server_pid=$!
  local port="" line
  for _ in $(seq 1 300); do
    if [ "$(wc -l <"$c/$side-server.out")" -ge 1 ]; then
      line=$(head -1 "$c/$side-server.out")
      [[ $line == "listening on "* ]] && port=${line##*:}
      break
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "tqsqlserver did not start: $(cat "$c/$side-server.out" "$c/$side-server.err")" >&2
    exit 1
  fi
  CARRYFORWARD_PASSWORD="$tds_password" "$cfb" measure --out "$c/$side-$r.json" \
    --stdout "$c/$side.log" -- "$cf" run \
    --connection "Provider=SQLOLEDB;Data Source=127.0.0.1,$port;Initial Catalog=ACCT001_2026;User ID=sa" \
    "${run_args[@]}" "$@" --trace "$c/$side-trace-$r.jsonl" 2>"$c/$side.err" || side_failed "$side"
  stop_server
}

run_tds() { run_through_tds tds --no-reconcile; }
run_tdsreconcile() { run_through_tds tdsreconcile; }

sides=(ours bare reconcile)
[ -z "$tds_skipped" ] && sides+=(tds tdsreconcile)

for n in "${sizes[@]}"; do
  d="$bench/$n"
  mkdir -p "$d"
  if [ ! -d "$d/pristine" ]; then
    echo "== $n rows: building the demo server"
    rm -rf "$d/carried"
    "$cf" demo "$d/pristine" --rows "$n" >"$d/demo.log"
  fi
  if [ ! -d "$d/carried" ]; then
    echo "== $n rows: carrying it forward once, for the re-run"
    fresh_copy "$d/pristine" "$d/carried.tmp"
    "$cf" run --server "$d/carried.tmp" "${run_args[@]}" --no-reconcile >"$d/carried.log" 2>&1
    mv "$d/carried.tmp" "$d/carried"
  fi
  for case in first rerun; do
    if [ "$case" = first ]; then start="$d/pristine"; else start="$d/carried"; fi
    c="$d/$case"
    rm -rf "$c"
    mkdir -p "$c"
    # The bare script: the statements of one traced run from the same
    # start (an untimed run, which also warms up the program's files).
    fresh_copy "$start" "$d/ours"
    "$cf" run --server "$d/ours" "${run_args[@]}" --no-reconcile \
      --trace "$c/script-trace.jsonl" >"$c/ours.log" 2>"$c/ours.err"
    fresh_copy "$start" "$d/bare"
    "$cfb" script --trace "$c/script-trace.jsonl" --server "$d/bare" --database ACCT001_2026 \
      >"$c/bare.sql"
    for r in $(seq 1 "$repeat"); do
      echo "== $n rows, $case: run $r of $repeat"
      for k in $(seq 0 $((${#sides[@]} - 1))); do
        "run_${sides[$(((r - 1 + k) % ${#sides[@]}))]}"
      done
    done
    for side in "${sides[@]}"; do
      "$cfb" checksum "$d/$side" >"$c/$side.sum"
      rm -rf "${d:?}/$side"
    done
  done
done

{
  echo "## Results"
  echo
  echo "Machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p' | head -1)," \
       "$(free -g | awk '/^Mem:/ {print $2 " GiB RAM"}'), file system $(df -T "$bench" | awk 'NR==2 {print $2}')" \
       "on $(df "$bench" | awk 'NR==2 {print $1}') ($(lsblk -ndo SIZE "$(df "$bench" | awk 'NR==2 {print $1}')" 2>/dev/null | tr -d ' ' || echo '?'))".
  echo "SQLite $(sqlite3 --version | cut -d' ' -f1); build $(basename "$build") (Release); $(date -u +%Y-%m-%d)."
  echo "Command: \`BENCH_REPEAT=$repeat tools/bench.sh ${sizes[*]}\`"
  echo
  "$cfb" report "$bench" "${sizes[@]}"
} >"$bench/report.md"
cat "$bench/report.md"
