#include "app/command_options.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

TEST(CommandOptions, ArgumentsInAnyOrderAndLetterCase) {
    struct Case {
        const wchar_t* text;
        CommandOptionSet set;
        int32_t result;
        bool quiet, passive, noRestart, help;
        const wchar_t* folder;
        const wchar_t* log;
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
        EXPECT_EQ(o.Given, c.text[0] != L'\0');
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
    const std::wstring folder = L"C:\\" + std::wstring(kCommandValueChars, L'a');
    CommandOptions o;
    EXPECT_EQ(CommandOptionsParse((L"/dir=" + folder).c_str(), CommandOptionSet::Install, &o), kOptionsBad);
    EXPECT_EQ(o.Folder[0], L'\0');
    const std::wstring fits = L"C:\\" + std::wstring(kCommandValueChars - 4, L'a');
    EXPECT_EQ(CommandOptionsParse((L"/dir=" + fits).c_str(), CommandOptionSet::Install, &o), kOptionsFine);
    EXPECT_EQ(std::wstring(o.Folder), fits);
}

TEST(CommandOptions, FirstArgumentEndsAtABlankOutsideQuotes) {
    const wchar_t* plain = L"-UnInstall/{GUID} /quiet";
    EXPECT_EQ(std::wstring(CommandFirstArgumentEnd(plain)), L" /quiet");
    const wchar_t* quoted = L"\"-UnInstall/{G U}\" /passive";
    EXPECT_EQ(std::wstring(CommandFirstArgumentEnd(quoted)), L" /passive");
    EXPECT_EQ(std::wstring(CommandFirstArgumentEnd(L"-UnInstall/{GUID}")), L"");
}

TEST(CommandOptions, ExitCodes) {
    EXPECT_EQ(CommandExitCode(true, false, false), kExitSuccess);
    EXPECT_EQ(CommandExitCode(true, false, true), kExitRestartNeeded);
    EXPECT_EQ(CommandExitCode(false, true, false), kExitCancelled);
    EXPECT_EQ(CommandExitCode(false, true, true), kExitCancelled);
    EXPECT_EQ(CommandExitCode(false, false, false), kExitFailed);
    EXPECT_EQ(CommandExitCode(false, false, true), kExitFailed) << "a failure stays one with a restart pending";
}
