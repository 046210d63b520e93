/*
 * Checks the two checksums used on archive data, a table-driven CRC-32 and a 16-bit rotating sum,
 * and the function that picks one by kind. The fixture builds the table in a new context before
 * each test, as the CRC functions read it from there. The update functions work on a raw running
 * value: the caller starts the CRC with 0xFFFFFFFF and inverts the final value.
 */
#include <gtest/gtest.h>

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

TEST_F(CrcFixture, FastFormMatchesBytewiseAtEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    // The 16 spare bytes leave room for the longest run at the highest offset, 7 + 4096.
    std::vector<uint8_t> data(4096 + 16);
    for (auto& b : data) b = (uint8_t)rng();
    for (uint32_t offset = 0; offset < 8; offset++) {
        for (uint32_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 1000u, 4096u}) {
            uint32_t start = (uint32_t)rng();
            ASSERT_EQ(Crc32Update(&ctx, start, data.data() + offset, len),
                      Crc32UpdateBytewise(&ctx, start, data.data() + offset, len))
                << "offset " << offset << " len " << len;
        }
    }
}

TEST_F(CrcFixture, RunningValueContinuesAcrossPieces) {
    const uint8_t text[] = "The quick brown fox jumps over the lazy dog";
    uint32_t whole = Crc32Update(&ctx, 0xFFFFFFFFu, text, 43);
    // The value is passed on without inversion between the pieces of 20 and 23 bytes; inverting it
    // there would break the chain.
    uint32_t split = Crc32Update(&ctx, Crc32Update(&ctx, 0xFFFFFFFFu, text, 20), text + 20, 23);
    EXPECT_EQ(whole, split);
    EXPECT_EQ(~whole, 0x414FA339u);
}

TEST_F(CrcFixture, Checksum16AndKindSelection) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    // Each byte is added, then the sum is rotated left by one: 0x61 gives 0xC2, 0xC2 + 0x62 =
    // 0x124 gives 0x248, and 0x248 + 0x63 = 0x2AB gives 0x556.
    EXPECT_EQ(Checksum16Update(0, abc, 3), 0x0556);
    EXPECT_EQ(Checksum16Update(0, abc, 0), 0);
    // Rotation moves bit 15 to bit 0.
    const uint8_t one[] = {0x00};
    EXPECT_EQ(Checksum16Update(0x8000, one, 1), 0x0001);
    EXPECT_EQ(ChecksumUpdate(&ctx, 0, abc, 3, Checksum16Kind), 0x0556u);
    // Kind 1 works on the low 16 bits only and returns them zero-extended.
    EXPECT_EQ(ChecksumUpdate(&ctx, 0xABCD0000u, abc, 3, Checksum16Kind), 0x0556u);
    EXPECT_EQ(ChecksumUpdate(&ctx, 0xFFFFFFFFu, abc, 3, Crc32Kind), Crc32Update(&ctx, 0xFFFFFFFFu, abc, 3));
    // Kind 0 takes the CRC-32 path as well.
    EXPECT_EQ(ChecksumUpdate(&ctx, 0xFFFFFFFFu, abc, 3, 0), Crc32Update(&ctx, 0xFFFFFFFFu, abc, 3));
}

}  // namespace
