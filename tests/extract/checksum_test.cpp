#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "extract/context.h"

namespace {

struct CrcFixture : ::testing::Test {
    ExtractContext ctx{};
    void SetUp() override { BuildCrcTable(&ctx); }
};

TEST_F(CrcFixture, KnownValues) {
    const uint8_t check[] = "123456789";
    EXPECT_EQ(~Crc32Update(&ctx, 0xFFFFFFFFu, check, 9), 0xCBF43926u);
    EXPECT_EQ(Crc32Update(&ctx, 0xFFFFFFFFu, check, 0), 0xFFFFFFFFu);   // empty run: complete CRC 0
    EXPECT_EQ(ctx.crcTable[1], 0x77073096u);
    EXPECT_EQ(ctx.crcTable[255], 0x2D02EF8Du);
}

typedef uint32_t (*CrcForm)(const ExtractContext*, uint32_t, const uint8_t*, uint32_t);

struct NamedForm {
    const char* name;
    CrcForm form;
};

// Every form this machine can run; the folded one only where the processor has carry-less
// multiplication (elsewhere it is the interleaved form, already listed).
std::vector<NamedForm> RunnableForms() {
    std::vector<NamedForm> forms = {
        {"sliced", Crc32UpdateSliced}, {"interleaved", Crc32UpdateInterleaved}, {"dispatch", Crc32Update}};
    if (CrcFoldingSupported()) forms.push_back({"folded", Crc32UpdateFolded});
    return forms;
}

// The context picks the folded form exactly where the processor can run it; with the choice
// turned off, as on a processor without it, the update takes the interleaved form and still
// gives the same values.
TEST_F(CrcFixture, DispatchFoldsWhereTheProcessorCan) {
    EXPECT_EQ(ctx.crcFolding, CrcFoldingSupported());
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7 + (i >> 5));
    const uint32_t expected = Crc32UpdateBytewise(&ctx, 0xFFFFFFFFu, data.data(), 5000);
    EXPECT_EQ(Crc32Update(&ctx, 0xFFFFFFFFu, data.data(), 5000), expected);
    ctx.crcFolding = 0;
    EXPECT_EQ(Crc32Update(&ctx, 0xFFFFFFFFu, data.data(), 5000), expected);
}

TEST_F(CrcFixture, EveryFormGivesTheCheckValue) {
    const uint8_t check[] = "123456789";
    std::vector<uint8_t> zeros(1000, 0);
    const uint32_t bytewiseZeros = Crc32UpdateBytewise(&ctx, 0xFFFFFFFFu, zeros.data(), 1000);
    for (const NamedForm& f : RunnableForms()) {
        EXPECT_EQ(~f.form(&ctx, 0xFFFFFFFFu, check, 9), 0xCBF43926u) << f.name;
        EXPECT_EQ(f.form(&ctx, 0x12345678u, check, 0), 0x12345678u) << f.name;
        EXPECT_EQ(f.form(&ctx, 0xFFFFFFFFu, zeros.data(), 1000), bytewiseZeros) << f.name;
    }
}

// Each length from 0 to 700 crosses every boundary of the forms (the 16-byte slices, the
// interleaved form's start at two steps, its steps of lane words and its tail, the folded
// form's 64-byte start, its 64-byte steps and 16-byte tail), at each of 16 alignments.
TEST_F(CrcFixture, EveryFormMatchesBytewiseAtEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(700 + 16);
    for (auto& b : data) b = (uint8_t)rng();
    for (const NamedForm& f : RunnableForms()) {
        for (uint32_t offset = 0; offset < 16; offset++) {
            for (uint32_t len = 0; len <= 700; len++) {
                uint32_t start = (uint32_t)rng();
                ASSERT_EQ(f.form(&ctx, start, data.data() + offset, len),
                          Crc32UpdateBytewise(&ctx, start, data.data() + offset, len))
                    << f.name << " offset " << offset << " len " << len;
            }
        }
    }
}

TEST_F(CrcFixture, EveryFormMatchesBytewiseOnLargeRunsAndPieces) {
    std::mt19937 rng(11);
    std::vector<uint8_t> data((1 << 20) + 333);
    for (auto& b : data) b = (uint8_t)rng();
    // Long runs of one byte value and of zeros after random bytes: patterns a wrong constant
    // could leave unnoticed on random data alone are covered by the zeros above; this adds runs.
    std::fill(data.begin() + 5000, data.begin() + 9000, 0xFF);
    const uint32_t whole = Crc32UpdateBytewise(&ctx, 0xFFFFFFFFu, data.data(), (uint32_t)data.size());
    for (const NamedForm& f : RunnableForms()) {
        EXPECT_EQ(f.form(&ctx, 0xFFFFFFFFu, data.data(), (uint32_t)data.size()), whole) << f.name;
        uint32_t crc = 0xFFFFFFFFu;
        size_t pos = 0;
        while (pos < data.size()) {
            size_t n = std::min(data.size() - pos, (size_t)(rng() % 70000));
            crc = f.form(&ctx, crc, data.data() + pos, (uint32_t)n);
            pos += n;
        }
        EXPECT_EQ(crc, whole) << f.name << " in pieces";
    }
}

TEST_F(CrcFixture, RunningValueContinuesAcrossPieces) {
    const uint8_t text[] = "The quick brown fox jumps over the lazy dog";
    uint32_t whole = Crc32Update(&ctx, 0xFFFFFFFFu, text, 43);
    uint32_t split = Crc32Update(&ctx, Crc32Update(&ctx, 0xFFFFFFFFu, text, 20), text + 20, 23);
    EXPECT_EQ(whole, split);
    EXPECT_EQ(~whole, 0x414FA339u);
}

TEST_F(CrcFixture, Checksum16AndKindSelection) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(Checksum16Update(0, abc, 3), 0x0556);
    EXPECT_EQ(Checksum16Update(0, abc, 0), 0);
    // Rotation moves bit 15 to bit 0.
    const uint8_t one[] = {0x00};
    EXPECT_EQ(Checksum16Update(0x8000, one, 1), 0x0001);
    EXPECT_EQ(ChecksumUpdate(&ctx, 0, abc, 3, Checksum16Kind), 0x0556u);
    // Kind 1 works on the low 16 bits only and returns them zero-extended.
    EXPECT_EQ(ChecksumUpdate(&ctx, 0xABCD0000u, abc, 3, Checksum16Kind), 0x0556u);
    EXPECT_EQ(ChecksumUpdate(&ctx, 0xFFFFFFFFu, abc, 3, Crc32Kind), Crc32Update(&ctx, 0xFFFFFFFFu, abc, 3));
    EXPECT_EQ(ChecksumUpdate(&ctx, 0xFFFFFFFFu, abc, 3, 0), Crc32Update(&ctx, 0xFFFFFFFFu, abc, 3));
}

}  // namespace
