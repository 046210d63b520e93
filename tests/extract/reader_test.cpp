/*
 * Checks how an archive is located in a file and how its blocks are then walked one by one. A test
 * builds the bytes in memory, and Reader puts them in a scratch file and opens it on a fresh
 * context. Find locates the archive and leaves the file just behind the main header bytes it read,
 * Open moves on to the first block, and each Next reads a header whose nextBlock the test seeks to
 * before calling Next again. The results are read from the shared context, so they describe the
 * latest call only.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

#include "extract/archive_reader.h"
#include "support/archive_bytes.h"
#include "support/tempdir.h"

using namespace testsupport;

namespace {

// A context reading the given bytes from a scratch file.
struct Reader {
    // Declared first so that it is destroyed last: the destructor body closes the file before the
    // scratch folder goes.
    TempDir dir;
    std::unique_ptr<ExtractContext> ctx{new ExtractContext()};
    explicit Reader(const Bytes& bytes) {
        std::string path = dir / "Setup.exe";
        WriteFile(path, bytes);
        // Needed before Find, which already checks the main header's checksum; without the table
        // an intact header would be flagged as damaged.
        BuildCrcTable(ctx.get());
        ctx->archiveFile = FileOpenShared(path.c_str(), "rb", 1);
    }
    ~Reader() { FileClose(ctx->archiveFile); }
    ExtractContext* operator->() { return ctx.get(); }
    int Find() { return FindArchive(ctx.get()); }
    // FindArchive, then seek to the first block as the driver does.
    void Open() {
        ASSERT_NE(Find(), NoArchive);
        // Find has consumed mainHeaderRead bytes of the main header, so only the rest is skipped:
        // nothing for a 13-byte header, 7 bytes for one of 20. A failed assertion above returns
        // from Open only, not from the calling test.
        FileSeek(ctx->archiveFile, (int32_t)ctx->mainHeader.headerSize - ctx->mainHeaderRead, SeekFromCurrent);
    }
    int Next(int wanted = 0x8074) { return ReadNextBlock(ctx.get(), wanted); }
    long Pos() { return ftell(ctx->archiveFile); }
};

EntrySpec Entry(const std::string& name, const std::string& data = "payload") {
    EntrySpec e;
    e.name = name;
    e.data = FromString(data);
    return e;
}

// The size must be at least 2 for the two letters. The 0x90 filler contains neither an archive
// marker nor the tag looked for at offset 28, so an image alone never produces a match.
Bytes Image(size_t size) {
    Bytes b(size, 0x90);
    b[0] = 'M';
    b[1] = 'Z';
    return b;
}

TEST(FindArchive, BareArchiveAndVolumeFlag) {
    Reader plain(StoredArchive({Entry("a.txt")}));
    EXPECT_EQ(plain.Find(), PlainArchive);
    EXPECT_EQ(plain->archiveStart, 0);
    EXPECT_EQ(plain->archiveKind, NewArchive);
    EXPECT_EQ(plain->mainHeaderRead, 13);
    EXPECT_EQ(plain->mainHeaderDamaged, 0);
    // 7 marker bytes and 13 main header bytes.
    EXPECT_EQ(plain.Pos(), 20);

    MainHeaderSpec volume;
    volume.flags = 0x0001;
    Reader vol(StoredArchive({Entry("a.txt")}, volume));
    EXPECT_EQ(vol.Find(), VolumeArchive);
}

TEST(FindArchive, BehindAProgramImageWithinTheSearchRange) {
    struct Case {
        size_t imageSize;
        uint16_t flags;
        int expected;
    };
    // The type byte lies 9 bytes behind the archive's start, after the 7-byte marker and the
    // 2-byte checksum, so an image of 249996 bytes puts it at 249996 + 9 = 250005. The volume flag
    // takes precedence over the self-extracting result.
    const Case cases[] = {
        {7, 0, SelfExtractingArchive},        // first searchable offset
        {4096, 0, SelfExtractingArchive},
        {4096, 1, VolumeArchive},
        {249996, 0, SelfExtractingArchive},   // type byte at offset 250005, the last one read
        {249997, 0, NoArchive},               // type byte one past the range
        {300000, 0, NoArchive},
        {3, 0, NoArchive},                    // a marker at offsets 1..6 is never looked at
    };
    for (const auto& c : cases) {
        MainHeaderSpec m;
        m.flags = c.flags;
        Reader r(Concat(Image(c.imageSize), StoredArchive({Entry("a.txt")}, m)));
        EXPECT_EQ(r.Find(), c.expected) << c.imageSize;
        if (c.expected != NoArchive) {
            EXPECT_EQ(r->archiveStart, (int32_t)c.imageSize);
            EXPECT_EQ(r.Pos(), (long)c.imageSize + 20);
        }
    }
}

TEST(FindArchive, MarkerNotFollowedByMainHeaderTypeIsPassedOver) {
    Bytes decoy = Concat(Marker(), Bytes{0x00, 0x00, 0x74});   // type byte is not 0x73
    Bytes b = Concat(Concat(Image(100), decoy), Image(50));
    // Taken before the archive is appended: 100 + 10 + 50 = 160. The search must go on behind the
    // rejected marker at offset 100 to get there.
    size_t real = b.size();
    b = Concat(b, StoredArchive({Entry("a.txt")}));
    Reader r(b);
    EXPECT_EQ(r.Find(), SelfExtractingArchive);
    EXPECT_EQ(r->archiveStart, (int32_t)real);
}

TEST(FindArchive, OlderSignatureNeedsTheTagAt28) {
    Bytes withTag = Image(64);
    memcpy(&withTag[28], "RSFX", 4);
    Bytes old = {0x52, 0x45, 0x7E, 0x5E};
    Bytes rest(9, 0);
    rest[3] = 13;   // header size low byte at offset 5 of the main header
    Reader r(Concat(Concat(withTag, old), rest));
    EXPECT_EQ(r.Find(), SelfExtractingArchive);
    EXPECT_EQ(r->archiveKind, OldArchive);
    EXPECT_EQ(r->archiveStart, 64);
    // The 4 signature bytes and the 9 bytes of rest make up the 13 bytes consumed, which is also
    // the end of the file.
    EXPECT_EQ(r.Pos(), 64 + 13);

    // The same bytes with plain filler at offset 28: the older signature alone is not enough.
    Reader noTag(Concat(Concat(Image(64), old), rest));
    EXPECT_EQ(noTag.Find(), NoArchive);
}

TEST(FindArchive, ShortOrTruncatedFiles) {
    Reader empty(Bytes{});
    EXPECT_EQ(empty.Find(), NoArchive);
    Reader six(Bytes{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07});
    EXPECT_EQ(six.Find(), NoArchive);
    Bytes cut = StoredArchive({});
    cut.resize(7 + 12);   // main header one byte short
    Reader shortMain(cut);
    EXPECT_EQ(shortMain.Find(), NoArchive);
    // Behind an image the accepted candidate's main header must be complete too.
    Bytes behind = Concat(Image(100), Concat(Marker(), MainHeaderBlock()));
    // Leaves 11 of the 13 main header bytes. The type byte is still present, so the candidate is
    // accepted first and fails only when its header is read.
    behind.resize(behind.size() - 2);
    Reader shortBehind(behind);
    EXPECT_EQ(shortBehind.Find(), NoArchive);
}

TEST(FindArchive, DamagedMainHeaderChecksumOnlySetsTheFlag) {
    MainHeaderSpec m;
    m.badChecksum = true;
    Reader r(StoredArchive({Entry("a.txt")}, m));
    EXPECT_EQ(r.Find(), PlainArchive);
    EXPECT_EQ(r->mainHeaderDamaged, 1);
}

TEST(ReadNextBlock, WalksFileBlocksAndDeliversNames) {
    Reader r(StoredArchive({Entry("dir/sub\\F.TXT", "abc"), Entry("b.bin", "")}));
    r.Open();
    // The result counts the header bytes read: 32 fixed ones and the 13 characters of the name.
    // The forward slash comes back as a backslash.
    EXPECT_EQ(r.Next(), 32 + 13);
    EXPECT_STREQ(r->entryName, "dir\\sub\\F.TXT");
    EXPECT_EQ(r->fileHeader.packedSize, 3u);
    EXPECT_EQ(r->fileHeader.dateTime, 0x3C6F43CAu);
    EXPECT_EQ(r->fileHeaderDamaged, 0);
    EXPECT_EQ(r->blockSummary.type, 0x74);
    // Both sides are the offset of the entry's data, which lies between the header's end and
    // nextBlock.
    EXPECT_EQ(r->nextBlock - (int32_t)r->fileHeader.packedSize, r->blockStart + r->fileHeader.headerSize);
    FileSeek(r->archiveFile, r->nextBlock, SeekFromStart);
    EXPECT_EQ(r.Next(), 32 + 5);
    EXPECT_STREQ(r->entryName, "b.bin");
    FileSeek(r->archiveFile, r->nextBlock, SeekFromStart);
    // Bad sizes and a truncated name also give 0, so the return value alone does not tell a clean
    // end from a broken archive.
    EXPECT_EQ(r.Next(), 0);   // clean end
}

TEST(ReadNextBlock, MainHeaderOfSize20MovesTheFirstBlock) {
    MainHeaderSpec m;
    m.headerSize = 20;
    Reader r(StoredArchive({Entry("a.txt")}, m));
    r.Open();
    EXPECT_EQ(r.Pos(), 7 + 20);
    EXPECT_GT(r.Next(), 0);
    EXPECT_STREQ(r->entryName, "a.txt");
}

TEST(ReadNextBlock, OtherBlockTypesAreSkippedBySizes) {
    // The header takes 11 bytes, the 7 common ones and 4 for the data size, and 5 data bytes
    // follow. The block after it has no data, just 2 further header bytes behind the common 7. A
    // single Next has to pass over both.
    Bytes withData = RawBlock(0x79, 0x8000, 11, 5, Bytes{1, 2, 3, 4, 5});
    Bytes noData = RawBlock(0x7A, 0x0000, 9, 0, Bytes{0, 0});
    Bytes b = Concat(Concat(Concat(Marker(), MainHeaderBlock()), withData), noData);
    b = Concat(b, FileBlock(Entry("after.txt")));
    Reader r(b);
    r.Open();
    EXPECT_GT(r.Next(), 0);
    EXPECT_STREQ(r->entryName, "after.txt");
}

TEST(ReadNextBlock, SubBlockStopsTheWalkAndKeepsTheFileHeader) {
    // The 29 zero bytes fill the header up to its 40 bytes (11 + 29); the 3 data bytes are
    // appended separately.
    Bytes sub = RawBlock(0x77, 0x8000, 40, 3, Bytes(29, 0));
    sub = Concat(sub, Bytes{9, 9, 9});
    Bytes b = Concat(Concat(Concat(Marker(), MainHeaderBlock()), FileBlock(Entry("first.txt", "12345"))), sub);
    b = Concat(b, FileBlock(Entry("second.txt")));
    Reader r(b);
    r.Open();
    ASSERT_GT(r.Next(), 0);
    FileSeek(r->archiveFile, r->nextBlock, SeekFromStart);
    long subStart = r.Pos();
    EXPECT_EQ(r.Next(), 32);
    EXPECT_EQ(r->blockSummary.type, 0x77);
    EXPECT_EQ(r->blockSummary.dataSize, 3u);
    EXPECT_EQ(r->fileHeader.packedSize, 5u);   // still the earlier file's
    // The file is put back at the sub-block's start, so the caller can read the block itself or
    // pass over it through nextBlock, which is 40 + 3 = 43 bytes on.
    EXPECT_EQ(r.Pos(), subStart);
    EXPECT_EQ(r->nextBlock, (int32_t)subStart + 40 + 3);
    FileSeek(r->archiveFile, r->nextBlock, SeekFromStart);
    EXPECT_GT(r.Next(), 0);
    EXPECT_STREQ(r->entryName, "second.txt");
}

TEST(ReadNextBlock, BadSizesEndTheWalk) {
    // A header size of 6 is less than the 7 bytes common to all blocks, so it cannot lead to a
    // next block.
    Bytes tooSmall = RawBlock(0x74, 0x8000, 6, 0, Bytes(40, 0));
    Reader a(Concat(Concat(Marker(), MainHeaderBlock()), tooSmall));
    a.Open();
    EXPECT_EQ(a.Next(), 0);

    // blockStart 20, header size 40: the next block's offset is computed in 32 bits.
    struct Case {
        uint32_t packed;
        bool ends;
    };
    // The next offset is 20 + 40 + packed, cut to 32 bits. 0x7FFFFFFF gives 0x8000003B, which is
    // negative when signed; 0xFFFFFFC0 gives -4; 0xFFFFFFFF gives 59, which is blockStart + 39.
    const Case cases[] = {
        {0x80000000u, true},   // past 2 GB: negative as a signed offset
        {0x7FFFFFFFu, true},
        {0xFFFFFFC0u, true},   // wraps to before the block
        {0xFFFFFFFFu, false},  // wraps to 39 bytes on: still forward, so the walk goes on there
    };
    for (const auto& c : cases) {
        Bytes blk = FileBlock(Entry("wrap.txt"));
        // Stores the packed size, low byte first, at offset 7 of the finished block. The header
        // checksum no longer fits, but that only sets the damage flag and does not end the walk.
        for (int i = 0; i < 4; i++) blk[7 + i] = (uint8_t)(c.packed >> (8 * i));
        Reader r(Concat(Concat(Marker(), MainHeaderBlock()), blk));
        r.Open();
        int got = r.Next();
        EXPECT_EQ(got == 0, c.ends) << std::hex << c.packed;
        if (got > 0) {
            EXPECT_EQ(r->nextBlock, r->blockStart + 39);
        }
    }
}

TEST(ReadNextBlock, LongNamesAreCutAndTheDataStillFound) {
    std::string name(300, 'n');
    EntrySpec e = Entry(name, "data!");
    Bytes b = Concat(StoredArchive({e}), FileBlock(Entry("next.txt")));
    Reader r(b);
    r.Open();
    EXPECT_EQ(r.Next(), 32 + 259);
    EXPECT_EQ(strlen(r->entryName), 259u);
    // The stored length is lowered to the part kept, while headerSize still counts all 300
    // characters. That is why the data and the next block are found from nextBlock and not from
    // the end of the name read.
    EXPECT_EQ(r->fileHeader.nameLength, 259);
    EXPECT_EQ(r->fileHeaderDamaged, 1);   // the checksum covered all 300 bytes
    FileSeek(r->archiveFile, r->nextBlock - (int32_t)r->fileHeader.packedSize, SeekFromStart);
    char data[5];
    ASSERT_EQ(FileRead(r->archiveFile, data, 5), 5);
    EXPECT_EQ(std::string(data, 5), "data!");
    FileSeek(r->archiveFile, r->nextBlock, SeekFromStart);
    EXPECT_GT(r.Next(), 0);
    EXPECT_STREQ(r->entryName, "next.txt");
}

TEST(ReadNextBlock, NameCutShortEndsTheWalk) {
    // Only 3 name bytes and 7 data bytes follow the fixed header, so reading 200 runs into the end
    // of the file; a partial name is not delivered.
    EntrySpec e = Entry("abc");
    e.nameLengthOverride = 200;   // more name than the file holds
    Reader r(StoredArchive({e}));
    r.Open();
    EXPECT_EQ(r.Next(), 0);
}

TEST(ReadNextBlock, HeaderChecksumDamageOnlySetsTheFlag) {
    EntrySpec e = Entry("a.txt");
    e.badChecksum = true;
    Reader r(StoredArchive({e}));
    r.Open();
    EXPECT_GT(r.Next(), 0);
    EXPECT_EQ(r->fileHeaderDamaged, 1);
}

TEST(ReadNextBlock, BytesBetweenNameAndDataAreSkipped) {
    EntrySpec e = Entry("a.txt", "DATA");
    e.extraHeaderBytes = 6;
    Reader r(StoredArchive({e}));
    r.Open();
    ASSERT_GT(r.Next(), 0);
    // The file position after Next cannot be used for the data, since the 6 extra bytes lie in
    // between. Counting back from nextBlock works because headerSize includes them.
    FileSeek(r->archiveFile, r->nextBlock - (int32_t)r->fileHeader.packedSize, SeekFromStart);
    char d[4];
    ASSERT_EQ(FileRead(r->archiveFile, d, 4), 4);
    EXPECT_EQ(std::string(d, 4), "DATA");
}

TEST(EntryHeader, HostSystemAttributeRules) {
    struct Case {
        uint8_t host;
        uint16_t flags;
        uint32_t stored;
        uint8_t hostAfter;
        uint32_t expected;
    };
    // Hosts 0, 1 and 2 keep their stored attributes. For 3, 4 and 7 they are replaced: by 0x10
    // when all bits of 0xE0 are set in the flags, otherwise by 0x20, as 0x80C0 shows. Hosts 4 and
    // 7 also become 0, while 3 stays.
    const Case cases[] = {
        {3, 0x80E0, 0x1FF, 3, 0x10}, {3, 0x8000, 0x1FF, 3, 0x20}, {2, 0x80E0, 0x21, 2, 0x21},
        {0, 0x8000, 0x01, 0, 0x01},  {1, 0x8000, 0x06, 1, 0x06},  {7, 0x80E0, 0x21, 0, 0x10},
        {7, 0x8000, 0x21, 0, 0x20},  {4, 0x80C0, 0x10, 0, 0x20},
    };
    for (const auto& c : cases) {
        EntrySpec e = Entry("x");
        e.hostSystem = c.host;
        e.flags = c.flags;
        e.attributes = c.stored;
        Reader r(StoredArchive({e}));
        r.Open();
        ASSERT_GT(r.Next(), 0);
        // Works on the file header in the context, so it has to follow a successful Next.
        NormaliseAttributes(r.ctx.get());
        EXPECT_EQ(r->fileHeader.hostSystem, c.hostAfter) << int(c.host);
        EXPECT_EQ(r->fileHeader.attributes, c.expected) << int(c.host) << " " << c.flags;
    }
}

TEST(EntryHeader, PathSeparators) {
    EXPECT_TRUE(IsPathSeparator('\\'));
    EXPECT_TRUE(IsPathSeparator('/'));
    EXPECT_FALSE(IsPathSeparator(':'));
    EXPECT_FALSE(IsPathSeparator('\0'));
}

}  // namespace
