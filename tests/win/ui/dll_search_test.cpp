// SetupMain restricts the DLL search before anything else: a DLL that lies only in the program's
// own folder or in the current directory is no longer loaded by name; system DLLs still are.
#include <gtest/gtest.h>

#include "dialog_fakes.h"
#include "dialog_fixture.h"
#include "setup/dialog.h"

#include <thread>

namespace {

bool Loads(const char* name) {
    HMODULE module = LoadLibraryA(name);
    if (module) FreeLibrary(module);
    return module != nullptr;
}

TEST(DllSearch, SetupMainLoadsDllsOnlyFromTheSystemFolder) {
    char own[MAX_PATH];
    GetModuleFileNameA(NULL, own, sizeof own);
    std::string programFolder(own);
    programFolder.resize(programFolder.rfind('\\'));
    testsupport::TempDir current;
    ASSERT_TRUE(CopyFileA((programFolder + "\\ksrn_probe.dll").c_str(), (current / "ksrn_cwd_probe.dll").c_str(), FALSE));
    ASSERT_TRUE(SetCurrentDirectoryA(current.path().c_str()));
    ASSERT_TRUE(Loads("ksrn_probe.dll")) << "beside the program";
    ASSERT_TRUE(Loads("ksrn_cwd_probe.dll")) << "in the current directory";

    fake::Reset();
    fake::defaultFolder = current.path();
    std::thread closer([] {
        for (int i = 0; i < 1000; ++i) {
            HWND dialog = FindWindowA("#32770", "  Setup Kestrune");
            if (dialog && IsWindowVisible(dialog)) {
                PostMessageA(dialog, WM_COMMAND, 2, 0);
                return;
            }
            Sleep(20);
        }
    });
    EXPECT_EQ(SetupMain(GetModuleHandleA(NULL), NULL, const_cast<char*>(""), SW_SHOWNORMAL), 0);
    closer.join();

    EXPECT_FALSE(Loads("ksrn_probe.dll"));
    EXPECT_FALSE(Loads("ksrn_cwd_probe.dll"));
    EXPECT_TRUE(Loads("version.dll"));
    SetCurrentDirectoryA(programFolder.c_str());
}

}  // namespace
