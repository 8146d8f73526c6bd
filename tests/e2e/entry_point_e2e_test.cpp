// The installer program started as its own process: run modes, the relaunch
// hand-over with a real named event, the service mode "-D", unpacking of
// packaged programs with their error boxes, the statuses of the
// initialisation, the silent run, and the clean-up of the work files at the
// end of every run.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "box_driver.h"
#include "format/check_value.h"
#include "format/parameter_slots.h"
#include "e2e_support.h"
#include "package_edit.h"
#include "test_support.h"
#include "window_driver.h"

namespace {

const wchar_t kRelaunchEvent[] = L"Global\\599F13F1-E0B8-1cfc-25BA-656F395B95D0";

std::wstring InstallerPath() { return vt::ProgramFolder() + L"\\..\\bin\\" VANTOR_INSTALLER_NAME; }
std::wstring PackagedPath(const wchar_t* name) { return vt::ProgramFolder() + L"\\vantor_packaged_" + name + L".exe"; }

const wchar_t kErrorCaption[] = L"Error-Message";

using vt_e2e::TempFolder;

// Names of the work-prefix files ("Vnt*.tmp") in the temporary folder.
std::set<std::wstring> WorkPrefixFiles() {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((TempFolder() + L"Vnt*").c_str(), &entry);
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

using vt::PatchSlot;

// Sets value +12 of slot F2 (the program length) in a copy of a program.
bool PatchProgramLength(const std::wstring& path, uint32_t value) { return PatchSlot(path, kSlotF2, kSlotValue12, value); }

// The check value of a packaged program's configuration item, as the
// packaging tool writes it into slot F2 +8.
bool ConfigItemCheckValue(const std::wstring& program, uint32_t* value) {
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return false;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(501), L"BINTYPE");
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data != nullptr) *value = CheckValueUpdate(0, data, SizeofResource(module, found));
    FreeLibrary(module);
    return data != nullptr;
}

// A copy of packaged program `package` in `folder` with the slots the
// packaging tool fills: the configuration's check value and an install size
// of `installMiB`.
std::wstring PackedCopy(const vt::TempFolder& folder, const wchar_t* package, uint32_t installMiB = 1) {
    const std::wstring copy = folder / (std::wstring(package) + L".exe");
    uint32_t check = 0;
    if (!CopyFileW(PackagedPath(package).c_str(), copy.c_str(), FALSE) || !ConfigItemCheckValue(copy, &check) ||
        !PatchSlot(copy, kSlotF2, kSlotValue8, check) || !PatchSlot(copy, kSlotF1, kSlotValue12, installMiB)) {
        return L"";
    }
    return copy;
}

using vt_e2e::ProgramFiles;

// The install folder and product data folder of a fixture package, removed
// before and after its test.
class PackageFolders {
public:
    PackageFolders(const wchar_t* next, const wchar_t* guid)
        : install_(ProgramFiles() + L"\\" + next), data_(ProgramFiles() + L"\\QB-Vantor\\" + guid) {
        Clear();
    }
    ~PackageFolders() {
        Clear();
        RemoveDirectoryW((ProgramFiles() + L"\\Vantor E2E").c_str());   // only when empty
        RemoveDirectoryW((ProgramFiles() + L"\\QB-Vantor").c_str());
    }
    void Clear() {
        vt::RemoveTree(install_);
        vt::RemoveTree(data_);
    }
    const std::wstring& install() const { return install_; }
    const std::wstring& data() const { return data_; }

private:
    std::wstring install_, data_;
};

// The parent's side of the hand-over: the child signals the shared event.
DWORD WINAPI WaitForChildSignal(LPVOID event) { return WaitForSingleObject(static_cast<HANDLE>(event), 20000); }

// Runs `program` up to its install wizard and leaves the wizard as a user
// would: Cancel, then Yes to the question. Returns the exit code, or -1
// when the wizard did not come or the program did not end (then it is killed).
long RunProcessLeavingTheWizard(const std::wstring& program, const std::wstring& arguments) {
    constexpr DWORD kWaitMs = 30000;
    constexpr int kCancelButton = 1033;
    HANDLE process = vt::StartProcess(program, arguments);
    if (process == nullptr) return -1;
    const DWORD processId = GetProcessId(process);
    HWND frame = vt::WaitForTopWindow(processId, L"#32770", L"Vantor Utility Ver 2.09", kWaitMs);
    if (frame != nullptr && vt::PressButton(frame, kCancelButton)) {
        HWND question = vt::WaitForTopWindow(processId, L"#32770", L"Setup Wizard", kWaitMs);
        if (question != nullptr) vt::PressButton(question, IDYES);
    }
    long result = -1;
    if (WaitForSingleObject(process, kWaitMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        result = static_cast<long>(code);
    } else {
        TerminateProcess(process, 0xDEAD);
    }
    CloseHandle(process);
    return result;
}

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
        // Unpacked: the initialisation then finds that these programs were
        // built without the packaging tool's check value.
        {L"appended", L"", false, 0, 121, L"The package was changed after packing. - ( 0 - 0 )"},
        // An option changes only the exit code: a failure is 1603, and a run
        // silent by its options shows no box.
        {L"appended", L"/log=C:\\vantor-e2e-appended.log", false, 0, 1603,
         L"The package was changed after packing. - ( 0 - 0 )"},
        {L"appended", L"/quiet", false, 0, 1603, L""},
        {L"bad_picture", L"/quiet", false, 0, 1603, L""},
        {L"appended", L"", true, 4096, 121, L"The package was changed after packing. - ( 0 - 0 )"},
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
    DeleteFileW(L"C:\\vantor-e2e-appended.log");  // the log the option asked for
}

TEST(EntryPoint, UninstallModeLeavesNoWorkPrefix) {
    std::set<std::wstring> before = WorkPrefixFiles();
    std::vector<vt::AnsweredBox> boxes;
    // No product of that GUID is installed: the run refuses and ends normally.
    EXPECT_EQ(vt::RunProcessAnsweringBoxes(InstallerPath(), L"-UnInstall/{00000000-0000-0000-0000-000000000000}",
                                           &boxes),
              1);
    ASSERT_EQ(boxes.size(), 1u) << vt::ToAnsi(BoxesText(boxes));
    EXPECT_EQ(boxes[0].caption, kErrorCaption);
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
    PackageFolders folders(L"Vantor E2E\\Child", L"{E2E5A1E0-0000-4000-8000-000000000005}");
    const std::string side = InstallerItem(491);
    const std::string banner = InstallerItem(492);
    ASSERT_FALSE(side.empty());
    ASSERT_FALSE(banner.empty());
    struct Case {
        const char* name;
        bool pictures;  // the parent left both pictures
        long exitCode;
        std::wstring box;
        bool wizard;    // the install wizard opens and is left through Cancel
    } cases[] = {
        // The initialisation runs on the parent's Setup.ini; the wizard is next.
        {"pictures there", true, 1, L"", true},
        // A child takes its catalogue from the parent's work copy too.
        {"pictures missing", false, 105, L"Pictures were not handed over. - ( 0 - 0 )", false},
    };
    for (const Case& c : cases) {
        // The parent's work prefix in the temporary folder, its catalogue,
        // some of its work files, and the program written beside them, as
        // the parent writes the 64-bit one: the child takes no other prefix.
        const std::wstring prefix = vt_e2e::TempFolder() + L"Vnt77.tmp";
        const std::wstring child = prefix + L"." VANTOR_INSTALLER_NAME;
        ASSERT_TRUE(vt::WriteFileBytes(prefix, ""));
        ASSERT_TRUE(CopyFileW(InstallerPath().c_str(), child.c_str(), FALSE));
        ASSERT_TRUE(vt::WriteFileBytes(prefix + L".InsPm.dat", "payload"));
        ASSERT_TRUE(vt::WriteFileBytes(prefix + L".Setup.ini",
                                       "[Vantor-Init]\r\nInstOsVer=111111111111111111111111\r\n"
                                       "InstallGUID={E2E5A1E0-0000-4000-8000-000000000005}\r\n"
                                       "[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=Vantor E2E\\Child\r\n"));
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
        const long exitCode = c.wizard ? RunProcessLeavingTheWizard(child, line)
                                       : vt::RunProcessAnsweringBoxes(child, line, &boxes);
        DeleteFileW(child.c_str());
        EXPECT_EQ(exitCode, c.exitCode) << c.name;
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
        EXPECT_FALSE(vt::PathExists(prefix + L".Setup.ini")) << c.name;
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

TEST(EntryPoint, InitialisationEndsPackagedProgramsWithItsStatus) {
    vt::TempFolder folder;
    PackageFolders folders(L"Vantor E2E\\Wizard", L"{E2E5A1E0-0000-4000-8000-000000000004}");
    std::set<std::wstring> before = WorkPrefixFiles();
    struct Case {
        const char* name;
        const wchar_t* package;
        bool packed;               // slots filled as the packaging tool fills them
        uint32_t installMiB;
        bool uninstallerMark;      // slot F9 +8 of an installed uninstaller
        const wchar_t* line;
        long exitCode;
        std::wstring box;          // empty: no box
    } cases[] = {
        {"built without the packaging tool", L"interactive", false, 1, false, L"", 121,
         L"The package was changed after packing. - ( 0 - 0 )"},
        {"an installed uninstaller", L"interactive", true, 1, true, L"", 122,
         L"This program is an installed uninstaller. - ( 0 - 0 )"},
        // 16 TiB: the result of the free-space query is the detail.
        {"no room for the work files", L"interactive", true, 0x00FFFFFFu, false, L"", 203,
         L"There is not enough room for the work files. - ( -3 - 0 )"},
        {"no target Windows listed", L"appended", true, 1, false, L"", 208,
         L"This Windows version is not supported. - ( 0 - 0 )"},
        // Everything passes: for any other command text the run ends after
        // the initialisation. With an empty one, or a layout preview (which
        // does not compare the check value), the install wizard opens:
        // install_wizard_e2e_test.cpp drives it.
        {"passes, other command text", L"interactive", true, 1, false, L"/?", 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring program = PackagedPath(c.package);
        if (c.packed) {
            program = PackedCopy(folder, c.package, c.installMiB);
            ASSERT_FALSE(program.empty());
            if (c.uninstallerMark) {
                ASSERT_TRUE(PatchSlot(program, kSlotF9, kSlotValue8, kSlotUninstallerMark));
            }
        }
        std::vector<vt::AnsweredBox> boxes;
        EXPECT_EQ(vt::RunProcessAnsweringBoxes(program, c.line, &boxes), c.exitCode);
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.empty()) << vt::ToAnsi(BoxesText(boxes));
        } else {
            ASSERT_EQ(boxes.size(), 1u) << vt::ToAnsi(BoxesText(boxes));
            EXPECT_EQ(boxes[0].caption, kErrorCaption);
            EXPECT_EQ(boxes[0].text, c.box);
        }
        // The wizard's install folder is made by the install, not before.
        EXPECT_FALSE(vt::PathExists(folders.install()));
        // A layout run keeps its catalogue, the package's work copy included.
        std::set<std::wstring> after = WorkPrefixFiles();
        for (const std::wstring& name : after) {
            const bool catalogue = name.size() > 9 && name.compare(name.size() - 9, 9, L".Msg1.txt") == 0;
            if (before.count(name) == 0 && catalogue && c.line[0] == L'T') {
                DeleteFileW((TempFolder() + name).c_str());
            }
        }
        EXPECT_EQ(WorkPrefixFiles(), before);
    }
    // The passing run prepared the product data folder and, having installed
    // nothing, took it back; the refused ones never made it.
    EXPECT_FALSE(vt::PathExists(folders.data()));
}

TEST(EntryPoint, SilentRunAsksFirstAndReportsItsEnd) {
    vt::TempFolder folder;
    PackageFolders folders(L"Vantor E2E\\Silent Confirm", L"{E2E5A1E0-0000-4000-8000-000000000001}");
    const std::wstring program = PackedCopy(folder, L"silent_confirm");
    ASSERT_FALSE(program.empty());
    const std::wstring question = L" <E2E Silent> - Start the installation.";

    // Declined: nothing is installed and the run ends normally.
    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(vt::RunProcessAnsweringBoxes(program, L"", &boxes, IDNO), 1);
    ASSERT_EQ(boxes.size(), 1u) << vt::ToAnsi(BoxesText(boxes));
    EXPECT_EQ(boxes[0].caption, L"Confirm-Message");
    EXPECT_EQ(boxes[0].text, question);
    EXPECT_FALSE(vt::PathExists(folders.install()));

    // Confirmed: the install folder is made with its parents and the install
    // runs. This package carries no payload, so the install fails (payload
    // missing: status 153, detail 504); its end is told in a second box, and
    // the exit code is the install's result, never the 1 of a success.
    boxes.clear();
    const std::wstring keptInTemp = TempFolder() + L"Vantor.Install.01.Log";
    DeleteFileW(keptInTemp.c_str());
    EXPECT_EQ(vt::RunProcessAnsweringBoxes(program, L"", &boxes, IDYES), 504);
    // Nothing was installed: the folders the run made are gone again.
    EXPECT_FALSE(vt::PathExists(folders.install()));
    ASSERT_EQ(boxes.size(), 2u) << vt::ToAnsi(BoxesText(boxes));
    EXPECT_EQ(boxes[0].text, question);
    EXPECT_EQ(boxes[1].caption, L"Confirm-Message");
    EXPECT_EQ(boxes[1].text, L"Installation process has ended in failure.");

    // The run's log is kept in the temporary folder, initialisation lines included.
    const std::string log = vt::ReadFileBytes(keptInTemp);
    DeleteFileW(keptInTemp.c_str());
    EXPECT_NE(log.find("Vantor Install Log"), std::string::npos);
    EXPECT_NE(log.find("[I][001-003] - Install ProductName: E2E Silent\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[I][001-002] - Install NextFolder: Vantor E2E\\Silent Confirm\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Install Message Write Finish"), std::string::npos) << log;
}

TEST(EntryPoint, FullySilentRunShowsNoBox) {
    vt::TempFolder folder;
    PackageFolders folders(L"Vantor E2E\\Silent Full", L"{E2E5A1E0-0000-4000-8000-000000000002}");
    const std::wstring program = PackedCopy(folder, L"silent_full");
    ASSERT_FALSE(program.empty());
    std::vector<vt::AnsweredBox> boxes;
    const long exitCode = vt::RunProcessAnsweringBoxes(program, L"", &boxes, IDYES);
    EXPECT_TRUE(boxes.empty()) << vt::ToAnsi(BoxesText(boxes));
    // Nothing was installed, so the install folder the run made is gone.
    EXPECT_FALSE(vt::PathExists(folders.install()));
    // The exit code tells a deployment script how the install ended: this
    // package has no payload (detail 504).
    EXPECT_EQ(exitCode, 504);
}

TEST(EntryPoint, SilentRunWithoutItsInstallFolderEndsWith111) {
    if (GetLogicalDrives() & (1u << (L'Q' - L'A'))) GTEST_SKIP() << "drive Q: exists here";
    vt::TempFolder folder;
    PackageFolders folders(L"Vantor E2E\\Nowhere", L"{E2E5A1E0-0000-4000-8000-000000000003}");
    const std::wstring program = PackedCopy(folder, L"silent_no_folder");
    ASSERT_FALSE(program.empty());
    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(vt::RunProcessAnsweringBoxes(program, L"", &boxes, IDYES), 111);
    ASSERT_EQ(boxes.size(), 2u) << vt::ToAnsi(BoxesText(boxes));
    // The package's own question, then the folder result as the detail.
    EXPECT_EQ(boxes[0].caption, L"Confirm-Message");
    EXPECT_EQ(boxes[0].text, L"Install the E2E fixture now?");
    EXPECT_EQ(boxes[1].caption, kErrorCaption);
    EXPECT_EQ(boxes[1].text, L"The install folder could not be created. - ( -128 - 0 )");
}
