// The whole cycle under Wine: the bundled sample installed silently by the
// real installer, then removed by the uninstall transaction from what the
// install left behind. Everything the install put in place goes; what the
// user added stays unless the package asks for the install folder to be
// emptied; the product data folder keeps only the uninstaller's own files.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <set>
#include <string>
#include <vector>

#include "box_driver.h"
#include "e2e_support.h"
#include "small_wizard_driver.h"
#include "test_support.h"

namespace {

// Runs the sample's packed installer and the uninstall driver as separate processes and compares
// the folders, registry keys and shortcuts on the machine before and after. The fixture holds the
// two folder paths that both tests work on, and it clears the same places before and after each
// test, since the runs share one real prefix. The parameterized test installs, adds user files,
// uninstalls and checks what is left, once for each case. The other test installs twice and edits
// the installed configuration copy in between.
const wchar_t kGuid[] = L"{6F1C2B3A-8E2D-4B6F-9A11-5C3D2E1F0A77}";
const std::wstring kEntryKey = std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kGuid;
const wchar_t kValuesKey[] = L"Software\\Vantor Samples\\Hello Vantor";

using vt_e2e::ProgramFiles;

// Failure to open for reading counts as absent, whatever the error code, so a key that exists but
// denies access gives false too.
bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Lists one level only, with files and folders alike and without the dot entries. A folder that
// can't be listed gives an empty set, the same as an empty folder, so a caller that needs the
// difference must check the path as well.
std::set<std::wstring> Names(const std::wstring& folder) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.insert(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

void RemoveSampleKeys() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        // RegDeleteKeyW refuses a key that still has subkeys, so the child goes before its parent.
        // The parent survives if it holds some other subkey. Results are ignored because the keys
        // are absent on a first run.
        RegDeleteKeyW(root, kValuesKey);
        RegDeleteKeyW(root, L"Software\\Vantor Samples");
    }
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEntryKey.c_str());
}

struct CycleCase {
    // Becomes the suffix of the test's name, so it must be unique among the cases and made of
    // letters, digits or underscores.
    const char* name;
    bool deleteAll;   // UnInstallDelAll in the installed Setup.ini
};

class UninstallCycle : public ::testing::TestWithParam<CycleCase> {
protected:
    void SetUp() override {
        install = ProgramFiles() + L"\\Hello Vantor";
        data = ProgramFiles() + L"\\QB-Vantor\\" + kGuid;
        // The paths are set first because Clean builds on them. Cleaning here too removes what an
        // interrupted run left, which TearDown never got to.
        Clean();
    }
    void TearDown() override { Clean(); }
    void Clean() {
        vt::RemoveTree(install);
        vt::RemoveTree(data);
        RemoveSampleKeys();
        vt_small::RemoveProductShortcuts(L"Hello Vantor");
    }
    std::wstring install, data;
};

TEST_P(UninstallCycle, RemovesWhatTheInstallPutInPlace) {
    const CycleCase& c = GetParam();
    std::vector<vt::AnsweredBox> boxes;
    // The installer reports success with exit code 1, not 0. OK is the answer for boxes that come
    // up, so that a box can't hold the run until the timeout of 120000 ms.
    ASSERT_EQ(vt::RunProcessAnsweringBoxes(vt::ProgramFolder() + L"\\packed\\hello.exe", L"", &boxes, IDOK, 120000), 1);
    ASSERT_TRUE(vt::PathExists(install + L"\\bin\\hello.cmd"));
    ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, kValuesKey)) << "the sample writes its registry values";
    ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kValuesKey));
    ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kEntryKey));
    wchar_t programs[MAX_PATH];
    wchar_t desktop[MAX_PATH];
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAMS, nullptr, 0, programs)));
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop)));
    const std::wstring group = std::wstring(programs) + L"\\Hello Vantor";
    const std::wstring desktopLink = std::wstring(desktop) + L"\\Hello Vantor.lnk";
    ASSERT_TRUE(vt::PathExists(group + L"\\Hello Vantor.lnk")) << "the sample has a start-menu group";
    ASSERT_TRUE(vt::PathExists(desktopLink)) << "and a desktop shortcut";

    // The user's own files beside the product's.
    ASSERT_TRUE(vt::WriteFileBytes(install + L"\\notes.txt", "mine"));
    // This file keeps data from becoming empty: with deleteAll off, data\greetings must go while
    // data stays with mine.txt in it.
    ASSERT_TRUE(vt::WriteFileBytes(install + L"\\data\\mine.txt", "mine too"));
    if (c.deleteAll) {
        // The switch goes into the copy in the product data folder, after the install and before
        // the uninstall, so one package serves both cases.
        ASSERT_TRUE(WritePrivateProfileStringW(L"Vantor-UnInstall", L"UnInstallDelAll", L"1",
                                               (data + L"\\setup.ini").c_str()));
    }
    // Snapshot for the exact comparison at the end. It is taken after the edit of setup.ini, so it
    // shows the folder just as the uninstall finds it.
    std::set<std::wstring> dataBefore = Names(data);
    ASSERT_EQ(dataBefore.count(L"instcopy.list"), 1u);

    ASSERT_EQ(vt::RunProcessAnsweringBoxes(vt::ProgramFolder() + L"\\uninstall_driver.exe", kGuid, &boxes, IDOK, 120000),
              1);
    EXPECT_TRUE(boxes.empty()) << vt::ToAnsi(boxes.empty() ? L"" : boxes[0].text);

    // Every installed file and folder.
    for (const wchar_t* gone : {L"\\bin\\hello.cmd", L"\\bin", L"\\docs\\readme.txt", L"\\docs",
                                L"\\data\\greetings\\en.txt", L"\\data\\greetings\\fr.txt", L"\\data\\greetings"}) {
        EXPECT_FALSE(vt::PathExists(install + gone)) << vt::ToAnsi(gone);
    }
    // Needed beside the set comparisons below, because Names gives an empty set for a missing
    // folder as well.
    EXPECT_TRUE(vt::PathExists(install)) << "the install folder itself is never removed";
    if (c.deleteAll) {
        EXPECT_EQ(Names(install), std::set<std::wstring>{}) << "UnInstallDelAll empties the install folder";
    } else {
        // What the install did not put there stays: the user's files, their
        // folder, and the install's log.
        EXPECT_EQ(Names(install), (std::set<std::wstring>{L"Vantor.Install.01.Log", L"data", L"notes.txt"}));
        EXPECT_EQ(Names(install + L"\\data"), std::set<std::wstring>{L"mine.txt"});
    }

    EXPECT_FALSE(vt::PathExists(group)) << "the group and its shortcuts go";
    EXPECT_FALSE(vt::PathExists(desktopLink));

    // Registry values and the entry in the list of installed programs.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kValuesKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kValuesKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kEntryKey));

    // The product data folder keeps the uninstaller and its configuration copy.
    dataBefore.erase(L"instcopy.list");
    // Set equality works both ways: a file lost from the data folder fails the test, and so does a
    // new one left there. Only instcopy.list may differ.
    EXPECT_EQ(Names(data), dataBefore);
    EXPECT_TRUE(vt::PathExists(data + L"\\vtuninst.exe"));
    EXPECT_TRUE(vt::PathExists(data + L"\\setup.ini"));
}

// A second install over the first removes the first one's shortcuts first
// when the first one's configuration copy asks for it.
TEST_F(UninstallCycle, ReinstallRemovesThePreviousShortcutsFirst) {
    // This test runs without a parameter although its fixture takes one, so neither it nor SetUp,
    // TearDown or Clean may call GetParam.
    const std::wstring installer = vt::ProgramFolder() + L"\\packed\\hello.exe";
    std::vector<vt::AnsweredBox> boxes;
    ASSERT_EQ(vt::RunProcessAnsweringBoxes(installer, L"", &boxes, IDOK, 120000), 1);
    vt::TempFolder shortcuts;
    ASSERT_TRUE(vt::WriteFileBytes(shortcuts / L"Old Hello.lnk", "old"));
    ASSERT_TRUE(vt::WriteFileBytes(shortcuts / L"Unrelated.lnk", "keep"));
    const std::wstring copy = data + L"\\setup.ini";
    ASSERT_TRUE(WritePrivateProfileStringW(L"Vantor-Init", L"InstOldShortCutDel", L"1", copy.c_str()));
    // With a count of 1 only item 01 is listed. Top path plus "Old Hello" plus ".lnk" gives the
    // first file written above, while Unrelated.lnk lies in the same folder but is not listed and
    // has to stay.
    ASSERT_TRUE(WritePrivateProfileStringW(L"Vantor-StartMenu", L"InstStartMenuItemCount", L"1", copy.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Vantor-StartMenu", L"InstStartMenuTopPath", shortcuts.path().c_str(),
                                           copy.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Vantor-StartMenu", L"InstStartMenuItemName01", L"Old Hello", copy.c_str()));

    // The second run finds the edited copy of the first. The sample's own shortcuts are named
    // Hello Vantor, so the loss of Old Hello.lnk shows that the edited entries were used.
    ASSERT_EQ(vt::RunProcessAnsweringBoxes(installer, L"", &boxes, IDOK, 120000), 1);

    EXPECT_FALSE(vt::PathExists(shortcuts / L"Old Hello.lnk"));
    EXPECT_TRUE(vt::PathExists(shortcuts / L"Unrelated.lnk"));
    EXPECT_TRUE(vt::PathExists(install + L"\\bin\\hello.cmd")) << "only the shortcuts of the earlier install went";
    for (const std::wstring& name : Names(data)) {
        EXPECT_EQ(name.find(L".back.ini"), std::wstring::npos) << "no backup of the earlier copy is left: " << vt::ToAnsi(name);
    }
}

// The lambda turns the case name into the last part of the test name, as in
// Sample/UninstallCycle.RemovesWhatTheInstallPutInPlace/DeleteAll. The TEST_F above is not
// multiplied by these values and runs once.
INSTANTIATE_TEST_SUITE_P(Sample, UninstallCycle,
                         ::testing::Values(CycleCase{"KeepsUserFiles", false}, CycleCase{"DeleteAll", true}),
                         [](const ::testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

}  // namespace
