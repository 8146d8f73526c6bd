// Text utilities: the case-folding comparisons (wide and single-byte with its
// double-byte rules), the file name of a path and the folder path validation of the folder page.
#include "base/text_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct WideCompareCase {
    const wchar_t* first;
    const wchar_t* second;
    int count;
    bool equal;
};

// The rows on { and ` guard the edges of the range a to z: { is 0x7B, one past z, and taking 0x20
// off it would give [, just as ` (0x60) would turn into @ (0x40). Texts that end before the count
// are equal only if both end at the same place, and a count of zero or less compares nothing.
TEST(TextCompareFoldCase, FoldsOnlyAsciiLettersOverTheGivenCount) {
    const WideCompareCase cases[] = {
        {L"program files", L"PROGRAM FILES", 13, true},
        {L"Setup.INI", L"setup.ini", 9, true},
        {L"abc", L"abd", 2, true},
        {L"abc", L"abd", 3, false},
        {L"abc", L"abcd", 3, true},
        {L"abc", L"abcd", 4, false},      // one text ends before the other
        {L"abc", L"ABC", 50, true},       // both end before the count
        {L"\u00e9t\u00e9", L"\u00c9T\u00c9", 3, false},  // only a-z fold
        {L"{", L"[", 1, false},           // 0x7B is not a letter
        {L"`", L"@", 1, false},
        {L"abc", L"xyz", 0, true},        // nothing compared
        {L"abc", L"xyz", -3, true},
        {L"", L"", 5, true},
        {L"", L"a", 1, false},
    };
    for (const WideCompareCase& c : cases) {
        int32_t result = TextCompareFoldCase(c.first, c.second, c.count);
        EXPECT_EQ(c.equal, result == 0) << "'" << testing::PrintToString(std::wstring(c.first)) << "' vs '"
                                        << testing::PrintToString(std::wstring(c.second)) << "' n=" << c.count;
    }
}

// The sign comes from the folded characters: unfolded, a (0x61) would sort after B (0x42). In the
// last check the end of ab stands against c, so the shorter text sorts first.
TEST(TextCompareFoldCase, OrderFollowsTheFirstDifferentFoldedCharacter) {
    EXPECT_LT(TextCompareFoldCase(L"a", L"B", 1), 0);
    EXPECT_GT(TextCompareFoldCase(L"b", L"A", 1), 0);
    EXPECT_LT(TextCompareFoldCase(L"ab", L"ABC", 3), 0);
}

TEST(TextCompareFoldCase, EachTextCountsAtMost280Characters) {
    // The texts agree up to the limit and differ from the next character on, f against S.
    std::wstring common(kTextCompareMaxChars, L'x');
    std::wstring first = common + L"first tail";
    std::wstring second = common + L"SECOND";
    // Beyond 280 characters the texts are not looked at, whatever the count.
    EXPECT_EQ(0, TextCompareFoldCase(first.c_str(), second.c_str(), 400));

    // A difference in the last place inside the limit still counts: y stands in place 280, and the
    // 279-character text ends where the other has its last x.
    std::wstring shortByOne(kTextCompareMaxChars - 1, L'x');
    std::wstring differentLast = shortByOne + L"y";
    EXPECT_NE(0, TextCompareFoldCase(common.c_str(), differentLast.c_str(), 400));
    EXPECT_NE(0, TextCompareFoldCase(shortByOne.c_str(), common.c_str(), 400));
}

struct ByteCompareCase {
    const char* name;
    const char* first;
    const char* second;
    bool equal;
};

// A lead byte (0x81 to 0x9F, 0xE0 to 0xFC) and a valid trail byte form one character that is
// compared as it is, so 0x81 0x61 and 0x81 0x41 differ although the second bytes are a and A. If
// the next byte cannot be a trail byte, no pair forms and the letter after it folds again.
TEST(TextCompareFoldCaseA, DoubleByteCharactersAreNeverFolded) {
    // The literals are split because a hex escape takes in the hex digits that follow: \x81a would
    // be read as one number.
    const ByteCompareCase cases[] = {
        {"plain letters fold", "setup.ini", "SETUP.INI", true},
        {"lead 0x81 + 'a' is one character", "\x81" "a", "\x81" "A", false},
        {"lead 0x9F + 'a'", "\x9F" "a", "\x9F" "A", false},
        {"lead 0xE0 + 'z'", "\xE0" "z", "\xE0" "Z", false},
        {"lead 0xFC + 'q'", "\xFC" "q", "\xFC" "Q", false},
        {"0x80 is no lead byte", "\x80" "a", "\x80" "A", true},
        {"0xA0 is no lead byte", "\xA0" "a", "\xA0" "A", true},
        {"0xFD is no lead byte", "\xFD" "a", "\xFD" "A", true},
        {"0x7F is no trail byte", "\x81\x7F" "a", "\x81\x7F" "A", true},
        {"0xFD is no trail byte", "\x81\xFD" "a", "\x81\xFD" "A", true},
        {"a pair takes two bytes", "\x81\x81" "a", "\x81\x81" "A", true},
        {"pair after folded letter", "x\x81" "a", "X\x81" "A", false},
        {"two pairs then a letter", "\x82\xA0\x88\x9F" "b", "\x82\xA0\x88\x9F" "B", true},
        {"lead at the end stays single", "ab\x81", "AB\x81", true},
    };
    for (const ByteCompareCase& c : cases) {
        // Both texts of a row are equally long, so the count covers them without the terminator;
        // in the last row it ends on the lead byte.
        int count = static_cast<int>(strlen(c.first));
        EXPECT_EQ(c.equal, TextCompareFoldCaseA(c.first, c.second, count) == 0) << c.name;
    }
}

TEST(TextCompareFoldCaseA, CountAndLimitApplyLikeTheWideForm) {
    EXPECT_EQ(0, TextCompareFoldCaseA("abcX", "ABCy", 3));
    EXPECT_NE(0, TextCompareFoldCaseA("abcX", "ABCy", 4));
    EXPECT_NE(0, TextCompareFoldCaseA("abc", "abcd", 4));
    std::string common(kTextCompareMaxChars, 'x');
    EXPECT_EQ(0, TextCompareFoldCaseA((common + "1").c_str(), (common + "2").c_str(), 400));
}

// A path without a separator gives empty text, not the path itself, so a caller with a bare file
// name must handle that case.
TEST(FileNameOfPath, GivesTheTextAfterTheLastSeparator) {
    const struct {
        const wchar_t* path;
        const wchar_t* name;
    } cases[] = {
        {L"C:\\Program Files\\App\\app.exe", L"app.exe"},
        {L"sub/dir/readme.txt", L"readme.txt"},
        {L"C:\\mixed/sub\\name.dat", L"name.dat"},
        {L"C:/mixed\\sub/last", L"last"},
        {L"\\only", L"only"},
        {L"C:\\App\\", L""},       // ends with a separator
        {L"C:\\App/", L""},
        {L"app.exe", L""},         // no separator at all
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.name, FileNameOfPath(c.path)) << testing::PrintToString(std::wstring(c.path));
    }
}

// A colon passes only as the second character with the end or a backslash after it. Empty text is
// valid, so a caller that needs a folder has to test for that itself.
TEST(IsValidFolderPath, RejectsWhatNoFolderPathMayHold) {
    const struct {
        const wchar_t* path;
        int32_t valid;
    } cases[] = {
        {L"", 1},
        {L"C:\\Program Files\\Vantor App", 1},
        {L"C:", 1},
        {L"C:\\", 1},
        {L"D:\\Apps\\", 1},
        {L"Apps\\Sub", 1},                     // relative paths are not refused here
        {L"\\Apps", 1},
        {L"C:\\\\Apps", 0},                    // doubled backslash after the drive
        {L"C:\\Apps\\\\Sub", 0},
        {L"C:\\Apps\\\\", 0},
        {L"\\\\server\\share", 0},
        {L"C:\\Apps:Data", 0},                 // colon not second
        {L":\\Apps", 0},
        {L"CC:\\Apps", 0},
        {L"C:Apps", 0},                        // colon not followed by a backslash
        {L"C::", 0},
        {L"C:\\Ap*ps", 0},
        {L"C:\\Ap?ps", 0},
        {L"C:\\Ap\"ps", 0},
        {L"C:\\Ap<ps", 0},
        {L"C:\\Ap>ps", 0},
        {L"C:\\Ap|ps", 0},
        {L"C:/Apps", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.valid, IsValidFolderPath(c.path)) << testing::PrintToString(std::wstring(c.path));
    }
}

// One backslash between folder and name whatever the folder ends with, and
// a result that would be cut is no result: a cut path names another file.
TEST(PathJoin, OneSeparatorAndNothingCut) {
    // chars counts the terminator: C:\Data has 7 characters, the separator 1 and Setup.ini 9,
    // which makes 17, or 18 with the terminator.
    struct Case {
        const wchar_t* folder;
        const wchar_t* name;
        size_t chars;
        bool fits;
        const wchar_t* joined;
    } cases[] = {
        {L"C:\\Data", L"Setup.ini", 64, true, L"C:\\Data\\Setup.ini"},
        {L"C:\\Data\\", L"Setup.ini", 64, true, L"C:\\Data\\Setup.ini"},
        {L"", L"Setup.ini", 64, true, L"Setup.ini"},
        {L"C:\\Data", L"Setup.ini", 18, true, L"C:\\Data\\Setup.ini"},   // exactly fits
        {L"C:\\Data", L"Setup.ini", 17, false, L""},
    };
    for (const Case& c : cases) {
        // The old text shows that a refused join empties the buffer.
        wchar_t out[64] = L"old";
        EXPECT_EQ(PathJoin(out, c.chars, c.folder, c.name), c.fits) << c.chars;
        EXPECT_STREQ(out, c.joined) << c.chars;
    }
}

TEST(TextConcat, PutsTextsTogetherOrGivesNothing) {
    wchar_t out[16] = L"old";
    // 8 and 6 characters make 14, so 15 with the terminator is the least that works.
    EXPECT_TRUE(TextConcat(out, 15, L"C:\\Temp\\", L"{GUID}"));   // exactly fits
    EXPECT_STREQ(out, L"C:\\Temp\\{GUID}");
    EXPECT_FALSE(TextConcat(out, 14, L"C:\\Temp\\", L"{GUID}"));
    EXPECT_STREQ(out, L"");
}

}  // namespace
