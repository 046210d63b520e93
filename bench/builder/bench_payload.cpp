// Side-by-side figures on one corpus, all data in memory:
//   decode   the installer's compressed entries with the product decoder (output MB/s), against
//            zlib's inflate and libdeflate on the gzip file of the same tar; fields: name, bytes,
//            wall-clock seconds and MB/s, then the thread's processor seconds and MB/s;
//   crc      the product's CRC-32 (and its sliced and interleaved table forms) against zlib's
//            crc32() over the tar;
//   levels   the encoder's size and speed at each level over the payload folder's files.
// Each timing is the best of several runs.
//
//   bench_payload decode SETUP.EXE PAYLOAD.TAR.GZ [RUNS]
//   bench_payload crc PAYLOAD.TAR [RUNS]
//   bench_payload entries SETUP.EXE (the compressed entries' places, one a line)
//   bench_payload levels PAYLOAD.TAR LEVEL... (the tar's members as entries, solid)
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "extract/archive_reader.h"
#include "extract/context.h"
#include "pack/archive_writer.h"
#include "pack/lz_encoder.h"
#include "unpack/lz_decoder.h"
#include "../thread_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads in 64 KB chunks until fread returns 0, so the size need not be known beforehand. A file
// that cannot be opened ends the process here, so callers have no error to handle; an empty file
// gives an empty vector.
std::vector<uint8_t> Load(const char* path) {
    std::vector<uint8_t> d;
    FILE* f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "bench_payload: cannot open %s\n", path);
        exit(1);
    }
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) d.insert(d.end(), buf, buf + n);
    fclose(f);
    return d;
}

// Keeps the shortest run, since other load on the machine can only lengthen one. With runs at 0, f
// is not called and the result stays 1e30.
template <class F>
double BestSeconds(int runs, F f) {
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        auto t0 = Clock::now();
        f();
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

// A megabyte is 10^6 bytes here: 50,000,000 bytes in 0.5 s give 100. Dividing by 1e6 first makes
// the whole expression floating point.
double MBps(uint64_t bytes, double s) { return bytes / 1e6 / s; }

// One compressed entry of the installer, in memory.
struct Entry {
    size_t offset;
    uint32_t packed, unpacked;
    bool solid, stored;
};

// A cursor over one entry's packed bytes, with tallies of what came out. The decoder knows it only
// as the void* it passes to the two callbacks below. crc holds the running register, without the
// final complement.
struct MemoryChannel {
    const uint8_t* data;
    int32_t remaining;
    uint64_t produced;
    uint32_t crc;
    const ExtractContext* crcCtx;   // null: output is counted only
};

// Gives out at most what is left of the entry, so the decoder cannot run on into the installer
// bytes behind it. With 10 bytes left, a request for 32 returns 10 and the next one returns 0.
int32_t MemRead(void* ch, uint8_t* buffer, int32_t count) {
    MemoryChannel* c = static_cast<MemoryChannel*>(ch);
    int32_t n = count < c->remaining ? count : c->remaining;
    if (n <= 0) return 0;
    memcpy(buffer, c->data, (size_t)n);
    c->data += n;
    c->remaining -= n;
    return n;
}

// Drops the output after counting it and, if asked, checksumming it, so no copy enters the timing.
// Returning count reports every byte as taken.
int32_t MemWrite(void* ch, const uint8_t* data, int32_t count) {
    MemoryChannel* c = static_cast<MemoryChannel*>(ch);
    c->produced += (uint32_t)count;
    if (c->crcCtx && count > 0) c->crc = Crc32Update(c->crcCtx, c->crc, data, (uint32_t)count);
    return count;
}

// Walks the archive's block headers and notes where each file's data lies, without reading that
// data. The order of the result is the archive's order, which Decode needs for solid entries.
std::vector<Entry> ReadEntries(const char* installer) {
    std::vector<Entry> out;
    ExtractContext* ctx = (ExtractContext*)calloc(1, sizeof(ExtractContext));
    BuildCrcTable(ctx);
    ctx->archiveFile = fopen(installer, "rb");
    if (!ctx->archiveFile || FindArchive(ctx) == NoArchive) {
        fprintf(stderr, "bench_payload: no archive in %s\n", installer);
        exit(1);
    }
    // Steps over the part of the main header not yet read: with headerSize 20 and mainHeaderRead
    // 13, the file moves 7 bytes on to the first block.
    FileSeek(ctx->archiveFile, (int32_t)ctx->mainHeader.headerSize - ctx->mainHeaderRead, SeekFromCurrent);
    while (ReadNextBlock(ctx, WantStopAtSubBlock | BlockFile) > 0) {
        const FileHeader& h = ctx->fileHeader;
        // Directories have no data to decode. A file's packed data ends where the next block
        // begins, so its start is found backwards: nextBlock 5000 and packedSize 1200 give offset
        // 3800.
        if (!(h.attributes & AttrDirectory))
            out.push_back(Entry{(size_t)((uint32_t)ctx->nextBlock - h.packedSize), h.packedSize, h.unpackedSize,
                                (h.flags & FileFlagSolid) != 0, h.method == MethodStored});
        // Absolute, because the loop has read the header but not the packed data behind it.
        FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
    }
    fclose(ctx->archiveFile);
    free(ctx);
    return out;
}

// Loads everything before the first clock reading, so disk time stays out of the figures. The
// decoder, window and output buffer are likewise made once and used again in each round.
int Decode(const char* installer, const char* gzPath, int runs) {
    std::vector<uint8_t> file = Load(installer);
    std::vector<Entry> entries = ReadEntries(installer);
    std::vector<uint8_t> gz = Load(gzPath);

    LzDecoder* d = (LzDecoder*)calloc(1, sizeof(LzDecoder));
    uint8_t* window = (uint8_t*)calloc(1, LzWindowSize);
    BindChannelTables(d);
    ExtractContext* crcCtx = (ExtractContext*)calloc(1, sizeof(ExtractContext));
    BuildCrcTable(crcCtx);
    MemoryChannel ch{};
    d->channel = &ch;
    d->readPacked = MemRead;
    d->writeOutput = MemWrite;
    uint64_t out = 0;
    // Decodes all compressed entries once. A solid entry builds on the state that earlier ones
    // left in d and window, so the entries must keep their order and share both. Stored entries
    // hold no compressed stream and are passed over.
    auto run = [&](bool withCrc) {
        out = 0;
        for (const Entry& e : entries) {
            if (e.stored) continue;
            // Refills ch in place, so the pointer in d->channel stays valid. The checksum starts
            // again from all ones for each entry.
            ch = MemoryChannel{file.data() + e.offset, (int32_t)e.packed, 0, 0xFFFFFFFFu, withCrc ? crcCtx : nullptr};
            d->remainingUnpacked = (int32_t)e.unpacked;
            DecodeLzEntry(d, window, e.solid);
            out += ch.produced;
        }
    };

    // The tar's size from the gzip trailer (ISIZE; the tar is below 4 GB).
    size_t tarSize = (size_t)gz[gz.size() - 4] | (size_t)gz[gz.size() - 3] << 8 | (size_t)gz[gz.size() - 2] << 16 |
                     (size_t)gz[gz.size() - 1] << 24;
    std::vector<uint8_t> tar(tarSize);
    // The deflate stream alone, behind the gzip header (flags: extra, name, comment, header CRC).
    size_t at = 10;
    const uint8_t flags = gz[3];
    // The optional fields must be tested in the order they lie in the header, as each moves the
    // start of the next. The extra field begins with a two-byte length: 6 moves at from 10 to 18.
    if (flags & 4) at += 2 + (gz[at] | gz[at + 1] << 8);
    // Name and comment end in a zero byte, and the + 1 steps past it: a name "abc" at 10 moves at
    // to 14.
    if (flags & 8) at = (size_t)((const uint8_t*)memchr(&gz[at], 0, gz.size() - at) - gz.data()) + 1;
    if (flags & 16) at = (size_t)((const uint8_t*)memchr(&gz[at], 0, gz.size() - at) - gz.data()) + 1;
    if (flags & 2) at += 2;
    const uint8_t* raw = gz.data() + at;
    // The 8 bytes taken off the end are the gzip trailer, CRC-32 and ISIZE.
    const size_t rawSize = gz.size() - at - 8;

    // windowBits chooses the format: 16 + MAX_WBITS expects a gzip wrapper, a negative value a
    // bare deflate stream. Setting up and releasing zlib's state falls inside the timing.
    auto zlibInflate = [&](int windowBits, const uint8_t* in, size_t n) {
        z_stream s;
        memset(&s, 0, sizeof(s));
        inflateInit2(&s, windowBits);
        s.next_in = (Bytef*)in;
        s.avail_in = (uInt)n;
        s.next_out = tar.data();
        s.avail_out = (uInt)tar.size();
        // The output buffer has the full size, so a single call can finish. Anything but
        // Z_STREAM_END means that the stream was damaged or did not fit.
        if (inflate(&s, Z_FINISH) != Z_STREAM_END) fprintf(stderr, "bench_payload: inflate failed\n");
        inflateEnd(&s);
    };
    // Made once, outside the timing, and used by both libdeflate forms.
    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
    // Rounds take every decoder once, so that the machine's load changes hit them alike; each
    // figure is the best of its rounds. The gzip forms check the CRC-32 of what they inflate;
    // the raw forms are inflate alone.
    struct Timed {
        const char* name;
        // 0 for the product's decoder, whose output size is known only after a run; the printing
        // loop then uses out.
        uint64_t bytes;
        std::function<void()> f;
        double best;
        // The list below gives four values, so this field keeps its default.
        double bestCpu = 1e30;
    };
    std::vector<Timed> timed = {
        {"ours", 0, [&] { run(false); }, 1e30},
        {"ours+crc", 0, [&] { run(true); }, 1e30},
        {"zlib", tar.size(), [&] { zlibInflate(16 + MAX_WBITS, gz.data(), gz.size()); }, 1e30},
        {"zlib-raw", tar.size(), [&] { zlibInflate(-MAX_WBITS, raw, rawSize); }, 1e30},
        {"libdeflate", tar.size(),
         [&] {
             size_t actual;
             if (libdeflate_gzip_decompress(ld, gz.data(), gz.size(), tar.data(), tar.size(), &actual) !=
                 LIBDEFLATE_SUCCESS)
                 fprintf(stderr, "bench_payload: libdeflate failed\n");
         },
         1e30},
        {"libdeflate-raw", tar.size(),
         [&] {
             // Given a place for the actual size, libdeflate also accepts output shorter than the
             // buffer. The raw stream has no trailer to compare with, so the size is checked here.
             size_t actual;
             if (libdeflate_deflate_decompress(ld, raw, rawSize, tar.data(), tar.size(), &actual) !=
                     LIBDEFLATE_SUCCESS ||
                 actual != tar.size())
                 fprintf(stderr, "bench_payload: libdeflate (raw) failed\n");
         },
         1e30},
    };
    for (int r = 0; r < runs; r++) {
        for (Timed& t : timed) {
            // The processor clock is read outside the wall-clock span, so its own cost does not
            // enter sec. The two minima are kept apart and may come from different rounds.
            double c0 = CpuSeconds();
            auto t0 = Clock::now();
            t.f();
            double sec = std::chrono::duration<double>(Clock::now() - t0).count();
            double cpu = CpuSeconds() - c0;
            if (sec < t.best) t.best = sec;
            if (cpu < t.bestCpu) t.bestCpu = cpu;
        }
    }
    libdeflate_free_decompressor(ld);
    // ch still describes the last entry decoded by the last "ours+crc" pass. With no rounds, or no
    // compressed entry, out is 0 and the message appears.
    if (ch.crc == 0 || out == 0) fprintf(stderr, "bench_payload: nothing decoded\n");
    for (Timed& t : timed) {
        uint64_t n = t.bytes ? t.bytes : out;
        printf("decode,%s,%llu,%.4f,%.1f,%.4f,%.1f\n", t.name, (unsigned long long)n, t.best, MBps(n, t.best),
               t.bestCpu, MBps(n, t.bestCpu));
    }
    free(d);
    free(window);
    free(crcCtx);
    return 0;
}

// The product's functions take and return the bare register, so they start from all ones and the
// result is complemented. pack::Crc32 and zlib's crc32 start from 0 and do both steps inside.
// After that all five values can be compared directly.
int Crc(const char* path, int runs) {
    std::vector<uint8_t> data = Load(path);
    ExtractContext* ctx = (ExtractContext*)calloc(1, sizeof(ExtractContext));
    BuildCrcTable(ctx);
    uint32_t a = 0, b = 0, c = 0;
    double tProduct = 1e30, tSliced = 1e30, tInterleaved = 1e30, tBuilder = 1e30, tZlib = 1e30;
    uint32_t s = 0, v = 0;
    // Interleaved rounds, best of each.
    for (int r = 0; r < runs; r++) {
        tProduct = std::min(tProduct, BestSeconds(1, [&] { a = ~Crc32Update(ctx, 0xFFFFFFFFu, data.data(), (uint32_t)data.size()); }));
        tSliced = std::min(tSliced, BestSeconds(1, [&] { s = ~Crc32UpdateSliced(ctx, 0xFFFFFFFFu, data.data(), (uint32_t)data.size()); }));
        tInterleaved = std::min(tInterleaved, BestSeconds(1, [&] { v = ~Crc32UpdateInterleaved(ctx, 0xFFFFFFFFu, data.data(), (uint32_t)data.size()); }));
        tBuilder = std::min(tBuilder, BestSeconds(1, [&] { b = pack::Crc32(0, data.data(), data.size()); }));
        tZlib = std::min(tZlib, BestSeconds(1, [&] { c = (uint32_t)crc32(0, data.data(), (uInt)data.size()); }));
    }
    // A mismatch is reported but does not stop the run; the figures are still printed.
    if (s != c || v != c) fprintf(stderr, "bench_payload: CRC mismatch (sliced, interleaved) %08X %08X %08X\n", s, v, c);
    if (a != c || b != c) fprintf(stderr, "bench_payload: CRC mismatch %08X %08X %08X\n", a, b, c);
    printf("crc,product,%zu,%.4f,%.1f\n", data.size(), tProduct, MBps(data.size(), tProduct));
    printf("crc,product-sliced,%zu,%.4f,%.1f\n", data.size(), tSliced, MBps(data.size(), tSliced));
    printf("crc,product-interleaved,%zu,%.4f,%.1f\n", data.size(), tInterleaved, MBps(data.size(), tInterleaved));
    printf("crc,builder,%zu,%.4f,%.1f\n", data.size(), tBuilder, MBps(data.size(), tBuilder));
    printf("crc,zlib,%zu,%.4f,%.1f\n", data.size(), tZlib, MBps(data.size(), tZlib));
    free(ctx);
    return 0;
}

// The members of a ustar file, in order.
std::vector<std::vector<uint8_t>> TarMembers(const std::vector<uint8_t>& tar) {
    std::vector<std::vector<uint8_t>> files;
    size_t at = 0;
    // A tar ends in zero-filled blocks, so a header whose name starts with a zero byte ends the
    // walk.
    while (at + 512 <= tar.size() && tar[at]) {
        const char* h = (const char*)&tar[at];
        // The size is octal text in 12 bytes at offset 124: "00000002000" means 1024. The copy
        // into a string gives strtoull a terminator even if the field is full.
        size_t size = strtoull(std::string(h + 124, 12).c_str(), nullptr, 8);
        char type = h[156];
        at += 512;
        // Only regular files with content become entries. Other members are left out, but the step
        // below still passes over their data.
        if ((type == '0' || type == '\0') && size) files.emplace_back(tar.begin() + at, tar.begin() + at + size);
        // Data fills whole 512-byte blocks: a size of 513 moves on by 1024, 512 by 512, and 0 not
        // at all.
        at += (size + 511) / 512 * 512;
    }
    return files;
}

// argv here starts at the first level, as main has moved it past the tar's path. Each level is
// encoded once, not several times.
int Levels(const char* path, int argc, char** argv) {
    std::vector<std::vector<uint8_t>> files = TarMembers(Load(path));
    uint64_t total = 0;
    for (auto& f : files) total += f.size();
    for (int i = 0; i < argc; i++) {
        int level = atoi(argv[i]);
        std::vector<pack::EncodedEntry> enc;
        double t = BestSeconds(1, [&] { enc = pack::EncodeEntries(files, level, true); });
        uint64_t packed = 0;
        // A stored entry counts with its original size. This relies on enc[k] belonging to
        // files[k].
        for (size_t k = 0; k < enc.size(); k++) packed += enc[k].stored ? files[k].size() : enc[k].packed.size();
        printf("level,%d,%llu,%llu,%.3f,%.2f\n", level, (unsigned long long)total, (unsigned long long)packed, t,
               MBps(total, t));
        // Shows each level as soon as it is done, even when the output goes to a pipe.
        fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "decode" && argc >= 4) return Decode(argv[2], argv[3], argc > 4 ? atoi(argv[4]) : 5);
    // decode_entries.cpp reads these five numbers with fscanf, so their order and the spaces
    // between them must stay in step with it.
    if (what == "entries" && argc >= 3) {
        // offset, packed and unpacked size, solid, stored: for decoding harnesses of other builds.
        for (const Entry& e : ReadEntries(argv[2]))
            printf("%zu %u %u %d %d\n", e.offset, e.packed, e.unpacked, (int)e.solid, (int)e.stored);
        return 0;
    }
    if (what == "crc" && argc >= 3) return Crc(argv[2], argc > 3 ? atoi(argv[3]) : 5);
    if (what == "levels" && argc >= 4) return Levels(argv[2], argc - 3, argv + 3);
    fprintf(stderr,
            "usage: bench_payload decode SETUP.EXE PAYLOAD.TAR.GZ [RUNS]\n"
            "       bench_payload crc PAYLOAD.TAR [RUNS]\n"
            "       bench_payload levels PAYLOAD.TAR LEVEL...\n");
    return 2;
}
