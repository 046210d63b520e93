// Drives a running Setup.exe as a person would: finds its dialog, reads and sets controls,
// presses buttons, answers message boxes, takes a picture of the dialog. Used by the end-to-end
// tests and by the demonstration's headless run. Win32 only.
#ifndef KSRN_TESTS_E2E_SETUP_PILOT_H
#define KSRN_TESTS_E2E_SETUP_PILOT_H

#include <windows.h>

#include <string>

namespace pilot {

struct Process {
    HANDLE handle = nullptr;
    DWORD id = 0;
};

// Starts a program with the given command line (quoted program path first).
bool Start(const std::string& commandLine, Process* out, const char* workingDir = nullptr);
// Waits for the process to end; false on time-out. *exitCode receives its code.
bool WaitExit(const Process& p, DWORD timeoutMs, DWORD* exitCode);
void Kill(Process& p);
// The system's record of an ended process: from its creation to its exit, in seconds (no polling
// in it), or a negative number when the system does not have both times.
double Lifetime(const Process& p);

// Waits until the process first waits for input with nothing left to handle (its first window is
// made and painted), without touching any window meanwhile: a window query of the pilot's own
// while the program starts would start the desktop process in parallel with the program's.
// False when the program ended or did not settle in time.
bool WaitInputIdle(const Process& p, DWORD timeoutMs);
// The top-level window of the process with this caption and class "#32770", or null on time-out.
HWND WaitDialog(const Process& p, const char* caption, DWORD timeoutMs);
// A message box of the process other than `except`: its caption and text.
struct MessageBoxInfo {
    HWND window = nullptr;
    std::string caption;
    std::string text;
    double foundAt = 0;   // Seconds() when the box was first seen, before its texts were read
};
// A box owned by `except` is seen within a poll, any other within ten.
bool WaitMessageBox(const Process& p, HWND except, DWORD timeoutMs, MessageBoxInfo* out);
// Presses the message box's only button (OK) until the box is gone; false on time-out. The press
// is repeated because one posted before the box's own message loop runs can be lost.
bool Dismiss(const MessageBoxInfo& box, DWORD timeoutMs = 10000);

std::string ControlText(HWND dialog, int id);
std::string WindowText(HWND window);
bool IsChecked(HWND dialog, int id);
bool IsVisible(HWND dialog, int id);
void SetControlText(HWND dialog, int id, const std::string& text);
// A click as the button sends it: BM_CLICK posted, so the pilot never waits inside the dialog.
void Click(HWND dialog, int id);
// A click as a person makes it: the mouse pointer moved onto the control (near its left edge,
// where a check box has its square) and the left button pressed and released through SendInput.
// The control's window is brought to the foreground first.
bool MouseClick(HWND dialog, int id);
// Sends WM_COMMAND(id) the way the dialog manager does for Enter (1) and Esc (2).
void Command(HWND dialog, int id);

// A monotonic clock in seconds, for the timings the benchmark reads.
double Seconds();

// Writes a 24-bit BMP of the window as it is on screen.
bool SaveWindowBitmap(HWND window, const std::string& path);

// Polls cond every 20 ms until it holds or the time runs out.
template <typename F>
bool WaitFor(F cond, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!cond()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(20);
    }
    return true;
}

}  // namespace pilot

#endif
