/*
 * Runs fixed command lines through CommandOptionsParse and compares every field of the resulting
 * CommandOptions with a table. The same record is then turned back into text by
 * CommandOptionsFormat and parsed again, which ties the two functions to one syntax. The remaining
 * tests check where a first argument ends and which exit code follows from an outcome. No state is
 * shared between the tests.
 */
#include "app/command_options.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "test_support.h"

TEST(CommandOptions, ArgumentsInAnyOrderAndLetterCase) {
    struct Case {
        const wchar_t* text;
        // Decides which arguments are legal: `/dir=` is taken for Install and refused for
        // Uninstall.
        CommandOptionSet set;
        int32_t result;
        bool quiet, passive, noRestart, help;
        const wchar_t* folder;
        const wchar_t* log;
        // The first refused argument exactly as typed, so `/quiet /bogus /S` gives `/bogus` and
        // not `/S`.
        const wchar_t* bad;
    } cases[] = {
        {L"", CommandOptionSet::Install, kOptionsFine, false, false, false, false, L"", L"", L""},
        {L"/quiet", CommandOptionSet::Install, kOptionsFine, true, false, false, false, L"", L"", L""},
        {L"  /QUIET\t/NoRestart ", CommandOptionSet::Install, kOptionsFine, true, false, true, false, L"", L"", L""},
        {L"/passive /?", CommandOptionSet::Install, kOptionsFine, false, true, false, true, L"", L"", L""},
        {L"/Help", CommandOptionSet::Install, kOptionsFine, false, false, false, true, L"", L"", L""},
        // A quoted part keeps its blanks; the quotes go; a backslash is plain.
        {L"/dir=\"C:\\My Place\\\" /log=\"C:\\logs\\x.log\"", CommandOptionSet::Install, kOptionsFine, false, false,
         false, false, L"C:\\My Place\\", L"C:\\logs\\x.log", L""},
        {L"\"/DIR=C:\\My Place\" /quiet", CommandOptionSet::Install, kOptionsFine, true, false, false, false,
         L"C:\\My Place", L"", L""},
        // Anything else is a bad option, and the first one is named.
        {L"/quiet /bogus /S", CommandOptionSet::Install, kOptionsBad, true, false, false, false, L"", L"", L"/bogus"},
        {L"--help", CommandOptionSet::Install, kOptionsBad, false, false, false, false, L"", L"", L"--help"},
        {L"/quieter", CommandOptionSet::Install, kOptionsBad, false, false, false, false, L"", L"", L"/quieter"},
        {L"/dir=", CommandOptionSet::Install, kOptionsBad, false, false, false, false, L"", L"", L"/dir="},
        {L"/D=C:\\X", CommandOptionSet::Install, kOptionsBad, false, false, false, false, L"", L"", L"/D=C:\\X"},
        // The uninstaller takes no folder.
        {L"/quiet /dir=C:\\X", CommandOptionSet::Uninstall, kOptionsBad, true, false, false, false, L"", L"",
         L"/dir=C:\\X"},
        {L"/passive /log=C:\\u.log", CommandOptionSet::Uninstall, kOptionsFine, false, true, false, false, L"",
         L"C:\\u.log", L""},
    };
    for (const Case& c : cases) {
        CommandOptions o;
        SCOPED_TRACE(vt::ToAnsi(c.text));
        EXPECT_EQ(CommandOptionsParse(c.text, c.set, &o), c.result);
        // Given depends on the text alone: `--help` is refused and still counts as given, while
        // the empty line does not.
        EXPECT_EQ(o.Given, c.text[0] != L'\0');
        // Switches read before a refused argument stay set, which is why `/quiet /bogus /S`
        // expects Quiet together with kOptionsBad.
        EXPECT_EQ(o.Quiet, c.quiet);
        EXPECT_EQ(o.Passive, c.passive);
        EXPECT_EQ(o.NoRestart, c.noRestart);
        EXPECT_EQ(o.Help, c.help);
        EXPECT_EQ(std::wstring(o.Folder), c.folder);
        EXPECT_EQ(std::wstring(o.LogPath), c.log);
        EXPECT_EQ(std::wstring(o.BadArgument), c.bad);
    }
}

TEST(CommandOptions, AValueTooLongForItsBufferIsRefusedNotCut) {
    // With the three characters of the drive root this is kCommandValueChars + 3 long, so it
    // cannot fit.
    const std::wstring folder = L"C:\\" + std::wstring(kCommandValueChars, L'a');
    CommandOptions o;
    EXPECT_EQ(CommandOptionsParse((L"/dir=" + folder).c_str(), CommandOptionSet::Install, &o), kOptionsBad);
    // A refused folder leaves the field empty, so no shortened path can be taken for the one that
    // was asked for.
    EXPECT_EQ(o.Folder[0], L'\0');
    // The longest value that is accepted: 3 + (kCommandValueChars - 4) is one less than the limit,
    // which leaves a place for the terminator.
    const std::wstring fits = L"C:\\" + std::wstring(kCommandValueChars - 4, L'a');
    EXPECT_EQ(CommandOptionsParse((L"/dir=" + fits).c_str(), CommandOptionSet::Install, &o), kOptionsFine);
    EXPECT_EQ(std::wstring(o.Folder), fits);
}

TEST(CommandOptions, FirstArgumentEndsAtABlankOutsideQuotes) {
    const wchar_t* plain = L"-UnInstall/{GUID} /quiet";
    // The returned pointer stands on the blank itself, so the rest of the line still begins with
    // it.
    EXPECT_EQ(std::wstring(CommandFirstArgumentEnd(plain)), L" /quiet");
    // The blank in `{G U}` lies inside quotes and does not end the argument.
    const wchar_t* quoted = L"\"-UnInstall/{G U}\" /passive";
    EXPECT_EQ(std::wstring(CommandFirstArgumentEnd(quoted)), L" /passive");
    // Without a blank the end is the terminator, which reads as an empty rest.
    EXPECT_EQ(std::wstring(CommandFirstArgumentEnd(L"-UnInstall/{GUID}")), L"");
}

TEST(CommandOptions, ExitCodes) {
    // The flags stand for success, cancellation and a pending restart, in that order. The restart
    // flag changes the code of a success only.
    EXPECT_EQ(CommandExitCode(true, false, false), kExitSuccess);
    EXPECT_EQ(CommandExitCode(true, false, true), kExitRestartNeeded);
    EXPECT_EQ(CommandExitCode(false, true, false), kExitCancelled);
    EXPECT_EQ(CommandExitCode(false, true, true), kExitCancelled);
    EXPECT_EQ(CommandExitCode(false, false, false), kExitFailed);
    EXPECT_EQ(CommandExitCode(false, false, true), kExitFailed) << "a failure stays one with a restart pending";
}

// The text a 32-bit parent hands its 64-bit child reads back to the same
// options; a value no path can hold, or a text without room, is refused.
TEST(CommandOptions, FormattedOptionsReadBackTheSame) {
    struct Case {
        const wchar_t* text;
        // The order is fixed whatever the input order was: switches, folder, log path. A value is
        // quoted together with its option name, and each part but the log path, which comes last,
        // is followed by a blank.
        const wchar_t* formatted;
    } cases[] = {
        {L"/quiet", L"/quiet "},
        {L"/passive /norestart", L"/passive /norestart "},
        {L"/log=\"C:\\my logs\\a.log\" /QUIET /dir=\"C:\\My Place\\\"",
         L"/quiet \"/dir=C:\\My Place\\\" \"/log=C:\\my logs\\a.log\""},
        {L"/dir=D:\\App", L"\"/dir=D:\\App\" "},
    };
    for (const Case& c : cases) {
        CommandOptions parsed = {};
        ASSERT_EQ(CommandOptionsParse(c.text, CommandOptionSet::Install, &parsed), kOptionsFine);
        wchar_t text[kCommandOptionsTextChars];
        ASSERT_TRUE(CommandOptionsFormat(parsed, text, kCommandOptionsTextChars));
        EXPECT_EQ(std::wstring(text), std::wstring(c.formatted));
        CommandOptions again = {};
        // Parsing the formatted text must succeed by itself; comparing the text alone would not
        // show that the parser accepts this way of quoting.
        ASSERT_EQ(CommandOptionsParse(text, CommandOptionSet::Install, &again), kOptionsFine);
        EXPECT_EQ(again.Quiet, parsed.Quiet);
        EXPECT_EQ(again.Passive, parsed.Passive);
        EXPECT_EQ(again.NoRestart, parsed.NoRestart);
        EXPECT_EQ(std::wstring(again.Folder), std::wstring(parsed.Folder));
        EXPECT_EQ(std::wstring(again.LogPath), std::wstring(parsed.LogPath));
        EXPECT_TRUE(again.Given);
    }

    // The record is filled by hand because the parser drops quotes. A quote inside the folder
    // would end the quoted part early on reading back, so formatting refuses it and leaves an
    // empty text.
    CommandOptions quoted = {};
    std::wcscpy(quoted.Folder, L"C:\\a\"b");
    wchar_t text[kCommandOptionsTextChars];
    EXPECT_FALSE(CommandOptionsFormat(quoted, text, kCommandOptionsTextChars));
    EXPECT_EQ(text[0], L'\0');
    CommandOptions quiet = {};
    quiet.Quiet = true;
    EXPECT_FALSE(CommandOptionsFormat(quiet, text, 7)) << "\"/quiet \" and its end need 8";
    EXPECT_TRUE(CommandOptionsFormat(quiet, text, 8));
}
