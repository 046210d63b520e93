/*
 * Makes a file refuse writes and finds out by trial whether that worked. The read-only attribute
 * comes first; only when wine still grants write access is the path translated to its Linux form
 * and chattr run on it. WriteRefused decides the outcome both times, and a non-empty unixPath_
 * tells the destructor that the immutable flag has to come off again.
 */
#include "support/immutable_file.h"

#ifdef _WIN32
#include <windows.h>

#include <stdlib.h>

namespace testsupport {

namespace {

// Under wine, kernel32 converts a Windows path into the path of the Linux file behind it.
std::string UnixPathOf(const std::string& path) {
    // The function is looked up at run time because only wine exports it; elsewhere the lookup
    // gives null and the result is an empty path.
    typedef char*(__cdecl * ToUnix)(const wchar_t*);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    ToUnix toUnix = kernel ? reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
                                 GetProcAddress(kernel, "wine_get_unix_file_name")))
                           : nullptr;
    if (!toUnix) return "";
    wchar_t wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH)) return "";
    char* unix = toUnix(wide);
    if (!unix) return "";
    std::string result = unix;
    // Wine allocates the returned string on the process heap and leaves freeing it to the caller,
    // so it is copied first.
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

// Wine starts a Linux program given by its path like any other; its exit code does not come
// back reliably, so callers look at the effect instead.
void RunChattr(const char* flag, const std::string& unixPath) {
    // The quotes keep a path with spaces together as one argument.
    std::string command = "/usr/bin/chattr " + std::string(flag) + " \"" + unixPath + "\"";
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
    // Waits at most 30 seconds, so a hanging chattr cannot block the test run for good.
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

}  // namespace

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

ReadOnlyFile::ReadOnlyFile(const std::string& path) : path_(path) {
    if (!SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY)) {
        why_ = "the read-only attribute could not be set";
        return;
    }
    if (!RunningUnderWine() || WriteRefused()) return;
    unixPath_ = UnixPathOf(path);
    if (unixPath_.empty()) {
        why_ = "wine gave no Linux path for the file";
        return;
    }
    RunChattr("+i", unixPath_);
    if (!WriteRefused()) why_ = "chattr +i did not stop writes here (file system or rights)";
}

ReadOnlyFile::~ReadOnlyFile() {
    // The immutable flag goes first, since an immutable file also refuses changes to its mode
    // bits.
    if (!unixPath_.empty()) RunChattr("-i", unixPath_);
    SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
}

bool ReadOnlyFile::WriteRefused() const {
    // OPEN_EXISTING neither creates nor truncates, so the probe leaves the content alone. A
    // failure of any kind counts as refused, a missing file included.
    HANDLE h = CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    CloseHandle(h);
    return false;
}

}  // namespace testsupport
#endif
