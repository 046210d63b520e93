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

// What ComputeDefaultFolder proposes; fromRegistry: it is an earlier installation's folder, whose
// languages the dialog then looks up.
extern std::string defaultFolder;
extern bool fromRegistry;

struct BrowseCall {
    HWND dialog;
    int control;
};
extern std::vector<BrowseCall> browseCalls;

struct InstallCall {
    HWND dialog;
    std::vector<int> counts;   // the run's language choice when the command ran
};
extern std::vector<InstallCall> installCalls;
extern std::deque<int> installResults;   // empty: InstallNoFolder

void Reset();

}  // namespace fake

#endif
