#!/usr/bin/env bash
# Copies the benchmark payload into build/payload (not committed): the cc1plus binary of
# Debian's g++-12 and the C++ standard library header tree of libstdc++-12-dev, each under its
# path relative to /. Installs the two packages when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/payload}
cc1plus=/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus
headers=/usr/include/c++/12
if [ ! -f "$cc1plus" ] || [ ! -d "$headers" ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends g++-12 libstdc++-12-dev >/dev/null
fi
rm -rf "$out"
mkdir -p "$out"
# Relative paths kept, time stamps too (so the reference tar is stable); files only.
(cd / && find "${cc1plus#/}" "${headers#/}" -type f -print0) | tar -C / --null -T - -cf - | tar -C "$out" -xf -
echo "payload: $(find "$out" -type f | wc -l) files, $(du -sb "$out" | cut -f1) bytes in $out"
