#!/usr/bin/env bash
# The decoder's speed. First in memory (bench_decode): the level-5 installer of the benchmark
# payload decoded by the product decoder, without and with the CRC-32, beside zlib's inflate and
# libdeflate on gzip -9's file of the same files' tar, each decoder once a round, best of the
# rounds by wall clock and by processor time; built three ways: natively at -O3, and with the
# product's flags (-Os, the decoder and checksum -O2, no position-independent code) as a 64-bit
# and a 32-bit program, each beside zlib and libdeflate of its own width (the 32-bit peers are
# zlib1g:i386 and libdeflate-dev:i386, which scripts/deps.sh installs). Then the cost per symbol
# of each kind against libdeflate's (bench_symbols, 64-bit, product flags, on streams it makes),
# with the symbols of the gzip file counted (bench/lib/deflate_symbols.py). Then the whole tool: the
# processor time of `mksetup test` and `mksetup extract` on that installer and on one of the
# payload's small files packed without solid mode (every entry starts with the decoder reset),
# this checkout's mksetup and, with --rev, those of earlier revisions, interleaved, beside
# `gzip -dc` of the tar's gzip file.
#
#   bench/decoder.sh [--rounds 9] [--rev REV[,REV...]]
#
# BENCH_PAYLOAD=FOLDER decodes another folder (a quick run). Where the kernel does not start 32-bit
# programs, the 32-bit timer runs under qemu-i386 and its lines say so: they are no speed figures
# then. Results also in build/bench/decoder/results.md.
source "$(dirname "$0")/lib/common.sh"
rounds=9 revs=""
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --rev) revs=$2; shift 2 ;;
    *) sed -n '2,/^source/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
out=$(out_dir decoder)
native=$(tree native mksetup bench_decode)
product64=$(tree product64 bench_decode bench_symbols)
product32=$(tree product32 bench_decode)
mksetup=$native/tools/mksetup/mksetup
dir=$(payload)
payload_tar
exe=$(payload_installer "$mksetup" 5)
# The small files: the payload's header tree, or the whole payload when it has none.
small=$dir/usr/include/c++/12
[ -d "$small" ] || small=$dir
nonsolid=$out/small-not-solid.exe
"$mksetup" build "$small" -o "$nonsolid" --no-solid --stub "$(filler_stub)" >/dev/null

# A 32-bit program runs directly where the kernel starts it, else under the emulator.
run32=() status=0
"$product32/bench/bench_decode" >/dev/null 2>&1 || status=$?
if [ $status = 126 ]; then
  command -v qemu-i386 >/dev/null || die "this kernel does not start 32-bit programs and qemu-i386 is missing"
  run32=(qemu-i386)
fi
timer() {  # label command...
  echo "# $1"
  "${@:2}" "$exe" "$tgz" "$rounds"
}
# The peers' stream, counted once (not timed): its symbols set libdeflate's time per symbol.
symbols=$out/deflate-symbols.txt
[ "$symbols" -nt "$tgz" ] || python3 bench/lib/deflate_symbols.py "$tgz" >"$symbols"
{
  echo "# $(date -u '+%F %T') $(machine); load average before: $(load)"
  echo "# installer: $exe, $(stat -c %s "$exe") bytes; tar $(stat -c %s "$tar") bytes"
  echo "# fields: decode,name,output bytes,wall s,wall MB/s,cpu s,cpu MB/s (best of $rounds rounds)"
  timer "native -O3" "$native/bench/bench_decode"
  timer "product flags, 64-bit" "$product64/bench/bench_decode"
  if [ ${#run32[@]} = 0 ]; then timer "product flags, 32-bit" "$product32/bench/bench_decode"
  else timer "product flags, 32-bit, UNDER qemu-i386 (this kernel refuses 32-bit programs): no speed figures" \
    "${run32[@]}" "$product32/bench/bench_decode"; fi
  echo "# cost per symbol of each kind, product flags, 64-bit (bench_symbols $((rounds * 3)))"
  "$product64/bench/bench_symbols" $((rounds * 3))
  echo "# $(basename "$tgz"): $(cat "$symbols")"
  echo "# load average after: $(load)"
} | tee "$out/timers.txt"

# The whole tool, processor time, best of the rounds; this checkout's first.
tools=("this checkout=$mksetup")
for rev in ${revs//,/ }; do tools+=("$(short_rev "$rev")=$(rev_tree "$rev" tools mksetup)/tools/mksetup/mksetup"); done
declare -A cpu
gunzip() { gzip -dc "$tgz"; }
for ((r = 1; r <= rounds; r++)); do
  # The peer of the whole tool: gzip -dc of the tar's gzip file (its CRC-32 checked, output dropped).
  read -r _ c <<<"$(timed /dev/null gunzip)"
  cpu[gunzip]="${cpu[gunzip]:-} $c"
  while read -r t; do
    m=${t#*=}
    for inst in "$exe" "$nonsolid"; do
      k="${t%%=*} $(basename "$inst")"
      read -r _ c <<<"$(timed "$out/run.log" "$m" test "$inst")"
      cpu[test $k]="${cpu[test $k]:-} $c"
      rm -rf "$out/x"
      read -r _ c <<<"$(timed "$out/run.log" "$m" extract "$inst" "$out/x")"
      cpu[extract $k]="${cpu[extract $k]:-} $c"
    done
  done < <(round_order "$r" "${tools[@]}")
done
diff -r "$out/x" "$small" >/dev/null || die "the files extracted from $nonsolid differ from $small"
{
  echo
  echo "installers: $(basename "$exe") (level 5, solid; $(wc -l <"$BENCH/payload.files") files), $(basename "$nonsolid") ($(find "$small" -type f | wc -l) files of $small, not solid)"
  echo
  echo "| mksetup | command | installer | cpu best (s) | cpu median (s) | x this checkout (best) | cpu by round (s) |"
  echo "|---|---|---|---:|---:|---:|---|"
  for t in "${tools[@]}"; do
    for c in test extract; do
      for inst in "$exe" "$nonsolid"; do
        k="$c ${t%%=*} $(basename "$inst")"
        base="$c this checkout $(basename "$inst")"
        echo "| ${t%%=*} | $c | $(basename "$inst") | $(best "${cpu[$k]}") | $(median "${cpu[$k]}") | $(ratio "$(best "${cpu[$k]}")" "$(best "${cpu[$base]}")") |${cpu[$k]} |"
      done
    done
  done
  echo "| gzip | -dc $(basename "$tgz") | | $(best "${cpu[gunzip]}") | $(median "${cpu[gunzip]}") | |${cpu[gunzip]} |"
} | tee "$out/tools.md"
cat "$out/timers.txt" "$out/tools.md" >"$out/results.md"
