// The program's entry and its one modal dialog: initialisation (proposed folder, options,
// languages, title and caption, running product windows closed) and the dialog's commands.
#ifndef KSRN_SETUP_DIALOG_H
#define KSRN_SETUP_DIALOG_H

#include <windows.h>

#include "setup/languages.h"

// The GUI entry: runs the setup dialog; the program's exit code is always 0. The start-up
// arguments are ignored: the program reads no command line.
int SetupMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
// The dialog's initialisation parameter is the SetupRun it owns for its run.
INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The SetupRun of a dialog that SetupDialogProc has initialised; null before that.
SetupRun* DialogRun(HWND dialog);
void CenterOnDesktop(HWND dialog);

// DLLs loaded by name come only from the system folder: never from the program's own folder
// (a download folder, say) or the current directory.
void RestrictDllSearch();
// Asks running instances of the product (windows of class "Kestrune") to go, for a bounded time.
void CloseRunningProduct();

#endif
