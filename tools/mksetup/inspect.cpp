// mksetup list and mksetup test: the setup program's own reader walks the archive and its own
// decoder decodes every entry, so what passes here is what the setup program will install.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "commands.h"
#include "console.h"
#include "extract/archive_reader.h"
#include "extract/context.h"
#include "extract/driver.h"

namespace {

enum { WantedBlocks = WantStopAtSubBlock | BlockFile };

// An opened installer with its archive found, positioned at the first block.
struct Installer {
    ExtractContext* ctx = nullptr;
    long long fileSize = 0;

    ~Installer() {
        if (!ctx) return;
        FreeAndClear(ctx->window);
        FileClose(ctx->archiveFile);
        FreeAndClear(ctx);
    }

    bool Open(const std::string& path) {
        ctx = (ExtractContext*)AllocZeroed(sizeof(ExtractContext));
        if (!ctx) {
            PrintError("out of memory");
            return false;
        }
        ctx->archivePath = path.c_str();
        BindDecoderChannel(ctx);
        BuildCrcTable(ctx);
        ctx->archiveFile = FileOpenShared(path.c_str(), "rb", 1);
        if (!ctx->archiveFile) {
            PrintError("cannot open '" + path + "': " + strerror(errno));
            return false;
        }
        fseek(ctx->archiveFile, 0, SEEK_END);
        fileSize = ftell(ctx->archiveFile);
        fseek(ctx->archiveFile, 0, SEEK_SET);
        if (FindArchive(ctx) == NoArchive) {
            PrintError("no archive found in '" + path + "' where the setup program looks for it");
            return false;
        }
        FileSeek(ctx->archiveFile, (int32_t)ctx->mainHeader.headerSize - ctx->mainHeaderRead, SeekFromCurrent);
        return true;
    }

    const char* KindText() const {
        switch (ctx->searchResult) {
        case PlainArchive: return "bare archive";
        case VolumeArchive: return "volume of a multi-volume archive";
        case SelfExtractingArchive: return "installer";
        default: return "archive";
        }
    }
};

std::string Attributes(uint32_t a) {
    std::string s = ".....";
    if (a & AttrDirectory) s[0] = 'D';
    if (a & AttrReadOnly) s[1] = 'R';
    if (a & AttrHidden) s[2] = 'H';
    if (a & AttrSystem) s[3] = 'S';
    if (a & AttrArchive) s[4] = 'A';
    return s;
}

std::string Method(const FileHeader& h) {
    if (h.attributes & (AttrDirectory | AttrVolumeLabel)) return "folder";
    if (h.method == MethodStored) return "stored";
    char buf[32];
    snprintf(buf, sizeof(buf), "lz-%d%s", h.method - MethodStored, (h.flags & FileFlagSolid) ? " solid" : "");
    return buf;
}

std::string DateTime(uint32_t dos) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%04u-%02u-%02u %02u:%02u:%02u", (dos >> 25) + 1980, (dos >> 21) & 15, (dos >> 16) & 31,
             (dos >> 11) & 31, (dos >> 5) & 63, (dos & 31) * 2);
    return buf;
}

// Decoding for the test: checksum and count, nothing written.
struct Verifier {
    ExtractContext* ctx;
    uint64_t produced;
};

int32_t VerifyRead(void* channel, uint8_t* buffer, int32_t count) {
    return ReadPacked(static_cast<Verifier*>(channel)->ctx, buffer, count);
}

int32_t VerifyWrite(void* channel, const uint8_t* data, int32_t count) {
    Verifier* v = static_cast<Verifier*>(channel);
    if (count <= 0) return 0;
    int kind = v->ctx->archiveKind == OldArchive ? Checksum16Kind : Crc32Kind;
    v->ctx->fileChecksum = ChecksumUpdate(v->ctx, v->ctx->fileChecksum, data, (uint32_t)count, kind);
    v->produced += (uint32_t)count;
    return count;
}

// The setup program steps over blocks of other types by their sizes without a look inside, so a
// file header whose type byte is damaged makes its entry vanish unnoticed. Such a block's header
// checksum no longer matches: the test checks it (bytes 2 to the header's end, as for every
// header).
bool OtherBlockHeaderIntact(ExtractContext* ctx) {
    const uint32_t size = ctx->blockSummary.headerSize;
    std::string header(size, '\0');
    FileSeek(ctx->archiveFile, ctx->blockStart, SeekFromStart);
    bool whole = FileRead(ctx->archiveFile, &header[0], (int32_t)size) == (int32_t)size;
    FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
    if (!whole) return false;
    uint32_t crc = Crc32Update(ctx, 0xFFFFFFFFu, (const uint8_t*)header.data() + 2, size - 2);
    return ctx->blockSummary.checksum == (uint16_t)~crc;
}

}  // namespace

int ListInstaller(const std::string& path) {
    Installer in;
    if (!in.Open(path)) return 1;
    ExtractContext* ctx = in.ctx;
    printf("%s: %s at offset %d\n", path.c_str(), in.KindText(), ctx->archiveStart);
    printf("%10s %10s %6s %-12s %-19s %-5s %-8s %s\n", "Size", "Packed", "Ratio", "Method", "Modified", "Attr", "CRC-32",
           "Name");
    unsigned long long size = 0, packed = 0;
    unsigned entries = 0;
    while (ReadNextBlock(ctx, WantedBlocks) > 0) {
        if (ctx->blockSummary.type == BlockSub) {
            FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
            continue;
        }
        NormaliseAttributes(ctx);
        const FileHeader& h = ctx->fileHeader;
        char ratio[16] = "";
        if (h.unpackedSize) snprintf(ratio, sizeof(ratio), "%5.1f%%", 100.0 * h.packedSize / h.unpackedSize);
        printf("%10u %10u %6s %-12s %-19s %-5s %08X %s\n", h.unpackedSize, h.packedSize, ratio, Method(h).c_str(),
               DateTime(h.dateTime).c_str(), Attributes(h.attributes).c_str(), h.fileChecksum,
               ConsoleName(ctx->entryName).c_str());
        size += h.unpackedSize;
        packed += h.packedSize;
        entries++;
        FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
    }
    char ratio[16] = "";
    if (size) snprintf(ratio, sizeof(ratio), "%5.1f%%", 100.0 * (double)packed / (double)size);
    printf("%10llu %10llu %6s %u entries\n", size, packed, ratio, entries);
    return 0;
}

int TestInstaller(const std::string& path) {
    Installer in;
    if (!in.Open(path)) return 1;
    ExtractContext* ctx = in.ctx;
    ctx->window = (uint8_t*)AllocZeroed(LzWindowSize);
    if (!ctx->window) {
        PrintError("out of memory");
        return 1;
    }
    Verifier verifier{ctx, 0};
    ctx->decoder.channel = &verifier;
    ctx->decoder.readPacked = VerifyRead;
    ctx->decoder.writeOutput = VerifyWrite;

    unsigned failures = 0, entries = 0;
    unsigned long long bytes = 0;
    auto fail = [&](const std::string& what) {
        PrintError(ConsoleName(ctx->entryName) + ": " + what);
        failures++;
    };
    if (ctx->mainHeaderDamaged) {
        PrintError("the archive's main header checksum does not match");
        failures++;
    }
    ProgressBar progress("testing");
    bool first = true;
    // Every block is looked at (wanted 0), then a file block is read again as the setup program
    // reads it.
    while (ReadNextBlock(ctx, 0) > 0) {
        if (ctx->blockSummary.type != BlockFile) {
            if (!OtherBlockHeaderIntact(ctx)) {
                char what[96];
                snprintf(what, sizeof what, "block of type 0x%02X at offset %d: header checksum does not match",
                         ctx->blockSummary.type, ctx->blockStart);
                PrintError(what);
                failures++;
            }
            continue;
        }
        if (ReadNextBlock(ctx, WantedBlocks) <= 0) break;
        NormaliseAttributes(ctx);
        const FileHeader& h = ctx->fileHeader;
        entries++;
        if (first && (h.flags & FileFlagContinued)) {
            fail("continues from an earlier volume; the setup program stops here");
            break;
        }
        first = false;
        if (ctx->fileHeaderDamaged) fail("header checksum does not match");
        if (IsUnsafeEntryName(ctx->entryName)) fail("the setup program refuses this name");
        bool versionOk = h.version >= MinEntryVersion && h.version <= MaxEntryVersion;
        if (!versionOk) fail("version " + std::to_string(h.version) + " cannot be installed");
        if (h.attributes & (AttrVolumeLabel | AttrDirectory)) {
            FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
            continue;
        }
        if (h.flags & FileFlagEncrypted) fail("encrypted");

        FileSeek(ctx->archiveFile, (int32_t)((uint32_t)ctx->nextBlock - h.packedSize), SeekFromStart);
        ctx->fileChecksum = ctx->archiveKind == OldArchive ? 0 : 0xFFFFFFFFu;
        ctx->remainingPacked = (int32_t)h.packedSize;
        ctx->remainingUnpacked = (int32_t)h.unpackedSize;
        ctx->inputFile = ctx->archiveFile;
        ctx->outputFile = nullptr;
        ctx->skipOutput = 0;
        verifier.produced = 0;
        bool decoded = true;
        if (h.method == MethodStored) {
            // As CopyStoredEntry reads it: at most the unpacked size counts.
            uint8_t buffer[CopyBufferSize];
            for (;;) {
                int32_t got = ReadPacked(ctx, buffer, CopyBufferSize);
                if (got <= 0) break;
                int32_t n = got < ctx->remainingUnpacked ? got : ctx->remainingUnpacked;
                if (n > 0) {
                    VerifyWrite(&verifier, buffer, n);
                    ctx->remainingUnpacked -= n;
                }
            }
        } else if (h.version >= MinLzVersion) {
            ctx->decoder.remainingUnpacked = ctx->remainingUnpacked;
            DecodeLzEntry(&ctx->decoder, ctx->window, h.flags & FileFlagSolid);
        } else {
            decoded = false;
            if (versionOk) fail("compressed with a method version the setup program does not decode");
        }
        FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
        if (decoded) {
            uint32_t expected = ctx->archiveKind == OldArchive ? h.fileChecksum : ~h.fileChecksum;
            if (verifier.produced != h.unpackedSize)
                fail("decodes to " + std::to_string(verifier.produced) + " bytes instead of " +
                     std::to_string(h.unpackedSize));
            else if (ctx->fileChecksum != expected) fail("checksum does not match");
        }
        bytes += verifier.produced;
        progress.Update((unsigned long long)ctx->nextBlock, (unsigned long long)in.fileSize);
    }
    progress.Done();
    // The walk ends at the first block it cannot read; that must be the end of the file. A last
    // block that claims more bytes than the file holds was cut, even when its entry still
    // decoded (the bytes lost held only padding bits).
    if ((long long)ctx->blockStart < in.fileSize) {
        PrintError("the archive ends with " + std::to_string(in.fileSize - (long long)ctx->blockStart) +
                   " bytes that are not a complete block (truncated or damaged)");
        failures++;
    } else if ((long long)ctx->blockStart > in.fileSize) {
        PrintError("the last block runs " + std::to_string((long long)ctx->blockStart - in.fileSize) +
                   " bytes past the end of the file (truncated)");
        failures++;
    }
    if (entries == 0) {
        PrintError("the archive holds no entries");
        failures++;
    }
    if (failures) {
        PrintError(path + ": " + std::to_string(failures) + " problem" + (failures == 1 ? "" : "s") + " found");
        return 1;
    }
    printf("%s: %u entries, %llu bytes, every checksum correct\n", path.c_str(), entries, bytes);
    return 0;
}
