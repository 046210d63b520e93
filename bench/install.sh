#!/usr/bin/env bash
# Install time: installers run side by side under one wine, each a first installation driven by
# setup_autopilot, every contender once a round (the order reversed every other round).
#
#   bench/install.sh [--rounds 5] [--only "NAME ..."] [--rev REV | --record] [--no-cpu] [--reuse]
#
# What is compared:
# - by default, the win64 Setup.exe made by mksetup against NSIS installers (amd64-unicode, zlib
#   solid and lzma solid; scripts/deps.sh installs nsis) doing the same work: the same files (the
#   benchmark payload plus the product's program and three documents, so that every link has its
#   target), the product key under HKCU, a Start-Menu group "Kestrune" with four links in the
#   all-users programs folder, a desktop link, the uninstall key under HKLM, and the language entry
#   of KSRN.INI where ours writes one; also each with one tiny file in place of the payload, to show
#   the fixed cost of starting. Installers: ours nsis-zlib nsis-lzma ours-tiny nsis-zlib-tiny
#   nsis-lzma-tiny; --only names some of them, so more rounds fit in the time;
# - with --rev REV, the setup program of an earlier revision against this checkout's, on the same
#   archive (before and after a change of the setup program, all else held equal);
# - with --record, the installer with its whole-archive record against one without it (mksetup
#   --no-record): what the check costs. Also the check alone: CheckInstaller under wine
#   (bench_check, 25 calls an installer) and natively `mksetup list` of both (20 a time).
#
# Ours is driven through its dialog to OK (defaults: all languages, both shortcut options), NSIS
# silently (/S, its fastest form) through the pilot's --time mode, so both are started alike.
# Figures per run: install (ours: OK pressed to the success message seen, on the pilot's clock;
# NSIS silent has no dialog, so its whole run), whole run (start to exit), life (the installer
# process's creation to exit by the system's process times, free of the pilot's polling), wall
# (the whole `wine setup_autopilot ...` from the shell), and processor time: perf samples the
# machine during each run and bench/lib/perf_tree_cpu.awk counts the installer's own process, this
# prefix's wine server, the pilot and the other processes started by the run. On a shared machine
# the processor time is the steadier measure: it counts work, not waiting. --no-cpu leaves perf out.
#
# A run counts only when the installed tree matches the product file for file (SHA-256), all five
# links exist and no KSRN.INI was written; ours' installations of the same files must also agree
# in time stamps, modes and sizes; the registry values are checked in the first round. A start
# wine refused, or a pilot that timed out under load, is run once more (counted in the results).
# --reuse keeps installers of an earlier run whose inputs did not change. Needs the product's win64
# build (scripts/build.sh win64 win32; the script builds the few targets it uses when missing).
# Results in build/bench/install/results.md.
source "$(dirname "$0")/lib/common.sh"
rounds=5 only="" mode=nsis rev="" cpu=1 reuse=0
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --rev) mode=rev rev=$2; shift 2 ;;
    --record) mode=record; shift ;;
    --no-cpu) cpu=0; shift ;;
    --reuse) reuse=1; shift ;;
    *) sed -n '2,/^source/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
out=$(out_dir install)
# The product's own Windows build trees (scripts/build.sh), configured as it does when missing.
product_build() {  # win64|win32 target...
  local kind=$1; shift
  if [ ! -f "build/$kind/build.ninja" ]; then
    local tests=(); [ "$kind" = win32 ] && tests=(-DKSRN_TESTS=OFF)
    cmake -S . -B "build/$kind" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-mingw${kind#win}.cmake" "${tests[@]}" >/dev/null
  fi
  cmake --build "build/$kind" -j2 --target "$@" >/dev/null
}
product_build win64 Setup setup_autopilot ksrn_sample_program
product_build win32 Setup
mksetup=$(tree native mksetup)/tools/mksetup/mksetup
stub64=$root/build/win64/src/setup/Setup.exe
stub32=$root/build/win32/src/setup/Setup.exe
autopilot=$root/build/win64/tests/e2e/setup_autopilot.exe
program=$root/build/win64/sample/KSRN.EXE

# The product: the payload plus the targets of the five links (the program and three documents);
# tiny: one small file plus the same four.
product=$out/product tiny=$out/tiny
rm -rf "$product" "$tiny" && mkdir -p "$tiny"
cp -a "$(payload)" "$product"
printf 'Kestrune installer benchmark: one tiny file.\r\n' >"$tiny/README.TXT"
for d in "$product" "$tiny"; do
  cp -p "$program" "$d/KSRN.EXE"
  cp -p sample/product/LICENSE.TXT sample/product/ORDER.HTM sample/product/BESTELL.HTM "$d/"
done
# SHA-256 of every file, sorted relative names. KSRN.INI at the top is checked apart: it is not
# part of the product, and exists only where the language entry is written.
manifest() { (cd "$1" && find . -type f ! -path ./KSRN.INI -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum); }
manifest "$product" >"$out/big.sha256"
manifest "$tiny" >"$out/tiny.sha256"

nsis_script() {  # name compressor source
  # What ours does with the defaults (all three language groups, both shortcut options): the
  # language entry is read but not written (the runs check that ours leaves no KSRN.INI); the
  # group goes to the all-users programs folder, the desktop link to the user's desktop; every
  # link's working folder is the installation folder (NSIS takes it from SetOutPath); the
  # uninstall command is quoted as ours writes it.
  cat >"$out/$1.nsi" <<NSI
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
NSI
}

# The contenders: name -> payload (big or tiny), reference (the contender its ratios are against),
# build time. Ours are built again unless --reuse finds one newer than its stub and mksetup; NSIS's
# unless --reuse finds one built from the same script and the same files.
declare -A payload_of ref_of btime
installers=()
ours() {  # name payload ref stub [mksetup options]
  local name=$1 kind=$2 ref=$3 stub=$4 src=$product w c; shift 4
  [ "$kind" = tiny ] && src=$tiny
  installers+=("$name") payload_of[$name]=$kind ref_of[$name]=$ref
  if [ $reuse = 1 ] && [ "$out/$name.exe" -nt "$stub" ] && [ "$out/$name.exe" -nt "$mksetup" ]; then
    btime[$name]=reused
  else
    read -r w c <<<"$(timed "$out/$name.build.log" "$mksetup" build "$src" -o "$out/$name.exe" --stub "$stub" "$@")"
    btime[$name]=$w
  fi
}
nsis() {  # name payload ref compressor
  local name=$1 kind=$2 src=$product w c
  [ "$kind" = tiny ] && src=$tiny
  installers+=("$name") payload_of[$name]=$kind ref_of[$name]=$3
  [ -f "$out/$name.nsi" ] && mv "$out/$name.nsi" "$out/$name.nsi.old"
  nsis_script "$name" "$4" "$src"
  if [ $reuse = 1 ] && [ -f "$out/$name.exe" ] && cmp -s "$out/$name.nsi" "$out/$name.nsi.old" &&
     cmp -s "$out/$kind.sha256" "$out/$name.sha256"; then
    btime[$name]=reused
  else
    read -r w c <<<"$(timed "$out/$name.build.log" makensis -V2 "$out/$name.nsi")"
    btime[$name]=$w
    cp "$out/$kind.sha256" "$out/$name.sha256"
  fi
}
wanted() { [ -z "$only" ] || [[ " $only " == *" $1 "* ]]; }
echo "building installers (load average: $(load))" >&2
case $mode in
  nsis)
    command -v makensis >/dev/null || die "makensis missing: scripts/deps.sh installs nsis"
    for kind in big tiny; do
      sfx=""; [ $kind = tiny ] && sfx=-tiny
      wanted "ours$sfx" && ours "ours$sfx" $kind "nsis-zlib$sfx" "$stub64"
      for c in zlib lzma; do wanted "nsis-$c$sfx" && nsis "nsis-$c$sfx" $kind "nsis-zlib$sfx" $c; done
    done
    ;;
  rev)
    tag=$(short_rev "$rev")
    before_stub=$(rev_tree "$rev" win64-tools Setup)/src/setup/Setup.exe
    ours "before-$tag" big "before-$tag" "$before_stub"
    ours after big "before-$tag" "$stub64"
    ;;
  record)
    ours record big no-record "$stub64"
    ours no-record big no-record "$stub64" --no-record
    ;;
esac
[ ${#installers[@]} -gt 0 ] || die "--only named no installer"
declare -A size
for n in "${installers[@]}"; do size[$n]=$(stat -c %s "$out/$n.exe"); done
if [ $cpu = 1 ] && ! perf record -q -a -o /dev/null -- true >/dev/null 2>&1; then
  echo "perf cannot sample here: processor times left out" >&2
  cpu=0
fi

source bench/lib/wine.sh
freq=999
links=("$group/Kestrune.lnk" "$group/License.lnk" "$group/Order.lnk" "$group/Bestellung.lnk" "$desktop/Kestrune.lnk")

# One first installation of installer n in round r; its figures go into times[].
declare -A times stamps
retries=0
run_one() {  # name round
  local n=$1 r=$2 target=$drive_c/bench/$1 log=$out/$1.run$2.log status attempt t0 t1 sampler=()
  if [ $cpu = 1 ]; then
    sampler=(perf record -q -a -F $freq -o "$out/$n.perf" --)
    # The server's process is followed anew each run: one that ended is started again first.
    find_wine_server
    if [ -z "$server" ]; then wine cmd /c exit >/dev/null 2>&1 </dev/null || true; find_wine_server; fi
    [ -n "$server" ] || die "no wine server for $WINEPREFIX"
  fi
  for attempt in 1 2; do
    clean_install "$target"
    status=0
    t0=$(date +%s%N)
    if [[ $n == nsis* ]]; then
      "${sampler[@]}" wine "$autopilot" --time "$out/$n.exe" /S "/D=C:\\bench\\$n" >"$log" 2>&1 </dev/null || status=$?
    else
      # "-": no picture of the dialog, so no pause for its painting.
      "${sampler[@]}" wine "$autopilot" "$out/$n.exe" - "C:\\bench\\$n" >"$log" 2>&1 </dev/null || status=$?
    fi
    t1=$(date +%s%N)
    [ $status = 0 ] && break
    [ $attempt = 1 ] || die "$n round $r: exit status $status (log $log)"
    echo "$n round $r: exit status $status ($(head -c 200 "$log")); once more" >&2
    retries=$((retries + 1))
  done
  manifest "$target" | cmp -s - "$out/${payload_of[$n]}.sha256" ||
    die "$n round $r: the installed tree differs from the product (log $log)"
  [ -e "$target/KSRN.INI" ] && die "$n round $r: KSRN.INI written; the NSIS scripts expect none (log $log)"
  for l in "${links[@]}"; do [ -s "$l" ] || die "$n round $r: link $l missing (log $log)"; done
  if [[ $n != nsis* ]]; then
    grep -q '^languages: Deutsch=1 English=1 Additional=1' "$log" || die "$n round $r: not all languages were selected (log $log)"
    # Ours' installations of the same files agree in time stamps, modes and sizes.
    local s
    s=$(cd "$target" && find . -type f -printf '%P %T@ %m %s\n' | LC_ALL=C sort | sha256sum)
    [ -z "${stamps[${payload_of[$n]}]:-}" ] && stamps[${payload_of[$n]}]=$s
    [ "${stamps[${payload_of[$n]}]}" = "$s" ] ||
      die "$n round $r: time stamps, modes or sizes differ from another installer's of the same files"
  fi
  if [ "$r" = 1 ]; then
    local dir uninst name
    dir=$(reg_value 'HKCU\Software\Kestrune' Dir)
    uninst=$(reg_value 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Kestrune' UninstallString)
    name=$(reg_value 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Kestrune' DisplayName)
    [ "$dir" = "C:\\bench\\$n" ] && [ "$uninst" = "\"C:\\bench\\$n\\UnInst.exe\"" ] && [ "$name" = Kestrune ] ||
      die "$n: registry values differ: Dir=[$dir] UninstallString=[$uninst] DisplayName=[$name]"
  fi
  local whole install life wall
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e9}')
  whole=$(field "$log" start-exit) life=$(field "$log" life) install=$whole
  [[ $n == nsis* ]] || install=$(field "$log" ok-message)
  times[$n.install]+=" $install" times[$n.whole]+=" $whole" times[$n.life]+=" $life" times[$n.wall]+=" $wall"
  times[$n.r$r.install]=$install times[$n.r$r.whole]=$whole times[$n.r$r.life]=$life
  if [[ $n != nsis* ]]; then
    times[$n.dialog]+=" $(field "$log" start-dialog)" times[$n.exit]+=" $(field "$log" answer-exit)"
  fi
  local note=""
  if [ $cpu = 1 ]; then
    local own srv pilot rest
    read -r own srv pilot rest < <(perf script -i "$out/$n.perf" -F comm,pid --show-task-events 2>/dev/null |
      awk -v exe="$n.exe" -v srv="$server" -v f=$freq -f bench/lib/perf_tree_cpu.awk)
    rm -f "$out/$n.perf"
    local both
    both=$(awk -v a="$own" -v b="$srv" 'BEGIN {printf "%.3f", a + b}')
    times[$n.cpu]+=" $own" times[$n.srv]+=" $srv" times[$n.both]+=" $both"
    times[$n.pilot]+=" $pilot" times[$n.rest]+=" $rest" times[$n.r$r.both]=$both
    note="  cpu ${own}s + server ${srv}s"
  fi
  echo "round $r  $n  install ${install}s  whole ${whole}s  life ${life}s  wall ${wall}s$note  ok" >&2
}

load_before=$(load)
for ((r = 1; r <= rounds; r++)); do
  while read -r n; do run_one "$n" "$r"; done < <(round_order "$r" "${installers[@]}")
  # The harness's own share: the pilot starting under wine and failing at once.
  read -r w _ <<<"$(timed "$out/pilot-only.log" bash -c "wine '$autopilot' '$out/no-such-installer.exe' - || true")"
  times[pilot-only]+=" $w"
done
load_after=$(load)

med() { median "${times[$1]:-}"; }
won() {  # a b measure: the rounds in which a took less than b, "k of N"
  local k=0 r
  for ((r = 1; r <= rounds; r++)); do
    awk -v a="${times[$1.r$r.$3]}" -v b="${times[$2.r$r.$3]}" 'BEGIN {exit !(a < b)}' && k=$((k + 1))
  done
  echo "$k of $rounds"
}
{
  echo "Machine: $(machine); $(wine --version 2>/dev/null </dev/null || true); $(makensis -VERSION 2>/dev/null || true)"
  echo "Rounds: $rounds; load average before the timed runs: $load_before; after: $load_after; runs done again: $retries"
  echo
  echo "| installer | payload | size (bytes) | x ref | build (s) | install median (s) | x ref | whole run median (s) | x ref | life median (s) | x ref | installer + server CPU median (s) | x ref | wall median (s) | ref | install times (s) | whole-run times (s) |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|---|"
  for n in "${installers[@]}"; do
    ref=${ref_of[$n]}
    row="| $n | ${payload_of[$n]} | ${size[$n]} | $(ratio "${size[$n]}" "${size[$ref]:-}") | ${btime[$n]}"
    for m in install whole life both; do row+=" | $(med "$n.$m") | $(ratio "$(med "$n.$m")" "$(med "$ref.$m")")"; done
    echo "$row | $(med "$n.wall") | $ref |${times[$n.install]} |${times[$n.whole]} |"
  done
  echo
  for n in "${installers[@]}"; do
    ref=${ref_of[$n]}
    [ "$ref" != "$n" ] && [ -n "${size[$ref]:-}" ] || continue
    line="$n against $ref, rounds won by $n: install $(won "$n" "$ref" install), whole run $(won "$n" "$ref" whole), life $(won "$n" "$ref" life)"
    [ $cpu = 1 ] && line+=", installer + server CPU $(won "$n" "$ref" both)"
    echo "$line"
  done
  if [ $cpu = 1 ]; then
    echo
    echo "| installer | installer CPU median (s) | wine server CPU median (s) | pilot CPU median (s) | other started processes CPU median (s) |"
    echo "|---|---:|---:|---:|---:|"
    for n in "${installers[@]}"; do echo "| $n | $(med "$n.cpu") | $(med "$n.srv") | $(med "$n.pilot") | $(med "$n.rest") |"; done
  fi
  echo
  for n in "${installers[@]}"; do
    [[ $n == nsis* ]] && continue
    echo "$n, medians: start to dialog seen $(med "$n.dialog") s, OK to message $(med "$n.install") s, answer to exit $(med "$n.exit") s"
  done
  echo "setup_autopilot alone (starts under wine, finds no installer, exits): best $(best "${times[pilot-only]}") s, median $(med pilot-only) s"
  echo
  echo "| stub | size (bytes) |"
  echo "|---|---:|"
  echo "| Setup.exe, win32 (i686) | $(stat -c %s "$stub32") |"
  echo "| Setup.exe, win64 | $(stat -c %s "$stub64") |"
  [ $mode = rev ] && echo "| Setup.exe, win64, $tag | $(stat -c %s "$before_stub") |"
  if [ $mode = nsis ]; then for s in /usr/share/nsis/Stubs/*; do echo "| NSIS $(basename "$s") | $(stat -c %s "$s") |"; done; fi
} >"$out/results.md"

if [ $mode = record ]; then
  # The check alone. Natively: list walks the headers of both; for the recorded installer it also
  # reads the whole archive for its CRC-32 (20 lists in a row a figure, so that the process start
  # weighs less). Under wine: CheckInstaller itself, 25 calls an installer (results 0: checked,
  # 1: no record).
  declare -A lists
  for ((r = 1; r <= rounds; r++)); do
    for k in record no-record; do
      read -r w _ <<<"$(timed "$out/$k.list.log" bash -c "for i in \$(seq 20); do '$mksetup' list '$out/$k.exe'; done")"
      lists[$k]+=" $(awk -v w="$w" 'BEGIN {printf "%.4f", w / 20}')"
    done
  done
  grep -q "whole archive: checked" "$out/record.list.log" || die "the recorded installer was not checked"
  grep -q "whole archive: no record" "$out/no-record.list.log" || die "no-record.exe carries a record"
  check=$(tree win64 bench_check)/bench/bench_check.exe
  wine "$check" 25 "$out/record.exe" "$out/no-record.exe" </dev/null 2>/dev/null | tr -d '\r' >"$out/check_time.log"
  read -r _ result check_best check_median < <(grep '/record.exe 0 ' "$out/check_time.log") ||
    die "CheckInstaller did not pass record.exe: $(cat "$out/check_time.log")"
  read -r _ _ none_best none_median < <(grep '/no-record.exe 1 ' "$out/check_time.log") ||
    die "CheckInstaller did not find no-record.exe without a record: $(cat "$out/check_time.log")"
  base=$(med no-record.install)
  {
    echo
    echo "| the check alone | best (s) | median (s) | median / median install without the record |"
    echo "|---|---:|---:|---:|"
    echo "| native mksetup list, record.exe (reads the archive for its CRC-32) | $(best "${lists[record]}") | $(median "${lists[record]}") | |"
    echo "| native mksetup list, no-record.exe (headers only) | $(best "${lists[no-record]}") | $(median "${lists[no-record]}") | |"
    echo "| CheckInstaller under wine, record.exe | $check_best | $check_median | $(ratio "$check_median" "$base") |"
    echo "| CheckInstaller under wine, no-record.exe | $none_best | $none_median | $(ratio "$none_median" "$base") |"
  } >>"$out/results.md"
fi
cat "$out/results.md"
