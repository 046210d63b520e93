// The decoder's speed: an installer's compressed entries decoded in memory by the product decoder,
// without and with the CRC-32, beside zlib's inflate and libdeflate on the gzip file of the same
// files' tar (whole, with its CRC-32, and the deflate stream alone). Every decoder runs once a
// round, so that the machine's load changes hit them alike; each figure is the best of the rounds,
// by the wall clock and by the thread's processor time. Built in every benchmark tree (bench/decoder.sh
// runs it natively at -O3 and with the product's flags, 64-bit and 32-bit).
//
//   bench_decode SETUP.EXE [PAYLOAD.TAR.GZ [ROUNDS]]
//
// Output lines: decode,NAME,output bytes,wall s,wall MB/s,cpu s,cpu MB/s. Exits 1 when a decoder's
// output is not what the archive or the gzip file says it is.
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "common.h"
#include "extract/archive_reader.h"
#include "extract/context.h"
#include "unpack/lz_decoder.h"

namespace {

// One compressed entry of the installer.
struct Entry {
    size_t offset;
    uint32_t packed, unpacked, crc;
    bool solid;
};

std::vector<Entry> ReadEntries(const char* installer) {
    std::vector<Entry> out;
    ExtractContext* ctx = (ExtractContext*)calloc(1, sizeof(ExtractContext));
    BuildCrcTable(ctx);
    ctx->archiveFile = fopen(installer, "rb");
    if (!ctx->archiveFile || FindArchive(ctx) == NoArchive) {
        fprintf(stderr, "bench_decode: no archive in %s\n", installer);
        exit(1);
    }
    FileSeek(ctx->archiveFile, (int32_t)ctx->mainHeader.headerSize - ctx->mainHeaderRead, SeekFromCurrent);
    while (ReadNextBlock(ctx, WantStopAtSubBlock | BlockFile) > 0) {
        const FileHeader& h = ctx->fileHeader;
        if (!(h.attributes & AttrDirectory) && h.method != MethodStored)
            out.push_back(Entry{(size_t)((uint32_t)ctx->nextBlock - h.packedSize), h.packedSize, h.unpackedSize,
                                h.fileChecksum, (h.flags & FileFlagSolid) != 0});
        FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
    }
    fclose(ctx->archiveFile);
    free(ctx);
    return out;
}

struct Channel {
    MemoryInput input;   // first: ReadMemory takes the channel as its input
    uint64_t produced;
    uint32_t crc;
    const ExtractContext* crcCtx;   // null: the output is counted only
};

int32_t Write(void* ch, const uint8_t* data, int32_t count) {
    Channel* c = (Channel*)ch;
    c->produced += (uint32_t)count;
    if (c->crcCtx && count > 0) c->crc = Crc32Update(c->crcCtx, c->crc, data, (uint32_t)count);
    return count;
}

// The gzip file of the tar, and the deflate stream inside it (behind the header's optional fields).
struct Gzip {
    std::vector<uint8_t> file, out;
    const uint8_t* raw = nullptr;
    size_t rawSize = 0;
};

void OpenGzip(const char* path, Gzip* g) {
    g->file = LoadFile("bench_decode", path);
    const std::vector<uint8_t>& z = g->file;
    if (z.size() < 18 || z[0] != 0x1F || z[1] != 0x8B) {
        fprintf(stderr, "bench_decode: %s is not a gzip file\n", path);
        exit(1);
    }
    // The tar's size from the trailer (ISIZE; the tar is below 4 GB).
    size_t n = z.size();
    g->out.resize((size_t)z[n - 4] | (size_t)z[n - 3] << 8 | (size_t)z[n - 2] << 16 | (size_t)z[n - 1] << 24);
    size_t at = 10;
    const uint8_t flags = z[3];
    if (flags & 4) at += 2 + (z[at] | z[at + 1] << 8);
    if (flags & 8) at = (size_t)((const uint8_t*)memchr(&z[at], 0, n - at) - z.data()) + 1;
    if (flags & 16) at = (size_t)((const uint8_t*)memchr(&z[at], 0, n - at) - z.data()) + 1;
    if (flags & 2) at += 2;
    g->raw = z.data() + at;
    g->rawSize = n - at - 8;
}

bool ZlibInflate(Gzip* g, int windowBits, const uint8_t* in, size_t n) {
    z_stream s;
    memset(&s, 0, sizeof(s));
    inflateInit2(&s, windowBits);
    s.next_in = (Bytef*)in;
    s.avail_in = (uInt)n;
    s.next_out = g->out.data();
    s.avail_out = (uInt)g->out.size();
    bool ok = inflate(&s, Z_FINISH) == Z_STREAM_END && s.total_out == g->out.size();
    inflateEnd(&s);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_decode SETUP.EXE [PAYLOAD.TAR.GZ [ROUNDS]]\n");
        return 2;
    }
    std::vector<uint8_t> file = LoadFile("bench_decode", argv[1]);
    std::vector<Entry> entries = ReadEntries(argv[1]);
    Gzip g;
    const bool peers = argc > 2;
    if (peers) OpenGzip(argv[2], &g);
    const int rounds = argc > 3 ? atoi(argv[3]) : 5;

    LzDecoder* d = (LzDecoder*)calloc(1, sizeof(LzDecoder));
    uint8_t* window = (uint8_t*)calloc(1, LzWindowSize);
    BindChannelTables(d);
    ExtractContext* ctx = (ExtractContext*)calloc(1, sizeof(ExtractContext));
    BuildCrcTable(ctx);
    Channel ch;
    d->channel = &ch;
    d->readPacked = ReadMemory;
    d->writeOutput = Write;
    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();

    enum { Ours, OursCrc, Zlib, ZlibRaw, Libdeflate, LibdeflateRaw, Forms };
    const char* names[Forms] = {"ours", "ours+crc", "zlib", "zlib-raw", "libdeflate", "libdeflate-raw"};
    double bestWall[Forms], bestCpu[Forms];
    uint64_t bytes[Forms] = {0};
    for (int i = 0; i < Forms; i++) bestWall[i] = bestCpu[i] = 1e30;
    const int forms = peers ? Forms : OursCrc + 1;
    int failures = 0;
    for (int r = 0; r < rounds; r++) {
        for (int form = 0; form < forms; form++) {
            double c0 = CpuSeconds(), w0 = WallSeconds();
            bool ok = true;
            if (form <= OursCrc) {
                uint64_t out = 0;
                for (const Entry& e : entries) {
                    ch = Channel{{file.data() + e.offset, (int32_t)e.packed}, 0, 0xFFFFFFFFu, form == OursCrc ? ctx : nullptr};
                    d->remainingUnpacked = (int32_t)e.unpacked;
                    DecodeLzEntry(d, window, e.solid);
                    out += ch.produced;
                    ok &= ch.produced == e.unpacked && (form == Ours || ~ch.crc == e.crc);
                }
                bytes[form] = out;
            } else {
                size_t actual = 0;
                if (form == Zlib) ok = ZlibInflate(&g, 16 + MAX_WBITS, g.file.data(), g.file.size());
                if (form == ZlibRaw) ok = ZlibInflate(&g, -MAX_WBITS, g.raw, g.rawSize);
                if (form == Libdeflate)
                    ok = libdeflate_gzip_decompress(ld, g.file.data(), g.file.size(), g.out.data(), g.out.size(), &actual) ==
                             LIBDEFLATE_SUCCESS && actual == g.out.size();
                if (form == LibdeflateRaw)
                    ok = libdeflate_deflate_decompress(ld, g.raw, g.rawSize, g.out.data(), g.out.size(), &actual) ==
                             LIBDEFLATE_SUCCESS && actual == g.out.size();
                bytes[form] = g.out.size();
            }
            double cpu = CpuSeconds() - c0, wall = WallSeconds() - w0;
            if (!ok && !failures++) fprintf(stderr, "bench_decode: %s gave a wrong output\n", names[form]);
            if (wall < bestWall[form]) bestWall[form] = wall;
            if (cpu < bestCpu[form]) bestCpu[form] = cpu;
        }
    }
    libdeflate_free_decompressor(ld);
    printf("# %zu compressed entries; Crc32Update %s\n", entries.size(),
           ctx->crcFolding ? "folds (carry-less multiply)" : "interleaves tables");
    for (int form = 0; form < forms; form++)
        printf("decode,%s,%llu,%.4f,%.1f,%.4f,%.1f\n", names[form], (unsigned long long)bytes[form], bestWall[form],
               bytes[form] / 1e6 / bestWall[form], bestCpu[form], bytes[form] / 1e6 / bestCpu[form]);
    free(d);
    free(window);
    free(ctx);
    return failures || entries.empty() ? 1 : 0;
}
