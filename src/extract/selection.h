// Which entries a run installs: the language groups and the kept settings file. The table's rows
// are fixed; what the user chose is a LanguageChoice, a value that the setup dialog owns for its
// run and hands to the extraction (which only asks whether a row's count is zero).
#ifndef KSRN_EXTRACT_SELECTION_H
#define KSRN_EXTRACT_SELECTION_H

#include <stdint.h>

#include "product_names.h"

struct LanguageEntry {
    const char* suffix;    // "_DE", "_US", "_??"; null in the end row
    uint16_t control;      // check box of the row
};

enum { LanguageRows = 3 };
// "_DE" (box 201), "_US" (202), "_??" (203), then the end row. Every walk over the rows runs
// from the first to the end row in this order.
extern const LanguageEntry LanguageTable[LanguageRows + 1];

// The selected count of each row of LanguageTable, by index; 0: not selected. Writers set a
// count to 0 or 1 or add 1 to it.
struct LanguageChoice {
    uint16_t count[LanguageRows];
};
// Every row selected, as a run starts.
constexpr LanguageChoice AllLanguages = {{1, 1, 1}};

// The prefix of the product's own file names (KSRN_DE.HLP, KSRN.INI, KSRNZIP.SET).
constexpr char ProductFilePrefix[] = KSRN_FILE_PREFIX;

// Decides by name whether an entry is wanted; when a language row that is not selected matches,
// *deleteExisting is set so the caller removes a copy left by an earlier installation.
bool IsEntryWanted(const LanguageChoice& languages, const char* name, bool settingsFileExists,
                   bool* deleteExisting);

#endif
