#!/usr/bin/env bash
# Creates a fresh sample server in DEMO_DIR and carries it forward into 2026,
# showing the progress, the message log and the reconciliation.
#
#   tools/demo.sh BUILD_DIR DEMO_DIR     (what `make demo` runs)
#
# Builds nothing. Everything it writes stays inside DEMO_DIR: the server
# folder, the trace, and an automation registry of its own (so that the
# demo never touches the user's registry). Only those are removed first.
set -euo pipefail
build=${1:?usage: tools/demo.sh BUILD_DIR DEMO_DIR}
demo=${2:?usage: tools/demo.sh BUILD_DIR DEMO_DIR}
prog="$build/bin/carryforward"
if [ ! -x "$prog" ]; then
  echo "tools/demo.sh: $prog is missing; build first (make build)" >&2
  exit 1
fi

mkdir -p "$demo"
rm -rf "$demo/server" "$demo/registry" "$demo/trace.jsonl"
export TQ_AUTOMATION_REGISTRY="$demo/registry"

"$prog" demo "$demo/server" --account 001 --year 2026 --rows "${DEMO_ROWS:-5000}"
echo
"$prog" run --server "$demo/server" --account 001 --year 2026 --yes --trace "$demo/trace.jsonl"
echo
echo "The trace of every database operation is in $demo/trace.jsonl."
printf 'Run it again:  TQ_AUTOMATION_REGISTRY=%q %q run --server %q --account 001 --year 2026\n' \
  "$demo/registry" "$prog" "$demo/server"
