// The stream checker's own checks: each breach of what the encoder promises, written by hand,
// is reported; a clean stream is not.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include "pack/stream_checker.h"
#include "unpack/lz_format.h"
#include "unpack/lz_stream_writer.h"

namespace {

using packtest::StreamChecker;
using Bytes = std::vector<uint8_t>;

// "ABCAB": the literals A, B and C, then a match of 2 at distance 3, in one table block.
struct CleanStream {
    Bytes packed;
    Bytes plain = {'A', 'B', 'C', 'A', 'B'};
    CleanStream() {
        BitWriter w;
        uint8_t previous[1028] = {0};
        WriteLzTableBlock(w, FullLzLengths(), previous, TableBlockStyle());
        LzCodes codes(FullLzLengths());
        for (uint8_t b : {'A', 'B', 'C'}) PutLiteral(w, codes, b);
        PutShort(w, codes, 3);
        packed = w.Bytes();
    }
};

// The bytes as literals of a complete 8-bit code: whatever bits follow, every read decodes.
Bytes LiteralsOnly(const Bytes& plain) {
    std::vector<uint8_t> lengths(LzTableLengths, 0);
    std::fill(lengths.begin(), lengths.begin() + 256, 8);
    BitWriter w;
    uint8_t previous[1028] = {0};
    WriteLzTableBlock(w, lengths, previous, TableBlockStyle());
    LzCodes codes(lengths);
    for (uint8_t b : plain) PutLiteral(w, codes, b);
    return w.Bytes();
}

struct Outcome {
    bool ok;
    std::string error;
    Bytes out;
};

Outcome Check(const Bytes& packed, uint32_t unpackedSize, bool solid = false) {
    StreamChecker checker;
    Outcome o;
    o.ok = checker.DecodeEntry(packed, unpackedSize, solid, &o.out);
    o.error = checker.error();
    return o;
}

TEST(StreamChecker, CleanStreamPasses) {
    CleanStream s;
    Outcome o = Check(s.packed, (uint32_t)s.plain.size());
    EXPECT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.out, s.plain);
}

TEST(StreamChecker, EveryBreachIsReported) {
    const CleanStream clean;
    struct Case {
        const char* what;
        Bytes packed;
        uint32_t unpackedSize;
        bool solid;
        const char* error;   // part of the report
    };
    std::vector<Case> cases;

    Bytes padded = clean.packed;
    padded.insert(padded.end(), 5, 0);
    cases.push_back({"five bytes left", padded, 5, false, "five or more packed bytes left"});

    Bytes cut = LiteralsOnly(clean.plain);
    cut.resize(cut.size() - 2);
    cases.push_back({"data cut short", cut, 5, false, "consumed past the packed data"});

    cases.push_back({"a match past the entry's end", clean.packed, 4, false, "ran past the end"});

    cases.push_back({"solid with no tables", clean.packed, 5, true, "no tables before it"});

    {
        // Only 'A' has a code ("0"); the bit 1 reaches a slot that holds no symbol.
        BitWriter w;
        uint8_t previous[1028] = {0};
        std::vector<uint8_t> lengths(LzTableLengths, 0);
        lengths['A'] = 1;
        WriteLzTableBlock(w, lengths, previous, TableBlockStyle());
        w.Put(0, 1);
        w.Put(1, 1);
        cases.push_back({"undefined code", w.Bytes(), 2, false, "does not define"});
    }
    {
        BitWriter w;
        uint8_t previous[1028] = {0};
        WriteMultimediaTableBlock(w, std::vector<uint8_t>(LzChannelSymbols, 9), 1, previous, TableBlockStyle());
        cases.push_back({"multimedia block", w.Bytes(), 1, false, "multimedia"});
    }
    {
        // A table block whose first length is a repeat (16) of nothing, the rest runs of zeros.
        BitWriter w;
        w.Put(0, 2);                                    // LZ block, lengths not kept
        for (int i = 0; i < 19; i++) w.Put(5, 4);       // every code-length symbol 5 bits
        PrefixCode bitLengths(std::vector<uint8_t>(19, 5));
        bitLengths.Put(w, 16);
        w.Put(0, 2);                                    // 3 repeats
        for (int left = LzTableLengths - 3; left > 0; left -= 138) {
            bitLengths.Put(w, 18);
            w.Put(127, 7);                              // 138 zeros (cut at the table's end)
        }
        cases.push_back({"repeat as the first length", w.Bytes(), 1, false, "repeat code as the first length"});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = Check(c.packed, c.unpackedSize, c.solid);
        EXPECT_FALSE(o.ok);
        EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
    }
}

// Table blocks are counted across a run's entries, and those that keep the previous lengths.
TEST(StreamChecker, CountsTableBlocksAndKeptOnes) {
    BitWriter w;
    uint8_t previous[1028] = {0};
    TableBlockStyle fresh, kept;
    fresh.keep = false;
    WriteLzTableBlock(w, FullLzLengths(), previous, fresh);
    LzCodes codes(FullLzLengths());
    PutLiteral(w, codes, 'x');
    PutNewTablesSymbol(w, codes);
    WriteLzTableBlock(w, FullLzLengths(), previous, kept);
    PutLiteral(w, codes, 'y');
    StreamChecker checker;
    Bytes out;
    ASSERT_TRUE(checker.DecodeEntry(w.Bytes(), 2, false, &out)) << checker.error();
    EXPECT_EQ(out, (Bytes{'x', 'y'}));
    EXPECT_EQ(checker.tableBlocks(), 2);
    EXPECT_EQ(checker.keptTableBlocks(), 1);
}

}  // namespace
