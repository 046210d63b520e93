// Shortcut files written through the shell link object and read back with IShellLinkA.
#include "system/system.h"
#include "win/system/system_test_support.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <memory>
#include <set>
#include <string>

namespace {

// Filling the buffer with '#' first makes an empty result meaningful: it appears only when
// GetSpecialFolder stored a terminator at the start, not because the memory happened to be zero.
std::string SpecialFolder(int csidl) {
    char folder[260];
    memset(folder, '#', sizeof folder);
    GetSpecialFolder(csidl, folder);
    return folder;
}

// Returns bare file names in a set, so a test can compare them with the expected links whatever
// order the file system lists them in. A missing folder and a folder without links both give an
// empty set.
std::set<std::string> LinksIn(const std::string& folder) {
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*.lnk").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do names.insert(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// Gives each test an initialised COM and two folders inside one scratch folder. install_ and
// group_ end in a backslash, so file names are appended to them directly; the working directory
// that the links should hold is written scratch_ / "inst", without it.
class ShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(NULL)));
        install_ = scratch_ / "inst\\";
        group_ = scratch_ / "group\\";
        CreateDirectoryA(install_.c_str(), NULL);
        CreateDirectoryA(group_.c_str(), NULL);
    }
    void TearDown() override { OleUninitialize(); }

    // The link must exist and point at install_ + file, run in the installation folder and be
    // described by its own name.
    void ExpectLink(const std::string& linkPath, const std::string& target,
                    const std::string& workingDir, const std::string& description) {
        LinkInfo link = ReadLink(linkPath);
        // A failed ASSERT leaves only this helper, not the calling test. It stops here because the
        // remaining fields would just be LinkInfo's defaults.
        ASSERT_EQ(S_OK, link.loaded) << linkPath;
        // Windows file names ignore case, so a target that differs only in case still matches. The
        // working directory and the description must match exactly.
        EXPECT_EQ(0, lstrcmpiA(target.c_str(), link.target.c_str()))
            << target << " vs " << link.target;
        EXPECT_EQ(workingDir, link.workingDir) << linkPath;
        EXPECT_EQ(description, link.description) << linkPath;
        // Nothing else is set: no arguments, icon, show command or hot key.
        EXPECT_EQ("", link.arguments) << linkPath;
        EXPECT_EQ("", link.iconPath) << linkPath;
        EXPECT_EQ(0, link.iconIndex) << linkPath;
        EXPECT_EQ(SW_SHOWNORMAL, link.showCommand) << linkPath;
        EXPECT_EQ(0, link.hotkey) << linkPath;
    }

    testsupport::TempDir scratch_{ScratchParent};
    std::string install_;
    std::string group_;
};

TEST_F(ShortcutTest, ShellLinkRoundTripAndSaveFailure) {
    WriteTextFile(install_ + "KSRN.EXE");
    EXPECT_EQ(S_OK, CreateShellLink((install_ + "KSRN.EXE").c_str(), "C:\\Work",
                                    (group_ + "Kestrune.lnk").c_str(), "Kestrune"));
    ExpectLink(group_ + "Kestrune.lnk", install_ + "KSRN.EXE", "C:\\Work", "Kestrune");

    // The folder "missing" is never created, so saving has to fail: the error must reach the
    // caller and no file may appear.
    const std::string nowhere = scratch_ / "missing\\Kestrune.lnk";
    EXPECT_TRUE(FAILED(CreateShellLink((install_ + "KSRN.EXE").c_str(), "C:\\Work",
                                       nowhere.c_str(), "Kestrune")));
    EXPECT_FALSE(Exists(nowhere));
}

TEST_F(ShortcutTest, GroupShortcutNeedsNamesAndAnExistingTarget) {
    WriteTextFile(install_ + "KSRN.EXE");
    struct Row {
        const char* linkName;
        const char* fileName;
        bool made;
    } rows[] = {
        {"Kestrune", "KSRN.EXE", true},
        {"License", "LICENSE.TXT", false},   // target missing
        {"", "KSRN.EXE", false},
        {nullptr, "KSRN.EXE", false},
        {"Order", "", false},                // would otherwise point at the folder itself
        {"Order", nullptr, false},
    };
    for (const Row& row : rows) {
        // Rows share link names ("Order" twice, and both the empty and the null name lead to
        // ".lnk"), so a leftover from one row could be taken for the result of the next.
        RemoveTree(group_ + (row.linkName ? row.linkName : "") + ".lnk");
        CreateGroupShortcut(row.linkName, row.fileName, group_.c_str(), install_.c_str());
        std::string link = group_ + (row.linkName ? row.linkName : "") + ".lnk";
        EXPECT_EQ(row.made, Exists(link)) << link;
        if (row.made) {
            // The installation folder is passed with its trailing backslash, but the link is
            // expected to hold it without one.
            ExpectLink(link, install_ + row.fileName, scratch_ / "inst", row.linkName);
        }
    }
}

// An installation in a drive root runs its shortcuts in the root, backslash included.
TEST_F(ShortcutTest, DriveRootInstallationWorksInTheRoot) {
    // The file goes into the real root of drive C:, so the process id keeps its name apart from
    // other files and from a test run going on at the same time.
    const std::string file = "ksrn-test-" + std::to_string(GetCurrentProcessId()) + ".exe";
    WriteTextFile("C:\\" + file);
    CreateGroupShortcut("Kestrune", file.c_str(), group_.c_str(), "C:\\");
    // The target can go before the link is checked, since ReadLink asks for the stored path and
    // does not resolve the link. This way the root is tidied before any check can fail.
    RemoveTree("C:\\" + file);
    ExpectLink(group_ + "Kestrune.lnk", "C:\\" + file, "C:\\", "Kestrune");
}

// The link path is the group folder, the name and ".lnk" in 259 characters; one more and the
// shortcut is skipped instead of being written past the buffer.
TEST_F(ShortcutTest, GroupShortcutLinkPathAtTheBufferLimit) {
    WriteTextFile(install_ + "KSRN.EXE");
    for (size_t linkPathLength : {259u, 260u}) {
        std::string group = scratch_.path() + "\\";
        // Pads the folder name so that the whole link path has the wanted length. With a
        // 20-character scratch path and 259 wanted, group is 21 long and gets 259 - 21 - 1 - 12 =
        // 225 letters; the closing backslash makes it 247, and the 12 characters of "Kestrune.lnk"
        // bring it to 259.
        group += std::string(linkPathLength - group.size() - 1 - strlen("Kestrune.lnk"), 'g');
        group += "\\";
        ASSERT_TRUE(CreateDirectoryA(group.c_str(), NULL)) << group.size();
        CreateGroupShortcut("Kestrune", "KSRN.EXE", group.c_str(), install_.c_str());
        EXPECT_EQ(linkPathLength == 259u, Exists(group + "Kestrune.lnk")) << linkPathLength;
        RemoveTree(group);
    }
}

// Works in the real Programs folder shared by all users, so a Kestrune group already there is put
// aside for the length of each test. The installation folder gets all four files, and a test takes
// away the one it wants missing.
class StartMenuTest : public ShortcutTest {
protected:
    void SetUp() override {
        ShortcutTest::SetUp();
        programs_ = SpecialFolder(CSIDL_COMMON_PROGRAMS);
        ASSERT_FALSE(programs_.empty());
        groupFolder_ = programs_ + "\\Kestrune";
        aside_.reset(new MovedAside(groupFolder_));
        for (const char* file : {"KSRN.EXE", "LICENSE.TXT", "ORDER.HTM", "BESTELL.HTM"}) {
            WriteTextFile(install_ + file);
        }
    }
    void TearDown() override {
        // Removes the group the test made and brings the earlier one back before the base class
        // shuts COM down. If SetUp stopped before aside_ was set, the reset does nothing.
        aside_.reset();
        ShortcutTest::TearDown();
    }

    std::string programs_;
    std::string groupFolder_;
    std::unique_ptr<MovedAside> aside_;
};

TEST_F(StartMenuTest, EveryRowWithItsCondition) {
    struct Row {
        const char* license;
        const char* order;
        const char* german;
        const char* missingFile;
        std::set<std::string> links;
    } rows[] = {
        {"LICENSE.TXT", "ORDER.HTM", "BESTELL.HTM", nullptr,
         {"Kestrune.lnk", "License.lnk", "Order.lnk", "Bestellung.lnk"}},
        // German not selected: no German order page, even though the file is there.
        {"LICENSE.TXT", "ORDER.HTM", "", nullptr, {"Kestrune.lnk", "License.lnk", "Order.lnk"}},
        // No licence: only the program, whatever the order pages say.
        {"", "ORDER.HTM", "BESTELL.HTM", nullptr, {"Kestrune.lnk"}},
        {"LICENSE.TXT", "", "BESTELL.HTM", nullptr,
         {"Kestrune.lnk", "License.lnk", "Bestellung.lnk"}},
        // A payload without the order page.
        {"LICENSE.TXT", "ORDER.HTM", "BESTELL.HTM", "ORDER.HTM",
         {"Kestrune.lnk", "License.lnk", "Bestellung.lnk"}},
        // The program is missing: no program shortcut; the documents still get theirs.
        {"LICENSE.TXT", "ORDER.HTM", "BESTELL.HTM", "KSRN.EXE",
         {"License.lnk", "Order.lnk", "Bestellung.lnk"}},
    };
    for (const Row& row : rows) {
        // Each row starts without a group folder, so its links come from this row's call alone.
        RemoveTree(groupFolder_);
        std::string missing = row.missingFile ? install_ + row.missingFile : "";
        // The file is renamed rather than deleted, so it can be put back for the later rows. In
        // the row missing ORDER.HTM it is called ORDER.HTM.away during the call, and Order.lnk
        // must not be made although the order page is named.
        if (row.missingFile) MoveFileA(missing.c_str(), (missing + ".away").c_str());

        CreateStartMenuGroup(install_.c_str(), DocumentNames{row.license, row.order, row.german});

        if (row.missingFile) MoveFileA((missing + ".away").c_str(), missing.c_str());
        // Comparing whole sets catches a link too many as well as one too few.
        EXPECT_EQ(row.links, LinksIn(groupFolder_)) << "row with licence '" << row.license
            << "', order '" << row.order << "', German '" << row.german << "'";
        const char* const targets[][2] = {{"Kestrune", "KSRN.EXE"},
                                          {"License", "LICENSE.TXT"},
                                          {"Order", "ORDER.HTM"},
                                          {"Bestellung", "BESTELL.HTM"}};
        for (const auto& t : targets) {
            // Only the links this row expects are opened; the others are already known to be
            // absent if the sets matched.
            if (!row.links.count(std::string(t[0]) + ".lnk")) continue;
            ExpectLink(groupFolder_ + "\\" + t[0] + ".lnk", install_ + t[1], scratch_ / "inst",
                       t[0]);
        }
    }
}

TEST_F(StartMenuTest, AnExistingGroupIsReused) {
    ASSERT_TRUE(CreateDirectoryA(groupFolder_.c_str(), NULL));
    // Plain text cannot be loaded as a shell link, so ExpectLink succeeds below only if this file
    // was really overwritten.
    WriteTextFile(groupFolder_ + "\\Kestrune.lnk", "not a link of this installation");
    WriteTextFile(groupFolder_ + "\\Notes.txt");
    CreateStartMenuGroup(install_.c_str(), ProductDocuments);
    ExpectLink(groupFolder_ + "\\Kestrune.lnk", install_ + "KSRN.EXE", scratch_ / "inst",
               "Kestrune");
    EXPECT_TRUE(Exists(groupFolder_ + "\\Notes.txt"));
    // The old Kestrune.lnk is replaced in place and Notes.txt is not a link, which leaves the
    // program and three documents: 4.
    EXPECT_EQ(4u, LinksIn(groupFolder_).size());
}

// Uses the real desktop, but puts aside just the one shortcut file; everything else there stays
// where it is.
class DesktopTest : public ShortcutTest {
protected:
    void SetUp() override {
        ShortcutTest::SetUp();
        std::string desktop = SpecialFolder(CSIDL_DESKTOP);
        ASSERT_FALSE(desktop.empty());
        link_ = desktop + "\\Kestrune.lnk";
        aside_.reset(new MovedAside(link_));
    }
    void TearDown() override {
        aside_.reset();
        ShortcutTest::TearDown();
    }
    std::string link_;
    std::unique_ptr<MovedAside> aside_;
};

// The desktop shortcut is made without looking at its target.
TEST_F(DesktopTest, PointsAtTheProgramEvenWhenItIsMissing) {
    ASSERT_FALSE(Exists(install_ + "KSRN.EXE"));
    CreateDesktopShortcut((install_ + "KSRN.EXE").c_str());
    ExpectLink(link_, install_ + "KSRN.EXE", scratch_ / "inst", "Kestrune");

    // Written over the link of the first call. The folder of C:\KSRN.EXE is the drive root, which
    // keeps its backslash as working directory, while the installation folder above loses it.
    CreateDesktopShortcut("C:\\KSRN.EXE");
    ExpectLink(link_, "C:\\KSRN.EXE", "C:\\", "Kestrune");
}

TEST_F(DesktopTest, TooLongProgramPathIsSkipped) {
    // 3 + 256 + 9 = 268 characters, beyond the 259 that fit a 260-byte path buffer with its
    // terminator.
    std::string path = "C:\\" + std::string(256, 'p') + "\\KSRN.EXE";
    CreateDesktopShortcut(path.c_str());
    EXPECT_FALSE(Exists(link_));
}

// Runs without the fixture, so it initialises and closes COM itself.
TEST(GetSpecialFolder, FileSystemFoldersOnly) {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(NULL)));
    char desktop[MAX_PATH] = "";
    // CSIDL_DESKTOP names the root of the shell's namespace and CSIDL_DESKTOPDIRECTORY the folder
    // on disk behind it. Asking the shell for the second gives an independent value to compare
    // with.
    SHGetSpecialFolderPathA(NULL, desktop, CSIDL_DESKTOPDIRECTORY, FALSE);
    EXPECT_EQ(desktop, SpecialFolder(CSIDL_DESKTOP));
    std::string programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
    EXPECT_TRUE(Exists(programs)) << programs;
    EXPECT_EQ("", SpecialFolder(CSIDL_CONTROLS));   // a virtual folder has no path
    EXPECT_EQ("", SpecialFolder(0x7e));             // no such folder
    OleUninitialize();
}

}  // namespace
