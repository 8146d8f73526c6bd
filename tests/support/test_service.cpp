// A real Win32 service for the tests: started by the service manager, it
// reports its state and, while it runs, keeps a marker file
//   <common application data>\Vantor Test Service\<service name>.running
// holding "pid=<process id>", "size=<bytes of its own program file>" and
// "program=<its path>" lines; the marker goes when it stops.
// Its program file name chooses a behaviour:
//   fail…  it ends at once with service-specific exit code 42 (a service that
//          fails to start);
//   slow…  a stop request leaves it stop-pending for 8 seconds before it stops.
// Run outside the service manager it prints "not started as a service" and
// ends with exit code 2.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD kFailExitCode = 42;
constexpr DWORD kSlowStopMs = 8000;

SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;
SERVICE_STATUS g_state = {};
bool g_slow = false;

void Report(DWORD state, DWORD win32Exit = NO_ERROR, DWORD specificExit = 0) {
    g_state.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_state.dwCurrentState = state;
    g_state.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    g_state.dwWin32ExitCode = win32Exit;
    g_state.dwServiceSpecificExitCode = specificExit;
    g_state.dwWaitHint = state == SERVICE_STOP_PENDING ? kSlowStopMs + 2000 : 0;
    ++g_state.dwCheckPoint;
    SetServiceStatus(g_status, &g_state);
}

std::wstring ProgramPath() {
    wchar_t path[MAX_PATH];
    DWORD chars = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return chars > 0 && chars < MAX_PATH ? std::wstring(path, chars) : std::wstring();
}

std::wstring ProgramName() {
    const std::wstring path = ProgramPath();
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    for (wchar_t& c : name) c = static_cast<wchar_t>(towlower(c));
    return name;
}

std::wstring MarkerPath(const wchar_t* serviceName) {
    wchar_t folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder))) return std::wstring();
    std::wstring path = std::wstring(folder) + L"\\Vantor Test Service";
    CreateDirectoryW(path.c_str(), nullptr);   // may exist
    return path + L"\\" + serviceName + L".running";
}

void WriteMarker(const std::wstring& marker) {
    const std::wstring program = ProgramPath();
    WIN32_FILE_ATTRIBUTE_DATA data;
    unsigned long size = 0;
    if (GetFileAttributesExW(program.c_str(), GetFileExInfoStandard, &data)) size = data.nFileSizeLow;
    char text[MAX_PATH * 3 + 64];
    char programAnsi[MAX_PATH * 2];
    WideCharToMultiByte(CP_UTF8, 0, program.c_str(), -1, programAnsi, sizeof(programAnsi), nullptr, nullptr);
    const int n = std::snprintf(text, sizeof(text), "pid=%lu\r\nsize=%lu\r\nprogram=%s\r\n",
                                static_cast<unsigned long>(GetCurrentProcessId()), size, programAnsi);
    HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(file);
}

DWORD WINAPI SlowStop(void*) {
    Sleep(kSlowStopMs);
    SetEvent(g_stop);
    return 0;
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING);
        if (g_slow) {
            HANDLE thread = CreateThread(nullptr, 0, SlowStop, nullptr, 0, nullptr);
            if (thread != nullptr) CloseHandle(thread);
        } else {
            SetEvent(g_stop);
        }
        return NO_ERROR;
    }
    if (control == SERVICE_CONTROL_INTERROGATE) {
        SetServiceStatus(g_status, &g_state);
        return NO_ERROR;
    }
    return ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI Main(DWORD argc, wchar_t** argv) {
    const wchar_t* name = argc > 0 && argv[0] != nullptr ? argv[0] : L"unnamed";
    g_status = RegisterServiceCtrlHandlerExW(name, Control, nullptr);
    if (g_status == nullptr) return;
    Report(SERVICE_START_PENDING);
    const std::wstring program = ProgramName();
    if (program.compare(0, 4, L"fail") == 0) {
        Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, kFailExitCode);
        return;
    }
    g_slow = program.compare(0, 4, L"slow") == 0;
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const std::wstring marker = MarkerPath(name);
    WriteMarker(marker);
    Report(SERVICE_RUNNING);
    WaitForSingleObject(g_stop, INFINITE);
    DeleteFileW(marker.c_str());
    Report(SERVICE_STOPPED);
}

}  // namespace

int wmain() {
    wchar_t empty[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{empty, Main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        std::printf("not started as a service\n");
        return 2;
    }
    return 0;
}
