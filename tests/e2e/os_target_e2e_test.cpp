// The target decision under the Windows version of the prefix the test runs
// in (VANTOR_WINE_VERSION: win7 by default, win8, win81, win10): the log's
// OS line names the system, a package that allows only the later systems'
// positions installs there and nowhere else, and one whose value stops
// before those positions installs only on the older systems. Both trees run
// it, so both the 32-bit and the 64-bit installer are covered.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "test_support.h"

namespace {

struct Expected {
    const char* Version;    // VANTOR_WINE_VERSION
    const char* OsLine;     // the start of the log's "UserPC OS:" value
    bool Later;             // one of the systems of positions 14 and after
};

const Expected kVersions[] = {
    {"win7", "Windows 7 - ( 6.1,", false},
    {"win8", "Windows 8 - ( 6.2,", true},
    {"win81", "Windows 8.1 - ( 6.3,", true},
    {"win10", "Windows 10 - ( 10.0,", true},
};

const Expected& ThisVersion() {
    char version[32] = "";
    if (GetEnvironmentVariableA("VANTOR_WINE_VERSION", version, sizeof(version)) == 0) version[0] = '\0';
    for (const Expected& e : kVersions) {
        if (std::string(e.Version) == version) return e;
    }
    return kVersions[0];   // the default prefix is Windows 7
}

std::wstring ProgramFiles() {
    wchar_t path[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path);
    return path;
}

struct Package {
    const wchar_t* Name;
    const wchar_t* Folder;
    const wchar_t* Guid;
    bool ForLater;   // allows only the later systems; else stops before them
};

const Package kPackages[] = {
    {L"os_later", L"Vantor OS Later", L"{0E5A7C3B-1D2F-4A6B-8C9D-0E1F2A3B4C01}", true},
    {L"os_older", L"Vantor OS Older", L"{0E5A7C3B-1D2F-4A6B-8C9D-0E1F2A3B4C02}", false},
};

void Remove(const Package& p) {
    vt::RemoveTree(ProgramFiles() + L"\\" + p.Folder);
    vt::RemoveTree(ProgramFiles() + L"\\QB-Vantor\\" + p.Guid);
}

std::string LineValue(const std::string& log, const std::string& name) {
    const size_t at = log.find(name);
    if (at == std::string::npos) return "(no line " + name + ")";
    const size_t end = log.find_first_of("\r\n", at);
    return log.substr(at + name.size(), end == std::string::npos ? std::string::npos : end - at - name.size());
}

}  // namespace

TEST(OsTarget, LogNamesTheSystemAndTheTargetDecisionFollowsThePositions) {
    const Expected& expected = ThisVersion();
    SCOPED_TRACE(expected.Version);
    for (const Package& p : kPackages) {
        SCOPED_TRACE(vt::ToAnsi(p.Name));
        Remove(p);
        vt::TempFolder folder;
        const std::wstring log = folder / L"os.log";
        const bool target = p.ForLater == expected.Later;
        const long code = vt::RunProcess(vt::ProgramFolder() + L"\\packed\\" + p.Name + L".exe",
                                         L"/quiet /log=\"" + log + L"\"", 120000);
        const std::string written = vt::ReadFileBytes(log);
        EXPECT_EQ(code, target ? 0 : 1603) << written;
        EXPECT_EQ(LineValue(written, "UserPC OS: ").rfind(expected.OsLine, 0), 0u) << written;
        const std::string targets = LineValue(written, "Install Target OS: ");
        if (p.ForLater) {
            EXPECT_EQ(targets, "Win8,Win8.1,Win10,Win11,Win2012,Win2012R2,Win2016,Win2019,Win2022,Win2025");
        } else {
            EXPECT_EQ(targets, "Win95,Win98SE,WinME,NT3.51,NT4.0,Win2000,WinXP,Win2003,WinVista,Win7,Win2008");
        }
        // Refused with the status of a system that is not a target.
        if (!target) {
            EXPECT_NE(written.find("Status Code ( 208 - 0 )"), std::string::npos) << written;
        }
        EXPECT_EQ(vt::PathExists(ProgramFiles() + L"\\" + p.Folder + L"\\readme.txt"), target);
        Remove(p);
    }
}
