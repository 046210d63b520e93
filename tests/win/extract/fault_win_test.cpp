// Faults of a run against the Windows file system (under wine): an existing file in use or
// read-only in the way, an installer that others may read but not write while the run reads it,
// and a folder that cannot be created.
#include <windows.h>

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

}  // namespace
