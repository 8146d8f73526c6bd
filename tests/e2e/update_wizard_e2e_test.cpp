// The patch start of the real program: the sample installed silently, then a
// patch package of it (tests/fixtures/packages/update_*) run as its own
// process under the X server. The update notice in the system's text viewer
// and how long it is waited for, the update wizard and its Cancel question,
// the finish page of a run that updated nothing, and a silent patch run.
#include <vector>

#include "small_wizard_driver.h"

using namespace vt_small;

namespace {

constexpr DWORD kPathChars = 280;
const wchar_t kUpdateTitle[] = L"Hello Vantor Update";
const wchar_t kCancelCaption[] = L"Update Wizard";
// How long a wizard that must not come yet is looked for.
constexpr DWORD kNotYetMs = 3000;

BOOL CALLBACK MatchNoticeViewer(HWND window, LPARAM found) {
    if (!IsWindowVisible(window) || vt::WindowText(window).find(L"Upd1.txt") == std::wstring::npos) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// The viewer's window that shows the update notice's work file, or null.
HWND NoticeViewer(DWORD ms) {
    HWND found = nullptr;
    vt::WaitUntil(
        [&] {
            EnumWindows(MatchNoticeViewer, reinterpret_cast<LPARAM>(&found));
            return found != nullptr;
        },
        ms);
    return found;
}

// The text the viewer shows: the text of its edit window.
std::wstring ViewerText(HWND viewer) {
    HWND edit = FindWindowExW(viewer, nullptr, L"Edit", nullptr);
    return edit != nullptr ? vt::WindowText(edit) : L"";
}

void CloseViewer(HWND viewer) {
    PostMessageW(viewer, WM_CLOSE, 0, 0);
    vt::WaitUntil([&] { return !IsWindow(viewer); }, kWindowMs);
}

class UpdateWizard : public ::testing::Test {
protected:
    void SetUp() override {
        places_.Clean();
        ASSERT_EQ(vt::RunProcess(PackedInstaller(L"hello"), L"", kRunMs), 1);
        program_ = vt::ReadFileBytes(places_.Install() + L"\\bin\\hello.cmd");
        ASSERT_FALSE(program_.empty());
        // A patch finds the installation's folder in the installed copy of
        // Setup.ini as a drive path, which the install wrote there with its
        // shortcut settings; the package itself has only the code "4".
        wchar_t base[kPathChars];
        GetPrivateProfileStringW(L"Vantor-Copy-Base", L"InstFolderBase", L"", base, kPathChars,
                                 (places_.Data() + L"\\setup.ini").c_str());
        ASSERT_EQ(std::wstring(base), ProgramFiles());
    }
    void TearDown() override {
        HWND viewer = NoticeViewer(0);
        if (viewer != nullptr) CloseViewer(viewer);
        places_.Clean();
    }
    // The installed program as the sample installed it: no update ran.
    void ExpectNotUpdated() const {
        EXPECT_EQ(vt::ReadFileBytes(places_.Install() + L"\\bin\\hello.cmd"), program_);
    }
    // The installed program is the patch's.
    void ExpectUpdatedBy(const wchar_t* fixture) const {
        EXPECT_EQ(vt::ReadFileBytes(places_.Install() + L"\\bin\\hello.cmd"),
                  vt::ReadFileBytes(SourceFile(L"tests/fixtures/packages/" + std::wstring(fixture) +
                                               L"/files/bin/hello.cmd")));
    }
    std::wstring Notice(const wchar_t* fixture) const {
        return vt::FromAnsi(vt::ReadFileBytes(SourceFile(L"tests/fixtures/packages/" + std::wstring(fixture) +
                                                         L"/update.txt")));
    }

    SamplePlaces places_{kHelloGuid, kHelloName};
    std::string program_;
};

}  // namespace

// A patch package without a notice opens the update wizard at once. Start
// runs the update and ends on the finish page of a done update, and Cancel,
// captioned Done, ends it.
TEST_F(UpdateWizard, OpensForAPatchAndStartUpdates) {
    WizardProcess wizard(PackedInstaller(L"update_plain"), L"");
    ASSERT_NE(wizard.WaitForFrame(), nullptr) << "the update wizard opens";
    ASSERT_TRUE(wizard.WaitForText(kHeading, L"<Hello Vantor> Update Wizard", kWindowMs));
    EXPECT_EQ(NoticeViewer(0), nullptr);
    EXPECT_EQ(vt::WindowText(wizard.Frame()), kUpdateTitle);
    EXPECT_EQ(wizard.Text(kCompany), L"Vantor Samples");
    EXPECT_EQ(wizard.Text(kSubheading), CatalogueText(1013));
    EXPECT_EQ(wizard.Text(kText1), Filled(1022, kHelloName));
    EXPECT_EQ(wizard.Text(kText5), CatalogueText(1019));
    EXPECT_EQ(wizard.Text(kAction), CatalogueText(902));
    EXPECT_EQ(wizard.Text(kCancel), CatalogueText(905));
    EXPECT_EQ(vt::FindControl(wizard.Frame(), kBack), nullptr);
    wizard.Shot(L"update-welcome");

    // Cancel asks; No keeps the wizard.
    ASSERT_TRUE(wizard.Press(kCancel));
    const SeenBox box = wizard.Answer(kCancelCaption, IDNO, L"update-box-303");
    EXPECT_EQ(box.Caption, kCancelCaption);
    EXPECT_EQ(box.Text, CatalogueText(303));
    ExpectNotUpdated();

    ASSERT_TRUE(wizard.Press(kAction));
    ASSERT_TRUE(wizard.WaitForText(kCancel, CatalogueText(903))) << vt::ToAnsi(wizard.Text(kCancel));
    EXPECT_EQ(wizard.Text(kText1), Filled(331, kHelloName));
    EXPECT_FALSE(wizard.Enabled(kAction));
    wizard.Shot(L"update-finish");
    ExpectUpdatedBy(L"update_plain");

    // After the run Cancel closes without a question.
    ASSERT_TRUE(wizard.Press(kCancel));
    EXPECT_EQ(wizard.WaitForExit(), 1);
}

TEST_F(UpdateWizard, CancelYesClosesBeforeTheRun) {
    WizardProcess wizard(PackedInstaller(L"update_plain"), L"");
    ASSERT_NE(wizard.WaitForFrame(), nullptr);
    ASSERT_TRUE(wizard.Press(kCancel));
    EXPECT_EQ(wizard.Answer(kCancelCaption, IDYES, L"").Text, CatalogueText(303));
    EXPECT_EQ(wizard.WaitForExit(), 1);
    ExpectNotUpdated();
}

// Show_Mode "1": the wizard waits until the reader has closed the notice.
TEST_F(UpdateWizard, TheNoticeIsWaitedForUntilItIsClosed) {
    WizardProcess wizard(PackedInstaller(L"update_wait"), L"");
    HWND viewer = NoticeViewer(kWindowMs);
    ASSERT_NE(viewer, nullptr) << "the notice opens in the viewer";
    ASSERT_TRUE(vt::WaitUntil([&] { return ViewerText(viewer) == Notice(L"update_wait"); }, kWindowMs))
        << vt::ToAnsi(ViewerText(viewer));
    vt::SaveWindowPicture(viewer, vt::ScreenshotPath(L"update-notice"));
    EXPECT_EQ(wizard.WaitForFrame(kNotYetMs), nullptr) << "no wizard while the notice is open";

    CloseViewer(viewer);
    ASSERT_NE(wizard.WaitForFrame(), nullptr) << "the wizard follows the closed notice";
    ASSERT_TRUE(wizard.Press(kCancel));
    wizard.Answer(kCancelCaption, IDYES, L"");
    EXPECT_EQ(wizard.WaitForExit(), 1);
}

// Show_Time_Cnt with another mode: the wizard comes after that many
// seconds, the notice still open beside it.
TEST_F(UpdateWizard, TheNoticeIsWaitedForItsSeconds) {
    WizardProcess wizard(PackedInstaller(L"update_timed"), L"");
    HWND viewer = NoticeViewer(kWindowMs);
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(wizard.WaitForFrame(), nullptr);
    EXPECT_TRUE(IsWindow(viewer)) << "the notice stays open beside the wizard";
    ASSERT_TRUE(wizard.Press(kCancel));
    wizard.Answer(kCancelCaption, IDYES, L"");
    EXPECT_EQ(wizard.WaitForExit(), 1);
}

// A silent patch run shows the notice, does not wait for it (no count, or a
// package that asks to wait until it is closed: nobody would close it) and
// updates without a wizard.
class SilentPatchRun : public UpdateWizard, public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(SilentPatchRun, ShowsTheNoticeAndUpdates) {
    const wchar_t* package = GetParam();
    WizardProcess run(PackedInstaller(package), L"");
    // Nobody presses anything: a wizard would keep the run from ending.
    EXPECT_EQ(run.WaitForExit(kRunMs), 1);
    HWND viewer = NoticeViewer(kWindowMs);
    ASSERT_NE(viewer, nullptr) << "the notice was shown";
    EXPECT_TRUE(vt::WaitUntil([&] { return ViewerText(viewer) == Notice(package); }, kWindowMs))
        << "the viewer read the notice before the run deleted it: " << vt::ToAnsi(ViewerText(viewer));
    ExpectUpdatedBy(package);
}

INSTANTIATE_TEST_SUITE_P(UpdateWizard, SilentPatchRun, ::testing::Values(L"update_silent", L"update_silent_wait"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             return std::string(info.param == std::wstring(L"update_silent") ? "NoWait"
                                                                                             : "AskedToWaitUntilClosed");
                         });
