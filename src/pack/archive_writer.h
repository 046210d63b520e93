// The bytes of the payload archive as the setup program's reader expects them: marker block,
// main header, file headers with their checksums, and where the reader will look for the
// archive behind the program image. The layout is drawn in extract/archive_format.h.
#ifndef KSRN_PACK_ARCHIVE_WRITER_H
#define KSRN_PACK_ARCHIVE_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "extract/archive_format.h"

namespace pack {

enum {
    HostWindows = 2,          // hosts 0..2 keep their attributes
    EntryVersion = 20,        // decoded by the setup program (compressed: 16..20, stored: 13..20)
    ArchiveHeadSize = MarkerBlockSize + MainHeaderSize,   // without the record
    // The last stub size at which the reader still finds the archive: the marker block and
    // the main header's type byte (9 bytes on) must lie within file offsets 7..250005.
    MaxStubSize = SignatureSearchStart + SignatureSearchBytes - 10,
};

// Largest value an archive offset or a size may take: the reader keeps them in signed 32 bits.
const int64_t MaxArchiveOffset = 0x7FFFFFFF;

// CRC-32 (IEEE 802.3, reflected), zlib's convention: start with 0, the result is complete.
uint32_t Crc32(uint32_t crc, const void* data, size_t count);

// Method byte of a compressed entry at a level 1..9 (0x31 fastest .. 0x35 best).
uint8_t MethodForLevel(int level);

// DOS date (high 16 bits) and time (low 16 bits) of a Unix time, in local time or UTC; times
// outside 1980..2107 are clamped to the ends of that range.
uint32_t DosDateTime(int64_t unixTime, bool utc);

struct EntryHeader {
    uint16_t flags = BlockFlagHasData;
    uint32_t packedSize = 0;
    uint32_t unpackedSize = 0;
    uint8_t hostSystem = HostWindows;
    uint32_t crc = 0;                 // complete CRC-32 of the unpacked data
    uint32_t dosDateTime = 0;
    uint8_t version = EntryVersion;
    uint8_t method = MethodStored;
    uint32_t attributes = AttrArchive;
    std::string name;                 // code page 1252, "\" between folders, at most 259 bytes
};

// Marker block and main header: 20 bytes, or 40 with the installer record, whose length, CRC
// and check are zero until RecordFields fills them in. archiveStart: the stub's size.
std::vector<uint8_t> ArchiveHead(bool withRecord = true, uint32_t archiveStart = 0);
// Offset of the record's zeroed fields from the archive's start (marker block).
enum { RecordFieldsOffset = MarkerBlockSize + InstallerRecordLengthOffset };
// The installer record's length, CRC and record check (InstallerRecordZeroedBytes bytes, for
// main header offsets 21..32). length: bytes from file offset 0 to the archive's end;
// installerCrc: complete CRC-32 of those bytes as written, with these fields, the PE checksum
// field and the certificate-table entry zero.
std::vector<uint8_t> RecordFields(uint32_t archiveStart, uint32_t length, uint32_t installerCrc);

// A stub's PE headers, each taken under the conditions the setup program takes it
// (extract/archive_check.cpp, ReadImageLayout). `missing` says what is not there (nullptr: the
// headers of a program); the offsets are file offsets, `avail` the optional header's bytes the
// reader looks at.
struct StubHeaders {
    const char* missing = nullptr;
    uint64_t opt = 0;
    uint32_t sections = 0, optionalSize = 0, avail = 0, magic = 0;
};
StubHeaders ReadStubHeaders(const std::vector<uint8_t>& stub);

// The program image as an installer carries it. For a PE image with a section table: the stamp
// that says where its archive is (archive_format.h) and a zero checksum field, so that the
// stub's bytes as written are the bytes the record covers. checksumAt: where the PE checksum
// goes once the installer is complete (-1: not a PE image, nothing stamped).
struct StubImage {
    int64_t checksumAt = -1;
};
// False, with the reason, for a stub that cannot carry the record: data behind its image (a
// signature, debug data; the archive must start where the image ends), a certificate-table
// entry, or DOS header reserved words in use.
bool PrepareStub(std::vector<uint8_t>* stub, StubImage* image, std::string* error);

// The PE checksum (as the loader's own CheckSumMappedFile computes it), fed in pieces: the sum
// of the file's 16-bit little-endian words with end-around carry, plus the file's length.
// Add takes the bytes written at `offset`; bytes not yet known count as zero and may be added
// later, in any order.
class PeChecksum {
public:
    void Add(uint64_t offset, const void* data, size_t count);
    uint32_t Finish(uint64_t fileSize) const;

private:
    uint64_t even_ = 0, odd_ = 0;   // bytes at even and odd offsets, summed
};

// Fixed part and name of a file header, header checksum set.
std::vector<uint8_t> FileHeaderBytes(const EntryHeader& h);

// Where the setup program's search finds an archive in a file that begins with `head` (the
// first `known` bytes of a file of `fileSize` bytes): the offset, or -1 when it finds none.
// Bytes beyond `known` count as matching nothing.
int64_t LocateArchive(const uint8_t* head, size_t known, uint64_t fileSize);

}  // namespace pack

#endif
