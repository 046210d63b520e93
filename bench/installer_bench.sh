#!/usr/bin/env bash
# Installers side by side under one wine: the win64 Setup.exe made by mksetup against NSIS
# installers (amd64-unicode, zlib solid and lzma solid) of the same files. Sizes, install wall
# times (NSIS silently with /S; ours driven through its dialog to OK by setup_autopilot), and the
# stub sizes beside Debian's NSIS stubs. Also an installer of one tiny file for each, to show the
# fixed cost of starting the program (and, for ours, of the dialog and the final message).
#
#     bench/installer_bench.sh [RUNS]      (default 5; needs scripts/build.sh all first)
#
# Every install goes to an emptied folder of its own prefix (build/bench-prefix); a run counts
# only when the installed tree matches the payload file for file (SHA-256). Results go to
# build/instbench/results.md. Not a test: scripts/test.sh does not run it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
runs=${1:-5}
out=$root/build/instbench
payload=$root/build/payload
tiny=$out/tiny
mksetup=$root/build/native/tools/mksetup/mksetup
stub64=$root/build/win64/src/setup/Setup.exe
stub32=$root/build/win32/src/setup/Setup.exe
autopilot=$root/build/win64/tests/e2e/setup_autopilot.exe
for f in "$mksetup" "$stub64" "$stub32" "$autopilot"; do
  [ -f "$f" ] || { echo "missing $f: run scripts/build.sh all" >&2; exit 1; }
done
command -v makensis >/dev/null || { echo "makensis missing: scripts/deps.sh installs nsis" >&2; exit 1; }

mkdir -p "$out"
rm -rf "$tiny"
mkdir -p "$tiny"
printf 'Kestrune installer benchmark: one tiny file.\r\n' >"$tiny/README.TXT"
bench/make_payload.sh "$payload"

# Manifest of a tree: SHA-256 of every file, sorted relative names. KSRN.INI at the top is the
# file our installer writes after the payload (the chosen language), not part of the payload.
manifest() { (cd "$1" && find . -type f ! -path ./KSRN.INI -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum); }
manifest "$payload" >"$out/payload.sha256"
manifest "$tiny" >"$out/tiny.sha256"

nsis_script() {  # name compressor source
  cat >"$out/$1.nsi" <<EOF
Unicode true
Target amd64-unicode
SetCompressor /SOLID $2
RequestExecutionLevel user
Name "Kestrune benchmark"
OutFile "$out/$1.exe"
InstallDir "C:\\bench\\$1"
Section
  SetOutPath "\$INSTDIR"
  File /r "$3/*"
SectionEnd
EOF
}

build_time() {  # log command...: wall seconds of the command, output to the log
  local log=$1; shift
  local t0 t1
  t0=$(date +%s%N)
  "$@" >"$log" 2>&1 </dev/null
  t1=$(date +%s%N)
  echo "scale=2; ($t1 - $t0) / 1000000000" | bc
}

declare -A size btime payload_of
echo "building installers (load: $(uptime | sed 's/.*load average: //'))"
for kind in big tiny; do
  src=$payload; [ $kind = tiny ] && src=$tiny
  sfx=""; [ $kind = tiny ] && sfx="-tiny"
  btime[ours$sfx]=$(build_time "$out/ours$sfx.build.log" "$mksetup" build "$src" -o "$out/ours$sfx.exe" --stub "$stub64")
  payload_of[ours$sfx]=$kind
  for c in zlib lzma; do
    nsis_script "nsis-$c$sfx" "$c" "$src"
    btime[nsis-$c$sfx]=$(build_time "$out/nsis-$c$sfx.build.log" makensis -V2 "$out/nsis-$c$sfx.nsi")
    payload_of[nsis-$c$sfx]=$kind
  done
done
installers=(ours nsis-zlib nsis-lzma ours-tiny nsis-zlib-tiny nsis-lzma-tiny)
for n in "${installers[@]}"; do size[$n]=$(stat -c %s "$out/$n.exe"); done

export KSRN_WINEPREFIX=$root/build/bench-prefix
source scripts/wine-env.sh
drive_c=$WINEPREFIX/drive_c
# Starts the prefix's services before anything is timed.
wine cmd /c exit >"$out/warmup.log" 2>&1 </dev/null || true

load_before=$(uptime | sed 's/.*load average: //')
declare -A times
for ((r = 1; r <= runs; r++)); do
  for n in "${installers[@]}"; do
    target=$drive_c/bench/$n
    rm -rf "$target"
    sync
    log=$out/$n.run$r.log
    status=0
    t0=$(date +%s%N)
    if [[ $n == ours* ]]; then
      # "-": no picture of the dialog, so no pause for its painting.
      wine "$autopilot" "$out/$n.exe" - "C:\\bench\\$n" >"$log" 2>&1 </dev/null || status=$?
    else
      wine "$out/$n.exe" /S "/D=C:\\bench\\$n" >"$log" 2>&1 </dev/null || status=$?
    fi
    t1=$(date +%s%N)
    if [ "$status" != 0 ]; then echo "$n run $r: exit status $status (log $log)" >&2; exit 1; fi
    want=$out/${payload_of[$n]}.sha256
    [ ${payload_of[$n]} = big ] && want=$out/payload.sha256
    if ! manifest "$target" | cmp -s - "$want"; then
      echo "$n run $r: installed tree differs from the payload (log $log)" >&2; exit 1
    fi
    t=$(echo "scale=3; ($t1 - $t0) / 1000000000" | bc)
    times[$n]="${times[$n]:-} $t"
    echo "run $r  $n  ${t}s  ok"
  done
  # The harness's own share of ours: the pilot starting under wine and failing at once.
  t0=$(date +%s%N)
  wine "$autopilot" "$out/no-such-installer.exe" - >"$out/pilot-only.run$r.log" 2>&1 </dev/null || true
  t1=$(date +%s%N)
  times[pilot-only]="${times[pilot-only]:-} $(echo "scale=3; ($t1 - $t0) / 1000000000" | bc)"
done
load_after=$(uptime | sed 's/.*load average: //')

stat_of() {  # best|median over the recorded times
  local sorted
  sorted=$(tr ' ' '\n' <<<"${times[$2]}" | sed '/^$/d' | sort -n)
  if [ "$1" = best ]; then head -1 <<<"$sorted"; else sed -n "$(( ($(wc -l <<<"$sorted") + 1) / 2 ))p" <<<"$sorted"; fi
}

{
  echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; $(wine --version 2>/dev/null </dev/null || true); $(makensis -VERSION)"
  echo "Load average (1, 5, 15 min) before the timed runs: $load_before; after: $load_after"
  echo
  echo "| installer | payload | size (bytes) | x NSIS zlib | build (s) | install best (s) | install median (s) | times (s) |"
  echo "|---|---|---:|---:|---:|---:|---:|---|"
  for n in "${installers[@]}"; do
    ref=nsis-zlib; [[ $n == *-tiny ]] && ref=nsis-zlib-tiny
    ratio=$(echo "scale=3; ${size[$n]} / ${size[$ref]}" | bc)
    echo "| $n | ${payload_of[$n]} | ${size[$n]} | $ratio | ${btime[$n]} | $(stat_of best "$n") | $(stat_of median "$n") |${times[$n]} |"
  done
  echo
  echo "setup_autopilot alone (starts under wine, finds no installer, exits): best $(stat_of best pilot-only) s, median $(stat_of median pilot-only) s; times${times[pilot-only]}"
  echo
  echo "| stub | size (bytes) |"
  echo "|---|---:|"
  echo "| Setup.exe, win32 (i686) | $(stat -c %s "$stub32") |"
  echo "| Setup.exe, win64 | $(stat -c %s "$stub64") |"
  for s in /usr/share/nsis/Stubs/*; do echo "| NSIS $(basename "$s") | $(stat -c %s "$s") |"; done
} >"$out/results.md"
cat "$out/results.md"
