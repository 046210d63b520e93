// Decoded MB/s of the version-2.0 decoder on synthetic data (text-like, executable-like and a
// mix with incompressible stretches), beside zlib's inflate and libdeflate on the same bytes.
// Each codec decodes a whole data set per iteration into a memory buffer, without checksums.
// The version-2.0 streams come from the tests' greedy compressor, the deflate streams from zlib
// and libdeflate at level 6, so the compressed sizes differ; they are reported as counters.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKSRN_BENCH=ON -DKSRN_TESTS=OFF
//   cmake --build build/bench --target decoder_bench && build/bench/bench/decoder/decoder_bench
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include "unpack/lz_decoder.h"
#include "unpack/lz_stream_writer.h"

namespace {

// 8 MB, or 8,388,608 bytes, well within the int32_t counts that the decoder and its channel use.
const size_t DataSize = 8u << 20;

// Makes words of 2 to 10 small letters. The generator comes by reference, so the caller goes on in
// the same random sequence instead of repeating the draws used here.
std::vector<std::string> Vocabulary(std::mt19937& rng, int words) {
    std::vector<std::string> v;
    for (int i = 0; i < words; i++) {
        std::string w;
        int n = 2 + (int)(rng() % 9);
        for (int k = 0; k < n; k++) w.push_back((char)('a' + rng() % 26));
        v.push_back(w);
    }
    return v;
}

// Words drawn by a Zipf-like law, with punctuation, capitals and line breaks.
std::vector<uint8_t> TextData(uint32_t seed, size_t size) {
    std::mt19937 rng(seed);
    std::vector<std::string> vocab = Vocabulary(rng, 6000);
    std::vector<double> cumulative;
    double sum = 0;
    // The word of rank r has weight 1/r, and the running sums are 1, 1.5, 1.83 and so on. For 6000
    // words they end near 9.3, so the first word takes about one draw in nine.
    for (size_t r = 1; r <= vocab.size(); r++) cumulative.push_back(sum += 1.0 / r);
    std::uniform_real_distribution<double> u(0, sum);
    std::vector<uint8_t> out;
    bool capital = true;
    while (out.size() < size) {
        // Finds the first running sum not below the draw: 1.2 lies between 1 and 1.5 and picks
        // index 1.
        size_t i = std::lower_bound(cumulative.begin(), cumulative.end(), u(rng)) - cumulative.begin();
        std::string w = vocab[i];
        // The words hold only a to z, so taking off 32 gives the ASCII capital: 'b' (98) becomes
        // 'B' (66).
        if (capital) w[0] = (char)(w[0] - 32);
        capital = false;
        out.insert(out.end(), w.begin(), w.end());
        uint32_t p = rng() % 100;
        if (p < 8) {
            out.push_back('.');
            capital = true;
        } else if (p < 14) {
            out.push_back(',');
        }
        out.push_back(rng() % 12 == 0 ? '\n' : ' ');
    }
    // The last word may run past the end; this cuts the data to the exact size.
    out.resize(size);
    return out;
}

// Instruction-like byte sequences from a skewed set of templates, with operands from a small
// pool of addresses, zero-padded tables and string tables.
std::vector<uint8_t> BinaryData(uint32_t seed, size_t size) {
    std::mt19937 rng(seed);
    std::vector<std::vector<uint8_t>> templates(400);
    for (auto& t : templates) {
        t.resize(1 + rng() % 7);
        // A quarter of the bytes are arbitrary. The rest have a low half of any value under a high
        // half of 0, 4, 8 or C, such as 0x05 or 0x4C, which keeps the byte values uneven.
        for (uint8_t& b : t) b = (uint8_t)(rng() % 4 == 0 ? rng() : rng() % 16 + 0x40 * (rng() % 4));
    }
    std::vector<uint32_t> addresses(300);
    // Multiples of 4 from 0x401000 to 0x500FFC.
    for (uint32_t& a : addresses) a = 0x401000 + (rng() % 0x40000) * 4;
    std::vector<uint8_t> strings = TextData(seed + 1, 1 << 16);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        // Of 100 draws, about 85 add an instruction, 8 a table and 7 a string.
        uint32_t kind = rng() % 100;
        if (kind < 85) {
            // The smaller of two draws favours low indexes: the first of the 400 templates comes
            // up in about 0.5% of draws, twice its even share, and the last hardly ever.
            size_t i = std::min<size_t>(rng() % templates.size(), rng() % templates.size());
            out.insert(out.end(), templates[i].begin(), templates[i].end());
            if (rng() % 3 == 0) {
                uint32_t a = addresses[std::min(rng() % addresses.size(), rng() % addresses.size())];
                // Lowest byte first, as x86 stores it: 0x401004 becomes 04 10 40 00.
                for (int k = 0; k < 4; k++) out.push_back((uint8_t)(a >> (8 * k)));
            }
        } else if (kind < 93) {
            // Four 32-bit values below 256, each a random byte with three zeros behind it.
            for (int k = 0; k < 16; k++) out.push_back(k % 4 == 0 ? (uint8_t)rng() : 0);
        } else {
            // Leaving 64 bytes free at the end keeps the copy inside the table, as n is at most
            // 55.
            size_t at = rng() % (strings.size() - 64);
            size_t n = 8 + rng() % 48;
            out.insert(out.end(), strings.begin() + at, strings.begin() + at + n);
            out.push_back(0);
        }
    }
    out.resize(size);
    return out;
}

// Text and binary in stretches of 64 KB to 1 MB, and a tenth incompressible.
std::vector<uint8_t> MixedData(uint32_t seed, size_t size) {
    std::mt19937 rng(seed);
    // The seeds differ so that the two sources do not repeat each other; BinaryData takes one
    // more, seed + 3, for its strings.
    std::vector<uint8_t> text = TextData(seed + 1, size), binary = BinaryData(seed + 2, size);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        size_t n = (64u << 10) + rng() % (960u << 10);
        // Needs size above n, which can reach 1,048,575, so size must be at least 1 MB.
        size_t at = rng() % (size - n);
        // 0 gives random bytes, 1 to 5 text and 6 to 9 binary, so about half of the stretches are
        // text.
        uint32_t kind = rng() % 10;
        if (kind == 0)
            for (size_t k = 0; k < n; k++) out.push_back((uint8_t)rng());
        else
            out.insert(out.end(), (kind < 6 ? text : binary).begin() + at, (kind < 6 ? text : binary).begin() + at + n);
    }
    out.resize(size);
    return out;
}

struct DataSet {
    const char* name;
    std::vector<uint8_t> data;
    std::vector<uint8_t> packed;    // version 2.0
    std::vector<uint8_t> deflated;  // zlib level 6, raw
    std::vector<uint8_t> deflatedLd;  // libdeflate level 6, raw
};

// A window setting of -15 means raw deflate with a 32 KB window, which DecodeZlib must match. The
// buffer has deflateBound's size, so one call with Z_FINISH completes the stream, and total_out
// then gives its true length.
std::vector<uint8_t> ZlibDeflate(const std::vector<uint8_t>& data) {
    z_stream z;
    memset(&z, 0, sizeof(z));
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<uint8_t> LibdeflateDeflate(const std::vector<uint8_t>& data) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, data.size()));
    // The compressor runs before resize does, so it still sees the full buffer; its return value
    // is the number of bytes written.
    out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// Takes over the data by moving it, so the compressors must read s.data and no longer the
// parameter.
DataSet Prepare(const char* name, std::vector<uint8_t> data) {
    DataSet s;
    s.name = name;
    s.data = std::move(data);
    s.packed = CompressEntry(s.data);
    s.deflated = ZlibDeflate(s.data);
    s.deflatedLd = LibdeflateDeflate(s.data);
    return s;
}

// The entry data channel over memory.
struct MemoryChannel {
    const uint8_t* packed;
    int32_t remainingPacked;
    uint8_t* out;
    size_t outPos, outSize;
};

// Stops at the end of the packed data: a request beyond it gets what is left, then 0.
int32_t MemoryRead(void* c, uint8_t* buffer, int32_t count) {
    MemoryChannel* m = static_cast<MemoryChannel*>(c);
    int32_t n = count < m->remainingPacked ? count : m->remainingPacked;
    if (n <= 0) return 0;
    memcpy(buffer, m->packed, (size_t)n);
    m->packed += n;
    m->remainingPacked -= n;
    return n;
}

int32_t MemoryWrite(void* c, const uint8_t* data, int32_t count) {
    MemoryChannel* m = static_cast<MemoryChannel*>(c);
    // Keeps the copy inside the output buffer: with room for 100 bytes, a write of 300 stores 100
    // and returns 100.
    if (m->outPos + (size_t)count > m->outSize) count = (int32_t)(m->outSize - m->outPos);
    memcpy(m->out + m->outPos, data, (size_t)count);
    m->outPos += (size_t)count;
    return count;
}

// Ends the whole program on a mismatch, so no speed is reported for wrong output. The callers use
// it after their timed loops, where it sees the output of the last iteration.
void Check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "%s: output differs from the data\n", what);
        exit(1);
    }
}

// Must follow the timed loop, when the iteration count is final. The ratio is original over packed
// size: 8 MB packed into 4 MB gives 2.
void Counters(benchmark::State& state, const DataSet& s, size_t packedSize) {
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.data.size());
    state.counters["ratio"] = (double)s.data.size() / (double)packedSize;
}

void DecodeVersion2(benchmark::State& state, const DataSet* s) {
    LzDecoder* d = static_cast<LzDecoder*>(calloc(1, sizeof(LzDecoder)));
    uint8_t* window = static_cast<uint8_t*>(calloc(1, LzWindowSize));
    std::vector<uint8_t> out(s->data.size());
    MemoryChannel m;
    BindChannelTables(d);
    d->channel = &m;
    d->readPacked = MemoryRead;
    d->writeOutput = MemoryWrite;
    for (auto _ : state) {
        // The last iteration used up the input and filled the output, so both positions start
        // again. d->channel keeps pointing to the same m.
        m = MemoryChannel{s->packed.data(), (int32_t)s->packed.size(), out.data(), 0, out.size()};
        d->remainingUnpacked = (int32_t)s->data.size();
        // The 0 marks the entry as not solid, so each iteration decodes from a fresh start, not
        // from what the last one left.
        DecodeLzEntry(d, window, 0);
        benchmark::DoNotOptimize(out.data());
    }
    Check(m.outPos == s->data.size() && out == s->data, "version 2.0");
    Counters(state, *s, s->packed.size());
    free(window);
    free(d);
}

void DecodeZlib(benchmark::State& state, const DataSet* s) {
    std::vector<uint8_t> out(s->data.size());
    z_stream z;
    memset(&z, 0, sizeof(z));
    inflateInit2(&z, -15);
    for (auto _ : state) {
        // Readies the stream again but keeps its memory, so iterations do not pay for
        // inflateInit2.
        inflateReset(&z);
        z.next_in = const_cast<uint8_t*>(s->deflated.data());
        z.avail_in = (uInt)s->deflated.size();
        z.next_out = out.data();
        z.avail_out = (uInt)out.size();
        inflate(&z, Z_FINISH);
        benchmark::DoNotOptimize(out.data());
    }
    Check(z.total_out == s->data.size() && out == s->data, "zlib");
    inflateEnd(&z);
    Counters(state, *s, s->deflated.size());
}

void DecodeLibdeflate(benchmark::State& state, const DataSet* s) {
    std::vector<uint8_t> out(s->data.size());
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t got = 0;
    for (auto _ : state) {
        // got receives the size written, which Check compares with the data's after the loop.
        libdeflate_deflate_decompress(d, s->deflatedLd.data(), s->deflatedLd.size(), out.data(), out.size(), &got);
        benchmark::DoNotOptimize(out.data());
    }
    Check(got == s->data.size() && out == s->data, "libdeflate");
    libdeflate_free_decompressor(d);
    Counters(state, *s, s->deflatedLd.size());
}

}  // namespace

// The benchmarks keep pointers to the sets, and push_back may move the elements, so all sets must
// be in place before the first is registered. The vector must also outlive the run.
int main(int argc, char** argv) {
    static std::vector<DataSet> sets;
    sets.push_back(Prepare("text", TextData(1, DataSize)));
    sets.push_back(Prepare("binary", BinaryData(2, DataSize)));
    sets.push_back(Prepare("mixed", MixedData(3, DataSize)));
    for (const DataSet& s : sets) {
        // The library copies the name, so the temporary string may go. Names such as
        // "version2/text" let a filter choose one codec or one data set.
        benchmark::RegisterBenchmark((std::string("version2/") + s.name).c_str(), DecodeVersion2, &s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("zlib/") + s.name).c_str(), DecodeZlib, &s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("libdeflate/") + s.name).c_str(), DecodeLibdeflate, &s)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
