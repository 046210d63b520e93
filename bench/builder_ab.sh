#!/usr/bin/env bash
# Processor time of mksetup builds side by side: bench/builder_ab.sh FOLDER LEVEL ROUNDS MKSETUP...
# Each round builds FOLDER once with every MKSETUP given (in turn, one thread), so that load
# changes hit all alike; prints each one's output size (archive alone), the median of its user +
# system seconds and every round's figure. A MKSETUP may be a script that sets an environment
# and runs a build. Writes only into build/bench-out.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; level=$2; rounds=$3; shift 3
out=build/bench-out
mkdir -p "$out"
stub=$out/filler-stub.bin
head -c 61952 /dev/zero > "$stub"
declare -a times
for _ in $(seq "$rounds"); do
  i=0
  for m in "$@"; do
    t=$( { /usr/bin/time -f "%U %S" "$m" build "$dir" -o "$out/ab-$i.exe" --stub "$stub" --level "$level" \
           --threads 1 >/dev/null; } 2>&1 | tail -1 | awk '{print $1 + $2}')
    times[$i]="${times[$i]:-} $t"
    i=$((i + 1))
  done
done
i=0
for m in "$@"; do
  size=$(( $(stat -c %s "$out/ab-$i.exe") - 61952 ))
  median=$(echo ${times[$i]} | tr ' ' '\n' | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  echo "$m: size $size, cpu median $median s (rounds:${times[$i]})"
  i=$((i + 1))
done
