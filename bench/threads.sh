#!/usr/bin/env bash
# The builder on every core: wall time, processor time and peak memory (RSS) of building the
# benchmark payload on 1, 2 and N threads by level, and the wall time projected for more cores
# than this machine has. bench_threads (bench/timers/threads.cpp) builds as mksetup does and
# watches the encoder's units of parallel work (the segments); from the one-thread build's
# processor time per unit and of the serial part it plays the scheduler's rule on 4 to 32 cores,
# for the payload and for a 1 GB product (the payload's units over again to 2^30 bytes). Its own
# figures for 1 and 2 threads check the model; a what-if line gives the 1 GB product with half
# the scheduler's window. Every level's installers must be the same bytes
# on every thread count, and one of them must pass `mksetup test` (the setup program's reader
# and decoder).
#
#   bench/threads.sh [--levels 1,5,9] [--threads 1,2,8] [--cores 1,2,4,8,16,32]
#
# The model needs a one-thread build in the list; the installers of one run are compared.
#
# A level whose encoder reports no units (the plain path of levels 1 to 3) uses one thread
# whatever the count, and gets no projection.
# Results in build/bench/threads/results.md; rerun after the encoder changes, as it is generic.
source "$(dirname "$0")/lib/common.sh"
levels=1,5,9 threads=1,2,8 cores=1,2,4,8,16,32
while [ $# -gt 0 ]; do
  case $1 in
    --levels) levels=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    *) sed -n '2,/^source/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
out=$(out_dir threads)
native=$(tree native mksetup bench_threads)
timer=$native/bench/bench_threads mksetup=$native/tools/mksetup/mksetup
dir=$(payload)
stub=$(filler_stub)
files=$(find "$dir" -type f | wc -l) bytes=$(find "$dir" -type f -printf '%s\n' | awk '{s += $1} END {print s}')

load_before=$(load)
: >"$out/raw.csv"
for level in ${levels//,/ }; do
  for t in ${threads//,/ }; do
    log=$out/level$level-threads$t.log
    # /usr/bin/time: the peak resident set of the whole build (every thread).
    /usr/bin/time -f "rss,%M" "$timer" "$dir" "$out/level$level-threads$t.exe" "$stub" "$level" "$t" "$cores" \
      >"$log" 2>&1 || { cat "$log" >&2; die "bench_threads failed (level $level, $t threads)"; }
    sed "s/^rss,/rss,$level,$t,/" "$log" >>"$out/raw.csv"
    echo "level $level, $t threads: $(grep '^run,' "$log")" >&2
  done
done
load_after=$(load)

first=${threads%%,*}
faults=0
check=""
for level in ${levels//,/ }; do
  ref=$out/level$level-threads$first.exe
  for t in ${threads//,/ }; do
    cmp -s "$ref" "$out/level$level-threads$t.exe" ||
      { check+="level $level: $t threads give other bytes than $first: a fault"$'\n'; faults=1; }
  done
  if "$mksetup" test "$ref" >"$out/test.log" 2>&1; then
    check+="level $level: the same bytes on ${threads//,/, } threads; \`mksetup test\` passes"$'\n'
  else
    check+="level $level: \`mksetup test\` fails: a fault"$'\n'; faults=1
  fi
done

{
  echo "Payload: $files files, $bytes bytes ($dir)"
  echo "Machine: $(machine); load average before: $load_before; after: $load_after"
  echo "Command: bench/threads.sh --levels $levels --threads $threads --cores $cores"
  echo
  awk -F, -v levels="$levels" -v threads="$threads" -v cores="$cores" '
    $1 == "run" { wall[$2, $3] = $4; cpu[$2, $3] = $5; units[$2] = $6; again[$2, $3] = $8; pcpu[$2, $3] = $9; caller[$2, $3] = $10 }
    $1 == "rss" { rss[$2, $3] = $4 / 1024 }
    $1 == "serial" { feed[$2] = $3; take[$2] = $4; re[$2] = $5; tail[$2] = $6; parse[$2] = $7 }
    $1 == "whatif" { narrower[$2, $4] = $6 }
    $1 == "model" { if ($3 == "payload") model[$2, $4] = $5; else { large[$2, $4] = $5; gb = $3 } }
    END {
      nl = split(levels, L, ","); nt = split(threads, T, ","); nc = split(cores, C, ",")
      print "Measured (wall and processor seconds, peak RSS in MB; \"again\": units parsed a second time as they were taken in; \"caller\": units parsed on the calling thread):"
      print ""
      printf "| level | units |"
      for (j = 1; j <= nt; j++) printf " %d thr wall | cpu | RSS |", T[j]
      printf " again (%s threads) | caller (%s threads) | parse cpu (%s threads) | RSS per extra thread |\n", threads, threads, threads
      printf "|---:|---:|"
      for (j = 1; j <= nt; j++) printf "---:|---:|---:|"
      print "---|---|---|---:|"
      for (i = 1; i <= nl; i++) {
        l = L[i]; printf "| %d | %d |", l, units[l]
        for (j = 1; j <= nt; j++) printf " %.2f | %.2f | %.0f |", wall[l, T[j]], cpu[l, T[j]], rss[l, T[j]]
        a = ""; c = ""; p = ""
        for (j = 1; j <= nt; j++) {
          sep = j > 1 ? ", " : ""
          a = a sep again[l, T[j]]; c = c sep caller[l, T[j]]; p = p sep pcpu[l, T[j]]
        }
        a = a " | " c " | " p
        hi = T[nt]; extra = hi > 1 && ((l, 1) in rss) ? (rss[l, hi] - rss[l, 1]) / (hi - 1) : 0
        if (extra > -0.05 && extra < 0.05) extra = 0
        printf " %s | %.1f |\n", a, extra
      }
      print ""
      print "Model (from the one-thread build; serial = feed + take + parse again + tail, processor seconds):"
      print ""
      printf "| level | parse | serial (feed / take / again / tail) | model 1 thr / measured | model 2 thr / measured |"
      for (k = 1; k <= nc; k++) if (C[k] > 2) printf " %d cores |", C[k]
      printf " 1 GB: 1 core |"
      for (k = 1; k <= nc; k++) if (C[k] > 1) printf " %d cores |", C[k]
      print ""
      printf "|---:|---:|---|---|---|"
      for (k = 1; k <= nc; k++) if (C[k] > 2) printf "---:|"
      printf "---:|"
      for (k = 1; k <= nc; k++) if (C[k] > 1) printf "---:|"
      print ""
      for (i = 1; i <= nl; i++) {
        l = L[i]
        if (!((l, 1) in model)) {
          if ((l, 1) in wall) printf "| %d | no units: runs on at most the threads measured; no projection |\n", l
          else printf "| %d | no one-thread run: no model |\n", l
          continue
        }
        s = feed[l] + take[l] + re[l] + tail[l]
        printf "| %d | %.2f | %.2f (%.2f / %.2f / %.2f / %.2f) | %.2f / %.2f = %.2f |", l, parse[l], s, feed[l], take[l], re[l], tail[l], model[l, 1], wall[l, 1], model[l, 1] / wall[l, 1]
        # The cores the two-thread build had: its processor time over its wall time.
        if ((l, 2) in wall) printf " %.2f / %.2f = %.2f (it had %.2f cores) |", model[l, 2], wall[l, 2], model[l, 2] / wall[l, 2], cpu[l, 2] / wall[l, 2]
        else printf " %.2f / - |", model[l, 2]
        for (k = 1; k <= nc; k++) if (C[k] > 2) printf " %.2f |", model[l, C[k]]
        printf " %.1f |", large[l, 1]
        for (k = 1; k <= nc; k++) if (C[k] > 1) printf " %.1f |", large[l, C[k]]
        print ""
      }
      print ""
      printf "What-if, 1 GB, half the window (T units in flight, the rule before, which left the calling thread waiting from three threads on):"
      for (i = 1; i <= nl; i++) {
        l = L[i]
        if (!((l, 1) in model)) continue
        printf " level %d:", l
        for (k = 1; k <= nc; k++) if (C[k] > 1) printf " %d cores %.1f s%s", C[k], narrower[l, C[k]], k < nc ? "," : ";"
      }
      print ""
    }' "$out/raw.csv"
  echo
  printf '%s' "$check"
} | tee "$out/results.md"
exit $faults
