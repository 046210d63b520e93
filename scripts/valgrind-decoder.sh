#!/usr/bin/env bash
# The decoder under valgrind's memcheck, once, by hand: the decoder's unit and differential tests,
# then the fuzz corpus of the decoder (the builder's entries, generated and damaged streams, and
# what the fuzzer kept) through the decoder target's replay program. An unoptimised build with
# debug information of its own in build/valgrind, no sanitizers.
#
#   scripts/valgrind-decoder.sh [GTEST_FILTER]      (default: every decoder test; takes minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
filter=${1:-*}
command -v valgrind >/dev/null || { echo "valgrind-decoder: installing valgrind"; apt-get install -y -qq valgrind >/dev/null; }
if [ ! -f build/valgrind/build.ninja ]; then
  cmake -S . -B build/valgrind -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKSRN_FUZZ_REPLAY=ON >/dev/null
fi
cmake --build build/valgrind -j "$(nproc)" --target unpack_tests fuzz_decoder make_seeds

corpus=build/valgrind/decoder-corpus
rm -rf "$corpus" build/valgrind/seeds
build/valgrind/fuzz/make_seeds build/valgrind/seeds >/dev/null
mkdir -p "$corpus"
cp build/valgrind/seeds/decoder/* "$corpus/"
[ -d build/fuzz/corpus/fuzz_decoder ] && cp build/fuzz/corpus/fuzz_decoder/* "$corpus/"

vg=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect
    --track-origins=yes -q)
start=$(date +%s)
"${vg[@]}" build/valgrind/tests/unpack/unpack_tests --gtest_filter="$filter" --gtest_brief=1
"${vg[@]}" build/valgrind/fuzz/fuzz_decoder "$corpus"
echo "valgrind-decoder: clean, $(ls "$corpus" | wc -l) corpus inputs, $(( $(date +%s) - start )) s"
