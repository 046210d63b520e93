// The install command: a straight sequence over the other modules. What it settles is the order
// of the steps, which run before and which after the extraction, and what each failure returns.
#include "setup/install.h"

#include <string.h>

#include "extract/archive_check.h"
#include "extract/archive_format.h"
#include "extract/driver.h"
#include "extract/paths.h"
#include "extract/selection.h"
#include "setup/languages.h"
#include "system/system.h"

namespace {

enum {
    FolderField = 103,
    GermanBox = 201,
    StartMenuBox = 105,
    DesktopBox = 106,
    StatusLine = 107,
    // Room for the folder, its backslash and the longest name appended to it ("UnInst.exe").
    WorkPathSize = PathBufferSize + 16,
};

const char kProgramName[] = "KSRN.EXE";
const char kUninstallerName[] = "UnInst.exe";
const char kSuccessText[] = " has been successfully installed.";
const char kSuccessCaption[] = "  Setup ";

void ShowEntryInStatusLine(void* dialog, const char* name) {
    SetDlgItemTextA((HWND)dialog, StatusLine, name);
}

void ReportToDialog(void* dialog, const char* caption) {
    ReportInstallFailure((HWND)dialog, caption);
}

// folder + name into a work path; the work path always has room for both.
void Compose(char* out, const char* folder, const char* name) {
    size_t n = strlen(folder);
    memcpy(out, folder, n);
    strcpy(out + n, name);
}

}  // namespace

int RunInstall(HWND dialog) {
    char folder[PathBufferSize];
    if (GetDlgItemTextA(dialog, FolderField, folder, PathBufferSize) <= 0 || folder[0] == '\0') return InstallNoFolder;

    HCURSOR previous = SetCursor(LoadCursorA(NULL, (LPCSTR)IDC_WAIT));
    SetErrorMode(SEM_FAILCRITICALERRORS);   // a drive that is not ready comes back as an error result

    // The whole installer is checked before anything is created: a cut download or altered bytes
    // must not leave a half-installed product. One without a record installs as it always did.
    char installer[PathBufferSize];
    DWORD got = GetModuleFileNameA(ProgramInstance, installer, PathBufferSize);
    if (got >= PathBufferSize) installer[PathBufferSize - 1] = '\0';   // cut, as XP-era systems did
    int check = CheckInstaller(installer);
    if (check == InstallerDamaged || check == InstallerNoArchive) {
        SetCursor(previous);
        ReportDamagedInstaller(dialog);
        return InstallExtractFailed;
    }
    if (IsDlgButtonChecked(dialog, GermanBox) != BST_CHECKED) GermanOrderPageName[0] = '\0';

    // A 259-character folder leaves no room for the backslash that the extraction appends: it is
    // refused like a folder that cannot be created, before anything is created.
    size_t length = strlen(folder);
    bool tooLong = length >= PathBufferSize - 1 && folder[length - 1] != '\\';
    if (tooLong || (PathMissing(folder) && CreateFolderTree(folder) != FolderCreated)) {
        SetCursor(previous);
        const char* text = FolderFailureText();
        if (text) ShowMessageBox(dialog, text, folder, MB_ICONERROR);
        return InstallFolderFailed;
    }

    SaveInstallFolder(folder);

    ShowWindow(GetDlgItem(dialog, StartMenuBox), SW_HIDE);
    ShowWindow(GetDlgItem(dialog, DesktopBox), SW_HIDE);
    ShowWindow(GetDlgItem(dialog, StatusLine), SW_SHOW);

    ExtractReporter reporter = {dialog, ShowEntryInStatusLine, ReportToDialog};
    if (ExtractPayload(&reporter, installer, folder) != ExtractOk) {
        SetCursor(previous);
        return InstallExtractFailed;
    }
    AddTrailingBackslash(folder);
    SetDlgItemTextA(dialog, StatusLine, "");
    SetCursor(previous);

    char program[WorkPathSize];
    Compose(program, folder, kProgramName);
    OleInitialize(NULL);
    if (IsDlgButtonChecked(dialog, StartMenuBox) == BST_CHECKED) CreateStartMenuGroup(folder);
    if (IsDlgButtonChecked(dialog, DesktopBox) == BST_CHECKED) CreateDesktopShortcut(program);
    OleUninitialize();

    char work[WorkPathSize];
    Compose(work, folder, kUninstallerName);
    RegisterUninstall(work);
    Compose(work, folder, ProductFilePrefix);
    strcat(work, ".INI");
    RecordLanguageInIni(work);

    char message[64];
    Compose(message, ProductName, kSuccessText);
    ShowMessageBox(dialog, message, kSuccessCaption, MB_ICONINFORMATION);
    return InstallDone;
}
