// Bit input and prefix-code tables: peeks and skips, the refill points with their 32-byte carry
// and stale bytes, and the decode tables against the plain limit search.
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "unpack/decoder_harness.h"
#include "unpack/lz_decoder.h"
#include "unpack/lz_stream_writer.h"
#include "unpack/reference_decoder.h"

namespace {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = (uint8_t)rng();
    return v;
}

// The 16 stream bits from bit position bit on (first bit in bit 15).
uint32_t StreamBits(const std::vector<uint8_t>& s, uint64_t bit) {
    uint32_t v = 0;
    for (int i = 0; i < 16; i++) {
        uint64_t b = bit + i;
        v = (v << 1) | ((s[b / 8] >> (7 - b % 8)) & 1);
    }
    return v;
}

// Decodes the peek v (placed at the start of the input) with the table; returns the symbol and
// the bits consumed.
struct Decoded {
    uint32_t symbol, bits;
};
Decoded DecodePeek(LzDecoder* d, const CodeTable* t, uint32_t v) {
    d->inputBuffer[0] = (uint8_t)(v >> 8);
    d->inputBuffer[1] = (uint8_t)v;
    d->inputBuffer[2] = 0;
    d->inputPos = 0;
    d->bitOffset = 0;
    uint32_t s = ReadCodedSymbol(d, t);
    return {s, d->inputPos * 8 + d->bitOffset};
}
Decoded DecodePeek(RefDecoder* d, const RefCodeTable* t, uint32_t v) {
    d->inputBuffer[0] = (uint8_t)(v >> 8);
    d->inputBuffer[1] = (uint8_t)v;
    d->inputBuffer[2] = 0;
    d->inputPos = 0;
    d->bitOffset = 0;
    uint32_t s = RefReadCodedSymbol(d, t);
    return {s, d->inputPos * 8 + d->bitOffset};
}

struct Fixture : ::testing::Test {
    std::unique_ptr<DecoderRun<LzDecoder>> prod{new DecoderRun<LzDecoder>};
    std::unique_ptr<DecoderRun<RefDecoder>> ref{new DecoderRun<RefDecoder>};
};

}  // namespace

using BitInput = Fixture;

TEST_F(BitInput, PeekSpansThreeBytesAndSkipsAdvanceByBits) {
    LzDecoder* d = prod->d;
    const uint8_t bytes[] = {0xA5, 0x3C, 0xF0, 0x0F};
    memcpy(d->inputBuffer, bytes, sizeof(bytes));
    d->inputPos = 0;
    d->bitOffset = 0;
    EXPECT_EQ(PeekInputBits(d), 0xA53Cu);
    EXPECT_EQ(d->peekedBits, 0xA53Cu);
    ConsumeInputBits(d, 3);
    EXPECT_EQ(PeekInputBits(d), (0xA53CF0u >> 5) & 0xFFFF);
    ConsumeInputBits(d, 16);   // a 16-bit skip keeps the bit offset and moves two bytes
    EXPECT_EQ(d->inputPos, 2u);
    EXPECT_EQ(d->bitOffset, 3u);
    ConsumeInputBits(d, 5);
    EXPECT_EQ(d->inputPos, 3u);
    EXPECT_EQ(d->bitOffset, 0u);
    ConsumeInputBits(d, 0);
    EXPECT_EQ(d->inputPos, 3u);
}

TEST_F(BitInput, RefillCarriesTheLast32BytesAndKeepsTheBitPosition) {
    std::vector<uint8_t> stream = Pattern(20000, 1);
    PackedEntry e;
    e.packed = stream;
    prod->channel.Start(e);
    LzDecoder* d = prod->d;
    d->inputPos = 0;
    d->bitOffset = 0;
    RefillInput(d, 1);
    EXPECT_EQ(d->inputEnd, 8192u);
    ConsumeInputBits(d, 8163 * 8 + 5);
    ASSERT_EQ(d->inputPos, 8163u);
    RefillInput(d, 0);
    EXPECT_EQ(d->inputPos, 3u);
    EXPECT_EQ(d->bitOffset, 5u);
    EXPECT_EQ(d->inputEnd, 8192u);
    EXPECT_EQ(PeekInputBits(d), StreamBits(stream, 8163 * 8 + 5));
    ConsumeInputBits(d, 16 * 100 + 7);
    EXPECT_EQ(PeekInputBits(d), StreamBits(stream, 8163 * 8 + 5 + 16 * 100 + 7));
    std::vector<int32_t> reads = {8192, 8192, 8160, 8160};
    EXPECT_EQ(prod->channel.readCounts, reads);
}

TEST_F(BitInput, ShortEntryLeavesStaleBytesAndAnEmptyRefillEndsAtInputPos) {
    LzDecoder* d = prod->d;
    PackedEntry longer;
    longer.packed = std::vector<uint8_t>(8192, 0xAA);
    prod->channel.Start(longer);
    RefillInput(d, 1);

    PackedEntry shorter;
    shorter.packed = std::vector<uint8_t>(5000, 0x11);
    prod->channel.Start(shorter);
    d->bitOffset = 0;
    RefillInput(d, 1);
    EXPECT_EQ(d->inputEnd, 5000u);
    d->inputPos = 4999;
    EXPECT_EQ(PeekInputBits(d), 0x11AAu);   // the byte behind the entry is the older entry's

    d->inputPos = 8170;
    d->bitOffset = 2;
    RefillInput(d, 0);
    EXPECT_EQ(d->inputPos, 10u);
    EXPECT_EQ(d->inputEnd, 10u);
    EXPECT_EQ(d->bitOffset, 2u);
    EXPECT_EQ(d->inputBuffer[0], 0xAA);     // carried from 8160
    EXPECT_EQ(d->inputBuffer[40], 0x11);    // not reached by the empty read
    EXPECT_EQ(d->inputBuffer[6000], 0xAA);
    std::vector<int32_t> reads = {8192, 5000, 8160, 0};
    EXPECT_EQ(prod->channel.readCounts, reads);
}

TEST_F(BitInput, WorkedExampleTableAndEveryPeek) {
    const uint8_t lengths[] = {1, 2, 3, 3};
    CodeTable* t = &prod->d->literalTable;
    BuildCodeTable(lengths, t, 4);
    const uint32_t limits[16] = {0, 0x8000, 0xC000, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    const uint32_t firstIndex[16] = {0, 0, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    for (int L = 0; L < 16; L++) {
        EXPECT_EQ(t->limits[L], limits[L]) << L;
        EXPECT_EQ(t->firstIndex[L], firstIndex[L]) << L;
    }
    for (uint32_t s = 0; s < 4; s++) EXPECT_EQ(t->symbols[s], s);
    EXPECT_EQ(t->symbolCount, 4u);
    for (uint32_t v = 0; v <= 0xFFFF; v++) {
        Decoded got = DecodePeek(prod->d, t, v);
        Decoded want = v < 0x8000 ? Decoded{0, 1} : v < 0xC000 ? Decoded{1, 2} : v < 0xE000 ? Decoded{2, 3} : Decoded{3, 3};
        ASSERT_EQ(got.symbol, want.symbol) << std::hex << v;
        ASSERT_EQ(got.bits, want.bits) << std::hex << v;
    }
}

// Every 16-bit peek decodes alike with the look-up table and the four-comparison search, for
// complete, incomplete, over-subscribed and empty codes, and for rebuilds that leave stale
// symbols behind.
TEST_F(BitInput, DecodeTablesMatchTheLimitSearchOnEveryPeek) {
    std::mt19937 rng(7);
    for (int round = 0; round < 120; round++) {
        uint32_t count = round % 3 == 0 ? 298 : round % 3 == 1 ? 48 : 19;
        std::vector<uint8_t> lengths(count, 0);
        switch (round % 6) {
        case 0:   // dense random lengths, usually over-subscribed
            for (uint8_t& l : lengths) l = (uint8_t)(rng() % 16);
            break;
        case 1: {   // a valid code with long codes
            std::vector<bool> used(count);
            for (size_t i = 0; i < count; i++) used[i] = rng() % 3 != 0;
            lengths = RandomLengths(rng, used);
            break;
        }
        case 2:   // few symbols: an incomplete code
            for (int i = 0; i < 3; i++) lengths[rng() % count] = (uint8_t)(1 + rng() % 15);
            break;
        case 3:   // only 15-bit codes
            for (size_t i = 0; i < count; i += 2) lengths[i] = 15;
            break;
        case 4:   // nothing coded
            break;
        default:   // lengths with junk in the high bits, which only the low four count
            for (uint8_t& l : lengths) l = (uint8_t)(rng() % 3 == 0 ? (rng() & 0xF0) | (1 + rng() % 11) : 0);
            break;
        }
        CodeTable* pt = &prod->d->literalTable;
        RefCodeTable* rt = &ref->d->literalTable;
        BuildCodeTable(lengths.data(), pt, count);
        RefBuildCodeTable(lengths.data(), rt, count);
        for (uint32_t v = 0; v <= 0xFFFF; v++) {
            Decoded a = DecodePeek(prod->d, pt, v);
            Decoded b = DecodePeek(ref->d, rt, v);
            ASSERT_EQ(a.symbol, b.symbol) << "round " << round << " peek " << std::hex << v;
            ASSERT_EQ(a.bits, b.bits) << "round " << round << " peek " << std::hex << v;
        }
    }
}

TEST_F(BitInput, RebuildWithFewerSymbolsKeepsTheOldEntriesBehindThem) {
    CodeTable* t = &prod->d->distanceTable;
    uint8_t first[48] = {0};
    for (int i = 0; i < 8; i++) first[40 + i] = 3;   // symbols 40..47, 3 bits each
    BuildCodeTable(first, t, 48);
    uint8_t second[48] = {0};
    second[5] = 1;   // one 1-bit code: the code 1 is left open
    BuildCodeTable(second, t, 48);
    EXPECT_EQ(t->symbols[0], 5u);
    for (int i = 1; i < 8; i++) EXPECT_EQ(t->symbols[i], 40u + i);
    // An open bit pattern decodes with length 15 to the entry it indexes: here a stale one.
    Decoded d = DecodePeek(prod->d, t, 0x8004);
    EXPECT_EQ(d.bits, 15u);
    EXPECT_EQ(d.symbol, 43u);   // ((0x8004 - 0x8000) >> 1) + firstIndex[15] = 2 + 1 = 3 -> symbols[3]
    // Past the symbol count the index falls back to 0.
    EXPECT_EQ(DecodePeek(prod->d, t, 0xFFFF).symbol, 5u);
}
