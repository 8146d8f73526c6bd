/*
 * Checks how the start of a command line selects a RunMode, and how two of the modes take their
 * arguments apart. RelaunchParseArguments cuts its text at fixed positions and reports which part
 * is too short. LocaleLayoutCatalogPath takes whatever stands between quotes. Each test runs a
 * table or a few literal lines and needs no files.
 */
#include "app/run_mode.h"

#include <gtest/gtest.h>

#include <string>

TEST(RunMode, KeywordTable) {
    struct Case {
        const char* text;
        RunMode mode;
    } cases[] = {
        {"", RunMode::NormalInstall},
        {"-S Code Signing", RunMode::CodeSigning},
        {"-D DLL_Inspect x/ y", RunMode::DllInspect},
        {"LOCALET-LAYOUT \"c:\\cat.txt\"", RunMode::LocaleLayout},
        // Only the first 12 characters count: the 13th and 14th may differ.
        {"LOCALET-LAYOXX \"c:\\cat.txt\"", RunMode::LocaleLayout},
        {"LOCALET-LAYX", RunMode::Other},
        {"TEST-LAYOUT", RunMode::TestLayout},
        {"TEST-LAYOUTS", RunMode::TestLayout},
        {"INST-RELOAD 1 2 3 C:\\x/ 000000000001 C:\\log", RunMode::Relaunch},
        {"-UnInstall/{GUID}", RunMode::Uninstall},
        {"-UnInstallReg/{GUID}", RunMode::Uninstall},
        {"-uninstall/{GUID}", RunMode::Other},
        {"/?", RunMode::Other},
        {"test-layout", RunMode::Other},
    };
    // The keyword is compared as a prefix and with its letter case: `TEST-LAYOUTS` still matches,
    // `test-layout` does not.
    for (const Case& c : cases) EXPECT_EQ(RunModeOfCommand(c.text), c.mode) << c.text;
}

TEST(RunMode, RelaunchFieldsAreSplitByPosition) {
    RelaunchArguments a;
    // Counted from 0, the three digits stand at 12, 14 and 16 and the path starts at 18. The path
    // runs up to the "/", which is dropped; twelve digits and the log path follow, each after a
    // blank.
    ASSERT_EQ(RelaunchParseArguments("INST-RELOAD 1 2 3 C:\\TEMP\\Vnt1A.tmp/ 000000004096 C:\\TEMP\\Log1.Vantor.Log", &a), 0);
    EXPECT_EQ(a.BitnessChoice[0], 1);
    EXPECT_EQ(a.BitnessChoice[1], 2);
    EXPECT_EQ(a.BitnessChoice[2], 3);
    EXPECT_STREQ(a.WorkPrefixText, "C:\\TEMP\\Vnt1A.tmp");
    EXPECT_STREQ(a.NumberText, "000000004096");
    EXPECT_STREQ(a.LogPathText, "C:\\TEMP\\Log1.Vantor.Log");
}

TEST(RunMode, RelaunchRefusals) {
    // The rows sit on both sides of each limit: the prefix and the log path need at least 5
    // characters and the number needs 12. `C:\xy` and `C:\lo` are the shortest that pass.
    struct Case {
        const char* text;
        int32_t status;
    } cases[] = {
        {"INST-RELOAD 1 2 3 C:\\x/ 000000000001 C:\\log", kStatusRelaunchPrefixBad},          // prefix of 4
        {"INST-RELOAD 1 2 3 C:\\xy 000000000001 C:\\log", kStatusRelaunchPrefixBad},          // no "/"
        {"INST-RELOAD 1 2 3", kStatusRelaunchPrefixBad},                                      // nothing after
        {"INST-RELOAD", kStatusRelaunchPrefixBad},
        {"INST-RELOAD 1 2 3 C:\\xy/ 00000000001 C:\\log", kStatusRelaunchFieldsShort},        // 11 digits
        {"INST-RELOAD 1 2 3 C:\\xy/ 000000000001 C:\\l", kStatusRelaunchFieldsShort},         // log path of 4
        {"INST-RELOAD 1 2 3 C:\\xy/", kStatusRelaunchFieldsShort},                            // ends at the "/"
        {"INST-RELOAD 1 2 3 C:\\xy/ 000000000001 C:\\lo", 0},
    };
    for (const Case& c : cases) {
        RelaunchArguments a;
        EXPECT_EQ(RelaunchParseArguments(c.text, &a), c.status) << c.text;
    }
}

TEST(RunMode, RelaunchDigitsAreTakenAsTheyStand) {
    RelaunchArguments a;
    // The result is ignored because the text stops after the digits, a form refused in the test
    // above. The digits must be stored all the same, and without a range check: 'x' gives 120 - 48
    // = 72.
    RelaunchParseArguments("INST-RELOAD 9 0 x", &a);
    EXPECT_EQ(a.BitnessChoice[0], 9);
    EXPECT_EQ(a.BitnessChoice[1], 0);
    EXPECT_EQ(a.BitnessChoice[2], 'x' - '0');
}

// The path runs from the first quote to the next one, or to the end of the line when the quote is
// never closed. Without a quote it is empty.
TEST(RunMode, LocaleLayoutCatalogPathIsTheQuotedText) {
    struct Case {
        const wchar_t* line;
        const wchar_t* path;
    } cases[] = {
        {L"LOCALET-LAYOUT \"C:\\cat\\msg.txt\" rest", L"C:\\cat\\msg.txt"},
        {L"LOCALET-LAYOUT C:\\cat\\msg.txt", L""},
        {L"LOCALET-LAYOUT \"C:\\open", L"C:\\open"},
        {L"LOCALET-LAYOUT \"\"", L""},
    };
    for (const Case& c : cases) {
        wchar_t path[280];
        LocaleLayoutCatalogPath(c.line, path, 280);
        EXPECT_STREQ(path, c.path);
    }
    // Five places hold four characters and the terminator, so `abcdefgh` is cut to `abcd`.
    wchar_t small[5];
    LocaleLayoutCatalogPath(L"x \"abcdefgh\"", small, 5);
    EXPECT_STREQ(small, L"abcd");
}
