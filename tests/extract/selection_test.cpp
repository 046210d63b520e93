// The entry-selection rule for the kept settings file: Windows file names ignore case, so every
// spelling of the settings file's name at the archive's root is the user's settings file.
#include <gtest/gtest.h>

#include "extract/selection.h"

namespace {

struct SettingsCase {
    const char* name;
    bool isSettingsFile;   // kept when a settings file exists already
};

TEST(EntrySelection, SettingsFileRuleIgnoresCase) {
    const SettingsCase cases[] = {
        {"KSRNZIP.SET", true},
        {"ksrnzip.set", true},
        {"KsrnZip.Set", true},
        {"KSRNZIP.SEt", true},
        {"Sub\\KSRNZIP.SET", false},   // only the root's settings file is the user's
        {"sub\\ksrnzip.set", false},
        {"KSRNZIP.SETX", false},
        {"KSRNZIP.SE", false},
        {"XKSRNZIP.SET", false},
        {"KSRNZIP_SET", false},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool deleteExisting = true;
        EXPECT_TRUE(IsEntryWanted(AllLanguages, c.name, false, &deleteExisting));
        EXPECT_FALSE(deleteExisting);
        EXPECT_EQ(IsEntryWanted(AllLanguages, c.name, true, &deleteExisting), !c.isSettingsFile);
        EXPECT_FALSE(deleteExisting);   // an existing settings file is never deleted
    }
}

}  // namespace
