// The small pieces of the format the builder writes: prefix codes, entry names, header bytes,
// DOS times and where the setup program's search finds an archive.
#include <string.h>

#include <gtest/gtest.h>

#include "extract/driver.h"
#include "pack/archive_writer.h"
#include "pack/entry_names.h"
#include "pack/prefix_code.h"

namespace {

// ---- prefix codes ----

uint64_t KraftSum(const uint8_t* lengths, size_t n) {   // in units of 2^-15
    // A length of 0 marks an unused symbol and is skipped; any other length L claims 2^(15-L) of
    // the 32768 possible 15-bit patterns. Lengths 1, 2, 3, 3 give 16384 + 8192 + 4096 + 4096 =
    // 32768, a complete code. A smaller sum leaves patterns without a symbol, a larger one cannot
    // be decoded. Lengths above 15 would make the shift count negative, so callers must keep to
    // the limit.
    uint64_t sum = 0;
    for (size_t i = 0; i < n; i++)
        if (lengths[i]) sum += 1u << (15 - lengths[i]);
    return sum;
}

TEST(PrefixCode, LengthsStayWithinFifteenBitsAndTheCodeIsComplete) {
    // Fibonacci weights would need 39-bit codes without the limit.
    uint32_t freq[40];
    freq[0] = freq[1] = 1;
    // Each weight is about as large as all the lighter ones together, so plain Huffman merging
    // adds one symbol at a time and the tree becomes a chain. The last weight is 102334155, and
    // even the sum of all forty fits in 32 bits.
    for (int i = 2; i < 40; i++) freq[i] = freq[i - 1] + freq[i - 2];
    uint8_t len[40];
    pack::BuildCodeLengths(freq, 40, 15, len);
    for (int i = 0; i < 40; i++) {
        // Every weight is nonzero, so a length of 0 would drop a symbol that occurs.
        EXPECT_GE(len[i], 1);
        EXPECT_LE(len[i], 15);
        if (i > 0) { EXPECT_LE(len[i], len[i - 1]) << "a heavier symbol got a longer code"; }
    }
    EXPECT_EQ(KraftSum(len, 40), 1u << 15);
}

TEST(PrefixCode, DegenerateAlphabets) {
    uint32_t none[5] = {0, 0, 0, 0, 0};
    uint32_t one[5] = {0, 0, 7, 0, 0};
    uint32_t two[5] = {0, 3, 0, 0, 9};
    // Reused without clearing: the builder must write all five lengths, zeros included, or the 1
    // left at symbol 2 by the second call would show up in the third.
    uint8_t len[5];
    pack::BuildCodeLengths(none, 5, 15, len);
    EXPECT_EQ(KraftSum(len, 5), 0u);
    pack::BuildCodeLengths(one, 5, 15, len);
    // A lone symbol still gets one bit, though that leaves half the code space unused.
    EXPECT_EQ(std::vector<uint8_t>(len, len + 5), (std::vector<uint8_t>{0, 0, 1, 0, 0}));
    pack::BuildCodeLengths(two, 5, 15, len);
    EXPECT_EQ(std::vector<uint8_t>(len, len + 5), (std::vector<uint8_t>{0, 1, 0, 0, 1}));
}

TEST(PrefixCode, CanonicalCodesFollowTheDecodersOrder) {
    // Lengths 1, 2, 3, 3 give the codes 0, 10, 110, 111; equal lengths go by symbol number.
    const uint8_t lengths[6] = {2, 0, 1, 3, 0, 3};
    uint16_t codes[6];
    // Codes are numbered by length, then by symbol: symbol 2 takes 0, symbol 0 takes (0+1)<<1 =
    // 10, symbol 3 takes (10+1)<<1 = 110 in binary, and symbol 5 the next, 111. Symbols 1 and 4
    // have no code, so their slots are not checked.
    pack::AssignCanonicalCodes(lengths, 6, codes);
    EXPECT_EQ(codes[2], 0b0);
    EXPECT_EQ(codes[0], 0b10);
    EXPECT_EQ(codes[3], 0b110);
    EXPECT_EQ(codes[5], 0b111);
}

// ---- entry names ----

struct NameCase {
    const char* utf8;
    bool representable;
    // Not looked at when representable is false.
    const char* problem;   // substring of the problem, or "" for a good name
};

TEST(EntryNames, WindowsAndCodePageRules) {
    // The split literal in the second row keeps the letter e from being read as another digit of
    // the hex escape before it.
    const NameCase cases[] = {
        {"readme.txt", true, ""},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt", true, ""},   // Grüße €.txt
        {"KSRN_DE.HLP", true, ""},
        {"CONSOLE.txt", true, ""},
        {"COM10", true, ""},
        {"\xC4\x81.txt", false, ""},                 // ā: not in code page 1252
        {"\xE6\x97\xA5.txt", false, ""},             // 日
        {"bad\xFF.txt", false, ""},                  // not UTF-8
        {"\xC2\x81", false, ""},                     // U+0081: no character of 1252
        {"CON", true, "CON"},
        {"nul.txt", true, "NUL"},
        {"Com1 .log", true, "COM1"},
        {"lpt\xC2\xB9", true, "reserved device"},   // LPT¹
        {"conin$", true, "CONIN$"},
        {"a:b", true, "':'"},
        {"what?", true, "'?'"},
        {"x*y", true, "'*'"},
        {"a\\b", true, "'\\'"},
        {"say \"hi\"", true, "'\"'"},
        {"a|b", true, "'|'"},
        {"tab\there", true, "control"},
        {"name.", true, "trailing dot"},
        {"name ", true, "trailing space"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.utf8);
        // Fresh for each row, so text left by an earlier failure cannot satisfy the check on
        // offending.
        std::string cp, offending;
        EXPECT_EQ(pack::Utf8ToCp1252(c.utf8, &cp, &offending), c.representable);
        if (!c.representable) {
            EXPECT_FALSE(offending.empty());
            continue;
        }
        std::string problem = pack::WindowsNameProblem(cp);
        // A good name needs an exact comparison, since searching for an empty substring succeeds
        // in any text.
        if (!*c.problem) { EXPECT_EQ(problem, ""); }
        else { EXPECT_NE(problem.find(c.problem), std::string::npos) << problem; }
    }
}

// The builder refuses exactly the device names that the setup program never writes.
TEST(EntryNames, BuilderAndSetupProgramReserveTheSameDeviceNames) {
    struct DeviceCase {
        const char* name;   // code page 1252
        bool reserved;
    };
    // The part before the first dot decides, without its trailing spaces and regardless of case:
    // "nul.tar.gz" is reserved, ".CON" is not. Bytes B9, B2 and B3 are the superscript digits 1 to
    // 3 and count as port digits; BC and B4 do not.
    const DeviceCase cases[] = {
        {"CON", true},          {"prn", true},           {"Aux.txt", true},      {"nul.tar.gz", true},
        {"COM0", true},         {"com9", true},          {"LPT0", true},         {"Lpt5.log", true},
        {"COM1 .log", true},    {"CONIN$", true},        {"conout$.txt", true},  {"COM\xB9", true},
        {"com\xB2.txt", true}, {"LPT\xB3", true},      {"lpt\xB9 .x", true},
        {"COM10", false},       {"CONSOLE.txt", false},  {"COM", false},         {"LPT", false},
        {"COMA", false},        {"NULL", false},         {"AUX1", false},        {"CON1", false},
        {"CONIN", false},       {"xNUL", false},         {"COM\xBC", false},    {"LPT\xB4", false},
        {"COM\xB9x", false},   {"\xB9" "COM", false},     {".CON", false},        {"KSRN.EXE", false},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        EXPECT_EQ(pack::WindowsNameProblem(name).find("reserved device") != std::string::npos, c.reserved);
        EXPECT_EQ(IsUnsafeEntryName(name.c_str()), c.reserved);
        // The device check must also reach the last part of a path. Only the setup program's
        // function gets this form, because the builder's reports a backslash as a problem of its
        // own.
        EXPECT_EQ(IsUnsafeEntryName(("sub\\" + name).c_str()), c.reserved);
    }
}

TEST(EntryNames, CodePageTextsRoundTripAndFoldCase) {
    std::string cp, offending;
    ASSERT_TRUE(pack::Utf8ToCp1252("\xC5\xA1\xC3\xA9\xC5\x93\xC3\xBF-\xE2\x84\xA2", &cp, &offending));   // šéœÿ-™
    EXPECT_EQ(cp, "\x9A\xE9\x9C\xFF-\x99");
    EXPECT_EQ(pack::Cp1252ToUtf8(cp), "\xC5\xA1\xC3\xA9\xC5\x93\xC3\xBF-\xE2\x84\xA2");
    // The case pairs lie at different offsets: E9 to C9 is 0x20, 9A to 8A is 0x10 and FF to 9F is
    // 0x60, so one fixed subtraction would not do.
    EXPECT_EQ(pack::FoldCase(cp), "\x8A\xC9\x8C\x9F-\x99");
    EXPECT_EQ(pack::FoldCase("Readme.TXT"), pack::FoldCase("README.txt"));
    // These two lie 0x20 apart like the letters around them, so a fold by range alone would merge
    // them.
    EXPECT_NE(pack::FoldCase("\xF7"), pack::FoldCase("\xD7"));   // ÷ and × are not a case pair
}

// ---- times and headers ----

TEST(ArchiveWriter, DosTimes) {
    // 2010-03-15 08:30:20 UTC, the installer's own example value.
    EXPECT_EQ(pack::DosDateTime(1268641820, true), 0x3C6F43CAu);
    // Odd seconds round down; times before 1980 and after 2107 are clamped.
    EXPECT_EQ(pack::DosDateTime(1268641821, true), 0x3C6F43CAu);
    // The date is the high half: year 0 counted from 1980, month 1, day 1 give 1<<5 | 1 = 0x21.
    EXPECT_EQ(pack::DosDateTime(0, true), 0x00210000u);
    // The year field has seven bits, so 127 (2107) is its maximum: 127<<9 | 12<<5 | 31 = 0xFF9F,
    // and 0xBF7D is 23:59:58.
    EXPECT_EQ(pack::DosDateTime(4354819200LL, true), 0xFF9FBF7Du);   // 2108-01-01
}

TEST(ArchiveWriter, CrcMatchesTheStandard) {
    EXPECT_EQ(pack::Crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(pack::Crc32(0, "", 0), 0u);
    // In pieces as in one go.
    const char* text = "The quick brown fox jumps over the lazy dog";
    // A finished CRC can be passed back as the starting value for the next piece.
    EXPECT_EQ(pack::Crc32(pack::Crc32(0, text, 10), text + 10, strlen(text) - 10), pack::Crc32(0, text, strlen(text)));
}

TEST(ArchiveWriter, HeaderLayout) {
    std::vector<uint8_t> head = pack::ArchiveHead(false);
    ASSERT_EQ(head.size(), 20u);
    EXPECT_EQ(memcmp(head.data(), kMarkerBlock, 7), 0);
    EXPECT_EQ(head[9], 0x73);
    EXPECT_EQ(head[12], 13);   // main header size
    // Covers the 11 bytes after the checksum field, up to the end of the 13-byte header; the low
    // 16 bits are stored low byte first.
    uint32_t crc = pack::Crc32(0, head.data() + 9, 11);
    EXPECT_EQ(head[7] | head[8] << 8, (int)(crc & 0xFFFF));

    // With the installer record: header size 33, the same checksum over bytes 2..12, the magic
    // at 13, the archive start at 17, and length, CRC and check zero until filled in.
    std::vector<uint8_t> recorded = pack::ArchiveHead(true, 0x00030201);
    ASSERT_EQ(recorded.size(), 40u);
    EXPECT_EQ(memcmp(recorded.data(), kMarkerBlock, 7), 0);
    // The initializers stop after the archive start; the zeros that fill the rest make the
    // comparison below check the three unfilled fields too.
    const uint8_t main[33] = {0, 0, 0x73, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0, 'K', 'S', 'R', 'I', 0x01, 0x02, 0x03, 0x00};
    EXPECT_EQ(memcmp(recorded.data() + 9, main + 2, 31), 0);
    // Still 11 bytes, so filling in the record later leaves this checksum valid.
    uint32_t recordedCrc = pack::Crc32(0, recorded.data() + 9, 11);
    EXPECT_EQ(recorded[7] | recorded[8] << 8, (int)(recordedCrc & 0xFFFF));

    std::vector<uint8_t> fields = pack::RecordFields(0x00030201, 0x01020304, 0xA1B2C3D4);
    ASSERT_EQ(fields.size(), 12u);
    const uint8_t lengthAndCrc[8] = {0x04, 0x03, 0x02, 0x01, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(memcmp(fields.data(), lengthAndCrc, 8), 0);
    // The check also covers the magic and the archive start, which are not among the twelve bytes
    // returned.
    const uint8_t checked[16] = {'K', 'S', 'R', 'I', 0x01, 0x02, 0x03, 0x00, 0x04, 0x03, 0x02, 0x01, 0xD4, 0xC3, 0xB2, 0xA1};
    uint32_t check = pack::Crc32(0, checked, 16);
    EXPECT_EQ((uint32_t)(fields[8] | fields[9] << 8 | fields[10] << 16 | (uint32_t)fields[11] << 24), check);

    pack::EntryHeader e;
    e.flags = 0x8010;
    e.packedSize = 0x01020304;
    e.unpackedSize = 0x0A0B0C0D;
    e.crc = 0xDEADBEEF;
    e.dosDateTime = 0x3C6F43CA;
    e.method = 0x33;
    e.attributes = 0x21;
    e.name = "dir\\file.txt";
    std::vector<uint8_t> h = pack::FileHeaderBytes(e);
    ASSERT_EQ(h.size(), 32u + 12u);
    const uint8_t fixed[32] = {0,    0,    0x74, 0x10, 0x80, 44,   0,    0x04, 0x03, 0x02, 0x01,
                               0x0D, 0x0C, 0x0B, 0x0A, 2,    0xEF, 0xBE, 0xAD, 0xDE, 0xCA, 0x43,
                               0x6F, 0x3C, 20,   0x33, 12,   0,    0x21, 0,    0,    0};
    // The first two bytes hold the checksum, tested separately below.
    EXPECT_EQ(memcmp(h.data() + 2, fixed + 2, 30), 0);
    EXPECT_EQ(memcmp(h.data() + 32, "dir\\file.txt", 12), 0);
    // Unlike the main header's, this checksum runs to the end of the header, name included.
    EXPECT_EQ(h[0] | h[1] << 8, (int)(pack::Crc32(0, h.data() + 2, h.size() - 2) & 0xFFFF));
}

}  // namespace
