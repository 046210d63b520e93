/*
 * Link-time replacements sharing the state in namespace fake: a test fills it after Reset, the
 * dialog's calls read or extend it, and the test then inspects it.
 */
#include "dialog_fakes.h"

#include <string.h>

#include "dialog_fixture.h"
#include "setup/install.h"
#include "setup/languages.h"
#include "system/system.h"

namespace fake {
std::string defaultFolder;
bool fromRegistry = false;
std::vector<BrowseCall> browseCalls;
std::vector<InstallCall> installCalls;
std::deque<int> installResults;

void Reset() {
    defaultFolder.clear();
    fromRegistry = false;
    browseCalls.clear();
    installCalls.clear();
    installResults.clear();
}
}  // namespace fake

bool ComputeDefaultFolder(char* folder) {
    // strncpy adds no terminator when the text fills the count, so the last byte is set
    // separately.
    strncpy(folder, fake::defaultFolder.c_str(), MAX_PATH - 1);
    folder[MAX_PATH - 1] = 0;
    return fake::fromRegistry;
}

void BrowseForFolder(HWND dialog, int control) {
    fake::browseCalls.push_back({dialog, control});
}

int RunInstall(HWND dialog, SetupRun* run) {
    // Counts copies the rows, so the record stays valid after the run ends.
    fake::installCalls.push_back({dialog, Counts(run->languages)});
    if (fake::installResults.empty()) return InstallNoFolder;
    int result = fake::installResults.front();
    fake::installResults.pop_front();
    return result;
}
