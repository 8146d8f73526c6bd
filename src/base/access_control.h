// The access descriptor given to the folders, files and registry keys that the
// installer creates through its common operations: Administrators, SYSTEM and
// Authenticated Users may do everything with the object and with whatever is
// later created inside it. On systems without AddAccessAllowedAceEx (before
// Vista) the open form is used: a present but empty-pointer access list, which
// restricts nothing, and inheritable handles.
#pragma once

#include <windows.h>
#include <accctrl.h>

#include <cstdint>

struct AccessDescriptor {
    int32_t GroupCount;                 // identifiers looked up (3 in the group form)
    PACL AccessList;                    // group form only; null in the open form
    PSID GroupIds[8];                   // the first GroupCount are used (may be null)
    SECURITY_ATTRIBUTES Attributes;     // what the creating call receives
    SECURITY_DESCRIPTOR OpenDescriptor; // the open form's descriptor
    PSECURITY_DESCRIPTOR GroupDescriptor;
};

// Fills `descriptor` (zeroed by the caller) and returns 1; `attributes`
// receives the address to pass to CreateDirectoryW, CreateFileW or
// RegCreateKeyExW. Never fails: a group name that cannot be resolved only
// contributes no entry. Uses g_Installer.AddAccessAllowedAceExFn.
int BuildAccessDescriptor(AccessDescriptor* descriptor, SECURITY_ATTRIBUTES** attributes);

// Frees what the group form allocated and zeroes the record.
void ReleaseAccessDescriptor(AccessDescriptor* descriptor);

// Results of GrantGroupsAccess.
constexpr int32_t kGrantDone = 0;
constexpr int32_t kGrantListUnreadable = -841;   // the object's access list cannot be read
constexpr int32_t kGrantListNotBuilt = -842;     // the merged list cannot be built
constexpr int32_t kGrantListNotSet = -843;       // the merged list cannot be set

// Rights GrantGroupsAccess gives: Administrators and SYSTEM everything
// (all standard and specific rights), Authenticated Users everything but
// changing the list, the owner or deleting the object.
constexpr DWORD kGrantAllRights = 0x1FFFFF;
constexpr DWORD kGrantUserRights = kGrantAllRights & ~(WRITE_DAC | WRITE_OWNER | DELETE);

// Adds to the access list of the object `object` (of kind `type`, e.g.
// SE_KERNEL_OBJECT for an event) entries for the three groups, without
// inheritance, keeping the entries it had. Returns kGrant… above.
int32_t GrantGroupsAccess(HANDLE object, SE_OBJECT_TYPE type);

// Modes of RestartSystem.
constexpr int32_t kRestartReboot = 1;
constexpr int32_t kRestartPowerOff = 2;   // any other mode logs off

// The system call RestartSystem ends with (ExitWindowsEx's shape).
typedef BOOL(WINAPI* ExitWindowsProc)(UINT flags, DWORD reason);

// Enables the shutdown privilege of this process and asks the system to
// restart (mode 1), power off (2) or log off (any other), forced when
// `force`. Returns 1 when the system accepted the request, else 0.
int RestartSystem(int32_t mode, bool force);
// The same, ending with `exitWindows` instead of ExitWindowsEx.
int RestartSystem(int32_t mode, bool force, ExitWindowsProc exitWindows);
