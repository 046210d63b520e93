/*
 * Serialises archive blocks field by field into byte vectors, low byte first. Headers with a
 * checksum start as two zero bytes, which SetHeaderChecksum overwrites once the bytes it covers
 * are in place. StoredArchive chains the marker, the main header and one file block per entry,
 * while RawBlock leaves its checksum at zero.
 */
#include "support/archive_bytes.h"

namespace testsupport {

// Returns the running register without the final inversion, so a result can be passed back in to
// continue; Crc32Of inverts it.
uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc) {
    for (size_t i = 0; i < n; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

void Put16(Bytes& b, uint16_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

Bytes Marker() {
    return Bytes(kMarkerBlock, kMarkerBlock + 7);
}

// The sum skips the checksum field itself and keeps the low 16 bits of the inverted CRC. XOR with
// a nonzero constant guarantees a mismatch.
static void SetHeaderChecksum(Bytes& h, size_t start, size_t end, bool bad) {
    uint16_t c = (uint16_t)~Crc32(h.data() + start + 2, end - start - 2);
    if (bad) c ^= 0x5A5A;
    h[start] = (uint8_t)c;
    h[start + 1] = (uint8_t)(c >> 8);
}

Bytes MainHeaderBlock(const MainHeaderSpec& header) {
    Bytes b;
    Put16(b, 0);
    b.push_back(0x73);
    Put16(b, header.flags);
    Put16(b, header.headerSize);
    Put16(b, 0);
    Put32(b, 0);
    // Only the 13 fixed bytes are summed: a headerSize of 20 adds seven zero bytes outside the
    // checksum.
    SetHeaderChecksum(b, 0, 13, header.badChecksum);
    while (b.size() < header.headerSize) b.push_back(0);
    return b;
}

Bytes FileBlock(const EntrySpec& e) {
    Bytes b;
    uint16_t nameLen = (uint16_t)(e.nameLengthOverride >= 0 ? e.nameLengthOverride : (int)e.name.size());
    Put16(b, 0);
    b.push_back(e.type);
    Put16(b, e.flags);
    // 32 fixed bytes plus the real name, whatever nameLengthOverride says: a 5-byte name with 3
    // extra bytes gives 40.
    Put16(b, (uint16_t)(32 + e.name.size() + e.extraHeaderBytes));
    Put32(b, (uint32_t)e.data.size());
    Put32(b, e.unpackedSize == 0xFFFFFFFFu ? (uint32_t)e.data.size() : e.unpackedSize);
    b.push_back(e.hostSystem);
    Put32(b, e.autoChecksum ? Crc32Of(e.data) : e.fileChecksum);
    Put32(b, e.dateTime);
    b.push_back(e.version);
    b.push_back(e.method);
    Put16(b, nameLen);
    Put32(b, e.attributes);
    b.insert(b.end(), e.name.begin(), e.name.end());
    SetHeaderChecksum(b, 0, b.size(), e.badChecksum);
    for (int i = 0; i < e.extraHeaderBytes; i++) b.push_back(0xEE);
    b.insert(b.end(), e.data.begin(), e.data.end());
    return b;
}

Bytes RawBlock(uint8_t type, uint16_t flags, uint16_t headerSize, uint32_t dataSize, const Bytes& rest) {
    Bytes b;
    Put16(b, 0);
    b.push_back(type);
    Put16(b, flags);
    Put16(b, headerSize);
    if (flags & 0x8000) Put32(b, dataSize);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

Bytes StoredArchive(const std::vector<EntrySpec>& entries, const MainHeaderSpec& main) {
    Bytes b = Concat(Marker(), MainHeaderBlock(main));
    for (const auto& e : entries) b = Concat(b, FileBlock(e));
    return b;
}

}  // namespace testsupport
