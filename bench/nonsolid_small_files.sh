#!/usr/bin/env bash
# Processor time (user + system) of `mksetup test` and `mksetup extract` on an installer of many
# small files packed without solid mode, where every entry starts with a full reset of the
# decoder: this tree's native mksetup (build/native) against the one of an earlier revision
# (built from `git archive REV` in build/bench-REV), interleaved, best of RUNS each.
#
#   bench/nonsolid_small_files.sh REV [RUNS]      (default 10)
#
# Payload: the C++ standard library headers of libstdc++-12-dev (783 files, 11.9 MB), copied by
# bench/make_payload.sh into build/payload. Not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:?usage: bench/nonsolid_small_files.sh REV [RUNS]}
runs=${2:-10}
tag=$(git rev-parse --short "$rev")
old=build/bench-$tag
out=build/bench-nonsolid
stub=build/win32/src/setup/Setup.exe
[ -f "$stub" ] || scripts/build.sh win32 >/dev/null
if [ ! -x "$old/tools/mksetup/mksetup" ]; then
  rm -rf "$old-src" && mkdir -p "$old-src"
  git archive "$rev" | tar -x -C "$old-src"
  cmake -S "$old-src" -B "$old" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKSRN_TESTS=OFF \
    -DKSRN_DEFAULT_STUB="$PWD/$stub" >/dev/null
  cmake --build "$old" --target mksetup >/dev/null
fi
[ -f build/native/build.ninja ] || scripts/build.sh native >/dev/null
cmake --build build/native --target mksetup >/dev/null
[ -d build/payload/usr/include/c++/12 ] || bench/make_payload.sh >/dev/null
rm -rf "$out" && mkdir -p "$out"
build/native/tools/mksetup/mksetup build build/payload/usr/include/c++/12 -o "$out/Setup.exe" --no-solid \
  --stub "$stub" >/dev/null
echo "installer: $(stat -c %s "$out/Setup.exe") bytes, $(find build/payload/usr/include/c++/12 -type f | wc -l) entries, not solid"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Prints the processor seconds of one run of the command.
cpu() {
  local TIMEFORMAT='%U %S'
  { time "$@" >/dev/null 2>&1; } 2>"$out/time"
  awk '{printf "%.3f", $1 + $2}' "$out/time"
}
declare -A best=()
for ((r = 0; r < runs; r++)); do
  for which in before after; do
    m=$([ $which = before ] && echo "$old/tools/mksetup/mksetup" || echo build/native/tools/mksetup/mksetup)
    t=$(cpu "$m" test "$out/Setup.exe")
    rm -rf "$out/x"
    e=$(cpu "$m" extract "$out/Setup.exe" "$out/x")
    for k in "test $which:$t" "extract $which:$e"; do
      key=${k%%:*} v=${k#*:}
      if [ -z "${best[$key]:-}" ] || awk "BEGIN{exit !($v < ${best[$key]})}"; then best[$key]=$v; fi
    done
  done
done
diff -r "$out/x" build/payload/usr/include/c++/12 >/dev/null || { echo "extracted files differ" >&2; exit 1; }
for c in test extract; do
  b=${best[$c before]} a=${best[$c after]}
  echo "mksetup $c: $tag $b s, this tree $a s, ratio $(awk "BEGIN{printf \"%.2f\", $b / $a}") (processor time, best of $runs)"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
