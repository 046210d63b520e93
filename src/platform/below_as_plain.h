// The operations below an installation folder as the plain ones, for the memory disk (it has no
// links); included by its source file after platform.h.
#ifndef KSRN_PLATFORM_BELOW_AS_PLAIN_H
#define KSRN_PLATFORM_BELOW_AS_PLAIN_H

uint32_t PlatformGetAttributesBelow(const char*, const char* path) {
    return PlatformGetAttributes(path);
}
int PlatformCreateDirectoryBelow(const char*, const char* path) {
    return PlatformCreateDirectory(path);
}
FILE* PlatformOpenBelow(const char*, const char* path) { return PlatformOpen(path, "w+b"); }
int PlatformRemoveBelow(const char*, const char* path) { return PlatformRemove(path); }
void PlatformSetAttributesBelow(const char*, const char* path, uint32_t attributes) {
    PlatformSetAttributes(path, attributes);
}

#endif
