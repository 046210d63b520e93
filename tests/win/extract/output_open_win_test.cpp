// The output stream of an entry on the Windows side: made as a new file where nothing is in the
// way, and by overwriting where something is, with the same results either way.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "platform/platform.h"
#include "support/immutable_file.h"
#include "support/tempdir.h"

using namespace testsupport;

namespace {

struct OutputOpen : ::testing::Test {
    TempDir dir;

    // Writes text through the output stream, reads it back through the same stream, closes it.
    bool WriteThrough(const std::string& path, const std::string& text) {
        FILE* f = PlatformOpen(path.c_str(), "w+b");
        if (!f) return false;
        bool ok = fwrite(text.data(), 1, text.size(), f) == text.size() && fseek(f, 0, SEEK_SET) == 0;
        std::string back(text.size(), '\0');
        ok = ok && fread(&back[0], 1, back.size(), f) == back.size() && back == text;
        return fclose(f) == 0 && ok;
    }
};

TEST_F(OutputOpen, NewAndExistingFilesEndWithExactlyTheNewBytes) {
    struct Case {
        const char* name;
        const char* before;   // nullptr: nothing at the path
        const char* written;
    } cases[] = {
        {"new.bin", nullptr, "fresh bytes"},
        {"empty.bin", "", "into an empty file"},
        {"longer.bin", "a much longer text than what replaces it", "short"},
        {"zero.bin", "something", ""},
    };
    for (const Case& c : cases) {
        std::string path = dir / c.name;
        if (c.before) WriteFile(path, std::string(c.before));
        ASSERT_TRUE(WriteThrough(path, c.written)) << c.name;
        EXPECT_EQ(ReadText(path), c.written) << c.name;
        // Neither way leaves the file read-only.
        EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u) << c.name;
    }
}

TEST_F(OutputOpen, WhatCannotBeWrittenIsRefusedAndKept) {
    MakeDirs(dir / "folder");
    for (const std::string& path : {dir / "folder", dir / "missing/file.txt"}) {
        FILE* f = PlatformOpen(path.c_str(), "w+b");
        EXPECT_EQ(f, nullptr) << path;
        if (f) fclose(f);
    }
    EXPECT_EQ(GetFileAttributesA((dir / "missing").c_str()), INVALID_FILE_ATTRIBUTES);

    std::string locked = dir / "locked.txt";
    WriteFile(locked, std::string("kept"));
    {
        ReadOnlyFile readOnly(locked);
        if (!readOnly.WriteRefused()) GTEST_SKIP() << "a read-only file can be written here: " << readOnly.why();
        FILE* f = PlatformOpen(locked.c_str(), "w+b");
        EXPECT_EQ(f, nullptr);
        if (f) fclose(f);
    }
    EXPECT_EQ(ReadText(locked), "kept");
}

// While another program holds the file open for reading with others allowed to write, the
// overwriting open still gets it (as it always did); the new-file attempt only adds a first try.
TEST_F(OutputOpen, FileHeldOpenBySharingReaderIsStillOverwritten) {
    std::string path = dir / "shared.txt";
    WriteFile(path, std::string("old contents"));
    HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteThrough(path, "new"));
    CloseHandle(reader);
    EXPECT_EQ(ReadText(path), "new");
}

// Setting the attributes through the stream says whether it did: the extraction sets them by
// name after the close whenever it did not, so no stored value is dropped. A file's stream takes
// them; a pipe's cannot (Windows and wine refuse attributes on a pipe), and says so.
TEST_F(OutputOpen, AttributesThroughTheStreamReportWhetherTheyWereSet) {
    std::string path = dir / "attributes.txt";
    FILE* f = PlatformOpen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    ASSERT_GE(fputs("text", f), 0);
    ASSERT_EQ(fflush(f), 0);   // as the extraction does: nothing left for the close to write
    EXPECT_TRUE(PlatformSetAttributesOpen(f, FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(PlatformSetAttributesOpen(f, 0));   // 0 means "unchanged" to the handle: left to the name
    ASSERT_EQ(fclose(f), 0);
    EXPECT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);

    HANDLE readEnd, writeEnd;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    int fd = _open_osfhandle((intptr_t)writeEnd, _O_WRONLY | _O_BINARY);
    ASSERT_NE(fd, -1);
    FILE* pipe = _fdopen(fd, "wb");
    ASSERT_NE(pipe, nullptr);
    EXPECT_FALSE(PlatformSetAttributesOpen(pipe, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    fclose(pipe);
    CloseHandle(readEnd);
}

}  // namespace
