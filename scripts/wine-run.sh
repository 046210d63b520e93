#!/usr/bin/env bash
# Runs a Windows program under wine for ctest. wine's helper processes (wineserver, winedevice)
# outlive the program and would inherit ctest's output pipe, keeping ctest waiting for ever; the
# program's output goes through a file instead.
out=$(mktemp)
wine "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc
