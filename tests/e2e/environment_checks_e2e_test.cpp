// The products a package demands before it installs (.NET Framework, .NET
// runtimes, SQL Server): the real packed installer runs against the registry
// values a real install of those products writes, set here in the private
// prefix for one case and removed after it. Silent runs show the decisions
// (exit code, what was installed, the log lines); interactive runs show the
// question, the stop box and the wizard's notice, driven by window messages.
#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "box_driver.h"
#include "e2e_support.h"
#include "package_edit.h"
#include "small_wizard_driver.h"
#include "test_support.h"
#include "window_driver.h"

namespace {

using vt_small::CatalogueText;
using vt_small::ProgramFiles;

// Two minutes, in milliseconds, bound a whole installer run and the wait for its process to end.
// The test of the GO setting also waits this long for the wizard's notice, because the files are
// copied before that box appears.
constexpr DWORD kRunTimeoutMs = 120000;
// Thirty seconds are enough for one window or one page change, where no files are being copied in
// between.
constexpr DWORD kWindowMs = 30000;
// The installer reports success as 1, not 0. That leaves 0 free as the marker in BoxCase for a run
// whose exit code is not compared.
constexpr long kInstalled = 1;
// The three codes tell apart how an unmet demand ends a run: 1006 when the question is configured
// but the run is silent, 1007 when the question is answered with No, 1008 when the run stops at
// once, with or without a box.
constexpr long kMissingSilent = 1006;
constexpr long kMissingDeclined = 1007;
constexpr long kMissingStop = 1008;
// Windows gives this class to its standard dialogs, message boxes included. The wizard frame and
// the boxes therefore share it, and the waits below tell them apart by caption.
const wchar_t kDialogClass[] = L"#32770";
// A message box gives its text control the identifier -1, which reads as 0xFFFF when taken as 16
// bits.
constexpr int kBoxTextId = 0xFFFF;
constexpr int kNext = 1031;
constexpr int kCancel = 1033;
const wchar_t kWizardTitle[] = L"Vantor Utility Ver 2.09";
// The configuration writes this name as the install folder and ProductFolders builds its path from
// it, so both follow a change here. A separate literal in either place would make the checks look
// in the wrong folder.
const wchar_t kFolderName[] = L"Vantor Environment";
const wchar_t kGuid[] = L"{6D2F0B83-4C1A-4E95-8B37-0F5A2C7E9D41}";
// A run may leave a log of this name in the temporary folder or in the install folder, so the
// tests read both places.
const wchar_t kKeptLog[] = L"Vantor.Install.01.Log";

// --- what real installs of the products leave in the registry ---------------

enum class View { Both, Only64, Only32 };

// One registry value of a product table. The rows fill it by position, so a new field must go at
// the end or be added to each row. The pointers refer to string literals and own nothing.
struct RegistryValue {
    // Both makes the constructor of InstalledProducts write the value twice, once in the 64-bit
    // and once in the 32-bit view.
    View Where;
    const wchar_t* Key;    // below HKEY_LOCAL_MACHINE
    const wchar_t* Name;
    const wchar_t* Text;   // a string value, or null for the number
    // Written as a REG_DWORD when Text is null. Rows with a text put 0 here, which is ignored.
    DWORD Number;
};

// The paths are macros because the compiler joins adjacent string literals: NDP L"v3.5" becomes a
// single path ending in NDP\v3.5. A constant pointer could not be joined that way.
#define NDP L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\"
#define UNINSTALL L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
// This is a whole key, not a prefix. The runtime's version is the name of a value in it, as in
// kRuntime8, where the name is 8.0.11 and the number 1.
#define RUNTIMES L"SOFTWARE\\dotnet\\Setup\\InstalledVersions\\x64\\sharedfx\\Microsoft.NETCore.App"

const std::vector<RegistryValue> kNet20 = {
    {View::Both, NDP L"v2.0.50727", L"Install", nullptr, 1},
    {View::Both, NDP L"v2.0.50727", L"Version", L"2.0.50727.4927", 0},
};
// Version 3.0 without the 2.0 key beside it. The silent cases use it to show that 3.0 does not
// satisfy a demand for 2.0 or later, although it does satisfy the check without a version.
const std::vector<RegistryValue> kNet30Alone = {
    {View::Both, NDP L"v3.0", L"Install", nullptr, 1},
    {View::Both, NDP L"v3.0", L"Version", L"3.0.30729.4926", 0},
};
// One product that counts as three: with the Install value set under v2.0.50727, v3.0 and v3.5,
// the log is expected to name 2.0, 3.0 and 3.5. That lets it meet a demand for 2.0 or later and
// still fail one for exactly 2.0 when 1.1 or 3.0 is demanded with it.
const std::vector<RegistryValue> kNet35 = {
    {View::Both, NDP L"v2.0.50727", L"Install", nullptr, 1},
    {View::Both, NDP L"v3.0", L"Install", nullptr, 1},
    {View::Both, NDP L"v3.5", L"Install", nullptr, 1},
    {View::Both, NDP L"v3.5", L"Version", L"3.5.30729.4926", 0},
};
// A 4.0 install whose Client profile was taken off again.
const std::vector<RegistryValue> kNet40ClientOff = {
    {View::Both, NDP L"v4\\Client", L"Install", nullptr, 0},
    {View::Both, NDP L"v4\\Full", L"Install", nullptr, 1},
    {View::Both, NDP L"v4\\Full", L"Version", L"4.0.30319", 0},
};
// The Release number is what the checks from 4.5 on go by: 461808 is expected in the log as 4.7.2,
// next to 4.0 for the same key.
const std::vector<RegistryValue> kNet472 = {
    {View::Both, NDP L"v4\\Client", L"Install", nullptr, 1},
    {View::Both, NDP L"v4\\Full", L"Install", nullptr, 1},
    {View::Both, NDP L"v4\\Full", L"Release", nullptr, 461808},
    {View::Both, NDP L"v4\\Full", L"Version", L"4.7.03062", 0},
};
// Release 528049 is expected in the log as 4.8. It meets a demand for 4.7.2 or later, and fails
// the same demand once NETF472_SET=1 makes it exact.
const std::vector<RegistryValue> kNet48 = {
    {View::Both, NDP L"v4\\Client", L"Install", nullptr, 1},
    {View::Both, NDP L"v4\\Full", L"Install", nullptr, 1},
    {View::Both, NDP L"v4\\Full", L"Release", nullptr, 528049},
    {View::Both, NDP L"v4\\Full", L"Version", L"4.8.04084", 0},
};
// The .NET installer keeps its list in the 32-bit view, also for x64.
const std::vector<RegistryValue> kRuntime8 = {
    {View::Only32, RUNTIMES, L"8.0.11", nullptr, 1},
};
// A 64-bit server, with the 32-bit client library of an older version.
const std::vector<RegistryValue> kSql2019 = {
    {View::Only64, UNINSTALL L"Microsoft SQL Server SQLServer2019", L"DisplayName", L"Microsoft SQL Server 2019 (64-bit)",
     0},
    {View::Only32, UNINSTALL L"{49D665A2-4C2A-476E-9AB8-FCC425F526FC}", L"DisplayName",
     L"Microsoft SQL Server 2012 Native Client", 0},
};
// The entry stands in the 32-bit view alone, while the server entry of kSql2019 stands in the
// 64-bit view, so the two tables together need the installer to search both.
const std::vector<RegistryValue> kSql2005 = {
    {View::Only32, UNINSTALL L"Microsoft SQL Server 2005", L"DisplayName", L"Microsoft SQL Server 2005", 0},
};
// The display name starts just like that of the full 2005 server, so a check that compared only
// the beginning would take it for one. The case using it expects no server in the log.
const std::vector<RegistryValue> kSqlCompact = {
    {View::Only32, UNINSTALL L"{F0B430D1-B6AA-473D-9B06-AA3DD01FD0B8}", L"DisplayName",
     L"Microsoft SQL Server 2005 Compact Edition [ENU]", 0},
};
// An empty table adds nothing to the registry, so the case using it sees the prefix as it stands.
const std::vector<RegistryValue> kNothing = {};

// Naming the view explicitly gives the same result whether the tests are built as a 32-bit or a
// 64-bit program. Without either flag, Windows would choose the view by the bitness of the calling
// process.
REGSAM ViewFlag(bool view64) { return view64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

// Sets the values of a product for one test and removes every key and value
// it added when the test ends; what the prefix had before stays.
class InstalledProducts {
public:
    // Writes each row to the views it names. A failure does not throw: it is kept in ready_, and
    // since the constructor still completes, the destructor runs and takes back what was added
    // before the failure.
    explicit InstalledProducts(const std::vector<std::vector<RegistryValue>>& products) {
        for (const auto& product : products) {
            for (const RegistryValue& value : product) {
                // The two conditions are separate, not an if and else: Both passes the two of
                // them, Only64 passes the first and Only32 the second.
                if (value.Where != View::Only32) Set(value, true);
                if (value.Where != View::Only64) Set(value, false);
            }
        }
    }
    // Values go first, then the keys that Set created. Keys that were there before are not in
    // createdKeys_ and are left in place.
    ~InstalledProducts() {
        for (auto it = values_.rbegin(); it != values_.rend(); ++it) {
            HKEY key = nullptr;
            // Deleting a value needs the KEY_SET_VALUE right on its key. A key that cannot be
            // opened is passed over so that the rest of the cleanup still happens.
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, it->key.c_str(), 0, KEY_SET_VALUE | ViewFlag(it->view64), &key) ==
                ERROR_SUCCESS) {
                RegDeleteValueW(key, it->name.c_str());
                RegCloseKey(key);
            }
        }
        // Set records a parent before its child, so walking backwards deletes the child first. The
        // order matters because RegDeleteKeyExW refuses a key that still has subkeys.
        for (auto it = createdKeys_.rbegin(); it != createdKeys_.rend(); ++it) {
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, it->key.c_str(), ViewFlag(it->view64), 0);
        }
    }
    // Two copies would hold the same lists, and the first one destroyed would take the keys away
    // while the other still counted on them.
    InstalledProducts(const InstalledProducts&) = delete;
    InstalledProducts& operator=(const InstalledProducts&) = delete;
    // False once a key could not be created or opened or a value not written. The tests assert it
    // before starting the installer, since a half-written product would make the decision
    // meaningless.
    bool Ready() const { return ready_; }

private:
    // The view belongs to the record because the same path can exist separately in both views. The
    // name stays empty in the records of created keys.
    struct Place {
        std::wstring key;
        std::wstring name;
        bool view64;
    };

    void Set(const RegistryValue& value, bool view64) {
        // Every key of the path that is new here goes again afterwards, deepest first.
        std::wstring path = value.Key;
        // Visits each prefix of the path in turn. For SOFTWARE\dotnet\Setup the parts are
        // SOFTWARE, SOFTWARE\dotnet and the whole path; at the last one find returns npos, substr
        // then takes everything, and the loop ends after that pass.
        for (size_t at = 0; at != std::wstring::npos;) {
            at = path.find(L'\\', at + 1);
            const std::wstring part = path.substr(0, at);
            HKEY key = nullptr;
            // Opening before creating is what separates existing keys from new ones. A key that
            // opens is not recorded, so the destructor will not try to delete it.
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, part.c_str(), 0, KEY_READ | ViewFlag(view64), &key) ==
                ERROR_SUCCESS) {
                RegCloseKey(key);
                continue;
            }
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, part.c_str(), 0, nullptr, 0, KEY_WRITE | ViewFlag(view64),
                                nullptr, &key, nullptr) != ERROR_SUCCESS) {
                ready_ = false;
                return;
            }
            RegCloseKey(key);
            // Recorded as soon as the key exists, so that a failure further down the same path
            // still leaves this part to be removed.
            createdKeys_.push_back({part, L"", view64});
        }
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE | ViewFlag(view64), &key) !=
            ERROR_SUCCESS) {
            ready_ = false;
            return;
        }
        LONG status;
        if (value.Text != nullptr) {
            // The size of a REG_SZ value is given in bytes and includes the terminating null. For
            // 2.0.50727.4927, with 14 characters, that is (14 + 1) * 2 = 30 bytes.
            status = RegSetValueExW(key, value.Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.Text),
                                    static_cast<DWORD>((wcslen(value.Text) + 1) * sizeof(wchar_t)));
        } else {
            status = RegSetValueExW(key, value.Name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.Number),
                                    sizeof(DWORD));
        }
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) ready_ = false;
        values_.push_back({path, value.Name, view64});
    }

    bool ready_ = true;
    std::vector<Place> values_;
    std::vector<Place> createdKeys_;
};

// --- the package and its run --------------------------------------------------

using vt_e2e::TempFolder;

// The logs of the temporary folder before a run. A run that installed nothing
// appends its log to the kept log there: each run starts without one.
std::set<std::wstring> TemporaryLogs() {
    DeleteFileW((TempFolder() + kKeptLog).c_str());
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((TempFolder() + L"Log*.Vantor.Log").c_str(), &entry);
    // FindFirstFileW returns this value when no file matches, which here means an empty set and
    // not an error.
    if (find == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled in the first entry, so it is stored before FindNextFileW
    // asks for another one.
    do names.insert(entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

// What the runs since `before` logged in the temporary folder, those logs removed.
std::string NewTemporaryLogs(const std::set<std::wstring>& before) {
    // The kept log has to be read before the loop, because the call of TemporaryLogs() there
    // deletes it.
    std::string text = vt::ReadFileBytes(TempFolder() + kKeptLog);
    for (const std::wstring& name : TemporaryLogs()) {
        // A name that was there before the run belongs to something else: its text is not mixed in
        // and the file stays.
        if (before.count(name) != 0) continue;
        text += vt::ReadFileBytes(TempFolder() + name);
        DeleteFileW((TempFolder() + name).c_str());
    }
    return text;
}

// Holds the two folders an install writes to and empties them at both ends of a test. The cleaning
// at the start keeps leftovers of an interrupted run from passing for the result of this one.
class ProductFolders {
public:
    ProductFolders() : install_(ProgramFiles() + L"\\" + kFolderName), data_(ProgramFiles() + L"\\QB-Vantor\\" + kGuid) {
        Clean();
    }
    ~ProductFolders() { Clean(); }
    void Clean() const {
        vt::RemoveTree(install_);
        vt::RemoveTree(data_);
    }
    const std::wstring& install() const { return install_; }
    // The silent tests append this to the temporary logs, so their searches work wherever the run
    // left its log.
    std::string KeptLog() const { return vt::ReadFileBytes(install_ + L"\\" + kKeptLog); }

private:
    std::wstring install_, data_;
};

enum class Run { FullySilent, Interactive };

// Builds the whole configuration text. The keys of a case land inside [Vantor-Init], before the
// next section header, so they must be complete lines and must not open a section of their own.
std::string Configuration(const std::string& demandKeys, Run run) {
    std::string ini = "[Vantor-Init]\r\nInstPgmName=Vantor Environment\r\nInstallGUID=" + vt::ToAnsi(kGuid) +
                      "\r\nInstOptLogfile=1\r\nInstOsVer=111111111111111111111111\r\n";
    // Without these two keys the same configuration gives an interactive run, in which the boxes
    // and the wizard appear.
    if (run == Run::FullySilent) ini += "InstOptSilentFull=1\r\nInstOptSilentErrPop=1\r\n";
    ini += demandKeys;
    ini += "\r\n[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=" + vt::ToAnsi(kFolderName) + "\r\n";
    return ini;
}

// A copy of a packed fixture (the packaging tool's output) with `ini` as its configuration.
std::wstring Repacked(const vt::TempFolder& folder, const wchar_t* fixture, const std::string& ini) {
    const std::wstring program = folder / L"environment.exe";
    const std::wstring packed = vt::ProgramFolder() + L"\\packed\\" + fixture + L".exe";
    // The file is copied first, so the configuration is replaced in the copy and the packed
    // fixture stays usable for the next case. An empty path tells the caller that one of the two
    // steps failed.
    if (!CopyFileW(packed.c_str(), program.c_str(), FALSE) || !vt::ReplaceConfiguration(program, ini)) return L"";
    return program;
}

// A plain substring search. Callers that care where a line ends must put the line break into the
// text they look for.
bool Has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

// --- silent runs: the decision and its log --------------------------------------

struct SilentCase {
    // Also used as the generated test name, so it must be unique in its suite and consist of
    // letters and digits.
    const char* label;
    std::vector<std::vector<RegistryValue>> products;
    const char* keys;         // added to [Vantor-Init]
    long exitCode;
    const char* found;        // the "Environment_Check: " line of the check, as logged
    const char* failedLine;   // the "NG" line, or null when every demand is met
};

// GoogleTest finds this overload when it prints the parameter. Without it, the struct would be
// shown as raw bytes.
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.label; }

class EnvironmentSilent : public ::testing::TestWithParam<SilentCase> {};

// Sets up the registry, runs the repacked installer to its end and compares exit code, installed
// file and log. The local objects are destroyed in reverse order, so the registry values and
// folders are also taken back when an ASSERT leaves the test early.
TEST_P(EnvironmentSilent, DecidesByTheInstalledVersions) {
    const SilentCase& c = GetParam();
    ProductFolders product;
    InstalledProducts installed(c.products);
    ASSERT_TRUE(installed.Ready());
    vt::TempFolder folder;
    const std::wstring program = Repacked(folder, L"option_ask", Configuration(c.keys, Run::FullySilent));
    ASSERT_FALSE(program.empty());
    // Taken directly before the start, so that the logs found afterwards and missing from this set
    // are those of the run.
    const std::set<std::wstring> logsBefore = TemporaryLogs();
    std::vector<std::wstring> windows;
    const long exitCode = vt::RunProcessWatchingWindows(program, L"", &windows, kRunTimeoutMs);
    const std::string log = NewTemporaryLogs(logsBefore) + product.KeptLog();
    EXPECT_TRUE(windows.empty()) << vt::ToAnsi(windows.empty() ? L"" : windows[0]);
    EXPECT_EQ(exitCode, c.exitCode) << log;
    // The comparison works both ways: the file must be there after exit code 1 and must be absent
    // after another code.
    EXPECT_EQ(vt::PathExists(product.install() + L"\\app\\data.txt"), c.exitCode == kInstalled);
    // The line break after the names makes the list exact. With kNet35 a log naming only 2.0
    // fails, and so does one with a further version; an empty list must be logged as a line with
    // nothing after the colon and space.
    EXPECT_TRUE(Has(log, std::string("Environment_Check: ") + c.found + "\r\n")) << log;
    if (c.failedLine != nullptr) {
        EXPECT_TRUE(Has(log, c.failedLine)) << log;
    } else {
        // The short text matches the failure lines of both the .NET and the SQL Server check, so
        // neither may appear when the demands are met.
        EXPECT_FALSE(Has(log, ": NG")) << log;
    }
    if (c.exitCode != kInstalled) {
        EXPECT_TRUE(Has(log, "Initialize Error: Status Code ( " + std::to_string(c.exitCode) + " - 0 )")) << log;
    }
}

const char kDotNetNg[] = "Environment_Check .NET: NG";
const char kSqlNg[] = "Environment_Check MSSQL: NG";

INSTANTIATE_TEST_SUITE_P(
    Environment, EnvironmentSilent,
    ::testing::Values(
        // .NET Framework up to 4.0: this version, this or later.
        SilentCase{"ExactVersionPresent", {kNet20}, "NETF_Check=1\r\nNETF20_Check=1\r\nNETF20_SET=1\r\n", kInstalled,
                   ".NET Framework 2.0 ", nullptr},
        SilentCase{"ExactVersionMissing", {kNet35}, "NETF_Check=1\r\nNETF30_Check=1\r\nNETF30_SET=1\r\nNETF35_Check=1\r\n"
                   "NETF20_Check=1\r\nNETF20_SET=1\r\nNETF11_Check=1\r\nNETF11_SET=1\r\n",
                   kMissingStop, ".NET Framework 2.0 .NET Framework 3.0 .NET Framework 3.5 ", kDotNetNg},
        SilentCase{"LaterVersionMeets", {kNet35}, "NETF_Check=1\r\nNETF20_Check=1\r\nNETF11_Check=1\r\n", kInstalled,
                   ".NET Framework 2.0 .NET Framework 3.0 .NET Framework 3.5 ", nullptr},
        SilentCase{"ThreeZeroAloneIsNotTwoZeroOrLater", {kNet30Alone}, "NETF_Check=1\r\nNETF20_Check=1\r\n", kMissingStop,
                   ".NET Framework 3.0 ", kDotNetNg},
        SilentCase{"AnyVersionMeetsTheCheckAlone", {kNet30Alone}, "NETF_Check=1\r\n", kInstalled, ".NET Framework 3.0 ",
                   nullptr},
        SilentCase{"NoVersionAtAll", {kNothing}, "NETF_Check=1\r\n", kMissingStop, "", kDotNetNg},
        SilentCase{"ClientKeyReadableDecidesForFourZero", {kNet20, kNet40ClientOff},
                   "NETF_Check=1\r\nNETF40_Check=1\r\n", kMissingStop, ".NET Framework 2.0 ", kDotNetNg},
        // 4.5 and later by the release number of the v4 Full key.
        SilentCase{"ReleaseLaterMeets", {kNet48}, "NETF_Check=1\r\nNETF472_Check=1\r\nNETF40_Check=1\r\n", kInstalled,
                   ".NET Framework 4.0 .NET Framework 4.8 ", nullptr},
        SilentCase{"ReleaseExactMissing", {kNet48}, "NETF_Check=1\r\nNETF472_Check=1\r\nNETF472_SET=1\r\n",
                   kMissingStop, ".NET Framework 4.0 .NET Framework 4.8 ", kDotNetNg},
        SilentCase{"ReleaseTooOld", {kNet472}, "NETF_Check=1\r\nNETF48_Check=1\r\n", kMissingStop,
                   ".NET Framework 4.0 .NET Framework 4.7.2 ", kDotNetNg},
        SilentCase{"ReleaseExactPresent", {kNet472}, "NETF_Check=1\r\nNETF472_Check=1\r\nNETF472_SET=1\r\n", kInstalled,
                   ".NET Framework 4.0 .NET Framework 4.7.2 ", nullptr},
        // .NET runtimes, registered in the 32-bit view.
        SilentCase{"RuntimeLaterMeets", {kRuntime8}, "NETF_Check=1\r\nNET6_Check=1\r\n", kInstalled, ".NET 8 ", nullptr},
        SilentCase{"RuntimeExactMissing", {kRuntime8, kNet48}, "NETF_Check=1\r\nNET6_Check=1\r\nNET6_SET=1\r\n",
                   kMissingStop, ".NET Framework 4.0 .NET Framework 4.8 .NET 8 ", kDotNetNg},
        SilentCase{"RuntimeMissing", {kNet48}, "NETF_Check=1\r\nNET8_Check=1\r\n", kMissingStop,
                   ".NET Framework 4.0 .NET Framework 4.8 ", kDotNetNg},
        // SQL Server by the display names of the uninstall entries, both views.
        SilentCase{"SqlServerLaterMeets", {kSql2019}, "MSSQL_Check=1\r\nMSSQL_2016=1\r\n", kInstalled,
                   "SQL Server 2019 ", nullptr},
        SilentCase{"SqlServerClientIsNoServer", {kSql2019}, "MSSQL_Check=1\r\nMSSQL_2012=1\r\nSQL2012_SET=1\r\n",
                   kMissingStop, "SQL Server 2019 ", kSqlNg},
        SilentCase{"SqlServerOlderLaterMeets", {kSql2005}, "MSSQL_Check=1\r\nMSSQL_2000=1\r\nMSSQL_MSDE=1\r\n",
                   kInstalled, "SQL Server 2005 ", nullptr},
        SilentCase{"SqlServerExactMissing", {kSql2005}, "MSSQL_Check=1\r\nMSSQL_2008=1\r\n", kMissingStop,
                   "SQL Server 2005 ", kSqlNg},
        SilentCase{"CompactEditionIsNoServer", {kSqlCompact}, "MSSQL_Check=1\r\nMSSQL_2005=1\r\n", kMissingStop, "",
                   kSqlNg},
        // What a failed demand leads to in a silent run.
        SilentCase{"GoOnDespiteMissing", {kNet20}, "NETF_Check=1\r\nNETF40_Check=1\r\nInst_RunNext=1\r\n", kInstalled,
                   ".NET Framework 2.0 ", kDotNetNg},
        SilentCase{"AskInASilentRun", {kNet20}, "NETF_Check=1\r\nNETF40_Check=1\r\nInst_RunNext=2\r\n", kMissingSilent,
                   ".NET Framework 2.0 ", kDotNetNg},
        SilentCase{"StopOnAnythingElse", {kNet20}, "NETF_Check=1\r\nNETF40_Check=1\r\nInst_RunNext=X\r\n", kMissingStop,
                   ".NET Framework 2.0 ", kDotNetNg}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.label); });

// The first lines of the check: what is checked and what happens on a miss.
TEST(Environment, LogsWhatItChecksAndHow) {
    // The local table pairs the keys with the lines they must produce. The third case has no
    // Inst_RunNext, and its expected run type is STOP.
    const struct {
        const char* keys;
        std::vector<std::string> lines;  // in this order, each at phase 1, step 6
    } cases[] = {
        {"NETF_Check=1\r\nInst_RunNext=1\r\n",
         {"Environment_Check .NET: ON", "Environment_Check MSSQL: OFF", "Environment_Check RunType: GO",
          "Environment_Check: .NET Framework 2.0 "}},
        {"MSSQL_Check=1\r\nInst_RunNext=2\r\n",
         {"Environment_Check .NET: OFF", "Environment_Check MSSQL: ON", "Environment_Check RunType: USER",
          "Environment_Check: SQL Server 2005 "}},
        {"NETF_Check=1\r\nMSSQL_Check=1\r\n",
         {"Environment_Check .NET: ON", "Environment_Check MSSQL: ON", "Environment_Check RunType: STOP",
          "Environment_Check: .NET Framework 2.0 ", "Environment_Check: SQL Server 2005 "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        ProductFolders product;
        // Both products are present in each case, so the demands are met and the run ends with 1
        // whatever the run type. What differs is only what gets logged.
        InstalledProducts installed({kNet20, kSql2005});
        ASSERT_TRUE(installed.Ready());
        vt::TempFolder folder;
        const std::wstring program = Repacked(folder, L"option_ask", Configuration(c.keys, Run::FullySilent));
        ASSERT_FALSE(program.empty());
        const std::set<std::wstring> logsBefore = TemporaryLogs();
        EXPECT_EQ(vt::RunProcess(program, L"", kRunTimeoutMs), kInstalled);
        const std::string log = NewTemporaryLogs(logsBefore) + product.KeptLog();
        // Each search starts behind the previous match, which enforces the order of the lines.
        // Adding only the length of the line, without the prefix, still stops inside the matched
        // line, so the following line cannot be skipped.
        size_t from = 0;
        for (const std::string& line : c.lines) {
            const size_t at = log.find("[001-006] - " + line + "\r\n", from);
            ASSERT_NE(at, std::string::npos) << line << "\n" << log;
            from = at + line.size();
        }
    }
}

// --- interactive runs: the boxes and the wizard's notice ------------------------

std::wstring Notice(const wchar_t* names, int last) {
    // The names are put between the brackets as they are, including their leading spaces and
    // commas, so a case must spell them just as the box does. The cases pass 217 as the last text
    // for a stop and 216 for the question.
    return CatalogueText(215) + L"\r\n  [" + names + L" ]\r\n" + CatalogueText(last);
}

struct BoxCase {
    const char* label;
    std::vector<std::vector<RegistryValue>> products;
    const char* keys;
    const wchar_t* caption;
    std::wstring text;
    // The identifier of the button to press, such as IDOK on the stop box or IDNO on the question.
    int answer;
    long exitCode;   // 0: the wizard opens
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.label; }

class EnvironmentBox : public ::testing::TestWithParam<BoxCase> {};

// Starts the installer without waiting for it, because the box has to be found, read and answered
// while the process runs.
TEST_P(EnvironmentBox, AsksOrStopsBeforeTheWizard) {
    const BoxCase& c = GetParam();
    ProductFolders product;
    InstalledProducts installed(c.products);
    ASSERT_TRUE(installed.Ready());
    vt::TempFolder folder;
    const std::wstring program = Repacked(folder, L"wizard_plain", Configuration(c.keys, Run::Interactive));
    ASSERT_FALSE(program.empty());
    const std::set<std::wstring> logsBefore = TemporaryLogs();
    HANDLE process = vt::StartProcess(program, L"");
    ASSERT_NE(process, nullptr);
    const DWORD processId = GetProcessId(process);
    HWND box = vt::WaitForTopWindow(processId, kDialogClass, c.caption, kWindowMs);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(vt::ControlText(box, kBoxTextId), c.text);
    vt::SaveWindowPicture(box, vt::ScreenshotPath(std::wstring(L"environment-") + vt::FromAnsi(c.label)));
    EXPECT_TRUE(vt::PressButton(box, c.answer));
    if (c.exitCode == 0) {
        // The install goes on: the wizard opens. It is left through Cancel,
        // Yes to the question, and the finish page's own button.
        HWND frame = vt::WaitForTopWindow(processId, kDialogClass, kWizardTitle, kWindowMs);
        EXPECT_NE(frame, nullptr);
        if (frame != nullptr) {
            // Each round answers open boxes with Yes, presses Cancel on the wizard and gives the
            // process half a second to end. Repeating this copes with the question and the finish
            // page appearing at times the test cannot know.
            EXPECT_TRUE(vt::WaitUntil(
                [&] {
                    std::vector<vt::AnsweredBox> boxes;
                    vt::AnswerMessageBoxes(processId, IDYES, &boxes);
                    vt::PressButton(frame, kCancel);
                    return WaitForSingleObject(process, 500) == WAIT_OBJECT_0;
                },
                kWindowMs));
        }
    }
    // A hung installer is ended so that it cannot disturb later tests. Its code 0xDEAD equals none
    // of the expected ones, so a case that compares the exit code fails.
    if (WaitForSingleObject(process, kRunTimeoutMs) != WAIT_OBJECT_0) TerminateProcess(process, 0xDEAD);
    DWORD exitCode = 0;
    GetExitCodeProcess(process, &exitCode);
    CloseHandle(process);
    // Called for its side effect: it deletes the logs this run left, and the returned text is not
    // needed.
    NewTemporaryLogs(logsBefore);
    // After an accepted question the wizard was left through Cancel, and the code of that way out
    // is not part of this test.
    if (c.exitCode != 0) {
        EXPECT_EQ(static_cast<long>(exitCode), c.exitCode);
    }
    // Holds for all four cases, also for the accepted question, since the wizard is cancelled
    // before it installs.
    EXPECT_FALSE(vt::PathExists(product.install() + L"\\app\\main.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Environment, EnvironmentBox,
    ::testing::Values(
        BoxCase{"StopDotNet", {kNet20}, "NETF_Check=1\r\nNETF40_Check=1\r\n", L"Error-Message",
                Notice(L" .NET Framework, ", 217), IDOK, kMissingStop},
        BoxCase{"StopBoth", {kNet20}, "NETF_Check=1\r\nNETF40_Check=1\r\nMSSQL_Check=1\r\nInst_RunNext=4\r\n",
                L"Error-Message", Notice(L" .NET Framework  Microsoft SQL Server", 217), IDOK, kMissingStop},
        BoxCase{"AskDeclined", {kSql2005}, "MSSQL_Check=1\r\nMSSQL_2008=1\r\nInst_RunNext=2\r\n", L"Warning-Message",
                Notice(L" Microsoft SQL Server", 216), IDNO, kMissingDeclined},
        BoxCase{"AskAccepted", {kSql2005}, "MSSQL_Check=1\r\nMSSQL_2008=1\r\nInst_RunNext=2\r\n", L"Warning-Message",
                Notice(L" Microsoft SQL Server", 216), IDYES, 0}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.label); });

// GO: the install runs through the wizard, and the finish page tells which
// products are missing.
TEST(Environment, GoOnInstallsAndTheWizardNamesWhatIsMissing) {
    ProductFolders product;
    // Version 2.0 alone does not meet the demand for 3.5 or later, and no SQL Server is set up, so
    // both products have to appear in the notice.
    InstalledProducts installed({kNet20});
    ASSERT_TRUE(installed.Ready());
    vt::TempFolder folder;
    const std::wstring program = Repacked(
        folder, L"wizard_plain",
        Configuration("NETF_Check=1\r\nNETF35_Check=1\r\nMSSQL_Check=1\r\nInst_RunNext=1\r\n", Run::Interactive));
    ASSERT_FALSE(program.empty());
    HANDLE process = vt::StartProcess(program, L"");
    ASSERT_NE(process, nullptr);
    const DWORD processId = GetProcessId(process);
    HWND frame = vt::WaitForTopWindow(processId, kDialogClass, kWizardTitle, kWindowMs);
    ASSERT_NE(frame, nullptr);
    // Welcome, summary, then the install.
    EXPECT_TRUE(vt::PressButton(frame, kNext));
    // The text of the page must have changed before Next is pressed again. Otherwise the second
    // press could reach the first page while it is still shown.
    EXPECT_TRUE(vt::WaitUntil([&] { return vt::ControlText(frame, 1051) == CatalogueText(1071); }, kWindowMs))
        << vt::ToAnsi(vt::ControlText(frame, 1051));
    EXPECT_TRUE(vt::PressButton(frame, kNext));
    // The notice comes after the copy, hence the longer limit meant for a whole run.
    HWND box = vt::WaitForTopWindow(processId, kDialogClass, L"Warning-Message", kRunTimeoutMs);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(vt::ControlText(box, kBoxTextId), CatalogueText(333) + L"\r\n  [ .NET Framework,  Microsoft SQL Server ]\r\n" +
                                                    CatalogueText(334));
    vt::SaveWindowPicture(box, vt::ScreenshotPath(L"environment-go-notice"));
    vt::PressButton(box, IDOK);
    // Waiting for the text of the last page makes sure that the following press of the button
    // finishes the wizard and does not cancel an install under way.
    EXPECT_TRUE(vt::WaitUntil([&] { return vt::ControlText(frame, 1051) == CatalogueText(1081); }, kWindowMs));
    vt::PressButton(frame, kCancel);
    if (WaitForSingleObject(process, kRunTimeoutMs) != WAIT_OBJECT_0) TerminateProcess(process, 0xDEAD);
    DWORD exitCode = 0;
    GetExitCodeProcess(process, &exitCode);
    CloseHandle(process);
    EXPECT_EQ(static_cast<long>(exitCode), kInstalled);
    EXPECT_TRUE(vt::PathExists(product.install() + L"\\app\\main.txt"));
    // The install succeeded, so its log is read from the install folder and not from the temporary
    // one.
    const std::string log = product.KeptLog();
    EXPECT_TRUE(Has(log, "Environment_Check RunType: GO")) << log;
    EXPECT_TRUE(Has(log, kDotNetNg)) << log;
    EXPECT_TRUE(Has(log, kSqlNg)) << log;
}

}  // namespace
