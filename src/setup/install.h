// The install command that the dialog's OK button runs.
#ifndef KSRN_SETUP_INSTALL_H
#define KSRN_SETUP_INSTALL_H

#include <windows.h>

#include "setup/languages.h"

enum InstallResult {
    InstallDone = 0,            // everything ran and the success message was shown: close
    InstallNoFolder = 1,        // the folder field is empty; nothing was done
    InstallExtractFailed = 2,   // the payload could not be installed
    InstallFolderFailed = 3,    // the folder was missing and could not be created
};

extern HINSTANCE ProgramInstance;

// Installs with the run's language choice; speaks the run's dialog language.
int RunInstall(HWND dialog, SetupRun* run);

#endif
