#include "platform/platform.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <string.h>
#include <sys/stat.h>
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

// An output file ("w+b") is asked for as a new file first: the driver has removed whatever was
// at its path. Overwriting, which "w" asks for, truncates even a file that was just created;
// under wine that is a truncation of the fresh file on Linux, after which ext4 writes the file's
// data out at its close, while the data of a new file is left to the system's writeback.
// Anything still in the way falls back to the overwriting open.
FILE* PlatformOpen(const char* path, const char* mode) {
    if (strcmp(mode, "w+b") == 0) {
        int fd = _open(path, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd != -1) {
            if (FILE* file = _fdopen(fd, "w+b")) return file;
            _close(fd);
        }
    }
    return fopen(path, mode);
}

int PlatformRemove(const char* path) {
    return remove(path);
}

namespace {

// The last-write time from a DOS date (high 16 bits) and local time (low 16 bits); the creation
// and access times are passed back as read.
void SetDosTimeOf(HANDLE h, uint32_t dosDateTime) {
    FILETIME created, accessed, written, local;
    if (GetFileTime(h, &created, &accessed, &written)) {
        if (DosDateTimeToFileTime((WORD)(dosDateTime >> 16), (WORD)dosDateTime, &local) &&
            LocalFileTimeToFileTime(&local, &written)) {
            SetFileTime(h, &created, &accessed, &written);
        }
    }
}

HANDLE HandleOf(FILE* file) {
    return (HANDLE)_get_osfhandle(_fileno(file));
}

}  // namespace

// A time set through a handle is kept when that handle closes (the file system stops updating
// it), and the stream has nothing left to write by then.
void PlatformSetDosTimeOpen(FILE* file, uint32_t dosDateTime) {
    HANDLE h = HandleOf(file);
    if (h != INVALID_HANDLE_VALUE) SetDosTimeOf(h, dosDateTime);
}

// SetFileInformationByHandle arrived with Vista: looked up at run time so that the program still
// starts on older systems, which set the attributes by name. One thread only, so a plain flag
// guards the look-up. Attributes 0 also go by name: through a handle 0 means "unchanged", and
// what SetFileAttributesA makes of it stays its own.
bool PlatformSetAttributesOpen(FILE* file, uint32_t attributes) {
    if (attributes == 0) return false;
    typedef BOOL(WINAPI * SetByHandle)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    static SetByHandle setByHandle;
    static bool lookedUp;
    if (!lookedUp) {
        setByHandle = (SetByHandle)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetFileInformationByHandle");
        lookedUp = true;
    }
    HANDLE h = HandleOf(file);
    if (!setByHandle || h == INVALID_HANDLE_VALUE) return false;
    FILE_BASIC_INFO info;
    ZeroMemory(&info, sizeof info);   // zero times: left as they are
    info.FileAttributes = attributes;
    setByHandle(h, FileBasicInfo, &info, sizeof info);
    return true;
}

void PlatformSetAttributes(const char* path, uint32_t attributes) {
    SetFileAttributesA(path, attributes);
}
