// Builds installer bytes block by block for the reader and driver tests: every field is set
// explicitly so a test can damage exactly the one it is about.
#ifndef KSRN_TESTS_SUPPORT_ARCHIVE_BYTES_H
#define KSRN_TESTS_SUPPORT_ARCHIVE_BYTES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "extract/archive_format.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0xFFFFFFFFu);
inline uint32_t Crc32Of(const Bytes& b) { return ~Crc32(b.data(), b.size()); }
inline uint32_t Crc32Of(const std::string& s) { return ~Crc32((const uint8_t*)s.data(), s.size()); }

void Put16(Bytes& b, uint16_t v);
void Put32(Bytes& b, uint32_t v);

struct MainHeaderSpec {
    uint16_t flags = 0;
    uint16_t headerSize = 13;
    bool badChecksum = false;
};

struct EntrySpec {
    std::string name;
    Bytes data;                    // the packed data as stored
    uint32_t unpackedSize = 0xFFFFFFFFu;   // default: data.size()
    uint32_t fileChecksum = 0;     // default (0 with autoChecksum): CRC-32 of data
    bool autoChecksum = true;
    uint16_t flags = 0x8000;
    uint8_t hostSystem = 2;
    uint32_t dateTime = 0x3C6F43CA;
    uint8_t version = 20;
    uint8_t method = 0x30;
    uint32_t attributes = 0x20;
    uint8_t type = 0x74;
    int extraHeaderBytes = 0;      // bytes between the name and the data
    int nameLengthOverride = -1;   // stored name length field, when it should differ
    bool badChecksum = false;
};

// The marker block.
Bytes Marker();
Bytes MainHeaderBlock(const MainHeaderSpec& header = MainHeaderSpec());
Bytes FileBlock(const EntrySpec& e);
// A block of any type: 7-byte common header (+ data size with flag 0x8000), then data.
Bytes RawBlock(uint8_t type, uint16_t flags, uint16_t headerSize, uint32_t dataSize, const Bytes& rest);

// Marker + main header + a stored file block for each entry.
Bytes StoredArchive(const std::vector<EntrySpec>& entries, const MainHeaderSpec& main = MainHeaderSpec());

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes FromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace testsupport

#endif
