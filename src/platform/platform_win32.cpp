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
// what SetFileAttributesA makes of it stays its own. A call that fails (a file system or value
// it refuses) reports false, so that the caller sets them by name and none is dropped.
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
    return setByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
}

void PlatformSetAttributes(const char* path, uint32_t attributes) {
    SetFileAttributesA(path, attributes);
}

// ---- below an installation folder ------------------------------------------------------------
//
// A folder that existed before the run may hold what someone else put there: a junction or
// symbolic link named like an entry's folder, or like the entry itself, would have the install
// write (with the installer's rights, often an administrator's) wherever it points, the classic
// installer hijack. So every component below the installation folder on the way to an output is
// looked at, and a reparse point there (junction, symbolic link, mount point) refuses the
// operation: the entry fails as a file that cannot be created, the link stays, nothing is
// written, created or removed behind it. A folder this run created gets the same look: a link
// can still appear in it between its creation and the write, and the look costs one attribute
// query per component.
//
// The installation folder itself, and the path to it, are followed, links and all: the user
// chose that path (the default lies in the program-files folder, where others cannot place
// links), and a folder on another disk reached through a junction or mount point is a setup
// users make on purpose.
//
// The look is by name before the operation, so a link swapped in between the two is not seen:
// closing that gap needs opens relative to a held folder handle, which only the native API
// offers. A hard link named like an entry is no way out: the existing file is removed before
// the new one is created.
namespace {

// True when a component of path below folder is a reparse point, or cannot be looked at for a
// reason other than being missing; false from the first missing component on (nothing below a
// missing folder exists yet). A path not below folder is refused.
bool ReparsePointBelow(const char* folder, const char* path) {
    const size_t n = strlen(folder);
    char p[MAX_PATH];
    const size_t length = strlen(path);
    if (length >= sizeof p || strncmp(path, folder, n) != 0) return true;
    memcpy(p, path, length + 1);
    for (size_t i = n + 1; i <= length; i++) {
        const char c = p[i];
        if (c != '\\' && c != '/' && c != '\0') continue;
        p[i] = '\0';
        const DWORD attributes = GetFileAttributesA(p);
        p[i] = c;
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    }
    return false;
}

}  // namespace

int PlatformCreateDirectoryBelow(const char* folder, const char* path) {
    if (ReparsePointBelow(folder, path)) return CreateDirFailed;
    return PlatformCreateDirectory(path);
}

FILE* PlatformOpenBelow(const char* folder, const char* path) {
    if (ReparsePointBelow(folder, path)) return NULL;
    return PlatformOpen(path, "w+b");
}

int PlatformRemoveBelow(const char* folder, const char* path) {
    if (ReparsePointBelow(folder, path)) return -1;
    return PlatformRemove(path);
}

void PlatformSetAttributesBelow(const char* folder, const char* path, uint32_t attributes) {
    if (!ReparsePointBelow(folder, path)) PlatformSetAttributes(path, attributes);
}
