// The small shared windows: the real folder browser of the shell, the
// foreground routine with real top-level windows, the message box that
// obeys ErrorPopups, and the letter-case routines.
#include "wizard/small_windows.h"

#include "base/installer_state.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "box_driver.h"
#include "test_support.h"
#include "window_driver.h"
#include "wizard_test_support.h"

namespace {

constexpr DWORD kWaitMs = 20000;

class SmallWindowsTest : public vt::WizardTest {};

TEST(TextLowerCase, ChangesOnlyAToZ) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case singleByte[] = {
        {"Setup.EXE", "setup.exe"},
        {"AZ@[`{az09", "az@[`{az09"},
        // Double-byte characters of the Japanese code page keep their trail byte.
        {"\x83\x41\x83\x5A", "\x83\x41\x83\x5A"},
        {"A\xE0\x42Z", "a\xE0\x42z"},
        // A lead byte without a trail byte is a single byte.
        {"\x81\x0A" "B", "\x81\x0A" "b"},
        {"", ""},
    };
    for (const Case& c : singleByte) {
        std::string text = c.in;
        TextLowerCaseA(&text[0]);
        EXPECT_EQ(text, c.out) << c.in;
    }
    std::wstring wide = L"C:\\PROGRAM Files\\\x00C4\x0410Z";
    TextLowerCase(&wide[0]);
    EXPECT_EQ(wide, L"c:\\program files\\\x00C4\x0410z");
}

TEST(FolderBrowsePrompt, JapaneseOnlyOnAJapaneseSystemWithLanguageFlagZero) {
    const std::wstring japanese = L"\u30D5\u30A9\u30EB\u30C0\u3092\u9078\u629E\u3057\u3066\u4E0B\u3055\u3044\u3002";
    EXPECT_EQ(FolderBrowsePrompt(0, 1041), japanese);
    EXPECT_EQ(std::wstring(FolderBrowsePrompt(1, 1041)), L"Please select a folder");
    EXPECT_EQ(std::wstring(FolderBrowsePrompt(0, 1033)), L"Please select a folder");
}

TEST_F(SmallWindowsTest, FolderBrowserOpensOnTheStartFolderWithTheOldTextAsTitle) {
    // The Windows folder, known to the shell since the system was set up: in
    // full runs under Wine the browser at times did not select a folder made
    // a moment before the test.
    wchar_t windows[MAX_PATH] = L"";
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    const std::wstring start = windows;
    const std::wstring leaf = start.substr(start.find_last_of(L'\\') + 1);
    wchar_t here[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, here);
    wchar_t result[257] = L"Choose the install folder";
    std::wstring title;
    vt::DriverThread driver([&] {
        HWND browser = vt::WaitForTopWindow(GetCurrentProcessId(), L"#32770", L"Choose the install folder", kWaitMs);
        if (browser == nullptr) return;
        title = vt::WindowText(browser);
        // The browser selects its start folder after it has shown: wait for
        // the tree's selection to be that folder before pressing OK.
        HWND tree = FindWindowExW(browser, nullptr, L"SysTreeView32", nullptr);
        vt::WaitUntil(
            [&] {
                if (tree == nullptr) return true;
                TVITEMW item = {};
                wchar_t text[MAX_PATH] = L"";
                item.mask = TVIF_TEXT;
                item.hItem = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
                item.pszText = text;
                item.cchTextMax = MAX_PATH;
                return item.hItem != nullptr && SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) &&
                       lstrcmpiW(text, leaf.c_str()) == 0;
            },
            kWaitMs);
        vt::SaveWindowPicture(browser, vt::ScreenshotPath(L"folder-browser"));
        vt::PressButton(browser, IDOK);
    });
    const int32_t picked = BrowseForFolder(nullptr, kBrowseRootDesktop, result, 257, start.c_str(), 0, 0, true, false, 1);
    driver.Join();
    EXPECT_EQ(title, L"Choose the install folder");
    EXPECT_EQ(picked, 1);
    EXPECT_EQ(lstrcmpiW(result, start.c_str()), 0) << result;
    wchar_t after[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, after);
    EXPECT_STREQ(after, here);
}

TEST_F(SmallWindowsTest, FolderBrowserCancelledGivesZeroAndAnEmptyResult) {
    wchar_t result[257] = L"Old text";
    vt::DriverThread driver([&] {
        HWND browser = vt::WaitForTopWindow(GetCurrentProcessId(), L"#32770", nullptr, kWaitMs);
        if (browser != nullptr) vt::PressButton(browser, IDCANCEL);
    });
    EXPECT_EQ(BrowseForFolder(nullptr, kBrowseRootComputer, result, 257, nullptr, 0, 0, false, true, 0), 0);
    driver.Join();
    EXPECT_STREQ(result, L"");
}

TEST_F(SmallWindowsTest, BringToForegroundTakesTheForeground) {
    HWND first = CreateWindowExW(0, L"STATIC", L"vt-first", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 200, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    HWND second = CreateWindowExW(0, L"STATIC", L"vt-second", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 200, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    BringToForeground(first);
    EXPECT_EQ(GetForegroundWindow(), first);
    BringToForeground(second);
    EXPECT_EQ(GetForegroundWindow(), second);
    // From another thread, whose input is not the foreground's.
    vt::DriverThread other([&] { BringToForeground(first); });
    other.Join();
    EXPECT_EQ(GetForegroundWindow(), first);
    DestroyWindow(first);
    DestroyWindow(second);
}

TEST_F(SmallWindowsTest, ConditionalBoxShowsOnlyWithErrorPopups) {
    g_Installer.ErrorPopups = false;
    EXPECT_EQ(ConditionalMessageBox(nullptr, L"not shown", L"Warning-Message", MB_OK), 0);

    g_Installer.ErrorPopups = true;
    std::vector<vt::AnsweredBox> boxes;
    vt::DriverThread driver([&] {
        vt::WaitUntil([&] { return vt::AnswerMessageBoxes(GetCurrentProcessId(), IDYES, &boxes) > 0; }, kWaitMs);
    });
    const int answer = ConditionalMessageBox(nullptr, L"shown", L"Confirm-Message", MB_YESNO | MB_ICONQUESTION);
    driver.Join();
    EXPECT_EQ(answer, IDYES);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Confirm-Message");
    EXPECT_EQ(boxes[0].text, L"shown");
}

}  // namespace
