// CRC-32 (reflected, polynomial 0xEDB88320) and the older archives' 16-bit checksum.
#include "extract/context.h"

#include <string.h>

// The running CRC starts at 0xFFFFFFFF and is never inverted while it runs; the complete CRC
// is its complement. The table built here is the definition.
void BuildCrcTable(ExtractContext* ctx) {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        ctx->crcTable[i] = c;
    }
}

namespace {

// Tables for eight bytes a step ("slicing by 8"), made by the compiler from the same definition:
// slice[k][b] is the state change of byte b followed by k zero bytes; slice[0] equals the
// table that BuildCrcTable fills.
struct CrcSlices {
    uint32_t t[8][256];
};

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
            c = s.t[0][c & 0xFF] ^ (c >> 8);
            s.t[k][i] = c;
        }
    }
    return s;
}

constexpr CrcSlices kSlices = MakeSlices();

inline uint32_t Load32Le(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

uint32_t Crc32Update(const ExtractContext* ctx, uint32_t crc, const uint8_t* data, uint32_t count) {
    const uint32_t(*t)[256] = kSlices.t;
    while (count >= 8) {
        uint32_t a = crc ^ Load32Le(data);
        uint32_t b = Load32Le(data + 4);
        crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
              t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
        data += 8;
        count -= 8;
    }
    const uint32_t* table = ctx->crcTable;
    while (count--) crc = table[(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Byte-wise form of the same update, kept as the reference the fast form is measured against.
uint32_t Crc32UpdateBytewise(const ExtractContext* ctx, uint32_t crc, const uint8_t* data, uint32_t count) {
    const uint32_t* table = ctx->crcTable;
    while (count--) crc = table[(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Add the byte, then rotate the 16-bit sum left by one bit.
uint16_t Checksum16Update(uint16_t sum, const uint8_t* data, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        sum = (uint16_t)(sum + data[i]);
        sum = (uint16_t)((sum << 1) | (sum >> 15));
    }
    return sum;
}

uint32_t ChecksumUpdate(const ExtractContext* ctx, uint32_t value, const uint8_t* data, uint32_t count, int kind) {
    if (kind == Checksum16Kind) return Checksum16Update((uint16_t)value, data, count);
    return Crc32Update(ctx, value, data, count);
}
