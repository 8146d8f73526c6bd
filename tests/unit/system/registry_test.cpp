/*
 * Checks registry writing, reading and deletion, then the access grant on a kernel object and the
 * restart request, against the real system. The registry tests share a fixture that clears fixed
 * test keys in both views before and after each test; tables whose cases reuse a key also clear it
 * between cases. Stored values and keys are looked up by helpers that call the system directly, so
 * the code under test is not judged by its own reader. Writing below HKEY_LOCAL_MACHINE and
 * HKEY_USERS needs administrator rights. The restart tests pass in a recording function, so the
 * machine keeps running.
 */
#include "system/registry.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "base/access_control.h"
#include "base/installer_state.h"
#include "test_support.h"

namespace {

// HKEY_CURRENT_USER\Software is shared by the two views, which is why the tests below look here
// with view 0. HKEY_LOCAL_MACHINE\Software is split, so checks there name a view.
const wchar_t kUserTestKey[] = L"Software\\VantorTests\\Registry";
const wchar_t kMachineTestKey[] = L"Software\\VantorTests\\Registry";
// The first part of a path under HKEY_USERS names a loaded user hive, so the test key has to sit
// below one that exists, here .DEFAULT.
const wchar_t kUsersTestKey[] = L".DEFAULT\\Software\\VantorTests\\Registry";
const wchar_t kInstallFolder[] = L"C:\\Program Files\\Vantor Test";

// This 32-bit program on a 64-bit system sees the 32-bit view by default;
// the 64-bit build sees the 64-bit one.
constexpr REGSAM kOwnView = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

// Removes a key tree in one view with the system's own calls only.
void RemoveKeyTree(HKEY root, const std::wstring& path, REGSAM view) {
    // A key that is not there ends the call quietly, so clearing works on an empty registry too.
    // The key itself goes last, because RegDeleteKeyExW refuses a key that still has subkeys.
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | view, &key) != ERROR_SUCCESS) return;
    // The names are collected before anything is deleted: deleting during the enumeration would
    // shift the indexes and skip children.
    std::vector<std::wstring> names;
    wchar_t name[300];
    for (DWORD i = 0;; ++i) {
        // RegEnumKeyExW overwrites this with the length of the name it found, so it must be set
        // back to the full buffer size on each round.
        DWORD chars = 300;
        if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(name);
    }
    RegCloseKey(key);
    for (const std::wstring& child : names) RemoveKeyTree(root, path + L"\\" + child, view);
    RegDeleteKeyExW(root, path.c_str(), view, 0);
}

// Creates missing parents as well, and simply opens a key that already exists. A failed ASSERT
// returns from this helper only; the calling test is marked failed but carries on.
void MakeKey(HKEY root, const std::wstring& path, REGSAM view) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path.c_str();
    RegCloseKey(key);
}

// A failed open for whatever reason counts as absent, so a refused access looks the same as a
// missing key.
bool KeyExists(HKEY root, const std::wstring& path, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The string value as stored, read with the system's own calls; `found`
// tells whether there was one.
std::wstring StoredString(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view, bool* found) {
    // An empty name reads the key's default value. `found` is set to false before the first
    // return, so a caller can reuse one variable for several lookups.
    HKEY key = nullptr;
    wchar_t buffer[1024] = {};
    // One character less than the zeroed buffer is offered, 2046 of 2048 bytes, so the result is
    // ended even when the stored data has no terminator.
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
    DWORD type = 0;
    *found = false;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return L"";
    LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    // A value too long for the buffer also ends here and is reported as not found.
    if (status != ERROR_SUCCESS) return L"";
    *found = true;
    // Data of another type is still returned, but it fails the test that asked for it.
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    return buffer;
}

// The size in bytes with the terminator counted, as REG_SZ data is normally stored: L"here" gives
// (4 + 1) * 2 = 10.
DWORD Bytes(const wchar_t* text) { return static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)); }

// Every test key cleared before and after, in both views; keys created with
// the group form of the access descriptor.
class RegistryTest : public ::testing::Test {
protected:
    // The function pointer lives in the global g_Installer, so the earlier value is kept and put
    // back in TearDown; otherwise tests that run later in the same process would see this one.
    void SetUp() override {
        saved_ = g_Installer.AddAccessAllowedAceExFn;
        g_Installer.AddAccessAllowedAceExFn =
            GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "AddAccessAllowedAceEx");
        Clean();
    }
    void TearDown() override {
        Clean();
        g_Installer.AddAccessAllowedAceExFn = saved_;
    }
    // Tables call this between their cases too, so that a value left by one case cannot satisfy or
    // spoil the checks of the next.
    static void Clean() {
        // Where the views share a key, the first pass removes it and the second ends at the failed
        // open in RemoveKeyTree.
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            RemoveKeyTree(HKEY_CURRENT_USER, kUserTestKey, view);
            RemoveKeyTree(HKEY_LOCAL_MACHINE, kMachineTestKey, view);
            RemoveKeyTree(HKEY_USERS, kUsersTestKey, view);
        }
    }
    // Each call writes the same file name, so a table case replaces the configuration of the case
    // before. The full path matters: the profile functions look for a bare file name in the
    // Windows folder.
    std::wstring WriteConfig(const std::string& text) {
        std::wstring path = folder_ / L"Setup.ini";
        // EXPECT rather than ASSERT, because an ASSERT can only be used in a function that returns
        // void.
        EXPECT_TRUE(vt::WriteFileBytes(path, text));
        return path;
    }
    FARPROC saved_ = nullptr;
    vt::TempFolder folder_;
};

// These add nothing to the fixture; they only give the tests separate suite names, so each group
// can be selected by a filter.
class RegistryWrite : public RegistryTest {};
class RegistryEntries : public RegistryTest {};
class RegistryDelete : public RegistryTest {};

}  // namespace

// Writes one value per view setting, then looks in both views by explicit flag. In a 32-bit build
// the Default case must land in the 32-bit view and be absent from the 64-bit one; in a 64-bit
// build it is the reverse.
TEST_F(RegistryWrite, EachViewLandsInItsPartOfTheRegistry) {
    struct Case {
        RegistryView View;
        REGSAM LandsIn;
    } cases[] = {
        {RegistryView::View64, KEY_WOW64_64KEY},
        {RegistryView::View32, KEY_WOW64_32KEY},
        {RegistryView::Default, kOwnView},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.View));
        // Without this, the value the View64 case wrote would still be there when the View32 case
        // checks that the 64-bit view is empty.
        Clean();
        WriteRegistryString(HKEY_LOCAL_MACHINE, kMachineTestKey, L"Where", L"here", Bytes(L"here"), c.View);
        const REGSAM elsewhere = c.LandsIn == KEY_WOW64_64KEY ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
        bool found = false;
        EXPECT_EQ(StoredString(HKEY_LOCAL_MACHINE, kMachineTestKey, L"Where", c.LandsIn, &found), L"here");
        EXPECT_TRUE(found);
        StoredString(HKEY_LOCAL_MACHINE, kMachineTestKey, L"Where", elsewhere, &found);
        EXPECT_FALSE(found);

        // Reading in the same view finds it; in the other view it is not there.
        wchar_t buffer[32] = {};
        // The buffer size is given in bytes, here 64 for 32 characters, and 1 is the result for a
        // value that was read.
        EXPECT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, kMachineTestKey, L"Where", buffer, sizeof(buffer), c.View), 1);
        EXPECT_STREQ(buffer, L"here");
    }
}

TEST_F(RegistryWrite, ValueNameSelectsNamedDefaultOrNoValue) {
    // Two levels that do not exist after Clean, so the write has to create the parents as well as
    // the key itself.
    const std::wstring key = std::wstring(kUserTestKey) + L"\\Names\\Deeper";
    struct Case {
        // Null and an empty string differ: L"" stores the key's default value, while null creates
        // the key and drops the data.
        const wchar_t* Name;      // null: no value
        const wchar_t* Data;
        bool ValueStored;
    } cases[] = {
        {L"Named", L"named data", true},
        {L"", L"default data", true},
        {nullptr, L"ignored", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name != nullptr ? c.Name : L"(none)");
        Clean();
        WriteRegistryString(HKEY_CURRENT_USER, key.c_str(), c.Name, c.Data, Bytes(c.Data), RegistryView::Default);
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, key, 0));   // parents created too
        HKEY opened = nullptr;
        // Starts at a count no case expects, so a query that fails cannot pass as 0 or 1 values.
        DWORD values = 99;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened), ERROR_SUCCESS);
        // Counting the values also catches a null name that was stored as the default value, which
        // a lookup by name could miss.
        RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr);
        RegCloseKey(opened);
        EXPECT_EQ(values, c.ValueStored ? 1u : 0u);
        if (c.ValueStored) {
            bool found = false;
            EXPECT_EQ(StoredString(HKEY_CURRENT_USER, key, c.Name, 0, &found), c.Data);
        }
    }
}

TEST_F(RegistryWrite, ReadReportsMissingAndShortBuffers) {
    // Takes 13 characters with the terminator, or 26 bytes; the case with a buffer of 4 characters
    // offers 8 and must get ERROR_MORE_DATA.
    WriteRegistryString(HKEY_CURRENT_USER, kUserTestKey, L"Text", L"twelve chars", Bytes(L"twelve chars"),
                        RegistryView::Default);
    {
        // A stored string without its terminator is still ended in the buffer.
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUserTestKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
        // Stores 8 bytes without a terminator. The case below reads them into 5 characters, 10
        // bytes, which leaves exactly the room for the one that has to be added.
        RegSetValueExW(key, L"Unended", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"abcd"), 4 * sizeof(wchar_t));
        RegCloseKey(key);
    }
    struct Case {
        const wchar_t* Path;
        const wchar_t* Name;
        DWORD BufferChars;
        int Result;
        DWORD Error;           // when Result is 0
        const wchar_t* Text;   // when Result is 1
    } cases[] = {
        {kUserTestKey, L"Text", 64, 1, 0, L"twelve chars"},
        {kUserTestKey, L"Unended", 5, 1, 0, L"abcd"},
        {kUserTestKey, L"Text", 4, 0, ERROR_MORE_DATA, nullptr},
        {kUserTestKey, L"Missing", 64, 0, ERROR_FILE_NOT_FOUND, nullptr},
        {L"Software\\VantorTests\\Registry\\NoSuchKey", L"Text", 64, 0, ERROR_FILE_NOT_FOUND, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        wchar_t buffer[64];
        // Filled with a visible character, so text that was not ended runs on into '#' and fails
        // the comparison instead of meeting a chance zero.
        for (wchar_t& ch : buffer) ch = L'#';
        // Cleared first, so that an error found afterwards comes from this read and not from an
        // earlier call.
        SetLastError(0);
        int result = ReadRegistryValue(HKEY_CURRENT_USER, c.Path, c.Name, buffer, c.BufferChars * sizeof(wchar_t),
                                       RegistryView::Default);
        // Fetched before the checks below, since they may make system calls that change the last
        // error.
        DWORD error = GetLastError();
        EXPECT_EQ(result, c.Result);
        // The last error is compared only for a failed read; after a success its value is left
        // open.
        if (c.Result == 0) {
            EXPECT_EQ(error, c.Error);
        }
        if (c.Result == 1) {
            EXPECT_STREQ(buffer, c.Text);
        }
    }
}

TEST_F(RegistryEntries, GeneralEntriesTakeRootPrefixAndDefaultValue) {
    // Entry 01 has no SetRegistI, so its data gets the install folder in front; I=0 leaves the
    // text as written. Entry 03 has no SetRegistE and goes to the key's default value. Entry 05
    // has no SetRegistB and lands under HKEY_USERS, the same as entry 04 with B=3.
    const std::wstring config = WriteConfig(
        "[Vantor-Custom]\r\n"
        "SetRegistCnt=06\r\n"
        "SetRegistB01=2\r\nSetRegistP01=Software\\VantorTests\\Registry\\General\r\n"
        "SetRegistE01=Prefixed\r\nSetRegistD01=bin\\app.exe\r\n"
        "SetRegistB02=2\r\nSetRegistI02=0\r\nSetRegistP02=Software\\VantorTests\\Registry\\General\r\n"
        "SetRegistE02=Plain\r\nSetRegistD02=plain text\r\n"
        "SetRegistB03=2\r\nSetRegistI03=0\r\nSetRegistP03=Software\\VantorTests\\Registry\\General\r\n"
        "SetRegistD03=default text\r\n"
        "SetRegistB04=3\r\nSetRegistI04=0\r\nSetRegistP04=.DEFAULT\\Software\\VantorTests\\Registry\r\n"
        "SetRegistE04=Three\r\nSetRegistD04=users\r\n"
        "SetRegistI05=0\r\nSetRegistP05=.DEFAULT\\Software\\VantorTests\\Registry\r\n"
        "SetRegistE05=Empty\r\nSetRegistD05=users too\r\n"
        "SetRegistB06=2\r\nSetRegistI06=0\r\nSetRegistP06=Software\\VantorTests\\Registry\\General\r\n"
        "SetRegistE06=BeyondCount\r\nSetRegistD06=not written\r\n");
    // The count passed here decides how far the entries go: with 5, entry 06 stays unwritten
    // although SetRegistCnt in the configuration says 06.
    WriteRegistryEntries(config.c_str(), kInstallFolder, true, 5);

    struct Case {
        HKEY Root;
        const wchar_t* Path;
        const wchar_t* Name;
        const wchar_t* Expected;   // null: not written
    } cases[] = {
        {HKEY_CURRENT_USER, L"Software\\VantorTests\\Registry\\General", L"Prefixed",
         L"C:\\Program Files\\Vantor Test\\bin\\app.exe"},
        {HKEY_CURRENT_USER, L"Software\\VantorTests\\Registry\\General", L"Plain", L"plain text"},
        {HKEY_CURRENT_USER, L"Software\\VantorTests\\Registry\\General", L"", L"default text"},
        {HKEY_USERS, kUsersTestKey, L"Three", L"users"},
        {HKEY_USERS, kUsersTestKey, L"Empty", L"users too"},
        {HKEY_CURRENT_USER, L"Software\\VantorTests\\Registry\\General", L"BeyondCount", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        bool found = false;
        // View 0 is enough here, because the keys looked up under HKEY_CURRENT_USER and HKEY_USERS
        // are shared by both views.
        std::wstring stored = StoredString(c.Root, c.Path, c.Name, 0, &found);
        EXPECT_EQ(found, c.Expected != nullptr);
        if (c.Expected != nullptr) {
            EXPECT_EQ(stored, c.Expected);
        }
    }
}

// Only the switch set to 1 together with IsWow64 sends the entry to the 64-bit view; either one
// alone leaves it in the program's own view. The cases land in different views only in a 32-bit
// build, since a 64-bit build's own view is already the 64-bit one.
TEST_F(RegistryEntries, RedirectOffSendsMachineEntriesToThe64BitView) {
    struct Case {
        const char* RedirectOff;
        // Handed to the writer as an argument rather than asked from the system, so both answers
        // can be tried on one machine.
        bool IsWow64;
        REGSAM LandsIn;
    } cases[] = {
        {"1", true, KEY_WOW64_64KEY},
        {"", true, kOwnView},
        {"1", false, kOwnView},   // read only under WOW64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.RedirectOff) + (c.IsWow64 ? " wow64" : " native"));
        Clean();
        // The entry has no SetRegistI01, so its data is joined to the install folder: "data" is
        // stored as C:\Program Files\Vantor Test\data.
        const std::wstring config = WriteConfig(std::string("[Vantor-Init]\r\nInstRegistRedirectOff=") + c.RedirectOff +
                                                "\r\n[Vantor-Custom]\r\nSetRegistB01=1\r\n"
                                                "SetRegistP01=Software\\VantorTests\\Registry\r\n"
                                                "SetRegistE01=Folder\r\nSetRegistD01=data\r\n");
        WriteRegistryEntries(config.c_str(), kInstallFolder, c.IsWow64, 1);
        const REGSAM elsewhere = c.LandsIn == KEY_WOW64_64KEY ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
        bool found = false;
        EXPECT_EQ(StoredString(HKEY_LOCAL_MACHINE, kMachineTestKey, L"Folder", c.LandsIn, &found),
                  L"C:\\Program Files\\Vantor Test\\data");
        EXPECT_TRUE(found);
        StoredString(HKEY_LOCAL_MACHINE, kMachineTestKey, L"Folder", elsewhere, &found);
        EXPECT_FALSE(found);
    }
}

// The write switch of the chosen family decides whether anything is stored at all; InstInfoRegOpt
// together with IsWow64 selects the 64-bit view. InstInfoRegOpt serves both families, so the User
// cases set it under that same name.
TEST_F(RegistryEntries, InformationEntriesReplaceEntry01AndFollowTheirSwitches) {
    struct Case {
        RegistryEntryKind Kind;
        const char* Prefix;        // key family in the configuration
        const char* WriteSwitch;
        const char* Option;        // InstInfoRegOpt
        bool IsWow64;
        bool Written;
        // For the cases that write nothing this only says where to look; both entries must be
        // absent there.
        REGSAM LandsIn;
    } cases[] = {
        {RegistryEntryKind::Product, "InstInfoReg", "1", "", true, true, kOwnView},
        {RegistryEntryKind::Product, "InstInfoReg", "1", "1", true, true, KEY_WOW64_64KEY},
        {RegistryEntryKind::User, "InstUserReg", "1", "1", true, true, KEY_WOW64_64KEY},
        {RegistryEntryKind::User, "InstUserReg", "1", "1", false, true, kOwnView},
        {RegistryEntryKind::Product, "InstInfoReg", "", "1", true, false, kOwnView},
        {RegistryEntryKind::User, "InstUserReg", "", "", true, false, kOwnView},
    };
    const std::string p1 = "Software\\VantorTests\\Registry\\Information";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Prefix) + " write=" + c.WriteSwitch + " opt=" + c.Option +
                     (c.IsWow64 ? " wow64" : ""));
        Clean();
        const std::string family = c.Prefix;
        // TopKey01=2 would mean HKEY_CURRENT_USER for a general entry, and entry 02 has no top key
        // at all, yet both must arrive under HKEY_LOCAL_MACHINE. Entry 02 uses a subkey of the
        // first one's key, so the check of the other view covers both.
        const std::wstring config = WriteConfig(
            "[Vantor-Copy-Base]\r\nInstInfoRegOpt=" + std::string(c.Option) + "\r\n" + family + "Write=" +
            c.WriteSwitch + "\r\n" + family + "Count=02\r\n" + family + "TopKey01=2\r\n" + family + "SubKey01=" + p1 +
            "\r\n" + family + "ValueName01=Entry01\r\n" + family + "ValueData01=what the package says\r\n" + family +
            "SubKey02=" + p1 + "\\Two\r\n" + family + "ValueName02=Entry02\r\n" + family + "ValueData02=1.2.3\r\n");
        // The third argument takes the place of the data of Entry01; Entry02 keeps 1.2.3 from the
        // configuration.
        const bool written =
            WriteInformationRegistryEntries(c.Kind, config.c_str(), L"C:\\This Machine\\Value", c.IsWow64);
        EXPECT_EQ(written, c.Written);

        const std::wstring key = std::wstring(vt::FromAnsi(p1));
        const REGSAM elsewhere = c.LandsIn == KEY_WOW64_64KEY ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
        bool found = false;
        std::wstring first = StoredString(HKEY_LOCAL_MACHINE, key, L"Entry01", c.LandsIn, &found);
        EXPECT_EQ(found, c.Written);
        std::wstring second = StoredString(HKEY_LOCAL_MACHINE, key + L"\\Two", L"Entry02", c.LandsIn, &found);
        EXPECT_EQ(found, c.Written);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key, elsewhere));
        // Every entry goes under HKEY_LOCAL_MACHINE, whatever the top key says.
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key, 0));

        // The replaced value must also be written back to the configuration, so ValueData01 is
        // read from the file again. When the switch is off, the file must keep its first text.
        wchar_t kept[280] = {};
        GetPrivateProfileStringW(L"Vantor-Copy-Base", (vt::FromAnsi(family) + L"ValueData01").c_str(), L"", kept, 280,
                                 config.c_str());
        if (c.Written) {
            EXPECT_EQ(first, L"C:\\This Machine\\Value");
            EXPECT_EQ(second, L"1.2.3");
            EXPECT_STREQ(kept, L"C:\\This Machine\\Value");
        } else {
            EXPECT_STREQ(kept, L"what the package says");
        }
    }
}

// Builds the same tree in both views, so that a delete reaching into the wrong one can be seen.
TEST_F(RegistryDelete, TreeGoesDeepestFirstInThe64BitViewOnly) {
    const std::wstring tree = std::wstring(kMachineTestKey) + L"\\Tree";
    // Listed with the deepest paths first; the last, empty one stands for the top of the tree
    // itself. Creating "\A\A1\A1x" also makes A and A1 on the way.
    const wchar_t* const keys[] = {L"\\A\\A1\\A1x", L"\\A\\A1\\A1y", L"\\A\\A2", L"\\B", L""};
    for (const wchar_t* k : keys) {
        MakeKey(HKEY_LOCAL_MACHINE, tree + k, KEY_WOW64_64KEY);
        MakeKey(HKEY_LOCAL_MACHINE, tree + k, KEY_WOW64_32KEY);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (tree + L"\\A\\A1").c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    // A key in the middle of the tree also holds a value, which must not stop its removal.
    RegSetValueExW(key, L"Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"v"), Bytes(L"v"));
    RegCloseKey(key);
    // The system refuses a key with subkeys: only deepest-first removes it.
    ASSERT_NE(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, tree.c_str(), KEY_WOW64_64KEY, 0), ERROR_SUCCESS);

    EXPECT_EQ(DeleteRegistryTree(HKEY_LOCAL_MACHINE, tree.c_str()), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, tree, KEY_WOW64_64KEY));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMachineTestKey, KEY_WOW64_64KEY));   // its parent stays
    // That the 32-bit copy survives is checked in the 32-bit build only.
    if (sizeof(void*) == 4) {
        for (const wchar_t* k : keys) EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, tree + k, KEY_WOW64_32KEY)) << k;
    }
}

// Null and an empty path share one result of their own, apart from the system's error for a path
// that names no key.
TEST_F(RegistryDelete, TreeResults) {
    struct Case {
        const wchar_t* Path;
        LONG Result;
    } cases[] = {
        {nullptr, kRegistryPathMissing},
        {L"", kRegistryPathMissing},
        {L"Software\\VantorTests\\Registry\\NotThere", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path != nullptr ? c.Path : L"(null)");
        EXPECT_EQ(DeleteRegistryTree(HKEY_CURRENT_USER, c.Path), c.Result);
    }
}

TEST_F(RegistryDelete, PlainDeleteFallsBackToTheShellForKeysWithSubkeys) {
    const std::wstring target = std::wstring(kUserTestKey) + L"\\Target";
    struct Case {
        const char* Name;
        // The end mark lets lists of different length share one field; an empty list begins with
        // the null, and the test below uses that to recognise a leaf.
        const wchar_t* const* Below;   // subkeys made below the target, null-ended
        bool WholeTree;
    };
    const wchar_t* const none[] = {nullptr};
    const wchar_t* const nested[] = {L"\\One\\Two", L"\\Three", nullptr};
    const Case cases[] = {
        {"leaf, plain", none, false},
        {"subkeys, plain: shell fallback", nested, false},
        {"subkeys, whole tree", nested, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Clean();
        MakeKey(HKEY_CURRENT_USER, target, 0);
        for (const wchar_t* const* below = c.Below; *below != nullptr; ++below) {
            MakeKey(HKEY_CURRENT_USER, target + *below, 0);
        }
        // Proves the starting point: the plain system call refuses this key, so a success in the
        // plain case has to come from the fallback.
        if (c.Below[0] != nullptr) {
            ASSERT_NE(RegDeleteKeyW(HKEY_CURRENT_USER, target.c_str()), ERROR_SUCCESS);
        }
        EXPECT_EQ(DeleteRegistryKey(HKEY_CURRENT_USER, target.c_str(), c.WholeTree), ERROR_SUCCESS);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, target, 0));
        // The delete must stop at the target and leave its parent alone.
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kUserTestKey, 0));
    }
    // An empty path deletes nothing.
    MakeKey(HKEY_CURRENT_USER, target, 0);
    // To the registry calls an empty path stands for the root key itself, so both forms must fail
    // and the target made above must still be there.
    EXPECT_NE(DeleteRegistryKey(HKEY_CURRENT_USER, L"", false), ERROR_SUCCESS);
    EXPECT_NE(DeleteRegistryKey(HKEY_CURRENT_USER, L"", true), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, target, 0));
}

// L"21" gives the root of 2, as the rest of the text is ignored. A value that starts with neither
// 1 nor 2, or is empty, gives HKEY_USERS.
TEST(RegistryRoot, FirstCharacterSelectsTheRoot) {
    struct Case {
        const wchar_t* Value;
        HKEY Root;
    } cases[] = {
        {L"1", HKEY_LOCAL_MACHINE}, {L"2", HKEY_CURRENT_USER}, {L"21", HKEY_CURRENT_USER},
        {L"3", HKEY_USERS},         {L"", HKEY_USERS},         {L"x", HKEY_USERS},
    };
    for (const Case& c : cases) EXPECT_EQ(RegistryRootFromChoice(c.Value), c.Root) << c.Value;
}

// ---- access to a kernel object and the restart request ----

namespace {

// Holds the SID's bytes inside the object, so it can be returned by value with nothing to free.
// The pointer from Get() is good only while that object lives.
struct OwnedSid {
    BYTE Bytes[SECURITY_MAX_SID_SIZE];
    PSID Get() { return Bytes; }
};

OwnedSid WellKnown(WELL_KNOWN_SID_TYPE type) {
    OwnedSid sid = {};
    // Goes in as the room available and comes back as the size used, so it must be set before the
    // call.
    DWORD bytes = sizeof(sid.Bytes);
    EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.Get(), &bytes));
    return sid;
}

// The mask of the allowed entry for `sid` in `list`, or 0 when none.
DWORD AllowedMask(PACL list, PSID sid) {
    // A null list yields 0, and the first matching entry wins; masks of several entries for one
    // SID are not joined.
    for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(list, i, reinterpret_cast<void**>(&ace))) continue;
        // The type is checked first, since a denying entry for the same SID would mean the
        // opposite and other entry types place the SID elsewhere.
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&ace->SidStart, sid)) return ace->Mask;
    }
    return 0;
}

// The entries of an object's list as (sid text, mask) pairs.
std::vector<std::pair<std::vector<BYTE>, DWORD>> Entries(PACL list) {
    // The SID is copied out as its binary bytes, so the pairs stay usable after the descriptor
    // that holds the list has been freed.
    std::vector<std::pair<std::vector<BYTE>, DWORD>> entries;
    for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(list, i, reinterpret_cast<void**>(&ace))) continue;
        BYTE* sid = reinterpret_cast<BYTE*>(&ace->SidStart);
        entries.push_back({std::vector<BYTE>(sid, sid + GetLengthSid(sid)), ace->Mask});
    }
    return entries;
}

// Globals, because the recorder must have the signature of ExitWindowsEx, which has no parameter
// for a context.
UINT g_RecordedFlags = 0xFFFFFFFF;
DWORD g_RecordedReason = 0;
// Keeps its value from one test to the next, so each test sets it before relying on the answer.
BOOL g_RecorderAnswer = TRUE;

// Takes the place of ExitWindowsEx: it notes what was asked for and gives the prepared answer
// without stopping the system.
BOOL WINAPI RecordExitWindows(UINT flags, DWORD reason) {
    g_RecordedFlags = flags;
    g_RecordedReason = reason;
    return g_RecorderAnswer;
}

}  // namespace

TEST(AccessGrant, GroupsJoinTheEventsListAndItsEntriesStay) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    PACL before = nullptr;
    PSECURITY_DESCRIPTOR beforeDescriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(event, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &before, nullptr,
                              &beforeDescriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // Must come before LocalFree: `before` points into the descriptor, is not freed by itself and
    // is invalid once the descriptor is gone.
    const auto earlier = Entries(before);
    LocalFree(beforeDescriptor);

    EXPECT_EQ(GrantGroupsAccess(event, SE_KERNEL_OBJECT), kGrantDone);

    PACL after = nullptr;
    PSECURITY_DESCRIPTOR afterDescriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(event, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &after, nullptr,
                              &afterDescriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    struct Case {
        WELL_KNOWN_SID_TYPE Group;
        DWORD Mask;
    } cases[] = {
        {WinBuiltinAdministratorsSid, 0x1FFFFF},
        {WinLocalSystemSid, 0x1FFFFF},
        {WinAuthenticatedUserSid, 0x1FFFFF & ~(WRITE_DAC | WRITE_OWNER | DELETE)},
    };
    // Compares only the expected bits, so further rights in an entry are accepted. Authenticated
    // users are the exception: they must lack the rights to change the list, take ownership or
    // delete.
    for (const Case& c : cases) {
        OwnedSid sid = WellKnown(c.Group);
        EXPECT_EQ(AllowedMask(after, sid.Get()) & c.Mask, c.Mask) << c.Group;
        if (c.Group == WinAuthenticatedUserSid) {
            EXPECT_EQ(AllowedMask(after, sid.Get()) & (WRITE_DAC | WRITE_OWNER | DELETE), 0u);
        }
    }
    // An event has no child objects, so its entries must not carry the flags that pass them on to
    // children.
    for (DWORD i = 0; after != nullptr && i < after->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        ASSERT_TRUE(GetAce(after, i, reinterpret_cast<void**>(&header)));
        EXPECT_EQ(header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), 0);
    }
    const auto now = Entries(after);
    for (const auto& entry : earlier) {
        bool kept = false;
        // An earlier entry counts as kept when one for the same SID now has at least its rights.
        // The grant may therefore widen a mask, but not drop a bit of it.
        for (const auto& current : now) kept = kept || (current.first == entry.first && (current.second & entry.second) == entry.second);
        EXPECT_TRUE(kept);
    }
    LocalFree(afterDescriptor);
    CloseHandle(event);
}

// The three handles refer to one event and differ only in their rights: READ_CONTROL is needed to
// read the list and WRITE_DAC to set it, so each missing right gives its own result.
TEST(AccessGrant, HandleRightsDecideTheFailure) {
    struct Case {
        const char* Name;
        DWORD HandleRights;
        int32_t Result;
    } cases[] = {
        {"cannot read the list", SYNCHRONIZE, kGrantListUnreadable},
        {"can read, cannot write the list", SYNCHRONIZE | READ_CONTROL, kGrantListNotSet},
        {"can read and write the list", SYNCHRONIZE | READ_CONTROL | WRITE_DAC, kGrantDone},
    };
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        HANDLE limited = nullptr;
        // With 0 as the last argument the new handle gets exactly the rights asked for;
        // DUPLICATE_SAME_ACCESS would give it those of the full handle and hide both failures.
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &limited, c.HandleRights, FALSE, 0));
        EXPECT_EQ(GrantGroupsAccess(limited, SE_KERNEL_OBJECT), c.Result);
        CloseHandle(limited);
    }
    CloseHandle(event);
}

// Mode 1 restarts, 2 powers off, and the other values tried, 0 and 3, log off. Force adds
// EWX_FORCE to whichever was chosen.
TEST(RestartSystemFlags, ModeAndForceGiveTheRequestedStop) {
    struct Case {
        int32_t Mode;
        bool Force;
        UINT Flags;
    } cases[] = {
        {1, true, EWX_REBOOT | EWX_FORCE},   // what the wizards ask for
        {1, false, EWX_REBOOT},
        {2, true, EWX_POWEROFF | EWX_FORCE},
        {2, false, EWX_POWEROFF},
        {0, false, EWX_LOGOFF},
        {3, true, EWX_LOGOFF | EWX_FORCE},
    };
    for (const Case& c : cases) {
        // Puts both inputs in one number: mode 2 with force shows as 21, mode 2 without it as 20.
        SCOPED_TRACE(c.Mode * 10 + (c.Force ? 1 : 0));
        // Reset to a value no case expects, so a call that does not reach the recorder cannot pass
        // on old flags. Zero would not do, because EWX_LOGOFF is 0.
        g_RecordedFlags = 0xFFFFFFFF;
        g_RecorderAnswer = TRUE;
        EXPECT_EQ(RestartSystem(c.Mode, c.Force, RecordExitWindows), 1);
        EXPECT_EQ(g_RecordedFlags, c.Flags);
        EXPECT_NE(g_RecordedReason & SHTDN_REASON_FLAG_PLANNED, 0u);
    }
    // A refused request reports 0.
    g_RecorderAnswer = FALSE;
    EXPECT_EQ(RestartSystem(1, true, RecordExitWindows), 0);
}

TEST(RestartSystemFlags, ShutdownPrivilegeIsEnabledFirst) {
    g_RecorderAnswer = TRUE;
    // The privilege is switched on in the process token and stays on after the call, so it can be
    // checked afterwards. The account must hold it, since enabling cannot add a privilege the
    // token lacks.
    RestartSystem(1, true, RecordExitWindows);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    LUID shutdown = {};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &shutdown));
    // PrivilegeCheck reports whether the privilege is enabled, not merely present in the token,
    // which is the difference this test is about.
    PRIVILEGE_SET set = {};
    set.PrivilegeCount = 1;
    set.Privilege[0].Luid = shutdown;
    BOOL enabled = FALSE;
    ASSERT_TRUE(PrivilegeCheck(token, &set, &enabled));
    EXPECT_TRUE(enabled);
    CloseHandle(token);
}
