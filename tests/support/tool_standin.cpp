// A stand-in for an outside tool that the installer starts and Wine lacks
// (built as signtool.exe; tests copy it under other names). It appends what
// it was started with to "<its own path>.txt" as UTF-8 lines
//   commandline=<the whole command line>
//   path=<the Path variable>
// and ends with exit code 0.
#include <windows.h>

#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? static_cast<size_t>(bytes) : 1u, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], bytes, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

int wmain() {
    wchar_t self[MAX_PATH + 8];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 3;
    lstrcatW(self, L".txt");
    static wchar_t path[32768];
    if (GetEnvironmentVariableW(L"Path", path, 32768) == 0) path[0] = L'\0';
    std::string text = "commandline=" + Utf8(GetCommandLineW()) + "\npath=" + Utf8(path) + "\n";
    HANDLE file = CreateFileW(self, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}
