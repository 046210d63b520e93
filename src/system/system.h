// System integration of the setup program: the proposed installation folder and the folder
// browser, the two registry records an installation leaves, and the shell shortcuts.
// Everything here is Win32 (ANSI calls), runs on the dialog's one thread, reports nothing to
// the user and never fails the installation. Paths are ANSI texts in 260-character buffers.
#ifndef KSRN_SYSTEM_SYSTEM_H
#define KSRN_SYSTEM_SYSTEM_H

#include <windows.h>

// --- Default folder and browsing ---------------------------------------------------------

// Fills `folder` (260 characters) with the folder to propose: the earlier installation's
// "Dir" exactly as stored, else "<program files>\Kestrune". True when it is an earlier
// installation's folder (whose languages the dialog then looks up).
bool ComputeDefaultFolder(char* folder);
// Fills `folder` (260 characters) with HKLM's "ProgramFilesDir", or leaves it empty.
void GetProgramFilesFolder(char* folder);
// Opens the shell's folder browser on the text of `control` (or its parent) and writes the
// folder the user picks back into it; a cancel leaves the control's text alone.
void BrowseForFolder(HWND dialog, int control);
// The browser's callback: on BFFM_INITIALIZED selects the item-id list passed as `data`.
int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM param, LPARAM data);
// Replaces the path in `path` (260 characters) by its full form when that fits.
void ExpandFullPath(char* path);

// --- Registry ---------------------------------------------------------------------------

// HKCU "Software\Kestrune": "Dir" = folder, exactly as given (the class of a new key too).
void SaveInstallFolder(const char* folder);
// HKLM uninstall key of the product: "DisplayName" and "UninstallString" (the given program
// path, quoted so that the system runs exactly that file).
void RegisterUninstall(const char* uninstallProgram);

// --- Shortcuts (COM must be initialised on the thread) ------------------------------------

// Fills `folder` (260 characters) with the CSIDL folder's file-system path, or empties it.
void GetSpecialFolder(int csidl, char* folder);
// Writes a shell link file; S_OK when it was saved, else the failing call's HRESULT.
HRESULT CreateShellLink(const char* target, const char* workingDir, const char* linkPath,
                        const char* description);
// "<group><linkName>.lnk" -> "<installFolder><fileName>", made only when the target exists.
// Both folders carry a trailing backslash.
void CreateGroupShortcut(const char* linkName, const char* fileName, const char* groupFolder,
                         const char* installFolder);
// Documents that get Start-Menu shortcuts; an empty name means the installation has none, and
// without the licence there are no document shortcuts at all.
struct DocumentNames {
    const char* licenseText;
    const char* orderPage;
    const char* germanOrderPage;   // the install command drops it when German is not installed
};
// The product's documents: "LICENSE.TXT", "ORDER.HTM", "BESTELL.HTM".
extern const DocumentNames ProductDocuments;

// The Start-Menu group "Kestrune" with the program's and the documents' shortcuts.
void CreateStartMenuGroup(const char* installFolder, const DocumentNames& documents);
// "<desktop>\Kestrune.lnk" -> programPath, whether or not the program exists.
void CreateDesktopShortcut(const char* programPath);

#endif
