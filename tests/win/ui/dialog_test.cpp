// The setup dialog as the program runs it: SetupMain opens the modal dialog on this thread, and
// a second thread works it as a person would (clicks, keys) and notes what it sees. The other
// modules the dialog calls are stand-ins (dialog_fakes), so only the dialog's own rules count.
// ctest runs this binary under an English and under a German system locale.
#include <gtest/gtest.h>

#include "dialog_fakes.h"
#include "dialog_fixture.h"
#include "extract/selection.h"
#include "resources/resource_ids.h"
#include "setup/dialog.h"
#include "setup/install.h"
#include "setup/languages.h"

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <thread>

namespace {

const char SetupCaption[] = "  Setup Kestrune";

bool GermanSystemExpected() {
    const char* expected = getenv("KSRN_EXPECT_GERMAN_SYSTEM");
    return expected && expected[0] == '1';
}

HWND WaitForDialog(DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        HWND dialog = FindWindowA("#32770", SetupCaption);
        if (dialog && IsWindowVisible(dialog)) return dialog;
        if (GetTickCount() - start > timeoutMs) return nullptr;
        Sleep(20);
    }
}

// True once the dialog has been taken off the screen (ended), within the time given.
bool WaitGone(HWND dialog, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (IsWindow(dialog) && IsWindowVisible(dialog)) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(20);
    }
    return true;
}

// Runs SetupMain on this thread while `drive` works the dialog from another thread. The dialog is
// ended in any case, so a failing test cannot hang. Returns SetupMain's result.
int RunSetup(const std::function<void(HWND dialog)>& drive, DWORD findTimeoutMs = 20000,
             const std::function<void()>& onNoDialog = nullptr) {
    std::thread driver([&] {
        HWND dialog = WaitForDialog(findTimeoutMs);
        if (!dialog) {
            if (onNoDialog) onNoDialog();
            dialog = WaitForDialog(findTimeoutMs);
            if (!dialog) return;
        }
        SendMessageA(dialog, WM_NULL, 0, 0);   // answered once initialisation is over
        drive(dialog);
        for (int i = 0; i < 200 && IsWindow(dialog); ++i) {
            PostMessageA(dialog, WM_COMMAND, IDC_EXIT, 0);
            Sleep(50);
        }
    });
    int result = SetupMain(GetModuleHandleA(NULL), NULL, const_cast<char*>(""), SW_SHOWNORMAL);
    driver.join();
    return result;
}

struct DialogState {
    bool found = false;
    std::vector<bool> languageBoxes;   // 201, 202, 203
    bool startMenu = false, desktop = false, statusShown = true;
    std::vector<std::string> texts;    // 102, 2, 104, 105, 106, 203
    std::string caption, title, folder;
    bool focusInFolderField = false;
    LOGFONTA titleFont = {};
    int dpi = 0;
    RECT window = {}, desktopRect = {};
    LONG style = 0;
};

DialogState Snapshot(HWND dialog, DWORD dialogThread) {
    DialogState s;
    s.found = true;
    for (int id : {IDC_GERMAN, IDC_ENGLISH, IDC_OTHER_LANGUAGES}) s.languageBoxes.push_back(IsChecked(dialog, id));
    s.startMenu = IsChecked(dialog, IDC_START_MENU);
    s.desktop = IsChecked(dialog, IDC_DESKTOP);
    s.statusShown = IsWindowVisible(GetDlgItem(dialog, IDC_STATUS)) != FALSE;
    for (int id : {IDC_FOLDER_LABEL, IDC_EXIT, IDC_LANGUAGE_GROUP, IDC_START_MENU, IDC_DESKTOP, IDC_OTHER_LANGUAGES})
        s.texts.push_back(ItemText(dialog, id));
    char text[256];
    GetWindowTextA(dialog, text, sizeof text);
    s.caption = text;
    s.title = ItemText(dialog, IDC_TITLE);
    s.folder = ItemText(dialog, IDC_FOLDER);
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(dialogThread, &info);
    s.focusInFolderField = info.hwndFocus == GetDlgItem(dialog, IDC_FOLDER);
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(GetDlgItem(dialog, IDC_TITLE), WM_GETFONT, 0, 0));
    if (font) GetObjectA(font, sizeof s.titleFont, &s.titleFont);
    HDC dc = GetDC(dialog);
    s.dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(dialog, dc);
    GetWindowRect(dialog, &s.window);
    GetWindowRect(GetDesktopWindow(), &s.desktopRect);
    s.style = GetWindowLongA(dialog, GWL_STYLE);
    return s;
}

const std::vector<std::string> EnglishTexts = {"Install to:", "Exit", "Language", "Put entry to Start Menu",
                                               "Put icon to Desktop", "Additional languages"};
const std::vector<std::string> GermanTexts = {"Zielpfad:", "Beenden", "Sprache", "Programmgruppe erstellen",
                                              "Desktop-Icon erstellen", "Weitere Sprachen"};

class SetupDialog : public ::testing::Test {
protected:
    void SetUp() override {
        fake::Reset();
        dialogThread = GetCurrentThreadId();
    }
    DWORD dialogThread = 0;
    testsupport::TempDir scratch;
};

TEST_F(SetupDialog, FirstInstallation) {
    fake::defaultFolder = scratch / "Kestrune";   // not there yet
    DialogState s;
    bool endedByEsc = false;
    int result = RunSetup([&](HWND dialog) {
        s = Snapshot(dialog, dialogThread);
        // Esc in the folder field ends the dialog through the dialog manager's command 2.
        PostMessageA(GetDlgItem(dialog, IDC_FOLDER), WM_KEYDOWN, VK_ESCAPE, 0);
        endedByEsc = WaitGone(dialog, 10000);
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(endedByEsc);
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.folder, fake::defaultFolder);
    EXPECT_TRUE(s.startMenu);
    EXPECT_TRUE(s.desktop);
    EXPECT_FALSE(s.statusShown);
    if (GermanSystemExpected()) {
        EXPECT_EQ(s.languageBoxes, (std::vector<bool>{true, false, false}));
        EXPECT_EQ(s.texts, GermanTexts);
    } else {
        EXPECT_EQ(s.languageBoxes, (std::vector<bool>{true, true, true}));
        EXPECT_EQ(s.texts, EnglishTexts);
    }
    EXPECT_EQ(s.caption, "  Setup Kestrune");
    EXPECT_EQ(s.title, "Kestrune  3.87");
    EXPECT_TRUE(s.focusInFolderField);
    EXPECT_EQ(s.style & WS_SYSMENU, 0);
    // Title font: 24 points at the display's resolution (-32 at 96 dots per inch).
    EXPECT_EQ(s.titleFont.lfHeight, MulDiv(-24, s.dpi, 72));
    if (s.dpi == 96) {
        EXPECT_EQ(s.titleFont.lfHeight, -32);
    }
    // Every other field of the font the title control really uses (WM_GETFONT, then GetObject).
    EXPECT_EQ(s.titleFont.lfWidth, 0);
    EXPECT_EQ(s.titleFont.lfEscapement, 0);
    EXPECT_EQ(s.titleFont.lfOrientation, 0);
    EXPECT_EQ(s.titleFont.lfWeight, FW_NORMAL);
    EXPECT_EQ(s.titleFont.lfItalic, 0);
    EXPECT_EQ(s.titleFont.lfUnderline, 0);
    EXPECT_EQ(s.titleFont.lfStrikeOut, 0);
    EXPECT_EQ(s.titleFont.lfCharSet, ANSI_CHARSET);
    EXPECT_EQ(s.titleFont.lfOutPrecision, OUT_STRING_PRECIS);
    EXPECT_EQ(s.titleFont.lfClipPrecision, CLIP_STROKE_PRECIS);
    EXPECT_EQ(s.titleFont.lfQuality, DRAFT_QUALITY);
    EXPECT_EQ(s.titleFont.lfPitchAndFamily, VARIABLE_PITCH | FF_SWISS);
    EXPECT_STREQ(s.titleFont.lfFaceName, "MS Sans Serif");
    // Centred: half the difference of the sizes, rounded down.
    EXPECT_EQ(s.window.left, (s.desktopRect.right - s.desktopRect.left - (s.window.right - s.window.left)) >> 1);
    EXPECT_EQ(s.window.top, (s.desktopRect.bottom - s.desktopRect.top - (s.window.bottom - s.window.top)) >> 1);
    EXPECT_TRUE(fake::installCalls.empty());
}

// An earlier installation's folder, found in the registry, decides the language boxes unless the
// system is German; an existing folder offers no shortcuts.
TEST_F(SetupDialog, EarlierInstallation) {
    struct Case {
        const char* name;
        std::vector<std::string> helpFiles;
        bool folderExists;
        std::vector<bool> boxes;
        bool germanTexts;
    } cases[] = {
        {"German help only", {"KSRN_DE.HLP"}, true, {true, false, true}, true},
        {"no help file", {}, true, {false, true, false}, false},
        {"both help files", {"KSRN_DE.HLP", "KSRN_US.HLP"}, true, {true, true, true}, false},
        {"folder gone", {}, false, {true, true, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Reset();
        testsupport::TempDir earlier;
        for (const std::string& f : c.helpFiles) testsupport::WriteFile(earlier / f, "");
        fake::defaultFolder = c.folderExists ? earlier.path() : earlier / "gone";
        fake::fromRegistry = true;
        DialogState s;
        EXPECT_EQ(RunSetup([&](HWND dialog) { s = Snapshot(dialog, dialogThread); }), 0);
        ASSERT_TRUE(s.found);
        EXPECT_EQ(s.startMenu, !c.folderExists);
        EXPECT_EQ(s.desktop, !c.folderExists);
        if (GermanSystemExpected()) {
            EXPECT_EQ(s.languageBoxes, (std::vector<bool>{true, false, false}));
            EXPECT_EQ(s.texts, GermanTexts);
        } else {
            EXPECT_EQ(s.languageBoxes, c.boxes);
            EXPECT_EQ(s.texts, c.germanTexts ? GermanTexts : EnglishTexts);
        }
    }
}

// Clicks on the base-language boxes re-run the language rules at once; everything else waits
// for OK. Every notification of a control counts as a click.
TEST_F(SetupDialog, CommandsAndLanguageClicks) {
    fake::defaultFolder = scratch.path();
    fake::installResults = {InstallNoFolder, InstallExtractFailed, InstallFolderFailed, InstallDone};
    struct Step {
        std::string what;
        std::vector<bool> boxes;
        std::vector<std::string> texts;
        std::vector<int> counts;
        bool open;
    };
    std::vector<Step> steps;
    auto click = [](HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); };
    auto set = [](HWND dialog, bool german, bool english, bool other) {
        SetChecked(dialog, IDC_GERMAN, german);
        SetChecked(dialog, IDC_ENGLISH, english);
        SetChecked(dialog, IDC_OTHER_LANGUAGES, other);
    };
    auto note = [&](HWND dialog, const std::string& what) {
        // The run's value lives while the dialog is open: its counts are read only then.
        const bool open = IsWindow(dialog) && IsWindowVisible(dialog);
        Step s{what, {}, {}, open ? Counts(DialogRun(dialog)->languages) : std::vector<int>{}, open};
        for (int id : {IDC_GERMAN, IDC_ENGLISH, IDC_OTHER_LANGUAGES}) s.boxes.push_back(IsChecked(dialog, id));
        for (int id : {IDC_FOLDER_LABEL, IDC_EXIT, IDC_LANGUAGE_GROUP, IDC_START_MENU, IDC_DESKTOP, IDC_OTHER_LANGUAGES})
            s.texts.push_back(ItemText(dialog, id));
        steps.push_back(s);
    };
    HWND seen = nullptr;
    int result = RunSetup([&](HWND dialog) {
        seen = dialog;
        set(dialog, false, true, true);
        click(dialog, IDC_ENGLISH);   // English off, German off: English comes back at once
        note(dialog, "English unchecked alone");
        set(dialog, true, false, true);
        click(dialog, IDC_GERMAN);    // German off while English is off: English, English texts
        note(dialog, "German unchecked alone");
        click(dialog, IDC_GERMAN);    // German on beside English: texts stay English
        note(dialog, "German beside English");
        click(dialog, IDC_ENGLISH);   // English off: German alone, German texts
        note(dialog, "German alone");
        click(dialog, IDC_OTHER_LANGUAGES);   // not handled: the table keeps the additional row
        for (int id : {IDC_FOLDER, IDC_START_MENU, IDC_DESKTOP, 0, 9999})
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
        note(dialog, "additional languages and others");
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_BROWSE, EN_SETFOCUS), 0);
        for (int i = 0; i < 4; ++i) {
            click(dialog, IDC_INSTALL);
            if (i == 3) WaitGone(dialog, 10000);
            note(dialog, "OK " + std::to_string(i));
        }
    });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(steps.size(), 9u);
    const std::vector<bool> englishOnly = {false, true, true}, germanAndEnglish = {true, true, true};
    EXPECT_EQ(steps[0].boxes, englishOnly);
    EXPECT_EQ(steps[0].counts, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(steps[0].texts, EnglishTexts);
    EXPECT_EQ(steps[1].boxes, englishOnly);
    EXPECT_EQ(steps[1].counts, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(steps[1].texts, EnglishTexts);
    EXPECT_EQ(steps[2].boxes, germanAndEnglish);
    EXPECT_EQ(steps[2].texts, EnglishTexts);
    EXPECT_EQ(steps[3].boxes, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(steps[3].counts, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(steps[3].texts, GermanTexts);
    EXPECT_EQ(steps[4].boxes, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(steps[4].counts, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(steps[4].texts, GermanTexts);
    ASSERT_EQ(fake::browseCalls.size(), 1u);
    EXPECT_EQ(fake::browseCalls[0].dialog, seen);
    EXPECT_EQ(fake::browseCalls[0].control, IDC_FOLDER);
    // OK reads the boxes first, then runs the install command; only its result 0 ends the dialog.
    ASSERT_EQ(fake::installCalls.size(), 4u);
    for (const fake::InstallCall& call : fake::installCalls) {
        EXPECT_EQ(call.dialog, seen);
        EXPECT_EQ(call.counts, (std::vector<int>{1, 0, 0}));
    }
    EXPECT_TRUE(steps[5].open);
    EXPECT_TRUE(steps[6].open);
    EXPECT_TRUE(steps[7].open);
    EXPECT_FALSE(steps[8].open);
}

TEST_F(SetupDialog, ExitButtonEndsWithoutInstalling) {
    fake::defaultFolder = scratch.path();
    bool ended = false;
    EXPECT_EQ(RunSetup([&](HWND dialog) {
                  SendMessageA(GetDlgItem(dialog, IDC_EXIT), BM_CLICK, 0, 0);
                  ended = WaitGone(dialog, 10000);
              }),
              0);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(fake::installCalls.empty());
}

// A stand-in for the running product: a window of class "Kestrune" on its own thread that
// counts the WM_DESTROY messages it is sent and notes whether the setup dialog was visible then.
namespace product {
int destroyCount = 0;
int closeAfter = 0;   // 0: survives every WM_DESTROY
bool dialogVisibleMeanwhile = false;
bool closing = false;
const UINT EndThread = WM_APP + 1;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY && !closing) {
        ++destroyCount;
        HWND dialog = FindWindowA("#32770", SetupCaption);
        if (dialog && IsWindowVisible(dialog)) dialogVisibleMeanwhile = true;
        if (destroyCount == closeAfter) {
            closing = true;
            DestroyWindow(window);
            PostQuitMessage(0);
        }
        return 0;
    }
    if (message == EndThread) {
        closing = true;
        DestroyWindow(window);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// hung: the thread stops answering messages until `release` is set.
class Window {
public:
    Window(int closeAfterCount, HANDLE release = nullptr) {
        destroyCount = 0;
        closeAfter = closeAfterCount;
        dialogVisibleMeanwhile = false;
        closing = false;
        HANDLE created = CreateEventA(NULL, TRUE, FALSE, NULL);
        thread_ = std::thread([this, created, release] {
            WNDCLASSA wc = {};
            wc.lpfnWndProc = WindowProc;
            wc.hInstance = GetModuleHandleA(NULL);
            wc.lpszClassName = "Kestrune";
            RegisterClassA(&wc);
            window_ = CreateWindowA("Kestrune", "Kestrune", WS_OVERLAPPED, 0, 0, 100, 100, NULL, NULL, wc.hInstance, NULL);
            SetEvent(created);
            if (release) WaitForSingleObject(release, INFINITE);
            MSG msg;
            while (GetMessageA(&msg, NULL, 0, 0) > 0) DispatchMessageA(&msg);
        });
        WaitForSingleObject(created, INFINITE);
        CloseHandle(created);
    }
    ~Window() {
        if (IsWindow(window_)) PostMessageA(window_, EndThread, 0, 0);
        thread_.join();
    }
    HWND handle() const { return window_; }

private:
    std::thread thread_;
    HWND window_ = nullptr;
};
}  // namespace product

TEST_F(SetupDialog, RunningProductIsClosedBeforeTheDialogShows) {
    fake::defaultFolder = scratch.path();
    product::Window running(3);
    bool productGone = false;
    EXPECT_EQ(RunSetup([&](HWND) { productGone = FindWindowA("Kestrune", NULL) == NULL; }), 0);
    EXPECT_EQ(product::destroyCount, 3);
    EXPECT_FALSE(product::dialogVisibleMeanwhile);
    EXPECT_TRUE(productGone);
}

// A window that survives WM_DESTROY, or does not answer at all, keeps the dialog away only for a
// bounded time.
TEST_F(SetupDialog, DialogAppearsDespiteASurvivingProductWindow) {
    fake::defaultFolder = scratch.path();
    product::Window survivor(0);
    bool shown = false;
    EXPECT_EQ(RunSetup([&](HWND) { shown = true; }), 0);
    EXPECT_TRUE(shown);
    EXPECT_GE(product::destroyCount, 2);
    EXPECT_FALSE(product::dialogVisibleMeanwhile);
}

TEST_F(SetupDialog, DialogAppearsDespiteAHungProductWindow) {
    fake::defaultFolder = scratch.path();
    HANDLE release = CreateEventA(NULL, TRUE, FALSE, NULL);
    bool shownWhileHung = false;
    {
        product::Window hung(0, release);
        // If the dialog never comes, the hung window is released so that the test ends (and fails).
        EXPECT_EQ(RunSetup([&](HWND) { shownWhileHung = WaitForSingleObject(release, 0) == WAIT_TIMEOUT; }, 20000,
                           [&] { SetEvent(release); }),
                  0);
        SetEvent(release);
    }
    CloseHandle(release);
    EXPECT_TRUE(shownWhileHung);
}

}  // namespace
