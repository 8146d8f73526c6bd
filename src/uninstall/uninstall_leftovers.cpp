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
    if (!UninstallGuidIsWellFormed(productGuid)) return false;
    if (FileGetTempFolder(temp, kPathChars, false) < 0) return false;
    // The reserved name stays until the copy beside it is deleted, so no
    // other run picks the same name meanwhile.
    if (GetTempFileNameW(temp, kRemoverPrefix, 0, reserved) == 0) return false;
    int n = _snwprintf(copy, kPathChars, L"%s%s", reserved, kRemoverSuffix);
    if (n < 0 || n >= kPathChars || !CopyFileW(programPath, copy, FALSE)) {
        DeleteFileW(reserved);
        return false;
    }
    n = _snwprintf(command, sizeof(command) / sizeof(command[0]), L"\"%s\" UNINST-CLEANUP/%lu/%s", copy,
                   static_cast<unsigned long>(processId), productGuid);
    if (n < 0 || n >= static_cast<int>(sizeof(command) / sizeof(command[0]))) return false;
    std::memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    std::memset(&process, 0, sizeof(process));
    // Started in the temporary folder: the current folder must not keep the
    // product data folder busy.
    if (!CreateProcessW(copy, command, nullptr, nullptr, FALSE, 0, nullptr, temp, &startup, &process)) {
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
    if (FileGetTempFolder(temp, kPathChars, true) < 0) return;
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
