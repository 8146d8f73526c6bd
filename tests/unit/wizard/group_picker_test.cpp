// The start-menu group picker as a real dialog over the real programs menus
// of the prefix, driven from a second thread by window messages: what the
// two fields show for a current group, what choosing a folder or the root
// gives, and what OK and Cancel hand back.
#include "wizard/group_picker.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"
#include "window_driver.h"
#include "wizard_test_support.h"

namespace {

constexpr DWORD kWaitMs = 20000;
const wchar_t kTitleFormat[] = L" < %s > StartMenu GroupReference Program";

std::wstring ShellFolder(int id) {
    wchar_t path[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, id, nullptr, 0, path))) return L"";
    return path;
}

std::wstring ItemText(HWND tree, HTREEITEM item) {
    wchar_t text[300] = L"";
    TVITEMW data = {};
    data.mask = TVIF_TEXT;
    data.hItem = item;
    data.pszText = text;
    data.cchTextMax = 300;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data));
    return text;
}

std::vector<std::wstring> ChildTexts(HWND tree, HTREEITEM parent) {
    std::vector<std::wstring> texts;
    for (HTREEITEM item = TreeView_GetChild(tree, parent); item != nullptr; item = TreeView_GetNextSibling(tree, item)) {
        texts.push_back(ItemText(tree, item));
    }
    return texts;
}

// The item reached from the root "Program" by the display names of `path`
// ("" is the root itself); null when there is none.
HTREEITEM FindItem(HWND tree, const std::vector<std::wstring>& path) {
    HTREEITEM item = TreeView_GetRoot(tree);
    for (const std::wstring& name : path) {
        if (item == nullptr) return nullptr;
        TreeView_Expand(tree, item, TVE_EXPAND);
        HTREEITEM child = TreeView_GetChild(tree, item);
        while (child != nullptr && ItemText(tree, child) != name) child = TreeView_GetNextSibling(tree, child);
        item = child;
    }
    return item;
}

struct PickCase {
    const char* Name;
    bool AllUsers;
    const wchar_t* Current;
    const wchar_t* ShownFirst;     // the visible field when the picker opens
    const wchar_t* HiddenFirst;    // the folder form when it opens
    std::vector<std::wstring> Choose;   // the folder chosen in the tree (empty: none; {L""}: the root)
    const wchar_t* ShownAfter;     // both fields after the choice (null: no choice)
    bool Ok;
    const wchar_t* Display;        // the results
    const wchar_t* Folder;
};

void PrintTo(const PickCase& c, std::ostream* out) { *out << c.Name; }

class GroupPicker : public vt::WizardTest, public ::testing::WithParamInterface<PickCase> {
protected:
    void SetUp() override {
        vt::WizardTest::SetUp();
        user_ = ShellFolder(CSIDL_PROGRAMS) + L"\\Vantor Picker Tools";
        common_ = ShellFolder(CSIDL_COMMON_PROGRAMS) + L"\\Vantor Picker Common";
        Clean();
        ASSERT_TRUE(CreateDirectoryW(user_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((user_ + L"\\Deep").c_str(), nullptr));
        ASSERT_TRUE(vt::WriteFileBytes(user_ + L"\\Deep\\Not a folder.lnk", "file"));
        ASSERT_TRUE(CreateDirectoryW(common_.c_str(), nullptr));
    }
    void TearDown() override {
        Clean();
        vt::WizardTest::TearDown();
    }
    void Clean() {
        vt::RemoveTree(user_);
        vt::RemoveTree(common_);
    }
    std::wstring user_, common_;
};

}  // namespace

TEST_P(GroupPicker, FieldsFollowTheTreeAndTheButtonsDecideTheResult) {
    const PickCase& c = GetParam();
    GroupPickerInput input = {};
    input.Instance = GetModuleHandleW(nullptr);
    input.TemplateId = kTemplateGroupPicker;
    input.AllUsers = c.AllUsers;
    input.CurrentGroup = c.Current;
    input.OsCode = 107;
    input.Texts = {kTitleFormat, L"Choose the folder of the group", L"OK", L"Cancel"};
    wchar_t display[kPickerResultChars + 1] = L"untouched";
    wchar_t folder[kPickerResultChars + 1] = L"untouched";

    std::wstring title, shownFirst, hiddenFirst, selectedFirst, shownAfter, hiddenAfter;
    std::vector<std::wstring> topLevel;
    bool driven = false;
    vt::DriverThread driver([&] {
        HWND dialog = vt::WaitForTopWindow(GetCurrentProcessId(), L"#32770", L" < ", kWaitMs);
        if (dialog == nullptr) return;
        HWND tree = GetDlgItem(dialog, kIdPickerTree);
        title = vt::WindowText(dialog);
        shownFirst = vt::ControlText(dialog, kIdPickerDisplay);
        hiddenFirst = vt::ControlText(dialog, kIdPickerFolder);
        HTREEITEM selected = TreeView_GetSelection(tree);
        if (selected != nullptr) selectedFirst = ItemText(tree, selected);
        topLevel = ChildTexts(tree, TreeView_GetRoot(tree));
        if (!c.Choose.empty()) {
            std::vector<std::wstring> path = c.Choose;
            if (path.size() == 1 && path[0].empty()) path.clear();
            HTREEITEM item = FindItem(tree, path);
            if (item == nullptr) return;
            TreeView_SelectItem(tree, item);
            shownAfter = vt::ControlText(dialog, kIdPickerDisplay);
            hiddenAfter = vt::ControlText(dialog, kIdPickerFolder);
        }
        if (std::string(c.Name) == "ExistingFolderThenCancel") {
            vt::SaveWindowPicture(dialog, vt::ScreenshotPath(L"group-picker"));
        }
        driven = vt::PressButton(dialog, c.Ok ? IDOK : IDCANCEL);
    });
    EXPECT_EQ(PickStartMenuGroup(&input, display, folder), 1);
    driver.Join();
    ASSERT_TRUE(driven) << "the picker was found and its tree held the folder to choose";

    wchar_t user[257] = L"";
    DWORD userChars = 257;
    GetUserNameW(user, &userChars);
    EXPECT_EQ(title, std::wstring(L" < ") + (c.AllUsers ? L"ALL User" : user) + L" > StartMenu GroupReference Program")
        << "the title names whose programs menu it shows";
    EXPECT_EQ(shownFirst, c.ShownFirst);
    EXPECT_EQ(hiddenFirst, c.HiddenFirst);
    if (c.ShownAfter != nullptr) {
        EXPECT_EQ(shownAfter, c.ShownAfter);
        EXPECT_EQ(hiddenAfter, c.ShownAfter) << "display and folder names of these folders agree";
    }
    EXPECT_EQ(std::wstring(display), c.Display);
    EXPECT_EQ(std::wstring(folder), c.Folder);
    // The start-up folder and what lies below it are never offered.
    for (const std::wstring& name : topLevel) {
        EXPECT_NE(CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, name.c_str(), -1, L"StartUp", -1), CSTR_EQUAL);
    }
    const std::wstring ours = c.AllUsers ? L"Vantor Picker Common" : L"Vantor Picker Tools";
    EXPECT_NE(std::find(topLevel.begin(), topLevel.end(), ours), topLevel.end()) << "the tree lists this user's menu";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupPicker,
    ::testing::Values(
        // No folder part: nothing is chosen, the group's folder goes in the chosen one.
        PickCase{"LeafOnly", false, L"Vantor", L"Vantor", L"Vantor", {L"Vantor Picker Tools"},
                 L"Vantor Picker Tools\\Vantor", true, L"Vantor Picker Tools\\Vantor", L"Vantor Picker Tools\\Vantor"},
        // An existing folder part is selected; a deeper choice, then Cancel, keeps the group.
        PickCase{"ExistingFolderThenCancel", false, L"Vantor Picker Tools\\Vantor", L"Vantor Picker Tools\\Vantor",
                 L"Vantor Picker Tools\\Vantor", {L"Vantor Picker Tools", L"Deep"},
                 L"Vantor Picker Tools\\Deep\\Vantor", false, L"Vantor Picker Tools\\Vantor",
                 L"Vantor Picker Tools\\Vantor"},
        // A folder part that does not exist: the visible field shows the leaf,
        // the folder form keeps the whole group, and OK hands both back.
        PickCase{"MissingFolder", false, L"Missing Picker\\Vantor", L"Vantor", L"Missing Picker\\Vantor", {}, nullptr,
                 true, L"Vantor", L"Missing Picker\\Vantor"},
        // The first part exists, the second does not: the group moves up.
        PickCase{"PartlyThere", false, L"Vantor Picker Tools\\Nowhere\\Vantor", L"Vantor Picker Tools\\Vantor",
                 L"Vantor Picker Tools\\Vantor", {}, nullptr, true, L"Vantor Picker Tools\\Vantor",
                 L"Vantor Picker Tools\\Vantor"},
        // The root "Program" leaves only the leaf.
        PickCase{"Root", false, L"Vantor Picker Tools\\Vantor", L"Vantor Picker Tools\\Vantor",
                 L"Vantor Picker Tools\\Vantor", {L""}, L"Vantor", true, L"Vantor", L"Vantor"},
        // All users: the common programs menu and its title.
        PickCase{"AllUsers", true, L"Vantor", L"Vantor", L"Vantor", {L"Vantor Picker Common"},
                 L"Vantor Picker Common\\Vantor", true, L"Vantor Picker Common\\Vantor",
                 L"Vantor Picker Common\\Vantor"}),
    [](const ::testing::TestParamInfo<PickCase>& info) { return std::string(info.param.Name); });
