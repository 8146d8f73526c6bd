// The install folder the user types, as its two parts and back: the folder
// typed is the folder the install uses, whatever the package's next part.
#include "wizard/install_wizard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int kChars = 280;

TEST(InstallFolderParts, TheTypedFolderIsTheInstallFolder) {
    struct Case {
        const wchar_t* typed;
        const wchar_t* base;
        const wchar_t* next;
        const wchar_t* joined;
    };
    const Case cases[] = {
        {L"C:\\Tools\\Tally", L"C:\\Tools", L"Tally", L"C:\\Tools\\Tally"},
        {L"C:\\Program Files\\Tally Works\\Tally", L"C:\\Program Files\\Tally Works", L"Tally",
         L"C:\\Program Files\\Tally Works\\Tally"},
        {L"D:\\Tally", L"D:", L"Tally", L"D:\\Tally"},
        // A drive's root: no next part, and the root keeps its backslash.
        {L"D:\\", L"D:", L"", L"D:\\"},
        {L"D:", L"D:", L"", L"D:\\"},
    };
    for (const Case& c : cases) {
        wchar_t base[kChars] = L"stale";
        wchar_t next[kChars] = L"stale";
        wchar_t joined[kChars] = L"";
        WizardSplitFolder(c.typed, base, next, kChars);
        EXPECT_EQ(std::wstring(base), c.base) << c.typed;
        EXPECT_EQ(std::wstring(next), c.next) << c.typed;
        WizardJoinFolder(base, next, joined, kChars);
        EXPECT_EQ(std::wstring(joined), c.joined) << c.typed;
    }
}

TEST(InstallFolderParts, AJoinThatDoesNotFitIsCutNotOverrun) {
    std::wstring base(250, L'b');
    wchar_t joined[kChars];
    joined[kChars - 1] = L'x';
    WizardJoinFolder(base.c_str(), std::wstring(100, L'n').c_str(), joined, kChars);
    EXPECT_EQ(joined[kChars - 1], L'\0');
    EXPECT_EQ(std::wstring(joined).size(), static_cast<size_t>(kChars - 1));
}

}  // namespace
