/*
 * Wraps stdio and POSIX calls for the fuzz programs. A byte buffer becomes a FILE* through a
 * cookie that holds a borrowed pointer and a position, so the bytes themselves stay where the
 * caller keeps them. Scratch folders are made under a unique name and removed in two walks,
 * permissions first and deletion second. Whole-file reads and writes report by return value, while
 * a scratch folder that cannot be made ends the process through Fail.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace fuzzsupport {

namespace {

struct MemoryFile {
    const uint8_t* data;
    size_t size;
    off64_t pos;
};

// A seek may have left the position past the end, so that is tested before the subtraction, which
// would otherwise wrap. With 10 bytes and position 8, a request for 4 delivers 2 and the next one
// 0, which stdio takes as end of file.
ssize_t MemoryRead(void* cookie, char* buf, size_t size) {
    MemoryFile* m = static_cast<MemoryFile*>(cookie);
    if (m->pos >= (off64_t)m->size) return 0;
    size_t n = std::min(size, m->size - (size_t)m->pos);
    memcpy(buf, m->data + m->pos, n);
    m->pos += (off64_t)n;
    return (ssize_t)n;
}

// With 10 bytes, SEEK_END and -4 gives position 6; -11 gives -1, which fails and leaves the
// position as it was.
int MemorySeek(void* cookie, off64_t* offset, int whence) {
    MemoryFile* m = static_cast<MemoryFile*>(cookie);
    off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : (off64_t)m->size;
    off64_t to = base + *offset;
    if (to < 0) {
        errno = EINVAL;
        return -1;
    }
    m->pos = to;
    *offset = to;
    return 0;
}

int MemoryClose(void* cookie) {
    delete static_cast<MemoryFile*>(cookie);
    return 0;
}

// Returns 0 even when a removal fails, so that nftw goes on with the rest; RemoveTree looks for
// leftovers itself.
int RemoveOne(const char* path, const struct stat*, int flag, struct FTW*) {
    if (flag == FTW_DP) {
        rmdir(path);
        return 0;
    }
    chmod(path, 0600);
    unlink(path);
    return 0;
}

int MakeWritable(const char* path, const struct stat* st, int flag, struct FTW*) {
    if (flag == FTW_D) chmod(path, (st->st_mode & 07777) | 0700);
    return 0;
}

}  // namespace

FILE* OpenMemoryFile(const uint8_t* data, size_t size) {
    cookie_io_functions_t io = {MemoryRead, nullptr, MemorySeek, MemoryClose};
    MemoryFile* m = new MemoryFile{data, size, 0};
    FILE* f = fopencookie(m, "rb", io);
    // No stream exists to call MemoryClose in this case, so the cookie is freed here.
    if (!f) delete m;
    return f;
}

void Fail(const char* what, const std::string& detail) {
    fprintf(stderr, "\n*** invariant broken: %s %s\n", what, detail.c_str());
    fflush(stderr);
    abort();
}

std::string MakeScratchFolder(const char* tag) {
    const char* tmp = getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/ksrn-" + tag + "-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) Fail("mkdtemp", t);
    return std::string(buf.data());
}

bool RemoveTree(const std::string& path) {
    // Folders first made writable (a read-only one would keep its files), then removed bottom up.
    nftw(path.c_str(), MakeWritable, 16, FTW_PHYS);
    nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    struct stat st;
    return lstat(path.c_str(), &st) != 0;
}

std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    // Buffered bytes may fail to reach the disk only at fclose, so its result counts too.
    bool ok = (size == 0 || fwrite(data, 1, size, f) == size);
    return fclose(f) == 0 && ok;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
    fclose(f);
    return true;
}

}  // namespace fuzzsupport
