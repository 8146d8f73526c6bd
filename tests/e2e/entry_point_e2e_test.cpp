// The installer program started as its own process: run modes, the relaunch
// hand-over with a real named event, the service mode "-D", and the clean-up
// of the work files at the end of every run.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const wchar_t kRelaunchEvent[] = L"Global\\599F13F1-E0B8-1cfc-25BA-656F395B95D0";

std::wstring InstallerPath() { return vt::ProgramFolder() + L"\\..\\bin\\" VANTOR_INSTALLER_NAME; }

std::wstring TempFolderPath() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return temp;
}

// Names of the work-prefix files ("Vnt*.tmp") in the temporary folder.
std::set<std::wstring> WorkPrefixFiles() {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((TempFolderPath() + L"Vnt*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.insert(entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

}  // namespace

TEST(EntryPoint, BareProgramHasNoPackageAndCleansUp) {
    std::set<std::wstring> before = WorkPrefixFiles();
    // Without a configuration item every run that unpacks ends with 101.
    for (const wchar_t* line : {L"", L"/?", L"TEST-LAYOUT", L"LOCALET-LAYOUT \"C:\\none.txt\""}) {
        EXPECT_EQ(vt::RunProcess(InstallerPath(), line), 101) << line;
    }
    EXPECT_EQ(WorkPrefixFiles(), before) << "a work prefix file was left behind";
}

TEST(EntryPoint, UninstallModeLeavesNoWorkPrefix) {
    std::set<std::wstring> before = WorkPrefixFiles();
    EXPECT_EQ(vt::RunProcess(InstallerPath(), L"-UnInstall/{00000000-0000-0000-0000-000000000000}"), 0);
    EXPECT_EQ(WorkPrefixFiles(), before);
}

TEST(EntryPoint, RelaunchArgumentErrors) {
    struct Case {
        const wchar_t* line;
        long exitCode;
    } cases[] = {
        {L"INST-RELOAD 1 2 3 C:\\x/ 000000000001 C:\\log.txt", 2001},
        {L"INST-RELOAD 1 2 3 C:\\temp\\Vnt1.tmp 000000000001 C:\\log.txt", 2001},
        {L"INST-RELOAD 1 2 3 C:\\temp\\Vnt1.tmp/ 00000000001 C:\\log.txt", 2002},
        {L"INST-RELOAD 1 2 3 C:\\temp\\Vnt1.tmp/ 000000000001 C:\\l", 2002},
        // Well formed, but no parent created the event.
        {L"INST-RELOAD 1 2 3 C:\\temp\\Vnt1.tmp/ 000000000001 C:\\log.txt", 2003},
    };
    for (const Case& c : cases) EXPECT_EQ(vt::RunProcess(InstallerPath(), c.line), c.exitCode) << c.line;
}

TEST(EntryPoint, RelaunchChildSignalsParentAndTakesOverWorkFiles) {
    vt::TempFolder folder;
    // The parent's work prefix and two of its work files.
    const std::wstring prefix = folder / L"Vnt77.tmp";
    ASSERT_TRUE(vt::WriteFileBytes(prefix, ""));
    ASSERT_TRUE(vt::WriteFileBytes(prefix + L".InsPm.dat", "payload"));
    ASSERT_TRUE(vt::WriteFileBytes(prefix + L".gif1.gif", "GIF89a"));

    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kRelaunchEvent);
    ASSERT_NE(event, nullptr);
    std::wstring line = L"INST-RELOAD 1 2 3 " + prefix + L"/ 000000004096 " + (folder / L"parent.Vantor.Log");
    HANDLE child = vt::StartProcess(InstallerPath(), line);
    ASSERT_NE(child, nullptr);

    EXPECT_EQ(WaitForSingleObject(event, 20000), WAIT_OBJECT_0) << "the child never signalled";
    ASSERT_EQ(WaitForSingleObject(child, 20000), WAIT_OBJECT_0);
    DWORD exitCode = 99;
    GetExitCodeProcess(child, &exitCode);
    CloseHandle(child);
    CloseHandle(event);

    // The child reuses the parent's work files and removes them at its end.
    EXPECT_EQ(exitCode, 0u);
    EXPECT_FALSE(vt::PathExists(prefix));
    EXPECT_FALSE(vt::PathExists(prefix + L".InsPm.dat"));
    EXPECT_FALSE(vt::PathExists(prefix + L".gif1.gif"));
}

TEST(EntryPoint, DllInspectResults) {
    vt::TempFolder folder;
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring kernel = std::wstring(system) + L"\\kernel32.dll";
    const std::wstring notADll = folder / L"plain.dll";
    ASSERT_TRUE(vt::WriteFileBytes(notADll, "this is text, not a program"));

    struct Case {
        std::wstring line;
        long result;
    } cases[] = {
        {L"-D DLL_Inspect GetTickCount/ " + kernel, 0},
        {L"-D Something else", 1},
        {L"-D DLL_Inspect GetTickCount " + kernel, 2},
        {L"-D DLL_Inspect / " + kernel, 2},
        {L"-D DLL_Inspect GetTickCount/ " + (folder / L"missing.dll"), 3},
        {L"-D DLL_Inspect GetTickCount/ " + notADll, 4},
        {L"-D DLL_Inspect NoSuchExportHere/ " + kernel, 5},
    };
    // Every answer takes 1.5 s: run them side by side.
    std::vector<HANDLE> processes;
    for (const Case& c : cases) processes.push_back(vt::StartProcess(InstallerPath(), c.line));
    for (size_t i = 0; i < processes.size(); ++i) {
        ASSERT_NE(processes[i], nullptr);
        ASSERT_EQ(WaitForSingleObject(processes[i], 30000), WAIT_OBJECT_0);
        DWORD code = 99;
        GetExitCodeProcess(processes[i], &code);
        CloseHandle(processes[i]);
        EXPECT_EQ(static_cast<long>(code), cases[i].result) << std::string(cases[i].line.begin(), cases[i].line.end());
    }
}
