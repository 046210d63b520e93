# Sourced by every benchmark entry point: the one output folder, the build trees the timers run
# from, older revisions built side by side, the payload, and rounds, medians and timing. Leaves
# the current folder at the repository's root and $root set to its physical path.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
cd "$root"
# Everything the benchmarks make goes below this folder: build trees (tree/), older revisions
# (rev/), the payload and its tar (payload/, payload.tar ...), and each question's results
# (builder/, decoder/, crc/, install/, fuzz/).
BENCH=$root/build/bench
mkdir -p "$BENCH"

die() { echo "$(basename "$0"): $*" >&2; exit 1; }

out_dir() {  # name: the results folder of one question
  mkdir -p "$BENCH/$1"
  echo "$BENCH/$1"
}

# ---- build trees ------------------------------------------------------------------------------

# Sets tree_args to the cmake arguments of a kind of tree. native: -O3, as the tools are built;
# product64 and product32: the product's flags as the Windows build compiles them (small code,
# the decoder and checksum at -O2, no position-independent code), 64-bit and 32-bit x86 Linux;
# win64: the mingw build, for the timer of the whole-archive check under wine; fuzz: the
# libFuzzer targets; tools: the native tools alone (for older revisions, whose bench/ differs).
set_tree_args() {  # kind
  local m=""
  case $1 in
    native) tree_args=(-DKSRN_BENCH=ON) ;;
    product64|product32)
      [ "$1" = product32 ] && m="-m32 "
      tree_args=(-DKSRN_BENCH=ON -DKSRN_DECODER_O2=ON "-DCMAKE_CXX_FLAGS=${m}-Os -ffunction-sections -fdata-sections -fno-pie"
                 -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG "-DCMAKE_EXE_LINKER_FLAGS=${m}-no-pie")
      [ "$1" = product32 ] && tree_args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86.cmake")
      ;;
    win64) tree_args=(-DKSRN_BENCH=ON -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake") ;;
    win64-tools) tree_args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake") ;;
    fuzz) tree_args=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKSRN_FUZZ=ON) ;;
    tools) tree_args=() ;;
    *) die "no tree kind $1" ;;
  esac
}

# Configures (once) and builds targets of a tree of SRC; prints the tree's folder.
build_tree() {  # src dir kind target...
  local src=$1 dir=$2 kind=$3; shift 3
  if [ ! -f "$dir/build.ninja" ]; then
    set_tree_args "$kind"
    cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKSRN_TESTS=OFF "${tree_args[@]}" >/dev/null
  fi
  cmake --build "$dir" -j2 --target "$@" >/dev/null
  echo "$dir"
}

# This checkout's tree of a kind, with the targets built: build/bench/tree/KIND.
tree() {  # kind target...
  local kind=$1; shift
  build_tree "$root" "$BENCH/tree/$kind" "$kind" "$@"
}

# An older revision, from `git archive REV`, built side by side with this checkout:
# build/bench/rev/HASH/KIND. Prints the tree's folder.
rev_tree() {  # rev kind target...
  local rev=$1 kind=$2 tag; shift 2
  tag=$(git rev-parse --short "$rev^{commit}") || die "no revision $rev"
  local src=$BENCH/rev/$tag/src
  if [ ! -f "$src/CMakeLists.txt" ]; then
    rm -rf "$src" && mkdir -p "$src"
    git archive "$tag" | tar -x -C "$src"
  fi
  build_tree "$src" "$BENCH/rev/$tag/$kind" "$kind" "$@"
}

short_rev() { git rev-parse --short "$1^{commit}"; }

# ---- the payload ------------------------------------------------------------------------------

# The benchmark payload: the cc1plus binary of Debian's g++-12 and the C++ standard library header
# tree of libstdc++-12-dev, each under its path relative to / (time stamps kept, so the tar is
# stable). Installs the two packages when they are missing. BENCH_PAYLOAD names another folder
# (a smaller one for a quick run); the figures in docs/benchmarks.md are of this one.
payload() {  # prints the payload folder
  if [ -n "${BENCH_PAYLOAD:-}" ]; then
    [ -d "$BENCH_PAYLOAD" ] || die "BENCH_PAYLOAD=$BENCH_PAYLOAD is not a folder"
    (cd "$BENCH_PAYLOAD" && pwd -P)
    return
  fi
  local dir=$BENCH/payload cc1plus=/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus headers=/usr/include/c++/12
  # The mark of a whole copy stands beside the folder, so that nothing but the payload is in it.
  if [ ! -f "$dir.complete" ]; then
    if [ ! -f "$cc1plus" ] || [ ! -d "$headers" ]; then
      local sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends g++-12 libstdc++-12-dev >/dev/null
    fi
    rm -rf "$dir" && mkdir -p "$dir"
    (cd / && find "${cc1plus#/}" "${headers#/}" -type f -print0) | tar -C / --null -T - -cf - | tar -C "$dir" -xf -
    touch "$dir.complete"
  fi
  echo "$dir"
}

# The payload's tar (sorted names, owner 0) and gzip -9's file of it, the peers' input: made
# again when the payload changes. Sets $tar and $tgz.
payload_tar() {
  local dir list
  dir=$(payload)
  tar=$BENCH/payload.tar tgz=$BENCH/payload.tar.gz
  list=$BENCH/payload.files
  (cd "$dir" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$list.new"
  if [ ! -f "$tgz" ] || ! cmp -s "$list.new" "$list" || [ -n "$(find "$dir" -newer "$tar" -print -quit)" ]; then
    tar -C "$dir" --no-recursion --owner=0 --group=0 --numeric-owner -cf "$tar" -T "$list.new"
    gzip -9 -n -c "$tar" >"$tgz"
    mv "$list.new" "$list"
  else
    rm -f "$list.new"
  fi
}

# A stub of zeros in place of Setup.exe, so that an installer less STUB_SIZE bytes is its archive.
STUB_SIZE=61952
filler_stub() {
  local stub=$BENCH/filler-stub.bin
  [ "$(stat -c %s "$stub" 2>/dev/null || echo 0)" = $STUB_SIZE ] || head -c $STUB_SIZE /dev/zero >"$stub"
  echo "$stub"
}

# The payload's installer at a level (behind the filler stub, reproducible), made again when
# mksetup or the payload changes.
payload_installer() {  # mksetup level: prints the installer
  local mksetup=$1 level=$2 dir exe
  dir=$(payload)
  exe=$BENCH/Setup-$level.exe
  if [ ! -f "$exe" ] || [ "$mksetup" -nt "$exe" ] || [ -n "$(find "$dir" -newer "$exe" -print -quit)" ]; then
    SOURCE_DATE_EPOCH=1700000000 "$mksetup" build "$dir" -o "$exe" --stub "$(filler_stub)" --level "$level" >/dev/null
  fi
  echo "$exe"
}

# ---- rounds, timing and medians ---------------------------------------------------------------

# The order of a round: as given in odd rounds, reversed in even ones, so that a change of the
# machine's load within a round hits every contender alike.
round_order() {  # round item...: prints the items, one a line
  local r=$1; shift
  if ((r % 2)); then printf '%s\n' "$@"; else printf '%s\n' "$@" | tac; fi
}

# Wall-clock and processor (user + system, children included) seconds of one run of a command,
# its output to LOG: prints "WALL CPU". A failing command fails the caller.
timed() {  # log command...
  local log=$1; shift
  local TIMEFORMAT='%R %U %S' t status=0
  t=$( { time "$@" >"$log" 2>&1 </dev/null; } 2>&1 ) || status=$?
  [ $status = 0 ] || { echo "failed ($status): $* (log $log)" >&2; return $status; }
  awk '{printf "%.3f %.3f\n", $1, $2 + $3}' <<<"$(tail -1 <<<"$t")"
}

median() {  # "v1 v2 ...": the median (the upper one of an even count)
  tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'
}

best() {  # "v1 v2 ...": the smallest
  tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | head -1
}

ratio() {  # a b: a / b to 3 places, "-" where either is missing
  if [ -n "${1:-}" ] && [ -n "${2:-}" ]; then awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; else echo -; fi
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

machine() {
  echo "$(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src tools || echo ' with changes')"
}
