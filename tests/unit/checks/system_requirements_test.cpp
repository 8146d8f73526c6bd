/*
 * Checks the disk space and memory readings against what Windows itself reports, and the
 * requirement check against configurations written for each case. The fixture gives each test a
 * fresh installer state, a temp folder with a Setup.ini and, on request, a real log file. A test
 * writes the configuration, sets the machine's figures directly in the state, runs
 * RequirementsEvaluate and then looks at the status, the state fields, the log lines or the skip
 * list. The skip list belongs to the state and has to be released before the state goes away.
 */
#include "checks/system_requirements.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/installer_state.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------- free space

uint64_t IndependentFreeKB(const wchar_t* root) {
    ULARGE_INTEGER available = {}, total = {}, totalFree = {};
    if (!GetDiskFreeSpaceExW(root, &available, &total, &totalFree)) return 0;
    // This is the space available to the calling user, which a quota can make smaller than the
    // free space of the whole drive. Bytes are divided down to KB, the unit of the function under
    // test.
    return available.QuadPart / 1024;
}

TEST(RequirementDiskSpace, ReadsFreeAndTotalOfRealDrives) {
    vt::TempFolder folder;
    const std::wstring temp = folder.path() + L"\\";
    // Three forms of root have to work: with the backslash, the bare drive, and a folder below a
    // drive.
    for (const wchar_t* root : {L"C:\\", L"C:", temp.c_str()}) {
        for (bool wide : {true, false}) {
            SCOPED_TRACE(testing::Message() << "root " << vt::ToAnsi(root) << (wide ? " wide" : " ansi"));
            uint32_t freeKB = 0, totalKB = 0;
            // Starts at a value that is not zero, so the check below proves that a successful call
            // clears it.
            DWORD error = 77;
            EXPECT_EQ(kDiskSpaceOk, DiskReadFreeSpace(root, 0, wide, &freeKB, &totalKB, &error));
            EXPECT_EQ(0u, error);
            EXPECT_GT(freeKB, 0u);
            EXPECT_GE(totalKB, freeKB);
            // Other programs write meanwhile: agree within 64 MB.
            const uint64_t independent = IndependentFreeKB(root);
            const uint64_t shown = freeKB;
            // The values are unsigned, so the smaller is taken from the larger to keep the
            // difference from wrapping. 65536 KB are the 64 MB.
            EXPECT_LT(shown > independent ? shown - independent : independent - shown, 65536u);
        }
    }
}

TEST(RequirementDiskSpace, NeedMustStayBelowTheFreeSpace) {
    uint32_t freeKB = 0, totalKB = 0;
    DWORD error = 0;
    ASSERT_EQ(kDiskSpaceOk, DiskReadFreeSpace(L"C:\\", 0, true, &freeKB, &totalKB, &error));
    // Above 2 KB the needs of 1 and of half the free space are both real needs that fit.
    ASSERT_GT(freeKB, 2u);
    struct NeedCase {
        uint32_t NeedKB;
        int32_t Result;
    };
    // Half the free space leaves a wide margin for other programs writing between the calls. The
    // whole size of the drive stands for a need that cannot be met, and the last case is the
    // largest need the parameter can carry.
    const NeedCase cases[] = {
        {1, kDiskSpaceOk},
        {freeKB / 2, kDiskSpaceOk},
        {totalKB, kDiskSpaceShort},
        {0xFFFFFFFFu, kDiskSpaceShort},
    };
    for (const NeedCase& c : cases) {
        for (bool wide : {true, false}) {
            uint32_t shownFree = 0, shownTotal = 0;
            EXPECT_EQ(c.Result, DiskReadFreeSpace(L"C:\\", c.NeedKB, wide, &shownFree, &shownTotal, &error))
                << "need " << c.NeedKB << (wide ? " wide" : " ansi");
            // The sizes are given back whether the need is met or not.
            EXPECT_GT(shownFree, 0u);
            // Too little space is an answer and not a failed query, so there is no system error.
            EXPECT_EQ(0u, error);
        }
    }
}

TEST(RequirementDiskSpace, FailedQueriesGiveTheirResultAndSystemError) {
    vt::TempFolder folder;
    ASSERT_TRUE(vt::WriteFileBytes(folder / L"file.txt", "x"));
    // A drive letter that does not exist here.
    std::wstring absent = L"?:\\";
    const DWORD mask = GetLogicalDrives();
    // Bit 0 of the mask is drive A and bit 25 is Z. The search runs from Z down to C and leaves A
    // and B out; with only C and D present it takes Z at once.
    for (int index = 25; index >= 2; --index) {
        if ((mask & (1u << index)) == 0) {
            absent[0] = static_cast<wchar_t>(L'A' + index);
            break;
        }
    }
    // The question mark is still there when every letter from C to Z is in use, and then the test
    // has no absent drive to ask for.
    ASSERT_NE(L'?', absent[0]);
    struct FailCase {
        std::wstring Path;
        int32_t Result;
        DWORD Error;
    };
    // The system errors are the ones this platform gives for these paths.
    const FailCase cases[] = {
        {folder / L"missing\\deeper\\", kDiskPathNotFound, ERROR_PATH_NOT_FOUND},
        {absent, kDiskPathNotFound, ERROR_PATH_NOT_FOUND},
        {folder / L"file.txt", kDiskQueryFailed, ERROR_DIRECTORY},
        {folder / L"missing\\", kDiskQueryFailed, ERROR_FILE_NOT_FOUND},
    };
    for (const FailCase& c : cases) {
        for (bool wide : {true, false}) {
            // The sizes start at 5 to show that a failed query sets them to zero instead of
            // leaving old values behind.
            uint32_t freeKB = 5, totalKB = 5;
            DWORD error = 0;
            EXPECT_EQ(c.Result, DiskReadFreeSpace(c.Path.c_str(), 4096, wide, &freeKB, &totalKB, &error))
                << vt::ToAnsi(c.Path) << (wide ? " wide" : " ansi");
            EXPECT_EQ(c.Error, error) << vt::ToAnsi(c.Path);
            EXPECT_EQ(0u, freeKB);
            EXPECT_EQ(0u, totalKB);
        }
    }
}

// -------------------------------------------------------------------- memory

TEST(RequirementMemory, TotalPhysicalMemoryInMB) {
    MEMORYSTATUSEX status = {};
    // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
    status.dwLength = sizeof(status);
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    const uint32_t mb = MemoryReadTotalMB();
    EXPECT_GT(mb, 0u);
    // 1048576 bytes are one MB, and a part of a MB is dropped on both sides.
    EXPECT_EQ(status.ullTotalPhys / 1048576, mb);
}

// -------------------------------------------------------- requirement check

// A requirement check against a Setup.ini of the test's own, with the log
// of the check's own record written to a real file (the process's record
// stays untouched: the check writes to the log it is given).
class RequirementCheck : public testing::Test {
protected:
    void SetUp() override {
        state_.reset(new InstallerState());
        InstallerStateInitialize(state_.get());
        configPath_ = folder_ / L"Setup.ini";
        // The state holds only a pointer into configPath_, so that string must not be changed or
        // destroyed while the state is in use. WriteConfig changes the file's content and leaves
        // the path alone.
        state_->ConfigPath = configPath_.c_str();
    }
    void TearDown() override {
        CloseLog();
        // Also runs after a test that released the list itself or never had one, so the release
        // has to accept an empty list.
        RequirementsReleaseSkipList(state_.get());
    }

    void WriteConfig(const std::string& text) { ASSERT_TRUE(vt::WriteFileBytes(configPath_, text)); }

    void OpenLog() {
        logPath_ = folder_ / L"install.log";
        // CREATE_ALWAYS empties an earlier log. The handle is stored in the state, but the fixture
        // closes it, through CloseLog.
        HANDLE log = CreateFileW(logPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, log);
        state_->LogFile = log;
        state_->LogEnabled = true;
    }
    void CloseLog() {
        // Null and INVALID_HANDLE_VALUE both mean that no log is open. Setting the field back
        // afterwards lets LogMessages and TearDown both call this without closing a handle twice.
        if (state_->LogFile != INVALID_HANDLE_VALUE && state_->LogFile != nullptr) CloseHandle(state_->LogFile);
        state_->LogFile = INVALID_HANDLE_VALUE;
    }
    // The messages of the log lines (the text after "] - "), with their level
    // and step tag "[I][001-001]".
    std::vector<std::string> LogMessages() {
        // The log is finished before it is read. A test that wants more lines afterwards has to
        // call OpenLog again, which starts an empty file.
        CloseLog();
        std::vector<std::string> messages;
        const std::string text = vt::ReadFileBytes(logPath_);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            // A last line without a line end still counts; start then moves past the size and the
            // loop ends.
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            const size_t tag = line.find("[I][001-001] - ");
            // The tag with its " - " is 15 characters long. A line without it is kept with a
            // question mark in front, so it makes the comparison fail instead of vanishing.
            messages.push_back(tag == std::string::npos ? "?" + line : line.substr(tag + 15));
            start = end + 2;
        }
        return messages;
    }

    std::vector<std::string> SkipNames() {
        std::vector<std::string> names;
        const char* name = state_->SkipNames;
        // The count ends the walk, because an empty name is a valid entry and cannot mark the end.
        // In "a.txt", "", "b.dll" the steps are 6, 1 and 6 bytes. With a count of 0 the null
        // pointer is never read.
        for (uint32_t index = 0; index < state_->SkipCount; ++index) {
            names.push_back(name);
            name += names.back().size() + 1;
        }
        return names;
    }

    // Destroyed only after TearDown has run, so the log in it is no longer held open by then.
    vt::TempFolder folder_;
    std::wstring configPath_;
    std::wstring logPath_;
    std::unique_ptr<InstallerState> state_;
};

TEST_F(RequirementCheck, MemoryRequirementOfEachId) {
    struct MemoryCase {
        const char* Check;
        const char* Id;
        uint32_t MemoryMB;
        int32_t Status;
        uint32_t RequiredMB;
    };
    // Ids 0 to 7 ask for 128, 256, 512, 1024, 1536, 2048, 3072 and 4096 MB. One MB less gives
    // status 204, and the exact amount is enough: id 3 fails with 1023 and passes with 1024.
    const MemoryCase cases[] = {
        {"1", "0", 127, 204, 128},    {"1", "0", 128, 0, 128},
        {"1", "1", 255, 204, 256},    {"1", "2", 511, 204, 512},
        {"1", "3", 1023, 204, 1024},  {"1", "3", 1024, 0, 1024},
        {"1", "4", 1535, 204, 1536},  {"1", "5", 2047, 204, 2048},
        {"1", "6", 3071, 204, 3072},  {"1", "7", 4095, 204, 4096},
        {"1", "7", 4096, 0, 4096},
        {"0", "5", 2047, 204, 2048},  // a switch written "0" is on
        {"1", "12", 255, 204, 256},   // only the first character counts
        {"", "7", 1, 0, 0},           // no check
        {"1", "8", 1, 0, 0},          // not a requirement
        {"1", "A", 1, 0, 0},
        {"1", "", 1, 0, 0},
    };
    for (const MemoryCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "check '" << c.Check << "' id '" << c.Id << "' memory " << c.MemoryMB);
        WriteConfig(std::string("[Vantor-Init]\r\nInstMemoryChk=") + c.Check + "\r\nInstMemoryId=" + c.Id + "\r\n");
        state_->MemoryMB = c.MemoryMB;
        EXPECT_EQ(c.Status, RequirementsEvaluate(state_.get(), "Windows 7 - ( 6.1,7601 )"));
        // The same state goes through all cases, so a case without a requirement also proves that
        // the value of the case before is cleared to 0. The value is filled in when the check
        // fails too.
        EXPECT_EQ(c.RequiredMB, state_->RequiredMemoryMB);
    }
}

TEST_F(RequirementCheck, ExtraDiskSpaceOfEachId) {
    struct DiskCase {
        const char* Check;
        const char* Id;
        uint32_t RequiredInstallMB;
    };
    // 7 stands for a value set before the check.
    const DiskCase cases[] = {
        {"1", "0", 50},    {"1", "1", 100},   {"1", "2", 200},  {"1", "3", 300},
        {"1", "4", 500},   {"1", "5", 750},   {"1", "6", 1024}, {"1", "7", 1524},
        {"1", "8", 2048},  {"1", "9", 2548},  {"yes", "25", 200},
        {"1", "A", 7},     {"1", "", 7},      {"", "3", 7},
    };
    for (const DiskCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "check '" << c.Check << "' id '" << c.Id << "'");
        WriteConfig(std::string("[Vantor-Init]\r\nInstDiskFreeChk=") + c.Check + "\r\nInstDiskFreeId=" + c.Id +
                    "\r\n");
        // Set anew for each case, since the disk part leaves the field alone when the switch is
        // empty or the id is not a digit. A digit replaces it: "25" counts as 2 and gives 200.
        state_->RequiredInstallMB = 7;
        state_->MemoryMB = 512;
        EXPECT_EQ(0, RequirementsEvaluate(state_.get(), ""));
        EXPECT_EQ(c.RequiredInstallMB, state_->RequiredInstallMB);
    }
}

TEST_F(RequirementCheck, TooLittleMemoryStopsBeforeDiskAndSkipOptions) {
    WriteConfig(
        "[Vantor-Init]\r\nInstMemoryChk=1\r\nInstMemoryId=7\r\nInstDiskFreeChk=1\r\nInstDiskFreeId=9\r\n"
        "[Vantor-Skip-Opt]\r\nInstSkipCount=2\r\nInstSkipName01=a.txt\r\nInstSkipName02=b.txt\r\n");
    OpenLog();
    // One MB below the 4096 of id 7.
    state_->MemoryMB = 4095;
    state_->WorkDriveFreeMB = 9000;
    state_->RequiredDiskKB = 20480;
    EXPECT_EQ(kStatusRequirementsNotMet, RequirementsEvaluate(state_.get(), "Windows 7 - ( 6.1,7601 )"));
    // Id 9 would have set 2548 here and the skip section would have given two names; both stay
    // empty because the memory check ends the evaluation first.
    EXPECT_EQ(0u, state_->RequiredInstallMB);
    EXPECT_EQ(0u, state_->SkipCount);
    EXPECT_EQ(nullptr, state_->SkipNames);
    // The first four lines are written before the memory is judged, so a refused install still
    // shows the machine's figures; the two requirement lines are absent. 20480 KB are shown as 20
    // MB.
    const std::vector<std::string> expected = {"UserPC OS: Windows 7 - ( 6.1,7601 )", "MemoryCapacity: 4095 MB",
                                               "SystemDrive FreeSpace: 9000 MB", "SetupProgram Install Size: 20 MB"};
    EXPECT_EQ(expected, LogMessages());
}

TEST_F(RequirementCheck, LogLinesOfAPassedCheck) {
    WriteConfig("[Vantor-Init]\r\nInstMemoryChk=1\r\nInstMemoryId=2\r\nInstDiskFreeChk=1\r\nInstDiskFreeId=7\r\n");
    OpenLog();
    state_->MemoryMB = 2048;
    state_->WorkDriveFreeMB = 123;
    // 6143 KB is one KB short of 6 MB and is shown as 5, so the size is rounded down.
    state_->RequiredDiskKB = 5 * 1024 + 1023;
    // The description is shown with at most 63 characters.
    const std::string longText(100, 'W');
    EXPECT_EQ(0, RequirementsEvaluate(state_.get(), longText.c_str()));
    const std::vector<std::string> expected = {
        "UserPC OS: " + longText.substr(0, 63), "MemoryCapacity: 2048 MB",   "SystemDrive FreeSpace: 123 MB",
        "SetupProgram Install Size: 5 MB",       "Memory requirements: 512 MB", "Required capacity Disk: 1524 MB"};
    EXPECT_EQ(expected, LogMessages());
}

TEST_F(RequirementCheck, LogLinesWithoutRequirementsShowZero) {
    WriteConfig("[Vantor-Init]\r\nInstMemoryId=2\r\n");
    OpenLog();
    // Less than the 512 MB of id 2, but without InstMemoryChk the id has no effect and the check
    // passes.
    state_->MemoryMB = 100;
    EXPECT_EQ(0, RequirementsEvaluate(state_.get(), "Windows XP - ( 5.1,2600 )"));
    const std::vector<std::string> messages = LogMessages();
    ASSERT_EQ(6u, messages.size());
    EXPECT_EQ("Memory requirements: 0 MB", messages[4]);
    EXPECT_EQ("Required capacity Disk: 0 MB", messages[5]);
}

TEST_F(RequirementCheck, NoLinesWhenTheLogIsOff) {
    WriteConfig("[Vantor-Init]\r\nInstMemoryChk=1\r\nInstMemoryId=0\r\n");
    OpenLog();
    // The handle stays open and valid, so it is the switch alone that must keep the file empty.
    state_->LogEnabled = false;
    state_->MemoryMB = 4096;
    EXPECT_EQ(0, RequirementsEvaluate(state_.get(), "Windows 7 - ( 6.1,7601 )"));
    EXPECT_EQ(std::vector<std::string>(), LogMessages());
}

TEST_F(RequirementCheck, SkipListHoldsEveryIndexUpToTheCount) {
    struct SkipCase {
        const char* Config;
        std::vector<std::string> Names;
    };
    // The count decides how many entries the list has, not the names found. "123" is read as 12,
    // which gives eleven empty names and last.bin, and name 13 is left out. "2x" stops at the
    // letter and gives 2, while "x1" gives no list. Blanks around a name are removed.
    const SkipCase cases[] = {
        // Missing indices give empty names.
        {"InstSkipCount=5\r\nInstSkipName01=a.txt\r\nInstSkipName03=b.dll\r\n", {"a.txt", "", "b.dll", "", ""}},
        // At most two digits of the count are read.
        {"InstSkipCount=123\r\nInstSkipName12=last.bin\r\nInstSkipName13=beyond.bin\r\n",
         {"", "", "", "", "", "", "", "", "", "", "", "last.bin"}},
        {"InstSkipCount=2x\r\nInstSkipName01=  Read Me.txt  \r\nInstSkipName02=sub\\file.txt\r\n",
         {"Read Me.txt", "sub\\file.txt"}},
        {"InstSkipCount=0\r\nInstSkipName01=a.txt\r\n", {}},
        {"InstSkipCount=x1\r\nInstSkipName01=a.txt\r\n", {}},
        {"InstSkipName01=a.txt\r\n", {}},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(c.Config);
        WriteConfig(std::string("[Vantor-Skip-Opt]\r\n") + c.Config);
        state_->MemoryMB = 512;
        EXPECT_EQ(0, RequirementsEvaluate(state_.get(), ""));
        EXPECT_EQ(c.Names.size(), state_->SkipCount);
        // Without names neither the block nor its heap is created.
        if (c.Names.empty()) {
            EXPECT_EQ(nullptr, state_->SkipNames);
            EXPECT_EQ(nullptr, state_->SkipNamesHeap);
        } else {
            ASSERT_NE(nullptr, state_->SkipNames);
            ASSERT_NE(nullptr, state_->SkipNamesHeap);
            EXPECT_EQ(c.Names, SkipNames());
            // The block is exactly the names with their zero bytes, in its own heap.
            size_t bytes = 0;
            // The first case comes to 6 + 1 + 6 + 1 + 1 = 15 bytes.
            for (const std::string& name : c.Names) bytes += name.size() + 1;
            EXPECT_EQ(bytes, HeapSize(state_->SkipNamesHeap, 0, state_->SkipNames));
            EXPECT_NE(GetProcessHeap(), state_->SkipNamesHeap);
        }
        // The next case evaluates into the same state, so the list of this one is given back
        // first.
        RequirementsReleaseSkipList(state_.get());
        EXPECT_EQ(nullptr, state_->SkipNames);
        EXPECT_EQ(0u, state_->SkipCount);
    }
}

TEST_F(RequirementCheck, SkipNamesAreAnsiAndCutTo255Bytes) {
    const std::string longName(300, 'n');
    // "café.txt" in the ANSI code page, and a UTF-16 file so the reader sees
    // the accented letter whatever that code page is.
    const std::wstring wide = L"[Vantor-Skip-Opt]\r\nInstSkipCount=2\r\nInstSkipName01=caf\u00e9.txt\r\nInstSkipName02=" +
                              std::wstring(longName.begin(), longName.end()) + L"\r\n";
    // These two bytes mark the file as little-endian UTF-16, which makes Windows read it as
    // Unicode rather than in the ANSI code page.
    std::string bytes = "\xFF\xFE";
    // The length is passed along because UTF-16 text is full of zero bytes, which would end a
    // plain C string after the first character.
    bytes.append(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
    WriteConfig(bytes);
    state_->MemoryMB = 512;
    EXPECT_EQ(0, RequirementsEvaluate(state_.get(), ""));
    ASSERT_EQ(2u, state_->SkipCount);
    const std::vector<std::string> names = SkipNames();
    // The expected name goes through an ANSI conversion as well, so the test does not depend on
    // one code page.
    EXPECT_EQ(vt::ToAnsi(L"caf\u00e9.txt"), names[0]);
    EXPECT_EQ(longName.substr(0, 255), names[1]);
}

}  // namespace
