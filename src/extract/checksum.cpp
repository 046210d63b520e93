// CRC-32 (reflected, polynomial 0xEDB88320) and the older archives' 16-bit checksum.
#include "extract/context.h"


// The running CRC starts at 0xFFFFFFFF and is never inverted while it runs; the complete CRC
// is its complement. The table built here is the definition; crcSlices are derived from it for
// the sixteen-bytes-a-step form (slice k of byte b: the state change of b followed by k + 1 zero
// bytes), which gives exactly the byte-wise result. They are built at run time so they cost the
// stub no file space.
void BuildCrcTable(ExtractContext* ctx) {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        ctx->crcTable[i] = c;
    }
    for (int i = 0; i < 256; i++) {
        uint32_t c = ctx->crcTable[i];
        for (int k = 0; k < CrcSliceCount; k++) {
            c = ctx->crcTable[c & 0xFF] ^ (c >> 8);
            ctx->crcSlices[k][i] = c;
        }
    }
}

namespace {

inline uint32_t Load32Le(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

uint32_t Crc32Update(const ExtractContext* ctx, uint32_t crc, const uint8_t* data, uint32_t count) {
    const uint32_t* t0 = ctx->crcTable;
    const uint32_t(*t)[256] = ctx->crcSlices;
    while (count >= 16) {
        uint32_t a = crc ^ Load32Le(data);
        uint32_t b = Load32Le(data + 4);
        uint32_t c = Load32Le(data + 8);
        uint32_t d = Load32Le(data + 12);
        crc = t[14][a & 0xFF] ^ t[13][(a >> 8) & 0xFF] ^ t[12][(a >> 16) & 0xFF] ^ t[11][a >> 24] ^
              t[10][b & 0xFF] ^ t[9][(b >> 8) & 0xFF] ^ t[8][(b >> 16) & 0xFF] ^ t[7][b >> 24] ^
              t[6][c & 0xFF] ^ t[5][(c >> 8) & 0xFF] ^ t[4][(c >> 16) & 0xFF] ^ t[3][c >> 24] ^
              t[2][d & 0xFF] ^ t[1][(d >> 8) & 0xFF] ^ t[0][(d >> 16) & 0xFF] ^ t0[d >> 24];
        data += 16;
        count -= 16;
    }
    while (count--) crc = t0[(crc ^ *data++) & 0xFF] ^ (crc >> 8);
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
