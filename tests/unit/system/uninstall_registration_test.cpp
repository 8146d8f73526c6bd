/*
 * Checks the registry entry that lists a product for uninstalling, by running the registration on
 * a prepared InstallerState and reading the key back. The fixture clears the key of the test GUID
 * around each test and fills in the GUID and data folder, while the test writes the package
 * section to Setup.ini. Register runs the step and returns the entry as a map, so a test can
 * compare all values at once and notice extra ones. The key is a real one below
 * HKEY_LOCAL_MACHINE: the tests need write access there, and two runs at the same time would
 * disturb each other.
 */
#include "system/uninstall_registration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "base/installer_state.h"
#include "test_support.h"

namespace {

// Must not belong to a real product, because the fixture deletes the entry of this GUID before and
// after each test.
const wchar_t kTestGuid[] = L"{0D7E5A21-3C4B-4F69-8E12-0000E0E0E0E0}";
// Only compared as text. The tests that use it expect no icon and a size of 0, so nothing should
// exist in this folder.
const wchar_t kDataFolder[] = L"C:\\Program Files\\QB-Vantor\\{0D7E5A21-3C4B-4F69-8E12-0000E0E0E0E0}";
const wchar_t kInstallFolder[] = L"C:\\Program Files\\Unreg Test";

// An empty GUID would give the path of the shared list itself with a backslash at its end, so such
// a result must not go to DeleteKeyTree.
std::wstring EntryKey(const std::wstring& guid) { return std::wstring(kUninstallEntriesKey) + L"\\" + guid; }

// Removes `path` of HKEY_LOCAL_MACHINE with its subkeys.
void DeleteKeyTree(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        wchar_t name[256];
        DWORD chars = 256;
        // The index stays 0 because deleting the first subkey moves the next one into its place;
        // counting up would skip every second one. The subkeys have to go first, as RegDeleteKeyW
        // refuses a key that still has some.
        while (RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
            DeleteKeyTree(path + L"\\" + name);
            // The call replaced this with the length of the name it found. Without the reset, a
            // longer name after a short one would not fit.
            chars = 256;
        }
        RegCloseKey(key);
    }
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());  // absent is fine
}

bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Every value of the entry; each must be REG_SZ stored with its terminating
// zero, or a REG_DWORD (shown as "#" and its number).
std::map<std::wstring, std::wstring> ReadEntry(const std::wstring& path) {
    std::map<std::wstring, std::wstring> values;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        wchar_t data[2048];
        // Name length and byte count are both input and output of the call, so they are set anew
        // for each value. A value larger than `data` ends the loop like the end of the list does.
        DWORD nameChars = 256, type = 0, bytes = sizeof(data);
        if (RegEnumValueW(key, index, name, &nameChars, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) !=
            ERROR_SUCCESS) {
            break;
        }
        if (type == REG_DWORD && bytes == sizeof(DWORD)) {
            DWORD number = 0;
            std::memcpy(&number, data, sizeof(number));
            // The "#" keeps a number apart from a text with the same digits: the number 5 reads as
            // "#5", the text as "5".
            values[name] = L"#" + std::to_wstring(number);
            continue;
        }
        // EXPECT and not ASSERT, because a fatal check of GoogleTest needs a function that returns
        // void.
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << vt::ToAnsi(name);
        const size_t chars = bytes / sizeof(wchar_t);
        EXPECT_GE(chars, 1u) << vt::ToAnsi(name);
        if (chars >= 1) {
            EXPECT_EQ(data[chars - 1], L'\0') << vt::ToAnsi(name) << ": stored with its terminating zero";
        }
        // Drops the stored zero, so that the text compares equal to an ordinary string. The test
        // for an empty value keeps the unsigned subtraction from wrapping.
        values[name] = std::wstring(data, chars >= 1 ? chars - 1 : 0);
    }
    RegCloseKey(key);
    return values;
}

class UninstallRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        // Also needed before the test, since a run that was broken off never reached TearDown.
        DeleteKeyTree(EntryKey(kTestGuid));
        state_.reset(new InstallerState);
        InstallerStateInitialize(state_.get());
        config_ = folder_ / L"Setup.ini";
        state_->ConfigPath = config_.c_str();
        lstrcpynW(state_->ProductGuid, kTestGuid, kPathChars);
        lstrcpynW(state_->ProductDataFolder, kDataFolder, kPathChars);
    }
    void TearDown() override { DeleteKeyTree(EntryKey(kTestGuid)); }

    void WriteConfig(const std::string& uninstallSection) {
        // Replaces the whole file, so keys of an earlier call are gone. A failure here leaves only
        // this helper, not the calling test.
        ASSERT_TRUE(vt::WriteFileBytes(config_, "[Vantor-UnInstall]\r\n" + uninstallSection));
    }
    void SetVersion(const wchar_t* major, const wchar_t* minor, const wchar_t* build) {
        lstrcpynW(state_->VersionMajor, major, InstallerState::kVersionChars);
        lstrcpynW(state_->VersionMinor, minor, InstallerState::kVersionChars);
        lstrcpynW(state_->VersionBuild, build, InstallerState::kVersionChars);
    }
    // Does not clear the key first, so a second call shows what registering again does to an
    // existing entry.
    std::map<std::wstring, std::wstring> Register(const wchar_t* installFolder = kInstallFolder) {
        EXPECT_EQ(RegisterUninstallEntry(state_.get(), installFolder), 0);
        return ReadEntry(EntryKey(kTestGuid));
    }

    vt::TempFolder folder_;
    std::wstring config_;
    std::unique_ptr<InstallerState> state_;
};

// CoURL ends up as HelpLink, PgmURL as URLInfoAbout and UpdURL as URLUpdateInfo.
const char kFullSection[] =
    "UnInstallSetup=1\r\n"
    "UnInstallDspName=Unreg Test Product\r\n"
    "UnInstallCoName=Example Works\r\n"
    "UnInstallCoURL=http://support.example.test/\r\n"
    "UnInstallPgmURL=http://product.example.test/info\r\n"
    "UnInstallUpdURL=http://product.example.test/updates\r\n";

}  // namespace

TEST_F(UninstallRegistration, WritesEveryValueOfTheEntry) {
    WriteConfig(kFullSection);
    SetVersion(L"2", L"10", L"3");
    lstrcpynW(state_->UserName, L"installer-user", 256);

    // The program path is quoted because it contains a blank, and the switch with the GUID follows
    // outside the quotes.
    const std::map<std::wstring, std::wstring> expected = {
        {L"DisplayName", L"Unreg Test Product"},
        {L"DisplayVersion", L"2-10-3"},
        {L"Publisher", L"Example Works"},
        {L"InstallLocation", kInstallFolder},
        {L"UnInstallLocation", kDataFolder},
        {L"HelpLink", L"http://support.example.test/"},
        {L"URLInfoAbout", L"http://product.example.test/info"},
        {L"URLUpdateInfo", L"http://product.example.test/updates"},
        {L"InstallUserInfo", L"installer-user"},
        {L"UninstallString", std::wstring(L"\"") + kDataFolder + L"\\vtuninst.exe\" -UnInstall/" + kTestGuid},
        {L"QuietUninstallString",
         std::wstring(L"\"") + kDataFolder + L"\\vtuninst.exe\" -UnInstall/" + kTestGuid + L" /quiet"},
        // No installed-file record to measure, no icon file in that folder.
        {L"EstimatedSize", L"#0"},
        {L"NoModify", L"#1"},
        {L"NoRepair", L"#1"},
    };
    EXPECT_EQ(Register(), expected);
}

TEST_F(UninstallRegistration, WithoutOptionalTextsOnlyTheLocationCommandAndIcon) {
    WriteConfig("UnInstallSetup=1\r\n");
    SetVersion(L"", L"", L"");
    // Comparing the full map shows that missing texts are left out of the entry and not stored as
    // empty values.
    const std::map<std::wstring, std::wstring> expected = {
        {L"UnInstallLocation", kDataFolder},
        {L"UninstallString", std::wstring(L"\"") + kDataFolder + L"\\vtuninst.exe\" -UnInstall/" + kTestGuid},
        {L"QuietUninstallString",
         std::wstring(L"\"") + kDataFolder + L"\\vtuninst.exe\" -UnInstall/" + kTestGuid + L" /quiet"},
        {L"EstimatedSize", L"#0"},
        {L"NoModify", L"#1"},
        {L"NoRepair", L"#1"},
    };
    EXPECT_EQ(Register(L""), expected) << "no install folder, no InstallLocation";
}

// The size of the recorded files and the product's icon, from a real
// product data folder.
TEST_F(UninstallRegistration, SizeOfTheInstalledFilesAndTheIcon) {
    const std::wstring data = folder_ / L"data";
    ASSERT_TRUE(CreateDirectoryW(data.c_str(), nullptr));
    lstrcpynW(state_->ProductDataFolder, data.c_str(), kPathChars);
    // Together with the one byte below this makes 5001 bytes, or 4.9 KB, and gives 5. Rounding
    // each file up by itself would give 5 + 1 = 6, so the pair shows that the sum is rounded.
    ASSERT_TRUE(vt::WriteFileBytes(folder_ / L"big.bin", std::string(5000, 'b')));
    ASSERT_TRUE(vt::WriteFileBytes(folder_ / L"small.txt", "s"));
    // Records as the install saves them (556 bytes: type, keyed, state and
    // component at 0-3, full path at 24, destination at 288, line end at
    // 554); the first is the install folder's header, a folder record and a
    // missing file count nothing.
    std::string record;
    auto add = [&](char type, const std::wstring& destination) {
        std::string one(556, '\0');
        one[0] = type;
        one[1] = '0';
        one[2] = 'N';
        one[3] = '0';
        const std::string path = vt::ToAnsi(destination);
        // Replaces as many characters as it puts in, so the record keeps its 556 bytes. A path of
        // up to 263 characters still leaves a zero before the next field at 288.
        one.replace(24, path.size(), path);
        one.replace(288, path.size(), path);
        one[554] = '\r';
        one[555] = '\n';
        record += one;
    };
    add('1', folder_.path() + L"\\");
    add('2', folder_ / L"big.bin");
    add('2', folder_ / L"small.txt");
    add('1', folder_ / L"sub\\");
    add('2', folder_ / L"gone.txt");
    ASSERT_TRUE(vt::WriteFileBytes(data + L"\\instcopy.list", record));
    WriteConfig("UnInstallSetup=1\r\nUnInstallUserOrg=1\r\nUnInstallRunPgm=remove.exe\r\n");
    std::map<std::wstring, std::wstring> entry = Register();
    EXPECT_EQ(entry[L"EstimatedSize"], L"#5") << "5001 bytes, rounded up to KB";
    // Asks with count, because reading with [] would add the missing name to the map.
    EXPECT_EQ(entry.count(L"DisplayIcon"), 0u) << "no icon file yet";
    EXPECT_EQ(entry.count(L"QuietUninstallString"), 0u) << "the product's own program has no known quiet form";

    // The icon is looked for at each registration, so the second call picks up a file that was
    // absent at the first.
    ASSERT_TRUE(vt::WriteFileBytes(data + L"\\vtuninst.ico", "icon"));
    entry = Register();
    EXPECT_EQ(entry[L"DisplayIcon"], data + L"\\vtuninst.ico");

    // A record changed to name a relative place is not measured at all.
    record.replace(556 + 288, 3, "..\\");
    ASSERT_TRUE(vt::WriteFileBytes(data + L"\\instcopy.list", record));
    EXPECT_EQ(Register()[L"EstimatedSize"], L"#0");
}

TEST_F(UninstallRegistration, DisplayVersionFromTheVersionTexts) {
    WriteConfig("UnInstallSetup=1\r\n");
    struct Case {
        const wchar_t* major;
        const wchar_t* minor;
        const wchar_t* build;
        const wchar_t* shown;  // null: no DisplayVersion
    };
    // The parts are joined up to the first empty one. "2", "", "3" therefore shows "2" and not
    // "2-3", and without a major number there is no version at all.
    const Case cases[] = {
        {L"2", L"10", L"3", L"2-10-3"},
        {L"2", L"", L"3", L"2"},
        {L"2", L"10", L"", L"2-10"},
        {L"7", L"", L"", L"7"},
        {L"", L"10", L"3", nullptr},
    };
    for (const Case& c : cases) {
        // An absent version leaves the earlier value in place, so without this the last case would
        // still find the "7" of the case before it.
        DeleteKeyTree(EntryKey(kTestGuid));
        SetVersion(c.major, c.minor, c.build);
        const std::map<std::wstring, std::wstring> entry = Register();
        const auto found = entry.find(L"DisplayVersion");
        const std::string label = vt::ToAnsi(std::wstring(c.major) + L"," + c.minor + L"," + c.build);
        if (c.shown == nullptr) {
            EXPECT_EQ(found, entry.end()) << label;
        } else {
            ASSERT_NE(found, entry.end()) << label;
            EXPECT_EQ(found->second, c.shown) << label;
        }
    }
}

TEST_F(UninstallRegistration, UninstallCommandInBothForms) {
    // The standard uninstaller: the GUID exactly as given.
    WriteConfig("UnInstallSetup=1\r\n");
    EXPECT_EQ(Register()[L"UninstallString"],
              std::wstring(L"\"") + kDataFolder + L"\\vtuninst.exe\" -UnInstall/" + kTestGuid);
    // A GUID without its braces is no product GUID: it names no entry.
    const wchar_t bareGuid[] = L"0D7E5A21-3C4B-4F69-8E12-0000E0E0E0E0";
    // The fixture only clears the key of kTestGuid, so this one is removed here before and after
    // the check.
    DeleteKeyTree(EntryKey(bareGuid));
    lstrcpynW(state_->ProductGuid, bareGuid, kPathChars);
    // Refusing the GUID is not reported as an error: the result is 0 and just no entry appears.
    EXPECT_EQ(RegisterUninstallEntry(state_.get(), kInstallFolder), 0);
    EXPECT_TRUE(ReadEntry(EntryKey(bareGuid)).empty());
    DeleteKeyTree(EntryKey(bareGuid));

    // The product's own uninstall program, relative to the install folder.
    lstrcpynW(state_->ProductGuid, kTestGuid, kPathChars);
    // UnInstallUserOrg=1 selects the product's program: its path is taken below the install
    // folder, the package's parameter follows, and the switch is then -UnInstallReg/ in place of
    // -UnInstall/.
    WriteConfig("UnInstallSetup=1\r\nUnInstallUserOrg=1\r\nUnInstallRunPgm=tool\\remove.exe\r\nUnInstallPgmParam=/all\r\n");
    EXPECT_EQ(Register()[L"UninstallString"],
              std::wstring(L"\"") + kInstallFolder + L"\\tool\\remove.exe\" /all -UnInstallReg/" + kTestGuid);
}

TEST_F(UninstallRegistration, AnEmptyValueLeavesTheEarlierOneInPlace) {
    WriteConfig(kFullSection);
    SetVersion(L"2", L"10", L"3");
    lstrcpynW(state_->UserName, L"first-user", 256);
    const std::map<std::wstring, std::wstring> first = Register();
    ASSERT_EQ(first.size(), 14u);

    // A later install of the same GUID without the texts, the version, the
    // user name or an install folder changes only what it still writes.
    WriteConfig("UnInstallSetup=1\r\n");
    // With no major number, the 4 and 5 count for nothing and the earlier 2-10-3 stays.
    SetVersion(L"", L"4", L"5");
    state_->UserName[0] = L'\0';
    lstrcpynW(state_->ProductDataFolder, L"D:\\Moved\\Data", kPathChars);
    // Starts from the first entry, so the eleven values not changed below must have survived.
    std::map<std::wstring, std::wstring> expected = first;
    expected[L"UnInstallLocation"] = L"D:\\Moved\\Data";
    expected[L"UninstallString"] = std::wstring(L"\"D:\\Moved\\Data\\vtuninst.exe\" -UnInstall/") + kTestGuid;
    expected[L"QuietUninstallString"] = std::wstring(L"\"D:\\Moved\\Data\\vtuninst.exe\" -UnInstall/") + kTestGuid + L" /quiet";
    EXPECT_EQ(Register(L""), expected);
}

TEST_F(UninstallRegistration, AGuidThatNamesNoOwnKeyWritesNothing) {
    WriteConfig(kFullSection);
    // With an empty GUID the entry path would shrink to the list key shared by all products, and
    // the values would land there. This takes the values of that key, not its subkeys.
    const std::map<std::wstring, std::wstring> listBefore = ReadEntry(kUninstallEntriesKey);
    state_->ProductGuid[0] = L'\0';
    EXPECT_EQ(RegisterUninstallEntry(state_.get(), kInstallFolder), 0);
    EXPECT_EQ(ReadEntry(kUninstallEntriesKey), listBefore) << "nothing on the shared list key";

    lstrcpynW(state_->ProductGuid, (std::wstring(kTestGuid) + L"\\inner").c_str(), kPathChars);
    EXPECT_EQ(RegisterUninstallEntry(state_.get(), kInstallFolder), 0);
    // Creating a nested key also creates its missing parents, so an entry written for "inner"
    // would show up here.
    EXPECT_FALSE(KeyExists(EntryKey(kTestGuid)));
}

TEST_F(UninstallRegistration, SetupSwitchOfThePackage) {
    WriteConfig("UnInstallSetup=1\r\n");
    EXPECT_TRUE(UninstallSetupIsOn(config_.c_str()));
    // A switch that is present but empty counts as off, and so does a missing file.
    WriteConfig("UnInstallSetup=\r\nUnInstallDspName=x\r\n");
    EXPECT_FALSE(UninstallSetupIsOn(config_.c_str()));
    EXPECT_FALSE(UninstallSetupIsOn((folder_ / L"missing.ini").c_str()));
}
