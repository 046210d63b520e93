# Sourced: a wine prefix inside the build tree and a virtual display for the Windows tests.
# Idempotent; leaves a persistent wineserver and Xvfb running for the caller's session
# (ksrn_persistent_wineserver starts the server again after a `wineserver -k`).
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
# wine starts its server to end three seconds after its last program, and a program that
# connects just then fails with "wine client error:0: recvmsg: Connection reset by peer" (seen
# between two tests on a busy machine). The project's server is started first and persistent;
# `wineserver -p` changes nothing about a server that already runs, so a timed one is waited out.
_ksrn_server_timed() {   # a server of this prefix runs and will end by itself
  local dir pid
  dir="server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")"
  for pid in $(pgrep -x wineserver64; pgrep -x wineserver32; pgrep -x wineserver); do
    case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in */"$dir") ;; *) continue ;; esac
    # Its last -p option decides: "-p" stays, "-p0" (wine's default here) ends.
    [ "$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep '^-p' | tail -1)" = "-p" ] || return 0
  done
  return 1
}
ksrn_persistent_wineserver() {
  mkdir -p "$WINEPREFIX"
  wineserver -p >/dev/null 2>&1 </dev/null && return 0
  local _i
  for _i in $(seq 100); do _ksrn_server_timed || break; sleep 0.1; done
  if _ksrn_server_timed; then
    echo "wine-env: the wine server of $WINEPREFIX is in use and will end by itself; not made persistent" >&2
  else
    wineserver -p >/dev/null 2>&1 </dev/null || true
  fi
}
ksrn_persistent_wineserver
# With wine32 installed (the machine starts 32-bit programs), the prefix gets its 32-bit half:
# a prefix made before wine32 came is updated once.
_ksrn_wine32=no
[ -x /usr/lib/wine/wine ] && _ksrn_wine32=yes
if [ -f "$WINEPREFIX/.ksrn-ready" ] && [ "$_ksrn_wine32" = yes ] && [ "$(cat "$WINEPREFIX/.ksrn-ready")" != "wine32=yes" ]; then
  wineboot -u >/dev/null 2>&1 || true
  echo "wine32=yes" >"$WINEPREFIX/.ksrn-ready"
fi
if [ ! -f "$WINEPREFIX/.ksrn-ready" ]; then
  wineboot -i >/dev/null 2>&1 || true
  # Without a window manager wine waits two seconds whenever a managed window hides; unmanaged
  # windows make every dialog test quicker.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
  echo "wine32=$_ksrn_wine32" >"$WINEPREFIX/.ksrn-ready"
fi
unset _ksrn_wine32
# wineboot links the user's Desktop, Documents and other shell folders to $HOME; a test's links
# would land in the home folder of whoever runs it. Real folders inside the prefix instead.
for _d in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$_d" ]; then rm -f "$_d"; mkdir -p "$_d"; fi
done
unset _d
