#!/usr/bin/env bash
# The test command: installs what is missing, builds native, win64 and win32, then runs the
# native tests and the win64 tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh all
set +e
ctest --test-dir build/native --output-on-failure -j "$(nproc)" 2>&1 | tee build/native-tests.log
native_rc=${PIPESTATUS[0]}
source scripts/wine-env.sh
ctest --test-dir build/win64 --output-on-failure 2>&1 | tee build/win64-tests.log
win_rc=${PIPESTATUS[0]}
wineserver -k >/dev/null 2>&1
set -e
count() { grep -Eo "$1" "$2" | tail -1 | grep -Eo '[0-9]+' | head -1; }
np=$(grep -Eo 'tests passed, [0-9]+ tests failed out of [0-9]+' build/native-tests.log | tail -1 | grep -Eo '[0-9]+' | tail -1)
nf=$(grep -Eo '[0-9]+ tests failed out of' build/native-tests.log | tail -1 | grep -Eo '[0-9]+')
wp=$(grep -Eo 'tests passed, [0-9]+ tests failed out of [0-9]+' build/win64-tests.log | tail -1 | grep -Eo '[0-9]+' | tail -1)
wf=$(grep -Eo '[0-9]+ tests failed out of' build/win64-tests.log | tail -1 | grep -Eo '[0-9]+')
total=$(( ${np:-0} + ${wp:-0} )); failed=$(( ${nf:-0} + ${wf:-0} ))
echo "native: ${np:-0} tests, ${nf:-0} failed; win64 (wine): ${wp:-0} tests, ${wf:-0} failed"
echo "tests: $((total - failed)) passed, $failed failed"
[ "$native_rc" -eq 0 ] && [ "$win_rc" -eq 0 ]
