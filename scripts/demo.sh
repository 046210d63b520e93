#!/usr/bin/env bash
# The main job: builds mksetup and the two Setup.exe (the product's 32-bit one and the win64
# build), packs the sample product into an installer with each and runs one under wine: the
# product's own 32-bit Setup-x86.exe where wine runs 32-bit programs, else the win64 build. With a
# display a person sees the real dialog and installs; without one the run happens on a virtual
# display, accepts the defaults as a person pressing OK would, keeps a picture of the dialog and
# prints what was installed where. Only what it runs is built, none of the test programs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh native mksetup >/dev/null
scripts/build.sh win64 Setup sample_product setup_autopilot >/dev/null
scripts/build.sh win32 Setup sample_product >/dev/null
mkdir -p build/demo
mksetup=build/native/tools/mksetup/mksetup
"$mksetup" build build/win64/sample-product -o build/demo/Setup.exe --stub build/win64/src/setup/Setup.exe
"$mksetup" build build/win32/sample-product -o build/demo/Setup-x86.exe --stub build/win32/src/setup/Setup.exe
echo "installers:"
ls -l build/demo/Setup.exe build/demo/Setup-x86.exe | awk '{print "  " $9 ": " $5 " bytes"}'

# The installer users get is the 32-bit one; wine runs it with wine32, which needs a kernel that
# starts 32-bit programs (scripts/deps.sh installs it there).
installer=build/demo/Setup-x86.exe view=/reg:32
if ! why=$(scripts/runs-32bit.sh); then
  installer=build/demo/Setup.exe view=/reg:64
  echo "running the win64 build: $why, so wine cannot run the 32-bit Setup-x86.exe here"
elif [ ! -x /usr/lib/wine/wine ]; then
  installer=build/demo/Setup.exe view=/reg:64
  echo "running the win64 build: wine32 is not installed, so wine cannot run the 32-bit Setup-x86.exe"
else
  echo "running the product's own 32-bit installer, $installer"
fi
"$mksetup" list "$installer"

interactive=0
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then interactive=1; fi
# A prefix of its own, so the demonstration and the tests never see each other's installations.
export KSRN_WINEPREFIX="$(pwd -P)/build/demo/wineprefix"
source scripts/wine-env.sh
drive_c="$WINEPREFIX/drive_c"
# The installer puts a link on the desktop: the prefix's desktop must be a folder inside the
# prefix (wine-env.sh makes it one), never a link to the home folder of whoever runs this.
prefix_real=$(realpath "$WINEPREFIX")
for d in "$drive_c"/users/*/Desktop; do
  [ -e "$d" ] || [ -L "$d" ] || continue
  case "$(realpath -m "$d")" in
    "$prefix_real"/*) ;;
    *) echo "the prefix's desktop $d leads to $(realpath -m "$d"), outside the prefix; not running the installer" >&2; exit 1 ;;
  esac
done
# wine's helper processes outlive the programs they serve: their output goes to files, never
# to a pipe that would then stay open.
log=build/demo/run.log
if [ "$interactive" = 1 ]; then
  echo "Starting the installer on $DISPLAY; install as you like."
  wine "$installer" >"$log" 2>&1 </dev/null || true
else
  echo "No display: running the installer on a virtual display and pressing OK."
  wine build/win64/tests/e2e/setup_autopilot.exe "$installer" \
    'Z:'"$(pwd -P | tr / '\\')"'\build\demo\setup-dialog.bmp' >"$log" 2>&1 </dev/null || true
  tr -d '\r' <"$log"
  if command -v convert >/dev/null && convert build/demo/setup-dialog.bmp build/demo/setup-dialog.png 2>/dev/null; then
    echo "picture of the dialog: build/demo/setup-dialog.png"
  else
    echo "picture of the dialog: build/demo/setup-dialog.bmp"
  fi
fi
query() { wine reg query "$@" >build/demo/reg.txt 2>/dev/null </dev/null || true; tr -d '\r' <build/demo/reg.txt; }
folder=$(query 'HKCU\Software\Kestrune' /v Dir | awk -F'REG_SZ' '/Dir/ {gsub(/^[ \t]+/, "", $2); print $2}')
echo "installed to: ${folder:-<nothing recorded>}"
if [ -n "$folder" ]; then
  winepath -u "$folder" >build/demo/path.txt 2>/dev/null </dev/null || true
  unix=$(tr -d '\r' <build/demo/path.txt)
  (cd "$unix" && find . -type f | sort | while read -r f; do printf '  %-28s %8d bytes\n' "${f#./}" "$(stat -c %s "$f")"; done)
  echo "uninstall entry:"
  # The 32-bit program's entry lies in the registry's 32-bit view, as on 64-bit Windows.
  query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Kestrune' "$view" | grep REG_SZ | sed 's/^ */  /'
  echo "shortcuts:"
  find "$drive_c" -path '*Kestrune*.lnk' 2>/dev/null | sed "s|$drive_c|  C:|"
  echo "language in KSRN.INI: $(grep -i '^Language' "$unix/KSRN.INI" 2>/dev/null | tr -d '\r' || echo '<none>')"
fi
