// The language rules on the real setup dialog (created from its resource template): German
// preselection, help-file detection, the base-language rule, the dialog language, the failure
// message and the language recorded in the product's INI file.
#include <gtest/gtest.h>

#include "dialog_fixture.h"
#include "extract/selection.h"
#include "resources/resource_ids.h"
#include "setup/languages.h"

#include <stdlib.h>

namespace {

// One dialog serves the whole suite (under wine without a window manager, taking a dialog off
// the screen waits two seconds); each test starts with its boxes unchecked and its texts empty.
class LanguageDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared = CreateTemplateDialog(); }
    static void TearDownTestSuite() {
        if (shared) DestroyWindow(shared);
        shared = nullptr;
    }
    void SetUp() override {
        dialog = shared;
        ASSERT_NE(dialog, nullptr);
        SetBoxes(false, false, false);
        for (int control : {IDC_FOLDER_LABEL, IDC_EXIT, IDC_LANGUAGE_GROUP, IDC_START_MENU, IDC_DESKTOP, IDC_OTHER_LANGUAGES})
            SetDlgItemTextA(dialog, control, "");
    }
    static HWND shared;
    std::vector<bool> Boxes() const {
        return {IsChecked(dialog, IDC_GERMAN), IsChecked(dialog, IDC_ENGLISH), IsChecked(dialog, IDC_OTHER_LANGUAGES)};
    }
    void SetBoxes(bool german, bool english, bool other) {
        SetChecked(dialog, IDC_GERMAN, german);
        SetChecked(dialog, IDC_ENGLISH, english);
        SetChecked(dialog, IDC_OTHER_LANGUAGES, other);
    }
    HWND dialog = nullptr;
    LanguageChoice languages = AllLanguages;
    int uiLanguage = UiLanguageUnset;
};
HWND LanguageDialog::shared = nullptr;

const int TextControls[6] = {IDC_FOLDER_LABEL, IDC_EXIT, IDC_LANGUAGE_GROUP, IDC_START_MENU, IDC_DESKTOP, IDC_OTHER_LANGUAGES};
const std::vector<std::string> English = {"Install to:", "Exit", "Language", "Put entry to Start Menu",
                                          "Put icon to Desktop", "Additional languages"};
const std::vector<std::string> German = {"Zielpfad:", "Beenden", "Sprache", "Programmgruppe erstellen",
                                         "Desktop-Icon erstellen", "Weitere Sprachen"};

std::vector<std::string> Texts(HWND dialog) {
    std::vector<std::string> texts;
    for (int control : TextControls) texts.push_back(ItemText(dialog, control));
    return texts;
}

TEST(GermanSystem, OnlyTheFiveGermanLanguageIdsCount) {
    for (uint16_t id : {0x0407, 0x0807, 0x0C07, 0x1007, 0x1407}) EXPECT_TRUE(IsGermanLanguageId(id)) << std::hex << id;
    // The neutral German ID, other sublanguages, English, Dutch and a German ID in the high byte.
    for (uint16_t id : {0x0007, 0x0000, 0x1807, 0x0409, 0x0809, 0x0413, 0x040C, 0x0704, 0x0408, 0xFFFF})
        EXPECT_FALSE(IsGermanLanguageId(id)) << std::hex << id;
}

// The system's language comes from the wine prefix's locale; ctest runs this binary once with an
// English and once with a German locale and says which result to expect.
TEST(GermanSystem, FollowsTheSystemLocale) {
    const char* expected = getenv("KSRN_EXPECT_GERMAN_SYSTEM");
    if (!expected) GTEST_SKIP() << "run by ctest with a chosen locale";
    EXPECT_EQ(IsGermanSystem(), expected[0] == '1') << std::hex << GetSystemDefaultLangID();
}

// The system's language decides, not the user's: a German user on an English system gets no
// German preselection, and an English user on a German system does. Wine takes both from the one
// locale it starts with, so they never differ there; on Windows they differ only where the user
// chose another language than the system's.
TEST(GermanSystem, TheUsersOwnLanguageDoesNotCount) {
    if (RunningUnderWine()) GTEST_SKIP() << "wine gives the user and the system the same language";
    LANGID user = GetUserDefaultLangID(), system = GetSystemDefaultLangID();
    if (IsGermanLanguageId(user) == IsGermanLanguageId(system))
        GTEST_SKIP() << "the user's and the system's languages agree on this machine";
    EXPECT_EQ(IsGermanSystem(), IsGermanLanguageId(system)) << std::hex << user << " " << system;
}

TEST(GermanDefault, SelectsGermanAloneWhateverCameBefore) {
    for (const std::vector<int>& before : {std::vector<int>{1, 1, 1}, {0, 0, 0}, {2, 0, 2}, {0, 2, 1}}) {
        LanguageChoice languages = Choice(before);
        SelectGermanDefault(&languages);
        EXPECT_EQ(Counts(languages), (std::vector<int>{1, 0, 0}));
    }
}

// Help files of an earlier installation decide the rows; "_??" matches every language's file.
TEST(DetectInstalledLanguages, CountsFollowTheHelpFiles) {
    struct Case {
        std::vector<std::string> files;
        std::vector<int> counts;
    } cases[] = {
        {{"KSRN_DE.HLP"}, {2, 0, 2}},
        {{"KSRN_US.HLP"}, {0, 2, 2}},
        {{"KSRN_DE.HLP", "KSRN_US.HLP", "KSRN_FR.HLP"}, {2, 2, 2}},
        {{"KSRN_FR.HLP"}, {0, 0, 2}},
        {{}, {0, 0, 0}},
        {{"KSRN.EXE", "KSRN_DE.TXT", "XKSRN_DE.HLP", "KSRN_DEU.HLP"}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        testsupport::TempDir folder;
        for (const std::string& f : c.files) testsupport::WriteFile(folder / f, "");
        for (const std::string& given : {folder.path(), folder.path() + "\\"}) {
            LanguageChoice languages = AllLanguages;
            DetectInstalledLanguages(given.c_str(), &languages);
            EXPECT_EQ(Counts(languages), c.counts) << given << " with " << c.files.size() << " files";
        }
    }
}

TEST(DetectInstalledLanguages, MissingFolderLeavesTheTable) {
    testsupport::TempDir folder;
    LanguageChoice languages = Choice({1, 0, 2});
    DetectInstalledLanguages((folder / "gone").c_str(), &languages);
    EXPECT_EQ(Counts(languages), (std::vector<int>{1, 0, 2}));
}

// A folder so long that folder, backslash and help-file name exceed a path buffer: every row
// counts as not found, and nothing is written past the pattern buffer.
TEST(DetectInstalledLanguages, PatternThatDoesNotFitCountsAsNotFound) {
    testsupport::TempDir root;
    std::string folder = root.path();
    while (folder.size() < MAX_PATH - 12) {
        folder += "\\" + std::string(std::min<size_t>(40, MAX_PATH - 12 - folder.size() - 1), 'd');
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS) << folder;
    }
    ASSERT_EQ(folder.size(), size_t(MAX_PATH - 12));   // + "\KSRN_DE.HLP" = 260 characters: one too many
    // What a pattern cut to the buffer would find.
    FILE* cut = fopen((folder + "\\KSRN_DE.HL").c_str(), "wb");
    ASSERT_NE(cut, nullptr);
    fclose(cut);
    char buffer[MAX_PATH];
    strcpy(buffer, folder.c_str());
    LanguageChoice languages = AllLanguages;
    DetectInstalledLanguages(buffer, &languages);
    EXPECT_EQ(Counts(languages), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(std::string(buffer), folder);
}

TEST_F(LanguageDialog, CheckLanguageBoxesOnlyChecks) {
    SetBoxes(true, false, false);
    CheckLanguageBoxes(dialog, Choice({0, 1, 0}));
    EXPECT_EQ(Boxes(), (std::vector<bool>{true, true, false}));
}

TEST_F(LanguageDialog, ReadLanguageBoxesSetsEveryRow) {
    languages = Choice({2, 0, 1});
    SetBoxes(false, true, true);
    ReadLanguageBoxes(dialog, &languages);
    EXPECT_EQ(Counts(languages), (std::vector<int>{0, 1, 1}));
}

// English comes on whenever neither German nor English is selected; additional languages do not
// count as a base language.
TEST_F(LanguageDialog, BaseLanguageRule) {
    struct Case {
        std::vector<int> before, after;
        bool englishBox;
    } cases[] = {
        {{0, 0, 0}, {0, 1, 0}, true},
        {{0, 0, 1}, {0, 1, 1}, true},
        {{1, 0, 0}, {1, 0, 0}, false},
        {{0, 1, 0}, {0, 1, 0}, false},   // the box is only checked when the rule acts
        {{1, 0, 1}, {1, 0, 1}, false},
    };
    for (const Case& c : cases) {
        SetBoxes(false, false, false);
        languages = Choice(c.before);
        EnsureBaseLanguage(dialog, &languages);
        EXPECT_EQ(Counts(languages), c.after);
        EXPECT_EQ(IsChecked(dialog, IDC_ENGLISH), c.englishBox);
    }
}

// German texts only with "Deutsch" checked and "English" not.
TEST_F(LanguageDialog, DialogLanguageFollowsTheBaseBoxes) {
    struct Case {
        bool german, english;
        int language;
    } cases[] = {
        {true, false, UiGerman},
        {true, true, UiEnglish},
        {false, true, UiEnglish},
        {false, false, UiEnglish},
        {true, false, UiGerman},
    };
    for (const Case& c : cases) {
        SetBoxes(c.german, c.english, true);
        UpdateUiLanguage(dialog, &uiLanguage);
        EXPECT_EQ(uiLanguage, c.language);
        EXPECT_EQ(Texts(dialog), c.language == UiGerman ? German : English);
    }
}

TEST_F(LanguageDialog, TextsAreSetOnlyWhenTheLanguageChanges) {
    SetBoxes(false, true, false);
    UpdateUiLanguage(dialog, &uiLanguage);
    ASSERT_EQ(Texts(dialog), English);
    SetDlgItemTextA(dialog, IDC_EXIT, "changed");
    UpdateUiLanguage(dialog, &uiLanguage);
    EXPECT_EQ(ItemText(dialog, IDC_EXIT), "changed");
}

TEST_F(LanguageDialog, NoTextsWithoutADialogLanguage) {
    for (int language : {int(UiLanguageUnset), 3, -1}) {
        ApplyDialogTexts(dialog, language);
        EXPECT_EQ(Texts(dialog), std::vector<std::string>(6, "")) << language;
    }
}

// Message boxes are answered by a stand-in that records what would have been shown.
struct ShownMessage {
    HWND owner;
    std::string text, caption;
    UINT type;
};
std::vector<ShownMessage> shown;
int WINAPI RecordMessage(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    shown.push_back({owner, text, caption, type});
    return IDOK;
}

TEST_F(LanguageDialog, InstallFailureMessageSpeaksTheDialogLanguage) {
    MessageBoxFunction saved = ShowMessageBox;
    ShowMessageBox = RecordMessage;
    shown.clear();
    for (int language : {int(UiEnglish), int(UiGerman), int(UiLanguageUnset), 3}) {
        ReportInstallFailure(dialog, "C:\\Kestrune\\KSRN.EXE", language);
    }
    ShowMessageBox = saved;
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Cannot install file.");
    EXPECT_EQ(shown[1].text, "Kann nicht die Datei installieren.");
    for (const ShownMessage& m : shown) {
        EXPECT_EQ(m.owner, dialog);
        EXPECT_EQ(m.caption, "C:\\Kestrune\\KSRN.EXE");
        EXPECT_EQ(m.type, UINT(MB_ICONERROR));
    }
}

TEST_F(LanguageDialog, DamagedInstallerMessageSpeaksTheDialogLanguage) {
    MessageBoxFunction saved = ShowMessageBox;
    ShowMessageBox = RecordMessage;
    shown.clear();
    for (int language : {int(UiEnglish), int(UiGerman), int(UiLanguageUnset), 3}) {
        ReportDamagedInstaller(dialog, language);
    }
    ShowMessageBox = saved;
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "The setup file is damaged or incomplete. Please download it again.");
    // In the system code page (1252): "besch\xE4digt", "unvollst\xE4ndig".
    EXPECT_EQ(shown[1].text, "Die Setup-Datei ist besch\xE4" "digt oder unvollst\xE4" "ndig. Bitte laden Sie sie erneut herunter.");
    for (const ShownMessage& m : shown) {
        EXPECT_EQ(m.owner, dialog);
        EXPECT_EQ(m.caption, "  Setup ");
        EXPECT_EQ(m.type, UINT(MB_ICONERROR));
    }
}

TEST(FolderFailureText, FollowsTheDialogLanguage) {
    EXPECT_STREQ(FolderFailureText(UiEnglish), "Cannot create path.");
    EXPECT_STREQ(FolderFailureText(UiGerman), "Kann nicht Verzeichnis erstellen.");
    EXPECT_EQ(FolderFailureText(UiLanguageUnset), nullptr);
}

// INI outcomes. "missing" stands for a key that is absent afterwards.
TEST(RecordLanguageInIni, Outcomes) {
    const char* missing = nullptr;
    struct Case {
        const char* before;   // value before, or missing
        std::vector<int> selection;
        const char* after;    // value after, or missing
    } cases[] = {
        {missing, {1, 0, 0}, "DE"},
        {missing, {0, 1, 0}, "US"},
        {missing, {0, 0, 1}, "??"},
        {missing, {1, 1, 0}, missing},
        {missing, {1, 1, 1}, missing},
        {missing, {0, 0, 0}, missing},
        {"GR", {0, 1, 0}, "US"},
        {"GR", {1, 1, 1}, "DE"},
        {"GRX", {1, 0, 1}, "DE"},
        {"GRIECHISCH-LANGER-WERT", {0, 1, 1}, "DE"},
        {"de", {1, 0, 0}, "DE"},
        {"US", {1, 1, 0}, "US"},
        {"US", {1, 0, 0}, "DE"},
        {"FR", {1, 0, 1}, "FR"},
        {"??", {0, 0, 1}, "??"},
        {"", {0, 1, 0}, "US"},
    };
    for (const Case& c : cases) {
        testsupport::TempDir folder;
        std::string ini = folder / "KSRN.INI";
        // Another key in the section shows that only "Language" is touched.
        WritePrivateProfileStringA("Kestrune", "Other", "kept", ini.c_str());
        if (c.before) WritePrivateProfileStringA("Kestrune", "Language", c.before, ini.c_str());
        RecordLanguageInIni(ini.c_str(), Choice(c.selection));
        char value[64];
        GetPrivateProfileStringA("Kestrune", "Language", "<missing>", value, sizeof value, ini.c_str());
        EXPECT_EQ(std::string(value), c.after ? c.after : "<missing>") << (c.before ? c.before : "(none)");
        GetPrivateProfileStringA("Kestrune", "Other", "", value, sizeof value, ini.c_str());
        EXPECT_STREQ(value, "kept");
    }
}

TEST(RecordLanguageInIni, SeveralLanguagesCreateNoFile) {
    testsupport::TempDir folder;
    std::string ini = folder / "KSRN.INI";
    for (const std::vector<int>& selection : {std::vector<int>{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 0, 0}}) {
        RecordLanguageInIni(ini.c_str(), Choice(selection));
        EXPECT_EQ(GetFileAttributesA(ini.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    RecordLanguageInIni(ini.c_str(), Choice({1, 0, 0}));
    EXPECT_NE(GetFileAttributesA(ini.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A symbolic link named like the INI file, to a file elsewhere: that file is not written.
TEST(RecordLanguageInIni, LinkNamedLikeTheFileIsNotWrittenThrough) {
    if (RunningUnderWine())
        GTEST_SKIP() << "wine's CreateSymbolicLinkA makes nothing, and wine shows a unix link to a file as the file";
    testsupport::TempDir folder;
    std::string elsewhere = folder / "ELSEWHERE.INI";
    std::string ini = folder / "KSRN.INI";
    WritePrivateProfileStringA("Kestrune", "Other", "kept", elsewhere.c_str());
    const DWORD unprivileged = 2;   // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE, developer mode
    if (!CreateSymbolicLinkA(ini.c_str(), elsewhere.c_str(), unprivileged))
        GTEST_SKIP() << "symbolic links need developer mode or the privilege here (error " << GetLastError() << ")";
    RecordLanguageInIni(ini.c_str(), Choice({1, 0, 0}));
    char value[64];
    GetPrivateProfileStringA("Kestrune", "Language", "<missing>", value, sizeof value, elsewhere.c_str());
    EXPECT_STREQ(value, "<missing>");
    EXPECT_NE(GetFileAttributesA(ini.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}

}  // namespace
