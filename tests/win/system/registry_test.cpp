// The product key and the uninstall key, read back from the registry of the wine prefix.
#include "system/system.h"
#include "win/system/system_test_support.h"

#include <gtest/gtest.h>

namespace {

const char ProductKeyPath[] = "Software\\Kestrune";
const char UninstallKeyPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune";

std::string Sz(const std::string& text) { return std::string(text.c_str(), text.size() + 1); }

// Windows gives a key its class only when RegCreateKeyExA creates it; wine (8.0) also replaces
// the class of an existing key. The class expected after a second creation call depends on
// which of the two runs the test, so the platform is asked once on a scratch key.
bool PlatformKeepsKeyClass() {
    static const bool keeps = [] {
        const char probe[] = "Software\\KsrnTestClassProbe";
        KeySnapshot restore(HKEY_CURRENT_USER, probe);
        restore.Delete();
        char first[] = "first", second[] = "second";
        for (char* keyClass : {first, second}) {
            HKEY key;
            if (RegCreateKeyExA(HKEY_CURRENT_USER, probe, 0, keyClass, REG_OPTION_NON_VOLATILE,
                                KEY_WRITE, NULL, &key, NULL) == ERROR_SUCCESS) {
                RegCloseKey(key);
            }
        }
        std::string keyClass;
        DWORD values = 0;
        KeyInfo(HKEY_CURRENT_USER, probe, &keyClass, &values);
        return keyClass == "first";
    }();
    return keeps;
}

// The class of a key that existed before the call: its own on Windows, the one passed under wine.
std::string ClassAfterReopen(const std::string& original, const std::string& passed) {
    return PlatformKeepsKeyClass() ? original : passed;
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        product_.Delete();
        uninstall_.Delete();
    }
    KeySnapshot product_{HKEY_CURRENT_USER, ProductKeyPath};
    KeySnapshot uninstall_{HKEY_LOCAL_MACHINE, UninstallKeyPath};
};

TEST_F(RegistryTest, SecondInstallationReplacesDirButKeepsTheFirstClass) {
    SaveInstallFolder("C:\\First Place\\");
    RegValue dir = ReadValue(HKEY_CURRENT_USER, ProductKeyPath, "Dir");
    ASSERT_TRUE(dir.found);
    EXPECT_EQ(DWORD(REG_SZ), dir.type);
    EXPECT_EQ(Sz("C:\\First Place\\"), dir.data);   // trailing backslash kept, zero counted

    SaveInstallFolder("D:\\Second");
    dir = ReadValue(HKEY_CURRENT_USER, ProductKeyPath, "Dir");
    EXPECT_EQ(Sz("D:\\Second"), dir.data);
    std::string keyClass;
    DWORD values = 0;
    ASSERT_TRUE(KeyInfo(HKEY_CURRENT_USER, ProductKeyPath, &keyClass, &values));
    EXPECT_EQ(ClassAfterReopen("C:\\First Place\\", "D:\\Second"), keyClass);
    EXPECT_EQ(1u, values);
}

TEST_F(RegistryTest, OtherProductValuesAreLeftUntouched) {
    ASSERT_TRUE(WriteValue(HKEY_CURRENT_USER, ProductKeyPath, "Dir", REG_SZ, Sz("C:\\Old")));
    ASSERT_TRUE(WriteValue(HKEY_CURRENT_USER, ProductKeyPath, "Window", REG_BINARY,
                           std::string("\x01\x00\x02", 3)));
    SaveInstallFolder("C:\\New");
    EXPECT_EQ(Sz("C:\\New"), ReadValue(HKEY_CURRENT_USER, ProductKeyPath, "Dir").data);
    RegValue other = ReadValue(HKEY_CURRENT_USER, ProductKeyPath, "Window");
    EXPECT_EQ(DWORD(REG_BINARY), other.type);
    EXPECT_EQ(std::string("\x01\x00\x02", 3), other.data);
    std::string keyClass;
    DWORD values = 0;
    ASSERT_TRUE(KeyInfo(HKEY_CURRENT_USER, ProductKeyPath, &keyClass, &values));
    EXPECT_EQ(ClassAfterReopen("", "C:\\New"), keyClass);
    EXPECT_EQ(2u, values);
}

TEST_F(RegistryTest, UninstallEntryHoldsNameAndQuotedCommandOnly) {
    RegisterUninstall("C:\\Program Files\\Kestrune\\UnInst.exe");
    RegValue name = ReadValue(HKEY_LOCAL_MACHINE, UninstallKeyPath, "DisplayName");
    RegValue command = ReadValue(HKEY_LOCAL_MACHINE, UninstallKeyPath, "UninstallString");
    EXPECT_EQ(DWORD(REG_SZ), name.type);
    EXPECT_EQ(Sz("Kestrune"), name.data);
    EXPECT_EQ(DWORD(REG_SZ), command.type);
    // Quoted, so that the space cannot make the system start C:\Program.exe.
    EXPECT_EQ(Sz("\"C:\\Program Files\\Kestrune\\UnInst.exe\""), command.data);
    std::string keyClass;
    DWORD values = 0;
    ASSERT_TRUE(KeyInfo(HKEY_LOCAL_MACHINE, UninstallKeyPath, &keyClass, &values));
    EXPECT_EQ("Kestrune", keyClass);
    EXPECT_EQ(2u, values);
}

TEST_F(RegistryTest, ExistingUninstallKeyIsReusedAndItsValuesReplaced) {
    ASSERT_TRUE(WriteValue(HKEY_LOCAL_MACHINE, UninstallKeyPath, "DisplayName", REG_SZ,
                           Sz("Kestrune 3.1")));
    ASSERT_TRUE(WriteValue(HKEY_LOCAL_MACHINE, UninstallKeyPath, "UninstallString", REG_SZ,
                           Sz("C:\\Old\\UnInst.exe")));
    ASSERT_TRUE(WriteValue(HKEY_LOCAL_MACHINE, UninstallKeyPath, "Publisher", REG_SZ, Sz("K")));
    RegisterUninstall("D:\\K\\UnInst.exe");
    EXPECT_EQ(Sz("Kestrune"), ReadValue(HKEY_LOCAL_MACHINE, UninstallKeyPath, "DisplayName").data);
    EXPECT_EQ(Sz("\"D:\\K\\UnInst.exe\""),
              ReadValue(HKEY_LOCAL_MACHINE, UninstallKeyPath, "UninstallString").data);
    std::string keyClass;
    DWORD values = 0;
    ASSERT_TRUE(KeyInfo(HKEY_LOCAL_MACHINE, UninstallKeyPath, &keyClass, &values));
    EXPECT_EQ(ClassAfterReopen("", "Kestrune"), keyClass);
    EXPECT_EQ(3u, values);   // the same key: its other value is still there
    EXPECT_EQ(Sz("K"), ReadValue(HKEY_LOCAL_MACHINE, UninstallKeyPath, "Publisher").data);
}

// A 259-character path is the longest a path buffer holds: it is written in full with its
// quotes; a longer one (a caller's fault) writes no entry rather than a cut or overlong one.
TEST_F(RegistryTest, UninstallCommandAtTheBufferLimit) {
    std::string longest = "C:\\" + std::string(245, 'k') + "\\UnInst.exe";
    ASSERT_EQ(259u, longest.size());
    RegisterUninstall(longest.c_str());
    EXPECT_EQ(Sz("\"" + longest + "\""),
              ReadValue(HKEY_LOCAL_MACHINE, UninstallKeyPath, "UninstallString").data);

    uninstall_.Delete();
    std::string tooLong = "C:\\" + std::string(246, 'k') + "\\UnInst.exe";
    RegisterUninstall(tooLong.c_str());
    std::string keyClass;
    DWORD values = 0;
    EXPECT_FALSE(KeyInfo(HKEY_LOCAL_MACHINE, UninstallKeyPath, &keyClass, &values));
}

}  // namespace
