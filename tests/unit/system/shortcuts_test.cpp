/*
 * Checks that shortcuts are made, recorded and removed in the right folders, with real links and
 * files below a temporary root. The steps under test find the shell folders through a callback,
 * which TestFolderByCode answers with one folder per code letter. The callback gets no context, so
 * the root and the refused codes are globals that the fixture sets before a test and clears after
 * it. A typical test writes Setup.ini, takes a ShortcutSetup from the fixture, runs the steps and
 * compares the folder trees. The creating steps return the number of items that failed, so 0 is
 * success.
 */
#include "system/shortcuts.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/package_values.h"
#include "shortcut_reader.h"
#include "test_support.h"

namespace {

// The folders of the codes, below one temporary folder per test, so that the
// tests see every file the steps write and nothing of the prefix's menus.
std::wstring g_folderRoot;
// A code in this set gets an empty path and 0 from TestFolderByCode, which is how a test plays a
// system that cannot name that folder.
std::set<wchar_t> g_unknownCodes;

// Writes the folder of `code` to `path` and returns its length, or an empty text and 0 for
// failure. With the root C:\T, code 8 gives C:\T\code8 and 12 - 1 = 11 characters are returned.
// `path` must have room for at least one character, as the failure branch writes its zero without
// looking at `chars`.
int32_t TestFolderByCode(wchar_t code, wchar_t* path, DWORD chars) {
    // With an empty root the name would become \code8, a folder at the top of the current drive,
    // so the callback refuses to answer outside a running fixture.
    if (g_folderRoot.empty() || g_unknownCodes.count(code) > 0) {
        path[0] = L'\0';
        return 0;
    }
    const std::wstring folder = g_folderRoot + L"\\code" + std::wstring(1, code);
    CreateDirectoryW(folder.c_str(), nullptr);   // may exist
    lstrcpynW(path, folder.c_str(), static_cast<int>(chars));
    // Measured on the copy and not on `folder`: lstrcpynW cuts a path that does not fit, and the
    // length has to match what the caller received.
    return static_cast<int32_t>(lstrlenW(path));
}

// Says no to every path, so removal in these tests is decided by the recorded settings and the
// contents of the folders alone.
bool TestIsProtected(const wchar_t*) { return false; }

// Builds the same path as TestFolderByCode but neither creates the folder nor looks at
// g_unknownCodes. The two must stay in step, or the tests would look in folders the steps never
// use.
std::wstring Code(wchar_t code) { return g_folderRoot + L"\\code" + std::wstring(1, code); }

// Every file and folder below `folder`, as relative paths (folders end with "\").
std::set<std::wstring> Tree(const std::wstring& folder, const std::wstring& prefix = L"") {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    // A folder that does not exist gives the same empty set as an empty one. Where the difference
    // matters, a test asks PathExists as well.
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        // The pattern "\*" also finds these two entries, and following them would recurse without
        // end. The `continue` jumps to the loop condition, so the search still moves on.
        if (name == L"." || name == L"..") continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            names.insert(prefix + name + L"\\");
            // The prefix grows with each level, so a link two folders down gives three names:
            // "Tools\", "Tools\Admin\" and "Tools\Admin\Admin Tool.lnk". Empty folders therefore
            // show up too.
            for (const std::wstring& below : Tree(folder + L"\\" + name, prefix + name + L"\\")) names.insert(below);
        } else {
            names.insert(prefix + name);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

std::string Ini(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::wstring ReadKey(const std::wstring& ini, const wchar_t* section, const wchar_t* key) {
    wchar_t value[2048];
    GetPrivateProfileStringW(section, key, L"<none>", value, 2048, ini.c_str());
    return value;
}

// Gives a test its own root, holding the install folder with the three files that the entries
// refer to. Setup.ini is only named here; the test writes it. The code folders appear beside the
// install folder, so a path that climbs out of one of them still ends up where the test can see
// it.
class Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        g_folderRoot = root_.path();
        g_unknownCodes.clear();
        install_ = root_ / L"Product";
        CreateDirectoryW(install_.c_str(), nullptr);
        CreateDirectoryW((install_ + L"\\bin").c_str(), nullptr);
        ASSERT_TRUE(vt::WriteFileBytes(install_ + L"\\bin\\tool.exe", "MZ tool"));
        ASSERT_TRUE(vt::WriteFileBytes(install_ + L"\\bin\\tool.ico", "icon"));
        ASSERT_TRUE(vt::WriteFileBytes(install_ + L"\\readme.txt", "read me"));
        config_ = root_ / L"Setup.ini";
    }
    void TearDown() override {
        g_folderRoot.clear();
        g_unknownCodes.clear();
    }
    // Hands over the c_str() of the fixture's strings, so these must not change while a setup is
    // in use. A test that wants another value sets the string first and then calls Setup again.
    ShortcutSetup Setup(bool allUsers = false) const {
        ShortcutSetup setup = {};
        setup.ConfigPath = config_.c_str();
        setup.InstallFolder = install_.c_str();
        setup.BaseFolder = base_.c_str();
        setup.StartGroupFolder = group_.c_str();
        setup.StartMenu = setup.Desktop = setup.StartUp = true;
        setup.AllUsers = allUsers;
        setup.FolderByCode = TestFolderByCode;
        return setup;
    }

    vt::TempFolder root_;
    std::wstring install_, config_;
    // Lies outside the temporary root, which is fine because the tests only compare it as recorded
    // text.
    std::wstring base_ = L"C:\\Program Files";
    // Two levels deep, so that both making a nested group and clearing an emptied chain of folders
    // are covered.
    std::wstring group_ = L"Vantor Tests\\Shortcuts";
};

}  // namespace

TEST(ShortcutPaths, PackageNamesAndPathsStayInTheirFolder) {
    struct Case {
        const wchar_t* Value;
        bool Name;       // a single component
        bool Relative;   // a relative path below its base
    };
    // In this table a good name is a good relative path too, and "Tools\Admin" is the one value
    // that passes only as a path. "...hidden" passes because it is more than dots, while "..."
    // does not. "C:Windows" has no backslash but is relative to the current folder of drive C, not
    // to the base. In "bad\x01name" the escape ends before the "n", which is no hex digit; a
    // letter from a to f there would be taken into it.
    const Case cases[] = {
        {L"Tool", true, true},
        {L"Read me.txt", true, true},
        {L"Tools\\Admin", false, true},
        {L"...hidden", true, true},
        {L"..", false, false},
        {L".", false, false},
        {L"...", false, false},
        {L"Tools\\..\\..\\Desktop", false, false},
        {L"..\\Desktop", false, false},
        {L"C:\\Windows", false, false},
        {L"C:Windows", false, false},
        {L"\\Windows", false, false},
        {L"\\\\server\\share", false, false},
        {L"Tools\\", false, false},
        {L"Tools\\\\Admin", false, false},
        {L"a/b", false, false},
        {L"bad\x01name", false, false},
        {L"what?", false, false},
        {L"", false, false},
        // The checks of every other package value: a device name opens the
        // device, and the system trims a name of dots and blanks to "." or "..".
        {L"CON", false, false},
        {L"Tools\\nul.lnk", false, false},
        {L". .", false, false},
    };
    // The shortcuts take their names and relative paths through the package
    // value checks.
    for (const Case& c : cases) {
        EXPECT_EQ(IsSinglePathName(c.Value), c.Name) << vt::ToAnsi(c.Value);
        EXPECT_EQ(IsSafeBackslashPath(c.Value), c.Relative) << vt::ToAnsi(c.Value);
    }
}

TEST_F(Shortcuts, CreateShortcutWritesEveryFieldTheShellReadsBack) {
    const std::wstring link = root_ / L"Tool.lnk";
    const std::wstring target = install_ + L"\\bin\\tool.exe";
    DWORD error = 0;
    // The 3 before the error pointer is the icon index, read back below as IconIndex.
    ASSERT_EQ(CreateShortcut(link.c_str(), target.c_str(), L"--verbose \"two words\"", (install_ + L"\\bin").c_str(),
                             L"Starts the tool", (install_ + L"\\bin\\tool.ico").c_str(), 0, 0, 3, &error),
              kShortcutDone)
        << error;
    vt::ShortcutFields fields;
    ASSERT_TRUE(vt::ReadShortcut(link, &fields));
    EXPECT_EQ(fields.Target, target);
    EXPECT_EQ(fields.Arguments, L"--verbose \"two words\"");
    EXPECT_EQ(fields.WorkingFolder, install_ + L"\\bin");
    EXPECT_EQ(fields.Description, L"Starts the tool");
    EXPECT_EQ(fields.IconPath, install_ + L"\\bin\\tool.ico");
    EXPECT_EQ(fields.IconIndex, 3);

    // Empty texts are not set, and a second save replaces the file.
    ASSERT_EQ(CreateShortcut(link.c_str(), (install_ + L"\\readme.txt").c_str(), L"", L"", L"", L"", 0, 0, 0, &error),
              kShortcutDone);
    ASSERT_TRUE(vt::ReadShortcut(link, &fields));
    EXPECT_EQ(fields.Target, install_ + L"\\readme.txt");
    EXPECT_EQ(fields.Arguments, L"");
    EXPECT_EQ(fields.WorkingFolder, L"");
    EXPECT_EQ(fields.Description, L"");
    EXPECT_EQ(fields.IconPath, L"");

    // A folder that does not exist cannot take the file.
    EXPECT_EQ(CreateShortcut((root_ / L"missing\\Tool.lnk").c_str(), target.c_str(), L"", L"", L"", L"", 0, 0, 0,
                             &error),
              kShortcutSaveFailed);
    EXPECT_NE(error, 0u);
}

// Every family, with the all-users flag off: group items in their
// subfolders, a programs-folder item, a desktop item in the all-users folder
// by its own switch and one in the user's, the working-folder rule, a target
// that is nowhere, and names that would leave their folder.
TEST_F(Shortcuts, EveryFamilyLandsInItsFolder) {
    // The group items carry their number in the middle of the key (InstStartItem01_Name), the
    // other families at the end (InstDeskTopItemName01). Item 02 joins dest and SubFolder to
    // Tools\Admin below the group. The working folder comes in three forms: "bin" is taken below
    // the install folder, "5" is the folder of code 5, and "4,Data" is Data below the folder of
    // code 4.
    ASSERT_TRUE(vt::WriteFileBytes(
        config_, Ini({"[Vantor-StartMenu]", "InstStartItemCount=5",
                      "InstStartItem01_Name=Tool", "InstStartItem01_Obj=bin\\tool.exe", "InstStartItem01_Cmd=-a 1",
                      "InstStartItem01_Work=bin", "InstStartItem01_Msg=The tool", "InstStartItem01_Ico=bin\\tool.ico",
                      "InstStartItem01_INo=2",
                      "InstStartItem02_dest=Tools", "InstStartItem02_SubFolder=Admin", "InstStartItem02_Name=Admin Tool",
                      "InstStartItem02_Obj=bin\\tool.exe", "InstStartItem02_Work=5",
                      "InstStartItem03_Name=Gone", "InstStartItem03_Obj=bin\\missing.exe",
                      "InstStartItem04_dest=..\\..\\Escaped", "InstStartItem04_Name=Escape",
                      "InstStartItem04_Obj=bin\\tool.exe",
                      "InstStartItem05_Name=..\\Escape", "InstStartItem05_Obj=bin\\tool.exe",
                      "InstStartMenuItemCount=1", "InstStartMenuItemName01=Read Me",
                      "InstStartMenuItemObj01=readme.txt", "InstStartMenuItemWork01=4,Data",
                      "InstDeskTopItemCount=2", "InstDeskTopItemAllUser01=1", "InstDeskTopItemName01=Everybody",
                      "InstDeskTopItemObj01=bin\\tool.exe", "InstDeskTopItemName02=Just Me",
                      "InstDeskTopItemObj02=bin\\tool.exe", "InstDeskTopItemIco02=bin\\missing.ico",
                      "InstStartUpItemCount=1", "InstStartUpItemName01=Start Tool",
                      "InstStartUpItemObj01=..\\..\\outside.exe"})));
    const ShortcutSetup setup = Setup();
    EXPECT_EQ(CreateDesktopShortcuts(&setup), 0);
    // Six items are tried, five for the group and one for the programs folder. Item 03 has no
    // target, the folder of 04 and the name of 05 climb out, and Tool, Admin Tool and Read Me
    // remain. A failed item does not stop the ones after it.
    EXPECT_EQ(CreateStartMenuShortcuts(&setup), 3) << "a missing target and two names that leave the group";
    EXPECT_EQ(CreateStartUpShortcuts(&setup), 1) << "a target outside the install folder";

    // The whole tree is compared, so a stray folder fails the test just as a missing link does.
    // The dest of item 04 would resolve from Vantor Tests\Shortcuts to Escaped right below code8,
    // and would be seen here.
    EXPECT_EQ(Tree(Code(L'8')), (std::set<std::wstring>{L"Read Me.lnk", L"Vantor Tests\\", L"Vantor Tests\\Shortcuts\\",
                                                        L"Vantor Tests\\Shortcuts\\Tool.lnk",
                                                        L"Vantor Tests\\Shortcuts\\Tools\\",
                                                        L"Vantor Tests\\Shortcuts\\Tools\\Admin\\",
                                                        L"Vantor Tests\\Shortcuts\\Tools\\Admin\\Admin Tool.lnk"}));
    EXPECT_EQ(Tree(Code(L'A')), std::set<std::wstring>{L"Everybody.lnk"});
    EXPECT_EQ(Tree(Code(L'6')), std::set<std::wstring>{L"Just Me.lnk"});
    EXPECT_EQ(Tree(Code(L'9')), std::set<std::wstring>{});
    EXPECT_FALSE(vt::PathExists(root_ / L"Escaped")) << "nothing is made outside the group";
    // From the group Vantor Tests\Shortcuts the name "..\Escape" would land one level up, in
    // Vantor Tests.
    EXPECT_FALSE(vt::PathExists(Code(L'8') + L"\\Vantor Tests\\Escape.lnk"));

    struct Expected {
        std::wstring Link;
        vt::ShortcutFields Fields;
    };
    const std::wstring tool = install_ + L"\\bin\\tool.exe";
    // The fields are filled by position: target, arguments, working folder, description, icon
    // path, icon index. Entries that Setup.ini leaves out are expected as empty texts and index 0.
    const Expected expected[] = {
        {Code(L'8') + L"\\Vantor Tests\\Shortcuts\\Tool.lnk",
         {tool, L"-a 1", install_ + L"\\bin", L"The tool", install_ + L"\\bin\\tool.ico", 2}},
        {Code(L'8') + L"\\Vantor Tests\\Shortcuts\\Tools\\Admin\\Admin Tool.lnk", {tool, L"", Code(L'5'), L"", L"", 0}},
        {Code(L'8') + L"\\Read Me.lnk", {install_ + L"\\readme.txt", L"", Code(L'4') + L"\\Data", L"", L"", 0}},
        {Code(L'A') + L"\\Everybody.lnk", {tool, L"", L"", L"", L"", 0}},
        // An icon that is nowhere keeps its path below the install folder.
        {Code(L'6') + L"\\Just Me.lnk", {tool, L"", L"", L"", install_ + L"\\bin\\missing.ico", 0}},
    };
    for (const Expected& e : expected) {
        vt::ShortcutFields fields;
        // Stops at a link that cannot be read, since comparing its fields would only add
        // misleading failures.
        ASSERT_TRUE(vt::ReadShortcut(e.Link, &fields)) << vt::ToAnsi(e.Link);
        EXPECT_EQ(fields.Target, e.Fields.Target) << vt::ToAnsi(e.Link);
        EXPECT_EQ(fields.Arguments, e.Fields.Arguments) << vt::ToAnsi(e.Link);
        EXPECT_EQ(fields.WorkingFolder, e.Fields.WorkingFolder) << vt::ToAnsi(e.Link);
        EXPECT_EQ(fields.Description, e.Fields.Description) << vt::ToAnsi(e.Link);
        EXPECT_EQ(fields.IconPath, e.Fields.IconPath) << vt::ToAnsi(e.Link);
        EXPECT_EQ(fields.IconIndex, e.Fields.IconIndex) << vt::ToAnsi(e.Link);
    }
}

TEST_F(Shortcuts, AllUsersFlagTakesTheCommonFoldersAndAGroupThatLeavesIsRefused) {
    ASSERT_TRUE(vt::WriteFileBytes(
        config_, Ini({"[Vantor-StartMenu]", "InstStartItemCount=1", "InstStartItem01_Name=Tool",
                      "InstStartItem01_Obj=bin\\tool.exe", "InstDeskTopItemCount=1", "InstDeskTopItemName01=Tool",
                      "InstDeskTopItemObj01=bin\\tool.exe", "InstStartUpItemCount=1", "InstStartUpItemName01=Tool",
                      "InstStartUpItemObj01=bin\\tool.exe"})));
    // With the flag on, the group goes to code D, the desktop to A and startup to E, in place of
    // the user's 8, 6 and 9. No item needs a switch of its own for this.
    ShortcutSetup setup = Setup(true);
    EXPECT_EQ(CreateStartMenuShortcuts(&setup) + CreateDesktopShortcuts(&setup) + CreateStartUpShortcuts(&setup), 0);
    EXPECT_TRUE(vt::PathExists(Code(L'D') + L"\\Vantor Tests\\Shortcuts\\Tool.lnk"));
    EXPECT_TRUE(vt::PathExists(Code(L'A') + L"\\Tool.lnk"));
    EXPECT_TRUE(vt::PathExists(Code(L'E') + L"\\Tool.lnk"));
    EXPECT_EQ(Tree(Code(L'8')), std::set<std::wstring>{});
    EXPECT_EQ(Tree(Code(L'6')), std::set<std::wstring>{});
    EXPECT_EQ(Tree(Code(L'9')), std::set<std::wstring>{});

    // Three ways out of the programs folder: climbing, a full drive path and a path from the root
    // of the drive. The one item is valid and was made above, so the 1 comes from the group alone.
    for (const wchar_t* group : {L"..\\..\\Escaped", L"C:\\Escaped", L"\\Escaped"}) {
        setup.StartGroupFolder = group;
        EXPECT_EQ(CreateStartMenuShortcuts(&setup), 1) << vt::ToAnsi(group);
    }
    EXPECT_FALSE(vt::PathExists(root_ / L"Escaped"));

    // A folder the system cannot name makes nothing.
    g_unknownCodes.insert(L'E');
    // AllUsers is still on, so the step asks for code E, gets 0 and counts its one item as failed.
    EXPECT_EQ(CreateStartUpShortcuts(&setup), 1);
}

TEST_F(Shortcuts, RecordedSettingsFollowTheChoices) {
    struct Case {
        const char* Name;
        bool StartMenu, Desktop, StartUp, AllUsers;
        std::map<std::wstring, std::wstring> Keys;   // [Vantor-StartMenu]; "<none>": removed
    };
    const std::wstring none = L"<none>";
    // Counts are rewritten as plain numbers: "012" becomes 12 and "3x" becomes 3. InstStartMenu is
    // ON when any family was chosen, as the desktop-only case shows, and is gone when none was.
    // The group name replaces "Package Group" even then, while the counts and paths of families
    // left out are removed.
    const Case cases[] = {
        {"Everything",
         true, true, true, false,
         {{L"InstStartMenu", L"ON"}, {L"InstStartItemCount", L"12"}, {L"InstStartMenuItemCount", L"1"},
          {L"InstDeskTopItemCount", L"2"}, {L"InstStartUpItemCount", L"3"},
          {L"InstStartGroupName", L"Vantor Tests\\Shortcuts"}, {L"InstStartMenuTopPath", Code(L'8')},
          {L"InstStartMenuGroupPath", Code(L'8') + L"\\Vantor Tests\\Shortcuts"},
          {L"InstDeskTopPathName", Code(L'6')}, {L"InstStartUpPathName", Code(L'9')}}},
        {"AllUsersDesktopOnly",
         false, true, false, true,
         {{L"InstStartMenu", L"ON"}, {L"InstStartItemCount", none}, {L"InstStartMenuItemCount", none},
          {L"InstDeskTopItemCount", L"2"}, {L"InstStartUpItemCount", none},
          {L"InstStartMenuTopPath", none}, {L"InstStartMenuGroupPath", none},
          {L"InstDeskTopPathName", Code(L'A')}, {L"InstStartUpPathName", none}}},
        {"Nothing",
         false, false, false, false,
         {{L"InstStartMenu", none}, {L"InstStartItemCount", none}, {L"InstDeskTopItemCount", none},
          {L"InstStartUpItemCount", none}, {L"InstStartGroupName", L"Vantor Tests\\Shortcuts"},
          {L"InstDeskTopPathName", none}}},
    };
    for (const Case& c : cases) {
        // Written afresh for each case, because recording removes keys that the next case must
        // find in place.
        ASSERT_TRUE(vt::WriteFileBytes(
            config_, Ini({"[Vantor-Copy-Base]", "InstFolderBase=4", "InstFolderNext=Product", "[Vantor-StartMenu]",
                          "InstStartMenu=1", "InstStartGroupName=Package Group", "InstStartItemCount=012",
                          "InstStartMenuItemCount=1", "InstDeskTopItemCount=2", "InstStartUpItemCount=3x",
                          "InstDeskTopItemName01=Kept"})));
        ShortcutSetup setup = Setup(c.AllUsers);
        setup.StartMenu = c.StartMenu;
        setup.Desktop = c.Desktop;
        setup.StartUp = c.StartUp;
        EXPECT_EQ(RecordShortcutSettings(&setup), 0) << c.Name;
        for (const auto& key : c.Keys) {
            EXPECT_EQ(ReadKey(config_, L"Vantor-StartMenu", key.first.c_str()), key.second)
                << c.Name << " " << vt::ToAnsi(key.first);
        }
        // The item entries have to survive recording, since removal later reads the link names
        // from this same section.
        EXPECT_EQ(ReadKey(config_, L"Vantor-StartMenu", L"InstDeskTopItemName01"), L"Kept") << c.Name;
        // The install folder's base as a drive path, for a later patch.
        EXPECT_EQ(ReadKey(config_, L"Vantor-Copy-Base", L"InstFolderBase"), base_) << c.Name;
        EXPECT_EQ(ReadKey(config_, L"Vantor-Copy-Base", L"InstFolderNext"), L"Product") << c.Name;
    }

    // A group that would leave the programs folder is never recorded as a path.
    group_ = L"..\\..";
    const ShortcutSetup setup = Setup();
    RecordShortcutSettings(&setup);
    EXPECT_EQ(ReadKey(config_, L"Vantor-StartMenu", L"InstStartMenuGroupPath"), none);
}

// The recorded shortcuts go, with the group folders they leave empty; the
// user's own files in the same folders and the programs folder stay.
TEST_F(Shortcuts, RemovalTakesExactlyWhatWasRecorded) {
    // The three group items cover the group itself, a chain of two subfolders, and Docs, which
    // will also hold a file of the user.
    ASSERT_TRUE(vt::WriteFileBytes(
        config_, Ini({"[Vantor-StartMenu]", "InstStartMenu=1", "InstStartItemCount=3", "InstStartItem01_Name=Tool",
                      "InstStartItem01_Obj=bin\\tool.exe", "InstStartItem02_dest=Tools",
                      "InstStartItem02_SubFolder=Admin", "InstStartItem02_Name=Admin Tool",
                      "InstStartItem02_Obj=bin\\tool.exe", "InstStartItem03_dest=Docs", "InstStartItem03_Name=Read Me",
                      "InstStartItem03_Obj=readme.txt", "InstStartMenuItemCount=1", "InstStartMenuItemName01=Top Tool",
                      "InstStartMenuItemObj01=bin\\tool.exe", "InstDeskTopItemCount=2", "InstDeskTopItemAllUser01=1",
                      "InstDeskTopItemName01=Everybody", "InstDeskTopItemObj01=bin\\tool.exe",
                      "InstDeskTopItemName02=Just Me", "InstDeskTopItemObj02=bin\\tool.exe",
                      "InstStartUpItemCount=1", "InstStartUpItemName01=Start Tool",
                      "InstStartUpItemObj01=bin\\tool.exe"})));
    const ShortcutSetup setup = Setup();
    // Removal gets no ShortcutSetup, only Setup.ini, so the folder paths it works from must have
    // been recorded there.
    ASSERT_EQ(RecordShortcutSettings(&setup), 0);
    ASSERT_EQ(CreateStartMenuShortcuts(&setup) + CreateDesktopShortcuts(&setup) + CreateStartUpShortcuts(&setup), 0);
    // What was there before or beside the product's shortcuts.
    ASSERT_TRUE(vt::WriteFileBytes(Code(L'8') + L"\\Vantor Tests\\Shortcuts\\Docs\\Mine.lnk", "mine"));
    ASSERT_TRUE(vt::WriteFileBytes(Code(L'8') + L"\\Other.lnk", "other"));
    // The product's own Everybody.lnk went to code A through its item switch. Removal has to
    // follow that switch too, or it would delete this file of the same name on the user's desktop.
    ASSERT_TRUE(vt::WriteFileBytes(Code(L'6') + L"\\Everybody.lnk", "a user's own of the common name"));
    ASSERT_TRUE(vt::WriteFileBytes(Code(L'9') + L"\\Other.lnk", "other"));

    RemoveInstalledShortcuts(config_.c_str(), TestFolderByCode, TestIsProtected);
    // Tools and Tools\Admin were left empty and are gone. Docs still holds Mine.lnk, which keeps
    // Docs and both group levels above it.
    EXPECT_EQ(Tree(Code(L'8')), (std::set<std::wstring>{L"Other.lnk", L"Vantor Tests\\", L"Vantor Tests\\Shortcuts\\",
                                                        L"Vantor Tests\\Shortcuts\\Docs\\",
                                                        L"Vantor Tests\\Shortcuts\\Docs\\Mine.lnk"}));
    EXPECT_EQ(Tree(Code(L'A')), std::set<std::wstring>{});
    EXPECT_EQ(Tree(Code(L'6')), std::set<std::wstring>{L"Everybody.lnk"});
    EXPECT_EQ(Tree(Code(L'9')), std::set<std::wstring>{L"Other.lnk"});

    // Once the user's file is gone too, a second removal leaves the whole
    // group chain away, and still not the programs folder.
    DeleteFileW((Code(L'8') + L"\\Vantor Tests\\Shortcuts\\Docs\\Mine.lnk").c_str());
    // The recorded links are already gone by now, so this run also shows that a missing link does
    // not keep its empty folder from being cleared.
    RemoveInstalledShortcuts(config_.c_str(), TestFolderByCode, TestIsProtected);
    EXPECT_EQ(Tree(Code(L'8')), std::set<std::wstring>{L"Other.lnk"});
    EXPECT_TRUE(vt::PathExists(Code(L'8')));
}

TEST_F(Shortcuts, RemovalRefusesRecordedPathsThatLeaveTheirFolder) {
    // A sibling of code8, so "..\Outside" from there leads to it. The entries name "Victim"
    // without the extension, as link names are recorded.
    const std::wstring outside = root_ / L"Outside";
    CreateDirectoryW(outside.c_str(), nullptr);
    ASSERT_TRUE(vt::WriteFileBytes(outside + L"\\Victim.lnk", "keep"));
    const std::wstring top = Code(L'8');
    const std::string topAnsi = vt::ToAnsi(top);
    struct Case {
        const char* Name;
        std::vector<std::string> Lines;
    };
    // Followed literally, the first four cases reach Outside\Victim.lnk. DestClimbsOut, for
    // example, goes from code8\G up two levels and down into Outside. GroupElsewhere has no ".."
    // at all; its group is simply not below the recorded top path. RelativeFolder would depend on
    // the folder that is current when removal runs.
    const Case cases[] = {
        {"GroupClimbsOut",
         {"InstStartItemCount=1", "InstStartMenuTopPath=" + topAnsi, "InstStartMenuGroupPath=" + topAnsi + "\\..\\Outside",
          "InstStartItem01_Name=Victim"}},
        {"GroupElsewhere",
         {"InstStartItemCount=1", "InstStartMenuTopPath=" + topAnsi,
          "InstStartMenuGroupPath=" + vt::ToAnsi(outside), "InstStartItem01_Name=Victim"}},
        {"DestClimbsOut",
         {"InstStartItemCount=1", "InstStartMenuTopPath=" + topAnsi, "InstStartMenuGroupPath=" + topAnsi + "\\G",
          "InstStartItem01_dest=..\\..\\Outside", "InstStartItem01_Name=Victim"}},
        {"NameClimbsOut",
         {"InstStartMenuItemCount=1", "InstStartMenuTopPath=" + topAnsi,
          "InstStartMenuItemName01=..\\Outside\\Victim"}},
        {"RelativeFolder", {"InstDeskTopItemCount=1", "InstDeskTopPathName=Outside", "InstDeskTopItemName01=Victim"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = {"[Vantor-StartMenu]"};
        lines.insert(lines.end(), c.Lines.begin(), c.Lines.end());
        ASSERT_TRUE(vt::WriteFileBytes(config_, Ini(lines)));
        RemoveInstalledShortcuts(config_.c_str(), TestFolderByCode, TestIsProtected);
        EXPECT_TRUE(vt::PathExists(outside + L"\\Victim.lnk")) << c.Name;
        // The folder is checked besides the link because removal also takes away folders that it
        // leaves empty.
        EXPECT_TRUE(vt::PathExists(outside)) << c.Name;
    }
}
