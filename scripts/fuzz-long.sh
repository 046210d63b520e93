#!/usr/bin/env bash
# Long fuzz runs by hand: every target (or those named) for SECONDS each (default an hour),
# on as many workers as asked (default 1; the machine is shared).
#
#   scripts/fuzz-long.sh [SECONDS] [--jobs N] [TARGET...]
#
# Afterwards the grown corpora are merged down to the inputs that add coverage. Findings are in
# build/fuzz/findings/; reproduce one with build/fuzz/fuzz/<target> <file>, fix it, and keep the
# input as a named fixture in tests/fixtures/bad with the exact result it must give.
set -euo pipefail
cd "$(dirname "$0")/.."
each=3600
if [[ ${1:-} =~ ^[0-9]+$ ]]; then each=$1; shift; fi
start=$(date +%s)
set +e
scripts/fuzz.sh --each "$each" "$@"
rc=$?
set -e
for t in fuzz_archive fuzz_decoder fuzz_extract; do
  dir=build/fuzz/corpus/$t
  [ -d "$dir" ] || continue
  mkdir -p "$dir.merged"
  build/fuzz/fuzz/$t -merge=1 -timeout=10 -rss_limit_mb=2048 "$dir.merged" "$dir" >/dev/null 2>&1 &&
    rm -rf "$dir" && mv "$dir.merged" "$dir"
  rm -rf "$dir.merged"
  echo "$t: corpus $(ls "$dir" | wc -l) inputs after merging"
done
echo "fuzz-long: $(( $(date +%s) - start )) s in all"
exit $rc
