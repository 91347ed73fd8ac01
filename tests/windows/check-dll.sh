#!/usr/bin/env bash
# check-dll.sh OBJDUMP DLL EXPORT...: the DLL exports exactly the functions
# named and imports only Windows' own DLLs (the C++ runtime, libgcc and
# winpthread are linked in statically, so nothing else has to be shipped).
set -euo pipefail
objdump=$1 dll=$2
shift 2
headers=$("$objdump" -p "$dll")
exports=$(printf '%s\n' "$headers" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
want=$(printf '%s\n' "$@" | sort)
if [ "$exports" != "$want" ]; then
  echo "check-dll.sh: $dll exports:" $exports "; want:" $want >&2
  exit 1
fi
system='^(kernel32|user32|advapi32|ole32|oleaut32|odbc32|msvcrt|shell32|api-ms-win-.*)\.dll$'
status=0
while read -r name; do
  if ! printf '%s\n' "$name" | tr '[:upper:]' '[:lower:]' | grep -Eq "$system"; then
    echo "check-dll.sh: $dll imports $name, which is not a Windows system DLL" >&2
    status=1
  fi
done < <(printf '%s\n' "$headers" | sed -n 's/^\s*DLL Name: //p')
exit $status
