// The access descriptor given to the folders, files and registry keys that the
// installer creates through its common operations: Administrators, SYSTEM and
// Authenticated Users may do everything with the object and with whatever is
// later created inside it. On systems without AddAccessAllowedAceEx (before
// Vista) the open form is used: a present but empty-pointer access list, which
// restricts nothing, and inheritable handles.
#pragma once

#include <windows.h>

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
