#!/usr/bin/env bash
# The test command: installs what is missing, builds native, win64, win32 and x86, then runs the
# native tests, the native tests again built with AddressSanitizer and UndefinedBehaviorSanitizer,
# the same tests built as 32-bit x86 programs under qemu-i386 (a quarter of the long randomised
# sweeps there), the win64 tests under wine, and a short run of the fuzz targets (about two
# minutes). It closes with the 32-bit product's Setup.exe size and the counts of every part.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh all
scripts/build.sh asan
# Scratch files of tests, scripts and fuzz runs stay in the build tree.
export TMPDIR="$PWD/build/tmp"
mkdir -p "$TMPDIR"
set +e
ctest --test-dir build/native --output-on-failure -j "$(nproc)" 2>&1 | tee build/native-tests.log
native_rc=${PIPESTATUS[0]}
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$(nproc)" 2>&1 | tee build/asan-tests.log
asan_rc=${PIPESTATUS[0]}
x86_start=$(date +%s)
ctest --test-dir build/x86 --output-on-failure -j "$(nproc)" 2>&1 | tee build/x86-tests.log
x86_rc=${PIPESTATUS[0]}
x86_secs=$(( $(date +%s) - x86_start ))
source scripts/wine-env.sh
ctest --test-dir build/win64 --output-on-failure 2>&1 | tee build/win64-tests.log
win_rc=${PIPESTATUS[0]}
wineserver -k >/dev/null 2>&1
scripts/fuzz.sh --total 120 2>&1 | tee build/fuzz-run.log
fuzz_rc=${PIPESTATUS[0]}
set -e
# "N% tests passed, F tests failed out of T" of a ctest log: T and F.
ran() { grep -Eo 'tests failed out of [0-9]+' "$1" | tail -1 | grep -Eo '[0-9]+$' || true; }
failed_in() { grep -Eo '[0-9]+ tests failed out of' "$1" | tail -1 | grep -Eo '^[0-9]+' || true; }
np=$(ran build/native-tests.log); nf=$(failed_in build/native-tests.log)
ap=$(ran build/asan-tests.log); af=$(failed_in build/asan-tests.log)
xp=$(ran build/x86-tests.log); xf=$(failed_in build/x86-tests.log)
wp=$(ran build/win64-tests.log); wf=$(failed_in build/win64-tests.log)
fp=$(grep -Eo 'fuzz: [0-9]+ targets' build/fuzz-run.log | grep -Eo '[0-9]+' || true)
ff=$(grep -Eo 'targets, [0-9]+ failed' build/fuzz-run.log | grep -Eo '[0-9]+' || true)
fr=$(grep -Eo 'failed, [0-9]+ runs' build/fuzz-run.log | grep -Eo '[0-9]+' || true)
[ "$fuzz_rc" -ne 0 ] && [ "${ff:-0}" -eq 0 ] && { fp=${fp:-3}; ff=$fp; }
total=$(( ${np:-0} + ${ap:-0} + ${xp:-0} + ${wp:-0} + ${fp:-0} ))
failed=$(( ${nf:-0} + ${af:-0} + ${xf:-0} + ${wf:-0} + ${ff:-0} ))
stub=build/win32/src/setup/Setup.exe
echo "win32 Setup.exe: $(stat -c %s "$stub" 2>/dev/null || echo missing) bytes ($stub)"
echo "native: ${np:-0} tests, ${nf:-0} failed; asan+ubsan: ${ap:-0} tests, ${af:-0} failed;" \
     "x86 (qemu-i386): ${xp:-0} tests, ${xf:-0} failed in ${x86_secs} s;" \
     "win64 (wine): ${wp:-0} tests, ${wf:-0} failed; fuzz: ${fp:-0} targets, ${ff:-0} failed (${fr:-0} runs)"
echo "tests: $((total - failed)) passed, $failed failed"
[ "$native_rc" -eq 0 ] && [ "$asan_rc" -eq 0 ] && [ "$x86_rc" -eq 0 ] && [ "$win_rc" -eq 0 ] && [ "$fuzz_rc" -eq 0 ]
