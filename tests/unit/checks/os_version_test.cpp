/*
 * Checks how a Windows version becomes a numeric code, a display name and a description text, and
 * how a locale becomes a language index. The first tests feed fixed numbers to the pure functions,
 * so their results do not depend on the machine. The OsIdentify tests then run against the live
 * system: they initialize an InstallerState, let OsIdentify fill it, and compare the fields with
 * what Windows itself reports. The last one also calls the access-list function whose address
 * OsIdentify stored.
 */
#include "checks/os_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// The first five fields are the input, in the order in which OsVersionData is filled; Code and
// Name are the expected results. Rows of the 9x platform carry ProductType 0.
struct VersionCase {
    DWORD Platform;
    DWORD Major;
    DWORD Minor;
    DWORD Build;
    BYTE ProductType;
    int32_t Code;
    const char* Name;
};

constexpr DWORD k9x = VER_PLATFORM_WIN32_WINDOWS;
constexpr DWORD kNt = VER_PLATFORM_WIN32_NT;
constexpr BYTE kWork = VER_NT_WORKSTATION;
constexpr BYTE kServer = VER_NT_SERVER;
constexpr BYTE kDc = VER_NT_DOMAIN_CONTROLLER;

// Build fields as the 9x systems really report them: version in the upper
// half, build number in the lower.
constexpr DWORD kReal95Field = 0x040003B6;    // 4.0.950
// Read as one number the field is 67766222, the figure expected in the Windows 98 SE description
// below; its low half 0x07CE is 1998.
constexpr DWORD kReal98Field = 0x040A07CE;    // 4.10.1998
constexpr DWORD kRealMeField = 0x045A0BB8;    // 4.90.3000

// Rows sit on both sides of a boundary where a build number decides: on a 10.0 workstation 21999
// gives 112 and 22000 gives 113. From 6.0 on, the product type decides too: 6.1 build 7601 is 107
// for a workstation and 109 for a server. A domain controller counts as a server, as the two rows
// for 6.0 with code 108 show. When a system is added, give it its first build and the last build
// before it.
const VersionCase kVersionCases[] = {
    // Windows 95 family: build 950, 951-1080, above 1080.
    {k9x, 4, 0, 950, 0, 1, "Windows 95"},
    {k9x, 4, 0, 951, 0, 2, "Windows 95 SP1"},
    {k9x, 4, 0, 1080, 0, 2, "Windows 95 SP1"},
    {k9x, 4, 0, 1081, 0, 3, "Windows 95 OSR2"},
    {k9x, 4, 0, 949, 0, 0, "Unknown Windows version"},
    {k9x, 4, 0, kReal95Field, 0, 3, "Windows 95 OSR2"},
    // Windows 98 family: build 1998, 1999-2182, 2183 and above.
    {k9x, 4, 10, 1998, 0, 4, "Windows 98"},
    {k9x, 4, 10, 1999, 0, 5, "Windows 98 SP1"},
    {k9x, 4, 10, 2182, 0, 5, "Windows 98 SP1"},
    {k9x, 4, 10, 2183, 0, 6, "Windows 98 SE"},
    {k9x, 4, 10, 2222, 0, 6, "Windows 98 SE"},
    {k9x, 4, 10, 1997, 0, 0, "Unknown Windows version"},
    {k9x, 4, 10, kReal98Field, 0, 6, "Windows 98 SE"},
    {k9x, 4, 90, 3000, 0, 7, "Windows ME"},
    {k9x, 4, 90, kRealMeField, 0, 7, "Windows ME"},
    {k9x, 4, 1, 1998, 0, 0, "Unknown Windows version"},
    {k9x, 5, 0, 2195, 0, 0, "Unknown Windows version"},
    // NT line.
    {kNt, 3, 51, 1057, kWork, 101, "Windows NT 3.51"},
    {kNt, 3, 50, 807, kWork, 0, "Unknown Windows version"},
    {kNt, 4, 0, 1381, 0, 102, "Windows NT 4.0"},
    {kNt, 5, 0, 2195, kWork, 103, "Windows 2000"},
    {kNt, 5, 1, 2600, kWork, 104, "Windows XP"},
    {kNt, 5, 2, 3790, kServer, 105, "Windows 2003 Server"},
    {kNt, 5, 2, 3790, kWork, 105, "Windows 2003 Server"},
    {kNt, 5, 3, 1, kWork, 0, "Unknown Windows version"},
    {kNt, 6, 0, 6002, kWork, 106, "Windows Vista"},
    {kNt, 6, 0, 6002, kServer, 108, "Windows 2008 Server"},
    {kNt, 6, 0, 6002, kDc, 108, "Windows 2008 Server"},
    {kNt, 6, 1, 7601, kWork, 107, "Windows 7"},
    {kNt, 6, 1, 7601, kServer, 109, "Windows 2008 Server R2"},
    {kNt, 6, 2, 9200, kWork, 110, "Windows 8"},
    {kNt, 6, 2, 9200, kServer, 114, "Windows 2012 Server"},
    {kNt, 6, 3, 9600, kWork, 111, "Windows 8.1"},
    {kNt, 6, 3, 9600, kDc, 115, "Windows 2012 Server R2"},
    {kNt, 6, 4, 9841, kWork, 0, "Unknown Windows version"},
    {kNt, 10, 0, 10240, kWork, 112, "Windows 10"},
    {kNt, 10, 0, 19045, kWork, 112, "Windows 10"},
    {kNt, 10, 0, 21999, kWork, 112, "Windows 10"},
    {kNt, 10, 0, 22000, kWork, 113, "Windows 11"},
    {kNt, 10, 0, 26100, kWork, 113, "Windows 11"},
    {kNt, 10, 0, 14392, kServer, 0, "Unknown Windows version"},
    {kNt, 10, 0, 14393, kServer, 116, "Windows 2016 Server"},
    {kNt, 10, 0, 17762, kServer, 116, "Windows 2016 Server"},
    {kNt, 10, 0, 17763, kServer, 117, "Windows 2019 Server"},
    {kNt, 10, 0, 20348, kDc, 118, "Windows 2022 Server"},
    {kNt, 10, 0, 26100, kServer, 119, "Windows 2025 Server"},
    {kNt, 10, 0, 26999, kServer, 119, "Windows 2025 Server"},
    // Newer than the table: never taken for an older system.
    {kNt, 10, 0, 27000, kServer, 0, "Unknown Windows version"},
    {kNt, 10, 1, 30000, kWork, 0, "Unknown Windows version"},
    {kNt, 11, 0, 30000, kWork, 0, "Unknown Windows version"},
    // Neither platform (Win32s).
    {VER_PLATFORM_WIN32s, 4, 0, 950, 0, 0, "Unknown Windows version"},
};

TEST(OsVersion, VersionDataGivesCodeNameAndDescription) {
    for (const VersionCase& c : kVersionCases) {
        const OsVersionData version = {c.Platform, c.Major, c.Minor, c.Build, c.ProductType};
        // ProductType is a BYTE, which a stream would print as a character, so it is cast to int
        // to show as a number.
        SCOPED_TRACE(testing::Message() << "platform " << c.Platform << " " << c.Major << "." << c.Minor << " build "
                                        << c.Build << " type " << static_cast<int>(c.ProductType));
        EXPECT_EQ(c.Code, OsIdentifyFromVersion(version));
        // The name is looked up from the expected code, not the detected one, so a wrong detection
        // does not also show up as a wrong name.
        EXPECT_STREQ(c.Name, OsNameOfCode(c.Code));
    }
}

// OsDescribe does two jobs: it returns the same code as OsIdentifyFromVersion and writes the name
// with the numbers. An unknown version still gets its numbers in the text, as the row for build
// 30000 shows.
TEST(OsVersion, DescriptionNamesTheSystemAndItsNumbers) {
    struct DescriptionCase {
        OsVersionData Version;
        const char* Text;
    };
    const DescriptionCase cases[] = {
        {{kNt, 5, 1, 2600, kWork}, "Windows XP - ( 5.1,2600 )"},
        {{kNt, 6, 1, 7601, kServer}, "Windows 2008 Server R2 - ( 6.1,7601 )"},
        {{kNt, 6, 2, 9200, kWork}, "Windows 8 - ( 6.2,9200 )"},
        {{kNt, 10, 0, 22631, kWork}, "Windows 11 - ( 10.0,22631 )"},
        {{kNt, 10, 0, 30000, kServer}, "Unknown Windows version - ( 10.0,30000 )"},
        // The 9x build field is shown as the system reports it.
        {{k9x, 4, 10, kReal98Field, 0}, "Windows 98 SE - ( 4.10,67766222 )"},
    };
    for (const DescriptionCase& c : cases) {
        char text[128];
        // Filling the buffer with a visible character leaves no stray zero that could pass for the
        // terminator OsDescribe has to write.
        std::memset(text, 'x', sizeof(text));
        EXPECT_EQ(OsIdentifyFromVersion(c.Version), OsDescribe(c.Version, text, sizeof(text)));
        EXPECT_STREQ(c.Text, text);
    }
}

// Twelve bytes hold the 11 characters of "Windows 7 -" and the terminator; the rest of the text is
// dropped. The returned code stays 107, so a short buffer costs only text.
TEST(OsVersion, DescriptionIsCutToItsBuffer) {
    const OsVersionData seven = {kNt, 6, 1, 7601, kWork};
    char text[12];
    std::memset(text, 'x', sizeof(text));
    EXPECT_EQ(107, OsDescribe(seven, text, sizeof(text)));
    EXPECT_STREQ("Windows 7 -", text);
}

TEST(OsVersion, CodesOutsideTheTableHaveTheUnknownName) {
    // The codes probe the edges of the two ranges in the table, 1 to 7 and 101 to 119: 8 and 100
    // lie in the gap between them, 120 just above. 0 is also the code returned for an unknown
    // version.
    for (int32_t code : {-1, 0, 8, 100, 120, 200}) {
        EXPECT_STREQ("Unknown Windows version", OsNameOfCode(code)) << code;
    }
}

// The whole locale number has to match, not just its language part. 5129 has the same primary
// language, 9, as 1033, yet gives 0 and not 2. Likewise 0x10411 has 1041 in its low word but a
// sort order above it, and gives 0.
TEST(OsLanguage, LocaleGivesLanguageIndex) {
    struct LocaleCase {
        LCID Locale;
        int32_t Index;
    };
    const LocaleCase cases[] = {
        {1041, 1},
        {1033, 2},  {2057, 2},  {3081, 2},  {4105, 2},
        {2052, 3},  {4100, 3},
        {1028, 4},  {3076, 4},
        {1054, 5},
        {1040, 6},  {2064, 6},
        {1036, 7},  {3084, 7},
        {1031, 8},  {2055, 8},  {3079, 8},
        {1049, 9},  {2073, 9},
        {1034, 10}, {2058, 10}, {11274, 10},
        {1042, 11},
        {1046, 12}, {2070, 12},
        // Related locales that are not in the table.
        {0, 0}, {5129, 0}, {1043, 0}, {1045, 0}, {1032, 0}, {3082, 0}, {5132, 0}, {4108, 0},
        {0x10411, 0},  // Japanese with another sort order
    };
    for (const LocaleCase& c : cases) {
        EXPECT_EQ(c.Index, LanguageIndexOfLocale(c.Locale)) << "locale " << c.Locale;
    }
}

TEST(OsIdentify, FillsTheRecordFromTheRunningSystem) {
    std::unique_ptr<InstallerState> state(new InstallerState());
    // The record has to be initialized before OsIdentify fills in its own fields.
    InstallerStateInitialize(state.get());
    OsIdentify(state.get());

    // GetVersion is an independent source of the major and minor numbers.
    const DWORD packed = GetVersion();
    // The low word holds the major number in its low byte and the minor in its high byte: 0x0106
    // is 6.1.
    const int major = LOBYTE(LOWORD(packed));
    const int minor = HIBYTE(LOWORD(packed));
    const std::string text = state->OsText;
    // The prefix ends at the comma because only the major and minor numbers are compared here; the
    // build that follows is left open.
    const std::string prefix = std::string(OsNameOfCode(state->OsCode)) + " - ( " + std::to_string(major) + "." +
                               std::to_string(minor) + ",";
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // text begins with the prefix.
    EXPECT_EQ(0u, text.rfind(prefix, 0)) << text;
    EXPECT_EQ(')', text.back()) << text;
    if (major == 6 && minor == 1) {
        // This Wine's default version: the Windows 7 path.
        EXPECT_EQ(kOsWindows7, state->OsCode) << text;
    }
    // The program's manifest names the later systems, so a prefix set to
    // one of them reports its own numbers, each known to the table.
    if (major == 6 && minor == 2) {
        EXPECT_EQ(kOsWindows8, state->OsCode) << text;
    }
    if (major == 6 && minor == 3) {
        EXPECT_EQ(kOsWindows81, state->OsCode) << text;
    }
    if (major == 10) {
        // The build is not read here, and 10.0 covers both systems, so either code is accepted.
        EXPECT_TRUE(state->OsCode == kOsWindows10 || state->OsCode == kOsWindows11) << text;
    }
    // The same lookup is used on both sides, so this checks which locale OsIdentify reads; the
    // index values are covered by the locale table above.
    EXPECT_EQ(LanguageIndexOfLocale(GetUserDefaultLCID()), state->UiLanguage);
}

TEST(OsIdentify, ExtendedAccessEntryFunctionIsFoundAndWorks) {
    std::unique_ptr<InstallerState> state(new InstallerState());
    InstallerStateInitialize(state.get());
    OsIdentify(state.get());
    // The version table gives Vista 106, so lower codes, including 0 for an unknown version, are
    // expected to leave the pointer null.
    if (state->OsCode < kOsWindowsVista) {
        EXPECT_EQ(nullptr, state->AddAccessAllowedAceExFn);
        return;
    }
    // A fatal assertion, because the pointer is called below.
    ASSERT_NE(nullptr, state->AddAccessAllowedAceExFn);

    // The function found must add an inheritable entry to a real list.
    typedef BOOL(WINAPI * AddAceExProc)(PACL, DWORD, DWORD, DWORD, PSID);
    AddAceExProc addAceEx = reinterpret_cast<AddAceExProc>(reinterpret_cast<void*>(state->AddAccessAllowedAceExFn));
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    // InitializeAcl needs a DWORD-aligned list. 256 bytes are ample: an 8-byte list header and one
    // 20-byte entry with the one-part SID.
    alignas(DWORD) unsigned char aclBytes[256];
    PACL acl = reinterpret_cast<PACL>(aclBytes);
    ASSERT_TRUE(InitializeAcl(acl, sizeof(aclBytes), ACL_REVISION));
    EXPECT_TRUE(addAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, everyone));
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, &ace));
    // The flags are read back from the stored entry, since success alone would not show that the
    // inheritance argument was applied.
    EXPECT_EQ(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, static_cast<ACE_HEADER*>(ace)->AceFlags);
    // A SID from AllocateAndInitializeSid is released with FreeSid. The list holds its own copy,
    // so the entry does not depend on this one.
    FreeSid(everyone);
}

}  // namespace
