// Shell shortcuts: the Start-Menu group "Kestrune" and the desktop icon. Nothing here reports to
// the user; a shortcut that cannot be made is simply missing. A shortcut whose paths would not
// fit into 260 characters is skipped.
#include "system/system.h"

#include "extract/paths.h"
#include "product_names.h"
#include "system/folder_names.h"

#include <shlobj.h>
#include <string.h>

const DocumentNames ProductDocuments = {"LICENSE.TXT", "ORDER.HTM", "BESTELL.HTM"};

static const char ProductName[] = KSRN_PRODUCT_NAME;
static const char ProgramFileName[] = KSRN_FILE_PREFIX ".EXE";
static const char LinkExtension[] = ".lnk";

enum { PathSize = 260 };

void GetSpecialFolder(int csidl, char* folder) {
    folder[0] = 0;
    LPITEMIDLIST list = NULL;
    if (SHGetSpecialFolderLocation(NULL, csidl, &list) != S_OK || !list) return;
    if (!SHGetPathFromIDListA(list, folder)) folder[0] = 0;   // a folder without a path
    IMalloc* allocator = NULL;
    if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator) {
        allocator->Free(list);
        allocator->Release();
    }
}

HRESULT CreateShellLink(const char* target, const char* workingDir, const char* linkPath,
                        const char* description) {
    IShellLinkA* link = NULL;
    HRESULT result = CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                      (void**)&link);
    if (FAILED(result)) return result;
    link->SetPath(target);
    link->SetDescription(description);
    link->SetWorkingDirectory(workingDir);

    IPersistFile* file = NULL;
    result = link->QueryInterface(IID_IPersistFile, (void**)&file);
    if (FAILED(result)) {
        link->Release();
        return result;
    }
    WCHAR widePath[PathSize];
    if (MultiByteToWideChar(CP_ACP, 0, linkPath, -1, widePath, PathSize) == 0) {
        result = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    } else {
        result = file->Save(widePath, TRUE);
    }
    file->Release();
    link->Release();
    return result;
}

void CreateGroupShortcut(const char* linkName, const char* fileName, const char* groupFolder,
                         const char* installFolder) {
    if (!linkName || !linkName[0] || !fileName || !fileName[0]) return;
    char target[PathSize];
    if (!PathCopy(target, installFolder) || !PathAppend(target, fileName)) return;
    char workingDir[PathSize];
    memcpy(workingDir, target, strlen(target) + 1);
    CutToFolder(workingDir);   // a drive root keeps its backslash
    char linkPath[PathSize];
    if (!PathCopy(linkPath, groupFolder) || !PathAppend(linkPath, linkName) ||
        !PathAppend(linkPath, LinkExtension)) {
        return;
    }
    if (PathMissing(target)) return;
    CreateShellLink(target, workingDir, linkPath, linkName);
}

// Notes: the all-users programs folder is preferred; when it exists but the group cannot be
// created there (no rights), the current user's folder is deliberately not tried instead.
void CreateStartMenuGroup(const char* installFolder, const DocumentNames& documents) {
    char group[PathSize];
    GetSpecialFolder(CSIDL_COMMON_PROGRAMS, group);
    if (!group[0]) GetSpecialFolder(CSIDL_PROGRAMS, group);
    if (!group[0]) return;
    if (!AppendFolderName(group, ProductName)) return;
    if (PathMissing(group)) {
        CreateDirectoryA(group, NULL);   // one level only
        if (PathMissing(group)) return;
    }
    if (strlen(group) >= PathSize - 1) return;
    AddTrailingBackslash(group);

    CreateGroupShortcut(ProductName, ProgramFileName, group, installFolder);
    if (!documents.licenseText[0]) return;   // without the licence there are no document shortcuts
    CreateGroupShortcut("License", documents.licenseText, group, installFolder);
    if (documents.orderPage[0]) CreateGroupShortcut("Order", documents.orderPage, group, installFolder);
    if (documents.germanOrderPage[0]) {
        CreateGroupShortcut("Bestellung", documents.germanOrderPage, group, installFolder);
    }
}

void CreateDesktopShortcut(const char* programPath) {
    char linkPath[PathSize];
    GetSpecialFolder(CSIDL_DESKTOP, linkPath);
    if (!linkPath[0]) return;
    if (!AppendFolderName(linkPath, ProductName) || !PathAppend(linkPath, LinkExtension)) return;
    char workingDir[PathSize];
    if (!PathCopy(workingDir, programPath)) return;
    CutToFolder(workingDir);
    CreateShellLink(programPath, workingDir, linkPath, ProductName);
}
