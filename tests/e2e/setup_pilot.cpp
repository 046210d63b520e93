/*
 * Works from outside on a program it has started, with a process handle and id as the thread
 * through it. Windows are found by process id, then read with messages that carry a time limit and
 * operated by posted messages or real mouse input. Start comes first; a WaitDialog result then
 * feeds the control functions, and a WaitMessageBox result feeds Dismiss. The open process handle
 * outlives the process, so exit code and times can still be read after WaitExit, until Kill or the
 * caller closes it.
 */
#include "setup_pilot.h"

#include <stdio.h>

#include <vector>

namespace pilot {

bool Start(const std::string& commandLine, Process* out, const char* workingDir) {
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    // CreateProcess takes a writable, null-terminated buffer, so the command line is copied out of
    // the const string.
    std::vector<char> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back('\0');
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, workingDir, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    out->handle = pi.hProcess;
    out->id = pi.dwProcessId;
    return true;
}

// A time-out leaves *exitCode untouched. The handle stays open either way, so the caller may wait
// again, call Lifetime or Kill.
bool WaitExit(const Process& p, DWORD timeoutMs, DWORD* exitCode) {
    if (WaitForSingleObject(p.handle, timeoutMs) != WAIT_OBJECT_0) return false;
    GetExitCodeProcess(p.handle, exitCode);
    return true;
}

// Also serves to release a process that has already ended: terminating then has no effect, the
// wait returns at once and the handle is closed. Nulling the handle makes a second call harmless.
void Kill(Process& p) {
    if (!p.handle) return;
    TerminateProcess(p.handle, 99);
    WaitForSingleObject(p.handle, 5000);
    CloseHandle(p.handle);
    p.handle = nullptr;
}

double Lifetime(const Process& p) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(p.handle, &created, &exited, &kernel, &user)) return -1;
    ULARGE_INTEGER a, b;
    a.LowPart = created.dwLowDateTime;
    a.HighPart = created.dwHighDateTime;
    b.LowPart = exited.dwLowDateTime;
    b.HighPart = exited.dwHighDateTime;
    if (a.QuadPart == 0 || b.QuadPart < a.QuadPart) return -1;
    // FILETIME counts steps of 100 ns, so a difference of 25,000,000 gives 2.5 seconds.
    return (double)(b.QuadPart - a.QuadPart) / 1e7;
}

bool WaitInputIdle(const Process& p, DWORD timeoutMs) {
    if (WaitForInputIdle(p.handle, timeoutMs) != 0) return false;
    // An ended process has a signalled handle; a time-out on this zero wait means it is still
    // running.
    return WaitForSingleObject(p.handle, 0) == WAIT_TIMEOUT;
}

namespace {

// Criteria and result of one window search, handed to the callback through LPARAM. A null caption
// accepts any title, a null except leaves no window out.
struct Search {
    DWORD pid;
    HWND except;
    const char* caption;
    HWND found;
};

bool IsDialogOf(HWND w, DWORD pid) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner != pid || !IsWindowVisible(w)) return false;
    char cls[32];
    GetClassNameA(w, cls, sizeof cls);
    // The system's class for dialogs, which message boxes share, so one callback serves both
    // searches.
    return strcmp(cls, "#32770") == 0;
}

BOOL CALLBACK FindTopLevel(HWND w, LPARAM lp) {
    Search* s = reinterpret_cast<Search*>(lp);
    // Process and class are checked before the caption, because WindowText sends a message that
    // can take up to 5 seconds on a window that does not answer.
    if (w == s->except || !IsDialogOf(w, s->pid)) return TRUE;
    if (s->caption && WindowText(w) != s->caption) return TRUE;
    s->found = w;
    // FALSE ends the enumeration at the first match and makes EnumWindows itself return FALSE, so
    // callers look at found instead.
    return FALSE;
}

struct TextSearch {
    std::string text;
};

BOOL CALLBACK FindStaticText(HWND w, LPARAM lp) {
    char cls[32];
    GetClassNameA(w, cls, sizeof cls);
    if (_stricmp(cls, "Static") != 0) return TRUE;
    std::string t = WindowText(w);
    // A Static without text, such as one holding an icon, is passed over in favour of the
    // message's own.
    if (t.empty()) return TRUE;
    reinterpret_cast<TextSearch*>(lp)->text = t;
    return FALSE;
}

}  // namespace

HWND WaitDialog(const Process& p, const char* caption, DWORD timeoutMs) {
    Search s{p.id, nullptr, caption, nullptr};
    WaitFor([&] {
        EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&s));
        return s.found != nullptr;
    }, timeoutMs);
    return s.found;
}

bool WaitMessageBox(const Process& p, HWND except, DWORD timeoutMs, MessageBoxInfo* out) {
    Search s{p.id, except, nullptr, nullptr};
    // A box owned by `except` disables it. While `except` stays enabled only every tenth poll,
    // and the last ones, look through all windows: under wine each look costs the program being
    // timed a share of the machine, since every window query goes through the wine server.
    unsigned polls = 0;
    DWORD start = GetTickCount();
    bool ok = WaitFor([&] {
        // With a limit of 60000 ms this holds from 59941 ms on. The unsigned difference stays
        // right when the tick count wraps.
        bool nearEnd = GetTickCount() - start + 60 > timeoutMs;
        // The counter moves only while `except` is enabled: polls 0, 10, 20 and so on go through
        // to the search.
        if (except && IsWindowEnabled(except) && polls++ % 10 != 0 && !nearEnd) return false;
        s.found = nullptr;
        EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&s));
        return s.found != nullptr;
    }, timeoutMs);
    if (!ok) return false;
    out->foundAt = Seconds();
    out->window = s.found;
    out->caption = WindowText(s.found);
    TextSearch t;
    // The box can be visible before its text is there. After 2 seconds the text stays empty and
    // the box still counts as found.
    WaitFor([&] {
        EnumChildWindows(s.found, FindStaticText, reinterpret_cast<LPARAM>(&t));
        return !t.text.empty();
    }, 2000);
    out->text = t.text;
    return true;
}

bool Dismiss(const MessageBoxInfo& box, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (IsWindow(box.window)) {
        // Checked between presses only, so the call can overrun its limit by about one 500 ms
        // wait.
        if (GetTickCount() - start > timeoutMs) return false;
        PostMessageA(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        WaitFor([&] { return !IsWindow(box.window); }, 500);
    }
    return true;
}

double Seconds() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    // Only the difference between two calls has a meaning, not the value itself.
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

std::string WindowText(HWND window) {
    char buf[1024];
    // Leaves an empty string when the window does not answer. A text beyond 1023 characters is
    // cut.
    buf[0] = '\0';
    // WM_GETTEXT reaches controls of another process; GetWindowText would not.
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, nullptr);
    return buf;
}

std::string ControlText(HWND dialog, int id) {
    return WindowText(GetDlgItem(dialog, id));
}

bool IsChecked(HWND dialog, int id) {
    DWORD_PTR r = 0;
    SendMessageTimeoutA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
    // No answer leaves r at 0, which reads as unchecked.
    return r == BST_CHECKED;
}

bool IsVisible(HWND dialog, int id) {
    return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE;
}

void SetControlText(HWND dialog, int id, const std::string& text) {
    // Sent, not posted: the system copies the text to the other process during the call, while the
    // string is still alive.
    SendMessageTimeoutA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                        SMTO_ABORTIFHUNG, 5000, nullptr);
}

void Click(HWND dialog, int id) {
    // Returns before the button has reacted, so a caller must poll for the new state rather than
    // read it straight away.
    PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

bool MouseClick(HWND dialog, int id) {
    RECT r;
    if (!GetWindowRect(GetDlgItem(dialog, id), &r)) return false;
    SetForegroundWindow(dialog);
    // The dialog has handled everything before this once it answers; the pointer is moved first
    // and pressed only once it is there, since a press sent with the move can land where the
    // pointer was.
    SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
    int x = r.left + 6, y = (r.top + r.bottom) / 2;
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT in[3];
    ZeroMemory(in, sizeof in);
    for (INPUT& i : in) {
        i.type = INPUT_MOUSE;
        // Absolute mouse coordinates run from 0 to 65535 across the primary screen: at width 1024,
        // x = 512 becomes 32800.
        i.mi.dx = MulDiv(x, 65535, width - 1);
        i.mi.dy = MulDiv(y, 65535, height - 1);
    }
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    if (SendInput(1, &in[0], sizeof(INPUT)) != 1) return false;
    bool there = WaitFor([&] {
        POINT p;
        return GetCursorPos(&p) && p.x == x && p.y == y;
    }, 5000);
    if (!there) return false;
    Sleep(100);
    // Press and release go in one call, so no other input can come between them.
    return SendInput(2, &in[1], sizeof(INPUT)) == 2;
}

void Command(HWND dialog, int id) {
    // Goes to the dialog itself, not through the button, with the same WM_COMMAND a click would
    // cause.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

bool SaveWindowBitmap(HWND window, const std::string& path) {
    RECT r;
    if (!GetWindowRect(window, &r)) return false;
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi;
    ZeroMemory(&bi, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A positive height means rows from the bottom up, the order a BMP file uses, so the bits can
    // be written unchanged.
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    // Copied from the screen, so whatever covers the window is in the picture too.
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // GDI may batch drawing; the flush completes the copy before the bits are read directly.
    GdiFlush();
    // Each row is padded to a multiple of 4 bytes: a width of 101 needs 303 bytes and takes 304.
    DWORD stride = ((DWORD)w * 3 + 3) & ~3u;
    DWORD size = stride * (DWORD)h;
    BITMAPFILEHEADER fh;
    ZeroMemory(&fh, sizeof fh);
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
    fh.bfSize = fh.bfOffBits + size;
    bi.bmiHeader.biSizeImage = size;
    bool ok = false;
    if (FILE* f = fopen(path.c_str(), "wb")) {
        ok = fwrite(&fh, sizeof fh, 1, f) == 1 && fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
             fwrite(bits, 1, size, f) == size;
        fclose(f);
    }
    // A bitmap must not be deleted while selected into a DC, so the old object goes back first.
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

}  // namespace pilot
