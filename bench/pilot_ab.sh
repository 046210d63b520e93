#!/usr/bin/env bash
# Two builds of setup_autopilot driving the same installer, alternately under one wine: an earlier
# pilot (OLD, for example one built from an earlier commit in another build tree) against this
# tree's. Shows what the pilot itself adds to the times it reports. Each run also counts the
# desktop processes (explorer.exe) started during it, from wine's DLL-load trace.
#
#     bench/pilot_ab.sh OLD_PILOT INSTALLER [RUNS]     (default 9)
#
# PILOT_AB_PAUSE (seconds, default 2) passes between runs, about what checking and sampling take
# between the runs of installer_bench.sh; wine's desktop process has mostly ended by then, as it
# has there. PILOT_AB_PAUSE=0 runs them back to back, with the desktop mostly still up.
#
# Every run is a first installation into an emptied folder of build/bench-prefix. Results in
# build/instbench/pilot-ab.md. Not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
old_pilot=$1
installer=$2
runs=${3:-9}
out=$root/build/instbench
new_pilot=$root/build/win64/tests/e2e/setup_autopilot.exe
for f in "$old_pilot" "$new_pilot" "$installer"; do [ -f "$f" ] || { echo "missing $f" >&2; exit 1; }; done
mkdir -p "$out"
source bench/wine_bench.sh
load_before=$(uptime | sed 's/.*load average: //')
declare -A dialog whole explorers
for ((r = 1; r <= runs; r++)); do
  order=(old new)
  ((r % 2 == 0)) && order=(new old)
  for v in "${order[@]}"; do
    pilot=$new_pilot
    [ $v = old ] && pilot=$old_pilot
    clean_install "$drive_c/bench/pilot-ab"
    sleep "${PILOT_AB_PAUSE:-2}"
    WINEDEBUG=+loaddll wine "$pilot" "$installer" - 'C:\bench\pilot-ab' >"$out/pilot-ab.log" 2>"$out/pilot-ab.trace" </dev/null
    grep -q "successfully installed" "$out/pilot-ab.log" || { echo "$v run $r failed" >&2; exit 1; }
    e=$(grep -c 'Loaded L"C:\\\\windows\\\\system32\\\\explorer.exe"' "$out/pilot-ab.trace" || true)
    dialog[$v]="${dialog[$v]:-} $(field "$out/pilot-ab.log" start-dialog)"
    whole[$v]="${whole[$v]:-} $(field "$out/pilot-ab.log" start-exit)"
    explorers[$v]="${explorers[$v]:-} $e"
    echo "run $r  $v  $(grep '^timing' "$out/pilot-ab.log")  desktop processes started: $e"
  done
done
load_after=$(uptime | sed 's/.*load average: //')
{
  echo "Load average (1, 5, 15 min) before: $load_before; after: $load_after"
  echo
  echo "| pilot | start to dialog seen, median (s) | whole run, median (s) | start to dialog seen (s) | whole run (s) | desktop processes started per run |"
  echo "|---|---:|---:|---|---|---|"
  for v in old new; do
    echo "| $v | $(median "${dialog[$v]}") | $(median "${whole[$v]}") |${dialog[$v]} |${whole[$v]} |${explorers[$v]} |"
  done
} >"$out/pilot-ab.md"
cat "$out/pilot-ab.md"
