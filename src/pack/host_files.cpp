/*
 * Hides the differences between Windows and POSIX file calls behind one set of functions. Three of
 * them work together to write a file: CreateTempBeside opens it under a temporary name next to the
 * target, SyncToDisk pushes it to the disk on POSIX, and ReplaceWith moves it over the target,
 * which keeps its old content until then. Reason reads errno, so it must run before another call
 * changes it.
 */
#include "pack/host_files.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif

#include "extract/archive_format.h"

namespace fs = std::filesystem;

namespace pack {

FILE* OpenRead(const fs::path& p) {
#ifdef _WIN32
    return _wfopen(p.c_str(), L"rb");
#else
    return fopen(p.c_str(), "rb");
#endif
}

int SeekTo(FILE* f, uint64_t at) {
#ifdef _WIN32
    return _fseeki64(f, (__int64)at, SEEK_SET);
#else
    return fseeko(f, (off_t)at, SEEK_SET);
#endif
}

std::string Reason() { return strerror(errno); }

bool Inspect(const fs::path& p, SourceInfo* info) {
#ifdef _WIN32
    struct _stat64 st;
    if (_wstat64(p.c_str(), &st) != 0) return false;
    info->isDir = (st.st_mode & _S_IFMT) == _S_IFDIR;
    info->isFile = (st.st_mode & _S_IFMT) == _S_IFREG;
    DWORD a = GetFileAttributesW(p.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without this test a failed query would yield
    // read-only, hidden and system.
    uint32_t kept = a == INVALID_FILE_ATTRIBUTES ? 0 : (a & (AttrReadOnly | AttrHidden | AttrSystem));
    info->attributes = info->isDir ? (kept | AttrDirectory) : (kept | AttrArchive);
#else
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return false;
    info->isDir = S_ISDIR(st.st_mode);
    info->isFile = S_ISREG(st.st_mode);
    // What Windows can keep of POSIX permissions: a file its owner may not write is read-only.
    uint32_t readOnly = (st.st_mode & S_IWUSR) ? 0 : AttrReadOnly;
    info->attributes = info->isDir ? (uint32_t)AttrDirectory : (readOnly | AttrArchive);
#endif
    info->size = (uint64_t)st.st_size;
    info->mtime = (int64_t)st.st_mtime;
    return true;
}

FILE* CreateTempBeside(const std::string& target, std::string* tempPath) {
    FILE* file = nullptr;
#ifdef _WIN32
    for (int attempt = 0; attempt < 100 && !file; attempt++) {
        *tempPath = target + ".part" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
        fs::path p = fs::u8path(*tempPath);
        // Opening with "wb" would empty an existing file, so a name already taken is passed over
        // for the next number.
        if (GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        file = _wfopen(p.c_str(), L"wb");
        if (!file) break;
    }
    if (!file) tempPath->clear();
#else
    std::string tmpl = target + ".partXXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd >= 0) {
        // mkstemp makes the file private; the installer gets the usual permissions.
        mode_t mask = umask(0);
        // umask tells the old mask only by setting a new one, so the old one goes straight back. A
        // mask of 022 gives mode 0644.
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        file = fdopen(fd, "wb");
        if (file) {
            *tempPath = name.data();
        } else {
            // close and unlink may change errno, and the caller needs the reason fdopen failed.
            int err = errno;
            close(fd);
            unlink(name.data());
            errno = err;
        }
    }
#endif
    return file;
}

bool SyncToDisk(FILE* f) {
#ifdef _WIN32
    (void)f;
    return true;
#else
    // fsync sees only what the stream has already handed to the system, so fflush must come first.
    // EINVAL means the file is of a kind that cannot be synced, which counts as success.
    return fsync(fileno(f)) == 0 || errno == EINVAL;
#endif
}

bool ReplaceWith(const std::string& from, const std::string& target) {
#ifdef _WIN32
    bool ok = MoveFileExW(fs::u8path(from).c_str(), fs::u8path(target).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    // MoveFileExW reports through GetLastError and leaves errno alone, so every failure here
    // becomes EACCES.
    if (!ok) errno = EACCES;
    return ok;
#else
    return rename(from.c_str(), target.c_str()) == 0;
#endif
}

void RemoveFromHandler(const char* utf8Path) {
#ifdef _WIN32
    // A static buffer needs no allocation inside a handler. A name that does not fit converts to 0
    // characters, and nothing is deleted.
    static wchar_t wide[4096];
    if (MultiByteToWideChar(CP_UTF8, 0, utf8Path, -1, wide, 4096) > 0) DeleteFileW(wide);
#else
    unlink(utf8Path);
#endif
}

int ProcessorCount() {
#ifdef __linux__
    // Those of the affinity mask (taskset, a container's cpuset), not every one the machine has.
    cpu_set_t set;
    // The call fails when the kernel's mask is larger than cpu_set_t; the count then comes from
    // the thread library below.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? (int)n : 1;
}

}  // namespace pack
