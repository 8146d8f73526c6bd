/*
 * Runs the stage that copies a package folder into an install folder on real files, and checks
 * contents, list records, log lines, status codes and rollback. A test writes settings with Key,
 * builds both trees with Installed and Package, then calls Run, which hands the two lists to
 * CopyPackageFiles. The stage writes its outcome into those same records, and Record looks them
 * up. Settings, trees and an opened log must be in place before Run; Log is read after it. The
 * last tests call the single-file copy and attribute routines directly.
 */
#include "engine/file_copy.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/access_control.h"
#include "engine/backup.h"
#include "box_driver.h"
#include "format/file_list_record.h"
#include "base/installer_state.h"
#include "test_support.h"

namespace {

// --- scenario: a package folder, an install folder and its rollback copy ---

struct Entry {
    // Must not be empty, since the helpers look at its last character to tell a folder from a
    // file.
    std::wstring relative;   // a folder ends with a backslash
    std::string content;     // file content
};

// A listing of `root` in the order given, as the listing step leaves it
// (keyed file records, folder headers with a trailing backslash).
std::vector<FileListRecord> ListOf(const std::wstring& root, const std::vector<std::wstring>& relatives) {
    std::vector<FileListRecord> list;
    auto add = [&](char type, const std::wstring& relative) {
        // Zeroing the record first leaves Destination, CopyMark and a folder's Key at zero, so a
        // value found there after a run was put there by the stage.
        FileListRecord record;
        std::memset(&record, 0, sizeof(record));
        record.Type = type;
        record.Keyed = type == kRecordTypeFile ? kRecordKeyed : kRecordUnkeyed;
        record.State = kRecordStateListed;
        record.Component = kRecordComponentNo;
        std::string rootAnsi = vt::ToAnsi(root + L"\\");
        std::string relativeAnsi = vt::ToAnsi(relative);
        // For root C:\p and relative sub\a.txt, FullPath becomes C:\p\sub\a.txt. The copy below
        // takes one byte more than the length, so the terminating zero goes with it, and the path
        // has to fit the record's FullPath array.
        std::string full = rootAnsi + relativeAnsi;
        std::memcpy(record.FullPath, full.c_str(), full.size() + 1);
        // The key covers the relative part only. That gives sub\a.txt the same key under the
        // package folder and under the install folder, although the two full paths differ. Folders
        // stay unkeyed.
        if (type == kRecordTypeFile) record.Key = RecordKey(relativeAnsi.c_str(), relativeAnsi.size());
        record.LineEnd[0] = kRecordLineEnd0;
        record.LineEnd[1] = kRecordLineEnd1;
        list.push_back(record);
    };
    // The root itself is the first record, with an empty relative part, so its FullPath is the
    // root plus a backslash. Entry number i of the argument is therefore record i + 1, and the
    // tests index the lists on that basis.
    add(kRecordTypeFolder, L"");
    for (const std::wstring& relative : relatives) {
        add(relative.back() == L'\\' ? kRecordTypeFolder : kRecordTypeFile, relative);
    }
    return list;
}

// A filter with an address of its own: a test installs it and later compares the current filter
// with it, to see whether the copy stage put it back.
LONG WINAPI NoFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

// One scenario per test: package, install and rollback folders side by side in a temporary folder,
// a settings file and a fresh installer state. Tests fill the folders, set the protected members
// they need, call Run and then inspect the folders, the records and the state.
class FileCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.reset(new InstallerState);
        InstallerStateInitialize(state_.get());
        package_ = temp_ / L"pkg";
        install_ = temp_ / L"inst";
        rollback_ = temp_ / L"back";
        // Key writes to this path and the state is given the same one below, so both sides use one
        // settings file. It does not exist until the first Key call.
        config_ = temp_ / L"Setup.ini";
        CreateDirectoryW(package_.c_str(), nullptr);
        CreateDirectoryW(install_.c_str(), nullptr);
        CreateDirectoryW(rollback_.c_str(), nullptr);
        // CreateDirectoryW makes a single level, so the nested data folder is built in three
        // steps: pf here, then QB-Vantor, then the GUID folder.
        CreateDirectoryW((temp_ / L"pf").c_str(), nullptr);
        state_->ConfigPath = config_.c_str();
        lstrcpynW(state_->ProgramFilesFolder, (temp_ / L"pf").c_str(), kPathChars);
        lstrcpynW(state_->ProductGuid, L"{GUID-TEST}", kPathChars);
        // The product data folder the initialisation made: the stage checks
        // it is there before the record steps.
        CreateDirectoryW((temp_ / L"pf\\QB-Vantor").c_str(), nullptr);
        CreateDirectoryW((temp_ / L"pf\\QB-Vantor\\{GUID-TEST}").c_str(), nullptr);
        lstrcpynW(state_->ProductDataFolder, (temp_ / L"pf\\QB-Vantor\\{GUID-TEST}").c_str(), kPathChars);
        // Level 0 is the attended wizard, in which a doubtful overwrite brings up a message box.
        // Tests that must run without one raise the level or set InstFileCopyGo.
        state_->SilentLevel = 0;
        state_->TransactionDetail = 0;
        // With every step pointer null and Steps passed as null by default, a plain Run carries
        // out the copy without outside steps. A test fills in just the steps it wants to observe.
        std::memset(&steps_, 0, sizeof(steps_));
    }
    void TearDown() override {
        // The handle is still open here when a test opened the log but did not read it through
        // Log.
        if (state_->LogFile != INVALID_HANDLE_VALUE) CloseHandle(state_->LogFile);
        state_->LogFile = INVALID_HANDLE_VALUE;
    }

    void Key(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
        // Must be called before Run. A key that is not written leaves the stage on its default;
        // the test for deferred replacement depends on that for InstFileWriteNg.
        WritePrivateProfileStringW(section, key, value, config_.c_str());
    }

    // Package files, listed in this order.
    void Package(const std::vector<Entry>& entries) {
        std::vector<std::wstring> names;
        for (const Entry& entry : entries) {
            names.push_back(entry.relative);
            if (entry.relative.back() == L'\\') {
                CreateDirectoryW((package_ + L"\\" + entry.relative).c_str(), nullptr);
            } else {
                ASSERT_TRUE(vt::WriteFileBytes(package_ + L"\\" + entry.relative, entry.content));
            }
        }
        // Built from the names in the order given, because the stage works through the records in
        // list order and several tests check exactly that order.
        packageList_ = ListOf(package_, names);
    }

    // Installed files, listed and mirrored into the rollback folder.
    void Installed(const std::vector<Entry>& entries) {
        std::vector<std::wstring> names;
        for (const Entry& entry : entries) {
            names.push_back(entry.relative);
            if (entry.relative.back() == L'\\') {
                CreateDirectoryW((install_ + L"\\" + entry.relative).c_str(), nullptr);
                CreateDirectoryW((rollback_ + L"\\" + entry.relative).c_str(), nullptr);
            } else {
                ASSERT_TRUE(vt::WriteFileBytes(install_ + L"\\" + entry.relative, entry.content));
                // The mirror has to be taken before Run changes the installed file. It stands for
                // the rollback copy that an earlier part of the installation would have made, and
                // Run passes its folder as RollbackFolder.
                ASSERT_TRUE(CopyFileW((install_ + L"\\" + entry.relative).c_str(),
                                      (rollback_ + L"\\" + entry.relative).c_str(), FALSE));
            }
        }
        // Index 0 is the install folder itself, so existingList_[1] is the first entry given here
        // and existingList_[2] the second.
        existingList_ = ListOf(install_, names);
    }

    void OpenLog() {
        log_ = temp_ / L"copy.log";
        // CREATE_ALWAYS starts from an empty file, so the log holds the lines of this test only.
        state_->LogFile = CreateFileW(log_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        state_->LogEnabled = true;
    }
    std::string Log() {
        // The handle is closed before the file is read, so a call to Log also ends logging. A
        // second call finds the handle already invalid and simply reads the same file again.
        if (state_->LogFile != INVALID_HANDLE_VALUE) CloseHandle(state_->LogFile);
        state_->LogFile = INVALID_HANDLE_VALUE;
        return vt::ReadFileBytes(log_);
    }

    int32_t Run(CopyCallback hook = nullptr, HWND window = nullptr, bool withSteps = false) {
        CopyStageContext context;
        // Fields that are not set below stay zero or null.
        std::memset(&context, 0, sizeof(context));
        context.State = state_.get();
        // The stage gets the vector's own storage, not a copy, so states, marks and destinations
        // it writes are visible in packageList_ afterwards. The vector must not grow while the
        // stage runs, and a second Run starts from the records the first one left.
        context.PackageFileList = packageList_.data();
        context.PackageCount = static_cast<uint32_t>(packageList_.size());
        // A test without installed files passes a null list with a count of 0, which stands for a
        // first installation.
        context.ExistingFileList = existingList_.empty() ? nullptr : existingList_.data();
        context.ExistingCount = static_cast<uint32_t>(existingList_.size());
        context.RollbackFolder = rollback_.c_str();
        context.BackupOn = backupOn_;
        context.OldVersionOverwrite = oldVersionOverwrite_;
        context.ProgressWindow = window;
        // The address is passed, not the value: the hook receives this same pointer, and the hook
        // test compares it with &shared_.
        context.ExtensionSharedValue = &shared_;
        context.Steps = withSteps ? &steps_ : nullptr;
        return CopyPackageFiles(install_.c_str(), hook, &context);
    }

    // The package record of `relative`.
    const FileListRecord& Record(const std::wstring& relative) {
        // Records hold full ANSI paths, so the name is completed the same way before comparing. A
        // folder has to be asked for with its trailing backslash, as in sub\, because its record
        // keeps it.
        std::string full = vt::ToAnsi(package_ + L"\\" + relative);
        for (const FileListRecord& record : packageList_) {
            if (full == record.FullPath) return record;
        }
        // Having static storage, this record is all zeros. It gives a name that is not in the list
        // something valid to refer to, and its empty Destination fails a comparison with a real
        // path.
        static FileListRecord none;
        return none;
    }
    std::string At(const std::wstring& relative) { return vt::ReadFileBytes(install_ + L"\\" + relative); }
    bool InstalledExists(const std::wstring& relative) { return vt::PathExists(install_ + L"\\" + relative); }
    bool PackageExists(const std::wstring& relative) { return vt::PathExists(package_ + L"\\" + relative); }

    // Declared first, so it is built before the members that are set from it and destroyed after
    // them.
    vt::TempFolder temp_;
    std::unique_ptr<InstallerState> state_;
    std::wstring package_, install_, rollback_, config_, log_;
    // Each holds the root folder at index 0, followed by the entries in the order the test gave
    // them.
    std::vector<FileListRecord> packageList_, existingList_;
    bool oldVersionOverwrite_ = false;
    bool backupOn_ = false;
    int32_t shared_ = 0;
    // Handed to the stage only when Run is called with withSteps set to true, or when a test
    // builds its own context.
    CopyStageSteps steps_;
};

void SetWriteTime(const std::wstring& path, const FILETIME& time) {
    // Access to the attributes is enough for SetFileTime. The null arguments leave the creation
    // and access times as they are.
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
}

FILETIME Shifted(const FILETIME& base, int seconds) {
    // The two halves of a FILETIME are joined into one 64-bit number so that a carry or borrow
    // passes between them.
    ULARGE_INTEGER value;
    value.LowPart = base.dwLowDateTime;
    value.HighPart = base.dwHighDateTime;
    // FILETIME counts units of 100 nanoseconds, which makes 10000000 to the second. Shifting by 60
    // adds 600000000; shifting by -1 takes 10000000 off, because the unsigned sum wraps modulo
    // 2^64.
    value.QuadPart += static_cast<int64_t>(seconds) * 10000000;
    FILETIME result;
    result.dwLowDateTime = value.LowPart;
    result.dwHighDateTime = value.HighPart;
    return result;
}

// --- overwrite rules ---------------------------------------------------------

struct RuleCase {
    // Also the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    // The first three become settings in the file when true and are left out when false; the last
    // goes into the context through the fixture.
    bool skip, copyGo, newFile, oldVersionOverwrite;
    int packageNewerBy;   // seconds: > 0 newer, 0 same second, < 0 older
    bool replaced;
    // The two characters after "F:" in the log line: U- for a replaced file, S3 for one kept by
    // InstFileSkip, S5 for one that needed a confirmation nobody could give.
    const char* logTag;
};

// GoogleTest finds this overload by the argument type and prints the case name in its messages
// instead of the raw bytes of the struct. The other case structs have one too.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class FileCopyRules : public FileCopyTest, public ::testing::WithParamInterface<RuleCase> {};

// Runs each overwrite rule on one installed file, a.txt, next to one new file, n.txt. The new file
// shows that the rules touch installed files only. The checks cover the content, the package
// record, the existing record, the package folder and the log, so a rule that acts correctly but
// reports wrongly fails as well.
TEST_P(FileCopyRules, DecidesWhetherAnInstalledFileIsReplaced) {
    const RuleCase& c = GetParam();
    if (c.skip) Key(L"Vantor-Copy-Base", L"InstFileSkip", L"1");
    if (c.copyGo) Key(L"Vantor-Copy-Base", L"InstFileCopyGo", L"1");
    if (c.newFile) Key(L"Vantor-Copy-Base", L"InstNewFile", L"1");
    oldVersionOverwrite_ = c.oldVersionOverwrite;
    // Fully silent: a file that needs confirmation is kept without a box.
    state_->SilentLevel = 2;
    Installed({{L"a.txt", "old content"}});
    Package({{L"a.txt", "new"}, {L"n.txt", "fresh"}});
    // A fixed time, so that the age difference comes from packageNewerBy alone and not from how
    // quickly the two files were written.
    FILETIME base = {0x5A5A0000u, 0x01D80000u};
    // The times are set after both trees are written, since writing the content would set them
    // anew.
    SetWriteTime(install_ + L"\\a.txt", base);
    SetWriteTime(package_ + L"\\a.txt", Shifted(base, c.packageNewerBy));
    OpenLog();

    ASSERT_EQ(kCopyDone, Run());

    const FileListRecord& a = Record(L"a.txt");
    EXPECT_EQ(c.replaced ? "new" : "old content", At(L"a.txt"));
    // A kept file still ends with state kRecordStateUpdated; it is the changed Type that tells it
    // from a replaced one. The existing record, in contrast, moves on from its listed state only
    // when the file was replaced.
    EXPECT_EQ(c.replaced ? kRecordTypeFile : kRecordTypeNotCopied, a.Type);
    EXPECT_EQ(kRecordStateUpdated, a.State);
    EXPECT_EQ(vt::ToAnsi(install_ + L"\\a.txt"), std::string(a.Destination));
    EXPECT_FALSE(PackageExists(L"a.txt")) << "the package copy goes either way";
    // Index 1 is a.txt, because the install folder itself takes index 0.
    EXPECT_EQ(c.replaced ? kRecordStateUpdated : kRecordStateListed, existingList_[1].State);
    // A file that was not installed is always copied.
    EXPECT_EQ("fresh", At(L"n.txt"));
    EXPECT_EQ(kRecordStateNew, Record(L"n.txt").State);
    // Read once into a variable after Run, since Log closes the file the stage writes to.
    std::string log = Log();
    std::string tagged = std::string("Install Transactions FileCopy: [F:") + c.logTag + "][" +
                         vt::ToAnsi(install_ + L"\\a.txt") + "]";
    EXPECT_NE(std::string::npos, log.find(tagged)) << log;
    EXPECT_NE(std::string::npos, log.find("[F:N-][" + vt::ToAnsi(install_ + L"\\n.txt") + "]"));
    EXPECT_NE(std::string::npos, log.find("==========  Only Run  =========="));
    EXPECT_NE(std::string::npos, log.find("Status Code ( 0 - 0 : 0 )"));
}

// The table fixes the precedence. OldVersionOverwrite replaces even where InstFileSkip is set;
// InstFileSkip keeps the file even where InstFileCopyGo is set; InstFileCopyGo replaces whatever
// the age. With InstNewFile a difference of 60 or 0 seconds replaces without asking, while -1
// needs a confirmation. With no setting at all, even a newer package file needs one.
INSTANTIATE_TEST_SUITE_P(
    FileCopyTable, FileCopyRules,
    ::testing::Values(
        RuleCase{"AskUnattendedKeeps", false, false, false, false, 60, false, "S5"},
        RuleCase{"AskNewerPackageReplaces", false, false, true, false, 60, true, "U-"},
        RuleCase{"AskSameSecondReplaces", false, false, true, false, 0, true, "U-"},
        RuleCase{"AskOlderPackageUnattendedKeeps", false, false, true, false, -1, false, "S5"},
        RuleCase{"SkipKeeps", true, false, false, false, 60, false, "S3"},
        RuleCase{"SkipWinsOverCopyGo", true, true, false, false, 60, false, "S3"},
        RuleCase{"CopyGoReplacesOlder", false, true, false, false, -60, true, "U-"},
        RuleCase{"OldVersionOverwriteBeatsSkip", true, false, false, true, -60, true, "U-"},
        RuleCase{"OldVersionOverwriteBeatsAsk", false, false, false, true, -60, true, "U-"}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// Three files separate the two ends of the copy. ro.txt is read-only at the destination and must
// be replaced all the same, with the ordinary mark. made-ro.txt is read-only in the package, so
// the installed file must be read-only and its record must carry kRecordCopyReadOnly.
TEST_F(FileCopyTest, ReadOnlyTargetsAreReplacedAndReadOnlyResultsMarked) {
    Key(L"Vantor-Copy-Base", L"InstFileCopyGo", L"1");
    Key(L"Vantor-Copy-Base", L"InstFileAttributes", L"1");
    Installed({{L"ro.txt", "old"}, {L"plain.txt", "old"}});
    // Set after Installed has mirrored the file, so the rollback copy is not read-only.
    SetFileAttributesW((install_ + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    Package({{L"ro.txt", "new"}, {L"plain.txt", "new"}, {L"made-ro.txt", "new"}});
    SetFileAttributesW((package_ + L"\\made-ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    ASSERT_EQ(kCopyDone, Run());

    EXPECT_EQ("new", At(L"ro.txt"));
    EXPECT_EQ("new", At(L"plain.txt"));
    EXPECT_EQ("new", At(L"made-ro.txt"));
    EXPECT_EQ(kRecordCopyAttempted, Record(L"ro.txt").CopyMark);
    EXPECT_EQ(kRecordCopyReadOnly, Record(L"made-ro.txt").CopyMark);
    EXPECT_TRUE(GetFileAttributesW((install_ + L"\\made-ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    // Windows refuses to delete a read-only file, so the attribute is taken off before the test
    // ends.
    SetFileAttributesW((install_ + L"\\made-ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// An old, fixed time on the package file must reappear on the installed one, which a copy that
// takes the current time would not give.
TEST_F(FileCopyTest, CopiesCarryTheFileTimes) {
    Package({{L"t.txt", std::string(200000, 'x')}});
    FILETIME when = {0x11110000u, 0x01C00000u};
    HANDLE file = CreateFileW((package_ + L"\\t.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    SetFileTime(file, &when, &when, &when);
    // The file was opened without sharing, so it must be closed before Run can read or move it.
    CloseHandle(file);

    ASSERT_EQ(kCopyDone, Run());

    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW((install_ + L"\\t.txt").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(when.dwLowDateTime, data.ftLastWriteTime.dwLowDateTime);
    EXPECT_EQ(when.dwHighDateTime, data.ftCreationTime.dwHighDateTime);
    EXPECT_EQ(std::string(200000, 'x'), At(L"t.txt"));
}

// The access list of `path` as bytes (empty when it cannot be read).
std::string AccessListOf(const std::wstring& path) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::string();
    }
    // The list points into the descriptor, so its bytes are copied before the descriptor is freed.
    // A null list, which grants full access to everyone, becomes "none" and so differs from the
    // empty text that stands for a failed query.
    std::string bytes = acl != nullptr ? std::string(reinterpret_cast<const char*>(acl), acl->AclSize) : "none";
    LocalFree(descriptor);
    return bytes;
}

// A new file leaves the package folder for the install folder as a copy made
// with the installer's descriptor would be: same access list, attributes and
// times as the package file had, and no package file left behind.
TEST_F(FileCopyTest, NewFilesCarryTheDescriptorAttributesAndTimes) {
    // The installer calls this function through a pointer in its global state. The test fills in
    // the real function and puts the earlier pointer back right after the run, so that later tests
    // find the state unchanged.
    FARPROC saved = g_Installer.AddAccessAllowedAceExFn;
    g_Installer.AddAccessAllowedAceExFn = GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "AddAccessAllowedAceEx");
    ASSERT_NE(g_Installer.AddAccessAllowedAceExFn, nullptr);
    Package({{L"plain.txt", "p"}, {L"sub\\", ""}, {L"sub\\hidden.txt", "h"}, {L"sub\\ro.txt", "r"}});
    SetFileAttributesW((package_ + L"\\sub\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    SetFileAttributesW((package_ + L"\\sub\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    FILETIME when = {0x22220000u, 0x01C80000u};
    for (const wchar_t* name : {L"plain.txt", L"sub\\hidden.txt", L"sub\\ro.txt"}) {
        HANDLE file = CreateFileW((package_ + L"\\" + name).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        SetFileTime(file, &when, &when, &when);
        CloseHandle(file);
    }
    std::vector<DWORD> attributes;
    for (const wchar_t* name : {L"plain.txt", L"sub\\hidden.txt", L"sub\\ro.txt"}) {
        // The attributes are read back from the file system rather than taken from the calls
        // above, because the system may have added some, such as the archive bit. This has to
        // happen before Run, which empties the package folder.
        attributes.push_back(GetFileAttributesW((package_ + L"\\" + name).c_str()));
    }
    // What a copy made with the installer's descriptor carries: this Wine
    // keeps an access list as mode bits, so a read-only file's list differs.
    std::vector<std::string> expectedLists;
    AccessDescriptor descriptor;
    SECURITY_ATTRIBUTES* security = nullptr;
    std::memset(&descriptor, 0, sizeof(descriptor));
    // Fills the descriptor and points security at it. Both must stay alive until the last
    // reference file has been created, so the release comes after the loop.
    BuildAccessDescriptor(&descriptor, &security);
    for (DWORD wanted : attributes) {
        // The count of lists gathered so far numbers the files: reference0, reference1,
        // reference2, in step with attributes.
        std::wstring reference = temp_ / (L"reference" + std::to_wstring(expectedLists.size()));
        HANDLE made = CreateFileW(reference.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, made);
        CloseHandle(made);
        // The attributes go on before the list is read, so that the reference is in the same
        // condition as the installed file it will be compared with.
        SetFileAttributesW(reference.c_str(), wanted);
        expectedLists.push_back(AccessListOf(reference));
        SetFileAttributesW(reference.c_str(), FILE_ATTRIBUTE_NORMAL);
        ASSERT_FALSE(expectedLists.back().empty());
    }
    ReleaseAccessDescriptor(&descriptor);
    // Checks the ground for the test: if the package file already had the expected list, a plain
    // move that sets no list would pass unnoticed.
    ASSERT_NE(expectedLists[0], AccessListOf(package_ + L"\\plain.txt"));

    // The result is kept in a variable so that the function pointer is restored before a failing
    // assertion can leave the test.
    int32_t result = Run();
    g_Installer.AddAccessAllowedAceExFn = saved;
    ASSERT_EQ(kCopyDone, result);

    // Counts along with the names, which come in the same order as in the loop that filled
    // attributes and expectedLists.
    int i = 0;
    for (const wchar_t* name : {L"plain.txt", L"sub\\hidden.txt", L"sub\\ro.txt"}) {
        SCOPED_TRACE(vt::ToAnsi(name));
        std::wstring installed = install_ + L"\\" + name;
        EXPECT_EQ(expectedLists[i], AccessListOf(installed));
        EXPECT_EQ(attributes[i], GetFileAttributesW(installed.c_str()));
        ++i;
        WIN32_FILE_ATTRIBUTE_DATA data;
        ASSERT_TRUE(GetFileAttributesExW(installed.c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(0, CompareFileTime(&when, &data.ftCreationTime));
        EXPECT_EQ(0, CompareFileTime(&when, &data.ftLastWriteTime));
        EXPECT_FALSE(PackageExists(name));
        EXPECT_EQ(kRecordStateNew, Record(name).State);
        EXPECT_EQ(vt::ToAnsi(installed), std::string(Record(name).Destination));
    }
    SetFileAttributesW((install_ + L"\\sub\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The "Install Transactions FileCopy: " texts of a log, in order.
std::vector<std::string> CopyLogTexts(const std::string& log) {
    const std::string lead = "Install Transactions FileCopy: ";
    std::vector<std::string> texts;
    // After a match the position moves past the lead, so the next search starts inside the text
    // just taken. From a line "...FileCopy: [F:N-][C:\i\a.txt]" the result is
    // "[F:N-][C:\i\a.txt]". When no line end follows, the text runs to the end of the log.
    for (size_t at = log.find(lead); at != std::string::npos; at = log.find(lead, at)) {
        at += lead.size();
        texts.push_back(log.substr(at, log.find("\r\n", at) - at));
    }
    return texts;
}

// More new files than go into one batch of moves, then a new folder and its
// files and a replaced file: records, files and log lines come as one file
// after the other would give them.
TEST_F(FileCopyTest, ManyNewFilesKeepTheListOrder) {
    Key(L"Vantor-Copy-Base", L"InstFileCopyGo", L"1");
    Installed({{L"old.txt", "old"}});
    std::vector<Entry> entries;
    // Numbering from 100 gives f100.txt to f169.txt, names of equal length. Each content is
    // different, so two files that changed places would be noticed.
    for (int i = 0; i < 70; ++i) entries.push_back({L"f" + std::to_wstring(100 + i) + L".txt", "f" + std::to_string(i)});
    entries.push_back({L"sub\\", ""});
    for (int i = 0; i < 30; ++i) entries.push_back({L"sub\\g" + std::to_wstring(i) + L".txt", "g" + std::to_string(i)});
    entries.push_back({L"old.txt", "replaced"});
    entries.push_back({L"z.txt", "z"});
    Package(entries);
    OpenLog();

    ASSERT_EQ(kCopyDone, Run());

    std::vector<std::string> expected;
    for (const Entry& entry : entries) {
        std::wstring target = install_ + L"\\" + entry.relative;
        SCOPED_TRACE(vt::ToAnsi(entry.relative));
        if (entry.relative.back() == L'\\') {
            // The log names a folder without its trailing backslash, while the record is looked up
            // with it; only the target loses the character.
            target.pop_back();
            EXPECT_EQ(kRecordStateNew, Record(entry.relative).State);
            expected.push_back("[D:N-][" + vt::ToAnsi(target) + "]");
            continue;
        }
        bool replaced = entry.relative == L"old.txt";
        EXPECT_EQ(entry.content, At(entry.relative));
        EXPECT_FALSE(PackageExists(entry.relative));
        EXPECT_EQ(replaced ? kRecordStateUpdated : kRecordStateNew, Record(entry.relative).State);
        EXPECT_EQ(kRecordCopyAttempted, Record(entry.relative).CopyMark);
        EXPECT_EQ(vt::ToAnsi(target), std::string(Record(entry.relative).Destination));
        expected.push_back(std::string(replaced ? "[F:U-][" : "[F:N-][") + vt::ToAnsi(target) + "]");
    }
    expected.push_back("==========  Only Run  ==========");
    expected.push_back("Status Code ( 0 - 0 : 0 )");
    // The whole list is compared, so a missing, doubled or swapped line fails the test. The two
    // closing lines are those of a run that reached its end.
    EXPECT_EQ(expected, CopyLogTexts(Log()));
}

// A new file that can be neither moved nor copied stops the stage: the new
// files before it and those after it, whose moves may have been made
// already, are all gone from the install folder, and the log tells of the
// files before it only.
TEST_F(FileCopyTest, AFailureAmongNewFilesUndoesThoseAfterItToo) {
    // Value 3 makes a failing file stop the stage at once; the default would schedule the file for
    // the next restart instead.
    Key(L"Vantor-Copy-Base", L"InstFileWriteNg", L"3");
    std::vector<Entry> entries;
    for (int i = 0; i < 40; ++i) entries.push_back({L"n" + std::to_wstring(100 + i) + L".txt", "n"});
    Package(entries);
    // Opened without sharing by the test itself, the file can be neither read nor renamed by the
    // stage, which gives ERROR_SHARING_VIOLATION. n120.txt is entry 20 of n100.txt to n139.txt, so
    // it has 20 files before it and 19 after it.
    HANDLE held = CreateFileW((package_ + L"\\n120.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    OpenLog();

    int32_t status = Run();
    CloseHandle(held);

    EXPECT_EQ(kCopyAborted, status);
    EXPECT_EQ(kCopyDetailAborted, state_->TransactionDetail);
    EXPECT_EQ(static_cast<int32_t>(ERROR_SHARING_VIOLATION), state_->TransactionError);
    for (const Entry& entry : entries) EXPECT_FALSE(InstalledExists(entry.relative)) << vt::ToAnsi(entry.relative);
    std::vector<std::string> expected;
    // Entries 0 to 19 were reported before the failure at entry 20. Later files get no line even
    // if they had been moved for a time, and the closing line ends with 32, the value of
    // ERROR_SHARING_VIOLATION.
    for (int i = 0; i < 20; ++i) expected.push_back("[F:N-][" + vt::ToAnsi(install_ + L"\\" + entries[i].relative) + "]");
    expected.push_back("Status Code ( 0 - 7 : 32 )");
    EXPECT_EQ(expected, CopyLogTexts(Log()));
}

TEST_F(FileCopyTest, FoldersAreRecordedAsExistingOrCreated) {
    Installed({{L"old\\", ""}});
    Package({{L"old\\", ""}, {L"old\\f.txt", "1"}, {L"new\\", ""}, {L"new\\deep\\", ""}, {L"new\\deep\\g.txt", "2"}});
    OpenLog();

    ASSERT_EQ(kCopyDone, Run());

    EXPECT_EQ(kRecordStateExisted, Record(L"old\\").State);
    EXPECT_EQ(kRecordStateNew, Record(L"new\\").State);
    // The destination of a subfolder is stored without a trailing backslash, whereas the root
    // record, checked below, keeps it.
    EXPECT_EQ(vt::ToAnsi(install_ + L"\\new\\deep"), std::string(Record(L"new\\deep\\").Destination));
    EXPECT_EQ("2", At(L"new\\deep\\g.txt"));
    EXPECT_EQ(vt::ToAnsi(install_ + L"\\"), std::string(packageList_[0].Destination));
    EXPECT_NE(std::string::npos, Log().find("[D:N-][" + vt::ToAnsi(install_ + L"\\new") + "]"));
}

// In a silent run an installed file that needs confirmation is asked about.
struct ConfirmCase {
    // Part of the test's name, as in the other tables.
    const char* name;
    int silentLevel;  // 0 the wizard, 1 silent with confirmation: both ask
    // The button pressed in the box: IDYES replaces the installed file, IDNO keeps it.
    int button;
    bool replaced;
};

void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }

class FileCopyConfirm : public FileCopyTest, public ::testing::WithParamInterface<ConfirmCase> {};

// An installed file with no overwrite setting leads to a question in both attended levels. The
// test checks the box's caption and its text with the destination filled in, then that the answer
// decides the file, the record and the log line.
TEST_P(FileCopyConfirm, AttendedRunAsksWithTheDestination) {
    const ConfirmCase& c = GetParam();
    std::wstring catalogue = temp_ / L"messages.txt";
    // Each catalogue line starts with the message number, and %s takes the destination path. Both
    // questions are supplied with different wording, so the text comparison also shows which of
    // the two was asked.
    ASSERT_TRUE(vt::WriteFileBytes(catalogue, "0305 Replace %s ?\r\n0306 Replace the newer %s ?\r\n"));
    // The catalogue of the stage's own record; the process's one is not read.
    lstrcpynW(state_->MessageCatalogPath, catalogue.c_str(), kPathChars);
    state_->SilentLevel = c.silentLevel;
    Installed({{L"a.txt", "old"}});
    Package({{L"a.txt", "new"}});
    OpenLog();
    std::vector<vt::AnsweredBox> boxes;
    bool running = true;
    // The box is modal and keeps Run from returning, so another thread has to press the button. It
    // looks for a box every 50 milliseconds.
    std::thread driver([&] {
        while (running && boxes.empty()) {
            vt::AnswerMessageBoxes(GetCurrentProcessId(), c.button, &boxes);
            Sleep(50);
        }
    });

    int32_t status = Run();
    running = false;
    driver.join();

    EXPECT_EQ(kCopyDone, status);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(L"Confirm-Message", boxes[0].caption);
    EXPECT_EQ(L"Replace " + install_ + L"\\a.txt ?", boxes[0].text);
    EXPECT_EQ(c.replaced ? "new" : "old", At(L"a.txt"));
    EXPECT_EQ(c.replaced ? kRecordTypeFile : kRecordTypeNotCopied, Record(L"a.txt").Type);
    // Tag S4 marks a file kept because the answer was no. It must be there after a no and absent
    // after a yes.
    bool skipLogged = Log().find("[F:S4][" + vt::ToAnsi(install_ + L"\\a.txt") + "]") != std::string::npos;
    EXPECT_EQ(!c.replaced, skipLogged);
}

INSTANTIATE_TEST_SUITE_P(FileCopyTable, FileCopyConfirm,
                         ::testing::Values(ConfirmCase{"SilentYes", 1, IDYES, true},
                                           ConfirmCase{"SilentNo", 1, IDNO, false},
                                           ConfirmCase{"WizardYes", 0, IDYES, true},
                                           ConfirmCase{"WizardNo", 0, IDNO, false}),
                         [](const ::testing::TestParamInfo<ConfirmCase>& info) { return std::string(info.param.name); });

// --- numbered backups -------------------------------------------------------------

struct BackupProbe {
    // The settings given to the real backup routine; they stay the same for the whole run.
    BackupSettings settings;
    std::vector<std::string> recorded;   // backup record paths seen by the saved record
};

void ProbeBackup(void* context, const wchar_t* path, const wchar_t* folder, const CopyStageLists* lists) {
    // The context is the pointer the test stored in steps_.Context, which is how a plain function
    // reaches the probe.
    BackupProbe* probe = static_cast<BackupProbe*>(context);
    DWORD error = 0;
    // The stage's own record array and counter are passed on. ProbeSave is later given the same
    // array and counter, and reads there what was recorded.
    BackupReplacedFile(path, folder, &probe->settings, lists->BackupRecords, lists->BackupCount, &error);
}

void ProbeSave(void* context, const CopyStageLists* lists) {
    BackupProbe* probe = static_cast<BackupProbe*>(context);
    // BackupCount is a pointer, so this reads the count as it stands when the record is saved,
    // after the loop over the files.
    for (uint32_t i = 0; i < *lists->BackupCount; ++i) probe->recorded.push_back(lists->BackupRecords[i].Destination);
}

// Connects the real backup routine to the stage. lib\x.dll is replaced and must be kept as
// Backup\lib\x.dll.01, with its subfolder and a generation number; y.dll is new and must leave no
// backup record.
TEST_F(FileCopyTest, ReplacedFilesAreBackedUpAndRecorded) {
    Key(L"Vantor-Copy-Base", L"InstFileCopyGo", L"1");
    Installed({{L"lib\\", ""}, {L"lib\\x.dll", "earlier x"}});
    Package({{L"lib\\", ""}, {L"lib\\x.dll", "new x"}, {L"y.dll", "new y"}});
    BackupProbe probe;
    // Only the settings are zeroed. The vector beside them is an object with a constructor and
    // must not be overwritten byte by byte.
    std::memset(&probe.settings, 0, sizeof(probe.settings));
    probe.settings.On = true;
    probe.settings.Generations = 2;
    lstrcpynW(probe.settings.Folder, (install_ + L"\\Backup").c_str(), kPathChars);
    // The backup folder lies inside the install folder but is not in existingList_, which lists
    // only what Installed was given.
    CreateDirectoryW(probe.settings.Folder, nullptr);
    steps_.Context = &probe;
    steps_.BackupReplacedFile = ProbeBackup;
    steps_.SaveInstalledFileRecord = ProbeSave;
    backupOn_ = true;

    ASSERT_EQ(kCopyDone, Run(nullptr, nullptr, true));

    std::wstring generation1 = install_ + L"\\Backup\\lib\\x.dll.01";
    EXPECT_EQ("earlier x", vt::ReadFileBytes(generation1));
    EXPECT_EQ("new x", At(L"lib\\x.dll"));
    EXPECT_EQ(std::vector<std::string>{vt::ToAnsi(generation1)}, probe.recorded) << "only replaced files";
}

// --- skip names ------------------------------------------------------------------

TEST_F(FileCopyTest, SkipNamesKeepAnInstalledFileOnce) {
    Key(L"Vantor-Copy-Base", L"InstFileCopyGo", L"1");
    // Names follow one another, each closed by a zero. The array has to be writable, since the
    // stage marks a matched name in place. The capitals match sub\keep.ini because case does not
    // count.
    char names[] = "SUB\\KEEP.INI\0fresh.ini\0";
    state_->SkipNames = names;
    state_->SkipCount = 2;
    Installed({{L"sub\\", ""}, {L"sub\\keep.ini", "user settings"}});
    Package({{L"sub\\", ""}, {L"sub\\keep.ini", "defaults"}, {L"fresh.ini", "defaults"}});
    OpenLog();

    ASSERT_EQ(kCopyDone, Run());

    EXPECT_EQ("user settings", At(L"sub\\keep.ini"));
    EXPECT_EQ(kRecordTypeNotCopied, Record(L"sub\\keep.ini").Type);
    EXPECT_EQ(kRecordStateUpdated, Record(L"sub\\keep.ini").State);
    // The destination of a kept file is the full path from the existing record, here entry 2 after
    // the root and sub\.
    EXPECT_EQ(std::string(existingList_[2].FullPath), Record(L"sub\\keep.ini").Destination);
    EXPECT_FALSE(PackageExists(L"sub\\keep.ini"));
    EXPECT_EQ('?', names[0]) << "a matched name is marked";
    // Only a file that was installed is kept; the name stays unmatched.
    EXPECT_EQ("defaults", At(L"fresh.ini"));
    // SUB\KEEP.INI takes positions 0 to 11 and its zero position 12, so the second name starts at
    // 13. Its first letter is still there because fresh.ini was not installed before.
    EXPECT_EQ('f', names[13]);
    EXPECT_NE(std::string::npos, Log().find("[F:S1][" + std::string(existingList_[2].FullPath) + "]"));
}

// --- locked destinations -----------------------------------------------------------

// PendingFileRenameOperations of the session manager, as one text per entry.
std::vector<std::wstring> PendingRenames() {
    std::vector<std::wstring> entries;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        return entries;
    }
    DWORD bytes = 0;
    DWORD type = 0;
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS) {
        // Two extra zero characters after the value guarantee that the walk below finds an end
        // even if the stored text lacks its own.
        std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 2, L'\0');
        RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &bytes);
        // Steps from text to text, each one length plus its zero further on. Stored as src, !dst
        // and a closing zero, the value yields src, !dst and one empty entry. Callers read pairs
        // and stop when no partner is left, so that odd last entry has no effect.
        for (const wchar_t* p = data.data(); *p != L'\0' || p + 1 < data.data() + data.size(); p += wcslen(p) + 1) {
            if (*p == L'\0') {
                // Deletions are written as an empty target.
                entries.push_back(L"");
                // Two zeros in a row end the whole list. A single one is the empty target of a
                // deletion, and the next source follows it.
                if (p[1] == L'\0') break;
                continue;
            }
            entries.push_back(p);
        }
    }
    RegCloseKey(key);
    return entries;
}

// Removes the pending renames whose source lies below `folder`.
void ForgetPendingRenames(const std::wstring& folder) {
    std::vector<std::wstring> entries = PendingRenames();
    std::wstring kept;
    // Entries are pairs of source and target, so they are kept or dropped together. Dropping one
    // alone would shift each later source into the place of a target.
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        if (entries[i].find(folder) != std::wstring::npos) continue;
        kept += entries[i];
        kept.push_back(L'\0');
        kept += entries[i + 1];
        kept.push_back(L'\0');
    }
    // A REG_MULTI_SZ value ends with one more zero after the last text. If nothing was kept, this
    // zero is the only character, and the value is deleted instead of being written empty.
    kept.push_back(L'\0');
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_SET_VALUE,
                      &key) != ERROR_SUCCESS) {
        return;
    }
    if (kept.size() <= 1) {
        RegDeleteValueW(key, L"PendingFileRenameOperations");
    } else {
        RegSetValueExW(key, L"PendingFileRenameOperations", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                       static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

bool Contains(const std::wstring& text, const std::wstring& part) {
    // Works on copies, since CharLowerW changes the text in place. A search is used rather than a
    // comparison because pending entries carry a prefix in front of the path.
    std::wstring a = text, b = part;
    CharLowerW(&a[0]);
    CharLowerW(&b[0]);
    return a.find(b) != std::wstring::npos;
}

// Starts the helper holding `path` open without sharing for `ms`.
HANDLE Hold(const vt::TempFolder& temp, const std::wstring& path, int ms) {
    std::wstring ready = temp / L"held.ready";
    HANDLE helper = vt::StartHelper(L"hold \"" + path + L"\" \"" + ready + L"\" " + std::to_wstring(ms));
    // The ready file appears once the helper has the file open, so the test cannot get ahead of
    // the lock. If it does not appear, the helper is ended and null returned, which the tests
    // check with an assertion.
    if (helper != nullptr && !vt::WaitForFile(ready)) {
        TerminateProcess(helper, 1);
        CloseHandle(helper);
        return nullptr;
    }
    return helper;
}

void Finish(HANDLE helper) {
    // Null is accepted, so the steps test can call this in the cases that hold no file.
    if (helper == nullptr) return;
    WaitForSingleObject(helper, 30000);
    CloseHandle(helper);
}

// Without InstFileWriteNg, a destination that cannot be written is left to the next restart and
// the stage still succeeds. The later file, n.txt, shows that copying goes on. The package copy
// has to stay, unlike after an ordinary copy.
TEST_F(FileCopyTest, DeferModeSchedulesTheReplacementOfAHeldFile) {
    Key(L"Vantor-Copy-Base", L"InstFileCopyGo", L"1");
    Installed({{L"busy.dll", "old"}});
    Package({{L"busy.dll", "new"}, {L"n.txt", "fresh"}});
    OpenLog();
    HANDLE helper = Hold(temp_, install_ + L"\\busy.dll", 1500);
    ASSERT_NE(nullptr, helper);

    int32_t status = Run();
    // Waits until the helper has let go; until then the file is held without sharing and At could
    // not read it.
    Finish(helper);

    EXPECT_EQ(kCopyDone, status);
    const FileListRecord& busy = Record(L"busy.dll");
    EXPECT_EQ(kRecordStateDeferred, busy.State);
    EXPECT_EQ(kRecordCopyAttempted, busy.CopyMark);
    EXPECT_EQ(vt::ToAnsi(install_ + L"\\busy.dll"), std::string(busy.Destination));
    EXPECT_TRUE(state_->RestartPending);
    EXPECT_TRUE(PackageExists(L"busy.dll")) << "the pending replacement needs its source";
    EXPECT_EQ("old", At(L"busy.dll"));
    EXPECT_EQ("fresh", At(L"n.txt"));
    std::vector<std::wstring> pending = PendingRenames();
    bool found = false;
    for (size_t i = 0; i + 1 < pending.size(); i += 2) {
        if (Contains(pending[i], package_ + L"\\busy.dll") && Contains(pending[i + 1], install_ + L"\\busy.dll")) {
            found = true;
            // In this registry value, an exclamation mark before the target tells the system to
            // replace a file that is already there.
            EXPECT_EQ(L'!', pending[i + 1][0]) << "replace-existing";
        }
    }
    EXPECT_TRUE(found);
    // Takes this test's entries out again, so that the next restart of the machine does not act on
    // temporary files.
    ForgetPendingRenames(package_);
    EXPECT_NE(std::string::npos, Log().find("[F:E-][" + vt::ToAnsi(install_ + L"\\busy.dll") + "]"));
}

struct LockedCase {
    const char* name;
    const wchar_t* mode;     // InstFileWriteNg
    int32_t status, detail;
    // Three tries with a pause of one second between them make two pauses, about 2000
    // milliseconds. The table asks for 1900, which leaves room for a coarse clock.
    DWORD minimumMs;         // with InstFileWriteRc 3 and InstFileWriteWt 1: two waits
};

void PrintTo(const LockedCase& c, std::ostream* os) { *os << c.name; }

class FileCopyLocked : public FileCopyTest, public ::testing::WithParamInterface<LockedCase> {};

TEST_P(FileCopyLocked, FailureUndoesEveryEarlierFile) {
    const LockedCase& c = GetParam();
    Key(L"Vantor-Copy-Base", L"InstFileCopyGo", L"1");
    Key(L"Vantor-Copy-Base", L"InstFileWriteNg", c.mode);
    Key(L"Vantor-Copy-Base", L"InstFileWriteRc", L"3");
    Key(L"Vantor-Copy-Base", L"InstFileWriteWt", L"1");
    std::string earlier(70000, '\0');
    // The bytes run 3, 10, 17 and so on, modulo 256, zeros among them. A restore that stops at a
    // zero byte, loses a block or misplaces one gives a different content.
    for (size_t i = 0; i < earlier.size(); ++i) earlier[i] = static_cast<char>(i * 7 + 3);
    Installed({{L"keep\\", ""}, {L"keep\\earlier.bin", earlier}, {L"ro.txt", "read-only before"}, {L"busy.dll", "old"}});
    SetFileAttributesW((install_ + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    Package({{L"keep\\", ""},
             {L"keep\\earlier.bin", "replaced"},
             {L"ro.txt", "replaced"},
             {L"added\\", ""},
             {L"added\\inner\\", ""},
             {L"added\\inner\\x.txt", "x"},
             {L"n.txt", "new"},
             {L"busy.dll", "new"},
             {L"after.txt", "after"}});
    // Held for 3500 milliseconds, longer than the two pauses of the retry case, so the third try
    // fails as well.
    HANDLE helper = Hold(temp_, install_ + L"\\busy.dll", 3500);
    ASSERT_NE(nullptr, helper);

    DWORD started = GetTickCount();
    int32_t status = Run();
    // Taken before Finish, whose wait for the helper would otherwise count as time spent by the
    // stage.
    DWORD took = GetTickCount() - started;
    Finish(helper);

    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.detail, state_->TransactionDetail);
    EXPECT_EQ(static_cast<int32_t>(ERROR_SHARING_VIOLATION), state_->TransactionError);
    EXPECT_GE(took, c.minimumMs);
    EXPECT_EQ(earlier, At(L"keep\\earlier.bin"));
    EXPECT_EQ("read-only before", At(L"ro.txt"));
    EXPECT_EQ("old", At(L"busy.dll"));
    EXPECT_FALSE(InstalledExists(L"added"));
    EXPECT_FALSE(InstalledExists(L"n.txt"));
    EXPECT_FALSE(InstalledExists(L"after.txt"));
    EXPECT_TRUE(InstalledExists(L"keep"));
    EXPECT_FALSE(state_->RestartPending);
    SetFileAttributesW((install_ + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Mode 2 tries again and gives up with kCopyRetriesUsedUp; mode 3 gives up at the first failure,
// hence its minimum of 0.
INSTANTIATE_TEST_SUITE_P(FileCopyTable, FileCopyLocked,
                         ::testing::Values(LockedCase{"Retry", L"2", kCopyRetriesUsedUp, 522, 1900},
                                           LockedCase{"Abort", L"3", kCopyAborted, 523, 0}),
                         [](const ::testing::TestParamInfo<LockedCase>& info) { return std::string(info.param.name); });

// Mode 4 passes over the held file: the run succeeds, the record says ignored, the old content
// stays and no restart is asked for. That last point separates it from the default mode.
TEST_F(FileCopyTest, IgnoreModeGoesOnAndLeavesTheHeldFile) {
    Key(L"Vantor-Copy-Base", L"InstFileCopyGo", L"1");
    Key(L"Vantor-Copy-Base", L"InstFileWriteNg", L"4");
    Installed({{L"busy.dll", "old"}});
    Package({{L"busy.dll", "new"}, {L"n.txt", "fresh"}});
    HANDLE helper = Hold(temp_, install_ + L"\\busy.dll", 1500);
    ASSERT_NE(nullptr, helper);

    int32_t status = Run();
    Finish(helper);

    EXPECT_EQ(kCopyDone, status);
    EXPECT_EQ(kRecordStateIgnored, Record(L"busy.dll").State);
    EXPECT_EQ("old", At(L"busy.dll"));
    EXPECT_EQ("fresh", At(L"n.txt"));
    EXPECT_FALSE(state_->RestartPending);
}

// --- progress window and cancel ----------------------------------------------

struct WindowLog {
    // Each text that arrived with kProgressShowLine2Text, in order; the stage's start text comes
    // first.
    std::vector<std::wstring> line2;
    int cancelAfter = -1;        // set CancelRequested when this many line-2 texts arrived
    // Must be set whenever cancelAfter is 0 or more, because the window procedure then writes
    // through it.
    InstallerState* state = nullptr;
};

LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until MakeProgressWindow has stored the pointer; the messages sent while the window is
    // being created arrive before that and go to the default handler.
    WindowLog* log = reinterpret_cast<WindowLog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == kProgressShowLine2Text && log != nullptr) {
        // The text belongs to the sender and is copied at once, since it need not outlive the
        // message.
        log->line2.push_back(reinterpret_cast<const wchar_t*>(lParam));
        if (log->cancelAfter >= 0 && static_cast<int>(log->line2.size()) >= log->cancelAfter) {
            // Sets the flag in the middle of the run, as a click on Cancel would, at a point the
            // test can choose exactly.
            log->state->CancelRequested = true;
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeProgressWindow(WindowLog* log) {
    WNDCLASSW type;
    std::memset(&type, 0, sizeof(type));
    type.lpfnWndProc = ProgressProc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"VantorCopyTestProgress";
    // The class stays registered for the life of the process, so from the second window on the
    // call finds it there, and the window is created from the first registration.
    RegisterClassW(&type);  // a second registration fails harmlessly
    HWND window = CreateWindowExW(0, L"VantorCopyTestProgress", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    // The log must outlive the window, because the window keeps only its address.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(log));
    return window;
}

std::vector<MSG> PostedMessages(HWND window) {
    // Posted messages wait in the queue until fetched here, unlike the line-2 texts, which reach
    // the procedure during the run. The range is that of WM_APP messages, which keeps the system's
    // own messages out, and fetching removes them.
    std::vector<MSG> messages;
    MSG message;
    while (PeekMessageW(&message, window, 0x8000, 0xBFFF, PM_REMOVE)) messages.push_back(message);
    return messages;
}

TEST_F(FileCopyTest, ProgressWindowHearsStartEachFileAndEnd) {
    Package({{L"sub\\", ""}, {L"sub\\a.txt", "a"}, {L"b.txt", "b"}});
    WindowLog log;
    HWND window = MakeProgressWindow(&log);
    ASSERT_NE(nullptr, window);

    ASSERT_EQ(kCopyDone, Run(nullptr, window));

    std::vector<MSG> posted = PostedMessages(window);
    ASSERT_EQ(2u, posted.size());
    EXPECT_EQ(kProgressShowMessage, posted[0].message);
    EXPECT_EQ(323u, posted[0].wParam);
    EXPECT_EQ(kProgressShowMessage, posted[1].message);
    EXPECT_EQ(324u, posted[1].wParam);
    // The start text (message 321), then each file's destination; folders send nothing.
    ASSERT_EQ(3u, log.line2.size());
    EXPECT_EQ(install_ + L"\\sub\\a.txt", log.line2[1]);
    EXPECT_EQ(install_ + L"\\b.txt", log.line2[2]);
    DestroyWindow(window);
}

// At level 2 the window given to the stage gets neither posted messages nor texts, yet the file is
// still copied.
TEST_F(FileCopyTest, SilentRunSendsNothing) {
    Key(L"Vantor-Copy-Base", L"InstFileCopyGo", L"1");
    state_->SilentLevel = 2;
    Package({{L"b.txt", "b"}});
    WindowLog log;
    HWND window = MakeProgressWindow(&log);

    ASSERT_EQ(kCopyDone, Run(nullptr, window));

    EXPECT_TRUE(PostedMessages(window).empty());
    EXPECT_TRUE(log.line2.empty());
    EXPECT_EQ("b", At(L"b.txt"));
    DestroyWindow(window);
}

// A cancel during the loop undoes what was done so far and still returns kCopyDone, so the status
// alone does not tell a cancelled run from a finished one.
TEST_F(FileCopyTest, CancelUndoesAndReturnsSuccess) {
    Key(L"Vantor-Copy-Base", L"InstFileCopyGo", L"1");
    Installed({{L"a.txt", "earlier a"}});
    Package({{L"a.txt", "new a"}, {L"made\\", ""}, {L"made\\m.txt", "m"}, {L"z.txt", "z"}, {L"never.txt", "n"}});
    WindowLog log;
    log.state = state_.get();
    log.cancelAfter = 4;   // start text, a.txt, made\m.txt, then z.txt: cancelled before z.txt is copied
    HWND window = MakeProgressWindow(&log);
    // An arbitrary value set beforehand; finding it again shows that the cancel did not write a
    // detail.
    state_->TransactionDetail = 55;

    EXPECT_EQ(kCopyDone, Run(nullptr, window));

    EXPECT_EQ("earlier a", At(L"a.txt"));
    EXPECT_FALSE(InstalledExists(L"made"));
    EXPECT_FALSE(InstalledExists(L"z.txt"));
    EXPECT_FALSE(InstalledExists(L"never.txt"));
    EXPECT_EQ(55, state_->TransactionDetail);
    for (const MSG& message : PostedMessages(window)) EXPECT_NE(324u, message.wParam) << "no end after a cancel";
    DestroyWindow(window);
}

// --- the copy hook ------------------------------------------------------------------

struct HookCall {
    HWND window;
    int32_t code;
    // Kept as copies, since the pointers given to the hook need not stay valid after it returns.
    std::string root, folder, file, destination;
    int32_t* shared;
    int32_t zero;
};
std::vector<HookCall> g_hookCalls;
// Must hold at least one answer before the hook runs, because the last index is computed as size
// minus 1.
std::vector<int32_t> g_hookAnswers;   // answers in turn; the last one repeats

int32_t __stdcall RecordingHook(HWND window, int32_t code, const char* root, const char* folder, const char* file,
                                const char* destination, int32_t* shared, int32_t zero) {
    g_hookCalls.push_back({window, code, root, folder, file, destination, shared, zero});
    // With answers 0 and 102, the first call gets 0, the second 102 and each further one 102
    // again.
    size_t turn = g_hookCalls.size() - 1;
    return g_hookAnswers[turn < g_hookAnswers.size() ? turn : g_hookAnswers.size() - 1];
}

int32_t __stdcall FaultingHook(HWND, int32_t, const char*, const char*, const char*, const char*, int32_t* shared,
                               int32_t) {
    // Takes the address from the shared value, which the test sets to 0, so the read faults. The
    // volatile type keeps the compiler from dropping a read whose result it might consider
    // unneeded.
    volatile int32_t* nowhere = reinterpret_cast<volatile int32_t*>(static_cast<uintptr_t>(*shared));
    return *nowhere;
}

struct HookCase {
    const char* name;
    std::vector<int32_t> answers;
    int32_t status;
    // Calls made for h.txt alone; the test adds one for keep.txt.
    size_t calls;
    bool copied;
};

void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

class FileCopyHook : public FileCopyTest, public ::testing::WithParamInterface<HookCase> {};

// The hook is called once for keep.txt and then for h.txt, whose answers come from the table.
// Having keep.txt replaced first gives a stopping answer something to undo.
TEST_P(FileCopyHook, AnswersSteerTheCopy) {
    const HookCase& c = GetParam();
    Installed({{L"keep.txt", "earlier"}});
    Key(L"Vantor-Copy-Base", L"InstFileCopyGo", L"1");
    Package({{L"keep.txt", "new"}, {L"h.txt", "hooked"}});
    g_hookCalls.clear();
    g_hookAnswers = c.answers;
    state_->TransactionDetail = 77;
    shared_ = 5;
    // The hook speaks only for h.txt; keep.txt goes first with answer 0.
    g_hookAnswers.insert(g_hookAnswers.begin(), 0);
    OpenLog();

    int32_t status = Run(RecordingHook);

    EXPECT_EQ(c.status, status);
    ASSERT_EQ(c.calls + 1, g_hookCalls.size());
    // Call 0 belongs to keep.txt, so call 1 is the first for h.txt. The root is passed with a
    // trailing backslash, the install folder without one.
    const HookCall& call = g_hookCalls[1];
    EXPECT_EQ(kCopyHookCallCode, call.code);
    EXPECT_EQ(vt::ToAnsi(package_ + L"\\"), call.root);
    EXPECT_EQ(vt::ToAnsi(install_), call.folder);
    EXPECT_EQ(vt::ToAnsi(package_ + L"\\h.txt"), call.file);
    EXPECT_EQ(vt::ToAnsi(install_ + L"\\h.txt"), call.destination);
    EXPECT_EQ(&shared_, call.shared);
    EXPECT_EQ(0, call.zero);
    EXPECT_EQ(c.copied, InstalledExists(L"h.txt"));
    if (status != kCopyDone) {
        EXPECT_EQ(77, state_->TransactionDetail) << "the hook's statuses leave the detail";
        EXPECT_EQ("earlier", At(L"keep.txt"));
    }
    if (c.answers[0] == kCopyHookHandled) {
        EXPECT_EQ(kRecordTypeNotCopied, Record(L"h.txt").Type);
        EXPECT_EQ(kRecordStateUpdated, Record(L"h.txt").State);
        EXPECT_FALSE(PackageExists(L"h.txt"));
        EXPECT_NE(std::string::npos, Log().find("[F:S2][" + vt::ToAnsi(install_ + L"\\h.txt") + "]"));
    }
}

// Answer 0 goes on with the copy, 101 calls the hook again for the same file, and 102 means that
// the hook has dealt with it, so the stage does not copy. 999 stops with kCopyHookStopped, 991 and
// 1000 with kCopyHookFailed. The 7 that ends CallAgain lets the copy go on just as 0 does.
INSTANTIATE_TEST_SUITE_P(FileCopyTable, FileCopyHook,
                         ::testing::Values(HookCase{"GoOn", {0}, kCopyDone, 1, true},
                                           HookCase{"CallAgain", {101, 101, 7}, kCopyDone, 3, true},
                                           HookCase{"Handled", {102}, kCopyDone, 1, false},
                                           HookCase{"Stop999", {999}, kCopyHookStopped, 1, false},
                                           HookCase{"Stop991", {991}, kCopyHookFailed, 1, false},
                                           HookCase{"Stop1000", {1000}, kCopyHookFailed, 1, false}),
                         [](const ::testing::TestParamInfo<HookCase>& info) { return std::string(info.param.name); });

TEST_F(FileCopyTest, FaultingHookEndsTheStageAndTheProcessGoesOn) {
    Installed({{L"keep.txt", "earlier"}});
    Key(L"Vantor-Copy-Base", L"InstFileCopyGo", L"1");
    Package({{L"keep.txt", "new"}});
    shared_ = 0;   // the hook reads through this address
    // Installs a known filter before the run, so that the check afterwards can tell whether the
    // stage left it in place.
    LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(NoFilter);

    int32_t status = Run(FaultingHook);

    // SetUnhandledExceptionFilter returns the filter it replaces, so this one call both reads what
    // the stage left behind and restores the filter from before the test.
    EXPECT_EQ(NoFilter, SetUnhandledExceptionFilter(before)) << "the guard puts the filter back";
    EXPECT_EQ(kCopyHookFailed, status);
    EXPECT_EQ("earlier", At(L"keep.txt"));
    // A second stage on the same thread is guarded again.
    EXPECT_EQ(kCopyHookFailed, Run(FaultingHook));
}

// --- files of the uninstaller ---------------------------------------------------------

struct UninstallerCase {
    const char* name;
    const wchar_t* move;
    // Whether the file must also arrive in the install folder, besides the product data folder.
    bool installedToo;
};

void PrintTo(const UninstallerCase& c, std::ostream* os) { *os << c.name; }

class FileCopyUninstaller : public FileCopyTest, public ::testing::WithParamInterface<UninstallerCase> {};

TEST_P(FileCopyUninstaller, FileGoesToTheProductDataFolder) {
    const UninstallerCase& c = GetParam();
    Key(L"Vantor-UnInstall", L"UnInstallExtDllPath02", L"ext\\un.dll");
    // An empty text means that the key is not written at all, so the first case runs on the
    // default.
    if (c.move[0] != L'\0') Key(L"Vantor-UnInstall", L"UnInstallExtDllMove02", c.move);
    std::wstring data = temp_ / L"pf\\QB-Vantor\\{GUID-TEST}";
    Package({{L"ext\\", ""}, {L"ext\\un.dll", "uninstall helper"}});

    ASSERT_EQ(kCopyDone, Run());

    EXPECT_EQ("uninstall helper", vt::ReadFileBytes(data + L"\\un.dll"));
    EXPECT_EQ(c.installedToo, InstalledExists(L"ext\\un.dll"));
    // kRecordStateElsewhere marks a file that went only to the data folder; one that was installed
    // too counts as an ordinary new file.
    EXPECT_EQ(c.installedToo ? kRecordStateNew : kRecordStateElsewhere, Record(L"ext\\un.dll").State);
    EXPECT_FALSE(PackageExists(L"ext\\un.dll"));
}

INSTANTIATE_TEST_SUITE_P(FileCopyTable, FileCopyUninstaller,
                         ::testing::Values(UninstallerCase{"OnlyThere", L"", false},
                                           UninstallerCase{"InstalledToo", L"1", true}),
                         [](const ::testing::TestParamInfo<UninstallerCase>& info) {
                             return std::string(info.param.name);
                         });

// --- steps of other concerns ------------------------------------------------------------

std::vector<std::string> g_steps;

void StepNamed(const char* name, const CopyStageLists* lists) {
    g_steps.push_back(name);
    EXPECT_NE(nullptr, lists->PackageFileList);
}
// The letters follow the order in which the steps must be called, so a correct run reads a to g in
// the recorded list.
void StepServicePaths(void*, const CopyStageLists* lists) { StepNamed("a", lists); }
void StepInfoRegistry(void*, const CopyStageLists* lists) { StepNamed("b", lists); }
void StepUserRegistry(void*, const CopyStageLists* lists) { StepNamed("c", lists); }
void StepServices(void*, const CopyStageLists* lists) { StepNamed("d", lists); }
void StepShortcuts(void*, const CopyStageLists* lists) { StepNamed("e", lists); }
void StepSaveRecord(void*, const CopyStageLists* lists) { StepNamed("f", lists); }
void StepUninstallEntry(void*, const CopyStageLists* lists) { StepNamed("g", lists); }
void StepRegister(void*, const char* path) { g_steps.push_back(std::string("register ") + path); }
void StepBackup(void*, const wchar_t* path, const wchar_t* folder, const CopyStageLists* lists) {
    // A missing folder is written as "-", which keeps a file in the root of the install folder
    // apart from one in a subfolder.
    g_steps.push_back("backup " + vt::ToAnsi(path) + " in " + (folder == nullptr ? "-" : vt::ToAnsi(folder)));
    EXPECT_NE(nullptr, lists->BackupRecords);
}

struct StepsCase {
    const char* name;
    // Kept as text because it goes into the settings file as it is; the test later looks at its
    // first digit.
    const wchar_t* componentCount;
    bool usbDrive;
    bool failing;
    std::vector<std::string> expected;   // "@" stands for the install folder
};

void PrintTo(const StepsCase& c, std::ostream* os) { *os << c.name; }

class FileCopySteps : public FileCopyTest, public ::testing::WithParamInterface<StepsCase> {};

// The outside steps must come in a fixed order: a backup while files are being replaced, then
// component registration, then steps a to g. After a failed copy, or in USB drive mode, only the
// backup call is left, since it belongs to the loop itself.
TEST_P(FileCopySteps, RunInOrderAfterACleanLoopOnly) {
    const StepsCase& c = GetParam();
    Key(L"Vantor-Copy-Base", L"InstFileCopyGo", L"1");
    Key(L"Vantor-Copy-Opt", L"InstActiveXCount", c.componentCount);
    Key(L"Vantor-Copy-Opt", L"InstActiveXName01", L"bin\\c.dll");
    if (c.failing) Key(L"Vantor-Copy-Base", L"InstFileWriteNg", L"3");
    state_->UsbDriveMode = c.usbDrive;
    Installed({{L"bin\\", ""}, {L"bin\\old.dll", "1"}});
    Package({{L"bin\\", ""}, {L"bin\\old.dll", "2"}, {L"bin\\c.dll", "com"}});
    steps_.BackupReplacedFile = StepBackup;
    steps_.RegisterComponent = StepRegister;
    steps_.ServiceProgramPaths = StepServicePaths;
    steps_.InfoRegistryEntries = StepInfoRegistry;
    steps_.UserRegistryEntries = StepUserRegistry;
    steps_.InstallServices = StepServices;
    steps_.ShortcutPaths = StepShortcuts;
    steps_.SaveInstalledFileRecord = StepSaveRecord;
    steps_.RegisterUninstallEntry = StepUninstallEntry;
    g_steps.clear();
    // Here the package file is held, not the destination. With mode 3 the stage fails at c.dll,
    // after old.dll has been replaced and its backup requested.
    HANDLE helper = c.failing ? Hold(temp_, package_ + L"\\bin\\c.dll", 3000) : nullptr;

    CopyStageContext context;
    // The context is built by hand instead of through Run, with no shared value, progress window
    // or hook.
    std::memset(&context, 0, sizeof(context));
    int32_t status = 0;
    {
        context.State = state_.get();
        context.PackageFileList = packageList_.data();
        context.PackageCount = static_cast<uint32_t>(packageList_.size());
        context.ExistingFileList = existingList_.data();
        context.ExistingCount = static_cast<uint32_t>(existingList_.size());
        context.RollbackFolder = rollback_.c_str();
        context.BackupOn = true;
        context.Steps = &steps_;
        status = CopyPackageFiles(install_.c_str(), nullptr, &context);
    }
    Finish(helper);

    std::vector<std::string> expected;
    // Each step is a copy, so filling in the install folder leaves the table's own text alone.
    for (std::string step : c.expected) {
        size_t at = step.find('@');
        if (at != std::string::npos) step.replace(at, 1, vt::ToAnsi(install_));
        expected.push_back(step);
    }
    EXPECT_EQ(c.failing ? kCopyAborted : kCopyDone, status);
    EXPECT_EQ(expected, g_steps);
    // The record is marked as a component only if the count is above zero, the run is not in USB
    // drive mode and the copy succeeded, the same conditions under which the register step is
    // expected.
    EXPECT_EQ(c.componentCount[0] > L'0' && !c.usbDrive && !c.failing ? kRecordComponentYes : kRecordComponentNo,
              Record(L"bin\\c.dll").Component);
}

INSTANTIATE_TEST_SUITE_P(
    FileCopyTable, FileCopySteps,
    ::testing::Values(
        StepsCase{"AllSteps", L"1", false, false,
                  {"backup @\\bin\\old.dll in bin", "register @\\bin\\c.dll", "a", "b", "c", "d", "e", "f", "g"}},
        StepsCase{"NoComponents", L"0", false, false, {"backup @\\bin\\old.dll in bin", "a", "b", "c", "d", "e", "f", "g"}},
        StepsCase{"UsbDrive", L"1", true, false, {"backup @\\bin\\old.dll in bin"}},
        StepsCase{"FailedCopy", L"1", false, true, {"backup @\\bin\\old.dll in bin"}}),
    [](const ::testing::TestParamInfo<StepsCase>& info) { return std::string(info.param.name); });

// A click on Cancel can land while the steps after the loop write the record
// and the uninstall entry: by then the copy stands, or the product would be
// registered with its files undone.
InstallerState* g_lateCancelState = nullptr;
// Reaches the state through the global pointer, which the test must set before the run, and raises
// the cancel flag after the loop over the files has ended.
void StepSaveRecordThenCancel(void*, const CopyStageLists* lists) {
    StepNamed("f", lists);
    g_lateCancelState->CancelRequested = true;
}

TEST_F(FileCopyTest, ACancelAfterTheLastFileKeepsTheCopy) {
    Key(L"Vantor-Copy-Base", L"InstFileCopyGo", L"1");
    Installed({{L"a.txt", "earlier a"}});
    Package({{L"a.txt", "new a"}, {L"made\\", ""}, {L"made\\m.txt", "m"}});
    steps_.SaveInstalledFileRecord = StepSaveRecordThenCancel;
    steps_.RegisterUninstallEntry = StepUninstallEntry;
    g_lateCancelState = state_.get();
    g_steps.clear();

    // Built here rather than in Run, because the test reads Finished from the context afterwards.
    CopyStageContext context;
    std::memset(&context, 0, sizeof(context));
    context.State = state_.get();
    context.PackageFileList = packageList_.data();
    context.PackageCount = static_cast<uint32_t>(packageList_.size());
    context.ExistingFileList = existingList_.data();
    context.ExistingCount = static_cast<uint32_t>(existingList_.size());
    context.RollbackFolder = rollback_.c_str();
    context.Steps = &steps_;
    EXPECT_EQ(kCopyDone, CopyPackageFiles(install_.c_str(), nullptr, &context));

    EXPECT_TRUE(context.Finished);
    // Step g still runs although f raised the cancel flag, so a late cancel does not cut the
    // remaining steps short.
    EXPECT_EQ((std::vector<std::string>{"f", "g"}), g_steps);
    EXPECT_EQ("new a", At(L"a.txt"));
    EXPECT_EQ("m", At(L"made\\m.txt"));
}

// --- the file copy routine ---------------------------------------------------------------

TEST_F(FileCopyTest, CopyRoutineMakesFoldersAndReplacesHiddenFiles) {
    std::wstring source = temp_ / L"src.bin";
    ASSERT_TRUE(vt::WriteFileBytes(source, "short"));
    std::wstring hidden = temp_ / L"hidden.bin";
    ASSERT_TRUE(vt::WriteFileBytes(hidden, "a longer earlier content"));
    SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    DWORD error = 0;

    // The new content is shorter than the old, so a copy that failed to cut the file would leave a
    // visible tail. The hidden and read-only target is replaced and takes on the attributes of the
    // source.
    EXPECT_EQ(kFileOk, FileCopyKeepTimes(source.c_str(), hidden.c_str(), true, false, &error));
    EXPECT_EQ("short", vt::ReadFileBytes(hidden));
    EXPECT_EQ(GetFileAttributesW(source.c_str()), GetFileAttributesW(hidden.c_str()));

    std::wstring deep = temp_ / L"x\\y\\z.bin";
    // The fourth argument decides about missing folders: with false the copy fails with
    // ERROR_PATH_NOT_FOUND, with true x and x\y are made first.
    EXPECT_EQ(kFileCopyFailed, FileCopyKeepTimes(source.c_str(), deep.c_str(), true, false, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), error);
    EXPECT_EQ(kFileOk, FileCopyKeepTimes(source.c_str(), deep.c_str(), true, true, &error));
    EXPECT_EQ("short", vt::ReadFileBytes(deep));

    // A missing source is reported as ERROR_FILE_NOT_FOUND, and the destination keeps its earlier
    // content, as the next check shows.
    EXPECT_EQ(kFileCopyFailed, FileCopyKeepTimes((temp_ / L"none").c_str(), deep.c_str(), true, true, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), error);
    EXPECT_EQ("short", vt::ReadFileBytes(deep));
}

TEST_F(FileCopyTest, AttributeRoutineTellsMissingPathFromMissingFile) {
    DWORD error = 0;
    DWORD attributes = 0;
    std::wstring file = temp_ / L"f.txt";
    ASSERT_TRUE(vt::WriteFileBytes(file, "x"));
    EXPECT_EQ(kFileNotFound, FileChangeAttributes((temp_ / L"none.txt").c_str(), kAttributeKeep, kAttributeKeep,
                                                  &attributes, &error));
    EXPECT_EQ(kFilePathNotFound, FileChangeAttributes((temp_ / L"no\\none.txt").c_str(), kAttributeKeep,
                                                      kAttributeKeep, &attributes, &error));
    EXPECT_EQ(kFileOk, FileChangeAttributes(file.c_str(), kAttributeSet, kAttributeSet, &attributes, &error));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              GetFileAttributesW(file.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // The first of the two settings is for read-only, the second for hidden. Clearing one and
    // keeping the other must leave just the hidden attribute of the pair set above.
    EXPECT_EQ(kFileOk, FileChangeAttributes(file.c_str(), kAttributeClear, kAttributeKeep, &attributes, &error));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN),
              GetFileAttributesW(file.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
}

}  // namespace
