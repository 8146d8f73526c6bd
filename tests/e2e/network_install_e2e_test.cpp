// Network items: a real packed installer, its configuration naming items on
// the local test server (tests/e2e/network_server.py, started and ended by
// CTest around this program), runs as its own process. Fetched items are
// installed into their folders and removed by the uninstall; each way a
// download can fail (an error page, a short body, no length, another hash,
// an https certificate nobody vouches for) fails the install, or drops the
// item when failures are passed through; a fetched program (the probe,
// served by the server) runs before and after the copy only when it was
// fetched and its hash pinned; the announcement box and the progress texts
// are read from the windows; a cancel stops between items.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "box_driver.h"
#include "e2e_support.h"
#include "format/stored_password.h"
#include "package_edit.h"
#include "small_wizard_driver.h"
#include "test_support.h"
#include "window_driver.h"

namespace {

using vt_small::CatalogueText;

constexpr DWORD kRunMs = 120000;
constexpr DWORD kWindowMs = 30000;
constexpr long kInstallSucceeded = 1;
constexpr long kDownloadFailed = 501;
constexpr long kBeforeProgramNotStarted = 526;
constexpr long kBeforeProgramExitCode = 527;
constexpr long kUninstalled = 0;   // a quiet uninstall that removed the product
const wchar_t kFolderName[] = L"Vantor Network";
const wchar_t kGuid[] = L"{5D2A7C41-3E8B-4F09-A6D1-8B4C2E7F9A13}";
const wchar_t kDialogClass[] = L"#32770";
const wchar_t kWizardTitle[] = L"Vantor Utility Ver 2.09";
constexpr int kNext = 1031;
constexpr int kCancel = 1033;
constexpr int kHeading = 1051;
constexpr int kLine1 = 1051;
constexpr int kLine2 = 1052;
constexpr int kSlowBytes = 16 * 2560;

// A file of the server's state folder (build tree), seen from Windows.
std::wstring StateFile(const wchar_t* name) {
    std::wstring path = L"Z:" + vt::FromAnsi(VANTOR_NETWORK_STATE_DIR) + L"/" + name;
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

struct Ports {
    int Http = 0;
    int Https = 0;
};

Ports ServerPorts() {
    Ports ports;
    const std::string text = vt::ReadFileBytes(StateFile(L"ports"));
    std::sscanf(text.c_str(), "%d %d", &ports.Http, &ports.Https);
    return ports;
}

std::string Requests() { return vt::ReadFileBytes(StateFile(L"requests.log")); }

// The body the server sends for `path` (network_server.py body_of).
std::string BodyOf(const std::string& path) {
    std::string body;
    for (int n = 0; n < 64; ++n) body += path + "\n";
    return body;
}

std::string Sha256Hex(const std::string& bytes) {
    uint8_t digest[kSha256Bytes];
    Sha256(bytes.data(), bytes.size(), digest);
    std::string hex;
    char pair[3];
    for (uint8_t b : digest) {
        std::snprintf(pair, sizeof(pair), "%02X", b);
        hex += pair;
    }
    return hex;
}

std::wstring TempFolderPath() { return vt_e2e::TempFolder(); }

// What the run logged: an install that installed nothing keeps its log in
// the temporary folder, one that installed copies it into the install folder.
std::string RunLog(const std::wstring& install) {
    std::string text = vt::ReadFileBytes(install + L"\\Vantor.Install.01.Log");
    const std::wstring kept = TempFolderPath() + L"Vantor.Install.01.Log";
    text += vt::ReadFileBytes(kept);
    DeleteFileW(kept.c_str());
    return text;
}

struct Item {
    std::string name;
    std::string url;    // "http:" or "https:" and the path on the server
    std::string next;
    std::string sha;    // NetInst_Sha256, as written
    std::string base = "0";
};

std::string Address(const Ports& ports, const std::string& url) {
    if (url.rfind("https:", 0) == 0) return "https://127.0.0.1:" + std::to_string(ports.Https) + url.substr(6);
    return "http://127.0.0.1:" + std::to_string(ports.Http) + url.substr(5);
}

std::string Configuration(const Ports& ports, bool silent, bool through, const std::vector<Item>& items,
                          const std::string& netKeys) {
    std::string ini = "[Vantor-Init]\r\nInstPgmName=Vantor Network\r\nInstallGUID=" + vt::ToAnsi(kGuid) +
                      "\r\nInstOptLogfile=1\r\nInstOsVer=111111111111111111111111\r\n";
    if (silent) ini += "InstOptSilentFull=1\r\nInstOptSilentErrPop=1\r\n";
    ini += "\r\n[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=" + vt::ToAnsi(kFolderName) + "\r\n";
    ini += "\r\n[Vantor-UnInstall]\r\nUnInstallSetup=1\r\n";
    ini += "\r\n[Vantor-NetI]\r\nNetInstall_Setup=1\r\n" + netKeys;
    if (through) ini += "DownLoadError_Through=1\r\n";
    char index[8];
    for (size_t n = 0; n < items.size(); ++n) {
        std::snprintf(index, sizeof(index), "%03d", static_cast<int>(n + 1));
        ini += std::string("NetInst_Name") + index + "=" + items[n].name + "\r\n";
        ini += std::string("NetInst_URL") + index + "=" + Address(ports, items[n].url) + "\r\n";
        ini += std::string("NetInst_Base") + index + "=" + items[n].base + "\r\n";
        if (!items[n].next.empty()) ini += std::string("NetInst_Next") + index + "=" + items[n].next + "\r\n";
        if (!items[n].sha.empty()) ini += std::string("NetInst_Sha256") + index + "=" + items[n].sha + "\r\n";
    }
    return ini;
}

// The packed fixture (files app\data.txt and readme.txt) with `ini`.
std::wstring Repacked(const vt::TempFolder& folder, const std::string& ini) {
    const std::wstring program = folder / L"network.exe";
    const std::wstring packed = vt::ProgramFolder() + L"\\packed\\option_ask.exe";
    if (!CopyFileW(packed.c_str(), program.c_str(), FALSE) || !vt::ReplaceConfiguration(program, ini)) return L"";
    return program;
}

class Product {
public:
    Product()
        : install_(vt_e2e::ProgramFiles() + L"\\" + kFolderName),
          data_(vt_e2e::ProgramFiles() + L"\\QB-Vantor\\" + kGuid) {
        Clean();
    }
    ~Product() { Clean(); }
    void Clean() const {
        vt::RemoveTree(install_);
        vt::RemoveTree(data_);
        DeleteFileW((TempFolderPath() + L"Vantor.Install.01.Log").c_str());
    }
    std::wstring Install(const std::wstring& relative = L"") const {
        return relative.empty() ? install_ : install_ + L"\\" + relative;
    }
    long Uninstall() const {
        return vt::RunProcess(data_ + L"\\vtuninst.exe", std::wstring(L"-UnInstall/") + kGuid + L" /quiet", kRunMs);
    }

private:
    std::wstring install_, data_;
};

class NetworkInstall : public ::testing::Test {
protected:
    void SetUp() override {
        ports = ServerPorts();
        ASSERT_NE(ports.Http, 0) << "the test server is not running (ctest starts it: network_server_start)";
    }
    Ports ports;
    Product product;
    vt::TempFolder folder;
};

// Items with and without a hash, below the install folder and in a
// subfolder, one named by its address's extension, one sent slowly: all
// installed with their bodies, recorded, and removed by the uninstall.
TEST_F(NetworkInstall, FetchedItemsAreInstalledAndUninstalled) {
    const std::vector<Item> items = {
        {"notes.txt", "http:/files/notes.txt", "", Sha256Hex(BodyOf("/files/notes.txt"))},
        {"tool", "http:/files/bin/tool.bin", "bin\\sub", ""},
        {"slow.dat", "http:/slow/slow.dat", "", ""},
    };
    const std::wstring program = Repacked(folder, Configuration(ports, true, false, items, ""));
    ASSERT_FALSE(program.empty());
    const size_t asked = Requests().size();
    EXPECT_EQ(vt::RunProcess(program, L"", kRunMs), kInstallSucceeded) << RunLog(product.Install());
    EXPECT_EQ(Requests().find("/probe/", asked), std::string::npos) << "no probe without an address";

    EXPECT_EQ(vt::ReadFileBytes(product.Install(L"notes.txt")), BodyOf("/files/notes.txt"));
    EXPECT_EQ(vt::ReadFileBytes(product.Install(L"bin\\sub\\tool.bin")), BodyOf("/files/bin/tool.bin"))
        << "the name takes the address's extension";
    EXPECT_EQ(vt::ReadFileBytes(product.Install(L"slow.dat")).size(), static_cast<size_t>(kSlowBytes));
    EXPECT_TRUE(vt::PathExists(product.Install(L"app\\data.txt"))) << "the package's own files as usual";
    const std::string log = RunLog(product.Install());
    EXPECT_NE(log.find("Install Transactions Network Download: ON"), std::string::npos) << log;

    EXPECT_EQ(product.Uninstall(), kUninstalled);
    EXPECT_FALSE(vt::PathExists(product.Install(L"notes.txt")));
    EXPECT_FALSE(vt::PathExists(product.Install(L"bin\\sub\\tool.bin")));
    EXPECT_FALSE(vt::PathExists(product.Install(L"slow.dat")));
}

std::wstring UserAppData() {
    wchar_t path[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path);
    return path;
}

// Items with other bases: one to the user's application data (base "8",
// the folder code of 0x40 one below it), one to a full path (base "1"). They
// go to their folders, are listed in the log and go with the uninstall; a
// failed item with DownLoadError_Through set leaves nothing there.
TEST_F(NetworkInstall, ItemsSentToOtherFoldersAreInstalledAndUninstalled) {
    const std::wstring data = UserAppData() + L"\\Vantor Net Data";
    const std::wstring whole = L"C:\\Vantor Net Elsewhere";
    vt::RemoveTree(data);
    vt::RemoveTree(whole);
    const std::vector<Item> items = {
        {"sent.txt", "http:/files/sent.txt", "Vantor Net Data", Sha256Hex(BodyOf("/files/sent.txt")), "8"},
        {"whole.txt", "http:/files/whole.txt", vt::ToAnsi(whole), "", "1"},
        {"gone.txt", "http:/missing/gone.txt", vt::ToAnsi(whole), "", "1"},
    };
    const std::string ini = Configuration(ports, true, true, items, "");
    const std::wstring program = Repacked(folder, ini);
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(vt::RunProcess(program, L"", kRunMs), kInstallSucceeded) << RunLog(product.Install());
    const std::string log = RunLog(product.Install());
    EXPECT_EQ(vt::ReadFileBytes(data + L"\\sent.txt"), BodyOf("/files/sent.txt")) << log;
    EXPECT_EQ(vt::ReadFileBytes(whole + L"\\whole.txt"), BodyOf("/files/whole.txt")) << log;
    EXPECT_FALSE(vt::PathExists(whole + L"\\gone.txt")) << "a failed item is never installed";
    EXPECT_FALSE(vt::PathExists(product.Install(L"sent.txt")));
    EXPECT_FALSE(vt::PathExists(product.Install(L"netinstabz+000+"))) << "no trace of the subfolder";
    EXPECT_NE(log.find("[F:N-][" + vt::ToAnsi(data + L"\\sent.txt") + "]"), std::string::npos) << log;
    EXPECT_NE(log.find("[F:N-][" + vt::ToAnsi(whole + L"\\whole.txt") + "]"), std::string::npos) << log;

    EXPECT_EQ(product.Uninstall(), kUninstalled);
    EXPECT_FALSE(vt::PathExists(data + L"\\sent.txt"));
    EXPECT_FALSE(vt::PathExists(whole + L"\\whole.txt"));
    EXPECT_FALSE(vt::PathExists(whole)) << "the folder the install made goes with it";

    // A file already at the place goes through the overwrite rule: kept by
    // the one that asks (a silent run keeps it), replaced, and logged so, by
    // InstFileCopyGo.
    ASSERT_TRUE(CreateDirectoryW(whole.c_str(), nullptr));
    ASSERT_TRUE(vt::WriteFileBytes(whole + L"\\whole.txt", "old"));
    EXPECT_EQ(vt::RunProcess(program, L"", kRunMs), kInstallSucceeded) << RunLog(product.Install());
    EXPECT_EQ(vt::ReadFileBytes(whole + L"\\whole.txt"), "old") << RunLog(product.Install());
    std::string replacing = ini;
    const std::string base = "[Vantor-Copy-Base]\r\n";
    replacing.insert(replacing.find(base) + base.size(), "InstFileCopyGo=1\r\n");
    vt::TempFolder second;
    const std::wstring replacer = Repacked(second, replacing);
    ASSERT_FALSE(replacer.empty());
    EXPECT_EQ(vt::RunProcess(replacer, L"", kRunMs), kInstallSucceeded) << RunLog(product.Install());
    const std::string again = RunLog(product.Install());
    EXPECT_EQ(vt::ReadFileBytes(whole + L"\\whole.txt"), BodyOf("/files/whole.txt")) << again;
    EXPECT_NE(again.find("[F:U-][" + vt::ToAnsi(whole + L"\\whole.txt") + "]"), std::string::npos) << again;
    EXPECT_EQ(product.Uninstall(), kUninstalled);
    vt::RemoveTree(data);
    vt::RemoveTree(whole);
}

struct FailureCase {
    const char* label;
    Item bad;
    int result;   // DownloadFile's result in the log line
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class NetworkFailure : public NetworkInstall, public ::testing::WithParamInterface<FailureCase> {};

// With DownLoadError_Through empty the first failing item ends the install
// with 146/501 before anything is installed; with it set the item is
// dropped and the others are installed.
TEST_P(NetworkFailure, FailsTheInstallOrIsDroppedByTheRule) {
    const FailureCase& c = GetParam();
    if (std::string(c.bad.url).rfind("https:", 0) == 0 && ports.Https == 0) {
        GTEST_SKIP() << "openssl is missing: the server has no https port";
    }
    const std::vector<Item> items = {{"first.txt", "http:/files/first.txt", "", ""},
                                     c.bad,
                                     {"third.txt", "http:/files/third.txt", "", ""}};
    const std::string address = Address(ports, c.bad.url);
    const std::string expected = "not fetched from " + address + " ( " + std::to_string(c.result) + " - ";
    {
        SCOPED_TRACE("DownLoadError_Through empty");
        const std::wstring program = Repacked(folder, Configuration(ports, true, false, items, ""));
        ASSERT_FALSE(program.empty());
        const size_t asked = Requests().size();
        EXPECT_EQ(vt::RunProcess(program, L"", kRunMs), kDownloadFailed);
        const std::string log = RunLog(product.Install());
        EXPECT_NE(log.find(expected), std::string::npos) << log;
        EXPECT_NE(log.find("Status Code ( 146 : 501 - "), std::string::npos) << log;
        EXPECT_EQ(Requests().find("/files/third.txt", asked), std::string::npos) << "nothing is fetched after the failure";
        EXPECT_FALSE(vt::PathExists(product.Install(L"first.txt")));
        EXPECT_FALSE(vt::PathExists(product.Install(L"app\\data.txt")));
        EXPECT_FALSE(vt::PathExists(product.Install(vt::FromAnsi(c.bad.name))));
        product.Clean();
    }
    {
        SCOPED_TRACE("DownLoadError_Through set");
        const std::wstring program = Repacked(folder, Configuration(ports, true, true, items, ""));
        ASSERT_FALSE(program.empty());
        EXPECT_EQ(vt::RunProcess(program, L"", kRunMs), kInstallSucceeded);
        const std::string log = RunLog(product.Install());
        EXPECT_NE(log.find(expected), std::string::npos) << log;
        EXPECT_NE(log.find(", dropped"), std::string::npos) << log;
        EXPECT_EQ(vt::ReadFileBytes(product.Install(L"first.txt")), BodyOf("/files/first.txt"));
        EXPECT_EQ(vt::ReadFileBytes(product.Install(L"third.txt")), BodyOf("/files/third.txt"));
        EXPECT_FALSE(vt::PathExists(product.Install(vt::FromAnsi(c.bad.name)))) << "a failed item is never installed";
        EXPECT_EQ(product.Uninstall(), kUninstalled);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Download, NetworkFailure,
    ::testing::Values(
        FailureCase{"ErrorPage", {"gone.txt", "http:/missing/gone.txt", "", ""}, 10},
        FailureCase{"ShortBody", {"cut.txt", "http:/short/cut.txt", "", ""}, 9},
        FailureCase{"NoLength", {"open.txt", "http:/nolength/open.txt", "", ""}, 5},
        FailureCase{"LengthZero", {"void.txt", "http:/empty/void.txt", "", ""}, 6},
        FailureCase{"OtherHash", {"changed.txt", "http:/files/changed.txt", "", Sha256Hex("something else")}, 11},
        FailureCase{"UntrustedCertificate", {"secure.txt", "https:/files/secure.txt", "", ""}, 4}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------- fetched programs

// The probe program of this tree (tests/e2e/fixtures/exec_probe.cpp), which
// the server sends as /served/probe.exe.
std::wstring ProbeProgram() { return vt::ProgramFolder() + L"\\vantor_exec_probe.exe"; }

// One start of the probe: its command line and its current folder.
struct ProbeStart {
    std::string commandLine, folder;
};

std::vector<ProbeStart> ProbeStarts(const std::string& log) {
    std::vector<ProbeStart> starts;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        if (line == "run") starts.emplace_back();
        if (starts.empty()) continue;
        if (line.rfind("commandline=", 0) == 0) starts.back().commandLine = line.substr(12);
        if (line.rfind("folder=", 0) == 0) starts.back().folder = line.substr(7);
    }
    return starts;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

enum class Pin { Right, Other, None };

struct ProgramCase {
    const char* label;
    Pin probeHash;          // NetInst_Sha256 of probe.exe (helper.exe always has the right one)
    bool through;           // DownLoadError_Through
    const char* exec;       // the [Vantor-Exec] keys
    long exitCode;
    std::vector<std::string> runs;   // each start: the end of the program's path, " " and how its parameters begin
    const wchar_t* box;     // the start of the one box, or null for none
    const char* logged;     // a line part of the install log, or null
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.label; }

// Two items, both the probe program: probe.exe below the install folder in
// "tools", helper.exe sent to a whole path. Programs that name them run the
// fetched file from the run's own folder, like any package program; an
// item that failed, or has no hash, is never run and its entry fails.
class NetworkPrograms : public NetworkInstall, public ::testing::WithParamInterface<ProgramCase> {
protected:
    void SetUp() override {
        NetworkInstall::SetUp();
        programLog = logs / L"programs.txt";
        SetEnvironmentVariableW(L"VT_EXEC_LOG", programLog.c_str());
        vt::RemoveTree(kWholeFolder);
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"VT_EXEC_LOG", nullptr);
        vt::RemoveTree(kWholeFolder);
    }
    static constexpr const wchar_t* kWholeFolder = L"C:\\Vantor Net Tools";
    vt::TempFolder logs;
    std::wstring programLog;
};

TEST_P(NetworkPrograms, FetchedProgramsRunOnlyWhenFetchedAndPinned) {
    const ProgramCase& c = GetParam();
    const std::string probe = vt::ReadFileBytes(ProbeProgram());
    ASSERT_FALSE(probe.empty()) << "the probe program is built beside the tests";
    const std::string right = Sha256Hex(probe);
    const std::string probeHash = c.probeHash == Pin::Right ? right : c.probeHash == Pin::Other ? Sha256Hex("other") : "";
    const std::vector<Item> items = {{"probe.exe", "http:/served/probe.exe", "tools", probeHash},
                                     {"helper.exe", "http:/served/probe.exe", vt::ToAnsi(kWholeFolder), right, "1"}};
    std::string ini = Configuration(ports, true, c.through, items, "");
    // Boxes on, to read them: the run answers them itself after a while, the
    // test at once.
    const std::string popups = "InstOptSilentErrPop=1\r\n";
    ini.erase(ini.find(popups), popups.size());
    ini += std::string("\r\n[Vantor-Exec]\r\n") + c.exec;
    const std::wstring program = Repacked(folder, ini);
    ASSERT_FALSE(program.empty());
    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(vt::RunProcessAnsweringBoxes(program, L"", &boxes, IDOK, kRunMs), c.exitCode);
    const std::string log = RunLog(product.Install());

    const std::vector<ProbeStart> starts = ProbeStarts(vt::ReadFileBytes(programLog));
    ASSERT_EQ(starts.size(), c.runs.size()) << vt::ReadFileBytes(programLog) << log;
    for (size_t n = 0; n < starts.size(); ++n) {
        // "\"<work folder>\<placed item>\" <parameters>", in the run's own folder.
        const std::string& line = starts[n].commandLine;
        const size_t close = line.find('"', 1);
        ASSERT_TRUE(line[0] == '"' && close != std::string::npos) << line;
        const std::string path = line.substr(1, close - 1);
        const std::string& expected = c.runs[n];
        const size_t blank = expected.find(' ');
        EXPECT_TRUE(EndsWith(path, expected.substr(0, blank))) << line;
        EXPECT_EQ(line.substr(close + 1).rfind(blank == std::string::npos ? "" : expected.substr(blank), 0), 0u) << line;
        EXPECT_EQ(path.rfind(starts[n].folder + "\\", 0), 0u) << line << " in " << starts[n].folder;
    }
    if (c.box == nullptr) {
        EXPECT_TRUE(boxes.empty()) << vt::ToAnsi(boxes.empty() ? L"" : boxes[0].text);
    } else {
        ASSERT_EQ(boxes.size(), 1u) << log;
        EXPECT_EQ(boxes[0].text.rfind(c.box, 0), 0u) << vt::ToAnsi(boxes[0].text);
    }
    if (c.logged != nullptr) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    if (c.exitCode != kInstallSucceeded) {
        EXPECT_FALSE(vt::PathExists(product.Install(L"app\\data.txt"))) << "nothing installed";
        EXPECT_FALSE(vt::PathExists(product.Install(L"tools\\probe.exe")));
        return;
    }
    // The item is installed as well, with the body that was checked.
    EXPECT_EQ(vt::ReadFileBytes(product.Install(L"tools\\probe.exe")), c.probeHash == Pin::Right ? probe : "");
    EXPECT_EQ(vt::ReadFileBytes(std::wstring(kWholeFolder) + L"\\helper.exe"), probe);
    EXPECT_EQ(product.Uninstall(), kUninstalled);
    EXPECT_FALSE(vt::PathExists(std::wstring(kWholeFolder) + L"\\helper.exe"));
}

INSTANTIATE_TEST_SUITE_P(
    Items, NetworkPrograms,
    ::testing::Values(
        ProgramCase{"RunBeforeAndAfterTheCopy", Pin::Right, false,
                    "ExecCall-Mae00-N=probe.exe/\r\nExecCall-Mae00-P=before copy\r\n"
                    "ExecCall-Ato00-N=HELPER.EXE/any text\r\nExecCall-Ato00-P=after $FILE1$\r\n"
                    "ExecCall-Ato00-F1=readme.txt\r\nExecCall-Ato00-E=1\r\nExecCall-Ato00-S=0\r\n",
                    kInstallSucceeded,
                    {".Scall\\tools\\probe.exe before copy", "\\Emp002helper.exe after  \""},
                    nullptr, "program 1 after the copy, HELPER.EXE/any text: netinstabz+000+\\Emp002helper.exe"},
        ProgramCase{"ExitCodeIsCheckedAsForAnyProgram", Pin::Right, false,
                    "ExecCall-Mae00-N=probe.exe/\r\nExecCall-Mae00-P=exit=3\r\n"
                    "ExecCall-Mae00-E=1\r\nExecCall-Mae00-S=0\r\n",
                    kBeforeProgramExitCode, {".Scall\\tools\\probe.exe exit=3"},
                    L"Program 1, which runs before the files are copied, ended with exit code 3.", nullptr},
        ProgramCase{"OtherHashFailsTheInstallBeforeAnyRun", Pin::Other, false,
                    "ExecCall-Mae00-N=probe.exe/\r\n", kDownloadFailed, {},
                    nullptr, "probe.exe not fetched from"},
        ProgramCase{"DroppedItemDoesNotRunAndStopsTheInstall", Pin::Other, true,
                    "ExecCall-Mae00-N=helper.exe/\r\nExecCall-Mae00-P=first\r\n"
                    "ExecCall-Mae01-N=probe.exe/\r\nExecCall-Mae01-P=second\r\n",
                    kBeforeProgramNotStarted, {"\\Emp002helper.exe first"},
                    L"Program 2, which runs before the files are copied, could not be started (result -220, system error 0)",
                    "program 2 before the copy, probe.exe/: its item was not fetched, not run ( 11 )"},
        ProgramCase{"DroppedItemEndsOnlyTheTableAfterTheCopy", Pin::Other, true,
                    "ExecCall-Ato00-N=probe.exe/\r\nExecCall-Ato01-N=helper.exe/\r\n", kInstallSucceeded, {},
                    L"Program 1, which runs after the files are copied, could not be started (result -220, system error 0)",
                    "downloaded item not at hand, not run"},
        ProgramCase{"ItemWithoutHashIsNotRun", Pin::None, false, "ExecCall-Mae00-N=probe.exe/\r\n",
                    kBeforeProgramNotStarted, {},
                    L"Program 1, which runs before the files are copied, could not be started (result -220",
                    "its item has no NetInst_Sha256, not run"}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.label); });

// The top-level window of `process` whose title is the progress dialog's.
HWND ProgressDialog(DWORD process) {
    return vt::WaitForTopWindow(process, kDialogClass, CatalogueText(913).c_str(), 0);
}

class Interactive {
public:
    explicit Interactive(const std::wstring& program) : process_(vt::StartProcess(program, L"")) {}
    ~Interactive() {
        if (process_ == nullptr) return;
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 0xDEAD);
        CloseHandle(process_);
    }
    Interactive(const Interactive&) = delete;
    Interactive& operator=(const Interactive&) = delete;
    DWORD Id() const { return process_ != nullptr ? GetProcessId(process_) : 0; }
    long WaitForExit() const {
        if (WaitForSingleObject(process_, kRunMs) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<long>(code);
    }

private:
    HANDLE process_;
};

// Collects the distinct texts of the progress dialog's two lines until
// `done` holds.
void WatchProgress(DWORD process, std::vector<std::wstring>* line1, std::vector<std::wstring>* line2,
                   const std::function<bool(HWND progress)>& done) {
    vt::WaitUntil(
        [&] {
            HWND progress = ProgressDialog(process);
            if (progress != nullptr) {
                const std::wstring one = vt::ControlText(progress, kLine1);
                const std::wstring two = vt::ControlText(progress, kLine2);
                if (!one.empty() && (line1->empty() || line1->back() != one)) line1->push_back(one);
                if (!two.empty() && (line2->empty() || line2->back() != two)) line2->push_back(two);
            }
            return done(progress);
        },
        kRunMs);
}

bool Seen(const std::vector<std::wstring>& texts, const std::wstring& part) {
    for (const std::wstring& text : texts) {
        if (text.find(part) != std::wstring::npos) return true;
    }
    return false;
}

std::string Joined(const std::vector<std::wstring>& texts) {
    std::string all;
    for (const std::wstring& text : texts) all += vt::ToAnsi(text) + " | ";
    return all;
}

// The announcement comes before the wizard, as two lines; the progress
// dialog shows each item with its number and its kilobytes as they come.
TEST_F(NetworkInstall, AnnouncedThenShownInTheProgressDialog) {
    const std::vector<Item> items = {{"slow.dat", "http:/slow/slow.dat", "", ""},
                                     {"later.dat", "http:/slow/later.dat", "docs", ""}};
    const std::wstring program = Repacked(
        folder, Configuration(ports, false, false, items, "DownLoad_Announce=1\r\nAnnounce_Message=Files come$#from the net\r\n"));
    ASSERT_FALSE(program.empty());
    Interactive run(program);
    ASSERT_NE(run.Id(), 0u);

    HWND box = vt::WaitForTopWindow(run.Id(), kDialogClass, L"Confirm-Message", kWindowMs);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(vt::ControlText(box, vt_small::kBoxTextId), L"Files come\r\nfrom the net");
    EXPECT_EQ(vt::WaitForTopWindow(run.Id(), kDialogClass, kWizardTitle, 0), nullptr) << "the box comes first";
    vt::SaveWindowPicture(box, vt::ScreenshotPath(L"network-announcement"));
    ASSERT_TRUE(vt::PressButton(box, IDOK));

    HWND frame = vt::WaitForTopWindow(run.Id(), kDialogClass, kWizardTitle, kWindowMs);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(vt::PressButton(frame, kNext));
    ASSERT_TRUE(vt::WaitUntil([&] { return vt::ControlText(frame, kHeading) == CatalogueText(1071); }, kWindowMs));
    ASSERT_TRUE(vt::PressButton(frame, kNext));
    std::vector<std::wstring> line1, line2;
    WatchProgress(run.Id(), &line1, &line2,
                  [&](HWND) { return vt::ControlText(frame, kHeading) == CatalogueText(1081); });
    const std::wstring downloading = CatalogueText(318);
    EXPECT_TRUE(Seen(line1, downloading + L" ( 1/2 )")) << Joined(line1);
    EXPECT_TRUE(Seen(line1, downloading + L" ( 2/2 )")) << Joined(line1);
    EXPECT_TRUE(Seen(line2, L" slow.dat  ( ")) << Joined(line2);
    EXPECT_TRUE(Seen(line2, L" later.dat  ( ")) << Joined(line2);
    EXPECT_TRUE(Seen(line2, L"/40 KB )")) << Joined(line2);
    ASSERT_TRUE(vt::PressButton(frame, kCancel));
    EXPECT_EQ(run.WaitForExit(), 1);
    EXPECT_EQ(vt::ReadFileBytes(product.Install(L"slow.dat")).size(), static_cast<size_t>(kSlowBytes));
    EXPECT_EQ(vt::ReadFileBytes(product.Install(L"docs\\later.dat")).size(), static_cast<size_t>(kSlowBytes));
    EXPECT_EQ(product.Uninstall(), kUninstalled);
    EXPECT_FALSE(vt::PathExists(product.Install(L"docs\\later.dat")));
}

// Cancel while the first item comes: the second is never asked for, and
// nothing is installed.
TEST_F(NetworkInstall, CancelStopsBetweenItems) {
    const std::vector<Item> items = {{"slow.dat", "http:/slow/cancel.dat", "", ""},
                                     {"after.txt", "http:/files/after-cancel.txt", "", ""}};
    const std::wstring program = Repacked(folder, Configuration(ports, false, false, items, ""));
    ASSERT_FALSE(program.empty());
    Interactive run(program);
    HWND frame = vt::WaitForTopWindow(run.Id(), kDialogClass, kWizardTitle, kWindowMs);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(vt::PressButton(frame, kNext));
    ASSERT_TRUE(vt::WaitUntil([&] { return vt::ControlText(frame, kHeading) == CatalogueText(1071); }, kWindowMs));
    ASSERT_TRUE(vt::PressButton(frame, kNext));
    HWND progress = nullptr;
    ASSERT_TRUE(vt::WaitUntil([&] {
        progress = ProgressDialog(run.Id());
        return progress != nullptr && vt::ControlText(progress, kLine1).find(L"( 1/2 )") != std::wstring::npos;
    }, kWindowMs));
    ASSERT_TRUE(vt::PressButton(progress, IDCANCEL));
    ASSERT_TRUE(vt::WaitUntil([&] { return vt::ControlText(frame, kHeading) == CatalogueText(316); }, kRunMs))
        << vt::ToAnsi(vt::ControlText(frame, kHeading));
    ASSERT_TRUE(vt::PressButton(frame, kCancel));
    EXPECT_EQ(run.WaitForExit(), 1);
    EXPECT_NE(Requests().find("/slow/cancel.dat"), std::string::npos);
    EXPECT_EQ(Requests().find("/files/after-cancel.txt"), std::string::npos) << "nothing is fetched after the cancel";
    EXPECT_FALSE(vt::PathExists(product.Install(L"slow.dat")));
    EXPECT_FALSE(vt::PathExists(product.Install(L"app\\data.txt")));
}

// A silent run shows no announcement; the probe opens the package's address
// once, and without one nothing is probed.
TEST_F(NetworkInstall, SilentRunAnnouncesNothingAndProbesTheGivenAddress) {
    const std::vector<Item> items = {{"notes.txt", "http:/files/silent.txt", "", ""}};
    const std::string probe = Address(ports, "http:/probe/silent");
    const std::wstring program = Repacked(
        folder, Configuration(ports, true, false, items,
                              "DownLoad_Announce=1\r\nAnnounce_Message=Not in a silent run\r\nNetInstall_Probe=" + probe +
                                  "\r\n"));
    ASSERT_FALSE(program.empty());
    const size_t asked = Requests().size();
    std::vector<std::wstring> windows;
    EXPECT_EQ(vt::RunProcessWatchingWindows(program, L"", &windows, kRunMs), kInstallSucceeded);
    EXPECT_TRUE(windows.empty()) << vt::ToAnsi(windows.empty() ? L"" : windows[0]);
    EXPECT_EQ(vt::ReadFileBytes(product.Install(L"notes.txt")), BodyOf("/files/silent.txt"));
    const std::string requests = Requests().substr(asked);
    EXPECT_EQ(requests.find("/probe/silent\n"), requests.rfind("/probe/silent\n")) << requests;
    EXPECT_NE(requests.find("/probe/silent\n"), std::string::npos) << requests;
    EXPECT_EQ(product.Uninstall(), kUninstalled);
}

}  // namespace
