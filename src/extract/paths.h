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

// Bounded copy and append into a 260-character buffer; false (buffer unchanged) when the result
// would not fit.
bool PathCopy(char* dest, const char* src);
bool PathAppend(char* dest, const char* tail);

#endif
