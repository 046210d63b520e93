# Sourced: a wine prefix inside the build tree and a virtual display for the Windows tests.
# Idempotent; leaves a persistent wineserver and Xvfb running for the caller's session.
_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Always a prefix of the project's own (a caller may name another with KSRN_WINEPREFIX), never ~/.wine.
export WINEPREFIX=${KSRN_WINEPREFIX:-$_root/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# KSRN_DISPLAY picks the virtual display, so that work trees testing side by side do not share one.
if [ -n "${KSRN_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  export DISPLAY=${KSRN_DISPLAY:-:97}
  if ! xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then
    (Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &)
    for _ in $(seq 50); do xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 && break; sleep 0.1; done
  fi
fi
if [ ! -f "$WINEPREFIX/.ksrn-ready" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  # Without a window manager wine waits two seconds whenever a managed window hides; unmanaged
  # windows make every dialog test quicker.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
  touch "$WINEPREFIX/.ksrn-ready"
fi
# wineboot links the user's Desktop, Documents and other shell folders to $HOME; a test's links
# would land in the home folder of whoever runs it. Real folders inside the prefix instead.
for _d in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$_d" ]; then rm -f "$_d"; mkdir -p "$_d"; fi
done
unset _d
wineserver -p >/dev/null 2>&1 </dev/null || true
