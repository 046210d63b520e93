#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian 12 machine. Quiet and quick when all is there.
set -euo pipefail
PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64 g++-multilib qemu-user
  wine wine64 xvfb xdotool imagemagick x11-utils e2fsprogs
  zlib1g-dev libdeflate-dev nsis xz-utils zstd python3
  osslsigncode openssl
  g++-multilib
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
# zlib for i386, only as the peer of the 32-bit CRC-32 benchmark (bench/crc/crc_forms.cpp, -m32).
if ! dpkg-query -W -f='${Status}' zlib1g:i386 2>/dev/null | grep -q 'install ok installed'; then
  echo "deps: installing zlib1g:i386"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends zlib1g:i386 >/dev/null
fi
