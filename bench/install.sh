#!/usr/bin/env bash
# Installers side by side under one wine: the win64 Setup.exe made by mksetup against NSIS
# installers (amd64-unicode, zlib solid and lzma solid) doing the same work: the same files (the
# benchmark payload plus the product's program and three documents, so that every shortcut has
# its target), the product key under HKCU, a Start-Menu group "Kestrune" with four links in the
# all-users programs folder, a desktop link, the uninstall key under HKLM, and the language
# entry of KSRN.INI where ours writes one. Also an installer of one tiny file plus the same four,
# to show the fixed cost of starting.
#
#     bench/installer_bench.sh [RUNS]      (default 5; needs scripts/build.sh all first)
#
# INSTBENCH_ONLY="ours nsis-zlib ..." runs only the named installers (of ours, nsis-zlib,
# nsis-lzma, ours-tiny, nsis-zlib-tiny, nsis-lzma-tiny), so more rounds fit in the time.
# INSTBENCH_CPU=0 leaves out the processor times (perf; on by default where perf can sample).
#
# INSTBENCH_REUSE=1 keeps installers from an earlier run whose inputs did not change (their build
# time then shows as "reused"): ours when it is newer than the stub and mksetup, NSIS's when
# their scripts are the same.
#
# Both kinds are started by setup_autopilot under one wine: ours driven through its dialog to OK
# (defaults: all languages, both shortcut options), NSIS silently (/S, no pages: its fastest
# form) through the autopilot's --time mode, so both are started alike. Figures per run:
# - install: ours from OK pressed to the success message seen (the pilot's clock); NSIS silent
#   has no dialog and no message, so its install is its whole run;
# - whole run: the installer from start to exit on the pilot's clock (process start, dialog,
#   install, message, exit);
# - life: the installer process from its creation to its exit by the system's process times, the
#   same measure for both kinds and free of the pilot's polling;
# - wall: the whole `wine setup_autopilot ...` command from the shell, the pilot's own start
#   included (its cost alone is timed as pilot-only);
# - CPU: perf samples the whole machine during each run; the processor time of the installer's own
#   process, of this prefix's wine server (every file, window and registry request), of the pilot
#   and of the other processes started during the run (wine's desktop and the menu builder started
#   for each link) is counted from them (bench/perf_tree_cpu.awk). On this shared machine it is
#   the steadier measure: it counts work, not waiting.
# The pilot asks for the desktop before its clock starts, for both kinds alike (on Windows the
# desktop is there before any installer starts; under wine its process comes and goes between
# runs). Within a round the order of the installers alternates from round to round; each round
# counts as won by the quicker of ours and NSIS zlib.
# Every install goes to an emptied folder of its own prefix (build/bench-prefix), the links are
# deleted before each run; a run counts only when the installed tree matches the product file for
# file (SHA-256) and all five links exist; the registry values are checked after the first round.
# Results go to build/instbench/results.md. Not a test: scripts/test.sh does not run it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
runs=${1:-5}
out=$root/build/instbench
payload=$root/build/payload
product=$out/product
tiny=$out/tiny
mksetup=$root/build/native/tools/mksetup/mksetup
stub64=$root/build/win64/src/setup/Setup.exe
stub32=$root/build/win32/src/setup/Setup.exe
autopilot=$root/build/win64/tests/e2e/setup_autopilot.exe
program=$root/build/win64/sample/KSRN.EXE
for f in "$mksetup" "$stub64" "$stub32" "$autopilot" "$program"; do
  [ -f "$f" ] || { echo "missing $f: run scripts/build.sh all" >&2; exit 1; }
done
command -v makensis >/dev/null || { echo "makensis missing: scripts/deps.sh installs nsis" >&2; exit 1; }

mkdir -p "$out"
bench/make_payload.sh "$payload"
rm -rf "$tiny" "$product"
mkdir -p "$tiny"
printf 'Kestrune installer benchmark: one tiny file.\r\n' >"$tiny/README.TXT"
cp -a "$payload" "$product"
# The targets of the five links: the product's program and its three documents.
for d in "$product" "$tiny"; do
  cp -p "$program" "$d/KSRN.EXE"
  cp -p sample/product/LICENSE.TXT sample/product/ORDER.HTM sample/product/BESTELL.HTM "$d/"
done

# Manifest of a tree: SHA-256 of every file, sorted relative names. KSRN.INI at the top is
# checked apart: it is not part of the payload, and it exists only where the language entry is
# written.
manifest() { (cd "$1" && find . -type f ! -path ./KSRN.INI -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum); }
manifest "$product" >"$out/big.sha256"
manifest "$tiny" >"$out/tiny.sha256"

nsis_script() {  # name compressor source
  # What ours does with the defaults (all three language groups, both shortcut options): the
  # language entry is read but not written (the runs check that ours leaves no KSRN.INI); the
  # group goes to the all-users programs folder, the desktop link to the user's desktop; every
  # link's working folder is the installation folder (NSIS takes it from SetOutPath); the
  # uninstall command is quoted as ours writes it.
  cat >"$out/$1.nsi" <<EOF
Unicode true
Target amd64-unicode
SetCompressor /SOLID $2
RequestExecutionLevel user
Name "Kestrune benchmark"
OutFile "$out/$1.exe"
InstallDir "C:\\bench\\$1"
Section
  WriteRegStr HKCU "Software\\Kestrune" "Dir" "\$INSTDIR"
  SetOutPath "\$INSTDIR"
  File /r "$3/*"
  SetShellVarContext all
  CreateDirectory "\$SMPROGRAMS\\Kestrune"
  CreateShortcut "\$SMPROGRAMS\\Kestrune\\Kestrune.lnk" "\$INSTDIR\\KSRN.EXE" "" "" "" "" "" "Kestrune"
  CreateShortcut "\$SMPROGRAMS\\Kestrune\\License.lnk" "\$INSTDIR\\LICENSE.TXT" "" "" "" "" "" "License"
  CreateShortcut "\$SMPROGRAMS\\Kestrune\\Order.lnk" "\$INSTDIR\\ORDER.HTM" "" "" "" "" "" "Order"
  CreateShortcut "\$SMPROGRAMS\\Kestrune\\Bestellung.lnk" "\$INSTDIR\\BESTELL.HTM" "" "" "" "" "" "Bestellung"
  SetShellVarContext current
  CreateShortcut "\$DESKTOP\\Kestrune.lnk" "\$INSTDIR\\KSRN.EXE" "" "" "" "" "" "Kestrune"
  WriteRegStr HKLM "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune" "DisplayName" "Kestrune"
  WriteRegStr HKLM "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune" "UninstallString" '"\$INSTDIR\\UnInst.exe"'
  ReadINIStr \$0 "\$INSTDIR\\KSRN.INI" "Kestrune" "Language"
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
  src=$product; [ $kind = tiny ] && src=$tiny
  sfx=""; [ $kind = tiny ] && sfx="-tiny"
  if [ -n "${INSTBENCH_REUSE:-}" ] && [ "$out/ours$sfx.exe" -nt "$stub64" ] && [ "$out/ours$sfx.exe" -nt "$mksetup" ]; then
    btime[ours$sfx]=reused
  else
    btime[ours$sfx]=$(build_time "$out/ours$sfx.build.log" "$mksetup" build "$src" -o "$out/ours$sfx.exe" --stub "$stub64")
  fi
  payload_of[ours$sfx]=$kind
  for c in zlib lzma; do
    [ -f "$out/nsis-$c$sfx.nsi" ] && mv "$out/nsis-$c$sfx.nsi" "$out/nsis-$c$sfx.nsi.old"
    nsis_script "nsis-$c$sfx" "$c" "$src"
    # Reused only when built from the same script and the same files.
    if [ -n "${INSTBENCH_REUSE:-}" ] && [ -f "$out/nsis-$c$sfx.exe" ] && cmp -s "$out/nsis-$c$sfx.nsi" "$out/nsis-$c$sfx.nsi.old" &&
       cmp -s "$out/$kind.sha256" "$out/nsis-$c$sfx.sha256"; then
      btime[nsis-$c$sfx]=reused
    else
      btime[nsis-$c$sfx]=$(build_time "$out/nsis-$c$sfx.build.log" makensis -V2 "$out/nsis-$c$sfx.nsi")
      cp "$out/$kind.sha256" "$out/nsis-$c$sfx.sha256"
    fi
    payload_of[nsis-$c$sfx]=$kind
  done
done
all_installers=(ours nsis-zlib nsis-lzma ours-tiny nsis-zlib-tiny nsis-lzma-tiny)
installers=()
for n in "${all_installers[@]}"; do
  if [ -z "${INSTBENCH_ONLY:-}" ] || [[ " $INSTBENCH_ONLY " == *" $n "* ]]; then installers+=("$n"); fi
done
for n in "${installers[@]}"; do size[$n]=$(stat -c %s "$out/$n.exe"); done
cpu=${INSTBENCH_CPU:-1}
if [ "$cpu" = 1 ] && ! perf record -q -a -o /dev/null -- true >/dev/null 2>&1; then
  echo "perf cannot sample here: processor times left out" >&2
  cpu=0
fi

source bench/wine_bench.sh
find_wine_server
if [ "$cpu" = 1 ] && [ -z "$server" ]; then echo "no wine server for $WINEPREFIX" >&2; exit 1; fi
freq=999

links=("$group/Kestrune.lnk" "$group/License.lnk" "$group/Order.lnk" "$group/Bestellung.lnk" "$desktop/Kestrune.lnk")

# The registry values both installers write, read back from the prefix.
reg_value() {  # key value
  wine reg query "$1" /v "$2" 2>/dev/null </dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_SZ *//p"
}

load_before=$(uptime | sed 's/.*load average: //')
declare -A times
for ((r = 1; r <= runs; r++)); do
  order=("${installers[@]}")
  if ((r % 2 == 0)); then   # every other round the other way round
    order=()
    for ((i = ${#installers[@]} - 1; i >= 0; i--)); do order+=("${installers[$i]}"); done
  fi
  for n in "${order[@]}"; do
    target=$drive_c/bench/$n
    clean_install "$target"
    log=$out/$n.run$r.log
    status=0
    sampler=()
    [ "$cpu" = 1 ] && sampler=(perf record -q -a -F $freq -o "$out/$n.perf" --)
    # A start that wine refused (seen once in hundreds of runs on the loaded machine) is tried
    # once more; nothing was installed by it.
    for attempt in 1 2; do
      status=0
      t0=$(date +%s%N)
      if [[ $n == ours* ]]; then
        # "-": no picture of the dialog, so no pause for its painting.
        "${sampler[@]}" wine "$autopilot" "$out/$n.exe" - "C:\\bench\\$n" >"$log" 2>&1 </dev/null || status=$?
      else
        "${sampler[@]}" wine "$autopilot" --time "$out/$n.exe" /S "/D=C:\\bench\\$n" >"$log" 2>&1 </dev/null || status=$?
      fi
      t1=$(date +%s%N)
      if [ "$status" = 0 ] || ! grep -q "cannot start" "$log"; then break; fi
      echo "$n run $r: $(cat "$log"); trying once more" >&2
    done
    if [ "$status" != 0 ]; then echo "$n run $r: exit status $status (log $log)" >&2; exit 1; fi
    if ! manifest "$target" | cmp -s - "$out/${payload_of[$n]}.sha256"; then
      echo "$n run $r: installed tree differs from the product (log $log)" >&2; exit 1
    fi
    if [[ $n == ours* ]] && ! grep -q '^languages: Deutsch=1 English=1 Additional=1' "$log"; then
      echo "$n run $r: not all languages were selected (log $log)" >&2; exit 1
    fi
    if [ -e "$target/KSRN.INI" ]; then
      echo "$n run $r: KSRN.INI written; the NSIS scripts expect none (log $log)" >&2; exit 1
    fi
    for l in "${links[@]}"; do
      [ -s "$l" ] || { echo "$n run $r: link $l missing (log $log)" >&2; exit 1; }
    done
    if [ "$r" = 1 ]; then
      dir=$(reg_value 'HKCU\Software\Kestrune' Dir)
      uninst=$(reg_value 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Kestrune' UninstallString)
      name=$(reg_value 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Kestrune' DisplayName)
      if [ "$dir" != "C:\\bench\\$n" ] || [ "$uninst" != "\"C:\\bench\\$n\\UnInst.exe\"" ] || [ "$name" != Kestrune ]; then
        echo "$n: registry values differ: Dir=[$dir] UninstallString=[$uninst] DisplayName=[$name]" >&2; exit 1
      fi
    fi
    wall=$(echo "scale=3; ($t1 - $t0) / 1000000000" | bc)
    whole=$(field "$log" start-exit)
    install=$whole
    [[ $n == ours* ]] && install=$(field "$log" ok-message)
    times[$n.install]="${times[$n.install]:-} $install"
    times[$n.whole]="${times[$n.whole]:-} $whole"
    times[$n.wall]="${times[$n.wall]:-} $wall"
    times[$n.life]="${times[$n.life]:-} $(field "$log" life)"
    cpu_note=""
    if [ "$cpu" = 1 ]; then
      perf script -i "$out/$n.perf" -F comm,pid --show-task-events 2>/dev/null |
        awk -v exe="$n.exe" -v srv="$server" -v f=$freq -f bench/perf_tree_cpu.awk >"$out/$n.cpu"
      rm -f "$out/$n.perf"
      read -r c_own c_srv c_pilot c_help <"$out/$n.cpu"
      times[$n.cpu]="${times[$n.cpu]:-} $c_own"
      times[$n.srv]="${times[$n.srv]:-} $c_srv"
      times[$n.both]="${times[$n.both]:-} $(printf '%.3f' "$(echo "$c_own + $c_srv" | bc)")"
      times[$n.pilot]="${times[$n.pilot]:-} $c_pilot"
      times[$n.helpers]="${times[$n.helpers]:-} $c_help"
      times[$n.r$r.both]=$(echo "$c_own + $c_srv" | bc)
      cpu_note="  cpu ${c_own}s + server ${c_srv}s"
    fi
    times[$n.r$r.whole]=$whole
    times[$n.r$r.install]=$install
    times[$n.r$r.life]=$(field "$log" life)
    if [[ $n == ours* ]]; then
      times[$n.dialog]="${times[$n.dialog]:-} $(field "$log" start-dialog)"
      times[$n.exit]="${times[$n.exit]:-} $(field "$log" answer-exit)"
    fi
    echo "run $r  $n  install ${install}s  whole ${whole}s  life $(field "$log" life)s  wall ${wall}s$cpu_note  ok"
  done
  # The harness's own share: the pilot starting under wine and failing at once.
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
ratio() { if [ -n "$1" ] && [ -n "$2" ]; then printf '%.3f' "$(echo "scale=4; $1 / $2" | bc)"; else echo -; fi; }
present() { [[ " ${installers[*]} " == *" $1 "* ]]; }
won() {  # ours ref measure: rounds in which ours took less than ref, "k of N"
  local k=0 r
  for ((r = 1; r <= runs; r++)); do
    if (($(echo "${times[$1.r$r.$3]} < ${times[$2.r$r.$3]}" | bc))); then k=$((k + 1)); fi
  done
  echo "$k of $runs"
}

{
  echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; $(wine --version 2>/dev/null </dev/null || true); $(makensis -VERSION)"
  echo "Load average (1, 5, 15 min) before the timed runs: $load_before; after: $load_after"
  echo
  echo "| installer | payload | size (bytes) | x NSIS zlib | build (s) | install median (s) | x NSIS zlib | whole run median (s) | x NSIS zlib | wall median (s) | install times (s) | whole-run times (s) |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"
  for n in "${installers[@]}"; do
    ref=nsis-zlib; [[ $n == *-tiny ]] && ref=nsis-zlib-tiny
    im=$(stat_of median "$n.install"); wm=$(stat_of median "$n.whole")
    echo "| $n | ${payload_of[$n]} | ${size[$n]} | $(ratio "${size[$n]}" "${size[$ref]}") | ${btime[$n]} | $im | $(ratio "$im" "$(stat_of median "$ref.install")") | $wm | $(ratio "$wm" "$(stat_of median "$ref.whole")") | $(stat_of median "$n.wall") |${times[$n.install]} |${times[$n.whole]} |"
  done
  echo
  echo "Life (the installer process's creation to exit, by the system's process times) and processor"
  if [ "$cpu" = 1 ]; then echo "time per run (perf, $freq samples a second, whole machine):"; else echo "time: not sampled."; fi
  echo
  echo "| installer | life median (s) | x NSIS zlib | installer CPU median (s) | wine server CPU median (s) | installer + server median (s) | x NSIS zlib | pilot CPU median (s) | other started processes CPU median (s) | life (s) | installer + server CPU (s) |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"
  for n in "${installers[@]}"; do
    ref=nsis-zlib; [[ $n == *-tiny ]] && ref=nsis-zlib-tiny
    lm=$(stat_of median "$n.life")
    if [ "$cpu" = 1 ]; then
      bm=$(stat_of median "$n.both")
      echo "| $n | $lm | $(ratio "$lm" "$(stat_of median "$ref.life")") | $(stat_of median "$n.cpu") | $(stat_of median "$n.srv") | $bm | $(ratio "$bm" "$(stat_of median "$ref.both")") | $(stat_of median "$n.pilot") | $(stat_of median "$n.helpers") |${times[$n.life]} |${times[$n.both]} |"
    else
      echo "| $n | $lm | $(ratio "$lm" "$(stat_of median "$ref.life")") | | | | | | |${times[$n.life]} | |"
    fi
  done
  echo
  for pair in "ours nsis-zlib" "ours-tiny nsis-zlib-tiny"; do
    read -r a b <<<"$pair"
    present "$a" && present "$b" || continue
    line="$a against $b, rounds won by $a: install $(won "$a" "$b" install), whole run $(won "$a" "$b" whole), life $(won "$a" "$b" life)"
    [ "$cpu" = 1 ] && line="$line, installer + server CPU $(won "$a" "$b" both)"
    echo "$line"
  done
  echo
  for n in ours ours-tiny; do
    present "$n" || continue
    echo "$n, medians: start to dialog seen $(stat_of median "$n.dialog") s, OK to message $(stat_of median "$n.install") s, answer to exit $(stat_of median "$n.exit") s"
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
