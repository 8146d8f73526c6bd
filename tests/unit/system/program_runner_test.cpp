// The parameters of a package program: its companion-file placeholders, and
// what stays as written; tables of real programs (vantor_test_helper.exe):
// one that the user cancels between two of them, one with an entry naming a
// downloaded item that is not at hand.
#include "system/program_runner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "test_support.h"

namespace {

TEST(ProgramParameters, PlaceholdersBecomeQuotedPathsWithBlanksAround) {
    char files[3][256] = {};
    std::strcpy(files[0], "C:\\Work\\one.dat");
    std::strcpy(files[1], "C:\\Work\\two words.dat");
    struct Case {
        const char* parameters;
        const wchar_t* expected;
    } cases[] = {
        {"/log $FILE1$ /q", L"/log  \"C:\\Work\\one.dat\"  /q"},
        {"$file2$", L" \"C:\\Work\\two words.dat\" "},
        {"$FiLe1$$FILE2$", L" \"C:\\Work\\one.dat\"  \"C:\\Work\\two words.dat\" "},
        {"$FILE3$", L" \"\" "},
        {"$FILE4$ $FILE1 $ FILE1$", L"$FILE4$ $FILE1 $ FILE1$"},
        {"", L""},
    };
    for (const Case& c : cases) {
        wchar_t text[512];
        ASSERT_TRUE(ProgramParametersBuild(c.parameters, files, text, 512)) << c.parameters;
        EXPECT_EQ(std::wstring(text), c.expected) << c.parameters;
    }
}

TEST(ProgramParameters, TextThatDoesNotFitIsRefused) {
    char files[3][256] = {};
    std::strcpy(files[0], "C:\\Work\\one.dat");
    wchar_t text[16];
    EXPECT_TRUE(ProgramParametersBuild("0123456789abcde", files, text, 16));
    EXPECT_FALSE(ProgramParametersBuild("0123456789abcdef", files, text, 16));
    EXPECT_FALSE(ProgramParametersBuild("$FILE1$", files, text, 16)) << "a path is never cut";
}

// The user's cancel, once the first program has shown it runs.
struct CancelWhenReady {
    InstallerState* state;
    std::wstring ready;
};

DWORD WINAPI CancelWhenReadyThread(void* context) {
    CancelWhenReady* c = static_cast<CancelWhenReady*>(context);
    if (vt::WaitForFile(c->ready)) c->state->CancelRequested = true;
    return 0;
}

// The second program of a table does not start once the user has cancelled
// during the first; the work folder is this run's own and must not exist.
TEST(ProgramTable, CancelBetweenProgramsStopsTheTable) {
    vt::TempFolder expand;
    ASSERT_TRUE(CopyFileW((vt::ProgramFolder() + L"\\vantor_test_helper.exe").c_str(), (expand / L"tool.exe").c_str(),
                          FALSE));
    std::unique_ptr<InstallerState> state(new InstallerState());
    InstallerStateInitialize(state.get());
    state->ErrorPopups = false;
    const std::string ready = vt::ToAnsi(expand.path()) + ".ready";
    const std::string report = vt::ToAnsi(expand.path()) + ".report";
    ExecEntry table[2] = {};
    std::strcpy(table[0].Program, "tool.exe");
    std::strcpy(table[0].Parameters, ("hold " + vt::ToAnsi(expand / L"held.txt") + " " + ready + " 3000").c_str());
    std::strcpy(table[1].Program, "tool.exe");
    std::strcpy(table[1].Parameters, ("report " + report + " 0 0").c_str());
    ProgramRunPlaces places = {state.get(), expand.path().c_str(), L"Scall", 147, nullptr};
    wchar_t workFolder[kPathChars];
    ASSERT_EQ(PreparePackagePrograms(table, 2, &places, workFolder), kProgramsDone);
    EXPECT_EQ(std::wstring(workFolder), expand.path() + L".Scall");
    wchar_t again[kPathChars];
    EXPECT_EQ(PreparePackagePrograms(table, 2, &places, again), kProgramsFolderFailed) << "the folder exists now";
    EXPECT_EQ(again[0], L'\0');

    CancelWhenReady cancel = {state.get(), vt::FromAnsi(ready)};
    HANDLE canceller = CreateThread(nullptr, 0, CancelWhenReadyThread, &cancel, 0, nullptr);
    ASSERT_NE(canceller, nullptr);
    int32_t failedEntry = 0;
    EXPECT_EQ(RunPackagePrograms(table, 2, &places, workFolder, &failedEntry), kProgramsCancelled);
    WaitForSingleObject(canceller, INFINITE);
    CloseHandle(canceller);
    EXPECT_EQ(failedEntry, 2);
    EXPECT_TRUE(vt::PathExists(vt::FromAnsi(ready))) << "the first program ran";
    EXPECT_FALSE(vt::PathExists(vt::FromAnsi(report))) << "the second did not";
    vt::RemoveTree(workFolder);
    DeleteFileW(vt::FromAnsi(ready).c_str());
}

// An entry that still names a downloaded item (the network step found no
// fetched, checked item for it) keeps its text while its companion files are
// copied, and at its turn it does not start: the programs before it ran, the
// table ends there.
TEST(ProgramTable, EntryNamingAnItemNotAtHandEndsTheTableAtItsTurn) {
    vt::TempFolder expand;
    ASSERT_TRUE(CopyFileW((vt::ProgramFolder() + L"\\vantor_test_helper.exe").c_str(), (expand / L"tool.exe").c_str(),
                          FALSE));
    ASSERT_TRUE(vt::WriteFileBytes(expand / L"side.dat", "side"));
    std::unique_ptr<InstallerState> state(new InstallerState());
    InstallerStateInitialize(state.get());
    state->ErrorPopups = false;
    const std::string first = vt::ToAnsi(expand.path()) + ".first";
    const std::string third = vt::ToAnsi(expand.path()) + ".third";
    ExecEntry table[3] = {};
    std::strcpy(table[0].Program, "tool.exe");
    std::strcpy(table[0].Parameters, ("report " + first + " 0 0").c_str());
    std::strcpy(table[1].Program, "fetched.exe/setup");
    std::strcpy(table[1].Files[0], "side.dat");
    std::strcpy(table[2].Program, "tool.exe");
    std::strcpy(table[2].Parameters, ("report " + third + " 0 0").c_str());
    ProgramRunPlaces places = {state.get(), expand.path().c_str(), L"Ecall", 149, nullptr};
    wchar_t workFolder[kPathChars];
    ASSERT_EQ(PreparePackagePrograms(table, 3, &places, workFolder), kProgramsDone);
    EXPECT_STREQ(table[1].Program, "fetched.exe/setup");
    EXPECT_EQ(vt::ReadFileBytes(std::wstring(workFolder) + L"\\side.dat"), "side");
    int32_t failedEntry = 0;
    EXPECT_EQ(RunPackagePrograms(table, 3, &places, workFolder, &failedEntry), kProgramNotStarted);
    EXPECT_EQ(failedEntry, 2);
    EXPECT_TRUE(vt::PathExists(vt::FromAnsi(first))) << "the program before it ran";
    EXPECT_FALSE(vt::PathExists(vt::FromAnsi(third))) << "the one after it did not";
    vt::RemoveTree(workFolder);
    DeleteFileW(vt::FromAnsi(first).c_str());
}

}  // namespace
