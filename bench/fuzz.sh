#!/usr/bin/env bash
# The driver fuzz target's speed, side by side: this checkout's fuzz_extract against those of
# earlier revisions (built from `git archive REV`), interleaved, each from a fresh copy of the
# same seed corpus; then all over the same fixed inputs once a round.
#
#   bench/fuzz.sh REV[,REV...] [--seconds 30] [--rounds 2] [--inputs FOLDER]
#
# --inputs defaults to build/fuzz/corpus/fuzz_extract (grown by scripts/fuzz.sh); a missing folder
# leaves the fixed-input part out. Fuzzing figures are libFuzzer's runs over wall time; the fixed
# inputs also give each program's processor time (user + system), which a loaded machine disturbs
# less. The seed corpus is make_seeds' archives plus the named damaged installers that every
# revision compared has (a later one may be a finding that crashes an earlier program). Results
# in build/bench/fuzz/results.txt.
source "$(dirname "$0")/lib/common.sh"
revs="" secs=30 rounds=2 fixed=build/fuzz/corpus/fuzz_extract
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) secs=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --inputs) fixed=$2; shift 2 ;;
    -*) sed -n '2,/^source/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    *) revs=$1; shift ;;
  esac
done
[ -n "$revs" ] || { sed -n '2,/^source/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
out=$(out_dir fuzz)
names=() bins=()
for rev in ${revs//,/ }; do
  names+=("$(short_rev "$rev")") bins+=("$(rev_tree "$rev" fuzz fuzz_extract)/fuzz/fuzz_extract")
done
this=$(tree fuzz fuzz_extract make_seeds)
names+=("this checkout") bins+=("$this/fuzz/fuzz_extract")
rm -rf "$out/base" "$out/seeds" "$out/tmp" && mkdir -p "$out/base" "$out/tmp"
"$this/fuzz/make_seeds" "$out/seeds" >/dev/null
cp "$out"/seeds/archive/* "$out/base/"
for f in tests/fixtures/bad/*.exe; do
  everywhere=1
  for rev in ${revs//,/ }; do git cat-file -e "$rev:$f" 2>/dev/null || everywhere=0; done
  [ $everywhere = 1 ] && cp "$f" "$out/base/"
done
{
  echo "Machine: $(machine); load average before: $(load)"
  for ((r = 1; r <= rounds; r++)); do
    while read -r i; do
      rm -rf "$out/corpus" && cp -r "$out/base" "$out/corpus"
      log=$out/$i-$r.log
      TMPDIR=$out/tmp "${bins[$i]}" "$out/corpus" -max_len=65536 -dict=fuzz/archive.dict \
        -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$out/$i-" >"$log" 2>&1 || echo "${names[$i]}: failed, see $log"
      n=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo 0)
      cov=$(grep -E '^#[0-9]+.*(DONE|pulse)' "$log" | tail -1 | grep -Eo 'cov: [0-9]+ ft: [0-9]+' || true)
      echo "fuzzing, round $r, ${names[$i]}: $n runs in $secs s, $((n / secs))/s ($cov)"
    done < <(round_order "$r" "${!bins[@]}")
  done
  if [ -d "$fixed" ]; then
    n=$(find "$fixed" -maxdepth 1 -type f | wc -l)
    for ((r = 1; r <= rounds; r++)); do
      while read -r i; do
        read -r wall cpu <<<"$(TMPDIR=$out/tmp timed "$out/fixed-$i.log" "${bins[$i]}" -runs=0 -max_len=65536 "$fixed"/*)" ||
          { echo "${names[$i]}: failed, see $out/fixed-$i.log"; continue; }
        echo "fixed inputs, round $r, ${names[$i]}: $n inputs in $wall s ($(awk -v n="$n" -v w="$wall" 'BEGIN {printf "%d", n / w}')/s), processor $cpu s"
      done < <(round_order "$r" "${!bins[@]}")
    done
  else
    echo "no fixed inputs in $fixed: scripts/fuzz.sh grows them"
  fi
  echo "load average after: $(load)"
} | tee "$out/results.txt"
