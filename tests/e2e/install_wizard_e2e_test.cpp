// The install wizard of packed fixture installers, run as their own process
// under the X server and driven from here by window messages, as a user
// would: the pages and their order for the package keys, the folder checks,
// the summary, the progress dialog, the finish page after success, failure
// and cancel, the read-me viewer and the web address. A picture of every
// page and box goes to the build tree's screenshots folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "parameter_slots.h"
#include "test_support.h"
#include "window_driver.h"

namespace {

constexpr DWORD kWindowMs = 30000;
constexpr DWORD kInstallMs = 120000;
constexpr DWORD kExitMs = 30000;
constexpr DWORD kHoldMs = 120000;

const wchar_t kDialogClass[] = L"#32770";
constexpr int kBoxTextId = 0xFFFF;
const wchar_t kDefaultTitle[] = L"Vantor Utility Ver 2.09";
const wchar_t kConfirmCaption[] = L"Confirm-Message";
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
const Product kCancelled = {L"wizard_cancel", L"Vantor Wizard Cancel", L"{8A0C2E4F-6B7D-4F13-9E25-1B3D5F7A9C48}",
                            L"Vantor Wizard Cancel", kDefaultTitle};

std::wstring ProgramFiles() {
    wchar_t path[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path);
    return path;
}

std::wstring TempFolder() {
    wchar_t path[MAX_PATH];
    wchar_t longPath[MAX_PATH];
    GetTempPathW(MAX_PATH, path);
    DWORD chars = GetLongPathNameW(path, longPath, MAX_PATH);
    return chars > 0 && chars < MAX_PATH ? longPath : path;
}

// A file of the source tree, seen from Windows (Z: maps the host's root).
std::wstring SourceFile(const std::wstring& relative) {
    std::wstring unix = vt::FromAnsi(VANTOR_SOURCE_DIR) + L"/" + relative;
    for (wchar_t& c : unix) if (c == L'/') c = L'\\';
    return L"Z:" + unix;
}

std::wstring FixtureFile(const Product& product, const std::wstring& relative) {
    return SourceFile(L"tests/fixtures/packages/" + std::wstring(product.Fixture) + L"/" + relative);
}

std::wstring PackedInstaller(const Product& product) {
    return vt::ProgramFolder() + L"\\packed\\" + product.Fixture + L".exe";
}

// The text of message `number` of the catalogue the packaging tool packs by
// default, "$-$" shown as the installer shows it.
std::wstring CatalogueText(int number) {
    const std::string catalogue = vt::ReadFileBytes(SourceFile(L"tools/pack/catalog/en.txt"));
    char key[8];
    _snprintf(key, sizeof(key), "%04d ", number);
    key[sizeof(key) - 1] = '\0';
    size_t at = catalogue.compare(0, 5, key) == 0 ? 0 : catalogue.find(std::string("\n") + key);
    if (at == std::string::npos) return L"";
    at = catalogue.find(key, at) + 5;
    const size_t end = catalogue.find_first_of("\r\n", at);
    std::string text = catalogue.substr(at, end == std::string::npos ? std::string::npos : end - at);
    for (size_t mark = text.find("$-$"); mark != std::string::npos; mark = text.find("$-$", mark)) {
        text.replace(mark, 3, " \r\n");
    }
    return vt::FromAnsi(text);
}

// A catalogue text with its "%s" and "%d" filled in.
std::wstring Filled(int number, const std::wstring& value, long count = 0) {
    std::wstring text = CatalogueText(number);
    size_t at = text.find(L"%s");
    if (at != std::wstring::npos) text.replace(at, 2, value);
    at = text.find(L"%d");
    if (at != std::wstring::npos) text.replace(at, 2, std::to_wstring(count));
    return text;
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
[[maybe_unused]] wchar_t MissingDriveLetter() {
    const DWORD drives = GetLogicalDrives();
    for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter) {
        if ((drives & (1u << (letter - L'A'))) == 0) return letter;
    }
    return 0;
}

// Where an install of a product puts things; removed before and after a test.
class ProductPlaces {
public:
    explicit ProductPlaces(const Product& product)
        : install_(ProgramFiles() + L"\\" + product.Folder), data_(ProgramFiles() + L"\\QB-Vantor\\" + product.Guid),
          expand_(TempFolder() + product.Guid) {
        Clean();
    }
    ~ProductPlaces() { Clean(); }
    void Clean() const {
        vt::RemoveTree(install_);
        vt::RemoveTree(data_);
        vt::RemoveTree(expand_);
        vt::RemoveTree(expand_ + L".back");
        DeleteFileW((expand_ + L".list1").c_str());
        DeleteFileW((expand_ + L".list2").c_str());
    }
    const std::wstring& Install() const { return install_; }
    const std::wstring& Expand() const { return expand_; }
    std::string KeptLog() const { return vt::ReadFileBytes(install_ + L"\\" + kKeptLog); }

private:
    std::wstring install_, data_, expand_;
};

struct SeenBox {
    std::wstring Caption;
    std::wstring Text;
};

// The installer as its own process, with its wizard.
class Wizard {
public:
    Wizard(const std::wstring& program, const std::wstring& title) {
        process_ = vt::StartProcess(program, L"");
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
    if (!IsWindowVisible(window) || vt::WindowText(window).find(L"Rme1.txt") == std::wstring::npos) return TRUE;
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

    // Folder: the package's folder.
    ASSERT_TRUE(MoveTo(wizard, kNext, kAll, Page::Folder));
    EXPECT_EQ(wizard.Text(kFolderEdit), ProgramFiles());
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
    const SeenBox groupBox = wizard.Answer(kConfirmCaption, IDOK, L"install-box-group-312");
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
    // What the dialog showed comes from the transaction's steps, in their order.
    const std::vector<std::wstring> known = {CatalogueText(319), CatalogueText(321), CatalogueText(323),
                                             CatalogueText(324), CatalogueText(325), CatalogueText(326)};
    size_t last = 0;
    for (const std::wstring& line : lines) {
        auto found = std::find(known.begin(), known.end(), line);
        ASSERT_NE(found, known.end()) << Joined(lines);
        EXPECT_GE(static_cast<size_t>(found - known.begin()), last) << Joined(lines);
        last = static_cast<size_t>(found - known.begin());
    }

    ASSERT_TRUE(wizard.WaitForHeading(CatalogueText(1081)));
    EXPECT_EQ(wizard.Text(kText1), Filled(330, product));
    EXPECT_FALSE(wizard.Enabled(kBack));
    EXPECT_FALSE(wizard.Enabled(kNext));
    EXPECT_EQ(wizard.Text(kCancel), CatalogueText(903));
    EXPECT_TRUE(wizard.Checked(kReadMeBox)) << "InstReadMeCall ticks the read-me box";
    EXPECT_TRUE(wizard.Enabled(kReadMeBox));
    wizard.Shot(L"install-finish");

    // Finish with the read-me box ticked: the viewer shows the read-me text.
    ASSERT_TRUE(vt::PressButton(wizard.Frame(), kCancel));
    EXPECT_EQ(wizard.WaitForExit(), 1);
    HWND viewer = nullptr;
    ASSERT_TRUE(vt::WaitUntil([&] { return (viewer = ReadMeViewer()) != nullptr; }, kWindowMs))
        << "a viewer window shows the read-me work file";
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
