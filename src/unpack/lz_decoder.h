// Decoder of the version-2.0 compressed data: bit input, canonical prefix-code tables,
// table blocks and the LZ window. It depends on nothing else of ours: packed bytes come in and
// decoded bytes go out through the two callbacks its owner binds (the extraction context's
// entry data channel).
#ifndef KSRN_UNPACK_LZ_DECODER_H
#define KSRN_UNPACK_LZ_DECODER_H

#include <stdint.h>

#include "unpack/lz_format.h"

// Delivers at most count packed bytes of the current entry, never more than it has left;
// 0 once they are used up, -1 when the underlying read failed.
typedef int32_t (*LzReadPacked)(void* channel, uint8_t* buffer, int32_t count);
// Takes count decoded bytes in order (count may be 0); the result is not looked at.
typedef int32_t (*LzWriteOutput)(void* channel, const uint8_t* data, int32_t count);

enum {
    // Codes up to this many bits are decoded with one look-up; longer ones fall back to the
    // search over the limits. Not a format constant: any value from 1 to 15 decodes the same.
    LzFastBits = 11,
    // The same for the small alphabets (distances, repeat lengths, code lengths), whose tables
    // every table block rebuilds too: half the entries to fill, few of their codes longer.
    LzSmallFastBits = 10,
    // Room behind inputBuffer for the whole-word loads of the fast loop. Those loads may reach
    // a few bytes past the last byte a step can consume; the bits they bring in are never used.
    LzInputSlack = 32,
};

// Decode table of one canonical prefix code, codes 1 to 15 bits long.
struct CodeTable {
    uint32_t symbolCount;
    uint32_t fastBits;   // LzFastBits, or LzSmallFastBits for an alphabet of at most 64 symbols
    uint32_t limits[16];
    uint32_t firstIndex[16];
    uint16_t symbols[LzLiteralSymbols];   // room for the largest alphabet
    // By the next fastBits bits of the stream: code length | symbol << 4, for every prefix
    // whose code length is at most fastBits; 0 where the limits must be searched.
    uint16_t fast[1 << LzFastBits];
};

struct LzDecoder {
    // Bound by the owner before the first entry.
    void* channel;
    LzReadPacked readPacked;
    LzWriteOutput writeOutput;
    // Output bytes still due for the current entry; the owner sets it to the unpacked size.
    int32_t remainingUnpacked;

    uint8_t* windowBuffer;
    uint32_t windowPos;
    uint32_t flushedPos;
    uint32_t peekedBits;
    uint32_t decodedSymbol;
    uint8_t inputBuffer[LzInputBufferSize];
    uint8_t inputSlack[LzInputSlack];
    uint8_t previousLengths[LzPreviousLengths];
    uint32_t inputPos;
    uint32_t bitOffset;
    uint32_t inputEnd;
    uint32_t priorMatchDistance;
    uint32_t priorMatchLength;
    int32_t matchLength;
    uint32_t matchDistance;
    uint32_t recentDistances[4];
    uint32_t recentCursor;
    CodeTable* channelTables[LzMaxChannels];
    uint32_t multimediaFlag;
    int32_t channelCount;
    int32_t activeChannel;
    CodeTable bitLengthTable;
    CodeTable literalTable;
    CodeTable distanceTable;
    CodeTable repeatTable;
    CodeTable channelTableStorage[LzMaxChannels];
    // The literal/length, distance and repeat-length tables' fast entries with their extra bits
    // decoded ahead, for the decoding loop; rebuilt by every LZ table block (0: search the limits).
    uint32_t literalSteps[1 << LzFastBits];
    uint32_t distanceSteps[1 << LzSmallFastBits];
    uint32_t repeatSteps[1 << LzSmallFastBits];
    // Where the current entry's packed data stands, so that a damaged entry ends once its bits
    // are used up: bytes ReadPacked has delivered for the entry, and the stream offset of
    // inputBuffer[0] (8160 more after every refill).
    uint64_t deliveredBytes;
    uint64_t bufferBase;
    // The window a full reset must leave all zero is cleared only where it was written: in
    // zeroedWindow every byte from windowDirtyEnd on is still zero. The decoder is the window's
    // only writer between entries; a window it does not know is cleared whole.
    const uint8_t* zeroedWindow;
    uint32_t windowDirtyEnd;
    // What a distance adds to a match's length, by distance >> 13 (BindChannelTables fills it).
    uint8_t farAdjust[256];
};

// Points channelTables at their storage and fills the decoder's constant tables; call once on
// a zero-filled decoder.
void BindChannelTables(LzDecoder* d);

// Tells the decoder that window is all zero (a fresh zero-filled block), so that the first full
// reset need not clear it.
void AdoptZeroedWindow(LzDecoder* d, uint8_t* window);

// Decodes the current entry: reads its packed data only through readPacked and delivers all of
// its bytes through writeOutput. solid: the entry continues the previous entry's state.
void DecodeLzEntry(LzDecoder* d, uint8_t* window, int solid);

// The layers below DecodeLzEntry, open to the module's tests.
void RefillInput(LzDecoder* d, int first);
uint32_t PeekInputBits(LzDecoder* d);
void ConsumeInputBits(LzDecoder* d, uint32_t count);
void BuildCodeTable(const uint8_t* lengths, CodeTable* table, uint32_t count);
uint32_t ReadCodedSymbol(LzDecoder* d, const CodeTable* table);
void LoadCodeTables(LzDecoder* d);
void CheckTrailingTables(LzDecoder* d);
void ResetDecoderState(LzDecoder* d, int solid);
void ApplyMatch(LzDecoder* d);
void EmitPendingOutput(LzDecoder* d);

#endif
