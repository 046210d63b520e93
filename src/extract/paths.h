// Path helpers over 260-character ANSI buffers, and the two file-system helpers that the whole
// program shares. Which separators each considers, and how each keeps a drive root, differ on
// purpose; see the notes at each definition.
#ifndef KSRN_EXTRACT_PATHS_H
#define KSRN_EXTRACT_PATHS_H

#include <stdint.h>

void AddTrailingBackslash(char* path);
uint16_t LastSeparatorEnd(const char* path);
void CutToParent(char* path);
void CutToFolder(char* path);
// 2 when nothing exists at the path (or it cannot be examined), 0 when a file or folder does.
int PathMissing(const char* path);

enum {
    FolderCreated = 0,
    FolderNotCreated = 2,
    FolderParentsOnly = 3,
};
int CreateFolderTree(const char* folder);

// The same for a path below an installation folder root (root with its trailing "\", path
// beginning with it), through the seam's operations below a folder: no link there is followed.
int PathMissingBelow(const char* root, const char* path);
int CreateFolderTreeBelow(const char* root, const char* folder);

// Bounded copy and append into a 260-character buffer; false (buffer unchanged) when the result
// would not fit.
bool PathCopy(char* dest, const char* src);
bool PathAppend(char* dest, const char* tail);

#endif
