#!/usr/bin/env bash
# What the whole-archive check costs: the benchmark payload packed twice behind the win64
# Setup.exe, with the archive record and without it (mksetup --no-record), installed in
# alternating rounds under one wine prefix, driven through the dialog to OK by setup_autopilot.
# The difference is the check: the setup program reads the archive once more for its CRC-32
# before it extracts. Also the check alone: under wine, CheckInstaller timed in a loop by
# bench/record/check_time.cpp (built here against the win64 tree's libraries); natively,
# `mksetup list` on both installers (the same header walk; only the recorded one has its
# archive read for the CRC).
#
#     bench/record_check_bench.sh [RUNS]      (default 9; needs scripts/build.sh native win64 first)
#
# A run counts only when the installed tree matches the payload file for file (SHA-256).
# Results go to build/recordbench/results.md. Not a test: scripts/test.sh does not run it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
runs=${1:-9}
out=$root/build/recordbench
payload=$root/build/payload
mksetup=$root/build/native/tools/mksetup/mksetup
stub64=$root/build/win64/src/setup/Setup.exe
autopilot=$root/build/win64/tests/e2e/setup_autopilot.exe
for f in "$mksetup" "$stub64" "$autopilot"; do
  [ -f "$f" ] || { echo "missing $f: run scripts/build.sh native win64" >&2; exit 1; }
done
mkdir -p "$out"
bench/make_payload.sh "$payload"
manifest() { (cd "$1" && find . -type f ! -path ./KSRN.INI -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum); }
manifest "$payload" >"$out/payload.sha256"

# Built again only when mksetup or the stub changed (the payload is the same files each time).
for k in record no-record; do
  if [ ! -f "$out/$k.exe" ] || [ "$mksetup" -nt "$out/$k.exe" ] || [ "$stub64" -nt "$out/$k.exe" ]; then
    flag=""; [ $k = no-record ] && flag=--no-record
    "$mksetup" build "$payload" -o "$out/$k.exe" --stub "$stub64" $flag
  fi
done
kinds=(record no-record)
declare -A size times
for k in "${kinds[@]}"; do size[$k]=$(stat -c %s "$out/$k.exe"); done

seconds() { echo "scale=3; ($2 - $1) / 1000000000" | bc; }

# The check alone, natively (warm page cache): list walks the headers of both; for the recorded
# installer it also reads the whole archive for its CRC-32. Each time is of 20 lists in a row,
# divided by 20, so that the clock and the process start weigh less.
lists=20
for ((r = 1; r <= runs; r++)); do
  for k in "${kinds[@]}"; do
    t0=$(date +%s%N)
    for ((i = 0; i < lists; i++)); do "$mksetup" list "$out/$k.exe" >"$out/$k.list.log"; done
    t1=$(date +%s%N)
    times[list-$k]="${times[list-$k]:-} $(echo "scale=4; ($t1 - $t0) / 1000000000 / $lists" | bc)"
  done
done
grep -q "whole archive: checked" "$out/record.list.log" || { echo "the recorded installer was not checked" >&2; exit 1; }
grep -q "whole archive: no record" "$out/no-record.list.log" || { echo "no-record.exe carries a record" >&2; exit 1; }

bench_prefix=$root/build/recordbench-prefix
source bench/wine_bench.sh

# The check alone under wine: CheckInstaller 25 times on each installer (results 0: checked,
# 1: no record).
x86_64-w64-mingw32-g++ -O2 -std=c++17 -I"$root/src" bench/record/check_time.cpp \
  "$root/build/win64/src/extract/libksrn_extract.a" "$root/build/win64/src/unpack/libksrn_unpack.a" \
  "$root/build/win64/src/platform/libksrn_platform.a" -static -o "$out/check_time.exe"
wine "$out/check_time.exe" 25 "$out/record.exe" "$out/no-record.exe" </dev/null 2>/dev/null | tr -d '\r' >"$out/check_time.log"
read -r _ check_result check_best check_median < <(grep 'record.exe 0 ' "$out/check_time.log" | grep -v no-record)
[ "${check_result:-}" = 0 ] || { echo "CheckInstaller did not pass record.exe: $(cat "$out/check_time.log")" >&2; exit 1; }
read -r _ _ none_best none_median < <(grep 'no-record.exe 1 ' "$out/check_time.log")

load_before=$(uptime | sed 's/.*load average: //')
retries=0
for ((r = 1; r <= runs; r++)); do
  # Alternate which goes first, so that a load change mid-round hits both alike.
  order=("${kinds[@]}"); (( r % 2 == 0 )) && order=(no-record record)
  for k in "${order[@]}"; do
    target=$drive_c/bench/$k
    rm -rf "$target"
    sync
    log=$out/$k.run$r.log
    t0=$(date +%s%N)
    if ! wine "$autopilot" "$out/$k.exe" - "C:\\bench\\$k" >"$log" 2>&1 </dev/null; then
      # Under heavy load the pilot can time out; such a run is not timed but done again once.
      echo "$k run $r: the pilot failed (log $log); once more" >&2
      retries=$((retries + 1))
      rm -rf "$target"
      sync
      t0=$(date +%s%N)
      wine "$autopilot" "$out/$k.exe" - "C:\\bench\\$k" >"$log" 2>&1 </dev/null || { echo "$k run $r failed (log $log)" >&2; exit 1; }
    fi
    t1=$(date +%s%N)
    manifest "$target" | cmp -s - "$out/payload.sha256" || { echo "$k run $r: installed tree differs" >&2; exit 1; }
    t=$(seconds "$t0" "$t1")
    times[$k]="${times[$k]:-} $t"
    echo "run $r  $k  ${t}s  ok"
  done
done
load_after=$(uptime | sed 's/.*load average: //')

stat_of() {  # best|median of a list of times
  local sorted
  sorted=$(tr ' ' '\n' <<<"${times[$2]}" | sed '/^$/d' | sort -n)
  if [ "$1" = best ]; then head -1 <<<"$sorted"; else sed -n "$(( ($(wc -l <<<"$sorted") + 1) / 2 ))p" <<<"$sorted"; fi
}
ratio() { echo "scale=4; $1 / $2" | bc; }

{
  echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; $(wine --version 2>/dev/null </dev/null || true)"
  echo "Load average (1, 5, 15 min) before the timed installs: $load_before; after: $load_after; runs done again after a pilot failure: $retries"
  echo
  echo "| installer | size (bytes) | install best (s) | install median (s) | times (s) |"
  echo "|---|---:|---:|---:|---|"
  for k in "${kinds[@]}"; do
    echo "| $k | ${size[$k]} | $(stat_of best "$k") | $(stat_of median "$k") |${times[$k]} |"
  done
  echo
  echo "record / no-record, install: best $(ratio "$(stat_of best record)" "$(stat_of best no-record)"), median $(ratio "$(stat_of median record)" "$(stat_of median no-record)")"
  echo
  echo "| native mksetup list | best (s) | median (s) | times (s) |"
  echo "|---|---:|---:|---|"
  for k in "${kinds[@]}"; do
    echo "| $k | $(stat_of best "list-$k") | $(stat_of median "list-$k") |${times[list-$k]} |"
  done
  echo
  echo "| CheckInstaller under wine (25 calls) | best (s) | median (s) | median / median install without the record |"
  echo "|---|---:|---:|---:|"
  echo "| record.exe (reads the archive for its CRC-32) | $check_best | $check_median | $(echo "scale=2; 100 * $check_median / $(stat_of median no-record)" | bc) % |"
  echo "| no-record.exe (headers only) | $none_best | $none_median | $(echo "scale=2; 100 * $none_median / $(stat_of median no-record)" | bc) % |"
  check=$(echo "scale=4; $(stat_of median list-record) - $(stat_of median list-no-record)" | bc)
  echo
  echo "the check alone (median list time, record minus no-record): ${check} s = $(echo "scale=2; 100 * $check / $(stat_of median no-record)" | bc) % of the median install without the record"
} >"$out/results.md"
cat "$out/results.md"
