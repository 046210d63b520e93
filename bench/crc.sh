#!/usr/bin/env bash
# The CRC-32's speed (bench_crc): the product's Crc32Update (folded where the processor multiplies
# carry-less, else interleaved tables), its interleaved and sliced table forms, the builder's
# pack::Crc32 and zlib's crc32(), over 1 MB and 4 KB buffers in cache and over the benchmark
# payload's tar; every form once a round, best of the rounds in processor time. Built three ways:
# natively at -O3, and with the product's flags (the checksum -O2, no position-independent code)
# as a 64-bit and a 32-bit program, each beside zlib of its own width (zlib1g:i386 for the
# 32-bit one, which scripts/deps.sh installs). The forms' results are compared on every buffer.
#
#   bench/crc.sh [--rounds 9]
#
# BENCH_PAYLOAD=FOLDER takes another folder's tar. Where the kernel does not start 32-bit programs,
# the 32-bit timer runs under qemu-i386 and its lines say so: they are no speed figures then.
# Results also in build/bench/crc/results.txt.
source "$(dirname "$0")/lib/common.sh"
rounds=9
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    *) sed -n '2,/^source/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
out=$(out_dir crc)
native=$(tree native bench_crc)
product64=$(tree product64 bench_crc)
product32=$(tree product32 bench_crc)
payload_tar
run32=() status=0
"$product32/bench/bench_crc" 0 >/dev/null 2>&1 || status=$?
if [ $status = 126 ]; then
  command -v qemu-i386 >/dev/null || die "this kernel does not start 32-bit programs and qemu-i386 is missing"
  run32=(qemu-i386)
fi
{
  echo "# $(date -u '+%F %T') $(machine); load average before: $(load)"
  echo "# fields: crc,form,buffer,MB/s,x zlib (processor time, best of $rounds rounds)"
  echo "# native -O3"
  "$native/bench/bench_crc" "$rounds" "$tar"
  echo "# product flags, 64-bit"
  "$product64/bench/bench_crc" "$rounds" "$tar"
  if [ ${#run32[@]} = 0 ]; then echo "# product flags, 32-bit"
  else echo "# product flags, 32-bit, UNDER qemu-i386 (this kernel refuses 32-bit programs): no speed figures"; fi
  "${run32[@]}" "$product32/bench/bench_crc" "$rounds" "$tar"
  echo "# load average after: $(load)"
} | tee "$out/results.txt"
