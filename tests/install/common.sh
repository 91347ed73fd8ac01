# Shared by the install tests: the layout arguments, a scratch folder, and a
# demo carry-forward whose result can be compared across trees.
#
# Arguments (from tests/install/CMakeLists.txt), each NAME=VALUE: build,
# source, version, bindir, pkglibdir, pkgdatadir, mandir (relative to the
# prefix), programs and libraries (space-separated file names).
set -euo pipefail

for arg in "$@"; do
  case "$arg" in
    build=* | source=* | version=* | bindir=* | pkglibdir=* | pkgdatadir=* | mandir=* | \
      programs=* | libraries=*) declare -- "$arg" ;;
    *) echo "unknown argument: $arg" >&2; exit 2 ;;
  esac
done
read -r -a programs <<<"$programs"
read -r -a libraries <<<"$libraries"

fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }

# The scratch folder goes on exit, with whatever the test registered in
# `cleanups` run first (TQ_KEEP_TEST_DIR=1 keeps the folder to look into).
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tq-install-test.XXXXXX")
cleanups=()
cleanup() {
  local rc=$?
  for c in "${cleanups[@]}"; do eval "$c" || rc=1; done
  [ -n "${TQ_KEEP_TEST_DIR:-}" ] || rm -rf "$tmp"
  exit $rc
}
trap cleanup EXIT
trap 'exit 143' INT TERM HUP  # a stopped test cleans up too
# Nothing of the run may sit in (or below) the trees it must do without.
case "$tmp/" in "$build"/* | "$source"/*) fail "the scratch folder $tmp is inside the build or source tree" ;; esac
cd "$tmp"

# The paths the package or install must hold, relative to the prefix.
shipped_files() {
  local p l
  for p in "${programs[@]}"; do
    echo "$bindir/$p"
    echo "$mandir/man1/$p.1.gz"
  done
  for l in "${libraries[@]}"; do echo "$pkglibdir/$l"; done
  echo "$pkgdatadir/catalog.json"
}

# demo_and_run LABEL COMMAND...: creates a small sample server with COMMAND
# (a carryforward program, with whatever runs it) and carries it forward; leaves $tmp/LABEL.json (the result without
# what differs between any two runs: the server path, the times and the timings) and
# $tmp/LABEL.out (everything the two commands printed).
demo_and_run() {
  local label=$1; shift
  local server="$tmp/$label-server"
  "$@" demo "$server" --account 001 --year 2026 --rows 200 >"$tmp/$label.out" 2>&1 ||
    { cat "$tmp/$label.out"; fail "$label: carryforward demo failed"; }
  local rc=0
  "$@" run --server "$server" --account 001 --year 2026 --yes --json \
    >"$tmp/$label.raw.json" 2>>"$tmp/$label.out" || rc=$?
  [ $rc -eq 0 ] || { cat "$tmp/$label.out"; fail "$label: carryforward run exited with $rc"; }
  jq -S 'del(.server, .started, .ended) | del(.. | .ms?)' "$tmp/$label.raw.json" >"$tmp/$label.json"
  jq -e '.result == true and .committed == true' "$tmp/$label.json" >/dev/null ||
    fail "$label: the run did not commit: $(cat "$tmp/$label.json")"
  # What a missing catalogue or component library looks like, read without
  # the paths the output names (a tree whose path holds "catalog" is none).
  if sed -E 's#/[^[:space:]"]*##g' "$tmp/$label.out" "$tmp/$label.json" |
      grep -E -i 'catalog|missing text|cannot load|not found|no such file'; then
    fail "$label: a warning or error about the catalogue or a library (above)"
  fi
}
