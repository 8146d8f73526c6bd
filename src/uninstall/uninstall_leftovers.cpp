#include "uninstall/uninstall_leftovers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "base/file_access.h"
#include "base/installer_state.h"
#include "system/registry.h"
#include "checks/special_folders.h"
#include "system/uninstall_registration.h"

const char kRemoverKeyword[] = "UNINST-CLEANUP";

namespace {

constexpr int kKeptLogsMost = 9;
constexpr DWORD kRemoverWaitMs = 60000;
constexpr int kDeleteTries = 50;
constexpr DWORD kDeleteRetryMs = 100;
const wchar_t kRemoverPrefix[] = L"Vtu";
const wchar_t kRemoverSuffix[] = L".exe";
const wchar_t kUninstallerName[] = L"vtuninst.exe";
const wchar_t kDataBase[] = L"QB-Vantor";

// Files the install writes into the product data folder for the uninstaller.
const wchar_t* const kProductDataFiles[] = {
    L"setup.ini",          L"instcopy.list",      L"joinlist.txt",          L"vtuninst.ico", L"vtuninst1.bin",
    L"vtuninst2.bin",      L"Locale_Expand.ini.Msg", L"Setup.ini.back.ini", L"MoveFile\\uninstAbYzk32.exe",
    L"MoveFile\\uninstAbYzk64.exe",
};

bool Join(wchar_t* out, const wchar_t* folder, const wchar_t* name) {
    int n = _snwprintf(out, kPathChars, L"%s\\%s", folder, name);
    if (n < 0 || n >= kPathChars) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

bool IsHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

// Deletes `path`, retrying while the process that ran it is still letting go of it.
void DeleteWithRetries(const wchar_t* path) {
    for (int i = 0; i < kDeleteTries; ++i) {
        if (DeleteFileW(path) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) {
            return;
        }
        Sleep(kDeleteRetryMs);
    }
}

// The folder the remover copy goes to: the system's own temporary folder,
// where a program of the user without administrator rights may add files
// but not change or delete an administrator's, else the user's. `trailing`
// keeps a trailing backslash. False when neither is known.
bool RemoverFolder(wchar_t* folder, bool trailing) {
    const UINT chars = GetWindowsDirectoryW(folder, kPathChars - 8);
    if (chars > 0 && chars < kPathChars - 8) {
        std::wcscat(folder, trailing ? L"\\Temp\\" : L"\\Temp");
        const DWORD attributes = GetFileAttributesW(folder);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    }
    return FileGetTempFolder(folder, kPathChars, !trailing) >= 0;
}

// Writes a copy of `source` as the new file `copy` (a file of that name
// that existed before is never used) and opens it again in `*held` for
// reading, shared for reading only, so that nobody changes or replaces it
// before it has started. Returns false (and nothing is left) on a failure.
bool WriteHeldCopy(const wchar_t* source, const wchar_t* copy, HANDLE* held) {
    char block[65536];
    DWORD got = 0;
    DWORD written = 0;
    bool done = false;
    HANDLE from = CreateFileW(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE to = INVALID_HANDLE_VALUE;
    *held = INVALID_HANDLE_VALUE;
    if (from == INVALID_HANDLE_VALUE) goto done;
    to = CreateFileW(copy, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (to == INVALID_HANDLE_VALUE) goto done;
    for (;;) {
        if (!ReadFile(from, block, sizeof(block), &got, nullptr)) goto done;
        if (got == 0) break;
        if (!WriteFile(to, block, got, &written, nullptr) || written != got) goto done;
    }
    // The system starts no program from a file that is open for writing.
    CloseHandle(to);
    to = INVALID_HANDLE_VALUE;
    *held = CreateFileW(copy, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    done = *held != INVALID_HANDLE_VALUE;

done:
    if (from != INVALID_HANDLE_VALUE) CloseHandle(from);
    if (to != INVALID_HANDLE_VALUE) CloseHandle(to);
    if (!done) DeleteFileW(copy);
    return done;
}

}  // namespace

bool UninstallGuidIsWellFormed(const wchar_t* guid) {
    static const char kShape[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    for (size_t i = 0; i < sizeof(kShape) - 1; ++i) {
        if (guid[i] == L'\0') return false;
        if (kShape[i] == 'x' ? !IsHex(guid[i]) : guid[i] != static_cast<wchar_t>(kShape[i])) return false;
    }
    return guid[sizeof(kShape) - 1] == L'\0';
}

void UninstallRemoveInstallLeftovers(const wchar_t* installFolder, const wchar_t* logSubfolder) {
    wchar_t logFolder[kPathChars];
    wchar_t path[kPathChars];
    wchar_t name[32];
    if (installFolder[0] == L'\0' || std::wcslen(installFolder) <= 3) return;
    if (logSubfolder[0] != L'\0') {
        if (!Join(logFolder, installFolder, logSubfolder)) return;
    } else {
        lstrcpynW(logFolder, installFolder, kPathChars);
    }
    for (int number = 1; number <= kKeptLogsMost; ++number) {
        _snwprintf(name, 32, L"Vantor.Install.%02d.Log", number);
        name[31] = L'\0';
        if (Join(path, logFolder, name)) DeleteFileW(path);  // absent is fine
    }
    if (logSubfolder[0] != L'\0') RemoveDirectoryW(logFolder);  // only when empty
    if (IsSystemFolder(installFolder) == kIsSystemFolder) return;
    RemoveDirectoryW(installFolder);  // only when empty: what a user added keeps it
}

void UninstallRemoveProductDataFiles(const wchar_t* productDataFolder) {
    wchar_t path[kPathChars];
    for (const wchar_t* name : kProductDataFiles) {
        if (Join(path, productDataFolder, name)) DeleteFileW(path);  // absent is fine
    }
    if (Join(path, productDataFolder, L"MoveFile")) RemoveDirectoryW(path);  // only when empty
}

bool UninstallStartRemover(const wchar_t* programPath, const wchar_t* productGuid, DWORD processId) {
    wchar_t temp[kPathChars];
    wchar_t reserved[MAX_PATH];
    wchar_t copy[kPathChars];
    wchar_t command[2 * kPathChars + 64];
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    HANDLE held = INVALID_HANDLE_VALUE;
    bool started = false;
    if (!UninstallGuidIsWellFormed(productGuid)) return false;
    if (!RemoverFolder(temp, true)) return false;
    // The reserved name stays until the copy beside it is deleted, so no
    // other run picks the same name meanwhile.
    if (GetTempFileNameW(temp, kRemoverPrefix, 0, reserved) == 0) return false;
    int n = _snwprintf(copy, kPathChars, L"%s%s", reserved, kRemoverSuffix);
    if (n < 0 || n >= kPathChars || !WriteHeldCopy(programPath, copy, &held)) {
        DeleteFileW(reserved);
        return false;
    }
    n = _snwprintf(command, sizeof(command) / sizeof(command[0]), L"\"%s\" UNINST-CLEANUP/%lu/%s", copy,
                   static_cast<unsigned long>(processId), productGuid);
    if (n < 0 || n >= static_cast<int>(sizeof(command) / sizeof(command[0]))) {
        CloseHandle(held);
        DeleteFileW(copy);
        DeleteFileW(reserved);
        return false;
    }
    std::memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    std::memset(&process, 0, sizeof(process));
    // Started in the temporary folder: the current folder must not keep the
    // product data folder busy.
    started = CreateProcessW(copy, command, nullptr, nullptr, FALSE, 0, nullptr, temp, &startup, &process) != FALSE;
    CloseHandle(held);  // the running copy keeps its file from now on
    if (!started) {
        DeleteFileW(copy);
        DeleteFileW(reserved);
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

int32_t UninstallRemoverRun(const char* commandText, const wchar_t* programFilesFolder) {
    wchar_t guid[64];
    wchar_t folder[kPathChars];
    wchar_t base[kPathChars];
    wchar_t path[kPathChars];
    wchar_t key[2 * kPathChars];
    wchar_t location[kPathChars];
    const size_t keywordChars = sizeof(kRemoverKeyword) - 1;
    if (std::strncmp(commandText, kRemoverKeyword, keywordChars) != 0 || commandText[keywordChars] != '/') return 2;
    char* end = nullptr;
    const unsigned long processId = std::strtoul(commandText + keywordChars + 1, &end, 10);
    if (end == nullptr || *end != '/') return 2;
    if (MultiByteToWideChar(CP_ACP, 0, end + 1, -1, guid, 64) == 0 || !UninstallGuidIsWellFormed(guid)) return 2;

    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
    if (parent != nullptr) {
        WaitForSingleObject(parent, kRemoverWaitMs);
        CloseHandle(parent);
    }
    // Only a product that is no longer installed loses its uninstaller.
    _snwprintf(key, sizeof(key) / sizeof(key[0]), L"%s\\%s", kUninstallEntriesKey, guid);
    key[sizeof(key) / sizeof(key[0]) - 1] = L'\0';
    if (ReadRegistryValue(HKEY_LOCAL_MACHINE, key, L"UnInstallLocation", location, sizeof(location),
                          RegistryView::Default) == 1) {
        return 2;
    }
    if (!Join(base, programFilesFolder, kDataBase) || !Join(folder, base, guid)) return 2;
    if (Join(path, folder, kUninstallerName)) DeleteWithRetries(path);
    RemoveDirectoryW(folder);  // only when empty
    RemoveDirectoryW(base);    // only when no other product keeps it
    return 1;
}

void UninstallRemoveOldRemovers() {
    wchar_t temp[kPathChars];
    wchar_t pattern[kPathChars];
    wchar_t path[kPathChars];
    WIN32_FIND_DATAW entry;
    if (!RemoverFolder(temp, false)) return;
    if (_snwprintf(pattern, kPathChars, L"%s\\%s*.tmp%s", temp, kRemoverPrefix, kRemoverSuffix) >= kPathChars) return;
    pattern[kPathChars - 1] = L'\0';
    HANDLE find = FindFirstFileW(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (!Join(path, temp, entry.cFileName)) continue;
        // A copy that still runs cannot be deleted and is left for later.
        if (!DeleteFileW(path)) continue;
        path[std::wcslen(path) - (sizeof(kRemoverSuffix) / sizeof(wchar_t) - 1)] = L'\0';
        DeleteFileW(path);  // the reserved name; absent is fine
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}
