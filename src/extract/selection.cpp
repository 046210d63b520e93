#include "extract/selection.h"

#include <string.h>

const LanguageEntry LanguageTable[LanguageRows + 1] = {
    {"_DE", 201},
    {"_US", 202},
    {"_??", 203},
    {0, 0},
};

namespace {

const char kSettingsFileName[] = KSRN_FILE_PREFIX "ZIP.SET";

// ASCII case folding: the names compared here are the product's own, and the system code
// page's letters above 0x7F never occur in them.
bool EqualIgnoringCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// Language files are named prefix + suffix + "." (KSRN_DE.HLP); only names at the archive's
// root can match, since a folder in front of the prefix prevents it.
bool IsEntryWanted(const LanguageChoice& languages, const char* name, bool settingsFileExists,
                   bool* deleteExisting) {
    *deleteExisting = false;
    // Windows file names ignore case: "ksrnzip.set" would land on the user's KSRNZIP.SET.
    const size_t settingsLength = sizeof kSettingsFileName - 1;
    if (strlen(name) == settingsLength && EqualIgnoringCase(name, kSettingsFileName, settingsLength)) {
        return !settingsFileExists;
    }

    const size_t p = sizeof ProductFilePrefix - 1;
    size_t s = strlen(LanguageTable[0].suffix);
    if (strlen(name) <= p + s || name[p + s] != '.') return true;

    char pattern[32];
    for (int i = 0; LanguageTable[i].suffix; i++) {
        const LanguageEntry* row = &LanguageTable[i];
        size_t compare;
        memcpy(pattern, ProductFilePrefix, p);
        if (row->suffix[2] == '?') {
            pattern[p] = '_';
            compare = p + 1;
        } else {
            memcpy(pattern + p, row->suffix, s);
            compare = p + s;
        }
        if (!EqualIgnoringCase(name, pattern, compare)) continue;
        if (languages.count[i] != 0) return true;
        *deleteExisting = true;
        return false;
    }
    return true;
}
