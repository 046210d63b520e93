// mksetup list and mksetup test: the setup program's own reader walks the archive and its own
// decoder decodes every entry, so what passes here is what the setup program will install.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "commands.h"
#include "console.h"
#include "extract/archive_check.h"
#include "extract/archive_reader.h"
#include "extract/context.h"
#include "extract/driver.h"

namespace {

// An opened installer with its archive found and its record checked (list and test state the
// same facts), positioned at the first block. The walk is the setup program's (driver.h); only the archive's opening differs, so that
// a damaged installer can still be listed and its entries tested.
struct Installer {
    ExtractContext* ctx = nullptr;
    long long fileSize = 0;
    int record = RecordNone;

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
            if (ImageNamesArchive(ctx->archiveFile))
                PrintError("'" + path + "' is damaged: its program image says where its archive is, and none is there");
            else
                PrintError("no archive found in '" + path + "' where the setup program looks for it");
            return false;
        }
        record = CheckArchiveRecord(ctx);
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

    // The record's verdict in the words both commands use.
    std::string WholeArchive() const {
        switch (record) {
        case RecordIntact:
            if (ctx->recordForm == FormInstaller)
                return "checked (the whole installer, " + std::to_string((long long)ctx->archiveEnd) +
                       " bytes, CRC-32 correct)";
            return "checked (" + std::to_string((long long)ctx->archiveEnd - ctx->archiveStart) +
                   " bytes, CRC-32 correct; an older record: the program image is not covered)";
        case RecordDamaged:
            return "damaged (cut short, longer than recorded or altered; the setup program refuses it)";
        default: return "no record (made without one; a cut or altered installer cannot be told)";
        }
    }

    std::string Signature() const {
        if (!ctx->certificateStart) return "none";
        return "Authenticode certificate table, " + std::to_string(ctx->certificateSize) + " bytes at offset " +
               std::to_string(ctx->certificateStart) + " (not verified here)";
    }

    // Where the walk must end: the recorded end, or the signature's start after its alignment
    // padding, or the end of the file.
    bool EndsWhereItShould(int32_t walkEnd, std::string* why) const {
        const long long end = ctx->archiveEnd > 0 ? ctx->archiveEnd : fileSize;
        if (walkEnd == end) return true;
        if (walkEnd < end && record == RecordNone && ctx->certificateStart == end &&
            end - walkEnd < SignatureAlignment && ZeroBytes(walkEnd, (int32_t)end))
            return true;
        if (walkEnd < end) {
            *why = "the archive ends with " + std::to_string(end - walkEnd) +
                   " bytes that are not a complete block (truncated or damaged)";
        } else {
            *why = "the last block runs " + std::to_string(walkEnd - end) + " bytes past the end of the " +
                   (ctx->archiveEnd > 0 && ctx->archiveEnd < fileSize ? "archive" : "file") + " (truncated)";
        }
        return false;
    }

    bool ZeroBytes(int32_t from, int32_t to) const {
        FileSeek(ctx->archiveFile, from, SeekFromStart);
        for (int32_t i = from; i < to; i++)
            if (fgetc(ctx->archiveFile) != 0) return false;
        return true;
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
    printf("whole archive: %s; signature: %s\n", in.WholeArchive().c_str(), in.Signature().c_str());
    printf("%10s %10s %6s %-12s %-19s %-5s %-8s %s\n", "Size", "Packed", "Ratio", "Method", "Modified", "Attr", "CRC-32",
           "Name");
    unsigned long long size = 0, packed = 0;
    unsigned entries = 0;
    while (NextEntry(ctx, nullptr)) {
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
    AdoptZeroedWindow(&ctx->decoder, ctx->window);

    unsigned failures = 0, entries = 0;
    unsigned long long bytes = 0;
    auto fail = [&](const std::string& what) {
        PrintError(ConsoleName(ctx->entryName) + ": " + what);
        failures++;
    };
    printf("%s: whole archive: %s\n", path.c_str(), in.WholeArchive().c_str());
    if (ctx->certificateStart) printf("%s: signature: %s\n", path.c_str(), in.Signature().c_str());
    if (in.record == RecordDamaged) {
        PrintError("whole archive: damaged");
        failures++;
    }
    if (ctx->mainHeaderDamaged) {
        PrintError("the archive's main header checksum does not match");
        failures++;
    }
    ProgressBar progress("testing");
    struct OtherBlocks {
        unsigned* failures;
        static void Seen(void* owner, ExtractContext* c) {
            if (OtherBlockHeaderIntact(c)) return;
            char what[96];
            snprintf(what, sizeof what, "block of type 0x%02X at offset %d: header checksum does not match",
                     c->blockSummary.type, c->blockStart);
            PrintError(what);
            (*static_cast<OtherBlocks*>(owner)->failures)++;
        }
    } others{&failures};
    // Every block is looked at, not only those the setup program stops at.
    const WalkObserver observer{&others, OtherBlocks::Seen};
    bool first = true;
    while (NextEntry(ctx, &observer)) {
        const FileHeader& h = ctx->fileHeader;
        entries++;
        const unsigned faults = EntryFaults(ctx, first);
        if (faults & EntryContinued) {
            fail("continues from an earlier volume; the setup program stops here");
            break;
        }
        first = false;
        if (ctx->fileHeaderDamaged) fail("header checksum does not match");
        if (faults & EntryUnsafeName) fail("the setup program refuses this name");
        if (faults & EntryBadVersion) fail("version " + std::to_string(h.version) + " cannot be installed");
        if (!EntryHasData(ctx)) {
            FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
            continue;
        }
        if (h.flags & FileFlagEncrypted) fail("encrypted");
        if (!EntryDecodable(ctx) && !(faults & EntryBadVersion))
            fail("compressed with a method version the setup program does not decode");
        DecodeEntry(ctx, nullptr, true);
        if (EntryDecodable(ctx)) {
            if (ctx->unpackedSeen != h.unpackedSize)
                fail("decodes to " + std::to_string(ctx->unpackedSeen) + " bytes instead of " +
                     std::to_string(h.unpackedSize));
            else if (!EntryChecksumMatches(ctx)) fail("checksum does not match");
        }
        bytes += ctx->unpackedSeen;
        progress.Update((unsigned long long)ctx->nextBlock, (unsigned long long)in.fileSize);
    }
    progress.Done();
    // The walk ends at the first block it cannot read; that must be the archive's end. A last
    // block that claims more bytes than the archive holds was cut, even when its entry still
    // decoded (the bytes lost held only padding bits).
    std::string why;
    if (!in.EndsWhereItShould(ctx->blockStart, &why)) {
        PrintError(why);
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
