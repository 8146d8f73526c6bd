// The installer program started as its own process: run modes, the relaunch
// hand-over with a real named event, the service mode "-D", unpacking of
// packaged programs with their error boxes, and the clean-up of the work
// files at the end of every run.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "box_driver.h"
#include "parameter_slots.h"
#include "test_support.h"

namespace {

const wchar_t kRelaunchEvent[] = L"Global\\599F13F1-E0B8-1cfc-25BA-656F395B95D0";

std::wstring InstallerPath() { return vt::ProgramFolder() + L"\\..\\bin\\" VANTOR_INSTALLER_NAME; }
std::wstring PackagedPath(const wchar_t* name) { return vt::ProgramFolder() + L"\\vantor_packaged_" + name + L".exe"; }

const wchar_t kErrorCaption[] = L"Error-Message";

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

// A default item of the installer program itself (a wizard picture).
std::string InstallerItem(int id) {
    std::string bytes;
    HMODULE module = LoadLibraryExW(InstallerPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return bytes;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"BINTYPE");
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (data != nullptr) bytes.assign(data, SizeofResource(module, found));
    FreeLibrary(module);
    return bytes;
}

// Sets value +12 of slot F2 (the program length) in a copy of a program.
bool PatchProgramLength(const std::wstring& path, uint32_t value) {
    std::string bytes = vt::ReadFileBytes(path);
    uint8_t* data = reinterpret_cast<uint8_t*>(&bytes[0]);
    size_t slot = ParameterSlotFind(data, bytes.size(), kSlotF2);
    if (slot == kParameterSlotNotFound) return false;
    if (ParameterSlotFind(data, bytes.size(), kSlotF2, slot + 1) != kParameterSlotNotFound) return false;
    return ParameterSlotWrite(data, bytes.size(), slot, kSlotValue12, value) && vt::WriteFileBytes(path, bytes);
}

// The parent's side of the hand-over: the child signals the shared event.
DWORD WINAPI WaitForChildSignal(LPVOID event) { return WaitForSingleObject(static_cast<HANDLE>(event), 20000); }

std::wstring BoxesText(const std::vector<vt::AnsweredBox>& boxes) {
    std::wstring text;
    for (const vt::AnsweredBox& box : boxes) text += L"[" + box.caption + L": " + box.text + L"] ";
    return text;
}

}  // namespace

TEST(EntryPoint, BareProgramHasNoPackageAndCleansUp) {
    vt::TempFolder folder;
    const std::wstring catalogue = folder / L"layout.txt";
    ASSERT_TRUE(vt::WriteFileBytes(catalogue, "0101 This program carries no package.\r\n"));
    std::set<std::wstring> before = WorkPrefixFiles();
    // Without a configuration item every run that unpacks ends with 101 and
    // says so in a box; without a catalogue the box has only the numbers.
    struct Case {
        std::wstring line;
        std::wstring text;
    } cases[] = {
        {L"", L" - ( 0 - 0 )"},
        {L"/?", L" - ( 0 - 0 )"},
        {L"TEST-LAYOUT", L" - ( 0 - 0 )"},
        {L"LOCALET-LAYOUT \"C:\\none.txt\"", L" - ( 0 - 0 )"},
        {L"LOCALET-LAYOUT \"" + catalogue + L"\"", L"This program carries no package. - ( 0 - 0 )"},
    };
    for (const Case& c : cases) {
        std::vector<vt::AnsweredBox> boxes;
        EXPECT_EQ(vt::RunProcessAnsweringBoxes(InstallerPath(), c.line, &boxes), 101) << vt::ToAnsi(c.line);
        ASSERT_EQ(boxes.size(), 1u) << vt::ToAnsi(c.line) << vt::ToAnsi(BoxesText(boxes));
        EXPECT_EQ(boxes[0].caption, kErrorCaption);
        EXPECT_EQ(boxes[0].text, c.text) << vt::ToAnsi(c.line);
    }
    EXPECT_EQ(WorkPrefixFiles(), before) << "a work prefix file was left behind";
    EXPECT_TRUE(vt::PathExists(catalogue)) << "a catalogue from the command line is not ours to delete";
}

TEST(EntryPoint, PackagedProgramsUnpackOrSayWhyNot) {
    vt::TempFolder folder;
    std::set<std::wstring> before = WorkPrefixFiles();
    struct Case {
        const wchar_t* package;
        const wchar_t* line;
        bool patch;
        uint32_t programLength;  // slot F2 +12 written into a copy of the program
        long exitCode;
        std::wstring box;        // empty: no box
    } cases[] = {
        // Status 0: unpacked, and nothing after unpacking ended the run.
        {L"appended", L"", false, 0, 0, L""},
        {L"appended", L"/?", false, 0, 0, L""},
        {L"appended", L"", true, 4096, 0, L""},
        {L"appended", L"", true, 0, 104, L"The package is not attached to this program. - ( 0 - 0 )"},
        {L"appended", L"", true, kSlotNotFilled, 104, L"The package is not attached to this program. - ( 0 - 0 )"},
        {L"bad_picture", L"", false, 0, 105, L"A wizard picture could not be loaded. - ( 0 - 0 )"},
        // The expansion's own result is the detail: the trailer is missing.
        {L"bad_config", L"", false, 0, 103, L"The setup file could not be expanded. - ( 5 - 0 )"},
    };
    for (const Case& c : cases) {
        const std::string name = vt::ToAnsi(std::wstring(c.package) + L" \"" + c.line + L"\"");
        std::wstring program = PackagedPath(c.package);
        if (c.patch) {
            program = folder / L"patched.exe";
            ASSERT_TRUE(CopyFileW(PackagedPath(c.package).c_str(), program.c_str(), FALSE)) << name;
            ASSERT_TRUE(PatchProgramLength(program, c.programLength)) << name;
        }
        std::vector<vt::AnsweredBox> boxes;
        EXPECT_EQ(vt::RunProcessAnsweringBoxes(program, c.line, &boxes), c.exitCode) << name;
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.empty()) << name << vt::ToAnsi(BoxesText(boxes));
        } else {
            ASSERT_EQ(boxes.size(), 1u) << name << vt::ToAnsi(BoxesText(boxes));
            EXPECT_EQ(boxes[0].caption, kErrorCaption) << name;
            EXPECT_EQ(boxes[0].text, c.box) << name;
        }
        // Work files and the work copy of the catalogue are gone again.
        EXPECT_EQ(WorkPrefixFiles(), before) << name;
    }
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
    const std::string side = InstallerItem(491);
    const std::string banner = InstallerItem(492);
    ASSERT_FALSE(side.empty());
    ASSERT_FALSE(banner.empty());
    struct Case {
        const char* name;
        bool pictures;  // the parent left both pictures
        long exitCode;
        std::wstring box;
    } cases[] = {
        {"pictures there", true, 0, L""},
        // A child takes its catalogue from the parent's work copy too.
        {"pictures missing", false, 105, L"Pictures were not handed over. - ( 0 - 0 )"},
    };
    for (const Case& c : cases) {
        // The parent's work prefix, its catalogue and some of its work files.
        const std::wstring prefix = folder / L"Vnt77.tmp";
        ASSERT_TRUE(vt::WriteFileBytes(prefix, ""));
        ASSERT_TRUE(vt::WriteFileBytes(prefix + L".InsPm.dat", "payload"));
        ASSERT_TRUE(vt::WriteFileBytes(prefix + L".Msg1.txt", "0105 Pictures were not handed over.\r\n"));
        ASSERT_TRUE(vt::WriteFileBytes(prefix + L".gif1.gif", c.pictures ? side : "GIF89a"));
        if (c.pictures) {
            ASSERT_TRUE(vt::WriteFileBytes(prefix + L".gif2.gif", banner));
        }

        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kRelaunchEvent);
        ASSERT_NE(event, nullptr);
        std::wstring line = L"INST-RELOAD 1 2 3 " + prefix + L"/ 000000004096 " + (folder / L"parent.Vantor.Log");
        std::vector<vt::AnsweredBox> boxes;
        HANDLE releaser = CreateThread(nullptr, 0, WaitForChildSignal, event, 0, nullptr);
        ASSERT_NE(releaser, nullptr);
        EXPECT_EQ(vt::RunProcessAnsweringBoxes(InstallerPath(), line, &boxes), c.exitCode) << c.name;
        WaitForSingleObject(releaser, 20000);
        DWORD waited = WAIT_FAILED;
        GetExitCodeThread(releaser, &waited);
        CloseHandle(releaser);
        CloseHandle(event);
        EXPECT_EQ(waited, WAIT_OBJECT_0) << c.name << ": the child never signalled";

        if (c.box.empty()) {
            EXPECT_TRUE(boxes.empty()) << c.name << vt::ToAnsi(BoxesText(boxes));
        } else {
            ASSERT_EQ(boxes.size(), 1u) << c.name << vt::ToAnsi(BoxesText(boxes));
            EXPECT_EQ(boxes[0].text, c.box) << c.name;
        }
        // The child reuses the parent's work files and removes them at its end,
        // the catalogue's work copy included.
        EXPECT_FALSE(vt::PathExists(prefix)) << c.name;
        EXPECT_FALSE(vt::PathExists(prefix + L".InsPm.dat")) << c.name;
        EXPECT_FALSE(vt::PathExists(prefix + L".gif1.gif")) << c.name;
        EXPECT_FALSE(vt::PathExists(prefix + L".gif2.gif")) << c.name;
        EXPECT_FALSE(vt::PathExists(prefix + L".Msg1.txt")) << c.name;
    }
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
