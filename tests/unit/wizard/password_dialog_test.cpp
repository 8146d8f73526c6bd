// The install-password dialog as a real window on the test's thread, typed
// into by a driver thread with WM_CHAR (so the edit's own limit applies) and
// answered as a user would; the stored form comes from the real hash.
#include "wizard/password_dialog.h"

#include "base/installer_state.h"
#include "base/message_catalog.h"
#include "format/stored_password.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "box_driver.h"
#include "test_support.h"
#include "window_driver.h"
#include "wizard_test_support.h"

namespace {

constexpr DWORD kWaitMs = 20000;
constexpr int kEdit = 1001;
constexpr wchar_t kTitle[] = L"Vantor Sample 2.1";

std::wstring StoredFormOf(const std::string& password) {
    const uint8_t salt[kStoredPasswordSaltBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    char text[kStoredPasswordTextChars];
    const size_t length = StoredPasswordMake(reinterpret_cast<const uint8_t*>(password.data()), password.size(), salt,
                                             sizeof(salt), kStoredPasswordIterations, text, sizeof(text));
    return std::wstring(text, text + length);
}

HWND FindDialog() { return vt::WaitForTopWindow(GetCurrentProcessId(), L"#32770", kTitle, kWaitMs); }

// Types `text` into the edit key by key and returns what the edit holds.
std::wstring Type(HWND dialog, const std::wstring& text) {
    HWND edit = vt::FindControl(dialog, kEdit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, WM_CLEAR, 0, 0);
    for (wchar_t c : text) SendMessageW(edit, WM_CHAR, c, 1);
    return vt::WindowText(edit);
}

// Presses OK and answers the refusal box, if one comes; returns its caption
// and text (empty when the dialog closed instead). The box is answered here,
// not by the box driver, which would take the dialog itself for a box.
vt::AnsweredBox ConfirmAndAnswer(HWND dialog, bool screenshot) {
    constexpr int kBoxTextId = 0xFFFF;
    vt::AnsweredBox found;
    vt::PressButton(dialog, IDOK);
    HWND box = nullptr;
    vt::WaitUntil(
        [&] {
            box = vt::WaitForTopWindow(GetCurrentProcessId(), L"#32770", L"Warning-Message", 0);
            return box != nullptr || !IsWindow(dialog);
        },
        kWaitMs);
    if (box == nullptr) return found;
    if (screenshot) vt::SaveWindowPicture(box, vt::ScreenshotPath(L"password-refused-box"));
    found.caption = vt::WindowText(box);
    found.text = vt::ControlText(box, kBoxTextId);
    vt::PressButton(box, IDOK);
    vt::WaitUntil([&] { return !IsWindow(box); }, kWaitMs);
    return found;
}

class PasswordDialogTest : public vt::WizardTest {
protected:
    void SetUp() override {
        vt::WizardTest::SetUp();
        lstrcpynW(g_Installer.ProductName, kTitle, kPathChars);
    }
};

TEST_F(PasswordDialogTest, RefusesWrongShortAndOtherCaseThenTakesTheRightOne) {
    const std::wstring stored = StoredFormOf("Kiwi-Tree-42");  // 12 characters, the most the edit takes
    struct Attempt {
        std::wstring typed;
        const char* why;
    };
    const Attempt refused[] = {
        {L"Ki", "shorter than 3 characters"},
        {L"kiwi-tree-42", "differs in letter case only"},
        {L"Kiwi-Tree-4", "a prefix"},
        {L"wrong", "wrong"},
    };
    std::vector<std::string> failures;
    std::wstring shown1051, shown1052, okCaption, cancelCaption, afterLimit;
    bool dialogStayed = true;
    vt::DriverThread driver([&] {
        HWND dialog = FindDialog();
        if (dialog == nullptr) {
            failures.push_back("no dialog");
            return;
        }
        shown1051 = vt::ControlText(dialog, 1051);
        shown1052 = vt::ControlText(dialog, 1052);
        okCaption = vt::ControlText(dialog, IDOK);
        cancelCaption = vt::ControlText(dialog, IDCANCEL);
        bool first = true;
        for (const Attempt& attempt : refused) {
            Type(dialog, attempt.typed);
            if (first) vt::SaveWindowPicture(dialog, vt::ScreenshotPath(L"password-dialog"));
            const vt::AnsweredBox box = ConfirmAndAnswer(dialog, first);
            first = false;
            if (box.text != vt::Catalogue(kMsgPasswordRetry)) failures.push_back(std::string("no refusal: ") + attempt.why);
            dialogStayed = dialogStayed && IsWindow(dialog) && IsWindowVisible(dialog);
        }
        // A 13th character is not taken: the right password plus one more.
        afterLimit = Type(dialog, L"Kiwi-Tree-42!");
        const vt::AnsweredBox box = ConfirmAndAnswer(dialog, false);
        if (!box.caption.empty()) failures.push_back("right password refused");
    });
    const INT_PTR result = PasswordDialogRun(nullptr, stored.c_str());
    driver.Join();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << (failures.empty() ? "" : failures[0]);
    EXPECT_TRUE(dialogStayed);
    EXPECT_EQ(afterLimit, L"Kiwi-Tree-42");
    EXPECT_EQ(shown1051, vt::Catalogue(kMsgPasswordText));
    EXPECT_EQ(shown1052, vt::Catalogue(kMsgPasswordRetry));
    EXPECT_EQ(okCaption, vt::Catalogue(kMsgButtonDone));
    EXPECT_EQ(cancelCaption, vt::Catalogue(kMsgButtonCancel));
}

TEST_F(PasswordDialogTest, CancelGivesTwoAndAMalformedStoredFormMatchesNothing) {
    // The plain password where the stored form belongs is never accepted.
    const std::wstring notStored = L"Kiwi-Tree-42";
    bool refused = false;
    vt::DriverThread driver([&] {
        HWND dialog = FindDialog();
        if (dialog == nullptr) return;
        Type(dialog, notStored);
        refused = ConfirmAndAnswer(dialog, false).caption == L"Warning-Message";
        vt::PressButton(dialog, IDCANCEL);
    });
    EXPECT_EQ(PasswordDialogRun(nullptr, notStored.c_str()), 2);
    driver.Join();
    EXPECT_TRUE(refused);
}

TEST_F(PasswordDialogTest, SitsInTheMiddleOfTheDesktop) {
    RECT placed = {};
    vt::DriverThread driver([&] {
        HWND dialog = FindDialog();
        if (dialog == nullptr) return;
        GetWindowRect(dialog, &placed);
        vt::PressButton(dialog, IDCANCEL);
    });
    EXPECT_EQ(PasswordDialogRun(nullptr, StoredFormOf("abc").c_str()), 2);
    driver.Join();
    RECT desktop;
    GetWindowRect(GetDesktopWindow(), &desktop);
    EXPECT_NEAR((placed.left + placed.right) / 2, (desktop.left + desktop.right) / 2, 1);
    EXPECT_NEAR((placed.top + placed.bottom) / 2, (desktop.top + desktop.bottom) / 2, 1);
}

}  // namespace
