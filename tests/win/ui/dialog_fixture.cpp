/*
 * Builds the setup dialog without its real procedure and gives tests plain values for its controls
 * and language rows.
 */
#include "dialog_fixture.h"

#include "resources/resource_ids.h"

// FALSE leaves each message to the dialog manager's default handling.
static INT_PTR CALLBACK QuietDialogProc(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

HWND CreateTemplateDialog() {
    // The dialog is modeless, so the caller must destroy it.
    return CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_SETUP), NULL, QuietDialogProc, 0);
}

std::vector<int> Counts(const LanguageChoice& languages) {
    return std::vector<int>(languages.count, languages.count + LanguageRows);
}

LanguageChoice Choice(const std::vector<int>& counts) {
    LanguageChoice languages = {};
    // Rows past the list's end stay 0 and surplus counts are dropped: {1} gives 1, 0, 0.
    for (size_t i = 0; i < counts.size() && i < LanguageRows; ++i) languages.count[i] = static_cast<uint16_t>(counts[i]);
    return languages;
}

bool IsChecked(HWND dialog, int control) {
    return IsDlgButtonChecked(dialog, control) == BST_CHECKED;
}

void SetChecked(HWND dialog, int control, bool checked) {
    CheckDlgButton(dialog, control, checked ? BST_CHECKED : BST_UNCHECKED);
}

std::string ItemText(HWND dialog, int control) {
    char text[512] = "";
    GetDlgItemTextA(dialog, control, text, sizeof text);
    return text;
}

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != NULL;
}

void PumpMessages() {
    MSG msg;
    // PeekMessageA also delivers pending sent messages, and returns zero once the queue is empty.
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}
