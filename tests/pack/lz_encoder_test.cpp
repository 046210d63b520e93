// The encoder against the stream checker: every level, solid and not, data of every shape;
// each entry must decode to its bytes with the stream rules kept.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include "pack/lz_encoder.h"
#include "pack/lz_history.h"
#include "pack/lz_levels.h"
#include "pack/lz_parse.h"
#include "pack/lz_prices.h"
#include "pack/match_cache.h"
#include "pack/lz_symbols.h"
#include "pack/match_finder.h"
#include "pack/stream_checker.h"
#include "pack/test_data.h"
#include "unpack/decoder_harness.h"

namespace {

using packtest::StreamChecker;
using Entries = std::vector<std::vector<uint8_t>>;

struct RoundTrip {
    std::vector<pack::EncodedEntry> encoded;
    size_t packedTotal = 0;
    int storedCount = 0;
};

// Encodes, then decodes the compressed entries in order as the setup program would (stored ones
// never touch the decoder) and compares every entry: with the stream checker, which also holds
// the stream to the encoder's promises, and with the product decoder side by side with the
// decoder's own reference form.
RoundTrip CheckEncoded(const Entries& entries, std::vector<pack::EncodedEntry> encoded, bool solid) {
    RoundTrip rt;
    rt.encoded = std::move(encoded);
    EXPECT_EQ(rt.encoded.size(), entries.size());
    StreamChecker checker;
    bool seenCompressed = false;
    std::vector<PackedEntry> runForProduct;
    std::vector<const std::vector<uint8_t>*> inputs;
    for (size_t i = 0; i < rt.encoded.size() && i < entries.size(); i++) {
        const pack::EncodedEntry& e = rt.encoded[i];
        EXPECT_EQ(e.id, i);
        if (e.stored) {
            rt.storedCount++;
            rt.packedTotal += entries[i].size();
            continue;
        }
        rt.packedTotal += e.packed.size();
        EXPECT_EQ(e.solid, solid && seenCompressed) << "entry " << i;
        // Whether compression pays is judged by the parser's estimate, which is close but not
        // exact: a few bytes either way for the smallest entries. The entry that starts a solid
        // run carries the run's first table block.
        if ((e.solid || !solid) && entries[i].size() >= 64) {
            EXPECT_LT(e.packed.size(), entries[i].size()) << "entry " << i << " compressed without paying";
        }
        if (e.solid) {
            EXPECT_LE(e.packed.size(), entries[i].size() + 2) << "entry " << i;
        }
        PackedEntry pe;
        pe.packed = e.packed;
        pe.unpackedSize = (int32_t)entries[i].size();
        pe.solid = e.solid;
        pe.expectedOutput = pe.unpackedSize;
        runForProduct.push_back(pe);
        inputs.push_back(&entries[i]);
        std::vector<uint8_t> out;
        bool ok = checker.DecodeEntry(e.packed, (uint32_t)entries[i].size(), e.solid, &out);
        EXPECT_TRUE(ok) << "entry " << i << ": " << checker.error();
        EXPECT_TRUE(out == entries[i]) << "entry " << i << " decodes to different bytes";
        seenCompressed = true;
    }
    EXPECT_TRUE(DecodeAlike(runForProduct));
    std::vector<std::vector<uint8_t>> decoded = DecodeEntries(runForProduct);
    for (size_t k = 0; k < decoded.size(); k++)
        EXPECT_TRUE(decoded[k] == *inputs[k]) << "compressed entry " << k << ": the product decoder gives other bytes";
    return rt;
}

RoundTrip EncodeAndCheck(const Entries& entries, int level, bool solid, int threads = 1) {
    return CheckEncoded(entries, pack::EncodeEntries(entries, level, solid, threads), solid);
}

// Feeds the encoder as the builder does, in pieces of `piece` bytes; results by id.
std::vector<pack::EncodedEntry> EncodeInPieces(const Entries& entries, int level, bool solid, int threads,
                                               size_t piece) {
    pack::LzEncoder enc(level, solid, threads);
    std::vector<pack::EncodedEntry> out;
    pack::EncodedEntry e;
    for (size_t i = 0; i < entries.size(); i++) {
        enc.BeginEntry((uint32_t)i, (uint32_t)entries[i].size());
        for (size_t at = 0; at < entries[i].size(); at += piece)
            enc.Write(entries[i].data() + at, std::min(piece, entries[i].size() - at));
        enc.EndEntry();
        while (enc.Pop(&e)) out.push_back(std::move(e));
    }
    enc.Finish();
    while (enc.Pop(&e)) out.push_back(std::move(e));
    return out;
}

TEST(LzEncoder, EveryLevelRoundTripsMixedEntriesSolidAndNot) {
    Entries entries = {packtest::TextLike(70000, 1), packtest::Structured(300000, 2), packtest::TextLike(5, 3),
                       packtest::TextLike(20000, 1), std::vector<uint8_t>(1, 'x'), packtest::Structured(9000, 4)};
    for (int level = pack::MinLevel; level <= pack::MaxLevel; level++) {
        for (bool solid : {true, false}) {
            SCOPED_TRACE("level " + std::to_string(level) + (solid ? " solid" : " alone"));
            RoundTrip rt = EncodeAndCheck(entries, level, solid);
            EXPECT_LT(rt.packedTotal * 3, 380000u * 1);
        }
    }
}

TEST(LzEncoder, SolidRunsReachIntoEarlierEntries) {
    // The second entry repeats the first: solid, it costs almost nothing.
    std::vector<uint8_t> a = packtest::Structured(50000, 7);
    Entries entries = {a, a};
    RoundTrip solid = EncodeAndCheck(entries, pack::DefaultLevel, true);
    ASSERT_FALSE(solid.encoded[1].stored);
    EXPECT_LT(solid.encoded[1].packed.size(), 200u);
    RoundTrip alone = EncodeAndCheck(entries, pack::DefaultLevel, false);
    EXPECT_GT(alone.encoded[1].packed.size(), 5000u);
}

TEST(LzEncoder, StoredEntriesStayOutOfTheWindow) {
    // A random entry in the middle is stored; the third entry copies from both the first and
    // the second. Matches into the stored bytes would decode wrongly, and distances across
    // them must shrink by their size.
    std::vector<uint8_t> text = packtest::TextLike(40000, 5);
    std::vector<uint8_t> noise = packtest::RandomBytes(30000, 6);
    std::vector<uint8_t> mixed(text.begin(), text.begin() + 20000);
    mixed.insert(mixed.end(), noise.begin(), noise.begin() + 10000);
    mixed.insert(mixed.end(), text.begin() + 20000, text.end());
    for (int level : {1, 3, 5, 9}) {
        SCOPED_TRACE(level);
        RoundTrip rt = EncodeAndCheck({text, noise, mixed, noise}, level, true);
        EXPECT_FALSE(rt.encoded[0].stored);
        EXPECT_TRUE(rt.encoded[1].stored);
        EXPECT_FALSE(rt.encoded[2].stored);
        EXPECT_TRUE(rt.encoded[2].solid);
    }
}

TEST(LzEncoder, EntryStoredAfterPartOfItWasWrittenOut) {
    // Random bytes long enough that their tokens are written out before the entry ends; the
    // entry is then stored, and the writer must return to its state from before the entry
    // (tables, previous lengths) for the next entry to decode.
    std::vector<uint8_t> text = packtest::TextLike(100000, 21);
    for (int level : {1, 5}) {
        SCOPED_TRACE(level);
        RoundTrip rt = EncodeAndCheck({text, packtest::RandomBytes(1300000, 22), text}, level, true);
        EXPECT_TRUE(rt.encoded[1].stored);
        EXPECT_TRUE(rt.encoded[2].solid);
        EXPECT_LT(rt.encoded[2].packed.size(), text.size() / 2);
    }
}

TEST(LzEncoder, RunStartThatDoesNotPayMovesTheRunStart) {
    // The first entry is stored, so the second starts the run (not solid, with its own tables).
    RoundTrip rt = EncodeAndCheck({packtest::RandomBytes(5000, 9), packtest::TextLike(30000, 9),
                                   packtest::TextLike(30000, 10)},
                                  pack::DefaultLevel, true);
    EXPECT_TRUE(rt.encoded[0].stored);
    EXPECT_FALSE(rt.encoded[1].solid);
    EXPECT_TRUE(rt.encoded[2].solid);
}

TEST(LzEncoder, LargeEntriesUseTheWholeWindowAndSplitBlocks) {
    // Over 3 MB: far copies near the 1 MB limit, history trimming, several flushes of tokens.
    std::vector<uint8_t> big = packtest::Structured(3500000, 11);
    std::vector<uint8_t> tail = packtest::TextLike(1 << 20, 12);
    big.insert(big.end(), tail.begin(), tail.end());
    for (int level : {2, 5}) {
        SCOPED_TRACE(level);
        RoundTrip rt = EncodeAndCheck({big, packtest::TextLike(1000, 13)}, level, true);
        EXPECT_LT(rt.packedTotal, big.size() / 2);
    }
}

TEST(LzEncoder, ManySmallRealFilesSolid) {
    Entries files = packtest::ProjectSources(200);
    ASSERT_GT(files.size(), 5u);
    size_t total = 0;
    for (auto& f : files) total += f.size();
    RoundTrip solid = EncodeAndCheck(files, pack::DefaultLevel, true);
    RoundTrip alone = EncodeAndCheck(files, pack::DefaultLevel, false);
    EXPECT_LT(solid.packedTotal, alone.packedTotal);
    EXPECT_LT(solid.packedTotal * 3, total);
}

TEST(LzEncoder, DegenerateInputs) {
    // One byte value throughout (a single used literal, an empty distance table at the start),
    // two values, and entries of one byte each in a solid run.
    Entries entries = {std::vector<uint8_t>(100000, 0), std::vector<uint8_t>(3, 0x41)};
    std::vector<uint8_t> ab;
    for (int i = 0; i < 5000; i++) ab.push_back(i % 7 == 0 ? 'a' : 'b');
    entries.push_back(ab);
    for (int i = 0; i < 50; i++) entries.push_back(std::vector<uint8_t>(1, (uint8_t)i));
    for (int level : {1, 5, 9}) {
        SCOPED_TRACE(level);
        EncodeAndCheck(entries, level, true);
        EncodeAndCheck(entries, level, false);
    }
}

}  // namespace

TEST(LzEncoder, TwoThreadsGiveTheSameBytesAsOne) {
    // Several spans of matches searched ahead, a stored entry between compressed ones (a gap the
    // parser maps around), small entries, and pieces that end anywhere.
    std::vector<uint8_t> text = packtest::TextLike(300000, 31);
    Entries entries = {packtest::Structured(700000, 30), packtest::RandomBytes(200000, 32), text,
                       packtest::TextLike(5000, 33), std::vector<uint8_t>(text.begin(), text.begin() + 90000)};
    for (int level : {4, 5, 8, 9}) {
        for (bool solid : {true, false}) {
            SCOPED_TRACE(testing::Message() << "level " << level << (solid ? " solid" : " alone"));
            std::vector<pack::EncodedEntry> one = EncodeInPieces(entries, level, solid, 1, 10007);
            std::vector<pack::EncodedEntry> two = EncodeInPieces(entries, level, solid, 2, 10007);
            ASSERT_EQ(one.size(), two.size());
            for (size_t i = 0; i < one.size(); i++) {
                EXPECT_EQ(one[i].id, two[i].id);
                EXPECT_EQ(one[i].stored, two[i].stored) << "entry " << i;
                EXPECT_EQ(one[i].solid, two[i].solid) << "entry " << i;
                EXPECT_TRUE(one[i].packed == two[i].packed) << "entry " << i << " differs with two threads";
            }
            RoundTrip rt = CheckEncoded(entries, std::move(two), solid);
            EXPECT_TRUE(rt.encoded[1].stored);
            EXPECT_FALSE(rt.encoded[2].stored);
        }
    }
}

TEST(LzEncoder, LargeEntryFedInPiecesWhileTheHistoryMoves) {
    // Fed in pieces, each piece searched span by span ahead of the parse; past several MB the
    // history drops old bytes and moves between pieces. The entry must still decode, on one
    // thread and on two.
    std::vector<uint8_t> big = packtest::Structured(9500000, 40);
    std::vector<uint8_t> tail = packtest::TextLike(1500000, 41);
    big.insert(big.end(), tail.begin(), tail.end());
    Entries entries = {big, packtest::TextLike(20000, 42)};
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        RoundTrip rt = CheckEncoded(entries, EncodeInPieces(entries, 4, true, threads, 65536), true);
        EXPECT_LT(rt.packedTotal, big.size() / 2);
    }
}

TEST(LzEncoder, ChainsOfMatchLiteralsAndRecentDistanceRoundTrip) {
    // The best levels also try a match, a few literals and a recent distance as one step. Their
    // tails must stop at the entry's end and at the decoder's view of the window (a stored entry
    // between, entries that start runs), and their recent distances must follow the decoder's.
    std::vector<uint8_t> patched = packtest::PatchedCopies(600000, 60);
    struct Case {
        const char* what;
        Entries entries;
    };
    std::vector<Case> cases = {
        {"one entry", {patched}},
        {"cut inside the copies, small pieces", {std::vector<uint8_t>(patched.begin(), patched.begin() + 1001),
                                                 std::vector<uint8_t>(patched.begin() + 1001, patched.begin() + 1009),
                                                 std::vector<uint8_t>(patched.begin() + 1009, patched.begin() + 70000)}},
        {"stored entry between", {std::vector<uint8_t>(patched.begin(), patched.begin() + 200000),
                                  packtest::RandomBytes(70000, 61),
                                  std::vector<uint8_t>(patched.begin() + 200000, patched.end())}},
        {"text after", {std::vector<uint8_t>(patched.begin(), patched.begin() + 300000), packtest::TextLike(100000, 62)}},
        // Spans long and short, parsed twice or three times, a stored entry and small ones between.
        {"long and short spans", {std::vector<uint8_t>(patched.begin(), patched.begin() + 140000),
                                  packtest::RandomBytes(40000, 63), packtest::TextLike(3000, 64),
                                  std::vector<uint8_t>(patched.begin() + 140000, patched.begin() + 205537),
                                  packtest::Structured(150000, 65)}},
    };
    for (const Case& c : cases) {
        for (int level : {8, 9}) {
            for (bool solid : {true, false}) {
                SCOPED_TRACE(testing::Message() << c.what << ", level " << level << (solid ? " solid" : " alone"));
                EncodeAndCheck(c.entries, level, solid);
            }
        }
    }
    // Where the chains are tried, such data packs smaller than where they are not.
    RoundTrip without = EncodeAndCheck({patched}, 6, true);
    RoundTrip with = EncodeAndCheck({patched}, 9, true);
    EXPECT_LT(with.packedTotal * 1000, without.packedTotal * 998);
}

TEST(LzEncoder, FartherCopyThatRunsOnAfterAChangedByte) {
    // Records of random bytes: a stretch P c Q; far later P followed by other bytes (a nearer
    // copy of P alone); as far later again P c' Q. At the last, the nearest P stops at c' and
    // the farther one, of the same length, runs on after it at the same distance. The best
    // level tries that farther match as the head of a chain (the match, the changed byte, the
    // same distance again), which makes Q a recent-distance match in place of a new one.
    std::vector<uint8_t> noise = packtest::RandomBytes(200000, 70);
    std::vector<uint8_t> fars, nears, agains;   // each kind together: the distances are far
    size_t at = 0;
    auto copy = [&](std::vector<uint8_t>* to, size_t from, size_t n) {
        for (size_t k = 0; k < n; k++) to->push_back(noise[from + k]);
    };
    // Fillers of 0 to 7 bytes before each, so that the distances differ record by record
    // (equal ones would all be recent distances).
    auto filler = [&](std::vector<uint8_t>* to) {
        size_t n = noise[at] % 8;
        copy(to, at, n);
        at += n;
    };
    for (int r = 0; r < 2000 && at + 120 < noise.size(); r++) {
        const size_t p = at, q = at + 20, other = at + 50;
        at += 81;
        filler(&fars);
        copy(&fars, p, 20);
        fars.push_back(0x41);
        copy(&fars, q, 30);
        filler(&nears);
        copy(&nears, p, 20);
        copy(&nears, other, 31);
        filler(&agains);
        copy(&agains, p, 20);
        agains.push_back(0x42);
        copy(&agains, q, 30);
    }
    std::vector<uint8_t> data = fars;
    data.insert(data.end(), nears.begin(), nears.end());
    data.insert(data.end(), agains.begin(), agains.end());
    for (bool solid : {true, false}) {
        SCOPED_TRACE(solid ? "solid" : "alone");
        // A stored entry between, and the records cut into two entries.
        Entries entries = {std::vector<uint8_t>(data.begin(), data.begin() + 100000), packtest::RandomBytes(5000, 71),
                           std::vector<uint8_t>(data.begin() + 100000, data.end())};
        RoundTrip rt = EncodeAndCheck(entries, 9, solid);
        EXPECT_TRUE(rt.encoded[1].stored);
    }
    // The best level's parse of the records, priced, with the farther matches and without.
    auto parsePrice = [&data](bool farther) {
        pack::LevelSettings settings = pack::SettingsForLevel(9);
        settings.finder.sideCandidates = farther;
        const uint32_t base = pack::FirstPosition, end = base + (uint32_t)data.size();
        pack::LzHistory history;
        history.Reset(base);
        history.Append(data.data(), data.size(), base);
        history.EntryBegins(base, true);
        pack::MatchFinder finder;
        finder.Configure(settings.finder);
        finder.SetData(history.Buffer(), history.Base());
        pack::MatchCache cache;
        cache.Fill(&finder, base, end, end, base);
        pack::PriceModel model;
        std::vector<pack::Token> tokens;
        pack::ParseState state;
        state.history = &history;
        state.model = &model;
        state.tokens = &tokens;
        state.pos = base;
        state.entryEnd = end;
        state.recent.Clear();
        pack::MultiPathParser(&state, settings).Parse(cache);
        EXPECT_EQ(state.pos, end);
        return state.entryPrice;
    };
    EXPECT_LT(parsePrice(true) * 1000, parsePrice(false) * 990);
}

TEST(LzEncoder, ReparsedSpansRoundTripOnTwoThreads) {
    // The best levels parse a span again with the prices of the parse before; the tokens of the
    // last parse alone must remain, with the recent distances they leave.
    Entries entries = {packtest::Structured(400000, 50), packtest::TextLike(200000, 51)};
    for (int level : {8, 9}) {
        SCOPED_TRACE(level);
        RoundTrip rt = EncodeAndCheck(entries, level, true, 2);
        EXPECT_LT(rt.packedTotal, (entries[0].size() + entries[1].size()) / 2);
    }
}

namespace {

// Positions from the start of a run at which the default levels' segments meet.
const size_t kSegment = 1u << 22;

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

void ExpectSameEntries(const std::vector<pack::EncodedEntry>& a, const std::vector<pack::EncodedEntry>& b,
                       const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(a[i].id, b[i].id) << what;
        EXPECT_EQ(a[i].stored, b[i].stored) << what << ", entry " << i;
        EXPECT_EQ(a[i].solid, b[i].solid) << what << ", entry " << i;
        EXPECT_TRUE(a[i].packed == b[i].packed) << what << ", entry " << i << " differs";
    }
}

}  // namespace

TEST(LzEncoder, SegmentsGiveTheSameBytesForAnyThreadCountAndFeed) {
    // Three segments at the default level. Entries cross their borders; a run of zeros and the
    // copies in a structured entry run across the first border; a stored entry lies just before
    // it (the next segment, parsed ahead, took it to pay and is parsed again) and another, a
    // large one, across the second border (stored only once the third segment is parsed: what
    // follows it is parsed again). Small entries sit between.
    std::vector<uint8_t> text = packtest::TextLike(1500000, 70);
    std::vector<uint8_t> straddle = Concat({packtest::TextLike(300000, 71), std::vector<uint8_t>(200000, 0),
                                            packtest::Structured(500000, 72)});
    Entries entries = {text, packtest::Structured(2000000, 73), packtest::RandomBytes(300000, 74), straddle,
                       packtest::RandomBytes(600000, 75)};
    for (int i = 0; i < 40; i++) entries.push_back(packtest::TextLike(1000 + 97 * i, 100 + i));
    entries.push_back(packtest::RandomBytes(3000000, 76));
    entries.push_back(std::vector<uint8_t>(text.begin(), text.begin() + 400000));
    // Where the borders fall: inside the zeros, and inside the large stored entry.
    size_t at = 0, zerosAt = 1500000 + 2000000 + 300000 + 300000;
    for (const auto& e : entries) at += e.size();
    ASSERT_LT(zerosAt, kSegment);
    ASSERT_GT(zerosAt + 200000, kSegment);
    ASSERT_GT(at - 400000, 2 * kSegment);
    ASSERT_LT(at - 400000 - 3000000, 2 * kSegment);

    for (bool solid : {true, false}) {
        SCOPED_TRACE(solid ? "solid" : "alone");
        std::vector<pack::EncodedEntry> one = pack::EncodeEntries(entries, pack::DefaultLevel, solid, 1);
        ExpectSameEntries(one, pack::EncodeEntries(entries, pack::DefaultLevel, solid, 2), "two threads");
        ExpectSameEntries(one, EncodeInPieces(entries, pack::DefaultLevel, solid, 2, 65521),
                          "two threads, in pieces");
        if (solid) ExpectSameEntries(one, pack::EncodeEntries(entries, pack::DefaultLevel, solid, 3), "three threads");
        RoundTrip rt = CheckEncoded(entries, std::move(one), solid);
        for (size_t i : {2u, 4u, 45u}) EXPECT_TRUE(rt.encoded[i].stored) << "entry " << i;
        for (size_t i : {0u, 1u, 3u, 46u}) EXPECT_FALSE(rt.encoded[i].stored) << "entry " << i;
        if (solid) {
            EXPECT_TRUE(rt.encoded[3].solid);
            EXPECT_TRUE(rt.encoded[46].solid);
        }
        EXPECT_LT(rt.packedTotal, at - 3000000);
    }
}

TEST(LzEncoder, EveryLevelGivesTheSameBytesForAnyThreadCount) {
    // Two segments (one entry crosses the border, a stored one lies in the second) and more
    // threads than segments: every level's bytes are those of one thread, and decode. Most of
    // the first segment repeats itself (quick to parse at every level).
    std::vector<uint8_t> repeated;
    const std::vector<uint8_t> block = packtest::TextLike(150000, 89);
    while (repeated.size() < kSegment - 500000) repeated.insert(repeated.end(), block.begin(), block.end());
    repeated.resize(kSegment - 500000);
    Entries entries = {Concat({repeated, packtest::Structured(200000, 90)}),
                       Concat({packtest::TextLike(400000, 91), packtest::Structured(200000, 92)}),
                       packtest::RandomBytes(100000, 93), packtest::TextLike(3000, 94)};
    for (int level = pack::MinLevel; level <= pack::MaxLevel; level++) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        std::vector<pack::EncodedEntry> one = pack::EncodeEntries(entries, level, true, 1);
        for (int threads : {2, 3, 8}) {
            std::string what = std::to_string(threads) + " threads";
            ExpectSameEntries(one, EncodeInPieces(entries, level, true, threads, 100003), what.c_str());
        }
        RoundTrip rt = CheckEncoded(entries, std::move(one), true);
        EXPECT_TRUE(rt.encoded[2].stored);
        EXPECT_TRUE(rt.encoded[1].solid);
    }
}

TEST(LzEncoder, SegmentsRoundTripAtTheirBorders) {
    // Entries that the borders of the default levels' segments cut; the structured one at every
    // level that parses by segments.
    std::vector<uint8_t> structured = packtest::Structured(kSegment + 300000, 80);
    struct Case {
        const char* what;
        Entries entries;
        std::vector<int> stored;   // the entries expected stored
    };
    std::vector<Case> cases = {
        // A run's first entry stored, and judged only at the second segment: the run starts after it.
        {"stored run start across the border",
         {packtest::RandomBytes(kSegment + 100000, 81), packtest::TextLike(200000, 82), packtest::TextLike(1000, 83)},
         {0}},
        // One long run of a byte across the border: the match in the first segment ends there.
        {"run of zeros across the border",
         {packtest::TextLike(kSegment - 50000, 84), std::vector<uint8_t>(300000, 0), packtest::TextLike(5000, 85)},
         {}},
        // Copies at every distance class, far ones reaching back over the border.
        {"structured across the border", {structured}, {}},
        // An entry that ends exactly at the border, then one that starts there.
        {"entries meeting at the border", {packtest::TextLike(kSegment, 86), packtest::TextLike(100000, 86)}, {}},
    };
    for (const Case& c : cases) {
        for (int level : {4, 5, 6}) {
            for (bool solid : {true, false}) {
                if (level != pack::DefaultLevel && (!solid || c.entries.size() > 1)) continue;
                SCOPED_TRACE(testing::Message() << c.what << ", level " << level << (solid ? " solid" : " alone"));
                std::vector<pack::EncodedEntry> two = EncodeInPieces(c.entries, level, solid, 2, 1 << 20);
                // (Thread counts are compared above; here where a stored entry moves the run's start.)
                if (!c.stored.empty()) {
                    ExpectSameEntries(two, pack::EncodeEntries(c.entries, level, solid, 1), "one thread");
                }
                RoundTrip rt = CheckEncoded(c.entries, std::move(two), solid);
                for (size_t i = 0; i < c.entries.size(); i++) {
                    bool expectStored = std::find(c.stored.begin(), c.stored.end(), (int)i) != c.stored.end();
                    EXPECT_EQ(rt.encoded[i].stored, expectStored) << "entry " << i;
                }
                if (solid && !c.stored.empty()) {
                    EXPECT_FALSE(rt.encoded[1].solid) << "the run starts after the stored entry";
                }
            }
        }
    }
}

TEST(LzEncoder, LargeEntryThatDoesNotPaySoFarIsStoredAtACheckpoint) {
    // Random bytes past the first checkpoint, then zeros: the whole would pay, but an entry is
    // judged at every checkpoint 4 MB or more past its start, and this one does not pay on what
    // is parsed of it there, so it is stored and the rest of it never parsed. The entries around
    // it keep their window (the gap), whichever strategy the level picks.
    Entries entries = {packtest::TextLike(100000, 90),
                       Concat({packtest::RandomBytes(kSegment * 2 + 100000, 91), std::vector<uint8_t>(kSegment * 2, 0)}),
                       packtest::TextLike(200000, 90), packtest::TextLike(3000, 92)};
    struct Case {
        int level;
        bool solid;
    };
    for (Case c : {Case{1, true}, Case{3, false}, Case{5, true}, Case{5, false}, Case{9, true}}) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << (c.solid ? " solid" : " alone"));
        std::vector<pack::EncodedEntry> one = pack::EncodeEntries(entries, c.level, c.solid, 1);
        // (The thorough levels' spans end where the bytes in hand do: there the feed stays as it was.)
        if (c.level < 8) {
            ExpectSameEntries(one, EncodeInPieces(entries, c.level, c.solid, 2, 1 << 20), "two threads, in pieces");
        } else {
            ExpectSameEntries(one, pack::EncodeEntries(entries, c.level, c.solid, 2), "two threads");
        }
        RoundTrip rt = CheckEncoded(entries, std::move(one), c.solid);
        EXPECT_TRUE(rt.encoded[1].stored);
        for (size_t i : {0u, 2u, 3u}) EXPECT_FALSE(rt.encoded[i].stored) << "entry " << i;
        if (c.solid) {
            EXPECT_TRUE(rt.encoded[2].solid);
        }
    }
}

TEST(LzEncoder, BothOptimalParsersChooseAlikeOnOneMatchCache) {
    // The several-paths parser held to one pass, one path and no chains makes the choices of
    // the single-path one, ties included: the same tokens, price and recent distances from the
    // same matches, with a stored entry's gap in reach and without.
    std::vector<uint8_t> data = Concat({packtest::TextLike(120000, 93), packtest::Structured(150000, 94),
                                        packtest::PatchedCopies(100000, 95), std::vector<uint8_t>(3000, 'q'),
                                        packtest::TextLike(80000, 93)});
    const uint32_t base = pack::FirstPosition, gapStart = base + 100000, from = base + 150000;
    const uint32_t end = base + (uint32_t)data.size();
    for (int level : {4, 5, 6}) {
        for (bool gap : {false, true}) {
            SCOPED_TRACE(testing::Message() << "level " << level << (gap ? ", a gap in reach" : ""));
            pack::LevelSettings settings = pack::SettingsForLevel(level);
            pack::LzHistory history;
            history.Reset(base);
            history.Append(data.data(), data.size(), base);
            history.EntryBegins(base, true);
            history.EntryKept();
            if (gap) history.EntryStored(gapStart, from, false);
            pack::MatchFinder finder;
            finder.Configure(settings.finder);
            finder.SetData(history.Buffer(), history.Base());
            for (uint32_t p = base; p < from; p++) finder.Skip(p, end - p, base);
            pack::MatchCache cache;
            cache.Fill(&finder, from, end, end, base);

            struct Parse {
                pack::PriceModel model;
                std::vector<pack::Token> tokens;
                pack::ParseState state;
            } single, multi;
            for (Parse* run : {&single, &multi}) {
                run->state.history = &history;
                run->state.model = &run->model;
                run->state.tokens = &run->tokens;
                run->state.pos = from;
                run->state.entryEnd = end;
                run->state.recent.Clear();
            }
            pack::SinglePathParser(&single.state, settings).Parse(cache);
            pack::LevelSettings held = settings;
            held.passes = 1;
            held.paths = 1;
            held.finder.sideCandidates = false;
            pack::MultiPathParser(&multi.state, held).Parse(cache);

            EXPECT_EQ(single.state.pos, end);
            EXPECT_EQ(multi.state.pos, end);
            ASSERT_EQ(single.tokens.size(), multi.tokens.size());
            size_t differ = 0, matches = 0;
            for (size_t i = 0; i < single.tokens.size(); i++) {
                const pack::Token& a = single.tokens[i];
                const pack::Token& b = multi.tokens[i];
                differ += a.kind != b.kind || a.len != b.len || a.dist != b.dist || a.literal != b.literal;
                matches += a.kind != pack::TokLiteral;
            }
            EXPECT_EQ(differ, 0u);
            EXPECT_GT(matches, single.tokens.size() / 4);
            EXPECT_EQ(single.state.entryPrice, multi.state.entryPrice);
            EXPECT_EQ(memcmp(&single.state.recent, &multi.state.recent, sizeof(pack::RecentState)), 0);
        }
    }
}

namespace {

// Copies of one block at a given distance, `len` bytes each, between random filler.
std::vector<uint8_t> RepeatsOfLength(uint32_t len, uint32_t dist, size_t n, uint32_t seed) {
    std::vector<uint8_t> v = packtest::RandomBytes(dist, seed);
    std::vector<uint8_t> filler = packtest::RandomBytes(n, seed + 1);
    size_t f = 0;
    while (v.size() < n) {
        size_t from = v.size() - dist;
        for (uint32_t k = 0; k < len && v.size() < n; k++) v.push_back(v[from + k]);
        for (int k = 0; k < 7 && v.size() < n; k++) v.push_back(filler[f++ % filler.size()]);
    }
    return v;
}

}  // namespace

TEST(LzEncoder, SinglePathLevelsRoundTripLongRunsLongMatchesAndEntryEnds) {
    // The levels that parse once keep one path per position and take the finder's candidates
    // as they are where no stored entry lies in reach, mapping them where one does. Lengths at
    // and around the point where a match is taken whole, at distances with and without length
    // adjustments; runs; matches cut by entry ends; and a stored entry whose gap the later
    // entries reach across.
    std::vector<uint8_t> text = packtest::TextLike(120000, 70);
    std::vector<uint8_t> runs;
    for (int i = 0; i < 40; i++) runs.insert(runs.end(), 1000 + 97 * i, (uint8_t)(i * 37));
    struct Case {
        const char* what;
        Entries entries;
    };
    std::vector<Case> cases = {
        {"runs of one byte", {std::vector<uint8_t>(300000, 0), runs}},
        {"matches of 47 to 49 bytes", {RepeatsOfLength(47, 300, 40000, 71), RepeatsOfLength(49, 9000, 60000, 72)}},
        {"matches of 63 to 65 bytes", {RepeatsOfLength(63, 5000, 60000, 73), RepeatsOfLength(64, 0x2000, 60000, 74),
                                        RepeatsOfLength(65, 100, 30000, 75)}},
        {"matches of 95 to 97 and 300 bytes", {RepeatsOfLength(96, 0x41000, 0x60000, 76),
                                                 RepeatsOfLength(300, 0x40000, 0x58000, 77)}},
        {"entries that cut matches", {std::vector<uint8_t>(text.begin(), text.begin() + 60000),
                                      std::vector<uint8_t>(text.begin(), text.begin() + 63),
                                      std::vector<uint8_t>(text.begin(), text.begin() + 64),
                                      std::vector<uint8_t>(text.begin() + 7, text.begin() + 70000),
                                      std::vector<uint8_t>(2, text[0])}},
        {"stored entry in reach", {text, packtest::RandomBytes(50000, 78), std::vector<uint8_t>(text.begin(), text.begin() + 90000),
                                   packtest::RandomBytes(3000, 79), runs, text}},
    };
    for (const Case& c : cases) {
        for (int level : {4, 5, 6}) {
            for (bool solid : {true, false}) {
                SCOPED_TRACE(testing::Message() << c.what << ", level " << level << (solid ? " solid" : " alone"));
                RoundTrip rt = EncodeAndCheck(c.entries, level, solid);
                size_t total = 0;
                for (const auto& e : c.entries) total += e.size();
                EXPECT_LT(rt.packedTotal, total);
            }
        }
    }
    // Across the stored entry, the solid run still finds the first text again.
    RoundTrip rt = EncodeAndCheck(cases.back().entries, pack::DefaultLevel, true);
    EXPECT_TRUE(rt.encoded[1].stored);
    EXPECT_FALSE(rt.encoded[2].stored);
    EXPECT_LT(rt.encoded[2].packed.size(), 2000u);
    EXPECT_LT(rt.encoded[5].packed.size(), 2000u);
}

TEST(LzEncoder, TreeFinderReportsExactLengths) {
    // The tree walk takes the lengths the 2- and 3-byte tables measured when it meets their
    // candidates again; every length reported must still be the exact common length (up to the
    // limit), at a distance in reach, and the lengths must grow. Small tables crowd many strings
    // into one tree; a shallow walk cuts trees short. Pieces: positions entered with the bytes up
    // to their piece's end only (an entry's end, a segment's priming), then searched past it.
    std::vector<uint8_t> data = packtest::TextLike(150000, 80);
    std::vector<uint8_t> more = packtest::Structured(150000, 81);
    data.insert(data.end(), more.begin(), more.end());
    data.insert(data.end(), 5000, 'z');
    std::vector<uint8_t> patched = packtest::PatchedCopies(100000, 82);
    data.insert(data.end(), patched.begin(), patched.end());
    struct Config {
        int hashBits;
        uint32_t depth, nice;
        uint32_t piece;   // 0: the whole data in one
    };
    for (Config cfg : {Config{20, 10, 64, 0}, Config{8, 12, 64, 0}, Config{18, 3, 32, 0}, Config{16, 200, 260, 0},
                       Config{20, 24, 96, 4099}, Config{12, 512, 260, 30011}}) {
        SCOPED_TRACE(testing::Message() << "hash bits " << cfg.hashBits << ", depth " << cfg.depth << ", nice "
                                        << cfg.nice << ", pieces of " << cfg.piece);
        pack::MatchFinder finder;
        finder.Configure(pack::FinderSettings{true, cfg.hashBits, cfg.depth, cfg.nice});
        const uint32_t base = pack::FirstPosition;
        finder.SetData(data.data(), base);
        const uint32_t minPos = base + 1000;   // a run starting after the first thousand bytes
        pack::MatchCandidate out[pack::MaxCandidates];
        size_t reported = 0, atLimit = 0, bad = 0;
        for (uint32_t i = 1000; i < data.size(); i++) {
            const uint32_t pos = base + i;
            const uint32_t end = cfg.piece ? std::min((i / cfg.piece + 1) * cfg.piece, (uint32_t)data.size())
                                           : (uint32_t)data.size();
            const uint32_t avail = end - i;
            const uint32_t limit = std::min(avail, cfg.nice);
            uint32_t n = finder.Find(pos, avail, minPos, out);
            uint32_t prev = 0;
            for (uint32_t k = 0; k < n; k++) {
                const uint32_t len = out[k].len, dist = out[k].dist;
                bool ok = dist >= 1 && dist <= pos - minPos && dist <= pack::MaxMatchDistance && len > prev &&
                          len >= 2 && len <= limit && memcmp(&data[i], &data[i - dist], len) == 0 &&
                          (len == limit || data[i + len] != data[i - dist + len]);
                if (!ok && bad++ < 5)
                    ADD_FAILURE() << "position " << i << ": candidate " << k << " length " << len << " distance " << dist;
                prev = len;
                reported++;
                atLimit += len == limit;
            }
        }
        EXPECT_EQ(bad, 0u);
        EXPECT_GT(reported, data.size());
        EXPECT_GT(atLimit, 1000u);
    }
}
