/*
 * Turns a filled-in request record into a running Windows process and reports back through the
 * same record. LaunchProgram first checks the texts and modes, then builds the command line and
 * the STARTUPINFOW, creates the process, polls it for a short period, and finally waits and closes
 * handles as the request asks. Window work goes through EnumWindows callbacks, which share a
 * WindowTarget on LaunchProgram's stack to learn the process and to report a hit. LaunchTextViewer
 * shows the calling pattern: zero the record, fill it, launch, then take over the handle left
 * open.
 */
#include "system/program_launch.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/release.h"

namespace {

constexpr wchar_t kDefaultConsoleTitle[] = L"MS-DOS Console";
constexpr wchar_t kReadMeTitle[] = L"ReadMe.Txt";
constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 25;
// A console window is at least five caption buttons wide and one high, so
// that its caption stays usable.
constexpr int kMinimumCaptionButtons = 5;

// Ten polls of 100 ms give the watch period of about one second.
constexpr int kWatchPolls = 10;
constexpr DWORD kWatchPollMs = 100;
// A program's first window needs a moment to appear before it can be found.
constexpr DWORD kWindowSettleMs = 500;

// Process and thread of the new program, for the window callbacks, and
// whether a callback found the program's window.
struct WindowTarget {
    DWORD ProcessId;
    DWORD ThreadId;
    // Needed because a callback stops the enumeration by returning FALSE, which makes EnumWindows
    // itself return FALSE, so its result cannot tell a hit from a failure.
    bool Found;
};

// Length of `text` when it is shorter than `limit` characters, else `limit`;
// never reads past the limit.
int BoundedLength(const wchar_t* text, int limit) {
    int length = 0;
    while (length < limit && text[length] != L'\0') ++length;
    // A result equal to `limit` means no terminator was found in that many characters, so callers
    // treat it as too long: with a limit of 128, 127 characters pass and 128 do not.
    return length;
}

// Narrows the system error to the launcher's own codes, for example 193 to kLaunchNotAProgram.
// Errors without a code of their own fold into kLaunchCreateFailed, and the caller can still tell
// them apart by *systemError.
int32_t CreationResult(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND: return kLaunchFileNotFound;
        case ERROR_ACCESS_DENIED: return kLaunchAccessDenied;
        case ERROR_FILE_INVALID: return kLaunchFileInvalid;
        case ERROR_FILE_CORRUPT: return kLaunchFileCorrupt;
        case ERROR_BAD_EXE_FORMAT: return kLaunchNotAProgram;
        default: return kLaunchCreateFailed;
    }
}

DWORD PriorityClass(uint8_t priority) {
    switch (priority) {
        case kPriorityIdle: return IDLE_PRIORITY_CLASS;
        case kPriorityHigh: return HIGH_PRIORITY_CLASS;
        default: return NORMAL_PRIORITY_CLASS;
    }
}

int AtLeast(int value, int minimum) { return value > minimum ? value : minimum; }

// Brings the first top-level window of the target process to the top and to
// the foreground. A window that is not yet in the foreground may only take it
// while its thread shares the input of the foreground window's thread.
BOOL CALLBACK ForegroundCallback(HWND window, LPARAM parameter) {
    WindowTarget* target = reinterpret_cast<WindowTarget*>(parameter);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    // TRUE lets the enumeration go on to the next window; the FALSE at the end stops it, so that
    // just one window is handled.
    if (processId != target->ProcessId) return TRUE;
    target->Found = true;
    HWND foreground = GetForegroundWindow();
    if (foreground != window) {
        // With no foreground window the thread id is 0 and the attach fails; the two window calls
        // are still tried, only without shared input.
        DWORD foregroundThread = GetWindowThreadProcessId(foreground, nullptr);
        BOOL attached = AttachThreadInput(target->ThreadId, foregroundThread, TRUE);
        BringWindowToTop(window);
        SetForegroundWindow(window);
        // Undone only when the attach worked; left in place, the two threads would go on sharing
        // one input state.
        if (attached) AttachThreadInput(target->ThreadId, foregroundThread, FALSE);
    } else {
        BringWindowToTop(window);
        SetForegroundWindow(window);
    }
    return FALSE;
}

// Gives the first top-level window of the target process the read-me title.
BOOL CALLBACK TitleCallback(HWND window, LPARAM parameter) {
    WindowTarget* target = reinterpret_cast<WindowTarget*>(parameter);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != target->ProcessId) return TRUE;
    target->Found = true;
    SetWindowTextW(window, kReadMeTitle);
    return FALSE;
}

// Hands back the handles still open: a closed one comes back null, never as
// a value the system may already have given to another object.
void WriteHandles(LaunchRequest* request, HANDLE thread, HANDLE process, DWORD processId) {
    request->ThreadHandle = thread;
    request->ProcessHandle = process;
    request->ProcessId = processId;
}

}  // namespace

// Each check returns before the process is created, so those early returns have no handle to
// release. The output fields of the request are first written after creation and keep the caller's
// values until then.
int32_t LaunchProgram(LaunchRequest* request, DWORD* systemError) {
    int32_t result = kLaunchStarted;
    // CreateProcessW may write into the command line, so it lives here.
    wchar_t commandLine[kLaunchCommandLineChars];
    wchar_t title[kLaunchTitleLimit];
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    WindowTarget target;
    DWORD creationFlags = CREATE_NEW_PROCESS_GROUP;
    bool toForeground = false;
    bool retitle = false;
    bool minimizeConsole = false;
    int buttonWidth = 0;
    int buttonHeight = 0;
    HANDLE waitOn = nullptr;
    HANDLE processCopy = nullptr;
    HANDLE threadCopy = nullptr;
    *systemError = 0;
    commandLine[0] = L'\0';
    std::memset(&startup, 0, sizeof(startup));
    std::memset(&process, 0, sizeof(process));
    startup.cb = sizeof(startup);

    toForeground = (request->ShowFlags & kShowToForeground) != 0;
    retitle = (request->ShowFlags & kShowTitleReadMe) != 0;
    // The two bits are moved to locals and cleared because the show state below tests ShowFlags
    // against 0: a request with just kShowToForeground (0x10) must still count as having no show
    // state. A record used for a second launch needs these bits set again.
    request->ShowFlags = static_cast<uint8_t>(request->ShowFlags & ~(kShowToForeground | kShowTitleReadMe));

    if (request->ConsoleTitle != nullptr) {
        int length = BoundedLength(request->ConsoleTitle, kLaunchTitleLimit);
        if (length == 0 || length >= kLaunchTitleLimit) return kLaunchTitleBad;
    }
    if (request->ProgramPath == nullptr) return kLaunchProgramBad;
    {
        int length = BoundedLength(request->ProgramPath, kLaunchProgramLimit);
        if (length == 0 || length >= kLaunchProgramLimit) return kLaunchProgramBad;
    }
    if (request->Parameters != nullptr) {
        int length = BoundedLength(request->Parameters, kLaunchParametersLimit);
        if (length == 0 || length >= kLaunchParametersLimit) return kLaunchParametersBad;
    }
    // Unlike a bad priority, which falls back to normal, a bad wait or window mode refuses the
    // launch.
    if (request->WaitForEnd != kLaunchNoWait && request->WaitForEnd != kLaunchWait) return kLaunchWaitModeBad;
    if (request->WindowMode > kWindowProgram) return kLaunchWindowModeBad;
    if (request->Priority > kPriorityHigh) request->Priority = kPriorityNormal;

    // Both texts are checked above, so the joined line always fits.
    if (request->Parameters != nullptr) {
        // In this form the program's path is left out, so the first word of Parameters stands
        // where a program expects its own name. Without Parameters the command line stays empty in
        // either form.
        if (request->CommandForm == kCommandParametersOnly) {
            _snwprintf(commandLine, kLaunchCommandLineChars, L"%ls", request->Parameters);
        } else {
            // The longest line is 259 characters of path, two quotes, a space and 2047 characters
            // of parameters: 2309, well under the 3072 of the buffer. The quotes keep a path with
            // spaces together as one word.
            _snwprintf(commandLine, kLaunchCommandLineChars, L"\"%ls\" %ls", request->ProgramPath,
                       request->Parameters);
        }
        // _snwprintf writes no terminator when the text fills the buffer.
        commandLine[kLaunchCommandLineChars - 1] = L'\0';
    }

    buttonWidth = GetSystemMetrics(SM_CXSIZE);
    buttonHeight = GetSystemMetrics(SM_CYSIZE);
    switch (request->WindowMode) {
        case kWindowNone:
            creationFlags |= DETACHED_PROCESS;
            break;
        case kWindowConsole:
            // lpTitle wants a writable string, so the title is copied; the buffer must live until
            // CreateProcessW has returned.
            lstrcpynW(title, request->ConsoleTitle != nullptr ? request->ConsoleTitle : kDefaultConsoleTitle,
                      kLaunchTitleLimit);
            startup.lpTitle = title;
            startup.dwX = static_cast<DWORD>(request->Left);
            startup.dwY = static_cast<DWORD>(request->Top);
            // A width of 0, or a negative one, ends up at the minimum: with caption buttons 36
            // pixels wide that is 5 * 36 = 180.
            startup.dwXSize = static_cast<DWORD>(AtLeast(request->Width, kMinimumCaptionButtons * buttonWidth));
            startup.dwYSize = static_cast<DWORD>(AtLeast(request->Height, buttonHeight));
            startup.dwXCountChars = static_cast<DWORD>(request->Columns != 0 ? request->Columns : kDefaultColumns);
            startup.dwYCountChars = static_cast<DWORD>(request->Rows != 0 ? request->Rows : kDefaultRows);
            startup.dwFlags = STARTF_USEPOSITION | STARTF_USESIZE | STARTF_USECOUNTCHARS;
            // No show state is passed for a console; the watch loop minimizes its window once it
            // is seen in the foreground.
            minimizeConsole = (request->ShowFlags & kShowMinimized) != 0;
            creationFlags |= CREATE_NEW_CONSOLE;
            break;
        default:
            if ((request->UsePlacement & kPlacementApply) != 0) {
                // Both coordinates must be non-zero to count. Left 100 with Top 0 leaves the
                // position to the system, and the same pairing holds for width and height below.
                if (request->Left != 0 && request->Top != 0) {
                    startup.dwX = static_cast<DWORD>(request->Left);
                    startup.dwY = static_cast<DWORD>(request->Top);
                    startup.dwFlags |= STARTF_USEPOSITION;
                }
                if (request->Width != 0 && request->Height != 0) {
                    startup.dwXSize =
                        static_cast<DWORD>(AtLeast(request->Width, kMinimumCaptionButtons * buttonWidth));
                    startup.dwYSize = static_cast<DWORD>(AtLeast(request->Height, buttonHeight));
                    startup.dwFlags |= STARTF_USESIZE;
                }
            }
            // The show state replaces the placement flags: position and size
            // only reach a program started with other show bits.
            if ((request->ShowFlags & kShowHidden) != 0) {
                startup.dwFlags = STARTF_USESHOWWINDOW;
                startup.wShowWindow = SW_HIDE;
            } else if ((request->ShowFlags & kShowMinimized) != 0) {
                startup.dwFlags = STARTF_USESHOWWINDOW;
                startup.wShowWindow = SW_MINIMIZE;
            } else if (request->ShowFlags == 0) {
                // With the flags cleared the system ignores the rest of the placement, wShowWindow
                // included, and the program opens as it does by default.
                startup.dwFlags = 0;
                startup.wShowWindow = SW_SHOWDEFAULT;
            }
            break;
    }
    creationFlags |= PriorityClass(request->Priority);

    if (request->CommandLineCopy != nullptr) {
        // Copied before the creation, since CreateProcessW may change its buffer; the caller thus
        // has the line even when the creation fails.
        lstrcpynW(request->CommandLineCopy, commandLine, kLaunchCommandLineChars);
    }

    // Given a null application name, the system takes the program from the first word of the
    // command line and searches for it; otherwise ProgramPath names the file directly.
    if (!CreateProcessW(request->SearchByCommandLine != 0 ? nullptr : request->ProgramPath, commandLine,
                        nullptr, nullptr, FALSE, creationFlags, nullptr, nullptr, &startup, &process)) {
        *systemError = GetLastError();
        return CreationResult(*systemError);
    }
    target.ProcessId = process.dwProcessId;
    target.ThreadId = process.dwThreadId;
    target.Found = false;

    for (int poll = 0; poll < kWatchPolls; ++poll) {
        // Preset to "still active", so that a failed query counts as a running program and not as
        // an end.
        DWORD exitCode = kLaunchStillActive;
        GetExitCodeProcess(process.hProcess, &exitCode);
        request->ExitCode = exitCode;
        if (exitCode != kLaunchStillActive) {
            *systemError = GetLastError();
            GetExitCodeProcess(process.hProcess, &exitCode);
            request->ExitCode = exitCode;
            // The handles are closed through copies, and WriteHandles passes on what ReleaseHandle
            // left in them.
            processCopy = process.hProcess;
            threadCopy = process.hThread;
            ReleaseHandle(&processCopy);
            ReleaseHandle(&threadCopy);
            WriteHandles(request, threadCopy, processCopy, process.dwProcessId);
            return kLaunchEndedAtOnce;
        }
        if (minimizeConsole) {
            DWORD foregroundProcess = 0;
            HWND foreground = GetForegroundWindow();
            GetWindowThreadProcessId(foreground, &foregroundProcess);
            // The console may take the foreground some time after its start, so this is tested
            // anew at each poll and dropped after the first success.
            if (foreground != nullptr && foregroundProcess == process.dwProcessId) {
                ShowWindow(foreground, SW_MINIMIZE);
                minimizeConsole = false;
            }
        }
        if (toForeground || retitle) {
            // A busy system may show the program's first window only after
            // the settling pause: it is looked for again at each poll left of
            // the watch period, while the program runs, so that it is not
            // missed for being late.
            Sleep(kWindowSettleMs);
            // The settling pause of 500 ms comes once; after it up to ten looks follow with at
            // most 100 ms between them, so this branch takes about 1.4 seconds at the longest. It
            // then leaves the watch loop, and a later exit code is picked up by the wait below.
            for (int look = poll;; ++look) {
                // With both flags set the foreground callback is the one that runs.
                EnumWindows(toForeground ? ForegroundCallback : TitleCallback, reinterpret_cast<LPARAM>(&target));
                // The wait is both the pause between two looks and the test for the program's end:
                // anything but a timeout ends the search.
                if (target.Found || look + 1 >= kWatchPolls ||
                    WaitForSingleObject(process.hProcess, kWatchPollMs) != WAIT_TIMEOUT) {
                    break;
                }
            }
            break;
        }
        Sleep(kWatchPollMs);
    }

    if (request->WaitForEnd == kLaunchWait) {
        // A handle supplied by the caller is only waited on here and stays the caller's to close.
        waitOn = request->WaitHandle != nullptr ? request->WaitHandle : process.hProcess;
        // When another object was waited on, its signal does not prove that the program ended, so
        // the process is tested as well, without blocking. If it still runs, ExitCode and the
        // requested disposal stay as they were.
        if (WaitForSingleObject(waitOn, request->WaitTimeout) == WAIT_OBJECT_0 &&
            (waitOn == process.hProcess || WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)) {
            DWORD exitCode = kLaunchStillActive;
            GetExitCodeProcess(process.hProcess, &exitCode);
            request->ExitCode = exitCode;
            // The end has been seen and the exit code stored, so both handles are closed even if
            // the caller asked to keep one.
            request->HandleDisposal = kDisposeCloseBoth;
        }
    }

    processCopy = process.hProcess;
    threadCopy = process.hThread;
    switch (request->HandleDisposal) {
        case kDisposeCloseProcess:
            ReleaseHandle(&processCopy);
            break;
        case kDisposeCloseThread:
            ReleaseHandle(&threadCopy);
            break;
        case kDisposeKeepBoth:
            break;
        // Takes kDisposeCloseBoth and any unknown value, so that a wrong value leaves no handle
        // open.
        default:
            ReleaseHandle(&processCopy);
            ReleaseHandle(&threadCopy);
            break;
    }
    WriteHandles(request, threadCopy, processCopy, process.dwProcessId);
    return result;
}

int32_t LaunchTextViewer(const wchar_t* textPath, HANDLE* process, DWORD* systemError) {
    static const wchar_t kViewerName[] = L"\\notepad.exe";
    int32_t result = kLaunchStarted;
    wchar_t viewer[kLaunchProgramLimit];
    wchar_t parameters[kLaunchParametersLimit];
    LaunchRequest request;
    UINT chars = 0;
    int written = 0;
    *process = nullptr;
    *systemError = 0;

    chars = GetSystemDirectoryW(viewer, kLaunchProgramLimit);
    // On success the count excludes the terminator; when the buffer is too small it is the size
    // needed, which fails the same test. For a folder of 19 characters, 19 + 12 for the name gives
    // 31, which fits.
    if (chars == 0 || chars + std::wcslen(kViewerName) >= static_cast<size_t>(kLaunchProgramLimit)) {
        *systemError = GetLastError();
        return kLaunchProgramBad;
    }
    std::wcscat(viewer, kViewerName);
    written = _snwprintf(parameters, kLaunchParametersLimit, L"\"%ls\"", textPath);
    // Two quotes and the terminator leave room for a path of 2045 characters.
    if (written < 0 || written >= kLaunchParametersLimit) return kLaunchParametersBad;

    // The zeroed fields matter: no waiting, normal priority and no show flags, so the viewer opens
    // in its default state.
    std::memset(&request, 0, sizeof(request));
    request.ProgramPath = viewer;
    request.Parameters = parameters;
    request.WindowMode = kWindowProgram;
    request.CommandForm = kCommandQuotedProgram;
    request.HandleDisposal = kDisposeCloseThread;
    result = LaunchProgram(&request, systemError);
    // A viewer that ended within the watch period leaves here too; LaunchProgram has closed both
    // handles by then, so *process stays null.
    if (result != kLaunchStarted) return result;
    WaitForInputIdle(request.ProcessHandle, kTextViewerReadyMs);   // failure ignored: no window to wait for
    *process = request.ProcessHandle;
    return kLaunchStarted;
}
