/*
 * Runs the checks made for an existing installation against real registry entries, files, windows
 * and child processes, and compares status codes, state fields and message box texts. A shared
 * fixture fills the process-wide installer state and sets up two Setup.ini files: the package's,
 * in a test folder, and the installed copy's, in the product data folder below Program Files. The
 * tests write both as their cases need, call one check through a wrapper whose second thread
 * answers message boxes, then look at the state. That state is global and the registry and folders
 * belong to the machine, so cases reset what earlier ones left before they set their own values.
 */
#include "checks/existing_install.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "box_driver.h"
#include "format/file_list_record.h"
#include "checks/initialisation.h"
#include "base/installer_state.h"
#include "format/parameter_slots.h"
#include "checks/patch_file_list.h"
#include "test_support.h"

namespace {

// The product under test. The braces are part of the text, because the same string names the
// uninstall key and the data folder.
const wchar_t kGuid[] = L"{5A1E7E57-0000-4000-8000-00000000E515}";
// Stands for somebody else's product: the conflicting one in the product checks and the companion
// in the join checks.
const wchar_t kOtherGuid[] = L"{5A1E7E57-0000-4000-8000-000000C0A111}";
// Ends with a backslash so that a GUID can be appended directly. With an empty GUID it names the
// list itself, which is the case RootLocation prepares.
const std::wstring kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Each line is a four-digit number, a space and the text. The texts differ from one another, so a
// test that compares a box's text also proves which message number was chosen.
const char kCatalogue[] =
    "0123 Not an installed uninstaller.\r\n0125 The companion is missing.\r\n0211 Replace the newer one?\r\n"
    "0212 The old uninstaller starts.\r\n0213 A conflicting product is here.\r\n0214 A forbidden program runs.\r\n";

std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = L"";
    // An unavailable folder gives an empty string, not an error, so paths built on it would then
    // start with a backslash.
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return L"";
    return path;
}

std::wstring ProgramFiles() { return ShellFolder(CSIDL_PROGRAM_FILES); }
std::wstring DataFolderOf(const wchar_t* guid) { return ProgramFiles() + L"\\QB-Vantor\\" + guid; }

// The temp folder in its long form, with the closing backslash kept, so names are appended without
// a separator. Short 8.3 parts would make the text comparisons with expanded paths fail although
// both name the same folder.
std::wstring TempPath() {
    wchar_t temp[MAX_PATH], longTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    GetLongPathNameW(temp, longTemp, MAX_PATH);
    return longTemp;
}

// Creates the entry if it is missing and otherwise adds to it. It writes below HKEY_LOCAL_MACHINE,
// so the tests need the rights for that. A failed ASSERT leaves this helper but does not by itself
// end the calling test.
void SetEntryValue(const wchar_t* guid, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kUninstallKey + guid).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating null, as REG_SZ data requires.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// The result is ignored on purpose of use: cleaning up calls this for entries that may not exist.
void DeleteEntry(const std::wstring& name) { RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kUninstallKey + name).c_str()); }

// An UnInstallLocation on the list's own key, which no product's entry is:
// what a lookup without a GUID would find. Removed again when it goes.
class RootLocation {
public:
    explicit RootLocation(const std::wstring& value) {
        // The key is opened, not created, and without the trailing backslash of kUninstallKey. On
        // failure key_ stays null, and the destructor then has nothing to undo.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey.substr(0, kUninstallKey.size() - 1).c_str(), 0,
                          KEY_SET_VALUE, &key_) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        RegSetValueExW(key_, L"UnInstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    ~RootLocation() {
        if (key_ == nullptr) return;
        // Removes the value alone. The key is the machine's real list of installed programs and
        // has to stay.
        RegDeleteValueW(key_, L"UnInstallLocation");
        RegCloseKey(key_);
    }
    // Tests assert this first: without the planted value, a lookup with an empty GUID would find
    // nothing and the test would pass without having tried it.
    bool set() const { return key_ != nullptr; }

private:
    HKEY key_ = nullptr;
};

// The helper copies started while it lives report how they were started.
class HelperReportsTo {
public:
    // A child process inherits the environment, so this also reaches a helper that the checked
    // code starts itself, where the test has no say in the command line.
    explicit HelperReportsTo(const std::wstring& path) { SetEnvironmentVariableW(L"VT_HELPER_REPORT", path.c_str()); }
    // A null value removes the variable, so helpers started later do not report.
    ~HelperReportsTo() { SetEnvironmentVariableW(L"VT_HELPER_REPORT", nullptr); }
};

// Runs `work` while a second thread answers this process's message boxes
// with `button`, as a user would. Returns what `work` returned.
template <class Work>
int32_t AnsweringBoxes(int button, std::vector<vt::AnsweredBox>* boxes, Work work) {
    // Atomic because the calling thread clears it while the driver thread reads it.
    std::atomic<bool> running{true};
    // The work stays on the calling thread, since a message box blocks the thread that shows it
    // and another one has to press the button. Until the join the vector belongs to the driver, so
    // the work must not touch it.
    std::thread driver([&] {
        while (running) {
            vt::AnswerMessageBoxes(GetCurrentProcessId(), button, boxes);
            Sleep(20);
        }
    });
    int32_t result = work();
    // The order matters: clear the flag, then join, then return. The driver uses this function's
    // locals by reference, and the caller may read the boxes only once the thread has ended.
    running = false;
    driver.join();
    return result;
}

// The process-wide record as the initialisation leaves it before the
// existing-installation steps: the package's identity and version, its
// Setup.ini in a test folder, the product data folder below Program Files.
class ExistingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts from a fresh record, so that nothing set by an earlier test or case is mistaken
        // for a result of the next check.
        InstallerStateInitialize(&g_Installer);
        state_ = &g_Installer;
        config_ = folder_ / L"Setup.ini";
        ASSERT_TRUE(vt::WriteFileBytes(config_, "[Vantor-Init]\r\n"));
        // Stores a pointer into config_, not a copy. Changing config_ later without setting this
        // again would leave ConfigPath dangling.
        state_->ConfigPath = config_.c_str();
        catalogue_ = folder_ / L"catalogue.txt";
        ASSERT_TRUE(vt::WriteFileBytes(catalogue_, kCatalogue));
        lstrcpynW(state_->MessageCatalogPath, catalogue_.c_str(), kPathChars);
        lstrcpynW(state_->ProductGuid, kGuid, kPathChars);
        lstrcpynW(state_->ProgramFilesFolder, ProgramFiles().c_str(), kPathChars);
        lstrcpynW(state_->ProductDataFolder, DataFolderOf(kGuid).c_str(), kPathChars);
        // A value no check should produce by itself: if it is still there afterwards, the check
        // left the install folder alone.
        lstrcpynW(state_->InstallFolder, L"C:\\Package Folder", kPathChars);
        // The package is version 2.5 unless a test calls PackageVersion.
        lstrcpynW(state_->VersionMajor, L"2", InstallerState::kVersionChars);
        lstrcpynW(state_->VersionMinor, L"5", InstallerState::kVersionChars);
        // Removes what an interrupted earlier run may have left. The data folder must be gone
        // here, because its creation below is asserted and fails on an existing folder.
        Clear();
        // The parent folder may exist already, for example because a real product uses it, so that
        // is accepted.
        ASSERT_TRUE(CreateDirectoryW((ProgramFiles() + L"\\QB-Vantor").c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
        ASSERT_TRUE(CreateDirectoryW(DataFolderOf(kGuid).c_str(), nullptr));
    }
    void TearDown() override {
        // Comes before the state is initialised again, since afterwards the record could no longer
        // lead to the heaps a test has put into it.
        InitReleaseHeaps(state_);
        Clear();
        RemoveDirectoryW((ProgramFiles() + L"\\QB-Vantor").c_str());  // only when empty
        InstallerStateInitialize(&g_Installer);
    }
    // Runs from both SetUp and TearDown, so it has to cope with folders and entries that are not
    // there.
    void Clear() {
        vt::RemoveTree(DataFolderOf(kGuid));
        DeleteEntry(kGuid);
        DeleteEntry(kOtherGuid);
    }
    // Replaces the whole Setup.ini of the package, so keys from an earlier call do not linger.
    void Package(const std::string& text) { ASSERT_TRUE(vt::WriteFileBytes(config_, text)); }
    // Writes the installed copy's Setup.ini. A test that does not call this leaves the data folder
    // without one.
    void Installed(const std::string& text) {
        ASSERT_TRUE(vt::WriteFileBytes(DataFolderOf(kGuid) + L"\\Setup.ini", text));
    }
    // The extra text follows the version keys directly, so it continues the [Vantor-Init] section
    // unless it opens another.
    void InstalledVersion(const std::string& major, const std::string& minor, const std::string& more = "") {
        Installed("[Vantor-Init]\r\nInstVerMajor=" + major + "\r\nInstVerMinor=" + minor + "\r\n" + more);
    }
    void PackageVersion(const wchar_t* major, const wchar_t* minor) {
        lstrcpynW(state_->VersionMajor, major, InstallerState::kVersionChars);
        lstrcpynW(state_->VersionMinor, minor, InstallerState::kVersionChars);
    }

    vt::TempFolder folder_;
    std::wstring config_, catalogue_;
    InstallerState* state_ = nullptr;
};

// These classes add nothing to the fixture. They give each group of tests its own suite name, so
// that a group can be filtered and reported separately.
class ExistingVersions : public ExistingFixture {};
class ExistingPatches : public ExistingFixture {};
class ExistingUninstaller : public ExistingFixture {};
class ExistingProducts : public ExistingFixture {};
class ExistingJoin : public ExistingFixture {};
class UninstallPreparation : public ExistingFixture {};

// An installed-file record: the header of `installFolder`, then a file
// record for each name (installed there), with `state`.
std::string InstalledRecord(const std::wstring& installFolder, const std::vector<std::wstring>& names,
                            char state = kRecordStateNew) {
    std::string bytes;
    auto add = [&bytes](char type, char recordState, const std::string& full, const std::string& destination) {
        FileListRecord record;
        // Zeroes the whole record first, so the bytes after each path and any field not set below
        // have a fixed value in the file.
        std::memset(&record, 0, sizeof(record));
        record.Type = type;
        record.Keyed = kRecordUnkeyed;
        record.State = recordState;
        record.Component = kRecordComponentNo;
        std::strncpy(record.FullPath, full.c_str(), kRecordPathMaxChars);
        std::strncpy(record.Destination, destination.c_str(), kRecordPathMaxChars);
        record.LineEnd[0] = kRecordLineEnd0;
        record.LineEnd[1] = kRecordLineEnd1;
        // The file format is the record's memory image, so records follow each other with no
        // separator beyond their own line end fields.
        bytes.append(reinterpret_cast<const char*>(&record), sizeof(record));
    };
    // The first path of a record lies in the expansion folder of the earlier installation, the
    // second in the folder where the file was installed. Tests create files at the second one.
    const std::string expand = vt::ToAnsi(TempPath()) + "expanded\\";
    // The header's destination ends with a backslash, while a file record's destination is the
    // complete file path.
    add(kRecordTypeFolder, kRecordStateListed, expand, vt::ToAnsi(installFolder) + "\\");
    for (const std::wstring& name : names) {
        add(kRecordTypeFile, state, expand + vt::ToAnsi(name), vt::ToAnsi(installFolder + L"\\" + name));
    }
    return bytes;
}

int Backslashes(const std::wstring& text) {
    int count = 0;
    for (wchar_t c : text) count += c == L'\\';
    return count;
}

}  // namespace

// ------------------------------------------------------------- version order

TEST_F(ExistingVersions, AnOlderPackageIsRefusedOrAsked) {
    // One row is an installed version, a package version and the package's keys, followed by the
    // expected outcome. Where no box is expected, the button has no effect; a row with IDYES and a
    // refusal shows that nobody was asked.
    struct Case {
        const char* name;
        const char* installedMajor;
        const char* installedMinor;
        const wchar_t* packageMajor;
        const wchar_t* packageMinor;
        const char* keys;
        int32_t silentLevel;
        int button;
        int32_t status;
        bool overwrite;
        size_t boxes;
    };
    // The first key allows the older package to ask, the second asks for overwriting. The rows
    // with just one of them show that the overwrite key has no effect without the permission, and
    // that permission alone does not turn overwriting on.
    const char* permit = "InstOldPermit=1\r\nInstOldOverWrite=1\r\n";
    // Installed 2.5 against package 2.3 covers the decisions: 210 without permission or in a
    // silent run, 1004 after No, 0 after Yes. Package 3.0 over 2.5 passes because the major number
    // decides first, and 2.9 over 3.0 is refused for the same reason. The silent row expects the
    // overwrite flag although the status is 210.
    const Case cases[] = {
        {"same version", "2", "5", L"2", L"5", "", 0, IDNO, 0, false, 0},
        {"newer minor", "2", "3", L"2", L"5", "", 0, IDNO, 0, false, 0},
        {"newer major, lower minor", "2", "5", L"3", L"0", "", 0, IDNO, 0, false, 0},
        {"older, not permitted", "2", "5", L"2", L"3", "InstOldOverWrite=1\r\n", 0, IDYES, 210, false, 0},
        {"older, permitted, silent", "2", "5", L"2", L"3", permit, 1, IDYES, 210, true, 0},
        {"older, permitted, No", "2", "5", L"2", L"3", "InstOldPermit=1\r\n", 0, IDNO, 1004, false, 1},
        {"older, permitted, Yes", "2", "5", L"2", L"3", permit, 0, IDYES, 0, true, 1},
        {"older major", "3", "0", L"2", L"9", "", 0, IDNO, 210, false, 0},
        // A zero major counts only with a minor of 1 or more.
        {"0.5 over 0.3", "0", "5", L"0", L"3", "", 0, IDNO, 210, false, 0},
        {"0.0 is nothing installed", "0", "0", L"", L"", "", 0, IDNO, 0, false, 0},
        {"0 without a minor is nothing installed", "0", "", L"", L"", "", 0, IDNO, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets a fresh state and data folder, since the overwrite flag of one row would
        // otherwise show up in the next. The calls stay balanced: the framework does the first
        // SetUp and the last TearDown.
        TearDown();
        SetUp();
        Package(std::string("[Vantor-Init]\r\n") + c.keys);
        InstalledVersion(c.installedMajor, c.installedMinor);
        PackageVersion(c.packageMajor, c.packageMinor);
        state_->SilentLevel = c.silentLevel;
        std::vector<vt::AnsweredBox> boxes;
        EXPECT_EQ(AnsweringBoxes(c.button, &boxes, [&] { return ExistingCheckInstallation(state_); }), c.status);
        EXPECT_EQ(state_->OldVersionOverwrite, c.overwrite);
        // An ASSERT, so that the code below does not index an empty vector.
        ASSERT_EQ(boxes.size(), c.boxes);
        if (c.boxes == 1) {
            EXPECT_EQ(boxes[0].caption, L"Confirm-Message");
            EXPECT_EQ(boxes[0].text, L"Replace the newer one?");
        }
    }
}

// --------------------------------------------------------------------- patches

TEST_F(ExistingPatches, PatchDecisionsAndTheExistingFolder) {
    vt::TempFolder install;  // the existing installation
    const std::vector<std::wstring> files = {L"a.txt", L"b.txt", L"c.txt", L"d.txt", L"e.txt",
                                             L"f.txt", L"g.txt", L"h.txt", L"i.txt"};
    // The first two characters, such as C:, without a backslash.
    const std::wstring drive = install.path().substr(0, 2);
    const std::string base = vt::ToAnsi(install.path());
    // A row combines what is installed, what the package demands and how many recorded files are
    // still present. The detail is compared only for status 224, the one status here that goes
    // with a detail code.
    struct Case {
        const char* name;
        uint32_t flags;
        std::string installed;      // [Vantor-Init] keys of the installed copy
        std::string folders;        // [Vantor-Copy-Base] of the installed copy
        const wchar_t* packageMajor;
        std::string package;        // [PatchSetup] and [Patch-Install] of the package
        size_t present;             // of the nine recorded files, how many are there
        int32_t status;
        uint32_t flagsAfter;
        int32_t detail;
    };
    const std::string v22 = "InstVerMajor=2\r\nInstVerMinor=2\r\n";
    // The usual split: the base is the test folder and the next part is App below it.
    const std::string good = "InstFolderBase=" + base + "\r\nInstFolderNext=App\r\n";
    // Here the base is just the drive and the next part repeats the whole path, drive included.
    // The result has to be the same folder as with the usual split.
    const std::string whole = "InstFolderBase=" + vt::ToAnsi(drive) + "\r\nInstFolderNext=" + base + "\\App\r\n";
    // One patched file, given relative to the installation; it is expected below the existing
    // folder as target and below the expansion folder as source.
    const std::string list = "[Patch-Install]\r\nPatchFileCount=1\r\nPatchFile001-FromTarget=bin\\app.exe\r\n";
    // Patch_VerNo is compared with the installed minor version. Against the installed 2.2, a
    // minimum of 2 passes and a minimum of 3 gives 223.
    const std::string min2 = "[PatchSetup]\r\nPatch_VerNo=2\r\n" + list;
    const std::string min3 = "[PatchSetup]\r\nPatch_VerNo=3\r\n" + list;
    // The two kinds differ in how they fail. With the build flag the run ends with a status from
    // 221 to 225 and the flags stay; without it the status is 0 and the flags are cleared, so an
    // ordinary installation follows.
    const uint32_t build = kPatchInstall | kPatchBuild, plain = kPatchInstall;
    // The file rows sit on both sides of half: 4 of 9 recorded files is less than half and is
    // refused with 225, 5 of 9 is more and is accepted. In the folder rows, detail 1 goes with a
    // base that is a folder code, and 2 with an unusable drive letter or a missing patch list.
    const Case cases[] = {
        {"build patch", build, v22, good, L"2", min2, 9, 0, build, 0},
        {"build patch, next part a whole path", build, v22, whole, L"2", min2, 9, 0, build, 0},
        {"plain patch", plain, v22, good, L"2", list, 9, 0, plain, 0},
        {"build, being uninstalled", build, v22 + "UnInstallRun=1\r\n", good, L"2", min2, 9, 221, build, 0},
        {"build, nothing installed", build, "", good, L"2", min2, 9, 221, build, 0},
        {"build, 0.0 installed", build, "InstVerMajor=0\r\nInstVerMinor=0\r\n", good, L"0", list, 9, 221, build, 0},
        {"build, other major", build, v22, good, L"3", min2, 9, 222, build, 0},
        {"build, minimum 3 over minor 2", build, v22, good, L"2", min3, 9, 223, build, 0},
        {"build, base is a folder code", build, v22, "InstFolderBase=4\r\nInstFolderNext=App\r\n", L"2", min2, 9,
         224, build, 1},
        {"build, base letter between Z and a", build, v22, "InstFolderBase=_:\\Apps\r\nInstFolderNext=App\r\n", L"2",
         min2, 9, 224, build, 2},
        {"build, no patch entries", build, v22, good, L"2", "[PatchSetup]\r\nPatch_VerNo=2\r\n", 9, 224, build, 2},
        {"build, four of nine files", build, v22, good, L"2", min2, 4, 225, build, 0},
        {"build, five of nine files", build, v22, good, L"2", min2, 5, 0, build, 0},
        // A plain patch that cannot patch installs normally.
        {"plain, nothing installed", plain, "", good, L"2", list, 9, 0, 0, 0},
        {"plain, other major", plain, v22, good, L"3", list, 9, 0, 0, 0},
        {"plain, minimum 3 over minor 2", plain, v22, good, L"2", min3, 9, 0, 0, 0},
        {"plain, base is a folder code", plain, v22, "InstFolderBase=4\r\nInstFolderNext=App\r\n", L"2", list, 9, 0,
         0, 0},
        {"plain, four of nine files", plain, v22, good, L"2", list, 4, 0, 0, 0},
    };
    const std::wstring existing = install.path() + L"\\App";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Files left by the previous row would count as present, and a row with four files would
        // then find nine.
        vt::RemoveTree(existing);
        ASSERT_TRUE(CreateDirectoryW(existing.c_str(), nullptr));
        for (size_t i = 0; i < c.present; ++i) ASSERT_TRUE(vt::WriteFileBytes(existing + L"\\" + files[i], "x"));
        // The record names all nine files whatever the row creates, so the check has to look at
        // the disk to learn how many are left.
        ASSERT_TRUE(vt::WriteFileBytes(DataFolderOf(kGuid) + L"\\instcopy.list", InstalledRecord(existing, files)));
        Installed("[Vantor-Init]\r\n" + c.installed + "[Vantor-Copy-Base]\r\n" + c.folders);
        Package("[Vantor-Init]\r\n" + c.package);
        // The minor version is 2 in all rows, equal to the installed one, so the outcome depends
        // on the major version and the minimum.
        PackageVersion(c.packageMajor, L"2");
        state_->PatchFlags = c.flags;
        // The check puts the patch list into these heaps, so they have to exist before the call.
        // TearDown releases them through InitReleaseHeaps.
        for (HANDLE& heap : state_->PatchListHeaps) heap = HeapCreate(0, kPatchListHeapBytes, 0);
        // An arbitrary mark. A successful patch must set it to 0, which a field that was 0 from
        // the start could not show.
        state_->DetailCode = 77;
        // The patch's files come from the run's own expansion folder.
        lstrcpynW(state_->WorkPrefix, (TempPath() + L"Vnt-test.tmp").c_str(), kPathChars);

        EXPECT_EQ(ExistingCheckInstallation(state_), c.status);
        EXPECT_EQ(state_->PatchFlags, c.flagsAfter);
        if (c.status == 224) { EXPECT_EQ(state_->DetailCode, c.detail); }
        // A plain patch that turned into a normal installation also returns 0, so the status alone
        // does not tell; the flags must have survived too.
        const bool patching = c.status == 0 && c.flagsAfter != 0;
        // The install folder moves to the existing installation only when patching goes on. In all
        // other rows the fixture's value has to be untouched.
        EXPECT_EQ(std::wstring(state_->InstallFolder), patching ? existing : L"C:\\Package Folder");
        if (!patching) continue;
        EXPECT_EQ(state_->DetailCode, 0);
        // Compared as one joined path, so the row with the whole path must not end up naming the
        // drive twice.
        EXPECT_EQ(std::wstring(state_->ExistingBaseFolder) + L"\\" + state_->ExistingNextFolder, existing);
        // The depth counts the backslash after the last folder as well, hence the one added here.
        EXPECT_EQ(state_->ExistingFolderDepth, Backslashes(existing + L"\\"));
        ASSERT_EQ(state_->PatchFileCount, 1u);
        EXPECT_EQ(std::wstring(state_->PatchFileList[0].TargetPath), existing + L"\\bin\\app.exe");
        EXPECT_EQ(std::wstring(state_->PatchFileList[0].SourcePath), TempPath() + L"Vnt-test.tmp.Expand\\bin\\app.exe");
        // The patch goes on in the existing folders.
        EXPECT_EQ(InitFinish(state_, 0), 0);
        // InitFinish must take over the folders found by the check, otherwise the patch would be
        // installed to the folders of a new installation.
        EXPECT_EQ(std::wstring(state_->BaseFolder), std::wstring(state_->ExistingBaseFolder));
        EXPECT_EQ(std::wstring(state_->NextFolder), std::wstring(state_->ExistingNextFolder));
    }
    vt::RemoveTree(existing);
}

// ------------------------------------------------------------ old uninstaller

TEST_F(ExistingUninstaller, StartsTheOldUninstallerAndEnds) {
    vt::TempFolder old;  // the product data folder the uninstall entry names
    const std::wstring uninstaller = old / L"vtuninst.exe";
    // The test helper takes the uninstaller's name, so a real process is started, and it can
    // report the command line it was given.
    ASSERT_TRUE(CopyFileW((vt::ProgramFolder() + L"\\vantor_test_helper.exe").c_str(), uninstaller.c_str(), FALSE));
    const std::wstring report = folder_ / L"report.txt";
    // The location is a folder; the check appends the program name itself, as the expected command
    // line below shows.
    SetEntryValue(kGuid, L"UnInstallLocation", old.path());
    struct Case {
        const char* name;
        const char* keys;
        size_t boxes;
    } cases[] = {
        {"quietly", "InstPgmUninst=1\r\n", 0},
        {"after telling the user", "InstPgmUninst=1\r\nInstUninstInfo=1\r\n", 1},
    };
    HelperReportsTo reportTo(report);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The report of the previous case would end the wait below at once and be taken for this
        // one.
        DeleteFileW(report.c_str());
        Package(std::string("[Vantor-Copy-Base]\r\n") + c.keys);
        const std::wstring log = folder_ / L"old.log";
        // CREATE_ALWAYS empties the log, so the line found later was written in this case.
        state_->LogFile = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(state_->LogFile, INVALID_HANDLE_VALUE);
        state_->LogEnabled = true;
        std::vector<vt::AnsweredBox> boxes;
        // 1005 means that the old uninstaller was started and this run ends.
        EXPECT_EQ(AnsweringBoxes(IDOK, &boxes, [&] { return ExistingCheckInstallation(state_); }), 1005);
        CloseHandle(state_->LogFile);
        // The handle is closed, so the state must not keep it; later code could write to it or
        // close it again.
        state_->LogFile = INVALID_HANDLE_VALUE;
        state_->LogEnabled = false;
        EXPECT_NE(vt::ReadFileBytes(log).find("[I][001-005] - ExistModule UnInstall CALL\r\n"), std::string::npos);
        // The started program runs on its own, so its report may appear some time after the check
        // has returned.
        ASSERT_TRUE(vt::WaitForFile(report));
        const std::string text = vt::ReadFileBytes(report);
        // The first line of the report holds the command line: the program path in quotes, then
        // the switch with the GUID, braces included.
        EXPECT_EQ(text.substr(0, text.find('\n')),
                  "commandline=\"" + vt::ToAnsi(uninstaller) + "\" -UnInstall/" + vt::ToAnsi(kGuid));
        ASSERT_EQ(boxes.size(), c.boxes);
        if (c.boxes == 1) {
            EXPECT_EQ(boxes[0].caption, L"Confirm-Message");
            EXPECT_EQ(boxes[0].text, L"The old uninstaller starts.");
        }
    }
}

// An entry whose location is not a whole path names no program of its own:
// started, it would be found below whatever folder is current.
TEST_F(ExistingUninstaller, ARelativeLocationIsNeverStarted) {
    vt::TempFolder current;
    ASSERT_TRUE(CreateDirectoryW((current / L"old").c_str(), nullptr));
    // A program that could really be started lies where a relative location would lead, so
    // returning 0 here is a decision and not a missing file.
    const std::wstring decoy = current / L"old\\vtuninst.exe";
    ASSERT_TRUE(CopyFileW((vt::ProgramFolder() + L"\\vantor_test_helper.exe").c_str(), decoy.c_str(), FALSE));
    wchar_t saved[MAX_PATH];
    // The current folder belongs to the whole process. It is restored at the end for the tests
    // that follow, and because Windows does not remove a folder that is some process's current
    // one.
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(current.path().c_str()));
    // The third form starts with a backslash but has no drive, so it still depends on the current
    // drive and is not a whole path.
    for (const wchar_t* location : {L"old\\", L".\\old\\", L"\\old\\"}) {
        SCOPED_TRACE(vt::ToAnsi(location));
        SetEntryValue(kGuid, L"UnInstallLocation", location);
        Package("[Vantor-Copy-Base]\r\nInstPgmUninst=1\r\n");
        // 1005 would tell that the program was started and this run ends.
        EXPECT_EQ(ExistingCheckInstallation(state_), 0);
    }
    SetCurrentDirectoryW(saved);
}

// Each case takes away or spoils one condition for starting the old uninstaller, and the
// installation has to go on with status 0. The length case is exact: the 3 characters of the drive
// and root plus 125 letters make 128.
TEST_F(ExistingUninstaller, NothingToStart) {
    vt::TempFolder old;
    struct Case {
        const char* name;
        const char* keys;
        std::wstring location;
        bool usb;
    } cases[] = {
        {"no InstPgmUninst", "", old.path(), false},
        {"no uninstall entry", "InstPgmUninst=1\r\n", L"", false},
        {"USB-drive mode", "InstPgmUninst=1\r\n", old.path(), true},
        {"location of 128 characters", "InstPgmUninst=1\r\n", L"C:\\" + std::wstring(125, L'l'), false},
        // It would end the quoted program path early.
        {"location with a quote", "InstPgmUninst=1\r\n", old.path() + L"\" x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteEntry(kGuid);
        // An empty location in the table means that no entry is made at all.
        if (!c.location.empty()) SetEntryValue(kGuid, L"UnInstallLocation", c.location);
        Package(std::string("[Vantor-Copy-Base]\r\n") + c.keys);
        state_->UsbDriveMode = c.usb;
        EXPECT_EQ(ExistingCheckInstallation(state_), 0);
    }
    // Without a product GUID the entry would be the list's own key.
    state_->UsbDriveMode = false;
    state_->ProductGuid[0] = L'\0';
    Package("[Vantor-Copy-Base]\r\nInstPgmUninst=1\r\n");
    // Plants a location on the list's own key, which is exactly what an empty GUID would lead to.
    // The check must not use it.
    RootLocation root(old.path());
    ASSERT_TRUE(root.set());
    EXPECT_EQ(ExistingCheckInstallation(state_), 0);
}

// ------------------------------------------------- conflicting and running ones

TEST_F(ExistingProducts, ConflictingProductOfEachKind) {
    const std::wstring name = L"vt-conflict-5a1e.dat";
    wchar_t system[MAX_PATH], windows[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    GetWindowsDirectoryW(windows, MAX_PATH);
    // The system drive is taken from the first two characters of the system folder's path, for
    // example C:.
    const std::wstring drive = std::wstring(system, 2);
    const std::wstring typed = folder_ / name;
    // The type decides how the data is read: type 1 takes a GUID with or without braces, type 2 a
    // whole path, and types 3 to 6 a bare name looked up in one fixed folder. Type 7 is unknown
    // and must find nothing, although the file is there.
    struct Case {
        const char* name;
        const char* type;
        std::wstring data;
        std::wstring file;   // created for the case; empty: none
        const wchar_t* key;  // uninstall entry created for the case; null: none
        int32_t silent;
        int button;
        int32_t status;
        size_t boxes;
    };
    // The GUID with braces has 38 characters; the 36 between them are the bare form. The entry
    // itself has braces, so the bare form has to be tried with them added.
    const std::wstring braced = kOtherGuid, bare = std::wstring(kOtherGuid).substr(1, 36);
    // Silent rows answer 1009 by themselves; their IDYES would mean going on, so it shows that no
    // box was asked. In the interactive rows Yes goes on with 0 and No gives 1009. The second type
    // 6 row puts the file in the system folder to prove that only the Windows folder itself is
    // searched.
    const Case cases[] = {
        {"1: entry in braces", "1", bare, L"", kOtherGuid, 1, IDYES, 1009, 0},
        {"1: entry as named", "1", braced, L"", kOtherGuid, 1, IDYES, 1009, 0},
        {"1: no entry", "1", bare, L"", nullptr, 1, IDYES, 0, 0},
        {"2: a file", "2", typed, typed, nullptr, 1, IDYES, 1009, 0},
        {"2: no file", "2", typed, L"", nullptr, 1, IDYES, 0, 0},
        {"3: system drive", "3", name, drive + L"\\" + name, nullptr, 1, IDYES, 1009, 0},
        {"4: Program Files", "4", name, ProgramFiles() + L"\\" + name, nullptr, 1, IDYES, 1009, 0},
        {"5: system folder", "5", name, std::wstring(system) + L"\\" + name, nullptr, 1, IDYES, 1009, 0},
        {"6: Windows folder", "6", name, std::wstring(windows) + L"\\" + name, nullptr, 1, IDYES, 1009, 0},
        {"6: not in the Windows folder", "6", name, std::wstring(system) + L"\\" + name, nullptr, 1, IDYES, 0, 0},
        {"7: no such check", "7", typed, typed, nullptr, 1, IDYES, 0, 0},
        // Empty data would name the list of installed programs itself.
        {"1: empty data", "1", L"", L"", nullptr, 1, IDYES, 0, 0},
        {"interactive, Yes", "2", typed, typed, nullptr, 0, IDYES, 0, 1},
        {"interactive, No", "2", typed, typed, nullptr, 0, IDNO, 1009, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some rows write into the drive root, Program Files or the Windows folders, which needs
        // administrator rights. The unusual file name avoids meeting a real file there.
        if (!c.file.empty()) { ASSERT_TRUE(vt::WriteFileBytes(c.file, "other product")); }
        if (c.key != nullptr) SetEntryValue(c.key, L"DisplayName", L"Other");
        Package("[Vantor-Init]\r\nInstExistCheckMode=1\r\nInstExistCheckType=" + std::string(c.type) +
                "\r\nInstExistCheckData=" + vt::ToAnsi(c.data) + "\r\n");
        state_->SilentLevel = c.silent;
        std::vector<vt::AnsweredBox> boxes;
        EXPECT_EQ(AnsweringBoxes(c.button, &boxes, [&] { return ExistingCheckProducts(state_); }), c.status);
        ASSERT_EQ(boxes.size(), c.boxes);
        if (c.boxes == 1) {
            EXPECT_EQ(boxes[0].caption, L"Confirm-Message");
            EXPECT_EQ(boxes[0].text, L"A conflicting product is here.");
        }
        // Removed straight away, because the same name is used in several folders and a leftover
        // would be found by a later row.
        if (!c.file.empty()) DeleteFileW(c.file.c_str());
        DeleteEntry(kOtherGuid);
    }

    // A file another program holds open without sharing is there all the same.
    const std::wstring held = folder_ / L"held.dat", ready = folder_ / L"held.ready";
    // A second process holds the file, so opening it from here would fail with a sharing
    // violation. A check that took a failed open for a missing file would return 0.
    HANDLE holder = vt::StartHelper(L"hold \"" + held + L"\" \"" + ready + L"\" 60000");
    ASSERT_NE(holder, nullptr);
    // Waits until the helper has the file open, as the check could otherwise run before the file
    // exists.
    ASSERT_TRUE(vt::WaitForFile(ready));
    Package("[Vantor-Init]\r\nInstExistCheckMode=1\r\nInstExistCheckType=2\r\nInstExistCheckData=" +
            vt::ToAnsi(held) + "\r\n");
    state_->SilentLevel = 1;
    EXPECT_EQ(ExistingCheckProducts(state_), 1009);
    TerminateProcess(holder, 0);
    // Waits for the process to end, since its open handle would keep the file, and so the test
    // folder, from being deleted.
    WaitForSingleObject(holder, 10000);
    CloseHandle(holder);
}

// The same conflicting file is present throughout, so the three results depend on the state alone:
// 1.0 installed gives 0, 0.0 gives 1009, and USB-drive mode turns that last case back to 0.
TEST_F(ExistingProducts, ConflictCheckOnlyWhenThisProductIsNotInstalled) {
    const std::wstring file = folder_ / L"other.dat";
    ASSERT_TRUE(vt::WriteFileBytes(file, "other product"));
    Package("[Vantor-Init]\r\nInstExistCheckMode=1\r\nInstExistCheckType=2\r\nInstExistCheckData=" + vt::ToAnsi(file) +
            "\r\n");
    state_->SilentLevel = 1;
    InstalledVersion("1", "0");
    EXPECT_EQ(ExistingCheckProducts(state_), 0);
    InstalledVersion("0", "0");  // counts as nothing installed
    EXPECT_EQ(ExistingCheckProducts(state_), 1009);
    state_->UsbDriveMode = true;
    EXPECT_EQ(ExistingCheckProducts(state_), 0);
}

TEST_F(ExistingProducts, RunningProgramOfEachKind) {
    // A real second process with a top-level window of a class and a title.
    HANDLE helper = vt::StartHelper(L"window 60000 0 Vt-Existing-Class \"Vt Existing Window\"");
    ASSERT_NE(helper, nullptr);
    // The subtraction is unsigned, so the 20 second limit holds even if the tick counter wraps
    // around in between.
    const DWORD start = GetTickCount();
    while (FindWindowW(L"Vt-Existing-Class", nullptr) == nullptr && GetTickCount() - start < 20000) Sleep(20);
    ASSERT_NE(FindWindowW(L"Vt-Existing-Class", nullptr), nullptr);
    // A named mutex exists as long as a handle to it is open, so this one is closed only after the
    // loop.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"vt-existing-mutex-5a1e");
    ASSERT_NE(mutex, nullptr);

    // The rows show how strictly each type compares: a class must match as a whole and a title at
    // its beginning, both without regard to case; a program name matches with or without .exe.
    // Empty data must match nothing, although any window title begins with an empty text.
    struct Case {
        const char* name;
        const char* type;
        const char* data;
        int32_t status;
    } cases[] = {
        {"1: class, other case", "1", "VT-EXISTING-CLASS", 1010},
        {"1: class, not the whole name", "1", "Vt-Existing", 0},
        {"2: title begins so", "2", "vt existing", 1010},
        {"2: other title", "2", "Vt Missing", 0},
        {"3: mutex", "3", "vt-existing-mutex-5a1e", 1010},
        {"3: no mutex", "3", "vt-missing-mutex-5a1e", 0},
        {"4: program, .exe added", "4", "VANTOR_TEST_HELPER", 1010},
        {"4: program with its extension", "4", "vantor_test_helper.exe", 1010},
        {"4: no such program", "4", "vt_missing_program", 0},
        {"5: no such check", "5", "Vt-Existing-Class", 0},
        {"1: empty data", "1", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Package(std::string("[Vantor-Init]\r\nInstExistExecMode=1\r\nInstExistExecType=") + c.type +
                "\r\nInstExistExecData=" + c.data + "\r\n");
        // The end comes in every run; the box where somebody can read it, so
        // in a silent run with confirmation but not in a fully silent one.
        for (int level = 1; level <= 2; ++level) {
            SCOPED_TRACE("silent level " + std::to_string(level));
            std::vector<vt::AnsweredBox> boxes;
            state_->SilentLevel = level;
            EXPECT_EQ(AnsweringBoxes(IDOK, &boxes, [&] { return ExistingCheckProducts(state_); }), c.status);
            // With a match, level 1 expects one box and level 2 none, while the status is 1010 at
            // both levels. Without a match neither level shows a box.
            ASSERT_EQ(boxes.size(), c.status != 0 && level == 1 ? 1u : 0u);
            if (!boxes.empty()) {
                EXPECT_EQ(boxes[0].caption, L"Confirm-Message");
                EXPECT_EQ(boxes[0].text, L"A forbidden program runs.");
            }
        }
    }
    CloseHandle(mutex);
    TerminateProcess(helper, 0);
    // Waits for the end of the helper, so that its window and process are gone before another test
    // looks for them.
    WaitForSingleObject(helper, 10000);
    CloseHandle(helper);
}

// ------------------------------------------------------------------ join check

TEST_F(ExistingJoin, CompanionMustBeInstalled) {
    vt::TempFolder companion;  // its product data folder
    const std::wstring guid = kOtherGuid;
    // Two separate questions are combined here. InstJoinExisting asks whether the companion must
    // be installed, which takes both its entry and its uninstaller file; InstJoinUnInstall asks
    // whether its GUID is kept for a joint uninstall. Neither has an effect without InstJoinSetup.
    struct Case {
        const char* name;
        const char* keys;
        bool entry;
        bool uninstaller;
        int32_t status;
        const wchar_t* joinGuid;
    } cases[] = {
        {"installed, joined", "InstJoinSetup=1\r\nInstJoinExisting=1\r\nInstJoinUnInstall=1\r\n", true, true, 0,
         kOtherGuid},
        {"installed, not joined", "InstJoinSetup=1\r\nInstJoinExisting=1\r\n", true, true, 0, L""},
        {"entry without its uninstaller", "InstJoinSetup=1\r\nInstJoinExisting=1\r\n", true, false, 1012, L""},
        {"not installed", "InstJoinSetup=1\r\nInstJoinExisting=1\r\nInstJoinUnInstall=1\r\n", false, false, 1012,
         L""},
        {"not required, joined all the same", "InstJoinSetup=1\r\nInstJoinUnInstall=1\r\n", false, false, 0,
         kOtherGuid},
        {"no join setup", "InstJoinExisting=1\r\nInstJoinUnInstall=1\r\n", false, false, 0, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This loop does not go through SetUp, so the GUID, the entry and the file of the previous
        // row are removed by hand.
        state_->JoinUninstallGuid[0] = L'\0';
        DeleteEntry(kOtherGuid);
        DeleteFileW((companion / L"vtuninst.exe").c_str());
        if (c.entry) SetEntryValue(kOtherGuid, L"UnInstallLocation", companion.path());
        // Two bytes are enough, because the check looks for the file and does not start it.
        if (c.uninstaller) { ASSERT_TRUE(vt::WriteFileBytes(companion / L"vtuninst.exe", "MZ")); }
        Package(std::string("[Vantor-Init]\r\n") + c.keys + "InstJoinGUID=" + vt::ToAnsi(guid) + "\r\n");
        std::vector<vt::AnsweredBox> boxes;
        EXPECT_EQ(AnsweringBoxes(IDOK, &boxes, [&] { return ExistingCheckJoin(state_); }), c.status);
        EXPECT_EQ(std::wstring(state_->JoinUninstallGuid), c.joinGuid);
        // A missing companion is reported in one box; the rows that pass must stay quiet.
        ASSERT_EQ(boxes.size(), c.status != 0 ? 1u : 0u);
        if (!boxes.empty()) { EXPECT_EQ(boxes[0].text, L"The companion is missing."); }
    }
}

// ----------------------------------------------------------- uninstall mode

TEST_F(UninstallPreparation, TakesTheInstallationOfTheEntry) {
    const std::wstring data = DataFolderOf(kGuid);
    // The names here differ from anything in the package, so finding them in the state afterwards
    // proves that the installed copy was read.
    Installed(std::string("[Vantor-Init]\r\nInstPgmName=Installed Product\r\nInstallGUID=") + vt::ToAnsi(kGuid) +
              "\r\n[Vantor-StartMenu]\r\nInstStartGroupName=Installed Group\r\n");
    // Has the same message number as the fixture's catalogue but another text, so a later box
    // reveals which of the two is in use.
    ASSERT_TRUE(vt::WriteFileBytes(data + L"\\Locale_Expand.ini.Msg", "0123 Installed catalogue.\r\n"));
    SetEntryValue(kGuid, L"UnInstallLocation", data);
    const std::string command = "-UnInstall/" + vt::ToAnsi(kGuid);
    std::strcpy(state_->CommandText, command.c_str());
    // Cleared so that the preparation has to find both itself: the GUID through the command and
    // the installed copy, the folder from the system.
    state_->ProductGuid[0] = L'\0';
    state_->ProgramFilesFolder[0] = L'\0';
    // Marks for work files of the package. They must be gone afterwards, as uninstalling takes its
    // pictures from the data folder.
    lstrcpynW(state_->WorkFiles[kWorkIcon], L"C:\\work.ico1.ico", kPathChars);
    lstrcpynW(state_->WorkFiles[kWorkBanner], L"C:\\work.gif2.gif", kPathChars);

    std::vector<vt::AnsweredBox> boxes;
    // The slot value marks the running program as an uninstaller; together with the switch in the
    // command text it makes the preparation succeed.
    EXPECT_EQ(AnsweringBoxes(IDOK, &boxes, [&] { return ExistingPrepareUninstall(state_, kSlotUninstallerMark); }),
              kUninstallPrepared);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(state_->UninstallMode, kUninstallModePrepared);
    EXPECT_EQ(std::wstring(state_->ProgramFilesFolder), ProgramFiles());
    EXPECT_EQ(std::wstring(state_->ModuleFolder), data);
    EXPECT_EQ(std::wstring(state_->ConfigPath), data + L"\\Setup.ini");
    // In uninstall mode both paths name the same file, the Setup.ini in the data folder.
    EXPECT_EQ(std::wstring(state_->ConfigBackupPath), data + L"\\Setup.ini");
    EXPECT_EQ(std::wstring(state_->ProductName), L"Installed Product");
    EXPECT_EQ(std::wstring(state_->ProductGuid), kGuid);
    EXPECT_EQ(std::wstring(state_->StartGroupName), L"Installed Group");
    EXPECT_EQ(std::wstring(state_->MessageCatalogPath), data + L"\\Locale_Expand.ini.Msg");
    EXPECT_EQ(state_->WorkFiles[kWorkIcon][0], L'\0');
    EXPECT_EQ(state_->WorkFiles[kWorkBanner][0], L'\0');
    EXPECT_EQ(state_->SideImage, nullptr);  // no picture files in this folder

    // The same on an installer: the installed catalogue says why not.
    boxes.clear();
    // Runs on the state the first call left, with the same command and entry. Just the slot value
    // differs, so that alone causes the refusal.
    EXPECT_EQ(AnsweringBoxes(IDOK, &boxes, [&] { return ExistingPrepareUninstall(state_, kSlotNotFilled); }),
              kUninstallRefused);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Error-Message");
    // Message 0123 comes with the installed text, not the package's, so the catalogue is switched
    // before the refusal is shown.
    EXPECT_EQ(boxes[0].text, L"Installed catalogue.");
    // A refusal also clears the configuration path that the first, successful call had set.
    EXPECT_EQ(std::wstring(state_->ConfigPath), L"");
}

TEST_F(UninstallPreparation, RefusesWithoutAnInstallation) {
    const std::wstring data = DataFolderOf(kGuid);
    // Makes the list's own key point to a real data folder. A lookup without a GUID would
    // therefore find a usable installation, and the refusal has to come from the missing GUID
    // itself.
    RootLocation root(data);
    ASSERT_TRUE(root.set());
    // The rows break the chain at a different link each: no entry for the GUID, no GUID in the
    // command, and an installed Setup.ini that lacks InstallGUID.
    struct Case {
        const char* name;
        std::string command;
        bool entry;
        std::string installed;
    } cases[] = {
        {"no uninstall entry", "-UnInstall/" + vt::ToAnsi(kGuid), false, "[Vantor-Init]\r\nInstallGUID=x\r\n"},
        // Without a GUID the entry would be the list's own key.
        {"no GUID", "-UnInstall/", true, "[Vantor-Init]\r\nInstallGUID=x\r\n"},
        {"installed copy without a GUID", "-UnInstall/" + vt::ToAnsi(kGuid), true,
         "[Vantor-Init]\r\nInstPgmName=x\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteEntry(kGuid);
        if (c.entry) SetEntryValue(kGuid, L"UnInstallLocation", data);
        Installed(c.installed);
        std::strcpy(state_->CommandText, c.command.c_str());
        // Set again for each row, because a preparation that gets as far as the data folder can
        // change the catalogue path, as the test above shows.
        lstrcpynW(state_->MessageCatalogPath, catalogue_.c_str(), kPathChars);
        std::vector<vt::AnsweredBox> boxes;
        EXPECT_EQ(AnsweringBoxes(IDOK, &boxes, [&] { return ExistingPrepareUninstall(state_, kSlotUninstallerMark); }),
                  kUninstallRefused);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, L"Error-Message");
        // The fixture's text for message 0123: the data folder has no catalogue here, so the
        // package's own one must still be in use.
        EXPECT_EQ(boxes[0].text, L"Not an installed uninstaller.");
        EXPECT_EQ(std::wstring(state_->ConfigPath), L"");
    }
}
