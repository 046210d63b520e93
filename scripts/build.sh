#!/usr/bin/env bash
# Configures and builds: scripts/build.sh [native|win64|win32|x86|all|asan] [TARGET...] (default
# all; targets only with one tree, e.g. `scripts/build.sh win32 Setup`).
# Build trees: build/native, build/win64, build/win32 (the product's 32-bit Setup.exe and the
# Win32 tests built with it, which run under wine where wine32 can), build/x86 (the portable code
# and its tests as 32-bit x86 Linux programs, run directly or under qemu-i386); asan (not part of
# all): the native build with AddressSanitizer and UndefinedBehaviorSanitizer in build/asan.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
[ $# -gt 0 ] && shift
targets=()
for t in "$@"; do targets+=(--target "$t"); done
if [ ${#targets[@]} -gt 0 ] && [ "$what" = all ]; then
  echo "scripts/build.sh: targets need one build tree" >&2; exit 2
fi
jobs=$(nproc)
configure_and_build() {
  local name=$1; shift
  # A tree is configured again when its options changed since it was made (a tree made before
  # the win32 tests joined, for example).
  local options="$*"
  if [ ! -f "build/$name/build.ninja" ] || [ "$(cat "build/$name/.ksrn-options" 2>/dev/null)" != "$options" ]; then
    cmake -S . -B "build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
    printf '%s\n' "$options" >"build/$name/.ksrn-options"
  fi
  cmake --build "build/$name" -j "$jobs" "${targets[@]}"
}
case $what in
  native|all) configure_and_build native ;;&
  win64|all)  configure_and_build win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake ;;&
  win32|all)  configure_and_build win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake -DKSRN_TESTS=ON ;;&
  x86|all)    configure_and_build x86 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86.cmake ;;&
  asan)       configure_and_build asan -DKSRN_SANITIZE=address,undefined ;;
  native|win64|win32|x86|all|asan) ;;
  *) echo "usage: scripts/build.sh [native|win64|win32|x86|all|asan] [TARGET...]" >&2; exit 2 ;;
esac
