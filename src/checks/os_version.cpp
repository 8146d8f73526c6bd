#include "checks/os_version.h"

#include <cstdio>
#include <cwchar>

namespace {

const char kNameUnknown[] = "Unknown Windows version";

struct OsName {
    int32_t Code;
    const char* Name;
};

const OsName kOsNames[] = {
    {kOsWindows95, "Windows 95"},
    {kOsWindows95Sp1, "Windows 95 SP1"},
    {kOsWindows95Osr2, "Windows 95 OSR2"},
    {kOsWindows98, "Windows 98"},
    {kOsWindows98Sp1, "Windows 98 SP1"},
    {kOsWindows98Se, "Windows 98 SE"},
    {kOsWindowsMe, "Windows ME"},
    {kOsWindowsNt351, "Windows NT 3.51"},
    {kOsWindowsNt40, "Windows NT 4.0"},
    {kOsWindows2000, "Windows 2000"},
    {kOsWindowsXp, "Windows XP"},
    {kOsWindows2003, "Windows 2003 Server"},
    {kOsWindowsVista, "Windows Vista"},
    {kOsWindows7, "Windows 7"},
    {kOsWindows2008, "Windows 2008 Server"},
    {kOsWindows2008R2, "Windows 2008 Server R2"},
    {kOsWindows8, "Windows 8"},
    {kOsWindows81, "Windows 8.1"},
    {kOsWindows10, "Windows 10"},
    {kOsWindows11, "Windows 11"},
    {kOsWindows2012, "Windows 2012 Server"},
    {kOsWindows2012R2, "Windows 2012 Server R2"},
    {kOsWindows2016, "Windows 2016 Server"},
    {kOsWindows2019, "Windows 2019 Server"},
    {kOsWindows2022, "Windows 2022 Server"},
    {kOsWindows2025, "Windows 2025 Server"},
};

// Version 10.0 systems: the first build of each release. A workstation from
// kBuildWindows11 on is Windows 11; a server is the release whose range holds
// its build, and a server build from kBuildServerUnknown on belongs to a
// release this table does not know yet.
constexpr DWORD kBuildWindows11 = 22000;
struct ServerRelease {
    DWORD FirstBuild;
    int32_t Code;
};
const ServerRelease kServerReleases[] = {
    {14393, kOsWindows2016},
    {17763, kOsWindows2019},
    {20348, kOsWindows2022},
    {26100, kOsWindows2025},
};
constexpr DWORD kBuildServerUnknown = 27000;

// Build numbers that separate the releases of the 9x line.
constexpr DWORD kBuild95 = 950;
constexpr DWORD kBuild95Sp1Last = 1080;
constexpr DWORD kBuild98 = 1998;
constexpr DWORD kBuild98Sp1Last = 2182;

struct LocaleLanguage {
    LCID Locale;
    int32_t Index;
};

const LocaleLanguage kLocaleLanguages[] = {
    {1041, 1},
    {1033, 2}, {2057, 2}, {3081, 2}, {4105, 2},
    {2052, 3}, {4100, 3},
    {1028, 4}, {3076, 4},
    {1054, 5},
    {1040, 6}, {2064, 6},
    {1036, 7}, {3084, 7},
    {1031, 8}, {2055, 8}, {3079, 8},
    {1049, 9}, {2073, 9},
    {1034, 10}, {2058, 10}, {11274, 10},
    {1042, 11},
    {1046, 12}, {2070, 12},
};

// The code of a 9x-line system; the build field is compared whole.
int32_t OsIdentify9x(const OsVersionData& version) {
    if (version.Major != 4) return kOsUnknown;
    const DWORD build = version.BuildField;
    switch (version.Minor) {
        case 0:
            if (build == kBuild95) return kOsWindows95;
            if (build > kBuild95 && build <= kBuild95Sp1Last) return kOsWindows95Sp1;
            if (build > kBuild95Sp1Last) return kOsWindows95Osr2;
            return kOsUnknown;
        case 10:
            if (build == kBuild98) return kOsWindows98;
            if (build > kBuild98 && build <= kBuild98Sp1Last) return kOsWindows98Sp1;
            if (build > kBuild98Sp1Last) return kOsWindows98Se;
            return kOsUnknown;
        case 90:
            return kOsWindowsMe;
        default:
            return kOsUnknown;
    }
}

// The code of a version 10.0 system from its build and product type.
int32_t OsIdentify10(const OsVersionData& version, bool workstation) {
    const DWORD build = version.BuildField;
    if (workstation) return build >= kBuildWindows11 ? kOsWindows11 : kOsWindows10;
    if (build >= kBuildServerUnknown) return kOsUnknown;
    int32_t code = kOsUnknown;
    for (const ServerRelease& release : kServerReleases) {
        if (build >= release.FirstBuild) code = release.Code;
    }
    return code;
}

// The code of an NT-line system; from 6.0 on workstations and servers differ.
int32_t OsIdentifyNt(const OsVersionData& version) {
    const bool workstation = version.ProductType == VER_NT_WORKSTATION;
    switch (version.Major) {
        case 3:
            return version.Minor == 51 ? kOsWindowsNt351 : kOsUnknown;
        case 4:
            return version.Minor == 0 ? kOsWindowsNt40 : kOsUnknown;
        case 5:
            if (version.Minor == 0) return kOsWindows2000;
            if (version.Minor == 1) return kOsWindowsXp;
            if (version.Minor == 2) return kOsWindows2003;
            return kOsUnknown;
        case 6:
            if (version.Minor == 0) return workstation ? kOsWindowsVista : kOsWindows2008;
            if (version.Minor == 1) return workstation ? kOsWindows7 : kOsWindows2008R2;
            if (version.Minor == 2) return workstation ? kOsWindows8 : kOsWindows2012;
            if (version.Minor == 3) return workstation ? kOsWindows81 : kOsWindows2012R2;
            return kOsUnknown;
        case 10:
            return version.Minor == 0 ? OsIdentify10(version, workstation) : kOsUnknown;
        default:
            return kOsUnknown;
    }
}

// advapi32 is imported by the program, so it is normally loaded already; the
// load by full path only covers a process where it is not. The module stays
// loaded for the whole run because the access-control code keeps calling it.
FARPROC OsLookUpAddAccessAllowedAceEx() {
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    if (advapi == nullptr) {
        wchar_t path[kPathChars];
        UINT chars = GetSystemDirectoryW(path, kPathChars);
        if (chars == 0 || chars >= kPathChars - 16) return nullptr;
        wcscat(path, L"\\advapi32.dll");
        advapi = LoadLibraryW(path);
        if (advapi == nullptr) return nullptr;
    }
    return GetProcAddress(advapi, "AddAccessAllowedAceEx");
}

}  // namespace

int32_t OsIdentifyFromVersion(const OsVersionData& version) {
    if (version.PlatformId == VER_PLATFORM_WIN32_WINDOWS) return OsIdentify9x(version);
    if (version.PlatformId == VER_PLATFORM_WIN32_NT) return OsIdentifyNt(version);
    return kOsUnknown;
}

const char* OsNameOfCode(int32_t code) {
    for (const OsName& entry : kOsNames) {
        if (entry.Code == code) return entry.Name;
    }
    return kNameUnknown;
}

int32_t OsDescribe(const OsVersionData& version, char* text, size_t bytes) {
    const int32_t code = OsIdentifyFromVersion(version);
    if (text == nullptr || bytes == 0) return code;
    // The system library's formatter: the C library's own would add its
    // whole floating-point printer to the program for this one line.
    _snprintf(text, bytes - 1, "%s - ( %d.%d,%d )", OsNameOfCode(code), static_cast<int>(version.Major),
              static_cast<int>(version.Minor), static_cast<int>(version.BuildField));  // cut to fit
    text[bytes - 1] = '\0';
    return code;
}

int32_t LanguageIndexOfLocale(LCID locale) {
    for (const LocaleLanguage& entry : kLocaleLanguages) {
        if (entry.Locale == locale) return entry.Index;
    }
    return 0;
}

OsVersionData OsReadVersion() {
    OsVersionData data = {};
    OSVERSIONINFOEXW extended = {};
    extended.dwOSVersionInfoSize = sizeof(extended);
    // The extended record (with the product type) is refused by 9x and by NT 4
    // before SP6; those systems get the short record and product type 0.
    if (GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended))) {
        data.PlatformId = extended.dwPlatformId;
        data.Major = extended.dwMajorVersion;
        data.Minor = extended.dwMinorVersion;
        data.BuildField = extended.dwBuildNumber;
        data.ProductType = extended.wProductType;
        return data;
    }
    OSVERSIONINFOW basic = {};
    basic.dwOSVersionInfoSize = sizeof(basic);
    if (GetVersionExW(&basic)) {
        data.PlatformId = basic.dwPlatformId;
        data.Major = basic.dwMajorVersion;
        data.Minor = basic.dwMinorVersion;
        data.BuildField = basic.dwBuildNumber;
    }
    return data;
}

void OsIdentify(InstallerState* state) {
    const OsVersionData version = OsReadVersion();
    state->OsCode = OsDescribe(version, state->OsText, sizeof(state->OsText));
    state->AddAccessAllowedAceExFn = nullptr;
    if (state->OsCode >= kOsWindowsVista) state->AddAccessAllowedAceExFn = OsLookUpAddAccessAllowedAceEx();
    state->UiLanguage = LanguageIndexOfLocale(GetUserDefaultLCID());
}
