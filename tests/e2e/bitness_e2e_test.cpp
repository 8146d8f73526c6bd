// The bitness rules of real packed installers, run as their own processes:
// the hand-over of a 32-bit run to the 64-bit program (two processes, one
// log, the 64-bit places), the user's choice of the edition through the
// "Select Installer" dialog, the refusals, the 32/64-bit file sets, and the
// faults of the hand-over (no 64-bit program, a child that never signals, a
// forged relaunch command line). The 64-bit tree runs the same packages with
// the 64-bit program, which never hands over.
// The registry calls of both views (RegDeleteTreeW, RegDeleteKeyExW) came with Vista.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#include <windows.h>

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "package_edit.h"
#include "test_support.h"
#include "window_driver.h"

namespace {

constexpr DWORD kRunMs = 180000;
constexpr long kHandedOver = 9999;
constexpr long kOnly32Bit = 1001;
constexpr long kOnly64Bit = 1002;
constexpr long kSwitchFailed = 1003;
constexpr long kPrefixRefused = 2001;
constexpr int kBoxTextId = 0xFFFF;
const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kEventName[] = L"Global\\599F13F1-E0B8-1cfc-25BA-656F395B95D0";

#ifdef _WIN64
constexpr bool kSixtyFourBitTree = true;
#else
constexpr bool kSixtyFourBitTree = false;
#endif

// The native program-files folder, where a 64-bit program installs.
std::wstring NativeProgramFiles() {
    wchar_t path[MAX_PATH] = L"";
    const DWORD chars = GetEnvironmentVariableW(L"ProgramW6432", path, MAX_PATH);
    return chars > 0 && chars < MAX_PATH ? std::wstring(path) : vt_e2e::ProgramFiles();
}

std::wstring Packed(const wchar_t* name) { return vt::ProgramFolder() + L"\\packed\\" + name + L".exe"; }

bool KeyExists(const std::wstring& key, REGSAM view) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

std::wstring ValueText(const std::wstring& key, const wchar_t* name, REGSAM view) {
    HKEY handle = nullptr;
    wchar_t data[1024] = L"";
    DWORD bytes = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &handle) != ERROR_SUCCESS) return L"";
    const LONG read = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes);
    RegCloseKey(handle);
    return read == ERROR_SUCCESS && type == REG_SZ ? std::wstring(data) : std::wstring();
}

// Removes a test key of HKLM with everything below it; only keys of the
// tests' own, never a top-level one.
void DeleteKey(const std::wstring& key, REGSAM view) {
    if (key.find(L"Vantor") == std::wstring::npos && key.find(L"{5C0E2B7A") == std::wstring::npos) return;
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS | view, &handle) == ERROR_SUCCESS) {
        RegDeleteTreeW(handle, nullptr);
        RegCloseKey(handle);
    }
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), view, 0);
}

// Names in the temporary folder that look like work items of a run.
std::set<std::wstring> TemporaryWorkNames() {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((vt_e2e::TempFolder() + L"Vnt*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.insert(entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

// Work names that appeared since `before`; the sibling a finished child
// could not delete while it ran is one of them and taken away here.
std::set<std::wstring> NewWorkNames(const std::set<std::wstring>& before) {
    std::set<std::wstring> added;
    for (const std::wstring& name : TemporaryWorkNames()) {
        if (before.count(name) == 0) added.insert(name);
    }
    return added;
}

// A product's places in both program-files folders and both registry views.
class Product {
public:
    Product(const std::wstring& folder, const std::wstring& guid, const std::wstring& valuesKey)
        : folder_(folder), guid_(guid), valuesKey_(valuesKey) {
        Clean();
    }
    ~Product() { Clean(); }
    void Clean() const {
        for (const std::wstring& root : {vt_e2e::ProgramFiles(), NativeProgramFiles()}) {
            vt::RemoveTree(root + L"\\" + folder_);
            vt::RemoveTree(root + L"\\QB-Vantor\\" + guid_);
        }
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            DeleteKey(valuesKey_, view);
            DeleteKey(kUninstallKey + guid_, view);
        }
    }
    std::wstring Folder(const std::wstring& root) const { return root + L"\\" + folder_; }
    std::wstring Entry() const { return kUninstallKey + guid_; }
    const std::wstring& ValuesKey() const { return valuesKey_; }

    // Runs the entry's quiet uninstall command of `view`; its exit code, -1
    // without an entry.
    long Uninstall(REGSAM view) const {
        const std::wstring quiet = ValueText(Entry(), L"QuietUninstallString", view);
        if (quiet.size() < 3 || quiet[0] != L'"') return -1;
        const size_t end = quiet.find(L'"', 1);
        const std::wstring program = quiet.substr(1, end - 1);
        const long code = vt::RunProcess(program, quiet.substr(end + 2), kRunMs);
        // The uninstaller's remover copy takes it away after its end.
        for (int i = 0; i < 300 && vt::PathExists(program); ++i) Sleep(100);
        return code;
    }

private:
    std::wstring folder_, guid_, valuesKey_;
};

// What a run of a process tree saw.
struct TreeRun {
    long ParentExit = -1;
    long ChildExit = -1;        // the relaunched 64-bit program's, -1 when there was none
    std::wstring ChildName;     // its file name
    std::vector<std::wstring> Dialogs;   // titles of the dialogs seen (once each)
    std::vector<std::wstring> Boxes;     // "caption: text" of the message boxes answered
};

// The processes started by `root` and by those, with their parents, and a
// process whose file name is a work item ending with `siblingName`.
std::map<DWORD, DWORD> Descendants(DWORD root, const std::wstring& siblingName, std::map<DWORD, std::wstring>* names) {
    std::map<DWORD, DWORD> tree;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return tree;
    std::map<DWORD, std::pair<DWORD, std::wstring>> all;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        all[entry.th32ProcessID] = {entry.th32ParentProcessID, entry.szExeFile};
    }
    CloseHandle(snapshot);
    std::set<DWORD> members = {root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& process : all) {
            // The relaunched program by its work name as well: a child whose
            // parent has ended may be listed without it.
            const std::wstring& name = process.second.second;
            const bool sibling = !siblingName.empty() && name.size() > siblingName.size() &&
                                 name.compare(0, 3, L"Vnt") == 0 &&
                                 _wcsicmp(name.c_str() + name.size() - siblingName.size(), siblingName.c_str()) == 0;
            if (members.count(process.first) == 0 && (members.count(process.second.first) != 0 || sibling)) {
                members.insert(process.first);
                tree[process.first] = process.second.first;
                (*names)[process.first] = process.second.second;
                grew = true;
            }
        }
    }
    return tree;
}

struct WindowSearch {
    std::set<DWORD> Processes;
    std::vector<HWND> Found;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM argument) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(argument);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t className[32] = L"";
    GetClassNameW(window, className, 32);
    if (search->Processes.count(process) != 0 && IsWindowVisible(window) && lstrcmpW(className, L"#32770") == 0) {
        search->Found.push_back(window);
    }
    return TRUE;
}

// Starts `program` and drives what the tree of processes it starts shows:
// "Select Installer" gets option `option` (1001-1003) and OK, "Change
// Installer" is only pictured, a message box gets Yes or OK. Waits until
// every process of the tree has ended, up to kRunMs.
TreeRun RunTree(const std::wstring& program, const std::wstring& arguments, int option, const std::wstring& shotName) {
    TreeRun run;
    HANDLE parent = vt::StartProcess(program, arguments);
    if (parent == nullptr) return run;
    const DWORD parentId = GetProcessId(parent);
    const std::wstring programName = program.substr(program.rfind(L'\\') + 1);
    std::map<DWORD, HANDLE> open;
    std::set<std::wstring> shot;
    const DWORD start = GetTickCount();
    for (;;) {
        // The parent's end is taken before the look at its children, so a
        // child it started just before is seen.
        const bool parentRunning = WaitForSingleObject(parent, 0) == WAIT_TIMEOUT;
        std::map<DWORD, std::wstring> names;
        for (const auto& process : Descendants(parentId, L"." + programName, &names)) {
            if (open.count(process.first) == 0) {
                open[process.first] = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.first);
            }
            // A process being made may be listed without its name at first.
            const std::wstring& name = names[process.first];
            if (run.ChildName.empty() && name.size() > programName.size() && name.compare(0, 3, L"Vnt") == 0 &&
                _wcsicmp(name.c_str() + name.size() - programName.size(), programName.c_str()) == 0) {
                run.ChildName = name;
                run.ChildExit = process.first;   // the id until its end
            }
        }
        WindowSearch search;
        search.Processes.insert(parentId);
        for (const auto& process : open) search.Processes.insert(process.first);
        EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&search));
        for (HWND window : search.Found) {
            const std::wstring title = vt::WindowText(window);
            if (shot.insert(title).second) run.Dialogs.push_back(title);
            if (title == L"Select Installer") {
                if (!shotName.empty()) vt::SaveWindowPicture(window, vt::ScreenshotPath(shotName + L"-select"));
                vt::PressButton(window, option);
                vt::WaitUntil([&] { return vt::IsControlChecked(window, option); }, 5000);
                vt::PressButton(window, IDOK);
                vt::WaitUntil([&] { return !IsWindow(window); }, 5000);
            } else if (title == L"Change Installer") {
                if (!shotName.empty() && shot.insert(L"shot:" + title).second) {
                    vt::SaveWindowPicture(window, vt::ScreenshotPath(shotName + L"-change"));
                }
            } else if (vt::FindControl(window, kBoxTextId) != nullptr) {
                run.Boxes.push_back(title + L": " + vt::ControlText(window, kBoxTextId));
                if (!vt::PressButton(window, IDYES)) vt::PressButton(window, IDOK);
                vt::WaitUntil([&] { return !IsWindow(window); }, 5000);
            }
        }
        bool running = parentRunning;
        for (const auto& process : open) {
            if (process.second != nullptr && WaitForSingleObject(process.second, 0) == WAIT_TIMEOUT) running = true;
        }
        if (!running) break;
        if (GetTickCount() - start > kRunMs) {
            TerminateProcess(parent, 1);
            for (const auto& process : open) {
                if (process.second != nullptr) TerminateProcess(process.second, 1);
            }
            break;
        }
        Sleep(20);
    }
    DWORD code = 0;
    if (GetExitCodeProcess(parent, &code)) run.ParentExit = static_cast<long>(code);
    if (!run.ChildName.empty()) {
        HANDLE child = open[static_cast<DWORD>(run.ChildExit)];
        run.ChildExit = child != nullptr && GetExitCodeProcess(child, &code) ? static_cast<long>(code) : -1;
    }
    for (const auto& process : open) {
        if (process.second != nullptr) CloseHandle(process.second);
    }
    CloseHandle(parent);
    return run;
}

std::string Joined(const std::vector<std::wstring>& texts) {
    std::string all;
    for (const std::wstring& text : texts) all += vt::ToAnsi(text) + "\n";
    return all;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The log a run that installed nothing keeps in the temporary folder, taken away.
std::string TakeKeptLog() {
    const std::wstring kept = vt_e2e::TempFolder() + L"Vantor.Install.01.Log";
    const std::string text = vt::ReadFileBytes(kept);
    DeleteFileW(kept.c_str());
    return text;
}

const wchar_t kAutoGuid[] = L"{5C0E2B7A-8D41-4F3B-A6E9-2B7D01C4E5A1}";
const wchar_t kUserGuid[] = L"{5C0E2B7A-8D41-4F3B-A6E9-2B7D01C4E5A2}";
const wchar_t kOnly32Guid[] = L"{5C0E2B7A-8D41-4F3B-A6E9-2B7D01C4E5A3}";

// --- the automatic rule -----------------------------------------------------------------

// A 32-bit start on 64-bit Windows hands the run to the 64-bit program: the
// parent ends with 9999 once the child has signalled, and the child installs
// the 64-bit edition into the native places; its alternate set replaces the
// package's 32-bit file of the same name. Uninstall takes everything again.
TEST(BitnessHandOver, AutomaticRuleInstallsTheSixtyFourBitEditionInItsPlaces) {
    Product product(L"Vantor Bitness", kAutoGuid, L"Software\\Vantor Tests\\Bitness");
    const std::set<std::wstring> workBefore = TemporaryWorkNames();
    const TreeRun run = RunTree(Packed(L"bitness_auto"), L"", 0, L"");
    EXPECT_EQ(run.Dialogs, std::vector<std::wstring>{}) << "a fully silent run shows nothing";
    if (kSixtyFourBitTree) {
        EXPECT_EQ(run.ParentExit, 1) << "the 64-bit program installs itself";
        EXPECT_TRUE(run.ChildName.empty()) << vt::ToAnsi(run.ChildName);
    } else {
        EXPECT_EQ(run.ParentExit, kHandedOver);
        ASSERT_FALSE(run.ChildName.empty()) << "the 64-bit program ran as the parent's child";
        EXPECT_EQ(run.ChildExit, 1) << "the run's status is the child's";
    }

    const std::wstring native = product.Folder(NativeProgramFiles());
    EXPECT_EQ(vt::ReadFileBytes(native + L"\\bin\\tool.txt"), "64-bit tool\r\n") << "the 64-bit set's file";
    EXPECT_EQ(vt::ReadFileBytes(native + L"\\bin\\common.txt"), "the same in both\r\n");
    EXPECT_FALSE(vt::PathExists(native + L"\\File3264Setup64")) << "the set folder is not installed";
    EXPECT_FALSE(vt::PathExists(native + L"\\bin\\tool64.txt"));
    if (!kSixtyFourBitTree) {
        EXPECT_FALSE(vt::PathExists(product.Folder(vt_e2e::ProgramFiles()))) << "nothing in the 32-bit folder";
    }
    EXPECT_EQ(ValueText(product.ValuesKey(), L"Edition", KEY_WOW64_64KEY), L"installed");
    EXPECT_FALSE(KeyExists(product.ValuesKey(), KEY_WOW64_32KEY)) << "no value in the 32-bit view";
    EXPECT_TRUE(KeyExists(product.Entry(), KEY_WOW64_64KEY)) << "the uninstall entry in the 64-bit view";
    EXPECT_FALSE(KeyExists(product.Entry(), KEY_WOW64_32KEY));

    // One log, continued by the child: one start and one finish banner.
    const std::string log = vt::ReadFileBytes(native + L"\\Vantor.Install.01.Log");
    EXPECT_EQ(Count(log, "Install Transactions  Finish"), 1u) << log;
    if (!kSixtyFourBitTree) {
        EXPECT_EQ(Count(log, "Installer Switching: 64bit module starts OK"), 1u) << log;
        EXPECT_EQ(Count(log, "Unsupported Feature"), 0u) << log;
        EXPECT_NE(log.find("Install ProductName: Vantor Bitness"), std::string::npos) << log;
    }

    // The work items of the run are gone; the child's own program, which
    // could not delete itself while it ran, goes with the next run's clean-up.
    std::set<std::wstring> left = NewWorkNames(workBefore);
    if (!run.ChildName.empty()) {
        EXPECT_EQ(left, std::set<std::wstring>{run.ChildName});
        DeleteFileW((vt_e2e::TempFolder() + run.ChildName).c_str());
    } else {
        EXPECT_EQ(left, std::set<std::wstring>{});
    }

    EXPECT_EQ(product.Uninstall(KEY_WOW64_64KEY), 0);
    EXPECT_FALSE(vt::PathExists(native + L"\\bin\\tool.txt"));
    EXPECT_FALSE(vt::PathExists(native + L"\\bin\\common.txt"));
    EXPECT_FALSE(KeyExists(product.ValuesKey(), KEY_WOW64_64KEY));
    EXPECT_FALSE(KeyExists(product.Entry(), KEY_WOW64_64KEY));
    EXPECT_FALSE(vt::PathExists(NativeProgramFiles() + L"\\QB-Vantor\\" + kAutoGuid + L"\\vtuninst.exe"));
}

// --- the user's choice ------------------------------------------------------------------

struct ChoiceCase {
    const char* label;
    int option;           // radio button of "Select Installer"; 0: a fully silent run
    const char* tool;     // bin\tool.txt as installed
    bool bothSets;        // the 64-bit set installed beside, renamed
    bool switchesIn32;    // the 32-bit program hands over
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.label; }

class BitnessUserChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(BitnessUserChoice, EachAnswerInstallsItsEdition) {
    const ChoiceCase& c = GetParam();
    Product product(L"Vantor Bitness User", kUserGuid, L"Software\\Vantor Tests\\Bitness User");
    vt::TempFolder folder;
    std::wstring program = Packed(L"bitness_user");
    if (c.option == 0) {
        program = folder / L"bitness_user_silent.exe";
        std::string ini = vt::ReadFileBytes(vt_e2e::SourceFile(L"tests/fixtures/packages/bitness_user/Setup.ini"));
        ini.replace(ini.find("InstOptSilentMode=1"), 19, "InstOptSilentFull=1");
        ASSERT_TRUE(CopyFileW(Packed(L"bitness_user").c_str(), program.c_str(), FALSE));
        // The default edition is the main set's, which this program installs
        // itself; the carried 64-bit program (whose parameter block would be
        // found beside this one's) is not needed.
        ASSERT_TRUE(vt::ReplaceItem(program, 520, "unused"));
        ASSERT_TRUE(vt::ReplaceConfiguration(program, ini));
    }
    const TreeRun run = RunTree(program, L"", c.option, c.option == 0 ? L"" : L"bitness-" + vt::FromAnsi(c.label));
    const bool switched = c.switchesIn32 && !kSixtyFourBitTree;
    if (c.option == 0) {
        EXPECT_EQ(run.Dialogs, std::vector<std::wstring>{}) << "the package's default, without a dialog";
    } else {
        ASSERT_FALSE(run.Dialogs.empty());
        EXPECT_EQ(run.Dialogs[0], L"Select Installer") << Joined(run.Dialogs);
        EXPECT_EQ(run.Boxes.size(), 2u) << "the start and the end box of the silent run\n" << Joined(run.Boxes);
    }
    EXPECT_EQ(run.ParentExit, switched ? kHandedOver : 1) << Joined(run.Boxes);
    EXPECT_EQ(!run.ChildName.empty(), switched);
    if (switched) {
        EXPECT_EQ(run.ChildExit, 1);
    }

    const std::wstring root = switched ? NativeProgramFiles() : vt_e2e::ProgramFiles();
    const std::wstring installed = product.Folder(root);
    EXPECT_EQ(vt::ReadFileBytes(installed + L"\\bin\\tool.txt"), c.tool);
    EXPECT_EQ(vt::ReadFileBytes(installed + L"\\bin\\common.txt"), "the same in both\r\n");
    if (c.bothSets) {
        EXPECT_EQ(vt::ReadFileBytes(installed + L"\\File3264Setup64\\bin\\tool64.txt"), "64-bit tool\r\n")
            << "both editions: the 64-bit set beside, renamed by its table\n"
            << vt::ReadFileBytes(installed + L"\\Vantor.Install.01.Log");
        EXPECT_FALSE(vt::PathExists(installed + L"\\File3264Setup64\\bin\\tool.txt"));
    } else {
        EXPECT_FALSE(vt::PathExists(installed + L"\\File3264Setup64"));
    }
    const REGSAM view = switched || kSixtyFourBitTree ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    EXPECT_EQ(ValueText(product.ValuesKey(), L"Edition", view), L"installed");
    if (!run.ChildName.empty()) DeleteFileW((vt_e2e::TempFolder() + run.ChildName).c_str());
    EXPECT_EQ(product.Uninstall(view), 0);
    EXPECT_FALSE(vt::PathExists(installed + L"\\bin\\tool.txt"));
    EXPECT_FALSE(KeyExists(product.Entry(), view));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BitnessUserChoice,
    ::testing::Values(ChoiceCase{"ThirtyTwoBit", 1001, "32-bit tool\r\n", false, false},
                      ChoiceCase{"SixtyFourBit", 1002, "64-bit tool\r\n", false, true},
                      ChoiceCase{"Both", 1003, "32-bit tool\r\n", true, false},
                      ChoiceCase{"SilentTakesTheMainSet", 0, "32-bit tool\r\n", false, false}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.label); });

// --- refusals ---------------------------------------------------------------------------

// "32-bit Windows only" on this 64-bit Windows: the 32-bit program refuses
// with 1001, told in a box when the package asks, quietly otherwise; the
// 64-bit program runs (the WOW64 query answers no for it). The 64-bit-only
// rule on 32-bit Windows needs a 32-bit-only system, which the unit tests of
// the decision cover.
TEST(BitnessRefusal, ThirtyTwoBitOnlyOnSixtyFourBitWindows) {
    Product product(L"Vantor Bitness Only32", kOnly32Guid, L"Software\\Vantor Tests\\Bitness Only32");
    vt::TempFolder folder;
    const std::wstring quiet = folder / L"only32_quiet.exe";
    std::string ini = vt::ReadFileBytes(vt_e2e::SourceFile(L"tests/fixtures/packages/bitness_only32/Setup.ini"));
    ini.replace(ini.find("Install3264Message=1"), 20, "Install3264Message=0");
    ini.replace(ini.find("InstOptSilentMode=1"), 19, "InstOptSilentFull=1");
    ASSERT_TRUE(CopyFileW(Packed(L"bitness_only32").c_str(), quiet.c_str(), FALSE));
    ASSERT_TRUE(vt::ReplaceConfiguration(quiet, ini));

    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "told" : "quiet");
        TakeKeptLog();
        const TreeRun run = RunTree(told ? Packed(L"bitness_only32") : quiet, L"", 0, L"");
        const std::string log = TakeKeptLog();
        if (kSixtyFourBitTree) {
            EXPECT_EQ(run.ParentExit, 1);
            EXPECT_TRUE(vt::PathExists(product.Folder(vt_e2e::ProgramFiles()) + L"\\data.txt"));
            product.Clean();
            continue;
        }
        EXPECT_EQ(run.ParentExit, kOnly32Bit);
        EXPECT_FALSE(vt::PathExists(product.Folder(vt_e2e::ProgramFiles()))) << "nothing installed";
        EXPECT_FALSE(vt::PathExists(product.Folder(NativeProgramFiles())));
        if (told) {
            ASSERT_EQ(run.Boxes.size(), 1u) << Joined(run.Boxes);
            EXPECT_EQ(run.Boxes[0],
                      L"Error-Message: This product is for 32-bit Windows only and cannot be installed on 64-bit "
                      L"Windows.");
        } else {
            EXPECT_EQ(run.Boxes, std::vector<std::wstring>{});
        }
        EXPECT_NE(log.find("Install OS Unmatched: Installer 32bit, OS 64bit"), std::string::npos) << log;
    }
}

// "64-bit Windows only" on a Windows without WOW64 (bitness_tests_arch32 runs
// this in a 32-bit-only prefix): the 32-bit program refuses with 1002 and
// its box, and installs nothing.
TEST(BitnessRefusal, SixtyFourBitOnlyOnThirtyTwoBitWindows) {
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    if (kSixtyFourBitTree || wow64) GTEST_SKIP() << "needs a 32-bit-only Windows (bitness_tests_arch32)";
    Product product(L"Vantor Bitness Only32", kOnly32Guid, L"Software\\Vantor Tests\\Bitness Only32");
    vt::TempFolder folder;
    const std::wstring only64 = folder / L"only64.exe";
    std::string ini = vt::ReadFileBytes(vt_e2e::SourceFile(L"tests/fixtures/packages/bitness_only32/Setup.ini"));
    ini.replace(ini.find("Install3284Type=1"), 17, "Install3284Type=2");
    ASSERT_TRUE(CopyFileW(Packed(L"bitness_only32").c_str(), only64.c_str(), FALSE));
    ASSERT_TRUE(vt::ReplaceConfiguration(only64, ini));

    TakeKeptLog();
    const TreeRun run = RunTree(only64, L"", 0, L"");
    const std::string log = TakeKeptLog();
    EXPECT_EQ(run.ParentExit, kOnly64Bit);
    EXPECT_FALSE(vt::PathExists(product.Folder(vt_e2e::ProgramFiles()))) << "nothing installed";
    ASSERT_EQ(run.Boxes.size(), 1u) << Joined(run.Boxes);
    EXPECT_EQ(run.Boxes[0],
              L"Error-Message: This product is for 64-bit Windows only and cannot be installed on 32-bit Windows.");
    EXPECT_NE(log.find("Install OS Unmatched: Installer 64bit, OS 32bit"), std::string::npos) << log;
}

// --- faults of the hand-over ------------------------------------------------------------

struct FaultCase {
    const char* label;
    const char* standin;   // VANTOR_SIBLING_STANDIN of the stand-in carried as item 520; null: no stand-in
    const char* item;      // without a stand-in: the bytes carried as item 520
    bool longName;         // the program's name leaves no room for the sibling's work name
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

class HandOverFault : public ::testing::TestWithParam<FaultCase> {};

// Each fault ends the parent with 1003 and a log line, installs nothing and
// leaves no work item: the written sibling is deleted, and a child that
// never signals is ended by its parent.
TEST_P(HandOverFault, EndsWithItsStatusAndLeavesNothing) {
    if (kSixtyFourBitTree) GTEST_SKIP() << "the 64-bit program never hands over";
    const FaultCase& c = GetParam();
    Product product(L"Vantor Bitness", kAutoGuid, L"Software\\Vantor Tests\\Bitness");
    vt::TempFolder folder;
    const std::wstring shortFolder = L"C:\\vbt";
    std::wstring program = folder / L"bitness_fault.exe";
    if (c.longName) {
        // The work prefix, ".", the name: one character more than a path holds.
        const size_t nameChars = 280 - (vt_e2e::TempFolder().size() + std::wstring(L"Vnt1234.tmp.").size()) + 1;
        CreateDirectoryW(shortFolder.c_str(), nullptr);
        program = shortFolder + L"\\" + std::wstring(nameChars - 4, L'n') + L".exe";
        ASSERT_LT(program.size(), 259u);
    }
    const std::wstring record = folder / L"command-line.txt";
    ASSERT_TRUE(CopyFileW(Packed(L"bitness_auto").c_str(), program.c_str(), FALSE));
    if (c.standin != nullptr || c.item != nullptr) {
        ASSERT_TRUE(vt::ReplaceItem(program, 520,
                                    c.standin == nullptr ? std::string(c.item)
                                                         : vt::ReadFileBytes(vt::ProgramFolder() + L"\\sibling_standin.exe")));
    }
    SetEnvironmentVariableW(L"VANTOR_SIBLING_STANDIN", c.standin == nullptr ? nullptr : vt::FromAnsi(c.standin).c_str());
    SetEnvironmentVariableW(L"VANTOR_SIBLING_RECORD", record.c_str());
    TakeKeptLog();
    const std::set<std::wstring> workBefore = TemporaryWorkNames();
    const TreeRun run = RunTree(program, L"", 0, L"");
    SetEnvironmentVariableW(L"VANTOR_SIBLING_STANDIN", nullptr);
    SetEnvironmentVariableW(L"VANTOR_SIBLING_RECORD", nullptr);
    const std::string log = TakeKeptLog();

    EXPECT_EQ(run.ParentExit, kSwitchFailed);
    if (c.standin != nullptr) {
        // The child got the relaunch command line: the parent's choice, its
        // work prefix in the temporary folder and the disk need.
        const std::string line = vt::ToAnsi(std::wstring(
            reinterpret_cast<const wchar_t*>(vt::ReadFileBytes(record).c_str()), vt::ReadFileBytes(record).size() / 2));
        const std::string prefix = "INST-RELOAD 3 1 9 " + vt::ToAnsi(vt_e2e::TempFolder()) + "Vnt";
        EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        const size_t slash = line.find('/', 18);
        ASSERT_NE(slash, std::string::npos) << line;
        EXPECT_EQ(line.substr(slash, 2), "/ ");
        EXPECT_EQ(line.find_first_not_of("0123456789", slash + 2), slash + 14) << line;
    }
    EXPECT_FALSE(vt::PathExists(product.Folder(vt_e2e::ProgramFiles()))) << "nothing installed";
    EXPECT_FALSE(vt::PathExists(product.Folder(NativeProgramFiles())));
    EXPECT_FALSE(KeyExists(product.Entry(), KEY_WOW64_64KEY));
    EXPECT_EQ(NewWorkNames(workBefore), std::set<std::wstring>{}) << "no work item and no sibling left";
    EXPECT_NE(log.find("Installer Switching: 64bit module starts NG"), std::string::npos) << log;
    EXPECT_NE(log.find("Initialize Error: Status Code ( 1003 - "), std::string::npos) << log;
    if (c.longName) {
        DeleteFileW(program.c_str());
        RemoveDirectoryW(shortFolder.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, HandOverFault,
                         ::testing::Values(FaultCase{"NoRoomForTheSibling", nullptr, nullptr, true},
                                           FaultCase{"SiblingIsNoProgram", nullptr, "MZ no program", false},
                                           FaultCase{"ChildEndsWithoutSignalling", "7", nullptr, false},
                                           FaultCase{"ChildRefusesTheCommandLine", "2001", nullptr, false},
                                           FaultCase{"ChildNeverSignals", "hang", nullptr, false}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

// A relaunch command line that names a work prefix this run's parent did not
// write the program beside is refused with 2001, before the child signals
// and before anything is read from there: a folder elsewhere, and a prefix
// file of the temporary folder that another run could have left.
TEST(HandOverFault, ForgedRelaunchLineIsRefused) {
    Product product(L"Vantor Option Ask", L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E104}",
                    L"Software\\Vantor Tests\\None");
    vt::TempFolder folder;
    const std::string ini = vt::ReadFileBytes(vt_e2e::SourceFile(L"tests/fixtures/packages/option_ask/Setup.ini"));
    const std::wstring elsewhere = folder / L"Vnt1F2E.tmp";
    const std::wstring inTemp = vt_e2e::TempFolder() + L"Vnt9C3B.tmp";
    for (const std::wstring& prefix : {elsewhere, inTemp}) {
        ASSERT_TRUE(vt::WriteFileBytes(prefix, ""));
        ASSERT_TRUE(vt::WriteFileBytes(prefix + L".Setup.ini", ini));
    }
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kEventName);
    ASSERT_NE(event, nullptr);
    for (const std::wstring& prefix : {elsewhere, inTemp}) {
        SCOPED_TRACE(vt::ToAnsi(prefix));
        const std::wstring line = L"INST-RELOAD 3 1 9 " + prefix + L"/ 000000005120 " + prefix + L".log";
        const std::set<std::wstring> workBefore = TemporaryWorkNames();
        EXPECT_EQ(vt::RunProcess(Packed(L"option_ask"), line, kRunMs), kPrefixRefused);
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child never signalled";
        EXPECT_FALSE(vt::PathExists(product.Folder(vt_e2e::ProgramFiles()))) << "nothing installed";
        EXPECT_FALSE(vt::PathExists(prefix + L".log")) << "no log written there";
        EXPECT_EQ(vt::ReadFileBytes(prefix + L".Setup.ini"), ini) << "the files there are left as they were";
        EXPECT_EQ(NewWorkNames(workBefore), std::set<std::wstring>{});
    }
    CloseHandle(event);
    for (const std::wstring& prefix : {elsewhere, inTemp}) {
        DeleteFileW((prefix + L".Setup.ini").c_str());
        DeleteFileW(prefix.c_str());
    }
}

}  // namespace
