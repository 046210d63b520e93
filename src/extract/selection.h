// Program-wide language selection state, shared by the dialog's language rules and the
// extraction driver (which only asks whether a row's count is zero).
#ifndef KSRN_EXTRACT_SELECTION_H
#define KSRN_EXTRACT_SELECTION_H

#include <stdint.h>

struct LanguageEntry {
    const char* suffix;    // "_DE", "_US", "_??"; null in the end row
    uint16_t control;      // check box of the row
    uint16_t count;        // 0: not selected
};

enum { LanguageRows = 3 };
extern LanguageEntry LanguageTable[LanguageRows + 1];

// "KSRN*.*" at start; the dialog's initialisation cuts it at its first '*'.
extern char ProductFilePrefix[16];
// Cuts ProductFilePrefix at its first '*'.
void CutProductFilePrefix();

// Decides by name whether an entry is wanted; when a language row that is not selected matches,
// *deleteExisting is set so the caller removes a copy left by an earlier installation.
bool IsEntryWanted(const char* name, bool settingsFileExists, bool* deleteExisting);

#endif
