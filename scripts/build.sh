#!/usr/bin/env bash
# Configures and builds: scripts/build.sh [native|win64|win32|x86|all|asan] (default all).
# Build trees: build/native, build/win64, build/win32, build/x86 (the portable code and its tests
# as 32-bit x86 Linux programs, run under qemu-i386); asan (not part of all): the native build
# with AddressSanitizer and UndefinedBehaviorSanitizer in build/asan.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
jobs=$(nproc)
configure_and_build() {
  local name=$1; shift
  if [ ! -f "build/$name/build.ninja" ]; then
    cmake -S . -B "build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  fi
  cmake --build "build/$name" -j "$jobs"
}
case $what in
  native|all) configure_and_build native ;;&
  win64|all)  configure_and_build win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake ;;&
  win32|all)  configure_and_build win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake -DKSRN_TESTS=OFF ;;&
  x86|all)    configure_and_build x86 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86.cmake ;;&
  asan)       configure_and_build asan -DKSRN_SANITIZE=address,undefined ;;
  native|win64|win32|x86|all|asan) ;;
  *) echo "usage: scripts/build.sh [native|win64|win32|x86|all|asan]" >&2; exit 2 ;;
esac
