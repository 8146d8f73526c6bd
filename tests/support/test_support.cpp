/*
 * Wraps Win32 file, text and process calls for the test programs, reporting failure mostly through
 * return values. A TempFolder creates a directory in its constructor and hands it to RemoveTree in
 * its destructor, so the object's lifetime bounds whatever is put inside. RunProcess and
 * StartHelper both launch through StartProcess, which retries and gives the process handle to its
 * caller.
 */
#include "test_support.h"

#include <cstdio>
#include <vector>

namespace vt {

// CreateDirectoryW fails on a name that exists, so it doubles as the uniqueness test: process 1234
// tries vt-test-1234-1, and a leftover folder of that name only costs another attempt. If no
// attempt succeeds, path_ stays empty.
TempFolder::TempFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // Shared by all objects in the process and stepped atomically, so two threads never try the
    // same number.
    static LONG counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        wchar_t name[MAX_PATH];
        _snwprintf(name, MAX_PATH, L"%svt-test-%lu-%ld", temp, GetCurrentProcessId(),
                   InterlockedIncrement(&counter));
        // _snwprintf adds no terminator when the text fills the buffer.
        name[MAX_PATH - 1] = L'\0';
        if (CreateDirectoryW(name, nullptr)) {
            path_ = name;
            return;
        }
    }
}

TempFolder::~TempFolder() {
    // With an empty path_, RemoveTree would search "\*", the root of the current drive.
    if (!path_.empty()) RemoveTree(path_);
}

// Works depth first, because RemoveDirectoryW only removes an empty folder. Results are ignored: a
// file that cannot be deleted stays, and so do the folders above it.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            // Following these two entries would recurse into the folder itself or climb to its
            // parent.
            if (name == L"." || name == L"..") continue;
            std::wstring full = folder + L"\\" + name;
            // DeleteFileW refuses read-only files. The directory test below still works, as it
            // uses the attributes saved in entry.
            SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find, &entry));
        // An open search handle keeps the folder in use, so it is closed before the folder is
        // removed.
        FindClose(find);
    }
    SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(folder.c_str());
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Empty content skips WriteFile and leaves written at 0, which equals the size, so creating an
    // empty file counts as success.
    BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::string ReadFileBytes(const std::wstring& path, bool* ok) {
    std::string bytes;
    if (ok) *ok = false;
    // Sharing for writing lets a test read a file that another process still holds open for
    // writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char block[65536];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof(block), &got, nullptr) && got > 0) bytes.append(block, got);
    CloseHandle(file);
    if (ok) *ok = true;
    return bytes;
}

bool PathExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ToAnsi(const std::wstring& text) {
    // The first call only measures. Length -1 makes the count include the terminator, so "ab"
    // needs 3 bytes.
    int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::vector<char> out(bytes > 0 ? bytes : 1);
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), bytes, nullptr, nullptr);
    return std::string(out.data());
}

std::wstring FromAnsi(const std::string& text) {
    int chars = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> out(chars > 0 ? chars : 1);
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), chars);
    return std::wstring(out.data());
}

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    size_t slash = folder.find_last_of(L'\\');
    return slash == std::wstring::npos ? folder : folder.substr(0, slash);
}

HANDLE StartProcess(const std::wstring& program, const std::wstring& arguments) {
    // The quotes keep a program path with spaces together as one argument; arguments are appended
    // as given, so the caller quotes those.
    std::wstring line = L"\"" + program + L"\"";
    if (!arguments.empty()) line += L" " + arguments;
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // Under a loaded Wine a start now and then fails at once (the program
    // never ran: exit -1 within milliseconds); a program that cannot start
    // at all still fails after the last try, with its error on stderr.
    constexpr int kStartTries = 5;
    for (int attempt = 1;; ++attempt) {
        // CreateProcessW may modify its command line buffer, so each try gets a fresh copy.
        std::vector<wchar_t> line = buffer;
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &process)) {
            break;
        }
        const DWORD error = GetLastError();
        std::fprintf(stderr, "start of %ls failed (try %d, error %lu)\n", program.c_str(), attempt,
                     static_cast<unsigned long>(error));
        // The last try returns before the sleep, so five failures pause 4 x 200 = 800 ms in total.
        if (attempt == kStartTries) return nullptr;
        Sleep(200);
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

long RunProcess(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs) {
    HANDLE process = StartProcess(program, arguments);
    if (process == nullptr) return -1;
    long result = -1;
    if (WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        result = static_cast<long>(code);
    } else {
        // The 0xDEAD code is not returned to the caller; result stays -1.
        TerminateProcess(process, 0xDEAD);
    }
    CloseHandle(process);
    return result;
}

HANDLE StartHelper(const std::wstring& arguments) {
    return StartProcess(ProgramFolder() + L"\\vantor_test_helper.exe", arguments);
}

bool WaitForFile(const std::wstring& path, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!PathExists(path)) {
        // Unsigned subtraction survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 gives 32
        // ms.
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(10);
    }
    return true;
}

}  // namespace vt
