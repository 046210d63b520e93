#!/usr/bin/env bash
# The test command: installs what is missing, builds native, win64, win32 and x86, then runs the
# native tests, the native tests again built with AddressSanitizer and UndefinedBehaviorSanitizer,
# the same tests built as 32-bit x86 programs (directly where the kernel starts 32-bit programs,
# else under qemu-i386 with a quarter of the long randomised sweeps), the win64 tests under wine,
# the win32 tests (the product's own 32-bit Setup.exe, end to end) under wine where wine32 runs
# them, and a short run of the fuzz targets (about two minutes). It closes with the 32-bit
# product's Setup.exe size and the counts of every part; a part that cannot run here says why
# and counts neither as passed nor as failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh all
scripts/build.sh asan
# Scratch files of tests, scripts and fuzz runs stay in the build tree.
export TMPDIR="$PWD/build/tmp"
mkdir -p "$TMPDIR"
# "N% tests passed, F tests failed out of T" of a ctest log: T and F.
ran() { grep -Eo 'tests failed out of [0-9]+' "$1" | tail -1 | grep -Eo '[0-9]+$' || true; }
failed_in() { grep -Eo '[0-9]+ tests failed out of' "$1" | tail -1 | grep -Eo '^[0-9]+' || true; }

# One wine leg (win64, win32): its tests, and the tests whose run lost the wine server (named by
# wine-run.sh; not a result of the program) once more on a new server. Sets leg_total,
# leg_failed, leg_lost (tests that lost the server on both tries), leg_note and leg_rc.
wine_leg() {
  local name=$1 log=build/$1-tests.log lost=build/$1-wine-lost.txt
  rm -f "$lost" "$lost.again" "build/$1-tests-again.log"
  KSRN_WINE_LOST="$PWD/$lost" ctest --test-dir "build/$name" --output-on-failure 2>&1 | tee "$log"
  leg_rc=${PIPESTATUS[0]}
  leg_total=$(ran "$log"); leg_failed=$(failed_in "$log"); leg_lost=0; leg_note=""
  if [ -s "$lost" ]; then
    echo "$name (wine): the wine server went away under $(cut -d' ' -f1 "$lost" | sort -u | tr '\n' ' ')- starting a new one and running the failed tests again"
    wineserver -k >/dev/null 2>&1 || true
    ksrn_persistent_wineserver
    KSRN_WINE_LOST="$PWD/$lost.again" ctest --test-dir "build/$name" --output-on-failure --rerun-failed 2>&1 |
      tee "build/$1-tests-again.log"
    leg_rc=${PIPESTATUS[0]}
    leg_lost=$( (cut -d' ' -f1 "$lost.again" 2>/dev/null || true) | sort -u | wc -l)
    local again; again=$(failed_in "build/$1-tests-again.log")
    leg_failed=$(( ${again:-0} > leg_lost ? ${again:-0} - leg_lost : 0 ))
    leg_note=" (wine server restarted once"
    [ "$leg_lost" -gt 0 ] && leg_note+="; $leg_lost lost it again, neither passed nor failed"
    leg_note+=")"
  fi
}

set +e
ctest --test-dir build/native --output-on-failure -j "$(nproc)" 2>&1 | tee build/native-tests.log
native_rc=${PIPESTATUS[0]}
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$(nproc)" 2>&1 | tee build/asan-tests.log
asan_rc=${PIPESTATUS[0]}
x86_run=$(sed -n 's/^KSRN_X86_RUN:INTERNAL=//p' build/x86/CMakeCache.txt)
x86_start=$(date +%s)
ctest --test-dir build/x86 --output-on-failure -j "$(nproc)" 2>&1 | tee build/x86-tests.log
x86_rc=${PIPESTATUS[0]}
x86_secs=$(( $(date +%s) - x86_start ))
source scripts/wine-env.sh
wine_leg win64
win_rc=$leg_rc wp=$leg_total wf=$leg_failed wl=$leg_lost wnote=$leg_note
# The product's own 32-bit Setup.exe and the Win32 tests built with it need wine32 in the
# prefix, which needs a kernel that starts 32-bit programs.
w32_skip=""
if ! why=$(scripts/runs-32bit.sh); then
  w32_skip=$why
elif [ ! -x /usr/lib/wine/wine ]; then
  w32_skip="wine32 is not installed (scripts/deps.sh installs it where the kernel starts 32-bit programs)"
else
  probe=$(ls build/win32/tests/win/extract/output_open_test.exe 2>/dev/null)
  if [ -z "$probe" ] || ! scripts/wine-run.sh "$probe" --gtest_list_tests >build/win32-probe.log 2>&1; then
    w32_skip="wine does not run the 32-bit test programs: $(tr -d '\r' <build/win32-probe.log | grep -v '^ ' | head -1)"
  fi
fi
w32_rc=0 w32p=0 w32f=0 w32l=0 w32note=""
if [ -z "$w32_skip" ]; then
  wine_leg win32
  w32_rc=$leg_rc w32p=$leg_total w32f=$leg_failed w32l=$leg_lost w32note=$leg_note
else
  echo "win32 (wine): skipped — $w32_skip"
fi
wineserver -k >/dev/null 2>&1
scripts/fuzz.sh --total 120 2>&1 | tee build/fuzz-run.log
fuzz_rc=${PIPESTATUS[0]}
set -e
np=$(ran build/native-tests.log); nf=$(failed_in build/native-tests.log)
ap=$(ran build/asan-tests.log); af=$(failed_in build/asan-tests.log)
xp=$(ran build/x86-tests.log); xf=$(failed_in build/x86-tests.log)
fp=$(grep -Eo 'fuzz: [0-9]+ targets' build/fuzz-run.log | grep -Eo '[0-9]+' || true)
ff=$(grep -Eo 'targets, [0-9]+ failed' build/fuzz-run.log | grep -Eo '[0-9]+' || true)
fr=$(grep -Eo 'failed, [0-9]+ runs' build/fuzz-run.log | grep -Eo '[0-9]+' || true)
[ "$fuzz_rc" -ne 0 ] && [ "${ff:-0}" -eq 0 ] && { fp=${fp:-3}; ff=$fp; }
total=$(( ${np:-0} + ${ap:-0} + ${xp:-0} + ${wp:-0} + ${w32p:-0} + ${fp:-0} ))
failed=$(( ${nf:-0} + ${af:-0} + ${xf:-0} + ${wf:-0} + ${w32f:-0} + ${ff:-0} ))
lost=$(( ${wl:-0} + ${w32l:-0} ))
stub=build/win32/src/setup/Setup.exe
echo "win32 Setup.exe: $(stat -c %s "$stub" 2>/dev/null || echo missing) bytes ($stub)"
if [ "$x86_run" = directly ]; then x86_how="run directly"; else x86_how="under qemu-i386, a quarter of the long sweeps"; fi
if [ -z "$w32_skip" ]; then
  w32_line="win32 (wine): ${w32p:-0} tests, ${w32f:-0} failed$w32note"
else
  w32_line="win32 (wine): skipped — $w32_skip"
fi
echo "native: ${np:-0} tests, ${nf:-0} failed; asan+ubsan: ${ap:-0} tests, ${af:-0} failed;" \
     "x86 ($x86_how): ${xp:-0} tests, ${xf:-0} failed in ${x86_secs} s;" \
     "win64 (wine): ${wp:-0} tests, ${wf:-0} failed$wnote; $w32_line;" \
     "fuzz: ${fp:-0} targets, ${ff:-0} failed (${fr:-0} runs)"
echo "tests: $((total - failed - lost)) passed, $failed failed$([ "$lost" -gt 0 ] && echo ", $lost lost to the wine server")$([ -n "$w32_skip" ] && echo "; win32 leg skipped")"
[ "$native_rc" -eq 0 ] && [ "$asan_rc" -eq 0 ] && [ "$x86_rc" -eq 0 ] && [ "$win_rc" -eq 0 ] && [ "$w32_rc" -eq 0 ] &&
  [ "$fuzz_rc" -eq 0 ]
