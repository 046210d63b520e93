// The platform seam's rules, the same cases over the POSIX side on a real scratch folder and
// over the memory file system (compiled once per side): the driver fuzz target runs on memory,
// so what it finds holds for the real side only as far as these two agree.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#ifndef KSRN_SEAM_MEMORY
#include <unistd.h>
#endif

#include <string>

#include "platform/platform.h"

#ifdef KSRN_SEAM_MEMORY
#include "platform/platform_memory.h"
#else
#include "support/tempdir.h"
#endif

namespace {

class Seam : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef KSRN_SEAM_MEMORY
        memoryfs::Reset(1u << 20);
        memoryfs::AddFolder("/seam");
        root_ = "/seam";
#else
        root_ = dir_.path();
#endif
        // A folder, a file and a read-only file to meet.
        ASSERT_EQ(PlatformCreateDirectory(P("dir").c_str()), CreateDirOk);
        Put("dir\\file", "file bytes");
        Put("locked", "locked bytes");
        PlatformSetAttributes(P("locked").c_str(), 0x01);
    }

    // A path below the scratch folder, written as the product writes them.
    std::string P(const std::string& relative) const { return root_ + "\\" + relative; }

    void Put(const std::string& relative, const std::string& bytes) {
        FILE* f = PlatformOpen(P(relative).c_str(), "w+b");
        ASSERT_NE(f, nullptr) << relative;
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(fclose(f), 0);
    }

    // The whole content through a fresh read stream; "<none>" when it cannot be opened.
    std::string Get(const std::string& relative) const {
        FILE* f = PlatformOpenShared(P(relative).c_str(), "rb", 1);
        if (!f) return "<none>";
        std::string s;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
        return s;
    }

    int64_t WriteTime(const std::string& relative) const {
#ifdef KSRN_SEAM_MEMORY
        auto all = memoryfs::Snapshot();
        auto it = all.find(root_ + "/" + relative);
        return it == all.end() ? -1 : it->second.writeTime;
#else
        std::string p = P(relative);
        for (char& c : p)
            if (c == '\\') c = '/';
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? (int64_t)st.st_mtime : -1;
#endif
    }

    std::string root_;
#ifndef KSRN_SEAM_MEMORY
    testsupport::TempDir dir_;
#endif
};

TEST_F(Seam, AttributesOfWhatIsFound) {
    struct Case {
        const char* path;
        uint32_t attributes;
    } cases[] = {
        {"dir", 0x10},
        {"dir\\", 0x10},
        {"dir\\file", 0x20},
        {"dir\\\\file", 0x20},           // an empty component is skipped
        {"dir\\.\\file", 0x20},
        {"dir\\..\\dir\\file", 0x20},
        {"locked", 0x21},
        {"dir\\file\\", PlatformInvalidAttributes},   // a trailing separator asks for a folder
        {"dir\\file\\..\\file", PlatformInvalidAttributes},   // no stepping up through a file
        {"missing", PlatformInvalidAttributes},
        {"missing\\..\\dir", PlatformInvalidAttributes},
    };
    for (const Case& c : cases) EXPECT_EQ(PlatformGetAttributes(P(c.path).c_str()), c.attributes) << c.path;
}

TEST_F(Seam, CreateDirectoryTellsAMissingParentApart) {
    struct Case {
        const char* path;
        int result;
    } cases[] = {
        {"new", CreateDirOk},
        {"new", CreateDirFailed},                  // it exists now
        {"dir", CreateDirFailed},
        {"dir\\file", CreateDirFailed},            // a file in the way
        {"dir\\file\\sub", CreateDirFailed},       // a file on the way
        {"a\\b", CreateDirPathNotFound},
        {"a\\b\\c", CreateDirPathNotFound},
        {"dir\\sub\\", CreateDirOk},
    };
    for (const Case& c : cases) EXPECT_EQ(PlatformCreateDirectory(P(c.path).c_str()), c.result) << c.path;
    EXPECT_EQ(PlatformGetAttributes(P("new").c_str()), 0x10u);
    EXPECT_EQ(PlatformGetAttributes(P("dir\\sub").c_str()), 0x10u);
    EXPECT_EQ(PlatformGetAttributes(P("a").c_str()), PlatformInvalidAttributes);
}

TEST_F(Seam, OpenCreatesTruncatesAndRefuses) {
    EXPECT_EQ(Get("dir\\file"), "file bytes");
    Put("dir\\file", "new");
    EXPECT_EQ(Get("dir\\file"), "new");
    EXPECT_EQ(Get("missing"), "<none>");
    for (const char* path : {"dir", "dir\\", "missing\\file", "dir\\file\\x", "dir\\new\\"}) {
        FILE* f = PlatformOpen(P(path).c_str(), "w+b");
        EXPECT_EQ(f, nullptr) << path;
        if (f) fclose(f);
    }
    EXPECT_EQ(PlatformGetAttributes(P("dir\\new").c_str()), PlatformInvalidAttributes);

    // A read-and-write stream reads back what it wrote, and a seek past the end leaves zeros.
    FILE* f = PlatformOpen(P("rw").c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite("abcdef", 1, 6, f), 6u);
    ASSERT_EQ(fseek(f, 2, SEEK_SET), 0);
    char got[4] = {0};
    ASSERT_EQ(fread(got, 1, 3, f), 3u);
    EXPECT_STREQ(got, "cde");
    ASSERT_EQ(fseek(f, 8, SEEK_SET), 0);
    ASSERT_EQ(fwrite("z", 1, 1, f), 1u);
    ASSERT_EQ(fclose(f), 0);
    EXPECT_EQ(Get("rw"), std::string("abcdef\0\0z", 9));

    // A read stream does not write.
    f = PlatformOpenShared(P("rw").c_str(), "rb", 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite("x", 1, 1, f), 0u);
    fclose(f);
    EXPECT_EQ(Get("rw"), std::string("abcdef\0\0z", 9));
}

TEST_F(Seam, RemoveTakesFilesOnly) {
    EXPECT_EQ(PlatformRemove(P("dir").c_str()), -1);
    EXPECT_EQ(PlatformGetAttributes(P("dir").c_str()), 0x10u);
    EXPECT_EQ(PlatformRemove(P("missing").c_str()), -1);
    EXPECT_EQ(PlatformRemove(P("dir\\file\\").c_str()), -1);
    EXPECT_EQ(Get("dir\\file"), "file bytes");
    EXPECT_EQ(PlatformRemove(P("dir\\file").c_str()), 0);
    EXPECT_EQ(PlatformGetAttributes(P("dir\\file").c_str()), PlatformInvalidAttributes);
    EXPECT_EQ(PlatformRemove(P("locked").c_str()), 0);   // the folder is writable: the bit does not matter
    EXPECT_EQ(PlatformGetAttributes(P("locked").c_str()), PlatformInvalidAttributes);
}

TEST_F(Seam, AnOpenStreamOutlivesTheRemovalOfItsFile) {
    FILE* f = PlatformOpenShared(P("dir\\file").c_str(), "rb", 1);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(PlatformRemove(P("dir\\file").c_str()), 0);
    Put("dir\\file", "another");
    char got[16] = {0};
    EXPECT_EQ(fread(got, 1, sizeof got - 1, f), 10u);
    EXPECT_STREQ(got, "file bytes");
    fclose(f);
    EXPECT_EQ(Get("dir\\file"), "another");
}

TEST_F(Seam, AttributesAndTimeAreSetOnFiles) {
    PlatformSetAttributes(P("dir\\file").c_str(), 0x21);
    EXPECT_EQ(PlatformGetAttributes(P("dir\\file").c_str()), 0x21u);
    PlatformSetAttributes(P("locked").c_str(), 0x20);
    EXPECT_EQ(PlatformGetAttributes(P("locked").c_str()), 0x20u);

    // 2001-02-03 04:05:06 in local time.
    const uint32_t dos = (21u << 9 | 2u << 5 | 3u) << 16 | (4u << 11 | 5u << 5 | 3u);
    struct tm t = {};
    t.tm_year = 101;
    t.tm_mon = 1;
    t.tm_mday = 3;
    t.tm_hour = 4;
    t.tm_min = 5;
    t.tm_sec = 6;
    t.tm_isdst = -1;
    const int64_t expected = (int64_t)mktime(&t);
    FILE* f = PlatformOpen(P("dir\\file").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    PlatformSetDosTimeOpen(f, dos);
    fclose(f);
    EXPECT_EQ(WriteTime("dir/file"), expected);
    EXPECT_EQ(Get("dir\\file"), "file bytes");
    // Nothing to set on what is missing; no file appears.
    PlatformSetAttributes(P("missing").c_str(), 0x01);
    EXPECT_EQ(PlatformGetAttributes(P("missing").c_str()), PlatformInvalidAttributes);
}

// Below an installation folder the operations do what the plain ones do with ordinary files and
// folders (links: the next test).
TEST_F(Seam, BelowAFolderOrdinaryPathsAsThePlainOperations) {
    const std::string folder = root_ + "\\";
    EXPECT_EQ(PlatformCreateDirectoryBelow(folder.c_str(), P("a\\b").c_str()), CreateDirPathNotFound);
    EXPECT_EQ(PlatformCreateDirectoryBelow(folder.c_str(), P("a").c_str()), CreateDirOk);
    EXPECT_EQ(PlatformCreateDirectoryBelow(folder.c_str(), P("a\\b").c_str()), CreateDirOk);
    EXPECT_EQ(PlatformCreateDirectoryBelow(folder.c_str(), P("a").c_str()), CreateDirFailed);
    FILE* f = PlatformOpenBelow(folder.c_str(), P("a\\b\\f").c_str());
    ASSERT_NE(f, nullptr);
    fputs("below", f);
    fclose(f);
    EXPECT_EQ(Get("a\\b\\f"), "below");
    EXPECT_EQ(PlatformOpenBelow(folder.c_str(), P("missing\\f").c_str()), nullptr);
    EXPECT_EQ(PlatformGetAttributesBelow(folder.c_str(), P("a\\b\\f").c_str()), 0x20u);
    EXPECT_EQ(PlatformGetAttributesBelow(folder.c_str(), P("a\\b").c_str()), 0x10u);
    PlatformSetAttributesBelow(folder.c_str(), P("a\\b\\f").c_str(), 0x01);
    EXPECT_EQ(PlatformGetAttributesBelow(folder.c_str(), P("a\\b\\f").c_str()), 0x21u);
    EXPECT_EQ(PlatformRemoveBelow(folder.c_str(), P("a\\b").c_str()), -1);   // files only
    EXPECT_EQ(PlatformRemoveBelow(folder.c_str(), P("a\\b\\f").c_str()), 0);
    EXPECT_EQ(PlatformGetAttributesBelow(folder.c_str(), P("a\\b\\f").c_str()), PlatformInvalidAttributes);
}

#ifndef KSRN_SEAM_MEMORY
// Links below the folder, as someone sharing it would plant them: nothing is created, written,
// removed or changed through one, and nothing outside the folder changes. The folder itself may
// be reached through a link: that one is the user's.
TEST_F(Seam, BelowAFolderNoLinkIsFollowed) {
    const std::string outside = root_ + "/outside", target = root_ + "/target";
    testsupport::MakeDirs(outside + "/dir");
    testsupport::WriteFile(outside + "/existing", std::string("keep"));
    testsupport::MakeDirs(target + "/real");
    ASSERT_EQ(symlink("../outside/x", (target + "/ORDER.HTM").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/existing").c_str(), (target + "/file.lnk").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/dir").c_str(), (target + "/linked").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), (root_ + "/via").c_str()), 0);
    const std::string folder = target + "\\";
    auto below = [&](const char* rel) { return folder + rel; };

    for (const char* rel : {"ORDER.HTM", "file.lnk", "linked\\new", "linked\\..\\escape", "..\\outside\\y",
                            "real\\..\\..\\outside\\y", ".\\ORDER.HTM"}) {
        SCOPED_TRACE(rel);
        FILE* f = PlatformOpenBelow(folder.c_str(), below(rel).c_str());
        EXPECT_EQ(f, nullptr);
        if (f) fclose(f);
        EXPECT_NE(PlatformCreateDirectoryBelow(folder.c_str(), below(rel).c_str()), CreateDirOk);
        EXPECT_EQ(PlatformRemoveBelow(folder.c_str(), below(rel).c_str()), -1);
        PlatformSetAttributesBelow(folder.c_str(), below(rel).c_str(), 0x01);
    }
    EXPECT_EQ(PlatformOpenBelow(folder.c_str(), (outside + "/z").c_str()), nullptr);   // not below it at all
    EXPECT_EQ(testsupport::ReadText(outside + "/existing"), "keep");
    struct stat st;
    ASSERT_EQ(stat((outside + "/existing").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR) << "made read-only through a link";
    EXPECT_FALSE(testsupport::Exists(outside + "/x"));
    EXPECT_FALSE(testsupport::Exists(outside + "/y"));
    EXPECT_FALSE(testsupport::Exists(outside + "/dir/new"));
    EXPECT_FALSE(testsupport::Exists(outside + "/escape"));
    EXPECT_FALSE(testsupport::Exists(target + "/x"));
    EXPECT_EQ(lstat((target + "/file.lnk").c_str(), &st), 0);   // the links stay as they were
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A link in the way counts as there; one on the way hides what lies behind it.
    EXPECT_NE(PlatformGetAttributesBelow(folder.c_str(), below("ORDER.HTM").c_str()), PlatformInvalidAttributes);
    EXPECT_EQ(PlatformGetAttributesBelow(folder.c_str(), below("linked\\new").c_str()), PlatformInvalidAttributes);

    // Through a linked folder given as the folder itself, and with names in code page 1252.
    const std::string via = root_ + "/via\\";
    FILE* f = PlatformOpenBelow(via.c_str(), (via + "real\\Gr\xFC\xDF" "e \x80.txt").c_str());
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(testsupport::Exists(target + "/real/Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt"));
}
#endif

#ifdef KSRN_SEAM_MEMORY
// The memory disk is small on purpose: content past its capacity fails as a full disk does,
// at the flush of the buffered stream, and space comes back when a file goes.
TEST(MemoryDisk, WritesPastTheCapacityFailAsOnAFullDisk) {
    memoryfs::Reset(100);
    memoryfs::AddFolder("/d");
    FILE* f = PlatformOpen("/d/a", "w+b");
    ASSERT_NE(f, nullptr);
    std::string big(150, 'x');
    fwrite(big.data(), 1, big.size(), f);
    EXPECT_NE(fflush(f), 0);
    EXPECT_TRUE(ferror(f));
    fclose(f);
    EXPECT_EQ(memoryfs::OpenStreams(), 0);
    ASSERT_EQ(PlatformRemove("/d/a"), 0);

    f = PlatformOpen("/d/b", "w+b");
    ASSERT_NE(f, nullptr);
    fwrite(big.data(), 1, 100, f);
    EXPECT_EQ(fflush(f), 0);
    EXPECT_EQ(memoryfs::OpenStreams(), 1);
    fclose(f);
    EXPECT_EQ(memoryfs::Snapshot().at("/d/b").bytes, std::string(100, 'x'));
}

// A snapshot with a filter holds exactly the folders and files it keeps, with their bytes.
TEST(MemoryDisk, SnapshotKeepsWhatItsFilterKeeps) {
    memoryfs::Reset(1000);
    memoryfs::AddFile("/a/in/f", "inside");
    memoryfs::AddFile("/a/out", "outside", true, 7);
    auto notInside = [](const std::string& path) { return path.compare(0, 5, "/a/in") != 0; };
    auto kept = memoryfs::Snapshot(notInside);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(kept.at("/a").folder);
    EXPECT_EQ(kept.at("/a/out").bytes, "outside");
    EXPECT_TRUE(kept.at("/a/out").readOnly);
    EXPECT_EQ(kept.at("/a/out").writeTime, 7);
    EXPECT_EQ(memoryfs::Snapshot().size(), 4u);
}
#endif

}  // namespace
