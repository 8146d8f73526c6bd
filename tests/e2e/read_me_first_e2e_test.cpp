// The read-me text a package shows before its wizard: the packed fixtures run
// as their own process, the text viewer's window is found and read, and the
// wizard's frame is watched for, by window messages. Each wait plan (until
// the viewer is closed, a number of seconds, none) and the silent run.
#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "box_driver.h"
#include "small_wizard_driver.h"
#include "test_support.h"
#include "window_driver.h"

namespace {

using vt_small::CatalogueText;
using vt_small::ProgramFiles;
using vt_small::SourceFile;

// Both values are upper limits. kWindowMs bounds the waits for a window, its text or the end of
// the program, kInstallMs the install up to the finish page and the whole silent run.
constexpr DWORD kWindowMs = 30000;
constexpr DWORD kInstallMs = 120000;
// How long the wizard is watched for while the viewer of a plan without a
// time limit is open.
constexpr DWORD kStillWaitingMs = 4000;
// "#32770" is the system's class for dialog windows. It is shared by many programs, so the
// wizard's frame is looked for by class, title and process id together.
const wchar_t kDialogClass[] = L"#32770";
const wchar_t kWizardTitle[] = L"Vantor Utility Ver 2.09";
constexpr int kHeading = 1051;
constexpr int kNext = 1031;
constexpr int kCancel = 1033;
constexpr int kReadMeBox = 1151;

// GetTempPathW can give a path with short 8.3 names. The long form is used when it fits in the
// buffer, otherwise the path as first given. The path ends in a backslash, so callers append a
// name directly.
std::wstring TempFolderPath() {
    wchar_t temp[MAX_PATH];
    wchar_t longTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    DWORD chars = GetLongPathNameW(temp, longTemp, MAX_PATH);
    return chars > 0 && chars < MAX_PATH ? longTemp : temp;
}

// The read-me work files in the temporary folder.
std::set<std::wstring> ReadMeWorkFiles() {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((TempFolderPath() + L"*.Rme1.txt").c_str(), &entry);
    // No matching file also ends here: the set stays empty and there is no search handle to close.
    if (find == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled the first entry, so it is inserted before the next one is
    // asked for.
    do names.insert(entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

// Matches a visible window with the work file's name in its title. Returning FALSE ends the
// enumeration, so the first match stays in `found`; TRUE goes on to the next window.
BOOL CALLBACK MatchViewer(HWND window, LPARAM found) {
    if (!IsWindowVisible(window) || vt::WindowText(window).find(L"Rme1.txt") == std::wstring::npos) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// Looks through the top-level windows of every process, not just the installer's. The result of
// EnumWindows is ignored because it is also FALSE when the callback stops at a match.
HWND Viewer() {
    HWND found = nullptr;
    EnumWindows(MatchViewer, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Closes the viewers one after another until none is found. Each is waited for until its window is
// gone, or the next search would find the same one again.
void CloseViewer() {
    for (HWND viewer; (viewer = Viewer()) != nullptr;) {
        PostMessageW(viewer, WM_CLOSE, 0, 0);
        vt::WaitUntil([&] { return !IsWindow(viewer); }, kWindowMs);
    }
}

// Holds one packed installer's paths and its process handle, and clears the install folder and
// open viewers both before and after a test. Copying is deleted because two objects would close
// the same handle.
class Installer {
public:
    Installer(const wchar_t* fixture, const wchar_t* folder)
        : install_(ProgramFiles() + L"\\" + folder), program_(vt::ProgramFolder() + L"\\packed\\" + fixture + L".exe"),
          fixture_(fixture) {
        // A folder left from an earlier run would satisfy the check for main.txt, and an old
        // viewer would be taken for this run's.
        vt::RemoveTree(install_);
        CloseViewer();
    }
    ~Installer() {
        if (process_ != nullptr) {
            // A wait of zero only asks whether the process has ended. It is stopped before the
            // viewer and the folder are dealt with, since a running installer could still use
            // both.
            if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 0xDEAD);
            CloseHandle(process_);
        }
        CloseViewer();
        vt::RemoveTree(install_);
    }
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    // Call it once per object: the destructor closes only the handle stored last.
    bool Start() {
        process_ = vt::StartProcess(program_, L"");
        return process_ != nullptr;
    }
    DWORD Id() const { return GetProcessId(process_); }
    HANDLE Process() const { return process_; }
    const std::wstring& InstallFolder() const { return install_; }
    // Reads the fixture's source file, not anything the installer wrote, so the comparison covers
    // packing, unpacking and display.
    std::string ReadMeText() const {
        return vt::ReadFileBytes(SourceFile(L"tests/fixtures/packages/" + fixture_ + L"/readme.txt"));
    }

private:
    std::wstring install_, program_, fixture_;
    HANDLE process_ = nullptr;
};

// The test branches only on UntilClosed; Seconds and None share the same expectations.
enum class Plan { UntilClosed, Seconds, None };

// `fixture` names both the packed program and the source folder of its read-me, and `folder` is
// the install folder under Program Files. `label` ends up in the test name and the picture's file
// name.
struct ReadMeCase {
    const char* label;
    const wchar_t* fixture;
    const wchar_t* folder;
    Plan plan;
};

// GoogleTest finds this overload by argument type and prints the label in place of the raw bytes.
void PrintTo(const ReadMeCase& c, std::ostream* os) { *os << c.label; }

class ReadMeFirst : public ::testing::TestWithParam<ReadMeCase> {};

TEST_P(ReadMeFirst, ShownBeforeTheWizardByItsWaitPlan) {
    const ReadMeCase& c = GetParam();
    Installer installer(c.fixture, c.folder);
    // Taken before the start, so that work files already lying there are not counted against this
    // run.
    const std::set<std::wstring> workFilesBefore = ReadMeWorkFiles();
    ASSERT_TRUE(installer.Start());

    HWND viewer = nullptr;
    ASSERT_TRUE(vt::WaitUntil([&] { return (viewer = Viewer()) != nullptr; }, kWindowMs));
    HWND text = FindWindowExW(viewer, nullptr, L"Edit", nullptr);
    // The edit control can exist before its text is filled in, so the text is waited for instead
    // of read once.
    EXPECT_TRUE(vt::WaitUntil([&] { return vt::WindowText(text) == vt::FromAnsi(installer.ReadMeText()); }, kWindowMs))
        << vt::ToAnsi(vt::WindowText(text));
    vt::SaveWindowPicture(viewer, vt::ScreenshotPath(std::wstring(L"readme-first-") + vt::FromAnsi(c.label)));

    HWND frame = nullptr;
    if (c.plan == Plan::UntilClosed) {
        // The null result is the expected one here, so a passing run spends the whole
        // kStillWaitingMs on this line.
        EXPECT_EQ(vt::WaitForTopWindow(installer.Id(), kDialogClass, kWizardTitle, kStillWaitingMs), nullptr)
            << "the wizard waits until the read-me text is closed";
        PostMessageW(viewer, WM_CLOSE, 0, 0);
        frame = vt::WaitForTopWindow(installer.Id(), kDialogClass, kWizardTitle, kWindowMs);
        ASSERT_NE(frame, nullptr);
    } else {
        frame = vt::WaitForTopWindow(installer.Id(), kDialogClass, kWizardTitle, kWindowMs);
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(IsWindow(viewer)) << "the wizard opens while the read-me text is still shown";
    }
    // Shown once: the work file has gone before the wizard.
    std::set<std::wstring> left = ReadMeWorkFiles();
    // What remains after removing the earlier names was created by this run and not deleted.
    for (const std::wstring& name : workFilesBefore) left.erase(name);
    EXPECT_TRUE(left.empty()) << vt::ToAnsi(left.empty() ? L"" : *left.begin());

    // Through the install: the finish page offers no read-me a second time.
    EXPECT_TRUE(vt::PressButton(frame, kNext));
    // The heading shows that the page has changed. Without this wait the second press of kNext
    // could still reach the previous page.
    EXPECT_TRUE(vt::WaitUntil([&] { return vt::ControlText(frame, kHeading) == CatalogueText(1071); }, kWindowMs));
    EXPECT_TRUE(vt::PressButton(frame, kNext));
    EXPECT_TRUE(vt::WaitUntil([&] { return vt::ControlText(frame, kHeading) == CatalogueText(1081); }, kInstallMs));
    EXPECT_EQ(vt::FindControl(frame, kReadMeBox), nullptr);
    EXPECT_TRUE(vt::PressButton(frame, kCancel));
    // Must hold before the exit code is read: for a process still running GetExitCodeProcess gives
    // STILL_ACTIVE (259).
    ASSERT_EQ(WaitForSingleObject(installer.Process(), kWindowMs), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    GetExitCodeProcess(installer.Process(), &exitCode);
    EXPECT_EQ(exitCode, 1u);
    EXPECT_TRUE(vt::PathExists(installer.InstallFolder() + L"\\app\\main.txt"));
}

// The label becomes the end of the test name, so labels must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    PreWizard, ReadMeFirst,
    ::testing::Values(ReadMeCase{"UntilClosed", L"readme_wait", L"Vantor ReadMe Wait", Plan::UntilClosed},
                      ReadMeCase{"Seconds", L"readme_timed", L"Vantor ReadMe Timed", Plan::Seconds},
                      ReadMeCase{"NoWait", L"readme_nowait", L"Vantor ReadMe NoWait", Plan::None}),
    [](const ::testing::TestParamInfo<ReadMeCase>& info) { return std::string(info.param.label); });

// A silent run shows no read-me text, even with a plan that would wait
// until it is closed.
TEST(PreWizard, SilentRunShowsNoReadMe) {
    // Never started: it only clears the folder and viewers before and after. The program is run by
    // the call below, under the same fixture name.
    Installer installer(L"readme_silent", L"Vantor ReadMe Silent");
    std::vector<std::wstring> windows;
    const long exitCode = vt::RunProcessWatchingWindows(vt::ProgramFolder() + L"\\packed\\readme_silent.exe", L"",
                                                        &windows, kInstallMs);
    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(windows.empty()) << vt::ToAnsi(windows.empty() ? L"" : windows[0]);
    // Viewer() searches the whole desktop, so a text window still open after the run is noticed
    // whichever process owns it.
    EXPECT_EQ(Viewer(), nullptr);
    EXPECT_TRUE(vt::PathExists(installer.InstallFolder() + L"\\app\\main.txt"));
}

}  // namespace
