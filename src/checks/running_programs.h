// Looks at the running system: membership of the Administrators group, a
// top-level window by class or title, and how many running processes carry a
// program file name. The process count reads the system's native process
// list; with the debug privilege on it also sees other users' processes.
#pragma once

#include <windows.h>

#include <cstdint>

// 1 when the process token's groups contain the Administrators group, else 0.
int32_t UserIsAdministrator();

// Window search modes.
constexpr int32_t kFindWindowByClass = 1;   // whole class name, A-Z folded
constexpr int32_t kFindWindowByTitle = 2;   // title begins with the text, A-Z folded

// Results of FindTopLevelWindow.
constexpr int32_t kWindowFound = 0;
constexpr int32_t kWindowNotFound = -2;
constexpr int32_t kWindowBadRequest = -9;   // bad mode or empty text

// Whether a top-level window's class name (the whole name) or title (its
// beginning) equals `text`, A-Z folded. Returns kWindowFound,
// kWindowNotFound or kWindowBadRequest.
int32_t FindTopLevelWindow(int32_t mode, const wchar_t* text);

// Results of the process-list operations.
constexpr int32_t kProcessListOk = 0;
constexpr int32_t kProcessListBadName = -9;
constexpr int32_t kProcessListAlreadyOpen = -171;
constexpr int32_t kProcessListNotOpen = -172;
constexpr int32_t kProcessListNoLibrary = -173;
constexpr int32_t kProcessListNoFunction = -174;
constexpr int32_t kProcessListQueryFailed = -184;
constexpr int32_t kProcessListNoMemory = -190;

// One matching process (1040 bytes).
struct ProcessRecord {
    uint32_t ProcessId;
    uint32_t ParentProcessId;
    uint32_t Group;                 // 1 listed before "services.exe" was met, 2 from then on
    wchar_t ImageName[514];         // lower-cased
};
static_assert(sizeof(ProcessRecord) == 1040, "a process record is 1040 bytes");

// The open process-list access: the native functions and, while the debug
// privilege is on, the token that holds it. Zero-initialise before the first
// open.
struct ProcessListAccess {
    bool Open;
    HMODULE NativeLibrary;          // ntdll.dll (never freed: always loaded)
    FARPROC QuerySystemInformation;
    FARPROC StatusToError;
    HANDLE PrivilegeToken;          // null unless the debug privilege was enabled
    DWORD SystemError;              // system error of an open that found no library or function
};

// Opens the access: looks up the native functions and, when asked, enables
// the debug privilege (a refusal is no failure; the count then sees fewer
// processes). Returns kProcessListOk, kProcessListAlreadyOpen,
// kProcessListNoLibrary or kProcessListNoFunction (with access->SystemError).
int32_t ProcessListOpen(ProcessListAccess* access, bool enableDebugPrivilege);

// Counts the processes whose lower-cased image name equals `lowerName`
// ("*" first matches every process; ids 0 to 2 never count). Up to
// `capacity` records, ordered by group, go to `records`; `*written` gets the
// number written, or the number of matches when `capacity` is 0.
// `*systemError` gets the converted system status of a failed query.
// Returns kProcessListOk, kProcessListNotOpen, kProcessListBadName (empty
// name), kProcessListQueryFailed or kProcessListNoMemory.
int32_t ProcessListCount(ProcessListAccess* access, const wchar_t* lowerName, uint32_t capacity,
                         ProcessRecord* records, uint32_t* written, DWORD* systemError);

// As ProcessListCount, with a first query buffer of `firstBytes` bytes that
// grows in steps of 4096 bytes while the list does not fit.
// ProcessListCount starts with the larger of capacity records and 32768 bytes.
int32_t ProcessListCountFrom(ProcessListAccess* access, const wchar_t* lowerName, uint32_t capacity,
                             ProcessRecord* records, uint32_t* written, DWORD* systemError, DWORD firstBytes);

// Disables the debug privilege again, closes its token and marks the access
// closed. Returns kProcessListOk, or kProcessListNotOpen.
int32_t ProcessListClose(ProcessListAccess* access);
