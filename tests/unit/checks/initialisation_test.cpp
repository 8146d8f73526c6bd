/*
 * Runs an installer's initialisation on real files and folders and compares its status, the
 * process-wide record, the log and the product data folder with what each package text should
 * give. PassingConfig builds a Setup.ini text that passes, and the tests vary single values.
 * InitFixture resets g_Installer, fills work files and inputs before a run and removes what the
 * run left; loops repeat this by calling TearDown, then SetUp. The decision functions are also
 * called directly, without the fixture. The record and the folder under Program Files are shared,
 * so two fixture tests must not run at once.
 */
#include "checks/initialisation.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "box_driver.h"
#include "checks/drive_list.h"
#include "base/folder_ops.h"
#include "base/install_log.h"
#include "base/installer_state.h"
#include "checks/os_version.h"
#include "package/package_payload.h"
#include "format/parameter_slots.h"
#include "checks/running_programs.h"
#include "checks/special_folders.h"
#include "test_support.h"
#include "checks/unsupported_features.h"

namespace {

// The wide and the narrow constant must hold the same text: the narrow one goes into the package
// text, the wide one into the expected folder path and the comparison with ProductGuid.
const wchar_t kTestGuid[] = L"{5A1E7E57-0000-4000-8000-00000000C0DE}";
const char kTestGuidA[] = "{5A1E7E57-0000-4000-8000-00000000C0DE}";
// SetUp puts this value both into the inputs and into their slots, and the two being equal stands
// for an unchanged Setup.ini. A test of a changed file alters just the input side.
constexpr uint32_t kPackedCheckValue = 0x1234ABCDu;

// The comparisons use sizeof(kStartBanner) - 1 characters, because sizeof also counts the
// terminating null, which the log does not hold.
const char kStartBanner[] =
    "\r\n\r\n\r\nVantor Install Log\r\n********************  Install Message Write Start  ********************\r\n";

// A package that passes every check on this machine (Windows 7 under Wine,
// administrator rights) and installs below Program Files.
std::string PassingConfig(const std::string& extraInit = "", const std::string& extraSections = "") {
    // The text of extraInit lands inside [Vantor-Init], before the next section header, so plain
    // keys belong to that section. It may also open a section of its own, as the [Vantor-Opt-Call]
    // and [PatchSetup] cases do; keys after that header no longer count as [Vantor-Init]. The 24
    // ones in InstOsVer allow each system that has a position. Base 4 with the next folder gives
    // an install folder below Program Files.
    return std::string("[Vantor-Init]\r\nInstOsVer=111111111111111111111111\r\nInstPgmName=Init Test\r\nInstallGUID=") +
           kTestGuidA + "\r\n" + extraInit +
           "\r\n[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=Vantor Init Test\\App\r\n" + extraSections;
}

// Asks Windows for the present location of the folder, not its default one, for the calling user.
// A failure gives an empty string, so a caller that compares paths has to rule that out first.
std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = L"";
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return L"";
    return path;
}

std::wstring ProgramFiles() { return ShellFolder(CSIDL_PROGRAM_FILES); }
// Spelled out here instead of taken from the record, so that a wrong ProductDataFolder shows up.
// It lies outside the test's temporary folder, which is why SetUp and TearDown have to remove it
// themselves.
std::wstring TestProductDataFolder() { return ProgramFiles() + L"\\QB-Vantor\\" + kTestGuid; }

// Lines of a log file without their time stamps (" yyyy/mm/dd hh:mm:ss "),
// from the first that carries one; lines without one are kept whole.
std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> lines;
    // Each turn cuts one line at its CR LF. Text that ends with CR LF gives no empty line at the
    // end: for "a\r\nb\r\n" the positions are 0, 3 and 6, and 6 is the size, so two lines result.
    // Without a final CR LF the end is set to the size, and adding 2 still ends the loop.
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // The stamp takes 21 characters: a space at 0, slashes at 5 and 8, a colon at 14 and the
        // closing space at 20, so the text starts at 21. The length is tested first, as the
        // indexes up to 20 are valid only then. A line of exactly 21 characters stays whole.
        if (line.size() > 21 && line[0] == ' ' && line[5] == '/' && line[8] == '/' && line[14] == ':' &&
            line[20] == ' ') {
            line = line.substr(21);
        }
        lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

// Lines tagged "[I][001-ppp]" or "[E][001-ppp]" with the step `step`.
std::vector<std::string> LinesOfStep(const std::vector<std::string>& lines, const std::string& tagAndStep) {
    // Compares the start of each line, so the caller sets how narrow the search is: "[E]" finds
    // the errors of all steps, "[I][001-003]" one step, and a tag with message text one message.
    // The order of the log is kept, which lets tests compare whole groups. A line shorter than the
    // tag simply does not match.
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.compare(0, tagAndStep.size(), tagAndStep) == 0) found.push_back(line);
    }
    return found;
}

// The process-wide record as the entry point leaves it before the
// initialisation: work files beside a work prefix in a test folder, the
// wizard pictures and the icon written, a catalogue, this program's module.
class InitFixture : public ::testing::Test {
protected:
    // Also called by hand between the cases of a loop. An ASSERT that fails in here then leaves
    // SetUp alone and not the test that called it, so the case goes on with a partly filled
    // record.
    void SetUp() override {
        // The record is global to the process. Without this reset, options, paths and codes of an
        // earlier test would reach the next one, and fields that a run leaves alone would show old
        // values.
        InstallerStateInitialize(&g_Installer);
        state_ = &g_Installer;
        state_->Instance = GetModuleHandleW(nullptr);
        lstrcpynW(state_->UserName, L"tester", 256);
        prefix_ = folder_ / L"Vnt1A.tmp";
        ASSERT_TRUE(vt::WriteFileBytes(prefix_, ""));
        lstrcpynW(state_->WorkPrefix, prefix_.c_str(), kPathChars);
        // The order has to follow the indexes of WorkFiles, since kWorkConfig, kWorkIcon and the
        // others pick entries by position. If kWorkFileCount grows without a new name here, the
        // last entries become null pointers, and the loop below would append them to a string.
        const wchar_t* names[kWorkFileCount] = {L"InsPm.dat", L"Setup.ini", L"ico1.ico", L"gif1.gif", L"gif2.gif",
                                                L"Lic1.txt",  L"Rme1.txt",  L"Upd1.txt", L"Opt1.dll", L"Opt2.dll",
                                                L"Opt3.dll",  L"Opt4.dll",  L"OptX.dll"};
        for (int i = 0; i < kWorkFileCount; ++i) {
            lstrcpynW(state_->WorkFiles[i], (prefix_ + L"." + names[i]).c_str(), kPathChars);
        }
        state_->ConfigPath = state_->WorkFiles[kWorkConfig];
        // The three contents differ so that the copies in the product data folder can be told
        // apart when FolderPicturesCatalogueAndBackup reads them back.
        ASSERT_TRUE(vt::WriteFileBytes(state_->WorkFiles[kWorkIcon], "icon bytes"));
        ASSERT_TRUE(vt::WriteFileBytes(state_->WorkFiles[kWorkSidePicture], "side picture"));
        ASSERT_TRUE(vt::WriteFileBytes(state_->WorkFiles[kWorkBanner], "banner picture"));
        // The catalogue sits beside the work files under the same prefix but is not one of them;
        // the run finds it through MessageCatalogPath and copies it into the product data folder.
        catalogue_ = prefix_ + L".Msg1.txt";
        ASSERT_TRUE(vt::WriteFileBytes(catalogue_, "0121 Changed.\r\n"));
        lstrcpynW(state_->MessageCatalogPath, catalogue_.c_str(), kPathChars);

        // Both texts are null for a run that is not a relaunched child. Tests of a child set them
        // together with state_->Relaunch. They are raw pointers, so the strings behind them must
        // live until Run returns.
        inputs_.RelaunchNumberText = nullptr;
        inputs_.RelaunchLogPathText = nullptr;
        // The system is handed in instead of being asked from Windows, so the cases can pretend to
        // run on any system code, wherever the tests run.
        inputs_.OsCode = kOsWindows7;
        inputs_.OsText = "Windows 7 - ( 6.1,7601 )";
        inputs_.ConfigCheckValue = kPackedCheckValue;
        inputs_.AskPassword = nullptr;
        // The need is given in MiB and kept in KB: 1 becomes 1024 KB, little enough to fit on the
        // work drive in the cases that are not about space.
        inputs_.Slots.InstallMiB = 1;
        inputs_.Slots.ConfigCheckValue = kPackedCheckValue;
        // This is the ordinary value for a setup program. The cases with kSlotUninstallerMark in
        // its place make the run end as an installed uninstaller.
        inputs_.Slots.UninstallerMark = kSlotNotFilled;
        // Clears what a run that was killed before its TearDown may have left; an old Setup.ini
        // there would count as an existing installation and change the status.
        vt::RemoveTree(TestProductDataFolder());
    }

    // The order matters. The log is closed before its file is deleted, since an open file may
    // refuse deletion, and the heaps are released while the record still holds them. The reset of
    // the record comes last, because the steps before it read paths and handles from it.
    void TearDown() override {
        CloseLog();
        if (state_->LogFilePath[0] != L'\0') DeleteFileW(state_->LogFilePath);
        InitReleaseHeaps(state_);
        vt::RemoveTree(TestProductDataFolder());
        // RemoveDirectoryW fails on a folder with content, so the data of other products below the
        // same parent stays untouched.
        RemoveDirectoryW((ProgramFiles() + L"\\QB-Vantor").c_str());  // only when empty
        InstallerStateInitialize(&g_Installer);
    }

    // Has to come after SetUp, which sets the path of the work file. A failed write ends this
    // helper and marks the test as failed, but the calling test goes on.
    void WriteConfig(const std::string& text) { ASSERT_TRUE(vt::WriteFileBytes(state_->WorkFiles[kWorkConfig], text)); }

    int32_t Run() { return InitRun(state_, inputs_); }

    // Closes the log with its finish banner and reads it.
    std::string CloseAndReadLog() {
        // Closing comes first, so that the finish banner is part of the text returned. TearDown
        // closes once more afterwards, so LogClose has to accept a log that is already closed, and
        // also a run that opened none.
        CloseLog();
        return vt::ReadFileBytes(state_->LogFilePath);
    }
    void CloseLog() { LogClose(state_, false); }

    // Belongs to the fixture object, not to SetUp, so the cases of one loop share the folder. Each
    // SetUp writes the icon, the pictures and the catalogue again, which matters because a
    // finished run removes the picture files.
    vt::TempFolder folder_;
    std::wstring prefix_;
    std::wstring catalogue_;
    InstallerState* state_ = nullptr;
    InitInputs inputs_ = {};
};

// GoogleTest names a suite after its fixture class, so these empty classes sort the tests into
// groups that can be filtered by name while sharing all of InitFixture.
class InitStatuses : public InitFixture {};
class InitLog : public InitFixture {};
class InitOptions : public InitFixture {};
class InitFolders : public InitFixture {};
class InitProductData : public InitFixture {};

// Impersonates this process's own token with the Administrators group set to
// deny-only, as a standard user's token holds it.
class StandardUserToken {
public:
    // Builds the token in steps, each needing the one before: the SID of the Administrators group,
    // the process token, a restricted copy with that group set to deny-only, and an impersonation
    // copy, which SetThreadToken requires. A step that fails leaves active_ false, and the test is
    // skipped instead of failing.
    StandardUserToken() {
        HANDLE process = nullptr, restricted = nullptr;
        SID_IDENTIFIER_AUTHORITY nt = {SECURITY_NT_AUTHORITY};
        PSID administrators = nullptr;
        if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                      0, &administrators)) {
            return;
        }
        SID_AND_ATTRIBUTES disable = {administrators, 0};
        // TOKEN_DUPLICATE is needed to derive the restricted token from this handle and again to
        // duplicate the result. The chain stops at the first failure, which is why the two local
        // handles start as null and are tested before they are closed.
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY, &process) &&
            CreateRestrictedToken(process, 0, 1, &disable, 0, nullptr, 0, nullptr, &restricted) &&
            DuplicateToken(restricted, SecurityImpersonation, &impersonation_)) {
            // A null thread means the calling thread. The token of the process does not change, so
            // the effect reaches just the checks that run on this thread.
            active_ = SetThreadToken(nullptr, impersonation_) != FALSE;
        }
        if (restricted != nullptr) CloseHandle(restricted);
        if (process != nullptr) CloseHandle(process);
        FreeSid(administrators);
    }
    ~StandardUserToken() {
        // Gives the thread its own rights back. The object is local to a test body, so this
        // happens before the fixture's TearDown removes folders below Program Files.
        if (active_) RevertToSelf();
        if (impersonation_ != nullptr) CloseHandle(impersonation_);
    }
    bool active() const { return active_; }

private:
    HANDLE impersonation_ = nullptr;
    bool active_ = false;
};

}  // namespace

// ------------------------------------------------------------------ statuses

TEST_F(InitStatuses, EachCheckEndsWithItsStatus) {
    // One row is one complete run: a package text, the way the program was started, the stored
    // check value and slots, and the pretended system, followed by the status and the detail code
    // expected.
    struct Case {
        const char* name;
        std::string config;
        RelaunchState relaunch;
        LayoutMode layout;
        uint32_t configCheck;      // the check value of the item as stored
        uint32_t installMiB;       // slot F1 +12
        uint32_t uninstallerMark;  // slot F9 +8
        // The number is decimal text padded with zeros to 12 digits and counts KB, so
        // "000000000001" asks for 1 KB and "004294967295" for about 4 TiB, more than the work
        // drive is expected to have.
        const char* relaunchNumber;
        int32_t osCode;
        int32_t status;
        int32_t detail;
    };
    const RelaunchState none = RelaunchState::None, child = RelaunchState::Child;
    const LayoutMode plain = LayoutMode::None, preview = LayoutMode::TestLayout;
    // Flipping the lowest bit turns 0x1234ABCD into 0x1234ABCC, so a difference of one bit is
    // already enough to be refused.
    const uint32_t ok = kPackedCheckValue, changed = kPackedCheckValue ^ 1u, mark = kSlotUninstallerMark;
    const uint32_t unfilled = kSlotNotFilled;
    // Rows that break two rules at once show the order of the checks. The texts without a target
    // list and with USB base A lack a GUID too, yet end with the target and the drive status, so
    // both checks come before the GUID is judged. The detail code separates the two meanings of
    // kStatusConfigurationChanged: 0 for a check value that differs, kDetailPackageValueRefused
    // for a refused value. For base 0 the next folder needs a drive: "C:\Tools" passes, "Tools"
    // does not.
    const Case cases[] = {
        {"everything fits", PassingConfig(), none, plain, ok, 1, unfilled, nullptr, kOsWindows7, 0, 0},
        {"Setup.ini changed after packing", PassingConfig(), none, plain, changed, 1, unfilled, nullptr, kOsWindows7,
         kStatusConfigurationChanged, 0},
        // A relaunched child and a layout preview do not compare it.
        {"changed, in a child", PassingConfig(), child, plain, changed, 1, unfilled, "000000000001", kOsWindows7, 0,
         0},
        {"changed, in a preview", PassingConfig(), none, preview, changed, 1, unfilled, nullptr, kOsWindows7, 0, 0},
        {"an installed uninstaller", PassingConfig(), none, plain, ok, 1, mark, nullptr, kOsWindows7,
         kStatusInstalledUninstaller, 0},
        {"an uninstaller, in a child", PassingConfig(), child, plain, ok, 1, mark, "000000000001", kOsWindows7, 0, 0},
        // 16 TiB, and the stub's own pattern in an unpacked stub: never room.
        {"no room on the work drive", PassingConfig(), none, plain, ok, 0x00FFFFFFu, unfilled, nullptr, kOsWindows7,
         kStatusWorkDriveSpace, -3},
        {"unpacked stub pattern", PassingConfig(), none, plain, ok, kSlotShipped12, unfilled, nullptr, kOsWindows7,
         kStatusWorkDriveSpace, -3},
        {"the parent's need, in a child", PassingConfig(), child, plain, ok, 1, unfilled, "004294967295", kOsWindows7,
         kStatusWorkDriveSpace, -3},
        {"no target list", "[Vantor-Init]\r\n", none, plain, ok, 1, unfilled, nullptr, kOsWindows7,
         kStatusWindowsNotTarget, 0},
        {"Windows 7 not a target", "[Vantor-Init]\r\nInstOsVer=11111111111101\r\n", none, plain, ok, 1, unfilled,
         nullptr, kOsWindows7, kStatusWindowsNotTarget, 0},
        {"separators are not read",
         std::string("[Vantor-Init]\r\nInstOsVer=111-111-111-11\r\nInstallGUID=") + kTestGuidA + "\r\n", none, plain,
         ok, 1, unfilled, nullptr, kOsWindows7, 0, 0},
        // Package values that would name paths outside their base.
        {"no GUID at all", "[Vantor-Init]\r\nInstOsVer=11111111111111\r\n", none, plain, ok, 1, unfilled, nullptr,
         kOsWindows7, kStatusConfigurationChanged, kDetailPackageValueRefused},
        {"a GUID that climbs out", "[Vantor-Init]\r\nInstOsVer=11111111111111\r\nInstallGUID=..\r\n", none, plain, ok, 1, unfilled, nullptr,
         kOsWindows7, kStatusConfigurationChanged, kDetailPackageValueRefused},
        {"a group above the start menu", PassingConfig("", "[Vantor-StartMenu]\r\nInstStartGroupName=..\\..\r\n"),
         none, plain, ok, 1, unfilled, nullptr, kOsWindows7, kStatusConfigurationChanged, kDetailPackageValueRefused},
        {"a whole path as the next folder of base 0",
         std::string("[Vantor-Init]\r\nInstOsVer=11111111111111\r\nInstallGUID=") + kTestGuidA +
             "\r\n[Vantor-Copy-Base]\r\nInstFolderBase=0\r\nInstFolderNext=C:\\Vantor Init Test\r\n",
         none,
         plain, ok, 1, unfilled, nullptr, kOsWindows7, 0, 0},
        {"2008 without R2 is never a target", PassingConfig(), none, plain, ok, 1, unfilled, nullptr,
         kOsWindows2008, kStatusWindowsNotTarget, 0},
        {"an unknown Windows is never a target", PassingConfig(), none, plain, ok, 1, unfilled, nullptr, kOsUnknown,
         kStatusWindowsNotTarget, 0},
        {"a preview checks no target", std::string("[Vantor-Init]\r\nInstallGUID=") + kTestGuidA + "\r\n", none,
         preview, ok, 1, unfilled, nullptr, kOsWindows7, 0, 0},
        // This prefix's user is an administrator.
        {"administrator demanded and present", PassingConfig("Administrator=ONLY\r\n"), none, plain, ok, 1,
         unfilled, nullptr, kOsWindows7, 0, 0},
        // The first extension DLL is unpacked before the checks; this program carries none.
        {"an extension DLL the program does not carry",
         PassingConfig("\r\n[Vantor-Opt-Call]\r\nInstallExtDllName01=x.dll\r\n"), none, plain, ok, 1, unfilled,
         nullptr, kOsWindows7, kStatusExtensionNotWritten, kDetailItemNotFound},
        {"a child takes its parent's", PassingConfig("\r\n[Vantor-Opt-Call]\r\nInstallExtDllName01=x.dll\r\n"),
         child, plain, ok, 1, unfilled, "000000000001", kOsWindows7, 0, 0},
        // Files sent to other folders and programs run by the install are package data.
        {"a sent file's folder climbing out",
         PassingConfig("", "[Vantor-Copy-Opt]\r\nInstFolderOptCount=1\r\nInstFolderBase01=7\r\n"
                           "InstFolderNext01=..\\..\r\nInstFolderName01=a.txt\r\n"),
         none, plain, ok, 1, unfilled, nullptr, kOsWindows7, kStatusConfigurationChanged, kDetailPackageValueRefused},
        {"a sent file's whole path without a drive",
         PassingConfig("", "[Vantor-Copy-Opt]\r\nInstFolderOptCount=1\r\nInstFolderBase01=0\r\n"
                           "InstFolderNext01=Tools\r\nInstFolderName01=a.txt\r\n"),
         none, plain, ok, 1, unfilled, nullptr, kOsWindows7, kStatusConfigurationChanged, kDetailPackageValueRefused},
        {"a sent file's new name that is a path",
         PassingConfig("", "[Vantor-Copy-Opt]\r\nInstFolderOptCount=1\r\nInstFolderBase01=0\r\n"
                           "InstFolderNext01=C:\\Tools\r\nInstFolderName01=a.txt\r\nInstFolderExtd01=..\\b.txt\r\n"),
         none, plain, ok, 1, unfilled, nullptr, kOsWindows7, kStatusConfigurationChanged, kDetailPackageValueRefused},
        {"a sent file with a whole path and a new name",
         PassingConfig("", "[Vantor-Copy-Opt]\r\nInstFolderOptCount=1\r\nInstFolderBase01=0\r\n"
                           "InstFolderNext01=C:\\Tools\r\nInstFolderName01=a.txt\r\nInstFolderExtd01=b.txt\r\n"),
         none, plain, ok, 1, unfilled, nullptr, kOsWindows7, 0, 0},
        {"a program outside the package", PassingConfig("", "[Vantor-Exec]\r\nExecCall-Mae00-N=..\\tool.exe\r\n"),
         none, plain, ok, 1, unfilled, nullptr, kOsWindows7, kStatusConfigurationChanged, kDetailPackageValueRefused},
        {"a companion file with a drive", PassingConfig("", "[Vantor-Exec]\r\nExecCall-Ato02-N=tool.exe\r\n"
                                                            "ExecCall-Ato02-F2=C:\\boot.ini\r\n"),
         none, plain, ok, 1, unfilled, nullptr, kOsWindows7, kStatusConfigurationChanged, kDetailPackageValueRefused},
        {"a preview shows the welcome page of such a package",
         std::string("[Vantor-Init]\r\nInstallGUID=") + kTestGuidA + "\r\n[Vantor-Opt-Call]\r\nInstallExtDllName02=x.dll\r\n",
         none, preview, ok, 1, unfilled,
         nullptr, kOsWindows7, 0, 0},
        // This prefix has no USB drives.
        {"USB-drive mode without a USB drive", "[Vantor-Init]\r\nInstOsVer=111111111111111111111111\r\n"
         "[Vantor-Copy-Base]\r\nInstFolderBase=A\r\nInstFolderNext=App\r\n", none, plain, ok, 1, unfilled, nullptr,
         kOsWindows7, kStatusUsbDriveNotFound, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown comes first because GoogleTest has already called SetUp for the first case. The
        // pairs stay balanced: the TearDown that GoogleTest calls at the end belongs to the SetUp
        // of the last case.
        TearDown();
        SetUp();
        WriteConfig(c.config);
        state_->Relaunch = c.relaunch;
        state_->Layout = c.layout;
        inputs_.ConfigCheckValue = c.configCheck;
        inputs_.Slots.InstallMiB = c.installMiB;
        inputs_.Slots.UninstallerMark = c.uninstallerMark;
        inputs_.RelaunchNumberText = c.relaunchNumber;
        inputs_.OsCode = c.osCode;
        // 77 is a marker that no row expects. A zero found afterwards therefore comes from the run
        // itself and not from the reset in SetUp.
        state_->DetailCode = 77;
        state_->LastErrorCode = 77;
        // The refusal of a feature shows its box only where boxes are allowed.
        state_->ErrorPopups = false;
        EXPECT_EQ(Run(), c.status);
        EXPECT_EQ(state_->DetailCode, c.detail);
        // A failed extension DLL may leave a Windows error code that these rows do not fix, so
        // that status is left out of the comparison.
        if (c.status != kStatusExtensionNotWritten) {
            EXPECT_EQ(state_->LastErrorCode, 0);
        }
    }
}

TEST_F(InitStatuses, AdministratorDemandedFromAStandardUser) {
    // Has to be in place before Run, which judges the rights of the calling thread, and stays in
    // force until the test body ends.
    StandardUserToken standardUser;
    if (!standardUser.active()) GTEST_SKIP() << "this system gives no restricted token";
    // Makes sure the check really sees the token of the thread. If it looked at the process, the
    // rows that expect a refusal would fail for a reason that has nothing to do with the package
    // value.
    ASSERT_EQ(0, UserIsAdministrator());
    // The refusal needs the value in capitals and a system of the NT line. Lower-case "on" and an
    // empty value demand nothing, so the standard user gets through with status 0.
    struct Case {
        const char* value;
        int32_t osCode;
        int32_t status;
    } cases[] = {
        {"ON", kOsWindows7, kStatusAdministratorRequired},
        {"ONLY", kOsWindowsXp, kStatusAdministratorRequired},
        {"on", kOsWindows7, 0},
        {"", kOsWindows7, 0},
        {"ON", kOsWindows98Se, 0},  // no administrators on the 9x line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        WriteConfig(PassingConfig(std::string("Administrator=") + c.value + "\r\n"));
        inputs_.OsCode = c.osCode;
        EXPECT_EQ(Run(), c.status);
        // The loop does not go through TearDown, so the heaps of this run are released here before
        // the next Run sets up its own.
        InitReleaseHeaps(state_);
    }
}

TEST(InitDecisions, AdministratorValueAndSystemLine) {
    // The value is compared exactly: "on", "On", "O" and " ON" with a leading space demand
    // nothing. The system must be known and not of the 9x line, so "ON" with kOsUnknown gives
    // false as well.
    struct Case {
        const wchar_t* value;
        int32_t osCode;
        bool demanded;
    } cases[] = {
        {L"ON", kOsWindows7, true},      {L"ONLY", kOsWindowsXp, true},  {L"ON", kOsWindowsNt351, true},
        {L"on", kOsWindows7, false},     {L"On", kOsWindows7, false},    {L"O", kOsWindows7, false},
        {L"", kOsWindows7, false},       {L" ON", kOsWindows7, false},   {L"ON", kOsWindowsMe, false},
        {L"ON", kOsWindows95, false},    {L"ON", kOsUnknown, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InitAdministratorDemanded(c.value, c.osCode), c.demanded) << vt::ToAnsi(c.value) << " " << c.osCode;
    }
}

TEST(InitDecisions, TargetWindowsByPosition) {
    // Holds the codes 0 to 7 and 101 to 119, including those that no position stands for, so that
    // a code wrongly mapped to a position is noticed.
    const int32_t everyCode[] = {0,   1,   2,   3,   4,   5,   6,   7,   101, 102, 103, 104, 105, 106,
                                 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119};
    // These 11 codes are served by the first 14 positions. The other three positions, 3, 7 and 11
    // counted from 0, are separators, which is why the value with dashes has to give the same
    // answers as the one with ones throughout.
    const int32_t targets[] = {3, 6, 7, 101, 102, 103, 104, 105, 106, 107, 109};
    for (int32_t code : everyCode) {
        bool isTarget = false;
        for (int32_t t : targets) isTarget = isTarget || t == code;
        EXPECT_EQ(InitOsIsTarget(L"11111111111111", code), isTarget) << code;
        EXPECT_EQ(InitOsIsTarget(L"111-111-111-11", code), isTarget) << code;
        EXPECT_FALSE(InitOsIsTarget(L"", code)) << code;
        EXPECT_FALSE(InitOsIsTarget(L"00000000000000", code)) << code;
        // Every later system has its own position after the older ones.
        EXPECT_EQ(InitOsIsTarget(L"111111111111111111111111", code), code != 0 && code != 1 && code != 2 &&
                                                                      code != 4 && code != 5 && code != 108)
            << code;
        // Fourteen zeros followed by ten ones: the older systems are refused, and the codes 110 to
        // 119 are allowed by the ten later positions.
        EXPECT_EQ(InitOsIsTarget(L"000000000000001111111111", code), code >= 110) << code;
    }
    // Each system reads one position, and a value that ends before it refuses the system. Windows
    // 7 reads position 12, counted from 0, so 13 characters ending in 1 allow it and 12 characters
    // cannot. Windows 10 reads position 16, so sixteen ones still refuse it. The later positions
    // run from 14 for Windows 8 and 15 for 8.1 through 17 for Windows 11 to 23 for Server 2025.
    struct Case {
        const wchar_t* value;
        int32_t code;
        bool target;
    } cases[] = {
        {L"1", kOsWindows95Osr2, true},       {L"1", kOsWindows98Se, false},
        {L"0000000000001", kOsWindows7, true}, {L"000000000000", kOsWindows7, false},
        {L"00000000000001", kOsWindows2008R2, true}, {L"0000000000000", kOsWindows2008R2, false},
        {L"00010001000100", kOsWindows98Se, false},   // the separator positions are not read
        {L"0000000200000", kOsWindowsXp, false},      // only "1" allows
        {L"0000000010000", kOsWindowsXp, true},
        // A value made before the later positions existed allows none of them.
        {L"11111111111111", kOsWindows8, false},      {L"11111111111111", kOsWindows10, false},
        {L"11111111111111", kOsWindows11, false},     {L"1111111111111111", kOsWindows10, false},
        {L"00000000000000001", kOsWindows10, true},   {L"00000000000000001", kOsWindows11, false},
        {L"000000000000000001", kOsWindows11, true},  {L"000000000000000001", kOsWindows10, false},
        {L"00000000000000100000", kOsWindows8, true}, {L"000000000000000100000", kOsWindows81, true},
        {L"000000000000000000001", kOsWindows2016, true}, {L"00000000000000000000011", kOsWindows2022, true},
        {L"000000000000000000000001", kOsWindows2025, true}, {L"00000000000000000000001", kOsWindows2025, false},
        {L"000000000000000000100000", kOsWindows2012, true}, {L"000000000000000000010000", kOsWindows2012R2, true},
        {L"000000000000000000000100", kOsWindows2019, true},
        {L"0000000000000000-", kOsWindows10, false},  // only "1" allows
    };
    for (const auto& c : cases) EXPECT_EQ(InitOsIsTarget(c.value, c.code), c.target) << vt::ToAnsi(c.value);
}

TEST(InitDecisions, TargetNamesForTheLog) {
    // The order of names follows the positions, with the separator positions left out. The list
    // ends without a comma, as Win2008 is the last of the older names.
    const std::wstring all = L"Win95,Win98SE,WinME,NT3.51,NT4.0,Win2000,WinXP,Win2003,WinVista,Win7,Win2008";
    // A position past the end counts differently here than in InitOsIsTarget: for the older names
    // it means listed, so 13 zeros give "Win2008" and an empty value gives all 11, though
    // InitOsIsTarget refuses them. Names are followed by a comma even when nothing comes after, as
    // in "Win7,". The exceptions are Win2025, and Win2008 when no later name follows.
    struct Case {
        const wchar_t* value;
        std::wstring names;
    } cases[] = {
        {L"", all},
        {L"11111111111111", all},
        {L"111-111-111-11", all},
        {L"00000000000000", L""},
        {L"00000000000010", L"Win7,"},
        {L"0000000000000", L"Win2008"},  // past the end counts as listed
        {L"10000000000000", L"Win95,"},
        {L"00011110000000", L"NT3.51,NT4.0,Win2000,"},
        // Later positions are listed only where they allow the system.
        {L"111111111111111111111111",
         all + L",Win8,Win8.1,Win10,Win11,Win2012,Win2012R2,Win2016,Win2019,Win2022,Win2025"},
        {L"00000000000001001100000", L"Win2008,Win10,Win11,"},
        {L"00000000000000001", L"Win10,"},
        {L"00000000000000000000000-", L""},
        {L"000000000000000000000001", L"Win2025"},
        {L"0000000000001000010", L"Win7,Win11,"},
    };
    for (const auto& c : cases) {
        wchar_t names[256];
        InitListTargetOs(c.value, names, 256);
        EXPECT_EQ(std::wstring(names), c.names) << vt::ToAnsi(c.value);
    }
    // Eight characters leave room for seven and the terminating null, so the list is cut in the
    // middle of a name, after "Win95,W", and is still terminated.
    wchar_t small[8];
    InitListTargetOs(L"", small, 8);
    EXPECT_EQ(std::wstring(small), L"Win95,W");
}

// ------------------------------------------------------------ install folder

TEST(InitInstallFolder, EveryBaseCode) {
    // The expected folders are asked from Windows at run time, because their drive and names
    // depend on the machine. The length checks make sure that the first two characters can be
    // taken as the drive, such as "C:".
    wchar_t system[MAX_PATH], windows[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 2u);
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 2u);
    const std::wstring systemDrive(system, 2);
    const std::wstring commonDesktop = ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
    // A null code stands for a package without a base value and falls back to the system drive,
    // just as 1 does. The last rows pick characters from both sides of the digits, up to "@", the
    // one directly before "A".
    struct Case {
        wchar_t code;
        std::wstring base;
    } cases[] = {
        {L'\0', systemDrive},
        {L'1', systemDrive},
        {L'2', system},
        {L'3', windows},
        {L'4', ShellFolder(CSIDL_PROGRAM_FILES)},
        {L'5', ShellFolder(CSIDL_PERSONAL)},
        {L'6', ShellFolder(CSIDL_DESKTOPDIRECTORY)},
        {L'7', ShellFolder(CSIDL_APPDATA)},
        {L'8', ShellFolder(CSIDL_COMMON_APPDATA)},
        // Every other character below "A" is the common desktop.
        {L'9', commonDesktop},
        {L'@', commonDesktop},
        {L'/', commonDesktop},
        {L' ', commonDesktop},
        {L':', commonDesktop},
    };
    for (const Case& c : cases) {
        // Printed as a number, since the code may be a null character or a space, which could not
        // be read in a failure message.
        SCOPED_TRACE(testing::Message() << "code " << static_cast<int>(c.code));
        // ShellFolder returns an empty string on failure. Without this check, a folder that
        // neither side can find would compare equal and the row would pass without testing
        // anything.
        ASSERT_FALSE(c.base.empty());
        wchar_t base[kPathChars], next[kPathChars], install[kPathChars];
        InitResolveInstallFolder(c.code, L"Vendor\\App", false, nullptr, base, next, install);
        EXPECT_EQ(std::wstring(base), c.base);
        EXPECT_EQ(std::wstring(next), L"Vendor\\App");
        EXPECT_EQ(std::wstring(install), c.base + L"\\Vendor\\App");
    }
}

TEST(InitInstallFolder, WholePathLayoutPreviewAndUsbDrive) {
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 2u);
    const std::wstring systemDrive(system, 2);
    // With code 0 the next folder is a whole path that gets split: "D:\Tools\App" becomes "D:" and
    // "Tools\App", and the install folder joins them again. "D:" alone still gives "D:\". A
    // preview replaces the next part by "Locale Information" and moves the base to the system
    // drive, unless a USB drive is handed over, which then wins over the code and the preview.
    struct Case {
        wchar_t code;
        const wchar_t* next;
        bool preview;
        const wchar_t* usb;
        std::wstring base, nextPart, install;
    } cases[] = {
        {L'0', L"D:\\Tools\\App", false, nullptr, L"D:", L"Tools\\App", L"D:\\Tools\\App"},
        {L'0', L"D:\\", false, nullptr, L"D:", L"", L"D:\\"},
        {L'0', L"D:", false, nullptr, L"D:", L"", L"D:\\"},
        {L'0', L"", false, nullptr, L"", L"", L"\\"},
        {L'0', L"D:\\T", false, nullptr, L"D:", L"T", L"D:\\T"},
        {L'4', L"Vendor", true, nullptr, systemDrive, L"Locale Information", systemDrive + L"\\Locale Information"},
        {L'0', L"D:\\Tools", true, nullptr, systemDrive, L"Locale Information",
         systemDrive + L"\\Locale Information"},
        // The USB-drive mode hands over its drive, whatever the code said.
        {L'A', L"Portable\\App", false, L"E:", L"E:", L"Portable\\App", L"E:\\Portable\\App"},
        {L'C', L"App", true, L"G:", L"G:", L"Locale Information", L"G:\\Locale Information"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vt::ToAnsi(std::wstring(1, c.code) + L" " + c.next));
        wchar_t base[kPathChars], next[kPathChars], install[kPathChars];
        InitResolveInstallFolder(c.code, c.next, c.preview, c.usb, base, next, install);
        EXPECT_EQ(std::wstring(base), c.base);
        EXPECT_EQ(std::wstring(next), c.nextPart);
        EXPECT_EQ(std::wstring(install), c.install);
    }
}

TEST(InitInstallFolder, LongPartsAreCutToTheBuffer) {
    const std::wstring longNext(400, L'n');
    wchar_t base[kPathChars], next[kPathChars], install[kPathChars];
    // The path of 403 characters must stay longer than kPathChars - 1, or nothing would be cut
    // here.
    InitResolveInstallFolder(L'0', (L"D:\\" + longNext).c_str(), false, nullptr, base, next, install);
    EXPECT_EQ(std::wstring(base), L"D:");
    // The cut is made on the whole path: kPathChars - 1 characters remain, and three of them are
    // "D:\", so kPathChars - 4 are left for the next part. Joined again as 2 + 1 + (kPathChars -
    // 4), the install folder fills its buffer exactly, apart from the terminating null.
    EXPECT_EQ(std::wstring(next), std::wstring(kPathChars - 1 - 3, L'n'));
    EXPECT_EQ(std::wcslen(install), static_cast<size_t>(kPathChars - 1));
}

TEST_F(InitFolders, RunResolvesFoldersOfThePackage) {
    WriteConfig(PassingConfig());
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(std::wstring(state_->ProgramFilesFolder), ProgramFiles());
    EXPECT_EQ(std::wstring(state_->BaseFolder), ProgramFiles());
    EXPECT_EQ(std::wstring(state_->NextFolder), L"Vantor Init Test\\App");
    EXPECT_EQ(std::wstring(state_->InstallFolder), ProgramFiles() + L"\\Vantor Init Test\\App");
    EXPECT_FALSE(state_->UsbDriveMode);
    // The module folder keeps its closing backslash, unlike the base and install folders above,
    // which carry none. Code that appends a file name has to know which kind it holds.
    EXPECT_EQ(std::wstring(state_->ModuleFolder), vt::ProgramFolder() + L"\\");
    // Nothing is created in the install folder before the install.
    EXPECT_FALSE(vt::PathExists(state_->InstallFolder));
}

TEST_F(InitFolders, UsbDriveModeIsSetBeforeTheDrivesAreSearched) {
    // Letters from "A" upwards choose the USB-drive mode, in small letters too. The package text
    // has no GUID, which does not matter here, since the search for a drive ends the run before
    // the GUID is judged.
    for (const char* base : {"A", "B", "C", "Z", "a"}) {
        SCOPED_TRACE(base);
        TearDown();
        SetUp();
        WriteConfig(std::string("[Vantor-Init]\r\nInstOsVer=111111111111111111111111\r\n[Vantor-Copy-Base]\r\nInstFolderBase=") +
                    base + "\r\nInstFolderNext=App\r\n");
        EXPECT_EQ(Run(), kStatusUsbDriveNotFound);  // this prefix has no USB drives
        // The mode is already set although the run failed, so whatever handles the failure can
        // tell that a USB drive was wanted. The install folder stays empty because it is resolved
        // after a drive has been found.
        EXPECT_TRUE(state_->UsbDriveMode);
        EXPECT_EQ(state_->DriveCount, 0);
        EXPECT_EQ(state_->InstallFolder[0], L'\0');
    }
}

// ------------------------------------------------------------------- the log

TEST_F(InitLog, LinesOfTheInitialisation) {
    // InstOptLogfile switches the log on, and the other keys fill the identity lines. The build
    // number 0301 has a leading zero to show that it is logged as text and not as a number.
    WriteConfig(PassingConfig("InstOptLogfile=1\r\nInstVerMajor=2\r\nInstVerMinor=15\r\nInstVerBuild=0301\r\n",
                              "[Vantor-StartMenu]\r\nInstStartGroupName=Init Group\r\n"));
    ASSERT_EQ(Run(), 0);
    ASSERT_TRUE(state_->LogEnabled);
    const std::string log = CloseAndReadLog();
    // The banner has to stand at the very start of the file, and the log is printed on failure
    // because the comparison alone would not show what was written instead.
    ASSERT_EQ(log.compare(0, sizeof(kStartBanner) - 1, kStartBanner), 0) << log;
    const std::vector<std::string> lines = LogLines(log);

    wchar_t module[MAX_PATH];
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    // The whole group is compared, so a missing, doubled or moved line fails as well. Each group
    // opens with a line that has the tag and no message. The module path and the base folder
    // depend on the machine and are therefore asked at run time.
    const std::vector<std::string> folderLines = {
        "[I][001-002] -  ",
        "[I][001-002] - Install ModuleName: " + vt::ToAnsi(module),
        "[I][001-002] - Install BaseFolder: " + vt::ToAnsi(ProgramFiles()),
        "[I][001-002] - Install NextFolder: Vantor Init Test\\App",
        "[I][001-002] - Install UserName: tester",
        "[I][001-002] - Install USB DrivOnly: OFF",
        "[I][001-002] - Install Target OS: Win95,Win98SE,WinME,NT3.51,NT4.0,Win2000,WinXP,Win2003,WinVista,Win7,"
        "Win2008,Win8,Win8.1,Win10,Win11,Win2012,Win2012R2,Win2016,Win2019,Win2022,Win2025",
    };
    EXPECT_EQ(LinesOfStep(lines, "[I][001-002]"), folderLines) << log;
    // These lines use the values as the run keeps them in its record, so they also show that the
    // product name, the GUID, the start group and the three version parts were read.
    const std::vector<std::string> identityLines = {
        "[I][001-003] -  ",
        "[I][001-003] - Install ProductName: Init Test",
        std::string("[I][001-003] - Install ProductGUID: ") + kTestGuidA,
        "[I][001-003] - Install Group_Name: Init Group",
        "[I][001-003] - Install Major Version: 2",
        "[I][001-003] - Install Minor Version: 15",
        "[I][001-003] - Install Build No: 0301",
    };
    EXPECT_EQ(LinesOfStep(lines, "[I][001-003]"), identityLines) << log;
    EXPECT_TRUE(LinesOfStep(lines, "[E]").empty()) << log;
    // The requirement check writes its lines between the two groups.
    EXPECT_FALSE(LinesOfStep(lines, "[I][001-001] - UserPC OS: Windows 7 - ( 6.1,7601 )").empty()) << log;
}

TEST_F(InitLog, FailureIsTheLastLine) {
    // Fourteen zeros allow no system, so the run stops at the target check with status 208. The
    // log is already open by then, because the failure itself has to be recorded.
    WriteConfig("[Vantor-Init]\r\nInstOptLogfile=1\r\nInstOsVer=00000000000000\r\n");
    ASSERT_EQ(Run(), kStatusWindowsNotTarget);
    const std::vector<std::string> lines = LogLines(CloseAndReadLog());
    // Guards the indexes below: size() is unsigned, and subtracting 4 from a smaller size would
    // wrap to a huge index.
    ASSERT_GE(lines.size(), 4u);
    // The finish banner follows: an empty line, the banner, the end.
    EXPECT_EQ(lines[lines.size() - 3], "[E][001-009] - Initialize Error: Status Code ( 208 - 0 )");
    // The list of names is empty, as none of the positions allows a system. The identity lines of
    // step 003 come later in the run, so they must be absent.
    EXPECT_EQ(lines[lines.size() - 4], "[I][001-002] - Install Target OS: ");
    EXPECT_TRUE(LinesOfStep(lines, "[I][001-003]").empty());
}

TEST_F(InitLog, ExistingInstallationDecidesBeforeTheWizard) {
    DWORD error = 0;
    // An installation is recognised by the Setup.ini in its product data folder. The installed
    // version is 2.5 and the package brings 2.3, so the package is the older one and the run ends
    // with 210.
    ASSERT_EQ(CreateFolderTree(TestProductDataFolder().c_str(), kFolderCreateParents, &error), kFolderDone);
    ASSERT_TRUE(vt::WriteFileBytes(TestProductDataFolder() + L"\\Setup.ini",
                                   "[Vantor-Init]\r\nInstVerMajor=2\r\nInstVerMinor=5\r\n"));
    WriteConfig(PassingConfig("InstOptLogfile=1\r\nInstVerMajor=2\r\nInstVerMinor=3\r\n"));
    ASSERT_EQ(Run(), 210);  // an older package over the installation
    const std::vector<std::string> lines = LogLines(CloseAndReadLog());
    const std::vector<std::string> existingLines = {
        "[I][001-004] -  ",
        "[I][001-004] - ExistModule Major Version: 2",
        "[I][001-004] - ExistModule Minor Version: 5",
    };
    EXPECT_EQ(LinesOfStep(lines, "[I][001-004]"), existingLines);
    EXPECT_FALSE(LinesOfStep(lines, "[E][001-009] - Initialize Error: Status Code ( 210 - 0 )").empty());

    // Permitted, and the user answers Yes: the run goes on and says so.
    TearDown();
    SetUp();
    // Has to follow SetUp, which removes the product data folder; an installation created before
    // it would be gone again.
    ASSERT_EQ(CreateFolderTree(TestProductDataFolder().c_str(), kFolderCreateParents, &error), kFolderDone);
    ASSERT_TRUE(vt::WriteFileBytes(TestProductDataFolder() + L"\\Setup.ini",
                                   "[Vantor-Init]\r\nInstVerMajor=2\r\nInstVerMinor=5\r\n"));
    WriteConfig(PassingConfig("InstOptLogfile=1\r\nInstVerMajor=2\r\nInstVerMinor=3\r\nInstOldPermit=1\r\n"));
    std::vector<vt::AnsweredBox> boxes;
    std::atomic<bool> running{true};
    // Run waits inside the message box on this thread, so a second thread has to answer it. It
    // looks for boxes of this process every 20 ms until the flag is cleared. The list of boxes
    // belongs to that thread until join returns, which is why its size is read afterwards.
    std::thread driver([&] {
        while (running) {
            vt::AnswerMessageBoxes(GetCurrentProcessId(), IDYES, &boxes);
            Sleep(20);
        }
    });
    const int32_t status = Run();
    running = false;
    driver.join();
    EXPECT_EQ(status, 0);
    // Exactly one question is expected. None would mean the overwrite went ahead unasked, and a
    // second one would bother the user twice for one decision.
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(LinesOfStep(LogLines(CloseAndReadLog()), "[I][001-004] - InstallModule Old OverWrite").empty());
}

// The log of a run is named after its work prefix, so that it goes with the
// run's other work files when the run is killed.
TEST_F(InitLog, NewLogIsNamedAfterTheWorkPrefix) {
    // Differs from the prefix of SetUp, so the name of the log must come from WorkPrefix at the
    // time of the run.
    const std::wstring prefix = folder_ / L"Vnt5AFE.tmp";
    lstrcpynW(state_->WorkPrefix, prefix.c_str(), kPathChars);
    WriteConfig(PassingConfig("InstOptLogfile=1\r\n"));
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(std::wstring(state_->LogFilePath), prefix + L".Vantor.Log");
}

TEST_F(InitLog, NewLogIsNamedAfterTheProvisionalName) {
    // Without a work prefix the run has to make up a name of its own in the temporary folder of
    // the user.
    state_->WorkPrefix[0] = L'\0';
    wchar_t temp[MAX_PATH];
    // GetTempPathW may return a path with short 8.3 names, while the log path is expected in its
    // long form. The short path is first copied into a string, so that the buffer can take the
    // result of the call that reads it.
    GetLongPathNameW(std::wstring(temp, GetTempPathW(MAX_PATH, temp)).c_str(), temp, MAX_PATH);
    WriteConfig(PassingConfig("InstOptLogfile=1\r\n"));
    ASSERT_EQ(Run(), 0);
    const std::wstring path = state_->LogFilePath;
    EXPECT_EQ(path.compare(0, std::wcslen(temp), temp), 0) << vt::ToAnsi(path);
    const std::wstring name = path.substr(std::wcslen(temp));
    EXPECT_EQ(name.compare(0, 3, L"Log"), 0) << vt::ToAnsi(name);
    // ".Vantor.Log" has 11 characters, so this compares the whole ending together with its leading
    // dot.
    EXPECT_EQ(name.substr(name.size() - 11), L".Vantor.Log") << vt::ToAnsi(name);
    // The provisional file itself is not left behind.
    EXPECT_FALSE(vt::PathExists(path.substr(0, path.size() - 10) + L"tmp"));
}

TEST_F(InitLog, NoLogWithoutTheSwitch) {
    WriteConfig(PassingConfig());
    ASSERT_EQ(Run(), 0);
    EXPECT_FALSE(state_->LogEnabled);
    // The record must hold the value that means no open file, since LogClose is called in TearDown
    // whether or not the run had a log.
    EXPECT_EQ(state_->LogFile, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(vt::PathExists(state_->LogFilePath));
}

TEST_F(InitLog, RelaunchedChildAppendsToTheParentsLog) {
    const std::wstring parentLog = folder_ / L"Log7.Vantor.Log";
    // The line after the banner stands for what the parent wrote before it started the child. The
    // child has to append behind it and leave it as it is.
    const std::string parentText = std::string(kStartBanner) + " parent line\r\n";
    ASSERT_TRUE(vt::WriteFileBytes(parentLog, parentText));
    // The inputs take a pointer to the text, so the converted string is kept in a variable of the
    // test that outlives the run.
    const std::string parentLogA = vt::ToAnsi(parentLog);
    WriteConfig(PassingConfig("InstOptLogfile=1\r\n"));
    state_->Relaunch = RelaunchState::Child;
    inputs_.RelaunchNumberText = "000000004096";
    inputs_.RelaunchLogPathText = parentLogA.c_str();
    // 77 MiB would be 78848 KB, far from the 4096 KB in the relaunch text, so the result shows
    // clearly which of the two was used.
    inputs_.Slots.InstallMiB = 77;  // the parent's need wins
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(state_->RequiredDiskKB, 4096u);
    EXPECT_EQ(std::wstring(state_->LogFilePath), parentLog);
    const std::string log = CloseAndReadLog();
    ASSERT_EQ(log.compare(0, parentText.size(), parentText), 0);
    // The search starts behind the parent's text, where the one allowed banner stands. A second
    // banner would split one installation into two in the log.
    EXPECT_EQ(log.find("Vantor Install Log", parentText.size()), std::string::npos) << "a second banner";
    EXPECT_FALSE(LinesOfStep(LogLines(log), "[I][001-003] - Install ProductName: Init Test").empty());

    // Without the parent's file the child runs without a log.
    TearDown();
    SetUp();
    // No file of this name has been written. The child has to carry on without a log and must not
    // create the file, as the parent's part would be missing from it.
    const std::string missingA = vt::ToAnsi(folder_ / L"gone.Vantor.Log");
    WriteConfig(PassingConfig("InstOptLogfile=1\r\n"));
    state_->Relaunch = RelaunchState::Child;
    inputs_.RelaunchNumberText = "000000000010";
    inputs_.RelaunchLogPathText = missingA.c_str();
    ASSERT_EQ(Run(), 0);
    EXPECT_FALSE(state_->LogEnabled);
    EXPECT_FALSE(vt::PathExists(folder_ / L"gone.Vantor.Log"));
    // Clears the path of the file that does not exist, so TearDown skips its DeleteFileW.
    state_->LogFilePath[0] = L'\0';
}

TEST_F(InitLog, DiskNeedOfThePackage) {
    WriteConfig(PassingConfig());
    // 3 MiB become 3 * 1024 = 3072 KB in the record. The second check needs more than 50 MB free
    // on the work drive of the machine that runs the tests.
    inputs_.Slots.InstallMiB = 3;
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(state_->RequiredDiskKB, 3u * 1024u);
    EXPECT_GT(state_->WorkDriveFreeMB, 50u);
}

// --------------------------------------------------------------- run options

TEST_F(InitOptions, SilentLevelsAndErrorBoxes) {
    // A key counts as set as soon as it has any value, so "=0" switches on too, while an empty
    // value counts as absent. The full level wins when both silent keys are given, giving 2. The
    // error boxes are on by default, and their key switches them off independently of the silent
    // level.
    struct Case {
        const char* keys;
        int32_t silentLevel;
        bool errorPopups;
    } cases[] = {
        {"", 0, true},
        {"InstOptSilentMode=1\r\n", 1, true},
        {"InstOptSilentMode=0\r\n", 1, true},  // any value switches on
        {"InstOptSilentFull=1\r\n", 2, true},
        {"InstOptSilentMode=1\r\nInstOptSilentFull=1\r\n", 2, true},
        {"InstOptSilentErrPop=1\r\n", 0, false},
        {"InstOptSilentFull=ON\r\nInstOptSilentErrPop=ON\r\n", 2, false},
        {"InstOptSilentMode=\r\nInstOptSilentErrPop=\r\n", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        TearDown();
        SetUp();
        // The options hold whatever ends the run afterwards.
        WriteConfig(std::string("[Vantor-Init]\r\n") + c.keys);
        // The text has no InstOsVer, so the run stops at the target check. The options must have
        // been read before that, since they decide how a failure is shown.
        EXPECT_EQ(Run(), kStatusWindowsNotTarget);
        EXPECT_EQ(state_->SilentLevel, c.silentLevel);
        EXPECT_EQ(state_->ErrorPopups, c.errorPopups);
    }
}

TEST_F(InitOptions, RefusedPatchesShowTheirBoxEvenWhenBoxesAreOff) {
    // The list holds statuses from several checks and both neighbours of the special range, 220
    // and 226. From 221 to 225 the boxes are switched on again, for the others the setting stays
    // off, and the status passes through unchanged.
    for (int32_t status : {107, 121, 203, 208, 209, 210, 220, 221, 222, 223, 224, 225, 226, 1011}) {
        state_->ErrorPopups = false;
        EXPECT_EQ(InitFinish(state_, status), status);
        EXPECT_EQ(state_->ErrorPopups, status >= 221 && status <= 225) << status;
    }
}

TEST_F(InitOptions, PicturesWorkFilesGoAtTheEnd) {
    // The paths are copied before the run, because the run empties the entries in the record once
    // the files are gone.
    const std::wstring side = state_->WorkFiles[kWorkSidePicture];
    const std::wstring banner = state_->WorkFiles[kWorkBanner];
    WriteConfig("[Vantor-Init]\r\n");
    // The run fails early, and the pictures are removed all the same, so the clean-up does not
    // depend on success. The icon stays, as it is not one of the two pictures.
    EXPECT_EQ(Run(), kStatusWindowsNotTarget);
    EXPECT_FALSE(vt::PathExists(side));
    EXPECT_FALSE(vt::PathExists(banner));
    EXPECT_EQ(state_->WorkFiles[kWorkSidePicture][0], L'\0');
    EXPECT_EQ(state_->WorkFiles[kWorkBanner][0], L'\0');
    EXPECT_TRUE(vt::PathExists(state_->WorkFiles[kWorkIcon]));

    // A run handed to the 64-bit program leaves them to it.
    TearDown();
    SetUp();
    // InitFinish is called directly here, since the hand-over itself is not what this part tests.
    // Deleting the pictures would take them from the program that carries on with the same work
    // files.
    state_->Relaunch = RelaunchState::HandedOver;
    EXPECT_EQ(InitFinish(state_, kStatusHandedOver), kStatusHandedOver);
    EXPECT_TRUE(vt::PathExists(state_->WorkFiles[kWorkSidePicture]));
    EXPECT_TRUE(vt::PathExists(state_->WorkFiles[kWorkBanner]));
}

TEST_F(InitOptions, ProductIdentityAndVersions) {
    // Forty digits are more than the field can hold; the check below expects the first 23 of them,
    // with the text cut and not refused.
    const std::string longVersion(40, '7');
    WriteConfig(PassingConfig("InstVerMajor=" + longVersion + "\r\nInstVerMinor=\r\n",
                              "[Vantor-StartMenu]\r\nInstStartGroupName=Vendor\\Init Test\r\n"));
    // The two fields are filled beforehand to show what an absent value does. The key for the
    // minor version is present but empty, the one for the build is missing, and both leave the
    // field as it was.
    lstrcpynW(state_->VersionMinor, L"earlier", InstallerState::kVersionChars);
    lstrcpynW(state_->VersionBuild, L"9", InstallerState::kVersionChars);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(std::wstring(state_->ProductName), L"Init Test");
    EXPECT_EQ(std::wstring(state_->ProductGuid), kTestGuid);
    // A start group may have a folder level of its own, so "Vendor\Init Test" is accepted and kept
    // whole, whereas a name that climbs with ".." is refused in the table of statuses.
    EXPECT_EQ(std::wstring(state_->StartGroupName), L"Vendor\\Init Test");
    EXPECT_EQ(std::wstring(state_->StartGroupFolder), L"Vendor\\Init Test");
    EXPECT_EQ(std::wstring(state_->VersionMajor), std::wstring(23, L'7'));
    EXPECT_EQ(std::wstring(state_->VersionMinor), L"earlier");  // empty keys keep what was there
    EXPECT_EQ(std::wstring(state_->VersionBuild), L"9");
    EXPECT_EQ(state_->PatchFlags, 0u);
    EXPECT_EQ(std::wstring(state_->ProductDataFolder), TestProductDataFolder());
}

TEST_F(InitOptions, LayoutPreviewNamesAndFolder) {
    WriteConfig(PassingConfig("", "[Vantor-StartMenu]\r\nInstStartGroupName=Init Group\r\n"));
    // The package is complete and has its own product, group and folder names. The preview has to
    // replace each of them, and with it the base folder, which becomes the system drive instead of
    // Program Files.
    state_->Layout = LayoutMode::LocaleLayout;
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(std::wstring(state_->ProductName), L"Locale Information");
    EXPECT_EQ(std::wstring(state_->StartGroupName), L"Locale Information");
    EXPECT_EQ(std::wstring(state_->StartGroupFolder), L"Locale Information");
    EXPECT_EQ(std::wstring(state_->NextFolder), L"Locale Information");
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(std::wstring(state_->BaseFolder), std::wstring(system, 2));
    // A preview prepares no product data folder.
    EXPECT_FALSE(vt::PathExists(TestProductDataFolder()));
}

TEST_F(InitOptions, PatchInstallAndBuildPatch) {
    // Nothing is installed here: a plain patch then installs normally, a
    // build patch finds no installation.
    struct Case {
        // The keys go into the [Vantor-Init] section, so PatchInstall has to stand before the
        // [PatchSetup] header. Without it Patch_Build has no effect, as the last row shows. A
        // plain patch with nothing installed ends with flags 0, though its two heaps have been
        // created, so the heaps and not the flags tell that the package is a patch.
        const char* keys;
        bool patch;
        uint32_t flags;
        int32_t status;
    } cases[] = {
        {"PatchInstall=1\r\n", true, 0, 0},
        {"PatchInstall=1\r\n[PatchSetup]\r\nPatch_Build=1\r\n", true, kPatchInstall | kPatchBuild, 221},
        {"\r\n[PatchSetup]\r\nPatch_Build=1\r\n", false, 0, 0},  // a build patch is a patch first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        TearDown();
        SetUp();
        WriteConfig(PassingConfig(c.keys));
        EXPECT_EQ(Run(), c.status);
        EXPECT_EQ(state_->PatchFlags, c.flags);
        EXPECT_EQ(state_->PatchListHeaps[0] != nullptr, c.patch);
        EXPECT_EQ(state_->PatchListHeaps[1] != nullptr, c.patch);
        // A build patch finds its installation; it prepares nothing for a new one.
        EXPECT_EQ(vt::PathExists(TestProductDataFolder() + L"\\MoveFile"), (c.flags & kPatchBuild) == 0);
        // Released here to see that the pointer is cleared. TearDown releases once more, and the
        // cleared pointers are what lets that second call find nothing to free.
        InitReleaseHeaps(state_);
        EXPECT_EQ(state_->PatchListHeaps[0], nullptr);
    }
}

// ------------------------------------------------------- product data folder

TEST_F(InitProductData, FolderPicturesCatalogueAndBackup) {
    WriteConfig(PassingConfig());
    ASSERT_EQ(Run(), 0);
    // Kept as a string of its own, not read from the record, because the second half of the test
    // still needs the path after TearDown has reset the record.
    const std::wstring data = TestProductDataFolder();
    EXPECT_TRUE(vt::PathExists(data + L"\\MoveFile"));
    EXPECT_EQ(vt::ReadFileBytes(data + L"\\vtuninst.ico"), "icon bytes");
    EXPECT_EQ(vt::ReadFileBytes(data + L"\\vtuninst1.bin"), "side picture");
    EXPECT_EQ(vt::ReadFileBytes(data + L"\\vtuninst2.bin"), "banner picture");
    // The message catalogue gets a new name in the product data folder, unlike its name among the
    // work files, and its content must arrive unchanged.
    EXPECT_EQ(vt::ReadFileBytes(data + L"\\Locale_Expand.ini.Msg"), "0121 Changed.\r\n");
    // No earlier install: no backup.
    EXPECT_FALSE(state_->ConfigBackupMade);
    EXPECT_EQ(state_->ConfigBackupPath[0], L'\0');

    // The installed copy of an earlier install is backed up.
    TearDown();
    SetUp();
    DWORD error = 0;
    ASSERT_EQ(CreateFolderTree(data.c_str(), kFolderCreateParents, &error), kFolderDone);
    // Built after SetUp, which clears the folder. This Setup.ini stands for an earlier install of
    // version 1, and the icon has a different content so that a replacement can be seen.
    ASSERT_TRUE(vt::WriteFileBytes(data + L"\\Setup.ini", "[Vantor-Init]\r\nInstVerMajor=1\r\n"));
    ASSERT_TRUE(vt::WriteFileBytes(data + L"\\vtuninst.ico", "older icon"));
    // The same version is neither older nor newer, so the run goes on to the backup without a
    // question to answer.
    WriteConfig(PassingConfig("InstVerMajor=1\r\n"));  // the installed version again
    ASSERT_EQ(Run(), 0);
    EXPECT_TRUE(state_->ConfigBackupMade);
    EXPECT_EQ(std::wstring(state_->ConfigBackupPath), data + L"\\Setup.ini.back.ini");
    // The backup must hold the text of the installed file and not that of the new package, or the
    // earlier state could not be restored from it.
    EXPECT_EQ(vt::ReadFileBytes(data + L"\\Setup.ini.back.ini"), "[Vantor-Init]\r\nInstVerMajor=1\r\n");
    EXPECT_EQ(vt::ReadFileBytes(data + L"\\vtuninst.ico"), "icon bytes");  // replaced
}
