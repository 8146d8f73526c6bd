// LaunchProgram against real processes (vantor_test_helper.exe): refused
// requests, creation failures, the watch period and its -213, waiting,
// handle disposal, the command line the child really receives, and the
// start-up placement, show state and priority it is given.
#include "system/program_launch.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <cstring>
#include <map>
#include <string>

#include "test_support.h"

namespace {

// The first word of the parameters picks what the helper does. "exit 7" ends at once with 7,
// "sleep 1500 5" ends with 5 after 1.5 seconds, and "report" and "window" take a time and an exit
// code in the same way.
std::wstring HelperPath() { return vt::ProgramFolder() + L"\\vantor_test_helper.exe"; }

// A request for `program` with `parameters` (empty: none), waiting for
// nothing, keeping both handles so that a test can look at the process. The
// request points into both texts.
LaunchRequest HelperRequest(const std::wstring& program, const wchar_t* parameters) {
    LaunchRequest request;
    std::memset(&request, 0, sizeof(request));
    // This is a bare pointer, so callers keep the text in a variable that outlives the request; a
    // temporary string would leave it dangling.
    request.ProgramPath = program.c_str();
    // An empty but present parameter text is refused by LaunchProgram, so "none" has to be passed
    // as null.
    request.Parameters = parameters[0] == L'\0' ? nullptr : parameters;
    request.WindowMode = kWindowNone;
    request.HandleDisposal = kDisposeKeepBoth;
    return request;
}

// GetHandleInformation fails for a value that is not an open handle. Windows may give a closed
// value out again, so the answer concerns the value and not the process it once stood for.
bool HandleIsOpen(HANDLE handle) {
    DWORD flags = 0;
    return handle != nullptr && GetHandleInformation(handle, &flags) != FALSE;
}

// Ends and closes what a request kept open.
void Finish(LaunchRequest* request) {
    if (HandleIsOpen(request->ProcessHandle)) {
        TerminateProcess(request->ProcessHandle, 0);
        // TerminateProcess returns before the process is gone. The wait lets it release its files,
        // so that a temporary folder can be deleted afterwards.
        WaitForSingleObject(request->ProcessHandle, 5000);
        CloseHandle(request->ProcessHandle);
    }
    if (HandleIsOpen(request->ThreadHandle)) CloseHandle(request->ThreadHandle);
    // Cleared so that a second Finish on the same request finds nothing to close.
    request->ProcessHandle = nullptr;
    request->ThreadHandle = nullptr;
}

// Splits each line at its first "=", so a value may itself contain the sign. Lines without one are
// skipped, and a repeated key keeps its last value. A key that is absent reads as an empty string
// through the map's [] in the tests.
std::map<std::string, std::string> ReadReport(const std::wstring& path) {
    std::map<std::string, std::string> values;
    std::string text = vt::ReadFileBytes(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return values;
}

std::string Utf8(const std::wstring& text) {
    // With a length of -1 the count includes the terminator: "ab" gives 3 bytes, and the resize
    // below cuts the text back to 2.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], bytes, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// Runs the report helper with the request shaped by `shape` and returns what
// the child saw. The helper stays alive 1.5 s so the watch period ends with 0.
std::map<std::string, std::string> RunReport(const vt::TempFolder& folder, void (*shape)(LaunchRequest*),
                                             int32_t* result = nullptr, LaunchRequest* out = nullptr) {
    std::wstring program = HelperPath();
    std::wstring report = folder / L"report.txt";
    std::wstring parameters = L"report \"" + report + L"\" 1500 0";
    LaunchRequest request = HelperRequest(program, parameters.c_str());
    // Runs after the defaults are set, so a shape can override each of them. It must leave
    // ProcessHandle alone, since the wait below relies on what LaunchProgram puts there.
    shape(&request);
    DWORD error = 0;
    int32_t got = LaunchProgram(&request, &error);
    if (result != nullptr) *result = got;
    vt::WaitForFile(report, 10000);
    // The helper is left to end by itself before the report is read, so that Finish does not stop
    // it halfway through writing.
    if (HandleIsOpen(request.ProcessHandle)) WaitForSingleObject(request.ProcessHandle, 10000);
    if (out != nullptr) *out = request;
    Finish(&request);
    return ReadReport(report);
}

// --- refused requests -------------------------------------------------------

struct RefusalCase {
    const char* name;
    // A plain function pointer takes lambdas without captures, so the texts they point a request
    // at have to be globals or statics.
    void (*shape)(LaunchRequest*);
    int32_t expected;
};

// Each pair lies on both sides of a limit: 127 and 128 for the title, 259 and 260 for the program,
// 2047 and 2048 for the parameters. They are globals because the request keeps pointers to them
// after the shaping function has returned.
const std::wstring kLong127(127, L't');
const std::wstring kLong128(128, L't');
// "C:\" counts three characters: 3 + 256 = 259 here and 3 + 257 = 260 in the next text.
const std::wstring kLong259 = L"C:\\" + std::wstring(256, L'p');
const std::wstring kLong260 = L"C:\\" + std::wstring(257, L'p');
const std::wstring kLong2047(2047, L'a');
const std::wstring kLong2048(2048, L'a');
const std::wstring kEmpty;

class LaunchRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LaunchRefusalTest, RefusesBeforeStartingAnything) {
    std::wstring program = HelperPath();
    LaunchRequest request = HelperRequest(program, L"exit 0");
    GetParam().shape(&request);
    DWORD error = 12345;
    EXPECT_EQ(LaunchProgram(&request, &error), GetParam().expected);
    // The request was zeroed at the start, so null and 0 here mean that no process was recorded in
    // it.
    EXPECT_EQ(request.ProcessHandle, nullptr);
    EXPECT_EQ(request.ProcessId, 0u);
}

// A text at its limit minus one passes its own check: the request then
// fails at the next check (WaitForEnd 2 gives -204).
INSTANTIATE_TEST_SUITE_P(
    Requests, LaunchRefusalTest,
    ::testing::Values(
        RefusalCase{"title_empty", [](LaunchRequest* r) { r->ConsoleTitle = kEmpty.c_str(); }, kLaunchTitleBad},
        RefusalCase{"title_128", [](LaunchRequest* r) { r->ConsoleTitle = kLong128.c_str(); }, kLaunchTitleBad},
        RefusalCase{"title_127_passes",
                    [](LaunchRequest* r) {
                        r->ConsoleTitle = kLong127.c_str();
                        r->WaitForEnd = 2;
                    },
                    kLaunchWaitModeBad},
        RefusalCase{"title_before_program",
                    [](LaunchRequest* r) {
                        // Two fields are wrong at once, and the title's code shows which check
                        // comes first.
                        r->ConsoleTitle = kEmpty.c_str();
                        r->ProgramPath = nullptr;
                    },
                    kLaunchTitleBad},
        RefusalCase{"program_absent", [](LaunchRequest* r) { r->ProgramPath = nullptr; }, kLaunchProgramBad},
        RefusalCase{"program_empty", [](LaunchRequest* r) { r->ProgramPath = kEmpty.c_str(); }, kLaunchProgramBad},
        RefusalCase{"program_260", [](LaunchRequest* r) { r->ProgramPath = kLong260.c_str(); }, kLaunchProgramBad},
        RefusalCase{"program_259_passes",
                    [](LaunchRequest* r) {
                        r->ProgramPath = kLong259.c_str();
                        r->WaitForEnd = 2;
                    },
                    kLaunchWaitModeBad},
        RefusalCase{"parameters_empty", [](LaunchRequest* r) { r->Parameters = kEmpty.c_str(); },
                    kLaunchParametersBad},
        RefusalCase{"parameters_2048", [](LaunchRequest* r) { r->Parameters = kLong2048.c_str(); },
                    kLaunchParametersBad},
        RefusalCase{"parameters_2047_pass",
                    [](LaunchRequest* r) {
                        r->Parameters = kLong2047.c_str();
                        r->WaitForEnd = 2;
                    },
                    kLaunchWaitModeBad},
        RefusalCase{"wait_mode_2", [](LaunchRequest* r) { r->WaitForEnd = 2; }, kLaunchWaitModeBad},
        RefusalCase{"wait_before_window",
                    [](LaunchRequest* r) {
                        // Both modes are out of range here; the wait mode's code shows that it is
                        // checked before the window mode.
                        r->WaitForEnd = 7;
                        r->WindowMode = 3;
                    },
                    kLaunchWaitModeBad},
        RefusalCase{"window_mode_3", [](LaunchRequest* r) { r->WindowMode = 3; }, kLaunchWindowModeBad}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// --- creation failures --------------------------------------------------------

TEST(LaunchCreationTest, ReportsTheCauseAndLeavesNothingOpen) {
    vt::TempFolder folder;
    std::wstring notAProgram = folder / L"text.exe";
    // The file exists but lacks the signature of a program, so Windows refuses it with
    // ERROR_BAD_EXE_FORMAT instead of reporting it as missing.
    ASSERT_TRUE(vt::WriteFileBytes(notAProgram, std::string(4096, 'x')));
    // A missing file and a file that is no program have result codes of their own. A missing
    // folder falls under the general kLaunchCreateFailed, and there the system error tells the
    // cause.
    struct Case {
        std::wstring program;
        int32_t expected;
        DWORD error;
    } cases[] = {
        {folder / L"missing.exe", kLaunchFileNotFound, ERROR_FILE_NOT_FOUND},
        {notAProgram, kLaunchNotAProgram, ERROR_BAD_EXE_FORMAT},
        {folder / L"no-folder\\missing.exe", kLaunchCreateFailed, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        LaunchRequest request = HelperRequest(c.program, L"exit 0");
        DWORD error = 0;
        EXPECT_EQ(LaunchProgram(&request, &error), c.expected) << vt::ToAnsi(c.program);
        EXPECT_EQ(error, c.error) << vt::ToAnsi(c.program);
        EXPECT_EQ(request.ProcessHandle, nullptr);
    }
}

// --- the watch period ---------------------------------------------------------

TEST(LaunchWatchTest, AProgramThatEndsAtOnceGivesItsExitCodeAndClosedHandles) {
    std::wstring program = HelperPath();
    LaunchRequest request = HelperRequest(program, L"exit 7");
    request.HandleDisposal = kDisposeKeepBoth;
    DWORD error = 0;
    // The helper ends inside the watch period, which is a result of its own: the exit code is
    // handed over, and both handles are closed even though the request asked to keep them.
    ASSERT_EQ(LaunchProgram(&request, &error), kLaunchEndedAtOnce);
    EXPECT_EQ(request.ExitCode, 7u);
    EXPECT_NE(request.ProcessId, 0u);
    EXPECT_EQ(request.ProcessHandle, nullptr) << "a closed handle is not handed back";
    EXPECT_EQ(request.ThreadHandle, nullptr);
}

// A program that shows no window is watched for the whole period, also when
// its first window is to be brought forward or retitled: a late window is
// looked for until the period ends.
TEST(LaunchWatchTest, ARunningProgramWithoutAWindowIsWatchedForTenPolls) {
    std::wstring program = HelperPath();
    struct Case {
        const char* name;
        uint8_t showFlags;
        DWORD atLeastMs;
        DWORD belowMs;
    } cases[] = {
        {"ten polls", 0, 950, 2500},
        {"to foreground", kShowToForeground, 950, 2500},
        {"read-me title", kShowTitleReadMe, 950, 2500},
    };
    for (const Case& c : cases) {
        // The helper sleeps for 4 seconds, longer than the upper bound of 2.5, so the call has to
        // return because its watch period ended and not because the program did.
        LaunchRequest request = HelperRequest(program, L"sleep 4000 0");
        request.ShowFlags = c.showFlags;
        DWORD error = 0;
        DWORD start = GetTickCount();
        ASSERT_EQ(LaunchProgram(&request, &error), kLaunchStarted) << c.name << " exit " << request.ExitCode;
        // Unsigned subtraction stays right even when the tick counter wraps between the two
        // readings.
        DWORD elapsed = GetTickCount() - start;
        EXPECT_GE(elapsed, c.atLeastMs) << c.name;
        EXPECT_LT(elapsed, c.belowMs) << c.name;
        EXPECT_EQ(request.ExitCode, kLaunchStillActive) << c.name;
        // The foreground and title bits come back cleared, so a request used again has to set them
        // anew.
        EXPECT_EQ(request.ShowFlags, 0) << c.name;
        EXPECT_TRUE(HandleIsOpen(request.ProcessHandle)) << c.name;
        EXPECT_TRUE(HandleIsOpen(request.ThreadHandle)) << c.name;
        Finish(&request);
    }
}

// Finds the first top-level window of process `processId`.
struct WindowSearch {
    DWORD ProcessId;
    HWND Window;
};

// Returning TRUE goes on to the next window and FALSE stops at the first match. If no window
// belongs to the process, Window stays null, which the caller asserts against.
BOOL CALLBACK FindProcessWindow(HWND window, LPARAM parameter) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != search->ProcessId) return TRUE;
    search->Window = window;
    return FALSE;
}

TEST(LaunchWatchTest, TheReadMeBitRetitlesTheProgramsFirstWindow) {
    std::wstring program = HelperPath();
    // The window stays for 5 seconds, so it is still there to be searched for after LaunchProgram
    // has returned.
    LaunchRequest request = HelperRequest(program, L"window 5000 0");
    request.WindowMode = kWindowProgram;
    request.ShowFlags = kShowTitleReadMe;
    DWORD error = 0;
    ASSERT_EQ(LaunchProgram(&request, &error), kLaunchStarted);
    WindowSearch search = {request.ProcessId, nullptr};
    EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&search));
    ASSERT_NE(search.Window, nullptr);
    wchar_t title[64] = {};
    GetWindowTextW(search.Window, title, 64);
    EXPECT_STREQ(title, L"ReadMe.Txt");
    Finish(&request);
}

// --- waiting and handle disposal ------------------------------------------------

TEST(LaunchWaitTest, AWaitThatSeesTheEndClosesBothHandles) {
    std::wstring program = HelperPath();
    // 1.5 seconds outlast the watch period, so the end is seen by the wait. A program ending
    // earlier would give kLaunchEndedAtOnce instead.
    LaunchRequest request = HelperRequest(program, L"sleep 1500 5");
    request.WaitForEnd = kLaunchWait;
    request.WaitTimeout = kLaunchWaitNoLimit;
    request.HandleDisposal = kDisposeKeepBoth;
    DWORD error = 0;
    ASSERT_EQ(LaunchProgram(&request, &error), kLaunchStarted);
    EXPECT_EQ(request.ExitCode, 5u);
    // The field is changed from the requested kDisposeKeepBoth, which tells the caller what really
    // happened to the handles.
    EXPECT_EQ(request.HandleDisposal, kDisposeCloseBoth);
    EXPECT_EQ(request.ProcessHandle, nullptr) << "a closed handle is not handed back";
    EXPECT_EQ(request.ThreadHandle, nullptr);
}

TEST(LaunchWaitTest, ATimedOutWaitIsNoErrorAndKeepsWhatWasAsked) {
    std::wstring program = HelperPath();
    struct Case {
        uint8_t disposal;
        bool processOpen;
        bool threadOpen;
    } cases[] = {
        {kDisposeKeepBoth, true, true},
        {kDisposeCloseProcess, false, true},
        {kDisposeCloseThread, true, false},
        {kDisposeCloseBoth, false, false},
    };
    for (const Case& c : cases) {
        LaunchRequest request = HelperRequest(program, L"sleep 5000 0");
        request.WaitForEnd = kLaunchWait;
        // The wait gives up after 200 ms while the helper sleeps for 5 seconds. That is still
        // kLaunchStarted; the caller learns from ExitCode that the program runs on.
        request.WaitTimeout = 200;
        request.HandleDisposal = c.disposal;
        DWORD error = 0;
        ASSERT_EQ(LaunchProgram(&request, &error), kLaunchStarted);
        EXPECT_EQ(request.ExitCode, kLaunchStillActive);
        EXPECT_EQ(request.HandleDisposal, c.disposal);
        // A closed handle comes back null; an open one is a live handle.
        EXPECT_EQ(request.ProcessHandle != nullptr, c.processOpen) << int(c.disposal);
        // Null and open are checked separately: a handle that was closed but left in the request
        // would pass the open check and fail this one.
        EXPECT_EQ(request.ThreadHandle != nullptr, c.threadOpen) << int(c.disposal);
        EXPECT_EQ(HandleIsOpen(request.ProcessHandle), c.processOpen) << int(c.disposal);
        EXPECT_EQ(HandleIsOpen(request.ThreadHandle), c.threadOpen) << int(c.disposal);
        if (!c.processOpen) {
            // With its handle closed, the process can be reached by its id alone. It is opened
            // anew and stopped so that it does not run on into the next case.
            HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, request.ProcessId);
            if (process != nullptr) {
                TerminateProcess(process, 0);
                WaitForSingleObject(process, 5000);
                CloseHandle(process);
            }
        }
        // Still needed after the block above, because the thread handle may be open when the
        // process handle is not.
        Finish(&request);
    }
}

TEST(LaunchWaitTest, AWaitHandleIsWaitedOnInsteadOfTheProcess) {
    std::wstring program = HelperPath();
    // Manual reset and signalled from the start, so a wait on this event returns at once and the
    // event stays signalled.
    HANDLE signalled = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(signalled, nullptr);
    LaunchRequest request = HelperRequest(program, L"sleep 5000 0");
    request.WaitForEnd = kLaunchWait;
    request.WaitTimeout = kLaunchWaitNoLimit;
    request.WaitHandle = signalled;
    DWORD error = 0;
    DWORD start = GetTickCount();
    ASSERT_EQ(LaunchProgram(&request, &error), kLaunchStarted);
    // With no limit set, a wait on the process itself would last the helper's full 5 seconds, so a
    // time below 4 seconds shows that the event was used.
    EXPECT_LT(GetTickCount() - start, 4000u);
    // The program still runs: its handles stay as asked.
    EXPECT_EQ(request.ExitCode, kLaunchStillActive);
    EXPECT_EQ(request.HandleDisposal, kDisposeKeepBoth);
    EXPECT_TRUE(HandleIsOpen(request.ProcessHandle));
    Finish(&request);
    CloseHandle(signalled);
}

// --- the command line -------------------------------------------------------------

TEST(LaunchCommandLineTest, TheChildReceivesTheLineOfItsCommandForm) {
    vt::TempFolder folder;
    std::wstring program = HelperPath();
    std::wstring report = folder / L"report.txt";
    std::wstring parameters = L"report \"" + report + L"\" 1500 0";
    // Form 1 gives the same line as kCommandQuotedProgram. With parameters only, the child's line
    // starts at "report", while the program to start is still known from ProgramPath.
    struct Case {
        uint8_t form;
        std::wstring expected;
    } cases[] = {
        {kCommandQuotedProgram, L"\"" + program + L"\" " + parameters},
        {1, L"\"" + program + L"\" " + parameters},
        {kCommandParametersOnly, parameters},
    };
    for (const Case& c : cases) {
        // The report of the previous form would make WaitForFile return at once and be read as
        // this one's.
        DeleteFileW(report.c_str());
        wchar_t copy[kLaunchCommandLineChars] = {};
        LaunchRequest request = HelperRequest(program, parameters.c_str());
        request.CommandForm = c.form;
        request.CommandLineCopy = copy;
        DWORD error = 0;
        ASSERT_EQ(LaunchProgram(&request, &error), kLaunchStarted) << int(c.form);
        ASSERT_TRUE(vt::WaitForFile(report, 10000));
        // Waits for the helper's own end, so that the report is complete and Finish has no running
        // process to stop.
        WaitForSingleObject(request.ProcessHandle, 10000);
        Finish(&request);
        EXPECT_EQ(ReadReport(report)["commandline"], Utf8(c.expected)) << int(c.form);
        // The caller's copy must match what the child received, so both are held against the same
        // expected text.
        EXPECT_EQ(std::wstring(copy), c.expected) << int(c.form);
    }
}

TEST(LaunchCommandLineTest, WithoutParametersTheLineIsEmptyAndTheProgramStillNamed) {
    std::wstring program = HelperPath();
    for (uint8_t form : {kCommandQuotedProgram, kCommandParametersOnly}) {
        wchar_t copy[kLaunchCommandLineChars];
        // The buffer starts with a visible character, so the empty text found later must have been
        // written by LaunchProgram.
        copy[0] = L'x';
        copy[1] = L'\0';
        // HelperRequest turns the empty text into null, so this tests absent parameters and not
        // the refused empty ones.
        LaunchRequest request = HelperRequest(program, L"");
        request.CommandForm = form;
        request.CommandLineCopy = copy;
        DWORD error = 0;
        // The helper starts, finds no command and ends at once with 2.
        EXPECT_EQ(LaunchProgram(&request, &error), kLaunchEndedAtOnce) << int(form);
        EXPECT_EQ(request.ExitCode, 2u);
        EXPECT_STREQ(copy, L"");
    }
    // Searching needs a program on the line: an empty one finds nothing.
    LaunchRequest request = HelperRequest(program, L"");
    request.SearchByCommandLine = 1;
    DWORD error = 0;
    int32_t result = LaunchProgram(&request, &error);
    // Which failure code comes back is left open; it just must not be one of the two results that
    // stand for a started program.
    EXPECT_NE(result, kLaunchStarted);
    EXPECT_NE(result, kLaunchEndedAtOnce);
    EXPECT_NE(error, 0u);
}

TEST(LaunchCommandLineTest, SearchByCommandLineFindsTheProgramFromTheLine) {
    vt::TempFolder folder;
    std::wstring report = folder / L"report.txt";
    // A bare file name without a folder. When Windows takes the program from the command line, it
    // looks first in the folder of the calling program, which is where HelperPath finds the
    // helper.
    std::wstring name = L"vantor_test_helper.exe";
    std::wstring parameters = L"report \"" + report + L"\" 1500 0";
    LaunchRequest request = HelperRequest(name, parameters.c_str());
    request.SearchByCommandLine = 1;
    DWORD error = 0;
    ASSERT_EQ(LaunchProgram(&request, &error), kLaunchStarted) << error;
    ASSERT_TRUE(vt::WaitForFile(report, 10000));
    WaitForSingleObject(request.ProcessHandle, 10000);
    Finish(&request);
    EXPECT_EQ(ReadReport(report)["commandline"], Utf8(L"\"" + name + L"\" " + parameters));
}

TEST(LaunchCommandLineTest, TheChildStartsInTheCurrentFolder) {
    vt::TempFolder folder;
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.path().c_str()));
    auto report = RunReport(folder, [](LaunchRequest*) {});
    // Restored before folder is destroyed, as a current folder cannot be removed. RunReport has
    // waited for the child by then, so the child no longer holds the folder either.
    SetCurrentDirectoryW(saved);
    EXPECT_EQ(report["folder"], Utf8(folder.path()));
}

// --- placement, show state and priority -------------------------------------------

TEST(LaunchPlacementTest, AConsoleGetsItsTitleBufferAndAtLeastFiveCaptionButtons) {
    vt::TempFolder folder;
    auto report = RunReport(folder, [](LaunchRequest* r) {
        r->WindowMode = kWindowConsole;
        r->Left = 40;
        r->Top = 30;
        // Width and height of 1 are too small on purpose. They are raised to five caption buttons
        // by one: with buttons 18 wide and 18 high, the child would see 90 by 18.
        r->Width = 1;
        r->Height = 1;
    });
    // Title, columns and rows were left null or zero, so this line and the next two show the
    // defaults that replace them.
    EXPECT_EQ(report["title"], "MS-DOS Console");
    EXPECT_EQ(report["xchars"], "80");
    EXPECT_EQ(report["ychars"], "25");
    EXPECT_EQ(report["x"], "40");
    EXPECT_EQ(report["y"], "30");
    EXPECT_EQ(report["xsize"], std::to_string(5 * GetSystemMetrics(SM_CXSIZE)));
    EXPECT_EQ(report["ysize"], std::to_string(GetSystemMetrics(SM_CYSIZE)));
    // Compared as a whole, so the test also fails if a show flag or another start-up flag is
    // added.
    EXPECT_EQ(report["flags"], std::to_string(STARTF_USEPOSITION | STARTF_USESIZE | STARTF_USECOUNTCHARS));

    report = RunReport(folder, [](LaunchRequest* r) {
        // Static, because the request keeps just the pointer and the program is started after this
        // lambda has returned.
        static const wchar_t title[] = L"Package tool";
        r->WindowMode = kWindowConsole;
        r->ConsoleTitle = title;
        r->Width = 900;
        r->Height = 500;
        r->Columns = 120;
        r->Rows = 40;
    });
    EXPECT_EQ(report["title"], "Package tool");
    // Sizes above the minimum, and counts that are not zero, reach the child unchanged.
    EXPECT_EQ(report["xsize"], "900");
    EXPECT_EQ(report["ysize"], "500");
    EXPECT_EQ(report["xchars"], "120");
    EXPECT_EQ(report["ychars"], "40");
}

struct WindowedCase {
    const char* name;
    uint8_t usePlacement;
    uint8_t showFlags;
    int16_t left, top, width, height;
    // Compared exactly, and it also decides which of the later fields are looked at: x and y need
    // STARTF_USEPOSITION, xsize and ysize need STARTF_USESIZE.
    DWORD flags;
    int show;   // -1: not looked at (no show flag passed)
    // An xsize of -1 stands for five caption buttons, a width known only at run time on the
    // machine in use.
    int x, y, xsize, ysize;
};

class LaunchWindowedTest : public ::testing::TestWithParam<WindowedCase> {};

TEST_P(LaunchWindowedTest, TheShowStateDecidesWhatPlacementReachesTheProgram) {
    vt::TempFolder folder;
    // A lambda without captures cannot see a local variable but can use a static one, so the case
    // is copied here before each launch.
    static WindowedCase current;
    current = GetParam();
    auto report = RunReport(folder, [](LaunchRequest* r) {
        r->WindowMode = kWindowProgram;
        r->UsePlacement = current.usePlacement;
        r->ShowFlags = current.showFlags;
        r->Left = current.left;
        r->Top = current.top;
        r->Width = current.width;
        r->Height = current.height;
    });
    const WindowedCase& c = GetParam();
    EXPECT_EQ(report["flags"], std::to_string(c.flags));
    if (c.show >= 0) {
        EXPECT_EQ(report["show"], std::to_string(c.show));
    }
    if (c.flags & STARTF_USEPOSITION) {
        EXPECT_EQ(report["x"], std::to_string(c.x));
        EXPECT_EQ(report["y"], std::to_string(c.y));
    }
    if (c.flags & STARTF_USESIZE) {
        int xsize = c.xsize < 0 ? 5 * GetSystemMetrics(SM_CXSIZE) : c.xsize;
        EXPECT_EQ(report["xsize"], std::to_string(xsize));
        EXPECT_EQ(report["ysize"], std::to_string(c.ysize));
    }
}

// Placement passes only with another show bit set, such as 0x04: no bits, or the foreground bit
// alone, drop it. A left of 0 drops the position but keeps the size. Minimized and hidden replace
// placement by a show state, and with both bits set the program is hidden.
INSTANTIATE_TEST_SUITE_P(
    Windowed, LaunchWindowedTest,
    ::testing::Values(
        WindowedCase{"no_show_flags_default_place", kPlacementApply, 0, 50, 60, 400, 300, 0, -1, 0, 0, 0, 0},
        WindowedCase{"foreground_bit_alone_counts_as_none", kPlacementApply, kShowToForeground, 50, 60, 400, 300, 0,
                     -1, 0, 0, 0, 0},
        WindowedCase{"other_bit_keeps_placement", kPlacementApply, 0x04, 50, 60, 400, 300,
                     STARTF_USEPOSITION | STARTF_USESIZE, -1, 50, 60, 400, 300},
        WindowedCase{"small_width_raised", kPlacementApply, 0x04, 50, 60, 1, 300, STARTF_USEPOSITION | STARTF_USESIZE,
                     -1, 50, 60, -1, 300},
        WindowedCase{"position_needs_both", kPlacementApply, 0x04, 0, 60, 400, 300, STARTF_USESIZE, -1, 0, 0, 400,
                     300},
        WindowedCase{"placement_off", 0, 0x04, 50, 60, 400, 300, 0, -1, 0, 0, 0, 0},
        WindowedCase{"minimized", kPlacementApply, kShowMinimized, 50, 60, 400, 300, STARTF_USESHOWWINDOW, SW_MINIMIZE,
                     0, 0, 0, 0},
        WindowedCase{"hidden_wins", kPlacementApply, kShowMinimized | kShowHidden, 50, 60, 400, 300,
                     STARTF_USESHOWWINDOW, SW_HIDE, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<WindowedCase>& info) { return std::string(info.param.name); });

// This Wine reports the normal class for every process it creates, whatever
// the creation flags: the test holds to what it can see, that every value
// starts the program and that an unknown one is put back to normal.
TEST(LaunchPriorityTest, EveryPriorityStartsAndAnUnknownOneBecomesNormal) {
    std::wstring program = HelperPath();
    struct Case {
        uint8_t priority;
        // The value Priority must hold after the call: 3 and 7 come back as kPriorityNormal, known
        // values stay as they were.
        uint8_t left;
    } cases[] = {
        {kPriorityNormal, kPriorityNormal},
        {kPriorityIdle, kPriorityIdle},
        {kPriorityHigh, kPriorityHigh},
        {3, kPriorityNormal},
        {7, kPriorityNormal},
    };
    for (const Case& c : cases) {
        LaunchRequest request = HelperRequest(program, L"sleep 3000 0");
        request.Priority = c.priority;
        DWORD error = 0;
        ASSERT_EQ(LaunchProgram(&request, &error), kLaunchStarted) << int(c.priority);
        // GetPriorityClass gives 0 when it fails, so this shows that the returned handle is live
        // and can be queried.
        EXPECT_NE(GetPriorityClass(request.ProcessHandle), 0u) << int(c.priority);
        EXPECT_EQ(request.Priority, c.left) << int(c.priority);
        Finish(&request);
    }
}

// The console value 0 goes with kWindowNone, and the flags of 0 show that neither placement nor a
// show state is passed in this mode.
TEST(LaunchPlacementTest, WindowModeZeroDetachesFromTheConsole) {
    vt::TempFolder folder;
    auto report = RunReport(folder, [](LaunchRequest* r) { r->WindowMode = kWindowNone; });
    EXPECT_EQ(report["console"], "0");
    EXPECT_EQ(report["flags"], "0");
}

}  // namespace

// --- the text viewer --------------------------------------------------------------

TEST(LaunchTextViewerTest, OpensTheTextInTheSystemsViewerOrRefusesATooLongPath) {
    vt::TempFolder temp;
    // The space in the name checks that the path reaches the viewer as one argument.
    const std::wstring text = temp / L"notice one.txt";
    ASSERT_TRUE(vt::WriteFileBytes(text, "notice\r\n"));
    HANDLE process = nullptr;
    DWORD error = 0;
    ASSERT_EQ(LaunchTextViewer(text.c_str(), &process, &error), kLaunchStarted);
    EXPECT_TRUE(HandleIsOpen(process));
    // The process started is the viewer.
    const DWORD id = GetProcessId(process);
    std::wstring name;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == id) name = entry.szExeFile;
    }
    CloseHandle(snapshot);
    EXPECT_EQ(0, lstrcmpiW(name.c_str(), L"notepad.exe")) << name;
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);

    const std::wstring tooLong(kLaunchParametersLimit, L'a');
    // A value other than null goes in, so the null found afterwards shows that a refused call
    // clears the caller's handle.
    process = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(LaunchTextViewer(tooLong.c_str(), &process, &error), kLaunchParametersBad);
    EXPECT_EQ(process, nullptr);
}
