// Test helpers for the setup dialog: the real dialog created from its template and language
// choices as lists of counts. Scratch folders are testsupport::TempDir.
#ifndef KSRN_TESTS_WIN_UI_DIALOG_FIXTURE_H
#define KSRN_TESTS_WIN_UI_DIALOG_FIXTURE_H

#include <windows.h>

#include "extract/selection.h"
#include "support/tempdir.h"

#include <string>
#include <vector>

// Dialog 100 from this program's resources, with a procedure that handles nothing.
HWND CreateTemplateDialog();

// The counts of the rows "_DE", "_US", "_??", in this order.
std::vector<int> Counts(const LanguageChoice& languages);
LanguageChoice Choice(const std::vector<int>& counts);

bool IsChecked(HWND dialog, int control);
void SetChecked(HWND dialog, int control, bool checked);
std::string ItemText(HWND dialog, int control);
// True under wine (ntdll exports wine_get_version), where some Windows behaviours cannot be seen.
bool RunningUnderWine();

// Runs the thread's pending messages, so that posted and sent work is done.
void PumpMessages();

#endif
