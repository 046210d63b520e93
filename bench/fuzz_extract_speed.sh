#!/usr/bin/env bash
# Runs a second of the driver fuzz target, side by side: this tree's (build/fuzz) against the one
# of an earlier revision (built from `git archive REV` in build/fuzz-REV), interleaved, each from
# a fresh copy of the same seed corpus, and then both over the same fixed inputs once.
#
#   bench/fuzz_extract_speed.sh REV [SECONDS] [FIXED_INPUTS_FOLDER]
#
# FIXED_INPUTS_FOLDER defaults to build/fuzz/corpus/fuzz_extract (grown by scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:?usage: bench/fuzz_extract_speed.sh REV [SECONDS] [FIXED_INPUTS_FOLDER]}
secs=${2:-30}
fixed=${3:-build/fuzz/corpus/fuzz_extract}
tag=$(git rev-parse --short "$rev")
old=build/fuzz-$tag M=build/fuzz-speed
flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKSRN_FUZZ=ON -DKSRN_TESTS=OFF)
if [ ! -x "$old/fuzz/fuzz_extract" ]; then
  rm -rf "$old-src" && mkdir -p "$old-src"
  git archive "$rev" | tar -x -C "$old-src"
  cmake -S "$old-src" -B "$old" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$old" --target fuzz_extract >/dev/null
fi
[ -f build/fuzz/build.ninja ] || cmake -S . -B build/fuzz -G Ninja "${flags[@]}" >/dev/null
cmake --build build/fuzz --target fuzz_extract make_seeds >/dev/null
rm -rf "$M" && mkdir -p "$M/tmp" "$M/base"
build/fuzz/fuzz/make_seeds "$M/seeds" >/dev/null
cp "$M"/seeds/archive/* tests/fixtures/bad/*.exe "$M/base/"
bin_of() { if [ "$1" = before ]; then echo "$old/fuzz/fuzz_extract"; else echo build/fuzz/fuzz/fuzz_extract; fi; }
for round in 1 2; do
  for which in before after; do
    rm -rf "$M/corpus" && cp -r "$M/base" "$M/corpus"
    log=$M/$which-$round.log
    TMPDIR=$PWD/$M/tmp "$(bin_of $which)" "$M/corpus" -max_len=65536 -dict=fuzz/archive.dict \
      -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$M/$which-" >"$log" 2>&1 || echo "$which: failed, see $log"
    n=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$')
    echo "fuzzing, round $round, $which ($([ $which = before ] && echo "$tag" || echo this tree)): $n runs in $secs s, $((n / secs))/s"
  done
done
if [ -d "$fixed" ]; then
  n=$(ls "$fixed" | wc -l)
  for round in 1 2 3; do
    for which in before after; do
      s=$(date +%s%N)
      TMPDIR=$PWD/$M/tmp "$(bin_of $which)" -runs=0 -max_len=65536 "$fixed"/* >"$M/fixed-$which.log" 2>&1 || echo "$which: failed"
      e=$(date +%s%N)
      echo "fixed inputs, round $round, $which: $n inputs in $(( (e - s) / 1000000 )) ms, $(( n * 1000000000 / (e - s) ))/s"
    done
  done
fi
