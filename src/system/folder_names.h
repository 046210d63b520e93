// Bounded name appending shared by the default folder and the shortcuts.
#ifndef KSRN_SYSTEM_FOLDER_NAMES_H
#define KSRN_SYSTEM_FOLDER_NAMES_H

#include "extract/paths.h"

#include <string.h>

// Appends "\" (unless the folder already ends in one) and `name` to a 260-character folder
// buffer. False, with the buffer unchanged, when the result would not fit.
inline bool AppendFolderName(char* folder, const char* name) {
    size_t length = strlen(folder);
    if (length >= 259) return false;   // no room even for the backslash
    AddTrailingBackslash(folder);
    if (PathAppend(folder, name)) return true;
    folder[length] = 0;
    return false;
}

#endif
