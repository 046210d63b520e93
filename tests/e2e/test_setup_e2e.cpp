// The real Setup.exe, made by mksetup from the sample product, run and driven as a person would.
#include <gtest/gtest.h>

#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "setup_pilot.h"

namespace {

// Build-tree paths come from the Linux side; under wine the root file system is drive Z:.
std::string WinePath(const std::string& unixPath) {
    std::string p = "Z:" + unixPath;
    for (auto& c : p) {
        if (c == '/') c = '\\';
    }
    return p;
}

const std::string kStub = WinePath(KSRN_SETUP_STUB);
const std::string kMksetup = WinePath(KSRN_MKSETUP);
const std::string kSample = WinePath(std::string(KSRN_BUILD_DIR) + "/sample-product");
// Made by sign_installers.sh before these tests: Unsigned.exe, Signed.exe, SignedDamaged.exe.
const std::string kSigning = WinePath(std::string(KSRN_BUILD_DIR) + "/signing");
const char kCaption[] = "  Setup Kestrune";
const char kWork[] = "C:\\ksrn-e2e";
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune";
const char kSystemKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";
// The registry view of HKEY_LOCAL_MACHINE\SOFTWARE that the Setup.exe under test reads and
// writes: on 64-bit Windows the 32-bit program (the product) has the 32-bit view
// (SOFTWARE\WOW6432Node), a 64-bit build the 64-bit view. The readers here name it, whatever
// this test program's own width. HKEY_CURRENT_USER\Software is the same in both views.
#ifdef _WIN64
const REGSAM kSetupView = KEY_WOW64_64KEY, kOtherView = KEY_WOW64_32KEY;
#else
const REGSAM kSetupView = KEY_WOW64_32KEY, kOtherView = KEY_WOW64_64KEY;
#endif
const DWORD kTimeout = 60000;

std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}

bool RunAndWait(const std::string& cmd, DWORD* code) {
    pilot::Process p;
    if (!pilot::Start(cmd, &p)) return false;
    bool ok = pilot::WaitExit(p, 120000, code);
    if (!ok) pilot::Kill(p);
    CloseHandle(p.handle);
    return ok;
}

std::vector<char> ReadAll(const std::string& path) {
    std::vector<char> data;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
        fclose(f);
    }
    return data;
}

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveTree(const std::string& dir) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            if (name == "." || name == "..") continue;
            std::string full = dir + "\\" + name;
            SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                DeleteFileA(full.c_str());
            }
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

std::string SpecialFolder(int csidl) {
    char path[MAX_PATH] = "";
    SHGetFolderPathA(nullptr, csidl, nullptr, 0, path);
    return path;
}

std::string RegString(HKEY root, const char* key, const char* value, REGSAM view = kSetupView) {
    HKEY h;
    if (RegOpenKeyExA(root, key, 0, KEY_READ | view, &h) != ERROR_SUCCESS) return "<no key>";
    char buf[600];
    DWORD size = sizeof buf, type = 0;
    LONG r = RegQueryValueExA(h, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(h);
    if (r != ERROR_SUCCESS) return "<no value>";
    if (type != REG_SZ) return "<not REG_SZ>";
    return std::string(buf, size && buf[size - 1] == '\0' ? size - 1 : size);
}

// 64-bit Windows: a 64-bit program, or a 32-bit one under WoW64. There the registry has two views.
bool SystemIs64Bit() {
    BOOL wow64 = FALSE;
    return sizeof(void*) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
}

std::string RegClass(HKEY root, const char* key) {
    HKEY h;
    if (RegOpenKeyExA(root, key, 0, KEY_READ | kSetupView, &h) != ERROR_SUCCESS) return "<no key>";
    char cls[600];
    DWORD size = sizeof cls;
    LONG r = RegQueryInfoKeyA(h, cls, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(h);
    return r == ERROR_SUCCESS ? std::string(cls, size) : "<no class>";
}

// Whether the desktop folder that the installer writes its link into lies in the build tree (the
// test prefix in build/wineprefix), and not in the home folder of whoever runs the tests, which
// wine links the prefix's shell folders to by default. Empty when it does; else why not.
std::string DesktopOutsideBuildTree() {
    typedef char*(CDECL * UnixFileName)(const wchar_t*);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto toUnix = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
    if (!toUnix) return std::string();   // not under wine: the desktop is the user's own, as it should be
    const std::string desktop = SpecialFolder(CSIDL_DESKTOPDIRECTORY);
    if (desktop.empty()) return "no desktop folder";
    wchar_t wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, desktop.c_str(), -1, wide, MAX_PATH)) return "desktop path " + desktop;
    char* unixPath = toUnix(wide);
    if (!unixPath) return "no Unix path for " + desktop;
    const std::string unix = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    std::string buildRoot = KSRN_BUILD_DIR;   // build/<tree>; the prefix lies in build/wineprefix
    buildRoot = buildRoot.substr(0, buildRoot.rfind('/') + 1);
    if (unix.compare(0, buildRoot.size(), buildRoot) != 0) return "desktop " + unix + " lies outside " + buildRoot;

    // The path alone does not show a link out of the prefix: a file written there must not
    // appear in the home folder.
    // wine names the Unix home folder in WINEHOMEDIR as an NT path ("\\??\\Z:\\root").
    char value[MAX_PATH] = "";
    DWORD n = GetEnvironmentVariableA("WINEHOMEDIR", value, MAX_PATH);
    std::string home = n > 0 && n < MAX_PATH ? value : "";
    if (home.compare(0, 4, "\\??\\") == 0) home.erase(0, 4);
    if (home.size() < 3 || home[1] != ':') return "no home folder in WINEHOMEDIR: " + home;
    const std::string probe = "ksrn-desktop-probe-" + std::to_string(GetCurrentProcessId()) + ".txt";
    const std::string probePath = desktop + "\\" + probe;
    FILE* f = fopen(probePath.c_str(), "wb");
    if (!f) return "cannot write " + probePath;
    fclose(f);
    std::string why;
    if (!FileExists(WinePath(unix + "/" + probe))) why = "the probe is not at " + unix;
    for (const char* sub : {"\\", "\\Desktop\\"}) {
        if (FileExists(home + sub + probe)) why = "the desktop leads into the home folder " + home + sub;
    }
    DeleteFileA(probePath.c_str());
    return why;
}

struct Link {
    bool loaded = false;
    std::string target, workingDir, description;
    std::string arguments, iconPath;
    int iconIndex = -1, showCommand = -1;
    WORD hotkey = 0xFFFF;
};

Link ReadLink(const std::string& path) {
    Link l;
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link)))) {
        return l;
    }
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t wide[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
        if (SUCCEEDED(file->Load(wide, STGM_READ))) {
            char buf[MAX_PATH];
            l.loaded = true;
            if (SUCCEEDED(link->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH))) l.target = buf;
            if (SUCCEEDED(link->GetWorkingDirectory(buf, MAX_PATH))) l.workingDir = buf;
            if (SUCCEEDED(link->GetDescription(buf, MAX_PATH))) l.description = buf;
            buf[0] = '\0';
            if (SUCCEEDED(link->GetArguments(buf, MAX_PATH))) l.arguments = buf;
            buf[0] = '\0';
            if (SUCCEEDED(link->GetIconLocation(buf, MAX_PATH, &l.iconIndex))) l.iconPath = buf;
            link->GetShowCmd(&l.showCommand);
            link->GetHotkey(&l.hotkey);
        }
        file->Release();
    }
    link->Release();
    return l;
}

// A link of the installer carries target, working directory and description only.
void ExpectNothingElseSet(const Link& l, const std::string& which) {
    EXPECT_EQ(l.arguments, "") << which;
    EXPECT_EQ(l.iconPath, "") << which;
    EXPECT_EQ(l.iconIndex, 0) << which;
    EXPECT_EQ(l.showCommand, SW_SHOWNORMAL) << which;
    EXPECT_EQ(l.hotkey, 0) << which;
}

// The four links of the Start-Menu group and the desktop link of an install into folder.
void ExpectAllLinks(const std::string& folder) {
    const std::string target = folder + "\\";
    const std::string group = SpecialFolder(CSIDL_COMMON_PROGRAMS) + "\\Kestrune\\";
    struct Row {
        const char* link;
        const char* file;
    };
    for (Row row : {Row{"Kestrune", "KSRN.EXE"}, Row{"License", "LICENSE.TXT"}, Row{"Order", "ORDER.HTM"},
                    Row{"Bestellung", "BESTELL.HTM"}}) {
        Link l = ReadLink(group + row.link + ".lnk");
        EXPECT_TRUE(l.loaded) << row.link;
        EXPECT_EQ(l.target, target + row.file) << row.link;
        EXPECT_EQ(l.workingDir, folder) << row.link;
        EXPECT_EQ(l.description, row.link);
        ExpectNothingElseSet(l, row.link);
    }
    Link desk = ReadLink(SpecialFolder(CSIDL_DESKTOPDIRECTORY) + "\\Kestrune.lnk");
    EXPECT_TRUE(desk.loaded);
    EXPECT_EQ(desk.target, target + "KSRN.EXE");
    ExpectNothingElseSet(desk, "desktop");
}

// Every test starts from a machine without an earlier installation and cleans up after itself.
class SetupE2E : public ::testing::Test {
protected:
    static std::string installer;
    static std::string installerWithoutRecord;   // as made before installers carried the record

    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        // Nothing runs that would put a link into the home folder of whoever runs the tests.
        ASSERT_EQ(DesktopOutsideBuildTree(), "");
        CleanMachine();
        CreateDirectoryA(kWork, nullptr);
        installer = std::string(kWork) + "\\Setup.exe";
        installerWithoutRecord = std::string(kWork) + "\\NoRecord.exe";
        for (const std::string* exe : {&installer, &installerWithoutRecord}) {
            DWORD code = 1;
            ASSERT_TRUE(RunAndWait(Quote(kMksetup) + " build " + Quote(kSample) + " -o " + Quote(*exe) + " --stub " +
                                       Quote(kStub) + (exe == &installerWithoutRecord ? " --no-record" : ""),
                                   &code));
            ASSERT_EQ(code, 0u) << "mksetup build failed";
        }
    }
    static void TearDownTestSuite() {
        CleanMachine();
        RemoveTree(kWork);
        CoUninitialize();
    }
    // Right after an installation the group folder sometimes survives one removal under wine
    // (something still holds it for a moment), so the cleaning is repeated until the group and
    // the desktop link are gone.
    static void CleanMachine() {
        bool clean = pilot::WaitFor([] {
            CleanMachineOnce();
            return !FileExists(Group()) && !FileExists(SpecialFolder(CSIDL_PROGRAMS) + "\\Kestrune") &&
                   !FileExists(DesktopLink());
        }, 10000);
        EXPECT_TRUE(clean) << "an earlier installation's shortcuts could not be removed";
    }
    static void CleanMachineOnce() {
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Kestrune");
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, kSetupView, 0);
        RemoveTree(SpecialFolder(CSIDL_COMMON_PROGRAMS) + "\\Kestrune");
        RemoveTree(SpecialFolder(CSIDL_PROGRAMS) + "\\Kestrune");
        DeleteFileA((SpecialFolder(CSIDL_DESKTOPDIRECTORY) + "\\Kestrune.lnk").c_str());
        // The folder a first installation proposes must not exist yet (an earlier run or a
        // demonstration in the same prefix may have left it).
        RemoveTree(RegString(HKEY_LOCAL_MACHINE, kSystemKey, "ProgramFilesDir") + "\\Kestrune");
    }
    void TearDown() override {
        if (setup.handle) pilot::Kill(setup);
    }

    HWND Launch(const std::string& exe) {
        EXPECT_TRUE(pilot::Start(Quote(exe), &setup, kWork));
        HWND dialog = pilot::WaitDialog(setup, kCaption, kTimeout);
        EXPECT_NE(dialog, nullptr) << "the setup dialog did not appear";
        return dialog;
    }
    DWORD ExitCode() {
        DWORD code = 12345;
        EXPECT_TRUE(pilot::WaitExit(setup, kTimeout, &code)) << "setup did not end";
        CloseHandle(setup.handle);
        setup.handle = nullptr;
        return code;
    }
    // Sets a check box by clicking it (so that the dialog is told), unless it already is so.
    void SetBox(HWND dialog, int id, bool checked) {
        if (pilot::IsChecked(dialog, id) != checked) pilot::Click(dialog, id);
        EXPECT_TRUE(pilot::WaitFor([&] { return pilot::IsChecked(dialog, id) == checked; }, 5000)) << id;
    }
    // Presses OK and expects the success message and the end of the program.
    void ExpectInstalled(HWND dialog) {
        pilot::Click(dialog, IDC_INSTALL);
        pilot::MessageBoxInfo box;
        ASSERT_TRUE(pilot::WaitMessageBox(setup, dialog, kTimeout, &box));
        EXPECT_EQ(box.text, "Kestrune has been successfully installed.");
        ASSERT_TRUE(pilot::Dismiss(box));
        EXPECT_EQ(ExitCode(), 0u);
    }
    // Presses OK and expects an error message; the dialog stays open.
    pilot::MessageBoxInfo ExpectFailure(HWND dialog) {
        pilot::Click(dialog, IDC_INSTALL);
        pilot::MessageBoxInfo box;
        EXPECT_TRUE(pilot::WaitMessageBox(setup, dialog, kTimeout, &box));
        EXPECT_TRUE(pilot::Dismiss(box));
        EXPECT_TRUE(IsWindow(dialog));
        return box;
    }
    std::vector<std::string> Texts(HWND dialog) {
        std::vector<std::string> texts;
        for (int id : {IDC_FOLDER_LABEL, IDC_EXIT, IDC_LANGUAGE_GROUP, IDC_START_MENU, IDC_DESKTOP, IDC_OTHER_LANGUAGES})
            texts.push_back(pilot::ControlText(dialog, id));
        return texts;
    }
    static std::string Group() { return SpecialFolder(CSIDL_COMMON_PROGRAMS) + "\\Kestrune"; }
    static std::string DesktopLink() { return SpecialFolder(CSIDL_DESKTOPDIRECTORY) + "\\Kestrune.lnk"; }

    bool NoMessageBoxFor(HWND dialog, DWORD ms) {
        pilot::MessageBoxInfo box;
        return !pilot::WaitMessageBox(setup, dialog, ms, &box);
    }

    pilot::Process setup;
};

std::string SetupE2E::installer;
std::string SetupE2E::installerWithoutRecord;

TEST_F(SetupE2E, DesktopFolderLiesInTheBuildTree) {
    EXPECT_EQ(DesktopOutsideBuildTree(), "");
}

TEST_F(SetupE2E, FirstInstallationDrivenThroughTheDialog) {
    // A running product window is asked to go before the dialog shows.
    pilot::Process product;
    ASSERT_TRUE(pilot::Start(Quote(kSample + "\\KSRN.EXE"), &product));
    ASSERT_TRUE(pilot::WaitFor([] { return FindWindowA("Kestrune", nullptr) != nullptr; }, kTimeout));

    HWND dialog = Launch(installer);
    ASSERT_NE(dialog, nullptr);
    DWORD productCode = 0;
    EXPECT_TRUE(pilot::WaitExit(product, 10000, &productCode)) << "the product window was not closed";
    EXPECT_EQ(FindWindowA("Kestrune", nullptr), nullptr);
    pilot::Kill(product);

    EXPECT_EQ(pilot::WindowText(dialog), kCaption);
    EXPECT_EQ(pilot::ControlText(dialog, IDC_TITLE), "Kestrune  3.87");
    std::string proposed = pilot::ControlText(dialog, IDC_FOLDER);
    EXPECT_EQ(proposed, RegString(HKEY_LOCAL_MACHINE, kSystemKey, "ProgramFilesDir") + "\\Kestrune");
    if (SystemIs64Bit()) {
        // On 64-bit Windows the 32-bit program's folder is "C:\Program Files (x86)": its view's
        // "ProgramFilesDir" is the 64-bit view's "ProgramFilesDir (x86)".
        const std::string x86 = RegString(HKEY_LOCAL_MACHINE, kSystemKey, "ProgramFilesDir (x86)", KEY_WOW64_64KEY);
        const std::string native = RegString(HKEY_LOCAL_MACHINE, kSystemKey, "ProgramFilesDir", KEY_WOW64_64KEY);
        EXPECT_EQ(proposed, (kSetupView == KEY_WOW64_32KEY ? x86 : native) + "\\Kestrune");
    }
    EXPECT_TRUE(pilot::IsChecked(dialog, IDC_START_MENU));
    EXPECT_TRUE(pilot::IsChecked(dialog, IDC_DESKTOP));
    EXPECT_TRUE(pilot::IsChecked(dialog, IDC_GERMAN));
    EXPECT_TRUE(pilot::IsChecked(dialog, IDC_ENGLISH));
    EXPECT_TRUE(pilot::IsChecked(dialog, IDC_OTHER_LANGUAGES));
    EXPECT_EQ(pilot::ControlText(dialog, IDC_FOLDER_LABEL), "Install to:");
    EXPECT_EQ(pilot::ControlText(dialog, IDC_EXIT), "Exit");
    EXPECT_EQ(pilot::ControlText(dialog, IDC_LANGUAGE_GROUP), "Language");
    EXPECT_EQ(pilot::ControlText(dialog, IDC_START_MENU), "Put entry to Start Menu");
    EXPECT_EQ(pilot::ControlText(dialog, IDC_DESKTOP), "Put icon to Desktop");
    EXPECT_EQ(pilot::ControlText(dialog, IDC_OTHER_LANGUAGES), "Additional languages");
    EXPECT_FALSE(pilot::IsVisible(dialog, IDC_STATUS));
    pilot::SaveWindowBitmap(dialog, std::string(KSRN_BUILD_DIR) + "/setup-dialog.bmp");

    // German only: the texts switch at once.
    const std::string folder = std::string(kWork) + "\\Program Files\\Kestrune";
    pilot::SetControlText(dialog, IDC_FOLDER, folder);
    pilot::Click(dialog, IDC_ENGLISH);
    pilot::Click(dialog, IDC_OTHER_LANGUAGES);
    EXPECT_TRUE(pilot::WaitFor([&] { return pilot::ControlText(dialog, IDC_FOLDER_LABEL) == "Zielpfad:"; }, 5000));
    EXPECT_EQ(pilot::ControlText(dialog, IDC_EXIT), "Beenden");
    EXPECT_FALSE(pilot::IsChecked(dialog, IDC_ENGLISH));
    EXPECT_FALSE(pilot::IsChecked(dialog, IDC_OTHER_LANGUAGES));

    pilot::Click(dialog, IDC_INSTALL);
    pilot::MessageBoxInfo box;
    ASSERT_TRUE(pilot::WaitMessageBox(setup, dialog, kTimeout, &box));
    EXPECT_EQ(box.caption, "  Setup ");
    EXPECT_EQ(box.text, "Kestrune has been successfully installed.");   // English also in German
    ASSERT_TRUE(pilot::Dismiss(box));
    EXPECT_EQ(ExitCode(), 0u);

    // The installed tree: German and language-neutral files, byte for byte, with their times.
    const std::string target = folder + "\\";
    for (const char* name : {"KSRN.EXE", "UnInst.exe", "KSRN_DE.HLP", "LICENSE.TXT", "ORDER.HTM", "BESTELL.HTM",
                             "KSRNZIP.SET", "Vorlagen\\Beispiel.ksv", "Vorlagen\\Leer.ksv"}) {
        std::string installed = target + name, source = kSample + "\\" + name;
        EXPECT_EQ(ReadAll(installed), ReadAll(source)) << name;
        WIN32_FILE_ATTRIBUTE_DATA a, b;
        ASSERT_TRUE(GetFileAttributesExA(installed.c_str(), GetFileExInfoStandard, &a)) << name;
        ASSERT_TRUE(GetFileAttributesExA(source.c_str(), GetFileExInfoStandard, &b)) << name;
        // DOS times have two-second steps.
        ULONGLONG ta = ((ULONGLONG)a.ftLastWriteTime.dwHighDateTime << 32) | a.ftLastWriteTime.dwLowDateTime;
        ULONGLONG tb = ((ULONGLONG)b.ftLastWriteTime.dwHighDateTime << 32) | b.ftLastWriteTime.dwLowDateTime;
        EXPECT_LE((ta > tb ? ta - tb : tb - ta), 20000000ull) << name;
    }
    EXPECT_FALSE(FileExists(target + "KSRN_US.HLP"));
    EXPECT_FALSE(FileExists(target + "KSRN_FR.HLP"));

    EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\Kestrune", "Dir"), folder);
    EXPECT_EQ(RegClass(HKEY_CURRENT_USER, "Software\\Kestrune"), folder);
    EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName"), "Kestrune");
    EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString"), "\"" + target + "UnInst.exe\"");
    // In the program's own view only: where the system's list of programs looks for its kind.
    if (SystemIs64Bit()) {
        EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName", kOtherView), "<no key>");
    }

    ExpectAllLinks(folder);

    char language[16] = "";
    GetPrivateProfileStringA("Kestrune", "Language", "", language, sizeof language, (target + "KSRN.INI").c_str());
    EXPECT_STREQ(language, "DE");

    // A second run proposes the first folder and finds its languages: only the German help file.
    dialog = Launch(installer);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(pilot::ControlText(dialog, IDC_FOLDER), folder);
    EXPECT_FALSE(pilot::IsChecked(dialog, IDC_START_MENU));
    EXPECT_FALSE(pilot::IsChecked(dialog, IDC_DESKTOP));
    EXPECT_TRUE(pilot::IsChecked(dialog, IDC_GERMAN));
    EXPECT_FALSE(pilot::IsChecked(dialog, IDC_ENGLISH));
    EXPECT_TRUE(pilot::IsChecked(dialog, IDC_OTHER_LANGUAGES));
    EXPECT_EQ(pilot::ControlText(dialog, IDC_FOLDER_LABEL), "Zielpfad:");
    pilot::Command(dialog, IDC_EXIT);   // Exit
    EXPECT_EQ(ExitCode(), 0u);
    CleanMachine();
}

TEST_F(SetupE2E, EmptyFolderDoesNothingAndEscInstallsNothing) {
    HWND dialog = Launch(installer);
    ASSERT_NE(dialog, nullptr);
    pilot::SetControlText(dialog, IDC_FOLDER, "");
    pilot::Click(dialog, IDC_INSTALL);
    EXPECT_TRUE(NoMessageBoxFor(dialog, 1500));
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_TRUE(pilot::IsVisible(dialog, IDC_START_MENU));
    pilot::Command(dialog, IDC_EXIT);   // Esc sends the same command as Exit
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\Kestrune", "Dir"), "<no key>");
}

TEST_F(SetupE2E, UncreatableFolderShowsTheMessageAndStaysOpen) {
    HWND dialog = Launch(installer);
    ASSERT_NE(dialog, nullptr);
    const std::string folder = "Q:\\nowhere\\Kestrune";
    pilot::SetControlText(dialog, IDC_FOLDER, folder);
    pilot::Click(dialog, IDC_INSTALL);
    pilot::MessageBoxInfo box;
    ASSERT_TRUE(pilot::WaitMessageBox(setup, dialog, kTimeout, &box));
    EXPECT_EQ(box.caption, folder);
    EXPECT_EQ(box.text, "Cannot create path.");
    ASSERT_TRUE(pilot::Dismiss(box));
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_TRUE(pilot::IsVisible(dialog, IDC_START_MENU));
    EXPECT_TRUE(pilot::IsVisible(dialog, IDC_DESKTOP));
    pilot::Command(dialog, IDC_EXIT);
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\Kestrune", "Dir"), "<no key>");
}

// Without the record nothing tells the damage before the entry's own checksum does.
TEST_F(SetupE2E, DamagedInstallerWithoutRecordNamesTheEntryAndStaysOpen) {
    std::vector<char> bytes = ReadAll(installerWithoutRecord);
    ASSERT_GT(bytes.size(), 100u);
    // A third into the archive lies inside the program's packed data, the largest entry.
    size_t stub = ReadAll(kStub).size();
    bytes[stub + (bytes.size() - stub) / 3] ^= 0x55;
    std::string damaged = std::string(kWork) + "\\Damaged.exe";
    FILE* f = fopen(damaged.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);

    HWND dialog = Launch(damaged);
    ASSERT_NE(dialog, nullptr);
    const std::string folder = std::string(kWork) + "\\Damaged";
    pilot::SetControlText(dialog, IDC_FOLDER, folder);
    pilot::Click(dialog, IDC_INSTALL);
    pilot::MessageBoxInfo box;
    ASSERT_TRUE(pilot::WaitMessageBox(setup, dialog, kTimeout, &box));
    EXPECT_EQ(box.text, "Cannot install file.");
    EXPECT_FALSE(box.caption.empty());
    EXPECT_EQ(box.caption.find(':'), std::string::npos) << "the entry's name, not a full path: " << box.caption;
    ASSERT_TRUE(pilot::Dismiss(box));
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_TRUE(pilot::IsVisible(dialog, IDC_STATUS));   // the status line stays after a failed extraction
    EXPECT_FALSE(FileExists(folder + "\\" + box.caption));
    pilot::Command(dialog, IDC_EXIT);
    EXPECT_EQ(ExitCode(), 0u);
    CleanMachine();
}

// The longest name the install appends to the folder is a document of the Start-Menu links
// ("LICENSE.TXT", "BESTELL.HTM": 11 characters): with its backslash, a folder of 247 characters
// makes a 259-character path, the longest that a path buffer holds.
const size_t kLongestFolder = 259 - 1 - 11;

std::string FolderOfLength(size_t length) {
    std::string folder = std::string(kWork) + "\\";
    return folder + std::string(length - folder.size(), 'f');
}

TEST_F(SetupE2E, FolderTooLongForItsLinksAndUninstallEntryIsRefused) {
    HWND dialog = Launch(installer);
    ASSERT_NE(dialog, nullptr);
    const std::string cases[] = {
        FolderOfLength(kLongestFolder + 1),
        FolderOfLength(kLongestFolder + 1) + "\\",   // the backslash that is there counts once
        FolderOfLength(258),
        FolderOfLength(259),
        FolderOfLength(300),   // longer than the field's text is read: cut, it would name another folder
    };
    for (const std::string& folder : cases) {
        SCOPED_TRACE(folder.size());
        pilot::SetControlText(dialog, IDC_FOLDER, folder);
        ASSERT_EQ(pilot::ControlText(dialog, IDC_FOLDER), folder);
        pilot::Click(dialog, IDC_INSTALL);
        pilot::MessageBoxInfo box;
        ASSERT_TRUE(pilot::WaitMessageBox(setup, dialog, kTimeout, &box));
        EXPECT_EQ(box.text, "Cannot create path.");
        EXPECT_FALSE(box.caption.empty());
        EXPECT_EQ(folder.compare(0, box.caption.size(), box.caption), 0) << box.caption;
        ASSERT_TRUE(pilot::Dismiss(box));
        EXPECT_TRUE(IsWindow(dialog));
        EXPECT_TRUE(pilot::IsVisible(dialog, IDC_START_MENU));
        EXPECT_TRUE(pilot::IsVisible(dialog, IDC_DESKTOP));
        // Nothing created: not the folder, nor any shorter folder that a cut text would name.
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA((std::string(kWork) + "\\f*").c_str(), &found);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << found.cFileName;
        if (h != INVALID_HANDLE_VALUE) FindClose(h);
        EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\Kestrune", "Dir"), "<no key>");
    }
    pilot::Command(dialog, IDC_EXIT);
    EXPECT_EQ(ExitCode(), 0u);
}

const std::vector<std::string> kEnglish = {"Install to:", "Exit", "Language", "Put entry to Start Menu",
                                          "Put icon to Desktop", "Additional languages"};
const std::vector<std::string> kGerman = {"Zielpfad:", "Beenden", "Sprache", "Programmgruppe erstellen",
                                         "Desktop-Icon erstellen", "Weitere Sprachen"};

// Each option alone decides its shortcuts; the rest of the installation is the same.
TEST_F(SetupE2E, OptionBoxesDecideTheGroupAndTheDesktopLinkAlone) {
    struct Case {
        const char* name;
        bool startMenu, desktop;
    } cases[] = {
        {"Start Menu unchecked", false, true},
        {"Desktop unchecked", true, false},
        {"both unchecked", false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CleanMachine();
        const std::string folder = std::string(kWork) + "\\Options" + std::to_string(n++);
        HWND dialog = Launch(installer);
        ASSERT_NE(dialog, nullptr);
        pilot::SetControlText(dialog, IDC_FOLDER, folder);
        SetBox(dialog, IDC_START_MENU, c.startMenu);
        SetBox(dialog, IDC_DESKTOP, c.desktop);
        ExpectInstalled(dialog);

        EXPECT_EQ(FileExists(Group()), c.startMenu);
        EXPECT_EQ(FileExists(Group() + "\\Kestrune.lnk"), c.startMenu);
        EXPECT_EQ(FileExists(DesktopLink()), c.desktop);
        const std::string target = folder + "\\";
        for (const char* name : {"KSRN.EXE", "UnInst.exe", "KSRN_DE.HLP", "KSRN_US.HLP", "BESTELL.HTM"})
            EXPECT_EQ(ReadAll(target + name), ReadAll(kSample + "\\" + name)) << name;
        EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\Kestrune", "Dir"), folder);
        EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString"), "\"" + target + "UnInst.exe\"");
        RemoveTree(folder);
    }
    CleanMachine();
}

// The German order page gets its link only when "Deutsch" is checked at OK; an OK without it
// clears the page for the rest of the run, also when a later OK has it checked. The failed first
// OK is then retried and installs.
TEST_F(SetupE2E, GermanOrderPageFollowsDeutschAtOk) {
    const std::string group = Group() + "\\";
    {
        SCOPED_TRACE("one OK without Deutsch");
        const std::string folder = std::string(kWork) + "\\NoGerman";
        HWND dialog = Launch(installer);
        ASSERT_NE(dialog, nullptr);
        pilot::SetControlText(dialog, IDC_FOLDER, folder);
        SetBox(dialog, IDC_GERMAN, false);
        ExpectInstalled(dialog);
        EXPECT_TRUE(FileExists(folder + "\\BESTELL.HTM"));   // installed, yet without a link
        EXPECT_FALSE(FileExists(folder + "\\KSRN_DE.HLP"));
        EXPECT_TRUE(FileExists(group + "Order.lnk"));
        EXPECT_FALSE(FileExists(group + "Bestellung.lnk"));
        CleanMachine();
        RemoveTree(folder);
    }
    {
        SCOPED_TRACE("a failed OK without Deutsch, then an OK with it");
        const std::string folder = std::string(kWork) + "\\Later";
        HWND dialog = Launch(installer);
        ASSERT_NE(dialog, nullptr);
        SetBox(dialog, IDC_GERMAN, false);
        const std::string nowhere = "Q:\\nowhere\\Kestrune";
        pilot::SetControlText(dialog, IDC_FOLDER, nowhere);
        pilot::MessageBoxInfo box = ExpectFailure(dialog);
        EXPECT_EQ(box.text, "Cannot create path.");
        EXPECT_EQ(box.caption, nowhere);
        SetBox(dialog, IDC_GERMAN, true);
        pilot::SetControlText(dialog, IDC_FOLDER, folder);
        ExpectInstalled(dialog);
        EXPECT_TRUE(FileExists(folder + "\\KSRN_DE.HLP"));   // the second OK read "Deutsch" checked
        EXPECT_TRUE(FileExists(folder + "\\BESTELL.HTM"));
        EXPECT_TRUE(FileExists(group + "Order.lnk"));
        EXPECT_FALSE(FileExists(group + "Bestellung.lnk"));
        EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\Kestrune", "Dir"), folder);
        CleanMachine();
        RemoveTree(folder);
    }
}

// A failed extraction: the folder is recorded, the uninstall entry is not, the options stay hidden
// behind the status line with the last entry's name. The retry after the cause is gone installs,
// with the shortcuts of the hidden but still checked options.
TEST_F(SetupE2E, FailedExtractionLeavesItsStateAndARetryInstalls) {
    const std::string folder = std::string(kWork) + "\\Blocked";
    const std::string blocker = folder + "\\KSRN.EXE";   // a folder where the program goes
    CreateDirectoryA(folder.c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryA(blocker.c_str(), nullptr));
    HWND dialog = Launch(installer);
    ASSERT_NE(dialog, nullptr);
    pilot::SetControlText(dialog, IDC_FOLDER, folder);
    ASSERT_TRUE(pilot::IsChecked(dialog, IDC_START_MENU));
    ASSERT_TRUE(pilot::IsChecked(dialog, IDC_DESKTOP));
    pilot::MessageBoxInfo box = ExpectFailure(dialog);
    EXPECT_EQ(box.text, "Cannot install file.");
    EXPECT_EQ(box.caption, blocker);

    EXPECT_FALSE(pilot::IsVisible(dialog, IDC_START_MENU));
    EXPECT_FALSE(pilot::IsVisible(dialog, IDC_DESKTOP));
    EXPECT_TRUE(pilot::IsVisible(dialog, IDC_STATUS));
    EXPECT_EQ(pilot::ControlText(dialog, IDC_STATUS), "KSRN.EXE");
    for (int id : {IDC_INSTALL, IDC_EXIT, IDC_BROWSE, IDC_TITLE, IDC_FOLDER_LABEL, IDC_FOLDER, IDC_LANGUAGE_GROUP,
                   IDC_GERMAN, IDC_ENGLISH, IDC_OTHER_LANGUAGES})
        EXPECT_TRUE(pilot::IsVisible(dialog, id)) << id;
    EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\Kestrune", "Dir"), folder);
    EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName"), "<no key>");
    EXPECT_FALSE(FileExists(Group()));
    EXPECT_FALSE(FileExists(DesktopLink()));
    EXPECT_FALSE(FileExists(folder + "\\KSRN.INI"));

    ASSERT_TRUE(RemoveDirectoryA(blocker.c_str()));
    ExpectInstalled(dialog);
    EXPECT_EQ(ReadAll(blocker), ReadAll(kSample + "\\KSRN.EXE"));
    EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString"), "\"" + folder + "\\UnInst.exe\"");
    EXPECT_TRUE(FileExists(Group() + "\\Kestrune.lnk"));
    EXPECT_TRUE(FileExists(DesktopLink()));
    CleanMachine();
    RemoveTree(folder);
}

TEST_F(SetupE2E, GermanDialogShowsTheGermanFolderMessage) {
    HWND dialog = Launch(installer);
    ASSERT_NE(dialog, nullptr);
    SetBox(dialog, IDC_ENGLISH, false);   // "Deutsch" alone: German texts
    ASSERT_TRUE(pilot::WaitFor([&] { return Texts(dialog) == kGerman; }, 5000));
    const std::string nowhere = "Q:\\nirgends\\Kestrune";
    pilot::SetControlText(dialog, IDC_FOLDER, nowhere);
    pilot::MessageBoxInfo box = ExpectFailure(dialog);
    EXPECT_EQ(box.text, "Kann nicht Verzeichnis erstellen.");
    EXPECT_EQ(box.caption, nowhere);
    EXPECT_TRUE(pilot::IsVisible(dialog, IDC_START_MENU));
    EXPECT_TRUE(pilot::IsVisible(dialog, IDC_DESKTOP));
    EXPECT_FALSE(pilot::IsVisible(dialog, IDC_STATUS));
    EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\Kestrune", "Dir"), "<no key>");
    pilot::Command(dialog, IDC_EXIT);
    EXPECT_EQ(ExitCode(), 0u);
}

TEST_F(SetupE2E, LongestFolderThatFitsGetsItsLinksAndUninstallEntry) {
    // A product without subfolders, so that every entry's path fits beside the long folder.
    const std::string product = std::string(kWork) + "\\flat-product";
    CreateDirectoryA(product.c_str(), nullptr);
    for (const char* name : {"KSRN.EXE", "UnInst.exe", "LICENSE.TXT", "ORDER.HTM", "BESTELL.HTM"}) {
        ASSERT_TRUE(CopyFileA((kSample + "\\" + name).c_str(), (product + "\\" + name).c_str(), FALSE)) << name;
    }
    const std::string flat = std::string(kWork) + "\\Flat.exe";
    DWORD code = 1;
    ASSERT_TRUE(RunAndWait(Quote(kMksetup) + " build " + Quote(product) + " -o " + Quote(flat) + " --stub " + Quote(kStub), &code));
    ASSERT_EQ(code, 0u);

    HWND dialog = Launch(flat);
    ASSERT_NE(dialog, nullptr);
    const std::string folder = FolderOfLength(kLongestFolder);
    ASSERT_EQ(folder.size(), 247u);
    pilot::SetControlText(dialog, IDC_FOLDER, folder);
    pilot::Click(dialog, IDC_ENGLISH);   // German alone, so that the INI file records a language
    pilot::Click(dialog, IDC_OTHER_LANGUAGES);
    EXPECT_TRUE(pilot::WaitFor([&] { return pilot::ControlText(dialog, IDC_FOLDER_LABEL) == "Zielpfad:"; }, 5000));
    pilot::Click(dialog, IDC_INSTALL);
    pilot::MessageBoxInfo box;
    ASSERT_TRUE(pilot::WaitMessageBox(setup, dialog, kTimeout, &box));
    EXPECT_EQ(box.text, "Kestrune has been successfully installed.");
    ASSERT_TRUE(pilot::Dismiss(box));
    EXPECT_EQ(ExitCode(), 0u);

    const std::string target = folder + "\\";
    EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString"), "\"" + target + "UnInst.exe\"");
    ExpectAllLinks(folder);
    char language[16] = "";
    GetPrivateProfileStringA("Kestrune", "Language", "", language, sizeof language, (target + "KSRN.INI").c_str());
    EXPECT_STREQ(language, "DE");
    CleanMachine();
    RemoveTree(folder);
    RemoveTree(product);
}

// Mouse clicks on the language boxes, as a person makes them, reach the dialog and switch its
// texts at once.
TEST_F(SetupE2E, MouseClicksOnTheLanguageBoxesSwitchTheTexts) {
    HWND dialog = Launch(installer);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(Texts(dialog), kEnglish);
    ASSERT_TRUE(pilot::MouseClick(dialog, IDC_ENGLISH));   // English off, Deutsch on: German
    EXPECT_TRUE(pilot::WaitFor([&] { return Texts(dialog) == kGerman; }, 5000));
    EXPECT_FALSE(pilot::IsChecked(dialog, IDC_ENGLISH));
    EXPECT_TRUE(pilot::IsChecked(dialog, IDC_GERMAN));
    ASSERT_TRUE(pilot::MouseClick(dialog, IDC_GERMAN));   // Deutsch off too: English comes back on
    EXPECT_TRUE(pilot::WaitFor([&] { return Texts(dialog) == kEnglish; }, 5000));
    EXPECT_FALSE(pilot::IsChecked(dialog, IDC_GERMAN));
    EXPECT_TRUE(pilot::IsChecked(dialog, IDC_ENGLISH));
    pilot::Command(dialog, IDC_EXIT);
    EXPECT_EQ(ExitCode(), 0u);
}

// Everything an installation leaves, to compare two installations made the same way.
struct Installation {
    std::string caption, text;
    DWORD exitCode = 12345;
    std::map<std::string, std::vector<char>> files;
    std::map<std::string, std::string> times, attributes;
    std::map<std::string, std::string> registry, links;
    std::string language;
};

void ListFiles(const std::string& dir, const std::string& rel, std::vector<std::string>* out) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = fd.cFileName;
        if (name == "." || name == "..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ListFiles(dir + "\\" + name, rel + name + "\\", out);
        } else {
            out->push_back(rel + name);
        }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

class SignedInstallerE2E : public SetupE2E {
protected:
    Installation InstallWithDefaults(const std::string& exe, const std::string& folder) {
        Installation r;
        HWND dialog = Launch(exe);
        if (!dialog) return r;
        pilot::SetControlText(dialog, IDC_FOLDER, folder);
        pilot::Click(dialog, IDC_INSTALL);
        pilot::MessageBoxInfo box;
        EXPECT_TRUE(pilot::WaitMessageBox(setup, dialog, kTimeout, &box));
        r.caption = box.caption;
        r.text = box.text;
        EXPECT_TRUE(pilot::Dismiss(box));
        r.exitCode = ExitCode();
        std::vector<std::string> names;
        ListFiles(folder, "", &names);
        for (const std::string& n : names) {
            std::string full = folder + "\\" + n;
            r.files[n] = ReadAll(full);
            WIN32_FILE_ATTRIBUTE_DATA a;
            if (GetFileAttributesExA(full.c_str(), GetFileExInfoStandard, &a)) {
                r.times[n] = std::to_string(((ULONGLONG)a.ftLastWriteTime.dwHighDateTime << 32) |
                                            a.ftLastWriteTime.dwLowDateTime);
                r.attributes[n] = std::to_string(a.dwFileAttributes);
            }
        }
        r.registry["Dir"] = RegString(HKEY_CURRENT_USER, "Software\\Kestrune", "Dir");
        r.registry["class"] = RegClass(HKEY_CURRENT_USER, "Software\\Kestrune");
        r.registry["DisplayName"] = RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName");
        r.registry["UninstallString"] = RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString");
        const std::string group = SpecialFolder(CSIDL_COMMON_PROGRAMS) + "\\Kestrune\\";
        for (const char* link : {"Kestrune", "License", "Order", "Bestellung"}) {
            Link l = ReadLink(group + link + ".lnk");
            r.links[link] = l.loaded ? l.target + "|" + l.workingDir + "|" + l.description : "<none>";
        }
        Link desk = ReadLink(SpecialFolder(CSIDL_DESKTOPDIRECTORY) + "\\Kestrune.lnk");
        r.links["desktop"] = desk.loaded ? desk.target + "|" + desk.workingDir : "<none>";
        char language[16] = "";
        GetPrivateProfileStringA("Kestrune", "Language", "", language, sizeof language,
                                 (folder + "\\KSRN.INI").c_str());
        r.language = language;
        return r;
    }

    // OK on a damaged installer: the refusal, in the dialog's language, and nothing created.
    void ExpectRefused(const std::string& exe, bool german) {
        HWND dialog = Launch(exe);
        ASSERT_NE(dialog, nullptr);
        const std::string folder = std::string(kWork) + "\\Refused";
        pilot::SetControlText(dialog, IDC_FOLDER, folder);
        if (german) {
            pilot::Click(dialog, IDC_ENGLISH);
            pilot::Click(dialog, IDC_OTHER_LANGUAGES);
            ASSERT_TRUE(pilot::WaitFor([&] { return pilot::ControlText(dialog, IDC_FOLDER_LABEL) == "Zielpfad:"; }, 5000));
        }
        pilot::Click(dialog, IDC_INSTALL);
        pilot::MessageBoxInfo box;
        ASSERT_TRUE(pilot::WaitMessageBox(setup, dialog, kTimeout, &box));
        EXPECT_EQ(box.caption, "  Setup ");
        EXPECT_EQ(box.text, german ? "Die Setup-Datei ist besch\xE4" "digt oder unvollst\xE4" "ndig. Bitte laden Sie sie erneut herunter."
                                   : "The setup file is damaged or incomplete. Please download it again.");
        ASSERT_TRUE(pilot::Dismiss(box));
        // The dialog stays as it was: option boxes shown, no status line, nothing created.
        EXPECT_TRUE(IsWindow(dialog));
        EXPECT_TRUE(pilot::IsVisible(dialog, IDC_START_MENU));
        EXPECT_TRUE(pilot::IsVisible(dialog, IDC_DESKTOP));
        EXPECT_FALSE(pilot::IsVisible(dialog, IDC_STATUS));
        EXPECT_FALSE(FileExists(folder));
        EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\Kestrune", "Dir"), "<no key>");
        EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName"), "<no key>");
        pilot::Command(dialog, IDC_EXIT);
        EXPECT_EQ(ExitCode(), 0u);
    }
};

TEST_F(SignedInstallerE2E, ASignedInstallerInstallsExactlyLikeTheUnsignedOne) {
    const std::string folder = std::string(kWork) + "\\Signed\\Kestrune";
    Installation unsignedRun = InstallWithDefaults(kSigning + "\\Unsigned.exe", folder);
    CleanMachine();
    RemoveTree(std::string(kWork) + "\\Signed");
    Installation signedRun = InstallWithDefaults(kSigning + "\\Signed.exe", folder);
    CleanMachine();
    RemoveTree(std::string(kWork) + "\\Signed");

    EXPECT_EQ(unsignedRun.text, "Kestrune has been successfully installed.");
    EXPECT_GE(unsignedRun.files.size(), 9u);
    EXPECT_EQ(signedRun.caption, unsignedRun.caption);
    EXPECT_EQ(signedRun.text, unsignedRun.text);
    EXPECT_EQ(signedRun.exitCode, unsignedRun.exitCode);
    EXPECT_TRUE(signedRun.files == unsignedRun.files);
    EXPECT_EQ(signedRun.times, unsignedRun.times);
    EXPECT_EQ(signedRun.attributes, unsignedRun.attributes);
    EXPECT_EQ(signedRun.registry, unsignedRun.registry);
    EXPECT_EQ(signedRun.links, unsignedRun.links);
    EXPECT_EQ(signedRun.language, unsignedRun.language);
    EXPECT_EQ(signedRun.registry["Dir"], folder);
}

TEST_F(SignedInstallerE2E, ASignedInstallerWithAFlippedByteIsRefusedAndInstallsNothing) {
    ExpectRefused(kSigning + "\\SignedDamaged.exe", false);
    ExpectRefused(kSigning + "\\SignedDamaged.exe", true);
}

TEST_F(SignedInstallerE2E, AFlippedBitInTheProgramImageIsRefusedAndInstallsNothing) {
    // A byte of the DOS stub's text: the damaged program still starts, and the record, which now
    // covers the image, must refuse it. The signature's own digest is not looked at here.
    std::vector<char> bytes = ReadAll(kSigning + "\\Signed.exe");
    ASSERT_GT(bytes.size(), 0x60u);
    ASSERT_EQ(std::string(&bytes[0x4E], 4), "This");
    bytes[0x50] ^= 0x01;
    const std::string damaged = std::string(kWork) + "\\ImageDamaged.exe";
    FILE* f = fopen(damaged.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    ExpectRefused(damaged, false);
}

TEST_F(SignedInstallerE2E, ACutInstallerIsRefusedAndInstallsNothing) {
    // A download cut in the middle of the archive: without the record a cut at a block's start
    // installed the entries before it and reported success.
    std::vector<char> bytes = ReadAll(kSigning + "\\Unsigned.exe");
    const size_t stub = ReadAll(kStub).size();
    ASSERT_GT(bytes.size(), stub + 1000);
    bytes.resize(stub + (bytes.size() - stub) / 2);
    const std::string cut = std::string(kWork) + "\\Cut.exe";
    FILE* f = fopen(cut.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    ExpectRefused(cut, false);
}

}  // namespace
