// The uninstall wizard of the real program: the sample installed silently
// by its packed installer, then its installed vtuninst.exe started with
// "-UnInstall/" and the product GUID under the X server and driven by window
// messages. The uninstall through the wizard, Cancel before it, the refusal
// of an uninstaller that does not belong to the installation, and the
// restart question after a removal left for the next start. A picture of
// every page and box goes to the build tree's screenshots folder.
#include <set>
#include <vector>

#include "small_wizard_driver.h"

using namespace vt_small;

namespace {

const wchar_t kDefaultTitle[] = L"Vantor Utility Ver 2.09";
const wchar_t kCancelCaption[] = L"UnInstall Wizard";
const wchar_t kWarningCaption[] = L"Warning-Message";
const wchar_t kConfirmCaption[] = L"Confirm-Message";
const std::wstring kUninstallArgument = std::wstring(L"-UnInstall/") + kHelloGuid;

std::set<std::wstring> WorkPrefixFiles() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((std::wstring(temp) + L"Vnt*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.insert(entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

class UninstallWizard : public ::testing::Test {
protected:
    void SetUp() override { places_.Clean(); }
    void TearDown() override { places_.Clean(); }

    void InstallSample() {
        ASSERT_EQ(vt::RunProcess(PackedInstaller(L"hello"), L"", kRunMs), 1);
        ASSERT_TRUE(vt::PathExists(places_.Uninstaller()));
        ASSERT_TRUE(vt::PathExists(places_.Install() + L"\\bin\\hello.cmd"));
    }
    // What the install put in place is all there.
    void ExpectInstalled() const {
        EXPECT_TRUE(vt::PathExists(places_.Install() + L"\\bin\\hello.cmd"));
        EXPECT_TRUE(vt::PathExists(places_.Install() + L"\\data\\greetings\\en.txt"));
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kHelloValuesKey));
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kHelloValuesKey));
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, places_.Entry()));
    }

    SamplePlaces places_{kHelloGuid, kHelloName};
};

}  // namespace

TEST_F(UninstallWizard, RemovesTheProductAndClosesWithItsActionButton) {
    InstallSample();
    WizardProcess wizard(places_.Uninstaller(), kUninstallArgument);
    ASSERT_NE(wizard.WaitForFrame(), nullptr) << "the uninstall wizard opens";

    // Welcome, in its uninstall form; the frame has no Back button.
    ASSERT_TRUE(wizard.WaitForText(kHeading, L"<Hello Vantor> UnInstall Wizard", kWindowMs));
    EXPECT_EQ(vt::WindowText(wizard.Frame()), kDefaultTitle);
    EXPECT_EQ(wizard.Text(kSubheading), CatalogueText(1012));
    EXPECT_EQ(wizard.Text(kText1), Filled(1021, kHelloName));
    EXPECT_EQ(wizard.Text(kText5), CatalogueText(1018));
    EXPECT_EQ(wizard.Text(kAction), CatalogueText(902));
    EXPECT_EQ(wizard.Text(kCancel), CatalogueText(905));
    EXPECT_EQ(vt::FindControl(wizard.Frame(), kBack), nullptr);
    wizard.Shot(L"uninstall-welcome");

    ASSERT_TRUE(wizard.Press(kAction));
    ASSERT_TRUE(wizard.WaitForText(kHeading, CatalogueText(1086))) << vt::ToAnsi(wizard.Text(kHeading));
    EXPECT_EQ(wizard.Text(kSubheading), CatalogueText(1087));
    EXPECT_EQ(wizard.Text(kText1), Filled(332, kHelloName));
    EXPECT_TRUE(wizard.WaitForText(kAction, CatalogueText(903), kWindowMs));
    EXPECT_FALSE(wizard.Enabled(kCancel));
    wizard.Shot(L"uninstall-finish");

    // Gone while the wizard still shows its finish page.
    for (const wchar_t* gone : {L"\\bin\\hello.cmd", L"\\bin", L"\\docs\\readme.txt", L"\\docs",
                                L"\\data\\greetings\\en.txt", L"\\data\\greetings\\fr.txt", L"\\data"}) {
        EXPECT_FALSE(vt::PathExists(places_.Install() + gone)) << vt::ToAnsi(gone);
    }
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kHelloValuesKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kHelloValuesKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, places_.Entry()));
    EXPECT_FALSE(vt::PathExists(places_.Data() + L"\\instcopy.list"));
    EXPECT_TRUE(wizard.Running());

    ASSERT_TRUE(wizard.Press(kAction));
    EXPECT_EQ(wizard.WaitForExit(), 1);
}

// Cancel asks first; No keeps the wizard, Yes closes it, and nothing is
// removed. The run keeps the installed uninstaller's own files and leaves
// no work files behind.
TEST_F(UninstallWizard, CancelAsksFirstAndRemovesNothing) {
    InstallSample();
    const std::set<std::wstring> workFiles = WorkPrefixFiles();
    const std::string record = vt::ReadFileBytes(places_.Data() + L"\\instcopy.list");
    const std::string setupCopy = vt::ReadFileBytes(places_.Data() + L"\\setup.ini");
    const std::string catalogue = vt::ReadFileBytes(places_.Data() + L"\\Locale_Expand.ini.Msg");
    ASSERT_FALSE(record.empty());
    ASSERT_FALSE(catalogue.empty());

    WizardProcess wizard(places_.Uninstaller(), kUninstallArgument);
    ASSERT_NE(wizard.WaitForFrame(), nullptr);
    ASSERT_TRUE(wizard.Press(kCancel));
    const SeenBox no = wizard.Answer(kCancelCaption, IDNO, L"uninstall-box-302");
    EXPECT_EQ(no.Text, CatalogueText(302));
    // Still open: Cancel asks again.
    ASSERT_TRUE(wizard.Press(kCancel));
    const SeenBox yes = wizard.Answer(kCancelCaption, IDYES, L"");
    EXPECT_EQ(yes.Text, CatalogueText(302));
    EXPECT_EQ(wizard.WaitForExit(), 1);

    ExpectInstalled();
    EXPECT_EQ(vt::ReadFileBytes(places_.Data() + L"\\instcopy.list"), record);
    EXPECT_EQ(vt::ReadFileBytes(places_.Data() + L"\\setup.ini"), setupCopy);
    EXPECT_EQ(vt::ReadFileBytes(places_.Data() + L"\\Locale_Expand.ini.Msg"), catalogue);
    EXPECT_EQ(WorkPrefixFiles(), workFiles);
}

// ---------------------------------------------------------------------------
// An uninstaller that does not belong to the installation it finds refuses
// with message 124 and removes nothing.

namespace {

struct RefusalCase {
    const char* name;
    void (*change)(const SamplePlaces& places);
    const wchar_t* title;   // the installed Setup.ini copy gives the title
};

void ChangeRecord(const SamplePlaces& places) {
    const std::wstring path = places.Data() + L"\\instcopy.list";
    std::string record = vt::ReadFileBytes(path);
    ASSERT_FALSE(record.empty());
    record.back() = static_cast<char>(~record.back());
    ASSERT_TRUE(vt::WriteFileBytes(path, record));
}

void ChangeSetupCopy(const SamplePlaces& places) {
    ASSERT_TRUE(WritePrivateProfileStringW(L"Vantor-Init", L"InstGuiTitle", L"Changed Hello Vantor",
                                           (places.Data() + L"\\setup.ini").c_str()));
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, (places.Data() + L"\\setup.ini").c_str());
}

void MoveInstallLocation(const SamplePlaces& places) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, places.Entry().c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    const std::wstring elsewhere = ProgramFiles() + L"\\Hello Vantor Elsewhere";
    RegSetValueExW(key, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(elsewhere.c_str()),
                   static_cast<DWORD>((elsewhere.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

class UninstallRefusal : public UninstallWizard, public ::testing::WithParamInterface<RefusalCase> {};

}  // namespace

TEST_P(UninstallRefusal, ShowsTheMismatchAndRemovesNothing) {
    const RefusalCase& c = GetParam();
    InstallSample();
    c.change(places_);
    const std::string record = vt::ReadFileBytes(places_.Data() + L"\\instcopy.list");

    WizardProcess wizard(places_.Uninstaller(), kUninstallArgument);
    ASSERT_NE(wizard.WaitForFrame(), nullptr);
    EXPECT_EQ(vt::WindowText(wizard.Frame()), c.title);
    ASSERT_TRUE(wizard.Press(kAction));
    const SeenBox box = wizard.Answer(kWarningCaption, IDOK, L"uninstall-box-124-" + vt::FromAnsi(c.name));
    EXPECT_EQ(box.Text, CatalogueText(124));

    // The finish page with the failure texts; the action button closes.
    ASSERT_TRUE(wizard.WaitForText(kHeading, CatalogueText(347))) << vt::ToAnsi(wizard.Text(kHeading));
    EXPECT_EQ(wizard.Text(kSubheading), CatalogueText(348));
    EXPECT_EQ(wizard.Text(kText1), Filled(349, kHelloName));
    EXPECT_EQ(wizard.Text(kText2), L"");
    EXPECT_EQ(wizard.Text(kAction), CatalogueText(901));
    EXPECT_FALSE(wizard.Enabled(kCancel));
    if (std::string(c.name) == "ChangedRecord") wizard.Shot(L"uninstall-refused-finish");
    ASSERT_TRUE(wizard.Press(kAction));
    EXPECT_EQ(wizard.WaitForExit(), 1);

    ExpectInstalled();
    EXPECT_TRUE(vt::PathExists(places_.Install() + L"\\docs\\readme.txt"));
    EXPECT_EQ(vt::ReadFileBytes(places_.Data() + L"\\instcopy.list"), record);
}

INSTANTIATE_TEST_SUITE_P(
    Installation, UninstallRefusal,
    ::testing::Values(RefusalCase{"ChangedRecord", ChangeRecord, kDefaultTitle},
                      RefusalCase{"ChangedSetupCopy", ChangeSetupCopy, L"Changed Hello Vantor"},
                      RefusalCase{"MovedInstallLocation", MoveInstallLocation, kDefaultTitle}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A file in use goes at the next start, with or without UnInstallOSdel: the
// wizard asks whether to restart now, and its finish page says that the
// files in use go at the next start instead of telling of a whole removal.
// No keeps it on its finish page.

namespace {

const wchar_t kRestartGuid[] = L"{3C5E7A9B-1D2F-4A6C-8E0B-2F4A6C8E0D13}";
const wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingRenamesValue[] = L"PendingFileRenameOperations";

// The renames waiting for the next start, as pairs of "\??\" paths (a
// deletion has an empty target).
std::vector<std::wstring> PendingRenames() {
    std::vector<std::wstring> texts;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return texts;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, kPendingRenamesValue, nullptr, nullptr, nullptr, &bytes) == ERROR_SUCCESS && bytes > 0) {
        std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 2, L'\0');
        RegQueryValueExW(key, kPendingRenamesValue, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &bytes);
        const size_t count = bytes / sizeof(wchar_t);
        for (size_t at = 0; at < count;) {
            std::wstring text(data.data() + at);
            at += text.size() + 1;
            texts.push_back(text);
        }
    }
    RegCloseKey(key);
    return texts;
}

// Forgets the renames whose source is `path`.
void ForgetPendingRename(const std::wstring& path) {
    std::vector<std::wstring> texts = PendingRenames();
    std::wstring kept;
    for (size_t i = 0; i + 1 < texts.size(); i += 2) {
        if (lstrcmpiW(texts[i].c_str(), (L"\\??\\" + path).c_str()) == 0) continue;
        if (texts[i].empty()) break;
        kept += texts[i] + L'\0' + texts[i + 1] + L'\0';
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    if (kept.empty()) {
        RegDeleteValueW(key, kPendingRenamesValue);
    } else {
        kept.push_back(L'\0');
        RegSetValueExW(key, kPendingRenamesValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                       static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

bool RenamePending(const std::wstring& path) {
    const std::vector<std::wstring> texts = PendingRenames();
    for (size_t i = 0; i + 1 < texts.size(); i += 2) {
        if (lstrcmpiW(texts[i].c_str(), (L"\\??\\" + path).c_str()) == 0) return true;
    }
    return false;
}

}  // namespace

struct HeldCase {
    const char* label;
    const wchar_t* package;
    const wchar_t* guid;
    const wchar_t* name;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.label; }

class UninstallWizardRestart : public ::testing::TestWithParam<HeldCase> {};

TEST_P(UninstallWizardRestart, AFileInUseGoesAtTheNextStartAndTheFinishPageSaysSo) {
    const HeldCase& c = GetParam();
    SamplePlaces places(c.guid, c.name);
    places.Clean();
    ASSERT_EQ(vt::RunProcess(PackedInstaller(c.package), L"", kRunMs), 1);
    const std::wstring held = places.Install() + L"\\bin\\tool.txt";
    ASSERT_TRUE(vt::PathExists(held));
    vt::TempFolder folder;
    const std::wstring ready = folder / L"ready";
    HANDLE holder = vt::StartHelper(L"hold \"" + held + L"\" \"" + ready + L"\" 120000");
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(vt::WaitForFile(ready));
    {
        WizardProcess wizard(places.Uninstaller(), std::wstring(L"-UnInstall/") + c.guid);
        ASSERT_NE(wizard.WaitForFrame(), nullptr);
        ASSERT_TRUE(wizard.Press(kAction));
        // Never Yes here: the restart would end every program of the prefix.
        const SeenBox box = wizard.Answer(kConfirmCaption, IDNO, L"uninstall-box-336");
        EXPECT_EQ(box.Text, CatalogueText(336));
        ASSERT_TRUE(wizard.WaitForText(kHeading, CatalogueText(1086)));
        EXPECT_EQ(wizard.Text(kAction), CatalogueText(903));
        EXPECT_EQ(wizard.Text(kText1), std::wstring(c.name) +
                                           L" has been removed from this computer, except for files in use: Windows "
                                           L"deletes them when it starts next.");
        wizard.Shot(std::wstring(L"uninstall-finish-next-start-") + c.package);
        EXPECT_TRUE(wizard.Running());
        EXPECT_FALSE(vt::PathExists(places.Install() + L"\\readme.txt"));
        EXPECT_TRUE(RenamePending(held)) << "the file in use goes at the next start";
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, places.Entry()));
        ASSERT_TRUE(wizard.Press(kAction));
        EXPECT_EQ(wizard.WaitForExit(), 1);
    }
    TerminateProcess(holder, 0);
    WaitForSingleObject(holder, kExitMs);
    CloseHandle(holder);
    ForgetPendingRename(held);
    places.Clean();
}

INSTANTIATE_TEST_SUITE_P(
    HeldFile, UninstallWizardRestart,
    ::testing::Values(HeldCase{"AsThePackageAsks", L"uninstall_restart", kRestartGuid, L"Vantor Uninstall Restart"},
                      HeldCase{"WithoutBeingAsked", L"uninstall_held", L"{3C5E7A9B-1D2F-4A6C-8E0B-2F4A6C8E0D14}",
                               L"Vantor Uninstall Held"}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.label); });

// A product that joins its companion's uninstall: its install puts it into
// the companion's joinlist.txt once, however often it is installed, and the
// companion's uninstall through its wizard removes both products.
TEST(UninstallJoined, CompanionUninstallRemovesTheJoinedProduct) {
    const std::wstring baseGuid = L"{2C4E6A8C-0E1F-4A35-B7D9-1F3A5C7E9B20}";
    const std::wstring memberGuid = L"{2C4E6A8C-0E1F-4A35-B7D9-1F3A5C7E9B21}";
    const SamplePlaces base(baseGuid, L"Vantor Join Base");
    const SamplePlaces member(memberGuid, L"Vantor Join Member");
    base.Clean();
    member.Clean();
    ASSERT_EQ(vt::RunProcess(PackedInstaller(L"join_base"), L"", kRunMs), 1);
    std::string entry = vt::ToAnsi(memberGuid);
    entry.resize(48, '\0');
    for (int install = 1; install <= 2; ++install) {
        SCOPED_TRACE("member install " + std::to_string(install));
        ASSERT_EQ(vt::RunProcess(PackedInstaller(L"join_member"), L"", kRunMs), 1);
        ASSERT_TRUE(vt::PathExists(member.Install() + L"\\lib\\member.txt"));
        EXPECT_EQ(vt::ReadFileBytes(base.Data() + L"\\joinlist.txt"), entry) << "one entry of 48 bytes";
    }

    WizardProcess wizard(base.Uninstaller(), L"-UnInstall/" + baseGuid);
    ASSERT_NE(wizard.WaitForFrame(), nullptr);
    ASSERT_TRUE(wizard.Press(kAction));
    ASSERT_TRUE(wizard.WaitForText(kHeading, CatalogueText(1086))) << vt::ToAnsi(wizard.Text(kHeading));
    EXPECT_TRUE(wizard.WaitForText(kAction, CatalogueText(903), kWindowMs));
    EXPECT_FALSE(vt::PathExists(base.Install() + L"\\bin\\base.txt"));
    EXPECT_FALSE(vt::PathExists(member.Install() + L"\\lib\\member.txt")) << "the joined product went too";
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, base.Entry()));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, member.Entry()));
    EXPECT_FALSE(vt::PathExists(member.Data() + L"\\instcopy.list"));
    EXPECT_FALSE(vt::PathExists(base.Data() + L"\\joinlist.txt"));
    ASSERT_TRUE(wizard.Press(kAction));
    EXPECT_EQ(wizard.WaitForExit(), 1);
    base.Clean();
    member.Clean();
}
