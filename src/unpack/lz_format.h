// Constants of the version-2.0 compressed data, shared by the decoder and the builder's encoder.
// Every value here is fixed by the format: changing one makes existing installers unreadable.
#ifndef KSRN_UNPACK_LZ_FORMAT_H
#define KSRN_UNPACK_LZ_FORMAT_H

#include <stdint.h>

enum {
    LzWindowSize = 1 << 20,          // the sliding window, 1 MB
    LzWindowMask = LzWindowSize - 1,
    LzInputBufferSize = 8192,        // packed bytes held by the bit input
    LzInputCarry = 32,               // bytes kept across a refill
    LzMaxCodeLength = 15,
    LzBitLengthSymbols = 19,         // code-length alphabet of a table block
    LzLiteralSymbols = 298,          // literals 0-255, 256 repeat, 257-260 recent, 261-268 short, 269 tables, 270-297 lengths
    LzDistanceSymbols = 48,
    LzRepeatSymbols = 28,
    LzChannelSymbols = 257,          // one multimedia channel table
    LzMaxChannels = 4,
    LzTableLengths = LzLiteralSymbols + LzDistanceSymbols + LzRepeatSymbols,  // 374 lengths per LZ block
    LzPreviousLengths = LzChannelSymbols * LzMaxChannels,                     // 1028
    LzFlushMargin = 270,             // write out once the window's free room drops below this
    LzRefillThresholdLoop = 8162,    // refill before a decoding step when inputPos exceeds this
    LzRefillThresholdHeader = 8167,  // ... before a table block's header
    LzRefillThresholdLength = 8187,  // ... before each code-length symbol
    LzTrailingTablesMinBytes = 5,    // the end-of-entry check reads a symbol only with this many bytes left
};

enum {
    LzSymbolRepeatLast = 256,
    LzSymbolRecentFirst = 257,       // 257..260: the four most recent distances
    LzSymbolShortFirst = 261,        // 261..268: length-2 matches at short distances
    LzSymbolNewTables = 269,
    LzSymbolMatchFirst = 270,        // 270..297: length codes 0..27
    LzSymbolChannelNewTables = 256,  // the new-tables symbol of a multimedia channel table
};

// Distances at or beyond these make a match one byte longer than its length code says.
enum {
    LzLongDistance1 = 0x2000,
    LzLongDistance2 = 0x40000,
    LzRecentDistance3 = 0x101,       // only on the recent-distance path (257-260)
};

static constexpr uint8_t kLzLengthBase[28] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20,
    24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
static constexpr uint8_t kLzLengthBits[28] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

static constexpr uint32_t kLzDistanceBase[48] = {
    0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192,
    256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096, 6144, 8192, 12288, 16384, 24576, 32768, 49152,
    65536, 98304, 131072, 196608, 262144, 327680, 393216, 458752,
    524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
static constexpr uint8_t kLzDistanceBits[48] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

static constexpr uint8_t kLzShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
static constexpr uint8_t kLzShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

#endif
