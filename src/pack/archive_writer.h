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

// Marker block and main header: 20 bytes, or 36 with the archive record, whose length, CRC
// and check are zero until RecordFields fills them in.
std::vector<uint8_t> ArchiveHead(bool withRecord = true);
// Offset of the record's zeroed fields from the archive's start (marker block).
enum { RecordFieldsOffset = MarkerBlockSize + RecordLengthOffset };
// The record's length, archive CRC and record check (RecordZeroedBytes bytes, for main header
// offsets 17..28). length: bytes from the marker block to the end; archiveCrc: complete CRC-32
// of those bytes as written, with these fields zero.
std::vector<uint8_t> RecordFields(uint32_t length, uint32_t archiveCrc);
// Fixed part and name of a file header, header checksum set.
std::vector<uint8_t> FileHeaderBytes(const EntryHeader& h);

// Where the setup program's search finds an archive in a file that begins with `head` (the
// first `known` bytes of a file of `fileSize` bytes): the offset, or -1 when it finds none.
// Bytes beyond `known` count as matching nothing.
int64_t LocateArchive(const uint8_t* head, size_t known, uint64_t fileSize);

}  // namespace pack

#endif
