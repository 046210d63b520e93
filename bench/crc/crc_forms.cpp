// The CRC-32's table forms against zlib's crc32(), in processor time, for builds without the
// benchmark library: the 32-bit one above all, where the interleaved form has fewer registers.
// Buffers of 1 MB and 4 KB, in cache; every form once a round, best of the rounds. The 32-bit
// build as the product compiles the checksum (-O2, no position-independent code, as on Windows):
//
//   g++ -m32 -std=c++17 -O2 -fno-pie -no-pie -Isrc src/extract/checksum.cpp bench/crc/crc_forms.cpp \
//       /usr/lib/i386-linux-gnu/libz.so.1 -o crc_forms32      (zlib1g:i386)
//   ./crc_forms32 [ROUNDS]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <zlib.h>

#include <vector>

#include "extract/context.h"
#include "../thread_cpu.h"

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 9;
    ExtractContext* ctx = (ExtractContext*)calloc(1, sizeof(ExtractContext));
    BuildCrcTable(ctx);
    const uint32_t sizes[2] = {1u << 20, 4096};
    std::vector<uint8_t> data(sizes[0]);
    uint32_t x = 1;
    for (auto& b : data) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
    struct Form {
        const char* name;
        uint32_t (*f)(const ExtractContext*, uint32_t, const uint8_t*, uint32_t);
    } forms[] = {{"interleaved", Crc32UpdateInterleaved}, {"sliced", Crc32UpdateSliced}, {"zlib", nullptr}};
    for (uint32_t size : sizes) {
        const uint32_t reps = (256u << 20) / size;
        double best[3] = {1e30, 1e30, 1e30};
        uint32_t results[3] = {0, 0, 0};
        for (int r = 0; r < rounds; r++) {
            for (int i = 0; i < 3; i++) {
                uint32_t c = 0;
                double t0 = CpuSeconds();
                for (uint32_t k = 0; k < reps; k++)
                    c ^= forms[i].f ? ~forms[i].f(ctx, 0xFFFFFFFFu, data.data(), size)
                                    : (uint32_t)crc32(0, data.data(), size);
                double t = CpuSeconds() - t0;
                if (t < best[i]) best[i] = t;
                results[i] = c;
            }
        }
        if (results[0] != results[2] || results[1] != results[2]) {
            fprintf(stderr, "crc_forms: the forms disagree\n");
            return 1;
        }
        for (int i = 0; i < 3; i++)
            printf("crc,%s,%u,%.1f MB/s,%.2f x zlib\n", forms[i].name, size, (double)size * reps / best[i] / 1e6,
                   best[2] / best[i]);
    }
    return 0;
}
