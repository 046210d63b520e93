// An in-memory file system behind the same seam as platform_posix.cpp, for driving the whole
// extraction without touching the disk (the driver fuzz target). Link platform_memory.cpp into
// the program itself: its definitions of the seam then stand in for those of ksrn_platform.
//
// It follows the POSIX side as the fuzz target used to meet it: "\" and "/" both separate, empty
// and "." components are skipped and ".." steps up (only through existing folders), a trailing
// separator asks for a folder, and the read-only bit does not stop writes (root writes through
// mode bits), so nothing but the driver's own choices protects a read-only file. The disk is
// small: writes past its capacity fail as on a full disk. Not thread-safe.
#ifndef KSRN_PLATFORM_PLATFORM_MEMORY_H
#define KSRN_PLATFORM_PLATFORM_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>

namespace memoryfs {

struct Node {
    bool folder = false;
    std::string bytes;
    bool readOnly = false;
    int64_t writeTime = 0;   // seconds since 1970, UTC
    int64_t accessTime = 0;
};
inline bool operator==(const Node& a, const Node& b) {
    return a.folder == b.folder && a.bytes == b.bytes && a.readOnly == b.readOnly && a.writeTime == b.writeTime &&
           a.accessTime == b.accessTime;
}
inline bool operator!=(const Node& a, const Node& b) { return !(a == b); }

// Forgets every file and folder (streams still open keep their bytes) and sets the capacity
// in bytes of file content.
void Reset(size_t capacity);
// Folders and files in their normal form ("/a/b"), parents created as needed.
void AddFolder(const std::string& path);
void AddFile(const std::string& path, const std::string& bytes, bool readOnly = false, int64_t writeTime = 0);
// Every folder and file by normal path ("/" itself not listed), as it stands now; with keep,
// only the paths it keeps (the others' bytes are not copied).
std::map<std::string, Node> Snapshot(bool (*keep)(const std::string& path) = nullptr);
// Streams opened through the seam and not yet closed.
int OpenStreams();

}  // namespace memoryfs

#endif
