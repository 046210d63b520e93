#include "platform/platform.h"

#include <share.h>
#include <windows.h>

uint32_t PlatformGetAttributes(const char* path) {
    return GetFileAttributesA(path);
}

int PlatformCreateDirectory(const char* path) {
    if (CreateDirectoryA(path, NULL)) return CreateDirOk;
    return GetLastError() == ERROR_PATH_NOT_FOUND ? CreateDirPathNotFound : CreateDirFailed;
}

FILE* PlatformOpenShared(const char* path, const char* mode, int modeCode) {
    // The run-time library's shared open: code 0 denies others reading, 1 writing.
    int share = modeCode == 0 ? _SH_DENYRD : modeCode == 1 ? _SH_DENYWR : _SH_DENYNO;
    return _fsopen(path, mode, share);
}

FILE* PlatformOpen(const char* path, const char* mode) {
    return fopen(path, mode);
}

int PlatformRemove(const char* path) {
    return remove(path);
}

void PlatformSetDosTime(const char* path, uint32_t dosDateTime) {
    // FILE_SHARE_WRITE as the product always opened it; OPEN_EXISTING so nothing is created.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return;
    FILETIME created, accessed, written, local;
    if (GetFileTime(h, &created, &accessed, &written)) {
        if (DosDateTimeToFileTime((WORD)(dosDateTime >> 16), (WORD)dosDateTime, &local) &&
            LocalFileTimeToFileTime(&local, &written)) {
            SetFileTime(h, &created, &accessed, &written);
        }
    }
    CloseHandle(h);
}

void PlatformSetAttributes(const char* path, uint32_t attributes) {
    SetFileAttributesA(path, attributes);
}
