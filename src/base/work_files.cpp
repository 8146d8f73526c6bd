#include "base/work_files.h"

#include <cwchar>

#include "base/file_access.h"
#include "base/folder_ops.h"
#include "base/installer_state.h"
#include "base/release.h"

namespace {

const wchar_t kPrefixStart[] = L"Vnt";
const wchar_t kPrefixEnd[] = L".tmp";
constexpr int kPrefixStartChars = 3;
constexpr int kPrefixEndChars = 4;
constexpr int kHexDigitsMax = 4;   // the system's unique number, 1 to FFFF
constexpr UINT kUniqueNumbers = 0xFFFF;
constexpr int kReleaseTries = 25;
constexpr DWORD kReleaseTryMs = 200;

const wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingRenamesValue[] = L"PendingFileRenameOperations";
constexpr DWORD kPendingRenamesLimit = 1 << 20;

bool IsHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f'); }

// The length of the prefix name that `name` starts with ("Vnt1A2B.tmp"),
// or 0 when it is no work name.
int PrefixLength(const wchar_t* name) {
    if (std::wcsncmp(name, kPrefixStart, kPrefixStartChars) != 0) return 0;
    int at = kPrefixStartChars;
    while (at - kPrefixStartChars < kHexDigitsMax && IsHex(name[at])) ++at;
    if (at == kPrefixStartChars || _wcsnicmp(name + at, kPrefixEnd, kPrefixEndChars) != 0) return 0;
    at += kPrefixEndChars;
    return name[at] == L'\0' || name[at] == L'.' ? at : 0;
}

// The sources of the renames waiting for the next system start, as stored
// ("\??\" before a path), ended by an empty text; null when there are none.
wchar_t* PendingRenameSources() {
    HKEY key = nullptr;
    DWORD type = 0;
    DWORD bytes = 0;
    wchar_t* list = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return nullptr;
    if (RegQueryValueExW(key, kPendingRenamesValue, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ && bytes > 0 && bytes < kPendingRenamesLimit) {
        list = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes + 2 * sizeof(wchar_t)));
        if (list != nullptr &&
            RegQueryValueExW(key, kPendingRenamesValue, nullptr, &type, reinterpret_cast<BYTE*>(list), &bytes) !=
                ERROR_SUCCESS) {
            HeapFree(GetProcessHeap(), 0, list);
            list = nullptr;
        }
    }
    RegCloseKey(key);
    return list;
}

// Whether a pending rename reads from `path` or from below it. The list
// holds pairs (source, target); a deletion's target is empty, so the pairs
// are walked by count, never by the first empty text.
bool PendingRenameNeeds(const wchar_t* list, DWORD listChars, const wchar_t* path) {
    const size_t length = std::wcslen(path);
    bool source = true;
    for (const wchar_t* at = list; list != nullptr && at < list + listChars;) {
        const size_t entry = std::wcslen(at);
        if (source) {
            if (entry == 0) break;   // no source is ever empty: the list's end
            const wchar_t* stored = at;
            if (std::wcsncmp(stored, L"\\??\\", 4) == 0) stored += 4;
            if (_wcsnicmp(stored, path, length) == 0 && (stored[length] == L'\0' || stored[length] == L'\\')) {
                return true;
            }
        }
        source = !source;
        at += entry + 1;
    }
    return false;
}

// Removes the file or folder `path` with everything below it.
bool RemoveName(const wchar_t* path, DWORD attributes) {
    wchar_t pattern[kPathChars];
    DWORD systemError = 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return DeleteFileW(path) != FALSE;
    int n = _snwprintf(pattern, kPathChars, L"%s\\*", path);
    if (n < 0 || n >= kPathChars) return false;
    DeleteTree(pattern, kDeleteTreeSubfolders, nullptr);
    return RemoveFolder(path, &systemError) == kFolderDone;
}

// Whether a work name of the prefix `prefix` ("%s.<name>") exists: the
// leftover of a run that died after its prefix file had gone. A fresh run
// never takes such a prefix, or it would take those names for its own.
bool PrefixHasWorkNames(const wchar_t* prefix) {
    wchar_t pattern[kPathChars];
    WIN32_FIND_DATAW entry;
    bool found = false;
    const wchar_t* name = std::wcsrchr(prefix, L'\\');
    name = name != nullptr ? name + 1 : prefix;
    const size_t nameChars = std::wcslen(name);
    int n = _snwprintf(pattern, kPathChars, L"%s.*", prefix);
    if (n < 0 || n >= kPathChars) return true;   // cannot be looked at: not taken
    HANDLE find = FindFirstFileW(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        // "name.*" also matches the prefix file itself, and a short name may
        // match where the long one does not: only "<prefix>.<more>" counts.
        found = _wcsnicmp(entry.cFileName, name, nameChars) == 0 && entry.cFileName[nameChars] == L'.' &&
                entry.cFileName[nameChars + 1] != L'\0';
    } while (!found && FindNextFileW(find, &entry));
    FindClose(find);
    return found;
}

}  // namespace

int32_t WorkPrefixCreate(const wchar_t* folder, wchar_t* prefix, HANDLE* held, DWORD* systemError) {
    // Numbers from a start of this process's own, so that runs started
    // together rarely try the same names.
    const UINT first = (GetTickCount() ^ (GetCurrentProcessId() << 4)) % kUniqueNumbers + 1;
    return WorkPrefixCreateFrom(folder, first, prefix, held, systemError);
}

int32_t WorkPrefixCreateFrom(const wchar_t* folder, UINT firstNumber, wchar_t* prefix, HANDLE* held,
                             DWORD* systemError) {
    wchar_t unique[MAX_PATH];
    *held = INVALID_HANDLE_VALUE;
    *systemError = 0;
    prefix[0] = L'\0';
    // The first try is `firstNumber`, then upwards, 0xFFFF followed by 1.
    UINT number = (firstNumber + kUniqueNumbers - 1) % kUniqueNumbers;
    for (UINT tries = 0; tries < kUniqueNumbers; ++tries) {
        number = number % kUniqueNumbers + 1;
        if (GetTempFileNameW(folder, kPrefixStart, number, unique) == 0) {
            *systemError = GetLastError();
            return kFilePathBad;
        }
        if (std::wcslen(unique) >= static_cast<size_t>(kPathChars)) return kFilePathBad;
        *held = CreateFileW(unique, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (*held != INVALID_HANDLE_VALUE) {
            // The prefix file is held from here, so no run can take the
            // number meanwhile; names of a dead run under it make it unfit.
            if (!PrefixHasWorkNames(unique)) {
                lstrcpynW(prefix, unique, kPathChars);
                return 0;
            }
            ReleaseFileHandle(held);
            DeleteFileW(unique);   // failure ignored: a leftover prefix file goes with its names later
            continue;
        }
        *systemError = GetLastError();
        // Taken by another run, or a leftover of one: the next number.
        if (*systemError != ERROR_FILE_EXISTS && *systemError != ERROR_ALREADY_EXISTS &&
            *systemError != ERROR_ACCESS_DENIED && *systemError != ERROR_SHARING_VIOLATION) {
            return kFileOpenFailed;
        }
    }
    return kFileOpenFailed;
}

int32_t WorkPrefixHold(const wchar_t* prefix, HANDLE* held, DWORD* systemError) {
    *systemError = 0;
    *held = CreateFileW(prefix, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*held != INVALID_HANDLE_VALUE) return 0;
    *systemError = GetLastError();
    return kFileOpenFailed;
}

void WorkPrefixRelease(const wchar_t* prefix, HANDLE* held) {
    ReleaseFileHandle(held);
    if (prefix[0] == L'\0') return;
    // A relaunched run's parent may still be ending while it holds the
    // prefix: it lets go within moments. Absent is fine.
    for (int tries = 0; tries < kReleaseTries; ++tries) {
        if (DeleteFileW(prefix) || GetLastError() != ERROR_SHARING_VIOLATION) return;
        Sleep(kReleaseTryMs);
    }
}

int WorkRemoveLeftovers(const wchar_t* folder) {
    wchar_t pattern[kPathChars];
    wchar_t path[kPathChars];
    wchar_t prefix[kPathChars];
    WIN32_FIND_DATAW entry;
    HANDLE find = INVALID_HANDLE_VALUE;
    wchar_t* pending = nullptr;
    DWORD pendingChars = 0;
    int removed = 0;

    int n = _snwprintf(pattern, kPathChars, L"%s%s*%s*", folder, kPrefixStart, kPrefixEnd);
    if (n < 0 || n >= kPathChars) return 0;
    pending = PendingRenameSources();
    if (pending != nullptr) {
        pendingChars = static_cast<DWORD>(HeapSize(GetProcessHeap(), 0, pending) / sizeof(wchar_t));
    }

    // First the prefix files: one that can be deleted is held by no run, and
    // every work name of it is a leftover.
    find = FindFirstFileW(pattern, &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const int length = PrefixLength(entry.cFileName);
            if (length == 0 || entry.cFileName[length] != L'\0') continue;
            n = _snwprintf(path, kPathChars, L"%s%s", folder, entry.cFileName);
            if (n > 0 && n < kPathChars && DeleteFileW(path)) ++removed;
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }

    // Then every work name whose prefix file is gone now or was gone before.
    find = FindFirstFileW(pattern, &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const int length = PrefixLength(entry.cFileName);
            if (length == 0 || entry.cFileName[length] == L'\0') continue;
            n = _snwprintf(prefix, kPathChars, L"%s%.*s", folder, length, entry.cFileName);
            if (n < 0 || n >= kPathChars || GetFileAttributesW(prefix) != INVALID_FILE_ATTRIBUTES) continue;
            n = _snwprintf(path, kPathChars, L"%s%s", folder, entry.cFileName);
            if (n < 0 || n >= kPathChars || PendingRenameNeeds(pending, pendingChars, path)) continue;
            if (RemoveName(path, entry.dwFileAttributes)) ++removed;
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }

    if (pending != nullptr) HeapFree(GetProcessHeap(), 0, pending);
    return removed;
}
