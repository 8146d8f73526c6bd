// The checks of package values that become parts of paths: GUIDs, single
// names, relative paths and archive entry names, each a table of values a
// hostile package could carry beside ordinary ones.
#include "base/package_values.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

// The accepted form has 38 characters: a brace, hex digits in groups of 8, 4, 4, 4 and 12 joined
// by hyphens, and a closing brace, in either letter case. The near misses among the refused rows
// break one point of it: no braces, text or a space after the closing brace, a digit too few, a
// hyphen one place late, a G among the hex digits, a backslash where the last hyphen belongs.
TEST(PackageValues, OnlyTheBracedGuidFormIsAGuid) {
    struct Case {
        const wchar_t* Text;
        bool Guid;
    } cases[] = {
        {L"{B80D3003-F4DB-41AE-A5E5-0CF15BC7ED1C}", true},
        {L"{b80d3003-f4db-41ae-a5e5-0cf15bc7ed1c}", true},
        {L"", false},
        {L"..", false},
        {L"..\\..\\Windows", false},
        {L"B80D3003-F4DB-41AE-A5E5-0CF15BC7ED1C", false},
        {L"{B80D3003-F4DB-41AE-A5E5-0CF15BC7ED1C}\\..", false},
        {L"{B80D3003-F4DB-41AE-A5E5-0CF15BC7ED1}", false},
        {L"{B80D3003F-4DB-41AE-A5E5-0CF15BC7ED1C}", false},
        {L"{G80D3003-F4DB-41AE-A5E5-0CF15BC7ED1C}", false},
        {L"{B80D3003-F4DB-41AE-A5E5-0CF15BC7ED1C} ", false},
        {L"{B80D3003-F4DB-41AE-A5E5\\0CF15BC7ED1C}", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsProductGuid(c.Text), c.Guid) << vt::ToAnsi(c.Text);
}

// The three checks part over separators and empty text. A relative path may be empty or end with a
// separator, an entry name must end in a name, and a single name holds no separator. Device names
// are refused in either letter case, below a folder and with an extension, even with a space
// before it as in "aux .dat", while COM10, LPT0 and CONSOLE.txt are ordinary names.
TEST(PackageValues, NamesAndRelativePathsStayBelowTheirBase) {
    struct Case {
        const wchar_t* Text;
        bool SingleName;
        bool RelativePath;
        bool EntryName;
    } cases[] = {
        {L"Vantor Hello", true, true, true},
        {L"readme.txt", true, true, true},
        {L"Company\\Product", false, true, true},
        {L"Company/Product/", false, true, false},
        {L"folder\\", false, true, false},
        {L"", false, true, false},
        {L"..", false, false, false},
        {L".", false, false, false},
        {L"...", false, false, false},
        {L". .", false, false, false},
        {L"..\\..\\Users", false, false, false},
        {L"a\\..\\..\\b", false, false, false},
        {L"\\Windows", false, false, false},
        {L"\\\\server\\share", false, false, false},
        {L"C:\\Windows", false, false, false},
        {L"C:relative", false, false, false},
        {L"file.txt:stream", false, false, false},
        {L"a\\\\b", false, false, false},
        {L"tab\there", false, false, false},
        {L"what?.txt", false, false, false},
        {L"CON", false, false, false},
        {L"nul.txt", false, false, false},
        {L"dir\\Com1.log", false, false, false},
        {L"LPT9", false, false, false},
        {L"aux .dat", false, false, false},
        {L"COM10", true, true, true},
        {L"CONSOLE.txt", true, true, true},
        {L"LPT0", true, true, true},
        {L"..name", true, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSinglePathName(c.Text), c.SingleName) << vt::ToAnsi(c.Text);
        EXPECT_EQ(IsSafeRelativePath(c.Text), c.RelativePath) << vt::ToAnsi(c.Text);
        EXPECT_EQ(IsSafeFileEntryName(c.Text), c.EntryName) << vt::ToAnsi(c.Text);
    }
}

}  // namespace
