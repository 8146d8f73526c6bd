/*
 * Builds the security attributes for newly created objects, adds group rights to objects that
 * already exist, and asks Windows to restart, power off or log off. BuildAccessDescriptor picks a
 * list for three groups or an open form. The attributes it hands out lie inside the caller's
 * record, so that record must stay in place until the creating call is over and then go to
 * ReleaseAccessDescriptor. GrantGroupsAccess needs no such record and merges its entries into the
 * object's present list. Both use the same table of group names.
 */
#include "base/access_control.h"

#include <aclapi.h>

#include <cstring>

#include "base/installer_state.h"

namespace {

// The order matters: GrantGroupsAccess gives kGrantAllRights to the first two names and
// kGrantUserRights to the third.
const wchar_t* const kGroupNames[3] = {L"Administrators", L"SYSTEM", L"Authenticated Users"};
constexpr DWORD kAccessListBytes = 8192;

typedef BOOL(WINAPI* AddAccessAllowedAceExProc)(PACL, DWORD, DWORD, DWORD, PSID);

// Restart, power off and log off are a planned stop for an installation.
constexpr DWORD kRestartReason = SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_MINOR_INSTALLATION |
                                 SHTDN_REASON_FLAG_PLANNED;

void* HeapAllocZero(SIZE_T bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }

void HeapFreeIfSet(void* block) {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

// Looks the group up twice: once for the size of its identifier, once into
// memory of that size. Returns null when the name does not resolve.
PSID LookupGroupId(const wchar_t* name) {
    DWORD sidBytes = 0;
    DWORD domainChars = 0;
    SID_NAME_USE use;
    // Expected to fail: with no room given, the call only stores the sizes needed. A name that
    // does not resolve leaves sidBytes at 0.
    LookupAccountNameW(nullptr, name, nullptr, &sidBytes, nullptr, &domainChars, &use);
    if (sidBytes == 0) return nullptr;
    PSID sid = HeapAllocZero(sidBytes);
    wchar_t* domain = static_cast<wchar_t*>(HeapAllocZero((domainChars + 1) * sizeof(wchar_t)));
    if (sid == nullptr || domain == nullptr ||
        !LookupAccountNameW(nullptr, name, sid, &sidBytes, domain, &domainChars, &use)) {
        // A block that was allocated but not filled must not reach the caller as an identifier.
        HeapFreeIfSet(sid);
        sid = nullptr;
    }
    HeapFreeIfSet(domain);
    return sid;
}

// Open form: a present, empty-pointer access list means "no restriction".
void UseOpenForm(AccessDescriptor* descriptor) {
    InitializeSecurityDescriptor(&descriptor->OpenDescriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor->OpenDescriptor, TRUE, nullptr, FALSE);
    descriptor->Attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    descriptor->Attributes.lpSecurityDescriptor = &descriptor->OpenDescriptor;
    // Child processes started with handle inheritance receive handles created this way; the group
    // form sets FALSE instead.
    descriptor->Attributes.bInheritHandle = TRUE;
}

}  // namespace

int BuildAccessDescriptor(AccessDescriptor* descriptor, SECURITY_ATTRIBUTES** attributes) {
    AddAccessAllowedAceExProc addAce =
        reinterpret_cast<AddAccessAllowedAceExProc>(
        reinterpret_cast<void (*)()>(g_Installer.AddAccessAllowedAceExFn));

    descriptor->Attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    // The address is that of a member of the record, so it is the same for both forms and can be
    // given out before one is chosen.
    if (attributes != nullptr) *attributes = &descriptor->Attributes;

    if (addAce == nullptr) {
        UseOpenForm(descriptor);
        return 1;
    }

    descriptor->GroupDescriptor = HeapAllocZero(SECURITY_DESCRIPTOR_MIN_LENGTH);
    descriptor->AccessList = static_cast<PACL>(HeapAllocZero(kAccessListBytes));
    if (descriptor->GroupDescriptor == nullptr || descriptor->AccessList == nullptr) {
        // Out of memory: the open form still lets the creation go ahead.
        ReleaseAccessDescriptor(descriptor);
        // The release has just zeroed the whole record, Attributes included, so the open form has
        // to be filled in after it.
        UseOpenForm(descriptor);
        if (attributes != nullptr) *attributes = &descriptor->Attributes;
        return 1;
    }
    InitializeSecurityDescriptor(descriptor->GroupDescriptor, SECURITY_DESCRIPTOR_REVISION);
    InitializeAcl(descriptor->AccessList, kAccessListBytes, ACL_REVISION);
    // Set before the lookups so that ReleaseAccessDescriptor visits all three slots. A slot left
    // null is passed over there and in the loop that adds entries.
    descriptor->GroupCount = 3;
    for (int i = 0; i < 3; ++i) descriptor->GroupIds[i] = LookupGroupId(kGroupNames[i]);
    for (int i = 0; i < 3; ++i) {
        if (descriptor->GroupIds[i] == nullptr) continue;
        addAce(descriptor->AccessList, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
               GENERIC_ALL, descriptor->GroupIds[i]);
    }
    // The descriptor keeps the list's address, not a copy, so AccessList has to live as long as
    // GroupDescriptor is in use.
    SetSecurityDescriptorDacl(descriptor->GroupDescriptor, TRUE, descriptor->AccessList, FALSE);
    descriptor->Attributes.lpSecurityDescriptor = descriptor->GroupDescriptor;
    descriptor->Attributes.bInheritHandle = FALSE;
    return 1;
}

// Works on a complete, half-built or zeroed record, as null pointers are passed over. The zeroing
// at the end lets a second call find nothing to free.
void ReleaseAccessDescriptor(AccessDescriptor* descriptor) {
    HeapFreeIfSet(descriptor->GroupDescriptor);
    HeapFreeIfSet(descriptor->AccessList);
    for (int i = 0; i < descriptor->GroupCount && i < 8; ++i) HeapFreeIfSet(descriptor->GroupIds[i]);
    std::memset(descriptor, 0, sizeof(*descriptor));
}

// The handle needs the right to read and to change the object's access list. Nothing is written
// before the merged list is complete, so the first two failures leave the object as it was.
int32_t GrantGroupsAccess(HANDLE object, SE_OBJECT_TYPE type) {
    PACL existing = nullptr;
    PACL merged = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPLICIT_ACCESSW entries[3];
    int32_t result = kGrantDone;

    if (GetSecurityInfo(object, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, &existing, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        result = kGrantListUnreadable;
        goto done;
    }
    std::memset(entries, 0, sizeof(entries));
    for (int i = 0; i < 3; ++i) {
        // Everyone signed in may use the object; only the two administering
        // groups may change who else can, or remove it.
        entries[i].grfAccessPermissions = i < 2 ? kGrantAllRights : kGrantUserRights;
        // GRANT_ACCESS adds to rights the group already has; SET_ACCESS would replace them.
        entries[i].grfAccessMode = GRANT_ACCESS;
        entries[i].grfInheritance = NO_INHERITANCE;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_NAME;
        entries[i].Trustee.TrusteeType = TRUSTEE_IS_GROUP;
        entries[i].Trustee.ptstrName = const_cast<wchar_t*>(kGroupNames[i]);
    }
    // The names are resolved inside this call, so one unknown group fails the whole merge, whereas
    // BuildAccessDescriptor just leaves that group out.
    if (SetEntriesInAclW(3, entries, existing, &merged) != ERROR_SUCCESS) {
        result = kGrantListNotBuilt;
        goto done;
    }
    if (SetSecurityInfo(object, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, merged, nullptr) !=
        ERROR_SUCCESS) {
        result = kGrantListNotSet;
    }
done:
    // `existing` points into `descriptor` and goes with it.
    if (merged != nullptr) LocalFree(merged);
    if (descriptor != nullptr) LocalFree(descriptor);
    return result;
}

int RestartSystem(int32_t mode, bool force) { return RestartSystem(mode, force, ExitWindowsEx); }

// The privilege change takes place whichever function is passed as `exitWindows`.
int RestartSystem(int32_t mode, bool force, ExitWindowsProc exitWindows) {
    HANDLE token = nullptr;
    TOKEN_PRIVILEGES privileges = {};
    UINT flags = EWX_LOGOFF;

    // Without the privilege the system refuses, which the result reports.
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid)) {
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);  // failure ignored
        }
        CloseHandle(token);
    }
    if (mode == kRestartReboot) flags = EWX_REBOOT;
    else if (mode == kRestartPowerOff) flags = EWX_POWEROFF;
    // EWX_LOGOFF is 0, so the force flag on its own still means log off.
    if (force) flags |= EWX_FORCE;
    // With ExitWindowsEx, 1 means only that the request was accepted: the shutdown runs on its own
    // and this process continues until it is ended.
    return exitWindows(flags, kRestartReason) ? 1 : 0;
}
