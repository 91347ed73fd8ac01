#!/usr/bin/env bash
# Installs the Debian packages the Windows cross-build and its tests under
# Wine need (apt-ensure.sh: apt-get as root, otherwise the exact command to
# run): the mingw-w64 compiler with POSIX threads (the win32-threads variant
# has no std::mutex), widl and the other mingw tools, and Wine; for the
# carry-forward tests, FreeTDS's ODBC driver (with unixODBC, which Wine's
# odbc32 hands connections to) and sqlite3, which reads the servers' files.
set -euo pipefail
packages=(cmake make g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 libwine-dev
          tdsodbc sqlite3)
exec "$(dirname "$0")/apt-ensure.sh" "${packages[@]}"
