// Table blocks: header, keep bit, delta-coded lengths, the runs 16/17/18, multimedia blocks,
// the refill before the header, and the end-of-entry check.
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "unpack/decoder_harness.h"
#include "unpack/lz_decoder.h"
#include "unpack/lz_stream_writer.h"

namespace {

struct TableReader : ::testing::Test {
    std::unique_ptr<DecoderRun<LzDecoder>> run{new DecoderRun<LzDecoder>};
    LzDecoder* d = run->d;
    PackedEntry entry;

    // Makes bytes the entry's packed data, fills the input and moves to byte at.
    void Feed(const std::vector<uint8_t>& bytes, uint32_t at = 0) {
        entry.packed = bytes;
        run->channel.Start(entry);
        d->bitOffset = 0;
        RefillInput(d, 1);
        d->inputPos = at;
    }
    uint32_t BitPos() const { return d->inputPos * 8 + d->bitOffset; }
};

// A table block header and code-length code by hand: the given code-length symbols get the
// given lengths, the rest none.
void PutHeader(BitWriter& w, bool multimedia, bool keep, int channels, std::vector<std::pair<int, int>> codeLengths) {
    w.Put(multimedia, 1);
    w.Put(keep, 1);
    if (multimedia) w.Put((uint32_t)channels - 1, 2);
    uint8_t l[19] = {0};
    for (auto& c : codeLengths) l[c.first] = (uint8_t)c.second;
    for (int i = 0; i < 19; i++) w.Put(l[i], 4);
}

std::vector<uint8_t> ValidLzLengths(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<bool> used(374);
    for (size_t i = 0; i < used.size(); i++) used[i] = rng() % 2 == 0;
    std::vector<uint8_t> all;
    const size_t parts[3][2] = {{0, 298}, {298, 346}, {346, 374}};
    for (const auto& p : parts) {
        std::vector<uint8_t> l = RandomLengths(rng, std::vector<bool>(used.begin() + p[0], used.begin() + p[1]));
        all.insert(all.end(), l.begin(), l.end());
    }
    return all;
}

// A block that does not build on the lengths before it.
TableBlockStyle Fresh() {
    TableBlockStyle s;
    s.keep = false;
    return s;
}

::testing::AssertionResult TablesEqual(const CodeTable& a, const CodeTable& b) {
    if (memcmp(&a, &b, sizeof(CodeTable)) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "tables differ";
}

}  // namespace

// A block of 374 delta symbols 0: with the keep bit it rebuilds the previous tables, without it
// every length is 0.
TEST_F(TableReader, KeepBitDecidesWhatDeltasAreAddedTo) {
    for (int keep = 0; keep <= 1; keep++) {
        std::vector<uint8_t> lengths = ValidLzLengths(3);
        BitWriter w;
        uint8_t previous[1028] = {0};
        WriteLzTableBlock(w, lengths, previous, Fresh());
        PutHeader(w, false, keep, 0, {{0, 1}});
        for (int i = 0; i < 374; i++) w.Put(0, 1);
        Feed(w.Bytes());
        LoadCodeTables(d);
        CodeTable literal = d->literalTable, distance = d->distanceTable, repeat = d->repeatTable;
        LoadCodeTables(d);
        EXPECT_EQ(BitPos(), w.BitCount());
        if (keep) {
            EXPECT_TRUE(TablesEqual(d->literalTable, literal));
            EXPECT_TRUE(TablesEqual(d->distanceTable, distance));
            EXPECT_TRUE(TablesEqual(d->repeatTable, repeat));
            EXPECT_EQ(0, memcmp(d->previousLengths, lengths.data(), 374));
        } else {
            for (int i = 0; i < 1028; i++) ASSERT_EQ(d->previousLengths[i], 0) << i;
            for (int L = 0; L < 16; L++) EXPECT_EQ(d->literalTable.limits[L], 0u);
            EXPECT_EQ(d->literalTable.symbolCount, 298u);
        }
    }
}

TEST_F(TableReader, DeltasWrapModulo16AndRunsFillTheirLengths) {
    BitWriter w;
    // First block: length 15 for symbol 0, 7 for symbol 1, the rest 0.
    PutHeader(w, false, false, 0, {{15, 2}, {7, 2}, {0, 2}, {18, 2}});   // codes 00, 01, 10, 11 for 0, 7, 15, 18
    w.Put(2, 2);                   // 15
    w.Put(1, 2);                   // 7
    w.Put(3, 2); w.Put(127, 7);    // 138 zeros
    w.Put(3, 2); w.Put(127, 7);    // 138 zeros
    w.Put(3, 2); w.Put(127, 7);    // 96 zeros: the run is cut at 374
    // Second block, keep bit 1: +3 on 15 gives 2; 16 repeats the length before.
    PutHeader(w, false, true, 0, {{3, 2}, {16, 2}, {0, 2}, {17, 2}});     // codes 00, 01, 10, 11 for 0, 3, 16, 17
    w.Put(1, 2);                   // 15 + 3 = 2 (mod 16)
    w.Put(2, 2); w.Put(1, 2);      // 16: four copies of 2 at indexes 1..4
    w.Put(3, 2); w.Put(7, 3);      // 17: ten zeros at 5..14
    for (int i = 15; i < 374; i++) w.Put(0, 2);   // unchanged
    w.Put(0xBEEF, 16);
    Feed(w.Bytes());
    LoadCodeTables(d);
    EXPECT_EQ(d->previousLengths[0], 15);
    EXPECT_EQ(d->previousLengths[1], 7);
    LoadCodeTables(d);
    const uint8_t want[16] = {2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(d->previousLengths, want, sizeof(want)));
    EXPECT_EQ(PeekInputBits(d), 0xBEEFu);
}

TEST_F(TableReader, RunPastTheEndIsCutAndEndsTheBlock) {
    BitWriter w;
    PutHeader(w, false, true, 0, {{1, 1}, {18, 1}});   // 0: symbol 1, 1: symbol 18
    for (int i = 0; i < 300; i++) w.Put(0, 1);
    w.Put(1, 1);
    w.Put(127, 7);   // 138 zeros asked at index 300: 74 written
    w.Put(0xBEEF, 16);
    Feed(w.Bytes());
    memset(d->previousLengths + 374, 9, 1028 - 374);   // left over from a larger block
    LoadCodeTables(d);
    EXPECT_EQ(PeekInputBits(d), 0xBEEFu);
    for (int i = 0; i < 300; i++) ASSERT_EQ(d->previousLengths[i], 1) << i;
    for (int i = 300; i < 1028; i++) ASSERT_EQ(d->previousLengths[i], 0) << i;
}

TEST_F(TableReader, RepeatAtTheFirstLengthYieldsZeros) {
    BitWriter w;
    PutHeader(w, false, false, 0, {{9, 1}, {16, 1}});
    w.Put(1, 1); w.Put(3, 2);                      // 16 first: six lengths
    for (int i = 6; i < 374; i++) w.Put(0, 1);     // 9 each
    Feed(w.Bytes());
    LoadCodeTables(d);
    for (int i = 0; i < 6; i++) EXPECT_EQ(d->previousLengths[i], 0) << i;
    EXPECT_EQ(d->previousLengths[6], 9);
    EXPECT_EQ(BitPos(), w.BitCount());
}

TEST_F(TableReader, MultimediaBlockBuildsChannelTablesAndLeavesTheLzTables) {
    std::mt19937 rng(11);
    BitWriter w;
    uint8_t previous[1028] = {0};
    WriteLzTableBlock(w, ValidLzLengths(5), previous, Fresh());
    std::vector<uint8_t> mm;
    for (int k = 0; k < 2; k++) {
        std::vector<uint8_t> l = RandomLengths(rng, std::vector<bool>(257, true));
        mm.insert(mm.end(), l.begin(), l.end());
    }
    TableBlockStyle keep;
    keep.keep = true;
    WriteMultimediaTableBlock(w, mm, 2, previous, keep);
    Feed(w.Bytes());
    LoadCodeTables(d);
    CodeTable literal = d->literalTable, distance = d->distanceTable, repeat = d->repeatTable;
    LoadCodeTables(d);
    EXPECT_EQ(BitPos(), w.BitCount());
    EXPECT_EQ(d->multimediaFlag, 0x8000u);
    EXPECT_EQ(d->channelCount, 2);
    EXPECT_EQ(d->activeChannel, 0);
    EXPECT_TRUE(TablesEqual(d->literalTable, literal));
    EXPECT_TRUE(TablesEqual(d->distanceTable, distance));
    EXPECT_TRUE(TablesEqual(d->repeatTable, repeat));
    std::unique_ptr<CodeTable> want(new CodeTable());
    for (int k = 0; k < 2; k++) {
        BuildCodeTable(mm.data() + 257 * k, want.get(), 257);
        EXPECT_TRUE(TablesEqual(d->channelTableStorage[k], *want)) << k;
    }
    EXPECT_EQ(d->channelTableStorage[2].symbolCount, 0u);
    EXPECT_EQ(0, memcmp(d->previousLengths, mm.data(), 514));
    for (int i = 514; i < 1028; i++) ASSERT_EQ(d->previousLengths[i], 0);
}

TEST_F(TableReader, ActiveChannelFallsBackOnlyWhenTheBlockHasFewerChannels) {
    struct Case {
        int active, channels, want;
    } cases[] = {{1, 2, 1}, {2, 2, 0}, {3, 4, 3}, {1, 1, 0}};
    for (const Case& c : cases) {
        BitWriter w;
        PutHeader(w, true, false, c.channels, {{18, 1}});
        for (int i = 0; i < 257 * c.channels; i += 138) w.Put(0, 1), w.Put(127, 7);
        Feed(w.Bytes());
        d->activeChannel = c.active;
        LoadCodeTables(d);
        EXPECT_EQ(d->channelCount, c.channels);
        EXPECT_EQ(d->activeChannel, c.want) << c.active << " of " << c.channels;
    }
}

// A short block (103 bits) whose header starts at byte 8167 is read without a refill; one at
// 8168 refills first, and the block reads the same either way.
TEST_F(TableReader, RefillBeforeTheHeaderPastByte8167) {
    for (uint32_t at : {8167u, 8168u}) {
        BitWriter w;
        PutHeader(w, false, false, 0, {{5, 1}, {18, 1}});
        w.Put(0, 1);                   // length 5 at index 0
        w.Put(1, 1); w.Put(127, 7);    // 138 zeros
        w.Put(1, 1); w.Put(127, 7);    // 138 zeros
        w.Put(1, 1); w.Put(86, 7);     // 97 zeros: 374 in all
        std::vector<uint8_t> bytes(at, 0x55);
        bytes.insert(bytes.end(), w.Bytes().begin(), w.Bytes().end());
        bytes.resize(bytes.size() + 64, 0x55);
        Feed(bytes, at);
        LoadCodeTables(d);
        EXPECT_EQ(d->previousLengths[0], 5);
        EXPECT_EQ(d->previousLengths[1], 0);
        EXPECT_EQ(d->bitOffset, 7u);
        if (at == 8167) {
            EXPECT_EQ(d->inputPos, 8167u + 12);
            EXPECT_EQ(run->channel.readCounts.size(), 2u);
        } else {
            EXPECT_EQ(d->inputPos, 8u + 12);
            EXPECT_EQ(run->channel.readCounts.size(), 4u);
        }
    }
}

// With five bytes left from inputPos the check reads a symbol (here the new-tables symbol and
// the block behind it); with four it reads nothing.
TEST_F(TableReader, TrailingTablesNeedFiveBytesLeft) {
    for (uint32_t left : {4u, 5u}) {
        std::vector<uint8_t> first = FullLzLengths();
        BitWriter w;
        uint8_t previous[1028] = {0};
        WriteLzTableBlock(w, first, previous, Fresh());
        uint32_t trailerAt = (uint32_t)w.Bytes().size() + 2;
        while (w.BitCount() < trailerAt * 8) w.Put(0, 1);
        LzCodes codes(first);
        PutNewTablesSymbol(w, codes);
        std::vector<uint8_t> second = ValidLzLengths(22);
        WriteLzTableBlock(w, second, previous, TableBlockStyle());
        Feed(w.Bytes());
        LoadCodeTables(d);
        d->inputPos = trailerAt;
        d->bitOffset = 0;
        d->inputEnd = trailerAt + left;
        CheckTrailingTables(d);
        if (left == 4) {
            EXPECT_EQ(d->inputPos, trailerAt);
            EXPECT_EQ(0, memcmp(d->previousLengths, first.data(), 374));
        } else {
            EXPECT_EQ(BitPos(), w.BitCount());
            EXPECT_EQ(0, memcmp(d->previousLengths, second.data(), 374));
        }
    }
}
