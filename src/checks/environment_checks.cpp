#include "checks/environment_checks.h"

#include <cstring>
#include <cwchar>

#include "base/config_reader.h"
#include "base/install_log.h"
#include "base/message_box.h"
#include "base/message_catalog.h"
#include "system/registry.h"

namespace {

constexpr int kLogStepEnvironment = 6;
constexpr DWORD kKeyChars = 8;
constexpr uint32_t kAnyVersion = 0xFFFFFFFFu;  // a demand that any found version meets

// How a version is found in the registry.
enum class Detection {
    ActiveSetup,  // the text value "Version" of the first or second key
    Install,      // the value "Install" of the key reads as 1
    ClientFull,   // "Install" of the Client key, or of the Full key when Client cannot be read
    Release,      // the v4 Full key's "Release" lies in this version's range
    Runtime,      // a shared framework version of this major is registered
};

// The bits of versions first..last of a table.
constexpr uint32_t Range(int first, int last) {
    uint32_t bits = 0;
    for (int n = first; n <= last; ++n) bits |= 1u << n;
    return bits;
}

struct DotNetVersion {
    const char* DemandKey;   // key names and the log name: ASCII, narrow
    const char* ExactKey;
    const char* LogName;
    Detection How;
    const wchar_t* Key;
    const wchar_t* OtherKey;
    DWORD ReleaseFirst;       // Release: the lowest release number of this version
    const wchar_t* Runtime;   // Runtime: the version prefix of the major
    uint32_t LaterSet;        // versions that meet a this-or-later demand
};

const wchar_t kNdp[] = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\";
const wchar_t kV4Full[] = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";

// Indexes: 0-5 the Framework up to 4.0, 6-16 the 4.x releases from 4.5 on
// (in-place updates of 4.0, told apart by the release number), 17-19 the
// side-by-side .NET runtimes.
const DotNetVersion kDotNet[kDotNetVersionCount] = {
    {"NETF10_Check", "NETF10_SET", ".NET Framework 1.0 ", Detection::ActiveSetup,
     L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\{78705f0d-e8db-4b2d-8193-982bdda15ecd}",
     L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\{FDC11A6F-17D1-48f9-9EA3-9051954BAA24}", 0, nullptr,
     kAnyVersion},
    {"NETF11_Check", "NETF11_SET", ".NET Framework 1.1 ", Detection::Install, L"v1.1.4322", nullptr, 0, nullptr,
     Range(1, 5)},
    {"NETF20_Check", "NETF20_SET", ".NET Framework 2.0 ", Detection::Install, L"v2.0.50727", nullptr, 0, nullptr,
     Range(4, 5) | Range(2, 2)},
    {"NETF30_Check", "NETF30_SET", ".NET Framework 3.0 ", Detection::Install, L"v3.0", nullptr, 0, nullptr,
     Range(3, 5)},
    {"NETF35_Check", "NETF35_SET", ".NET Framework 3.5 ", Detection::Install, L"v3.5", nullptr, 0, nullptr,
     Range(4, 5)},
    {"NETF40_Check", "NETF40_SET", ".NET Framework 4.0 ", Detection::ClientFull, L"v4\\Client", L"v4\\Full", 0,
     nullptr, Range(5, 5)},
    {"NETF45_Check", "NETF45_SET", ".NET Framework 4.5 ", Detection::Release, nullptr, nullptr, 378389, nullptr,
     Range(6, 16)},
    {"NETF451_Check", "NETF451_SET", ".NET Framework 4.5.1 ", Detection::Release, nullptr, nullptr, 378675,
     nullptr, Range(7, 16)},
    {"NETF452_Check", "NETF452_SET", ".NET Framework 4.5.2 ", Detection::Release, nullptr, nullptr, 379893,
     nullptr, Range(8, 16)},
    {"NETF46_Check", "NETF46_SET", ".NET Framework 4.6 ", Detection::Release, nullptr, nullptr, 393295, nullptr,
     Range(9, 16)},
    {"NETF461_Check", "NETF461_SET", ".NET Framework 4.6.1 ", Detection::Release, nullptr, nullptr, 394254,
     nullptr, Range(10, 16)},
    {"NETF462_Check", "NETF462_SET", ".NET Framework 4.6.2 ", Detection::Release, nullptr, nullptr, 394802,
     nullptr, Range(11, 16)},
    {"NETF47_Check", "NETF47_SET", ".NET Framework 4.7 ", Detection::Release, nullptr, nullptr, 460798, nullptr,
     Range(12, 16)},
    {"NETF471_Check", "NETF471_SET", ".NET Framework 4.7.1 ", Detection::Release, nullptr, nullptr, 461308,
     nullptr, Range(13, 16)},
    {"NETF472_Check", "NETF472_SET", ".NET Framework 4.7.2 ", Detection::Release, nullptr, nullptr, 461808,
     nullptr, Range(14, 16)},
    {"NETF48_Check", "NETF48_SET", ".NET Framework 4.8 ", Detection::Release, nullptr, nullptr, 528040, nullptr,
     Range(15, 16)},
    {"NETF481_Check", "NETF481_SET", ".NET Framework 4.8.1 ", Detection::Release, nullptr, nullptr, 533320,
     nullptr, Range(16, 16)},
    {"NET6_Check", "NET6_SET", ".NET 6 ", Detection::Runtime, nullptr, nullptr, 0, L"6.", Range(17, 19)},
    {"NET8_Check", "NET8_SET", ".NET 8 ", Detection::Runtime, nullptr, nullptr, 0, L"8.", Range(18, 19)},
    {"NET9_Check", "NET9_SET", ".NET 9 ", Detection::Runtime, nullptr, nullptr, 0, L"9.", Range(19, 19)},
};

struct SqlServerVersion {
    const char* DemandKey;   // key names and the log name: ASCII, narrow
    const char* ExactKey;
    const char* LogName;
    const wchar_t* Prefix;
    bool WholeName;       // the name is the prefix, or the prefix and " (…)"
    uint32_t LaterSet;
};

// The versions up to 2008 count at any display name that begins with the
// product's name; from 2012 on only the server's own entry counts, not the
// client libraries and tools that other programs bring along under the same
// name ("... 2012 Native Client").
const SqlServerVersion kSqlServer[kSqlServerVersionCount] = {
    {"MSSQL_MSDE", "SQLMSDE_SET", "SQL Server MSDE ", L"Microsoft SQL Server Desktop", false, kAnyVersion},
    {"MSSQL_2000", "SQL2000_SET", "SQL Server 2000 ", L"Microsoft SQL Server 2000", false, Range(1, 3)},
    {"MSSQL_2005", "SQL2005_SET", "SQL Server 2005 ", L"Microsoft SQL Server 2005", false, Range(2, 3)},
    {"MSSQL_2008", "SQL2008_SET", "SQL Server 2008 ", L"Microsoft SQL Server 2008", false, Range(3, 3)},
    {"MSSQL_2012", "SQL2012_SET", "SQL Server 2012 ", L"Microsoft SQL Server 2012", true, Range(4, 9)},
    {"MSSQL_2014", "SQL2014_SET", "SQL Server 2014 ", L"Microsoft SQL Server 2014", true, Range(5, 9)},
    {"MSSQL_2016", "SQL2016_SET", "SQL Server 2016 ", L"Microsoft SQL Server 2016", true, Range(6, 9)},
    {"MSSQL_2017", "SQL2017_SET", "SQL Server 2017 ", L"Microsoft SQL Server 2017", true, Range(7, 9)},
    {"MSSQL_2019", "SQL2019_SET", "SQL Server 2019 ", L"Microsoft SQL Server 2019", true, Range(8, 9)},
    {"MSSQL_2022", "SQL2022_SET", "SQL Server 2022 ", L"Microsoft SQL Server 2022", true, Range(9, 9)},
};

const wchar_t kCompactEdition[] = L"Microsoft SQL Server 2005 Compact";
const wchar_t kUninstallList[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kUninstallList32[] = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kRuntimeLists[] = L"SOFTWARE\\dotnet\\Setup\\InstalledVersions\\";
const wchar_t kRuntimeArchitectures[][8] = {L"x86", L"x64", L"arm64"};
const wchar_t kRuntimeSharedFramework[] = L"\\sharedfx\\Microsoft.NETCore.App";

wchar_t FoldAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Whether `text` begins with `prefix`, folding A to Z only; `rest` gets
// what follows it.
bool BeginsWith(const wchar_t* text, const wchar_t* prefix, const wchar_t** rest) {
    for (; *prefix != L'\0'; ++text, ++prefix) {
        if (FoldAscii(*text) != FoldAscii(*prefix)) return false;
    }
    if (rest != nullptr) *rest = text;
    return true;
}

DWORD ReadDword(const wchar_t* keyPath, const wchar_t* valueName, bool* read) {
    DWORD value = 0;
    *read = ReadRegistryValue(HKEY_LOCAL_MACHINE, keyPath, valueName, &value, sizeof(value), RegistryView::Default) != 0;
    return *read ? value : 0;
}

bool InstallIsOne(const wchar_t* ndpSubkey, bool* readable) {
    wchar_t path[kPathChars];
    _snwprintf(path, kPathChars, L"%s%s", kNdp, ndpSubkey);
    path[kPathChars - 1] = L'\0';
    bool read = false;
    const DWORD install = ReadDword(path, L"Install", &read);
    if (readable != nullptr) *readable = read;
    return read && install == 1;
}

// The .NET installer registers every shared framework version it installs
// as a value named by that version, in the 32-bit view, per architecture.
bool RuntimeRegistered(const wchar_t* versionPrefix) {
    for (const wchar_t* architecture : kRuntimeArchitectures) {
        wchar_t path[kPathChars];
        HKEY key = nullptr;
        _snwprintf(path, kPathChars, L"%s%s%s", kRuntimeLists, architecture, kRuntimeSharedFramework);
        path[kPathChars - 1] = L'\0';
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) continue;
        bool found = false;
        for (DWORD index = 0; !found; ++index) {
            wchar_t name[kPathChars];
            DWORD chars = kPathChars;
            if (RegEnumValueW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            const wchar_t* rest = nullptr;
            found = BeginsWith(name, versionPrefix, &rest) && *rest >= L'0' && *rest <= L'9';
        }
        RegCloseKey(key);
        if (found) return true;
    }
    return false;
}

// Looks through the uninstall list at `listPath` in `view` for the first
// entry of SQL Server version `sql`. Returns whether one was found;
// `opened` tells whether the list could be read at all.
bool FindSqlServerEntry(const SqlServerVersion& sql, const wchar_t* listPath, REGSAM view, bool* opened,
                        DWORD* systemError) {
    HKEY list = nullptr;
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, listPath, 0, KEY_READ | view, &list);
    *opened = status == ERROR_SUCCESS;
    if (!*opened) {
        *systemError = static_cast<DWORD>(status);
        return false;
    }
    bool found = false;
    for (DWORD index = 0; !found; ++index) {
        wchar_t subkey[257];
        DWORD chars = 257;
        if (RegEnumKeyExW(list, index, subkey, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        wchar_t path[kLongTextChars];
        wchar_t displayName[256];
        int n = _snwprintf(path, kLongTextChars, L"%s\\%s", listPath, subkey);
        if (n < 0 || n >= kLongTextChars) continue;
        RegistryView registryView = view == KEY_WOW64_64KEY ? RegistryView::View64 : RegistryView::Default;
        if (!ReadRegistryValue(HKEY_LOCAL_MACHINE, path, L"DisplayName", displayName, sizeof(displayName),
                               registryView)) {
            continue;
        }
        const wchar_t* rest = nullptr;
        if (!BeginsWith(displayName, sql.Prefix, &rest) || BeginsWith(displayName, kCompactEdition, nullptr)) continue;
        found = !sql.WholeName || *rest == L'\0' || (rest[0] == L' ' && rest[1] == L'(');
    }
    RegCloseKey(list);
    return found;
}

// A demand of mode 1 (exactly this version) or 2 (this or a later one)
// against the set of versions found.
bool DemandMet(int index, int mode, uint32_t laterSet, uint32_t found) {
    if (mode == 0) return true;
    if (mode == 1) return (found & (1u << index)) != 0;
    return laterSet == kAnyVersion || (found & laterSet) != 0;
}

// Reads the demands of a table and checks them in table order. Returns
// whether every demand was met; `found` holds the versions installed.
template <typename Version, int Count>
bool DemandsMet(const InstallerState* state, const Version (&table)[Count], uint32_t found) {
    wchar_t value[kKeyChars + 1];
    if (found == 0) return false;
    for (int n = 0; n < Count; ++n) {
        ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, table[n].DemandKey, value, kKeyChars + 1);
        if (!ConfigIsOn(value)) continue;
        ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, table[n].ExactKey, value, kKeyChars + 1);
        const int mode = ConfigIsOn(value) ? 1 : 2;
        if (!DemandMet(n, mode, table[n].LaterSet, found)) return false;
    }
    return true;
}

template <typename Version, int Count>
void LogFound(const InstallerState* state, const Version (&table)[Count], uint32_t found) {
    char names[kLongTextChars * 2];
    names[0] = '\0';
    for (int n = 0; n < Count; ++n) {
        if (found & (1u << n)) strncat(names, table[n].LogName, kLongTextChars * 2 - 1 - std::strlen(names));
    }
    if (state->LogEnabled) LogWriteLine(kLogInfo, kLogPhaseInit, kLogStepEnvironment, "Environment_Check: %S", names);
}

void Append(wchar_t* text, int chars, const wchar_t* more) {
    const size_t used = std::wcslen(text);
    if (used + 1 < static_cast<size_t>(chars)) wcsncat(text, more, chars - 1 - used);
}

}  // namespace

int32_t DetectDotNet(int version) {
    if (version < 1 || version > kDotNetVersionCount) return kProductBadArgument;
    const DotNetVersion& net = kDotNet[version - 1];
    wchar_t text[64];
    bool read = false;
    bool installed = false;
    switch (net.How) {
        case Detection::ActiveSetup:
            installed = ReadRegistryValue(HKEY_LOCAL_MACHINE, net.Key, L"Version", text, 128, RegistryView::Default) ||
                        ReadRegistryValue(HKEY_LOCAL_MACHINE, net.OtherKey, L"Version", text, 128,
                                          RegistryView::Default);
            break;
        case Detection::Install:
            installed = InstallIsOne(net.Key, nullptr);
            break;
        case Detection::ClientFull:
            installed = InstallIsOne(net.Key, &read);
            if (!read) installed = InstallIsOne(net.OtherKey, nullptr);
            break;
        case Detection::Release: {
            const DWORD release = ReadDword(kV4Full, L"Release", &read);
            const bool last = version == kDotNetVersionCount || kDotNet[version].How != Detection::Release;
            installed = read && release >= net.ReleaseFirst && (last || release < kDotNet[version].ReleaseFirst);
            break;
        }
        case Detection::Runtime:
            installed = RuntimeRegistered(net.Runtime);
            break;
    }
    return installed ? kProductInstalled : kProductNotInstalled;
}

int32_t DetectSqlServer(int version, bool wow64, DWORD* systemError) {
    *systemError = 0;
    if (version < 1 || version > kSqlServerVersionCount) return kProductBadArgument;
    const SqlServerVersion& sql = kSqlServer[version - 1];
    bool opened = false;
    bool anyOpened = false;
    // A 32-bit program on 64-bit Windows sees only the 32-bit list by
    // default, where a 64-bit server never registers: look in the 64-bit
    // list first then, and in the 32-bit list after it.
    const REGSAM firstView = wow64 ? KEY_WOW64_64KEY : 0;
    if (FindSqlServerEntry(sql, kUninstallList, firstView, &opened, systemError)) return kProductInstalled;
    anyOpened = opened;
    if (FindSqlServerEntry(sql, kUninstallList32, 0, &opened, systemError)) return kProductInstalled;
    if (!anyOpened && !opened) return kProductRegistryError;
    *systemError = 0;
    return kProductNotInstalled;
}

int32_t EnvironmentCheck(InstallerState* state) {
    wchar_t dotNetCheck[kKeyChars + 1];
    wchar_t sqlCheck[kKeyChars + 1];
    wchar_t runNext[kKeyChars + 1];
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "NETF_Check", dotNetCheck, kKeyChars + 1);
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "MSSQL_Check", sqlCheck, kKeyChars + 1);
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "Inst_RunNext", runNext, kKeyChars + 1);
    const wchar_t choice = ConfigChoice(runNext);
    state->RunNextMode = choice == L'1' ? kRunNextModeGo : (choice == L'2' ? kRunNextModeUser : kRunNextModeStop);
    const bool checkDotNet = ConfigIsOn(dotNetCheck);
    const bool checkSql = ConfigIsOn(sqlCheck);

    if (state->LogEnabled) {
        LogWriteLine(kLogInfo, kLogPhaseInit, kLogStepEnvironment, " ");
        LogWriteLine(kLogInfo, kLogPhaseInit, kLogStepEnvironment, "Environment_Check .NET: %s",
                     checkDotNet ? L"ON" : L"OFF");
        LogWriteLine(kLogInfo, kLogPhaseInit, kLogStepEnvironment, "Environment_Check MSSQL: %s",
                     checkSql ? L"ON" : L"OFF");
        LogWriteLine(kLogInfo, kLogPhaseInit, kLogStepEnvironment, "Environment_Check RunType: %s",
                     state->RunNextMode == kRunNextModeGo ? L"GO" : (state->RunNextMode == kRunNextModeUser ? L"USER" : L"STOP"));
    }

    bool dotNetFailed = false;
    bool sqlFailed = false;
    if (checkDotNet) {
        uint32_t found = 0;
        for (int n = 0; n < kDotNetVersionCount; ++n) {
            if (DetectDotNet(n + 1) == kProductInstalled) found |= 1u << n;
        }
        LogFound(state, kDotNet, found);
        dotNetFailed = !DemandsMet(state, kDotNet, found);
    }
    if (checkSql) {
        uint32_t found = 0;
        DWORD systemError = 0;
        for (int n = 0; n < kSqlServerVersionCount; ++n) {
            if (DetectSqlServer(n + 1, state->IsWow64, &systemError) == kProductInstalled) found |= 1u << n;
        }
        LogFound(state, kSqlServer, found);
        sqlFailed = !DemandsMet(state, kSqlServer, found);
    }
    if (!dotNetFailed && !sqlFailed) return 0;

    if (state->LogEnabled) {
        if (dotNetFailed) LogWriteLine(kLogInfo, kLogPhaseInit, kLogStepEnvironment, "Environment_Check .NET: %s", L"NG");
        if (sqlFailed) LogWriteLine(kLogInfo, kLogPhaseInit, kLogStepEnvironment, "Environment_Check MSSQL: %s", L"NG");
    }
    if (state->RunNextMode == kRunNextModeGo) {
        if (dotNetFailed) state->RunNextMode |= kRunNextDotNetMissing;
        if (sqlFailed) state->RunNextMode |= kRunNextSqlServerMissing;
        return 0;
    }

    constexpr int kNoticeChars = kMessageChars * 3;
    wchar_t notice[kNoticeChars];
    wchar_t message[kMessageChars];
    MessageText(kMsgComponentsMissing, notice, kMessageChars);
    Append(notice, kNoticeChars, L"\r\n");
    Append(notice, kNoticeChars, L"  [");
    if (dotNetFailed) {
        Append(notice, kNoticeChars, L" .NET Framework");
        Append(notice, kNoticeChars, sqlFailed ? L" " : L", ");
    }
    if (sqlFailed) Append(notice, kNoticeChars, L" Microsoft SQL Server");
    Append(notice, kNoticeChars, L" ]\r\n");

    if (state->RunNextMode == kRunNextModeUser) {
        if (state->SilentLevel != 0) return kStatusComponentsMissingSilent;
        Append(notice, kNoticeChars, MessageText(kMsgComponentsContinueQuestion, message, kMessageChars));
        if (!state->ErrorPopups) return kStatusComponentsMissingDeclined;
        const int answer = MessageBoxAsk(state, nullptr, notice, kWarningCaption, MB_YESNO | MB_ICONQUESTION, IDNO);
        return answer == IDYES ? 0 : kStatusComponentsMissingDeclined;
    }
    Append(notice, kNoticeChars, MessageText(kMsgComponentsStop, message, kMessageChars));
    MessageBoxError(state, nullptr, notice, kErrorCaption, MB_OK | MB_ICONEXCLAMATION);
    return kStatusComponentsMissingStop;
}
