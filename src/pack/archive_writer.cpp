/*
 * Builds the archive's fixed structures as little-endian bytes, and reads and adjusts the program
 * stub that stands in front of them. The header builders fill a zeroed vector field by field and
 * compute the checksum once the bytes it covers are set. PrepareStub relies on ReadStubHeaders for
 * bounds-checked header fields, stamps the image's size into the stub and clears its PE checksum
 * field. PeChecksum then sums bytes by their file offset, and LocateArchive finds where an archive
 * begins in a finished file.
 */
#include "pack/archive_writer.h"

#include <string.h>
#include <time.h>

namespace pack {

namespace {

// t[k][i] is the CRC register's value for byte i followed by k zero bytes, which lets Crc32 take
// eight bytes per step.
struct CrcSlices {
    uint32_t t[8][256];
};

// Evaluated at compile time. Table 0 is worked out bit by bit with the reflected CRC-32
// polynomial; the others derive from it, so it must be complete first.
constexpr CrcSlices MakeSlices() {
    CrcSlices s{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        s.t[0][i] = c;
    }
    for (int i = 0; i < 256; i++) {
        uint32_t c = s.t[0][i];
        for (int k = 1; k < 8; k++) {
            // One more zero byte run through the register: table k comes from table k - 1.
            c = s.t[0][c & 0xFF] ^ (c >> 8);
            s.t[k][i] = c;
        }
    }
    return s;
}

constexpr CrcSlices kCrc = MakeSlices();

// Little-endian, and higher bits of x are dropped. There is no bounds check: the vector must
// already reach past the field.
void Put16(std::vector<uint8_t>* v, size_t at, uint32_t x) {
    (*v)[at] = (uint8_t)x;
    (*v)[at + 1] = (uint8_t)(x >> 8);
}
void Put32(std::vector<uint8_t>* v, size_t at, uint32_t x) {
    Put16(v, at, x & 0xFFFF);
    Put16(v, at + 2, x >> 16);
}

// The stored header checksum: the low 16 bits of the CRC-32 over the header from its type byte.
void SetHeaderChecksum(std::vector<uint8_t>* h) { Put16(h, 0, Crc32(0, h->data() + 2, h->size() - 2) & 0xFFFF); }

}  // namespace

// Pass 0 to start and the previous result to go on: the inversion at entry undoes the one at the
// end, so Crc32(Crc32(0, a), b) is the CRC of a followed by b. With count 0 it returns crc
// unchanged.
uint32_t Crc32(uint32_t crc, const void* data, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
    const uint32_t(*t)[256] = kCrc.t;
    while (count >= 8) {
        // The word is put together byte by byte, so neither the host's byte order nor the
        // alignment of data matters.
        uint32_t a = c ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
        // The first byte has seven more behind it in the block and so uses t[7]; the last has none
        // and uses t[0].
        c = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        count -= 8;
    }
    while (count--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

// Levels 2 and 3 give 0x32, 4 and 5 give 0x33, 6 and 7 give 0x34; the ends are clamped to 0x31 and
// 0x35.
uint8_t MethodForLevel(int level) {
    if (level <= 1) return 0x31;
    if (level >= 8) return 0x35;
    return (uint8_t)(0x31 + level / 2);
}

// The date goes in the high 16 bits and the time in the low ones, with seconds halved, so an odd
// second rounds down. 2024-03-15 10:30:45 gives date 0x586F and time 0x53D6, together 0x586F53D6.
uint32_t DosDateTime(int64_t unixTime, bool utc) {
    time_t t = (time_t)unixTime;
    struct tm tmv;
    // The year is read below even when the conversion fails, so the structure must not be left
    // uninitialized.
    memset(&tmv, 0, sizeof(tmv));
#ifdef _WIN32
    bool ok = (utc ? gmtime_s(&tmv, &t) : localtime_s(&tmv, &t)) == 0;
#else
    bool ok = (utc ? gmtime_r(&t, &tmv) : localtime_r(&t, &tmv)) != nullptr;
#endif
    int year = tmv.tm_year + 1900;
    if (!ok || year < 1980) return (0u << 9 | 1u << 5 | 1u) << 16;                       // 1980-01-01 00:00:00
    // The year field has 7 bits, so 1980 + 127 = 2107 is the last year it can hold.
    if (year > 2107) return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);   // 2107-12-31 23:59:58
    uint32_t date = (uint32_t)(year - 1980) << 9 | (uint32_t)(tmv.tm_mon + 1) << 5 | (uint32_t)tmv.tm_mday;
    uint32_t time = (uint32_t)tmv.tm_hour << 11 | (uint32_t)tmv.tm_min << 5 | (uint32_t)(tmv.tm_sec / 2);
    return date << 16 | time;
}

// Returns the marker block and the main header. With a record, the main header is longer and its
// size field says so; only the record's magic and start are filled in here, and the bytes from the
// length on stay zero. RecordFields makes those.
std::vector<uint8_t> ArchiveHead(bool withRecord, uint32_t archiveStart) {
    std::vector<uint8_t> h(kMarkerBlock, kMarkerBlock + MarkerBlockSize);
    std::vector<uint8_t> main(withRecord ? (size_t)InstallerRecordHeaderSize : (size_t)MainHeaderSize, 0);
    main[2] = BlockMain;
    Put16(&main, 3, 0);                    // flags: not a volume
    Put16(&main, 5, (uint32_t)main.size());   // header size; bytes 7..12 reserved, zero
    // The format's checksum covers bytes 2..12 whatever the header size; the record has its own.
    Put16(&main, 0, Crc32(0, main.data() + 2, MainHeaderSize - 2) & 0xFFFF);
    if (withRecord) {
        memcpy(main.data() + RecordMagicOffset, kInstallerRecordMagic, sizeof kInstallerRecordMagic);
        Put32(&main, InstallerRecordStartOffset, archiveStart);
    }
    h.insert(h.end(), main.begin(), main.end());
    return h;
}

// Builds the whole record so that its check value also covers the magic and the start, but returns
// only the part from the length field on. archiveStart must therefore equal the value given to
// ArchiveHead, or the check will not match the record as it stands in the file.
std::vector<uint8_t> RecordFields(uint32_t archiveStart, uint32_t length, uint32_t installerCrc) {
    std::vector<uint8_t> record(InstallerRecordSize, 0);
    memcpy(record.data(), kInstallerRecordMagic, sizeof kInstallerRecordMagic);
    Put32(&record, InstallerRecordStartOffset - RecordOffset, archiveStart);
    Put32(&record, InstallerRecordLengthOffset - RecordOffset, length);
    Put32(&record, InstallerRecordCrcOffset - RecordOffset, installerCrc);
    const size_t checkAt = InstallerRecordCheckOffset - RecordOffset;
    Put32(&record, checkAt, Crc32(0, record.data(), checkAt));
    return std::vector<uint8_t>(record.begin() + (InstallerRecordLengthOffset - RecordOffset), record.end());
}

namespace {

// No bounds check here or in Get16: callers test the vector's size first.
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
    return (uint32_t)v[at] | (uint32_t)v[at + 1] << 8 | (uint32_t)v[at + 2] << 16 | (uint32_t)v[at + 3] << 24;
}
uint32_t Get16(const std::vector<uint8_t>& v, size_t at) { return (uint32_t)v[at] | (uint32_t)v[at + 1] << 8; }

}  // namespace

// Each test makes the reads after it possible, so their order matters. On failure, missing holds
// the reason and the remaining fields are not filled in; callers must look at it first.
StubHeaders ReadStubHeaders(const std::vector<uint8_t>& s) {
    enum { NewHeaderAt = 0x3C, CoffSize = 20, SectionCountAt = 2, OptionalSizeAt = 16, OptionalReadBytes = 112 + 5 * 8 };
    StubHeaders h;
    if (s.size() < 0x40 || s[0] != 'M' || s[1] != 'Z') {
        h.missing = "it does not begin with \"MZ\"";
        return h;
    }
    // Held in 64 bits so that adding the header sizes to an offset near 0xFFFFFFFF cannot wrap
    // round and pass the bounds test.
    const uint64_t pe = Get32(s, NewHeaderAt);
    if (pe + 4 + CoffSize > s.size() || memcmp(&s[pe], "PE\0\0", 4) != 0) {
        h.missing = "it has no PE header";
        return h;
    }
    h.sections = Get16(s, pe + 4 + SectionCountAt);
    h.optionalSize = Get16(s, pe + 4 + OptionalSizeAt);
    h.opt = pe + 4 + CoffSize;
    // At most 152 bytes: the 112 ahead of the data directories in a PE32+ header, plus five 8-byte
    // entries, the last being the certificate table.
    h.avail = h.optionalSize < (uint32_t)OptionalReadBytes ? h.optionalSize : (uint32_t)OptionalReadBytes;
    if (h.avail < 2 || h.opt + h.avail > s.size()) {
        h.missing = "its PE header has no optional header of a program";
        return h;
    }
    h.magic = Get16(s, h.opt);
    if (h.magic != 0x10B && h.magic != 0x20B) h.missing = "its PE header has no optional header of a program";
    return h;
}

// Every refusal comes before the first write, so the stub is unchanged when this returns false. A
// stub without usable headers is accepted as it is, with image left at its defaults.
bool PrepareStub(std::vector<uint8_t>* stub, StubImage* image, std::string* error) {
    std::vector<uint8_t>& s = *stub;
    *image = StubImage();
    // A field the reader checks but the builder left alone would make a sound installer look
    // damaged: every field here is taken as ReadStubHeaders takes the headers.
    enum { ChecksumAt = 64, SecurityEntry = 4, EntrySize = 8, SectionSize = 40, MaxSections = 96 };
    const StubHeaders h = ReadStubHeaders(s);
    if (h.missing) return true;
    const uint64_t opt = h.opt;
    const uint32_t sections = h.sections, optionalSize = h.optionalSize, avail = h.avail, magic = h.magic;
    // PE32 (0x10B) and PE32+ (0x20B) place the directory count and the directories differently;
    // the certificate entry thus lies at 128 or 144.
    const uint32_t countAt = magic == 0x10B ? 92 : 108, dirsAt = magic == 0x10B ? 96 : 112;
    const uint32_t entryAt = dirsAt + SecurityEntry * EntrySize;
    // The entry exists only if the header is long enough to hold it and the directory count
    // includes index 4.
    if (entryAt + EntrySize <= avail && Get32(s, opt + countAt) > SecurityEntry &&
        (Get32(s, opt + entryAt) || Get32(s, opt + entryAt + 4))) {
        *error = "a certificate-table entry (a signed stub?): sign the installer, not the stub";
        return false;
    }
    uint64_t end = 0;
    // With no sections, or more than 96, end stays 0, and both the size test and the stamp are
    // skipped.
    if (sections != 0 && sections <= MaxSections) {
        for (uint32_t i = 0; i < sections; i++) {
            const uint64_t at = opt + optionalSize + (uint64_t)SectionSize * i;
            // The reader would take the rest of the table from the archive's bytes.
            if (at + SectionSize > s.size()) {
                *error = "a section table that runs past its end";
                return false;
            }
            const uint32_t raw = Get32(s, at + 16);
            // The image ends where the furthest section data ends, whatever the table's order. A
            // section without raw data takes no room in the file, so its offset is ignored.
            if (raw && Get32(s, at + 20) + (uint64_t)raw > end) end = Get32(s, at + 20) + (uint64_t)raw;
        }
    }
    if (end != 0) {
        if (end != s.size()) {
            *error = end < s.size() ? std::to_string(s.size() - end) + " bytes behind its image (from offset " +
                                          std::to_string(end) + "; a signature or debug data?): the archive must start "
                                                                "where the image ends; sign the installer, not the stub"
                                    : "a section table that runs past its end";
            return false;
        }
        bool free = true;
        for (size_t i = 0; i < ImageStampSize; i++) free = free && s[ImageStampOffset + i] == 0;
        // Words that already begin with the stamp are accepted, so a stub that was prepared before
        // can be prepared again.
        if (!free && memcmp(&s[ImageStampOffset], kImageStamp, sizeof kImageStamp) != 0) {
            *error = "DOS header reserved words in use (offset 40), where the installer's stamp goes";
            return false;
        }
        std::vector<uint8_t> stamp(ImageStampSize, 0);
        memcpy(stamp.data(), kImageStamp, sizeof kImageStamp);
        Put32(&stamp, sizeof kImageStamp, (uint32_t)s.size());
        memcpy(&s[ImageStampOffset], stamp.data(), stamp.size());
    }
    // The field counts as zero in the PE checksum, so it is cleared here and its file offset is
    // handed back for the final value.
    if (ChecksumAt + 4 <= avail) {
        image->checksumAt = (int64_t)(opt + ChecksumAt);
        Put32(&s, opt + ChecksumAt, 0);
    }
    return true;
}

// Sums the bytes at even and odd file offsets apart, so the data may come in pieces of any length
// and order. Bytes 01 02 03 at offset 0 give even 4 and odd 2, and so do 01 at offset 0 and 02 03
// at offset 1.
void PeChecksum::Add(uint64_t offset, const void* data, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t even = 0, odd = 0;
    size_t i = 0;
    // A piece that starts at an odd offset begins with the high byte of a word; after it, the
    // pairs are aligned again.
    if (count && (offset & 1)) odd += p[i++];
    for (; i + 1 < count; i += 2) {
        even += p[i];
        odd += p[i + 1];
    }
    if (i < count) even += p[i];
    even_ += even;
    odd_ += odd;
}

uint32_t PeChecksum::Finish(uint64_t fileSize) const {
    // Ones' complement sum of the words: the byte sums fold into 16 bits with end-around carry.
    uint64_t sum = even_ + (odd_ << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // The file size is added after the folding and is not folded itself. For the bytes 01 02 03
    // the sum is 4 + 0x200 = 0x204, and with size 3 the result is 0x207.
    return (uint32_t)(sum + fileSize);
}

// The header size field includes the name, which follows the fixed part without a terminator. The
// checksum covers everything from the type byte on and must be set last.
std::vector<uint8_t> FileHeaderBytes(const EntryHeader& e) {
    std::vector<uint8_t> h(FileHeaderFixedSize + e.name.size(), 0);
    h[2] = BlockFile;
    Put16(&h, 3, e.flags);
    Put16(&h, 5, (uint32_t)h.size());
    Put32(&h, 7, e.packedSize);
    Put32(&h, 11, e.unpackedSize);
    h[15] = e.hostSystem;
    Put32(&h, 16, e.crc);
    Put32(&h, 20, e.dosDateTime);
    h[24] = e.version;
    h[25] = e.method;
    Put16(&h, 26, (uint32_t)e.name.size());
    Put32(&h, 28, e.attributes);
    memcpy(h.data() + FileHeaderFixedSize, e.name.data(), e.name.size());
    SetHeaderChecksum(&h);
    return h;
}

// Follows the setup program's search: the marker block at offset 0, else the first candidate
// in file offsets 7..250005 whose tested bytes all lie in that range, the older signature
// (with its tag at offsets 28..31) tested before the marker block at each candidate.
int64_t LocateArchive(const uint8_t* head, size_t known, uint64_t fileSize) {
    if (fileSize < MarkerBlockSize) return -1;
    if (known >= MarkerBlockSize && memcmp(head, kMarkerBlock, MarkerBlockSize) == 0) return 0;
    uint64_t readEnd = SignatureSearchStart + (uint64_t)SignatureSearchBytes;
    if (readEnd > fileSize) readEnd = fileSize;
    // False when a tested byte lies past the search range or past the bytes held in head, so no
    // candidate is read beyond the buffer.
    auto at = [&](uint64_t off, const uint8_t* bytes, size_t n) {
        if (off + n > readEnd || off + n > known) return false;
        return memcmp(head + off, bytes, n) == 0;
    };
    const uint8_t mainType = BlockMain;
    for (uint64_t c = SignatureSearchStart; c < readEnd && c < known; c++) {
        // Both signatures are tried only where the marker block's first byte stands.
        if (head[c] != kMarkerBlock[0]) continue;
        if (at(c, kOldSignature, 4) && at(OldSfxTagOffset, kOldSfxTag, 4)) return (int64_t)c;
        // Offset 9 is the type byte of the main header: the marker block, then the two checksum
        // bytes that ArchiveHead puts ahead of it. This keeps marker bytes that merely occur
        // inside the program from being taken for the archive.
        if (at(c, kMarkerBlock, MarkerBlockSize) && at(c + 9, &mainType, 1)) return (int64_t)c;
    }
    return -1;
}

}  // namespace pack
