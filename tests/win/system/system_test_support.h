// Helpers for the system-integration tests under wine: registry snapshots that put the prefix
// back as it was, scratch folders under C:\, and reading shell links back.
#ifndef KSRN_TESTS_WIN_SYSTEM_TEST_SUPPORT_H
#define KSRN_TESTS_WIN_SYSTEM_TEST_SUPPORT_H

#include <windows.h>

#include "support/tempdir.h"

#include <string>
#include <vector>

// The registry view that the product code in this process reads and writes below
// HKEY_LOCAL_MACHINE\SOFTWARE: on 64-bit Windows a 32-bit program (the product's Setup.exe) has
// the 32-bit view (SOFTWARE\WOW6432Node), a 64-bit one the 64-bit view. The helpers below take
// a view and default to this one, so that they read what the product wrote. On 32-bit Windows
// there is one view and both flags are ignored. HKEY_CURRENT_USER\Software is not redirected.
const REGSAM OwnView = sizeof(void*) == 4 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
const REGSAM OtherView = sizeof(void*) == 4 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
// True on 64-bit Windows (the other view exists): a 64-bit program, or a 32-bit one under WoW64.
bool SystemIs64Bit();

// Remembers a key (class and values; it holds no subkeys of ours) and puts it back exactly:
// deleted if it did not exist, recreated with its class and values if it did.
class KeySnapshot {
public:
    KeySnapshot(HKEY root, const std::string& subkey, REGSAM view = OwnView);
    ~KeySnapshot();
    void Restore();
    void Delete();   // removes the key now (Restore still brings the original back)

private:
    struct Value {
        std::string name;
        DWORD type;
        std::string data;
    };
    HKEY root_;
    std::string subkey_;
    REGSAM view_;
    bool existed_ = false;
    std::string class_;
    std::vector<Value> values_;
};

// Remembers one value and puts it back (or deletes it) on Restore / destruction.
class ValueSnapshot {
public:
    ValueSnapshot(HKEY root, const std::string& subkey, const std::string& name, REGSAM view = OwnView);
    ~ValueSnapshot();
    void Restore();

private:
    HKEY root_;
    std::string subkey_;
    std::string name_;
    REGSAM view_;
    bool existed_ = false;
    DWORD type_ = 0;
    std::string data_;
};

struct RegValue {
    bool found = false;
    DWORD type = 0;
    std::string data;   // raw bytes, terminator included when stored
};
RegValue ReadValue(HKEY root, const std::string& subkey, const std::string& name, REGSAM view = OwnView);
bool WriteValue(HKEY root, const std::string& subkey, const std::string& name, DWORD type,
                const std::string& data, REGSAM view = OwnView);
bool DeleteValue(HKEY root, const std::string& subkey, const std::string& name, REGSAM view = OwnView);
// Class text and number of values of a key; false when it does not exist.
bool KeyInfo(HKEY root, const std::string& subkey, std::string* keyClass, DWORD* valueCount,
             REGSAM view = OwnView);

// Scratch folders of these tests (testsupport::TempDir) lie directly below C:\, where the
// full-path and drive-root cases count on them.
const char ScratchParent[] = "C:\\";

// Moves an existing file or folder aside for the test and brings it back afterwards; whatever
// the test left at the path is removed first.
class MovedAside {
public:
    explicit MovedAside(const std::string& path);
    ~MovedAside();

private:
    std::string path_;
    std::string aside_;
    bool moved_ = false;
};

// True under wine (ntdll exports wine_get_version), where some Windows behaviours cannot be seen.
bool RunningUnderWine();

bool Exists(const std::string& path);
void WriteTextFile(const std::string& path, const std::string& text = "x");
void RemoveTree(const std::string& path);

struct LinkInfo {
    HRESULT loaded = E_FAIL;
    std::string target;
    std::string workingDir;
    std::string description;
    // What the setup program never sets: read back to show it stayed at the link object's default.
    std::string arguments;
    std::string iconPath;
    int iconIndex = -1;
    int showCommand = -1;
    WORD hotkey = 0xFFFF;
};
// Loads a .lnk with the shell link object (COM must be initialised).
LinkInfo ReadLink(const std::string& linkPath);

#endif
