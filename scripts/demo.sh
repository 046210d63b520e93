#!/usr/bin/env bash
# The main job: builds mksetup and Setup.exe, packs the sample product into an installer and runs
# it under wine. With a display a person sees the real dialog and installs; without one the run
# happens on a virtual display, accepts the defaults as a person pressing OK would, keeps a
# picture of the dialog and prints what was installed where.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh all >/dev/null
mkdir -p build/demo
mksetup=build/native/tools/mksetup/mksetup
"$mksetup" build build/win64/sample-product -o build/demo/Setup.exe --stub build/win64/src/setup/Setup.exe
"$mksetup" build build/win32/sample-product -o build/demo/Setup-x86.exe --stub build/win32/src/setup/Setup.exe
echo "installers:"
ls -l build/demo/Setup.exe build/demo/Setup-x86.exe | awk '{print "  " $9 ": " $5 " bytes"}'
"$mksetup" list build/demo/Setup.exe

interactive=0
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then interactive=1; fi
source scripts/wine-env.sh
drive_c="$WINEPREFIX/drive_c"
if [ "$interactive" = 1 ]; then
  echo "Starting the installer on $DISPLAY; install as you like."
  wine build/demo/Setup.exe || true
else
  echo "No display: running the installer on a virtual display and pressing OK."
  wine build/win64/tests/e2e/setup_autopilot.exe build/demo/Setup.exe 'Z:'"$(pwd -P | tr / '\\')"'\build\demo\setup-dialog.bmp'
  if command -v convert >/dev/null && convert build/demo/setup-dialog.bmp build/demo/setup-dialog.png 2>/dev/null; then
    echo "picture of the dialog: build/demo/setup-dialog.png"
  else
    echo "picture of the dialog: build/demo/setup-dialog.bmp"
  fi
fi
wineserver -w >/dev/null 2>&1 || true
folder=$(wine reg query 'HKCU\Software\Kestrune' /v Dir 2>/dev/null | tr -d '\r' | awk -F'REG_SZ' '/Dir/ {gsub(/^[ \t]+/, "", $2); print $2}')
echo "installed to: ${folder:-<nothing recorded>}"
if [ -n "$folder" ]; then
  unix=$(winepath -u "$folder" 2>/dev/null | tr -d '\r')
  (cd "$unix" && find . -type f | sort | while read -r f; do printf '  %-28s %8d bytes\n' "${f#./}" "$(stat -c %s "$f")"; done)
  echo "uninstall entry:"
  wine reg query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Kestrune' 2>/dev/null | tr -d '\r' | grep REG_SZ | sed 's/^ */  /'
  echo "shortcuts:"
  find "$drive_c" -path '*Kestrune*.lnk' 2>/dev/null | sed "s|$drive_c|  C:|"
  echo "language in KSRN.INI: $(grep -i '^Language' "$unix/KSRN.INI" 2>/dev/null | tr -d '\r' || echo '<none>')"
fi
