// The archive record, the PE certificate table and the walk's bound. Every value read here comes
// from the installer file and is treated as untrusted: offsets are checked against the file's
// size before they are used, in 64 bits where a sum could pass 2 GB.
#include "extract/archive_check.h"

#include <string.h>

#include "extract/archive_reader.h"

namespace {

// The check's read: large enough that stdio's own buffer is bypassed and the CRC runs over long
// runs; allocated once per check.
enum { CheckReadBytes = 256 * 1024 };

// PE layout, fixed by the format.
enum {
    DosNewHeaderOffset = 0x3C,       // e_lfanew
    PeSignatureSize = 4,             // "PE\0\0"
    CoffHeaderSize = 20,
    CoffOptionalSizeOffset = 16,     // SizeOfOptionalHeader, within the COFF header
    OptionalMagicPe32 = 0x10B,
    OptionalMagicPe32Plus = 0x20B,
    DirectoryCountPe32 = 92,         // NumberOfRvaAndSizes
    DirectoriesPe32 = 96,
    DirectoryCountPe32Plus = 108,
    DirectoriesPe32Plus = 112,
    SecurityDirectory = 4,           // its address is a file offset, not an RVA
    DirectoryEntrySize = 8,
    OptionalHeaderReadBytes = DirectoriesPe32Plus + (SecurityDirectory + 1) * DirectoryEntrySize,
};

int32_t FileSize(FILE* f) {
    if (fseek(f, 0, SEEK_END) != 0) return 0;
    long size = ftell(f);
    if (size < 0) return 0;
    return size > 0x7FFFFFFFL ? 0x7FFFFFFF : (int32_t)size;
}

// Reads count bytes at offset; false when the file does not hold them all.
bool ReadAt(FILE* f, int64_t offset, uint8_t* buffer, int32_t count) {
    if (offset < 0 || offset > 0x7FFFFFFF) return false;
    FileSeek(f, (int32_t)offset, SeekFromStart);
    return FileRead(f, buffer, count) == count;
}

// The bytes from `from` to `to` are all zero (the signature's alignment).
bool ZeroBetween(FILE* f, int32_t from, int32_t to) {
    uint8_t pad[SignatureAlignment];
    int32_t n = to - from;
    if (n < 0 || n >= SignatureAlignment) return false;
    if (!ReadAt(f, from, pad, n)) return false;
    for (int32_t i = 0; i < n; i++)
        if (pad[i]) return false;
    return true;
}

// Offset of the main header, where the record lives; -1 for the older archives, which never
// carry one.
int64_t MainHeaderStart(const ExtractContext* ctx) {
    if (ctx->archiveKind != NewArchive) return -1;
    return (int64_t)ctx->archiveStart + MarkerBlockSize;
}

// Back to where FindArchive left the file: behind the main header's 13 bytes.
void RestorePosition(ExtractContext* ctx) {
    int64_t main = ctx->archiveKind == NewArchive ? (int64_t)ctx->archiveStart + MarkerBlockSize : ctx->archiveStart;
    FileSeek(ctx->archiveFile, (int32_t)(main + ctx->mainHeaderRead), SeekFromStart);
}

// The length and CRC of an intact record; false when the main header claims a record that
// does not hold. *claimed tells whether it claims one at all.
bool ReadRecord(ExtractContext* ctx, int32_t fileSize, bool* claimed, uint32_t* length, uint32_t* crc) {
    *claimed = false;
    const int64_t main = MainHeaderStart(ctx);
    if (main < 0) return false;
    uint8_t r[RecordSize];
    bool got = ReadAt(ctx->archiveFile, main + RecordOffset, r, RecordSize);
    bool magic = got && memcmp(r, kRecordMagic, sizeof kRecordMagic) == 0;
    // The header size is covered by the main header's checksum and the magic by the record's
    // check: a flip in either still leaves the other to claim the record.
    *claimed = magic || ctx->mainHeader.headerSize == RecordedMainHeaderSize;
    if (!*claimed || !got) return false;
    uint32_t check = ~Crc32Update(ctx, 0xFFFFFFFFu, r, RecordCheckOffset - RecordOffset);
    if (!magic || check != Get32(r + (RecordCheckOffset - RecordOffset))) return false;
    if (ctx->mainHeader.headerSize < RecordedMainHeaderSize) return false;
    *length = Get32(r + (RecordLengthOffset - RecordOffset));
    *crc = Get32(r + (RecordCrcOffset - RecordOffset));
    const int64_t end = (int64_t)ctx->archiveStart + *length;
    return *length >= (uint32_t)(MarkerBlockSize + ctx->mainHeader.headerSize) && end <= fileSize;
}

// CRC-32 of the archive's bytes with the record's length, CRC and check taken as zero.
bool ArchiveCrcMatches(ExtractContext* ctx, uint32_t length, uint32_t expected) {
    uint8_t* buffer = (uint8_t*)AllocZeroed(CheckReadBytes);
    if (!buffer) return false;
    const int64_t start = ctx->archiveStart;
    const int64_t zeroFrom = MainHeaderStart(ctx) + RecordLengthOffset;
    const int64_t zeroTo = zeroFrom + RecordZeroedBytes;
    uint32_t crc = 0xFFFFFFFFu;
    bool whole = true;
    FileSeek(ctx->archiveFile, (int32_t)start, SeekFromStart);
    for (int64_t at = start, end = start + length; at < end;) {
        int32_t want = end - at < CheckReadBytes ? (int32_t)(end - at) : (int32_t)CheckReadBytes;
        int32_t got = FileRead(ctx->archiveFile, buffer, want);
        if (got != want) {
            whole = false;
            break;
        }
        for (int64_t z = zeroFrom > at ? zeroFrom : at; z < zeroTo && z < at + got; z++) buffer[z - at] = 0;
        crc = Crc32Update(ctx, crc, buffer, (uint32_t)got);
        at += got;
    }
    FreeAndClear(buffer);
    return whole && ~crc == expected;
}

int Bounds(ExtractContext* ctx, uint32_t* length, uint32_t* crc) {
    FILE* f = ctx->archiveFile;
    const int32_t fileSize = FileSize(f);
    ctx->certificateStart = 0;
    ctx->certificateSize = 0;
    int32_t certStart = 0, certSize = 0;
    bool signature = FindCertificateTable(f, fileSize, &certStart, &certSize) && certStart > ctx->archiveStart;
    if (signature) {
        ctx->certificateStart = certStart;
        ctx->certificateSize = certSize;
    }

    bool claimed = false;
    bool intact = ReadRecord(ctx, fileSize, &claimed, length, crc);
    int state = RecordNone;
    if (!claimed) {
        ctx->archiveEnd = signature ? certStart : fileSize;
    } else if (!intact) {
        state = RecordDamaged;
        ctx->archiveEnd = fileSize;
    } else {
        const int32_t end = ctx->archiveStart + (int32_t)*length;
        // Behind the recorded end: nothing, or the signature after its alignment.
        bool onlySignature = end == fileSize ||
                             (signature && certStart >= end && ZeroBetween(f, end, certStart) &&
                              (int64_t)certStart + certSize == fileSize);
        state = onlySignature ? RecordIntact : RecordDamaged;
        ctx->archiveEnd = end;
    }
    ctx->recordState = state;
    RestorePosition(ctx);
    return state;
}

}  // namespace

bool FindCertificateTable(FILE* file, int32_t fileSize, int32_t* start, int32_t* size) {
    *start = 0;
    *size = 0;
    uint8_t dos[DosNewHeaderOffset + 4];
    if (!ReadAt(file, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const int64_t pe = Get32(dos + DosNewHeaderOffset);
    uint8_t head[PeSignatureSize + CoffHeaderSize];
    if (pe + (int64_t)sizeof head > fileSize || !ReadAt(file, pe, head, sizeof head)) return false;
    if (memcmp(head, "PE\0\0", PeSignatureSize) != 0) return false;
    const uint32_t optionalSize = Get16(head + PeSignatureSize + CoffOptionalSizeOffset);
    uint8_t opt[OptionalHeaderReadBytes];
    memset(opt, 0, sizeof opt);
    const int64_t optAt = pe + (int64_t)sizeof head;
    int32_t avail = optionalSize < sizeof opt ? (int32_t)optionalSize : (int32_t)sizeof opt;
    if (avail < 2 || optAt + avail > fileSize || !ReadAt(file, optAt, opt, avail)) return false;
    uint32_t countAt, dirsAt;
    switch (Get16(opt)) {
    case OptionalMagicPe32: countAt = DirectoryCountPe32; dirsAt = DirectoriesPe32; break;
    case OptionalMagicPe32Plus: countAt = DirectoryCountPe32Plus; dirsAt = DirectoriesPe32Plus; break;
    default: return false;
    }
    const uint32_t entryAt = dirsAt + SecurityDirectory * DirectoryEntrySize;
    if (entryAt + DirectoryEntrySize > (uint32_t)avail || Get32(opt + countAt) <= SecurityDirectory) return false;
    const uint32_t at = Get32(opt + entryAt);
    const uint32_t bytes = Get32(opt + entryAt + 4);
    if (at == 0 || bytes == 0 || (int64_t)at + bytes > fileSize) return false;
    *start = (int32_t)at;
    *size = (int32_t)bytes;
    return true;
}

int ReadArchiveBounds(ExtractContext* ctx) {
    uint32_t length = 0, crc = 0;
    return Bounds(ctx, &length, &crc);
}

int CheckArchiveRecord(ExtractContext* ctx) {
    uint32_t length = 0, crc = 0;
    int state = Bounds(ctx, &length, &crc);
    if (state == RecordIntact && !ArchiveCrcMatches(ctx, length, crc)) state = RecordDamaged;
    ctx->recordState = state;
    RestorePosition(ctx);
    return state;
}

int CheckInstaller(const char* path) {
    ExtractContext* ctx = (ExtractContext*)AllocZeroed(sizeof(ExtractContext));
    if (!ctx) return InstallerNoArchive;
    BuildCrcTable(ctx);
    int result = InstallerNoArchive;
    ctx->archiveFile = FileOpenShared(path, "rb", 1);
    if (ctx->archiveFile && FindArchive(ctx) != NoArchive) {
        switch (CheckArchiveRecord(ctx)) {
        case RecordIntact: result = InstallerChecked; break;
        case RecordNone: result = InstallerNoRecord; break;
        default: result = InstallerDamaged; break;
        }
    }
    FileClose(ctx->archiveFile);
    FreeAndClear(ctx);
    return result;
}
