// POSIX side of the seam, so the portable core and mksetup run on Linux. Archive paths use "\";
// it becomes "/" here. Windows' attributes have no counterpart but read-only.
#include "platform/platform.h"
#include "platform/dos_time.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

// Copies path with "\" turned into "/"; false when it does not fit.
bool ToPosix(const char* path, char* out, size_t size) {
    size_t n = strlen(path);
    if (n >= size) return false;
    for (size_t i = 0; i <= n; i++) out[i] = path[i] == '\\' ? '/' : path[i];
    return true;
}

enum { PosixPathMax = 4096 };

}  // namespace

uint32_t PlatformGetAttributes(const char* path) {
    char p[PosixPathMax];
    struct stat st;
    if (!ToPosix(path, p, sizeof p) || stat(p, &st) != 0) return PlatformInvalidAttributes;
    uint32_t attr = S_ISDIR(st.st_mode) ? 0x10u : 0x20u;
    if (!(st.st_mode & S_IWUSR)) attr |= 0x01u;
    return attr;
}

int PlatformCreateDirectory(const char* path) {
    char p[PosixPathMax];
    if (!ToPosix(path, p, sizeof p)) return CreateDirFailed;
    if (mkdir(p, 0777) == 0) return CreateDirOk;
    return errno == ENOENT ? CreateDirPathNotFound : CreateDirFailed;
}

FILE* PlatformOpenShared(const char* path, const char* mode, int /*modeCode*/) {
    // No sharing modes here: a plain open.
    return PlatformOpen(path, mode);
}

FILE* PlatformOpen(const char* path, const char* mode) {
    char p[PosixPathMax];
    if (!ToPosix(path, p, sizeof p)) return NULL;
    return fopen(p, mode);
}

int PlatformRemove(const char* path) {
    char p[PosixPathMax];
    if (!ToPosix(path, p, sizeof p)) return -1;
    // Files only, as the Windows run time's remove(): an empty folder in the way stays.
    return unlink(p);
}

void PlatformSetDosTimeOpen(FILE* file, uint32_t dosDateTime) {
    time_t when = DosTimeToUnix(dosDateTime);
    if (when == (time_t)-1) return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;   // access time kept
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    futimens(fileno(file), times);
}

// Nothing to gain here: the caller sets the mode by name after the close.
bool PlatformSetAttributesOpen(FILE*, uint32_t) {
    return false;
}

void PlatformSetAttributes(const char* path, uint32_t attributes) {
    char p[PosixPathMax];
    struct stat st;
    if (!ToPosix(path, p, sizeof p) || stat(p, &st) != 0) return;
    mode_t mode = st.st_mode & 07777;
    if (attributes & 0x01u)
        mode &= (mode_t)~(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    chmod(p, mode);
}
