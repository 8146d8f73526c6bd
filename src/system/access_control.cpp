/*
 * Prepares the SECURITY_ATTRIBUTES for creating calls in one of two forms, chosen by whether
 * g_Installer holds the address of AddAccessAllowedAceEx. The group form allocates a descriptor,
 * an access list and group identifiers on the process heap; the open form uses only the record
 * itself. The attributes point into the record, so it must stay in place until the creating call
 * is done, and only then go to ReleaseAccessDescriptor.
 */
#include "access_control.h"

#include <cstring>

#include "installer_state.h"

namespace {

const wchar_t* const kGroupNames[3] = {L"Administrators", L"SYSTEM", L"Authenticated Users"};
// Ample for three entries: 8 bytes of list header plus at most 76 each (8 and an identifier of up
// to 68) make 236.
constexpr DWORD kAccessListBytes = 8192;

typedef BOOL(WINAPI* AddAccessAllowedAceExProc)(PACL, DWORD, DWORD, DWORD, PSID);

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
    // This call is expected to fail for want of buffers; its use is the two sizes it leaves
    // behind.
    LookupAccountNameW(nullptr, name, nullptr, &sidBytes, nullptr, &domainChars, &use);
    if (sidBytes == 0) return nullptr;
    PSID sid = HeapAllocZero(sidBytes);
    // The second lookup delivers the domain name too, which is dropped; the extra character keeps
    // the request above zero bytes.
    wchar_t* domain = static_cast<wchar_t*>(HeapAllocZero((domainChars + 1) * sizeof(wchar_t)));
    if (sid == nullptr || domain == nullptr ||
        !LookupAccountNameW(nullptr, name, sid, &sidBytes, domain, &domainChars, &use)) {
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
    descriptor->Attributes.bInheritHandle = TRUE;
}

}  // namespace

int BuildAccessDescriptor(AccessDescriptor* descriptor, SECURITY_ATTRIBUTES** attributes) {
    AddAccessAllowedAceExProc addAce =
        reinterpret_cast<AddAccessAllowedAceExProc>(
        reinterpret_cast<void (*)()>(g_Installer.AddAccessAllowedAceExFn));

    descriptor->Attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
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
        // Must follow the release, which zeroes the whole record, attributes included.
        UseOpenForm(descriptor);
        if (attributes != nullptr) *attributes = &descriptor->Attributes;
        return 1;
    }
    InitializeSecurityDescriptor(descriptor->GroupDescriptor, SECURITY_DESCRIPTOR_REVISION);
    InitializeAcl(descriptor->AccessList, kAccessListBytes, ACL_REVISION);
    descriptor->GroupCount = 3;
    for (int i = 0; i < 3; ++i) descriptor->GroupIds[i] = LookupGroupId(kGroupNames[i]);
    for (int i = 0; i < 3; ++i) {
        // An unresolved name leaves a null slot, which gets no entry and is skipped again on
        // release.
        if (descriptor->GroupIds[i] == nullptr) continue;
        addAce(descriptor->AccessList, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
               GENERIC_ALL, descriptor->GroupIds[i]);
    }
    // The descriptor keeps a pointer to the list, not a copy, so both have to live equally long.
    SetSecurityDescriptorDacl(descriptor->GroupDescriptor, TRUE, descriptor->AccessList, FALSE);
    descriptor->Attributes.lpSecurityDescriptor = descriptor->GroupDescriptor;
    descriptor->Attributes.bInheritHandle = FALSE;
    return 1;
}

void ReleaseAccessDescriptor(AccessDescriptor* descriptor) {
    HeapFreeIfSet(descriptor->GroupDescriptor);
    HeapFreeIfSet(descriptor->AccessList);
    for (int i = 0; i < descriptor->GroupCount && i < 8; ++i) HeapFreeIfSet(descriptor->GroupIds[i]);
    // Zeroing clears the pointers and GroupCount, so a second release finds nothing to free.
    std::memset(descriptor, 0, sizeof(*descriptor));
}
