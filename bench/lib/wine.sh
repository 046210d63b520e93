# Sourced by bench/install.sh after common.sh: a wine prefix of the benchmarks' own inside the
# build tree (build/bench/wineprefix), the places an install writes to, and the helpers every
# installation run needs.
export KSRN_WINEPREFIX=$BENCH/wineprefix
source scripts/wine-env.sh
drive_c=$WINEPREFIX/drive_c
group="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrune"
desktop=$drive_c/users/$(id -un)/Desktop
# Starts the prefix's services before anything is timed.
wine cmd /c exit >/dev/null 2>&1 </dev/null || true

# Sets $server to the pid of this prefix's wine server, which works in a folder named after the
# prefix's device and inode; empty when there is none.
find_wine_server() {
  local dir p
  dir=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
  server=""
  for p in $(pgrep -x wineserver64 || true) $(pgrep -x wineserver || true); do
    case $(readlink "/proc/$p/cwd") in */"$dir") server=$p ;; esac
  done
}

# Every run a first installation: the target folder, the links and the product key of an
# earlier run go (without the key ours proposes a new folder and checks every option).
clean_install() {  # target folder
  rm -rf "$1" "$group" "$desktop/Kestrune.lnk"
  wine reg delete 'HKCU\Software\Kestrune' /f >/dev/null 2>&1 </dev/null || true
  sync
}

field() {  # log name: the value of name=... on the pilot's timing line
  sed -n "s/^timing:.* $2=\([0-9.]*\).*/\1/p" "$1"
}

reg_value() {  # key value: a REG_SZ value read back from the prefix
  wine reg query "$1" /v "$2" 2>/dev/null </dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_SZ *//p"
}
