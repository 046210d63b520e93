#!/usr/bin/env bash
# Runs the driver fuzz target side by side: the targets of earlier revisions (each built from
# `git archive REV` in build/fuzz-REV) and this tree's (build/fuzz), interleaved, each from a
# fresh copy of the same seed corpus, and then all over the same fixed inputs once per round.
#
#   bench/fuzz_extract_speed.sh REV[,REV...] [SECONDS] [FIXED_INPUTS_FOLDER]
#
# FIXED_INPUTS_FOLDER defaults to build/fuzz/corpus/fuzz_extract (grown by scripts/fuzz.sh).
# Fuzzing figures are libFuzzer's runs over wall time; the fixed inputs also give the processor
# time (user + system) of each program, which a loaded machine disturbs less. Not a test.
set -euo pipefail
cd "$(dirname "$0")/.."
revs=${1:?usage: bench/fuzz_extract_speed.sh REV[,REV...] [SECONDS] [FIXED_INPUTS_FOLDER]}
secs=${2:-30}
fixed=${3:-build/fuzz/corpus/fuzz_extract}
M=build/fuzz-speed
flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKSRN_FUZZ=ON -DKSRN_TESTS=OFF)
names=() bins=()
for rev in ${revs//,/ }; do
  tag=$(git rev-parse --short "$rev")
  old=build/fuzz-$tag
  if [ ! -x "$old/fuzz/fuzz_extract" ]; then
    rm -rf "$old-src" && mkdir -p "$old-src"
    git archive "$rev" | tar -x -C "$old-src"
    cmake -S "$old-src" -B "$old" -G Ninja "${flags[@]}" >/dev/null
    cmake --build "$old" --target fuzz_extract >/dev/null
  fi
  names+=("$tag") bins+=("$old/fuzz/fuzz_extract")
done
[ -f build/fuzz/build.ninja ] || cmake -S . -B build/fuzz -G Ninja "${flags[@]}" >/dev/null
cmake --build build/fuzz --target fuzz_extract make_seeds >/dev/null
names+=("this tree") bins+=(build/fuzz/fuzz/fuzz_extract)
rm -rf "$M" && mkdir -p "$M/tmp" "$M/base"
build/fuzz/fuzz/make_seeds "$M/seeds" >/dev/null
cp "$M"/seeds/archive/* "$M/base/"
# The named damaged installers that every revision compared has: a later one may be a finding
# that crashes an earlier program.
for f in tests/fixtures/bad/*.exe; do
  everywhere=1
  for rev in ${revs//,/ }; do git cat-file -e "$rev:$f" 2>/dev/null || everywhere=0; done
  [ $everywhere = 1 ] && cp "$f" "$M/base/"
done
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in 1 2; do
  for i in "${!bins[@]}"; do
    rm -rf "$M/corpus" && cp -r "$M/base" "$M/corpus"
    log=$M/$i-$round.log
    TMPDIR=$PWD/$M/tmp "${bins[$i]}" "$M/corpus" -max_len=65536 -dict=fuzz/archive.dict \
      -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$M/$i-" >"$log" 2>&1 || echo "${names[$i]}: failed, see $log"
    n=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo 0)
    cov=$(grep -E '^#[0-9]+.*(DONE|pulse)' "$log" | tail -1 | grep -Eo 'cov: [0-9]+ ft: [0-9]+' || true)
    echo "fuzzing, round $round, ${names[$i]}: $n runs in $secs s, $((n / secs))/s ($cov)"
  done
done
if [ -d "$fixed" ]; then
  n=$(ls "$fixed" | wc -l)
  for round in 1 2 3; do
    for i in "${!bins[@]}"; do
      TIMEFORMAT='%R %U %S'
      { time TMPDIR=$PWD/$M/tmp "${bins[$i]}" -runs=0 -max_len=65536 "$fixed"/* >"$M/fixed-$i.log" 2>&1; } \
        2>"$M/time" || echo "${names[$i]}: failed, see $M/fixed-$i.log"
      read -r wall user sys < <(tail -1 "$M/time")
      echo "fixed inputs, round $round, ${names[$i]}: $n inputs in $wall s ($(awk "BEGIN{printf \"%d\", $n / $wall}")/s), processor $(awk "BEGIN{printf \"%.2f\", $user + $sys}") s"
    done
  done
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
