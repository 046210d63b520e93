#!/usr/bin/env bash
# CPU time, not wall time, of two stubs on the same archive (the files bench/install_ab.sh made:
# build/instbench/ab-before.exe and ab-after.exe): on a machine shared with other work the wall
# time mostly shows how long each process waited for a core, the CPU time what it asked of one.
#
#     bench/install_cpu.sh [RUNS]       (default 5; run bench/install_ab.sh first)
#
# Each run is sampled system-wide by perf at 999 Hz while setup_autopilot drives one first
# installation; the samples are then counted for the installer's own process and for the wine
# server of this prefix (which serves every file open, window and registry request), and turned
# into seconds (bench/perf_tree_cpu.awk). Results in build/instbench/cpu.md. Not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
runs=${1:-5}
out=$root/build/instbench
autopilot=$root/build/win64/tests/e2e/setup_autopilot.exe
command -v perf >/dev/null || { echo "perf missing (linux-perf)" >&2; exit 1; }
for v in before after; do [ -f "$out/ab-$v.exe" ] || { echo "missing $out/ab-$v.exe: run bench/install_ab.sh" >&2; exit 1; }; done

source bench/wine_bench.sh
find_wine_server
[ -n "$server" ] || { echo "no wine server for $WINEPREFIX" >&2; exit 1; }

freq=999
declare -A own srv
for ((r = 1; r <= runs; r++)); do
  order=(before after)
  ((r % 2 == 0)) && order=(after before)   # the order alternates from round to round
  for v in "${order[@]}"; do
    clean_install "$drive_c/bench/cpu-$v"
    data=$out/cpu-$v.run$r.perf
    perf record -q -a -F $freq -o "$data" -- wine "$autopilot" "$out/ab-$v.exe" - "C:\\bench\\cpu-$v" \
      >"$out/cpu-$v.run$r.log" 2>&1 </dev/null
    grep -q "successfully installed" "$out/cpu-$v.run$r.log" || { echo "$v run $r failed" >&2; exit 1; }
    # Only the processes this run started (and the server): other work on the machine is left out.
    read -r o s _ <<<"$(perf script -i "$data" -F comm,pid --show-task-events 2>/dev/null |
      awk -v exe="ab-$v.exe" -v srv="$server" -v f=$freq -f bench/perf_tree_cpu.awk)"
    own[$v]="${own[$v]:-} $o"
    srv[$v]="${srv[$v]:-} $s"
    echo "run $r  $v  installer $o s  wine server $s s"
    rm -f "$data"
  done
done
{
  echo "| stub | installer CPU median (s) | wine server CPU median (s) | installer CPU (s) | wine server CPU (s) |"
  echo "|---|---:|---:|---|---|"
  for v in before after; do
    echo "| $v | $(median "${own[$v]}") | $(median "${srv[$v]}") |${own[$v]} |${srv[$v]} |"
  done
} >"$out/cpu.md"
cat "$out/cpu.md"
