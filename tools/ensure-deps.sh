#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (apt-ensure.sh:
# apt-get as root, otherwise the exact command to run).
set -euo pipefail
packages=(cmake make g++ pkg-config libsqlite3-dev sqlite3 libgtest-dev libgmock-dev
          nlohmann-json3-dev libcli11-dev unixodbc-dev tdsodbc freetds-bin
          libicu-dev help2man dpkg-dev file jq locales lintian)
exec "$(dirname "$0")/apt-ensure.sh" "${packages[@]}"
