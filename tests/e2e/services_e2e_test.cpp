// Services end to end under Wine: packed installers with our own test service
// program, run as their own processes, the result read back through the
// service manager and the program's marker file; then the uninstaller.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "box_driver.h"
#include "e2e_support.h"
#include "test_support.h"

namespace {

// Names the product's data folder and its uninstall key, and is the argument handed to the
// uninstaller.
const wchar_t kPairGuid[] = L"{7A41C0DE-5E2B-4C39-9F0D-1B2C3D4E5F60}";
const wchar_t kMain[] = L"VantorE2EMain";
const wchar_t kHelper[] = L"VantorE2EHelper";
const wchar_t kKeptLog[] = L"Vantor.Install.01.Log";
// Under HKEY_LOCAL_MACHINE, this is where Windows keeps the file moves it carries out at its next
// start.
const wchar_t kSessionManagerKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingRenamesValue[] = L"PendingFileRenameOperations";
constexpr DWORD kRunTimeoutMs = 120000;

std::wstring ProgramFiles() {
    wchar_t path[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path);
    return path;
}

std::wstring Packed(const wchar_t* name) { return vt::ProgramFolder() + L"\\packed\\" + name + L".exe"; }

// The marker lies in the application data folder shared by all users, so the path is the same for
// the test and for a service under another account.
std::wstring MarkerOf(const std::wstring& name) {
    wchar_t folder[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder);
    return std::wstring(folder) + L"\\Vantor Test Service\\" + name + L".running";
}

// One "key=value" line of the marker; empty when absent.
std::string MarkerValue(const std::wstring& name, const std::string& key) {
    const std::string text = vt::ReadFileBytes(MarkerOf(name));
    // Finds the first "key=" anywhere in the text, not only at the start of a line, so a key must
    // not be the ending of one written before it.
    const size_t at = text.find(key + "=");
    if (at == std::string::npos) return std::string();
    // With "pid=12\r\nsize=34", the key "pid" gives at 0 and end 6, so 6 - 0 - 3 - 1 = 2
    // characters, "12". For "size" no line end follows, and the rest of the text, "34", is taken.
    const size_t end = text.find("\r\n", at);
    return text.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

// Exists is set once the service can be opened. A query that fails leaves its fields at zero or
// empty; zero is no valid service state, so it cannot pass for stopped or running.
struct ServiceView {
    bool Exists = false;
    DWORD Type = 0;
    DWORD Start = 0;
    DWORD State = 0;
    std::wstring DisplayName, Description, Program;
};

// What the service manager says of a service, read with the system's calls.
ServiceView ReadService(const std::wstring& name) {
    ServiceView view;
    // Only the right to connect is asked for, as nothing is changed here. If the manager or the
    // service cannot be opened, the default view is returned.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS)
                                           : nullptr;
    if (service != nullptr) {
        view.Exists = true;
        // The block holds the structure and also the strings its pointers lead to, which is why it
        // is far larger than the structure itself.
        std::vector<uint8_t> block(8192);
        DWORD needed = 0;
        if (QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(block.data()), 8192, &needed)) {
            const QUERY_SERVICE_CONFIGW* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(block.data());
            view.Type = config->dwServiceType;
            view.Start = config->dwStartType;
            view.DisplayName = config->lpDisplayName;
            view.Program = config->lpBinaryPathName;
        }
        // Reuses the same block and overwrites the first answer. The display name and program path
        // must already be copied into the view by now.
        if (QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, block.data(), 8192, &needed)) {
            const SERVICE_DESCRIPTIONW* text = reinterpret_cast<SERVICE_DESCRIPTIONW*>(block.data());
            // The pointer is null for a service without a description, and a wstring cannot be
            // assigned from null.
            view.Description = text->lpDescription != nullptr ? text->lpDescription : L"";
        }
        SERVICE_STATUS status;
        if (QueryServiceStatus(service, &status)) view.State = status.dwCurrentState;
        CloseServiceHandle(service);
    }
    if (manager != nullptr) CloseServiceHandle(manager);
    return view;
}

// Stops the service, waits for it, then deletes it. A service that is missing or cannot be opened
// is passed over, so this can run before a test as well as after it.
void RemoveService(const std::wstring& name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return;
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
    if (service != nullptr) {
        SERVICE_STATUS status;
        // The result is not needed: the request fails for a service that is already stopped, and
        // the loop below then ends at its first query.
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        // Waits at most 100 times 200 ms, 20 seconds in all, and gives up early when the status
        // cannot be read.
        for (int i = 0; i < 100 && QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i) {
            Sleep(200);
        }
        // This only marks the service for deletion. The entry goes once it has stopped and the
        // open handles to it are closed, so the close that follows is part of the removal.
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

// The size check comes first because the comparison reads prefix.size() characters of `text`. The
// invariant locale keeps the result independent of user settings. It compares characters, not path
// parts: "C:\\App" is also a prefix of "C:\\Apple".
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() &&
           CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, text.c_str(), static_cast<int>(prefix.size()),
                          prefix.c_str(), static_cast<int>(prefix.size())) == CSTR_EQUAL;
}

using vt_e2e::PendingRenames;


// Drops the pending renames into or out of `folder`: a fresh start of the
// prefix must not carry them out after the test.
void ForgetPendingRenames(const std::wstring& folder) {
    std::wstring kept;
    bool removed = false;
    for (const auto& entry : PendingRenames()) {
        // Either end is enough to drop the entry: a move into the folder would bring files back
        // after the test, one out of it would take files away.
        if (StartsWithNoCase(vt_e2e::RenamePath(entry.first), folder) || StartsWithNoCase(vt_e2e::RenamePath(entry.second), folder)) {
            removed = true;
            continue;
        }
        // Entries are pairs of strings, each ended by a null. An empty second string, which stands
        // for a deletion, is kept as a lone null so that the following pairs stay aligned.
        kept += entry.first;
        kept.push_back(L'\0');
        kept += entry.second;
        kept.push_back(L'\0');
    }
    // With nothing dropped the registry is left exactly as it was.
    if (!removed) return;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    if (kept.empty()) {
        RegDeleteValueW(key, kPendingRenamesValue);
    } else {
        // A REG_MULTI_SZ value ends with one more null after the last string. One pair "a", "b"
        // becomes a, 0, b, 0, 0: five characters, written as 10 bytes.
        kept.push_back(L'\0');
        RegSetValueExW(key, kPendingRenamesValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                       static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

// The long form matters for comparing: a waiting file's path is checked to start with this folder,
// and a short 8.3 name in it would not match.
std::wstring TempFolder() {
    wchar_t path[MAX_PATH];
    wchar_t longPath[MAX_PATH];
    GetTempPathW(MAX_PATH, path);
    DWORD chars = GetLongPathNameW(path, longPath, MAX_PATH);
    return chars > 0 && chars < MAX_PATH ? longPath : path;
}

// One installed product as the tests see it. The paths are all worked out from Guid and Folder, so
// both must agree with what the packed installer uses.
struct Product {
    const wchar_t* Guid;
    const wchar_t* Folder;
    std::wstring Install() const { return ProgramFiles() + L"\\" + Folder; }
    std::wstring Data() const { return ProgramFiles() + L"\\QB-Vantor\\" + Guid; }
    // A run that installed nothing keeps its log in the temporary folder.
    std::string Log() const {
        // Joins the logs of both places, so a test can search the text without knowing where the
        // run left it. Clean deletes both, or lines from an earlier run could satisfy a later
        // search.
        return vt::ReadFileBytes(Install() + L"\\" + kKeptLog) + vt::ReadFileBytes(TempFolder() + kKeptLog);
    }
    void Clean(const std::vector<std::wstring>& services) const {
        // The services go first, because a running program keeps its file in use and the folder
        // could not be removed whole.
        for (const std::wstring& name : services) RemoveService(name);
        // Each run expands into a folder of its own: a replacement left
        // waiting is found by where it goes.
        ForgetPendingRenames(Install());
        vt::RemoveTree(Install());
        vt::RemoveTree(Data());
        DeleteFileW((TempFolder() + kKeptLog).c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                      (std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + Guid).c_str());
    }
};

// svc_pair and its two later versions are all checked under this one product, which is what makes
// the second run a reinstall.
const Product kPair = {kPairGuid, L"Vantor Service Pair"};

// Boxes are answered with OK so that an unexpected one cannot hold up the run; it is then reported
// as a failure. Callers compare the exit code themselves: 1 for a completed install, a status
// detail in the fault cases.
long RunInstaller(const std::wstring& program, const std::wstring& arguments = L"") {
    std::vector<vt::AnsweredBox> boxes;
    const long code = vt::RunProcessAnsweringBoxes(program, arguments, &boxes, IDOK, kRunTimeoutMs);
    EXPECT_TRUE(boxes.empty()) << "a silent run shows no box";
    return code;
}

long Uninstall(const Product& product) { return RunInstaller(vt::ProgramFolder() + L"\\uninstall_driver.exe", product.Guid); }

class ServicesEndToEnd : public ::testing::Test {
protected:
    // Cleaning beforehand covers a test run that was broken off and never reached its TearDown.
    void SetUp() override { kPair.Clean({kMain, kHelper}); }
    void TearDown() override { kPair.Clean({kMain, kHelper}); }
};

TEST_F(ServicesEndToEnd, InstallCreatesAndStartsUninstallRemoves) {
    ASSERT_EQ(RunInstaller(Packed(L"svc_pair")), 1) << kPair.Log();
    const std::wstring program = kPair.Install() + L"\\bin\\vtsvc.exe";
    const std::wstring helperProgram = kPair.Install() + L"\\bin\\vthelper.exe";

    // Read once, straight after the installer has ended. RUNNING is expected without a wait, so
    // the installer must not finish before the service has started.
    const ServiceView main = ReadService(kMain);
    ASSERT_TRUE(main.Exists) << kPair.Log();
    EXPECT_EQ(main.Type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(main.Start, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(main.DisplayName, L"Vantor E2E Main Service");
    EXPECT_EQ(main.Description, L"Keeps the end-to-end marker while it runs.");
    // The registered path must be in quotes because the install folder's name contains spaces.
    EXPECT_EQ(main.Program, L"\"" + program + L"\"");
    EXPECT_EQ(main.State, static_cast<DWORD>(SERVICE_RUNNING));
    // The marker is written by the service itself and may come a little after the running state,
    // hence the wait of up to 5 seconds.
    ASSERT_TRUE(vt::WaitForFile(MarkerOf(kMain), 5000)) << "the started service keeps its marker";
    EXPECT_EQ(MarkerValue(kMain, "program"), vt::ToAnsi(program));

    const ServiceView helper = ReadService(kHelper);
    ASSERT_TRUE(helper.Exists);
    EXPECT_EQ(helper.Type, static_cast<DWORD>(SERVICE_WIN32_SHARE_PROCESS));
    EXPECT_EQ(helper.Start, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(helper.DisplayName, L"Vantor E2E Helper");
    EXPECT_EQ(helper.Description, L"Started on demand only.");
    EXPECT_EQ(helper.Program, L"\"" + helperProgram + L"\"");
    EXPECT_EQ(helper.State, static_cast<DWORD>(SERVICE_STOPPED)) << "not asked to start";
    EXPECT_NE(kPair.Log().find("Install Transactions Service: created ( 01 VantorE2EMain )"), std::string::npos);

    ASSERT_EQ(Uninstall(kPair), 1);
    EXPECT_FALSE(ReadService(kMain).Exists);
    EXPECT_FALSE(ReadService(kHelper).Exists);
    EXPECT_FALSE(vt::PathExists(MarkerOf(kMain))) << "stopped before it was deleted";
    EXPECT_FALSE(vt::PathExists(program));
    EXPECT_FALSE(vt::PathExists(helperProgram));
}

TEST_F(ServicesEndToEnd, ReinstallStopsReplacesAndStartsAgain) {
    ASSERT_EQ(RunInstaller(Packed(L"svc_pair")), 1) << kPair.Log();
    ASSERT_TRUE(vt::WaitForFile(MarkerOf(kMain), 5000));
    // The two values answer different questions later: a changed pid shows that the service was
    // started again, a changed size that another program file is running.
    const std::string firstPid = MarkerValue(kMain, "pid");
    const std::string firstSize = MarkerValue(kMain, "size");

    ASSERT_EQ(RunInstaller(Packed(L"svc_pair_v2")), 1) << kPair.Log();
    const std::wstring program = kPair.Install() + L"\\bin\\vtsvc.exe";
    const std::string newer = vt::ReadFileBytes(program);
    // "version 2" is nine characters long, so the last nine bytes of the replaced program are
    // compared.
    EXPECT_EQ(newer.substr(newer.size() - 9), "version 2") << "the program was replaced in place";
    ASSERT_TRUE(vt::WaitForFile(MarkerOf(kMain), 5000)) << "running again";
    EXPECT_NE(MarkerValue(kMain, "pid"), firstPid);
    // The marker gives the size of the program that is running, and this must equal the size of
    // the file now on disk.
    EXPECT_EQ(MarkerValue(kMain, "size"), std::to_string(newer.size())) << "the new program runs";
    EXPECT_NE(MarkerValue(kMain, "size"), firstSize);
    // Only the destinations count here. SetUp has dropped older entries for this folder, so a
    // match would come from this test's own runs.
    for (const auto& rename : PendingRenames()) {
        EXPECT_FALSE(StartsWithNoCase(vt_e2e::RenamePath(rename.second), kPair.Install())) << "nothing waits for a restart";
    }

    // Ours since the first install: the uninstall still removes it.
    ASSERT_EQ(Uninstall(kPair), 1);
    EXPECT_FALSE(ReadService(kMain).Exists);
    EXPECT_FALSE(vt::PathExists(MarkerOf(kMain)));
}

TEST_F(ServicesEndToEnd, ReinstallWithoutStopReplacesAtTheNextStart) {
    ASSERT_EQ(RunInstaller(Packed(L"svc_pair")), 1) << kPair.Log();
    ASSERT_TRUE(vt::WaitForFile(MarkerOf(kMain), 5000));
    const std::wstring program = kPair.Install() + L"\\bin\\vtsvc.exe";
    const std::string earlier = vt::ReadFileBytes(program);
    const std::string firstPid = MarkerValue(kMain, "pid");

    ASSERT_EQ(RunInstaller(Packed(L"svc_pair_v2_nostop")), 1) << kPair.Log();
    EXPECT_EQ(ReadService(kMain).State, static_cast<DWORD>(SERVICE_RUNNING)) << "left running";
    // RUNNING alone would also be true after a stop and a new start; the unchanged pid rules that
    // out.
    EXPECT_EQ(MarkerValue(kMain, "pid"), firstPid);
    EXPECT_EQ(vt::ReadFileBytes(program), earlier) << "never a half-copied program";
    const std::string log = kPair.Log();
    EXPECT_NE(log.find("[F:E-][" + vt::ToAnsi(program) + "]"), std::string::npos) << log;
    EXPECT_NE(log.find("Install Transactions: restart needed"), std::string::npos) << log;
    // The new program waits in the kept expand folder of that run for the next start.
    std::wstring waiting;
    for (const auto& rename : PendingRenames()) {
        // Compares whole paths, not prefixes: -1 means that each string runs to its null. Case is
        // ignored, as it is in Windows file names.
        if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, vt_e2e::RenamePath(rename.second).c_str(), -1, program.c_str(), -1) ==
            CSTR_EQUAL) {
            waiting = vt_e2e::RenamePath(rename.first);
        }
    }
    ASSERT_FALSE(waiting.empty()) << "the system is asked to put the new program in place at the next start";
    EXPECT_TRUE(StartsWithNoCase(waiting, TempFolder())) << vt::ToAnsi(waiting);
    const std::string newer = vt::ReadFileBytes(waiting);
    ASSERT_GE(newer.size(), 9u);
    EXPECT_EQ(newer.substr(newer.size() - 9), "version 2");
    // Must come before the uninstall is left behind: otherwise the next start would move the new
    // program into a folder that has been removed.
    ForgetPendingRenames(kPair.Install());

    ASSERT_EQ(Uninstall(kPair), 1);
    EXPECT_FALSE(ReadService(kMain).Exists);
}

// One failing install and the traces expected of it. Guid, folder and service name differ from
// case to case, so what one leaves behind cannot affect another.
struct FaultCase {
    const char* Label;
    const wchar_t* Installer;
    const wchar_t* Guid;
    const wchar_t* Folder;
    const wchar_t* Service;
    bool Foreign;            // a same-named service of another program exists first
    long ExitCode;           // the detail of a silent run
    // Searched for as part of the log, after "Install Transactions: ". It may stop short where the
    // rest can vary, as "Status Code ( 164 : 524 - " does.
    const char* StatusLine;
    const char* ServiceLine;
    // Also decides whether the test runs the uninstaller, since there is something to remove only
    // when the files were copied.
    bool FilesCopied;
};

// The first two cases end with 507 and no files copied. The third ends with 524 after the copying,
// so its files are expected to be there and are then uninstalled.
const FaultCase kFaults[] = {
    {"TypeCodeOutsideTheTable", L"svc_badtype", L"{7A41C0DE-5E2B-4C39-9F0D-1B2C3D4E5F61}", L"Vantor Service Bad Type",
     L"VantorE2EBadType", false, 507, "Status Code ( 162 : 507 - 0 )",
     "Install Transactions Service: type or start code outside the table ( 01 VantorE2EBadType : -865 - 0 )", false},
    {"NameOfAnotherProgram", L"svc_foreign", L"{7A41C0DE-5E2B-4C39-9F0D-1B2C3D4E5F62}", L"Vantor Service Foreign",
     L"VantorE2EForeign", true, 507, "Status Code ( 162 : 507 - 0 )",
     "Install Transactions Service: name exists and is not this product's ( 01 VantorE2EForeign : -5 - 0 )", false},
    {"ProgramEndsAtOnce", L"svc_nostart", L"{7A41C0DE-5E2B-4C39-9F0D-1B2C3D4E5F63}", L"Vantor Service No Start",
     // Its own exit code, or the start request's failure when the program
     // ended before the request returned (both seen under load).
     L"VantorE2ENoStart", false, 524, "Status Code ( 164 : 524 - ",
     "Install Transactions Service: creation or start failed ( 01 VantorE2ENoStart : -86", true},
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.Label; }

class ServiceFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ServiceFaults, StatusLogLineAndNothingHalfRegistered) {
    const FaultCase& c = GetParam();
    const Product product = {c.Guid, c.Folder};
    // Must run before the foreign service is created, because it removes any service of that name.
    product.Clean({c.Service});
    const std::wstring foreignProgram = L"C:\\windows\\system32\\notepad.exe";
    if (c.Foreign) {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr);
        // Registered for start on demand and not started here; it only occupies the name. Its
        // display name and path are compared later to show that the installer left it untouched.
        SC_HANDLE service = CreateServiceW(manager, c.Service, L"Another program's service", SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                           foreignProgram.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr);
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    }

    // EXPECT and not ASSERT from here on: a mismatch must not skip the Clean at the end, as this
    // fixture has no TearDown.
    EXPECT_EQ(RunInstaller(Packed(c.Installer)), c.ExitCode);
    const std::string log = product.Log();
    EXPECT_NE(log.find("Install Transactions: " + std::string(c.StatusLine)), std::string::npos) << log;
    EXPECT_NE(log.find(c.ServiceLine), std::string::npos) << log;

    const ServiceView view = ReadService(c.Service);
    // After a failed install the name may exist only if it belonged to the other program
    // beforehand. A service the installer created itself has to be gone again.
    EXPECT_EQ(view.Exists, c.Foreign);
    if (c.Foreign) {
        EXPECT_EQ(view.DisplayName, L"Another program's service");
        EXPECT_EQ(view.Program, foreignProgram);
    }
    EXPECT_FALSE(vt::PathExists(MarkerOf(c.Service)));
    EXPECT_EQ(vt::PathExists(product.Install() + L"\\bin\\readme.txt"), c.FilesCopied);
    if (c.FilesCopied) {
        // What was installed can be removed as a whole.
        EXPECT_EQ(Uninstall(product), 1);
        EXPECT_FALSE(vt::PathExists(product.Install() + L"\\bin\\readme.txt"));
    }
    // Also removes the foreign service that the test registered itself.
    product.Clean({c.Service});
}

INSTANTIATE_TEST_SUITE_P(Faults, ServiceFaults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.Label); });

}  // namespace
