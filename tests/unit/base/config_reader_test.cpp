/*
 * Writes small ini files into a temporary folder and reads them back through the ConfigRead
 * functions, in their wide and narrow key forms. The tests fix the rules callers depend on: what
 * counts as a set switch, how long values are cut, and what a missing file or key gives. The
 * number parser and the builder of indexed key names are tested directly, without a file. Each
 * test makes its own folder, so none sees the file of another.
 */
#include "base/config_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

// Writes the bytes unchanged, which lets the UTF-16 test pass its raw text through the same
// function. It uses EXPECT because ASSERT can only be used in functions that return nothing; after
// a failed write the path is still returned.
std::wstring WriteIni(const vt::TempFolder& folder, const std::string& text) {
    std::wstring path = folder / L"Setup.ini";
    EXPECT_TRUE(vt::WriteFileBytes(path, text));
    return path;
}

}  // namespace

TEST(ConfigReader, ReadsTextSwitchesAndChoices) {
    vt::TempFolder folder;
    std::wstring ini = WriteIni(folder,
                                "[Vantor-Init]\r\n"
                                "InstOptSilentMode=0\r\n"
                                "InstOptLogfile=\r\n"
                                "InstName =   Hello World   \r\n"
                                "InstOsVer=7abc\r\n"
                                "[vantor-copy-base]\r\n"
                                "instcopybase=4\r\n");
    wchar_t value[280];
    // A switch written as "0" is on; an empty or absent one is off.
    EXPECT_TRUE(ConfigReadSwitch(ini.c_str(), VANTOR_SECTION_INIT, L"InstOptSilentMode", 8));
    // The key is present here but has no value, which must read the same as the key that does not
    // exist.
    EXPECT_FALSE(ConfigReadSwitch(ini.c_str(), VANTOR_SECTION_INIT, L"InstOptLogfile", 8));
    EXPECT_FALSE(ConfigReadSwitch(ini.c_str(), VANTOR_SECTION_INIT, L"NoSuchKey", 8));

    // Blanks on both sides of the value are dropped and the count leaves out the terminator:
    // `Hello World` gives 11.
    EXPECT_EQ(ConfigReadText(ini.c_str(), VANTOR_SECTION_INIT, L"InstName", value, 280), 11u);
    EXPECT_STREQ(value, L"Hello World");
    ConfigReadText(ini.c_str(), VANTOR_SECTION_INIT, L"InstOsVer", value, 8);
    // A choice is the first character of the value, so `7abc` counts as '7'.
    EXPECT_EQ(ConfigChoice(value), L'7');

    // Section and key names match regardless of case.
    ConfigReadText(ini.c_str(), VANTOR_SECTION_COPY_BASE, L"InstCopyBase", value, 8);
    EXPECT_STREQ(value, L"4");
    ConfigReadText(ini.c_str(), L"VANTOR-INIT", L"instname", value, 280);
    EXPECT_STREQ(value, L"Hello World");
}

TEST(ConfigReader, ValuesAreCutToTheBufferSize) {
    vt::TempFolder folder;
    std::string longValue(300, 'x');
    // Running through the alphabet makes each character differ from its neighbours, so a value
    // that starts or ends one place off is noticed.
    for (size_t i = 0; i < longValue.size(); ++i) longValue[i] = static_cast<char>('a' + i % 26);
    std::wstring ini = WriteIni(folder, "[Vantor-Init]\r\nLong=" + longValue + "\r\n");
    // The size includes the terminator: 4 gives 3 characters and 280 gives 279, while 560 is
    // enough for all 300.
    for (DWORD size : {4u, 8u, 16u, 280u, 560u}) {
        wchar_t value[560];
        DWORD n = ConfigReadText(ini.c_str(), VANTOR_SECTION_INIT, L"Long", value, size);
        size_t expected = size - 1 < longValue.size() ? size - 1 : longValue.size();
        EXPECT_EQ(n, expected) << size;
        EXPECT_EQ(vt::ToAnsi(value), longValue.substr(0, expected)) << size;
    }
}

TEST(ConfigReader, MissingFileAndIndexedKeys) {
    vt::TempFolder folder;
    // Starts with text in it, to show that a failed read empties the buffer and does not leave the
    // old value.
    wchar_t value[64] = L"junk";
    EXPECT_EQ(ConfigReadText((folder / L"absent.ini").c_str(), VANTOR_SECTION_INIT, L"Key", value, 64), 0u);
    EXPECT_STREQ(value, L"");
    EXPECT_EQ(ConfigReadText(nullptr, VANTOR_SECTION_INIT, L"Key", value, 64), 0u);

    // The number is padded by the pattern: 3 with `%02d` finds InstSkipName03, and 7 with `%03d`
    // finds Extd007.
    std::wstring ini = WriteIni(folder, "[Vantor-Skip-Opt]\r\nInstSkipName03=c.txt\r\nExtd007=seven\r\n");
    ConfigReadIndexed(ini.c_str(), VANTOR_SECTION_SKIP_OPT, L"InstSkipName%02d", 3, value, 64);
    EXPECT_STREQ(value, L"c.txt");
    ConfigReadIndexed(ini.c_str(), VANTOR_SECTION_SKIP_OPT, L"Extd%03d", 7, value, 64);
    EXPECT_STREQ(value, L"seven");
}

TEST(ConfigReader, NarrowKeyNamesReadAsTheirWideTwins) {
    vt::TempFolder folder;
    std::wstring ini = WriteIni(folder,
                                "[Vantor-Init]\r\n"
                                "InstName=Hello\r\n"
                                "InstOptSilentMode=0\r\n"
                                "InstSkipName07=seven\r\n");
    struct Case {
        const char* narrow;
        const wchar_t* wide;
        int index;  // -1: a plain key, else the index of a key pattern
    } cases[] = {
        {"InstName", L"InstName", -1},
        {"instname", L"instname", -1},
        {"InstOptSilentMode", L"InstOptSilentMode", -1},
        {"NoSuchKey", L"NoSuchKey", -1},
        {"", L"", -1},
        {"InstSkipName%02d", L"InstSkipName%02d", 7},
        {"InstSkipName%02d", L"InstSkipName%02d", 8},
    };
    for (const Case& c : cases) {
        // Both buffers start with the same junk, so if one form clears its buffer on a missing key
        // and the other does not, the comparison fails.
        wchar_t narrowValue[64] = L"junk";
        wchar_t wideValue[64] = L"junk";
        DWORD narrowChars = 0;
        DWORD wideChars = 0;
        if (c.index < 0) {
            narrowChars = ConfigReadText(ini.c_str(), VANTOR_SECTION_INIT, c.narrow, narrowValue, 64);
            wideChars = ConfigReadText(ini.c_str(), VANTOR_SECTION_INIT, c.wide, wideValue, 64);
            EXPECT_EQ(ConfigReadSwitch(ini.c_str(), VANTOR_SECTION_INIT, c.narrow, 8),
                      ConfigReadSwitch(ini.c_str(), VANTOR_SECTION_INIT, c.wide, 8))
                << c.narrow;
        } else {
            narrowChars = ConfigReadIndexed(ini.c_str(), VANTOR_SECTION_INIT, c.narrow, c.index, narrowValue, 64);
            wideChars = ConfigReadIndexed(ini.c_str(), VANTOR_SECTION_INIT, c.wide, c.index, wideValue, 64);
        }
        EXPECT_EQ(narrowChars, wideChars) << c.narrow;
        EXPECT_STREQ(narrowValue, wideValue) << c.narrow;
    }
    // The loop only shows that the two forms agree, and both could be wrong in the same way. These
    // last reads pin the narrow form to known values.
    wchar_t value[64];
    ConfigReadIndexed(ini.c_str(), VANTOR_SECTION_INIT, "InstSkipName%02d", 7, value, 64);
    EXPECT_STREQ(value, L"seven");
    EXPECT_TRUE(ConfigReadSwitch(ini.c_str(), VANTOR_SECTION_INIT, "InstOptSilentMode", 8));
}

TEST(ConfigReader, Utf16FileWithByteOrderMark) {
    vt::TempFolder folder;
    std::wstring text = L"\xFEFF[Vantor-Init]\r\nInstName=\x65E5\x672C\r\n";
    // Copies the memory of the wide text byte by byte. On Windows that is UTF-16 with the low byte
    // first, so the file starts with FF FE.
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    std::wstring ini = WriteIni(folder, bytes);
    wchar_t value[32];
    ConfigReadText(ini.c_str(), VANTOR_SECTION_INIT, L"InstName", value, 32);
    EXPECT_STREQ(value, L"\x65E5\x672C");
}

TEST(ConfigReader, NumberRule) {
    // `limit` is the largest number of digits read and `digits` is how many were used, leading
    // zeros included: `0123` gives 123 and 4. A blank or a sign in front stops the parse at once.
    // The digit count is what tells a real 0 (one digit) from no number (none).
    struct Case {
        const char* text;
        int limit;
        uint32_t value;
        int digits;
    } cases[] = {
        {"12ab", 4, 12, 2},     {"ab", 4, 0, 0},         {"123456", 4, 1234, 4}, {"0123", 4, 123, 4},
        {"12a", 4, 12, 2},      {" 12", 4, 0, 0},        {"-5", 4, 0, 0},        {"7", 0, 0, 0},
        {"7", -1, 0, 0},        {"", 3, 0, 0},           {"0", 1, 0, 1},
        // Ten digits wrap as unsigned 32-bit arithmetic does.
        {"4294967296", 10, 0, 10}, {"4294967295", 10, 4294967295u, 10},
    };
    for (const Case& c : cases) {
        // Starts at -1, a count no parse can give, so a call that leaves it unwritten shows up
        // even where 0 is expected.
        int digits = -1;
        EXPECT_EQ(ParseLeadingNumberA(c.text, c.limit, &digits), c.value) << c.text << " / " << c.limit;
        EXPECT_EQ(digits, c.digits) << c.text;
        std::wstring wide = vt::FromAnsi(c.text);
        EXPECT_EQ(ParseLeadingNumber(wide.c_str(), c.limit, &digits), c.value) << c.text;
        EXPECT_EQ(digits, c.digits) << c.text;
    }
    // The digit count is optional; null means the caller does not want it.
    EXPECT_EQ(ParseLeadingNumber(L"42", 3, nullptr), 42u);
}

// Key names of indexed families are built by hand, whatever the pattern holds.
TEST(ConfigReader, IndexedKeyNames) {
    // `chars` is the buffer size with the terminator: 6 places turn `Extd004` into `Extd0`. The
    // width in a pattern is a minimum, so 123 under `%02d` keeps its three digits.
    struct Case {
        const wchar_t* pattern;
        int index;
        int chars;
        const wchar_t* key;
    } const cases[] = {
        {L"InstSkipName%02d", 3, 64, L"InstSkipName03"},
        {L"PatchFile%03d-MoveNext", 12, 64, L"PatchFile012-MoveNext"},
        {L"Locale_Comp%d", 5, 64, L"Locale_Comp5"},
        {L"SetRegistB%02d", 123, 64, L"SetRegistB123"},
        {L"Key%n%s%x", 1, 64, L"Key%n%s%x"},          // nothing else is a placeholder
        {L"%02d%02d", 7, 64, L"0707"},
        {L"Extd%03d", 4, 6, L"Extd0"},                 // cut to the buffer
    };
    for (const Case& c : cases) {
        wchar_t key[64];
        ConfigIndexedKey(c.pattern, c.index, key, c.chars);
        EXPECT_STREQ(key, c.key) << vt::ToAnsi(c.pattern);
    }
}
