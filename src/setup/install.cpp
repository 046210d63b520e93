// The install command: a straight sequence over the other modules. What it settles is the order
// of the steps, which run before and which after the extraction, and what each failure returns.
#include "setup/install.h"

#include <string.h>

#include "extract/archive_check.h"
#include "extract/archive_format.h"
#include "extract/driver.h"
#include "extract/paths.h"
#include "product_names.h"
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

const char kProgramName[] = KSRN_FILE_PREFIX ".EXE";
const char kUninstallerName[] = "UnInst.exe";
const char kSuccessText[] = " has been successfully installed.";
const char kSuccessCaption[] = "  Setup ";

// The status line's window is looked up once per install, not once per entry: each look-up
// asks the window system for the dialog's list of controls (under wine a server request).
struct InstallView {
    HWND dialog;
    HWND statusLine;
    int uiLanguage;
};

void ShowEntryInStatusLine(void* view, const char* name) {
    SendMessageA(static_cast<InstallView*>(view)->statusLine, WM_SETTEXT, 0, (LPARAM)name);
}

void ReportToDialog(void* view, const char* caption) {
    const InstallView* v = static_cast<InstallView*>(view);
    ReportInstallFailure(v->dialog, caption, v->uiLanguage);
}

// The longest name that the install appends to the folder: the program (desktop link), the
// uninstaller (uninstall command), the INI file and the documents of the Start-Menu links.
size_t LongestComposedName(const DocumentNames& documents) {
    const char* names[] = {kProgramName, kUninstallerName, documents.licenseText, documents.orderPage,
                           documents.germanOrderPage};
    size_t longest = strlen(ProductFilePrefix) + 4;   // KSRN.INI
    for (const char* name : names) {
        if (strlen(name) > longest) longest = strlen(name);
    }
    return longest;
}

// A folder too long for a path composed from it would install without its uninstall entry or
// links, silently: refused before anything is created. A text that filled the read buffer was
// cut by GetDlgItemTextA and is longer than any folder that can be used.
bool FolderTooLong(const char* folder, const DocumentNames& documents) {
    size_t length = strlen(folder);
    if (length >= PathBufferSize) return true;
    size_t withBackslash = folder[length - 1] == '\\' ? length : length + 1;
    return withBackslash + LongestComposedName(documents) > PathBufferSize - 1;
}

// folder + name into a work path; the work path always has room for both.
void Compose(char* out, const char* folder, const char* name) {
    size_t n = strlen(folder);
    memcpy(out, folder, n);
    strcpy(out + n, name);
}

}  // namespace

int RunInstall(HWND dialog, SetupRun* run) {
    // One character more than a path holds, so that a longer text shows as too long, not cut.
    char folder[PathBufferSize + 1];
    if (GetDlgItemTextA(dialog, FolderField, folder, sizeof folder) <= 0 || folder[0] == '\0') return InstallNoFolder;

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
        ReportDamagedInstaller(dialog, run->uiLanguage);
        return InstallExtractFailed;
    }
    if (IsDlgButtonChecked(dialog, GermanBox) != BST_CHECKED) run->germanOrderPageDropped = true;
    DocumentNames documents = ProductDocuments;
    if (run->germanOrderPageDropped) documents.germanOrderPage = "";

    // A folder too long for the paths composed from it is refused like one that cannot be
    // created, before anything is created.
    if (FolderTooLong(folder, documents) || (PathMissing(folder) && CreateFolderTree(folder) != FolderCreated)) {
        SetCursor(previous);
        const char* text = FolderFailureText(run->uiLanguage);
        if (text) ShowMessageBox(dialog, text, folder, MB_ICONERROR);
        return InstallFolderFailed;
    }

    SaveInstallFolder(folder);

    InstallView view = {dialog, GetDlgItem(dialog, StatusLine), run->uiLanguage};
    ShowWindow(GetDlgItem(dialog, StartMenuBox), SW_HIDE);
    ShowWindow(GetDlgItem(dialog, DesktopBox), SW_HIDE);
    ShowWindow(view.statusLine, SW_SHOW);

    ExtractReporter reporter = {&view, ShowEntryInStatusLine, ReportToDialog};
    if (ExtractPayload(&reporter, installer, folder, run->languages) != ExtractOk) {
        SetCursor(previous);
        return InstallExtractFailed;
    }
    AddTrailingBackslash(folder);
    SendMessageA(view.statusLine, WM_SETTEXT, 0, (LPARAM)"");
    SetCursor(previous);

    char program[WorkPathSize];
    Compose(program, folder, kProgramName);
    OleInitialize(NULL);
    if (IsDlgButtonChecked(dialog, StartMenuBox) == BST_CHECKED) CreateStartMenuGroup(folder, documents);
    if (IsDlgButtonChecked(dialog, DesktopBox) == BST_CHECKED) CreateDesktopShortcut(program);
    OleUninitialize();

    char work[WorkPathSize];
    Compose(work, folder, kUninstallerName);
    RegisterUninstall(work);
    Compose(work, folder, ProductFilePrefix);
    strcat(work, ".INI");
    RecordLanguageInIni(work, run->languages);

    char message[64];
    Compose(message, ProductName, kSuccessText);
    ShowMessageBox(dialog, message, kSuccessCaption, MB_ICONINFORMATION);
    return InstallDone;
}
