// CRC-32 (reflected, polynomial 0xEDB88320) and the older archives' 16-bit checksum.
#include "extract/context.h"

#include <string.h>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KSRN_CRC_FOLDING 1
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#else
#define KSRN_CRC_FOLDING 0
#endif

// The running CRC starts at 0xFFFFFFFF and is never inverted while it runs; the complete CRC
// is its complement. The table built here is the definition; crcSlices are derived from it for
// the sixteen-bytes-a-step form (slice k of byte b: the state change of b followed by k + 1 zero
// bytes), which gives exactly the byte-wise result, and so are the interleaved form's lane
// tables. They are built at run time so they cost the stub no file space.
// The same fixed loops over the context's own tables in every run leave the sanitizers nothing
// to find; checked, they took a tenth of a driver fuzz target's run.
#if defined(__GNUC__)
__attribute__((no_sanitize("address", "undefined")))
#endif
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
    // Lane table k: byte k of a lane's word, followed by the rest of its word and the other
    // lanes' words of the step, as zeros.
    for (int k = 0; k < CrcWordBytes; k++) {
        const int zeros = (CrcWordBytes - 1 - k) + (CrcLanes - 1) * CrcWordBytes;
        for (int i = 0; i < 256; i++) {
            uint32_t c = ctx->crcTable[i];
            for (int z = 0; z < zeros; z++) c = ctx->crcTable[c & 0xFF] ^ (c >> 8);
            ctx->crcLaneTables[k][i] = c;
        }
    }
    ctx->crcFolding = CrcFoldingSupported();
}

namespace {

inline uint32_t Load32Le(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

uint32_t Crc32UpdateSliced(const ExtractContext* ctx, uint32_t crc, const uint8_t* data, uint32_t count) {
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

// Interleaved: the data is a run of steps of CrcLanes words, and lane i takes word i of every
// step. The register is linear in the data and in its starting value, so it is the sum (xor) of
// each lane's part, and each lane runs alone as though the other lanes' words were zeros: its
// value, taken in at the start of its word like the register's, goes with the word through the
// lane tables, which move every byte on past the rest of the step. The lanes' chains of table
// look-ups thus overlap instead of waiting on one another. At the last step the lanes meet: the
// register goes through the step word by word, and each lane's value joins it at the start of
// that lane's word, where that value stands.
namespace {

#if defined(__GNUC__)
#define KSRN_UNROLL _Pragma("GCC unroll 8")
#else
#define KSRN_UNROLL
#endif

typedef uintptr_t CrcWord;
static_assert(sizeof(CrcWord) == CrcWordBytes, "a lane word is a machine word");

inline CrcWord LoadWordLe(const uint8_t* p) {
    CrcWord w;
    memcpy(&w, p, sizeof(w));   // little-endian hosts only (x86)
    return w;
}

// The table look-ups of one word, two bytes per shift, xored as a tree so that the chain stays
// short.
inline uint32_t LaneWord(const uint32_t (*t)[256], CrcWord w) {
    uint32_t lo = (uint32_t)w;
    uint32_t r = (t[0][lo & 0xFF] ^ t[1][(lo >> 8) & 0xFF]) ^ (t[2][(lo >> 16) & 0xFF] ^ t[3][lo >> 24]);
    if (CrcWordBytes == 8) {
        uint32_t hi = (uint32_t)((uint64_t)w >> 32);
        r ^= (t[4][hi & 0xFF] ^ t[5][(hi >> 8) & 0xFF]) ^ (t[6][(hi >> 16) & 0xFF] ^ t[7][hi >> 24]);
    }
    return r;
}

}  // namespace

uint32_t Crc32UpdateInterleaved(const ExtractContext* ctx, uint32_t crc, const uint8_t* data, uint32_t count) {
    enum { Step = CrcLanes * CrcWordBytes };
    if (count < 2 * Step) return Crc32UpdateSliced(ctx, crc, data, count);
    const uint32_t (*lane)[256] = ctx->crcLaneTables;
    uint32_t steps = count / Step;
    uint32_t s[CrcLanes];
    s[0] = crc;
    for (int i = 1; i < CrcLanes; i++) s[i] = 0;
    for (uint32_t n = steps - 1; n > 0; n--) {
        CrcWord w[CrcLanes];
        KSRN_UNROLL for (int i = 0; i < CrcLanes; i++) w[i] = LoadWordLe(data + i * CrcWordBytes) ^ s[i];
        KSRN_UNROLL for (int i = 0; i < CrcLanes; i++) s[i] = LaneWord(lane, w[i]);
        data += Step;
    }
    // The last step, one word after another; a word's byte k moves on past the word's
    // CrcWordBytes - 1 - k bytes behind it.
    const uint32_t(*slice)[256] = ctx->crcSlices;
    crc = 0;
    for (int i = 0; i < CrcLanes; i++) {   // once per call: kept small rather than unrolled
        CrcWord w = LoadWordLe(data + i * CrcWordBytes) ^ (crc ^ s[i]);
        uint32_t c = ctx->crcTable[(uint32_t)(w >> (8 * (CrcWordBytes - 1)))];
        for (int k = 0; k < CrcWordBytes - 1; k++) c ^= slice[CrcWordBytes - 2 - k][(w >> (8 * k)) & 0xFF];
        crc = c;
    }
    data += Step;
    return Crc32UpdateSliced(ctx, crc, data, count - steps * Step);
}

// Folding with carry-less multiplication. Checksum arithmetic is over polynomials modulo the CRC
// polynomial P; the running value after data M is M * x^32 mod P once the starting value is added
// to M's first four bytes. Four 128-bit accumulators take 64 bytes a step: each moves 512 bits on
// by multiplying its two halves with x^(64+512) and x^512 mod P, which keeps it at 96 bits, and
// takes in the next 16 bytes. Then the four fold into one, 128 bits a step. The remainder is the
// same polynomial modulo P as everything taken in, so the table form over its 16 bytes, from 0,
// gives the running value, and the table form finishes the last bytes.
//
// The bits stand reflected (the first byte's lowest bit is the highest power), and the product of
// two reflected 64-bit values is the reflected product times x; so a constant for x^D is
// x^(D-1) mod P, reflected over 64 bits.
#if KSRN_CRC_FOLDING

namespace {

enum { FoldMinimum = 64 };

__attribute__((target("sse2,pclmul"))) inline __m128i Fold(__m128i a, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), next);
}

}  // namespace

int CrcFoldingSupported(void) {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    return (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
}

// On 32-bit Windows the stack is only sure to be 4-byte aligned, and the accumulators may spill.
#if defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
__attribute__((target("sse2,pclmul"))) uint32_t
Crc32UpdateFolded(const ExtractContext* ctx, uint32_t crc, const uint8_t* data, uint32_t count) {
    if (count < FoldMinimum) return Crc32UpdateSliced(ctx, crc, data, count);
    const __m128i by512 = _mm_set_epi64x((long long)0xCAD38E8F00000000ull, (long long)0x653D982200000000ull);
    const __m128i by128 = _mm_set_epi64x((long long)0x9BA54C6F00000000ull, (long long)0x65673B4600000000ull);
    const __m128i* p = (const __m128i*)data;
    __m128i a0 = _mm_xor_si128(_mm_loadu_si128(p), _mm_cvtsi32_si128((int)crc));
    __m128i a1 = _mm_loadu_si128(p + 1);
    __m128i a2 = _mm_loadu_si128(p + 2);
    __m128i a3 = _mm_loadu_si128(p + 3);
    p += 4;
    count -= 64;
    while (count >= 64) {
        a0 = Fold(a0, by512, _mm_loadu_si128(p));
        a1 = Fold(a1, by512, _mm_loadu_si128(p + 1));
        a2 = Fold(a2, by512, _mm_loadu_si128(p + 2));
        a3 = Fold(a3, by512, _mm_loadu_si128(p + 3));
        p += 4;
        count -= 64;
    }
    __m128i a = Fold(Fold(Fold(a0, by128, a1), by128, a2), by128, a3);
    while (count >= 16) {
        a = Fold(a, by128, _mm_loadu_si128(p));
        p++;
        count -= 16;
    }
    uint8_t remainder[16];
    _mm_storeu_si128((__m128i*)remainder, a);
    crc = Crc32UpdateSliced(ctx, 0, remainder, 16);
    return Crc32UpdateSliced(ctx, crc, (const uint8_t*)p, count);
}

#else

int CrcFoldingSupported(void) { return 0; }

uint32_t Crc32UpdateFolded(const ExtractContext* ctx, uint32_t crc, const uint8_t* data, uint32_t count) {
    return Crc32UpdateInterleaved(ctx, crc, data, count);
}

#endif

uint32_t Crc32Update(const ExtractContext* ctx, uint32_t crc, const uint8_t* data, uint32_t count) {
    if (ctx->crcFolding) return Crc32UpdateFolded(ctx, crc, data, count);
    return Crc32UpdateInterleaved(ctx, crc, data, count);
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
