// Decodes an installer's compressed entries in memory with the product decoder, with and without
// the CRC-32, and prints the best thread processor time of each: for builds that bench_payload
// does not cover, such as the 32-bit build with the product's flags. Built with
// -DKSRN_BENCH_PEERS and given the gzip file of the same tar, it also inflates that file with
// zlib and libdeflate of the same width, every decoder once a round, so that the machine's load
// changes hit them alike. The entries' places come from `bench_payload entries SETUP.EXE`.
//
//   bench_payload entries Setup-5.exe > entries.txt
//   F="-Os -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections -fno-pie -no-pie"
//   g++ -m32 -std=c++17 $F -Isrc -O2 -DKSRN_BENCH_PEERS src/unpack/lz_decoder.cpp src/extract/checksum.cpp
//       bench/decoder/decode_entries.cpp /usr/lib/i386-linux-gnu/libz.so.1 -ldeflate -o decode_entries32
//   ./decode_entries32 Setup-5.exe entries.txt [ROUNDS [PAYLOAD.TAR.GZ]]
//
// Output lines: decode,NAME,output bytes,processor seconds,MB/s.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifdef KSRN_BENCH_PEERS
#include <libdeflate.h>
#include <zlib.h>
#endif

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

uint8_t* LoadFile(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "decode_entries: cannot open %s\n", path);
        exit(1);
    }
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    uint8_t* data = (uint8_t*)malloc((size_t)*size);
    if (fread(data, 1, (size_t)*size, f) != (size_t)*size) exit(1);
    fclose(f);
    return data;
}

#ifdef KSRN_BENCH_PEERS
// The gzip file of the tar, and the deflate stream inside it (behind the header's optional fields).
struct Gzip {
    uint8_t* file;
    long size;
    const uint8_t* raw;
    size_t rawSize;
    uint8_t* out;
    size_t outSize;
};

void OpenGzip(const char* path, Gzip* g) {
    g->file = LoadFile(path, &g->size);
    const uint8_t* z = g->file;
    g->outSize = (size_t)z[g->size - 4] | (size_t)z[g->size - 3] << 8 | (size_t)z[g->size - 2] << 16 |
                 (size_t)z[g->size - 1] << 24;
    g->out = (uint8_t*)malloc(g->outSize);
    size_t at = 10;
    const uint8_t flags = z[3];
    if (flags & 4) at += 2 + (z[at] | z[at + 1] << 8);
    if (flags & 8) at = (size_t)((const uint8_t*)memchr(z + at, 0, g->size - at) - z) + 1;
    if (flags & 16) at = (size_t)((const uint8_t*)memchr(z + at, 0, g->size - at) - z) + 1;
    if (flags & 2) at += 2;
    g->raw = z + at;
    g->rawSize = g->size - at - 8;
}

void ZlibInflate(Gzip* g, int windowBits, const uint8_t* in, size_t n) {
    z_stream s;
    memset(&s, 0, sizeof(s));
    inflateInit2(&s, windowBits);
    s.next_in = (Bytef*)in;
    s.avail_in = (uInt)n;
    s.next_out = g->out;
    s.avail_out = (uInt)g->outSize;
    if (inflate(&s, Z_FINISH) != Z_STREAM_END) fprintf(stderr, "decode_entries: inflate failed\n");
    inflateEnd(&s);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: decode_entries SETUP.EXE ENTRIES.TXT [ROUNDS [PAYLOAD.TAR.GZ]]\n");
        return 2;
    }
    int rounds = argc > 3 ? atoi(argv[3]) : 5;
    long size;
    uint8_t* file = LoadFile(argv[1], &size);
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

    enum { Ours, OursCrc, Zlib, ZlibRaw, Libdeflate, LibdeflateRaw, Forms };
    const char* names[Forms] = {"ours", "ours+crc", "zlib", "zlib-raw", "libdeflate", "libdeflate-raw"};
    double best[Forms];
    uint64_t bytes[Forms] = {0};
    for (int i = 0; i < Forms; i++) best[i] = 1e30;
    int forms = 2;
#ifdef KSRN_BENCH_PEERS
    Gzip g;
    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
    if (argc > 4) {
        OpenGzip(argv[4], &g);
        forms = Forms;
    }
#endif
    uint32_t crcs = 0;
    for (int r = 0; r < rounds; r++) {
        for (int form = 0; form < forms; form++) {
            double t0 = CpuSeconds();
            if (form <= OursCrc) {
                uint64_t out = 0;
                crcs = 0;
                for (int i = 0; i < count; i++) {
                    if (entries[i].stored) continue;
                    ch.data = file + entries[i].offset;
                    ch.remaining = (int32_t)entries[i].packed;
                    ch.produced = 0;
                    ch.crc = 0xFFFFFFFFu;
                    ch.crcCtx = form == OursCrc ? ctx : 0;
                    d->remainingUnpacked = (int32_t)entries[i].unpacked;
                    DecodeLzEntry(d, window, entries[i].solid);
                    out += ch.produced;
                    crcs ^= ch.crc;
                }
                bytes[form] = out;
            }
#ifdef KSRN_BENCH_PEERS
            else {
                size_t actual = 0;
                if (form == Zlib) ZlibInflate(&g, 16 + MAX_WBITS, g.file, (size_t)g.size);
                if (form == ZlibRaw) ZlibInflate(&g, -MAX_WBITS, g.raw, g.rawSize);
                if (form == Libdeflate &&
                    libdeflate_gzip_decompress(ld, g.file, (size_t)g.size, g.out, g.outSize, &actual) != LIBDEFLATE_SUCCESS)
                    fprintf(stderr, "decode_entries: libdeflate failed\n");
                if (form == LibdeflateRaw &&
                    (libdeflate_deflate_decompress(ld, g.raw, g.rawSize, g.out, g.outSize, &actual) != LIBDEFLATE_SUCCESS ||
                     actual != g.outSize))
                    fprintf(stderr, "decode_entries: libdeflate (raw) failed\n");
                bytes[form] = g.outSize;
            }
#endif
            double t = CpuSeconds() - t0;
            if (t < best[form]) best[form] = t;
        }
    }
    for (int form = 0; form < forms; form++) {
        printf("decode,%s,%llu,%.4f,%.1f", names[form], (unsigned long long)bytes[form], best[form],
               bytes[form] / 1e6 / best[form]);
        if (form == OursCrc) printf(" (crc folding %d, xor of entry CRCs %08X)", ctx->crcFolding, (unsigned)crcs);
        printf("\n");
    }
    return 0;
}
