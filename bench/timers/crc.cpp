// The CRC-32's speed: the product's Crc32Update (folded where the processor multiplies carry-less,
// else the interleaved tables), its interleaved and sliced table forms, the builder's pack::Crc32
// and zlib's crc32(), over 1 MB and 4 KB buffers in cache (each run over 256 MB in all) and over
// each FILE whole. Every form runs once a round; each figure is the best of the rounds in the
// thread's processor time. Built in every benchmark tree (bench/crc.sh runs it natively at -O3
// and with the product's flags, 64-bit and 32-bit).
//
//   bench_crc [ROUNDS [FILE...]]
//
// Output lines: crc,FORM,buffer,MB/s,x zlib. Exits 1 when the forms disagree.
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "common.h"
#include "extract/context.h"
#include "pack/archive_writer.h"

namespace {

ExtractContext* ctx;

uint32_t Product(const uint8_t* d, uint32_t n) { return ~Crc32Update(ctx, 0xFFFFFFFFu, d, n); }
uint32_t Interleaved(const uint8_t* d, uint32_t n) { return ~Crc32UpdateInterleaved(ctx, 0xFFFFFFFFu, d, n); }
uint32_t Sliced(const uint8_t* d, uint32_t n) { return ~Crc32UpdateSliced(ctx, 0xFFFFFFFFu, d, n); }
uint32_t Builder(const uint8_t* d, uint32_t n) { return pack::Crc32(0, d, n); }
uint32_t Zlib(const uint8_t* d, uint32_t n) { return (uint32_t)crc32(0, d, n); }

struct Form {
    const char* name;
    uint32_t (*f)(const uint8_t*, uint32_t);
};
const Form forms[] = {{"product", Product}, {"interleaved", Interleaved}, {"sliced", Sliced},
                      {"builder", Builder}, {"zlib", Zlib}};
const int FormCount = sizeof(forms) / sizeof(forms[0]);

// Times every form over `size` bytes of data, `reps` times a run; false when they disagree.
bool Measure(const char* label, const uint8_t* data, uint32_t size, uint32_t reps, int rounds) {
    double best[FormCount];
    uint32_t results[FormCount];
    for (int i = 0; i < FormCount; i++) best[i] = 1e30;
    for (int r = 0; r < rounds; r++) {
        for (int i = 0; i < FormCount; i++) {
            uint32_t c = 0;
            double t0 = CpuSeconds();
            for (uint32_t k = 0; k < reps; k++) c ^= forms[i].f(data, size) + k;
            double t = CpuSeconds() - t0;
            if (t < best[i]) best[i] = t;
            results[i] = c;
        }
    }
    const int zlib = FormCount - 1;
    for (int i = 0; i < FormCount; i++)
        printf("crc,%s,%s,%.1f,%.2f\n", forms[i].name, label, (double)size * reps / best[i] / 1e6, best[zlib] / best[i]);
    for (int i = 0; i < FormCount; i++) {
        if (results[i] != results[zlib]) {
            fprintf(stderr, "bench_crc: %s differs from zlib over %s\n", forms[i].name, label);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 9;
    ctx = (ExtractContext*)calloc(1, sizeof(ExtractContext));
    BuildCrcTable(ctx);
    printf("# Crc32Update %s\n", ctx->crcFolding ? "folds (carry-less multiply)" : "interleaves tables");
    std::vector<uint8_t> data(1u << 20);
    uint32_t x = 1;
    for (auto& b : data) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
    bool ok = Measure("1MB", data.data(), 1u << 20, 256, rounds);
    ok &= Measure("4KB", data.data(), 4096, (256u << 20) / 4096, rounds);
    for (int i = 2; i < argc; i++) {
        std::vector<uint8_t> file = LoadFile("bench_crc", argv[i]);
        std::string label = argv[i];
        label = label.substr(label.find_last_of('/') + 1);
        ok &= Measure(label.c_str(), file.data(), (uint32_t)file.size(), 1, rounds);
    }
    free(ctx);
    return ok ? 0 : 1;
}
