// The archive record, the PE certificate table and the walk's bound. Every value read here comes
// from the installer file and is treated as untrusted: offsets are checked against the file's
// size before they are used, in 64 bits where a sum could pass 2 GB.
#include "extract/archive_check.h"

#include <string.h>

#include "extract/archive_reader.h"
#include "extract/driver.h"

namespace {

// The check's read: large enough that stdio's own buffer is bypassed and the CRC runs over long
// runs; allocated once per check.
enum { CheckReadBytes = 256 * 1024 };

// PE layout, fixed by the format.
enum {
    DosNewHeaderOffset = 0x3C,       // e_lfanew
    PeSignatureSize = 4,             // "PE\0\0"
    CoffHeaderSize = 20,
    CoffSectionCountOffset = 2,      // NumberOfSections, within the COFF header
    CoffOptionalSizeOffset = 16,     // SizeOfOptionalHeader, within the COFF header
    OptionalMagicPe32 = 0x10B,
    OptionalMagicPe32Plus = 0x20B,
    OptionalChecksumOffset = 64,     // CheckSum, in PE32 and PE32+ alike
    DirectoryCountPe32 = 92,         // NumberOfRvaAndSizes
    DirectoriesPe32 = 96,
    DirectoryCountPe32Plus = 108,
    DirectoriesPe32Plus = 112,
    SecurityDirectory = 4,           // its address is a file offset, not an RVA
    DirectoryEntrySize = 8,
    OptionalHeaderReadBytes = DirectoriesPe32Plus + (SecurityDirectory + 1) * DirectoryEntrySize,
    SectionHeaderSize = 40,
    SectionRawSizeOffset = 16,       // SizeOfRawData, then PointerToRawData
    MaxSections = 96,                // the loader's own limit
};

// What the program image's headers say, read from untrusted bytes. Offsets of fields are 0 when
// the file does not hold them.
struct ImageLayout {
    int32_t checksumAt;       // the PE checksum field
    uint32_t checksum;
    int32_t certEntryAt;      // the certificate-table entry of the data directory
    uint32_t certAt, certBytes;
    int64_t overlayStart;     // end of the sections' raw data; -1 when the image has none
    bool stamped;             // mksetup's stamp: the archive must be at stampStart
    uint32_t stampStart;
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

void ReadImageLayout(FILE* f, int32_t fileSize, ImageLayout* image) {
    memset(image, 0, sizeof *image);
    image->overlayStart = -1;
    uint8_t dos[DosNewHeaderOffset + 4];
    if (!ReadAt(f, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return;
    image->stamped = memcmp(dos + ImageStampOffset, kImageStamp, sizeof kImageStamp) == 0;
    image->stampStart = Get32(dos + ImageStampOffset + sizeof kImageStamp);
    const int64_t pe = Get32(dos + DosNewHeaderOffset);
    uint8_t head[PeSignatureSize + CoffHeaderSize];
    if (pe + (int64_t)sizeof head > fileSize || !ReadAt(f, pe, head, sizeof head)) return;
    if (memcmp(head, "PE\0\0", PeSignatureSize) != 0) return;
    const uint32_t sections = Get16(head + PeSignatureSize + CoffSectionCountOffset);
    const uint32_t optionalSize = Get16(head + PeSignatureSize + CoffOptionalSizeOffset);
    uint8_t opt[OptionalHeaderReadBytes];
    memset(opt, 0, sizeof opt);
    const int64_t optAt = pe + (int64_t)sizeof head;
    int32_t avail = optionalSize < sizeof opt ? (int32_t)optionalSize : (int32_t)sizeof opt;
    if (avail < 2 || optAt + avail > fileSize || !ReadAt(f, optAt, opt, avail)) return;
    uint32_t countAt, dirsAt;
    switch (Get16(opt)) {
    case OptionalMagicPe32: countAt = DirectoryCountPe32; dirsAt = DirectoriesPe32; break;
    case OptionalMagicPe32Plus: countAt = DirectoryCountPe32Plus; dirsAt = DirectoriesPe32Plus; break;
    default: return;
    }
    if (OptionalChecksumOffset + 4 <= avail) {
        image->checksumAt = (int32_t)(optAt + OptionalChecksumOffset);
        image->checksum = Get32(opt + OptionalChecksumOffset);
    }
    const uint32_t entryAt = dirsAt + SecurityDirectory * DirectoryEntrySize;
    if (entryAt + DirectoryEntrySize <= (uint32_t)avail && Get32(opt + countAt) > SecurityDirectory) {
        image->certEntryAt = (int32_t)(optAt + entryAt);
        image->certAt = Get32(opt + entryAt);
        image->certBytes = Get32(opt + entryAt + 4);
    }
    // The overlay starts where the last section's raw data ends: what follows is no part of the
    // image the loader maps.
    if (sections == 0 || sections > MaxSections) return;
    int64_t end = 0;
    for (uint32_t i = 0; i < sections; i++) {
        uint8_t sec[SectionHeaderSize];
        if (!ReadAt(f, optAt + optionalSize + (int64_t)i * SectionHeaderSize, sec, SectionHeaderSize)) return;
        const uint32_t raw = Get32(sec + SectionRawSizeOffset);
        const int64_t sectionEnd = (int64_t)Get32(sec + SectionRawSizeOffset + 4) + raw;
        if (raw && sectionEnd > end) end = sectionEnd;
    }
    if (end > 0) image->overlayStart = end;
}

// The certificate table is a real one: 8-byte aligned, ending exactly at the end of the file,
// beginning after `after`. A bogus entry (pointing into the archive, say) bounds nothing.
bool RealCertificateTable(const ImageLayout& image, int32_t fileSize, int64_t after) {
    return image.certAt != 0 && image.certBytes != 0 && image.certAt % SignatureAlignment == 0 &&
           (int64_t)image.certAt + image.certBytes == fileSize && (int64_t)image.certAt > after;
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

struct Record {
    int form;
    bool intact;
    uint32_t start, length, crc;   // start: the installer record only; length: as stored
};

// The record's own check over its bytes from the magic on, with the magic as it should be.
bool RecordCheckHolds(ExtractContext* ctx, const uint8_t* r, const uint8_t* magic, int checkAt) {
    uint8_t copy[InstallerRecordSize];
    memcpy(copy, r, (size_t)checkAt + 4);
    memcpy(copy, magic, 4);
    return ~Crc32Update(ctx, 0xFFFFFFFFu, copy, (uint32_t)checkAt) == Get32(copy + checkAt);
}

// Which record the main header claims and whether it holds in itself.
void ReadRecord(ExtractContext* ctx, int32_t fileSize, Record* rec) {
    memset(rec, 0, sizeof *rec);
    const int64_t main = MainHeaderStart(ctx);
    if (main < 0) return;
    uint8_t r[InstallerRecordSize];
    memset(r, 0, sizeof r);
    int64_t avail = fileSize - (main + RecordOffset);
    int32_t got = avail <= 0 ? 0 : avail < InstallerRecordSize ? (int32_t)avail : (int32_t)InstallerRecordSize;
    if (got > 0 && !ReadAt(ctx->archiveFile, main + RecordOffset, r, got)) got = 0;
    const uint32_t size = ctx->mainHeader.headerSize;
    const int installerCheck = InstallerRecordCheckOffset - RecordOffset;   // 16
    const int archiveCheck = RecordCheckOffset - RecordOffset;              // 12
    const bool installerMagic = got >= 4 && memcmp(r, kInstallerRecordMagic, 4) == 0;
    const bool archiveMagic = got >= 4 && memcmp(r, kRecordMagic, 4) == 0;
    // A header of a record's size without its magic is a record only when the rest of the
    // record checks out with the magic put back: a damaged magic. Any other longer main header
    // is another writer's, skipped whole as the format says.
    if (installerMagic || (size == InstallerRecordHeaderSize && got == InstallerRecordSize &&
                           RecordCheckHolds(ctx, r, kInstallerRecordMagic, installerCheck))) {
        rec->form = FormInstaller;
        rec->intact = installerMagic && got == InstallerRecordSize && size == InstallerRecordHeaderSize &&
                      RecordCheckHolds(ctx, r, kInstallerRecordMagic, installerCheck);
        rec->start = Get32(r + (InstallerRecordStartOffset - RecordOffset));
        rec->length = Get32(r + (InstallerRecordLengthOffset - RecordOffset));
        rec->crc = Get32(r + (InstallerRecordCrcOffset - RecordOffset));
        rec->intact = rec->intact && rec->start == (uint32_t)ctx->archiveStart &&
                      rec->length >= (uint32_t)main + InstallerRecordHeaderSize && rec->length <= (uint32_t)fileSize;
    } else if (archiveMagic || (size == RecordedMainHeaderSize && got >= RecordSize &&
                                RecordCheckHolds(ctx, r, kRecordMagic, archiveCheck))) {
        rec->form = FormArchive;
        rec->intact = archiveMagic && got >= RecordSize && size >= RecordedMainHeaderSize &&
                      RecordCheckHolds(ctx, r, kRecordMagic, archiveCheck);
        rec->length = Get32(r + (RecordLengthOffset - RecordOffset));
        rec->crc = Get32(r + (RecordCrcOffset - RecordOffset));
        rec->intact = rec->intact && rec->length >= (uint32_t)(MarkerBlockSize + size) &&
                      (int64_t)ctx->archiveStart + rec->length <= fileSize;
    }
}

// A byte range that counts as zero in a record's CRC.
struct ZeroRange {
    int64_t from, to;
};

// The CRC-32 of the bytes from `start` to `end` with the ranges taken as zero, and (when
// peSum is given) the PE checksum of the whole file, its checksum field taken as zero.
bool RecordCrcMatches(ExtractContext* ctx, int64_t start, int64_t end, const ZeroRange* zero, int zeroCount,
                      uint32_t expected, int64_t checksumAt, int32_t fileSize, uint32_t* peSum) {
    uint8_t* buffer = (uint8_t*)AllocZeroed(CheckReadBytes);
    if (!buffer) return false;
    const int64_t readEnd = peSum ? fileSize : end;
    uint32_t crc = 0xFFFFFFFFu;
    uint32_t sum = 0;
    bool whole = true;
    FileSeek(ctx->archiveFile, (int32_t)start, SeekFromStart);
    for (int64_t at = start; at < readEnd;) {
        int32_t want = readEnd - at < CheckReadBytes ? (int32_t)(readEnd - at) : (int32_t)CheckReadBytes;
        int32_t got = FileRead(ctx->archiveFile, buffer, want);
        if (got != want) {
            whole = false;
            break;
        }
        if (peSum) {
            // 16-bit words from offset 0 (start is 0 here, and a read is even but for the last),
            // carries folded in; the last odd byte is a word of its own.
            for (int32_t i = 0; i < got; i += 2) {
                const int64_t word = at + i;
                if (word == checksumAt || word == checksumAt + 2) continue;
                sum += (uint32_t)buffer[i] | (i + 1 < got ? (uint32_t)buffer[i + 1] << 8 : 0);
                sum = (sum & 0xFFFF) + (sum >> 16);
            }
        }
        for (int k = 0; k < zeroCount; k++)
            for (int64_t z = zero[k].from > at ? zero[k].from : at; z < zero[k].to && z < at + got; z++) buffer[z - at] = 0;
        if (at < end) crc = Crc32Update(ctx, crc, buffer, (uint32_t)(end - at < got ? end - at : got));
        at += got;
    }
    FreeAndClear(buffer);
    if (peSum) *peSum = ((sum & 0xFFFF) + (sum >> 16)) + (uint32_t)fileSize;
    return whole && ~crc == expected;
}

// Reads the record and the image's headers and sets the walk's bound. The installer record and
// a stamped image are held to more than the format asks of an archive: the archive where the
// image ends, and every byte of the file accounted for. Installers without a record keep the
// format's search and walk; only a real signature bounds their walk.
int Bounds(ExtractContext* ctx, bool checkCrc) {
    FILE* f = ctx->archiveFile;
    const int32_t fileSize = FileSize(f);
    ctx->certificateStart = 0;
    ctx->certificateSize = 0;
    ImageLayout image;
    ReadImageLayout(f, fileSize, &image);
    const bool signature = RealCertificateTable(image, fileSize, ctx->archiveStart);
    if (signature) {
        ctx->certificateStart = (int32_t)image.certAt;
        ctx->certificateSize = (int32_t)image.certBytes;
    }

    Record rec;
    ReadRecord(ctx, fileSize, &rec);
    int state = RecordNone;
    if (image.stamped && (rec.form != FormInstaller || image.stampStart != (uint32_t)ctx->archiveStart)) {
        // The image says where its archive is and that it carries the installer record: another
        // archive found by the search (one a product ships, further on) or a record that is not
        // there is damage, never an installer to walk.
        state = RecordDamaged;
        ctx->archiveEnd = fileSize;
    } else if (rec.form == FormNone) {
        ctx->archiveEnd = signature ? (int32_t)image.certAt : fileSize;
    } else if (!rec.intact) {
        state = RecordDamaged;
        ctx->archiveEnd = fileSize;
    } else {
        const int32_t end = rec.form == FormInstaller ? (int32_t)rec.length : ctx->archiveStart + (int32_t)rec.length;
        // Behind the recorded end: nothing, or the signature after its alignment.
        const bool onlySignature =
            end == fileSize || (signature && (int64_t)image.certAt >= end && ZeroBetween(f, end, (int32_t)image.certAt));
        state = onlySignature ? RecordIntact : RecordDamaged;
        if (rec.form == FormInstaller) {
            // The archive where the image ends, and the certificate-table entry (left out of the
            // CRC) empty or the real table.
            const bool entryEmpty = image.certAt == 0 && image.certBytes == 0;
            if (image.overlayStart >= 0 && image.overlayStart != (int64_t)rec.start) state = RecordDamaged;
            if (end == fileSize ? !entryEmpty : !signature) state = RecordDamaged;
        }
        ctx->archiveEnd = end;
        if (state == RecordIntact && checkCrc) {
            uint32_t peSum = 0;
            bool crcOk;
            if (rec.form == FormInstaller) {
                const int64_t main = MainHeaderStart(ctx);
                const ZeroRange zero[3] = {
                    {image.checksumAt, image.checksumAt ? image.checksumAt + 4 : 0},
                    {image.certEntryAt, image.certEntryAt ? image.certEntryAt + DirectoryEntrySize : 0},
                    {main + InstallerRecordLengthOffset, main + InstallerRecordLengthOffset + InstallerRecordZeroedBytes},
                };
                const bool sumNeeded = image.checksumAt && image.checksum != 0;
                crcOk = RecordCrcMatches(ctx, 0, end, zero, 3, rec.crc, image.checksumAt, fileSize,
                                         sumNeeded ? &peSum : 0);
                // The checksum field: 0, or the file's own checksum.
                if (sumNeeded && peSum != image.checksum) crcOk = false;
            } else {
                const int64_t zeroFrom = MainHeaderStart(ctx) + RecordLengthOffset;
                const ZeroRange zero[1] = {{zeroFrom, zeroFrom + RecordZeroedBytes}};
                crcOk = RecordCrcMatches(ctx, ctx->archiveStart, end, zero, 1, rec.crc, -1, fileSize, 0);
            }
            if (!crcOk) state = RecordDamaged;
        }
    }
    ctx->recordState = state;
    ctx->recordForm = rec.form;
    RestorePosition(ctx);
    return state;
}

}  // namespace

bool FindCertificateTable(FILE* file, int32_t fileSize, int32_t* start, int32_t* size) {
    *start = 0;
    *size = 0;
    ImageLayout image;
    ReadImageLayout(file, fileSize, &image);
    if (!image.certEntryAt || image.certAt == 0 || image.certBytes == 0 ||
        (int64_t)image.certAt + image.certBytes > fileSize)
        return false;
    *start = (int32_t)image.certAt;
    *size = (int32_t)image.certBytes;
    return true;
}

bool ImageNamesArchive(FILE* file) {
    uint8_t dos[ImageStampOffset + ImageStampSize];
    return ReadAt(file, 0, dos, sizeof dos) && dos[0] == 'M' && dos[1] == 'Z' &&
           memcmp(dos + ImageStampOffset, kImageStamp, sizeof kImageStamp) == 0;
}

int ReadArchiveBounds(ExtractContext* ctx) {
    return Bounds(ctx, false);
}

int CheckArchiveRecord(ExtractContext* ctx) {
    return Bounds(ctx, true);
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
        // A walk that finds no entry at all installs nothing: never a success. Only the block
        // headers are read, up to the first entry.
        if (result != InstallerDamaged) {
            FileSeek(ctx->archiveFile, (int32_t)ctx->mainHeader.headerSize - ctx->mainHeaderRead, SeekFromCurrent);
            if (!NextEntry(ctx, 0)) result = InstallerDamaged;
        }
    } else if (ctx->archiveFile && ImageNamesArchive(ctx->archiveFile)) {
        result = InstallerDamaged;   // the image says where its archive is, and it is not there
    }
    FileClose(ctx->archiveFile);
    FreeAndClear(ctx);
    return result;
}
