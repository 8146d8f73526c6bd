// The bitness decision with the facts of each kind of system, the final
// rules that choose the file set, the relaunch command line and the child's
// test of the work prefix it names. The 32-bit-only system, which this Wine
// prefix is not, is covered here through its facts.
#include "checks/bitness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The four values after the label are the facts handed in, the rest what must come out. A base of
// 0 marks a 32-bit main set and L'1' a 64-bit one.
struct DecisionCase {
    const char* label;
    bool isWow64;
    int32_t module;
    wchar_t rule;
    wchar_t base;
    BitnessStep step;
    int32_t target;  // BitnessChoice after the decision
    int32_t chosenBase;
    int32_t user;
};

// Rules 1 and 2 settle the step alone and leave all three choices unset, even when the program is
// switched. Rule 3 records target and base. Rule 4 records the base and leaves the user's slot to
// BitnessTakeUserChoice, except on 32-bit Windows, where nobody is asked and kChoose32 is put in
// at once.
TEST(BitnessDecide, EachRuleOnEachSystem) {
    constexpr int32_t u = kBitnessUnset;
    const DecisionCase cases[] = {
        // "1": 32-bit Windows only.
        {"32-only, 32-bit program on 64-bit Windows", true, kModule32Bit, L'1', 0, BitnessStep::Refuse32Only, u, u, u},
        {"32-only, 64-bit program (WOW64 answers no)", false, kModule64Bit, L'1', 0, BitnessStep::GoOn, u, u, u},
        {"32-only on 32-bit Windows", false, kModule32Bit, L'1', 0, BitnessStep::GoOn, u, u, u},
        // "2": 64-bit install only.
        {"64-only on 32-bit Windows", false, kModule32Bit, L'2', 0, BitnessStep::Refuse64Only, u, u, u},
        {"64-only, 32-bit program on 64-bit Windows", true, kModule32Bit, L'2', 0, BitnessStep::Switch, u, u, u},
        {"64-only, 64-bit program", false, kModule64Bit, L'2', 0, BitnessStep::GoOn, u, u, u},
        // "3": automatic.
        {"automatic, 32-bit program on 64-bit Windows", true, kModule32Bit, L'3', 0, BitnessStep::Switch,
         kTargetGave64, kBase32, u},
        {"automatic on 32-bit Windows, 64-bit main set", false, kModule32Bit, L'3', L'1', BitnessStep::GoOn,
         kTargetGave32, kBase64, u},
        {"automatic, 64-bit program", false, kModule64Bit, L'3', L'1', BitnessStep::GoOn, kTargetGave64, kBase64, u},
        // "4": the user chooses on 64-bit Windows.
        {"user chooses on 64-bit Windows", true, kModule32Bit, L'4', 0, BitnessStep::AskUser, u, kBase32, u},
        {"user chooses, 64-bit program", false, kModule64Bit, L'4', L'1', BitnessStep::AskUser, u, kBase64, u},
        {"user chooses on 32-bit Windows: no dialog", false, kModule32Bit, L'4', L'1', BitnessStep::GoOn, u, kBase64,
         kChoose32},
        // Anything else: no rule.
        {"no rule", true, kModule32Bit, L'9', L'1', BitnessStep::GoOn, u, u, u},
        {"empty rule", true, kModule32Bit, 0, 0, BitnessStep::GoOn, u, u, u},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.label);
        int32_t choice[3] = {u, u, u};
        const BitnessFacts facts = {c.isWow64, c.module, c.rule, c.base};
        EXPECT_EQ(BitnessDecide(facts, choice), c.step);
        EXPECT_EQ(choice[kBitnessTarget], c.target);
        EXPECT_EQ(choice[kBitnessBase], c.chosenBase);
        EXPECT_EQ(choice[kBitnessUserChoice], c.user);
    }
}

// The step follows from the running program and the alternate set from the main set. With a 32-bit
// main set, kChoose64 makes a 32-bit program switch and take the alternate set; with a 64-bit main
// set, kChoose32 lets it stay but also takes the alternate set.
TEST(BitnessDecide, TheUsersAnswer) {
    const struct {
        int32_t module;
        wchar_t base;
        int32_t answer;
        BitnessStep step;
        bool alternate;
    } cases[] = {
        {kModule32Bit, 0, kChoose32, BitnessStep::GoOn, false},
        {kModule32Bit, 0, kChoose64, BitnessStep::Switch, true},
        // Both with a 32-bit main set stay in the 32-bit program and install both sets.
        {kModule32Bit, 0, kChooseBoth, BitnessStep::GoOn, false},
        {kModule32Bit, L'1', kChooseBoth, BitnessStep::Switch, false},
        {kModule32Bit, L'1', kChoose32, BitnessStep::GoOn, true},
        {kModule64Bit, 0, kChoose64, BitnessStep::GoOn, true},
        // An answer outside the three counts as the first.
        {kModule32Bit, 0, 7, BitnessStep::GoOn, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.module << " " << static_cast<int>(c.base) << " " << c.answer);
        int32_t choice[3] = {kBitnessUnset, kBitnessUnset, kBitnessUnset};
        // A 32-bit program counts as running under WOW64 here, since on 32-bit Windows rule 4 goes
        // on without asking.
        const BitnessFacts facts = {c.module == kModule32Bit, c.module, L'4', c.base};
        // This call has to come first: it puts the base into choice, and BitnessUsesAlternateSet
        // needs it there beside the user's answer.
        ASSERT_EQ(BitnessDecide(facts, choice), BitnessStep::AskUser);
        EXPECT_EQ(BitnessTakeUserChoice(facts, c.answer, choice), c.step);
        EXPECT_EQ(BitnessUsesAlternateSet(choice), c.alternate);
    }
    // Nobody to ask: the edition of the main set.
    EXPECT_EQ(BitnessDefaultChoice({true, kModule32Bit, L'4', 0}), kChoose32);
    EXPECT_EQ(BitnessDefaultChoice({true, kModule32Bit, L'4', L'1'}), kChoose64);
}

// The alternate set is used when the wanted edition is not that of the main set. The target says
// what is wanted; where it is 9 the user's choice does. kChooseBoth keeps the main set, and so
// does a row in which nothing is decided.
TEST(BitnessUsesAlternateSet, FinalRules) {
    const struct {
        int32_t target, base, user;
        bool alternate;
    } cases[] = {
        {kTargetGave32, kBase64, 9, true},  {kTargetGave32, kBase32, 9, false}, {kTargetGave64, kBase32, 9, true},
        {kTargetGave64, kBase64, 9, false}, {9, kBase64, kChoose32, true},     {9, kBase32, kChoose64, true},
        {9, kBase32, kChooseBoth, false},   {9, 9, 9, false},
    };
    for (const auto& c : cases) {
        const int32_t choice[3] = {c.target, c.base, c.user};
        EXPECT_EQ(BitnessUsesAlternateSet(choice), c.alternate) << c.target << c.base << c.user;
    }
}

// The three choices are single digits at 12, 14 and 16 in array order, and the prefix runs from 18
// to the first slash. One character after the slash comes a number padded to 12 digits, then one
// more character and the log path, which therefore starts at slash + 2 + 12 + 1 = slash + 15.
TEST(BitnessFormatRelaunchLine, FieldsAtTheirPositions) {
    // Three different digits, so that swapped places would show.
    const int32_t choice[3] = {3, 1, 9};
    char line[kRelaunchLineBytes];
    ASSERT_TRUE(BitnessFormatRelaunchLine(choice, L"C:\\users\\me\\Temp\\Vnt1A2B.tmp", 5120,
                                          L"C:\\users\\me\\Temp\\Vnt1A2B.tmp.Vantor.Log", line, sizeof(line)));
    const std::string text = line;
    EXPECT_EQ(text.substr(0, 11), "INST-RELOAD");
    EXPECT_EQ(text[12], '3');
    EXPECT_EQ(text[14], '1');
    EXPECT_EQ(text[16], '9');
    const size_t slash = text.find('/', 18);
    EXPECT_EQ(text.substr(18, slash - 18), "C:\\users\\me\\Temp\\Vnt1A2B.tmp");
    EXPECT_EQ(text.substr(slash + 2, 12), "000000005120");
    EXPECT_EQ(text.substr(slash + 15), "C:\\users\\me\\Temp\\Vnt1A2B.tmp.Vantor.Log");

    // What the child cannot read back is never sent.
    EXPECT_FALSE(BitnessFormatRelaunchLine(choice, L"C:\\a/b\\Vnt1.tmp", 1, L"C:\\log.txt", line, sizeof(line)));
    // A slash inside the prefix would end that field early for the reader, so the line is refused
    // and the buffer emptied.
    EXPECT_EQ(line[0], '\0');
    // 3 and 260 characters make a log path of 263, which is refused as too long.
    const std::wstring longLog = L"C:\\" + std::wstring(260, L'l');
    EXPECT_FALSE(BitnessFormatRelaunchLine(choice, L"C:\\Vnt1.tmp", 1, longLog.c_str(), line, sizeof(line)));
}

// The prefix must lie directly in the temporary folder, letter case aside, and be named Vnt, hex
// digits and .tmp; four digits pass, five do not. The program must be that prefix, a dot and at
// least one more character, the form BitnessSiblingPath builds.
TEST(BitnessRelaunchPrefixAccepted, OnlyThisRunsPrefixInTheTemporaryFolder) {
    const wchar_t temp[] = L"C:\\users\\me\\Temp\\";
    const struct {
        const wchar_t* prefix;
        const wchar_t* program;
        bool accepted;
    } cases[] = {
        {L"C:\\users\\me\\Temp\\Vnt1A2B.tmp", L"C:\\users\\me\\Temp\\Vnt1A2B.tmp.setup.exe", true},
        {L"c:\\Users\\Me\\temp\\Vnt1a2b.TMP", L"C:\\users\\me\\Temp\\Vnt1A2B.tmp.setup.exe", true},
        // Another folder, a folder below the temporary one, a name that is no prefix.
        {L"D:\\elsewhere\\Vnt1A2B.tmp", L"D:\\elsewhere\\Vnt1A2B.tmp.setup.exe", false},
        {L"C:\\users\\me\\Temp\\sub\\Vnt1A2B.tmp", L"C:\\users\\me\\Temp\\sub\\Vnt1A2B.tmp.setup.exe", false},
        {L"C:\\users\\me\\Temp\\..\\Vnt1A2B.tmp", L"C:\\users\\me\\Temp\\..\\Vnt1A2B.tmp.setup.exe", false},
        {L"C:\\users\\me\\Temp\\Setup.tmp", L"C:\\users\\me\\Temp\\Setup.tmp.setup.exe", false},
        {L"C:\\users\\me\\Temp\\Vnt12345.tmp", L"C:\\users\\me\\Temp\\Vnt12345.tmp.setup.exe", false},
        // A prefix of the temporary folder this program was not written beside.
        {L"C:\\users\\me\\Temp\\Vnt1A2B.tmp", L"C:\\users\\me\\Temp\\Vnt9999.tmp.setup.exe", false},
        {L"C:\\users\\me\\Temp\\Vnt1A2B.tmp", L"C:\\Program Files\\Vantor\\setup.exe", false},
        {L"C:\\users\\me\\Temp\\Vnt1A2B.tmp", L"C:\\users\\me\\Temp\\Vnt1A2B.tmp.", false},
        {L"", L"C:\\users\\me\\Temp\\Vnt1A2B.tmp.setup.exe", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BitnessRelaunchPrefixAccepted(c.prefix, temp, c.program), c.accepted)
            << testing::PrintToString(std::wstring(c.prefix)) << " " << testing::PrintToString(std::wstring(c.program));
    }
}

// The result is the prefix, a dot and the file name of the second path, whose folder is dropped.
// An empty prefix fails, and so does a result larger than the buffer: 13 + 1 + 300 characters do
// not go into 280.
TEST(BitnessSiblingPath, AWorkItemOfThePrefix) {
    wchar_t path[280];
    ASSERT_TRUE(BitnessSiblingPath(L"C:\\T\\Vnt1.tmp", L"D:\\dl\\setup.exe", path, 280));
    EXPECT_EQ(std::wstring(path), L"C:\\T\\Vnt1.tmp.setup.exe");
    EXPECT_FALSE(BitnessSiblingPath(L"", L"D:\\dl\\setup.exe", path, 280));
    EXPECT_FALSE(BitnessSiblingPath(L"C:\\T\\Vnt1.tmp", (L"D:\\" + std::wstring(300, L's')).c_str(), path, 280));
}

}  // namespace

#include "checks/locale_resources.h"
#include "test_support.h"

namespace {

// An id is one character counted up from "0", so language 10 is the colon: 0x30 + 10 = 0x3A. The
// result is the number in the matching key's name, and gaps do not end the search: Locale_Id4 is
// found without 2 and 3. With no match the result is 1 if Locale_Id1 exists, otherwise 0.
TEST(LocaleChooseVariant, ByTheUsersLanguageOrTheFirst) {
    const struct {
        const char* ids;   // [LocaleSetup] lines
        int32_t language;
        int variant;
        bool matched;
    } cases[] = {
        {"Locale_Id1=1\r\nLocale_Id2=7\r\nLocale_Id3=2\r\n", 2, 3, true},
        {"Locale_Id1=1\r\nLocale_Id4=:\r\n", 10, 4, true},              // Spanish is ":"
        {"Locale_Id1=1\r\nLocale_Id2=7\r\n", 8, 1, false},              // none matches: the first
        {"Locale_Id1=1\r\nLocale_Id2=7\r\n", 0, 1, false},              // no language known
        {"Locale_Id2=7\r\n", 8, 0, false},                              // no first variant: none
        {"", 1, 0, false},
    };
    for (const auto& c : cases) {
        vt::TempFolder folder;
        const std::wstring config = folder / L"Setup.ini";
        ASSERT_TRUE(vt::WriteFileBytes(config, std::string("[LocaleSetup]\r\n") + c.ids));
        // Starts as the opposite of the expected value, so a call that leaves it alone fails the
        // check.
        bool matched = !c.matched;
        EXPECT_EQ(LocaleChooseVariant(config.c_str(), c.language, &matched), c.variant) << c.ids << c.language;
        EXPECT_EQ(matched, c.matched) << c.ids << c.language;
    }
}

}  // namespace
