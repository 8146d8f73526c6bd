/*
 * Checks the install log by writing real files in a temporary folder and comparing their bytes
 * with what is expected. The fixture tests share the process-wide g_Installer: a path is put into
 * its LogFilePath, LogOpen turns that into the final name and opens the file, the write calls
 * append, and LogClose must run before the bytes are read back. The later tests need no open log.
 * They prepare an ini file, an install folder and a finished temporary log, then look at which
 * numbered log the text ended up in.
 */
#include "base/install_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/installer_state.h"
#include "test_support.h"

namespace {

// Each test gets a clean log state and leaves none behind.
class InstallLog : public ::testing::Test {
protected:
    // g_Installer outlives a single test, so both fields are reset here. Without it, the test
    // whose open fails would leave LogEnabled false for the tests that follow.
    void SetUp() override {
        g_Installer.LogFile = INVALID_HANDLE_VALUE;
        g_Installer.LogEnabled = true;
    }
    // Runs before folder_ is destroyed, so the log's handle is released while the folder object
    // still exists. Tests that already closed their log reach this as a second close.
    void TearDown() override { LogClose(&g_Installer, true); }

    // Opens a new log named after `provisional` in the test folder.
    std::wstring OpenNew(const std::wstring& provisional) {
        // LogFilePath is both input and output: LogOpen replaces the provisional name, Log3F.tmp
        // becoming Log3F.Vantor.Log. The path is therefore returned only after the open.
        lstrcpynW(g_Installer.LogFilePath, (folder_ / provisional).c_str(), kPathChars);
        EXPECT_TRUE(LogOpen(&g_Installer, false));
        return g_Installer.LogFilePath;
    }

    vt::TempFolder folder_;
};

// Kept as arrays, not pointers, so that sizeof gives the banner's length plus one for the
// terminating zero; the tests subtract that one.
const char kStart[] =
    "\r\n\r\n\r\nVantor Install Log\r\n********************  Install Message Write Start  ********************\r\n";
const char kFinish[] = "\r\n********************  Install Message Write Finish ********************\r\n";

}  // namespace

TEST_F(InstallLog, LinesHaveTheirLayout) {
    const std::wstring path = OpenNew(L"Log3F.tmp");
    EXPECT_EQ(path, folder_ / L"Log3F.Vantor.Log");
    LogWriteLine(kLogInfo, 1, 2, "Install UserName: %s", L"alice");
    // Level 7 is expected to come out as [E].
    LogWriteLine(7, 3, 9, "Install Transactions: %d", 154);
    LogWriteLine(kLogSuccess, 1, 1, "%s", L"");  // empty message: no line
    LogWriteLine(kLogWarning, 1000, 12, " ");      // a blank is a separator line
    LogClose(&g_Installer, false);

    std::string text = vt::ReadFileBytes(path);
    ASSERT_EQ(text.compare(0, sizeof(kStart) - 1, kStart), 0);
    // The sizes are unsigned, so a file shorter than both banners would make the subtractions
    // below wrap around. The assertion ends the test first.
    ASSERT_GE(text.size(), sizeof(kStart) - 1 + sizeof(kFinish) - 1);
    EXPECT_EQ(text.substr(text.size() - (sizeof(kFinish) - 1)), kFinish);
    std::string lines = text.substr(sizeof(kStart) - 1, text.size() - (sizeof(kStart) - 1) - (sizeof(kFinish) - 1));
    // Only the digits of the time stamp are left open. regex_match must cover the whole text, so
    // an extra line from the empty message would fail it. Numbers are padded to three digits but
    // not cut: 1 gives 001, 1000 stays 1000.
    const std::regex layout(
        " \\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} \\[I\\]\\[001-002\\] - Install UserName: alice\r\n"
        " \\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} \\[E\\]\\[003-009\\] - Install Transactions: 154\r\n"
        " \\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} \\[W\\]\\[1000-012\\] -  \r\n");
    EXPECT_TRUE(std::regex_match(lines, layout)) << lines;
    // The prefix up to the message is 36 characters.
    EXPECT_EQ(lines.find("Install UserName"), 36u);
}

TEST_F(InstallLog, ClosedLogWritesNothingAndLongLinesAreCut) {
    LogWriteLine(kLogInfo, 1, 1, "nobody hears this");  // no log open: nothing happens

    const std::wstring path = OpenNew(L"Log1.tmp");
    std::wstring longText(1500, L'x');
    LogWriteLine(kLogInfo, 1, 1, "%s", longText.c_str());
    LogClose(&g_Installer, true);  // handed over: no finish banner
    std::string text = vt::ReadFileBytes(path);
    std::string line = text.substr(sizeof(kStart) - 1);
    // The limit counts the prefix: 36 characters of prefix leave room for 985 of the 1500 x's,
    // 1021 in all, and the line end's two bytes come on top.
    EXPECT_EQ(line.size(), 1021u + 2u);
    EXPECT_EQ(line.substr(line.size() - 3), "x\r\n");
}

TEST_F(InstallLog, ChildContinuesTheParentsLog) {
    const std::wstring path = OpenNew(L"Log2.tmp");
    LogWriteLine(kLogInfo, 1, 1, "parent");
    LogClose(&g_Installer, true);

    // Passing true continues the file already named in LogFilePath, so the path must stay as the
    // first open left it.
    ASSERT_TRUE(LogOpen(&g_Installer, true));
    EXPECT_EQ(std::wstring(g_Installer.LogFilePath), path);
    LogWriteLine(kLogInfo, 1, 1, "child");
    LogClose(&g_Installer, false);
    std::string text = vt::ReadFileBytes(path);
    EXPECT_EQ(text.find(kStart), 0u);
    EXPECT_EQ(text.find(kStart, 1), std::string::npos) << "one start banner only";
    EXPECT_LT(text.find("parent"), text.find("child"));
}

TEST_F(InstallLog, OpenFailureSwitchesTheLogOff) {
    // The parent folders do not exist, and LogOpen is expected to fail rather than create them.
    lstrcpynW(g_Installer.LogFilePath, (folder_ / L"missing\\sub\\Log.tmp").c_str(), kPathChars);
    EXPECT_FALSE(LogOpen(&g_Installer, false));
    EXPECT_FALSE(g_Installer.LogEnabled);
    EXPECT_EQ(g_Installer.LogFile, INVALID_HANDLE_VALUE);
}

// A log opened on a record of its own (not the process's) gets the lines
// written to it; the process's log, closed, stays empty.
TEST_F(InstallLog, LinesGoToTheLogTheyAreGiven) {
    InstallerState own;
    InstallerStateInitialize(&own);
    lstrcpynW(own.LogFilePath, (folder_ / L"Own.tmp").c_str(), kPathChars);
    own.LogEnabled = true;
    ASSERT_TRUE(LogOpen(&own, false));
    LogWriteLineTo(own.LogFile, kLogInfo, 3, 4, "Install Transactions: %s", L"own log");
    LogWriteRawTo(own.LogFile, "banner\r\n");
    // This call takes no handle and goes to g_Installer, which SetUp left closed, so its text must
    // not turn up in the other record's file.
    LogWriteLine(kLogInfo, 1, 1, "process log is closed");
    const std::wstring path = own.LogFilePath;
    LogClose(&own, true);

    const std::string text = vt::ReadFileBytes(path);
    EXPECT_NE(text.find("[I][003-004] - Install Transactions: own log\r\nbanner\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("process log is closed"), std::string::npos);
}

namespace {

struct KeptLogs {
    // CreateDirectoryW makes one level only, so the folder passed in must already exist.
    explicit KeptLogs(const vt::TempFolder& folder) : install(folder / L"Product") {
        CreateDirectoryW(install.c_str(), nullptr);
    }
    // Builds the expected path of kept log n; Kept(1, L"logs\\setup") ends in
    // Product\logs\setup\Vantor.Install.01.Log.
    std::wstring Kept(int n, const std::wstring& sub = L"") const {
        wchar_t name[64];
        _snwprintf(name, 64, L"Vantor.Install.%02d.Log", n);
        return (sub.empty() ? install : install + L"\\" + sub) + L"\\" + name;
    }
    std::wstring install;
};

// Keys must bring their own line ends. An empty string leaves a section without keys, which
// exercises the defaults.
std::wstring WriteConfig(const vt::TempFolder& folder, const std::string& keys) {
    std::wstring ini = folder / L"Setup.ini";
    vt::WriteFileBytes(ini, "[Vantor-Init]\r\n" + keys);
    return ini;
}

}  // namespace

TEST(InstallLogKeep, RotatesWhenLogOneOutgrowsTheLimit) {
    struct Case {
        const char* keys;
        size_t keptBytes;
        bool rotates;
    } cases[] = {
        {"InstOptLogList=3\r\nInstOptLogSize=100\r\n", 101 * 1024, true},
        {"InstOptLogList=3\r\nInstOptLogSize=100\r\n", 100 * 1024, false},  // exactly the limit: appended
        {"InstOptLogList=1\r\nInstOptLogSize=0\r\n", 5000, false},          // one kept log never rotates
        {"InstOptLogList=2\r\n", 1024, true},                               // no size: any whole KiB rotates
        {"", 1 << 20, false},                                               // no count: no rotation
    };
    for (const Case& c : cases) {
        // A new folder for each case, because a run renames or extends the kept logs.
        vt::TempFolder folder;
        KeptLogs logs(folder);
        std::wstring ini = WriteConfig(folder, c.keys);
        const std::string old01(c.keptBytes, '1');
        // Three different contents show where each log moves. With a count of 3, "two" lands in 03
        // and "three" is dropped; with a count of 2, "two" is dropped.
        vt::WriteFileBytes(logs.Kept(1), old01);
        vt::WriteFileBytes(logs.Kept(2), "two");
        vt::WriteFileBytes(logs.Kept(3), "three");
        const std::wstring temp = folder / L"Log9.Vantor.Log";
        vt::WriteFileBytes(temp, "new run");

        // The size that counts is that of log 01 before the new run is added: at exactly 102400
        // bytes the 7 new ones are still appended, giving 102407.
        LogKeepInInstallFolder(ini.c_str(), logs.install.c_str(), temp.c_str());
        EXPECT_FALSE(vt::PathExists(temp)) << c.keys;
        if (c.rotates) {
            EXPECT_EQ(vt::ReadFileBytes(logs.Kept(1)), "new run") << c.keys;
            EXPECT_EQ(vt::ReadFileBytes(logs.Kept(2)), old01) << c.keys;
            // The count is recognised by searching the key text for "=3", so a new case must not
            // give another key a value starting with 3.
            if (std::string(c.keys).find("=3") != std::string::npos) {
                EXPECT_EQ(vt::ReadFileBytes(logs.Kept(3)), "two") << c.keys;
            } else {
                EXPECT_EQ(vt::ReadFileBytes(logs.Kept(3)), "three") << "beyond the count is left alone";
            }
        } else {
            EXPECT_EQ(vt::ReadFileBytes(logs.Kept(1)), old01 + "new run") << c.keys;
            EXPECT_EQ(vt::ReadFileBytes(logs.Kept(2)), "two") << c.keys;
        }
    }
}

TEST(InstallLogKeep, SubfolderIsCreatedAndMissingInstallFolderKeepsTheTempLog) {
    vt::TempFolder folder;
    KeptLogs logs(folder);
    // Two levels below the install folder, neither of which exists yet.
    std::wstring ini = WriteConfig(folder, "InstOptPathLogFile=logs\\setup\r\n");
    const std::wstring temp = folder / L"Log8.Vantor.Log";
    vt::WriteFileBytes(temp, "run one");
    LogKeepInInstallFolder(ini.c_str(), logs.install.c_str(), temp.c_str());
    EXPECT_EQ(vt::ReadFileBytes(logs.Kept(1, L"logs\\setup")), "run one");

    vt::WriteFileBytes(temp, "run two");
    // With no install folder, the temporary log is the only copy of the run, so it must survive
    // and the folder must not be created.
    LogKeepInInstallFolder(ini.c_str(), (folder / L"NotInstalled").c_str(), temp.c_str());
    EXPECT_EQ(vt::ReadFileBytes(temp), "run two");
    EXPECT_FALSE(vt::PathExists(folder / L"NotInstalled"));
}

TEST(InstallLogKeep, ProvisionalNameIsUniqueAndNotLeftOnDisk) {
    wchar_t first[kPathChars], second[kPathChars];
    ASSERT_EQ(LogMakeProvisionalPath(first, kPathChars), 0);
    ASSERT_EQ(LogMakeProvisionalPath(second, kPathChars), 0);
    EXPECT_STRNE(first, second);
    // Checked after the second call, so the two names differ without the first one being held by a
    // file on disk.
    EXPECT_FALSE(vt::PathExists(first));
    std::wstring name = first;
    EXPECT_NE(name.find(L"\\Log"), std::wstring::npos);
}
