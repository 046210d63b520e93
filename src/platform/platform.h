// The thin OS seam under the portable extraction code. Paths are ANSI texts with "\" as the
// separator; the POSIX side maps it to "/" so the same logic runs on Linux.
#ifndef KSRN_PLATFORM_PLATFORM_H
#define KSRN_PLATFORM_PLATFORM_H

#include <stdint.h>
#include <stdio.h>

enum { PlatformInvalidAttributes = 0xFFFFFFFFu };

// GetFileAttributesA: PlatformInvalidAttributes when nothing can be found at the path.
uint32_t PlatformGetAttributes(const char* path);

enum {
    CreateDirOk = 0,
    CreateDirPathNotFound = 3,   // a parent is missing (ERROR_PATH_NOT_FOUND)
    CreateDirFailed = 1,         // anything else, an existing folder included
};
int PlatformCreateDirectory(const char* path);

// Buffered stream with a sharing restriction (mode codes as FileOpenShared).
FILE* PlatformOpenShared(const char* path, const char* mode, int modeCode);
// Buffered stream opened with a plain mode text ("w+b" for output files).
FILE* PlatformOpen(const char* path, const char* mode);
// Standard-library removal; failures are the caller's to ignore.
int PlatformRemove(const char* path);

// SetFileAttributesA; on POSIX only the read-only bit has a meaning. Failures are ignored.
void PlatformSetAttributes(const char* path, uint32_t attributes);

// Through a written file's own stream before it is closed (its data flushed, so the close writes
// nothing more), with the results of setting them by name after the close but without opening
// the file twice more. Failures are ignored.
// The last-write time from a DOS date (high 16 bits) and time (low 16 bits) in local time; the
// creation and access times are kept.
void PlatformSetDosTimeOpen(FILE* file, uint32_t dosDateTime);
// The attributes as PlatformSetAttributes sets them; false when the system cannot set them
// through an open file, and the caller then sets them by name after the close.
bool PlatformSetAttributesOpen(FILE* file, uint32_t attributes);

// The same operations on a path below an installation folder: `folder` is that folder (as the
// driver holds it, with its trailing "\"), `path` begins with it, and what follows is an entry
// name in the installer's code page. Neither side follows, writes, removes or creates through a
// link below the folder; the folder itself and the path to it are the user's, links and all.
// A link itself counts as existing.
// - POSIX walks from the folder one component at a time without following symbolic links,
//   refuses a path that does not lie below the folder or steps out of it, and gives entry names
//   to the file system in UTF-8, as Linux names files.
// - Windows looks at each component below the folder by name and refuses any reparse point
//   there (junction, symbolic link, mount point); see platform_win32.cpp for what that covers.
// - The memory disk has no links: the plain operations.
#ifdef _WIN32
// GetFileAttributesA reports a last component that is a link as the link itself.
inline uint32_t PlatformGetAttributesBelow(const char*, const char* path) {
    return PlatformGetAttributes(path);
}
#else
uint32_t PlatformGetAttributesBelow(const char* folder, const char* path);
#endif
int PlatformCreateDirectoryBelow(const char* folder, const char* path);
FILE* PlatformOpenBelow(const char* folder, const char* path);   // as PlatformOpen with "w+b"
int PlatformRemoveBelow(const char* folder, const char* path);
void PlatformSetAttributesBelow(const char* folder, const char* path, uint32_t attributes);

#endif
