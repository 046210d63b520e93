#!/usr/bin/env bash
# What the whole-archive check costs: the benchmark payload packed twice behind the win64
# Setup.exe, with the archive record and without it (mksetup --no-record), installed in
# alternating rounds under one wine prefix, driven through the dialog to OK by setup_autopilot.
# The difference is the check: the setup program reads the archive once more for its CRC-32
# before it extracts. Also the check alone, natively: `mksetup list` on both installers (the
# same header walk; only the recorded one has its archive read for the CRC).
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

"$mksetup" build "$payload" -o "$out/record.exe" --stub "$stub64"
"$mksetup" build "$payload" -o "$out/no-record.exe" --stub "$stub64" --no-record
kinds=(record no-record)
declare -A size times
for k in "${kinds[@]}"; do size[$k]=$(stat -c %s "$out/$k.exe"); done

seconds() { echo "scale=3; ($2 - $1) / 1000000000" | bc; }

# The check alone, natively (warm page cache): list walks the headers of both; for the recorded
# installer it also reads the whole archive for its CRC-32.
for ((r = 1; r <= runs; r++)); do
  for k in "${kinds[@]}"; do
    t0=$(date +%s%N)
    "$mksetup" list "$out/$k.exe" >"$out/$k.list.log"
    t1=$(date +%s%N)
    times[list-$k]="${times[list-$k]:-} $(seconds "$t0" "$t1")"
  done
done
grep -q "whole archive: checked" "$out/record.list.log" || { echo "the recorded installer was not checked" >&2; exit 1; }
grep -q "whole archive: no record" "$out/no-record.list.log" || { echo "no-record.exe carries a record" >&2; exit 1; }

export KSRN_WINEPREFIX=$root/build/recordbench-prefix
source scripts/wine-env.sh
drive_c=$WINEPREFIX/drive_c
wine cmd /c exit >"$out/warmup.log" 2>&1 </dev/null || true

load_before=$(uptime | sed 's/.*load average: //')
for ((r = 1; r <= runs; r++)); do
  # Alternate which goes first, so that a load change mid-round hits both alike.
  order=("${kinds[@]}"); (( r % 2 == 0 )) && order=(no-record record)
  for k in "${order[@]}"; do
    target=$drive_c/bench/$k
    rm -rf "$target"
    sync
    log=$out/$k.run$r.log
    t0=$(date +%s%N)
    wine "$autopilot" "$out/$k.exe" - "C:\\bench\\$k" >"$log" 2>&1 </dev/null || { echo "$k run $r failed (log $log)" >&2; exit 1; }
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
  echo "Load average (1, 5, 15 min) before the timed installs: $load_before; after: $load_after"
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
  check=$(echo "scale=3; $(stat_of best list-record) - $(stat_of best list-no-record)" | bc)
  echo
  echo "the check alone (best list time, record minus no-record): ${check} s = $(echo "scale=2; 100 * $check / $(stat_of best no-record)" | bc) % of the best install without the record"
} >"$out/results.md"
cat "$out/results.md"
