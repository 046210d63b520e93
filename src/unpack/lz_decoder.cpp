// The version-2.0 decoder.
//
// Layers, bottom up: the bit input over an 8192-byte buffer (refilled at fixed points, with the
// buffer's last 32 bytes carried to its front), canonical prefix-code tables, the table-block
// reader, and the LZ loop that decodes into a 1 MB ring window and writes it out in large pieces.
//
// The decoding loop has two forms that give the same symbols, the same bit consumption, the same
// window contents and the same ReadPacked/WriteOutput calls. DecodeStep works step by step on the
// decoder's fields. DecodeFastSteps keeps the bit input in a register of the machine's word and
// the hot state in locals; it runs only while no step boundary event can occur (refill,
// write-out, end of output, end of packed data, the window's end within reach of a match), so it
// checks bounds once per step, and hands over to DecodeStep around those points.
#include "unpack/lz_decoder.h"

#include <string.h>

namespace {

enum {
    FastShift = 16 - LzFastBits,
    // A fast entry is code length | symbol << 4; 0 sends the decode to the limit search.
    FastEntrySymbolShift = 4,
    FastEntryLengthMask = 15,
    // Largest output of one step (length code 27 with all extra bits, plus 2 for a far distance).
    MaxStepOutput = 260,
    // Room the fast loop keeps before the window's end: a step's output and the 16 bytes a
    // chunk-wise copy saves behind it.
    FastWindowMargin = MaxStepOutput + 16,
    RefillBitLimit = (LzRefillThresholdLoop + 1) * 8,
    // Bytes past windowPos that a chunk-wise match copy may touch (it puts them back, but the
    // window's clearing does not count on that).
    WindowWriteOverrun = FastWindowMargin - MaxStepOutput,
};

// The fast loop's bit register is a machine word: on a 32-bit target a 64-bit one takes two of
// the seven general registers and turns every variable shift into a sequence with a branch or
// conditional moves. A 32-bit register holds fewer bits after a refill, so the loop refills
// within a step where the bits left might not cover the rest of it, and distance entries whose
// code and extra bits together exceed those bits take the slower path.
#if defined(KSRN_LZ_BIT_REGISTER_32) || UINTPTR_MAX <= 0xFFFFFFFFu
typedef uint32_t BitRegister;

// The 4 bytes at p, the first one most significant (on the little-endian hosts we build for).
inline uint32_t LoadBigEndian(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
#if defined(__GNUC__)
    return __builtin_bswap32(v);
#else
    return (v << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
#endif
}
#else
typedef uint64_t BitRegister;

// The 8 bytes at p, the first one most significant.
inline uint64_t LoadBigEndian(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
#if defined(__GNUC__)
    return __builtin_bswap64(v);
#else
    return ((v & 0xFFull) << 56) | ((v & 0xFF00ull) << 40) | ((v & 0xFF0000ull) << 24) |
           ((v & 0xFF000000ull) << 8) | ((v >> 8) & 0xFF000000ull) | ((v >> 24) & 0xFF0000ull) |
           ((v >> 40) & 0xFF00ull) | (v >> 56);
#endif
}
#endif

enum {
    RegisterBits = sizeof(BitRegister) * 8,
    // Bits a refill leaves in the register, at least: a refill loads whole bytes.
    RefillBits = RegisterBits - 8,
    // Bits of the parts of a step that the fast loop may read from one refill: a code from a
    // step entry with its extra bits, or a longer code found by the search with its extra bits.
    MaxLengthStepBits = LzFastBits + 5,
    MaxDistanceStepBits = LzSmallFastBits + 16,
    MaxCodeBits = LzMaxCodeLength,
    MaxLengthBits = LzMaxCodeLength + 5,
    // Literals the fast loop may decode from one refill of its register: 5 or 2.
    FastLiterals = RefillBits / LzFastBits,
    // Distance step entries hold code and extra bits only where one refill covers them.
    DistanceStepLimit = RefillBits < MaxDistanceStepBits ? RefillBits : MaxDistanceStepBits,
};

// A step entry is subtracted from the bit count whole, flags and value too, and shifts the
// register by itself: only the count's low log2(RegisterBits) bits are kept meaningful, which is
// all that a shift of the register uses, so neither needs the entry's count masked out.
constexpr uint32_t BitCountMask = RegisterBits - 1;

static_assert(LzFastBits >= 1 && LzFastBits <= 15, "fast table width");
static_assert(LzSmallFastBits >= 1 && LzSmallFastBits <= LzFastBits, "small fast table width");
static_assert(FastLiterals >= 2, "a literal run takes at least two literals");
static_assert(RefillBits >= MaxLengthStepBits && RefillBits >= MaxLengthBits,
              "a length code with its extra bits must fit a refilled bit register");
static_assert(RefillBits >= MaxCodeBits + 6, "a short distance must fit behind its code");
static_assert(RefillBits >= 16, "a distance's extra bits must fit a refilled bit register");

// Symbol and code length of the 16 bits v (first stream bit in bit 15) by the limit search.
// The limits never decrease, so the smallest fitting length is found in any order; the search
// starts past the lengths the fast table already settled.
inline uint32_t DecodeBySearch(const CodeTable* t, uint32_t v, uint32_t firstLength, uint32_t* length) {
    uint32_t b = v & 0xFFFE;
    uint32_t L = firstLength;
    while (L < LzMaxCodeLength && b >= t->limits[L]) L++;
    uint32_t index = ((b - t->limits[L - 1]) >> (16 - L)) + t->firstIndex[L];
    if (index >= t->symbolCount) index = 0;
    *length = L;
    return t->symbols[index];
}

inline uint32_t DecodeSymbol(const CodeTable* t, uint32_t v16, uint32_t* length) {
    uint32_t e = t->fast[v16 >> (16 - t->fastBits)];
    if (e != 0) {
        *length = e & FastEntryLengthMask;
        return e >> FastEntrySymbolShift;
    }
    return DecodeBySearch(t, v16, t->fastBits + 1, length);
}

// A table block rebuilds four fast tables and two step tables; filled a word at a time, since
// blocks come often enough on real data for an entry-by-entry fill to show.
inline void FillRun16(uint16_t* p, uint16_t v, uint32_t n) {
    if (n >= 4) {
        const uint64_t w = v * 0x0001000100010001ull;
        for (uint32_t k = 0; k < n; k += 4) memcpy(p + k, &w, 8);
    } else {
        for (uint32_t k = 0; k < n; k++) p[k] = v;
    }
}

inline void FillRun32(uint32_t* p, uint32_t v, uint32_t n) {
    if (n >= 2) {
        const uint64_t w = v * 0x0000000100000001ull;
        for (uint32_t k = 0; k < n; k += 2) memcpy(p + k, &w, 8);
    } else {
        p[0] = v;
    }
}

// Fills table->fast from the limits: a prefix of fastBits bits whose code length is at most
// fastBits decides both length and symbol, because every limit of such a length is a multiple
// of 2^(16 - length) (or the clamp 0xFFFF, which no peek with its lowest bit cleared reaches).
void BuildFastTable(CodeTable* t) {
    // Lengths 1 to fastBits cover the prefixes from 0 up to limits[fastBits] without gaps; each
    // code of length L covers 2^(fastBits - L) prefixes.
    const uint32_t bits = t->fastBits;
    uint32_t p = 0;
    for (uint32_t L = 1; L <= bits; L++) {
        uint32_t lo = t->limits[L - 1] >= 0xFFFF && L > 1 ? 0x10000 : t->limits[L - 1];
        uint32_t hi = t->limits[L] >= 0xFFFF ? 0x10000 : t->limits[L];
        const uint32_t run = 1u << (bits - L);
        for (uint32_t b = lo; b < hi; b += 1u << (16 - L)) {
            uint32_t index = ((b - t->limits[L - 1]) >> (16 - L)) + t->firstIndex[L];
            if (index >= t->symbolCount) index = 0;
            FillRun16(t->fast + p, (uint16_t)((t->symbols[index] << FastEntrySymbolShift) | L), run);
            p += run;
        }
    }
    if (p < (1u << bits)) memset(t->fast + p, 0, ((1u << bits) - p) * sizeof(t->fast[0]));
}

// Step entries: code length plus extra bits in bits 0-4, a flag in bits 6-9, and above them
// what the symbol stands for. The extra bits are read together with the code: the top `total`
// bits of the stream are the code (known from the prefix) followed by the extra bits, so the
// value stored is base - (code << extra bits) and one add gives the result. 0 means the limits
// must be searched (every entry consumes at least one bit).
// Bit 5 is always clear, so that the low six bits are the count as a 64-bit shift reads them.
enum {
    StepTotalMask = 31,
    StepLiteral = 1 << 6,        // bits 8-15: the byte (a second byte register on x86)
    StepMatch = 1 << 7,          // value (signed, bits 10-31): length base + 3, less the code
    StepRecent = 1 << 8,         // value: symbol - 256, the place in the recent distances
    StepShort = 1 << 9,          // value: short distance base + 1, less the code; length 2
    StepValueShift = 10,         // entries without a flag: value = symbol (256, 269)
    StepLiteralShift = 8,
    // Repeat-length entries: value (signed) = length base + 2, less the code.
    // Distance entries: value = distance base + 1 less the code, modulo 2^26 (bits 6-31); the
    // code and extra bits added back bring it to the distance, which is below 2^26.
    DistanceStepValueShift = 6,
    DistanceStepValueMask = (1 << 26) - 1,
};

static_assert((uint32_t)LzWindowSize < (uint32_t)DistanceStepValueMask, "distances fit the step value's modulus");
static_assert(LzSmallFastBits + 16 < 32, "a distance step's bits fit its count field");

// farAdjust: what a distance adds to a match's length, by (distance >> 13) & 255. Both
// thresholds are multiples of 2^13, so one look-up takes the place of two compares. Distances
// reach 2^20 at most; the mask only keeps the index inside the table whatever happens.
static_assert(LzLongDistance1 % (1 << 13) == 0 && LzLongDistance2 % (1 << 13) == 0, "thresholds on 2^13");
static_assert((LzWindowSize >> 13) < sizeof(((LzDecoder*)0)->farAdjust), "every distance has its own entry");
static_assert(LzFastBits + 6 < 21, "length and short step values fit a signed 22-bit field");

// The code of the fast entry e at prefix p of a table `bits` wide, shifted past its n extra bits.
template <uint32_t bits>
inline uint32_t CodeBits(uint32_t e, uint32_t p, uint32_t n) {
    return (p >> (bits - (e & FastEntryLengthMask))) << n;
}

uint32_t LiteralStep(uint32_t e, uint32_t p) {
    uint32_t L = e & FastEntryLengthMask, s = e >> FastEntrySymbolShift;
    if (s < 256) return L | StepLiteral | s << StepLiteralShift;
    if (s >= LzSymbolMatchFirst) {
        uint32_t k = s - LzSymbolMatchFirst, n = kLzLengthBits[k];
        return (L + n) | StepMatch | (kLzLengthBase[k] + 3u - CodeBits<LzFastBits>(e, p, n)) << StepValueShift;
    }
    if (s >= LzSymbolShortFirst && s < LzSymbolNewTables) {
        uint32_t j = s - LzSymbolShortFirst, n = kLzShortBits[j];
        return (L + n) | StepShort | (kLzShortBase[j] + 1u - CodeBits<LzFastBits>(e, p, n)) << StepValueShift;
    }
    if (s >= LzSymbolRecentFirst && s < LzSymbolShortFirst) return L | StepRecent | (s - 256) << StepValueShift;
    return L | s << StepValueShift;
}

uint32_t RepeatStep(uint32_t e, uint32_t p) {
    uint32_t k = e >> FastEntrySymbolShift, n = kLzLengthBits[k];
    return ((e & FastEntryLengthMask) + n) |
           (kLzLengthBase[k] + 2u - CodeBits<LzSmallFastBits>(e, p, n)) << StepValueShift;
}

uint32_t DistanceStep(uint32_t e, uint32_t p) {
    uint32_t c = e >> FastEntrySymbolShift, n = kLzDistanceBits[c];
    uint32_t value = (kLzDistanceBase[c] + 1 - CodeBits<LzSmallFastBits>(e, p, n)) & DistanceStepValueMask;
    if ((e & FastEntryLengthMask) + n > DistanceStepLimit) return 0;   // more than a refill covers
    return ((e & FastEntryLengthMask) + n) | value << DistanceStepValueShift;
}

// The fast table is made of aligned runs, 2^(fastBits - length) prefixes per code, from
// prefix 0 on, followed by zeros: each run is converted once and filled whole.
void BuildSteps(const CodeTable* t, uint32_t* steps, uint32_t (*convert)(uint32_t, uint32_t)) {
    const uint32_t bits = t->fastBits;
    uint32_t p = 0;
    while (p < (1u << bits)) {
        uint32_t e = t->fast[p];
        if (e == 0) break;
        uint32_t run = 1u << (bits - (e & FastEntryLengthMask));
        FillRun32(steps + p, convert(e, p), run);
        p += run;
    }
    if (p < (1u << bits)) memset(steps + p, 0, ((1u << bits) - p) * sizeof(steps[0]));
}

void BuildStepTables(LzDecoder* d) {
    BuildSteps(&d->literalTable, d->literalSteps, LiteralStep);
    BuildSteps(&d->distanceTable, d->distanceSteps, DistanceStep);
    BuildSteps(&d->repeatTable, d->repeatSteps, RepeatStep);
}

inline bool InputOverrun(const LzDecoder* d) {
    return (d->bufferBase + d->inputPos) * 8 + d->bitOffset > d->deliveredBytes * 8;
}

inline bool FlushDue(const LzDecoder* d) {
    return d->flushedPos != d->windowPos &&
           ((d->flushedPos - d->windowPos) & LzWindowMask) < LzFlushMargin;
}

inline uint32_t ReadBits(LzDecoder* d, uint32_t n) {
    if (n == 0) return 0;
    uint32_t v = PeekInputBits(d) >> (16 - n);
    ConsumeInputBits(d, n);
    return v;
}

// One decoding step from the symbol on, on the decoder's fields.
void DecodeStep(LzDecoder* d) {
    uint32_t s = ReadCodedSymbol(d, &d->literalTable);
    if (s < 256) {
        d->windowBuffer[d->windowPos] = (uint8_t)s;
        d->windowPos = (d->windowPos + 1) & LzWindowMask;
        d->remainingUnpacked--;
        return;
    }
    if (s >= LzSymbolMatchFirst) {
        uint32_t k = s - LzSymbolMatchFirst;
        d->matchLength = (int32_t)(kLzLengthBase[k] + 3 + ReadBits(d, kLzLengthBits[k]));
        uint32_t c = ReadCodedSymbol(d, &d->distanceTable);
        d->matchDistance = kLzDistanceBase[c] + 1 + ReadBits(d, kLzDistanceBits[c]);
        if (d->matchDistance >= LzLongDistance2) d->matchLength++;
        if (d->matchDistance >= LzLongDistance1) d->matchLength++;
        ApplyMatch(d);
    } else if (s == LzSymbolNewTables) {
        LoadCodeTables(d);
    } else if (s == LzSymbolRepeatLast) {
        d->matchLength = (int32_t)d->priorMatchLength;
        d->matchDistance = d->priorMatchDistance;
        ApplyMatch(d);
    } else if (s < LzSymbolShortFirst) {
        d->matchDistance = d->recentDistances[(d->recentCursor - (s - 256)) & 3];
        uint32_t k = ReadCodedSymbol(d, &d->repeatTable);
        d->matchLength = (int32_t)(kLzLengthBase[k] + 2 + ReadBits(d, kLzLengthBits[k]));
        if (d->matchDistance >= LzLongDistance2) d->matchLength++;
        if (d->matchDistance >= LzLongDistance1) d->matchLength++;
        if (d->matchDistance >= LzRecentDistance3) d->matchLength++;
        ApplyMatch(d);
    } else {
        uint32_t j = s - LzSymbolShortFirst;
        d->matchDistance = kLzShortBase[j] + 1 + ReadBits(d, kLzShortBits[j]);
        d->matchLength = 2;
        ApplyMatch(d);
    }
}

// Copies len bytes from src to dst as a byte-by-byte forward copy would, where the two are at
// least Chunk bytes apart (in either direction). Copies whole chunks and may run up to Chunk - 1
// bytes past the match, so the Chunk bytes behind it are saved first and put back: a later match
// at a distance close to 2^20 may still read them. Both ranges must have Chunk bytes of room
// behind them.
//
// Where a machine word holds 64 bits, the last chunk is placed to end with the match (at the
// first chunk itself when the match is shorter), picked without a branch: a match of up to two
// chunks, nearly every one, then takes no decision on its length, which the processor would
// often mispredict. Bytes that two chunks both write get the same value either way, since a
// chunk reads only bytes that are final by then.
template <uint32_t Chunk>
inline void CopyApart(uint8_t* dst, const uint8_t* src, uint32_t len) {
    uint8_t* const end = dst + len;
    uint8_t saved[Chunk];
    memcpy(saved, end, Chunk);
    memcpy(dst, src, Chunk);
    if (UINTPTR_MAX > 0xFFFFFFFFu) {
        for (uint32_t k = Chunk; k + Chunk < len; k += Chunk) memcpy(dst + k, src + k, Chunk);
        const uint32_t last = len > Chunk ? len - Chunk : 0;
        memcpy(dst + last, src + last, Chunk);
    } else {
        while (len > Chunk) {
            src += Chunk;
            dst += Chunk;
            len -= Chunk;
            memcpy(dst, src, Chunk);
        }
    }
    memcpy(end, saved, Chunk);
}

// A match whose output stays clear of the window's end.
inline void CopyMatch(uint8_t* win, uint32_t w, uint32_t dist, uint32_t len) {
    uint8_t* dst = win + w;
    // One test for the common case, wherever the source lies: at least a chunk apart from the
    // output in either direction (behind it, or ahead of it behind the window's wrap), and
    // clear of the window's end. A source behind the output always is, the output being so.
    const uint32_t srcPos = (w - dist) & LzWindowMask;
    if ((dist - 16 <= LzWindowSize - 32) & (srcPos + len + 16 <= LzWindowSize)) {
        CopyApart<16>(dst, win + srcPos, len);
        return;
    }
    if (dist <= w) {
        if (dist >= 8) {
            CopyApart<8>(dst, dst - dist, len);
        } else if (dist == 1) {
            memset(dst, dst[-1], len);
        } else if (dist != 0) {
            const uint8_t* src = dst - dist;
            for (uint32_t i = 0; i < len; i++) dst[i] = src[i];
        }
        // dist 0 copies every byte onto itself.
        return;
    }
    for (uint32_t i = 0; i < len; i++) dst[i] = win[(w + i - dist) & LzWindowMask];
}

// Runs decoding steps while none of the loop's boundary events can occur at a step's start.
// The caller has made the checks of the current step. Returns 0 if it could not run a step.
//
// The checks here are conservative: the loop leaves a few steps early (some bytes before the
// refill point or the end of the packed data, a few bytes before the output limit) and lets
// DecodeStep do those, which keeps the per-step test to two compares and lets up to
// FastLiterals literals be decoded per refill of the bit register.
int DecodeFastSteps(LzDecoder* d) {
    uint8_t* const win = d->windowBuffer;
    const uint32_t w0 = d->windowPos;

    // Steps begin only while windowPos < outLimit: the output count is not yet reached, the
    // write-out margin is not yet crossed, and a whole step fits before the window's end.
    int64_t outLimit = (int64_t)w0 + d->remainingUnpacked + 1;
    int64_t flushAt = w0 < d->flushedPos ? (int64_t)d->flushedPos - (LzFlushMargin - 1)
                                         : (int64_t)d->flushedPos + LzWindowSize - (LzFlushMargin - 1);
    if (flushAt < outLimit) outLimit = flushAt;
    if (LzWindowSize - FastWindowMargin < outLimit) outLimit = LzWindowSize - FastWindowMargin;
    // Iterations begin while out < outEnd, which leaves room for FastLiterals one-byte steps.
    if ((int64_t)w0 + FastLiterals - 1 >= outLimit) return 0;
    uint8_t* const outEnd = win + outLimit - (FastLiterals - 1);

    // Bit positions (from inputBuffer[0]) below bitLimit are before the refill point and not
    // past the packed bytes delivered. Iterations begin while in < inEnd: after the refill the
    // register ends before byte inEnd + 8, so every step it serves starts below bitLimit.
    int64_t bitLimit = ((int64_t)d->deliveredBytes - (int64_t)d->bufferBase) * 8 + 1;
    if (bitLimit > RefillBitLimit) bitLimit = RefillBitLimit;
    if ((int64_t)d->inputPos + 8 >= bitLimit / 8) return 0;
    const uint8_t* const buf = d->inputBuffer;
    const uint8_t* const inEnd = buf + bitLimit / 8 - 8;

    const uint8_t* in = buf + d->inputPos;
    uint8_t* out = win + w0;
    BitRegister bb = 0;
    uint32_t bl = 0;
    // The register holds the next bl bits of the stream from its top bit down (bits below them
    // are the stream's next bits too, or zero); in points past the bytes loaded.
#define KSRN_REFILL()                                               \
    do {                                                            \
        bb |= LoadBigEndian(in) >> (bl & BitCountMask);             \
        in += ((RegisterBits - 1 - bl) & BitCountMask) >> 3;        \
        bl |= RefillBits;                                           \
    } while (0)
#define KSRN_CONSUME(n) \
    do {                \
        bb <<= (n);     \
        bl -= (n);      \
    } while (0)
// The bits of step entry x (its low five bits), and the top bits of v by that count.
#define KSRN_CONSUME_ENTRY(x)          \
    do {                               \
        bb <<= (x) & BitCountMask;     \
        bl -= (x);                     \
    } while (0)
// The count is never 0, so the shift is never by the register's whole width.
#define KSRN_TOP_ENTRY(v, x) ((uint32_t)((v) >> ((RegisterBits - (x)) & BitCountMask)))
// Before a step's part that may need `next` more bits, where the step may have consumed up to
// `used` bits so far: the two widths decide at compile time.
#define KSRN_REFILL_FOR(used, next)                   \
    do {                                              \
        if ((used) + (next) > RefillBits) KSRN_REFILL(); \
    } while (0)
// n from 0 to 16
#define KSRN_BITS(n) ((uint32_t)((bb >> 1) >> (RegisterBits - 1 - (n))))
#define KSRN_PEEK16() ((uint32_t)(bb >> (RegisterBits - 16)))
#define KSRN_FAST_INDEX() (bb >> (RegisterBits - LzFastBits))
#define KSRN_SMALL_INDEX() (bb >> (RegisterBits - LzSmallFastBits))

    KSRN_REFILL();
    KSRN_CONSUME(d->bitOffset);

    const CodeTable* const lit = &d->literalTable;
    const CodeTable* const dtab = &d->distanceTable;
    const CodeTable* const rtab = &d->repeatTable;
    uint32_t ring[4] = {d->recentDistances[0], d->recentDistances[1], d->recentDistances[2],
                        d->recentDistances[3]};
    uint32_t rc = d->recentCursor;
    uint32_t priorLen = d->priorMatchLength;
    uint32_t priorDist = d->priorMatchDistance;
    int tables = 0;

    KSRN_REFILL();
    uint32_t e = d->literalSteps[KSRN_FAST_INDEX()];
    for (;;) {
        if (e & StepLiteral) {
            // A run of up to FastLiterals literals from one refill, unrolled: no count to keep.
            // Where it ends on another symbol, that symbol's entry stays valid (a refill leaves
            // the bits it came from) and is decoded below without a second test. No bound to
            // check then: in has not moved since the last check, and out by fewer than
            // FastLiterals bytes, which outEnd leaves room for.
#define KSRN_NEXT_LITERAL()                              \
    do {                                                 \
        e = d->literalSteps[KSRN_FAST_INDEX()];          \
        if (!(e & StepLiteral)) goto literalsEnd;        \
        KSRN_CONSUME_ENTRY(e);                           \
        *out++ = (uint8_t)(e >> StepLiteralShift);       \
    } while (0)
            static_assert(FastLiterals == 2 || FastLiterals == 5, "the run is unrolled for 2 or 5");
            KSRN_CONSUME_ENTRY(e);
            *out++ = (uint8_t)(e >> StepLiteralShift);
            KSRN_NEXT_LITERAL();
            if (FastLiterals == 5) {
                KSRN_NEXT_LITERAL();
                KSRN_NEXT_LITERAL();
                KSRN_NEXT_LITERAL();
            }
#undef KSRN_NEXT_LITERAL
            goto next;
        literalsEnd:
            KSRN_REFILL();
        }
        uint32_t len, dist, L;
        if (e & StepMatch) {
            // Code and extra bits in one go, read from the saved register.
            BitRegister saved = bb;
            KSRN_CONSUME_ENTRY(e);
            len = (uint32_t)((int32_t)e >> StepValueShift) + KSRN_TOP_ENTRY(saved, e);
            KSRN_REFILL_FOR(MaxLengthStepBits, MaxDistanceStepBits);
            uint32_t de = d->distanceSteps[KSRN_SMALL_INDEX()];
            if (de != 0) {
                saved = bb;
                KSRN_CONSUME_ENTRY(de);
                dist = ((de >> DistanceStepValueShift) + KSRN_TOP_ENTRY(saved, de)) & DistanceStepValueMask;
            } else {
                // A code longer than the fast entries, or (with a 32-bit register) one whose
                // extra bits do not fit behind it.
                uint32_t c = DistanceStepLimit < MaxDistanceStepBits
                                 ? DecodeSymbol(dtab, KSRN_PEEK16(), &L)
                                 : DecodeBySearch(dtab, KSRN_PEEK16(), LzSmallFastBits + 1, &L);
                KSRN_CONSUME(L);
                KSRN_REFILL_FOR(MaxLengthStepBits + MaxCodeBits, 16);
                uint32_t n = kLzDistanceBits[c];
                dist = kLzDistanceBase[c] + 1 + KSRN_BITS(n);
                KSRN_CONSUME(n);
            }
            // Without branches: far distances come and go unpredictably.
            len += d->farAdjust[(dist >> 13) & 255];
        } else if (e & StepRecent) {
            KSRN_CONSUME_ENTRY(e);
            dist = ring[(rc - (e >> StepValueShift)) & 3];
            KSRN_REFILL_FOR(LzFastBits, MaxCodeBits + 5);
            uint32_t re = d->repeatSteps[KSRN_SMALL_INDEX()];
            if (re != 0) {
                BitRegister saved = bb;
                KSRN_CONSUME_ENTRY(re);
                len = (uint32_t)((int32_t)re >> StepValueShift) + KSRN_TOP_ENTRY(saved, re);
            } else {
                uint32_t k = DecodeBySearch(rtab, KSRN_PEEK16(), LzSmallFastBits + 1, &L);
                KSRN_CONSUME(L);
                uint32_t n = kLzLengthBits[k];
                len = kLzLengthBase[k] + 2 + KSRN_BITS(n);
                KSRN_CONSUME(n);
            }
            len += d->farAdjust[(dist >> 13) & 255] + (uint32_t)(dist >= LzRecentDistance3);
        } else if (e & StepShort) {
            BitRegister saved = bb;
            KSRN_CONSUME_ENTRY(e);
            dist = (uint32_t)((int32_t)e >> StepValueShift) + KSRN_TOP_ENTRY(saved, e);
            len = 2;
        } else {
            // The other symbols, and every symbol whose code is longer than the fast entries.
            uint32_t s;
            if (e != 0) {
                s = e >> StepValueShift;
                L = e & StepTotalMask;
            } else {
                s = DecodeBySearch(lit, KSRN_PEEK16(), LzFastBits + 1, &L);
            }
            KSRN_CONSUME(L);
            if (s < 256) {
                *out++ = (uint8_t)s;
                goto next;
            }
            if (s >= LzSymbolMatchFirst) {
                uint32_t k = s - LzSymbolMatchFirst;
                uint32_t n = kLzLengthBits[k];
                len = kLzLengthBase[k] + 3 + KSRN_BITS(n);
                KSRN_CONSUME(n);
                KSRN_REFILL_FOR(MaxLengthBits, MaxCodeBits);
                uint32_t c = DecodeSymbol(dtab, KSRN_PEEK16(), &L);
                KSRN_CONSUME(L);
                KSRN_REFILL_FOR(MaxLengthBits + MaxCodeBits, 16);
                n = kLzDistanceBits[c];
                dist = kLzDistanceBase[c] + 1 + KSRN_BITS(n);
                KSRN_CONSUME(n);
                if (dist >= LzLongDistance2) len++;
                if (dist >= LzLongDistance1) len++;
            } else if (s == LzSymbolRepeatLast) {
                len = priorLen;
                dist = priorDist;
            } else if (s < LzSymbolShortFirst) {
                dist = ring[(rc - (s - 256)) & 3];
                KSRN_REFILL_FOR(MaxCodeBits, MaxCodeBits + 5);
                uint32_t k = DecodeSymbol(rtab, KSRN_PEEK16(), &L);
                KSRN_CONSUME(L);
                uint32_t n = kLzLengthBits[k];
                len = kLzLengthBase[k] + 2 + KSRN_BITS(n);
                KSRN_CONSUME(n);
                if (dist >= LzLongDistance2) len++;
                if (dist >= LzLongDistance1) len++;
                if (dist >= LzRecentDistance3) len++;
            } else if (s < LzSymbolNewTables) {
                uint32_t j = s - LzSymbolShortFirst;
                uint32_t n = kLzShortBits[j];
                dist = kLzShortBase[j] + 1 + KSRN_BITS(n);
                KSRN_CONSUME(n);
                len = 2;
            } else {
                tables = 1;
                break;
            }
        }
        ring[rc & 3] = dist;
        rc++;
        priorDist = dist;
        priorLen = len;
        {
            // The next entry is fetched before the copy, so that the two overlap. The input
            // bound is checked after the refill: a little early, but in needs no second register.
            KSRN_REFILL();
            e = d->literalSteps[KSRN_FAST_INDEX()];
            CopyMatch(win, (uint32_t)(out - win), dist, len);
            out += len;
            if (out < outEnd && in < inEnd) continue;
            break;
        }
    next:
        if (!(out < outEnd && in < inEnd)) break;
        KSRN_REFILL();
        e = d->literalSteps[KSRN_FAST_INDEX()];
    }
#undef KSRN_REFILL
#undef KSRN_REFILL_FOR
#undef KSRN_CONSUME
#undef KSRN_BITS
#undef KSRN_PEEK16
#undef KSRN_FAST_INDEX
#undef KSRN_SMALL_INDEX
#undef KSRN_CONSUME_ENTRY
#undef KSRN_TOP_ENTRY

    uint32_t pos = (uint32_t)(in - buf) * 8 - (bl & BitCountMask);
    uint32_t w = (uint32_t)(out - win);
    d->inputPos = pos >> 3;
    d->bitOffset = pos & 7;
    d->remainingUnpacked -= (int32_t)(w - w0);
    d->windowPos = w;
    if (rc != d->recentCursor) {
        for (int i = 0; i < 4; i++) d->recentDistances[i] = ring[i];
        d->recentCursor = rc;
        d->priorMatchLength = priorLen;
        d->priorMatchDistance = priorDist;
        d->matchLength = (int32_t)priorLen;
        d->matchDistance = priorDist;
    }
    if (tables) LoadCodeTables(d);
    return 1;
}

}  // namespace

void BindChannelTables(LzDecoder* d) {
    for (int k = 0; k < LzMaxChannels; k++) d->channelTables[k] = &d->channelTableStorage[k];
    // Built here rather than stored as constant data: the stub carries no file space for it.
    for (uint32_t i = 0; i < sizeof(d->farAdjust); i++)
        d->farAdjust[i] = (uint8_t)((i >= (LzLongDistance1 >> 13)) + (i >= (LzLongDistance2 >> 13)));
}

// Format notes: a refill keeps the buffer's last 32 bytes, because a caller refills only once
// inputPos has passed a threshold and the bits from there on must stay readable. A refill that
// gets nothing leaves the old bytes in place; decoding then reads them, and the termination rule
// below ends the entry. Bytes delivered are counted so that the rule can tell.
void RefillInput(LzDecoder* d, int first) {
    if (first) {
        int32_t n = d->readPacked(d->channel, d->inputBuffer, LzInputBufferSize);
        if (n < 0) n = 0;   // a failed read delivers nothing
        d->inputEnd = (uint32_t)n;
        d->inputPos = 0;
        d->bufferBase = 0;
        d->deliveredBytes = (uint32_t)n;
        return;
    }
    memmove(d->inputBuffer, d->inputBuffer + LzInputBufferSize - LzInputCarry, LzInputCarry);
    d->inputPos %= LzInputCarry;
    int32_t n = d->readPacked(d->channel, d->inputBuffer + LzInputCarry, LzInputBufferSize - LzInputCarry);
    d->bufferBase += LzInputBufferSize - LzInputCarry;
    if (n > 0) {
        d->inputEnd = (uint32_t)n + LzInputCarry;
        d->deliveredBytes += (uint32_t)n;
    } else {
        d->inputEnd = d->inputPos;
    }
}

uint32_t PeekInputBits(LzDecoder* d) {
    const uint8_t* p = d->inputBuffer + d->inputPos;
    uint32_t v = ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
    v = (v >> (8 - d->bitOffset)) & 0xFFFF;
    d->peekedBits = v;
    return v;
}

void ConsumeInputBits(LzDecoder* d, uint32_t count) {
    uint32_t t = d->bitOffset + count;
    d->inputPos += t >> 3;
    d->bitOffset = t & 7;
}

// Format notes: lengths are not validated. An over-subscribed set clamps its limits at 0xFFFF
// and an incomplete one leaves gaps that decode, with length 15, to whatever symbols[] holds
// there; symbols[] past the coded symbols keeps the previous build's entries on purpose.
void BuildCodeTable(const uint8_t* lengths, CodeTable* table, uint32_t count) {
    uint32_t counts[16] = {0};
    for (uint32_t i = 0; i < count; i++) counts[lengths[i] & 15]++;
    counts[0] = 0;
    table->limits[0] = 0;
    table->firstIndex[0] = 0;
    uint32_t n = 0;
    for (uint32_t L = 1; L <= LzMaxCodeLength; L++) {
        n = (n + counts[L]) * 2;
        uint32_t limit = n << (15 - L);
        table->limits[L] = limit > 0xFFFF ? 0xFFFF : limit;
        table->firstIndex[L] = table->firstIndex[L - 1] + counts[L - 1];
    }
    uint32_t cursor[16];
    memcpy(cursor, table->firstIndex, sizeof(cursor));
    for (uint32_t s = 0; s < count; s++) {
        uint32_t L = lengths[s] & 15;
        if (L != 0) table->symbols[cursor[L]++] = (uint16_t)s;
    }
    table->symbolCount = count;
    table->fastBits = count > 64 ? LzFastBits : LzSmallFastBits;
    BuildFastTable(table);
}

uint32_t ReadCodedSymbol(LzDecoder* d, const CodeTable* table) {
    uint32_t length;
    uint32_t s = DecodeSymbol(table, PeekInputBits(d), &length);
    ConsumeInputBits(d, length);
    d->decodedSymbol = s;
    return s;
}

// Format notes: lengths are coded as changes against the previous block's lengths (modulo 16),
// also across the entries of a solid run. A repeat (16) at the first length has nothing to copy
// and repeats 0. The work array starts zeroed, so previousLengths past this block's lengths ends
// up 0.
void LoadCodeTables(LzDecoder* d) {
    if (d->inputPos > LzRefillThresholdHeader) RefillInput(d, 0);
    uint32_t h = PeekInputBits(d);
    d->multimediaFlag = h & 0x8000;
    if ((h & 0x4000) == 0) memset(d->previousLengths, 0, sizeof(d->previousLengths));
    ConsumeInputBits(d, 2);
    uint32_t total = LzTableLengths;
    if (d->multimediaFlag != 0) {
        d->channelCount = (int32_t)((h >> 12) & 3) + 1;
        if (d->activeChannel >= d->channelCount) d->activeChannel = 0;
        ConsumeInputBits(d, 2);
        total = LzChannelSymbols * (uint32_t)d->channelCount;
    }
    uint8_t bitLengths[LzBitLengthSymbols];
    for (int i = 0; i < LzBitLengthSymbols; i++) {
        bitLengths[i] = (uint8_t)(PeekInputBits(d) >> 12);
        ConsumeInputBits(d, 4);
    }
    BuildCodeTable(bitLengths, &d->bitLengthTable, LzBitLengthSymbols);

    uint8_t work[LzPreviousLengths];
    memset(work, 0, sizeof(work));
    uint32_t i = 0;
    while (i < total) {
        if (d->inputPos > LzRefillThresholdLength) RefillInput(d, 0);
        uint32_t s = ReadCodedSymbol(d, &d->bitLengthTable);
        if (s < 16) {
            work[i] = (uint8_t)((d->previousLengths[i] + s) & 15);
            i++;
        } else if (s == 16) {
            uint32_t n = (PeekInputBits(d) >> 14) + 3;
            ConsumeInputBits(d, 2);
            for (; n > 0 && i < total; n--, i++) work[i] = i > 0 ? work[i - 1] : 0;
        } else {
            uint32_t n;
            if (s == 17) {
                n = (PeekInputBits(d) >> 13) + 3;
                ConsumeInputBits(d, 3);
            } else {
                n = (PeekInputBits(d) >> 9) + 11;
                ConsumeInputBits(d, 7);
            }
            for (; n > 0 && i < total; n--, i++) work[i] = 0;
        }
    }

    if (d->multimediaFlag != 0) {
        for (int32_t k = 0; k < d->channelCount; k++)
            BuildCodeTable(work + k * LzChannelSymbols, d->channelTables[k], LzChannelSymbols);
    } else {
        BuildCodeTable(work, &d->literalTable, LzLiteralSymbols);
        BuildCodeTable(work + LzLiteralSymbols, &d->distanceTable, LzDistanceSymbols);
        BuildCodeTable(work + LzLiteralSymbols + LzDistanceSymbols, &d->repeatTable, LzRepeatSymbols);
        BuildStepTables(d);
    }
    memcpy(d->previousLengths, work, sizeof(work));
}

// Format notes: the compressor may put a new-tables symbol and a table block behind an entry's
// last output symbol, for the next entry of a solid run. Fewer than five bytes left cannot
// hold one. The symbol read is dropped: the next entry restarts its bit input.
void CheckTrailingTables(LzDecoder* d) {
    if (d->inputEnd < d->inputPos + LzTrailingTablesMinBytes) return;
    if (d->multimediaFlag != 0) {
        if (ReadCodedSymbol(d, d->channelTables[d->activeChannel]) == LzSymbolChannelNewTables)
            LoadCodeTables(d);
    } else {
        if (ReadCodedSymbol(d, &d->literalTable) == LzSymbolNewTables) LoadCodeTables(d);
    }
}

void AdoptZeroedWindow(LzDecoder* d, uint8_t* window) {
    d->zeroedWindow = window;
    d->windowDirtyEnd = 0;
}

// After a clear, writes go forward from position 0: until the positions wrap, everything written
// lies below the highest windowPos seen (plus a copy's overrun). Pending bytes that wrap around
// the window's end show that it was written all over. Noted at every write-out, which comes
// before windowPos can run into unwritten bytes, and so before a second wrap could hide the first.
static void NoteWindowWrites(LzDecoder* d) {
    uint32_t end = d->windowPos < d->flushedPos ? (uint32_t)LzWindowSize : d->windowPos + WindowWriteOverrun;
    if (end > d->windowDirtyEnd) d->windowDirtyEnd = end;
}

void ResetDecoderState(LzDecoder* d, int solid) {
    d->bitOffset = 0;
    d->inputPos = 0;
    if (solid) return;
    d->activeChannel = 0;
    memset(d->recentDistances, 0, sizeof(d->recentDistances));
    d->recentCursor = 0;
    d->priorMatchLength = 0;
    d->priorMatchDistance = 0;
    // The whole window ends up zero; only its written part needs clearing. An install of many
    // small files otherwise clears 1 MB for each of them.
    uint32_t dirty = LzWindowSize;
    if (d->windowBuffer == d->zeroedWindow) {
        NoteWindowWrites(d);
        if (d->windowDirtyEnd < dirty) dirty = d->windowDirtyEnd;
    }
    memset(d->windowBuffer, 0, dirty);
    AdoptZeroedWindow(d, d->windowBuffer);
    memset(d->previousLengths, 0, sizeof(d->previousLengths));
    d->flushedPos = 0;
    d->windowPos = 0;
}

// Format notes: every match enters its distance into the ring, also a repeated one. The copy
// runs byte by byte: a distance below the length repeats the bytes just written, distance 0
// (and 2^20) copies each byte onto itself.
void ApplyMatch(LzDecoder* d) {
    d->recentDistances[d->recentCursor & 3] = d->matchDistance;
    d->priorMatchDistance = d->matchDistance;
    d->recentCursor++;
    d->priorMatchLength = (uint32_t)d->matchLength;
    d->remainingUnpacked -= d->matchLength;
    uint8_t* win = d->windowBuffer;
    uint32_t w = d->windowPos;
    for (int32_t i = 0; i < d->matchLength; i++) {
        win[w] = win[(w - d->matchDistance) & LzWindowMask];
        w = (w + 1) & LzWindowMask;
    }
    d->windowPos = w;
}

void EmitPendingOutput(LzDecoder* d) {
    NoteWindowWrites(d);
    if (d->windowPos < d->flushedPos) {
        d->writeOutput(d->channel, d->windowBuffer + d->flushedPos, (int32_t)(LzWindowSize - d->flushedPos));
        d->writeOutput(d->channel, d->windowBuffer, (int32_t)d->windowPos);
    } else {
        d->writeOutput(d->channel, d->windowBuffer + d->flushedPos, (int32_t)(d->windowPos - d->flushedPos));
    }
    d->flushedPos = d->windowPos;
}

// Termination: a valid entry ends when its output count is reached. A damaged one might never
// get there (table blocks and repeats of a length-0 match produce nothing), so the loop also
// ends once the bits consumed reach past the last packed byte delivered, and before a step that
// would begin in a multimedia block, which this decoder does not decode. Every step consumes at
// least one bit. The output then falls short and the entry fails its checksum.
void DecodeLzEntry(LzDecoder* d, uint8_t* window, int solid) {
    d->windowBuffer = window;
    ResetDecoderState(d, solid);
    RefillInput(d, 1);
    if (!solid) LoadCodeTables(d);
    // An unpacked size of 2^31 or more is negative in the signed count; the decrement goes on
    // modulo 2^32, as 32-bit arithmetic does, instead of overflowing (2^31 leaves 2^31 - 1 to go).
    d->remainingUnpacked = (int32_t)((uint32_t)d->remainingUnpacked - 1u);
    while (d->remainingUnpacked >= 0 && d->multimediaFlag == 0 && !InputOverrun(d)) {
        if (d->inputPos > LzRefillThresholdLoop) RefillInput(d, 0);
        if (FlushDue(d)) EmitPendingOutput(d);
        if (!DecodeFastSteps(d)) DecodeStep(d);
    }
    CheckTrailingTables(d);
    EmitPendingOutput(d);
}
