/*
 * Exercises the byte channel between an archive and an extracted file: bounded reads of packed
 * data, writes that update a running checksum, and the plain copy of a stored entry. Each test
 * builds a context over scratch files and adjusts its counters or archive kind. It then calls one
 * function and compares return value, counters, checksum and output bytes. The context carries all
 * the state, so it must be set up before the call.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "extract/context.h"
#include "support/archive_bytes.h"
#include "support/tempdir.h"

using namespace testsupport;

namespace {

// A context whose input is a scratch file of packed bytes and whose output is another file.
struct Channel {
    TempDir dir;
    std::unique_ptr<ExtractContext> ctx{new ExtractContext()};
    std::string outPath;
    Channel(const Bytes& packed, bool withOutput) {
        std::string in = dir / "in.bin";
        WriteFile(in, packed);
        BuildCrcTable(ctx.get());
        ctx->archiveKind = NewArchive;
        ctx->inputFile = FileOpenShared(in.c_str(), "rb", 1);
        ctx->remainingPacked = (int32_t)packed.size();
        // A CRC-32 starts with all bits set and is inverted at the end, so tests compare
        // ~fileChecksum with a finished CRC.
        ctx->fileChecksum = 0xFFFFFFFFu;
        outPath = dir / "out.bin";
        if (withOutput) {
            ctx->outputFile = fopen(outPath.c_str(), "w+b");
        } else {
            ctx->skipOutput = 1;
        }
    }
    // This body runs before the members are destroyed, so both files are closed while dir still
    // exists.
    ~Channel() {
        FileClose(ctx->inputFile);
        FileClose(ctx->outputFile);
    }
    // Closing first flushes buffered bytes, so ReadFile sees the whole output. The pointer is then
    // cleared because the destructor closes outputFile too.
    Bytes Output() {
        FileClose(ctx->outputFile);
        ctx->outputFile = nullptr;
        Bytes b;
        ReadFile(outPath, &b);
        return b;
    }
    ExtractContext* operator->() { return ctx.get(); }
};

// The bytes repeat only after 256 positions, since 31 is odd, so data shifted by less than that
// would not match.
Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(i * 31 + 7);
    return b;
}

TEST(ReadPacked, NeverPassesTheEntry) {
    Channel c(Pattern(5000), false);
    uint8_t buf[8192];
    EXPECT_EQ(ReadPacked(c.ctx.get(), buf, 8192), 5000);
    EXPECT_EQ(c->remainingPacked, 0);
    EXPECT_EQ(ReadPacked(c.ctx.get(), buf, 8192), 0);
    EXPECT_EQ(buf[4999], Pattern(5000)[4999]);
}

TEST(ReadPacked, ZeroOrNegativeRemainingReadsNothing) {
    for (int32_t remaining : {0, -1, (int32_t)0x80000000}) {
        Channel c(Pattern(100), false);
        c->remainingPacked = remaining;
        uint8_t buf[64] = {0};
        EXPECT_EQ(ReadPacked(c.ctx.get(), buf, 64), 0);
        // The unmoved file position shows that nothing was read, not merely that 0 was returned.
        EXPECT_EQ(ftell(c->inputFile), 0) << remaining;
        EXPECT_EQ(c->remainingPacked, remaining);
    }
    Channel c(Pattern(100), false);
    uint8_t buf[8];
    EXPECT_EQ(ReadPacked(c.ctx.get(), buf, 0), 0);
    EXPECT_EQ(ReadPacked(c.ctx.get(), buf, -5), 0);
    FileClose(c->inputFile);
    c->inputFile = nullptr;
    EXPECT_EQ(ReadPacked(c.ctx.get(), buf, 8), 0);
}

TEST(ReadPacked, TruncatedInputEndsTheCall) {
    Channel c(Pattern(300), false);
    c->remainingPacked = 100000;   // the header promised more than the file holds
    uint8_t buf[8192];
    EXPECT_EQ(ReadPacked(c.ctx.get(), buf, 8192), 300);
    EXPECT_EQ(ReadPacked(c.ctx.get(), buf, 8192), 0);
}

TEST(WriteOutput, ChecksumFollowsWhatWasWritten) {
    Channel c({}, true);
    const uint8_t data[] = "hello, world";
    EXPECT_EQ(WriteOutput(c.ctx.get(), data, 0), 0);
    EXPECT_EQ(c->fileChecksum, 0xFFFFFFFFu);
    EXPECT_EQ(WriteOutput(c.ctx.get(), data, 12), 12);
    EXPECT_EQ(~c->fileChecksum, Crc32Of(std::string("hello, world")));
    EXPECT_EQ(c.Output(), FromString("hello, world"));
}

TEST(WriteOutput, SixteenBitChecksumForOlderArchives) {
    Channel c({}, true);
    c->archiveKind = OldArchive;
    c->fileChecksum = 0;
    const uint8_t abc[] = {'a', 'b', 'c'};
    WriteOutput(c.ctx.get(), abc, 3);
    // Adding each byte and then rotating the 16-bit sum left by one gives 0x00C2, 0x0248 and
    // 0x0556.
    EXPECT_EQ(c->fileChecksum, 0x0556u);
}

TEST(WriteOutput, SkipModeWritesNothingAndKeepsTheChecksum) {
    Channel c({}, false);
    const uint8_t data[] = "abc";
    EXPECT_EQ(WriteOutput(c.ctx.get(), data, 3), 0);
    EXPECT_EQ(c->fileChecksum, 0xFFFFFFFFu);
}

TEST(CopyStoredEntry, CopiesExactlyTheUnpackedSize) {
    struct Case {
        size_t packed;
        int32_t unpacked;
    };
    // Unpacked must not exceed packed here, because the expected output is a prefix of data. With
    // 70000/40000, the first 40000 bytes are written and the other 30000 are only consumed.
    const Case cases[] = {{0, 0}, {1, 1}, {32768, 32768}, {70000, 70000}, {70000, 40000}, {100, 0}};
    for (const auto& k : cases) {
        Bytes data = Pattern(k.packed);
        Channel c(data, true);
        c->remainingUnpacked = k.unpacked;
        EXPECT_EQ(CopyStoredEntry(c.ctx.get()), 0);
        EXPECT_EQ(c->remainingPacked, 0) << "surplus packed bytes are read";
        Bytes out = c.Output();
        EXPECT_EQ(out, Bytes(data.begin(), data.begin() + k.unpacked)) << k.packed << "/" << k.unpacked;
    }
}

TEST(CopyStoredEntry, SkipModeStillReadsThePackedData) {
    Channel c(Pattern(50000), false);
    c->remainingUnpacked = 50000;
    EXPECT_EQ(CopyStoredEntry(c.ctx.get()), 0);
    EXPECT_EQ(c->remainingPacked, 0);
    EXPECT_EQ(c->fileChecksum, 0xFFFFFFFFu);
}

}  // namespace
