#!/usr/bin/env bash
# Installs the client harness's node packages (package-lock.json, exactly)
# into DEST, once: the test fixture of the client tests. Without node and
# npm it does nothing, and the tests skip, saying so.
set -euo pipefail
src="$(cd "$(dirname "$0")" && pwd)"
dest="$1"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node or npm missing: the independent-client tests will skip"
  exit 0
fi
mkdir -p "$dest"
if [ -d "$dest/node_modules/tedious" ] && cmp -s "$src/package-lock.json" "$dest/package-lock.json"; then
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dest/"
cd "$dest"
npm ci --no-audit --no-fund --loglevel=error
