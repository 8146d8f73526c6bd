// Patches end to end: the sample (samples/hello, version 1.0.3) installed
// silently, then its patch package (samples/hello-patch, version 1.1: two
// files replaced, one added, one moved into a new folder) run as its own
// process, through the update wizard and silently; every file of the result
// compared with the expected tree, the product data folder and the
// installed-programs entry read back, and the uninstall afterwards. Beside
// it the patch's own refusals, a destination held open, a cancel and a
// failure in the middle, the numbered backups, and a patch whose files
// differ by the user's language.
#include <map>
#include <set>
#include <vector>

#include "box_driver.h"
#include "package_edit.h"
#include "small_wizard_driver.h"

using namespace vt_small;

namespace {

constexpr DWORD kPathChars = 280;
constexpr DWORD kHoldMs = 120000;
const wchar_t kConfirmCaption[] = L"Confirm-Message";
const wchar_t kSessionManagerKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingRenamesValue[] = L"PendingFileRenameOperations";

using vt_e2e::Tree;
using vt_e2e::TreeText;

// The kept install logs are the runs' own, not the installation's.
Tree ReadTree(const std::wstring& root) { return vt_e2e::ReadTree(root, true); }

std::string PatchFile(const std::wstring& relative) {
    return vt::ReadFileBytes(SourceFile(L"samples/hello-patch/files/" + relative));
}

// The installation as version 1 left it, patched: two files replaced, the
// German greeting added, the change notes moved into docs\history.
Tree PatchedTree(const Tree& installed) {
    Tree expected = installed;
    expected.Files[L"bin\\hello.cmd"] = PatchFile(L"bin/hello.cmd");
    expected.Files[L"docs\\readme.txt"] = PatchFile(L"docs/readme.txt");
    expected.Files[L"data\\greetings\\de.txt"] = PatchFile(L"data/greetings/de.txt");
    expected.Files[L"docs\\history\\changes.txt"] = PatchFile(L"notes/changes.txt");
    expected.Folders.insert(L"docs\\history");
    return expected;
}

std::wstring ProfileText(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
    wchar_t value[kPathChars];
    GetPrivateProfileStringW(section, key, L"<none>", value, kPathChars, file.c_str());
    return value;
}

std::wstring RegistryText(const std::wstring& key, const wchar_t* name) {
    wchar_t value[kPathChars] = L"";
    DWORD bytes = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS) {
        return L"<none>";
    }
    return value;
}

// The names in a folder (files only), for the product data folder.
std::map<std::wstring, std::string> FolderFiles(const std::wstring& folder) {
    std::map<std::wstring, std::string> files;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return files;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            files[entry.cFileName] = vt::ReadFileBytes(folder + L"\\" + entry.cFileName);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return files;
}

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towupper(c));
    return text;
}

// The bytes with ASCII letters upper-cased (the record is ANSI with zeros).
std::string UpperBytes(std::string bytes) {
    for (char& c : bytes) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return bytes;
}

// The exit codes of the administrator command line (/quiet).
constexpr long kQuietDone = 0;
constexpr long kQuietRestartNeeded = 3010;
constexpr long kQuietFailed = 1603;

// The pending renames as (source, target) pairs without their marks.
std::vector<std::pair<std::wstring, std::wstring>> PendingRenames() {
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    for (const auto& rename : vt_e2e::PendingRenames()) {
        pairs.emplace_back(vt_e2e::RenamePath(rename.first), vt_e2e::RenamePath(rename.second));
    }
    return pairs;
}

// Carries out the pending renames as a fresh start of the prefix does.
void RestartPrefix() {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    vt::RunProcess(std::wstring(system) + L"\\wineboot.exe", L"-r", kRunMs);
}

class PatchRun : public ::testing::Test {
protected:
    void SetUp() override {
        places_.Clean();
        ASSERT_EQ(vt::RunProcess(PackedInstaller(L"hello"), L"", kRunMs), 1);
        installed_ = ReadTree(places_.Install());
        ASSERT_EQ(installed_.Files.size(), 4u) << TreeText(installed_);
        data_ = FolderFiles(places_.Data());
        ASSERT_TRUE(data_.count(L"instcopy.list") && data_.count(L"setup.ini") && data_.count(L"vtuninst.exe"));
    }
    void TearDown() override { places_.Clean(); }

    std::wstring Config() const { return places_.Data() + L"\\setup.ini"; }

    // Nothing of the installation or its record changed.
    void ExpectUnchanged() const {
        const Tree now = ReadTree(places_.Install());
        EXPECT_TRUE(now == installed_) << "now:\n" << TreeText(now) << "before:\n" << TreeText(installed_);
        EXPECT_TRUE(FolderFiles(places_.Data()) == data_) << "the product data folder changed";
        EXPECT_EQ(RegistryText(places_.Entry(), L"DisplayVersion"), L"1-0-3");
    }

    // The patched installation, its record and entry; then the uninstall
    // removes all of it, the files the patch added included.
    void ExpectPatchedAndUninstall() const {
        const Tree now = ReadTree(places_.Install());
        const Tree expected = PatchedTree(installed_);
        EXPECT_TRUE(now == expected) << "now:\n" << TreeText(now) << "expected:\n" << TreeText(expected);

        // The configuration copy and the list of programs show 1.1.
        EXPECT_EQ(ProfileText(Config(), L"Vantor-Init", L"InstVerMajor"), L"1");
        EXPECT_EQ(ProfileText(Config(), L"Vantor-Init", L"InstVerMinor"), L"1");
        EXPECT_EQ(ProfileText(Config(), L"Vantor-Init", L"InstVerBuild"), L"<none>");
        EXPECT_EQ(ProfileText(Config(), L"Vantor-Copy-Base", L"InstFolderBase"), ProgramFiles());
        EXPECT_EQ(RegistryText(places_.Entry(), L"DisplayVersion"), L"1-1");
        // The product data folder describes the patched installation and
        // holds nothing else: the same files as after the install, the
        // uninstaller's pictures and catalogue untouched.
        const auto data = FolderFiles(places_.Data());
        ASSERT_EQ(data.size(), data_.size());
        for (const auto& file : data_) {
            ASSERT_TRUE(data.count(file.first)) << vt::ToAnsi(file.first);
            if (file.first != L"instcopy.list" && file.first != L"setup.ini" && file.first != L"vtuninst.exe") {
                EXPECT_EQ(data.at(file.first), file.second) << vt::ToAnsi(file.first);
            }
        }
        // The record names the new files and the new folder after the install's.
        const std::string& record = data.at(L"instcopy.list");
        ASSERT_EQ(record.size() % 556, 0u);
        EXPECT_EQ(record.compare(0, data_.at(L"instcopy.list").size(), data_.at(L"instcopy.list")), 0);
        const std::string upperRecord = UpperBytes(record);
        for (const wchar_t* added : {L"data\\greetings\\de.txt", L"docs\\history\\changes.txt", L"docs\\history"}) {
            EXPECT_NE(upperRecord.find(vt::ToAnsi(Upper(places_.Install() + L"\\" + added))), std::string::npos)
                << vt::ToAnsi(added);
        }

        ASSERT_EQ(vt::RunProcess(places_.Uninstaller(), std::wstring(L"-UnInstall/") + kHelloGuid + L" /quiet", kRunMs),
                  kQuietDone);
        const Tree left = ReadTree(places_.Install());
        EXPECT_TRUE(left.Files.empty() && left.Folders.empty()) << TreeText(left);
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, places_.Entry()));
        EXPECT_FALSE(vt::PathExists(places_.Data() + L"\\instcopy.list"));
    }

    SamplePlaces places_{kHelloGuid, kHelloName};
    Tree installed_;
    std::map<std::wstring, std::string> data_;
};

}  // namespace

// The update wizard: Start runs the update behind the progress dialog and
// ends on the finish page of a done update.
TEST_F(PatchRun, TheUpdateWizardPatchesTheInstallation) {
    WizardProcess wizard(PackedInstaller(L"hello-patch"), L"");
    ASSERT_NE(wizard.WaitForFrame(), nullptr);
    ASSERT_TRUE(wizard.Press(kAction));
    ASSERT_TRUE(wizard.WaitForText(kCancel, CatalogueText(903))) << vt::ToAnsi(wizard.Text(kCancel));
    EXPECT_EQ(wizard.Text(kText1), Filled(331, kHelloName));
    wizard.Shot(L"update-done");
    ASSERT_TRUE(wizard.Press(kCancel));
    EXPECT_EQ(wizard.WaitForExit(), 1);
    ExpectPatchedAndUninstall();
}

// The same patch without a window: the administrator's /quiet.
TEST_F(PatchRun, ASilentRunPatchesTheInstallation) {
    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(vt::RunProcessAnsweringBoxes(PackedInstaller(L"hello-patch"), L"/quiet", &boxes, IDOK, kRunMs),
              kQuietDone);
    EXPECT_TRUE(boxes.empty());
    ExpectPatchedAndUninstall();
}

// The numbered backups of the package: each replaced file's earlier
// content as generation 1, recorded so that the uninstall removes them.
TEST_F(PatchRun, ReplacedFilesAreBackedUpWhenThePackageAsks) {
    EXPECT_EQ(vt::RunProcess(PackedInstaller(L"hello-patch-backup"), L"/quiet", kRunMs), kQuietDone);
    const std::wstring backup = places_.Install() + L"\\Backup";
    EXPECT_EQ(vt::ReadFileBytes(backup + L"\\bin\\hello.cmd.01"), installed_.Files.at(L"bin\\hello.cmd"));
    EXPECT_EQ(vt::ReadFileBytes(backup + L"\\docs\\readme.txt.01"), installed_.Files.at(L"docs\\readme.txt"));
    const Tree backups = ReadTree(backup);
    EXPECT_EQ(backups.Files.size(), 2u) << TreeText(backups) << "new files have nothing to back up";
    EXPECT_EQ(vt::ReadFileBytes(places_.Install() + L"\\bin\\hello.cmd"), PatchFile(L"bin/hello.cmd"));

    ASSERT_EQ(vt::RunProcess(places_.Uninstaller(), std::wstring(L"-UnInstall/") + kHelloGuid + L" /quiet", kRunMs),
              kQuietDone);
    const Tree left = ReadTree(places_.Install());
    EXPECT_TRUE(left.Files.empty() && left.Folders.empty()) << TreeText(left);
}

// A patch that cannot patch this installation: refused with its status and
// message before anything is touched.
struct Refusal {
    const char* Name;
    const wchar_t* Fixture;
    int Status;
    void (*Prepare)(const SamplePlaces& places);
};

class PatchRefusal : public PatchRun, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PatchRefusal, IsReportedAndChangesNothing) {
    const Refusal& refusal = GetParam();
    if (refusal.Prepare != nullptr) {
        refusal.Prepare(places_);
        installed_ = ReadTree(places_.Install());
        data_ = FolderFiles(places_.Data());
    }
    const std::wstring entryVersion = RegistryText(places_.Entry(), L"DisplayVersion");
    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(vt::RunProcessAnsweringBoxes(PackedInstaller(refusal.Fixture), L"", &boxes, IDOK, kRunMs),
              refusal.Status);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.compare(0, CatalogueText(refusal.Status).size(), CatalogueText(refusal.Status)), 0)
        << vt::ToAnsi(boxes[0].text);
    const Tree now = ReadTree(places_.Install());
    EXPECT_TRUE(now == installed_) << TreeText(now);
    EXPECT_TRUE(FolderFiles(places_.Data()) == data_) << "the product data folder changed";
    EXPECT_EQ(RegistryText(places_.Entry(), L"DisplayVersion"), entryVersion);
}

INSTANTIATE_TEST_SUITE_P(
    PatchRun, PatchRefusal,
    ::testing::Values(
        Refusal{"NothingInstalled", L"patch_build", 221, [](const SamplePlaces& places) { places.Clean(); }},
        Refusal{"OtherMajorVersion", L"patch_build_major", 222, nullptr},
        Refusal{"InstalledMinorTooOld", L"patch_build_newer", 223, nullptr},
        Refusal{"InstallFolderUnknown", L"patch_build", 224,
                [](const SamplePlaces& places) {
                    WritePrivateProfileStringW(L"Vantor-Copy-Base", L"InstFolderBase", L"4",
                                               (places.Data() + L"\\setup.ini").c_str());
                    WritePrivateProfileStringW(nullptr, nullptr, nullptr, (places.Data() + L"\\setup.ini").c_str());
                }},
        // Two of the four installed files are gone: two is not more than half.
        Refusal{"HalfTheFilesMissing", L"patch_build", 225,
                [](const SamplePlaces& places) {
                    DeleteFileW((places.Install() + L"\\data\\greetings\\en.txt").c_str());
                    DeleteFileW((places.Install() + L"\\data\\greetings\\fr.txt").c_str());
                }}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.Name); });

// A file held open without sharing: the update succeeds, the held file is
// replaced when the prefix starts next, from the kept expansion folder.
TEST_F(PatchRun, AHeldFileIsReplacedAtTheNextStart) {
    vt::TempFolder work;
    const std::wstring held = places_.Install() + L"\\bin\\hello.cmd";
    const std::wstring ready = work / L"ready";
    HANDLE holder = vt::StartHelper(L"hold \"" + held + L"\" \"" + ready + L"\" " + std::to_wstring(kHoldMs));
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(vt::WaitForFile(ready));

    EXPECT_EQ(vt::RunProcess(PackedInstaller(L"hello-patch"), L"/quiet", kRunMs), kQuietRestartNeeded);
    TerminateProcess(holder, 0);
    WaitForSingleObject(holder, kExitMs);
    CloseHandle(holder);

    Tree expected = PatchedTree(installed_);
    expected.Files[L"bin\\hello.cmd"] = installed_.Files.at(L"bin\\hello.cmd");
    const Tree now = ReadTree(places_.Install());
    EXPECT_TRUE(now == expected) << TreeText(now);
    std::wstring waiting;
    for (const auto& rename : PendingRenames()) {
        if (Upper(rename.second) == Upper(held)) waiting = rename.first;
    }
    ASSERT_FALSE(waiting.empty()) << "the replacement waits for the next start";
    EXPECT_EQ(vt::ReadFileBytes(waiting), PatchFile(L"bin/hello.cmd")) << "the expansion folder is kept";

    RestartPrefix();
    EXPECT_EQ(vt::ReadFileBytes(held), PatchFile(L"bin/hello.cmd"));
    EXPECT_FALSE(vt::PathExists(waiting));
    ExpectPatchedAndUninstall();
}

// A failure in the middle: the fourth file's place is taken by a folder,
// after two files were replaced and one was moved into a new folder. The
// update ends with 166 and the installation is as it was.
TEST_F(PatchRun, AFailureInTheMiddlePutsEverythingBack) {
    ASSERT_TRUE(CreateDirectoryW((places_.Install() + L"\\data\\greetings\\de.txt").c_str(), nullptr));
    installed_ = ReadTree(places_.Install());
    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(vt::RunProcessAnsweringBoxes(PackedInstaller(L"hello-patch"), L"/quiet", &boxes, IDOK, kRunMs),
              kQuietFailed);
    EXPECT_TRUE(boxes.empty());
    ExpectUnchanged();
    const std::string log = vt::ReadFileBytes(places_.Install() + L"\\Vantor.Install.01.Log") +
                            vt::ReadFileBytes(places_.Install() + L"\\Vantor.Install.02.Log");
    EXPECT_NE(log.find("Update Transactions: Status Code ( 166 : 530"), std::string::npos) << log;
    EXPECT_NE(log.find("Update Transactions Destination is a folder"), std::string::npos);
    EXPECT_NE(log.find("Update Transactions File restored"), std::string::npos);
}

// The installed read-me is newer than the patch's: a fully silent run asks
// nobody and keeps it; the rest of the update goes on.
TEST_F(PatchRun, AFullySilentRunKeepsANewerInstalledFileWithoutAsking) {
    const std::wstring readme = places_.Install() + L"\\docs\\readme.txt";
    HANDLE file = CreateFileW(readme.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SYSTEMTIME later = {2099, 1, 0, 1, 12, 0, 0, 0};
    FILETIME time;
    SystemTimeToFileTime(&later, &time);
    SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);

    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(vt::RunProcessAnsweringBoxes(PackedInstaller(L"hello-patch"), L"/quiet", &boxes, IDOK, kRunMs),
              kQuietDone);
    EXPECT_TRUE(boxes.empty());
    Tree expected = PatchedTree(installed_);
    expected.Files[L"docs\\readme.txt"] = installed_.Files.at(L"docs\\readme.txt");
    const Tree now = ReadTree(places_.Install());
    EXPECT_TRUE(now == expected) << TreeText(now);
}

// A cancel in the middle: the second file is older than the installed one,
// so the update asks; the user cancels in the progress dialog and then
// allows the file. The update stops before the third file and puts the two
// replaced files back.
TEST_F(PatchRun, ACancelInTheMiddlePutsEverythingBack) {
    const std::wstring readme = places_.Install() + L"\\docs\\readme.txt";
    HANDLE file = CreateFileW(readme.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SYSTEMTIME later = {2099, 1, 0, 1, 12, 0, 0, 0};
    FILETIME time;
    SystemTimeToFileTime(&later, &time);
    SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);

    WizardProcess wizard(PackedInstaller(L"hello-patch"), L"");
    ASSERT_NE(wizard.WaitForFrame(), nullptr);
    ASSERT_TRUE(wizard.Press(kAction));
    HWND box = nullptr;
    ASSERT_TRUE(vt::WaitUntil(
        [&] {
            box = FindWindowW(kDialogClass, kConfirmCaption);
            return box != nullptr;
        },
        kRunMs));
    EXPECT_EQ(vt::ControlText(box, kBoxTextId), Filled(305, readme));
    // The first file is in place by now.
    EXPECT_EQ(vt::ReadFileBytes(places_.Install() + L"\\bin\\hello.cmd"), PatchFile(L"bin/hello.cmd"));
    HWND progress = GetWindow(box, GW_OWNER);
    ASSERT_NE(progress, nullptr);
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(progress, WM_COMMAND, IDCANCEL, 0, SMTO_NORMAL, kWindowMs, &answer);
    vt::PressButton(box, IDYES);

    ASSERT_TRUE(wizard.WaitForText(kCancel, CatalogueText(901))) << vt::ToAnsi(wizard.Text(kCancel));
    ASSERT_TRUE(wizard.Press(kCancel));
    EXPECT_EQ(wizard.WaitForExit(), 1);
    // The earlier content is back (its time too), nothing new is left.
    ExpectUnchanged();
}

// A patch with a file of each language: the variant of the user's language
// puts its file over the default language's before the copy, as the install
// does, and that file, though the patch lists it, is then no file of its
// own; without a matching variant both files are copied as they stand.
struct LocalePatchCase {
    const char* Name;
    const char* EnglishId;    // Locale_Id2, the variant with the English file
    const wchar_t* Readme;    // the payload file installed as docs\readme.txt
    bool EnglishFileItself;   // en\readme.txt is installed under its own name
};

void PrintTo(const LocalePatchCase& c, std::ostream* os) { *os << c.Name; }

class LocalePatch : public PatchRun, public ::testing::WithParamInterface<LocalePatchCase> {};

TEST_P(LocalePatch, TheUsersLanguagePicksTheFile) {
    const LocalePatchCase& c = GetParam();
    if (PRIMARYLANGID(GetUserDefaultLangID()) != LANG_ENGLISH) GTEST_SKIP() << "needs an English user locale";
    const std::wstring files = L"tests/fixtures/packages/patch_locale/files/";
    vt::TempFolder work;
    const std::wstring program = work / L"patch_locale.exe";
    std::string ini = vt::ReadFileBytes(SourceFile(L"tests/fixtures/packages/patch_locale/Setup.ini"));
    const size_t at = ini.find("Locale_Id2=2");
    ASSERT_NE(at, std::string::npos);
    ini.replace(at, 12, std::string("Locale_Id2=") + c.EnglishId);
    ASSERT_TRUE(CopyFileW(PackedInstaller(L"patch_locale").c_str(), program.c_str(), FALSE));
    ASSERT_TRUE(vt::ReplaceConfiguration(program, ini));

    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(vt::RunProcessAnsweringBoxes(program, L"/quiet", &boxes, IDOK, kRunMs), kQuietDone);
    EXPECT_TRUE(boxes.empty());
    Tree expected = installed_;
    expected.Files[L"docs\\readme.txt"] = vt::ReadFileBytes(SourceFile(files + c.Readme));
    ASSERT_FALSE(expected.Files[L"docs\\readme.txt"].empty());
    if (c.EnglishFileItself) {
        expected.Files[L"en\\readme.txt"] = vt::ReadFileBytes(SourceFile(files + L"en/readme.txt"));
        expected.Folders.insert(L"en");
    }
    const Tree now = ReadTree(places_.Install());
    EXPECT_TRUE(now == expected) << "now:\n" << TreeText(now) << "expected:\n" << TreeText(expected);
}

INSTANTIATE_TEST_SUITE_P(
    PatchRun, LocalePatch,
    ::testing::Values(LocalePatchCase{"EnglishVariantReplacesTheDefaultFile", "2", L"en/readme.txt", false},
                      LocalePatchCase{"NoMatchingVariantCopiesBothFiles", "3", L"docs/readme.txt", true}),
    [](const ::testing::TestParamInfo<LocalePatchCase>& info) { return std::string(info.param.Name); });
