// The folder browser's initial selection. A helper thread waits for the browser to be shown
// (it is initialised by then), lets it finish its queue and answers it with OK or Cancel: OK
// returns the selected folder, so the field then shows where the browser started.
#include "system/system.h"
#include "win/system/system_test_support.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>

namespace {

const int FolderControl = 103;

struct BrowserDriver {
    DWORD uiThread = 0;
    WPARAM answer = IDOK;
    HWND browser = NULL;
    HWND browserOwner = NULL;
};

BOOL CALLBACK FindBrowser(HWND window, LPARAM data) {
    char className[32] = "";
    GetClassNameA(window, className, sizeof className);
    if (strcmp(className, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
    reinterpret_cast<BrowserDriver*>(data)->browser = window;
    return FALSE;
}

DWORD WINAPI DriveBrowser(void* data) {
    BrowserDriver* driver = static_cast<BrowserDriver*>(data);
    for (int tries = 0; tries < 600 && !driver->browser; ++tries) {
        EnumThreadWindows(driver->uiThread, FindBrowser, (LPARAM)driver);
        if (!driver->browser) Sleep(50);
    }
    if (!driver->browser) return 0;
    driver->browserOwner = GetWindow(driver->browser, GW_OWNER);
    DWORD_PTR ignored;
    SendMessageTimeoutA(driver->browser, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &ignored);
    PostMessageA(driver->browser, WM_COMMAND, driver->answer, 0);
    return 0;
}

class BrowseTest : public ::testing::Test {
protected:
    void SetUp() override {
        dialog_ = CreateWindowExA(0, "STATIC", "Setup", WS_OVERLAPPEDWINDOW, 0, 0, 400, 100, NULL,
                                  NULL, GetModuleHandleA(NULL), NULL);
        ASSERT_TRUE(dialog_);
        ASSERT_TRUE(CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0,
                                    380, 20, dialog_, (HMENU)(INT_PTR)FolderControl,
                                    GetModuleHandleA(NULL), NULL));
        CreateDirectoryA((scratch_ / "target").c_str(), NULL);
        GetCurrentDirectoryA(sizeof savedDir_, savedDir_);
        char desktop[MAX_PATH] = "";
        SHGetSpecialFolderPathA(NULL, desktop, CSIDL_DESKTOPDIRECTORY, FALSE);
        desktop_ = desktop;
    }
    void TearDown() override {
        SetCurrentDirectoryA(savedDir_);
        DestroyWindow(dialog_);
    }

    // Types `text` into the field, browses, answers the browser and returns the field's text.
    std::string Browse(const std::string& text, WPARAM answer) {
        SetDlgItemTextA(dialog_, FolderControl, text.c_str());
        BrowserDriver driver;
        driver.uiThread = GetCurrentThreadId();
        driver.answer = answer;
        HANDLE thread = CreateThread(NULL, 0, DriveBrowser, &driver, 0, NULL);
        BrowseForFolder(dialog_, FolderControl);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        EXPECT_TRUE(driver.browser) << "no browser was shown";
        EXPECT_EQ(dialog_, driver.browserOwner);
        char field[300] = "";
        GetDlgItemTextA(dialog_, FolderControl, field, sizeof field);
        return field;
    }

    testsupport::TempDir scratch_{ScratchParent};
    HWND dialog_ = NULL;
    char savedDir_[MAX_PATH];
    std::string desktop_;
};

TEST_F(BrowseTest, StartsOnTheTypedFolderOrItsParent) {
    const std::string target = scratch_ / "target";
    const std::string table[][2] = {
        {target, target},
        {target + "\\", target},                         // the shell's form: no backslash
        {target + "\\missing", target},                   // missing: its parent
        {target + "\\missing\\", desktop_},               // the one cut only drops the "\"
        {target + "\\missing\\deeper", desktop_},         // the parent is missing too
        {"", desktop_},                                   // nothing typed
        {"C:\\", "C:\\"},                                 // a drive root keeps its backslash
    };
    for (const auto& row : table) {
        EXPECT_EQ(row[1], Browse(row[0], IDOK)) << "typed: " << row[0];
    }
}

TEST_F(BrowseTest, RelativeTextIsExpandedButTheFieldKeepsItUntilAFolderIsPicked) {
    ASSERT_TRUE(SetCurrentDirectoryA(scratch_.path().c_str()));
    EXPECT_EQ("target", Browse("target", IDCANCEL));
    EXPECT_EQ(scratch_ / "target", Browse("target", IDOK));
    EXPECT_EQ(scratch_ / "target", Browse("target\\new", IDOK));
}

// What the stand-in for the browser's window was sent last, from WM_USER on.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
Seen seen;

// A window procedure in the system's calling convention (CALLBACK, stdcall in 32-bit code; a
// lambda would convert only to the compiler's default one, which is not the same there).
LRESULT CALLBACK BrowserStandInProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_USER) seen = {message, wParam, lParam};
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(BrowseCallback, SelectsTheItemListOnInitialisationOnly) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = BrowserStandInProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "KsrnBrowserStandIn";
    RegisterClassA(&windowClass);
    HWND browser = CreateWindowExA(0, "KsrnBrowserStandIn", "", 0, 0, 0, 0, 0, NULL, NULL,
                                   GetModuleHandleA(NULL), NULL);
    ASSERT_TRUE(browser);
    const LPARAM list = 0x1234560;

    seen = {};
    EXPECT_EQ(0, BrowseCallback(browser, BFFM_SELCHANGED, 0, list));
    EXPECT_EQ(0u, seen.message);

    EXPECT_EQ(0, BrowseCallback(browser, BFFM_INITIALIZED, 0, list));
    EXPECT_EQ(0x466u, seen.message);   // BFFM_SETSELECTIONA
    EXPECT_EQ(WPARAM(FALSE), seen.wParam);
    EXPECT_EQ(list, seen.lParam);
    DestroyWindow(browser);
}

}  // namespace
