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

export KSRN_WINEPREFIX=$root/build/bench-prefix
source scripts/wine-env.sh
drive_c=$WINEPREFIX/drive_c
group="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrune"
desktop=$drive_c/users/$(id -un)/Desktop
wine cmd /c exit >/dev/null 2>&1 </dev/null || true
# The wine server of this prefix works in a folder named after the prefix's device and inode.
server_dir=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
server=""
for p in $(pgrep -x wineserver64 || true) $(pgrep -x wineserver || true); do
  case $(readlink "/proc/$p/cwd") in */"$server_dir") server=$p ;; esac
done
[ -n "$server" ] || { echo "no wine server for $WINEPREFIX" >&2; exit 1; }

freq=999
median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
declare -A own srv
for ((r = 1; r <= runs; r++)); do
  order=(before after)
  ((r % 2 == 0)) && order=(after before)   # the order alternates from round to round
  for v in "${order[@]}"; do
    rm -rf "$drive_c/bench/cpu-$v" "$group" "$desktop/Kestrune.lnk"
    wine reg delete 'HKCU\Software\Kestrune' /f >/dev/null 2>&1 </dev/null || true
    sync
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
