#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) in
# build/fuzz and runs each over its corpus for a fixed time.
#
#   scripts/fuzz.sh [--total SECONDS | --each SECONDS] [--jobs N] [TARGET...]
#
# Targets: fuzz_archive (archive search and block walk), fuzz_decoder (the decoder against its
# reference form), fuzz_extract (the whole driver over the memory file system); all three by
# default. --total (default 120) gives each target an equal share of the first half, then
# splits the second half by what each still found in the first: its new corpus inputs, plus one
# so that none is starved. --each gives every target the same, in one slice.
# Corpora live in build/fuzz/corpus/<target>, seeded by make_seeds and the named damaged
# installers of tests/fixtures/bad, and grow from run to run. A crash, leak, undefined behaviour,
# timeout or broken invariant leaves its input in build/fuzz/findings/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
total=120 each="" jobs=1 targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --total) total=$2; shift 2 ;;
    --each) each=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    fuzz_archive|fuzz_decoder|fuzz_extract) targets+=("$1"); shift ;;
    *) echo "usage: scripts/fuzz.sh [--total SECONDS | --each SECONDS] [--jobs N] [TARGET...]" >&2; exit 2 ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_archive fuzz_decoder fuzz_extract)

if [ ! -f build/fuzz/build.ninja ]; then
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DKSRN_FUZZ=ON -DKSRN_TESTS=OFF >/dev/null
fi
cmake --build build/fuzz -j "$(nproc)" --target fuzz_archive fuzz_decoder fuzz_extract make_seeds block_pool_check
# The driver target's kept blocks must be as checked as the heap's before it runs on them.
build/fuzz/fuzz/block_pool_check >/dev/null || { echo "fuzz: the driver target's block pool failed its checks" >&2; exit 1; }

seeds=build/fuzz/seeds
rm -rf "$seeds"
build/fuzz/fuzz/make_seeds "$seeds" >/dev/null
mkdir -p build/fuzz/findings
for t in fuzz_archive fuzz_extract; do
  mkdir -p "build/fuzz/corpus/$t"
  cp "$seeds"/archive/* "build/fuzz/corpus/$t/"
  cp tests/fixtures/bad/*.exe "build/fuzz/corpus/$t/"
done
mkdir -p build/fuzz/corpus/fuzz_decoder
cp "$seeds"/decoder/* build/fuzz/corpus/fuzz_decoder/

options_for() {
  case $1 in
    fuzz_archive) echo "-max_len=65536 -dict=fuzz/archive.dict" ;;
    fuzz_decoder) echo "-max_len=20000" ;;
    fuzz_extract) echo "-max_len=65536 -dict=fuzz/archive.dict" ;;
  esac
}

failed=0 runs=0
declare -A found=() secs_run=() runs_of=() rc_of=()
# run_slice TARGET SECONDS: one libFuzzer run over the target's corpus; counts its runs and the
# inputs it added to the corpus.
run_slice() {
  local t=$1 secs=$2 log=build/fuzz/$1.log
  [ "$secs" -gt 0 ] || return 0
  local before after rc n
  before=$(ls "build/fuzz/corpus/$t" | wc -l)
  set +e
  # -timeout: one input may take at most 10 s; -rss_limit_mb: and 2 GB.
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  build/fuzz/fuzz/$t "build/fuzz/corpus/$t" $(options_for "$t") -max_total_time="$secs" \
    -timeout=10 -rss_limit_mb=2048 "${parallel[@]}" -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$t-" >>"$log" 2>&1
  rc=$?
  set -e
  if [ "$jobs" -gt 1 ]; then cat fuzz-*.log >>"$log" 2>/dev/null || true; rm -f fuzz-*.log; fi
  after=$(ls "build/fuzz/corpus/$t" | wc -l)
  found[$t]=$(( after - before ))
  secs_run[$t]=$(( ${secs_run[$t]:-0} + secs ))
  [ "$rc" -ne 0 ] && rc_of[$t]=$rc
  return 0
}

for t in "${targets[@]}"; do : >"build/fuzz/$t.log"; done
if [ -n "$each" ]; then
  for t in "${targets[@]}"; do run_slice "$t" "$each"; done
else
  first=$(( total / 2 / ${#targets[@]} ))
  for t in "${targets[@]}"; do run_slice "$t" "$first"; done
  rest=$(( total - first * ${#targets[@]} ))
  weight=0
  for t in "${targets[@]}"; do [ -n "${rc_of[$t]:-}" ] || weight=$(( weight + ${found[$t]} + 1 )); done
  for t in "${targets[@]}"; do
    [ -z "${rc_of[$t]:-}" ] || continue   # a target that failed has shown what it had to show
    echo "fuzz: $t found ${found[$t]} new inputs in ${first} s; $(( rest * (${found[$t]} + 1) / weight )) s more" >&2
    run_slice "$t" $(( rest * (${found[$t]} + 1) / weight ))
  done
fi

summary=()
for t in "${targets[@]}"; do
  log=build/fuzz/$t.log
  n=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | awk '{s+=$1} END {print s+0}')
  runs=$((runs + n))
  corpus=$(ls "build/fuzz/corpus/$t" | wc -l)
  secs=${secs_run[$t]:-0}
  if [ -n "${rc_of[$t]:-}" ]; then
    failed=$((failed + 1))
    summary+=("$t: FAILED after $n runs in ${secs} s (exit ${rc_of[$t]}); see $log and build/fuzz/findings/")
    grep -E 'ERROR|invariant broken|SUMMARY|Test unit written' "$log" | head -5 >&2 || true
  else
    summary+=("$t: $n runs in ${secs} s ($(( n / (secs > 0 ? secs : 1) ))/s), corpus $corpus inputs, no findings")
  fi
done
printf '%s\n' "${summary[@]}"
echo "fuzz: ${#targets[@]} targets, $failed failed, $runs runs"
[ "$failed" -eq 0 ]
