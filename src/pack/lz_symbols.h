// How the encoder's decisions become symbols of the version-2.0 stream: the tokens the parser
// produces, and the mapping of lengths and distances to length codes, distance codes, short
// codes and their extra bits, with the length adjustments the decoder applies.
#ifndef KSRN_PACK_LZ_SYMBOLS_H
#define KSRN_PACK_LZ_SYMBOLS_H

#include <stdint.h>

#include "unpack/lz_format.h"

namespace pack {

enum TokenKind : uint8_t {
    TokLiteral = 0,
    TokMatch = 1,      // 270..297 with a distance code
    TokShort = 2,      // 261..268: length 2, distance 1..256
    TokLast = 3,       // 256: the last match again, same length and distance
    TokRecent0 = 4,    // 257..260: recent distance k = kind - TokRecent0, length by the repeat table
};

// One decision of the parser. Distances are those the decoder sees (1 = the byte before).
struct Token {
    uint32_t dist;
    uint16_t len;      // bytes produced; 1 for a literal
    uint8_t kind;
    uint8_t literal;
};

enum {
    MinMatchDistance = 1,
    MaxMatchDistance = LzWindowSize - 1,   // the match finder's reach
    MaxShortDistance = 256,
    MaxLengthValue = 255,                  // base + extra of length code 27
};

// Lengths the decoder adds for far matches (symbols 270..297 and, with one more step, 257..260).
inline uint32_t MatchLengthBonus(uint32_t dist) {
    return (dist >= LzLongDistance1) + (dist >= LzLongDistance2);
}
inline uint32_t RecentLengthBonus(uint32_t dist) {
    return MatchLengthBonus(dist) + (dist >= LzRecentDistance3);
}
inline uint32_t MinMatchLength(uint32_t dist) { return 3 + MatchLengthBonus(dist); }
inline uint32_t MaxMatchLength(uint32_t dist) { return 3 + MaxLengthValue + MatchLengthBonus(dist); }
inline uint32_t MinRecentLength(uint32_t dist) { return 2 + RecentLengthBonus(dist); }
inline uint32_t MaxRecentLength(uint32_t dist) { return 2 + MaxLengthValue + RecentLengthBonus(dist); }

// Length value 0..255 -> length code 0..27.
struct LengthCodeTable {
    uint8_t code[MaxLengthValue + 1];
    constexpr LengthCodeTable() : code() {
        for (int c = 0; c < 28; c++)
            for (int v = kLzLengthBase[c]; v < kLzLengthBase[c] + (1 << kLzLengthBits[c]); v++) code[v] = (uint8_t)c;
    }
};
inline constexpr LengthCodeTable kLengthCodes{};

inline uint32_t LengthCode(uint32_t value) { return kLengthCodes.code[value]; }

// Distance (1..2^20) -> distance code 0..47.
inline uint32_t DistanceCode(uint32_t dist) {
    uint32_t v = dist - 1;
    if (v < 4) return v;
    if (v >= 0x40000) return 32 + (v >> 16);
    uint32_t b = 31 - (uint32_t)__builtin_clz(v);
    return 2 * b + ((v >> (b - 1)) & 1);
}

// Distance 1..256 -> short-distance code 0..7.
inline uint32_t ShortCode(uint32_t dist) {
    uint32_t v = dist - 1;
    if (v < 8) return v >> 2;
    if (v < 128) return 31 - (uint32_t)__builtin_clz(v) - 1;   // 8..15 -> 2, 16..31 -> 3, 32..63 -> 4, 64..127 -> 5
    return v < 192 ? 6 : 7;
}

}  // namespace pack

#endif
