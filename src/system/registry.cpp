// The two registry records an installation leaves: the product's folder (read back by the next
// setup run) and the system's uninstall entry. Failures are silent: a missing record never
// fails the installation.
#include "system/system.h"

#include <string.h>

#include "product_names.h"

static const char ProductKeyPath[] = "Software\\" KSRN_PRODUCT_NAME;
static const char UninstallKeyPath[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" KSRN_PRODUCT_NAME;
static const char ProductName[] = KSRN_PRODUCT_NAME;

enum { PathSize = 260 };

// Creates or opens a key for writing. The class takes effect only when the key is created.
static bool CreateKeyForWriting(HKEY root, const char* subkey, const char* keyClass, HKEY* key) {
    DWORD disposition;
    return RegCreateKeyExA(root, subkey, 0, const_cast<char*>(keyClass), REG_OPTION_NON_VOLATILE,
                           KEY_WRITE, NULL, key, &disposition) == ERROR_SUCCESS;
}

// REG_SZ data counts its terminating zero. The result is not looked at.
static void SetTextValue(HKEY key, const char* name, const char* text) {
    RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text, (DWORD)strlen(text) + 1);
}

void SaveInstallFolder(const char* folder) {
    HKEY key;
    if (!CreateKeyForWriting(HKEY_CURRENT_USER, ProductKeyPath, folder, &key)) return;
    SetTextValue(key, "Dir", folder);
    RegCloseKey(key);
}

// Notes: the system runs "UninstallString" as a command line. Unquoted, a path with spaces
// such as C:\Program Files\Kestrune\UnInst.exe can start C:\Program.exe instead, so the path is
// written in double quotes. A path longer than a path buffer holds writes no entry at all: a
// listed product without its uninstall command would be worse than none.
void RegisterUninstall(const char* uninstallProgram) {
    size_t length = strlen(uninstallProgram);
    if (length >= PathSize) return;
    char command[PathSize + 2];
    command[0] = '"';
    memcpy(command + 1, uninstallProgram, length);
    command[length + 1] = '"';
    command[length + 2] = 0;

    HKEY key;
    if (!CreateKeyForWriting(HKEY_LOCAL_MACHINE, UninstallKeyPath, ProductName, &key)) return;
    SetTextValue(key, "DisplayName", ProductName);
    SetTextValue(key, "UninstallString", command);
    RegCloseKey(key);
}
