/* Kestrune, the sample product that the setup program installs in tests and demonstrations:
   a small window of class "Kestrune" (the class the setup program closes while its dialog opens)
   that shows the language recorded in KSRN.INI beside the program. */
#include <windows.h>

#include "product_names.h"

static char g_language[16];

static LRESULT CALLBACK KestruneWindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        char line[96];
        wsprintfA(line, KSRN_PRODUCT_NAME " " KSRN_VERSION_TEXT " - language: %s", g_language[0] ? g_language : "(none)");
        TextOutA(dc, 16, 16, line, lstrlenA(line));
        EndPaint(w, &ps);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(w, msg, wp, lp);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmd, int show) {
    (void)prev;
    (void)cmd;
    char ini[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, ini, MAX_PATH);
    while (n > 0 && ini[n - 1] != '\\') n--;
    if (n + sizeof(KSRN_FILE_PREFIX ".INI") <= MAX_PATH) {
        lstrcpyA(ini + n, KSRN_FILE_PREFIX ".INI");
        GetPrivateProfileStringA(KSRN_PRODUCT_NAME, "Language", "", g_language, sizeof g_language, ini);
    }
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof wc);
    wc.lpfnWndProc = KestruneWindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = KSRN_PRODUCT_NAME;
    if (!RegisterClassA(&wc)) return 1;
    HWND w = CreateWindowA(KSRN_PRODUCT_NAME, KSRN_PRODUCT_NAME, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 420, 160,
                           NULL, NULL, instance, NULL);
    if (!w) return 1;
    ShowWindow(w, show);
    MSG m;
    while (GetMessageA(&m, NULL, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    return 0;
}
