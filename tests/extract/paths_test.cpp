/*
 * Checks the path helpers in two groups: text operations that edit a 260-character buffer in
 * place, and folder operations tried on a temporary directory. The text tests are tables of input
 * and expected result run through Apply, with separate tests for the buffer's limit. The folder
 * tests use PathMissing both as a subject and as the means of seeing what CreateFolderTree made.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "extract/paths.h"
#ifdef _WIN32
#include <windows.h>
#endif
#include "support/tempdir.h"

using testsupport::TempDir;

namespace {

struct TextCase {
    const char* in;
    const char* out;
};

// The operations change their argument, so the literal is copied into a writable buffer of the
// size they expect; inputs must stay below 260 characters.
std::string Apply(void (*op)(char*), const char* in) {
    char buf[260];
    strcpy(buf, in);
    op(buf);
    return buf;
}

TEST(PathText, AddTrailingBackslash) {
    // An empty path stays empty, since a lone backslash would mean the root. A final "/" does not
    // count as the wanted ending, so "C:/Apps/" still gets a backslash.
    const TextCase cases[] = {
        {"C:\\Apps", "C:\\Apps\\"}, {"C:\\Apps\\", "C:\\Apps\\"}, {"", ""}, {"C:/Apps/", "C:/Apps/\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(Apply(AddTrailingBackslash, c.in), c.out) << c.in;
}

TEST(PathText, AddTrailingBackslashNeverPassesTheBuffer) {
    // One byte more than the helper may use: the 'Z' at index 260 shows a write past the end.
    char buf[261];
    memset(buf, 'a', sizeof buf);
    buf[259] = '\0';   // 259 characters: no room for the backslash in a 260-character buffer
    buf[260] = 'Z';
    AddTrailingBackslash(buf);
    EXPECT_EQ(strlen(buf), 259u);
    EXPECT_EQ(buf[260], 'Z');
    buf[258] = '\0';   // 258 characters: the backslash fits
    AddTrailingBackslash(buf);
    EXPECT_EQ(strlen(buf), 259u);
    EXPECT_EQ(buf[258], '\\');
}

// The result is the index just behind the last separator of either kind, which is where the file
// name starts: in "C:\Apps\f.exe" the last one is at 7, giving 8. Without a separator it is 0.
TEST(PathText, LastSeparatorEnd) {
    EXPECT_EQ(LastSeparatorEnd("C:\\Apps\\f.exe"), 8);
    EXPECT_EQ(LastSeparatorEnd("dir/f.txt"), 4);
    EXPECT_EQ(LastSeparatorEnd("f.txt"), 0);
    EXPECT_EQ(LastSeparatorEnd("a\\b/c"), 4);
}

TEST(PathText, CutToParent) {
    // Only "\" counts here, so "dir/sub" becomes empty. A backslash at index 2 is kept as if it
    // ended a drive root, judged by position alone: "ab\cd" becomes "ab\".
    const TextCase cases[] = {
        {"C:\\Apps\\Tool", "C:\\Apps"}, {"C:\\Apps", "C:\\"}, {"C:\\", "C:\\"}, {"ab\\cd", "ab\\"},
        {"Tool", ""}, {"dir/sub", ""}, {"\\Apps", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Apply(CutToParent, c.in), c.out) << c.in;
}

TEST(PathText, CutToFolder) {
    // In contrast to CutToParent, "/" is a separator too, and the backslash stays just for a real
    // drive prefix: "ab\cd" gives "ab" while "C:\f.exe" gives "C:\".
    const TextCase cases[] = {
        {"C:\\Apps\\f.exe", "C:\\Apps"}, {"C:\\f.exe", "C:\\"}, {"ab\\cd", "ab"}, {"dir/f.txt", "dir"},
        {"f.txt", ""}, {"D:\\", "D:\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(Apply(CutToFolder, c.in), c.out) << c.in;
}

TEST(PathText, BoundedCopyAndAppend) {
    char buf[260];
    std::string long259(259, 'x');
    // 259 characters and the null fill the buffer exactly. The refused append must leave the text
    // at its old length.
    EXPECT_TRUE(PathCopy(buf, long259.c_str()));
    EXPECT_FALSE(PathAppend(buf, "y"));
    EXPECT_EQ(strlen(buf), 259u);
    EXPECT_FALSE(PathCopy(buf, std::string(260, 'x').c_str()));
    EXPECT_TRUE(PathCopy(buf, "C:\\a\\"));
    EXPECT_TRUE(PathAppend(buf, "b.txt"));
    EXPECT_STREQ(buf, "C:\\a\\b.txt");
}

// Product paths use "\" on both platforms; the POSIX seam maps it to "/".
std::string Product(const TempDir& t, const char* rel) {
    return t.path() + "\\" + rel;
}

// 0 means present, for a file as well as a folder, and 2 means missing, whether the last part or a
// parent is absent.
TEST(FileSystem, PathMissing) {
    TempDir t;
    testsupport::WriteFile(t / "file.txt", "x");
    EXPECT_EQ(PathMissing(t.path().c_str()), 0);
    EXPECT_EQ(PathMissing(Product(t, "file.txt").c_str()), 0);
    EXPECT_EQ(PathMissing(Product(t, "nothing").c_str()), 2);
    EXPECT_EQ(PathMissing(Product(t, "nothing\\deeper").c_str()), 2);
}

TEST(FileSystem, CreateFolderTreeCreatesMissingParentsOutermostFirst) {
    TempDir t;
    EXPECT_EQ(CreateFolderTree(Product(t, "A\\B\\C").c_str()), FolderCreated);
    EXPECT_EQ(PathMissing(Product(t, "A").c_str()), 0);
    EXPECT_EQ(PathMissing(Product(t, "A\\B\\C").c_str()), 0);
    // FolderNotCreated therefore does not mean the folder is missing; a caller that needs to know
    // has to ask PathMissing.
    EXPECT_EQ(CreateFolderTree(Product(t, "A\\B\\C").c_str()), FolderNotCreated);   // exists already
    EXPECT_EQ(CreateFolderTree(Product(t, "A\\B\\D").c_str()), FolderCreated);
}

TEST(FileSystem, CreateFolderTreeFailsUnderAFile) {
    TempDir t;
    testsupport::WriteFile(t / "file", "x");
    EXPECT_NE(CreateFolderTree(Product(t, "file\\sub\\deeper").c_str()), FolderCreated);
    EXPECT_EQ(PathMissing(Product(t, "file\\sub").c_str()), 2);
}

TEST(FileSystem, RelativeFolderWithShortMissingParentIsNotCreated) {
    // "ab" is shorter than 4 characters and missing: never created, so neither is the folder.
    ASSERT_EQ(PathMissing("qz"), 2);
    // The path is relative to the working directory, which is why the test first makes sure that
    // "qz" is absent there.
    EXPECT_EQ(CreateFolderTree("qz\\new"), FolderNotCreated);
    EXPECT_EQ(PathMissing("qz"), 2);
}

#ifdef _WIN32
TEST(FileSystemWin32, MissingDriveAndDriveRoots) {
    // No drive Q: in the test prefix: nothing is created and X:\ is never attempted.
    ASSERT_EQ(PathMissing("Q:\\"), 2);
    EXPECT_EQ(PathMissing("Q:\\New"), 2);
    EXPECT_EQ(CreateFolderTree("Q:\\New"), FolderNotCreated);
    EXPECT_EQ(CreateFolderTree("Q:\\New\\Deeper"), FolderNotCreated);
    EXPECT_EQ(PathMissing("C:\\"), 0);
    EXPECT_EQ(CreateFolderTree("C:\\"), FolderNotCreated);
}

TEST(FileSystemWin32, CreatesBelowDriveRoot) {
    char name[64];
    // The tick count makes the name differ between runs, because a folder left over from an
    // earlier one would turn FolderCreated into FolderNotCreated.
    snprintf(name, sizeof name, "C:\\ksrn-tree-%lu", (unsigned long)GetTickCount());
    std::string base = name;
    EXPECT_EQ(CreateFolderTree((base + "\\B\\C").c_str()), FolderCreated);
    EXPECT_EQ(PathMissing((base + "\\B\\C").c_str()), 0);
    // RemoveDirectoryA removes empty folders only, so the innermost goes first.
    RemoveDirectoryA((base + "\\B\\C").c_str());
    RemoveDirectoryA((base + "\\B").c_str());
    RemoveDirectoryA(base.c_str());
}
#endif

}  // namespace
