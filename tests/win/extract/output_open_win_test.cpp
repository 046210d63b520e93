// The output stream of an entry on the Windows side: made as a new file where nothing is in the
// way, and by overwriting where something is, with the same results either way.
#include <windows.h>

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

}  // namespace
