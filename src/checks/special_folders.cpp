#include "checks/special_folders.h"

#include <shlobj.h>

#include <cstring>
#include <cwchar>

#include "base/file_access.h"

namespace {

constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr wchar_t kProgramFilesValue[] = L"ProgramFilesDir";

// Shell folder number of a folder code, or -1 for the codes the system itself
// answers (system directory, Windows directory, system drive).
int ShellNumberOfCode(wchar_t code) {
    switch (code) {
        case kFolderCodeProgramFiles: return CSIDL_PROGRAM_FILES;
        case kFolderCodeDocuments: return CSIDL_PERSONAL;
        case kFolderCodeDesktop: return CSIDL_DESKTOP;
        case kFolderCodeStartMenu: return CSIDL_STARTMENU;
        case kFolderCodePrograms: return CSIDL_PROGRAMS;
        case kFolderCodeStartup: return CSIDL_STARTUP;
        case kFolderCodeAppData: return CSIDL_APPDATA;
        case kFolderCodeCommonDesktop:
        case kFolderCodeCommonDesktopAlso: return CSIDL_COMMON_DESKTOPDIRECTORY;
        case kFolderCodeCommonStartMenu: return CSIDL_COMMON_STARTMENU;
        case kFolderCodeCommonPrograms: return CSIDL_COMMON_PROGRAMS;
        case kFolderCodeCommonStartup: return CSIDL_COMMON_STARTUP;
        case kFolderCodeCommonAppData: return CSIDL_COMMON_APPDATA;
        default: return -1;
    }
}

// The room a path may take in a caller's buffer of `chars` characters,
// its closing zero included.
DWORD PathRoom(DWORD chars) { return chars < static_cast<DWORD>(kPathChars) ? chars : kPathChars; }

// Copies `text` into `path` when it fits whole; a cut folder path would name
// another folder, so a text that does not fit leaves the path empty.
bool CopyWholePath(const wchar_t* text, wchar_t* path, DWORD chars) {
    size_t length = wcslen(text);
    if (chars == 0) return false;
    if (length + 1 > PathRoom(chars)) {
        path[0] = L'\0';
        return false;
    }
    wmemcpy(path, text, length + 1);
    return true;
}

// Converts `text` to the ANSI code page into `path` (`chars` bytes), whole or
// not at all. A character the code page lacks would turn into "?" and name a
// different (and invalid) path, so such a text is refused as well.
bool ConvertWholePath(const wchar_t* text, char* path, DWORD chars) {
    BOOL usedDefault = FALSE;
    // The UTF-8 code page represents every character and refuses the
    // default-character query.
    BOOL* usedDefaultQuery = GetACP() == CP_UTF8 ? nullptr : &usedDefault;
    int written = 0;
    if (chars == 0) return false;
    written = WideCharToMultiByte(CP_ACP, 0, text, -1, path, static_cast<int>(PathRoom(chars)), nullptr,
                                  usedDefaultQuery);
    if (written == 0 || usedDefault) {
        path[0] = '\0';
        return false;
    }
    return true;
}

// Asks the system for its system or Windows directory; empty on failure.
void SystemFolderText(bool windowsFolder, wchar_t* text) {
    UINT length = windowsFolder ? GetWindowsDirectoryW(text, kPathChars) : GetSystemDirectoryW(text, kPathChars);
    if (length == 0 || length >= static_cast<UINT>(kPathChars)) text[0] = L'\0';
}

// A drive path ("C:\...") or a network path ("\\server\..."), as opposed to
// the parsing name of a virtual shell folder.
bool IsFileSystemPath(const wchar_t* text) {
    bool drive = ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z')) &&
                 text[1] == L':' && text[2] == L'\\';
    bool network = text[0] == L'\\' && text[1] == L'\\';
    return drive || network;
}

// Callers append "\" and a subfolder to these paths, so a folder path ends
// without a backslash (as the shell gives most of them), a drive root keeps it.
void DropTrailingBackslash(wchar_t* text) {
    size_t length = wcslen(text);
    if (length > 3 && text[length - 1] == L'\\') text[length - 1] = L'\0';
}

// The path of shell folder `number` from the shell's path call, in `folder`
// (`chars` characters). That call needs neither the component library nor
// a window: under Wine starting the library on a thread makes a window and
// with it starts the desktop process, most of a quiet run's fixed time.
// False when the call gives no file-system path.
bool ShellFolderByPathCall(int number, wchar_t* folder, DWORD chars) {
    wchar_t found[MAX_PATH];
    found[0] = L'\0';
    if (FAILED(SHGetFolderPathW(nullptr, number, nullptr, SHGFP_TYPE_CURRENT, found)) || !IsFileSystemPath(found)) {
        return false;
    }
    found[MAX_PATH - 1] = L'\0';
    DropTrailingBackslash(found);
    return CopyWholePath(found, folder, chars);
}

// A folder of the installer's own codes, all of them folders with a
// file-system path: the shell's path call, and the item list only where that
// call gives no answer. The item list of such a folder is made from the same
// path, so both ways give one answer.
int32_t FileSystemFolderByNumber(int number, wchar_t* path, DWORD chars, DWORD* systemError) {
    if (ShellFolderByPathCall(number, path, chars)) {
        *systemError = 0;
        return kFolderOk;
    }
    return SpecialFolderByShellNumber(number, path, chars, systemError);
}

// Resolves `code` into `text` (kPathChars characters); empty when unknown.
void FolderTextOfCode(wchar_t code, wchar_t* text) {
    DWORD ignoredError = 0;
    int shellNumber = ShellNumberOfCode(code);
    text[0] = L'\0';
    if (shellNumber >= 0) {
        // failure ignored: an unknown folder leaves the text empty
        FileSystemFolderByNumber(shellNumber, text, kPathChars, &ignoredError);
        return;
    }
    if (code == kFolderCodeSystem || code == kFolderCodeWindows) {
        SystemFolderText(code == kFolderCodeWindows, text);
        return;
    }
    // Every other code names the system drive: the drive part of the system
    // directory, as "C:".
    SystemFolderText(false, text);
    if (wcslen(text) >= 2) {
        text[2] = L'\0';
    } else {
        text[0] = L'\0';
    }
}

void ReleaseRegistryKey(HKEY* key) {
    if (*key != nullptr) RegCloseKey(*key);
    *key = nullptr;
}

// Reads the Program Files folder recorded by the system in the registry.
// Returns true when it gave a non-empty text that fits `path`.
bool ProgramFilesFromRegistry(wchar_t* path, DWORD chars, DWORD* systemError) {
    bool found = false;
    HKEY key = nullptr;
    LONG status = ERROR_SUCCESS;
    DWORD type = 0;
    wchar_t value[kPathChars];
    // One character stays free: a registry text need not end with a zero.
    DWORD bytes = (kPathChars - 1) * sizeof(wchar_t);

    status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, KEY_QUERY_VALUE, &key);
    if (status != ERROR_SUCCESS) goto done;
    status = RegQueryValueExW(key, kProgramFilesValue, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    if (status != ERROR_SUCCESS) goto done;
    if (type != REG_SZ) {
        status = ERROR_INVALID_DATA;
        goto done;
    }
    value[bytes / sizeof(wchar_t)] = L'\0';
    DropTrailingBackslash(value);
    if (value[0] == L'\0') {
        status = ERROR_FILE_NOT_FOUND;
        goto done;
    }
    if (!CopyWholePath(value, path, chars)) {
        status = ERROR_INSUFFICIENT_BUFFER;
        goto done;
    }
    found = true;

done:
    if (!found) *systemError = static_cast<DWORD>(status);
    ReleaseRegistryKey(&key);
    return found;
}

// Upper-cases a-z of `text` in place and drops one trailing backslash, the
// form in which the system-folder test compares paths.
void NormalizeForCompare(wchar_t* text) {
    size_t length = 0;
    for (; text[length] != L'\0'; ++length) {
        wchar_t c = text[length];
        if (c >= L'a' && c <= L'z') text[length] = static_cast<wchar_t>(c - L'a' + L'A');
    }
    if (length > 0 && text[length - 1] == L'\\') text[length - 1] = L'\0';
}

using GetLongPathNameFn = DWORD(WINAPI*)(const wchar_t*, wchar_t*, DWORD);

// The resolved form of `path` in `resolved` (kPathChars characters): full
// path ("." and ".." taken out, "/" turned into "\"), then the long form of
// every existing part (systems before Windows 98 and 2000 lack that call),
// normalised for comparison. Empty when the system cannot resolve it.
void ResolveForCompare(const wchar_t* path, GetLongPathNameFn getLongPathName, wchar_t* resolved) {
    wchar_t full[kPathChars];
    DWORD length = GetFullPathNameW(path, kPathChars, full, nullptr);
    resolved[0] = L'\0';
    if (length == 0 || length >= static_cast<DWORD>(kPathChars)) return;
    if (getLongPathName != nullptr) {
        length = getLongPathName(full, resolved, kPathChars);
        // A path that does not exist keeps its full form.
        if (length == 0 || length >= static_cast<DWORD>(kPathChars)) wmemcpy(resolved, full, wcslen(full) + 1);
    } else {
        wmemcpy(resolved, full, wcslen(full) + 1);
    }
    NormalizeForCompare(resolved);
}

// The two forms of a path that the system-folder test compares: its text as
// written and its resolved form.
struct CompareForms {
    wchar_t Text[kPathChars];
    wchar_t Resolved[kPathChars];
};

void MakeCompareForms(const wchar_t* path, GetLongPathNameFn getLongPathName, CompareForms* forms) {
    wmemcpy(forms->Text, path, wcslen(path) + 1);
    NormalizeForCompare(forms->Text);
    ResolveForCompare(path, getLongPathName, forms->Resolved);
}

// The number of backslashes in `text`.
size_t SeparatorCount(const wchar_t* text) {
    size_t count = 0;
    for (; *text != L'\0'; ++text) count += *text == L'\\' ? 1 : 0;
    return count;
}

// Whether the candidate folder `folder` (may be empty: unknown) is the path.
bool SameFolder(const CompareForms& path, const wchar_t* folder, GetLongPathNameFn getLongPathName) {
    CompareForms candidate;
    wchar_t full[kPathChars];
    if (folder[0] == L'\0') return false;
    wmemcpy(candidate.Text, folder, wcslen(folder) + 1);
    NormalizeForCompare(candidate.Text);
    if (wcscmp(path.Text, candidate.Text) == 0) return true;
    if (path.Resolved[0] == L'\0') return false;
    // The long form names every part of the full path one for one, so a
    // folder whose full path has another number of parts cannot resolve to
    // the path; it is not looked up part by part on the disk, which is most
    // of the test's time.
    const DWORD length = GetFullPathNameW(folder, kPathChars, full, nullptr);
    if (length == 0 || length >= static_cast<DWORD>(kPathChars)) return false;
    NormalizeForCompare(full);
    if (SeparatorCount(full) != SeparatorCount(path.Resolved)) return false;
    ResolveForCompare(folder, getLongPathName, candidate.Resolved);
    return candidate.Resolved[0] != L'\0' && wcscmp(path.Resolved, candidate.Resolved) == 0;
}

}  // namespace

int32_t SpecialFolderByCode(wchar_t code, wchar_t* path, DWORD chars) {
    wchar_t text[kPathChars];
    FolderTextOfCode(code, text);
    if (!CopyWholePath(text, path, chars)) return 0;
    return static_cast<int32_t>(wcslen(path));
}

int32_t SpecialFolderByCodeA(wchar_t code, char* path, DWORD chars) {
    wchar_t text[kPathChars];
    FolderTextOfCode(code, text);
    if (!ConvertWholePath(text, path, chars)) return 0;
    return static_cast<int32_t>(strlen(path));
}

int32_t SpecialFolderByShellNumber(int folderNumber, wchar_t* path, DWORD chars, DWORD* systemError) {
    int32_t result = kFolderOk;
    HRESULT status = S_OK;
    bool comStarted = false;
    IMalloc* allocator = nullptr;
    LPITEMIDLIST idList = nullptr;
    wchar_t found[MAX_PATH];
    *systemError = 0;
    found[0] = L'\0';
    if (chars > 0) path[0] = L'\0';

    status = CoInitialize(nullptr);
    if (SUCCEEDED(status)) {
        comStarted = true;
    } else if (status != RPC_E_CHANGED_MODE) {
        // A thread already in the multi-threaded model has the library
        // initialised and the shell works there; only a real failure counts.
        *systemError = static_cast<DWORD>(status);
        result = kFolderComInitFailed;
        goto done;
    }
    status = SHGetMalloc(&allocator);
    if (FAILED(status) || allocator == nullptr) {
        *systemError = static_cast<DWORD>(status);
        result = kFolderNoShellAllocator;
        goto done;
    }
    status = SHGetSpecialFolderLocation(nullptr, folderNumber, &idList);
    if (FAILED(status) || idList == nullptr) {
        *systemError = static_cast<DWORD>(status);
        result = kFolderShellUnknown;
        goto done;
    }
    // Virtual folders (printers, control panel, ...) have no path: for the
    // callers such a folder is as unknown as a missing one. Some shells answer
    // for them with a parsing name ("::{...}") instead of failing.
    if (!SHGetPathFromIDListW(idList, found) || !IsFileSystemPath(found)) {
        *systemError = static_cast<DWORD>(E_FAIL);
        result = kFolderShellUnknown;
        goto done;
    }
    DropTrailingBackslash(found);
    if (!CopyWholePath(found, path, chars)) {
        *systemError = ERROR_INSUFFICIENT_BUFFER;
        result = kFolderShellUnknown;
        goto done;
    }

done:
    if (idList != nullptr) allocator->Free(idList);
    if (allocator != nullptr) allocator->Release();
    if (comStarted) CoUninitialize();
    return result;
}

int32_t SpecialFolderByShellNumberA(int folderNumber, char* path, DWORD chars, DWORD* systemError) {
    wchar_t text[kPathChars];
    int32_t result = SpecialFolderByShellNumber(folderNumber, text, kPathChars, systemError);
    if (chars > 0) path[0] = '\0';
    if (result < 0) return result;
    if (!ConvertWholePath(text, path, chars)) {
        *systemError = ERROR_INSUFFICIENT_BUFFER;
        return kFolderShellUnknown;
    }
    return kFolderOk;
}

int32_t CommonFoldersGet(uint32_t wanted, CommonFolders* folders, DWORD* systemError) {
    int32_t result = kFolderOk;
    *systemError = 0;
    folders->Desktop[0] = L'\0';
    folders->Documents[0] = L'\0';
    folders->ProgramFiles[0] = L'\0';

    if ((wanted & kCommonFolderDesktop) != 0 &&
        FileSystemFolderByNumber(CSIDL_DESKTOP, folders->Desktop, kPathChars, systemError) < 0) {
        result = kFolderDesktopUnknown;
        goto done;
    }
    if ((wanted & kCommonFolderDocuments) != 0 &&
        FileSystemFolderByNumber(CSIDL_PERSONAL, folders->Documents, kPathChars, systemError) < 0) {
        result = kFolderDocumentsUnknown;
        goto done;
    }
    if ((wanted & kCommonFolderProgramFiles) != 0 &&
        FileSystemFolderByNumber(CSIDL_PROGRAM_FILES, folders->ProgramFiles, kPathChars, systemError) < 0) {
        // Older shells do not know the folder; the system records it anyway.
        if (!ProgramFilesFromRegistry(folders->ProgramFiles, kPathChars, systemError)) {
            // An empty Program Files folder would put the product data at the
            // root of the current drive, so it is reported, not passed on.
            result = kFolderProgramFilesUnknown;
            goto done;
        }
        *systemError = 0;
    }

done:
    return result;
}

int32_t IsSystemFolder(const wchar_t* path) {
    CompareForms wanted;
    wchar_t folder[kPathChars];
    size_t length = wcslen(path);
    GetLongPathNameFn getLongPathName = reinterpret_cast<GetLongPathNameFn>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetLongPathNameW")));

    if (length < 4) return kIsSystemFolder;
    // No folder of the system has a path this long.
    if (length >= static_cast<size_t>(kPathChars)) return kIsNotSystemFolder;
    MakeCompareForms(path, getLongPathName, &wanted);
    // A path that resolves to a drive root (for example "C:\x\..") is one.
    if (wanted.Resolved[0] != L'\0' && wcslen(wanted.Resolved) < 3) return kIsSystemFolder;

    SystemFolderText(true, folder);
    if (SameFolder(wanted, folder, getLongPathName)) return kIsSystemFolder;
    SystemFolderText(false, folder);
    if (SameFolder(wanted, folder, getLongPathName)) return kIsSystemFolder;
    if (FileGetTempFolder(folder, kPathChars, true) == 0 && SameFolder(wanted, folder, getLongPathName)) {
        return kIsSystemFolder;
    }
    // Only the shell's path call is asked: a folder that call gives no path
    // has none by its item list either (see SpecialFolderByShellNumber), and
    // the component library is not started for the test.
    int32_t answer = kIsNotSystemFolder;
    for (int number = 0; number <= kFolderShellNumberLast && answer == kIsNotSystemFolder; ++number) {
        if (ShellFolderByPathCall(number, folder, kPathChars) && SameFolder(wanted, folder, getLongPathName)) {
            answer = kIsSystemFolder;
        }
    }
    return answer;
}

int32_t IsSystemFolderOem(const char* path) {
    wchar_t wide[kPathChars];
    // A path too long for the buffer cannot be a system folder, and a short
    // one is judged by its length in characters.
    if (MultiByteToWideChar(CP_OEMCP, 0, path, -1, wide, kPathChars) == 0) return kIsNotSystemFolder;
    return IsSystemFolder(wide);
}
