// Shortcuts end to end under Wine: the packed fixtures of
// tests/fixtures/packages/shortcuts* installed by the real installer, silently
// and through the wizard with the start-menu page's choices changed. Every
// .lnk is read back through the shell's link object and compared with the
// package's values; the installed configuration copy must record what was
// made; the uninstall (the transaction alone and the uninstall wizard) must
// leave the start menu, the desktops and the start-up folders exactly as
// they were before the install.
#include <map>
#include <set>
#include <vector>

#include "shortcut_reader.h"
#include "small_wizard_driver.h"

using namespace vt_small;

namespace {

const wchar_t kGuid[] = L"{3A7C9E1B-5D2F-4A68-9B0C-7E1F3A5C9D24}";
const wchar_t kWizardGuid[] = L"{8B2D4F6A-1C3E-4B57-A9D0-2F4A6C8E0B13}";

// Controls of the install wizard's frame and pages.
constexpr int kNext = 1031;
constexpr int kAllUsersBox = 1121;
constexpr int kGroupEdit = 1131;
constexpr int kGroupBrowse = 1133;
constexpr int kPickerDisplay = 21001;
constexpr int kPickerFolder = 21006;
constexpr int kStartUpBox = 1136;

std::wstring ShellFolder(int folder) {
    wchar_t path[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, folder, nullptr, 0, path))) return L"";
    return path;
}

// Every file and folder below `folder` (relative, folders ending with "\").
void Collect(const std::wstring& folder, const std::wstring& prefix, std::set<std::wstring>* names) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            names->insert(prefix + name + L"\\");
            Collect(folder + L"\\" + name, prefix + name + L"\\", names);
        } else {
            names->insert(prefix + name);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

// What the shortcut folders of both users hold now.
std::map<std::wstring, std::set<std::wstring>> ShortcutFolders() {
    std::map<std::wstring, std::set<std::wstring>> folders;
    for (int id : {CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS, CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY,
                   CSIDL_STARTUP, CSIDL_COMMON_STARTUP}) {
        const std::wstring path = ShellFolder(id);
        Collect(path, L"", &folders[path]);
    }
    return folders;
}

std::wstring Key(const std::wstring& ini, const wchar_t* section, const wchar_t* key) {
    wchar_t value[2048];
    GetPrivateProfileStringW(section, key, L"<none>", value, 2048, ini.c_str());
    return value;
}

struct Made {
    std::wstring Link;
    vt::ShortcutFields Fields;
};

::testing::AssertionResult LinkMatches(const Made& made) {
    vt::ShortcutFields fields;
    if (!vt::ReadShortcut(made.Link, &fields)) {
        return ::testing::AssertionFailure() << "no shortcut the shell can load: " << vt::ToAnsi(made.Link);
    }
    const vt::ShortcutFields& want = made.Fields;
    if (fields.Target != want.Target || fields.Arguments != want.Arguments ||
        fields.WorkingFolder != want.WorkingFolder || fields.Description != want.Description ||
        fields.IconPath != want.IconPath || fields.IconIndex != want.IconIndex) {
        return ::testing::AssertionFailure()
               << vt::ToAnsi(made.Link) << ": target \"" << vt::ToAnsi(fields.Target) << "\" arguments \""
               << vt::ToAnsi(fields.Arguments) << "\" folder \"" << vt::ToAnsi(fields.WorkingFolder)
               << "\" description \"" << vt::ToAnsi(fields.Description) << "\" icon \""
               << vt::ToAnsi(fields.IconPath) << "\" " << fields.IconIndex;
    }
    return ::testing::AssertionSuccess();
}

// The product's places and every shortcut place it may use, cleared before
// and after each test so that a failed run leaves nothing for the next one.
class ShortcutInstall : public ::testing::Test {
protected:
    void SetUp() override {
        CleanProduct();
        before_ = ShortcutFolders();
    }
    void TearDown() override { CleanProduct(); }
    void CleanProduct() {
        for (const SamplePlaces* places : {&silent_, &wizard_}) places->Clean();
        for (int id : {CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS}) {
            for (const wchar_t* group : {L"Vantor Shortcuts", L"Vantor Shortcuts Again", L"Vantor Shortcuts Wizard",
                                         L"Vantor Tests"}) {
                vt::RemoveTree(ShellFolder(id) + L"\\" + group);
            }
        }
        for (int id : {CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS, CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY,
                       CSIDL_STARTUP, CSIDL_COMMON_STARTUP}) {
            std::set<std::wstring> names;
            Collect(ShellFolder(id), L"", &names);
            for (const std::wstring& name : names) {
                if (name.rfind(L"Vantor Shortcuts", 0) == 0 && name.back() != L'\\') {
                    DeleteFileW((ShellFolder(id) + L"\\" + name).c_str());
                }
            }
        }
    }

    // The shortcuts of tests/fixtures/packages/shortcuts for an install in
    // `install`, group in `programs`.
    std::vector<Made> SilentShortcuts() const {
        const std::wstring install = silent_.Install();
        const std::wstring tool = install + L"\\bin\\tool.exe";
        const std::wstring group = ShellFolder(CSIDL_PROGRAMS) + L"\\Vantor Shortcuts";
        return {
            {group + L"\\Tool.lnk",
             {tool, L"--start \"two words\"", install + L"\\bin", L"Starts the tool", install + L"\\bin\\tool.ico", 1}},
            {group + L"\\Tools\\Admin\\Admin Tool.lnk", {tool, L"/admin", ShellFolder(CSIDL_PERSONAL), L"", L"", 0}},
            {group + L"\\Tools\\Read Me.lnk", {install + L"\\readme.txt", L"", L"", L"", L"", 0}},
            {ShellFolder(CSIDL_PROGRAMS) + L"\\Vantor Shortcuts Tool.lnk",
             {tool, L"", L"", L"The tool, straight from the programs menu", L"", 0}},
            {ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Vantor Shortcuts for Everybody.lnk", {tool, L"", L"", L"", L"", 0}},
            {ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Vantor Shortcuts Read Me.lnk",
             {install + L"\\readme.txt", L"", L"", L"", install + L"\\bin\\tool.ico", 0}},
            {ShellFolder(CSIDL_STARTUP) + L"\\Vantor Shortcuts Start.lnk", {tool, L"--quiet", L"", L"", L"", 0}},
            {ShellFolder(CSIDL_COMMON_STARTUP) + L"\\Vantor Shortcuts Start for Everybody.lnk",
             {tool, L"", L"", L"", L"", 0}},
        };
    }

    SamplePlaces silent_{kGuid, L"Vantor Shortcuts"};
    SamplePlaces wizard_{kWizardGuid, L"Vantor Shortcuts Wizard"};
    std::map<std::wstring, std::set<std::wstring>> before_;
};

}  // namespace

// A silent install makes every kind, for the user and (by the items' own
// switches) for all users; the uninstall takes exactly those away again, by
// the transaction alone and then, after a second install, by the uninstall
// wizard of the installed uninstaller.
TEST_F(ShortcutInstall, SilentInstallMakesEveryKindAndTheUninstallTakesThemAway) {
    ASSERT_GT(before_.size(), 0u);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(vt::RunProcess(PackedInstaller(L"shortcuts"), L"", kRunMs), 1) << round;
        for (const Made& made : SilentShortcuts()) EXPECT_TRUE(LinkMatches(made)) << round;

        // The configuration copy for the uninstaller says what was made.
        const std::wstring copy = silent_.Data() + L"\\setup.ini";
        const std::map<std::wstring, std::wstring> recorded = {
            {L"InstStartMenu", L"ON"},
            {L"InstStartItemCount", L"3"},
            {L"InstStartMenuItemCount", L"1"},
            {L"InstDeskTopItemCount", L"2"},
            {L"InstStartUpItemCount", L"2"},
            {L"InstStartGroupName", L"Vantor Shortcuts"},
            {L"InstStartMenuTopPath", ShellFolder(CSIDL_PROGRAMS)},
            {L"InstStartMenuGroupPath", ShellFolder(CSIDL_PROGRAMS) + L"\\Vantor Shortcuts"},
            {L"InstDeskTopPathName", ShellFolder(CSIDL_DESKTOPDIRECTORY)},
            {L"InstStartUpPathName", ShellFolder(CSIDL_STARTUP)},
        };
        for (const auto& key : recorded) {
            EXPECT_EQ(Key(copy, L"Vantor-StartMenu", key.first.c_str()), key.second) << vt::ToAnsi(key.first);
        }
        EXPECT_EQ(Key(copy, L"Vantor-Copy-Base", L"InstFolderBase"), ProgramFiles());
        const std::string log = vt::ReadFileBytes(silent_.Install() + L"\\Vantor.Install.01.Log");
        EXPECT_NE(log.find("Install Transactions: Shortcut Setup >>>>>"), std::string::npos) << log;
        EXPECT_EQ(log.find("Shortcut not made"), std::string::npos) << log;

        // The user's own shortcut in the product's group keeps that folder.
        if (round == 0) {
            const long result = vt::RunProcess(vt::ProgramFolder() + L"\\uninstall_driver.exe", kGuid, kRunMs);
            EXPECT_EQ(result, 1);
        } else {
            const long result = vt::RunProcess(vt::ProgramFolder() + L"\\uninstall_wizard_driver.exe",
                                               L"\"" + silent_.Uninstaller() + L"\" " + kGuid, kRunMs);
            EXPECT_EQ(result, 1);
        }
        EXPECT_EQ(ShortcutFolders(), before_) << "round " << round << ": the uninstall leaves the folders as they were";
    }
}

// The group folder keeps what the user put there; only the product's
// shortcuts and the folders they leave empty go.
TEST_F(ShortcutInstall, TheUninstallKeepsTheUsersOwnFilesInTheGroup) {
    ASSERT_EQ(vt::RunProcess(PackedInstaller(L"shortcuts"), L"", kRunMs), 1);
    const std::wstring group = ShellFolder(CSIDL_PROGRAMS) + L"\\Vantor Shortcuts";
    ASSERT_TRUE(vt::WriteFileBytes(group + L"\\Tools\\Mine.txt", "the user's"));
    ASSERT_EQ(vt::RunProcess(vt::ProgramFolder() + L"\\uninstall_driver.exe", kGuid, kRunMs), 1);
    std::set<std::wstring> left;
    Collect(group, L"", &left);
    EXPECT_EQ(left, (std::set<std::wstring>{L"Tools\\", L"Tools\\Mine.txt"}));
}

// A second package of the product over the first: the first one's
// configuration copy asks for its shortcuts to go first ("INSTALL-CALL"),
// then the new ones are made.
TEST_F(ShortcutInstall, AReinstallRemovesTheEarlierShortcutsFirst) {
    ASSERT_EQ(vt::RunProcess(PackedInstaller(L"shortcuts"), L"", kRunMs), 1);
    for (const Made& made : SilentShortcuts()) ASSERT_TRUE(vt::PathExists(made.Link)) << vt::ToAnsi(made.Link);

    ASSERT_EQ(vt::RunProcess(PackedInstaller(L"shortcuts_again"), L"", kRunMs), 1);
    for (const Made& made : SilentShortcuts()) EXPECT_FALSE(vt::PathExists(made.Link)) << vt::ToAnsi(made.Link);
    EXPECT_FALSE(vt::PathExists(ShellFolder(CSIDL_PROGRAMS) + L"\\Vantor Shortcuts")) << "the emptied old group goes too";
    const std::wstring tool = silent_.Install() + L"\\bin\\tool.exe";
    EXPECT_TRUE(LinkMatches(Made{ShellFolder(CSIDL_PROGRAMS) + L"\\Vantor Shortcuts Again\\New Tool.lnk", {tool, L"", L"", L"", L"", 0}}));
    EXPECT_TRUE(LinkMatches(Made{ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Vantor Shortcuts New.lnk", {tool, L"", L"", L"", L"", 0}}));

    ASSERT_EQ(vt::RunProcess(vt::ProgramFolder() + L"\\uninstall_driver.exe", kGuid, kRunMs), 1);
    EXPECT_EQ(ShortcutFolders(), before_);
}

// Through the wizard, with the all-users box ticked, a group typed in and the
// start-up box cleared: everything goes to the all-users folders, no
// start-up shortcut is made or recorded, and the uninstall wizard removes
// what was made.
TEST_F(ShortcutInstall, TheWizardsChoicesDecideWhatIsMadeAndWhere) {
    WizardProcess wizard(PackedInstaller(L"shortcuts_wizard"), L"");
    ASSERT_NE(wizard.WaitForFrame(), nullptr);
    ASSERT_TRUE(wizard.WaitForText(kHeading, L"<Vantor Shortcuts Wizard> Setup Wizard", kWindowMs));
    ASSERT_TRUE(wizard.Press(kNext));
    ASSERT_TRUE(wizard.WaitForText(kHeading, CatalogueText(1049), kWindowMs)) << vt::ToAnsi(wizard.Text(kHeading));
    ASSERT_TRUE(wizard.Press(kAllUsersBox));
    ASSERT_TRUE(vt::WaitUntil([&] { return vt::IsControlChecked(wizard.Frame(), kAllUsersBox); }, kWindowMs));
    ASSERT_TRUE(wizard.Press(kNext));
    ASSERT_TRUE(wizard.WaitForText(kHeading, CatalogueText(1056), kWindowMs)) << vt::ToAnsi(wizard.Text(kHeading));
    ASSERT_TRUE(vt::SetControlText(wizard.Frame(), kGroupEdit, L"Vantor Tests\\Wizard Group"));
    // The picker over the page: no folder "Vantor Tests" exists yet, so it
    // shows the group's own folder alone and keeps the whole group as the
    // folder form, which the shortcuts are made in.
    ASSERT_TRUE(wizard.Press(kGroupBrowse));
    DWORD processId = 0;
    GetWindowThreadProcessId(wizard.Frame(), &processId);
    HWND picker = vt::WaitForTopWindow(processId, kDialogClass, L" < ALL User > ", kWindowMs);
    ASSERT_NE(picker, nullptr) << "Browse opens the group picker for all users";
    EXPECT_EQ(vt::ControlText(picker, kPickerDisplay), L"Wizard Group");
    EXPECT_EQ(vt::ControlText(picker, kPickerFolder), L"Vantor Tests\\Wizard Group");
    vt::SaveWindowPicture(picker, vt::ScreenshotPath(L"install-group-picker"));
    ASSERT_TRUE(vt::PressButton(picker, IDOK));
    ASSERT_TRUE(vt::WaitUntil([&] { return !IsWindow(picker); }, kWindowMs));
    EXPECT_TRUE(vt::WaitUntil([&] { return wizard.Text(kGroupEdit) == L"Wizard Group"; }, kWindowMs))
        << vt::ToAnsi(wizard.Text(kGroupEdit));
    ASSERT_TRUE(wizard.Press(kStartUpBox));
    ASSERT_TRUE(vt::WaitUntil([&] { return !vt::IsControlChecked(wizard.Frame(), kStartUpBox); }, kWindowMs));
    wizard.Shot(L"shortcuts-startmenu-changed");
    ASSERT_TRUE(wizard.Press(kNext));
    ASSERT_TRUE(wizard.WaitForText(kHeading, CatalogueText(1071), kWindowMs)) << vt::ToAnsi(wizard.Text(kHeading));
    ASSERT_TRUE(wizard.Press(kNext));
    ASSERT_TRUE(wizard.WaitForText(kHeading, CatalogueText(1081), kRunMs)) << vt::ToAnsi(wizard.Text(kHeading));
    ASSERT_TRUE(wizard.Press(kCancel));
    ASSERT_EQ(wizard.WaitForExit(), 1);

    const std::wstring install = wizard_.Install();
    const std::wstring tool = install + L"\\bin\\tool.exe";
    const std::wstring programs = ShellFolder(CSIDL_COMMON_PROGRAMS);
    const std::wstring group = programs + L"\\Vantor Tests\\Wizard Group";
    const std::wstring desktop = ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
    const Made made[] = {
        {group + L"\\Tool.lnk",
         {tool, L"--start \"two words\"", install + L"\\bin", L"Starts the tool", install + L"\\bin\\tool.ico", 1}},
        {group + L"\\Tools\\Admin\\Admin Tool.lnk", {tool, L"/admin", ShellFolder(CSIDL_PERSONAL), L"", L"", 0}},
        {group + L"\\Tools\\Read Me.lnk", {install + L"\\readme.txt", L"", L"", L"", L"", 0}},
        {programs + L"\\Vantor Shortcuts Wizard Tool.lnk",
         {tool, L"", L"", L"The tool, straight from the programs menu", L"", 0}},
        {desktop + L"\\Vantor Shortcuts Wizard for Everybody.lnk", {tool, L"", L"", L"", L"", 0}},
        {desktop + L"\\Vantor Shortcuts Wizard Read Me.lnk",
         {install + L"\\readme.txt", L"", L"", L"", install + L"\\bin\\tool.ico", 0}},
    };
    for (const Made& m : made) EXPECT_TRUE(LinkMatches(m));
    // Nothing for the user alone, nothing in any start-up folder.
    std::map<std::wstring, std::set<std::wstring>> now = ShortcutFolders();
    for (int id : {CSIDL_PROGRAMS, CSIDL_DESKTOPDIRECTORY, CSIDL_STARTUP, CSIDL_COMMON_STARTUP}) {
        EXPECT_EQ(now[ShellFolder(id)], before_[ShellFolder(id)]) << vt::ToAnsi(ShellFolder(id));
    }
    const std::wstring copy = wizard_.Data() + L"\\setup.ini";
    EXPECT_EQ(Key(copy, L"Vantor-StartMenu", L"InstStartMenuTopPath"), programs);
    EXPECT_EQ(Key(copy, L"Vantor-StartMenu", L"InstStartMenuGroupPath"), group);
    EXPECT_EQ(Key(copy, L"Vantor-StartMenu", L"InstStartGroupName"), L"Vantor Tests\\Wizard Group");
    EXPECT_EQ(Key(copy, L"Vantor-StartMenu", L"InstDeskTopPathName"), desktop);
    EXPECT_EQ(Key(copy, L"Vantor-StartMenu", L"InstStartUpItemCount"), L"<none>");
    EXPECT_EQ(Key(copy, L"Vantor-StartMenu", L"InstStartUpPathName"), L"<none>");

    const long result = vt::RunProcess(vt::ProgramFolder() + L"\\uninstall_wizard_driver.exe",
                                       L"\"" + wizard_.Uninstaller() + L"\" " + kWizardGuid, kRunMs);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ShortcutFolders(), before_) << "the group chain the install made goes with its shortcuts";
}
