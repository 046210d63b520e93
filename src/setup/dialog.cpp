#include "setup/dialog.h"

#include <string.h>

#include "extract/paths.h"
#include "product_names.h"
#include "resources/resource_ids.h"
#include "setup/install.h"
#include "setup/languages.h"
#include "system/system.h"

HINSTANCE ProgramInstance;

// The title line's font; its height is set for the display when the dialog opens.
static const LOGFONTA TitleFont = {
    0,                                  // height: set for the display during initialisation
    0, 0, 0, FW_NORMAL, 0, 0, 0,
    ANSI_CHARSET, OUT_STRING_PRECIS, CLIP_STROKE_PRECIS, DRAFT_QUALITY,
    VARIABLE_PITCH | FF_SWISS,
    "MS Sans Serif",
};

static const char ProductWindowClass[] = KSRN_PRODUCT_NAME;

// How long running product windows are asked to go. A window that survives WM_DESTROY (or does
// not answer at all) would otherwise keep the dialog from ever appearing; after the bound the
// dialog opens all the same.
enum {
    CloseTimeLimitMs = 3000,
    CloseAnswerLimitMs = 1000,   // per message: a hung window does not hold the program
    CloseRetryDelayMs = 20,      // lets a closing product end before it is looked for again
};

void RestrictDllSearch() {
    // SetDefaultDllDirectories exists from Windows 8 (and 7 with KB2533623); looked up by name
    // so that the program still starts where it is missing.
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFunction)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    SetDefaultDllDirectoriesFunction setDefault = kernel
        ? reinterpret_cast<SetDefaultDllDirectoriesFunction>(
              reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
        : NULL;
    if (setDefault) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Where the above is missing this at least drops the current directory from the search.
    SetDllDirectoryA("");
}

void CenterOnDesktop(HWND dialog) {
    RECT desktop, own;
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(dialog, &own);
    // Half the difference of the sizes, rounded towards minus infinity.
    int x = (desktop.right - desktop.left + own.left - own.right) >> 1;
    int y = (desktop.bottom - desktop.top + own.top - own.bottom) >> 1;
    SetWindowPos(dialog, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// WM_DESTROY, not WM_CLOSE: the product ends without asking to save.
void CloseRunningProduct() {
    DWORD start = GetTickCount();
    for (;;) {
        HWND running = FindWindowA(ProductWindowClass, NULL);
        if (!running) return;
        DWORD_PTR ignored;
        SendMessageTimeoutA(running, WM_DESTROY, 0, 0, SMTO_ABORTIFHUNG, CloseAnswerLimitMs, &ignored);
        if (GetTickCount() - start >= CloseTimeLimitMs) return;
        if (FindWindowA(ProductWindowClass, NULL)) Sleep(CloseRetryDelayMs);
    }
}

// Joins up to three texts into out (size characters); texts here are short constants.
static void Join(char* out, size_t size, const char* a, const char* b, const char* c) {
    out[0] = 0;
    const char* parts[3] = {a, b, c};
    size_t used = 0;
    for (int i = 0; i < 3; ++i) {
        size_t len = strlen(parts[i]);
        if (len >= size - used) len = size - used - 1;
        memcpy(out + used, parts[i], len);
        used += len;
        out[used] = 0;
    }
}

static void InitialiseDialog(HWND dialog, SetupRun* run) {
    CenterOnDesktop(dialog);

    char folder[MAX_PATH] = "";
    if (ComputeDefaultFolder(folder)) DetectInstalledLanguages(folder, &run->languages);
    SetDlgItemTextA(dialog, IDC_FOLDER, folder);
    if (PathMissing(folder)) {   // a new installation: offer both shortcuts
        CheckDlgButton(dialog, IDC_START_MENU, BST_CHECKED);
        CheckDlgButton(dialog, IDC_DESKTOP, BST_CHECKED);
    }
    if (IsGermanSystem()) SelectGermanDefault(&run->languages);

    LOGFONTA titleFont = TitleFont;
    HDC dc = GetDC(dialog);
    titleFont.lfHeight = MulDiv(-24, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(dialog, dc);

    char text[64];
    Join(text, sizeof text, ProductName, "  ", ProductVersionText);
    SetDlgItemTextA(dialog, IDC_TITLE, text);
    Join(text, sizeof text, "  Setup ", ProductName, "");
    SetWindowTextA(dialog, text);
    // Created once and kept for the whole run; without it the title keeps the dialog font.
    HFONT font = CreateFontIndirectA(&titleFont);
    if (font) SendMessageA(GetDlgItem(dialog, IDC_TITLE), WM_SETFONT, (WPARAM)font, 0);

    CloseRunningProduct();
    ShowWindow(dialog, SW_SHOW);
    SetFocus(GetDlgItem(dialog, IDC_FOLDER));

    CheckLanguageBoxes(dialog, run->languages);
    UpdateUiLanguage(dialog, &run->uiLanguage);   // the first call always sets the texts
    EnsureBaseLanguage(dialog, &run->languages);
}

SetupRun* DialogRun(HWND dialog) {
    return reinterpret_cast<SetupRun*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// Every message returns 0, so the dialog manager's own handling always applies (for
// WM_INITDIALOG: it sets no focus of its own). Only the control number of a command counts:
// any notification from these controls acts as a click.
INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetupRun* run = reinterpret_cast<SetupRun*>(lParam);
        SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(run));
        InitialiseDialog(dialog, run);
        return 0;
    }
    if (message != WM_COMMAND) return 0;
    SetupRun* run = DialogRun(dialog);
    if (!run) return 0;   // a command while the dialog is created, before its initialisation
    switch (LOWORD(wParam)) {
    case IDC_INSTALL:
        ReadLanguageBoxes(dialog, &run->languages);
        if (RunInstall(dialog, run) == InstallDone) EndDialog(dialog, 0);
        break;
    case IDC_EXIT:
        EndDialog(dialog, 0);
        break;
    case IDC_BROWSE:
        BrowseForFolder(dialog, IDC_FOLDER);
        break;
    case IDC_GERMAN:
    case IDC_ENGLISH:
        UpdateUiLanguage(dialog, &run->uiLanguage);
        ReadLanguageBoxes(dialog, &run->languages);
        EnsureBaseLanguage(dialog, &run->languages);
        break;
    default:
        break;
    }
    return 0;
}

int SetupMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    RestrictDllSearch();
    ProgramInstance = instance;
    SetupRun run = NewSetupRun;
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_SETUP), NULL, SetupDialogProc, reinterpret_cast<LPARAM>(&run));
    return 0;   // whatever the dialog returned, even when it could not be created
}
