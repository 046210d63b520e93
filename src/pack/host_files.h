// The builder's view of the host, its files and its processors: the only place that knows whether
// it runs on Windows (wide names through std::filesystem paths) or POSIX. Failures leave errno
// set; Reason() says it.
#ifndef KSRN_PACK_HOST_FILES_H
#define KSRN_PACK_HOST_FILES_H

#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <string>

namespace pack {

FILE* OpenRead(const std::filesystem::path& p);
int SeekTo(FILE* f, uint64_t at);
std::string Reason();

struct SourceInfo {
    bool isDir = false;
    bool isFile = false;
    uint64_t size = 0;
    int64_t mtime = 0;
    uint32_t attributes = 0;   // as the entry will carry them
};

// Follows symbolic links to what they name.
bool Inspect(const std::filesystem::path& p, SourceInfo* info);

// A new file beside target (target + ".part" and a unique tail) that no one else has opened,
// with the permissions an ordinary new file gets. Null with errno set when none can be made.
FILE* CreateTempBeside(const std::string& target, std::string* tempPath);
// Flushes the stream's data to the disk; false with errno set.
bool SyncToDisk(FILE* f);
// Puts from in target's place, replacing what is there; false with errno set.
bool ReplaceWith(const std::string& from, const std::string& target);
// Removes a file named in UTF-8; safe to call from a signal or console-event handler.
void RemoveFromHandler(const char* utf8Path);

// The processors this process may run on (at least 1).
int ProcessorCount();

}  // namespace pack

#endif
