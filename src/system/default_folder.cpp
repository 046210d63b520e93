// The proposed installation folder and the folder browser behind the "..." button.
#include "system/system.h"

#include "extract/paths.h"
#include "product_names.h"
#include "system/folder_names.h"

#include <shlobj.h>
#include <string.h>

static const char ProductKeyPath[] = "Software\\" KSRN_PRODUCT_NAME;
static const char SystemKeyPath[] = "Software\\Microsoft\\Windows\\CurrentVersion";
static const char ProductFolderName[] = KSRN_PRODUCT_NAME;

enum { PathSize = 260 };

// Reads a registry text value into a 260-byte buffer; leaves it empty when the key or value is
// missing, unreadable or longer than the buffer.
//
// Notes: the value's type is not asked for. Its text ends at its first zero byte or at the
// end of its data, so data without a terminator is terminated here; data that fills all 260
// bytes without one cannot be a path and counts as no value.
static void ReadRegistryText(HKEY root, const char* subkey, const char* name, char* text) {
    text[0] = 0;
    HKEY key;
    if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD size = PathSize;
    if (RegQueryValueExA(key, name, NULL, NULL, (BYTE*)text, &size) != ERROR_SUCCESS) {
        text[0] = 0;   // a value too long for the buffer may have left part of itself there
    } else if (size < PathSize) {
        text[size] = 0;
    } else if (!memchr(text, 0, PathSize)) {
        text[0] = 0;
    }
    RegCloseKey(key);
}

void GetProgramFilesFolder(char* folder) {
    ReadRegistryText(HKEY_LOCAL_MACHINE, SystemKeyPath, "ProgramFilesDir", folder);
}

// The program-files folder when the registry names none: "Programme" in the root of the
// Windows drive if it exists there (German systems), else "Program Files".
static void GuessProgramFilesFolder(char* folder) {
    UINT length = GetWindowsDirectoryA(folder, PathSize);
    if (length == 0 || length >= PathSize) {
        folder[0] = 0;
        return;
    }
    CutToParent(folder);   // C:\WINDOWS -> C:\ (a drive root keeps its backslash)
    AddTrailingBackslash(folder);
    size_t base = strlen(folder);
    if (!PathAppend(folder, "Programme")) {
        folder[0] = 0;   // neither name fits
        return;
    }
    if (PathMissing(folder)) {
        folder[base] = 0;
        if (!PathAppend(folder, "Program Files")) folder[0] = 0;
    }
}

// A folder from "Dir" is proposed exactly as stored. A program-files folder too long to take
// "\Kestrune" counts as none (the Windows drive's guess is used); if even that does not fit,
// nothing is proposed.
bool ComputeDefaultFolder(char* folder) {
    ReadRegistryText(HKEY_CURRENT_USER, ProductKeyPath, "Dir", folder);
    if (folder[0]) return true;
    GetProgramFilesFolder(folder);
    if (folder[0] && AppendFolderName(folder, ProductFolderName)) return false;
    GuessProgramFilesFolder(folder);
    if (!folder[0] || !AppendFolderName(folder, ProductFolderName)) folder[0] = 0;
    return false;
}

void ExpandFullPath(char* path) {
    char full[PathSize];
    char* namePart;
    DWORD length = GetFullPathNameA(path, PathSize, full, &namePart);
    if (length >= 1 && length < PathSize) memcpy(path, full, length + 1);
}

// The item-id list of the folder at `path`, or NULL when the shell cannot parse it (for a
// path that does not exist, for example).
static LPITEMIDLIST ParseFolder(IShellFolder* desktop, IMalloc* allocator, HWND dialog,
                                const char* path) {
    WCHAR widePath[PathSize];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, PathSize) == 0) return NULL;
    ULONG parsed = 0;
    ULONG attributes = 0;
    LPITEMIDLIST list = NULL;
    if (FAILED(desktop->ParseDisplayName(dialog, NULL, widePath, &parsed, &list, &attributes))) {
        if (list) allocator->Free(list);
        return NULL;
    }
    return list;
}

void BrowseForFolder(HWND dialog, int control) {
    char path[PathSize];
    path[0] = 0;
    GetDlgItemTextA(dialog, control, path, PathSize);

    BROWSEINFOA info;
    memset(&info, 0, sizeof info);
    info.hwndOwner = dialog;
    info.ulFlags = BIF_RETURNONLYFSDIRS;

    // The initial selection is looked for on a copy of the text, so that a cancel leaves the
    // field as typed.
    IMalloc* allocator = NULL;
    IShellFolder* desktop = NULL;
    LPITEMIDLIST initial = NULL;
    if (path[0]) {
        if (FAILED(SHGetMalloc(&allocator))) allocator = NULL;
        if (allocator && FAILED(SHGetDesktopFolder(&desktop))) desktop = NULL;
        if (allocator && desktop) {
            ExpandFullPath(path);
            initial = ParseFolder(desktop, allocator, dialog, path);
            if (!initial) {
                CutToFolder(path);   // once: a missing folder's parent
                initial = ParseFolder(desktop, allocator, dialog, path);
            }
            if (initial) {
                info.lpfn = BrowseCallback;
                info.lParam = (LPARAM)initial;
            }
        }
    }

    LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
    if (chosen) {
        if (SHGetPathFromIDListA(chosen, path)) SetDlgItemTextA(dialog, control, path);
        IMalloc* chosenAllocator = NULL;
        if (SUCCEEDED(SHGetMalloc(&chosenAllocator)) && chosenAllocator) {
            chosenAllocator->Free(chosen);
            chosenAllocator->Release();
        }
    }

    if (initial) allocator->Free(initial);
    if (desktop) desktop->Release();
    if (allocator) allocator->Release();
}

// Notes: the data is an item-id list, so BFFM_SETSELECTIONA gets wParam FALSE (TRUE would
// make the browser read it as a path text).
int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM param, LPARAM data) {
    (void)param;
    if (message == BFFM_INITIALIZED) SendMessageA(window, BFFM_SETSELECTIONA, FALSE, data);
    return 0;
}
