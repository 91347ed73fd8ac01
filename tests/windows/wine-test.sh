#!/usr/bin/env bash
# Runs one step of the COM tests under Wine, in the prefix given, without a
# display and without Wine's own messages:
#   wine-test.sh register   PREFIX DLL...      a fresh prefix, each DLL registered
#   wine-test.sh script     PREFIX SCRIPT.vbs [ARG...]
#                                              runs the script with cscript
#   wine-test.sh program    PREFIX PROGRAM.exe runs a test program
#   wine-test.sh unregister PREFIX DLL SCRIPT [ARG...]
#                                              unregisters DLL, then runs SCRIPT
#                                              with the arguments given
# Wine's script host ends with exit 0 and no message on a script error, so a
# script passes only when its last line of output is "<script name> done"
# and its exit code (WScript.Quit) is 0.
set -euo pipefail
step=$1 prefix=$2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

run_script() {
  local script=$1 out rc=0
  shift
  out=$(wine cscript //nologo "$(winepath -w "$script")" "$@" 2>&1 | tr -d '\r') || rc=$?
  printf '%s\n' "$out"
  local last=${out##*$'\n'}
  if [ "$last" != "$(basename "$script") done" ]; then
    echo "wine-test.sh: $(basename "$script") ended before its last line (a script error?)" >&2
    exit 1
  fi
  [ "$rc" -eq 0 ] || { echo "wine-test.sh: $(basename "$script") exited with $rc" >&2; exit 1; }
}

case $step in
  register)
    rm -rf "$prefix"
    wine wineboot -i >/dev/null 2>&1
    wineserver -w
    for dll in "${@:3}"; do
      wine regsvr32 /s "$(winepath -w "$dll")"
    done
    ;;
  script)
    run_script "$3" "${@:4}"
    ;;
  program)
    wine "$3"
    ;;
  unregister)
    wine regsvr32 /u /s "$(winepath -w "$3")"
    run_script "$4" "${@:5}"
    ;;
  *)
    echo "wine-test.sh: unknown step $step" >&2
    exit 2
    ;;
esac
