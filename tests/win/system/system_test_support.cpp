/*
 * Reads and changes the registry, files and shell links for the tests, and puts back what a test
 * has disturbed. The snapshot classes and MovedAside take the old state in their constructors and
 * bring it back in their destructors, so they must be created before the code under test runs.
 * Registry helpers open the key in the view they are given and close it again before returning, so
 * nothing stays open between calls. Failures are reported through return values or default
 * results, or passed over silently, and never as exceptions of their own.
 */
#include "win/system/system_test_support.h"

#include <shlobj.h>

bool SystemIs64Bit() {
    if (sizeof(void*) == 8) return true;
    // A 32-bit program sees a 64-bit system only through WoW64: the flag is set when it runs there
    // and stays FALSE on 32-bit Windows.
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

KeySnapshot::KeySnapshot(HKEY root, const std::string& subkey, REGSAM view)
    : root_(root), subkey_(subkey), view_(view) {
    HKEY key;
    // With existed_ left false, Restore deletes the key and creates nothing.
    if (RegOpenKeyExA(root_, subkey_.c_str(), 0, KEY_READ | view_, &key) != ERROR_SUCCESS) return;
    existed_ = true;
    char keyClass[1024];
    // On input the size counts the whole buffer, on return only the characters without the
    // terminator, so the class is assigned by length.
    DWORD classSize = sizeof keyClass;
    if (RegQueryInfoKeyA(key, keyClass, &classSize, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                         NULL, NULL) == ERROR_SUCCESS) {
        class_.assign(keyClass, classSize);
    }
    for (DWORD i = 0;; ++i) {
        char name[16384];
        // RegEnumValueA overwrites the size with the length of the name it found, so it has to be
        // set again for each value.
        DWORD nameSize = sizeof name;
        DWORD type = 0;
        DWORD dataSize = 0;
        // Asks only for name, type and data size; the data is fetched by name below, once the
        // string is large enough. The loop ends at the first index that yields no value.
        if (RegEnumValueA(key, i, name, &nameSize, NULL, &type, NULL, &dataSize) != ERROR_SUCCESS) {
            break;
        }
        std::string data(dataSize, '\0');
        RegQueryValueExA(key, name, NULL, &type, (BYTE*)&data[0], &dataSize);
        data.resize(dataSize);
        values_.push_back({name, type, data});
    }
    RegCloseKey(key);
}

KeySnapshot::~KeySnapshot() { Restore(); }

// RegDeleteTreeA has no view of its own: it works below a key opened in the view.
void KeySnapshot::Delete() {
    // Splits off the last part: "Software\Kestrune" gives the parent "Software" and the leaf
    // "Kestrune". A subkey without a backslash gets an empty parent, which opens the root itself.
    size_t cut = subkey_.rfind('\\');
    std::string parent = cut == std::string::npos ? "" : subkey_.substr(0, cut);
    std::string leaf = cut == std::string::npos ? subkey_ : subkey_.substr(cut + 1);
    HKEY key;
    if (RegOpenKeyExA(root_, parent.c_str(), 0, KEY_READ | KEY_WRITE | view_, &key) != ERROR_SUCCESS) return;
    RegDeleteTreeA(key, leaf.c_str());
    RegCloseKey(key);
}

void KeySnapshot::Restore() {
    // Deleting first matters even when the key is to come back: it removes values the test added,
    // and the class is only taken when RegCreateKeyExA makes a new key.
    Delete();
    if (!existed_) return;
    HKEY key;
    if (RegCreateKeyExA(root_, subkey_.c_str(), 0, &class_[0],
                        REG_OPTION_NON_VOLATILE, KEY_WRITE | view_, NULL, &key, NULL) != ERROR_SUCCESS) {
        return;
    }
    for (const Value& v : values_) {
        // Data goes back as the raw bytes that were read, so string terminators and binary zeros
        // survive.
        RegSetValueExA(key, v.name.c_str(), 0, v.type, (const BYTE*)v.data.data(),
                       (DWORD)v.data.size());
    }
    RegCloseKey(key);
}

ValueSnapshot::ValueSnapshot(HKEY root, const std::string& subkey, const std::string& name, REGSAM view)
    : root_(root), subkey_(subkey), name_(name), view_(view) {
    RegValue v = ReadValue(root, subkey, name, view_);
    existed_ = v.found;
    type_ = v.type;
    data_ = v.data;
}

ValueSnapshot::~ValueSnapshot() { Restore(); }

// Touches this one value only. Writing it back also recreates its key if that has gone; a value
// that was absent before is deleted, but a key created meanwhile stays.
void ValueSnapshot::Restore() {
    if (existed_) {
        WriteValue(root_, subkey_, name_, type_, data_, view_);
    } else {
        DeleteValue(root_, subkey_, name_, view_);
    }
}

RegValue ReadValue(HKEY root, const std::string& subkey, const std::string& name, REGSAM view) {
    RegValue result;
    HKEY key;
    if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return result;
    DWORD size = 0;
    // The first query gets the size, the second the bytes. found is set only after both succeed,
    // so a missing key or value gives found == false.
    if (RegQueryValueExA(key, name.c_str(), NULL, &result.type, NULL, &size) == ERROR_SUCCESS) {
        result.data.assign(size, '\0');
        if (RegQueryValueExA(key, name.c_str(), NULL, &result.type, (BYTE*)&result.data[0],
                             &size) == ERROR_SUCCESS) {
            result.found = true;
            result.data.resize(size);
        }
    }
    RegCloseKey(key);
    return result;
}

bool WriteValue(HKEY root, const std::string& subkey, const std::string& name, DWORD type,
                const std::string& data, REGSAM view) {
    HKEY key;
    // Creates the key when it is missing, without a class, and opens it otherwise. The class test
    // in registry_test.cpp relies on this when it expects an empty class.
    if (RegCreateKeyExA(root, subkey.c_str(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_WRITE | view, NULL,
                        &key, NULL) != ERROR_SUCCESS) {
        return false;
    }
    bool ok = RegSetValueExA(key, name.c_str(), 0, type, (const BYTE*)data.data(),
                             (DWORD)data.size()) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool DeleteValue(HKEY root, const std::string& subkey, const std::string& name, REGSAM view) {
    HKEY key;
    if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_WRITE | view, &key) != ERROR_SUCCESS) return false;
    bool ok = RegDeleteValueA(key, name.c_str()) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool KeyInfo(HKEY root, const std::string& subkey, std::string* keyClass, DWORD* valueCount, REGSAM view) {
    HKEY key;
    if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    char text[1024];
    DWORD size = sizeof text;
    // The class length and the value count come from one query. keyClass is assigned only on
    // success.
    LONG rc = RegQueryInfoKeyA(key, text, &size, NULL, NULL, NULL, NULL, valueCount, NULL, NULL,
                               NULL, NULL);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
    keyClass->assign(text, size);
    return true;
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteTextFile(const std::string& path, const std::string& text) {
    // CREATE_ALWAYS empties a file that is already there, so the result holds just the given text.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written;
    WriteFile(h, text.data(), (DWORD)text.size(), &written, NULL);
    CloseHandle(h);
}

void RemoveTree(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // DeleteFileA refuses a read-only file, so the attributes are cleared first.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
        return;
    }
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            // Every listing also names the folder itself and its parent; following them would
            // recurse without end or leave the tree.
            if (name != "." && name != "..") RemoveTree(path + "\\" + name);
        } while (FindNextFileA(search, &found));
        // The search handle is closed before the folder is removed, since an open one would keep
        // it in use.
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

MovedAside::MovedAside(const std::string& path)
    : path_(path), aside_(path + ".ksrn-test-aside") {
    if (Exists(path_)) moved_ = MoveFileA(path_.c_str(), aside_.c_str()) != 0;
}

MovedAside::~MovedAside() {
    // MoveFileA does not replace an existing target, so what the test left has to go before the
    // original can return.
    RemoveTree(path_);
    if (moved_) MoveFileA(aside_.c_str(), path_.c_str());
}

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != NULL;
}

LinkInfo ReadLink(const std::string& linkPath) {
    LinkInfo info;
    IShellLinkA* link = NULL;
    info.loaded = CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   (void**)&link);
    if (FAILED(info.loaded)) return info;
    IPersistFile* file = NULL;
    // loaded carries the result of the latest step, so after a failure it tells the caller which
    // error stopped the reading, and the text fields stay empty.
    info.loaded = link->QueryInterface(IID_IPersistFile, (void**)&file);
    if (SUCCEEDED(info.loaded)) {
        std::wstring wide(linkPath.begin(), linkPath.end());
        info.loaded = file->Load(wide.c_str(), STGM_READ);
        if (SUCCEEDED(info.loaded)) {
            char text[MAX_PATH + 1] = "";
            // SLGP_RAWPATH returns the path as stored in the link, with any environment variables
            // unexpanded.
            link->GetPath(text, sizeof text, NULL, SLGP_RAWPATH);
            info.target = text;
            // The buffer is shared by several getters. Emptying it each time keeps one that writes
            // nothing from reporting the previous field's text.
            text[0] = 0;
            link->GetWorkingDirectory(text, sizeof text);
            info.workingDir = text;
            char description[1024] = "";
            link->GetDescription(description, sizeof description);
            info.description = description;
            text[0] = 0;
            link->GetArguments(text, sizeof text);
            info.arguments = text;
            text[0] = 0;
            link->GetIconLocation(text, sizeof text, &info.iconIndex);
            info.iconPath = text;
            link->GetShowCmd(&info.showCommand);
            link->GetHotkey(&info.hotkey);
        }
        file->Release();
    }
    link->Release();
    return info;
}
