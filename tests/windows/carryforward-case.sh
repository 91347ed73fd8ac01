#!/usr/bin/env bash
# One carry-forward under Wine, with a script of cscript as the suite's host:
#   carryforward-case.sh PREFIX LINUX_BIN SCRIPT CASE WORK SUITE_DLL
# makes a demo server in WORK/CASE with the Linux build's carryforward,
# prepares it for CASE, serves it with the Linux build's tqsqlserver on an
# ephemeral loopback port, runs SCRIPT (wine-test.sh script) with the port
# and CASE, and then checks the server's SQLite files:
#   whole       every table equals a second demo server carried forward by
#               the Linux carryforward;
#   notstarted  HY has no start date in the previous year: nothing changed;
#   failing     one new-year table has a column the previous year's lacks,
#               so its copy fails: the server's trace shows it, nothing
#               changed;
#   passwordfile
#               the whole carry-forward with the password in tqsuite.password
#               beside SUITE_DLL rather than in TQSUITE_PASSWORD;
#   nologin     JZHY Nothing: nothing changed;
#   error       errors raised to the script (the suite's resource catalogue
#               missing): nothing changed.
set -euo pipefail
prefix=$1 bin=$2 script=$3 case=$4 work=$5 suite_dll=$6
here=$(cd "$(dirname "$0")" && pwd)
dir=$work/$case
rm -rf "$dir"
mkdir -p "$dir"
"$bin/carryforward" demo --rows 200 "$dir/server" >/dev/null 2>&1

case $case in
  notstarted)
    sqlite3 "$dir/server/ACCT001_2025.db" \
      "update AccInformation set cValue = NULL where cSysID = 'HY' and cName = 'dHYPeriodDate'"
    ;;
  failing)
    sqlite3 "$dir/server/ACCT001_2026.db" "alter table hy_scrapreport add column cBrokenColumn int"
    ;;
esac
cp -a "$dir/server" "$dir/before"

export TQSQLSERVER_PASSWORD=case-secret TQSUITE_PASSWORD=case-secret
"$bin/tqsqlserver" "$dir/server" --listen 127.0.0.1:0 --trace >"$dir/tqsqlserver.out" 2>"$dir/tqsqlserver.err" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$dir/tqsqlserver.out")
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "carryforward-case.sh: tqsqlserver did not start:" >&2
  cat "$dir/tqsqlserver.err" >&2
  exit 1
fi

password_file=$(dirname "$suite_dll")/tqsuite.password
case $case in
  # Without a resource catalogue.
  error) export TQ_RESOURCE_CATALOG='C:\no-such-folder\catalog.json' ;;
  # The password from the file beside the DLL, as a Windows editor ends a
  # line.
  passwordfile)
    unset TQSUITE_PASSWORD
    printf '%s\r\n' "$TQSQLSERVER_PASSWORD" >"$password_file"
    trap 'rm -f "$password_file"; kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
    ;;
esac
"$here/wine-test.sh" script "$prefix" "$script" "$port" "$case"
rm -f "$password_file"
kill "$server"
wait "$server" 2>/dev/null || true
trap - EXIT

# Every table of every database of `a` holds the same rows as in `b`.
same_tables() {
  local a=$1 b=$2 status=0 db table columns
  for db in "$a"/*.db; do
    db=$(basename "$db")
    for table in $(sqlite3 "$a/$db" "select name from sqlite_master where type = 'table' order by name"); do
      # A timestamp column is the server's row version, new for every row
      # written: it is the same in no two servers.
      columns=$(sqlite3 "$a/$db" "select group_concat('\"' || name || '\"', ',') from
        pragma_table_info('$table') where lower(type) not in ('timestamp', 'rowversion')")
      if ! diff <(sqlite3 "$a/$db" "select $columns from \"$table\"" | sort) \
                <(sqlite3 "$b/$db" "select $columns from \"$table\"" | sort) >/dev/null; then
        echo "carryforward-case.sh: $db $table differs between $a and $b" >&2
        status=1
      fi
    done
  done
  return $status
}

case $case in
  whole | passwordfile)
    "$bin/carryforward" demo --rows 200 "$dir/linux" >/dev/null 2>&1
    CARRYFORWARD_PASSWORD= "$bin/carryforward" run --server "$dir/linux" --account 001 --year 2026 \
      --yes --no-reconcile >/dev/null 2>&1
    ! same_tables "$dir/before" "$dir/server" 2>/dev/null ||
      { echo "carryforward-case.sh: the run under Wine changed nothing" >&2; exit 1; }
    same_tables "$dir/linux" "$dir/server"
    ;;
  failing)
    # The server's trace shows the statement it refused, then the rollback.
    grep -q '^\[spid [0-9]*\] batch: insert into hy_scrapreport(.*cBrokenColumn' \
      "$dir/tqsqlserver.err" || { echo "carryforward-case.sh: no failing copy in the trace" >&2; exit 1; }
    same_tables "$dir/before" "$dir/server"
    ;;
  notstarted | nologin | error)
    same_tables "$dir/before" "$dir/server"
    ;;
esac
