// The operations below an installation folder as the plain ones, for a side that keeps nothing
// in a folder from reaching outside it: Windows (what Setup.exe does with junctions and links in
// its installation folder is decided around that folder, not here), included inline by
// platform.h; the memory disk (no links), included by its source file after platform.h.
#ifndef KSRN_PLATFORM_BELOW_AS_PLAIN_H
#define KSRN_PLATFORM_BELOW_AS_PLAIN_H

#ifndef KSRN_BELOW_AS_PLAIN
#define KSRN_BELOW_AS_PLAIN
#endif

KSRN_BELOW_AS_PLAIN uint32_t PlatformGetAttributesBelow(const char*, const char* path) {
    return PlatformGetAttributes(path);
}
KSRN_BELOW_AS_PLAIN int PlatformCreateDirectoryBelow(const char*, const char* path) {
    return PlatformCreateDirectory(path);
}
KSRN_BELOW_AS_PLAIN FILE* PlatformOpenBelow(const char*, const char* path) { return PlatformOpen(path, "w+b"); }
KSRN_BELOW_AS_PLAIN int PlatformRemoveBelow(const char*, const char* path) { return PlatformRemove(path); }
KSRN_BELOW_AS_PLAIN void PlatformSetAttributesBelow(const char*, const char* path, uint32_t attributes) {
    PlatformSetAttributes(path, attributes);
}

#endif
