#!/usr/bin/env bash
# The builder's speed and size: mksetup building the benchmark payload against gzip -9 over a tar
# of the same files, side by side in one run: every contender once a round (the order reversed
# every other round), so that load changes hit all alike. Sizes are the archive alone (the
# installer less its stub). Prints wall-clock and processor (user + system) seconds, best and
# median over the rounds, and the speed against gzip -9's; checks that a level's output is the
# same bytes for every thread count.
#
#   bench/builder.sh [--levels 5,9] [--threads 1,2] [--rounds 3] [--peers] [--rev REV[,REV...]]
#
# --peers adds xz -9 and zstd -19 over the tar, zstd held to this format's 1 MB window
# (--zstd=wlog=20): the peers of the best level's size. --rev times the mksetup of earlier
# revisions alongside (built from `git archive REV`, with their default thread count): before and
# after figures. BENCH_PAYLOAD=FOLDER packs another folder (a quick run). Results also in
# build/bench/builder/results.md.
source "$(dirname "$0")/lib/common.sh"
levels=5 threads=1,2 rounds=3 peers=0 revs=""
while [ $# -gt 0 ]; do
  case $1 in
    --levels) levels=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --peers) peers=1; shift ;;
    --rev) revs=$2; shift 2 ;;
    *) sed -n '2,/^source/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
out=$(out_dir builder)
mksetup=$(tree native mksetup)/tools/mksetup/mksetup
dir=$(payload)
payload_tar
stub=$(filler_stub)

# The contenders: a name each, and a function that runs it once into $out.
names=() cmds=()
add() { names+=("$1"); cmds+=("$2"); }
gzip9() { gzip -9 -n -c <"$tar" >"$out/gzip-9.gz"; }
xz9() { xz -9 -T1 -c <"$tar" >"$out/xz-9.xz"; }
zstd19() { zstd -19 -T1 -q --zstd=wlog=20 -c <"$tar" >"$out/zstd-19.zst"; }
build() {  # mksetup output level [threads]
  "$1" build "$dir" -o "$out/$2" --stub "$stub" --level "$3" ${4:+--threads $4}
}
add "gzip -9" gzip9
if [ $peers = 1 ]; then add "xz -9" xz9; add "zstd -19 --zstd=wlog=20" zstd19; fi
declare -A file
for level in ${levels//,/ }; do
  for t in ${threads//,/ }; do
    n="mksetup --level $level --threads $t"
    file[$n]=level$level-threads$t.exe
    eval "run_$level$t() { build \"$mksetup\" ${file[$n]} $level $t; }"
    add "$n" "run_$level$t"
  done
  for rev in ${revs//,/ }; do
    tag=$(short_rev "$rev")
    m=$(rev_tree "$rev" tools mksetup)/tools/mksetup/mksetup
    n="$tag mksetup --level $level"
    file[$n]=level$level-$tag.exe
    eval "run_${level}_$tag() { build \"$m\" ${file[$n]} $level; }"
    add "$n" "run_${level}_$tag"
  done
done

load_before=$(load)
declare -A wall cpu
for ((r = 1; r <= rounds; r++)); do
  while read -r i; do
    read -r w c <<<"$(timed "$out/run.log" "${cmds[$i]}")"
    wall[$i]="${wall[$i]:-} $w" cpu[$i]="${cpu[$i]:-} $c"
    echo "round $r  ${names[$i]}  wall ${w}s  cpu ${c}s" >&2
  done < <(round_order "$r" "${!names[@]}")
done
load_after=$(load)

size_of() {  # contender index: bytes of its output (the archive alone for mksetup)
  case ${names[$1]} in
    "gzip -9") stat -c %s "$out/gzip-9.gz" ;;
    "xz -9") stat -c %s "$out/xz-9.xz" ;;
    zstd*) stat -c %s "$out/zstd-19.zst" ;;
    *) echo $(($(stat -c %s "$out/${file[${names[$1]}]}") - STUB_SIZE)) ;;
  esac
}
{
  echo "Payload: $(wc -l <"$BENCH/payload.files") files, tar $(stat -c %s "$tar") bytes ($dir)"
  echo "Machine: $(machine); rounds: $rounds; load average before: $load_before; after: $load_after"
  echo
  echo "| compressor | size (bytes) | x gzip -9 | wall best (s) | wall median (s) | cpu median (s) | speed x gzip -9, best wall | speed x gzip -9, median wall | wall by round (s) |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---|"
  gz_size=$(size_of 0) gz_best=$(best "${wall[0]}") gz_median=$(median "${wall[0]}")
  for i in "${!names[@]}"; do
    s=$(size_of "$i") wb=$(best "${wall[$i]}") wm=$(median "${wall[$i]}")
    echo "| ${names[$i]} | $s | $(ratio "$s" "$gz_size") | $wb | $wm | $(median "${cpu[$i]}") | $(ratio "$gz_best" "$wb") | $(ratio "$gz_median" "$wm") |${wall[$i]} |"
  done
  echo
  # The thread count must not change the output.
  for level in ${levels//,/ }; do
    first=""
    for t in ${threads//,/ }; do
      f=$out/${file["mksetup --level $level --threads $t"]}
      if [ -z "$first" ]; then first=$f
      elif cmp -s "$first" "$f"; then echo "level $level: the same bytes with $t threads as with ${threads%%,*}"
      else echo "level $level: $t threads give other bytes than ${threads%%,*}: a fault"; fi
    done
  done
} | tee "$out/results.md"
grep -q "a fault" "$out/results.md" && exit 1
exit 0
