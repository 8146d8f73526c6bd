// The install wizard of packed fixture installers, run as their own process
// under the X server and driven from here by window messages, as a user
// would: the pages and their order for the package keys, the folder checks,
// the summary, the progress dialog, the finish page after success, failure
// and cancel, the read-me viewer and the web address. A picture of every
// page and box goes to the build tree's screenshots folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "box_driver.h"
#include "format/parameter_slots.h"
#include "package_edit.h"
#include "small_wizard_driver.h"
#include "e2e_support.h"
#include "format/stored_password.h"
#include "test_support.h"
#include "window_driver.h"

namespace {

using vt_small::CatalogueText;
using vt_small::Filled;
using vt_small::ProgramFiles;
using vt_small::SourceFile;

constexpr DWORD kWindowMs = 30000;
constexpr DWORD kInstallMs = 120000;
constexpr DWORD kExitMs = 30000;
constexpr DWORD kHoldMs = 120000;

const wchar_t kDialogClass[] = L"#32770";
constexpr int kBoxTextId = 0xFFFF;
const wchar_t kDefaultTitle[] = L"Vantor Utility Ver 2.09";
const wchar_t kConfirmCaption[] = L"Confirm-Message";
const wchar_t kWarningCaption[] = L"Warning-Message";
const wchar_t kErrorCaption[] = L"Error-Message";
const wchar_t kCancelCaption[] = L"Setup Wizard";
const wchar_t kKeptLog[] = L"Vantor.Install.01.Log";

// Controls of the frame and its pages.
constexpr int kNext = 1031;
constexpr int kBack = 1032;
constexpr int kCancel = 1033;
constexpr int kCompany = 1022;
constexpr int kHeading = 1051;
constexpr int kSubheading = 1052;
constexpr int kText1 = 1053;
constexpr int kText6 = 1058;
constexpr int kLicenceText = 1101;
constexpr int kLicenceAccept = 1102;
constexpr int kLicenceDecline = 1103;
constexpr int kFolderEdit = 1111;
constexpr int kFolderBrowse = 1112;
constexpr int kAllUsersBox = 1121;
constexpr int kGroupEdit = 1131;
constexpr int kGroupBrowse = 1133;
constexpr int kStartMenuBox = 1134;
constexpr int kDesktopBox = 1135;
constexpr int kStartUpBox = 1136;
constexpr int kSummaryProduct = 1061;
constexpr int kSummaryVersion = 1062;
constexpr int kSummaryFolder = 1063;
constexpr int kSummaryUser = 1064;
constexpr int kReadMeBox = 1151;
constexpr int kRunBox = 1152;
constexpr int kProgressLine1 = 1051;
constexpr int kProgressCancel = IDCANCEL;

// Package items of a packed installer.
const wchar_t kItemType[] = L"BINTYPE";
constexpr int kItemPayload = 551;
constexpr size_t kCabinetHeaderBytes = 36;

struct Product {
    const wchar_t* Fixture;  // folder below tests/fixtures/packages, packed under its name
    const wchar_t* Name;
    const wchar_t* Guid;
    const wchar_t* Folder;   // below Program Files
    const wchar_t* Title;
};

const Product kAll = {L"wizard_all", L"Vantor Wizard All", L"{9C4E2A71-3B5D-4F08-A6E2-71D0C35B8A14}",
                      L"Vantor Wizard All", L"Vantor Wizard All Setup"};
const Product kPlain = {L"wizard_plain", L"Vantor Wizard Plain", L"{4B1F6C2E-8A3D-4E7B-9C05-2D6E8F1A3B70}",
                        L"Vantor Wizard Plain", kDefaultTitle};
const Product kSkip = {L"wizard_skip", L"Vantor Wizard Skip", L"{7E2A9D14-5C6B-4F31-8B27-0A9C3E5D1F62}",
                       L"Vantor Wizard Skip", kDefaultTitle};
const Product kMenu = {L"wizard_menu", L"Vantor Wizard Menu", L"{1D8C3F5A-2B7E-4A96-8E14-6F0B2C9D7A35}",
                       L"Vantor Wizard Menu", kDefaultTitle};
const Product kNoDrive = {L"wizard_nodrive", L"Vantor Wizard No Drive", L"{C3A5E7F9-1B2D-4C6E-8A0B-3D5F7A9C1E24}",
                          L"Vantor Wizard No Drive", kDefaultTitle};
const Product kRoom = {L"wizard_room", L"Vantor Wizard Room", L"{5F7B9D1E-3A4C-4E8A-B2D6-8C0E2A4B6D91}",
                       L"Vantor Wizard Room", kDefaultTitle};
const Product kRestart = {L"wizard_restart", L"Vantor Wizard Restart", L"{2E4A6C8E-0B1D-4F35-A7C9-5E7A9C1E3B56}",
                          L"Vantor Wizard Restart", kDefaultTitle};
const Product kAsk = {L"wizard_ask", L"Vantor Wizard Ask", L"{6A8C0E2F-4B5D-4E71-9F36-2C4E6A8C0E57}",
                      L"Vantor Wizard Ask", kDefaultTitle};
const Product kAssociation = {L"wizard_association", L"Vantor Wizard Association",
                              L"{6B8D0F2A-4C5E-4A71-9D3B-7F9A1C3E5B82}", L"Vantor Wizard Association", kDefaultTitle};
const Product kCancelled = {L"wizard_cancel", L"Vantor Wizard Cancel", L"{8A0C2E4F-6B7D-4F13-9E25-1B3D5F7A9C48}",
                            L"Vantor Wizard Cancel", kDefaultTitle};
// Not appended, so that its payload is read in place and a fresh install
// expands it straight into the install folder.
const Product kCancelledFresh = {L"wizard_cancel_fresh", L"Vantor Wizard Cancel Fresh",
                                 L"{F9AA348D-5F19-4A78-8FD4-E7173535823A}", L"Vantor Wizard Cancel Fresh",
                                 kDefaultTitle};

using vt_e2e::TempFolder;
const Product kFinish = {L"wizard_finish", L"Vantor Wizard Finish", L"{3C5E7A91-4D2B-4F6A-8E13-9B7D5F1A2C64}",
                         L"Vantor Wizard Finish", kDefaultTitle};

std::wstring FixtureFile(const Product& product, const std::wstring& relative) {
    return SourceFile(L"tests/fixtures/packages/" + std::wstring(product.Fixture) + L"/" + relative);
}

std::wstring PackedInstaller(const Product& product) {
    return vt::ProgramFolder() + L"\\packed\\" + product.Fixture + L".exe";
}


std::wstring WelcomeHeading(const Product& product) { return L"<" + std::wstring(product.Name) + L"> Setup Wizard"; }

// Headings by page, as the wizard's pages show them.
enum class Page { Welcome, Licence, Folder, AllUsers, StartMenu, Summary, Finish };

std::wstring HeadingOf(const Product& product, Page page) {
    switch (page) {
        case Page::Welcome: return WelcomeHeading(product);
        case Page::Licence: return CatalogueText(1025);
        case Page::Folder: return CatalogueText(1033);
        case Page::AllUsers: return CatalogueText(1049);
        case Page::StartMenu: return CatalogueText(1056);
        case Page::Summary: return CatalogueText(1071);
        default: return CatalogueText(1081);
    }
}

const char* PageName(Page page) {
    static const char* const kNames[] = {"welcome", "licence", "folder", "users", "startmenu", "summary", "finish"};
    return kNames[static_cast<int>(page)];
}

// A drive letter that this computer does not have.
wchar_t MissingDriveLetter() {
    const DWORD drives = GetLogicalDrives();
    for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter) {
        if ((drives & (1u << (letter - L'A'))) == 0) return letter;
    }
    return 0;
}

using vt_e2e::WorkNames;

// Where an install of a product puts things; removed before and after a
// test. A run expands its payload into a folder of its own beside its work
// prefix ("Vnt*.tmp.Expand"), told apart by the work names that are new.
class ProductPlaces {
public:
    explicit ProductPlaces(const Product& product)
        : install_(ProgramFiles() + L"\\" + product.Folder), data_(ProgramFiles() + L"\\QB-Vantor\\" + product.Guid),
          workBefore_(WorkNames()), name_(product.Name) {
        Clean();
    }
    ~ProductPlaces() { Clean(); }
    void Clean() const {
        vt::RemoveTree(install_);
        vt::RemoveTree(data_);
        for (const std::wstring& name : NewWorkNames()) {
            const std::wstring path = TempFolder() + name;
            if (!DeleteFileW(path.c_str())) vt::RemoveTree(path);
        }
        vt_small::RemoveProductShortcuts(name_);
    }
    const std::wstring& Install() const { return install_; }
    const std::wstring& Data() const { return data_; }
    // The expansion folder of a run that is going on or kept it, or empty.
    std::wstring Expand() const {
        for (const std::wstring& name : NewWorkNames()) {
            if (name.size() > 7 && name.compare(name.size() - 7, 7, L".Expand") == 0) return TempFolder() + name;
        }
        return L"";
    }
    std::string KeptLog() const { return vt::ReadFileBytes(install_ + L"\\" + kKeptLog); }

private:
    std::set<std::wstring> NewWorkNames() const {
        std::set<std::wstring> names;
        for (const std::wstring& name : WorkNames()) {
            if (!workBefore_.count(name)) names.insert(name);
        }
        return names;
    }

    std::wstring install_, data_;
    std::set<std::wstring> workBefore_;
    std::wstring name_;
};

struct SeenBox {
    std::wstring Caption;
    std::wstring Text;
};

// The installer as its own process, with its wizard.
class Wizard {
public:
    Wizard(const std::wstring& program, const std::wstring& title, const std::wstring& arguments = L"") {
        process_ = vt::StartProcess(program, arguments);
        if (process_ == nullptr) return;
        processId_ = GetProcessId(process_);
        frame_ = vt::WaitForTopWindow(processId_, kDialogClass, title.c_str(), kWindowMs);
    }
    ~Wizard() {
        if (process_ == nullptr) return;
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
            TerminateProcess(process_, 0xDEAD);
            WaitForSingleObject(process_, kExitMs);
        }
        CloseHandle(process_);
    }
    Wizard(const Wizard&) = delete;
    Wizard& operator=(const Wizard&) = delete;

    HWND Frame() const { return frame_; }
    DWORD ProcessId() const { return processId_; }
    std::wstring Heading() const { return vt::ControlText(frame_, kHeading); }
    std::wstring Text(int id) const { return vt::ControlText(frame_, id); }
    bool Enabled(int id) const { return vt::IsControlEnabled(frame_, id); }
    bool Checked(int id) const { return vt::IsControlChecked(frame_, id); }
    bool Exists(int id) const { return vt::FindControl(frame_, id) != nullptr; }
    bool Shown(int id) const {
        HWND control = vt::FindControl(frame_, id);
        return control != nullptr && IsWindowVisible(control);
    }

    bool WaitForHeading(const std::wstring& heading) const {
        return vt::WaitUntil([&] { return Heading() == heading; }, kWindowMs);
    }
    void Shot(const std::wstring& name) const { vt::SaveWindowPicture(frame_, vt::ScreenshotPath(name)); }

    // Waits for the box captioned `caption`, takes its picture as `shot`,
    // answers it with `button` and waits until it has gone.
    SeenBox Answer(const wchar_t* caption, int button, const std::wstring& shot) const {
        SeenBox seen;
        HWND box = vt::WaitForTopWindow(processId_, kDialogClass, caption, kWindowMs);
        if (box == nullptr) return seen;
        seen.Caption = vt::WindowText(box);
        seen.Text = vt::ControlText(box, kBoxTextId);
        vt::SaveWindowPicture(box, vt::ScreenshotPath(shot));
        vt::PressButton(box, button);
        vt::WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, kWindowMs);
        return seen;
    }

    // Leaves through Cancel and Yes to the question before the finish page.
    SeenBox CancelBeforeTheEnd(const std::wstring& shot) const {
        vt::PressButton(frame_, kCancel);
        return Answer(kCancelCaption, IDYES, shot);
    }

    long WaitForExit(DWORD ms = kExitMs) const {
        if (process_ == nullptr || WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<long>(code);
    }

private:
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    HWND frame_ = nullptr;
};

// Next (or Back) and the page it leads to.
::testing::AssertionResult MoveTo(const Wizard& wizard, int button, const Product& product, Page page) {
    if (!vt::PressButton(wizard.Frame(), button)) {
        return ::testing::AssertionFailure() << "the button " << button << " cannot be pressed on the page \""
                                             << vt::ToAnsi(wizard.Heading()) << "\"";
    }
    if (!wizard.WaitForHeading(HeadingOf(product, page))) {
        return ::testing::AssertionFailure() << "expected the " << PageName(page) << " page, the wizard shows \""
                                             << vt::ToAnsi(wizard.Heading()) << "\"";
    }
    return ::testing::AssertionSuccess();
}

// Watches the progress dialog until it closes; returns every first line it
// showed, in order, without repeats.
std::vector<std::wstring> WatchProgress(const Wizard& wizard, HWND dialog) {
    std::vector<std::wstring> lines;
    vt::WaitUntil(
        [&] {
            if (!IsWindow(dialog)) return true;
            const std::wstring line = vt::ControlText(dialog, kProgressLine1);
            if (!line.empty() && (lines.empty() || lines.back() != line)) lines.push_back(line);
            return false;
        },
        kInstallMs);
    (void)wizard;
    return lines;
}

std::string Joined(const std::vector<std::wstring>& lines) {
    std::string text;
    for (const std::wstring& line : lines) text += "[" + vt::ToAnsi(line) + "] ";
    return text;
}

BOOL CALLBACK MatchReadMeViewer(HWND window, LPARAM found) {
    if (!IsWindowVisible(window) || vt::WindowText(window).find(L"readme.txt") == std::wstring::npos) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// The viewer's window that shows the read-me work file, or null.
HWND ReadMeViewer() {
    HWND found = nullptr;
    EnumWindows(MatchReadMeViewer, reinterpret_cast<LPARAM>(&found));
    return found;
}

bool LogHas(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

}  // namespace

// ---------------------------------------------------------------------------
// A whole install through every page.

TEST(InstallWizard, InstallsThroughEveryPage) {
    ProductPlaces places(kAll);
    Wizard wizard(PackedInstaller(kAll), kAll.Title);
    ASSERT_NE(wizard.Frame(), nullptr) << "the wizard opens";
    const std::wstring product = kAll.Name;

    // Welcome: the package's title, company text and top message.
    ASSERT_TRUE(wizard.WaitForHeading(WelcomeHeading(kAll)));
    EXPECT_EQ(vt::WindowText(wizard.Frame()), L"Vantor Wizard All Setup");
    EXPECT_EQ(wizard.Text(kCompany), L"Vantor Test Works");
    EXPECT_EQ(wizard.Text(kSubheading), CatalogueText(1011));
    EXPECT_EQ(wizard.Text(kText1), Filled(1020, product));
    EXPECT_EQ(wizard.Text(kText6), L"Thank you for choosing the Vantor test product.");
    EXPECT_EQ(wizard.Text(kNext), CatalogueText(909));
    EXPECT_EQ(wizard.Text(kBack), CatalogueText(910));
    EXPECT_EQ(wizard.Text(kCancel), CatalogueText(905));
    EXPECT_FALSE(wizard.Enabled(kBack));
    wizard.Shot(L"install-welcome");

    // Licence: Next waits for the acceptance.
    ASSERT_TRUE(MoveTo(wizard, kNext, kAll, Page::Licence));
    EXPECT_EQ(wizard.Text(kLicenceText), vt::FromAnsi(vt::ReadFileBytes(FixtureFile(kAll, L"licence.txt"))));
    EXPECT_TRUE(wizard.Checked(kLicenceDecline));
    EXPECT_FALSE(wizard.Enabled(kNext));
    EXPECT_TRUE(wizard.Enabled(kBack));
    wizard.Shot(L"install-licence");
    ASSERT_TRUE(vt::PressButton(wizard.Frame(), kLicenceAccept));
    ASSERT_TRUE(vt::WaitUntil([&] { return wizard.Enabled(kNext); }, kWindowMs));
    vt::PressButton(wizard.Frame(), kLicenceDecline);
    ASSERT_TRUE(vt::WaitUntil([&] { return !wizard.Enabled(kNext); }, kWindowMs)) << "declining takes Next away again";
    vt::PressButton(wizard.Frame(), kLicenceAccept);
    ASSERT_TRUE(vt::WaitUntil([&] { return wizard.Enabled(kNext); }, kWindowMs));

    // Folder: the folder the files will go to.
    ASSERT_TRUE(MoveTo(wizard, kNext, kAll, Page::Folder));
    EXPECT_EQ(wizard.Text(kFolderEdit), places.Install());
    EXPECT_EQ(wizard.Text(kFolderBrowse), CatalogueText(908));
    EXPECT_EQ(wizard.Text(kText1), Filled(1035, product));
    wizard.Shot(L"install-folder");

    // All users, ticked.
    ASSERT_TRUE(MoveTo(wizard, kNext, kAll, Page::AllUsers));
    EXPECT_EQ(wizard.Text(kAllUsersBox), Filled(1053, product));
    EXPECT_FALSE(wizard.Checked(kAllUsersBox));
    vt::PressButton(wizard.Frame(), kAllUsersBox);
    ASSERT_TRUE(vt::WaitUntil([&] { return wizard.Checked(kAllUsersBox); }, kWindowMs));
    wizard.Shot(L"install-users");

    // Start menu: everything offered; a group of our own, a bad one refused,
    // no desktop shortcut.
    ASSERT_TRUE(MoveTo(wizard, kNext, kAll, Page::StartMenu));
    EXPECT_EQ(wizard.Text(kGroupEdit), L"Vantor Wizard All");
    for (int box : {kStartMenuBox, kDesktopBox, kStartUpBox}) {
        EXPECT_TRUE(wizard.Checked(box)) << box;
        EXPECT_TRUE(wizard.Enabled(box)) << box;
    }
    EXPECT_TRUE(wizard.Enabled(kGroupEdit));
    EXPECT_TRUE(wizard.Enabled(kGroupBrowse));
    wizard.Shot(L"install-startmenu");
    ASSERT_TRUE(vt::SetControlText(wizard.Frame(), kGroupEdit, L"Vantor Tests\\Wizard All"));
    ASSERT_TRUE(vt::SetControlText(wizard.Frame(), kGroupEdit, L"Vantor Tests|Wizard"));
    const SeenBox groupBox = wizard.Answer(kWarningCaption, IDOK, L"install-box-group-312");
    EXPECT_EQ(groupBox.Text, CatalogueText(312));
    EXPECT_TRUE(vt::WaitUntil([&] { return wizard.Text(kGroupEdit) == L"Vantor Tests\\Wizard All"; }, kWindowMs))
        << "the group before the bad name comes back: " << vt::ToAnsi(wizard.Text(kGroupEdit));
    vt::PressButton(wizard.Frame(), kDesktopBox);
    ASSERT_TRUE(vt::WaitUntil([&] { return !wizard.Checked(kDesktopBox); }, kWindowMs));

    // Summary.
    ASSERT_TRUE(MoveTo(wizard, kNext, kAll, Page::Summary));
    EXPECT_EQ(wizard.Text(kSummaryProduct), product);
    EXPECT_EQ(wizard.Text(kSummaryVersion), L"3.1.4");
    EXPECT_EQ(wizard.Text(kSummaryFolder), places.Install());
    EXPECT_EQ(wizard.Text(kSummaryUser), CatalogueText(911));
    EXPECT_EQ(wizard.Text(kNext), CatalogueText(912));
    wizard.Shot(L"install-summary");

    // Install: the progress dialog, then the finish page.
    ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
    HWND progress = vt::WaitForTopWindow(wizard.ProcessId(), kDialogClass, CatalogueText(913).c_str(), kWindowMs);
    ASSERT_NE(progress, nullptr) << "the progress dialog opens";
    vt::SaveWindowPicture(progress, vt::ScreenshotPath(L"install-progress"));
    const std::vector<std::wstring> lines = WatchProgress(wizard, progress);
    ASSERT_FALSE(lines.empty());
    // What the dialog showed comes from the transaction's steps, in their
    // order. A line read while the dialog closes may come cut short.
    const std::vector<std::wstring> known = {CatalogueText(319), CatalogueText(321), CatalogueText(323),
                                             CatalogueText(324), CatalogueText(325), CatalogueText(326)};
    size_t last = 0;
    for (const std::wstring& line : lines) {
        auto found = std::find_if(known.begin(), known.end(),
                                  [&](const std::wstring& text) { return text.compare(0, line.size(), line) == 0; });
        ASSERT_NE(found, known.end()) << Joined(lines);
        EXPECT_GE(static_cast<size_t>(found - known.begin()), last) << Joined(lines);
        last = static_cast<size_t>(found - known.begin());
    }

    ASSERT_TRUE(wizard.WaitForHeading(CatalogueText(1081)));
    EXPECT_EQ(wizard.Text(kText1), Filled(330, product));
    EXPECT_FALSE(wizard.Shown(kBack)) << "the finish page only closes";
    EXPECT_FALSE(wizard.Shown(kNext));
    EXPECT_EQ(wizard.Text(kCancel), CatalogueText(917));
    EXPECT_TRUE(wizard.Checked(kReadMeBox)) << "InstReadMeCall ticks the read-me box";
    EXPECT_TRUE(wizard.Enabled(kReadMeBox));
    wizard.Shot(L"install-finish");

    // Finish with the read-me box ticked: the viewer shows the read-me text.
    ASSERT_TRUE(vt::PressButton(wizard.Frame(), kCancel));
    EXPECT_EQ(wizard.WaitForExit(), 1);
    HWND viewer = nullptr;
    ASSERT_TRUE(vt::WaitUntil([&] { return (viewer = ReadMeViewer()) != nullptr; }, kWindowMs))
        << "a viewer window shows the read-me under its own name";
    EXPECT_EQ(vt::WindowText(viewer).find(L"Rme1"), std::wstring::npos) << vt::ToAnsi(vt::WindowText(viewer));
    HWND viewerText = FindWindowExW(viewer, nullptr, L"Edit", nullptr);
    EXPECT_EQ(vt::WindowText(viewerText), vt::FromAnsi(vt::ReadFileBytes(FixtureFile(kAll, L"readme.txt"))));
    PostMessageW(viewer, WM_CLOSE, 0, 0);

    // The package's files, and the choices of the pages as the transaction got them.
    for (const wchar_t* file : {L"app\\main.txt", L"notes.txt"}) {
        bool ok = false;
        EXPECT_EQ(vt::ReadFileBytes(places.Install() + L"\\" + file, &ok),
                  vt::ReadFileBytes(FixtureFile(kAll, std::wstring(L"files\\") + file)))
            << vt::ToAnsi(file);
        EXPECT_TRUE(ok) << vt::ToAnsi(file);
    }
    const std::string log = places.KeptLog();
    EXPECT_TRUE(LogHas(log, "Install Transactions ShortCut DeskTop: OFF")) << log;
    EXPECT_TRUE(LogHas(log, "Install Transactions ShortCut StartUp: ON")) << log;
    EXPECT_TRUE(LogHas(log, "Install Transactions ShortCut StartMenu: ON")) << log;
    EXPECT_TRUE(vt::WaitUntil([&] { return !IsWindow(viewer); }, kWindowMs));
}

namespace {

// ---------------------------------------------------------------------------
// Page order for the key combinations.

struct OrderCase {
    const char* Name;
    const Product* Package;
    std::vector<Page> Forward;    // the pages after the welcome page, up to the summary
    std::vector<Page> Backward;   // from the summary back to the welcome page
    const wchar_t* Version;       // as the summary shows it
    bool AllUsers;                // the summary names all users
    // Installs from the summary and finds these lines in the kept log;
    // empty: leaves from the welcome page instead.
    std::vector<std::string> LogLines;
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.Name; }

const OrderCase kOrderCases[] = {
    {"NoOptionalKeys", &kPlain, {Page::Summary}, {Page::Welcome}, L"##.##.##", false, {}},
    {"EveryPage",
     &kAll,
     {Page::Licence, Page::Folder, Page::AllUsers, Page::StartMenu, Page::Summary},
     {Page::StartMenu, Page::AllUsers, Page::Folder, Page::Licence, Page::Welcome},
     L"3.1.4",
     false,
     {}},
    // The start-menu page is passed over both ways; its choices still count.
    {"StartMenuSkipped",
     &kSkip,
     {Page::AllUsers, Page::Summary},
     {Page::AllUsers, Page::Welcome},
     L"5.",
     false,
     {"Install Transactions ShortCut StartMenu: ON", "Install Transactions ShortCut DeskTop: OFF",
      "Install Transactions ShortCut StartUp: OFF"}},
    // The start-up box is gone (InstStartUpItemSkip); the package lists no
    // start-up items, so none are chosen without it.
    {"LicenceAndStartMenu",
     &kMenu,
     {Page::Licence, Page::StartMenu, Page::Summary},
     {Page::StartMenu, Page::Licence, Page::Welcome},
     L"2.4.",
     false,
     {"Install Transactions ShortCut StartMenu: OFF", "Install Transactions ShortCut DeskTop: ON",
      "Install Transactions ShortCut StartUp: OFF"}},
};

// What a page of these packages must show on the way.
void CheckPage(const Wizard& wizard, const Product& product, Page page) {
    if (page == Page::Licence) {
        EXPECT_FALSE(wizard.Enabled(kNext)) << "the licence is declined at first";
        if (&product == &kMenu) {
            EXPECT_EQ(wizard.Text(kLicenceText), L"\r\n\r\n  Display license information.\r\n")
                << "a package whose licence text is too short to be carried";
            wizard.Shot(L"install-licence-placeholder");
        }
        vt::PressButton(wizard.Frame(), kLicenceAccept);
        EXPECT_TRUE(vt::WaitUntil([&] { return wizard.Enabled(kNext); }, kWindowMs));
    }
    if (page == Page::StartMenu && &product == &kMenu) {
        // Start-menu shortcuts are not offered: no group to type or pick,
        // even though the package allows picking, and no word of Browse.
        EXPECT_FALSE(wizard.Checked(kStartMenuBox));
        EXPECT_FALSE(wizard.Shown(kStartMenuBox)) << "an option not offered is not shown";
        EXPECT_FALSE(wizard.Shown(kGroupEdit));
        EXPECT_FALSE(wizard.Shown(kGroupBrowse));
        EXPECT_EQ(wizard.Text(kText1 + 1), L"") << "no line on how to name or pick the group";
        EXPECT_TRUE(wizard.Checked(kDesktopBox));
        EXPECT_TRUE(wizard.Enabled(kDesktopBox) && wizard.Shown(kDesktopBox));
        EXPECT_FALSE(wizard.Exists(kStartUpBox)) << "InstStartUpItemSkip removes the start-up box";
        wizard.Shot(L"install-startmenu-restricted");
    }
}

class InstallWizardOrder : public ::testing::TestWithParam<OrderCase> {};

}  // namespace

TEST_P(InstallWizardOrder, PagesComeInOrderBothWays) {
    const OrderCase& c = GetParam();
    const Product& product = *c.Package;
    ProductPlaces places(product);
    Wizard wizard(PackedInstaller(product), product.Title);
    ASSERT_NE(wizard.Frame(), nullptr);
    ASSERT_TRUE(wizard.WaitForHeading(WelcomeHeading(product)));

    for (Page page : c.Forward) {
        ASSERT_TRUE(MoveTo(wizard, kNext, product, page));
        CheckPage(wizard, product, page);
    }
    EXPECT_EQ(wizard.Text(kSummaryVersion), c.Version);
    EXPECT_EQ(wizard.Text(kSummaryProduct), product.Name);
    EXPECT_EQ(wizard.Text(kSummaryFolder), places.Install());
    wchar_t user[256] = L"";
    DWORD userChars = 256;
    GetUserNameW(user, &userChars);
    EXPECT_EQ(wizard.Text(kSummaryUser), c.AllUsers ? CatalogueText(911) : std::wstring(user));
    EXPECT_EQ(wizard.Text(kNext), CatalogueText(912));

    for (Page page : c.Backward) ASSERT_TRUE(MoveTo(wizard, kBack, product, page));
    EXPECT_FALSE(wizard.Enabled(kBack));
    EXPECT_TRUE(wizard.Enabled(kNext));
    EXPECT_EQ(wizard.Text(kNext), CatalogueText(909));

    if (c.LogLines.empty()) {
        const SeenBox box = wizard.CancelBeforeTheEnd(L"install-box-301");
        EXPECT_EQ(box.Caption, kCancelCaption);
        EXPECT_EQ(box.Text, CatalogueText(301));
        EXPECT_EQ(wizard.WaitForExit(), 1);
        EXPECT_FALSE(vt::PathExists(places.Install())) << "leaving before the install makes nothing";
        return;
    }
    for (Page page : c.Forward) ASSERT_TRUE(MoveTo(wizard, kNext, product, page));
    ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
    ASSERT_TRUE(vt::WaitUntil([&] { return wizard.Heading() == CatalogueText(1081); }, kInstallMs));
    EXPECT_FALSE(wizard.Exists(kReadMeBox)) << "a package without a read-me text has no read-me box";
    ASSERT_TRUE(vt::PressButton(wizard.Frame(), kCancel));
    EXPECT_EQ(wizard.WaitForExit(), 1);
    const std::string log = places.KeptLog();
    for (const std::string& line : c.LogLines) EXPECT_TRUE(LogHas(log, line)) << line << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(InstallWizard, InstallWizardOrder, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.Name); });

// A layout preview shows the welcome page alone, and Cancel closes it at
// once. The fixture was built without the packaging tool: a preview does not
// compare the configuration's check value.
TEST(InstallWizard, LayoutPreviewShowsOnlyTheWelcomePage) {
    std::set<std::wstring> catalogues;
    auto listCatalogues = [] {
        std::set<std::wstring> names;
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((TempFolder() + L"Vnt*.Msg1.txt").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE) return names;
        do names.insert(entry.cFileName);
        while (FindNextFileW(find, &entry));
        FindClose(find);
        return names;
    };
    catalogues = listCatalogues();
    {
        Wizard wizard(vt::ProgramFolder() + L"\\vantor_packaged_interactive.exe", kDefaultTitle, L"TEST-LAYOUT");
        ASSERT_NE(wizard.Frame(), nullptr);
        ASSERT_TRUE(wizard.WaitForHeading(L"<Locale Information> Setup Wizard"));
        EXPECT_FALSE(wizard.Enabled(kNext));
        EXPECT_EQ(wizard.Text(kCancel), L"Close") << "message 901 of the fixture's catalogue";
        wizard.Shot(L"install-layout-preview");
        ASSERT_TRUE(vt::PressButton(wizard.Frame(), kCancel));
        EXPECT_EQ(wizard.WaitForExit(), 1) << "no question before a preview closes";
    }
    // A layout run keeps its catalogue: ours to remove.
    for (const std::wstring& name : listCatalogues()) {
        if (!catalogues.count(name)) DeleteFileW((TempFolder() + name).c_str());
    }
}

namespace {

// ---------------------------------------------------------------------------
// The folder checks of the folder page.

struct FolderCase {
    const char* Name;
    std::wstring Typed;
    int Message;             // catalogue number of the box; 0: none
    int Answer;              // the button that answers it
    std::wstring Accepted;   // the folder as the field shows it afterwards; empty: refused
};

}  // namespace

TEST(InstallWizard, FolderPageChecksTheTypedFolder) {
    const wchar_t missing = MissingDriveLetter();
    ASSERT_NE(missing, 0) << "a drive letter this computer does not have";
    const std::wstring lowerMissing(1, static_cast<wchar_t>(missing - L'A' + L'a'));
    const std::wstring fresh = L"C:\\Vantor Wizard Fresh";
    const std::wstring accented = L"C:\\Vantor Wizard Caf\u00e9";
    vt::RemoveTree(fresh);
    vt::RemoveTree(accented);
    ASSERT_TRUE(CreateDirectoryW(accented.c_str(), nullptr));

    const FolderCase cases[] = {
        {"no such drive, lower case", lowerMissing + L":\\Vantor Wizard", 311, IDOK, L""},
        {"colon without a backslash", L"C:Vantor Wizard", 311, IDOK, L""},
        {"vertical bar", L"C:\\Vantor|Wizard", 312, IDOK, L""},
        {"colon inside the path", L"C:\\Vantor:Wizard", 312, IDOK, L""},
        {"blanks, lower-case drive and a trailing backslash", L"  c:\\windows\\  ", 0, 0, L"C:\\windows"},
        {"a name that is not ours to change", accented, 0, 0, accented},
        {"new folder, not wanted", fresh + L"\\Sub", 315, IDNO, L""},
        {"new folder, wanted", L"c:\\Vantor Wizard Fresh\\Sub", 315, IDYES, fresh + L"\\Sub"},
    };

    ProductPlaces places(kAll);
    Wizard wizard(PackedInstaller(kAll), kAll.Title);
    ASSERT_NE(wizard.Frame(), nullptr);
    ASSERT_TRUE(MoveTo(wizard, kNext, kAll, Page::Licence));
    vt::PressButton(wizard.Frame(), kLicenceAccept);
    ASSERT_TRUE(vt::WaitUntil([&] { return wizard.Enabled(kNext); }, kWindowMs));
    ASSERT_TRUE(MoveTo(wizard, kNext, kAll, Page::Folder));
    EXPECT_EQ(wizard.Text(kFolderEdit), places.Install()) << "the folder the files will go to";

    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(vt::SetControlText(wizard.Frame(), kFolderEdit, c.Typed));
        ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
        if (c.Message != 0) {
            // A wrong entry is a warning; only the folder to create is a question.
            const wchar_t* caption = c.Message == 315 ? kConfirmCaption : kWarningCaption;
            const SeenBox box = wizard.Answer(caption, c.Answer, L"install-box-" + std::to_wstring(c.Message));
            EXPECT_EQ(box.Text, CatalogueText(c.Message));
        }
        if (c.Accepted.empty()) {
            EXPECT_TRUE(wizard.WaitForHeading(HeadingOf(kAll, Page::Folder)));
            EXPECT_EQ(wizard.Text(kFolderEdit), c.Typed) << "the typed folder stays, to be corrected";
            continue;
        }
        ASSERT_TRUE(wizard.WaitForHeading(HeadingOf(kAll, Page::AllUsers)));
        ASSERT_TRUE(MoveTo(wizard, kBack, kAll, Page::Folder));
        EXPECT_EQ(wizard.Text(kFolderEdit), c.Accepted);
    }
    EXPECT_FALSE(vt::PathExists(fresh)) << "an accepted new folder is made by the install, not before";

    // The folder browser opens on the field's folder and gives the folder picked in it.
    ASSERT_TRUE(vt::SetControlText(wizard.Frame(), kFolderEdit, L"C:\\windows"));
    ASSERT_TRUE(vt::PressButton(wizard.Frame(), kFolderBrowse));
    HWND browser = nullptr;
    ASSERT_TRUE(vt::WaitUntil(
        [&] {
            browser = vt::WaitForTopWindow(wizard.ProcessId(), kDialogClass, nullptr, 100);
            return browser != nullptr && browser != wizard.Frame();
        },
        kWindowMs));
    HWND tree = FindWindowExW(browser, nullptr, L"SysTreeView32", nullptr);
    ASSERT_NE(tree, nullptr);
    // The browser has selected the start folder once its item lies three
    // levels down: Desktop, My Computer, (C:), windows. Its parent is C:\.
    auto parentOf = [&](HTREEITEM item) {
        return item == nullptr ? nullptr
                               : reinterpret_cast<HTREEITEM>(
                                     SendMessageW(tree, TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(item)));
    };
    HTREEITEM drive = nullptr;
    ASSERT_TRUE(vt::WaitUntil(
        [&] {
            HTREEITEM selected = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
            drive = parentOf(selected);
            return parentOf(parentOf(drive)) != nullptr;
        },
        kWindowMs));
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(drive));
    vt::SaveWindowPicture(browser, vt::ScreenshotPath(L"install-folder-browser"));
    ASSERT_TRUE(vt::PressButton(browser, IDOK));
    EXPECT_TRUE(vt::WaitUntil([&] { return wizard.Text(kFolderEdit) == L"C:\\"; }, kWindowMs))
        << vt::ToAnsi(wizard.Text(kFolderEdit));

    wizard.CancelBeforeTheEnd(L"install-box-301-folder");
    EXPECT_EQ(wizard.WaitForExit(), 1);
    vt::RemoveTree(accented);
}

// Without a folder page the folder is checked when the flow passes the
// folder part: here on the way to the start-menu page.
TEST(InstallWizard, FolderIsCheckedWhenTheFlowPassesTheFolderPart) {
    if ((GetLogicalDrives() & (1u << (L'Q' - L'A'))) != 0) GTEST_SKIP() << "this computer has a drive Q:";
    ProductPlaces places(kNoDrive);  // the initialisation prepares the product data folder
    Wizard wizard(PackedInstaller(kNoDrive), kNoDrive.Title);
    ASSERT_NE(wizard.Frame(), nullptr);
    ASSERT_TRUE(wizard.WaitForHeading(WelcomeHeading(kNoDrive)));
    ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
    const SeenBox box = wizard.Answer(kWarningCaption, IDOK, L"install-box-311-nodrive");
    EXPECT_EQ(box.Text, CatalogueText(311));
    EXPECT_TRUE(wizard.WaitForHeading(WelcomeHeading(kNoDrive))) << "the wizard stays where it was";
    wizard.CancelBeforeTheEnd(L"install-box-301-nodrive");
    EXPECT_EQ(wizard.WaitForExit(), 1);
}

namespace {

// A copy of a packed installer in `folder` with its install size (slot F1
// +12) set to `mib`.
std::wstring CopyWithInstallSize(const vt::TempFolder& folder, const Product& product, uint32_t mib) {
    std::string image = vt::ReadFileBytes(PackedInstaller(product));
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&image[0]);
    const size_t slot = ParameterSlotFind(bytes, image.size(), kSlotF1);
    if (slot == kParameterSlotNotFound || !ParameterSlotWrite(bytes, image.size(), slot, kSlotValue12, mib)) return L"";
    const std::wstring copy = folder / (std::wstring(product.Fixture) + L".exe");
    return vt::WriteFileBytes(copy, image) ? copy : L"";
}

uint32_t FreeMiB(const wchar_t* root) {
    ULARGE_INTEGER available = {}, total = {}, free = {};
    if (!GetDiskFreeSpaceExW(root, &available, &total, &free)) return 0;
    const unsigned long long mib = available.QuadPart >> 20;
    return mib > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(mib);
}

}  // namespace

// The package and its data need more than the drive has: 314, with the free
// MiB, and the folder page stays.
TEST(InstallWizard, FolderPageRefusesADriveWithoutRoomForTheData) {
    // The install size leaves the work drive its 50 MiB reserve and the
    // folder's drive its 20 MiB; the 2048 MiB of data (InstDiskFreeId 8) do
    // not fit. 1000 MiB each way absorb what others write meanwhile.
    constexpr uint32_t kMarginMiB = 1000;
    constexpr uint32_t kDataMiB = 2048;
    const uint32_t freeMiB = FreeMiB(L"C:\\");
    if (freeMiB < 2 * kDataMiB) GTEST_SKIP() << "drive C: has too little room for this case";
    vt::TempFolder folder;
    const std::wstring program = CopyWithInstallSize(folder, kRoom, freeMiB - kMarginMiB);
    ASSERT_FALSE(program.empty());
    ProductPlaces places(kRoom);
    Wizard wizard(program, kRoom.Title);
    ASSERT_NE(wizard.Frame(), nullptr);
    ASSERT_TRUE(MoveTo(wizard, kNext, kRoom, Page::Folder));
    ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
    const SeenBox box = wizard.Answer(kWarningCaption, IDOK, L"install-box-314");
    const std::wstring pattern = CatalogueText(314);
    const size_t number = pattern.find(L"%d");
    ASSERT_NE(number, std::wstring::npos);
    ASSERT_EQ(box.Text.compare(0, number, pattern, 0, number), 0) << vt::ToAnsi(box.Text);
    const long shown = std::wcstol(box.Text.c_str() + number, nullptr, 10);
    EXPECT_LT(std::labs(shown - static_cast<long>(freeMiB)), static_cast<long>(kMarginMiB / 2))
        << "the free MiB of the drive: " << shown << " against " << freeMiB;
    EXPECT_TRUE(wizard.WaitForHeading(HeadingOf(kRoom, Page::Folder)));
    wizard.CancelBeforeTheEnd(L"install-box-301-room");
    EXPECT_EQ(wizard.WaitForExit(), 1);
}

namespace {

// ---------------------------------------------------------------------------
// The end of the install: success, failure, cancel.

// The shell's command for web addresses, pointed at the test helper for the
// length of a test: the helper writes what it was started with (the address
// stands as its exit code, which reads as 0).
class WebAddressHandler {
public:
    explicit WebAddressHandler(const std::wstring& report) {
        RegCreateKeyExW(HKEY_CLASSES_ROOT, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        if (key_ == nullptr) return;
        wchar_t old[1024] = L"";
        DWORD bytes = sizeof(old) - sizeof(wchar_t);
        hadOld_ = RegQueryValueExW(key_, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(old), &bytes) ==
                  ERROR_SUCCESS;
        old_ = old;
        const std::wstring command =
            L"\"" + vt::ProgramFolder() + L"\\vantor_test_helper.exe\" report \"" + report + L"\" 0 %1";
        ready_ = RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    ~WebAddressHandler() {
        if (key_ == nullptr) return;
        if (hadOld_) {
            RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(old_.c_str()),
                           static_cast<DWORD>((old_.size() + 1) * sizeof(wchar_t)));
        } else {
            RegDeleteValueW(key_, nullptr);
        }
        RegCloseKey(key_);
    }
    WebAddressHandler(const WebAddressHandler&) = delete;
    WebAddressHandler& operator=(const WebAddressHandler&) = delete;
    bool Ready() const { return ready_; }

private:
    static constexpr const wchar_t* kKey = L"http\\shell\\open\\command";
    HKEY key_ = nullptr;
    bool hadOld_ = false;
    bool ready_ = false;
    std::wstring old_;
};

// A byte of the payload item of the packed installer `program`, well after
// the cabinet's header, changed in a copy in `folder`.
std::wstring CopyWithAlteredPayload(const vt::TempFolder& folder, const Product& product) {
    const std::wstring program = PackedInstaller(product);
    std::string image = vt::ReadFileBytes(program);
    std::string payload;
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return L"";
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kItemPayload), kItemType);
    if (found != nullptr) {
        const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
        if (data != nullptr) payload.assign(data, SizeofResource(module, found));
    }
    FreeLibrary(module);
    const size_t at = payload.size() > 2 * kCabinetHeaderBytes ? image.find(payload) : std::string::npos;
    if (at == std::string::npos) return L"";
    image[at + kCabinetHeaderBytes + (payload.size() - kCabinetHeaderBytes) / 2] ^= 0x5A;
    const std::wstring copy = folder / (std::wstring(product.Fixture) + L".exe");
    return vt::WriteFileBytes(copy, image) ? copy : L"";
}

}  // namespace

// No optional keys: welcome, summary, the install, the finish page and the
// package's web address opened on the way out.
TEST(InstallWizard, PlainPackageInstallsAndOpensItsWebAddress) {
    vt::TempFolder folder;
    const std::wstring report = folder / L"opened.txt";
    WebAddressHandler handler(report);
    ASSERT_TRUE(handler.Ready());
    ProductPlaces places(kPlain);
    Wizard wizard(PackedInstaller(kPlain), kPlain.Title);
    ASSERT_NE(wizard.Frame(), nullptr);
    ASSERT_TRUE(MoveTo(wizard, kNext, kPlain, Page::Summary));
    ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
    ASSERT_TRUE(vt::WaitUntil([&] { return wizard.Heading() == CatalogueText(1081); }, kInstallMs));
    EXPECT_EQ(wizard.Text(kText1), Filled(330, kPlain.Name));
    EXPECT_EQ(wizard.Text(kCancel), CatalogueText(917));
    wizard.Shot(L"install-finish-plain");
    ASSERT_TRUE(vt::PressButton(wizard.Frame(), kCancel));
    EXPECT_EQ(wizard.WaitForExit(), 1);
    EXPECT_EQ(vt::ReadFileBytes(places.Install() + L"\\app\\main.txt"),
              vt::ReadFileBytes(FixtureFile(kPlain, L"files\\app\\main.txt")));
    // The handler may still be writing its report when the file appears.
    const bool opened = vt::WaitUntil(
        [&] { return vt::ReadFileBytes(report).find("http://vantor.invalid/welcome?from=wizard") != std::string::npos; },
        kInstallMs);
    EXPECT_TRUE(opened) << "the shell opened the package's web address: " << vt::ReadFileBytes(report);
}

// A payload altered after packing: the transaction's status in a box, the
// failure texts on the finish page, the install folder the wizard made
// removed again, and the way back to the summary open.
TEST(InstallWizard, FailedInstallEndsOnTheFinishPageWithItsStatus) {
    vt::TempFolder folder;
    const std::wstring program = CopyWithAlteredPayload(folder, kPlain);
    ASSERT_FALSE(program.empty());
    ProductPlaces places(kPlain);
    Wizard wizard(program, kPlain.Title);
    ASSERT_NE(wizard.Frame(), nullptr);
    ASSERT_TRUE(MoveTo(wizard, kNext, kPlain, Page::Summary));
    ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
    const SeenBox box = wizard.Answer(kErrorCaption, IDOK, L"install-box-failure");
    EXPECT_EQ(box.Text, CatalogueText(154) + L"\r\n Status Code (154)( 505 : 0 )");

    ASSERT_TRUE(wizard.WaitForHeading(CatalogueText(316)));
    EXPECT_EQ(wizard.Text(kSubheading), Filled(317, kPlain.Name));
    EXPECT_EQ(wizard.Text(kText1), L"") << "nothing tells of an installed product";
    EXPECT_TRUE(wizard.Enabled(kBack) && wizard.Shown(kBack)) << "after a failure the way back stays";
    EXPECT_TRUE(wizard.Enabled(kNext) && wizard.Shown(kNext));
    EXPECT_EQ(wizard.Text(kNext), CatalogueText(912));
    EXPECT_EQ(wizard.Text(kCancel), CatalogueText(904));
    wizard.Shot(L"install-finish-failed");
    EXPECT_FALSE(vt::PathExists(places.Install())) << "the folder the wizard made is gone";

    // Install on the finish page tries again.
    ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
    EXPECT_EQ(wizard.Answer(kErrorCaption, IDOK, L"install-box-failure-again").Text, box.Text);
    ASSERT_TRUE(wizard.WaitForHeading(CatalogueText(316)));
    EXPECT_TRUE(wizard.Enabled(kBack));

    ASSERT_TRUE(MoveTo(wizard, kBack, kPlain, Page::Summary));
    EXPECT_EQ(wizard.Text(kCancel), CatalogueText(905));
    wizard.CancelBeforeTheEnd(L"install-box-301-failed");
    EXPECT_EQ(wizard.WaitForExit(), 1);
}

namespace {

// Holds the uninstaller's work copy in a run's expansion folder as soon as
// that folder appears: the folder is the run's own and fresh, so the hold
// can only begin once the run has made it.
class StubHolder {
public:
    explicit StubHolder(const ProductPlaces* places) : places_(places) {
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    ~StubHolder() {
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(stop_);
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    StubHolder(const StubHolder&) = delete;
    StubHolder& operator=(const StubHolder&) = delete;
    bool Held() const { return file_ != INVALID_HANDLE_VALUE; }

private:
    static DWORD WINAPI Run(void* parameter) {
        StubHolder* holder = static_cast<StubHolder*>(parameter);
        const wchar_t* stub = sizeof(void*) == 8 ? L"\\uninstAbYzk64.exe" : L"\\uninstAbYzk32.exe";
        while (WaitForSingleObject(holder->stop_, 0) == WAIT_TIMEOUT) {
            const std::wstring folder = holder->places_->Expand();
            if (!folder.empty()) {
                holder->file_ = CreateFileW((folder + stub).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
                if (holder->file_ != INVALID_HANDLE_VALUE) return 0;
            }
            Sleep(0);
        }
        return 0;
    }

    const ProductPlaces* places_;
    HANDLE stop_ = nullptr;
    HANDLE thread_ = nullptr;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

}  // namespace

// Cancel in the progress dialog: the dialog waits for the transaction, the
// finish page tells of the cancel, and the folder the wizard made is gone.
// The uninstaller's work copy is held open meanwhile, so the transaction
// spends seconds retrying it and cannot end before the click.
TEST(InstallWizard, CancelInTheProgressDialogEndsOnTheFinishPage) {
    ProductPlaces places(kCancelled);
    {
        StubHolder holder(&places);
        Wizard wizard(PackedInstaller(kCancelled), kCancelled.Title);
        ASSERT_NE(wizard.Frame(), nullptr);
        ASSERT_TRUE(MoveTo(wizard, kNext, kCancelled, Page::Summary));
        ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
        HWND progress =
            vt::WaitForTopWindow(wizard.ProcessId(), kDialogClass, CatalogueText(913).c_str(), kWindowMs);
        ASSERT_NE(progress, nullptr);
        ASSERT_TRUE(vt::PressButton(progress, kProgressCancel));
        EXPECT_TRUE(vt::WaitUntil([&] { return !IsWindow(progress) || !vt::IsControlEnabled(progress, kProgressCancel); },
                                  kWindowMs));
        vt::SaveWindowPicture(progress, vt::ScreenshotPath(L"install-progress-cancelling"));

        ASSERT_TRUE(vt::WaitUntil([&] { return wizard.Heading() == CatalogueText(316); }, kInstallMs))
            << vt::ToAnsi(wizard.Heading());
        EXPECT_TRUE(holder.Held()) << "the work copy was held while the transaction ran";
        EXPECT_EQ(wizard.Text(kSubheading), Filled(317, kCancelled.Name));
        EXPECT_EQ(wizard.Text(kText1), Filled(329, kCancelled.Name));
        EXPECT_EQ(wizard.Text(kCancel), CatalogueText(904));
        EXPECT_FALSE(wizard.Shown(kBack)) << "after a cancel the page only closes";
        EXPECT_FALSE(wizard.Shown(kNext));
        wizard.Shot(L"install-finish-cancelled");
        EXPECT_FALSE(vt::PathExists(places.Install())) << "the folder the wizard made is gone";
        ASSERT_TRUE(vt::PressButton(wizard.Frame(), kCancel));
        EXPECT_EQ(wizard.WaitForExit(), 1);
    }
}

// The same cancel in a fresh install whose payload went straight into the
// install folder: the files the expansion wrote are taken back with the
// folder, and no product data folder or uninstall entry is left. The package
// list, which the transaction writes after that expansion, is held open
// until the cancel is seen, so that the click lands while the package's
// files are already in the install folder.
TEST(InstallWizard, CancelAfterTheExpansionIntoTheInstallFolderLeavesNothing) {
    const std::wstring uninstallKey =
        std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kCancelledFresh.Guid;
    const std::wstring keptLog = TempFolder() + kKeptLog;
    ProductPlaces places(kCancelledFresh);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, uninstallKey.c_str());
    DeleteFileW(keptLog.c_str());
    {
        vt_e2e::PackageListHolder holder;
        Wizard wizard(PackedInstaller(kCancelledFresh), kCancelledFresh.Title);
        ASSERT_NE(wizard.Frame(), nullptr);
        ASSERT_TRUE(MoveTo(wizard, kNext, kCancelledFresh, Page::Summary));
        ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
        HWND progress =
            vt::WaitForTopWindow(wizard.ProcessId(), kDialogClass, CatalogueText(913).c_str(), kWindowMs);
        ASSERT_NE(progress, nullptr);
        ASSERT_TRUE(vt::WaitUntil(
            [&] {
                return vt::PathExists(places.Install() + L"\\app\\main.txt") &&
                       vt::PathExists(places.Install() + L"\\docs\\guide.txt");
            },
            kWindowMs))
            << "the package's files are in the install folder before the copy stage";
        EXPECT_TRUE(holder.Held());
        ASSERT_TRUE(vt::PressButton(progress, kProgressCancel));
        EXPECT_TRUE(vt::WaitUntil([&] { return !IsWindow(progress) || !vt::IsControlEnabled(progress, kProgressCancel); },
                                  kWindowMs));
        holder.Release();

        ASSERT_TRUE(vt::WaitUntil([&] { return wizard.Heading() == CatalogueText(316); }, kInstallMs))
            << vt::ToAnsi(wizard.Heading());
        EXPECT_EQ(wizard.Text(kText1), Filled(329, kCancelledFresh.Name));
        ASSERT_TRUE(vt::PressButton(wizard.Frame(), kCancel));
        EXPECT_EQ(wizard.WaitForExit(), 1);
    }
    const std::string log = vt::ReadFileBytes(keptLog);
    EXPECT_NE(log.find("Install Transactions: Archive expanded into the install folder: " +
                       vt::ToAnsi(places.Install())),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Install Transactions: Status Code ( 2 : "), std::string::npos) << log;
    EXPECT_FALSE(vt::PathExists(places.Install())) << "the install folder is gone";
    EXPECT_FALSE(vt::PathExists(places.Data())) << "the product data folder is gone";
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, uninstallKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS)
        << "no uninstall entry";
    if (key != nullptr) RegCloseKey(key);
    DeleteFileW(keptLog.c_str());
}

namespace {

const wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingRenamesValue[] = L"PendingFileRenameOperations";

bool StartsWithNoCase(const std::wstring& text, const std::wstring& start) {
    return text.size() >= start.size() &&
           CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, text.c_str(), static_cast<int>(start.size()),
                          start.c_str(), static_cast<int>(start.size())) == CSTR_EQUAL;
}

// Removes the renames waiting for the next start whose source lies below
// `folder` (stored as pairs of "\??\" paths; a deletion has an empty target).
void ForgetPendingRenamesFrom(const std::wstring& folder) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    DWORD bytes = 0;
    DWORD type = 0;
    if (RegQueryValueExW(key, kPendingRenamesValue, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && bytes > 0) {
        std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 2, L'\0');
        RegQueryValueExW(key, kPendingRenamesValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
        const size_t count = bytes / sizeof(wchar_t);
        size_t at = 0;
        auto next = [&]() {
            std::wstring text;
            while (at < count && data[at] != L'\0') text.push_back(data[at++]);
            ++at;
            return text;
        };
        std::wstring kept;
        while (at < count) {
            const std::wstring source = next();
            if (source.empty()) break;
            const std::wstring target = next();
            if (StartsWithNoCase(source, L"\\??\\" + folder + L"\\")) continue;
            kept += source + L'\0' + target + L'\0';
        }
        if (kept.empty()) {
            RegDeleteValueW(key, kPendingRenamesValue);
        } else {
            kept.push_back(L'\0');
            RegSetValueExW(key, kPendingRenamesValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                           static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
        }
    }
    RegCloseKey(key);
}

}  // namespace

// A program of the package is in use: its replacement waits for the next
// start, and the wizard asks whether to restart now. No keeps the wizard
// open on its finish page.
TEST(InstallWizard, ReplacementAtTheNextStartAsksForARestart) {
    ProductPlaces places(kRestart);
    ASSERT_TRUE(CreateDirectoryW(places.Install().c_str(), nullptr));
    const std::wstring held = places.Install() + L"\\zz-held.exe";
    ASSERT_TRUE(CopyFileW((vt::ProgramFolder() + L"\\vantor_test_helper.exe").c_str(), held.c_str(), FALSE));
    vt::TempFolder folder;
    const std::wstring ready = folder / L"ready";
    HANDLE running = vt::StartProcess(held, L"report \"" + ready + L"\" " + std::to_wstring(kHoldMs) + L" 0");
    ASSERT_NE(running, nullptr);
    ASSERT_TRUE(vt::WaitForFile(ready));
    {
        Wizard wizard(PackedInstaller(kRestart), kRestart.Title);
        ASSERT_NE(wizard.Frame(), nullptr);
        ASSERT_TRUE(MoveTo(wizard, kNext, kRestart, Page::Summary));
        ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
        // Never Yes here: the restart would end every program of the prefix.
        const SeenBox box = wizard.Answer(kConfirmCaption, IDNO, L"install-box-335");
        EXPECT_EQ(box.Text, CatalogueText(335));
        ASSERT_TRUE(wizard.WaitForHeading(CatalogueText(1081)));
        EXPECT_EQ(wizard.Text(kText1), Filled(330, kRestart.Name));
        EXPECT_EQ(wizard.Text(kCancel), CatalogueText(917));
        ASSERT_TRUE(vt::PressButton(wizard.Frame(), kCancel));
        EXPECT_EQ(wizard.WaitForExit(), 1);
    }
    TerminateProcess(running, 0);
    WaitForSingleObject(running, kExitMs);
    CloseHandle(running);
    ForgetPendingRenamesFrom(places.Expand());   // the kept expansion folder, removed with the places
}

namespace {

// ---------------------------------------------------------------------------
// The keyboard: mnemonics, Enter and Tab, driven by the key messages a
// keyboard sends to the control that has the focus.

// The control of the wizard's thread that has the keyboard focus.
HWND FocusOf(const Wizard& wizard) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    const DWORD thread = GetWindowThreadProcessId(wizard.Frame(), nullptr);
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

void PostKey(const Wizard& wizard, UINT key) {
    HWND focus = FocusOf(wizard);
    HWND target = focus != nullptr ? focus : wizard.Frame();
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
}

// Alt and a letter, as the dialog manager gets it.
void PostMnemonic(const Wizard& wizard, wchar_t letter) {
    HWND focus = FocusOf(wizard);
    PostMessageW(focus != nullptr ? focus : wizard.Frame(), WM_SYSCHAR, static_cast<WPARAM>(letter), 1 | (1u << 29));
}

// The letter after the "&" of a caption (lower case), or 0 without one.
wchar_t MnemonicOf(const std::wstring& caption) {
    for (size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != L'&') continue;
        if (caption[i + 1] == L'&') {
            ++i;
            continue;
        }
        return static_cast<wchar_t>(towlower(caption[i + 1]));
    }
    return 0;
}

struct KeyedControl {
    int Id;
    std::wstring Caption;
};

BOOL CALLBACK CollectButtons(HWND window, LPARAM list) {
    wchar_t className[32] = L"";
    GetClassNameW(window, className, 32);
    HWND parent = GetParent(window);
    // Buttons of the frame and of the page that shows, not of hidden pages.
    if (lstrcmpiW(className, L"Button") == 0 && IsWindowVisible(window) && IsWindowVisible(parent) &&
        IsWindowEnabled(window)) {
        reinterpret_cast<std::vector<KeyedControl>*>(list)->push_back({GetDlgCtrlID(window), vt::WindowText(window)});
    }
    return TRUE;
}

// Every button and option the page offers has its own letter.
::testing::AssertionResult EveryControlHasItsOwnLetter(const Wizard& wizard) {
    std::vector<KeyedControl> controls;
    EnumChildWindows(wizard.Frame(), CollectButtons, reinterpret_cast<LPARAM>(&controls));
    std::set<wchar_t> letters;
    for (const KeyedControl& control : controls) {
        const wchar_t letter = MnemonicOf(control.Caption);
        if (letter == 0) {
            return ::testing::AssertionFailure() << "control " << control.Id << " \"" << vt::ToAnsi(control.Caption)
                                                 << "\" has no mnemonic";
        }
        if (!letters.insert(letter).second) {
            return ::testing::AssertionFailure() << "control " << control.Id << " \"" << vt::ToAnsi(control.Caption)
                                                 << "\" repeats the letter of another control";
        }
    }
    if (controls.empty()) return ::testing::AssertionFailure() << "no buttons found";
    return ::testing::AssertionSuccess();
}

// The controls that Tab visits from the focused one, once round.
std::vector<HWND> TabRound(const Wizard& wizard) {
    std::vector<HWND> visited;
    HWND first = FocusOf(wizard);
    if (first == nullptr) return visited;
    visited.push_back(first);
    for (int step = 0; step < 16; ++step) {
        HWND before = FocusOf(wizard);
        PostKey(wizard, VK_TAB);
        if (!vt::WaitUntil([&] { return FocusOf(wizard) != before; }, kWindowMs)) break;
        HWND now = FocusOf(wizard);
        if (now == first) return visited;
        visited.push_back(now);
    }
    visited.clear();  // Tab never came back round
    return visited;
}

// Tab goes down the page, then along the buttons at the bottom.
::testing::AssertionResult GoesTopToBottom(const std::vector<HWND>& round) {
    if (round.size() < 2) return ::testing::AssertionFailure() << "Tab visits " << round.size() << " controls";
    RECT last = {};
    GetWindowRect(round[0], &last);
    for (size_t i = 1; i < round.size(); ++i) {
        RECT at = {};
        GetWindowRect(round[i], &at);
        const bool sameRow = at.top < last.bottom && last.top < at.bottom;
        const bool inOrder = sameRow ? at.left > last.left : at.top >= last.bottom;
        if (!inOrder) {
            return ::testing::AssertionFailure() << "Tab goes from control " << GetDlgCtrlID(round[i - 1]) << " to "
                                                 << GetDlgCtrlID(round[i]) << ", which lies above or to its left";
        }
        last = at;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(InstallWizard, KeyboardReachesEveryControlAndEnterNeverGoesBack) {
    ProductPlaces places(kAll);
    Wizard wizard(PackedInstaller(kAll), kAll.Title);
    ASSERT_NE(wizard.Frame(), nullptr);
    ASSERT_TRUE(wizard.WaitForHeading(WelcomeHeading(kAll)));
    EXPECT_TRUE(EveryControlHasItsOwnLetter(wizard));

    // Alt+N is Next.
    PostMnemonic(wizard, MnemonicOf(CatalogueText(909)));
    ASSERT_TRUE(wizard.WaitForHeading(HeadingOf(kAll, Page::Licence)));
    EXPECT_TRUE(EveryControlHasItsOwnLetter(wizard));
    wizard.Shot(L"install-licence-keys");

    // Enter on the declined licence stays: the greyed Next is the default
    // button, never Back. Alt+A then accepts; the Enter was handled before.
    PostKey(wizard, VK_RETURN);
    PostMnemonic(wizard, MnemonicOf(CatalogueText(1029)));
    ASSERT_TRUE(vt::WaitUntil([&] { return wizard.Checked(kLicenceAccept); }, kWindowMs));
    EXPECT_EQ(wizard.Heading(), HeadingOf(kAll, Page::Licence)) << "Enter did not go back to the welcome page";
    ASSERT_TRUE(vt::WaitUntil([&] { return wizard.Enabled(kNext); }, kWindowMs));
    // Tab runs down the page: the text, the choice, then the buttons.
    SendMessageW(wizard.Frame(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(vt::FindControl(wizard.Frame(), kLicenceText)),
                 TRUE);
    ASSERT_TRUE(vt::WaitUntil([&] { return GetDlgCtrlID(FocusOf(wizard)) == kLicenceText; }, kWindowMs));
    const std::vector<HWND> licenceRound = TabRound(wizard);
    EXPECT_TRUE(GoesTopToBottom(licenceRound));
    // Enter on the accepted licence is Next.
    SendMessageW(wizard.Frame(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(vt::FindControl(wizard.Frame(), kLicenceAccept)),
                 TRUE);
    PostKey(wizard, VK_RETURN);
    ASSERT_TRUE(wizard.WaitForHeading(HeadingOf(kAll, Page::Folder)));
    EXPECT_TRUE(EveryControlHasItsOwnLetter(wizard));

    // Folder page: the field, Browse, then the buttons.
    SendMessageW(wizard.Frame(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(vt::FindControl(wizard.Frame(), kFolderEdit)),
                 TRUE);
    ASSERT_TRUE(vt::WaitUntil([&] { return GetDlgCtrlID(FocusOf(wizard)) == kFolderEdit; }, kWindowMs));
    const std::vector<HWND> folderRound = TabRound(wizard);
    EXPECT_TRUE(GoesTopToBottom(folderRound));
    std::vector<int> ids;
    for (HWND control : folderRound) ids.push_back(GetDlgCtrlID(control));
    EXPECT_EQ(ids, (std::vector<int>{kFolderEdit, kFolderBrowse, kBack, kNext, kCancel}));

    ASSERT_TRUE(MoveTo(wizard, kNext, kAll, Page::AllUsers));
    EXPECT_TRUE(EveryControlHasItsOwnLetter(wizard));
    // Alt+A ticks the all-users box.
    PostMnemonic(wizard, MnemonicOf(Filled(1053, kAll.Name)));
    EXPECT_TRUE(vt::WaitUntil([&] { return wizard.Checked(kAllUsersBox); }, kWindowMs));

    ASSERT_TRUE(MoveTo(wizard, kNext, kAll, Page::StartMenu));
    EXPECT_TRUE(EveryControlHasItsOwnLetter(wizard));
    SendMessageW(wizard.Frame(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(vt::FindControl(wizard.Frame(), kGroupEdit)),
                 TRUE);
    ASSERT_TRUE(vt::WaitUntil([&] { return GetDlgCtrlID(FocusOf(wizard)) == kGroupEdit; }, kWindowMs));
    const std::vector<HWND> menuRound = TabRound(wizard);
    EXPECT_TRUE(GoesTopToBottom(menuRound));
    // Alt+D clears the desktop box.
    PostMnemonic(wizard, MnemonicOf(CatalogueText(1063)));
    EXPECT_TRUE(vt::WaitUntil([&] { return !wizard.Checked(kDesktopBox); }, kWindowMs));

    ASSERT_TRUE(MoveTo(wizard, kNext, kAll, Page::Summary));
    EXPECT_TRUE(EveryControlHasItsOwnLetter(wizard));
    EXPECT_NE(MnemonicOf(CatalogueText(912)), 0) << "Install has a mnemonic";
    wizard.CancelBeforeTheEnd(L"install-box-301-keys");
    EXPECT_EQ(wizard.WaitForExit(), 1);
}

namespace {

// The number in a filled catalogue text, read at the place of its "%d".
long NumberIn(int message, const std::wstring& text) {
    const std::wstring pattern = CatalogueText(message);
    const size_t at = pattern.find(L"%d");
    if (at == std::wstring::npos || text.compare(0, at, pattern, 0, at) != 0) return -1;
    return std::wcstol(text.c_str() + at, nullptr, 10);
}

}  // namespace

// The folder field shows the install folder; a folder typed there is the
// folder the install uses, without the package's folder name after it.
TEST(InstallWizard, FolderPageShowsAndTakesTheRealFolder) {
    const std::wstring typed = L"C:\\Vantor Wizard Tools\\Tally";
    vt::RemoveTree(L"C:\\Vantor Wizard Tools");
    ProductPlaces places(kFinish);
    {
        Wizard wizard(PackedInstaller(kFinish), kFinish.Title);
        ASSERT_NE(wizard.Frame(), nullptr);
        ASSERT_TRUE(MoveTo(wizard, kNext, kFinish, Page::Licence));
        vt::PressButton(wizard.Frame(), kLicenceAccept);
        ASSERT_TRUE(vt::WaitUntil([&] { return wizard.Enabled(kNext); }, kWindowMs));
        ASSERT_TRUE(MoveTo(wizard, kNext, kFinish, Page::Folder));
        EXPECT_EQ(wizard.Text(kFolderEdit), places.Install());
        // Space required and available.
        EXPECT_GE(NumberIn(1039, wizard.Text(kText1 + 4)), 1) << vt::ToAnsi(wizard.Text(kText1 + 4));
        const long available = NumberIn(1040, wizard.Text(kText1 + 5));
        EXPECT_LT(std::labs(available - static_cast<long>(FreeMiB(L"C:\\"))), 500L)
            << vt::ToAnsi(wizard.Text(kText1 + 5));
        wizard.Shot(L"install-folder-space");
        // A folder on no drive has no space to show.
        const wchar_t missing = MissingDriveLetter();
        ASSERT_NE(missing, 0);
        ASSERT_TRUE(vt::SetControlText(wizard.Frame(), kFolderEdit, std::wstring(1, missing) + L":\\Tally"));
        EXPECT_TRUE(vt::WaitUntil([&] { return wizard.Text(kText1 + 5).empty(); }, kWindowMs));

        ASSERT_TRUE(vt::SetControlText(wizard.Frame(), kFolderEdit, typed));
        ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
        EXPECT_EQ(wizard.Answer(kConfirmCaption, IDYES, L"install-box-315-typed").Text, CatalogueText(315));
        ASSERT_TRUE(wizard.WaitForHeading(HeadingOf(kFinish, Page::StartMenu)));
        ASSERT_TRUE(MoveTo(wizard, kNext, kFinish, Page::Summary));
        EXPECT_EQ(wizard.Text(kSummaryFolder), typed);
        // Back on the folder page the field still shows that folder.
        ASSERT_TRUE(MoveTo(wizard, kBack, kFinish, Page::StartMenu));
        ASSERT_TRUE(MoveTo(wizard, kBack, kFinish, Page::Folder));
        EXPECT_EQ(wizard.Text(kFolderEdit), typed);
        ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
        wizard.Answer(kConfirmCaption, IDYES, L"install-box-315-typed-again");
        ASSERT_TRUE(wizard.WaitForHeading(HeadingOf(kFinish, Page::StartMenu)));
        ASSERT_TRUE(MoveTo(wizard, kNext, kFinish, Page::Summary));
        ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
        ASSERT_TRUE(vt::WaitUntil([&] { return wizard.Heading() == CatalogueText(1081); }, kInstallMs));
        vt::PressButton(wizard.Frame(), kRunBox);  // nothing is started in this test
        ASSERT_TRUE(vt::WaitUntil([&] { return !wizard.Checked(kRunBox); }, kWindowMs));
        vt::PressButton(wizard.Frame(), kReadMeBox);
        ASSERT_TRUE(vt::WaitUntil([&] { return !wizard.Checked(kReadMeBox); }, kWindowMs));
        ASSERT_TRUE(vt::PressButton(wizard.Frame(), kCancel));
        EXPECT_EQ(wizard.WaitForExit(), 1);
    }
    EXPECT_TRUE(vt::PathExists(typed + L"\\bin\\ran.cmd")) << "the files went into the typed folder itself";
    EXPECT_FALSE(vt::PathExists(typed + L"\\Vantor Wizard Finish"));
    EXPECT_FALSE(vt::PathExists(typed + L"\\bin\\ran.txt")) << "a cleared box runs nothing";
    vt::RemoveTree(L"C:\\Vantor Wizard Tools");
}

// The finish page of a package that names its main program: the box that
// runs it, the read-me box, Finish alone; both boxes do their work.
TEST(InstallWizard, FinishPageRunsTheProductAndShowsTheReadMe) {
    ProductPlaces places(kFinish);
    Wizard wizard(PackedInstaller(kFinish), kFinish.Title);
    ASSERT_NE(wizard.Frame(), nullptr);
    ASSERT_TRUE(MoveTo(wizard, kNext, kFinish, Page::Licence));
    vt::PressButton(wizard.Frame(), kLicenceAccept);
    ASSERT_TRUE(vt::WaitUntil([&] { return wizard.Enabled(kNext); }, kWindowMs));
    ASSERT_TRUE(MoveTo(wizard, kNext, kFinish, Page::Folder));
    ASSERT_TRUE(MoveTo(wizard, kNext, kFinish, Page::StartMenu));

    // Browse is not offered here: the page neither shows it nor speaks of it.
    EXPECT_FALSE(wizard.Shown(kGroupBrowse));
    EXPECT_EQ(wizard.Text(kText1 + 1), CatalogueText(1066));
    EXPECT_EQ(wizard.Text(kText1 + 1).find(L"Browse"), std::wstring::npos);
    EXPECT_TRUE(wizard.Shown(kGroupEdit) && wizard.Enabled(kGroupEdit));
    EXPECT_TRUE(wizard.Shown(kStartMenuBox) && wizard.Shown(kDesktopBox));
    EXPECT_FALSE(wizard.Shown(kStartUpBox)) << "start-up shortcuts are not offered";
    wizard.Shot(L"install-startmenu-nobrowse");

    ASSERT_TRUE(MoveTo(wizard, kNext, kFinish, Page::Summary));
    ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
    ASSERT_TRUE(vt::WaitUntil([&] { return wizard.Heading() == CatalogueText(1081); }, kInstallMs));
    EXPECT_EQ(wizard.Text(kRunBox), Filled(1085, kFinish.Name));
    EXPECT_TRUE(wizard.Checked(kRunBox));
    EXPECT_TRUE(wizard.Checked(kReadMeBox));
    EXPECT_EQ(wizard.Text(kCancel), CatalogueText(917));
    EXPECT_FALSE(wizard.Shown(kBack));
    EXPECT_FALSE(wizard.Shown(kNext));
    wizard.Shot(L"install-finish-run");
    ASSERT_TRUE(vt::PressButton(wizard.Frame(), kCancel));
    EXPECT_EQ(wizard.WaitForExit(), 1);

    EXPECT_TRUE(vt::WaitUntil([&] { return vt::PathExists(places.Install() + L"\\bin\\ran.txt"); }, kInstallMs))
        << "the main program ran";
    HWND viewer = nullptr;
    ASSERT_TRUE(vt::WaitUntil([&] { return (viewer = ReadMeViewer()) != nullptr; }, kWindowMs))
        << "the viewer shows the read-me under its own name";
    HWND viewerText = FindWindowExW(viewer, nullptr, L"Edit", nullptr);
    EXPECT_EQ(vt::WindowText(viewerText), vt::FromAnsi(vt::ReadFileBytes(FixtureFile(kFinish, L"readme.txt"))));
    PostMessageW(viewer, WM_CLOSE, 0, 0);
    EXPECT_TRUE(vt::WaitUntil([&] { return !IsWindow(viewer); }, kWindowMs));
}

namespace {

const wchar_t kDesktopKey[] = L"Control Panel\\Desktop";

// The screen resolution the wizard's process starts with, for the length
// of a test.
class ScreenDpi {
public:
    explicit ScreenDpi(DWORD dpi) {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr) !=
            ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        DWORD bytes = sizeof(old_);
        hadOld_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&old_), &bytes) ==
                  ERROR_SUCCESS;
        ready_ = RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof(dpi)) ==
                 ERROR_SUCCESS;
    }
    ~ScreenDpi() {
        if (key_ == nullptr) return;
        if (hadOld_) {
            RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_), sizeof(old_));
        } else {
            RegDeleteValueW(key_, L"LogPixels");
        }
        RegCloseKey(key_);
    }
    ScreenDpi(const ScreenDpi&) = delete;
    ScreenDpi& operator=(const ScreenDpi&) = delete;
    bool Ready() const { return ready_; }

private:
    HKEY key_ = nullptr;
    DWORD old_ = 0;
    bool hadOld_ = false;
    bool ready_ = false;
};

// The height in pixels of the ink of a control's text as the screen shows
// it: the rows that hold a dark pixel.
int InkHeight(HWND control) {
    RECT rect = {};
    if (control == nullptr || !GetWindowRect(control, &rect)) return 0;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return 0;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    int first = -1;
    int last = -1;
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
        const uint32_t* pixels = static_cast<const uint32_t*>(bits);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint32_t p = pixels[y * width + x];
                const int light = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
                if (light < 3 * 96) {
                    if (first < 0) first = y;
                    last = y;
                    break;
                }
            }
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return first < 0 ? 0 : last - first + 1;
}

struct TextHeights {
    int Heading = 0;
    int Body = 0;
    int Company = 0;
};

// The welcome page at `dpi`: the heights of the heading, a body line and the
// company text, and its picture.
TextHeights WelcomeAt(DWORD dpi, const std::wstring& shot) {
    TextHeights heights;
    ScreenDpi screen(dpi);
    if (!screen.Ready()) return heights;
    Wizard wizard(PackedInstaller(kAll), kAll.Title);
    if (wizard.Frame() == nullptr || !wizard.WaitForHeading(WelcomeHeading(kAll))) return heights;
    // The page has painted once its three texts can be read off the screen
    // (on a loaded machine the company line may come a moment after the heading).
    vt::WaitUntil(
        [&] {
            return InkHeight(vt::FindControl(wizard.Frame(), kHeading)) > 0 &&
                   InkHeight(vt::FindControl(wizard.Frame(), kText1)) > 0 &&
                   InkHeight(vt::FindControl(wizard.Frame(), kCompany)) > 0;
        },
        kWindowMs);
    heights.Heading = InkHeight(vt::FindControl(wizard.Frame(), kHeading));
    heights.Body = InkHeight(vt::FindControl(wizard.Frame(), kText1));
    heights.Company = InkHeight(vt::FindControl(wizard.Frame(), kCompany));
    wizard.Shot(shot);
    vt::PressButton(wizard.Frame(), kCancel);
    wizard.Answer(kCancelCaption, IDYES, shot + L"-box-301");
    wizard.WaitForExit();
    return heights;
}

}  // namespace

// At 144 dpi the heading and the company text grow with the body text: they
// stay larger than it, as at 96 dpi.
TEST(InstallWizard, HeadingsAndCompanyTextScaleWithTheScreen) {
    ProductPlaces places(kAll);
    const TextHeights normal = WelcomeAt(96, L"install-welcome-96dpi");
    const TextHeights large = WelcomeAt(144, L"install-welcome-144dpi");
    ASSERT_GT(normal.Body, 0);
    ASSERT_GT(large.Body, 0);
    EXPECT_GT(large.Body, normal.Body) << "the screen's resolution changed for the wizard";
    for (const TextHeights* h : {&normal, &large}) {
        EXPECT_GE(h->Heading, h->Body) << "the heading is not smaller than the body text";
        EXPECT_GE(h->Company, h->Body) << "nor is the company text";
    }
    // The heading and the company text grow by as much as the body text.
    EXPECT_GE(large.Heading * normal.Body, normal.Heading * large.Body * 9 / 10)
        << large.Heading << " / " << normal.Heading << " against " << large.Body << " / " << normal.Body;
    EXPECT_GE(large.Company * normal.Body, normal.Company * large.Body * 9 / 10)
        << large.Company << " / " << normal.Company << " against " << large.Body << " / " << normal.Body;
}

// ---------------------------------------------------------------------------
// The default overwrite rule in the wizard: a second install asks for each
// installed file in a box that belongs to the progress dialog; No keeps the
// file.

TEST(InstallWizard, SecondInstallAsksInABoxOfTheProgressDialog) {
    ProductPlaces places(kAsk);
    const std::wstring installed = places.Install() + L"\\app\\main.txt";
    const std::string edited = "Changed on the machine.\r\n";
    for (int install = 1; install <= 2; ++install) {
        SCOPED_TRACE("install " + std::to_string(install));
        Wizard wizard(PackedInstaller(kAsk), kAsk.Title);
        ASSERT_NE(wizard.Frame(), nullptr);
        ASSERT_TRUE(MoveTo(wizard, kNext, kAsk, Page::Summary));
        ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
        if (install == 2) {
            HWND progress =
                vt::WaitForTopWindow(wizard.ProcessId(), kDialogClass, CatalogueText(913).c_str(), kWindowMs);
            ASSERT_NE(progress, nullptr);
            HWND box = vt::WaitForTopWindow(wizard.ProcessId(), kDialogClass, kConfirmCaption, kWindowMs);
            ASSERT_NE(box, nullptr) << "the wizard run asks";
            EXPECT_EQ(GetWindow(box, GW_OWNER), progress) << "the box belongs to the progress dialog";
            EXPECT_EQ(wizard.Answer(kConfirmCaption, IDNO, L"install-box-305").Text, Filled(305, installed));
        }
        ASSERT_TRUE(vt::WaitUntil([&] { return wizard.Heading() == CatalogueText(1081); }, kInstallMs))
            << vt::ToAnsi(wizard.Heading());
        ASSERT_TRUE(vt::PressButton(wizard.Frame(), kCancel));
        EXPECT_EQ(wizard.WaitForExit(), 1);
        if (install == 1) {
            EXPECT_EQ(vt::ReadFileBytes(installed), vt::ReadFileBytes(FixtureFile(kAsk, L"files\\app\\main.txt")));
            ASSERT_TRUE(vt::WriteFileBytes(installed, edited));
        }
    }
    EXPECT_EQ(vt::ReadFileBytes(installed), edited) << "answered No: kept";
    EXPECT_TRUE(LogHas(places.KeptLog(), "Install Transactions FileCopy: [F:S4][" + vt::ToAnsi(installed) + "]"))
        << places.KeptLog();
}

// ---------------------------------------------------------------------------
// The install password: asked before the wizard and before a silent run with
// confirmation, with nothing installed until it matches; anything but the
// right password ends with 1011, and a fully silent run ends so at once.

namespace {

const wchar_t kPasswordProduct[] = L"Vantor Password";
const wchar_t kPasswordGuid[] = L"{6A8C0E2F-4B5D-4E71-9F36-2C4E6A8C0E58}";
const char kPassword[] = "Sesame42";
constexpr int kPasswordEdit = 1001;
constexpr long kPasswordNotGiven = 1011;

// A packed installer (the tool's output) whose configuration asks for
// kPassword at silent level `level`, as the packaging tool stores it.
std::wstring PasswordInstaller(const vt::TempFolder& folder, int level) {
    char stored[kStoredPasswordTextChars];
    const uint8_t salt[kStoredPasswordSaltBytes] = {7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5, 2};
    if (StoredPasswordMake(reinterpret_cast<const uint8_t*>(kPassword), sizeof(kPassword) - 1, salt, sizeof(salt),
                           kStoredPasswordIterations, stored, sizeof(stored)) == 0) {
        return L"";
    }
    std::string ini = "[Vantor-Init]\r\nInstPgmName=" + vt::ToAnsi(kPasswordProduct) +
                      "\r\nInstallGUID=" + vt::ToAnsi(kPasswordGuid) +
                      "\r\nInstOptLogfile=1\r\nInstOsVer=111111111111111111111111\r\nInstFileMode=1\r\nInstFileData=" + stored +
                      "\r\n";
    if (level == 1) ini += "InstOptSilentMode=1\r\n";
    if (level == 2) ini += "InstOptSilentFull=1\r\n";
    ini += "\r\n[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=" + vt::ToAnsi(kPasswordProduct) + "\r\n";
    const std::wstring program = folder / L"password.exe";
    const std::wstring packed = vt::ProgramFolder() + L"\\packed\\option_ask.exe";
    if (!CopyFileW(packed.c_str(), program.c_str(), FALSE) || !vt::ReplaceConfiguration(program, ini)) return L"";
    return program;
}

class PasswordPlaces {
public:
    PasswordPlaces()
        : install_(ProgramFiles() + L"\\" + kPasswordProduct), data_(ProgramFiles() + L"\\QB-Vantor\\" + kPasswordGuid) {
        Clean();
    }
    ~PasswordPlaces() { Clean(); }
    void Clean() const {
        vt::RemoveTree(install_);
        vt::RemoveTree(data_);
    }
    bool Installed() const { return vt::PathExists(install_ + L"\\app\\data.txt"); }
    // The install folder, the product's record and its uninstaller come only
    // with the install.
    bool AnythingInstalled() const {
        return vt::PathExists(install_) || vt::PathExists(data_ + L"\\instcopy.list") ||
               vt::PathExists(data_ + L"\\vtuninst.exe");
    }

private:
    std::wstring install_, data_;
};

// The installer as its own process, killed if a test leaves it running.
class PasswordRun {
public:
    explicit PasswordRun(const std::wstring& program) : process_(vt::StartProcess(program, L"")) {
        if (process_ != nullptr) processId_ = GetProcessId(process_);
    }
    ~PasswordRun() {
        if (process_ == nullptr) return;
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 0xDEAD);
        CloseHandle(process_);
    }
    PasswordRun(const PasswordRun&) = delete;
    PasswordRun& operator=(const PasswordRun&) = delete;
    DWORD ProcessId() const { return processId_; }
    bool Ended() const { return process_ == nullptr || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }
    HWND Dialog() const { return vt::WaitForTopWindow(processId_, kDialogClass, kPasswordProduct, kWindowMs); }
    // Types `password` and presses OK.
    bool Enter(HWND dialog, const char* password) const {
        return vt::SetControlText(dialog, kPasswordEdit, vt::FromAnsi(password)) && vt::PressButton(dialog, IDOK);
    }
    long WaitForExit() const {
        if (process_ == nullptr || WaitForSingleObject(process_, kInstallMs) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<long>(code);
    }

private:
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
};

}  // namespace

// The wizard opens only after the right password; a wrong one (here: other
// letter case) shows message 1008 and the dialog stays.
TEST(InstallPassword, WizardOpensOnlyAfterTheRightPassword) {
    PasswordPlaces places;
    vt::TempFolder folder;
    const std::wstring program = PasswordInstaller(folder, 0);
    ASSERT_FALSE(program.empty());
    PasswordRun run(program);
    HWND dialog = run.Dialog();
    ASSERT_NE(dialog, nullptr) << "the password is asked first";
    EXPECT_EQ(vt::ControlText(dialog, 1051), CatalogueText(1007));
    EXPECT_EQ(vt::WaitForTopWindow(run.ProcessId(), kDialogClass, kDefaultTitle, 0), nullptr) << "no wizard yet";
    vt::SaveWindowPicture(dialog, vt::ScreenshotPath(L"install-password"));

    ASSERT_TRUE(run.Enter(dialog, "sesame42"));
    HWND box = vt::WaitForTopWindow(run.ProcessId(), kDialogClass, kWarningCaption, kWindowMs);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(vt::ControlText(box, kBoxTextId), CatalogueText(1008));
    ASSERT_TRUE(vt::PressButton(box, IDOK));
    ASSERT_TRUE(vt::WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, kWindowMs));
    EXPECT_TRUE(IsWindow(dialog)) << "the dialog stays";
    EXPECT_FALSE(places.AnythingInstalled());

    ASSERT_TRUE(run.Enter(dialog, kPassword));
    HWND frame = vt::WaitForTopWindow(run.ProcessId(), kDialogClass, kDefaultTitle, kWindowMs);
    ASSERT_NE(frame, nullptr) << "the wizard opens";
    EXPECT_FALSE(IsWindow(dialog) && IsWindowVisible(dialog));
    ASSERT_TRUE(vt::PressButton(frame, kCancel));
    HWND question = vt::WaitForTopWindow(run.ProcessId(), kDialogClass, kCancelCaption, kWindowMs);
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(vt::PressButton(question, IDYES));
    EXPECT_EQ(run.WaitForExit(), 1);
    EXPECT_FALSE(places.Installed());
}

struct PasswordCase {
    const char* label;
    int level;              // 0 the wizard, 1 silent with confirmation
    const char* password;   // null: leave the dialog
    UINT leave;             // how: WM_CLOSE, or a press of Cancel
    long exitCode;
};

void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.label; }

class InstallPasswordEnds : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(InstallPasswordEnds, AnythingButTheRightPasswordEndsWith1011) {
    const PasswordCase& c = GetParam();
    PasswordPlaces places;
    vt::TempFolder folder;
    const std::wstring program = PasswordInstaller(folder, c.level);
    ASSERT_FALSE(program.empty());
    PasswordRun run(program);
    HWND dialog = run.Dialog();
    ASSERT_NE(dialog, nullptr);
    if (c.password != nullptr) {
        ASSERT_TRUE(run.Enter(dialog, c.password));
    } else if (c.leave == WM_CLOSE) {
        PostMessageW(dialog, WM_CLOSE, 0, 0);
    } else {
        ASSERT_TRUE(vt::PressButton(dialog, IDCANCEL));
    }
    ASSERT_TRUE(vt::WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, kWindowMs));
    // A silent run with confirmation then asks to start and tells its end.
    std::vector<vt::AnsweredBox> boxes;
    const bool ended = vt::WaitUntil(
        [&] {
            vt::AnswerMessageBoxes(run.ProcessId(), IDYES, &boxes);
            return run.Ended();
        },
        kInstallMs);
    EXPECT_TRUE(ended);
    EXPECT_EQ(run.WaitForExit(), c.exitCode);
    EXPECT_EQ(places.Installed(), c.exitCode == 1);
    if (c.exitCode == kPasswordNotGiven) {
        EXPECT_FALSE(places.AnythingInstalled()) << "nothing installed";
        EXPECT_TRUE(boxes.empty()) << vt::ToAnsi(boxes.empty() ? L"" : boxes[0].text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    InstallPassword, InstallPasswordEnds,
    ::testing::Values(PasswordCase{"WizardCancel", 0, nullptr, 0, kPasswordNotGiven},
                      PasswordCase{"WizardClosed", 0, nullptr, WM_CLOSE, kPasswordNotGiven},
                      PasswordCase{"SilentCancel", 1, nullptr, 0, kPasswordNotGiven},
                      PasswordCase{"SilentRightPasswordInstalls", 1, kPassword, 0, 1}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) { return std::string(info.param.label); });

// Nobody can type a password into a fully silent run: it ends with 1011
// without any window, and the log says why.
TEST(InstallPassword, FullySilentRunEndsWithoutAWindow) {
    PasswordPlaces places;
    vt::TempFolder folder;
    const std::wstring program = PasswordInstaller(folder, 2);
    ASSERT_FALSE(program.empty());
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring logs = std::wstring(temp) + L"Log*.Vantor.Log";
    auto logNames = [&] {
        std::set<std::wstring> names;
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW(logs.c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE) return names;
        do names.insert(entry.cFileName);
        while (FindNextFileW(find, &entry));
        FindClose(find);
        return names;
    };
    const std::set<std::wstring> before = logNames();
    std::vector<std::wstring> windows;
    EXPECT_EQ(vt::RunProcessWatchingWindows(program, L"", &windows, kInstallMs), kPasswordNotGiven);
    EXPECT_TRUE(windows.empty()) << vt::ToAnsi(windows.empty() ? L"" : windows[0]);
    EXPECT_FALSE(places.AnythingInstalled());
    std::string logged;
    for (const std::wstring& name : logNames()) {
        if (before.count(name) != 0) continue;
        logged += vt::ReadFileBytes(std::wstring(temp) + name);
        DeleteFileW((std::wstring(temp) + name).c_str());
    }
    // A run that installs nothing keeps its log in the temporary folder.
    logged += vt::ReadFileBytes(std::wstring(temp) + L"Vantor.Install.01.Log");
    DeleteFileW((std::wstring(temp) + L"Vantor.Install.01.Log").c_str());
    EXPECT_NE(logged.find("Install Password: the package needs its password"), std::string::npos) << logged;
}
// A package that asks before it registers its file type: only Yes registers it.
TEST(InstallWizard, FileTypeIsRegisteredOnlyWhenTheUserSaysYes) {
    const wchar_t kClassesKey[] = L"Software\\Classes\\.vtwiz";
    const wchar_t kProgIdKey[] = L"Software\\Classes\\VantorWizard.Document";
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
        ProductPlaces places(kAssociation);
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, kClassesKey);
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, kProgIdKey);
        {
            Wizard wizard(PackedInstaller(kAssociation), kAssociation.Title);
            ASSERT_NE(wizard.Frame(), nullptr);
            ASSERT_TRUE(MoveTo(wizard, kNext, kAssociation, Page::Summary));
            ASSERT_TRUE(vt::PressButton(wizard.Frame(), kNext));
            const SeenBox box = wizard.Answer(kConfirmCaption, answer, answer == IDYES ? L"install-box-304-yes" : L"install-box-304-no");
            EXPECT_EQ(box.Text, CatalogueText(304));
            ASSERT_TRUE(wizard.WaitForHeading(CatalogueText(1081)));
            ASSERT_TRUE(vt::PressButton(wizard.Frame(), kCancel));
            EXPECT_EQ(wizard.WaitForExit(), 1);
        }
        HKEY key = nullptr;
        const bool registered = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassesKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (key != nullptr) RegCloseKey(key);
        EXPECT_EQ(registered, answer == IDYES);
        EXPECT_EQ(LogHas(places.KeptLog(), "Install Transactions ExtensionSetup: ON"), answer == IDYES) << places.KeptLog();
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, kClassesKey);
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, kProgIdKey);
        vt::RemoveTree(ProgramFiles() + L"\\QB-Vantor\\" + kAssociation.Guid);
    }
}
