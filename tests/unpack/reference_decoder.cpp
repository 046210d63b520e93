/*
 * Decodes one entry from a bit stream into a 1 MiB ring window and passes the bytes to the
 * caller's write callback. RefDecodeLzEntry drives it: it resets the state, fills the input
 * buffer, loads the code tables and then runs decoding steps until the size is reached, a
 * multimedia block starts or the packed data is used up. The input position and bit offset are
 * shared by the peek, consume and refill functions, and refills happen only at fixed points
 * between reads. Window, match history, previous lengths and tables stay in the decoder, so a
 * solid entry continues from the entry before.
 */
#include "unpack/reference_decoder.h"

#include <string.h>

static const uint32_t LengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,   8,   10,  12,  14,  16,  20,
                                        24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
static const uint32_t LengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                        2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// The 48 ranges together cover 0 to 0xFFFFF. With the 1 added later, the largest distance is
// 0x100000, the full window, which the mask in ApplyMatch turns into the current position: the
// oldest byte.
static const uint32_t DistanceBits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                          7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                          15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
static const uint32_t ShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
static const uint32_t ShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Each distance base is the one before plus 2 to the power of the extra bits before.
static uint32_t DistanceBase(uint32_t code) {
    // For code 6 the sum is 1+1+1+1+2+2 = 8. Its two extra bits then cover 8 to 11, so distances 9
    // to 12.
    uint32_t base = 0;
    for (uint32_t c = 0; c < code; c++) base += 1u << DistanceBits[c];
    return base;
}

// The checker's hook of that name, or null.
#define REF_HOOK(d, name) ((d)->hooks ? (d)->hooks->name : nullptr)

// Must run before a multimedia block is loaded. The pointers lead into this same decoder, so a
// bytewise copy of it needs binding again.
void RefBindChannelTables(RefDecoder* d) {
    for (int k = 0; k < 4; k++) d->channelTables[k] = &d->channelTableStorage[k];
}

void RefRefillInput(RefDecoder* d, int first) {
    if (first) {
        int32_t n = d->readPacked(d->channel, d->inputBuffer, 8192);
        if (n < 0) n = 0;
        d->inputEnd = (uint32_t)n;
        d->inputPos = 0;
        d->bufferBase = 0;
        d->deliveredBytes = (uint64_t)n;
        return;
    }
    // The last 32 bytes move to the front so that unread input survives. The callers refill only
    // past byte 8160, so position 8168 becomes 8. A short read leaves older bytes behind inputEnd.
    for (int i = 0; i < 32; i++) d->inputBuffer[i] = d->inputBuffer[8160 + i];
    d->inputPos = d->inputPos % 32;
    int32_t n = d->readPacked(d->channel, d->inputBuffer + 32, 8160);
    if (n > 0)
        d->inputEnd = (uint32_t)n + 32;
    else
        d->inputEnd = d->inputPos;
    // Keeps bufferBase + inputPos equal to the offset in the entry's packed data, which
    // PackedDataUsedUp relies on.
    d->bufferBase += 8160;
    if (n > 0) d->deliveredBytes += (uint64_t)n;
}

uint32_t RefPeekInputBits(RefDecoder* d) {
    if (d->inputPos + 2 >= 8192) {
        d->peekOutside = true;
        return 0;
    }
    uint32_t v = ((uint32_t)d->inputBuffer[d->inputPos] << 16) |
                 ((uint32_t)d->inputBuffer[d->inputPos + 1] << 8) | d->inputBuffer[d->inputPos + 2];
    // With bitOffset 3 the shift is 5, and the mask drops the three bits already consumed. Three
    // bytes are enough because bitOffset stays between 0 and 7.
    d->peekedBits = (v >> (8 - d->bitOffset)) & 0xFFFF;
    return d->peekedBits;
}

void RefConsumeInputBits(RefDecoder* d, uint32_t count) {
    uint32_t t = d->bitOffset + count;
    d->inputPos += t / 8;
    d->bitOffset = t % 8;
}

static uint32_t ReadNumber(RefDecoder* d, uint32_t n) {
    if (n == 0) return 0;
    uint32_t v = RefPeekInputBits(d) >> (16 - n);
    RefConsumeInputBits(d, n);
    return v;
}

// Limits are aligned to the top of a 16-bit value. Lengths {1, 2, 2} give limits[1] = 0x8000,
// limits[2] = 0x10000 cut to 0xFFFF, and firstIndex 0 and 1 for lengths 1 and 2. Entries of
// symbols past codedCount keep what an earlier build left there.
void RefBuildCodeTable(const uint8_t* lengths, RefCodeTable* table, uint32_t count) {
    uint32_t lengthCount[16];
    for (int L = 0; L < 16; L++) lengthCount[L] = 0;
    for (uint32_t s = 0; s < count; s++) lengthCount[lengths[s] & 15]++;
    lengthCount[0] = 0;
    table->limits[0] = 0;
    table->firstIndex[0] = 0;
    uint32_t N = 0;
    for (int L = 1; L <= 15; L++) {
        N = (N + lengthCount[L]) * 2;
        uint32_t limit = N << (15 - L);
        table->limits[L] = limit > 0xFFFF ? 0xFFFF : limit;
        table->firstIndex[L] = table->firstIndex[L - 1] + lengthCount[L - 1];
    }
    uint32_t cursor[16];
    for (int L = 0; L < 16; L++) cursor[L] = table->firstIndex[L];
    for (uint32_t s = 0; s < count; s++) {
        uint32_t L = lengths[s] & 15;
        if (L != 0) {
            table->symbols[cursor[L]] = s;
            cursor[L]++;
        }
    }
    table->symbolCount = count;
    table->codedCount = table->firstIndex[15] + lengthCount[15];
}

uint32_t RefReadCodedSymbol(RefDecoder* d, const RefCodeTable* table) {
    uint32_t v = RefPeekInputBits(d);
    // Codes have at most 15 bits, so the lowest bit is dropped. The result is at most 0xFFFE and
    // so always below a limit cut to 0xFFFF.
    uint32_t b = v & 0xFFFE;
    const uint32_t* lim = table->limits;
    uint32_t L;
    if (b < lim[8]) {
        if (b < lim[4]) {
            if (b < lim[2])
                L = b < lim[1] ? 1 : 2;
            else
                L = b < lim[3] ? 3 : 4;
        } else {
            if (b < lim[6])
                L = b < lim[5] ? 5 : 6;
            else
                L = b < lim[7] ? 7 : 8;
        }
    } else {
        if (b < lim[12]) {
            if (b < lim[10])
                L = b < lim[9] ? 9 : 10;
            else
                L = b < lim[11] ? 11 : 12;
        } else {
            if (b < lim[14])
                L = b < lim[13] ? 13 : 14;
            else
                L = 15;
        }
    }
    RefConsumeInputBits(d, L);
    // With lengths {1, 2, 2} and peeked bits 0xC000, L is 2 and the index is (0xC000 - 0x8000 >>
    // 14) + 1 = 2. Incomplete or empty codes can give an index past the symbols, which the hook
    // sees before it becomes 0.
    uint32_t index = ((b - lim[L - 1]) >> (16 - L)) + table->firstIndex[L];
    if (REF_HOOK(d, codeRead)) d->hooks->codeRead(d->hooks->owner, table, L, index);
    if (index >= table->symbolCount) index = 0;
    d->decodedSymbol = table->symbols[index];
    return d->decodedSymbol;
}

void RefLoadCodeTables(RefDecoder* d) {
    if (d->inputPos > 8167) RefRefillInput(d, 0);
    uint32_t h = RefPeekInputBits(d);
    if (REF_HOOK(d, tableBlock)) d->hooks->tableBlock(d->hooks->owner, h);
    d->multimediaFlag = h & 0x8000;
    // Without the keep bit the deltas below are added to zeros. Both kinds of block share
    // previousLengths, so a kept block may build on one of the other kind.
    if ((h & 0x4000) == 0)
        for (int i = 0; i < 1028; i++) d->previousLengths[i] = 0;
    RefConsumeInputBits(d, 2);
    uint32_t total;
    if (d->multimediaFlag != 0) {
        d->channelCount = (int32_t)((h >> 12) & 3) + 1;
        if (d->activeChannel >= d->channelCount) d->activeChannel = 0;
        RefConsumeInputBits(d, 2);
        total = 257 * (uint32_t)d->channelCount;
    } else {
        total = 374;
    }
    uint8_t bitLengths[19];
    for (int i = 0; i < 19; i++) {
        bitLengths[i] = (uint8_t)(RefPeekInputBits(d) >> 12);
        RefConsumeInputBits(d, 4);
    }
    RefBuildCodeTable(bitLengths, &d->bitLengthTable, 19);

    uint8_t length[1028];
    for (int i = 0; i < 1028; i++) length[i] = 0;
    uint32_t i = 0;
    while (i < total) {
        // From byte 8187 and bit 7, a 15-bit code leads to byte 8189, and the peek for the run's
        // extra bits ends exactly at 8191, the last byte of the buffer.
        if (d->inputPos > 8187) RefRefillInput(d, 0);
        uint32_t s = RefReadCodedSymbol(d, &d->bitLengthTable);
        if (s <= 15) {
            length[i] = (uint8_t)((d->previousLengths[i] + s) & 15);
            i++;
        } else if (s == 16) {
            if (i == 0 && REF_HOOK(d, repeatAtStart)) d->hooks->repeatAtStart(d->hooks->owner);
            uint32_t n = (RefPeekInputBits(d) >> 14) + 3;
            RefConsumeInputBits(d, 2);
            while (n > 0 && i < total) {
                // Copies the new length just written, not the previous block's length at this
                // index.
                length[i] = i == 0 ? 0 : length[i - 1];
                i++;
                n--;
            }
        } else {
            uint32_t n;
            if (s == 17) {
                n = (RefPeekInputBits(d) >> 13) + 3;
                RefConsumeInputBits(d, 3);
            } else {
                n = (RefPeekInputBits(d) >> 9) + 11;
                RefConsumeInputBits(d, 7);
            }
            while (n > 0 && i < total) {
                length[i] = 0;
                i++;
                n--;
            }
        }
    }
    if (d->multimediaFlag != 0) {
        for (int32_t k = 0; k < d->channelCount; k++)
            RefBuildCodeTable(length + k * 257, d->channelTables[k], 257);
    } else {
        RefBuildCodeTable(length, &d->literalTable, 298);
        RefBuildCodeTable(length + 298, &d->distanceTable, 48);
        RefBuildCodeTable(length + 346, &d->repeatTable, 28);
    }
    // Copies all 1028 entries, so the zeros behind total also clear what a larger block left
    // there.
    for (int k = 0; k < 1028; k++) d->previousLengths[k] = length[k];
}

// Reads a table block placed behind the last step, because a following solid entry loads none at
// its start. Any other symbol is consumed without effect. Adding 5 to inputPos, rather than
// subtracting it from inputEnd, avoids unsigned wraparound.
void RefCheckTrailingTables(RefDecoder* d) {
    if (d->inputEnd < d->inputPos + 5) return;
    if (REF_HOOK(d, trailingSymbol)) d->hooks->trailingSymbol(d->hooks->owner);
    if (d->multimediaFlag != 0) {
        if (RefReadCodedSymbol(d, d->channelTables[d->activeChannel]) == 256) RefLoadCodeTables(d);
    } else {
        if (RefReadCodedSymbol(d, &d->literalTable) == 269) RefLoadCodeTables(d);
    }
}

static void ResetDecoderState(RefDecoder* d, int solid) {
    d->bitOffset = 0;
    d->inputPos = 0;
    if (solid) return;
    d->activeChannel = 0;
    for (int i = 0; i < 4; i++) d->recentDistances[i] = 0;
    d->recentCursor = 0;
    d->priorMatchLength = 0;
    d->priorMatchDistance = 0;
    for (uint32_t i = 0; i < 0x100000; i++) d->windowBuffer[i] = 0;
    for (int i = 0; i < 1028; i++) d->previousLengths[i] = 0;
    d->flushedPos = 0;
    d->windowPos = 0;
}

static void ApplyMatch(RefDecoder* d) {
    d->recentDistances[d->recentCursor % 4] = d->matchDistance;
    d->priorMatchDistance = d->matchDistance;
    d->recentCursor++;
    d->priorMatchLength = (uint32_t)d->matchLength;
    d->remainingUnpacked -= d->matchLength;
    // Goes byte by byte because source and target may overlap: distance 1 and length 5 repeat the
    // last byte five times.
    for (int32_t i = 0; i < d->matchLength; i++) {
        d->windowBuffer[d->windowPos] = d->windowBuffer[(d->windowPos - d->matchDistance) & 0xFFFFF];
        d->windowPos = (d->windowPos + 1) & 0xFFFFF;
    }
}

static void EmitPendingOutput(RefDecoder* d) {
    // Pending output that wraps takes two writes: from flushedPos 0xFFFF0 to windowPos 0x10, 16
    // bytes at the end and 16 at the start.
    if (d->windowPos < d->flushedPos) {
        d->writeOutput(d->channel, d->windowBuffer + d->flushedPos, (int32_t)(0x100000 - d->flushedPos));
        d->writeOutput(d->channel, d->windowBuffer, (int32_t)d->windowPos);
    } else {
        d->writeOutput(d->channel, d->windowBuffer + d->flushedPos, (int32_t)(d->windowPos - d->flushedPos));
    }
    d->flushedPos = d->windowPos;
}

// Needed because the size alone cannot end every entry: a table block produces no output, so
// remainingUnpacked stays the same. Using exactly all the bits does not count as used up.
static bool PackedDataUsedUp(const RefDecoder* d) {
    uint64_t consumedBits = (d->bufferBase + d->inputPos) * 8 + d->bitOffset;
    return consumedBits > d->deliveredBytes * 8;
}

static void DecodingStep(RefDecoder* d) {
    if (d->inputPos > 8162) RefRefillInput(d, 0);
    // Writes out before the window can overrun unwritten bytes: a match has at most 260 bytes,
    // below the 270 kept free. Equal positions mean that nothing is pending.
    if (d->flushedPos != d->windowPos && ((d->flushedPos - d->windowPos) & 0xFFFFF) < 270)
        EmitPendingOutput(d);
    uint32_t s = RefReadCodedSymbol(d, &d->literalTable);
    if (s <= 255) {
        d->windowBuffer[d->windowPos] = (uint8_t)s;
        d->windowPos = (d->windowPos + 1) & 0xFFFFF;
        d->remainingUnpacked--;
    } else if (s >= 270 && s <= 297) {
        uint32_t k = s - 270;
        d->matchLength = (int32_t)(LengthBase[k] + 3 + ReadNumber(d, LengthBits[k]));
        uint32_t c = RefReadCodedSymbol(d, &d->distanceTable);
        d->matchDistance = DistanceBase(c) + 1 + ReadNumber(d, DistanceBits[c]);
        // The two tests add up, so distance 0x40000 lengthens the match by 2. The encoded length
        // is therefore shorter than the copied one.
        if (d->matchDistance >= 0x40000) d->matchLength++;
        if (d->matchDistance >= 0x2000) d->matchLength++;
        ApplyMatch(d);
    } else if (s == 269) {
        RefLoadCodeTables(d);
    } else if (s == 256) {
        // Length and distance are reused as stored, without new distance adjustments. Before the
        // first match of a non-solid entry both are 0, so nothing is copied.
        d->matchLength = (int32_t)d->priorMatchLength;
        d->matchDistance = d->priorMatchDistance;
        ApplyMatch(d);
    } else if (s >= 257 && s <= 260) {
        // Symbol 257 picks the latest distance and 260 the fourth latest. Every match is recorded
        // again by ApplyMatch, including those that reuse a distance.
        d->matchDistance = d->recentDistances[(d->recentCursor - (s - 256)) % 4];
        uint32_t k = RefReadCodedSymbol(d, &d->repeatTable);
        d->matchLength = (int32_t)(LengthBase[k] + 2 + ReadNumber(d, LengthBits[k]));
        if (d->matchDistance >= 0x40000) d->matchLength++;
        if (d->matchDistance >= 0x2000) d->matchLength++;
        if (d->matchDistance >= 0x101) d->matchLength++;
        ApplyMatch(d);
    } else {
        uint32_t j = s - 261;
        d->matchDistance = ShortBase[j] + 1 + ReadNumber(d, ShortBits[j]);
        d->matchLength = 2;
        ApplyMatch(d);
    }
}

void RefDecodeLzEntry(RefDecoder* d, uint8_t* window, int solid) {
    d->windowBuffer = window;
    ResetDecoderState(d, solid);
    RefRefillInput(d, 1);
    if (!solid) RefLoadCodeTables(d);
    // The loop runs while the count is at least 0, so a size of N ends after N bytes and a size of
    // 0 runs no step. A last match may overshoot and leave the count below -1.
    d->remainingUnpacked = (int32_t)((uint32_t)d->remainingUnpacked - 1u);   // 32-bit arithmetic: no overflow
    while (d->remainingUnpacked >= 0 && d->multimediaFlag == 0 && !PackedDataUsedUp(d)) DecodingStep(d);
    RefCheckTrailingTables(d);
    EmitPendingOutput(d);
}
