// The seam over memory: see platform_memory.h.
#include "platform/platform_memory.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <set>
#include <vector>

#include "platform/dos_time.h"
#include "platform/platform.h"

namespace memoryfs {

namespace {

// A file's content, shared by the files map and the streams open on it, so a removed or replaced
// file still works through a stream opened earlier. Writing does not touch the times.
struct Body {
    std::string bytes;
    bool readOnly = false;
    int64_t writeTime = 0;
    int64_t accessTime = 0;
};

// Keys are paths in normal form ("/a/b"). The root is not stored; IsFolder answers for it, so it
// exists even after a Reset.
struct Disk {
    std::set<std::string> folders;
    std::map<std::string, std::shared_ptr<Body>> files;
    size_t capacity = 0;
    size_t used = 0;   // content bytes of every body still reachable or open
    int openStreams = 0;
};

Disk& TheDisk() {
    static Disk d;
    return d;
}

bool IsFolder(const std::string& p) {
    return p == "/" || TheDisk().folders.count(p) != 0;
}

// "/a/b" gives "/a" and "/a" gives "/". The root is its own parent, so ".." cannot climb above it.
std::string ParentOf(const std::string& p) {
    size_t at = p.rfind('/');
    return at == 0 ? "/" : p.substr(0, at);
}

// Resolves the path as the kernel would walk it (relative paths start at "/": the seam is given
// absolute ones). Every component before the last must be an existing folder; the last need
// not exist. folderOnly: the path ended in a separator. On failure *error is ENOENT (a missing
// component on the way) or ENOTDIR (a file on the way).
bool ResolvePath(const char* path, std::string* out, bool* folderOnly, int* error = nullptr) {
    std::vector<std::string> parts;
    std::string cur = "/";
    const char* p = path;
    size_t n = strlen(path);
    *folderOnly = n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\');
    if (n == 0) {
        if (error) *error = ENOENT;
        return false;
    }
    // "\a\b\..\c" goes "/a", "/a/b", back to "/a", then "/a/c", and fails if "/a/b" is not a
    // folder when ".." is reached. The folder check comes before "." and ".." are handled, so
    // "file\." fails with ENOTDIR, while "file\" resolves and leaves the refusal to callers
    // through folderOnly.
    while (*p) {
        while (*p == '/' || *p == '\\') p++;
        const char* start = p;
        while (*p && *p != '/' && *p != '\\') p++;
        if (p == start) break;
        std::string part(start, p);
        // What came before must be a folder to look inside it.
        if (!IsFolder(cur)) {
            if (error) *error = TheDisk().files.count(cur) ? ENOTDIR : ENOENT;
            return false;
        }
        if (part == ".") continue;
        if (part == "..") {
            cur = ParentOf(cur);
            continue;
        }
        cur = cur == "/" ? "/" + part : cur + "/" + part;
    }
    *out = cur;
    return true;
}

struct Stream {
    std::shared_ptr<Body> body;
    int64_t pos = 0;
    bool write = false;
    FILE* file = NULL;
};

// The open streams by their FILE, for what is set through an open file.
std::map<FILE*, Stream*>& OpenFiles() {
    static std::map<FILE*, Stream*> m;
    return m;
}

ssize_t StreamRead(void* cookie, char* buf, size_t size) {
    Stream* s = static_cast<Stream*>(cookie);
    const std::string& b = s->body->bytes;
    // A seek may have left pos past the end: that reads as end of file, and the unsigned
    // subtraction below must not be reached.
    if (s->pos >= (int64_t)b.size()) return 0;
    size_t k = b.size() - (size_t)s->pos;
    if (k > size) k = size;
    memcpy(buf, b.data() + s->pos, k);
    s->pos += (int64_t)k;
    return (ssize_t)k;
}

// All or nothing: a write that would grow the content past the free space stores no byte and
// returns 0, which fopencookie takes as an error. Only growth counts against the capacity: 8 bytes
// written at position 6 of a 10-byte file end at 14 and use 4 more.
ssize_t StreamWrite(void* cookie, const char* buf, size_t size) {
    Stream* s = static_cast<Stream*>(cookie);
    Disk& d = TheDisk();
    std::string& b = s->body->bytes;
    size_t end = (size_t)s->pos + size;
    size_t grow = end > b.size() ? end - b.size() : 0;
    if (grow > d.capacity - d.used) {
        errno = ENOSPC;
        return 0;
    }
    // When pos lies past the old end, the gap is filled with zeros, as in a POSIX file.
    if (grow) b.resize(end, '\0');
    d.used += grow;
    memcpy(&b[(size_t)s->pos], buf, size);
    s->pos = (int64_t)end;
    return (ssize_t)size;
}

// Any position from 0 up is accepted, past the end too; the content grows only when something is
// written there. The new position goes back through *offset, as fopencookie requires.
int StreamSeek(void* cookie, off64_t* offset, int whence) {
    Stream* s = static_cast<Stream*>(cookie);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : (int64_t)s->body->bytes.size();
    int64_t to = base + *offset;
    if (to < 0) {
        errno = EINVAL;
        return -1;
    }
    s->pos = to;
    *offset = to;
    return 0;
}

int StreamClose(void* cookie) {
    Stream* s = static_cast<Stream*>(cookie);
    Disk& d = TheDisk();
    d.openStreams--;
    OpenFiles().erase(s->file);
    // The last holder of a removed file gives its space back.
    if (s->body.use_count() == 1) d.used -= s->body->bytes.size();
    delete s;
    return 0;
}

// Call this while the map still holds its reference: a count of 1 then means no stream is open on
// the body. With a stream open the space stays in use, and StreamClose gives it back when the last
// one closes.
void ForgetBody(const std::shared_ptr<Body>& b) {
    if (b.use_count() == 1) TheDisk().used -= b->bytes.size();
}

}  // namespace

void Reset(size_t capacity) {
    Disk& d = TheDisk();
    for (auto& f : d.files) ForgetBody(f.second);
    d.files.clear();
    d.folders.clear();
    d.capacity = capacity;
    // Removed files with open streams still count in used. Capacity is not set below that, or the
    // unsigned capacity - used in StreamWrite would wrap to a huge free space: with 300 bytes
    // held, Reset(100) leaves 300.
    if (d.used > capacity) d.capacity = d.used;
}

void AddFolder(const std::string& path) {
    if (path.empty() || path == "/") return;
    AddFolder(ParentOf(path));
    TheDisk().folders.insert(path);
}

void AddFile(const std::string& path, const std::string& bytes, bool readOnly, int64_t writeTime) {
    Disk& d = TheDisk();
    AddFolder(ParentOf(path));
    auto b = std::make_shared<Body>();
    b->bytes = bytes;
    b->readOnly = readOnly;
    b->writeTime = b->accessTime = writeTime;
    auto it = d.files.find(path);
    // Before the map entry is overwritten, while the old body's count still includes it.
    if (it != d.files.end()) ForgetBody(it->second);
    d.files[path] = b;
    d.used += bytes.size();
}

// Shows what has reached the bodies: data still in a stream's stdio buffer is absent until it is
// flushed or closed.
std::map<std::string, Node> Snapshot(bool (*keep)(const std::string& path)) {
    std::map<std::string, Node> all;
    for (const std::string& f : TheDisk().folders)
        if (!keep || keep(f)) all[f].folder = true;
    for (const auto& f : TheDisk().files) {
        if (keep && !keep(f.first)) continue;
        Node& n = all[f.first];
        n.bytes = f.second->bytes;
        n.readOnly = f.second->readOnly;
        n.writeTime = f.second->writeTime;
        n.accessTime = f.second->accessTime;
    }
    return all;
}

int OpenStreams() {
    return TheDisk().openStreams;
}

}  // namespace memoryfs

using namespace memoryfs;

// Windows' attribute bits: 0x10 a folder, 0x20 a file, with 0x01 added when it is read-only. A
// file asked for with a trailing separator is not found.
uint32_t PlatformGetAttributes(const char* path) {
    std::string p;
    bool folderOnly;
    if (!ResolvePath(path, &p, &folderOnly)) return PlatformInvalidAttributes;
    if (IsFolder(p)) return 0x10u;
    auto it = TheDisk().files.find(p);
    if (it == TheDisk().files.end() || folderOnly) return PlatformInvalidAttributes;
    return it->second->readOnly ? 0x21u : 0x20u;
}

int PlatformCreateDirectory(const char* path) {
    std::string p;
    bool folderOnly;
    int error = 0;
    // ResolvePath has checked the folders on the way, so the insert below needs no parent check. A
    // missing parent is told apart from a file in its place, which is a plain failure.
    if (!ResolvePath(path, &p, &folderOnly, &error)) return error == ENOENT ? CreateDirPathNotFound : CreateDirFailed;
    Disk& d = TheDisk();
    if (IsFolder(p) || d.files.count(p)) return CreateDirFailed;
    d.folders.insert(p);
    return CreateDirOk;
}

FILE* PlatformOpenShared(const char* path, const char* mode, int /*modeCode*/) {
    return PlatformOpen(path, mode);
}

FILE* PlatformOpen(const char* path, const char* mode) {
    std::string p;
    bool folderOnly;
    if (!ResolvePath(path, &p, &folderOnly) || IsFolder(p)) return NULL;
    Disk& d = TheDisk();
    // The seam opens with "rb" and "w+b" only.
    if (mode[0] != 'r' && mode[0] != 'w') return NULL;
    const bool create = mode[0] == 'w';
    auto it = d.files.find(p);
    std::shared_ptr<Body> body;
    if (it != d.files.end()) {
        if (folderOnly) return NULL;
        body = it->second;
        // Truncates the shared body in place, so other streams on this file see it emptied too.
        // The space is given back before the size is lost.
        if (mode[0] == 'w') {
            d.used -= body->bytes.size();
            body->bytes.clear();
        }
    } else {
        if (!create || folderOnly || !IsFolder(ParentOf(p))) return NULL;
        body = std::make_shared<Body>();
        body->writeTime = body->accessTime = (int64_t)time(NULL);
        d.files[p] = body;
    }
    Stream* s = new Stream;
    s->body = body;
    s->write = create || strchr(mode, '+') != NULL;
    cookie_io_functions_t io = {StreamRead, s->write ? StreamWrite : NULL, StreamSeek, StreamClose};
    FILE* f = fopencookie(s, mode, io);
    // Without a FILE, StreamClose will not run, so the Stream is freed here. The count and the
    // OpenFiles entry, which StreamClose undoes, are made only after success.
    if (!f) {
        delete s;
        return NULL;
    }
    d.openStreams++;
    s->file = f;
    OpenFiles()[f] = s;
    return f;
}

int PlatformRemove(const char* path) {
    std::string p;
    bool folderOnly;
    if (!ResolvePath(path, &p, &folderOnly) || folderOnly) return -1;
    Disk& d = TheDisk();
    auto it = d.files.find(p);
    if (it == d.files.end()) return -1;   // missing, or a folder: files only
    // Must come before the erase, which drops the map's reference that ForgetBody counts on.
    ForgetBody(it->second);
    d.files.erase(it);
    return 0;
}

void PlatformSetDosTimeOpen(FILE* file, uint32_t dosDateTime) {
    auto it = OpenFiles().find(file);
    if (it == OpenFiles().end()) return;
    time_t when = DosTimeToUnix(dosDateTime);
    // A date that mktime refuses leaves the old write time.
    if (when == (time_t)-1) return;
    it->second->body->writeTime = (int64_t)when;   // access time kept
}

// As on POSIX: the caller sets the read-only bit by name after the close.
bool PlatformSetAttributesOpen(FILE*, uint32_t) {
    return false;
}

void PlatformSetAttributes(const char* path, uint32_t attributes) {
    std::string p;
    bool folderOnly;
    if (!ResolvePath(path, &p, &folderOnly)) return;
    auto it = TheDisk().files.find(p);
    if (it == TheDisk().files.end() || folderOnly) return;
    // Only files carry the bit, and the other attributes are dropped: 0x21 sets it, 0x20 clears
    // it.
    it->second->readOnly = (attributes & 0x01u) != 0;
}

#include "platform/below_as_plain.h"
