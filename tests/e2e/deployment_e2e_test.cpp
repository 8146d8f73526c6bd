// What a deployment engineer runs against a packed installer: the
// administrator options and their exit codes, a file in use that waits for
// the next start (3010), a bad option (87), the uninstall entry's quiet
// command, and that a quiet uninstall leaves nothing of the product behind.
// The same program runs under the default prefix and under a Windows 10 one.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <set>
#include <string>
#include <vector>

#include "box_driver.h"
#include "test_support.h"

namespace {

const wchar_t kGuid[] = L"{D3A1E7C0-5B2F-4C8D-9E61-7F0A2B4C6D8E}";
const std::wstring kEntryKey = std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kGuid;
const wchar_t kHeldFile[] = L"zz-held.exe";
const wchar_t kSessionManagerKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingRenamesValue[] = L"PendingFileRenameOperations";
constexpr DWORD kRunTimeoutMs = 120000;

std::wstring ProgramFiles() {
    wchar_t path[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path);
    return path;
}

// Where the uninstaller's remover copy goes: the system's temporary folder.
std::wstring RemoverFolder() {
    wchar_t path[MAX_PATH];
    GetWindowsDirectoryW(path, MAX_PATH);
    return std::wstring(path) + L"\\Temp";
}

std::wstring Installer() { return vt::ProgramFolder() + L"\\packed\\deploy.exe"; }

bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

std::wstring EntryText(const wchar_t* name) {
    wchar_t text[1024] = L"";
    DWORD bytes = sizeof(text) - sizeof(wchar_t);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEntryKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"";
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
        text[0] = L'\0';
    }
    RegCloseKey(key);
    return text;
}

// A REG_DWORD value of the entry; -1 when missing or of another type.
long long EntryNumber(const wchar_t* name) {
    DWORD value = 0;
    DWORD bytes = sizeof(value);
    DWORD type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEntryKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    const LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long long>(value) : -1;
}

std::set<std::wstring> Names(const std::wstring& folder, const std::wstring& pattern = L"*") {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\" + pattern).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.insert(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

// The raw pending-rename value, kept to be put back: a test leaves the
// prefix as it found it.
std::vector<BYTE> ReadPendingRenames(bool* present) {
    std::vector<BYTE> data;
    HKEY key = nullptr;
    *present = false;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return data;
    DWORD bytes = 0;
    DWORD type = 0;
    if (RegQueryValueExW(key, kPendingRenamesValue, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS) {
        data.resize(bytes);
        RegQueryValueExW(key, kPendingRenamesValue, nullptr, &type, data.data(), &bytes);
        *present = true;
    }
    RegCloseKey(key);
    return data;
}

void WritePendingRenames(bool present, const std::vector<BYTE>& data) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    if (present) {
        RegSetValueExW(key, kPendingRenamesValue, 0, REG_MULTI_SZ, data.data(), static_cast<DWORD>(data.size()));
    } else {
        RegDeleteValueW(key, kPendingRenamesValue);
    }
    RegCloseKey(key);
}

// The sources of the pending renames whose target names `target`.
std::vector<std::wstring> RenamesOnto(const std::wstring& target) {
    bool present = false;
    const std::vector<BYTE> data = ReadPendingRenames(&present);
    std::vector<std::wstring> sources;
    const wchar_t* text = reinterpret_cast<const wchar_t*>(data.data());
    const size_t count = data.size() / sizeof(wchar_t);
    size_t at = 0;
    auto next = [&]() {
        std::wstring item;
        while (at < count && text[at] != L'\0') item.push_back(text[at++]);
        ++at;
        return item;
    };
    while (at < count) {
        std::wstring source = next();
        if (source.empty()) break;
        std::wstring destination = next();
        if (!destination.empty() && destination[0] == L'!') destination.erase(0, 1);
        if (destination.size() >= target.size() &&
            CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, destination.c_str() + destination.size() - target.size(),
                           -1, target.c_str(), -1) == CSTR_EQUAL) {
            sources.push_back(source.rfind(L"\\??\\", 0) == 0 ? source.substr(4) : source);
        }
    }
    return sources;
}

// Splits a registered command into its program and its arguments.
void SplitCommand(const std::wstring& command, std::wstring* program, std::wstring* arguments) {
    program->clear();
    arguments->clear();
    if (command.empty() || command[0] != L'"') return;
    const size_t close = command.find(L'"', 1);
    if (close == std::wstring::npos) return;
    *program = command.substr(1, close - 1);
    *arguments = command.substr(close + 1);
    while (!arguments->empty() && (*arguments)[0] == L' ') arguments->erase(0, 1);
}

std::string BoxText(const std::vector<vt::AnsweredBox>& boxes) {
    std::string text;
    for (const vt::AnsweredBox& box : boxes) text += "[" + vt::ToAnsi(box.caption) + "] " + vt::ToAnsi(box.text) + "\n";
    return text;
}

// Runs `program` with its standard output in a file; returns the exit code
// and the text written.
long RunCapturingOutput(const std::wstring& program, const std::wstring& arguments, std::string* output) {
    vt::TempFolder folder;
    const std::wstring outPath = folder / L"out.txt";
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return -1;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::wstring line = L"\"" + program + L"\" " + arguments;
    long result = -1;
    if (CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            result = static_cast<long>(code);
        } else {
            TerminateProcess(process.hProcess, 0xDEAD);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    *output = vt::ReadFileBytes(outPath);
    return result;
}

// Starts `program` as one started from the desktop would be (no console to
// attach to, no standard output) and answers its boxes with OK until it
// ends. Returns its exit code, or -1.
long RunWithoutConsoleAnsweringBoxes(const std::wstring& program, const std::wstring& arguments,
                                     std::vector<vt::AnsweredBox>* boxes) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process = {};
    std::wstring line = L"\"" + program + L"\" " + arguments;
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    CloseHandle(process.hThread);
    long result = -1;
    for (int i = 0; i < 600; ++i) {
        vt::AnswerMessageBoxes(process.dwProcessId, IDOK, boxes);
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            result = static_cast<long>(code);
            break;
        }
    }
    if (result == -1) TerminateProcess(process.hProcess, 0xDEAD);
    CloseHandle(process.hProcess);
    return result;
}

// Waits until `path` is gone, up to `timeoutMs`.
bool WaitUntilGone(const std::wstring& path, DWORD timeoutMs = 30000) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 100) {
        if (!vt::PathExists(path)) return true;
        Sleep(100);
    }
    return !vt::PathExists(path);
}

class Deployment : public ::testing::Test {
protected:
    void SetUp() override {
        custom = L"C:\\Custom Place";
        defaultFolder = ProgramFiles() + L"\\Vantor Deploy";
        data = ProgramFiles() + L"\\QB-Vantor\\" + kGuid;
        logs = L"C:\\logs";
        Clean();
    }
    void TearDown() override { Clean(); }
    void Clean() {
        for (const std::wstring& folder : {custom, defaultFolder, data, logs}) vt::RemoveTree(folder);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEntryKey.c_str());
        // The uninstaller's remover copies, once they have ended: the prefix
        // is left as the test found it.
        for (int i = 0; i < 100; ++i) {
            bool left = false;
            for (const std::wstring& name : Names(RemoverFolder(), L"Vtu*.tmp.exe")) {
                const std::wstring copy = RemoverFolder() + L"\\" + name;
                if (!DeleteFileW(copy.c_str())) left = true;
                DeleteFileW(copy.substr(0, copy.size() - 4).c_str());
            }
            if (!left) break;
            Sleep(100);
        }
    }
    // Nothing of the product anywhere: files, folders, logs, entry.
    void ExpectNothingInstalled(const std::string& why) {
        EXPECT_FALSE(vt::PathExists(custom)) << why;
        EXPECT_FALSE(vt::PathExists(defaultFolder)) << why;
        EXPECT_FALSE(vt::PathExists(data)) << why;
        EXPECT_FALSE(KeyExists(kEntryKey)) << why;
    }
    std::wstring custom, defaultFolder, data, logs;
};

TEST_F(Deployment, QuietInstallIntoAFolderThenQuietUninstallLeavesNothing) {
    const std::wstring log = logs + L"\\x.log";
    std::vector<vt::AnsweredBox> boxes;
    // Option names in any letter case and any order.
    ASSERT_EQ(vt::RunProcessAnsweringBoxes(Installer(), L"/LOG=\"" + log + L"\" /Quiet /dir=\"" + custom + L"\"", &boxes,
                                           IDOK, kRunTimeoutMs),
              0)
        << BoxText(boxes);
    EXPECT_TRUE(boxes.empty()) << BoxText(boxes);
    EXPECT_TRUE(vt::PathExists(custom + L"\\readme.txt"));
    EXPECT_TRUE(vt::PathExists(custom + L"\\app\\main.txt"));
    EXPECT_FALSE(vt::PathExists(defaultFolder)) << "the package's own folder is not used";
    // The log where it was asked for, and the usual copy in the install folder.
    const std::string written = vt::ReadFileBytes(log);
    EXPECT_NE(written.find("Install Folder from the command line: C:\\Custom Place"), std::string::npos) << written;
    EXPECT_NE(written.find("Install Transactions"), std::string::npos) << written;
    EXPECT_TRUE(vt::PathExists(custom + L"\\Vantor.Install.01.Log"));

    // The entry: its quiet command, the size of the installed files, no
    // change or repair, the product's icon.
    EXPECT_EQ(EntryText(L"InstallLocation"), custom);
    const std::wstring quiet = EntryText(L"QuietUninstallString");
    EXPECT_EQ(quiet, L"\"" + data + L"\\vtuninst.exe\" -UnInstall/" + kGuid + L" /quiet");
    EXPECT_EQ(EntryText(L"UninstallString") + L" /quiet", quiet);
    EXPECT_GE(EntryNumber(L"EstimatedSize"), 1);
    EXPECT_LE(EntryNumber(L"EstimatedSize"), 64) << "the fixture's files are a few bytes each";
    EXPECT_EQ(EntryNumber(L"NoModify"), 1);
    EXPECT_EQ(EntryNumber(L"NoRepair"), 1);
    EXPECT_EQ(EntryText(L"DisplayIcon"), data + L"\\vtuninst.ico");
    EXPECT_TRUE(vt::PathExists(data + L"\\vtuninst.ico"));

    // The registered quiet command removes everything without a window.
    std::wstring program, arguments;
    SplitCommand(quiet, &program, &arguments);
    ASSERT_EQ(vt::RunProcessAnsweringBoxes(program, arguments, &boxes, IDOK, kRunTimeoutMs), 0) << BoxText(boxes);
    EXPECT_TRUE(boxes.empty()) << BoxText(boxes);
    EXPECT_FALSE(KeyExists(kEntryKey));
    EXPECT_FALSE(vt::PathExists(custom)) << "the emptied install folder and its log go";
    // The uninstaller itself goes once it has ended, through its copy.
    EXPECT_TRUE(WaitUntilGone(data)) << vt::ToAnsi(data);
    const std::set<std::wstring> removers = Names(RemoverFolder(), L"Vtu*.tmp.exe");

    // The next start of any installer run deletes the remover copies that
    // no longer run.
    for (int i = 0; i < 50 && !Names(RemoverFolder(), L"Vtu*.tmp.exe").empty(); ++i) {
        vt::RunProcess(Installer(), L"/quiet /no-such-option", 60000);
        Sleep(100);
    }
    EXPECT_TRUE(Names(RemoverFolder(), L"Vtu*.tmp.exe").empty()) << removers.size();
    EXPECT_TRUE(Names(RemoverFolder(), L"Vtu*.tmp").empty());
    // The log the engineer asked for is theirs to keep.
    EXPECT_TRUE(vt::PathExists(log));
}

// /passive shows only the progress dialog; no question, nothing to answer.
TEST_F(Deployment, PassiveInstallAndUninstall) {
    ASSERT_EQ(vt::RunProcess(Installer(), L"/passive", kRunTimeoutMs), 0);
    EXPECT_TRUE(vt::PathExists(defaultFolder + L"\\readme.txt"));
    std::wstring program, arguments;
    SplitCommand(EntryText(L"UninstallString"), &program, &arguments);
    ASSERT_EQ(vt::RunProcess(program, arguments + L" /PASSIVE", kRunTimeoutMs), 0);
    EXPECT_FALSE(KeyExists(kEntryKey));
    EXPECT_FALSE(vt::PathExists(defaultFolder));
    EXPECT_TRUE(WaitUntilGone(data));
}

TEST_F(Deployment, UninstallKeepsWhatTheUserAdded) {
    ASSERT_EQ(vt::RunProcess(Installer(), L"/quiet", kRunTimeoutMs), 0);
    ASSERT_TRUE(vt::WriteFileBytes(defaultFolder + L"\\notes.txt", "mine"));
    ASSERT_TRUE(vt::WriteFileBytes(data + L"\\mine.txt", "mine too"));
    std::wstring program, arguments;
    SplitCommand(EntryText(L"QuietUninstallString"), &program, &arguments);
    ASSERT_EQ(vt::RunProcess(program, arguments, kRunTimeoutMs), 0);
    EXPECT_EQ(Names(defaultFolder), std::set<std::wstring>{L"notes.txt"});
    // Only the uninstaller goes from a data folder that holds a user's file.
    for (int i = 0; i < 300 && vt::PathExists(data + L"\\vtuninst.exe"); ++i) Sleep(100);
    EXPECT_TRUE(vt::PathExists(data + L"\\mine.txt"));
    EXPECT_EQ(Names(data), std::set<std::wstring>{L"mine.txt"});
}

TEST_F(Deployment, FileInUseIsReplacedAtTheNextStartAndSaysSo) {
    const std::wstring held = custom + L"\\" + kHeldFile;
    bool renamesPresent = false;
    const std::vector<BYTE> renamesBefore = ReadPendingRenames(&renamesPresent);
    ASSERT_EQ(vt::RunProcess(Installer(), L"/quiet /dir=\"" + custom + L"\"", kRunTimeoutMs), 0);

    // A running copy of the product's program holds its file.
    ASSERT_TRUE(CopyFileW((vt::ProgramFolder() + L"\\vantor_test_helper.exe").c_str(), held.c_str(), FALSE));
    vt::TempFolder folder;
    const std::wstring ready = folder / L"ready";
    HANDLE running = vt::StartProcess(held, L"report \"" + ready + L"\" 60000 0");
    ASSERT_NE(running, nullptr);
    ASSERT_TRUE(vt::WaitForFile(ready));

    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(vt::RunProcessAnsweringBoxes(Installer(), L"/quiet /norestart /dir=\"" + custom + L"\"", &boxes, IDOK,
                                           kRunTimeoutMs),
              3010);
    EXPECT_TRUE(boxes.empty()) << BoxText(boxes);
    const std::vector<std::wstring> sources = RenamesOnto(held);
    EXPECT_EQ(sources.size(), 1u) << "the replacement of the file in use waits for the next start";
    for (const std::wstring& source : sources) EXPECT_TRUE(vt::PathExists(source)) << vt::ToAnsi(source);

    TerminateProcess(running, 0);
    WaitForSingleObject(running, 10000);
    CloseHandle(running);
    WritePendingRenames(renamesPresent, renamesBefore);
    for (const std::wstring& source : sources) vt::RemoveTree(source.substr(0, source.rfind(L'\\')));
}

// A file of the product in use at the uninstall: it goes at the next start,
// which the exit code says; everything else goes now.
TEST_F(Deployment, QuietUninstallWithAFileInUseSaysARestartCompletesIt) {
    const std::wstring held = defaultFolder + L"\\" + kHeldFile;
    bool renamesPresent = false;
    const std::vector<BYTE> renamesBefore = ReadPendingRenames(&renamesPresent);
    ASSERT_EQ(vt::RunProcess(Installer(), L"/quiet", kRunTimeoutMs), 0);
    ASSERT_TRUE(CopyFileW((vt::ProgramFolder() + L"\\vantor_test_helper.exe").c_str(), held.c_str(), FALSE));
    vt::TempFolder folder;
    const std::wstring ready = folder / L"ready";
    HANDLE running = vt::StartProcess(held, L"report \"" + ready + L"\" 60000 0");
    ASSERT_NE(running, nullptr);
    ASSERT_TRUE(vt::WaitForFile(ready));

    std::wstring program, arguments;
    SplitCommand(EntryText(L"QuietUninstallString"), &program, &arguments);
    EXPECT_EQ(vt::RunProcess(program, arguments, kRunTimeoutMs), 3010);
    EXPECT_FALSE(KeyExists(kEntryKey));
    EXPECT_FALSE(vt::PathExists(defaultFolder + L"\\readme.txt"));
    bool present = false;
    const std::vector<BYTE> after = ReadPendingRenames(&present);
    const std::wstring text(reinterpret_cast<const wchar_t*>(after.data()), after.size() / sizeof(wchar_t));
    EXPECT_NE(text.find(kHeldFile), std::wstring::npos) << "the delete of the file in use waits for the next start";

    TerminateProcess(running, 0);
    WaitForSingleObject(running, 10000);
    CloseHandle(running);
    WritePendingRenames(renamesPresent, renamesBefore);
}

TEST_F(Deployment, BadOptionsInstallNothing) {
    struct Case {
        const wchar_t* arguments;
        bool box;   // the options box is shown (and answered)
    } cases[] = {
        {L"/quiet /bogus", false},
        {L"/passive /S", false},
        {L"--help /quiet", false},
        {L"/quiet /dir=", false},                        // an option without its value
        {L"/quiet /dir=\"Q:\\No Such Drive\"", false},    // the folder page's rules
        {L"/quiet /dir=\"C:\\bad|name\"", false},
        {L"/quiet /log=", false},
        {L"/bogus", true},                                // not silent: the box says why
        {L"/D=C:\\X", true},
    };
    for (const Case& c : cases) {
        std::vector<vt::AnsweredBox> boxes;
        EXPECT_EQ(RunWithoutConsoleAnsweringBoxes(Installer(), c.arguments, &boxes), 87) << vt::ToAnsi(c.arguments);
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1u) << vt::ToAnsi(c.arguments) << BoxText(boxes);
            EXPECT_EQ(boxes[0].text.rfind(L"Unknown option or bad value: ", 0), 0u) << BoxText(boxes);
            EXPECT_NE(boxes[0].text.find(L"/quiet"), std::wstring::npos) << BoxText(boxes);
        } else {
            EXPECT_TRUE(boxes.empty()) << vt::ToAnsi(c.arguments) << BoxText(boxes);
        }
        ExpectNothingInstalled(vt::ToAnsi(c.arguments));
    }
}

TEST_F(Deployment, HelpListsTheOptionsAndTheExitCodes) {
    for (const wchar_t* arguments : {L"/?", L"/HELP"}) {
        std::string output;
        EXPECT_EQ(RunCapturingOutput(Installer(), arguments, &output), 0) << vt::ToAnsi(arguments);
        for (const char* part : {"/quiet", "/passive", "/dir=", "/log=", "/norestart", "3010", "1602", "1603", "1618",
                                 "87"}) {
            EXPECT_NE(output.find(part), std::string::npos) << part << "\n" << output;
        }
    }
    ExpectNothingInstalled("help");
}

TEST_F(Deployment, AnotherRunOfTheProductAndACancelledRun) {
    // A running install of the same product holds its claim.
    HANDLE claim = CreateMutexW(nullptr, FALSE, (std::wstring(L"Global\\Vantor.Product.") + kGuid).c_str());
    ASSERT_NE(claim, nullptr);
    EXPECT_EQ(vt::RunProcess(Installer(), L"/quiet", kRunTimeoutMs), 1618);
    CloseHandle(claim);
    ExpectNothingInstalled("another run");

    // The wizard of a run given an option, left through Cancel and Yes.
    std::vector<vt::AnsweredBox> boxes;
    HANDLE process = vt::StartProcess(Installer(), L"/norestart");
    ASSERT_NE(process, nullptr);
    const DWORD processId = GetProcessId(process);
    HWND frame = nullptr;
    for (int i = 0; i < 300 && frame == nullptr; ++i) {
        HWND window = nullptr;
        while ((window = FindWindowExW(nullptr, window, L"#32770", nullptr)) != nullptr) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == processId && IsWindowVisible(window) && GetDlgItem(window, 1033) != nullptr) frame = window;
        }
        if (frame == nullptr) Sleep(100);
    }
    ASSERT_NE(frame, nullptr) << "the wizard did not open";
    PostMessageW(GetDlgItem(frame, 1033), BM_CLICK, 0, 0);
    Sleep(500);
    vt::AnswerMessageBoxes(processId, IDYES, &boxes);
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    EXPECT_EQ(code, 1602u) << BoxText(boxes);
    EXPECT_FALSE(vt::PathExists(defaultFolder + L"\\readme.txt"));
    EXPECT_FALSE(KeyExists(kEntryKey));
}

TEST_F(Deployment, QuietUninstallRefusalIsLoggedAndExits1603) {
    const std::wstring log = logs + L"\\refused.log";
    // No such product is installed: the uninstaller refuses without a box.
    std::vector<vt::AnsweredBox> boxes;
    const std::wstring uninstaller = vt::ProgramFolder() + L"\\packed\\deploy.exe";
    EXPECT_EQ(vt::RunProcessAnsweringBoxes(uninstaller,
                                           std::wstring(L"\"-UnInstall/") + kGuid + L"\" /quiet /log=\"" + log + L"\"",
                                           &boxes, IDOK, kRunTimeoutMs),
              1603);
    EXPECT_TRUE(boxes.empty()) << BoxText(boxes);
    const std::string written = vt::ReadFileBytes(log);
    EXPECT_NE(written.find("UnInstall refused: "), std::string::npos) << written;
    // An uninstaller takes no install folder.
    EXPECT_EQ(vt::RunProcess(uninstaller, std::wstring(L"-UnInstall/") + kGuid + L" /quiet /dir=C:\\X", kRunTimeoutMs),
              87);
    // Without the options the exit code stays what it was.
    boxes.clear();
    EXPECT_EQ(vt::RunProcessAnsweringBoxes(uninstaller, std::wstring(L"-UnInstall/") + kGuid, &boxes, IDOK,
                                           kRunTimeoutMs),
              1);
}

}  // namespace
