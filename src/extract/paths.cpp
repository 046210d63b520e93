#include "extract/paths.h"

#include <string.h>

#include "extract/archive_format.h"
#include "platform/platform.h"

// Only "\" counts here: a folder typed with "/" still gets its backslash (C:/Apps/ -> C:/Apps/\).
// The caller's buffer holds 260 characters; a text that already fills it is left alone.
void AddTrailingBackslash(char* path) {
    size_t n = strlen(path);
    if (n == 0 || path[n - 1] == '\\' || n + 1 >= PathBufferSize) return;
    path[n] = '\\';
    path[n + 1] = '\0';
}

// A 16-bit index, as the callers keep it; paths never come near 65535 characters.
uint16_t LastSeparatorEnd(const char* path) {
    uint16_t end = 0;
    for (uint16_t i = 0; path[i] != '\0'; i++) {
        if (path[i] == '\\' || path[i] == '/') end = (uint16_t)(i + 1);
    }
    return end;
}

// Backslash only. A last backslash at index 2 stays whatever stands at index 1, so "C:\Apps"
// keeps its drive root (and so does "ab\cd": the rule does not look for the colon).
void CutToParent(char* path) {
    const char* last = strrchr(path, '\\');
    size_t at = last ? (size_t)(last - path) : 0;
    if (at == 2) at = 3;
    if (at < strlen(path)) path[at] = '\0';
}

// Backslash or slash; the drive root rule asks for the colon.
void CutToFolder(char* path) {
    size_t at = 0;
    for (size_t i = 0; path[i] != '\0'; i++) {
        if (path[i] == '\\' || path[i] == '/') at = i;
    }
    if (at == 2 && path[1] == ':') at = 3;
    if (at < strlen(path)) path[at] = '\0';
}

int PathMissing(const char* path) {
    return PlatformGetAttributes(path) == PlatformInvalidAttributes ? 2 : 0;
}

int PathMissingBelow(const char* root, const char* path) {
    return PlatformGetAttributesBelow(root, path) == PlatformInvalidAttributes ? 2 : 0;
}

namespace {

// The root itself and its parents are the user's, created as any folder is; what lies below the
// root goes through the seam's operations below a folder.
int CreateDirectoryIn(const char* root, const char* folder) {
    if (root && strncmp(folder, root, strlen(root)) == 0) return PlatformCreateDirectoryBelow(root, folder);
    return PlatformCreateDirectory(folder);
}

// Walks up one level per missing folder and creates them on the way back down. A parent of fewer
// than 4 characters (a drive root or nothing) is never created. root: see CreateFolderTreeBelow.
int CreateTree(const char* root, const char* folder) {
    int r = CreateDirectoryIn(root, folder);
    if (r == CreateDirOk) return FolderCreated;
    if (r != CreateDirPathNotFound) return FolderNotCreated;
    char parent[PathBufferSize];
    if (!PathCopy(parent, folder)) return FolderNotCreated;
    CutToParent(parent);
    if (strlen(parent) < 4) return FolderNotCreated;
    int up = CreateTree(root, parent);
    if (up != FolderCreated) return up;
    return CreateDirectoryIn(root, folder) == CreateDirOk ? FolderCreated : FolderParentsOnly;
}

}  // namespace

int CreateFolderTree(const char* folder) {
    return CreateTree(0, folder);
}

int CreateFolderTreeBelow(const char* root, const char* folder) {
    return CreateTree(root, folder);
}

bool PathCopy(char* dest, const char* src) {
    size_t n = strlen(src);
    if (n >= PathBufferSize) return false;
    memcpy(dest, src, n + 1);
    return true;
}

bool PathAppend(char* dest, const char* tail) {
    size_t a = strlen(dest), b = strlen(tail);
    if (a + b >= PathBufferSize) return false;
    memcpy(dest + a, tail, b + 1);
    return true;
}
