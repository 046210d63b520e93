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

// Sets the last-write time from a DOS date (high 16 bits) and time (low 16 bits) in local time,
// keeping the creation and access times. Failures are ignored.
void PlatformSetDosTime(const char* path, uint32_t dosDateTime);
// SetFileAttributesA; on POSIX only the read-only bit has a meaning. Failures are ignored.
void PlatformSetAttributes(const char* path, uint32_t attributes);

#endif
