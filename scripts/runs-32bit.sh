#!/usr/bin/env bash
# Exit 0 when this machine's kernel starts 32-bit x86 programs itself (a tiny `gcc -m32` program,
# built and run in a scratch folder of the build tree); else 1, with the reason on stdout. Not
# every kernel does: some have no 32-bit support, some refuse it ("Exec format error").
set -uo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/tmp
work=$(mktemp -d build/tmp/runs-32bit.XXXXXX)
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return sizeof(void*) == 4 ? 42 : 1; }\n' >"$work/probe.c"
if ! gcc -m32 -o "$work/probe" "$work/probe.c" 2>"$work/err"; then
  echo "no 32-bit x86 compiler (gcc -m32): $(head -1 "$work/err")"
  exit 1
fi
"$work/probe" 2>"$work/err"
rc=$?
if [ "$rc" -ne 42 ]; then
  why=$(head -1 "$work/err" | sed 's/^.*probe: //')
  echo "the kernel does not start 32-bit programs (${why:-exit status $rc})"
  exit 1
fi
exit 0
