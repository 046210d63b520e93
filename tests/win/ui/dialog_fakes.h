// Stand-ins for what the setup dialog calls in other modules (the default folder, the folder
// browser, the install command), so that the dialog's own behaviour is tested alone. Each records
// its calls; the install command answers with scripted results.
#ifndef KSRN_TESTS_WIN_UI_DIALOG_FAKES_H
#define KSRN_TESTS_WIN_UI_DIALOG_FAKES_H

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

namespace fake {

// What ComputeDefaultFolder proposes; with fromRegistry it also runs the language detection on
// it, as the real one does for an earlier installation's folder.
extern std::string defaultFolder;
extern bool fromRegistry;

struct BrowseCall {
    HWND dialog;
    int control;
};
extern std::vector<BrowseCall> browseCalls;

struct InstallCall {
    HWND dialog;
    std::vector<int> counts;   // the language table when the command ran
};
extern std::vector<InstallCall> installCalls;
extern std::deque<int> installResults;   // empty: InstallNoFolder

void Reset();

}  // namespace fake

#endif
