#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (apt-ensure.sh:
# apt-get as root, otherwise the exact command to run).
set -euo pipefail
packages=(cmake make g++ pkg-config libsqlite3-dev sqlite3 libgtest-dev libgmock-dev
          nlohmann-json3-dev libcli11-dev unixodbc-dev tdsodbc freetds-bin
          libicu-dev help2man dpkg-dev file jq locales nodejs libjtds-java openjdk-17-jdk-headless python3-tds
          golang-go golang-github-denisenkom-go-mssqldb-dev lintian)
# The independent-client tests install their node packages with npm, which
# some builds of nodejs carry and others leave to a package of its own.
if ! command -v npm >/dev/null; then packages+=(npm); fi
exec "$(dirname "$0")/apt-ensure.sh" "${packages[@]}"
