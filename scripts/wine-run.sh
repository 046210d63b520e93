#!/usr/bin/env bash
# Runs a Windows program under wine for ctest. wine's helper processes (wineserver, winedevice)
# outlive the program and would inherit ctest's output pipe, keeping ctest waiting for ever; the
# program's output goes through a file instead.
# A run that lost its wine server ("wine client error", the server went away under it) says so
# and, when KSRN_WINE_LOST names a file, adds the program's name to it: such a failure is not the
# program's, and the test command runs that test again on a new server.
out=$(mktemp)
wine "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
if [ "$rc" -ne 0 ] && grep -q '^wine client error' "$out"; then
  echo "wine-run: the wine server went away during $(basename "$1"); this run says nothing about the program"
  [ -n "${KSRN_WINE_LOST:-}" ] && echo "$(basename "$1") $*" >>"$KSRN_WINE_LOST"
fi
rm -f "$out"
exit $rc
