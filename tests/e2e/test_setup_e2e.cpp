// The real Setup.exe, made by mksetup from the sample product, run and driven as a person would.
#include <gtest/gtest.h>

#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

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

std::string RegString(HKEY root, const char* key, const char* value) {
    HKEY h;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return "<no key>";
    char buf[600];
    DWORD size = sizeof buf, type = 0;
    LONG r = RegQueryValueExA(h, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(h);
    if (r != ERROR_SUCCESS) return "<no value>";
    if (type != REG_SZ) return "<not REG_SZ>";
    return std::string(buf, size && buf[size - 1] == '\0' ? size - 1 : size);
}

std::string RegClass(HKEY root, const char* key) {
    HKEY h;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return "<no key>";
    char cls[600];
    DWORD size = sizeof cls;
    LONG r = RegQueryInfoKeyA(h, cls, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(h);
    return r == ERROR_SUCCESS ? std::string(cls, size) : "<no class>";
}

struct Link {
    bool loaded = false;
    std::string target, workingDir, description;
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
        }
        file->Release();
    }
    link->Release();
    return l;
}

// Every test starts from a machine without an earlier installation and cleans up after itself.
class SetupE2E : public ::testing::Test {
protected:
    static std::string installer;
    static std::string installerWithoutRecord;   // as made before installers carried the record

    static void SetUpTestSuite() {
        CoInitialize(nullptr);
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
    static void CleanMachine() {
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Kestrune");
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
        RemoveTree(SpecialFolder(CSIDL_COMMON_PROGRAMS) + "\\Kestrune");
        RemoveTree(SpecialFolder(CSIDL_PROGRAMS) + "\\Kestrune");
        DeleteFileA((SpecialFolder(CSIDL_DESKTOPDIRECTORY) + "\\Kestrune.lnk").c_str());
        // The folder a first installation proposes must not exist yet (an earlier run or a
        // demonstration in the same prefix may have left it).
        RemoveTree(RegString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir") +
                   "\\Kestrune");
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
    bool NoMessageBoxFor(HWND dialog, DWORD ms) {
        pilot::MessageBoxInfo box;
        return !pilot::WaitMessageBox(setup, dialog, ms, &box);
    }

    pilot::Process setup;
};

std::string SetupE2E::installer;
std::string SetupE2E::installerWithoutRecord;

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
    EXPECT_EQ(pilot::ControlText(dialog, 101), "Kestrune  3.87");
    std::string proposed = pilot::ControlText(dialog, 103);
    EXPECT_EQ(proposed, RegString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir") +
                            "\\Kestrune");
    EXPECT_TRUE(pilot::IsChecked(dialog, 105));
    EXPECT_TRUE(pilot::IsChecked(dialog, 106));
    EXPECT_TRUE(pilot::IsChecked(dialog, 201));
    EXPECT_TRUE(pilot::IsChecked(dialog, 202));
    EXPECT_TRUE(pilot::IsChecked(dialog, 203));
    EXPECT_EQ(pilot::ControlText(dialog, 102), "Install to:");
    EXPECT_EQ(pilot::ControlText(dialog, 2), "Exit");
    EXPECT_EQ(pilot::ControlText(dialog, 104), "Language");
    EXPECT_EQ(pilot::ControlText(dialog, 105), "Put entry to Start Menu");
    EXPECT_EQ(pilot::ControlText(dialog, 106), "Put icon to Desktop");
    EXPECT_EQ(pilot::ControlText(dialog, 203), "Additional languages");
    EXPECT_FALSE(pilot::IsVisible(dialog, 107));
    pilot::SaveWindowBitmap(dialog, std::string(KSRN_BUILD_DIR) + "/setup-dialog.bmp");

    // German only: the texts switch at once.
    const std::string folder = std::string(kWork) + "\\Program Files\\Kestrune";
    pilot::SetControlText(dialog, 103, folder);
    pilot::Click(dialog, 202);
    pilot::Click(dialog, 203);
    EXPECT_TRUE(pilot::WaitFor([&] { return pilot::ControlText(dialog, 102) == "Zielpfad:"; }, 5000));
    EXPECT_EQ(pilot::ControlText(dialog, 2), "Beenden");
    EXPECT_FALSE(pilot::IsChecked(dialog, 202));
    EXPECT_FALSE(pilot::IsChecked(dialog, 203));

    pilot::Click(dialog, 1);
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

    std::string group = SpecialFolder(CSIDL_COMMON_PROGRAMS) + "\\Kestrune\\";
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
    }
    Link desk = ReadLink(SpecialFolder(CSIDL_DESKTOPDIRECTORY) + "\\Kestrune.lnk");
    EXPECT_TRUE(desk.loaded);
    EXPECT_EQ(desk.target, target + "KSRN.EXE");

    char language[16] = "";
    GetPrivateProfileStringA("Kestrune", "Language", "", language, sizeof language, (target + "KSRN.INI").c_str());
    EXPECT_STREQ(language, "DE");

    // A second run proposes the first folder and finds its languages: only the German help file.
    dialog = Launch(installer);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(pilot::ControlText(dialog, 103), folder);
    EXPECT_FALSE(pilot::IsChecked(dialog, 105));
    EXPECT_FALSE(pilot::IsChecked(dialog, 106));
    EXPECT_TRUE(pilot::IsChecked(dialog, 201));
    EXPECT_FALSE(pilot::IsChecked(dialog, 202));
    EXPECT_TRUE(pilot::IsChecked(dialog, 203));
    EXPECT_EQ(pilot::ControlText(dialog, 102), "Zielpfad:");
    pilot::Command(dialog, 2);   // Exit
    EXPECT_EQ(ExitCode(), 0u);
    CleanMachine();
}

TEST_F(SetupE2E, EmptyFolderDoesNothingAndEscInstallsNothing) {
    HWND dialog = Launch(installer);
    ASSERT_NE(dialog, nullptr);
    pilot::SetControlText(dialog, 103, "");
    pilot::Click(dialog, 1);
    EXPECT_TRUE(NoMessageBoxFor(dialog, 1500));
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_TRUE(pilot::IsVisible(dialog, 105));
    pilot::Command(dialog, 2);   // Esc sends the same command as Exit
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\Kestrune", "Dir"), "<no key>");
}

TEST_F(SetupE2E, UncreatableFolderShowsTheMessageAndStaysOpen) {
    HWND dialog = Launch(installer);
    ASSERT_NE(dialog, nullptr);
    const std::string folder = "Q:\\nowhere\\Kestrune";
    pilot::SetControlText(dialog, 103, folder);
    pilot::Click(dialog, 1);
    pilot::MessageBoxInfo box;
    ASSERT_TRUE(pilot::WaitMessageBox(setup, dialog, kTimeout, &box));
    EXPECT_EQ(box.caption, folder);
    EXPECT_EQ(box.text, "Cannot create path.");
    ASSERT_TRUE(pilot::Dismiss(box));
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_TRUE(pilot::IsVisible(dialog, 105));
    EXPECT_TRUE(pilot::IsVisible(dialog, 106));
    pilot::Command(dialog, 2);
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
    pilot::SetControlText(dialog, 103, folder);
    pilot::Click(dialog, 1);
    pilot::MessageBoxInfo box;
    ASSERT_TRUE(pilot::WaitMessageBox(setup, dialog, kTimeout, &box));
    EXPECT_EQ(box.text, "Cannot install file.");
    EXPECT_FALSE(box.caption.empty());
    EXPECT_EQ(box.caption.find(':'), std::string::npos) << "the entry's name, not a full path: " << box.caption;
    ASSERT_TRUE(pilot::Dismiss(box));
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_TRUE(pilot::IsVisible(dialog, 107));   // the status line stays after a failed extraction
    EXPECT_FALSE(FileExists(folder + "\\" + box.caption));
    pilot::Command(dialog, 2);
    EXPECT_EQ(ExitCode(), 0u);
    CleanMachine();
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
        pilot::SetControlText(dialog, 103, folder);
        pilot::Click(dialog, 1);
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
        pilot::SetControlText(dialog, 103, folder);
        if (german) {
            pilot::Click(dialog, 202);
            pilot::Click(dialog, 203);
            ASSERT_TRUE(pilot::WaitFor([&] { return pilot::ControlText(dialog, 102) == "Zielpfad:"; }, 5000));
        }
        pilot::Click(dialog, 1);
        pilot::MessageBoxInfo box;
        ASSERT_TRUE(pilot::WaitMessageBox(setup, dialog, kTimeout, &box));
        EXPECT_EQ(box.caption, "  Setup ");
        EXPECT_EQ(box.text, german ? "Die Setup-Datei ist besch\xE4" "digt oder unvollst\xE4" "ndig. Bitte laden Sie sie erneut herunter."
                                   : "The setup file is damaged or incomplete. Please download it again.");
        ASSERT_TRUE(pilot::Dismiss(box));
        // The dialog stays as it was: option boxes shown, no status line, nothing created.
        EXPECT_TRUE(IsWindow(dialog));
        EXPECT_TRUE(pilot::IsVisible(dialog, 105));
        EXPECT_TRUE(pilot::IsVisible(dialog, 106));
        EXPECT_FALSE(pilot::IsVisible(dialog, 107));
        EXPECT_FALSE(FileExists(folder));
        EXPECT_EQ(RegString(HKEY_CURRENT_USER, "Software\\Kestrune", "Dir"), "<no key>");
        EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName"), "<no key>");
        pilot::Command(dialog, 2);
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
