// A second process for tests that need one. Commands:
//   hold PATH READY MS   open PATH (created if missing) with no sharing, create
//                        the file READY, keep PATH open for MS milliseconds
//   share PATH READY MS  as hold, but others may read and write PATH (not
//                        delete it)
//   exit CODE            end at once with exit code CODE
//   sleep MS CODE        wait MS milliseconds, then end with CODE
//   report PATH MS CODE  write what the process was started with to PATH (see
//                        below), wait MS milliseconds, then end with CODE
//   window MS CODE [CLASS [TITLE]]
//                        show a top-level window of class CLASS (default
//                        "vt-helper-class") titled TITLE (default
//                        "vt-helper-window") for MS milliseconds, then end
//                        with CODE
// A command is also found as the first word of the command line, for
// programs started with their parameters alone.
//
// When the environment variable VT_HELPER_REPORT names a file, the helper,
// whatever its command line, writes the report there and ends with 0: a copy
// under another program's name then tells how it was started. The report
// appears whole (it is written beside and renamed).
//
// The report is UTF-8 text, one "key=value" line each: commandline,
// flags, x, y, xsize, ysize, xchars, ychars, show, title (of the start-up
// information), priority (the process's priority class), console (1 when
// the process has a console) and folder (its current folder).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? static_cast<size_t>(bytes) : 1u, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], bytes, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

DWORD Number(const wchar_t* text) { return static_cast<DWORD>(std::wcstoul(text, nullptr, 10)); }

int Report(const wchar_t* path, DWORD ms, int code) {
    STARTUPINFOW startup;
    GetStartupInfoW(&startup);
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    char line[256];
    std::string text = "commandline=" + Utf8(GetCommandLineW()) + "\n";
    std::snprintf(line, sizeof(line), "flags=%lu\nx=%lu\ny=%lu\nxsize=%lu\nysize=%lu\nxchars=%lu\nychars=%lu\nshow=%u\n",
                  startup.dwFlags, startup.dwX, startup.dwY, startup.dwXSize, startup.dwYSize,
                  startup.dwXCountChars, startup.dwYCountChars, static_cast<unsigned>(startup.wShowWindow));
    text += line;
    text += "title=" + (startup.lpTitle != nullptr ? Utf8(startup.lpTitle) : std::string()) + "\n";
    std::snprintf(line, sizeof(line), "priority=%lu\nconsole=%d\n", GetPriorityClass(GetCurrentProcess()),
                  GetConsoleWindow() != nullptr ? 1 : 0);
    text += line;
    text += "folder=" + Utf8(folder) + "\n";
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    Sleep(ms);
    return code;
}

int ShowWindowFor(DWORD ms, int code, const wchar_t* className, const wchar_t* title) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, className, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  10, 10, 200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) return 3;
    DWORD end = GetTickCount() + ms;
    while (static_cast<LONG>(end - GetTickCount()) > 0) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    DestroyWindow(window);
    return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t reportPath[MAX_PATH];
    DWORD reportChars = GetEnvironmentVariableW(L"VT_HELPER_REPORT", reportPath, MAX_PATH - 8);
    if (reportChars > 0 && reportChars < MAX_PATH - 8) {
        std::wstring part = std::wstring(reportPath) + L".part";
        int code = Report(part.c_str(), 0, 0);
        if (code == 0 && !MoveFileExW(part.c_str(), reportPath, MOVEFILE_REPLACE_EXISTING)) code = 3;
        return code;
    }
    bool hold = argc == 5 && std::wcscmp(argv[1], L"hold") == 0;
    bool share = argc == 5 && std::wcscmp(argv[1], L"share") == 0;
    if (hold || share) {
        DWORD shareMode = share ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
        HANDLE held = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, shareMode, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE) return 3;
        HANDLE ready = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
        Sleep(Number(argv[4]));
        CloseHandle(held);
        return 0;
    }
    // The command may stand where the program name would be.
    int at = argc >= 2 && (std::wcscmp(argv[0], L"exit") == 0 || std::wcscmp(argv[0], L"sleep") == 0 ||
                           std::wcscmp(argv[0], L"report") == 0 || std::wcscmp(argv[0], L"window") == 0)
                 ? 0
                 : 1;
    int rest = argc - at - 1;
    if (at >= argc) return 2;
    const wchar_t* command = argv[at];
    if (std::wcscmp(command, L"exit") == 0 && rest == 1) return static_cast<int>(Number(argv[at + 1]));
    if (std::wcscmp(command, L"sleep") == 0 && rest == 2) {
        Sleep(Number(argv[at + 1]));
        return static_cast<int>(Number(argv[at + 2]));
    }
    if (std::wcscmp(command, L"report") == 0 && rest == 3) {
        return Report(argv[at + 1], Number(argv[at + 2]), static_cast<int>(Number(argv[at + 3])));
    }
    if (std::wcscmp(command, L"window") == 0 && rest >= 2 && rest <= 4) {
        const wchar_t* className = rest >= 3 ? argv[at + 3] : L"vt-helper-class";
        const wchar_t* title = rest >= 4 ? argv[at + 4] : L"vt-helper-window";
        return ShowWindowFor(Number(argv[at + 1]), static_cast<int>(Number(argv[at + 2])), className, title);
    }
    return 2;
}
