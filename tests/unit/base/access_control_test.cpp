#include "base/access_control.h"

#include <gtest/gtest.h>

#include <string>

#include "base/installer_state.h"
#include "test_support.h"

namespace {

const wchar_t kTestKey[] = L"Software\\VantorTests\\AccessControl";

FARPROC LookUpAddAceEx() { return GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "AddAccessAllowedAceEx"); }

// Restores the machine fact the descriptor reads, whatever a test set.
class AccessControl : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = g_Installer.AddAccessAllowedAceExFn;
        RegDeleteKeyW(HKEY_CURRENT_USER, kTestKey);
    }
    void TearDown() override {
        g_Installer.AddAccessAllowedAceExFn = saved_;
        RegDeleteKeyW(HKEY_CURRENT_USER, kTestKey);
    }
    FARPROC saved_ = nullptr;
};

std::wstring AccountOf(PSID sid) {
    wchar_t name[64], domain[64];
    DWORD nameChars = 64, domainChars = 64;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, sid, name, &nameChars, domain, &domainChars, &use)) return L"?";
    return name;
}

// The three groups, in order, each allowed everything, inherited by files and
// subfolders.
void ExpectGroupEntries(PACL list) {
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->AceCount, 3);
    const wchar_t* expected[3] = {L"Administrators", L"SYSTEM", L"Authenticated Users"};
    for (int i = 0; i < 3; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(list, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        // GENERIC_ALL is kept as itself or mapped to the object's full rights.
        EXPECT_TRUE(ace->Mask == GENERIC_ALL || (ace->Mask & KEY_ALL_ACCESS) == KEY_ALL_ACCESS) << ace->Mask;
        EXPECT_EQ(AccountOf(&ace->SidStart), expected[i]);
    }
}

}  // namespace

TEST_F(AccessControl, GroupFormGivesThreeInheritedFullAccessEntries) {
    g_Installer.AddAccessAllowedAceExFn = LookUpAddAceEx();
    ASSERT_NE(g_Installer.AddAccessAllowedAceExFn, nullptr);

    AccessDescriptor descriptor = {};
    SECURITY_ATTRIBUTES* attributes = nullptr;
    ASSERT_EQ(BuildAccessDescriptor(&descriptor, &attributes), 1);
    ASSERT_EQ(attributes, &descriptor.Attributes);
    EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_FALSE(attributes->bInheritHandle);
    EXPECT_EQ(descriptor.GroupCount, 3);

    BOOL present = FALSE, defaulted = TRUE;
    PACL list = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &list, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    ExpectGroupEntries(list);

    // The creating calls accept it. (Wine keeps only mode bits of a file's
    // creation list and its own default list on keys, so the stored lists
    // cannot be read back here; the descriptor itself is what we control.)
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_ALL_ACCESS, attributes, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ReleaseAccessDescriptor(&descriptor);
    EXPECT_EQ(descriptor.AccessList, nullptr);
    EXPECT_EQ(descriptor.GroupDescriptor, nullptr);

    // Folders accept the same attributes.
    vt::TempFolder folder;
    ASSERT_EQ(BuildAccessDescriptor(&descriptor, &attributes), 1);
    EXPECT_TRUE(CreateDirectoryW((folder / L"made").c_str(), attributes));
    ReleaseAccessDescriptor(&descriptor);
}

TEST_F(AccessControl, OpenFormWithoutTheExtendedFunction) {
    g_Installer.AddAccessAllowedAceExFn = nullptr;
    AccessDescriptor descriptor = {};
    SECURITY_ATTRIBUTES* attributes = nullptr;
    ASSERT_EQ(BuildAccessDescriptor(&descriptor, &attributes), 1);
    EXPECT_TRUE(attributes->bInheritHandle);
    EXPECT_EQ(descriptor.AccessList, nullptr);
    BOOL present = FALSE, defaulted = TRUE;
    PACL list = reinterpret_cast<PACL>(1);
    ASSERT_TRUE(GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &list, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(list, nullptr);

    vt::TempFolder folder;
    EXPECT_TRUE(CreateDirectoryW((folder / L"open").c_str(), attributes));
    ReleaseAccessDescriptor(&descriptor);
}
