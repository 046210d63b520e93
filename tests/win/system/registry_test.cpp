// The product key and the uninstall key, read back from the registry of the wine prefix.
#include "system/system.h"
#include "win/system/system_test_support.h"

#include <gtest/gtest.h>

namespace {

const char ProductKeyPath[] = "Software\\Kestrune";
const char UninstallKeyPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune";

std::string Sz(const std::string& text) { return std::string(text.c_str(), text.size() + 1); }

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        product_.Delete();
        uninstall_.Delete();
    }
    KeySnapshot product_{HKEY_CURRENT_USER, ProductKeyPath};
    KeySnapshot uninstall_{HKEY_LOCAL_MACHINE, UninstallKeyPath};
};

TEST_F(RegistryTest, SecondInstallationReplacesDir) {
    SaveInstallFolder("C:\\First Place\\");
    RegValue dir = ReadValue(HKEY_CURRENT_USER, ProductKeyPath, "Dir");
    ASSERT_TRUE(dir.found);
    EXPECT_EQ(DWORD(REG_SZ), dir.type);
    EXPECT_EQ(Sz("C:\\First Place\\"), dir.data);   // trailing backslash kept, zero counted
    std::string keyClass;
    DWORD values = 0;
    ASSERT_TRUE(KeyInfo(HKEY_CURRENT_USER, ProductKeyPath, &keyClass, &values));
    EXPECT_EQ("C:\\First Place\\", keyClass);   // a new key gets the folder as its class

    SaveInstallFolder("D:\\Second");
    dir = ReadValue(HKEY_CURRENT_USER, ProductKeyPath, "Dir");
    EXPECT_EQ(Sz("D:\\Second"), dir.data);
    ASSERT_TRUE(KeyInfo(HKEY_CURRENT_USER, ProductKeyPath, &keyClass, &values));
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
    EXPECT_EQ(2u, values);
}

// A key's class is given only when RegCreateKeyExA creates it: a second installation, or a key
// that existed before, keeps the class it had. Wine (8.0) replaces the class of an existing key
// with the one passed, so this can only be seen on Windows.
TEST_F(RegistryTest, AnExistingKeyKeepsItsClass) {
    if (RunningUnderWine()) GTEST_SKIP() << "wine replaces an existing key's class on RegCreateKeyExA; Windows keeps it";
    SaveInstallFolder("C:\\First Place\\");
    SaveInstallFolder("D:\\Second");
    std::string keyClass;
    DWORD values = 0;
    ASSERT_TRUE(KeyInfo(HKEY_CURRENT_USER, ProductKeyPath, &keyClass, &values));
    EXPECT_EQ("C:\\First Place\\", keyClass);

    product_.Delete();
    ASSERT_TRUE(WriteValue(HKEY_CURRENT_USER, ProductKeyPath, "Dir", REG_SZ, Sz("C:\\Old")));
    SaveInstallFolder("C:\\New");
    ASSERT_TRUE(KeyInfo(HKEY_CURRENT_USER, ProductKeyPath, &keyClass, &values));
    EXPECT_EQ("", keyClass);

    ASSERT_TRUE(WriteValue(HKEY_LOCAL_MACHINE, UninstallKeyPath, "DisplayName", REG_SZ, Sz("Kestrune 3.1")));
    RegisterUninstall("D:\\K\\UnInst.exe");
    ASSERT_TRUE(KeyInfo(HKEY_LOCAL_MACHINE, UninstallKeyPath, &keyClass, &values));
    EXPECT_EQ("", keyClass);
}

// Without write access to HKEY_LOCAL_MACHINE the uninstall key is not written, and the product
// key under HKEY_CURRENT_USER still is. Wine gives every process write access to the whole
// registry, and on Windows an administrator has it too: only a standard user's run shows it.
TEST_F(RegistryTest, NoWriteAccessToTheMachineKeys) {
    if (RunningUnderWine()) GTEST_SKIP() << "wine lets every process write HKEY_LOCAL_MACHINE";
    HKEY probe;
    LONG access = RegCreateKeyExA(HKEY_LOCAL_MACHINE, UninstallKeyPath, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                  NULL, &probe, NULL);
    if (access == ERROR_SUCCESS) {
        RegCloseKey(probe);
        uninstall_.Delete();
        GTEST_SKIP() << "this user may write HKEY_LOCAL_MACHINE (run as a standard user to see it)";
    }
    SaveInstallFolder("C:\\Kestrune");
    RegisterUninstall("C:\\Kestrune\\UnInst.exe");
    EXPECT_EQ(Sz("C:\\Kestrune"), ReadValue(HKEY_CURRENT_USER, ProductKeyPath, "Dir").data);
    std::string keyClass;
    DWORD values = 0;
    EXPECT_FALSE(KeyInfo(HKEY_LOCAL_MACHINE, UninstallKeyPath, &keyClass, &values));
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
    EXPECT_EQ(3u, values);   // the same key: its other value is still there
    EXPECT_EQ(Sz("K"), ReadValue(HKEY_LOCAL_MACHINE, UninstallKeyPath, "Publisher").data);
}

// The uninstall entry lies where the system's list of programs looks for a program of the setup
// program's kind: on 64-bit Windows a 32-bit program's entry goes to the registry's 32-bit view
// (SOFTWARE\WOW6432Node), a 64-bit program's to the 64-bit view, each never to the other.
TEST_F(RegistryTest, UninstallEntryLiesInTheProgramsOwnRegistryView) {
    if (!SystemIs64Bit()) GTEST_SKIP() << "32-bit Windows has one view of the registry";
    KeySnapshot other{HKEY_LOCAL_MACHINE, UninstallKeyPath, OtherView};
    other.Delete();
    RegisterUninstall("C:\\Program Files (x86)\\Kestrune\\UnInst.exe");
    std::string keyClass;
    DWORD values = 0;
    EXPECT_TRUE(KeyInfo(HKEY_LOCAL_MACHINE, UninstallKeyPath, &keyClass, &values, OwnView));
    EXPECT_FALSE(KeyInfo(HKEY_LOCAL_MACHINE, UninstallKeyPath, &keyClass, &values, OtherView));
    // The 32-bit view, seen from the 64-bit side, is the key below WOW6432Node.
    const bool program32 = sizeof(void*) == 4;
    EXPECT_EQ(program32, KeyInfo(HKEY_LOCAL_MACHINE,
                                 "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune",
                                 &keyClass, &values, KEY_WOW64_64KEY));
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
