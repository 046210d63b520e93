// The proposed installation folder and ExpandFullPath, against the prefix's registry and C:\.
#include "system/system.h"
#include "win/system/system_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The proposals that ComputeDefaultFolder reported as an earlier installation's folder (whose
// languages the dialog then looks up).
std::vector<std::string> detectCalls;

const char ProductKeyPath[] = "Software\\Kestrune";
const char SystemKeyPath[] = "Software\\Microsoft\\Windows\\CurrentVersion";

std::string Sz(const std::string& text) { return std::string(text.c_str(), text.size() + 1); }

std::string Proposal() {
    char folder[260];
    memset(folder, '#', sizeof folder);
    if (ComputeDefaultFolder(folder)) detectCalls.push_back(folder);
    return folder;
}

class DefaultFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        product_.Delete();
        detectCalls.clear();
        char windows[260];
        ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);
        // The Windows-drive rules below assume the usual C:\<one folder>.
        ASSERT_EQ(0, lstrcmpiA(windows, "C:\\windows")) << windows;
        ASSERT_FALSE(Exists("C:\\Programme")) << "the prefix already has C:\\Programme";
    }
    void TearDown() override {
        if (createdProgramme_) RemoveDirectoryA("C:\\Programme");
    }

    void SetProgramFilesDir(const std::string& folder) {
        ASSERT_TRUE(WriteValue(HKEY_LOCAL_MACHINE, SystemKeyPath, "ProgramFilesDir", REG_SZ,
                               Sz(folder)));
    }
    void RemoveProgramFilesDir() { DeleteValue(HKEY_LOCAL_MACHINE, SystemKeyPath, "ProgramFilesDir"); }

    bool createdProgramme_ = false;
    KeySnapshot product_{HKEY_CURRENT_USER, ProductKeyPath};
    ValueSnapshot programFiles_{HKEY_LOCAL_MACHINE, SystemKeyPath, "ProgramFilesDir"};
};

// An earlier installation's folder is proposed exactly as stored, and its languages are looked
// up there.
TEST_F(DefaultFolderTest, StoredDirIsProposedUnchanged) {
    SetProgramFilesDir("C:\\Elsewhere");
    for (const char* stored : {"D:\\Tools\\Kestrune", "D:\\Tools\\Kestrune\\", "E:\\"}) {
        detectCalls.clear();
        ASSERT_TRUE(WriteValue(HKEY_CURRENT_USER, ProductKeyPath, "Dir", REG_SZ, Sz(stored)));
        EXPECT_EQ(stored, Proposal());
        EXPECT_EQ(std::vector<std::string>{stored}, detectCalls);
    }
}

// "Dir" data is taken up to its first zero or its end; what does not fit the 260-byte buffer,
// or an empty text, counts as no earlier installation.
TEST_F(DefaultFolderTest, StoredDirDataEdges) {
    SetProgramFilesDir("C:\\Elsewhere");
    struct Case {
        std::string data;
        const char* proposal;
        bool detected;
    } cases[] = {
        {"D:\\Tools", "D:\\Tools", true},                     // no terminator stored
        {std::string("D:\\A\0D:\\B", 9), "D:\\A", true},      // ends at the first zero
        {std::string(259, 'a') + '\0', nullptr, true},        // 260 bytes with the zero: fits
        {std::string(260, 'a'), "C:\\Elsewhere\\Kestrune", false},  // fills it, no zero
        {std::string(300, 'a'), "C:\\Elsewhere\\Kestrune", false},  // too long to read
        {std::string(1, '\0'), "C:\\Elsewhere\\Kestrune", false},   // empty text
    };
    for (const Case& c : cases) {
        detectCalls.clear();
        ASSERT_TRUE(WriteValue(HKEY_CURRENT_USER, ProductKeyPath, "Dir", REG_BINARY, c.data));
        std::string expected = c.proposal ? c.proposal : std::string(259, 'a');
        EXPECT_EQ(expected, Proposal()) << c.data.size() << " bytes";
        EXPECT_EQ(c.detected ? 1u : 0u, detectCalls.size()) << c.data.size() << " bytes";
    }
}

TEST_F(DefaultFolderTest, ProgramFilesDirGetsTheProductFolder) {
    const char* const table[][2] = {
        {"C:\\Elsewhere", "C:\\Elsewhere\\Kestrune"},
        {"C:\\Elsewhere\\", "C:\\Elsewhere\\Kestrune"},
        {"D:\\", "D:\\Kestrune"},
    };
    for (const auto& row : table) {
        SetProgramFilesDir(row[0]);
        EXPECT_EQ(row[1], Proposal()) << row[0];
    }
    EXPECT_TRUE(detectCalls.empty());
}

// The program-files folder is read from the program's own registry view. On 64-bit Windows the
// 32-bit Setup.exe thus proposes a folder in "C:\Program Files (x86)": its view's
// "ProgramFilesDir" is the 64-bit view's "ProgramFilesDir (x86)". A 64-bit build proposes one in
// the 64-bit "ProgramFilesDir". A value that only the other view holds is not read.
TEST_F(DefaultFolderTest, ProgramFilesDirComesFromTheProgramsOwnView) {
    if (!SystemIs64Bit()) GTEST_SKIP() << "32-bit Windows has one view of the registry";
    const RegValue own = ReadValue(HKEY_LOCAL_MACHINE, SystemKeyPath, "ProgramFilesDir", OwnView);
    const RegValue native = ReadValue(HKEY_LOCAL_MACHINE, SystemKeyPath, "ProgramFilesDir", KEY_WOW64_64KEY);
    const RegValue x86 = ReadValue(HKEY_LOCAL_MACHINE, SystemKeyPath, "ProgramFilesDir (x86)", KEY_WOW64_64KEY);
    ASSERT_TRUE(own.found);
    ASSERT_TRUE(x86.found);
    EXPECT_EQ(std::string(own.data.c_str()) + "\\Kestrune", Proposal());
    if (sizeof(void*) == 4) {
        EXPECT_EQ(x86.data, own.data);
        EXPECT_NE(native.data, own.data);
    } else {
        EXPECT_EQ(native.data, own.data);
        EXPECT_NE(x86.data, own.data);
    }

    ValueSnapshot otherValue{HKEY_LOCAL_MACHINE, SystemKeyPath, "ProgramFilesDir", OtherView};
    SetProgramFilesDir("C:\\Own");
    ASSERT_TRUE(WriteValue(HKEY_LOCAL_MACHINE, SystemKeyPath, "ProgramFilesDir", REG_SZ, Sz("C:\\Other"), OtherView));
    EXPECT_EQ("C:\\Own\\Kestrune", Proposal());
}

TEST_F(DefaultFolderTest, WithoutProgramFilesDirTheWindowsDriveIsTried) {
    RemoveProgramFilesDir();
    char folder[260] = "junk";
    GetProgramFilesFolder(folder);
    EXPECT_STREQ("", folder);

    EXPECT_EQ("C:\\Program Files\\Kestrune", Proposal());
    createdProgramme_ = CreateDirectoryA("C:\\Programme", NULL) != 0;
    ASSERT_TRUE(createdProgramme_);
    EXPECT_EQ("C:\\Programme\\Kestrune", Proposal());
    EXPECT_TRUE(detectCalls.empty());
}

// A program-files folder that cannot take "\Kestrune" within 259 characters is treated as none;
// one that just can is used. An unreadable (too long) value reads as none.
TEST_F(DefaultFolderTest, ProgramFilesDirAtTheBufferLimit) {
    std::string fits = "C:\\" + std::string(247, 'p');   // + "\Kestrune" = 259 characters
    SetProgramFilesDir(fits);
    EXPECT_EQ(fits + "\\Kestrune", Proposal());

    SetProgramFilesDir(fits + "p");
    EXPECT_EQ("C:\\Program Files\\Kestrune", Proposal());

    SetProgramFilesDir("C:\\" + std::string(300, 'p'));
    char folder[260];
    GetProgramFilesFolder(folder);
    EXPECT_STREQ("", folder);
    EXPECT_EQ("C:\\Program Files\\Kestrune", Proposal());
}

TEST(ExpandFullPath, ResolvesAgainstTheCurrentDirectoryWhenItFits) {
    testsupport::TempDir scratch(ScratchParent);
    char saved[MAX_PATH];
    GetCurrentDirectoryA(sizeof saved, saved);
    ASSERT_TRUE(SetCurrentDirectoryA(scratch.path().c_str()));
    const std::string deep(259 - scratch.path().size(), 'd');   // one character too many
    const std::string table[][2] = {
        {"sub\\dir", scratch / "sub\\dir"},
        {"..\\x", "C:\\x"},
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
        {"\\top", "C:\\top"},
        {"C:\\Already\\Full", "C:\\Already\\Full"},
        {deep.substr(1), scratch / deep.substr(1)},   // 259 characters: taken
        {deep, deep},                                  // 260: left alone
        {"", ""},
    };
    for (const auto& row : table) {
        char path[260];
        strcpy(path, row[0].c_str());
        ExpandFullPath(path);
        EXPECT_EQ(row[1], path) << row[0];
    }
    SetCurrentDirectoryA(saved);
}

}  // namespace
