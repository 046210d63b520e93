// Finding the archive behind the program image and walking its blocks. The layout is drawn in
// archive_format.h. Every field is decoded byte by byte, low byte first, so nothing here depends
// on structure packing or the machine's byte order.
#include "extract/archive_reader.h"

#include <string.h>

namespace {

// The stored checksum is the low 16 bits of the complete CRC (the complement of the running one).
inline bool HeaderChecksumMatches(uint16_t stored, uint32_t running) {
    return stored == (uint16_t)~running;
}

int32_t CurrentPosition(FILE* f) {
    return (int32_t)ftell(f);
}

// Reads the main header behind an accepted candidate; false when it cannot be read in full.
bool ReadMainHeaderAt(ExtractContext* ctx, int32_t offset, bool withMarker) {
    FileSeek(ctx->archiveFile, offset, SeekFromStart);
    if (withMarker && FileRead(ctx->archiveFile, ctx->markerBytes, MarkerBlockSize) != MarkerBlockSize) return false;
    return ReadBlockHeader(ctx, BlockMain) == MainHeaderSize;
}

}  // namespace

void MakeMarkerBlock(uint8_t* out) {
    // Each byte complemented: no byte of this table is within one bit of the marker's, and the
    // mask is read at run time, so the compiler cannot fold the bytes back into a constant.
    static const uint8_t kComplemented[MarkerBlockSize] = {0xAD, 0x9E, 0x8D, 0xDE, 0xE5, 0xF8, 0xFF};
    volatile uint8_t mask = 0xFF;
    for (int i = 0; i < MarkerBlockSize; i++) out[i] = (uint8_t)(kComplemented[i] ^ mask);
}

bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

int ReadBlockHeader(ExtractContext* ctx, int type) {
    uint8_t b[FileHeaderFixedSize];
    int size = type == BlockMain ? MainHeaderSize : FileHeaderFixedSize;
    int got = FileRead(ctx->archiveFile, b, size);
    if (got != size) return got;
    ctx->headerChecksum = Crc32Update(ctx, 0xFFFFFFFFu, b + 2, (uint32_t)size - 2);
    if (type == BlockMain) {
        MainHeader& m = ctx->mainHeader;
        m.checksum = Get16(b);
        m.type = b[2];
        m.flags = Get16(b + 3);
        m.headerSize = Get16(b + 5);
        m.reserved1 = Get16(b + 7);
        m.reserved2 = Get32(b + 9);
    } else {
        FileHeader& f = ctx->fileHeader;
        f.checksum = Get16(b);
        f.type = b[2];
        f.flags = Get16(b + 3);
        f.headerSize = Get16(b + 5);
        f.packedSize = Get32(b + 7);
        f.unpackedSize = Get32(b + 11);
        f.hostSystem = b[15];
        f.fileChecksum = Get32(b + 16);
        f.dateTime = Get32(b + 20);
        f.version = b[24];
        f.method = b[25];
        f.nameLength = Get16(b + 26);
        f.attributes = Get32(b + 28);
    }
    return got;
}

// Format notes: the search buffer holds file offset 7 + i at index i. A candidate is accepted only
// when every byte its test looks at lies within the bytes read; the older signature is tested
// before the marker block at the same candidate, and the first accepted candidate ends the scan.
// The main header checksum between the marker block and the type byte is not tested here.
int FindArchive(ExtractContext* ctx) {
    ctx->searchResult = NoArchive;
    ctx->archiveStart = 0;
    ctx->mainHeaderDamaged = 0;
    ctx->archiveKind = 0;

    if (FileRead(ctx->archiveFile, ctx->markerBytes, MarkerBlockSize) != MarkerBlockSize) return NoArchive;
    uint8_t marker[MarkerBlockSize];
    MakeMarkerBlock(marker);

    if (memcmp(ctx->markerBytes, marker, MarkerBlockSize) == 0) {
        ctx->archiveKind = NewArchive;
        if (ReadBlockHeader(ctx, BlockMain) != MainHeaderSize) return NoArchive;
        ctx->searchResult = (ctx->mainHeader.flags & MainFlagVolume) ? VolumeArchive : PlainArchive;
    } else {
        uint8_t* buf = (uint8_t*)AllocZeroed(SignatureSearchBuffer);
        if (!buf) return NoArchive;
        int32_t n = FileRead(ctx->archiveFile, buf, SignatureSearchBytes);
        const int32_t tagIndex = OldSfxTagOffset - SignatureSearchStart;   // 21
        bool failed = false;
        for (int32_t i = 0; i < n && ctx->searchResult == NoArchive && !failed; i++) {
            const uint8_t* at = (const uint8_t*)memchr(buf + i, marker[0], (size_t)(n - i));
            if (!at) break;
            i = (int32_t)(at - buf);
            int32_t offset = SignatureSearchStart + i;
            if (i + 3 < n && tagIndex + 3 < n && memcmp(at, kOldSignature, 4) == 0 &&
                memcmp(buf + tagIndex, kOldSfxTag, 4) == 0) {
                ctx->archiveKind = OldArchive;
                ctx->archiveStart = offset;
                if (!ReadMainHeaderAt(ctx, offset, false)) {
                    failed = true;
                    break;
                }
                ctx->searchResult = SelfExtractingArchive;
            } else if (i + 9 < n && memcmp(at, marker, MarkerBlockSize) == 0 && at[9] == BlockMain) {
                ctx->archiveKind = NewArchive;
                ctx->archiveStart = offset;
                if (!ReadMainHeaderAt(ctx, offset, true)) {
                    failed = true;
                    break;
                }
                ctx->searchResult = (ctx->mainHeader.flags & MainFlagVolume) ? VolumeArchive : SelfExtractingArchive;
            }
        }
        FreeAndClear(buf);
        if (failed) {
            ctx->searchResult = NoArchive;
            return NoArchive;
        }
        if (ctx->searchResult == NoArchive) return NoArchive;
    }

    ctx->mainHeaderRead = MainHeaderSize;
    if (!HeaderChecksumMatches(ctx->mainHeader.checksum, ctx->headerChecksum)) ctx->mainHeaderDamaged = 1;
    return ctx->searchResult;
}

// Format notes: every block's first 32 bytes are decoded with the file header layout, whatever
// its type. The next block's offset is computed in 32 bits and compared as signed, so a data size
// that would wrap the position (or one past 2 GB) ends the walk instead of moving backwards.
int ReadNextBlock(ExtractContext* ctx, int wanted) {
    ctx->fileHeaderDamaged = 0;
    const FileHeader kept = ctx->fileHeader;
    const int wantedType = wanted & 0xFF;

    for (;;) {
        ctx->blockStart = CurrentPosition(ctx->archiveFile);
        // Past the archive's end lie a signature or bytes that are not the archive's: a header
        // that does not fit before it is the walk's end, as at the end of the file.
        if (ctx->archiveEnd > 0 && (int64_t)ctx->blockStart + FileHeaderFixedSize > ctx->archiveEnd) return 0;
        if (ReadBlockHeader(ctx, BlockFile) != FileHeaderFixedSize) return 0;
        const FileHeader& h = ctx->fileHeader;
        if (h.headerSize < BlockHeaderMinSize) return 0;
        uint32_t next = (uint32_t)ctx->blockStart + h.headerSize;
        if (h.flags & BlockFlagHasData) next += h.packedSize;
        ctx->nextBlock = (int32_t)next;
        if (ctx->nextBlock <= ctx->blockStart) return 0;
        if (wantedType == 0 || h.type == wantedType || (h.type == BlockSub && (wanted & WantStopAtSubBlock))) break;
        FileSeek(ctx->archiveFile, ctx->nextBlock, SeekFromStart);
    }

    FileHeader& h = ctx->fileHeader;
    ctx->blockSummary.checksum = h.checksum;
    ctx->blockSummary.type = h.type;
    ctx->blockSummary.flags = h.flags;
    ctx->blockSummary.headerSize = h.headerSize;
    ctx->blockSummary.dataSize = h.packedSize;

    if (wantedType == 0 || h.type != wantedType) {
        ctx->fileHeader = kept;
        FileSeek(ctx->archiveFile, ctx->blockStart, SeekFromStart);
        return FileHeaderFixedSize;
    }

    if (h.nameLength > MaxEntryName) h.nameLength = MaxEntryName;
    if (ctx->archiveEnd > 0 && (int64_t)ctx->blockStart + FileHeaderFixedSize + h.nameLength > ctx->archiveEnd) return 0;
    if (FileRead(ctx->archiveFile, ctx->entryName, h.nameLength) != h.nameLength) return 0;
    ctx->entryName[h.nameLength] = '\0';

    if (ctx->archiveKind == NewArchive) {
        ctx->headerChecksum = Crc32Update(ctx, ctx->headerChecksum, (const uint8_t*)ctx->entryName, h.nameLength);
        if (!HeaderChecksumMatches(h.checksum, ctx->headerChecksum)) ctx->fileHeaderDamaged = 1;
    }
    FixEntryHeader(ctx);
    return FileHeaderFixedSize + h.nameLength;
}

void FixEntryHeader(ExtractContext* ctx) {
    FileHeader& h = ctx->fileHeader;
    if (h.hostSystem > HostMaxKnown) {
        h.hostSystem = 0;
        h.attributes = (h.flags & FileFlagDirectoryMask) == FileFlagDirectoryMask ? AttrDirectory : AttrArchive;
    }
    for (char* p = ctx->entryName; *p; p++) {
        if (IsPathSeparator(*p)) *p = '\\';
    }
}

void NormaliseAttributes(ExtractContext* ctx) {
    FileHeader& h = ctx->fileHeader;
    if (h.hostSystem > HostMaxKeepsAttributes) {
        h.attributes = (h.flags & FileFlagDirectoryMask) == FileFlagDirectoryMask ? AttrDirectory : AttrArchive;
    }
}
