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

namespace {

// Read-only takes every write permission away; without it the owner may write.
mode_t ModeWith(mode_t mode, uint32_t attributes) {
    mode &= 07777;
    if (attributes & 0x01u) return mode & (mode_t)~(S_IWUSR | S_IWGRP | S_IWOTH);
    return mode | S_IWUSR;
}

}  // namespace

void PlatformSetAttributes(const char* path, uint32_t attributes) {
    char p[PosixPathMax];
    struct stat st;
    if (!ToPosix(path, p, sizeof p) || stat(p, &st) != 0) return;
    chmod(p, ModeWith(st.st_mode, attributes));
}

// ---- below an installation folder ------------------------------------------------------------

namespace {

// Code points of the bytes 0x80..0x9F in code page 1252; the five it leaves undefined map to the
// C1 controls of the same value, as Windows maps them.
const uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// One component of an entry name (code page 1252) as a UTF-8 name; false when it does not fit.
bool ComponentToUtf8(const char* from, size_t n, char* out, size_t size) {
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned c = (unsigned char)from[i];
        unsigned cp = c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c;
        if (o + 4 >= size) return false;
        if (cp < 0x80) {
            out[o++] = (char)cp;
        } else if (cp < 0x800) {
            out[o++] = (char)(0xC0 | (cp >> 6));
            out[o++] = (char)(0x80 | (cp & 0x3F));
        } else {
            out[o++] = (char)(0xE0 | (cp >> 12));
            out[o++] = (char)(0x80 | ((cp >> 6) & 0x3F));
            out[o++] = (char)(0x80 | (cp & 0x3F));
        }
    }
    out[o] = '\0';
    return true;
}

#ifdef O_PATH
enum { WalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC };
#else
enum { WalkFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC };
#endif

// The folder that holds path's last component, reached from `folder` one real folder at a time:
// its descriptor (to close), and that component in UTF-8 in leaf. -1 with errno set when path
// does not lie below folder (EXDEV), names "." or ".." (EACCES), or a component on the way is
// missing (ENOENT), a file (ENOTDIR) or a symbolic link (ELOOP).
int OpenHolder(const char* folder, const char* path, char* leaf, size_t leafSize) {
    size_t n = strlen(folder);
    if (strncmp(path, folder, n) != 0) {
        errno = EXDEV;
        return -1;
    }
    char root[PosixPathMax];
    if (!ToPosix(folder, root, sizeof root)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int dir = open(root[0] ? root : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    const char* p = path + n;
    for (;;) {
        while (*p == '\\' || *p == '/') p++;
        const char* start = p;
        while (*p && *p != '\\' && *p != '/') p++;
        const size_t len = (size_t)(p - start);
        const char* next = p;
        while (*next == '\\' || *next == '/') next++;
        bool last = *next == '\0';
        if ((len == 1 && start[0] == '.') || (len == 2 && start[0] == '.' && start[1] == '.')) {
            close(dir);
            errno = EACCES;
            return -1;
        }
        if (len == 0 || !ComponentToUtf8(start, len, leaf, leafSize)) {
            close(dir);
            errno = len == 0 ? ENOENT : ENAMETOOLONG;
            return -1;
        }
        if (last) return dir;
        int sub = openat(dir, leaf, WalkFlags);
        int err = errno;
        close(dir);
        if (sub < 0) {
            errno = err;
            return -1;
        }
        dir = sub;
    }
}

enum { LeafMax = 1024 };

}  // namespace

uint32_t PlatformGetAttributesBelow(const char* folder, const char* path) {
    char leaf[LeafMax];
    int dir = OpenHolder(folder, path, leaf, sizeof leaf);
    if (dir < 0) return PlatformInvalidAttributes;
    struct stat st;
    int r = fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW);
    close(dir);
    if (r != 0) return PlatformInvalidAttributes;
    // A link is there, and is what Windows calls a reparse point.
    if (S_ISLNK(st.st_mode)) return 0x400u | 0x20u;
    uint32_t attr = S_ISDIR(st.st_mode) ? 0x10u : 0x20u;
    if (!(st.st_mode & S_IWUSR)) attr |= 0x01u;
    return attr;
}

int PlatformCreateDirectoryBelow(const char* folder, const char* path) {
    char leaf[LeafMax];
    int dir = OpenHolder(folder, path, leaf, sizeof leaf);
    if (dir < 0) return errno == ENOENT ? CreateDirPathNotFound : CreateDirFailed;
    int r = mkdirat(dir, leaf, 0777);
    int err = errno;
    close(dir);
    if (r == 0) return CreateDirOk;
    return err == ENOENT ? CreateDirPathNotFound : CreateDirFailed;
}

FILE* PlatformOpenBelow(const char* folder, const char* path) {
    char leaf[LeafMax];
    int dir = OpenHolder(folder, path, leaf, sizeof leaf);
    if (dir < 0) return NULL;
    int fd = openat(dir, leaf, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    int err = errno;
    close(dir);
    if (fd < 0) {
        errno = err;
        return NULL;
    }
    FILE* file = fdopen(fd, "w+b");
    if (!file) close(fd);
    return file;
}

int PlatformRemoveBelow(const char* folder, const char* path) {
    char leaf[LeafMax];
    int dir = OpenHolder(folder, path, leaf, sizeof leaf);
    if (dir < 0) return -1;
    struct stat st;
    int r = -1;
    if (fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            errno = ELOOP;   // a link is left as it is, like everything it leads to
        } else if (!S_ISDIR(st.st_mode)) {
            r = unlinkat(dir, leaf, 0);
        } else {
            errno = EISDIR;
        }
    }
    close(dir);
    return r;
}

void PlatformSetAttributesBelow(const char* folder, const char* path, uint32_t attributes) {
    char leaf[LeafMax];
    int dir = OpenHolder(folder, path, leaf, sizeof leaf);
    if (dir < 0) return;
    // Through a descriptor of the file itself, opened without following a link.
    int fd = openat(dir, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    close(dir);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0) fchmod(fd, ModeWith(st.st_mode, attributes));
    close(fd);
}
