#include "checks/running_programs.h"

#include <winternl.h>

#include <cstddef>
#include <cwchar>

#include "base/installer_state.h"
#include "base/release.h"

namespace {

// Status of the native process query when the buffer is too small.
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004L);
// The first query buffer is at least this large; it grows in these steps.
constexpr DWORD kFirstBufferBytes = 32768;
constexpr DWORD kBufferGrowBytes = 4096;
// Ids 0 to 2 belong to the system's own pseudo-processes.
constexpr uint32_t kHighestSystemProcessId = 2;
// The fields read from each entry of the native process list end here.
constexpr size_t kProcessEntryReadBytes =
    offsetof(SYSTEM_PROCESS_INFORMATION, InheritedFromUniqueProcessId) + sizeof(HANDLE);
constexpr size_t kImageNameChars = sizeof(ProcessRecord::ImageName) / sizeof(wchar_t);

const wchar_t kNativeLibraryName[] = L"ntdll.dll";
const wchar_t kServiceManagerName[] = L"services.exe";
const wchar_t kNamelessProcessName[] = L"IDLE";

typedef LONG(WINAPI* QuerySystemInformationProc)(SYSTEM_INFORMATION_CLASS, void*, ULONG, ULONG*);
typedef ULONG(WINAPI* StatusToErrorProc)(LONG);

wchar_t FoldAtoZ(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + (L'a' - L'A')) : c; }

// Whether the first `chars` characters of `a` and `b` are equal with A to Z
// folded; stops at the first difference, so a shorter terminated text is
// never read beyond its end.
bool TextEqualFolded(const wchar_t* a, const wchar_t* b, size_t chars) {
    for (size_t i = 0; i < chars; ++i) {
        if (FoldAtoZ(a[i]) != FoldAtoZ(b[i])) return false;
    }
    return true;
}

struct WindowSearch {
    int32_t Mode;
    const wchar_t* Text;
    size_t TextChars;
    bool Found;
};

BOOL CALLBACK WindowSearchVisit(HWND window, LPARAM parameter) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
    wchar_t text[kPathChars];
    text[0] = L'\0';
    if (search->Mode == kFindWindowByClass) {
        if (GetClassNameW(window, text, kPathChars) == 0) return TRUE;
        // The terminator takes part, so only the whole name matches.
        search->Found = TextEqualFolded(text, search->Text, search->TextChars + 1);
    } else {
        // The window's own caption: no message goes to a window that may hang.
        GetWindowTextW(window, text, kPathChars);  // an empty title is compared as it is
        search->Found = TextEqualFolded(text, search->Text, search->TextChars);
    }
    return search->Found ? FALSE : TRUE;
}

// Sets (enable) or clears the debug privilege in `token`. Returns whether
// the system took the change.
bool DebugPrivilegeSet(HANDLE token, bool enable) {
    TOKEN_PRIVILEGES privileges = {};
    if (!LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &privileges.Privileges[0].Luid)) return false;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    if (!AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr)) return false;
    // The call succeeds without the change when the token lacks the privilege.
    return GetLastError() == ERROR_SUCCESS;
}

}  // namespace

int32_t UserIsAdministrator() {
    typedef BOOL(WINAPI * CheckTokenMembershipProc)(HANDLE, PSID, PBOOL);
    SID_IDENTIFIER_AUTHORITY ntAuthority = {SECURITY_NT_AUTHORITY};
    PSID administrators = nullptr;
    HANDLE token = nullptr;
    HANDLE heap = GetProcessHeap();
    TOKEN_GROUPS* groups = nullptr;
    DWORD bytes = 0;
    BOOL member = FALSE;
    CheckTokenMembershipProc checkMembership = nullptr;

    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                  0, 0, 0, &administrators)) {
        goto done;
    }
    // A group that is present only for denying access (a filtered token, a
    // restricted token) grants no rights: the membership call knows this.
    checkMembership = reinterpret_cast<CheckTokenMembershipProc>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "CheckTokenMembership")));
    if (checkMembership != nullptr) {
        if (!checkMembership(nullptr, administrators, &member)) member = FALSE;
        goto done;
    }
    // Systems before Windows 2000 lack the membership call: the enabled
    // groups of the process token are compared instead.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) goto done;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &bytes);  // asks only for the size
    if (bytes == 0) goto done;
    groups = static_cast<TOKEN_GROUPS*>(HeapAlloc(heap, 0, bytes));
    if (groups == nullptr || !GetTokenInformation(token, TokenGroups, groups, bytes, &bytes)) goto done;
    for (DWORD i = 0; i < groups->GroupCount && !member; ++i) {
        member = (groups->Groups[i].Attributes & SE_GROUP_ENABLED) && EqualSid(groups->Groups[i].Sid, administrators);
    }

done:
    if (groups != nullptr) HeapFree(heap, 0, groups);
    ReleaseHandle(&token);
    if (administrators != nullptr) FreeSid(administrators);
    return member != FALSE ? 1 : 0;
}

int32_t FindTopLevelWindow(int32_t mode, const wchar_t* text) {
    WindowSearch search = {mode, text, 0, false};
    if ((mode != kFindWindowByClass && mode != kFindWindowByTitle) || text == nullptr || text[0] == L'\0')
        return kWindowBadRequest;
    search.TextChars = wcslen(text);
    EnumWindows(WindowSearchVisit, reinterpret_cast<LPARAM>(&search));  // ends early on a match
    return search.Found ? kWindowFound : kWindowNotFound;
}

int32_t ProcessListOpen(ProcessListAccess* access, bool enableDebugPrivilege) {
    HMODULE native = nullptr;
    HANDLE token = nullptr;
    FARPROC query = nullptr;
    FARPROC statusToError = nullptr;

    if (access->Open) return kProcessListAlreadyOpen;
    access->SystemError = 0;
    native = GetModuleHandleW(kNativeLibraryName);
    if (native == nullptr) {
        access->SystemError = GetLastError();
        return kProcessListNoLibrary;
    }
    query = GetProcAddress(native, "NtQuerySystemInformation");
    if (query != nullptr) statusToError = GetProcAddress(native, "RtlNtStatusToDosError");
    if (statusToError == nullptr) {
        access->SystemError = GetLastError();
        return kProcessListNoFunction;
    }
    if (enableDebugPrivilege &&
        OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token) &&
        !DebugPrivilegeSet(token, true)) {
        // Without the privilege the count still sees this user's processes.
        ReleaseHandle(&token);
    }
    access->NativeLibrary = native;
    access->QuerySystemInformation = query;
    access->StatusToError = statusToError;
    access->PrivilegeToken = token;
    access->Open = true;
    return kProcessListOk;
}

int32_t ProcessListCount(ProcessListAccess* access, const wchar_t* lowerName, uint32_t capacity,
                         ProcessRecord* records, uint32_t* written, DWORD* systemError) {
    const uint64_t recordBytes = static_cast<uint64_t>(capacity) * sizeof(ProcessRecord);
    if (recordBytes > MAXDWORD - kBufferGrowBytes) {
        *written = 0;
        *systemError = ERROR_NOT_ENOUGH_MEMORY;
        return kProcessListNoMemory;
    }
    const DWORD firstBytes = recordBytes > kFirstBufferBytes ? static_cast<DWORD>(recordBytes) : kFirstBufferBytes;
    return ProcessListCountFrom(access, lowerName, capacity, records, written, systemError, firstBytes);
}

int32_t ProcessListCountFrom(ProcessListAccess* access, const wchar_t* lowerName, uint32_t capacity,
                             ProcessRecord* records, uint32_t* written, DWORD* systemError, DWORD firstBytes) {
    int32_t result = kProcessListOk;
    HANDLE heap = nullptr;
    BYTE* buffer = nullptr;
    DWORD bufferBytes = firstBytes;
    ULONG returned = 0;
    LONG status = 0;
    DWORD offset = 0;
    uint32_t group = 1;
    uint32_t matches = 0;
    uint32_t recorded = 0;
    const bool everyProcess = lowerName != nullptr && lowerName[0] == L'*';
    QuerySystemInformationProc query = nullptr;
    StatusToErrorProc statusToError = nullptr;
    *written = 0;
    *systemError = 0;

    if (!access->Open) return kProcessListNotOpen;
    if (lowerName == nullptr || lowerName[0] == L'\0') return kProcessListBadName;
    query = reinterpret_cast<QuerySystemInformationProc>(
        reinterpret_cast<void (*)()>(access->QuerySystemInformation));
    statusToError = reinterpret_cast<StatusToErrorProc>(reinterpret_cast<void (*)()>(access->StatusToError));

    heap = HeapCreate(0, 0, 0);
    if (heap == nullptr) {
        *systemError = GetLastError();
        result = kProcessListNoMemory;
        goto done;
    }
    for (;;) {
        buffer = static_cast<BYTE*>(HeapAlloc(heap, 0, bufferBytes));
        if (buffer == nullptr) {
            *systemError = ERROR_NOT_ENOUGH_MEMORY;
            result = kProcessListNoMemory;
            goto done;
        }
        status = query(SystemProcessInformation, buffer, bufferBytes, &returned);
        if (status != kStatusInfoLengthMismatch) break;
        HeapFree(heap, 0, buffer);  // failure ignored: the heap goes as a whole
        buffer = nullptr;
        if (bufferBytes > MAXDWORD - kBufferGrowBytes) {
            *systemError = ERROR_NOT_ENOUGH_MEMORY;
            result = kProcessListNoMemory;
            goto done;
        }
        bufferBytes += kBufferGrowBytes;
    }
    if (status < 0) {
        *systemError = statusToError(status);
        result = kProcessListQueryFailed;
        goto done;
    }
    if (returned == 0 || returned > bufferBytes) returned = bufferBytes;

    // The entries are walked in the system's order; once the service manager
    // is met every later entry is in group 2, so the records come out ordered
    // by group as they are written.
    for (;;) {
        if (static_cast<uint64_t>(offset) + kProcessEntryReadBytes > returned) break;
        const SYSTEM_PROCESS_INFORMATION* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer + offset);
        wchar_t name[kImageNameChars];
        size_t nameChars = 0;
        const BYTE* nameStart = reinterpret_cast<const BYTE*>(entry->ImageName.Buffer);
        // The system places the names inside the buffer; a name pointing
        // elsewhere is not read.
        const bool nameInside = nameStart >= buffer && nameStart <= buffer + returned &&
                                entry->ImageName.Length <= static_cast<size_t>(buffer + returned - nameStart);
        if (nameInside && entry->ImageName.Length != 0) {
            nameChars = entry->ImageName.Length / sizeof(wchar_t);
            if (nameChars > kImageNameChars - 1) nameChars = kImageNameChars - 1;
            for (size_t i = 0; i < nameChars; ++i) name[i] = FoldAtoZ(entry->ImageName.Buffer[i]);
        } else {
            nameChars = wcslen(kNamelessProcessName);
            for (size_t i = 0; i < nameChars; ++i) name[i] = FoldAtoZ(kNamelessProcessName[i]);
        }
        name[nameChars] = L'\0';
        if (group == 1 && wcscmp(name, kServiceManagerName) == 0) group = 2;

        const uint32_t processId = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId));
        if (processId > kHighestSystemProcessId && (everyProcess || wcscmp(name, lowerName) == 0)) {
            ++matches;
            if (recorded < capacity) {
                ProcessRecord* record = &records[recorded++];
                record->ProcessId = processId;
                record->ParentProcessId =
                    static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(entry->InheritedFromUniqueProcessId));
                record->Group = group;
                lstrcpynW(record->ImageName, name, static_cast<int>(kImageNameChars));
            }
        }
        if (entry->NextEntryOffset == 0 || entry->NextEntryOffset > returned - offset) break;
        offset += entry->NextEntryOffset;
    }
    *written = capacity == 0 ? matches : recorded;

done:
    if (heap != nullptr) HeapDestroy(heap);  // best effort
    return result;
}

int32_t ProcessListClose(ProcessListAccess* access) {
    if (!access->Open) return kProcessListNotOpen;
    if (access->PrivilegeToken != nullptr) DebugPrivilegeSet(access->PrivilegeToken, false);  // best effort
    ReleaseHandle(&access->PrivilegeToken);
    access->QuerySystemInformation = nullptr;
    access->StatusToError = nullptr;
    access->NativeLibrary = nullptr;
    access->Open = false;
    return kProcessListOk;
}
