// The package's own code and the files it sends outside the install folder,
// run by the real packed installer: its extension DLLs (our test extension,
// carried as items 511-514 and as a component file of the payload) at every
// point of the install, the copy hook, component registration, the programs
// run before and after the copy (our probe program, which records how it was
// started), and files sent to special folders and whole paths. Every failure
// of these leaves nothing of the package behind.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <sstream>
#include <string>
#include <vector>

#include "box_driver.h"
#include "e2e_support.h"
#include "package_edit.h"
#include "test_support.h"

namespace {

// Bounds one run of the installer or of the uninstall driver, including the boxes that are
// answered on the way.
constexpr DWORD kRunTimeoutMs = 120000;
constexpr long kInstallSucceeded = 1;
// Names the data folder and the uninstall key, and is the argument of the uninstall driver. Config
// writes the same constant, so the cleanup matches what a run leaves.
const wchar_t kGuid[] = L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E1A0}";
// Below HKEY_CURRENT_USER; the component test reads its Component value to see whether the
// registration took place.
const wchar_t kRegistrationKey[] = L"Software\\VantorTests\\Registration";
// The same path stands as plain text in the configurations below. Both must change together, or
// Clean would leave those files behind.
const wchar_t kOutsideRoot[] = L"C:\\VantorExtTest";

using vt_e2e::ProgramFiles;

// Without an access token the folder is that of the current user, the account under which the
// tests start the installer.
std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

// Splits at line feeds and takes one carriage return off each end, so files with either kind of
// line ending compare alike. Empty lines stay in the result; a line break at the end of the text
// adds no further line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Empty fields count, so the number of fields is the number of bars plus one: a||b gives three
// fields, and an empty line gives one empty field.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t bar = line.find('|', start);
        fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return fields;
        start = bar + 1;
    }
}

// One start of the probe program: its "key=value" lines.
struct ProbeRun {
    // Kept as text just as the probe wrote it. A key missing from the record leaves its member
    // empty.
    std::string commandLine, folder, title, console;
    std::vector<std::string> files;   // "path|first line"
};

// Turns the record of the probe into one entry for each start, in the order of the starts, which
// lets the tests check both how often and in which order programs ran.
std::vector<ProbeRun> ProbeRuns(const std::string& text) {
    std::vector<ProbeRun> runs;
    for (const std::string& line : Lines(text)) {
        if (line == "run") {
            runs.emplace_back();
            continue;
        }
        // Lines before the first run marker belong to no start, and runs.back() must not be called
        // on an empty vector.
        if (runs.empty()) continue;
        ProbeRun& run = runs.back();
        // Only the first equals sign separates key and value. A command line that itself contains
        // sleep=1500 therefore stays whole.
        const size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        // Without an equals sign the key is the whole line and the value is empty. The test for
        // npos is needed, because npos + 1 wraps to 0 and would return the line itself as its
        // value.
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (key == "commandline") run.commandLine = value;
        if (key == "folder") run.folder = value;
        if (key == "title") run.title = value;
        if (key == "console") run.console = value;
        // The one key that may occur several times in a start, once for each file, so its values
        // are collected and not overwritten.
        if (key == "file") run.files.push_back(value);
    }
    return runs;
}

// The lengths are compared first, because the subtraction of sizes would wrap around for a text
// shorter than its tail.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The configuration of a test run: a fully silent install of the fixture
// that registers its uninstall entry, with `sections` added as they stand.
std::string Config(const std::string& sections, const std::string& initKeys = "") {
    // The given keys go inside [Vantor-Init], while the sections come last, so a test can append
    // further keys to the section it ended with. One test replaces the text InstFileCopyGo=1 in
    // the result, so that key must stay in this spelling.
    return "[Vantor-Init]\r\nInstPgmName=Vantor Extensions\r\nInstallGUID=" + vt::ToAnsi(kGuid) +
           "\r\nInstOptSilentFull=1\r\nInstOptLogfile=1\r\nInstOsVer=111111111111111111111111\r\n" + initKeys +
           "\r\n[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=Vantor Extensions\r\nInstFileCopyGo=1\r\n"
           "\r\n[Vantor-UnInstall]\r\nUnInstallSetup=1\r\n\r\n" +
           sections;
}

// [Vantor-Opt-Call] naming the function of each extension DLL that is used
// (null: that DLL is not used).
std::string Extensions(const char* first, const char* second, const char* third, const char* fourth) {
    // The position of an argument decides the number in the keys. With only the third one set to
    // CopyHook, the section holds InstallExtDllName03=vtext.dll and InstallExtDllFunc03=CopyHook;
    // the numbers left out are not closed up.
    std::string section = "[Vantor-Opt-Call]\r\n";
    const char* functions[4] = {first, second, third, fourth};
    for (int n = 0; n < 4; ++n) {
        if (functions[n] == nullptr) continue;
        const std::string number = "0" + std::to_string(n + 1);
        section += "InstallExtDllName" + number + "=vtext.dll\r\nInstallExtDllFunc" + number + "=" + functions[n] + "\r\n";
    }
    return section + "\r\n";
}

// Shared ground of the tests that use this configuration: the folders an install may touch, two
// record files written by the extension and the probe, and the boxes of the last run. GoogleTest
// creates a new object for each test, so the temporary folders are new each time.
class ExtensionRun : public ::testing::Test {
protected:
    void SetUp() override {
        install = ProgramFiles() + L"\\Vantor Extensions";
        data = ProgramFiles() + L"\\QB-Vantor\\" + kGuid;
        appData = ShellFolder(CSIDL_APPDATA) + L"\\Vantor Ext Test";
        commonAppData = ShellFolder(CSIDL_COMMON_APPDATA) + L"\\Vantor Ext Test";
        extensionLog = logs / L"extension.txt";
        programLog = logs / L"programs.txt";
        // Child processes inherit these variables. That is how the paths reach the extension
        // inside the installer and the probe started by it, so they must be set before Run.
        SetEnvironmentVariableW(L"VT_EXTENSION_LOG", extensionLog.c_str());
        SetEnvironmentVariableW(L"VT_EXEC_LOG", programLog.c_str());
        // Must come after the assignments above, since it deletes by these paths. Cleaning here as
        // well as at the end removes what an aborted test run left.
        Clean();
    }
    void TearDown() override {
        Clean();
        SetEnvironmentVariableW(L"VT_EXTENSION_LOG", nullptr);
        SetEnvironmentVariableW(L"VT_EXEC_LOG", nullptr);
    }
    // The results of the deletions are ignored on purpose, because in most tests part of these
    // places does not exist.
    void Clean() {
        vt::RemoveTree(install);
        vt::RemoveTree(data);
        vt::RemoveTree(appData);
        vt::RemoveTree(commonAppData);
        vt::RemoveTree(kOutsideRoot);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                      (std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kGuid).c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, kRegistrationKey);
        // InstallLog falls back to this file when the install folder has none, so an old one would
        // be read as the log of the current run.
        DeleteFileW(TemporaryLog().c_str());
        DeleteFileW(extensionLog.c_str());
        DeleteFileW(programLog.c_str());
    }
    static std::wstring TemporaryLog() { return vt_e2e::TempFolder() + L"Vantor.Install.01.Log"; }

    // Runs a copy of the packed fixture with `ini` as its configuration,
    // answering its boxes with OK. Returns the exit code.
    long Run(const std::string& ini) {
        const std::wstring program = work / L"extcalls.exe";
        if (!CopyFileW((vt::ProgramFolder() + L"\\packed\\extcalls.exe").c_str(), program.c_str(), FALSE) ||
            !vt::ReplaceConfiguration(program, ini)) {
            // A fixture that could not be prepared is a failure by itself. The returned -1 also
            // equals none of the exit codes the tests expect.
            ADD_FAILURE() << "the fixture could not be prepared";
            return -1;
        }
        // Tests that run the installer twice then see the boxes of the second run alone.
        boxes.clear();
        return vt::RunProcessAnsweringBoxes(program, L"", &boxes, IDOK, kRunTimeoutMs);
    }
    // The log of the last run: in the install folder when it installed, else
    // in the temporary folder.
    std::string InstallLog() const {
        const std::string kept = vt::ReadFileBytes(install + L"\\Vantor.Install.01.Log");
        return kept.empty() ? vt::ReadFileBytes(TemporaryLog()) : kept;
    }
    // Checks what a stopped install could have left in the program, data and application data
    // folders. It looks at single names, so the folders themselves may still exist where no check
    // names them.
    void ExpectNothingLeft() const {
        EXPECT_FALSE(vt::PathExists(install + L"\\app\\data.txt"));
        EXPECT_FALSE(vt::PathExists(install + L"\\bin")) << "no folder of the package";
        for (const wchar_t* name : {L"instcopy.list", L"setup.ini", L"vtuninst.exe"}) {
            EXPECT_FALSE(vt::PathExists(data + L"\\" + name)) << vt::ToAnsi(name);
        }
        EXPECT_FALSE(vt::PathExists(appData));
        EXPECT_FALSE(vt::PathExists(commonAppData));
    }
    // Gives the GUID to the driver as its argument and answers its boxes with OK. The boxes are
    // dropped, so they do not mix with those of the install; the callers expect 1 for success.
    long Uninstall() {
        std::vector<vt::AnsweredBox> uninstallBoxes;
        return vt::RunProcessAnsweringBoxes(vt::ProgramFolder() + L"\\uninstall_driver.exe", kGuid, &uninstallBoxes,
                                            IDOK, kRunTimeoutMs);
    }

    vt::TempFolder work;
    // Apart from the work folder, so the record files do not lie next to the program being run.
    vt::TempFolder logs;
    std::wstring install, data, appData, commonAppData, extensionLog, programLog;
    std::vector<vt::AnsweredBox> boxes;
};

// ---------------------------------------------------------------- extension DLLs

TEST_F(ExtensionRun, EachDllIsCalledAtItsPointWithItsArguments) {
    // Three slots record their calls and the third one holds the copy hook, so a single run shows
    // the order of all four points in one file.
    ASSERT_EQ(Run(Config(Extensions("RecordEvery", "RecordEvery", "CopyHook", "RecordEvery"))), kInstallSucceeded);
    EXPECT_TRUE(boxes.empty());
    const std::vector<std::string> lines = Lines(vt::ReadFileBytes(extensionLog));
    ASSERT_GE(lines.size(), 4u);
    std::string temp = vt::ToAnsi(vt_e2e::TempFolder());
    temp.pop_back();   // without its trailing backslash
    const std::string folder = vt::ToAnsi(install);
    EXPECT_EQ(lines.front(), "1001|" + temp + "|(null)|(null)|(null)|none|" + temp) << "before the wizard";
    EXPECT_EQ(lines[1], "1004|" + folder + "|(null)|(null)|(null)|none|" + folder) << "before the copy";
    EXPECT_EQ(lines.back(), "1010|" + folder + "|(null)|(null)|(null)|none|" + folder) << "after the copy";
    // The copy hook, once for every package file, with the package root, the
    // install folder, the package file and its destination.
    bool sawData = false;
    // The first two lines and the last one were checked above, so the loop covers the calls in
    // between. Writing i + 1 < size keeps it off the last line; with four lines only index 2 is
    // visited.
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        ASSERT_EQ(f.size(), 7u) << lines[i];
        EXPECT_EQ(f[0], "1007");
        EXPECT_TRUE(EndsWith(f[1], "\\")) << "the root keeps its backslash: " << f[1];
        EXPECT_EQ(f[2], folder);
        // The package file must start with the package root, or cutting off the root in the next
        // check would not give its relative path.
        EXPECT_EQ(f[3].compare(0, f[1].size(), f[1]), 0) << f[3];
        // The destination is the install folder plus the path relative to the root. Because the
        // root keeps its backslash, the remainder is app\data.txt without a leading one, and the
        // backslash is added here.
        EXPECT_EQ(f[4], folder + "\\" + f[3].substr(f[1].size()));
        // The checks in the loop would also hold for other files alone. The flag proves that a
        // known file really went through the hook.
        sawData = sawData || f[3] == f[1] + "app\\data.txt";
    }
    EXPECT_TRUE(sawData);
    EXPECT_TRUE(vt::PathExists(install + L"\\app\\data.txt"));
    EXPECT_FALSE(vt::PathExists(install + L"\\app\\skip-me.txt")) << "the hook took this file over";
    // A file the hook took over is still logged, under a mark of its own, although the installer
    // did not write it.
    EXPECT_NE(InstallLog().find("[F:S2][" + folder + "\\app\\skip-me.txt]"), std::string::npos);
}

TEST_F(ExtensionRun, FirstDllAskingAgainIsCalledUntilItIsDone) {
    ASSERT_EQ(Run(Config(Extensions("CallAgainThrice", nullptr, nullptr, nullptr))), kInstallSucceeded);
    size_t calls = 0;
    // Searching backwards from position 0 can match only at the start, so this counts the lines
    // that begin with the code of the first point. The comparison adds 1 or 0.
    for (const std::string& line : Lines(vt::ReadFileBytes(extensionLog))) calls += line.rfind("1001|", 0) == 0;
    EXPECT_EQ(calls, 4u) << "three answers 101, then 0";
}

struct AnswerCase {
    const char* label;
    // In the order of the four DLL slots; null leaves a slot unused. The cases mostly fill one
    // slot, so that the effect can be tied to its point of the install.
    const char* functions[4];
    long exitCode;
    // False also means that the test looks for leftovers, both in the usual folders and in the
    // outside folder made for the last file.
    bool installed;
    const wchar_t* caption;   // the one box shown; null: none
    const wchar_t* text;      // how its text begins
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.label; }

// Joins the shared fixture with a parameter, which is why the interface class is used here and not
// TestWithParam, which would bring in a second Test base.
class ExtensionAnswer : public ExtensionRun, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ExtensionAnswer, HasItsEffectAndLeavesNothingWhenItStops) {
    const AnswerCase& c = GetParam();
    const long exitCode =
        Run(Config(Extensions(c.functions[0], c.functions[1], c.functions[2], c.functions[3]) +
                   // A hook that stops at the last file stops after the others were copied.
                   "[Vantor-Copy-Opt]\r\nInstFolderOptCount=1\r\nInstFolderBase01=0\r\n"
                   "InstFolderNext01=C:\\VantorExtTest\\stop-here\r\nInstFolderName01=zz\\last.txt\r\n"));
    EXPECT_EQ(exitCode, c.exitCode);
    if (c.caption == nullptr) {
        EXPECT_TRUE(boxes.empty()) << vt::ToAnsi(boxes.empty() ? L"" : boxes[0].text);
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, c.caption);
        // Only the beginning is compared, because several messages end in a number that the cases
        // leave open, as in the text ending with 995 and a dash.
        EXPECT_EQ(boxes[0].text.compare(0, std::wcslen(c.text), c.text), 0) << vt::ToAnsi(boxes[0].text);
    }
    if (c.installed) {
        EXPECT_TRUE(vt::PathExists(install + L"\\app\\data.txt"));
    } else {
        ExpectNothingLeft();
        EXPECT_FALSE(vt::PathExists(std::wstring(kOutsideRoot) + L"\\stop-here")) << "the folder made for it goes";
    }
}

// The same function is tried in different slots because the answer depends on the point:
// StopWithMessage ends with 135 in the first slot and with -3 in the second, and FaultInside with
// 141, -4 or 143 in the first three. A failure in the fourth slot comes after the copy and no
// longer changes the result.
INSTANTIATE_TEST_SUITE_P(
    Extensions, ExtensionAnswer,
    ::testing::Values(
        AnswerCase{"FirstStopsQuietly", {"StopQuietly", nullptr, nullptr, nullptr}, 99, false, nullptr, nullptr},
        AnswerCase{"FirstStopsWithItsMessage", {"StopWithMessage", nullptr, nullptr, nullptr}, 135, false,
                   L"Error-Message", L"The installation was stopped by an extension of this package. - ( 999 - 0 )"},
        AnswerCase{"FirstFails", {"FailOther", nullptr, nullptr, nullptr}, 141, false, L"Error-Message",
                   L"An extension of this package reported an error before the installation. - ( 995 - "},
        AnswerCase{"FirstFaults", {"FaultInside", nullptr, nullptr, nullptr}, 141, false, L"Error-Message",
                   L"An extension of this package reported an error before the installation. - ( 994 - "},
        AnswerCase{"FirstFunctionMissing", {"NoSuchFunction", nullptr, nullptr, nullptr}, 141, false,
                   L"Error-Message", L"An extension of this package reported an error before the installation. - ( 992 - 127 )"},
        AnswerCase{"SecondStopsQuietly", {nullptr, "StopQuietly", nullptr, nullptr}, -5, false, nullptr, nullptr},
        AnswerCase{"SecondStopsWithItsMessage", {nullptr, "StopWithMessage", nullptr, nullptr}, -3, false,
                   L"Warning-Message", L"The installation was stopped by an extension of this package. - ( 999 - 0 )"},
        AnswerCase{"SecondFaults", {nullptr, "FaultInside", nullptr, nullptr}, -4, false, L"Warning-Message",
                   L"An extension of this package reported an error during the installation. - ( 994 - "},
        AnswerCase{"HookStopsAtTheLastFile", {nullptr, nullptr, "CopyHook", nullptr}, 135, false, L"Error-Message",
                   L"The installation was stopped by an extension of this package."},
        AnswerCase{"HookFaults", {nullptr, nullptr, "FaultInside", nullptr}, 143, false, L"Error-Message", L""},
        AnswerCase{"HookFunctionMissing", {nullptr, nullptr, "NoSuchFunction", nullptr}, 515, false, nullptr, nullptr},
        AnswerCase{"FourthFailureIsIgnored", {nullptr, nullptr, nullptr, "FailOther"}, kInstallSucceeded, true,
                   nullptr, nullptr}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.label); });

// Follows one component through install and uninstall. Registration is observed through the
// registry value it writes, which must hold the installed path and not that of a work file.
TEST_F(ExtensionRun, ComponentIsRegisteredByTheInstallAndUnregisteredByTheUninstall) {
    ASSERT_EQ(Run(Config("[Vantor-Copy-Opt]\r\nInstActiveXCount=1\r\nInstActiveXName01=bin\\vtcomponent.dll\r\n")),
              kInstallSucceeded);
    const std::wstring component = install + L"\\bin\\vtcomponent.dll";
    wchar_t value[MAX_PATH] = L"";
    // RegGetValueW takes the buffer size in bytes here and overwrites it with the size of the
    // data, so it is set again before the second query.
    DWORD bytes = sizeof(value);
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, kRegistrationKey, L"Component", RRF_RT_REG_SZ, nullptr, value, &bytes),
              ERROR_SUCCESS)
        << "the registration ran before the install ended";
    // Compared without regard to case, since Windows treats paths that differ only in case as the
    // same file.
    EXPECT_EQ(CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, value, -1, component.c_str(), -1), CSTR_EQUAL)
        << vt::ToAnsi(value);

    ASSERT_EQ(Uninstall(), 1);
    bytes = sizeof(value);
    EXPECT_NE(RegGetValueW(HKEY_CURRENT_USER, kRegistrationKey, L"Component", RRF_RT_REG_SZ, nullptr, value, &bytes),
              ERROR_SUCCESS)
        << "unregistered by the uninstall";
    EXPECT_FALSE(vt::PathExists(component));
}

// ---------------------------------------------------------------- programs

TEST_F(ExtensionRun, ProgramsGetTheirCompanionsQuotedAndRunInTheirOwnFolder) {
    // The parameters cover three situations: $FILE1$ and the lower-case $file2$ are both replaced,
    // while $FILE4$ has no companion entry and must be passed on unchanged.
    ASSERT_EQ(Run(Config("[Vantor-Exec]\r\n"
                         "ExecCall-Mae00-N=setup\\probe.exe\r\n"
                         "ExecCall-Mae00-P=sleep=1500 /log $FILE1$ /q $file2$ $FILE4$\r\n"
                         "ExecCall-Mae00-F1=setup\\pre.dat\r\nExecCall-Mae00-FD1=1\r\n"
                         "ExecCall-Mae00-F2=app\\data.txt\r\n"
                         "ExecCall-Ato03-N=setup\\probe.exe\r\nExecCall-Ato03-D=1\r\n"
                         "ExecCall-Ato03-P=$FILE1$\r\nExecCall-Ato03-F1=setup\\post.dat\r\n")),
              kInstallSucceeded);
    EXPECT_TRUE(boxes.empty());
    const std::vector<ProbeRun> runs = ProbeRuns(vt::ReadFileBytes(programLog));
    ASSERT_EQ(runs.size(), 2u);
    const std::string prefix = vt::ToAnsi(vt_e2e::TempFolder()) + "Vnt";
    const ProbeRun& before = runs[0];
    EXPECT_EQ(before.folder.compare(0, prefix.size(), prefix), 0) << before.folder;
    EXPECT_TRUE(EndsWith(before.folder, ".Expand.Scall")) << before.folder;
    const std::string w = before.folder;
    // A replaced name is put in quotes with a space on either side. Together with the spaces
    // already in the parameters this gives the doubled spaces: /log $FILE1$ /q becomes /log, two
    // spaces, the quoted path, two spaces, /q.
    EXPECT_EQ(before.commandLine, "\"" + w + "\\setup\\probe.exe\" sleep=1500 /log  \"" + w + "\\setup\\pre.dat\"  /q  \"" +
                                      w + "\\app\\data.txt\"  $FILE4$");
    // The probe lists each file with its first line, which shows that the companions were already
    // unpacked, with their contents, when the program started.
    EXPECT_EQ(before.files, (std::vector<std::string>{w + "\\setup\\pre.dat|pre data", w + "\\app\\data.txt|data"}));
    const ProbeRun& after = runs[1];
    EXPECT_TRUE(EndsWith(after.folder, ".Expand.Ecall")) << after.folder;
    // Here the parameter is $FILE1$ alone. The space before the name follows the one that
    // separates the program from its parameters, and the space after it remains at the end of the
    // line.
    EXPECT_EQ(after.commandLine, "\"" + after.folder + "\\setup\\probe.exe\"  \"" + after.folder + "\\setup\\post.dat\" ");
    EXPECT_EQ(after.files, std::vector<std::string>{after.folder + "\\setup\\post.dat|post data"});
    // A package file whose delete switch is on is not installed; the others are.
    EXPECT_FALSE(vt::PathExists(install + L"\\setup\\pre.dat"));
    EXPECT_TRUE(vt::PathExists(install + L"\\app\\data.txt"));
    EXPECT_TRUE(vt::PathExists(install + L"\\setup\\post.dat"));
    // The programs after the copy are taken out of the package before it:
    // the delete switch of that entry keeps the program from being installed.
    EXPECT_FALSE(vt::PathExists(install + L"\\setup\\probe.exe"));
    EXPECT_FALSE(vt::PathExists(vt::FromAnsi(before.folder))) << "the work folders go at the finish";
    EXPECT_FALSE(vt::PathExists(vt::FromAnsi(after.folder)));
}

TEST_F(ExtensionRun, EachWindowModeStartsTheProgramItsWay) {
    // The entries are numbered 00 to 02 and carry the mode of the same number, so runs[n] below is
    // the start with mode n.
    ASSERT_EQ(Run(Config("[Vantor-Exec]\r\n"
                         "ExecCall-Mae00-N=setup\\probe.exe\r\nExecCall-Mae00-R=0\r\n"
                         "ExecCall-Mae01-N=setup\\probe.exe\r\nExecCall-Mae01-R=1\r\n"
                         "ExecCall-Mae02-N=setup\\probe.exe\r\nExecCall-Mae02-R=2\r\n")),
              kInstallSucceeded);
    const std::vector<ProbeRun> runs = ProbeRuns(vt::ReadFileBytes(programLog));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_NE(runs[0].title, "MS-DOS Console") << "a windowed program gets no console title";
    EXPECT_EQ(runs[1].title, "MS-DOS Console") << "a new console window";
    EXPECT_EQ(runs[1].console, "1");
    EXPECT_EQ(runs[2].console, "0") << "no window at all";
}

// One rule for judging an exit code, together with the code the probe is told to return. The
// fields are texts because they go into the configuration unchanged, which also allows an empty
// value.
struct ExitCase {
    const char* label;
    const char* check;     // -E
    // As the cases show, 0 accepts exit code zero, 1 accepts codes other than zero, and 2 makes no
    // check.
    const char* success;   // -S
    const char* words;     // the program's parameters
    bool passes;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.label; }

class ProgramExitCode : public ExtensionRun, public ::testing::WithParamInterface<ExitCase> {};

// The second program has no rule of its own. Whether it ran shows if the install went on: two
// recorded starts when the first program passes, one when it fails.
TEST_P(ProgramExitCode, DecidesWhetherTheInstallGoesOn) {
    const ExitCase& c = GetParam();
    const long exitCode = Run(Config(std::string("[Vantor-Exec]\r\nExecCall-Mae00-N=setup\\probe.exe\r\nExecCall-Mae00-E=") +
                                     c.check + "\r\nExecCall-Mae00-S=" + c.success + "\r\nExecCall-Mae00-P=" + c.words +
                                     "\r\nExecCall-Mae01-N=setup\\probe.exe\r\n"));
    const size_t runs = ProbeRuns(vt::ReadFileBytes(programLog)).size();
    if (c.passes) {
        EXPECT_EQ(exitCode, kInstallSucceeded);
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(runs, 2u);
        EXPECT_TRUE(vt::PathExists(install + L"\\app\\data.txt"));
        // What follows describes a stopped install, so a passing case ends here.
        return;
    }
    EXPECT_EQ(exitCode, 527) << "the detail of a failed exit-code check";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Error-Message");
    // The message counts programs from 1 while the keys count from 00, so ExecCall-Mae00 is
    // reported as Program 1.
    EXPECT_EQ(boxes[0].text.rfind(L"Program 1, which runs before the files are copied, ended with exit code ", 0), 0u)
        << vt::ToAnsi(boxes[0].text);
    EXPECT_EQ(runs, 1u) << "the programs after it do not run";
    ExpectNothingLeft();
}

// The slow case sleeps 1500 ms before it returns 3, which shows that the installer waits for the
// program to end and does not judge it too early.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramExitCode,
    ::testing::Values(ExitCase{"QuickFailureFails", "1", "0", "exit=3", false},
                      ExitCase{"SlowFailureFails", "1", "0", "sleep=1500 exit=3", false},
                      ExitCase{"ZeroPasses", "1", "0", "exit=0", true},
                      ExitCase{"ZeroFailsWhereOtherCodesCount", "1", "1", "exit=0", false},
                      ExitCase{"OtherCodePassesWhereOtherCodesCount", "1", "1", "exit=4", true},
                      ExitCase{"UncheckedPasses", "", "0", "exit=3", true},
                      ExitCase{"UnknownRuleMakesNoCheck", "1", "2", "exit=3", true}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.label); });

// By the time these programs run, the files are installed. A failed check therefore shows its
// message and skips the second program, seen in the single recorded start, but the exit code stays
// 1 and nothing is taken back.
TEST_F(ExtensionRun, FailedProgramAfterTheCopyEndsOnlyItsTable) {
    ASSERT_EQ(Run(Config("[Vantor-Exec]\r\n"
                         "ExecCall-Ato00-N=setup\\probe.exe\r\nExecCall-Ato00-E=1\r\nExecCall-Ato00-S=0\r\n"
                         "ExecCall-Ato00-P=exit=3\r\nExecCall-Ato01-N=setup\\probe.exe\r\n")),
              kInstallSucceeded);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Program 1, which runs after the files are copied, ended with exit code 3.");
    EXPECT_EQ(ProbeRuns(vt::ReadFileBytes(programLog)).size(), 1u);
    EXPECT_TRUE(vt::PathExists(install + L"\\app\\data.txt"));
    EXPECT_TRUE(vt::PathExists(data + L"\\instcopy.list"));
}

// A text file stands in for the program, so starting it fails before there is an exit code to
// check. The run ends with 526, unlike the 527 of a program that ran and returned the wrong code.
TEST_F(ExtensionRun, ProgramThatCannotStartStopsTheInstall) {
    EXPECT_EQ(Run(Config("[Vantor-Exec]\r\nExecCall-Mae00-N=app\\data.txt\r\n")), 526);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind(L"Program 1, which runs before the files are copied, could not be started (result -2", 0),
              0u)
        << vt::ToAnsi(boxes[0].text);
    ExpectNothingLeft();
}

// ---------------------------------------------------------------- files sent elsewhere

const char kSentFiles[] =
    "[Vantor-Copy-Opt]\r\nInstFolderOptCount=3\r\n"
    "InstFolderBase01=7\r\nInstFolderNext01=Vantor Ext Test\r\nInstFolderName01=send\\settings.ini\r\n"
    "InstFolderBase02=8\r\nInstFolderNext02=Vantor Ext Test\r\nInstFolderName02=send\\common.dat\r\n"
    "InstFolderBase03=0\r\nInstFolderNext03=C:\\VantorExtTest\\full\r\nInstFolderName03=send\\tool.cfg\r\n"
    "InstFolderExtd03=renamed.cfg\r\n";

// The three entries of kSentFiles lead to the application data folder, the common application data
// folder and a whole path with a new file name. None of them may be in the install folder as well.
TEST_F(ExtensionRun, SentFilesGoToTheirFoldersAndTheUninstallRemovesThem) {
    const std::wstring full = std::wstring(kOutsideRoot) + L"\\full\\renamed.cfg";
    ASSERT_EQ(Run(Config(kSentFiles)), kInstallSucceeded);
    EXPECT_EQ(vt::ReadFileBytes(appData + L"\\settings.ini"), "settings\r\n");
    EXPECT_EQ(vt::ReadFileBytes(commonAppData + L"\\common.dat"), "common\r\n");
    EXPECT_EQ(vt::ReadFileBytes(full), "tool\r\n") << "under its new name";
    for (const wchar_t* name : {L"\\send\\settings.ini", L"\\send\\common.dat", L"\\send\\tool.cfg"}) {
        EXPECT_FALSE(vt::PathExists(install + name)) << vt::ToAnsi(name);
    }
    const std::string log = InstallLog();
    for (const std::wstring& path : {appData + L"\\settings.ini", commonAppData + L"\\common.dat", full}) {
        // The mark N- stands in the log for a file that was new at its place; a replaced file gets
        // U-, as the next test checks.
        EXPECT_NE(log.find("[F:N-][" + vt::ToAnsi(path) + "]"), std::string::npos) << vt::ToAnsi(path);
    }

    // A foreign file in the outside folder. The uninstall has to remove the subfolder it emptied
    // but must keep the folder that holds this file.
    ASSERT_TRUE(vt::WriteFileBytes(std::wstring(kOutsideRoot) + L"\\mine.txt", "mine"));
    ASSERT_EQ(Uninstall(), 1);
    EXPECT_FALSE(vt::PathExists(appData + L"\\settings.ini"));
    EXPECT_FALSE(vt::PathExists(commonAppData + L"\\common.dat"));
    EXPECT_FALSE(vt::PathExists(full));
    // The folders the install made for them go, as far as nothing else is in them.
    EXPECT_FALSE(vt::PathExists(appData));
    EXPECT_FALSE(vt::PathExists(commonAppData));
    EXPECT_FALSE(vt::PathExists(std::wstring(kOutsideRoot) + L"\\full"));
    EXPECT_TRUE(vt::PathExists(std::wstring(kOutsideRoot) + L"\\mine.txt"));
}

// Runs the installer twice over the same existing file. For the first run the count of sent files
// is raised from 3 to 4 by replacing the first =3 in the text, which is the one of
// InstFolderOptCount, and a fourth entry for the last file is appended.
TEST_F(ExtensionRun, SentFileOverAnExistingOneIsReplacedAndComesBackOnFailure) {
    const std::wstring full = std::wstring(kOutsideRoot) + L"\\full\\renamed.cfg";
    // CreateDirectoryW makes one level at a time, so the outer folder must come first; && keeps
    // that order.
    ASSERT_TRUE(CreateDirectoryW(kOutsideRoot, nullptr) && CreateDirectoryW((std::wstring(kOutsideRoot) + L"\\full").c_str(), nullptr));
    ASSERT_TRUE(vt::WriteFileBytes(full, "old"));

    // A failure after the file was replaced: the hook stops at the last file.
    EXPECT_EQ(Run(Config(Extensions(nullptr, nullptr, "CopyHook", nullptr) +
                         std::string(kSentFiles).replace(std::string(kSentFiles).find("=3"), 2, "=4") +
                         "InstFolderBase04=0\r\nInstFolderNext04=C:\\VantorExtTest\\stop-here\r\n"
                         "InstFolderName04=zz\\last.txt\r\n")),
              135);
    // Also the starting point of the second run, which needs the old contents in place to have
    // something to replace and back up.
    EXPECT_EQ(vt::ReadFileBytes(full), "old") << "the replaced file is back";
    EXPECT_FALSE(vt::PathExists(std::wstring(kOutsideRoot) + L"\\stop-here"));
    ExpectNothingLeft();

    // The same without the failure: replaced under the overwrite rule, logged
    // so, and kept as a numbered backup like a replaced file of the install
    // folder (backups need more than 1 GiB free on the install drive).
    ASSERT_EQ(Run(Config(kSentFiles, "InstOptBackup=1\r\n")), kInstallSucceeded);
    EXPECT_EQ(vt::ReadFileBytes(full), "tool\r\n");
    EXPECT_NE(InstallLog().find("[F:U-][" + vt::ToAnsi(full) + "]"), std::string::npos);
    ULARGE_INTEGER freeBytes = {};
    // The backup is checked only with more than 1100 MiB free. The margin over the limit of 1024
    // MiB keeps the test from depending on small changes of the free space.
    if (GetDiskFreeSpaceExW(ProgramFiles().c_str(), &freeBytes, nullptr, nullptr) &&
        freeBytes.QuadPart > 1100ull * 1024 * 1024) {
        EXPECT_EQ(vt::ReadFileBytes(install + L"\\Backup\\renamed.cfg.01"), "old");
    }
}

// A file that the overwrite rule keeps at a place outside the install
// folder was never the install's: the uninstall leaves it as it was.
TEST_F(ExtensionRun, SentFileKeptOverAnExistingOneStaysAfterTheUninstall) {
    const std::wstring full = std::wstring(kOutsideRoot) + L"\\full\\renamed.cfg";
    ASSERT_TRUE(CreateDirectoryW(kOutsideRoot, nullptr) &&
                CreateDirectoryW((std::wstring(kOutsideRoot) + L"\\full").c_str(), nullptr));
    ASSERT_TRUE(vt::WriteFileBytes(full, "mine"));
    // The rule is swapped in the finished text; 16 is the length of InstFileCopyGo=1. If Config
    // lost that key, replace would throw and end the test.
    std::string config = Config(kSentFiles);
    config.replace(config.find("InstFileCopyGo=1"), 16, "InstFileSkip=1");
    ASSERT_EQ(Run(config), kInstallSucceeded);
    EXPECT_EQ(vt::ReadFileBytes(full), "mine");
    // Nothing stood in the way at this place, so the file is installed: the rule concerns only
    // files that already exist.
    EXPECT_EQ(vt::ReadFileBytes(appData + L"\\settings.ini"), "settings\r\n");
    ASSERT_EQ(Uninstall(), 1);
    EXPECT_EQ(vt::ReadFileBytes(full), "mine") << "the uninstall keeps a file the install did not write";
    EXPECT_FALSE(vt::PathExists(appData + L"\\settings.ini"));
}

// ---------------------------------------------------------------- DLLs of the 32/64-bit file set

#ifdef _WIN64
constexpr int kTreeBits = 64;
#else
// The bitness this test program was built with. It is the one expected from the package's own DLL
// when the rule for the file set is taken out.
constexpr int kTreeBits = 32;
#endif
// Differs from kGuid in its last digit, so these runs have a data folder of their own.
const wchar_t kSetGuid[] = L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E1A1}";
const wchar_t kSetFolder[] = L"Vantor Extension Sets";

// The native program-files folder, where the 64-bit install goes.
std::wstring NativeProgramFiles() {
    // The variable names the native folder even in a 32-bit process on 64-bit Windows. Where it is
    // not set the function returns 0, and when the buffer is too small it returns the size needed,
    // so both cases fall back to ProgramFiles().
    wchar_t path[MAX_PATH] = L"";
    const DWORD chars = GetEnvironmentVariableW(L"ProgramW6432", path, MAX_PATH);
    return chars > 0 && chars < MAX_PATH ? std::wstring(path) : ProgramFiles();
}

// Files of the temporary folder that look like a run's extension DLLs.
std::vector<std::wstring> WorkDlls() {
    // Collected before and after a run: equal lists show that the run removed its unpacked DLLs,
    // without requiring the folder to be empty of earlier ones.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((vt_e2e::TempFolder() + L"Vnt*.Opt?.dll").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.push_back(entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

// Pairs the choice of rule with what the called DLL must report about itself, its edition and its
// bitness.
struct SetCase {
    const char* label;
    bool bitnessRule;      // the package's automatic rule is kept: the 64-bit edition is installed
    const char* edition;   // of the DLL called as DLLs 2, 3 and 4
    int bits;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.label; }

// A fixture of its own, because these tests use another package, GUID and folder than
// ExtensionRun. As there, the environment variable carries the path of the record file to the DLL.
class ExtensionFromFileSet : public ::testing::TestWithParam<SetCase> {
protected:
    void SetUp() override {
        extensionLog = logs / L"extension.txt";
        SetEnvironmentVariableW(L"VT_EXTENSION_LOG", extensionLog.c_str());
        Clean();
    }
    void TearDown() override {
        Clean();
        SetEnvironmentVariableW(L"VT_EXTENSION_LOG", nullptr);
    }
    static void Clean() {
        // The package may install below either root, depending on the rule, so both are cleaned.
        // Where the two are the same folder, the second pass finds nothing left to do.
        for (const std::wstring& root : {ProgramFiles(), NativeProgramFiles()}) {
            vt::RemoveTree(root + L"\\" + kSetFolder);
            vt::RemoveTree(root + L"\\QB-Vantor\\" + kSetGuid);
        }
        DeleteFileW((vt_e2e::TempFolder() + L"Vantor.Install.01.Log").c_str());
    }
    vt::TempFolder work;
    vt::TempFolder logs;
    std::wstring extensionLog;
};

// A package whose main set is the 32-bit one carries the 64-bit edition of
// its extension DLL in its 64-bit set: the 64-bit install (the 32-bit
// program hands over to the 64-bit one, which could not load the 32-bit DLL
// of the package) calls that DLL as DLLs 2, 3 and 4, from its own work
// files, and installs it; without the rule the package's own DLL is called.
TEST_P(ExtensionFromFileSet, TheInstalledEditionsDllIsCalled) {
    const SetCase& c = GetParam();
    const std::wstring package = vt::ProgramFolder() + L"\\e2e\\packages\\extset\\files";
    const std::wstring program = work / L"extset.exe";
    ASSERT_TRUE(CopyFileW((vt::ProgramFolder() + L"\\packed\\extset.exe").c_str(), program.c_str(), FALSE));
    if (!c.bitnessRule) {
        std::string ini = vt::ReadFileBytes(vt_e2e::SourceFile(L"tests/fixtures/extension_templates/extset/Setup.ini"));
        // Checked first, because replace would throw if the text were not found, and the case
        // would be pointless if the rule had not been there.
        ASSERT_NE(ini.find("Install3284Type=3"), std::string::npos);
        // Removes the 17 characters of the key and its value. The line break stays, leaving an
        // empty line in the section.
        ini.replace(ini.find("Install3284Type=3"), 17, "");
        // Without the rule the carried 64-bit program is not needed (its
        // parameter block would be found before this one's).
        ASSERT_TRUE(vt::ReplaceItem(program, 520, "unused"));
        ASSERT_TRUE(vt::ReplaceConfiguration(program, ini));
    }
    const std::vector<std::wstring> dllsBefore = WorkDlls();
    std::vector<vt::AnsweredBox> boxes;
    ASSERT_EQ(vt::RunProcessAnsweringBoxes(program, L"", &boxes, IDOK, kRunTimeoutMs), kInstallSucceeded);
    EXPECT_TRUE(boxes.empty());

    // The install folder differs between the two cases, so the log and the installed files have to
    // be looked up below the matching root.
    const std::wstring installed =
        (c.bitnessRule ? NativeProgramFiles() : ProgramFiles()) + L"\\" + kSetFolder;
    const std::string log = vt::ReadFileBytes(installed + L"\\Vantor.Install.01.Log");
    const std::vector<std::string> lines = Lines(vt::ReadFileBytes(extensionLog));
    // At least one call before the copy, one of the copy hook and one after the copy. The first
    // slot is not used, so no line with 1001 is expected.
    ASSERT_GE(lines.size(), 3u) << log;
    std::string temp = vt::ToAnsi(vt_e2e::TempFolder());
    for (const std::string& line : lines) {
        const std::vector<std::string> f = Fields(line);
        ASSERT_EQ(f.size(), 4u) << line;
        // Each point has its own numbered work file: 1004 belongs to DLL 2, 1010 to DLL 4, and the
        // remaining calls, those of the copy hook, to DLL 3.
        const char* workFile = f[0] == "1004" ? ".Opt2.dll" : f[0] == "1010" ? ".Opt4.dll" : ".Opt3.dll";
        EXPECT_EQ(f[1], c.edition) << line << "\n" << log;
        EXPECT_EQ(f[2], std::to_string(c.bits)) << line;
        // Only as many characters as the temporary path has are compared, and without regard to
        // case. The DLL must run from there and not from the install folder, where a copy of it is
        // installed too.
        EXPECT_EQ(_strnicmp(f[3].c_str(), temp.c_str(), temp.size()), 0) << "a work file of the run: " << line;
        EXPECT_TRUE(EndsWith(f[3], workFile)) << line;
    }
    EXPECT_EQ(lines.front().substr(0, 5), "1004|");
    EXPECT_EQ(lines[1].substr(0, 5), "1007|") << "the copy hook";
    EXPECT_EQ(lines.back().substr(0, 5), "1010|");
    // The set's file replaced the main set's one: it is installed as well.
    const std::string expected = vt::ReadFileBytes(
        package + (c.bitnessRule ? L"\\File3264Setup64\\bin\\hook.dll" : L"\\bin\\hook.dll"));
    // An empty text would make the following comparison worthless, so the package file must have
    // been read.
    ASSERT_FALSE(expected.empty());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the bytes of the DLL.
    EXPECT_TRUE(vt::ReadFileBytes(installed + L"\\bin\\hook.dll") == expected) << "the edition's DLL is installed";
    EXPECT_EQ(vt::ReadFileBytes(installed + L"\\app\\data.txt"), "the same in both\r\n");
    if (c.bitnessRule) {
        EXPECT_NE(log.find("Install Transactions Extension InstallExtDllName02: taken from the file set: bin\\hook.dll"),
                  std::string::npos)
            << log;
    }
    EXPECT_EQ(WorkDlls(), dllsBefore) << "the DLLs went with the run's work files";
}

// The two cases differ in the rule alone: with it the DLL reports the set's edition and 64 bits,
// without it the main edition and the bitness of the test build.
INSTANTIATE_TEST_SUITE_P(
    Sets, ExtensionFromFileSet,
    ::testing::Values(SetCase{"SixtyFourBitEditionCallsTheSetsDll", true, "set", 64},
                      SetCase{"WithoutTheRuleThePackagesDllIsCalled", false, "main", kTreeBits}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return std::string(info.param.label); });

}  // namespace
