#!/usr/bin/env bash
# The decoder and CRC-32 figures of docs/benchmarks.md, in one run: the product decoder over the
# level-5 installer of the benchmark payload against zlib and libdeflate on the gzip file of the
# same tar (natively at -O3, and natively with the product's flags: -Os, the decoder and checksum
# -O2), the CRC-32s over the tar, the decoder built with the product's flags as a 32-bit and a
# 64-bit program against zlib and libdeflate of the same width (decode_entries; the 32-bit peers
# are zlib1g:i386 and libdeflate-dev:i386, which scripts/deps.sh installs), and the CRC-32's table
# forms against zlib's crc32() in a 64-bit and a 32-bit build (crc_forms).
# Needs build/bench-out/{Setup-5.exe,payload.tar,payload.tar.gz} (bench/payload_bench.py makes them).
#
#   bench/decoder_crc_bench.sh [ROUNDS]      (default 9; results also in build/bench-out/decoder-crc.txt)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-9}
out=build/bench-out
F="-Os -ffunction-sections -fdata-sections"
[ -f build/bench/build.ninja ] || cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKSRN_BENCH=ON -DKSRN_TESTS=OFF >/dev/null
[ -f build/bench-product/build.ninja ] || cmake -S . -B build/bench-product -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKSRN_BENCH=ON -DKSRN_TESTS=OFF -DKSRN_DECODER_O2=ON "-DCMAKE_CXX_FLAGS=$F" -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG >/dev/null
cmake --build build/bench -j2 --target bench_payload bench_crc >/dev/null
cmake --build build/bench-product -j2 --target bench_payload >/dev/null
build/bench/bench/builder/bench_payload entries $out/Setup-5.exe > $out/entries.txt
# The decoder with the product's flags (the Windows product has no position-independent code),
# as a 32-bit and a 64-bit program, each beside zlib and libdeflate of its own width.
P="$F -fno-exceptions -fno-rtti -fno-pie -no-pie -Isrc -O2 -DKSRN_BENCH_PEERS"
D="src/unpack/lz_decoder.cpp src/extract/checksum.cpp bench/decoder/decode_entries.cpp"
[ -f /usr/lib/i386-linux-gnu/libz.so.1 ] && [ -f /usr/lib/i386-linux-gnu/libdeflate.so ] ||
  { echo "decoder_crc_bench: zlib1g:i386 and libdeflate-dev:i386 are missing (scripts/deps.sh installs them)" >&2; exit 1; }
g++ -m32 -std=c++17 $P $D /usr/lib/i386-linux-gnu/libz.so.1 -ldeflate -o $out/decode_entries32
g++ -std=c++17 $P $D -lz -ldeflate -o $out/decode_entries64
# The checksum as the product compiles it (-O2; on Windows without position-independent code).
g++ -std=c++17 -O2 -Isrc src/extract/checksum.cpp bench/crc/crc_forms.cpp -lz -o $out/crc_forms64
zlib32=/usr/lib/i386-linux-gnu/libz.so.1
[ -f $zlib32 ] && g++ -m32 -std=c++17 -O2 -fno-pie -no-pie -Isrc src/extract/checksum.cpp bench/crc/crc_forms.cpp \
  $zlib32 -o $out/crc_forms32
{
  echo "# $(date -u '+%F %T') $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2) load: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "# native -O3: decode,name,bytes,wall s,wall MB/s,cpu s,cpu MB/s"
  build/bench/bench/builder/bench_payload decode $out/Setup-5.exe $out/payload.tar.gz "$rounds"
  echo "# native, product flags"
  build/bench-product/bench/builder/bench_payload decode $out/Setup-5.exe $out/payload.tar.gz "$rounds"
  echo "# product flags, decode_entries (processor time): 32-bit, then 64-bit, each beside zlib and libdeflate of its width"
  $out/decode_entries32 $out/Setup-5.exe $out/entries.txt "$rounds" $out/payload.tar.gz
  $out/decode_entries64 $out/Setup-5.exe $out/entries.txt "$rounds" $out/payload.tar.gz
  echo "# CRC-32 over the tar (wall-clock)"
  build/bench/bench/builder/bench_payload crc $out/payload.tar "$rounds"
  echo "# CRC-32, 1 MB and 4 KB buffers"
  build/bench/bench/crc/bench_crc --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "median"
  echo "# CRC-32 table forms against zlib, processor time: 64-bit, then 32-bit"
  $out/crc_forms64 "$rounds"
  if [ -f $zlib32 ]; then $out/crc_forms32 "$rounds"; else echo "(no zlib1g:i386: 32-bit forms not measured)"; fi
  echo "# load after: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee $out/decoder-crc.txt
