// The operations below an installation folder as the plain ones: for a side that keeps nothing
// in a folder from reaching outside it (Windows: what Setup.exe does with junctions and links in
// its installation folder is decided around the installation folder, not here; memory: no links).
// Included by that side's one source file.
#ifndef KSRN_PLATFORM_BELOW_AS_PLAIN_H
#define KSRN_PLATFORM_BELOW_AS_PLAIN_H

#include "platform/platform.h"

uint32_t PlatformGetAttributesBelow(const char*, const char* path) { return PlatformGetAttributes(path); }
int PlatformCreateDirectoryBelow(const char*, const char* path) { return PlatformCreateDirectory(path); }
FILE* PlatformOpenBelow(const char*, const char* path) { return PlatformOpen(path, "w+b"); }
int PlatformRemoveBelow(const char*, const char* path) { return PlatformRemove(path); }
void PlatformSetAttributesBelow(const char*, const char* path, uint32_t attributes) {
    PlatformSetAttributes(path, attributes);
}

#endif
