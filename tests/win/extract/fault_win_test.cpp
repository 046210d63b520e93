// Faults of a run against the Windows file system (under wine): an existing file in use or
// read-only in the way, an installer that others may read but not write while the run reads it,
// a folder that cannot be created, and links below the installation folder.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "extract/driver.h"
#include "extract/selection.h"
#include "support/archive_bytes.h"
#include "support/immutable_file.h"
#include "support/tempdir.h"

using namespace testsupport;

namespace {

EntrySpec Entry(const std::string& name, const std::string& data) {
    EntrySpec e;
    e.name = name;
    e.data = FromString(data);
    return e;
}

struct Outcome {
    int result = -100;
    std::vector<std::string> failures;
};

void Record(void* owner, const char* caption) { static_cast<Outcome*>(owner)->failures.push_back(caption); }

struct WinFault : ::testing::Test {
    TempDir dir;
    std::string installer = dir / "Setup.exe";
    std::string target = dir / "target";

    void SetUp() override { MakeDirs(target); }

    void Write(const Bytes& archive) {
        Bytes image(512, 0x90);
        image[0] = 'M';
        image[1] = 'Z';
        WriteFile(installer, Concat(image, archive));
    }
    Outcome Extract(void (*status)(void*, const char*) = nullptr) {
        Outcome out;
        char folder[PathBufferSize];
        snprintf(folder, sizeof folder, "%s", target.c_str());
        ExtractReporter r{&out, status, Record};
        out.result = ExtractPayload(&r, installer.c_str(), folder, AllLanguages);
        return out;
    }
};

TEST_F(WinFault, FileInUseInTheWayStopsTheRunAndStays) {
    // An older file that a running program holds open without sharing can be neither deleted nor
    // rewritten: reported with its full path, the run ends after the entry, the file stays.
    std::string old = target + "\\KSRN.DLL";
    WriteFile(old, "older library");
    HANDLE inUse = CreateFileA(old.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(inUse, INVALID_HANDLE_VALUE);
    Write(StoredArchive({Entry("A.TXT", "first"), Entry("KSRN.DLL", "new library"), Entry("Z.TXT", "last")}));
    Outcome out = Extract();
    CloseHandle(inUse);
    EXPECT_EQ(out.result, ExtractStopped);
    EXPECT_EQ(out.failures, std::vector<std::string>{old});
    EXPECT_EQ(ReadText(old), "older library");
    EXPECT_EQ(ReadText(target + "\\A.TXT"), "first");
    EXPECT_FALSE(Exists(target + "\\Z.TXT"));
}

TEST_F(WinFault, ReadOnlyFileInTheWayStopsTheRunAndStays) {
    // The older file can be neither deleted nor rewritten: the run stops with its full path and
    // the file keeps content and attribute.
    std::string old = target + "\\KSRN.DLL";
    WriteFile(old, "older library");
    ReadOnlyFile readOnly(old);
    if (!readOnly.WriteRefused()) GTEST_SKIP() << "a read-only file can be written here: " << readOnly.why();
    Write(StoredArchive({Entry("A.TXT", "first"), Entry("KSRN.DLL", "new library"), Entry("Z.TXT", "last")}));
    Outcome out = Extract();
    EXPECT_EQ(ReadText(target + "\\A.TXT"), "first");
    EXPECT_EQ(out.result, ExtractStopped);
    EXPECT_EQ(out.failures, std::vector<std::string>{old});
    EXPECT_EQ(ReadText(old), "older library");
    EXPECT_TRUE(GetFileAttributesA(old.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(Exists(target + "\\Z.TXT"));
}

// What another process may do with the installer while the run reads it, tried when the second
// entry starts.
struct LockProbe {
    std::string installer;
    bool tried = false;
    DWORD writeError = 0, deleteError = 0;
    bool readOpened = false;
    char firstBytes[2] = {0, 0};
};
LockProbe* g_probe = nullptr;

void ProbeInstaller(void*, const char* name) {
    if (strcmp(name, "B.BIN") != 0 || g_probe->tried) return;
    LockProbe& p = *g_probe;
    p.tried = true;
    HANDLE w = CreateFileA(p.installer.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (w == INVALID_HANDLE_VALUE) {
        p.writeError = GetLastError();
    } else {
        // It must not have been possible; cut the file so the run shows it.
        SetEndOfFile(w);
        CloseHandle(w);
    }
    if (!DeleteFileA(p.installer.c_str())) p.deleteError = GetLastError();
    HANDLE r = CreateFileA(p.installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (r != INVALID_HANDLE_VALUE) {
        DWORD got = 0;
        p.readOpened = ReadFile(r, p.firstBytes, 2, &got, nullptr) && got == 2;
        CloseHandle(r);
    }
}

TEST_F(WinFault, InstallerIsOpenForOthersToReadButNotToWriteOrDelete) {
    Write(StoredArchive({Entry("A.TXT", "first"), Entry("B.BIN", std::string(100000, 'b')), Entry("C.TXT", "last")}));
    LockProbe probe;
    probe.installer = installer;
    g_probe = &probe;
    Outcome out = Extract(ProbeInstaller);
    g_probe = nullptr;
    ASSERT_TRUE(probe.tried);
    EXPECT_EQ(probe.writeError, (DWORD)ERROR_SHARING_VIOLATION);
    EXPECT_EQ(probe.deleteError, (DWORD)ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(probe.readOpened);
    EXPECT_EQ(std::string(probe.firstBytes, 2), "MZ");
    EXPECT_EQ(out.result, ExtractOk);
    EXPECT_EQ(ReadText(target + "\\C.TXT"), "last");
    // After the run the file is free again.
    HANDLE w = CreateFileA(installer.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(w, INVALID_HANDLE_VALUE);
    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
}

TEST_F(WinFault, FolderThatCannotBeCreatedStopsTheRun) {
    WriteFile(target + "\\DATA", "a file where a folder should be");
    Write(StoredArchive({Entry("A.TXT", "first"), Entry("DATA\\SUB\\B.TXT", "deep"), Entry("Z.TXT", "last")}));
    Outcome out = Extract();
    EXPECT_EQ(out.result, ExtractStopped);
    EXPECT_EQ(out.failures, std::vector<std::string>{target + "\\DATA\\SUB\\B.TXT"});
    EXPECT_EQ(ReadText(target + "\\DATA"), "a file where a folder should be");
    EXPECT_TRUE(Exists(target + "\\A.TXT"));
    EXPECT_FALSE(Exists(target + "\\Z.TXT"));
}

// ---- links below the installation folder --------------------------------------------------------

// True under wine (ntdll exports wine_get_version), where some Windows behaviours cannot be seen.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != NULL;
}

std::wstring Wide(const std::string& s) {
    std::wstring w(s.size() + 1, L'\0');
    w.resize((size_t)MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, &w[0], (int)w.size()) - 1);
    return w;
}

// A junction at link (an empty folder it makes) to the folder `to`, as FSCTL_SET_REPARSE_POINT
// sets one; no privilege is needed for it on Windows.
bool MakeJunction(const std::string& link, const std::string& to) {
    if (!CreateDirectoryA(link.c_str(), nullptr)) return false;
    HANDLE h = CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring substitute = L"\\??\\" + Wide(to), print = Wide(to);
    const size_t subBytes = substitute.size() * 2, printBytes = print.size() * 2;
    // Mount-point reparse data: tag, data length, reserved; then the four name offsets and
    // lengths, and both names, each followed by a zero.
    std::vector<uint8_t> data(16 + subBytes + 2 + printBytes + 2, 0);
    auto put16 = [&](size_t at, size_t v) { data[at] = (uint8_t)v; data[at + 1] = (uint8_t)(v >> 8); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(&data[0], &tag, 4);
    put16(4, data.size() - 8);
    put16(8, 0);
    put16(10, subBytes);
    put16(12, subBytes + 2);
    put16(14, printBytes);
    memcpy(&data[16], substitute.data(), subBytes);
    memcpy(&data[16 + subBytes + 2], print.data(), printBytes);
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(), (DWORD)data.size(), nullptr, 0, &got, nullptr);
    CloseHandle(h);
    return ok && (GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Under wine only: runs a unix command on the Windows paths given (wine's own spawn call).
bool RunOnUnixPaths(const char* program, const char* option, const std::vector<std::string>& paths) {
    typedef char*(CDECL * UnixName)(LPCWSTR);
    typedef LONG(CDECL * Spawn)(char* const argv[], int wait);
    UnixName unixName = (UnixName)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    Spawn spawn = (Spawn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "__wine_unix_spawnvp");
    if (!unixName || !spawn) return false;
    std::vector<std::string> args = {program, option};
    for (const std::string& path : paths) {
        char* name = unixName(Wide(path).c_str());
        if (!name) return false;
        args.push_back(name);
        HeapFree(GetProcessHeap(), 0, name);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return spawn(argv.data(), 1) == 0;
}

// What a linked folder below the target must never let through: entries under it, an existing
// file behind it (removed or rewritten), folders created behind it. Each is refused as a file
// that cannot be created, the run ends there, and the folder the link leads to is as it was.
struct LinkBelowTarget : WinFault {
    std::string outside = dir / "outside";
    std::string link = target + "\\SUB";

    std::vector<std::string> links;   // removed before the folder is (its removal would follow them)

    void SetUp() override {
        WinFault::SetUp();
        MakeDirs(outside);
        WriteFile(outside + "\\OLD.TXT", "outside's own");
    }
    void TearDown() override {
        for (const std::string& l : links) {
            if (UnderWine())
                RunOnUnixPaths("/bin/rm", "-f", {l});
            else
                RemoveDirectoryA(l.c_str());   // a junction goes, what it leads to stays
        }
        WinFault::TearDown();
    }
    bool Junction(const std::string& at, const std::string& to) {
        links.push_back(at);
        return MakeJunction(at, to);
    }
    // Under wine only: a unix symbolic link.
    bool UnixLink(const std::string& at, const std::string& to) {
        links.push_back(at);
        return RunOnUnixPaths("/bin/ln", "-s", {to, at}) && GetFileAttributesA(at.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    void ExpectEveryWayRefused() {
        const char* names[] = {"SUB\\OLD.TXT", "SUB\\NEW.TXT", "SUB\\DEEPER\\NEW.TXT"};
        for (const char* name : names) {
            SCOPED_TRACE(name);
            Write(StoredArchive({Entry("A.TXT", "first"), Entry(name, "through the link"), Entry("Z.TXT", "last")}));
            Outcome out = Extract();
            EXPECT_EQ(out.result, ExtractStopped);
            EXPECT_EQ(out.failures, std::vector<std::string>{target + "\\" + name});
            EXPECT_EQ(ReadText(target + "\\A.TXT"), "first");
            EXPECT_FALSE(Exists(target + "\\Z.TXT"));
            EXPECT_EQ(ReadText(outside + "\\OLD.TXT"), "outside's own");
            EXPECT_FALSE(Exists(outside + "\\NEW.TXT"));
            EXPECT_FALSE(Exists(outside + "\\DEEPER"));
            EXPECT_NE(GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
        }
    }

    // The installation folder itself is the user's choice: reached through a link, it is used.
    void ExpectLinkedTargetUsed(const std::string& linkedTarget) {
        Write(StoredArchive({Entry("A.TXT", "first"), Entry("DIR\\B.TXT", "second")}));
        Outcome out;
        char folder[PathBufferSize];
        snprintf(folder, sizeof folder, "%s", linkedTarget.c_str());
        ExtractReporter r{&out, nullptr, Record};
        EXPECT_EQ(ExtractPayload(&r, installer.c_str(), folder, AllLanguages), ExtractOk);
        EXPECT_TRUE(out.failures.empty());
        EXPECT_EQ(ReadText(outside + "\\A.TXT"), "first");
        EXPECT_EQ(ReadText(outside + "\\DIR\\B.TXT"), "second");
    }
};

TEST_F(LinkBelowTarget, JunctionIsNeverWrittenThrough) {
    if (UnderWine()) GTEST_SKIP() << "wine makes no junctions (FSCTL_SET_REPARSE_POINT is not supported)";
    ASSERT_TRUE(Junction(link, outside));
    ExpectEveryWayRefused();
    ASSERT_TRUE(Junction(dir / "linkedTarget", outside));
    ExpectLinkedTargetUsed(dir / "linkedTarget");
}

// A symbolic link named like an entry, to a file outside: not removed, not written through.
TEST_F(LinkBelowTarget, FileSymbolicLinkIsNeverWrittenThrough) {
    if (UnderWine())
        GTEST_SKIP() << "wine's CreateSymbolicLinkA makes nothing, and wine shows a unix link to a file as the file";
    const DWORD unprivileged = 2;   // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE, developer mode
    std::string entryLink = target + "\\OLD.TXT";
    if (!CreateSymbolicLinkA(entryLink.c_str(), (outside + "\\OLD.TXT").c_str(), unprivileged))
        GTEST_SKIP() << "symbolic links need developer mode or the privilege here (error " << GetLastError() << ")";
    Write(StoredArchive({Entry("A.TXT", "first"), Entry("OLD.TXT", "through the link"), Entry("Z.TXT", "last")}));
    Outcome out = Extract();
    EXPECT_EQ(out.result, ExtractStopped);
    EXPECT_EQ(out.failures, std::vector<std::string>{entryLink});
    EXPECT_EQ(ReadText(outside + "\\OLD.TXT"), "outside's own");
    EXPECT_NE(GetFileAttributesA(entryLink.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_FALSE(Exists(target + "\\Z.TXT"));
}

// Wine shows a unix symbolic link to a folder as a reparse point (GetFileAttributesA reports
// FILE_ATTRIBUTE_REPARSE_POINT), so the same refusal can be seen here with such a link.
TEST_F(LinkBelowTarget, UnixLinkedFolderThatWineShowsAsReparsePointIsNeverWrittenThrough) {
    if (!UnderWine()) GTEST_SKIP() << "unix symbolic links exist only under wine";
    ASSERT_TRUE(UnixLink(link, outside));
    ExpectEveryWayRefused();
    ASSERT_TRUE(UnixLink(dir / "linkedTarget", outside));
    ExpectLinkedTargetUsed(dir / "linkedTarget");
}

}  // namespace
