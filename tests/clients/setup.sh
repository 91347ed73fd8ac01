#!/usr/bin/env bash
# Installs the client harness's node packages (package-lock.json, exactly)
# into DEST, once, and builds the go-mssqldb harness there from Debian's
# Go sources (offline, GOPATH /usr/share/gocode): the test fixture of the
# client tests. Without node and npm, or without go and the driver's
# package, it leaves that harness out, and its tests skip, saying so.
set -euo pipefail
src="$(cd "$(dirname "$0")" && pwd)"
dest="$1"
mkdir -p "$dest"
gocode=/usr/share/gocode
if command -v go >/dev/null && [ -d "$gocode/src/github.com/denisenkom/go-mssqldb" ]; then
  GO111MODULE=off GOPATH="$gocode" GOCACHE="$dest/go-cache" GOFLAGS= \
    go build -o "$dest/gomssqldb_client" "$src/gomssqldb_client.go"
else
  echo "go or golang-github-denisenkom-go-mssqldb-dev missing: the go-mssqldb tests will skip"
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "node or npm missing: the tedious tests will skip"
  exit 0
fi
if [ -d "$dest/node_modules/tedious" ] && cmp -s "$src/package-lock.json" "$dest/package-lock.json"; then
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dest/"
cd "$dest"
npm ci --no-audit --no-fund --loglevel=error
