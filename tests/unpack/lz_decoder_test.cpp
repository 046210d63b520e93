// The LZ loop on hand-built streams with exact results: literals and every match kind, the
// length adjustments, the ring of recent distances, the window's edges and write-out margin,
// table blocks inside and behind entries, solid runs, and how damaged entries end.
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unpack/decoder_harness.h"
#include "unpack/lz_decoder.h"
#include "unpack/lz_stream_writer.h"

namespace {

const LzCodes& Full() {
    static const LzCodes codes(FullLzLengths());
    return codes;
}

// A non-solid entry's bit writer, its table block (every symbol coded) already written.
BitWriter Start() {
    BitWriter w;
    uint8_t previous[1028] = {0};
    WriteLzTableBlock(w, FullLzLengths(), previous, TableBlockStyle());
    return w;
}

PackedEntry Entry(const BitWriter& w, int32_t size, int solid = 0) {
    PackedEntry e;
    e.packed = w.Bytes();
    e.unpackedSize = size;
    e.solid = solid;
    return e;
}

// Symbol 270 + k with its extra bits, then the distance code and its extra bits.
void PutRawMatch(BitWriter& w, uint32_t k, uint32_t lengthExtra, uint32_t distance) {
    Full().literal.Put(w, 270 + k);
    w.Put(lengthExtra, kLzLengthBits[k]);
    int c = DistanceCode(distance);
    Full().distance.Put(w, (uint32_t)c);
    w.Put(distance - 1 - kLzDistanceBase[c], kLzDistanceBits[c]);
}

// Symbol 256 + slot, then the repeat length code k and its extra bits.
void PutRawRecent(BitWriter& w, int slot, uint32_t k, uint32_t extra) {
    Full().literal.Put(w, 256 + slot);
    Full().repeat.Put(w, k);
    w.Put(extra, kLzLengthBits[k]);
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// count bytes of a 36-byte pattern: its literals, then matches at distance 36, which the fast
// loop copies in chunks.
void PutPattern(BitWriter& w, uint32_t count) {
    static const char pattern[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint32_t n = 0;
    while (n < count) {
        uint32_t len = std::min<uint32_t>(258, count - n);
        if (n < 36 || len < 3) {
            PutLiteral(w, Full(), (uint8_t)pattern[n % 36]);
            n++;
        } else {
            PutMatch(w, Full(), len, 36);
            n += len;
        }
    }
}

// A non-solid entry that reads every byte of the window before writing over it: a match at
// distance 2^20 copies the first bytes onto themselves, then matches at distance 2^20 - 1 copy
// each byte from the one just ahead of it, which the entry has not written yet. It decodes to
// zeros only if its full reset left the whole window zero.
PackedEntry WindowSweep() {
    BitWriter w = Start();
    PutRawMatch(w, 0, 0, 0x100000);   // length 3 + 2
    PutRawMatch(w, 27, 31, 0xFFFFF);  // length 258 + 2
    for (uint32_t n = 5 + 260; n < LzWindowSize; n += 260) Full().literal.Put(w, 256);
    return Entry(w, LzWindowSize);
}

// Where the sweep's output holds a byte other than zero; its size if none.
size_t FirstNonZero(const std::vector<uint8_t>& out) {
    return (size_t)(std::find_if(out.begin(), out.end(), [](uint8_t b) { return b != 0; }) - out.begin());
}

struct LzLoop : ::testing::Test {
    std::unique_ptr<DecoderRun<LzDecoder>> run{new DecoderRun<LzDecoder>};
    LzDecoder* d = run->d;

    const std::vector<uint8_t>& Decode(const PackedEntry& e) {
        run->Decode(e);
        return run->channel.output;
    }
    // An empty non-solid entry: clears the window and puts the full codes in force.
    void Prepare() { Decode(Entry(Start(), 0)); }
    void FillWindow(uint32_t seed) {
        std::mt19937 rng(seed);
        for (uint32_t i = 0; i < LzWindowSize; i++) run->window[i] = (uint8_t)rng();
    }
};

}  // namespace

TEST_F(LzLoop, LiteralThenMatchAtDistanceOneRepeatsIt) {
    BitWriter w = Start();
    PutLiteral(w, Full(), 0x61);
    PutRawMatch(w, 0, 0, 1);
    EXPECT_EQ(Decode(Entry(w, 4)), Bytes("aaaa"));
    EXPECT_EQ(run->channel.writeCounts, std::vector<int32_t>{4});
    EXPECT_EQ(d->windowPos, 4u);
    EXPECT_EQ(d->flushedPos, 4u);
    EXPECT_EQ(d->remainingUnpacked, -1);
    EXPECT_TRUE(DecodeAlike({Entry(w, 4)}));
}

// Lengths after one match of length code 0, and after a recent-distance match of repeat code 0
// at that same distance.
TEST_F(LzLoop, LengthAdjustmentsByDistance) {
    struct Case {
        uint32_t distance, matchLength, recentLength;
    } cases[] = {
        {0x100, 3, 2},     {0x101, 3, 3},     {0x1FFF, 3, 3},    {0x2000, 4, 4},
        {0x3FFFF, 4, 4},   {0x40000, 5, 5},   {0x100000, 5, 5},
    };
    for (const Case& c : cases) {
        BitWriter w = Start();
        PutRawMatch(w, 0, 0, c.distance);
        Decode(Entry(w, 1));
        EXPECT_EQ(d->windowPos, c.matchLength) << std::hex << c.distance;
        EXPECT_EQ(d->priorMatchLength, c.matchLength);
        PutRawRecent(w, 1, 0, 0);
        Decode(Entry(w, (int32_t)c.matchLength + 1));
        EXPECT_EQ(d->windowPos - c.matchLength, c.recentLength) << std::hex << c.distance;
        EXPECT_EQ(d->recentDistances[1], c.distance);   // the repeated distance is the newest again
        EXPECT_EQ(d->recentCursor, 2u);
    }
}

TEST_F(LzLoop, LongestMatchesAre260Bytes) {
    BitWriter w = Start();
    PutRawMatch(w, 27, 31, 0x40000);
    Decode(Entry(w, 1));
    EXPECT_EQ(d->windowPos, 260u);
    PutRawRecent(w, 1, 27, 31);
    Decode(Entry(w, 261));
    EXPECT_EQ(d->windowPos, 520u);
}

TEST_F(LzLoop, RecentSlotsAndRepeatLastFollowTheRing) {
    BitWriter w = Start();
    for (char c : std::string("abcdefghij")) PutLiteral(w, Full(), (uint8_t)c);
    PutShort(w, Full(), 10);      // 10: "ab"; ring 10
    PutRawMatch(w, 0, 0, 9);      // 12: "def"; ring 10 9
    PutShort(w, Full(), 3);       // 15: "de"; ring 10 9 3
    PutRawRecent(w, 3, 0, 0);     // 17: third most recent, 10: "hi"; ring 10 9 3 10
    Full().literal.Put(w, 256);   // 19: length 2 at 10 again: "ja"; ring 10 9 3 10 10
    PutRawRecent(w, 2, 1, 0);     // 21: second most recent, 10, length 3: "bde"
    run->Decode(Entry(w, 24));
    EXPECT_EQ(run->channel.output, Bytes("abcdefghijabdefdehijabde"));
    EXPECT_EQ(d->recentCursor, 6u);
    EXPECT_TRUE(DecodeAlike({Entry(w, 24)}));
}

TEST_F(LzLoop, ShortDistancesCoverOneTo256) {
    for (uint32_t dist : {1u, 4u, 5u, 8u, 9u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 129u, 192u, 193u, 256u}) {
        BitWriter w = Start();
        for (uint32_t i = 0; i < 256; i++) PutLiteral(w, Full(), (uint8_t)i);
        ASSERT_TRUE(PutShort(w, Full(), dist));
        const std::vector<uint8_t>& out = Decode(Entry(w, 258));
        ASSERT_EQ(out.size(), 258u);
        EXPECT_EQ(out[256], (uint8_t)(256 - dist)) << dist;
        EXPECT_EQ(out[257], out[257 - dist]) << dist;   // distance 1 repeats the byte just written
        EXPECT_EQ(d->priorMatchDistance, dist);
        EXPECT_EQ(d->priorMatchLength, 2u);
    }
}

// Distance 0x100000 copies the byte already at windowPos; 0xFFFFF the one just after it (the
// copy runs ahead of its source by one byte).
TEST_F(LzLoop, WindowSizedDistancesReachTheOldestBytes) {
    for (uint32_t dist : {0x100000u, 0xFFFFFu, 0xFFFF9u}) {
        Prepare();
        FillWindow(5);
        std::vector<uint8_t> old(run->window, run->window + LzWindowSize);
        d->windowPos = d->flushedPos = 100;
        BitWriter w;
        PutRawMatch(w, 10, 1, dist);   // length 16 + 2
        const std::vector<uint8_t>& out = Decode(Entry(w, 18, 1));
        uint32_t ahead = LzWindowSize - dist;
        EXPECT_EQ(out, std::vector<uint8_t>(old.begin() + 100 + ahead, old.begin() + 118 + ahead)) << std::hex << dist;
    }
}

TEST_F(LzLoop, MatchesReachingBehindTheWindowStartWrap) {
    Prepare();
    FillWindow(6);
    std::vector<uint8_t> old(run->window, run->window + LzWindowSize);
    d->windowPos = d->flushedPos = 5;
    BitWriter w;
    PutRawMatch(w, 8, 1, 20);   // length 12 from 20 back: 15 bytes from the window's end first
    const std::vector<uint8_t>& out = Decode(Entry(w, 12, 1));
    std::vector<uint8_t> want(old.end() - 15, old.end() - 3);
    EXPECT_EQ(out, want);
}

// The write-out comes before a step once fewer than 270 bytes are left before unwritten bytes,
// also when the unwritten bytes wrap around the window's end. Each entry decodes two literals
// from the given positions.
TEST_F(LzLoop, WriteOutMarginOf270) {
    struct Case {
        uint32_t flushedPos, windowPos;
        std::vector<int32_t> writes;
    } cases[] = {
        {0, 0xFFEF3, {0xFFEF3, 2}},   // 269 bytes of room before the first step
        {0, 0xFFEF2, {0xFFEF3, 1}},   // 270 before the first, 269 before the second
        {0, 0xFFEF1, {0xFFEF3}},
        {0x80000, 0x7FEF3, {0x80000, 0x7FEF3, 2}},
        {0x80000, 0x7FEF2, {0x80000, 0x7FEF3, 1}},
        {0x80000, 0x7FEF1, {0x80000, 0x7FEF3}},
    };
    for (const Case& c : cases) {
        Prepare();
        d->flushedPos = c.flushedPos;
        d->windowPos = c.windowPos;
        BitWriter w;
        PutLiteral(w, Full(), 'y');
        PutLiteral(w, Full(), 'z');
        Decode(Entry(w, 2, 1));
        EXPECT_EQ(run->channel.writeCounts, c.writes) << std::hex << c.flushedPos << " " << c.windowPos;
        EXPECT_EQ(run->channel.output.back(), 'z');
    }
}

TEST_F(LzLoop, WrappedWriteOutSendsTheEndOfTheWindowFirst) {
    Prepare();
    FillWindow(8);
    d->flushedPos = 0xFFF80;
    d->windowPos = 0x100;
    Decode(Entry(BitWriter(), 0, 1));
    EXPECT_EQ(run->channel.writeCounts, (std::vector<int32_t>{0x80, 0x100}));
    std::vector<uint8_t> want(run->window + 0xFFF80, run->window + LzWindowSize);
    want.insert(want.end(), run->window, run->window + 0x100);
    EXPECT_EQ(run->channel.output, want);
    EXPECT_EQ(d->flushedPos, 0x100u);
}

// More than a window of output: written out in pieces of just under 1 MB and the rest at the
// end, each byte once.
TEST_F(LzLoop, LongEntryIsWrittenOutInWindowPieces) {
    BitWriter w = Start();
    PutLiteral(w, Full(), 'q');
    uint32_t produced = 1;
    while (produced < 2500000) {
        PutRawMatch(w, 27, 31, 1);   // 258 bytes of 'q'
        produced += 258;
    }
    PutLiteral(w, Full(), 'e');
    produced++;
    const std::vector<uint8_t>& out = Decode(Entry(w, (int32_t)produced));
    ASSERT_EQ(out.size(), produced);
    EXPECT_EQ(out.back(), 'e');
    EXPECT_EQ((size_t)std::count(out.begin(), out.end(), 'q'), (size_t)produced - 1);
    // Once in the first lap, twice (around the wrap) in each lap after, and the rest.
    EXPECT_LE(run->channel.writeCounts.size(), 6u);
    EXPECT_TRUE(DecodeAlike({Entry(w, (int32_t)produced)}));
}

TEST_F(LzLoop, NewTablesInTheMiddleOfAnEntry) {
    BitWriter w = Start();
    PutLiteral(w, Full(), 'A');
    PutNewTablesSymbol(w, Full());
    std::vector<uint8_t> lengths(374, 0);
    lengths['B'] = 1;
    lengths[269] = 2;
    lengths[270] = 2;
    lengths[298 + 3] = 1;
    uint8_t previous[1028] = {0};
    memcpy(previous, FullLzLengths().data(), 374);
    TableBlockStyle keep;
    keep.keep = true;
    WriteLzTableBlock(w, lengths, previous, keep);
    LzCodes second(lengths);
    PutLiteral(w, second, 'B');
    PutMatch(w, second, 3, 4);   // reaches two bytes behind the start: the cleared window
    const std::vector<uint8_t>& out = Decode(Entry(w, 5));
    EXPECT_EQ(out, (std::vector<uint8_t>{'A', 'B', 0, 0, 'A'}));
    EXPECT_EQ(0, memcmp(d->previousLengths, lengths.data(), 374));
    EXPECT_EQ(d->literalTable.symbols[0], 'B');
}

TEST_F(LzLoop, SolidEntryContinuesWindowRingAndTables) {
    BitWriter first = Start();
    for (char c : std::string("abcd")) PutLiteral(first, Full(), (uint8_t)c);
    PutRawMatch(first, 0, 0, 4);
    BitWriter second;
    Full().literal.Put(second, 256);   // the first entry's last match: length 3, distance 4
    PutRawMatch(second, 1, 0, 9);      // length 4 from the first entry's bytes
    std::vector<PackedEntry> entries = {Entry(first, 7), Entry(second, 7, 1)};
    std::vector<std::vector<uint8_t>> out = DecodeEntries(entries);
    EXPECT_EQ(out[0], Bytes("abcdabc"));
    EXPECT_EQ(out[1], Bytes("dabbcda"));
    EXPECT_TRUE(DecodeAlike(entries));
}

TEST_F(LzLoop, FullResetClearsTheRingAndTheWindow) {
    BitWriter first = Start();
    for (char c : std::string("xyz")) PutLiteral(first, Full(), (uint8_t)c);
    PutShort(first, Full(), 2);
    BitWriter second = Start();
    PutLiteral(second, Full(), 'x');
    PutLiteral(second, Full(), 'y');
    PutRawRecent(second, 1, 0, 0);   // distance 0 after the reset: bytes copied onto themselves
    std::vector<std::vector<uint8_t>> out = DecodeEntries({Entry(first, 5), Entry(second, 4)});
    EXPECT_EQ(out[0], Bytes("xyzyz"));
    EXPECT_EQ(out[1], (std::vector<uint8_t>{'x', 'y', 0, 0}));
}

// A full reset leaves the whole window zero however much of it the entries before wrote, so a
// match reaching before an entry's start finds no byte of theirs. The entries before the sweep:
// the first not solid, the others solid.
TEST_F(LzLoop, FullResetLeavesNoByteOfEarlierEntries) {
    struct Case {
        const char* what;
        std::vector<uint32_t> sizes;
    } cases[] = {
        {"nothing before", {}},
        {"a few bytes", {40}},
        {"up to the last bytes before the window's end", {LzWindowSize - 300}},
        {"around the window's end", {LzWindowSize + 3000}},
        {"further on in a solid entry", {100, 0x80000}},
        {"around the window's end in a solid entry", {0xFFF00, 0x400}},
        {"exactly one window", {LzWindowSize}},
    };
    for (const Case& c : cases) {
        std::vector<PackedEntry> entries;
        for (size_t i = 0; i < c.sizes.size(); i++) {
            BitWriter w = i == 0 ? Start() : BitWriter();
            PutPattern(w, c.sizes[i]);
            entries.push_back(Entry(w, (int32_t)c.sizes[i], i > 0));
        }
        entries.push_back(WindowSweep());
        std::vector<std::vector<uint8_t>> out = DecodeEntries(entries);
        for (size_t i = 0; i < c.sizes.size(); i++) {
            ASSERT_EQ(out[i].size(), c.sizes[i]) << c.what;
            EXPECT_EQ(out[i].back(), (uint8_t)"abcdefghijklmnopqrstuvwxyz0123456789"[(c.sizes[i] - 1) % 36]) << c.what;
        }
        const std::vector<uint8_t>& sweep = out.back();
        ASSERT_GE(sweep.size(), (size_t)LzWindowSize) << c.what;
        EXPECT_EQ(FirstNonZero(sweep), sweep.size()) << c.what;
        EXPECT_TRUE(DecodeAlike(entries)) << c.what;
    }
}

// A window the decoder has not cleared before may hold anything: its first full reset clears
// all of it, also after the decoder has used another window.
TEST_F(LzLoop, FullResetClearsAWindowItDoesNotKnow) {
    BitWriter first = Start();
    PutPattern(first, 1000);
    Decode(Entry(first, 1000));
    std::vector<uint8_t> other(LzWindowSize, 0xA5);
    const PackedEntry sweep = WindowSweep();
    run->channel.Start(sweep);
    d->remainingUnpacked = sweep.unpackedSize;
    DecodeLzEntry(d, other.data(), 0);
    ASSERT_GE(run->channel.output.size(), (size_t)LzWindowSize);
    EXPECT_EQ(FirstNonZero(run->channel.output), run->channel.output.size());
}

TEST_F(LzLoop, EmptyEntryReadsItsTablesAndWritesNothing) {
    std::vector<uint8_t> lengths(374, 0);
    lengths['k'] = 1;
    lengths[269] = 1;
    BitWriter w;
    uint8_t previous[1028] = {0};
    WriteLzTableBlock(w, lengths, previous, TableBlockStyle());
    EXPECT_TRUE(Decode(Entry(w, 0)).empty());
    EXPECT_EQ(run->channel.writeCounts, std::vector<int32_t>{0});
    EXPECT_EQ(0, memcmp(d->previousLengths, lengths.data(), 374));
    BitWriter next;
    LzCodes codes(lengths);
    PutLiteral(next, codes, 'k');
    EXPECT_EQ(Decode(Entry(next, 1, 1)), Bytes("k"));
}

// An empty entry may carry a multimedia block and, behind it, the channel's new-tables symbol
// and an LZ block; the next solid entry decodes with those LZ tables.
TEST_F(LzLoop, EmptyEntryWithMultimediaThenLzTables) {
    BitWriter w;
    uint8_t previous[1028] = {0};
    std::vector<uint8_t> channel(257, 9);
    WriteMultimediaTableBlock(w, channel, 1, previous, TableBlockStyle());
    PrefixCode(channel).Put(w, 256);
    WriteLzTableBlock(w, FullLzLengths(), previous, TableBlockStyle());
    EXPECT_TRUE(Decode(Entry(w, 0)).empty());
    EXPECT_EQ(d->multimediaFlag, 0u);
    BitWriter next;
    PutLiteral(next, Full(), 'Q');
    PutRawMatch(next, 0, 0, 1);
    EXPECT_EQ(Decode(Entry(next, 4, 1)), Bytes("QQQQ"));
}

// No step is decoded while a multimedia block is in force: the entry falls short.
TEST_F(LzLoop, MultimediaBlockEndsTheLoop) {
    BitWriter w = Start();
    PutLiteral(w, Full(), 'A');
    PutNewTablesSymbol(w, Full());
    uint8_t previous[1028] = {0};
    TableBlockStyle fresh;
    fresh.keep = false;
    WriteMultimediaTableBlock(w, std::vector<uint8_t>(514, 10), 2, previous, fresh);
    for (int i = 0; i < 40; i++) w.Put(0x5A, 8);
    PackedEntry e = Entry(w, 100);
    EXPECT_EQ(Decode(e), Bytes("A"));
    EXPECT_EQ(d->remainingUnpacked, 98);
    EXPECT_EQ(d->channelCount, 2);
    EXPECT_TRUE(DecodeAlike({e}));
}

// Damaged entries end once their packed bytes are used up, whatever size they claim.
TEST_F(LzLoop, RandomBytesEndForAnySize) {
    std::mt19937 rng(99);
    for (size_t packed : {0u, 1u, 5u, 300u, 8192u, 30000u}) {
        // Sizes of 2^31 and more are negative in the signed count: 2^31 wraps to the largest
        // count, 2^32 - 1 decodes nothing.
        for (int32_t size : {0, 1, 1000, 0x7FFFFFFF, INT32_MIN, -1}) {
            PackedEntry e;
            e.packed.resize(packed);
            for (uint8_t& b : e.packed) b = (uint8_t)rng();
            e.unpackedSize = size;
            run->Decode(e);
            // At most one step per bit delivered, and one more past them.
            EXPECT_LE(run->channel.output.size(), 260u * (8 * packed + 1)) << packed << " " << size;
            if (size == -1) {
                EXPECT_TRUE(run->channel.output.empty()) << packed;
            }
            EXPECT_EQ(d->flushedPos, d->windowPos);
            EXPECT_TRUE(DecodeAlike({e})) << packed << " " << size;
        }
    }
}

// A run of literals cut at every length: the entry ends at the first step that begins past its
// last delivered bit, as the reference does, whatever the alignment; with 11-bit literals a
// refill of the bit register serves five of them.
TEST_F(LzLoop, TruncatedLiteralRunsEndAtTheirLastBit) {
    for (uint8_t literalBits : {9, 11}) {
        run.reset(new DecoderRun<LzDecoder>);   // zero bytes behind every cut
        d = run->d;
        std::vector<uint8_t> lengths = FullLzLengths();
        for (int i = 0; i < 298; i++) lengths[i] = literalBits;
        LzCodes codes(lengths);
        BitWriter w;
        uint8_t previous[1028] = {0};
        WriteLzTableBlock(w, lengths, previous, TableBlockStyle());
        const uint64_t tableBits = w.BitCount();
        for (int i = 0; i < 3000; i++) PutLiteral(w, codes, (uint8_t)(i * 7));
        for (size_t cut = tableBits / 8 + 100; cut < tableBits / 8 + 160; cut++) {
            PackedEntry e = Entry(w, 0x7FFFFFFF);
            e.packed.resize(cut);
            const std::vector<uint8_t>& out = Decode(e);
            // Every step that begins no later than the last delivered bit runs, the last one on
            // the zero bytes behind the cut (zero bits: literal 0).
            uint64_t bits = (uint64_t)cut * 8 - tableBits;
            EXPECT_EQ(out.size(), bits / literalBits + 1) << cut;
            EXPECT_TRUE(DecodeAlike({e})) << cut;
        }
    }
}

TEST_F(LzLoop, FailedReadsDeliverNothing) {
    PackedEntry e = Entry(Start(), 1000);
    e.readFails = true;
    EXPECT_TRUE(Decode(e).empty());
    EXPECT_EQ(d->inputEnd, 0u);
    EXPECT_EQ(d->deliveredBytes, 0u);
    EXPECT_TRUE(DecodeAlike({e}));
}

TEST_F(LzLoop, StepsWithoutOutputEndWithTheirInput) {
    // Table blocks only: each new block keeps the previous lengths.
    std::vector<uint8_t> lengths(374, 0);
    lengths['a'] = 1;
    lengths[269] = 1;
    LzCodes codes(lengths);
    BitWriter tables;
    uint8_t previous[1028] = {0};
    WriteLzTableBlock(tables, lengths, previous, TableBlockStyle());
    TableBlockStyle keep;
    keep.keep = true;
    for (int i = 0; i < 2000; i++) {
        PutNewTablesSymbol(tables, codes);
        WriteLzTableBlock(tables, lengths, previous, keep);
    }
    // Repeats of a match of length 0.
    std::vector<uint8_t> repeatLengths(374, 0);
    repeatLengths['a'] = 1;
    repeatLengths[256] = 1;
    BitWriter repeats;
    memset(previous, 0, sizeof(previous));
    WriteLzTableBlock(repeats, repeatLengths, previous, TableBlockStyle());
    LzCodes repeatCodes(repeatLengths);
    for (int i = 0; i < 20000 * 8; i++) PutRepeatLast(repeats, repeatCodes);

    for (BitWriter* w : {&tables, &repeats}) {
        PackedEntry e = Entry(*w, 0x7FFFFFFF);
        // Only the zero bits that pad the last byte, and one step past them, decode to 'a'.
        const std::vector<uint8_t>& out = Decode(e);
        EXPECT_LE(out.size(), 8u);
        EXPECT_EQ((size_t)std::count(out.begin(), out.end(), 'a'), out.size());
        EXPECT_EQ(d->deliveredBytes, e.packed.size());
        EXPECT_EQ(d->remainingUnpacked, 0x7FFFFFFE - (int32_t)out.size());
        EXPECT_TRUE(DecodeAlike({e}));
    }
    EXPECT_GE(d->recentCursor, 20000u * 8);
    EXPECT_EQ(d->recentDistances[0], 0u);
}

TEST_F(LzLoop, CompressedDataRoundTrips) {
    std::mt19937 rng(4);
    std::vector<uint8_t> data;
    const char* words[] = {"installer ", "window ", "the ", "Kestrune ", "of ", "table ", "\r\n", "solid "};
    while (data.size() < 1500000) {
        const char* s = words[rng() % 8];
        data.insert(data.end(), s, s + strlen(s));
        if (rng() % 50 == 0)
            for (int i = 0; i < 300; i++) data.push_back((uint8_t)rng());
    }
    // Far repeats: a copy of an early stretch near the end.
    data.insert(data.end(), data.begin() + 1000, data.begin() + 400000);
    std::vector<uint8_t> packed = CompressEntry(data, 1 << 17);
    PackedEntry e;
    e.packed = packed;
    e.unpackedSize = (int32_t)data.size();
    std::vector<std::vector<uint8_t>> out = DecodeEntries({e});
    ASSERT_EQ(out[0].size(), data.size());
    EXPECT_TRUE(out[0] == data);
    EXPECT_TRUE(DecodeAlike({e}));
}
