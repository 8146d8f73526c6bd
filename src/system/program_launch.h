// Starting outside programs: every program the installer runs (the system's
// tools, the signing tool, notepad, the relaunched installer, the package's
// own programs) is started by LaunchProgram. The caller fills a LaunchRequest;
// the launcher checks it, builds the command line and the start-up placement,
// creates the process, watches it for up to about one second, optionally
// waits for its end, disposes of the handles as asked and reports a result.
#pragma once

#include <windows.h>

#include <cstdint>

// --- results ---------------------------------------------------------------
constexpr int32_t kLaunchStarted = 0;
constexpr int32_t kLaunchTitleBad = -201;          // title given but empty or 128 characters or longer
constexpr int32_t kLaunchProgramBad = -202;        // program absent, empty, or 260 characters or longer
constexpr int32_t kLaunchParametersBad = -203;     // parameters given but empty or 2048 characters or longer
constexpr int32_t kLaunchWaitModeBad = -204;       // WaitForEnd neither 0 nor 1
constexpr int32_t kLaunchWindowModeBad = -205;     // WindowMode neither 0, 1 nor 2
constexpr int32_t kLaunchFileNotFound = -207;      // creation failed with system error 2
constexpr int32_t kLaunchAccessDenied = -208;      // 5
constexpr int32_t kLaunchFileInvalid = -209;       // 1006
constexpr int32_t kLaunchFileCorrupt = -210;       // 1392
constexpr int32_t kLaunchNotAProgram = -211;       // 193
constexpr int32_t kLaunchCreateFailed = -212;      // any other creation error
constexpr int32_t kLaunchEndedAtOnce = -213;       // the program ended within the watch period

// --- request values --------------------------------------------------------
constexpr uint8_t kLaunchNoWait = 0;
constexpr uint8_t kLaunchWait = 1;

constexpr uint8_t kWindowNone = 0;       // no window, detached from any console
constexpr uint8_t kWindowConsole = 1;    // a new console window
constexpr uint8_t kWindowProgram = 2;    // an ordinary windowed program

constexpr uint8_t kPriorityNormal = 0;
constexpr uint8_t kPriorityIdle = 1;
constexpr uint8_t kPriorityHigh = 2;

constexpr uint8_t kCommandQuotedProgram = 0;  // "\"program\" parameters"
constexpr uint8_t kCommandParametersOnly = 2;

constexpr uint8_t kDisposeCloseBoth = 0;
constexpr uint8_t kDisposeCloseProcess = 1;   // the thread handle stays open
constexpr uint8_t kDisposeCloseThread = 2;    // the process handle stays open
constexpr uint8_t kDisposeKeepBoth = 3;

constexpr uint8_t kPlacementApply = 0x01;

constexpr uint8_t kShowMinimized = 0x01;
constexpr uint8_t kShowHidden = 0x02;            // window mode 2 only
constexpr uint8_t kShowToForeground = 0x10;      // bring the first window to the foreground
constexpr uint8_t kShowTitleReadMe = 0x20;       // retitle the first window "ReadMe.Txt"

// Text limits, in characters: a text must be shorter than these.
constexpr int kLaunchTitleLimit = 128;
constexpr int kLaunchProgramLimit = 260;
constexpr int kLaunchParametersLimit = 2048;
// Room of LaunchRequest::CommandLineCopy, the terminator included.
constexpr int kLaunchCommandLineChars = 3072;

constexpr DWORD kLaunchWaitNoLimit = INFINITE;
// The exit code a running program reports.
constexpr DWORD kLaunchStillActive = STILL_ACTIVE;

// Zero the record before filling it. The launcher writes the output fields
// and changes three inputs: ShowFlags loses bits 4 and 5, a Priority outside
// 0-2 becomes 0, and HandleDisposal becomes 0 when the wait saw the end.
struct LaunchRequest {
    const wchar_t* ConsoleTitle;   // optional; window mode 1, default "MS-DOS Console"
    const wchar_t* ProgramPath;    // required
    const wchar_t* Parameters;     // optional
    uint8_t WaitForEnd;            // kLaunchWait: wait after the watch period
    uint8_t WindowMode;            // kWindow…
    uint8_t Priority;              // kPriority…
    uint8_t CommandForm;           // kCommandParametersOnly, anything else the quoted program first
    uint8_t SearchByCommandLine;   // non-zero: no application name, the system searches
    uint8_t HandleDisposal;        // kDispose…; other values close both
    uint8_t UsePlacement;          // kPlacementApply: position and size in window mode 2
    uint8_t ShowFlags;             // kShow… bits
    int16_t Left;
    int16_t Top;
    int16_t Width;
    int16_t Height;
    int16_t Columns;               // console buffer; 0 means 80
    int16_t Rows;                  // 0 means 25
    uint32_t WaitTimeout;          // milliseconds; kLaunchWaitNoLimit
    HANDLE WaitHandle;             // optional object to wait on instead of the process
    HANDLE ThreadHandle;           // out; null once closed
    HANDLE ProcessHandle;          // out; null once closed
    uint32_t ProcessId;            // out
    uint32_t ExitCode;             // out; kLaunchStillActive while the program runs
    wchar_t* CommandLineCopy;      // optional, kLaunchCommandLineChars of room
    const wchar_t* WorkingFolder;  // optional: the program's current folder; null keeps ours
};

// Starts the program of `request`. Returns kLaunchStarted (started, and
// waited for when asked; a wait that times out or fails is not reported),
// kLaunchTitleBad … kLaunchWindowModeBad (nothing started),
// kLaunchFileNotFound … kLaunchCreateFailed (creation failed; the system
// error is in *systemError and nothing is left open) or kLaunchEndedAtOnce
// (the program ended within the watch period; ExitCode holds its code, both
// handles are closed whatever HandleDisposal asked, *systemError holds the
// thread's last error). Blocks for at most about one second plus the wait.
// A handle that HandleDisposal (or the end seen) closed comes back null.
int32_t LaunchProgram(LaunchRequest* request, DWORD* systemError);

// How long the text viewer may take to be ready for input: the text it shows
// is often a work file that the run deletes soon after.
constexpr DWORD kTextViewerReadyMs = 10000;

// Starts the system's text viewer (notepad.exe of the system folder, never
// one found on the search path) on `textPath` and waits until it is ready
// for input, at most kTextViewerReadyMs (a viewer without a window is not
// waited for). Returns kLaunchStarted with the viewer's process handle in
// *process for the caller to release, kLaunchProgramBad or
// kLaunchParametersBad when the viewer's path or the quoted text path does
// not fit, or LaunchProgram's result (then *process is null).
int32_t LaunchTextViewer(const wchar_t* textPath, HANDLE* process, DWORD* systemError);
