#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian 12 machine. Quiet and quick when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."
PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64 g++-multilib qemu-user
  wine wine64 xvfb xdotool imagemagick x11-utils e2fsprogs
  zlib1g-dev libdeflate-dev nsis xz-utils zstd python3
  osslsigncode openssl
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# zlib and libdeflate for i386, only as peers of the 32-bit benchmarks (the CRC-32's table forms and
# the decoder of the 32-bit build, -m32); the product links neither. wine32 runs the 32-bit
# product's Setup.exe and its tests in the 64-bit prefix (as on 64-bit Windows), but only where
# the kernel starts 32-bit programs: elsewhere it would make `wine` itself fail with "exec format
# error", so it stays off and the win32 leg of the tests is skipped.
i386_packages=(zlib1g:i386 libdeflate-dev:i386)
if why32=$(scripts/runs-32bit.sh); then
  i386_packages+=(wine32:i386)
elif ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
  echo "deps: not installing wine32: $why32; the win32 tests under wine are skipped"
fi
missing32=()
for p in "${i386_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing32+=("$p")
done
if [ ${#missing32[@]} -gt 0 ]; then
  echo "deps: installing ${missing32[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing32[@]}" >/dev/null
fi
