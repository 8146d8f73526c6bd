#include "base/message_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/installer_state.h"
#include "test_support.h"

namespace {

constexpr int kWindow = 4096;

class MessageCatalog : public ::testing::Test {
protected:
    // Writes `bytes` as the catalogue and looks up `number` with a buffer of
    // `chars` characters.
    std::wstring Lookup(const std::string& bytes, int number, int chars = kMessageChars) {
        EXPECT_TRUE(vt::WriteFileBytes(path(), bytes));
        return LookupAgain(number, chars);
    }
    // Looks up in the catalogue as it is now.
    std::wstring LookupAgain(int number, int chars = kMessageChars) {
        std::vector<wchar_t> buffer(static_cast<size_t>(chars) + 1, L'#');
        EXPECT_EQ(MessageLookup(path().c_str(), buffer.data(), number, chars), buffer.data());
        // Everything after the text up to the buffer's end is zero; the
        // character beyond it is untouched.
        const std::wstring text(buffer.data());
        for (int i = static_cast<int>(text.size()); i < chars; ++i) {
            EXPECT_EQ(buffer[static_cast<size_t>(i)], L'\0') << "at " << i;
        }
        EXPECT_EQ(buffer[static_cast<size_t>(chars)], L'#');
        return text;
    }
    std::wstring path() const { return folder_ / L"Msg1.txt"; }

    vt::TempFolder folder_;
};

// Filler lines of exactly `bytes` bytes in all (each ending in `lineEnd`),
// numbered from 5000 so that they never match a looked-up number.
std::string Filler(size_t bytes, const std::string& lineEnd) {
    std::string out;
    int n = 5000;
    while (out.size() < bytes) {
        std::string line = std::to_string(n++) + " filler text";
        size_t room = bytes - out.size();
        if (room < line.size() + lineEnd.size() + 8) line = std::string(room - lineEnd.size(), '-');
        out += line + lineEnd;
    }
    out.resize(bytes);
    return out;
}

struct LookupCase {
    const char* Name;
    std::string File;
    int Number;
    const wchar_t* Expected;
};

}  // namespace

// The line format, line ends, comments and duplicates.
TEST_F(MessageCatalog, FindsTheTextOfItsNumber) {
    const LookupCase cases[] = {
        {"line break marker", "; header\r\n0101 First sentence.$-$Second sentence.\r\n", 101,
         L"First sentence. \r\nSecond sentence."},
        {"several markers, at the end too", "0102 a$-$b$-$\r\n", 102, L"a \r\nb \r\n"},
        {"incomplete and overlapping markers", "0103 $-x $- $-$-$\r\n", 103, L"$-x $-  \r\n-$"},
        {"number 7 is 0007", "7 seven\r\n007 seven\r\n0007 four digits\r\n", 7, L"four digits"},
        {"number 0", "0000 zero\r\n", 0, L"zero"},
        {"number 9999", "0001 a\r\n9999 last number\r\n", 9999, L"last number"},
        {"last line without a line end", "0001 one\r\n0002 two", 2, L"two"},
        {"missing number in a file without a last line end", "0001 one\r\n0002 two", 3, L""},
        {"CR LF", "0001 one\r\n0002 two\r\n0003 three\r\n", 2, L"two"},
        {"CR", "0001 one\r0002 two\r0003 three\r", 2, L"two"},
        {"LF", "0001 one\n0002 two\n0003 three\n", 3, L"three"},
        {"zero byte", std::string("0001 one\0" "0002 two\0" "0003 three", 28), 2, L"two"},
        {"LF CR is two line ends", "0001 one\n\r0002 two\n\r", 2, L"two"},
        {"mixed line ends", "0001 one\r\n0002 two\r0003 three\n0004 four", 4, L"four"},
        {"first line wins", "0005 first\r\n0005 second\r\n", 5, L"first"},
        {"separator of any value", "0006:colon\r\n0007\ttab\r\n", 7, L"tab"},
        {"separator not read", "0008xtext\r\n", 8, L"text"},
        {"number only", "0009\r\n0009 later\r\n", 9, L""},
        {"number and separator only", "0010 \r\n", 10, L""},
        {"number not at the line start", " 0011 indented\r\nx0011 prefixed\r\n", 11, L""},
        {"comments and blank lines", "\r\n\r\n# 0012 in a comment\r\n\r\n0012 found\r\n", 12, L"found"},
        {"blanks kept inside and at the end", "0013   spaced  out  \r\n", 13, L"  spaced  out  "},
        {"a fifth digit is the separator", "10000 ten thousand\r\n", 1000, L" ten thousand"},
        {"a number above 9999 finds nothing", "1000 thousand\r\n", 10000, L""},
        {"a negative number finds nothing", "-001 minus\r\n", -1, L""},
        {"empty file", "", 1, L""},
        {"file shorter than a key", "000", 0, L""},
        {"exactly a key", "0004", 4, L""},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Lookup(c.File, c.Number), c.Expected);
    }
}

// Texts are cut to the buffer size minus one.
TEST_F(MessageCatalog, CutsTextsToTheBuffer) {
    const std::string text300(300, 'x');
    const std::string file = "0100 " + text300 + "\r\n0101 short\r\n";
    struct Case {
        int Number;
        int Chars;
        size_t Length;
    } cases[] = {
        {100, 280, 279}, {100, 301, 300}, {100, 300, 299}, {100, 1020, 300},
        {100, 16, 15},   {100, 1, 0},     {101, 6, 5},     {101, 5, 4},
    };
    ASSERT_TRUE(vt::WriteFileBytes(path(), file));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Number << " into " << c.Chars);
        std::wstring text = LookupAgain(c.Number, c.Chars);
        EXPECT_EQ(text.size(), c.Length);
        EXPECT_EQ(text, (c.Number == 100 ? std::wstring(300, L'x') : std::wstring(L"short")).substr(0, c.Length));
    }
    // Without a buffer nothing is written and nothing fails.
    EXPECT_EQ(MessageLookup(path().c_str(), nullptr, 100, 280), nullptr);
    wchar_t untouched[2] = {L'#', L'#'};
    EXPECT_EQ(MessageLookup(path().c_str(), untouched, 100, 0), untouched);
    EXPECT_EQ(untouched[0], L'#');
}

// Lines that cross the 4096-byte read window are read again from their start.
TEST_F(MessageCatalog, FindsLinesAcrossTheReadWindow) {
    const std::string ends[] = {"\r\n", "\r", "\n"};
    // Where the wanted line starts, relative to the window's end.
    const int starts[] = {-40, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2};
    for (const std::string& end : ends) {
        for (int start : starts) {
            SCOPED_TRACE(testing::Message() << "line end " << end.size() << " byte(s), line at "
                                            << kWindow + start);
            const std::string file =
                Filler(static_cast<size_t>(kWindow + start), end) + "0042 straddling the boundary" + end +
                "0043 after it" + end;
            EXPECT_EQ(Lookup(file, 42), L"straddling the boundary");
            EXPECT_EQ(LookupAgain(43), L"after it");
            EXPECT_EQ(LookupAgain(44), L"");
        }
    }
    // A CR LF pair split by the window's end, and a line end exactly there.
    for (int shift = -2; shift <= 1; ++shift) {
        SCOPED_TRACE(testing::Message() << "line end at " << kWindow + shift);
        const std::string line = "0050 ends near the boundary";
        const std::string file =
            Filler(static_cast<size_t>(kWindow + shift) - line.size(), "\r\n") + line + "\r\n0051 next\r\n";
        EXPECT_EQ(Lookup(file, 50), L"ends near the boundary");
        EXPECT_EQ(LookupAgain(51), L"next");
    }
}

// A file that is an exact number of windows long, ending without a line end.
TEST_F(MessageCatalog, FindsAnUnendedLastLineAtTheWindowsEnd) {
    for (int windows = 1; windows <= 2; ++windows) {
        SCOPED_TRACE(windows);
        const std::string last = "0060 at the very end";
        const std::string file = Filler(static_cast<size_t>(windows * kWindow) - last.size(), "\r\n") + last;
        ASSERT_EQ(file.size(), static_cast<size_t>(windows * kWindow));
        EXPECT_EQ(Lookup(file, 60), L"at the very end");
        EXPECT_EQ(LookupAgain(61), L"");
    }
}

// A catalogue of many windows, as a full language catalogue is.
TEST_F(MessageCatalog, FindsEveryLineOfALargeCatalogue) {
    std::string file = "; a catalogue of 2000 messages\r\n";
    for (int n = 1; n <= 2000; ++n) {
        char line[96];
        wsprintfA(line, "%04d Text of message %d with some words to make it longer.%s", n, n,
                  n % 3 == 0 ? "\n" : (n % 3 == 1 ? "\r\n" : "\r"));
        file += line;
    }
    ASSERT_GT(file.size(), 25u * kWindow);
    ASSERT_TRUE(vt::WriteFileBytes(path(), file));
    for (int n = 1; n <= 2000; n += 37) {
        EXPECT_EQ(LookupAgain(n), L"Text of message " + std::to_wstring(n) + L" with some words to make it longer.");
    }
    EXPECT_EQ(LookupAgain(2000), L"Text of message 2000 with some words to make it longer.");
    EXPECT_EQ(LookupAgain(2001), L"");
}

// Malformed catalogues end the lookup with an empty or a cut text.
TEST_F(MessageCatalog, EndsOnMalformedCatalogues) {
    const std::string longLine(10000, 'y');
    // A line longer than the window is passed over; the lines after it count.
    EXPECT_EQ(Lookup("0001 one\r\n" + longLine + "\r\n0002 after the long line\r\n", 2), L"after the long line");
    EXPECT_EQ(LookupAgain(3), L"");
    EXPECT_EQ(Lookup(longLine + "\r\n" + longLine + "\n0002 after two", 2), L"after two");
    // Its end exactly at a window's end.
    EXPECT_EQ(Lookup(std::string(2 * kWindow - 2, 'z') + "\r\n0002 after", 2), L"after");
    EXPECT_EQ(Lookup(std::string(2 * kWindow - 1, 'z') + "\r\n0002 after", 2), L"after");
    // The long line carrying the number gives its text cut at the window.
    EXPECT_EQ(Lookup("0003 " + longLine + "\r\n", 3), std::wstring(279, L'y'));
    EXPECT_EQ(Lookup("0003 " + longLine + "\r\n", 3, 8000), std::wstring(kWindow - 5, L'y'));
    // The same number later in the file does not win over it.
    EXPECT_EQ(Lookup("0003 " + longLine + "\r\n0003 short\r\n", 3, 16), std::wstring(15, L'y'));
    // The number inside the long line does not start a line.
    EXPECT_EQ(Lookup(std::string(kWindow, 'q') + "0004 inside\r\n", 4), L"");
    // No line end at all.
    EXPECT_EQ(Lookup(std::string(50000, 'w'), 5), L"");
    EXPECT_EQ(Lookup(longLine, 6), L"");

    // Binary bytes: every byte value, line ends and zero bytes among them.
    std::string binary;
    unsigned state = 7;
    for (int i = 0; i < 60000; ++i) {
        state = state * 1103515245u + 12345u;
        binary += static_cast<char>(state >> 16);
    }
    EXPECT_LE(Lookup(binary, 1234, 1020).size(), 1019u);
    EXPECT_EQ(Lookup(binary + "\n0007 after the noise\n", 7), L"after the noise");
    std::string highBytes;
    for (int i = 0; i < 3 * kWindow; ++i) highBytes += static_cast<char>(0x80 + i % 0x80);
    EXPECT_EQ(Lookup(highBytes + "\r\n0008 after high bytes", 8), L"after high bytes");
}

// The catalogue may be missing or unusable: every lookup then gives "".
TEST_F(MessageCatalog, MissingCatalogueGivesEmptyTexts) {
    wchar_t buffer[kMessageChars];
    const std::wstring missing = folder_ / L"absent.txt";
    const std::wstring inMissingFolder = folder_ / L"no folder\\Msg1.txt";
    const std::wstring tooLong = folder_.path() + L"\\" + std::wstring(300, L'a');
    const wchar_t* paths[] = {missing.c_str(), inMissingFolder.c_str(), folder_.path().c_str(),
                              tooLong.c_str(), L"", nullptr};
    for (const wchar_t* p : paths) {
        SCOPED_TRACE(p == nullptr ? std::string("null") : vt::ToAnsi(p));
        for (wchar_t& c : buffer) c = L'#';
        EXPECT_EQ(MessageLookup(p, buffer, 101, kMessageChars), buffer);
        for (wchar_t c : buffer) ASSERT_EQ(c, L'\0');
    }
}

// Every lookup reads the file anew, also while another handle writes it.
TEST_F(MessageCatalog, ReadsTheFileForEveryLookup) {
    EXPECT_EQ(Lookup("0301 first wording\r\n", 301), L"first wording");
    ASSERT_TRUE(vt::WriteFileBytes(path(), "0301 second wording\r\n"));
    EXPECT_EQ(LookupAgain(301), L"second wording");

    HANDLE writer = CreateFileW(path().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const char more[] = "0302 appended while open\r\n";
    DWORD written = 0;
    SetFilePointer(writer, 0, nullptr, FILE_END);
    ASSERT_TRUE(WriteFile(writer, more, sizeof(more) - 1, &written, nullptr));
    EXPECT_EQ(LookupAgain(302), L"appended while open");
    CloseHandle(writer);

    ASSERT_TRUE(DeleteFileW(path().c_str()));
    EXPECT_EQ(LookupAgain(301), L"");
}

// Texts are in the OEM code page, not the ANSI one. Run with a Japanese
// locale (LC_ALL=ja_JP.UTF-8) for the double-byte case.
TEST_F(MessageCatalog, ConvertsFromTheOemCodePage) {
    // 0x82 and 0x9C differ between the usual OEM and ANSI code pages.
    std::wstring expected;
    switch (GetOEMCP()) {
    case 437: expected = L"caf\u00e9 \u00a3"; break;
    case 850: expected = L"caf\u00e9 \u00a3"; break;
    case 932: break;
    default: GTEST_SKIP() << "OEM code page " << GetOEMCP() << " has no expectation here";
    }
    if (GetOEMCP() != 932) {
        EXPECT_EQ(Lookup("0110 caf\x82 \x9C\r\n", 110), expected);
        return;
    }
    // Double-byte text: the trail bytes of these characters are "\" and "|",
    // and a character is never cut in half.
    const std::string text = "\x83\x5C\x83\x74\x83\x67\x95\x5C\x8E\xA6$-$\x94\x5C\x83\x7C";
    EXPECT_EQ(Lookup("0111 " + text + "\r\n", 111), L"\u30bd\u30d5\u30c8\u8868\u793a \r\n\u80fd\u30dd");
    EXPECT_EQ(LookupAgain(111, 4), L"\u30bd\u30d5\u30c8");
}

// MessageText uses the catalogue that start-up chose.
TEST_F(MessageCatalog, MessageTextUsesTheCatalogueInUse) {
    wchar_t saved[kPathChars];
    wchar_t buffer[kMessageChars];
    lstrcpynW(saved, g_Installer.MessageCatalogPath, kPathChars);
    ASSERT_TRUE(vt::WriteFileBytes(path(), "0909 Next >\r\n0910 < Back\r\n"));
    lstrcpynW(g_Installer.MessageCatalogPath, path().c_str(), kPathChars);
    EXPECT_STREQ(MessageText(kMsgButtonBack, buffer, kMessageChars), L"< Back");
    EXPECT_STREQ(MessageText(kMsgButtonNext, buffer, 4), L"Nex");
    g_Installer.MessageCatalogPath[0] = L'\0';
    EXPECT_STREQ(MessageText(kMsgButtonNext, buffer, kMessageChars), L"");
    lstrcpynW(g_Installer.MessageCatalogPath, saved, kPathChars);
}

// Catalogue texts take their values by substitution only: "%n", "%x", "%p",
// a second "%s" or "%d", and a placeholder the caller does not fill stay as
// they stand.
TEST(MessageFill, SubstitutesOnlyTheFirstValueAndNumber) {
    const int32_t minusFive = -5;
    struct Case {
        const wchar_t* pattern;
        const wchar_t* value;
        const int32_t* number;
        int chars;
        const wchar_t* text;
    } const cases[] = {
        {L"The file %s already exists.", L"C:\\a.txt", nullptr, 64, L"The file C:\\a.txt already exists."},
        {L"%s%s %n %x %p %d", L"v", nullptr, 64, L"v%s %n %x %p %d"},
        {L"Error %d - %d %s", nullptr, &minusFive, 64, L"Error -5 - %d %s"},
        {L"100%% of %s", L"100%s", nullptr, 64, L"100% of 100%s"},  // a value is never read as a pattern
        {L"%", L"v", nullptr, 64, L"%"},
        {L"abc%sdef", L"XYZ", nullptr, 6, L"abcXY"},  // cut to the buffer
    };
    for (const Case& c : cases) {
        wchar_t text[64];
        EXPECT_STREQ(MessageFillText(c.pattern, c.value, c.number, text, c.chars), c.text) << vt::ToAnsi(c.pattern);
    }
}
