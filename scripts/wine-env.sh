# Sourced: a wine prefix inside the build tree and a virtual display for the Windows tests.
# Idempotent; leaves a persistent wineserver and Xvfb running for the caller's session.
_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$_root/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  export DISPLAY=:97
  if ! xdpyinfo -display :97 >/dev/null 2>&1; then
    (Xvfb :97 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &)
    for _ in $(seq 50); do xdpyinfo -display :97 >/dev/null 2>&1 && break; sleep 0.1; done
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
wineserver -p >/dev/null 2>&1 </dev/null || true
