// The tests' one plain decoder: the decoding steps written out plainly, one operation per
// documented step: the 24-bit peek, the four-comparison limit search, byte-wise match copies,
// the refill points and the stale bytes of the 8192-byte input buffer. The production decoder is
// compared with it byte for byte; the builder's stream checker watches it through RefHooks.
// The only addition is the rule that ends a damaged entry once its packed data is used up.
#ifndef KSRN_TESTS_UNPACK_REFERENCE_DECODER_H
#define KSRN_TESTS_UNPACK_REFERENCE_DECODER_H

#include <stdint.h>

#include "unpack/lz_decoder.h"

struct RefCodeTable {
    uint32_t symbolCount;
    uint32_t limits[16];
    uint32_t firstIndex[16];
    uint32_t symbols[LzLiteralSymbols];
    uint32_t codedCount;   // symbols with a code: symbols[0..codedCount) by length
};

// What a checker may watch as the decoder runs; a null member (or null hooks) watches nothing.
// The decoding is the same with or without them.
struct RefHooks {
    void* owner;
    // A table block's header (the 16 bits peeked at its start), before it is read.
    void (*tableBlock)(void* owner, uint32_t header);
    // A repeat code (16) as a table block's first length: it repeats nothing and gives 0.
    void (*repeatAtStart)(void* owner);
    // A code of `length` bits read from table, and the slot it reached in table->symbols (before
    // a slot past the symbols is taken as 0).
    void (*codeRead)(void* owner, const RefCodeTable* table, uint32_t length, uint32_t index);
    // The end-of-entry check found five or more bytes left, so it reads one more symbol.
    void (*trailingSymbol)(void* owner);
};

struct RefDecoder {
    void* channel;
    LzReadPacked readPacked;
    LzWriteOutput writeOutput;
    int32_t remainingUnpacked;

    uint8_t* windowBuffer;
    uint32_t windowPos;
    uint32_t flushedPos;
    uint32_t peekedBits;
    uint32_t decodedSymbol;
    uint8_t inputBuffer[LzInputBufferSize];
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
    RefCodeTable* channelTables[4];
    uint32_t multimediaFlag;
    int32_t channelCount;
    int32_t activeChannel;
    RefCodeTable bitLengthTable;
    RefCodeTable literalTable;
    RefCodeTable distanceTable;
    RefCodeTable repeatTable;
    RefCodeTable channelTableStorage[4];
    uint64_t deliveredBytes;
    uint64_t bufferBase;
    // Set when a peek would read outside inputBuffer (the refill thresholds exclude it).
    bool peekOutside;
    const RefHooks* hooks;
};

void RefBindChannelTables(RefDecoder* d);
void RefDecodeLzEntry(RefDecoder* d, uint8_t* window, int solid);

void RefRefillInput(RefDecoder* d, int first);
uint32_t RefPeekInputBits(RefDecoder* d);
void RefConsumeInputBits(RefDecoder* d, uint32_t count);
void RefBuildCodeTable(const uint8_t* lengths, RefCodeTable* table, uint32_t count);
uint32_t RefReadCodedSymbol(RefDecoder* d, const RefCodeTable* table);
void RefLoadCodeTables(RefDecoder* d);
void RefCheckTrailingTables(RefDecoder* d);

#endif
