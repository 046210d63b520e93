// Decodes an installer's compressed entries in memory with the product decoder, with and without
// the CRC-32, and prints the best thread processor time of each: for builds that cannot link the
// peers, such as a 32-bit build with the product's flags. The entries' places come from
// `bench_payload entries SETUP.EXE`.
//
//   bench_payload entries Setup-5.exe > entries.txt
//   g++ -m32 -std=c++17 -Os -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections -Isrc \
//       -O2 src/unpack/lz_decoder.cpp src/extract/checksum.cpp bench/decoder/decode_entries.cpp \
//       -o decode_entries32
//   ./decode_entries32 Setup-5.exe entries.txt [ROUNDS]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "extract/context.h"
#include "unpack/lz_decoder.h"
#include "../thread_cpu.h"

namespace {

struct Entry {
    unsigned long offset, packed, unpacked;
    int solid, stored;
};

struct Channel {
    const uint8_t* data;
    int32_t remaining;
    uint64_t produced;
    uint32_t crc;
    const ExtractContext* crcCtx;
};

int32_t Read(void* ch, uint8_t* buffer, int32_t count) {
    Channel* c = (Channel*)ch;
    int32_t n = count < c->remaining ? count : c->remaining;
    if (n <= 0) return 0;
    memcpy(buffer, c->data, (size_t)n);
    c->data += n;
    c->remaining -= n;
    return n;
}

int32_t Write(void* ch, const uint8_t* data, int32_t count) {
    Channel* c = (Channel*)ch;
    c->produced += (uint32_t)count;
    if (c->crcCtx && count > 0) c->crc = Crc32Update(c->crcCtx, c->crc, data, (uint32_t)count);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: decode_entries SETUP.EXE ENTRIES.TXT [ROUNDS]\n");
        return 2;
    }
    int rounds = argc > 3 ? atoi(argv[3]) : 5;
    FILE* f = fopen(argv[1], "rb");
    if (!f) return 1;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    uint8_t* file = (uint8_t*)malloc((size_t)size);
    if (fread(file, 1, (size_t)size, f) != (size_t)size) return 1;
    fclose(f);
    Entry* entries = (Entry*)calloc(100000, sizeof(Entry));
    int count = 0;
    FILE* e = fopen(argv[2], "r");
    if (!e) return 1;
    while (count < 100000 && fscanf(e, "%lu %lu %lu %d %d", &entries[count].offset, &entries[count].packed,
                                    &entries[count].unpacked, &entries[count].solid, &entries[count].stored) == 5)
        count++;
    fclose(e);

    LzDecoder* d = (LzDecoder*)calloc(1, sizeof(LzDecoder));
    uint8_t* window = (uint8_t*)calloc(1, LzWindowSize);
    BindChannelTables(d);
    ExtractContext* ctx = (ExtractContext*)calloc(1, sizeof(ExtractContext));
    BuildCrcTable(ctx);
    Channel ch;
    d->channel = &ch;
    d->readPacked = Read;
    d->writeOutput = Write;
    double best[2] = {1e30, 1e30};
    uint64_t out = 0;
    uint32_t crcs = 0;
    for (int r = 0; r < rounds; r++) {
        for (int withCrc = 0; withCrc < 2; withCrc++) {
            double t0 = CpuSeconds();
            out = 0;
            crcs = 0;
            for (int i = 0; i < count; i++) {
                if (entries[i].stored) continue;
                ch.data = file + entries[i].offset;
                ch.remaining = (int32_t)entries[i].packed;
                ch.produced = 0;
                ch.crc = 0xFFFFFFFFu;
                ch.crcCtx = withCrc ? ctx : 0;
                d->remainingUnpacked = (int32_t)entries[i].unpacked;
                DecodeLzEntry(d, window, entries[i].solid);
                out += ch.produced;
                crcs ^= ch.crc;
            }
            double t = CpuSeconds() - t0;
            if (t < best[withCrc]) best[withCrc] = t;
        }
    }
    printf("decode,ours,%llu,%.4f,%.1f\n", (unsigned long long)out, best[0], out / 1e6 / best[0]);
    printf("decode,ours+crc,%llu,%.4f,%.1f (crc folding %d, xor of entry CRCs %08X)\n", (unsigned long long)out,
           best[1], out / 1e6 / best[1], ctx->crcFolding, (unsigned)crcs);
    return 0;
}
