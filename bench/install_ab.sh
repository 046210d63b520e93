#!/usr/bin/env bash
# Two builds of the win64 Setup.exe on the same archive, run alternately under one wine: an
# earlier stub (BEFORE, for example one built from main in another build tree) against this
# tree's. Shows what a change of the setup program gains with everything else held equal.
#
#     bench/install_ab.sh BEFORE_STUB [RUNS]     (default 7; needs bench/installer_bench.sh run
#                                                 once, for its ours.exe and its prefix)
#
# Each run is a first installation driven through the dialog by setup_autopilot, as in
# installer_bench.sh; the figures are the pilot's: OK pressed to the success message seen, and
# the installer's start to its exit, and its life by the system's process times (creation to exit,
# no polling in it). The order alternates from round to round. Every round also checks that both installed the same files
# with the same last-write times, modes and sizes. Results in build/instbench/ab.md. Not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
before_stub=$1
runs=${2:-7}
out=$root/build/instbench
stub=$root/build/win64/src/setup/Setup.exe
autopilot=$root/build/win64/tests/e2e/setup_autopilot.exe
for f in "$before_stub" "$stub" "$autopilot" "$out/ours.exe"; do
  [ -f "$f" ] || { echo "missing $f" >&2; exit 1; }
done
# ours.exe is this tree's stub followed by the archive.
tail -c +$(($(stat -c %s "$stub") + 1)) "$out/ours.exe" >"$out/ab-archive.bin"
cat "$before_stub" "$out/ab-archive.bin" >"$out/ab-before.exe"
cat "$stub" "$out/ab-archive.bin" >"$out/ab-after.exe"

source bench/wine_bench.sh

load_before=$(uptime | sed 's/.*load average: //')
declare -A install whole life
for ((r = 1; r <= runs; r++)); do
  order=(before after)
  ((r % 2 == 0)) && order=(after before)
  for v in "${order[@]}"; do
    clean_install "$drive_c/bench/ab-$v"
    log=$out/ab-$v.run$r.log
    wine "$autopilot" "$out/ab-$v.exe" - "C:\\bench\\ab-$v" >"$log" 2>&1 </dev/null
    grep -q "successfully installed" "$log" || { echo "$v run $r failed (log $log)" >&2; exit 1; }
    # Every file's last-write time, mode and size, to compare the two installations.
    (cd "$drive_c/bench/ab-$v" && find . -type f -printf '%P %T@ %m %s\n' | LC_ALL=C sort) >"$out/ab-$v.files"
    install[$v]="${install[$v]:-} $(field "$log" ok-message)"
    whole[$v]="${whole[$v]:-} $(field "$log" start-exit)"
    life[$v]="${life[$v]:-} $(field "$log" life)"
    echo "run $r  $v  $(grep '^timing' "$log")"
  done
  if ! cmp -s "$out/ab-before.files" "$out/ab-after.files"; then
    echo "run $r: the two installations differ in time stamps, modes or sizes ($out/ab-*.files)" >&2; exit 1
  fi
done
load_after=$(uptime | sed 's/.*load average: //')
{
  echo "Load average (1, 5, 15 min) before: $load_before; after: $load_after"
  echo
  echo "| stub | install median (s) | whole run median (s) | life median (s) | install times (s) | whole-run times (s) | life (s) |"
  echo "|---|---:|---:|---:|---|---|---|"
  for v in before after; do
    echo "| $v | $(median "${install[$v]}") | $(median "${whole[$v]}") | $(median "${life[$v]}") |${install[$v]} |${whole[$v]} |${life[$v]} |"
  done
} >"$out/ab.md"
cat "$out/ab.md"
