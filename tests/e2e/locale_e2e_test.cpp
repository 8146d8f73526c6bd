// The language variants of a real packed installer: run with the Japanese
// user locale (the test is registered a second time under code page 932) it
// takes the Japanese variant, its catalogue (stored compressed), licence and
// payload file; with any other locale the English default. The layout
// preview shows a catalogue from outside the package. Pictures of the pages
// go to the screenshots folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"
#include "package_edit.h"
#include "test_support.h"
#include "window_driver.h"

namespace {

constexpr DWORD kWindowMs = 30000;
constexpr DWORD kRunMs = 120000;
constexpr int kNext = 1031;
constexpr int kCancel = 1033;
constexpr int kLicenceText = 1101;
const wchar_t kFolder[] = L"Vantor Locale";
const wchar_t kGuid[] = L"{5C0E2B7A-8D41-4F3B-A6E9-2B7D01C4E5A4}";

bool UserIsJapanese() { return PRIMARYLANGID(GetUserDefaultLangID()) == LANG_JAPANESE; }

std::wstring Packed() { return vt::ProgramFolder() + L"\\packed\\locale_variant.exe"; }

std::wstring FromUtf8(const std::string& text) {
    const int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], chars);
    return wide;
}

// The package's own file, as written (UTF-8).
std::wstring FixtureText(const std::wstring& relative) {
    return FromUtf8(vt::ReadFileBytes(vt_e2e::SourceFile(L"tests/fixtures/packages/locale_variant/" + relative)));
}

// The catalogue line `number` of a UTF-8 catalogue of the source tree.
std::wstring CatalogueLine(const std::wstring& catalogue, const char* number) {
    const std::string text = vt::ReadFileBytes(vt_e2e::SourceFile(catalogue));
    const size_t at = text.find(std::string("\n") + number + " ");
    if (at == std::string::npos) return L"";
    const size_t start = at + 6;
    const size_t end = text.find_first_of("\r\n", start);
    return FromUtf8(text.substr(start, end - start));
}

class Places {
public:
    Places() { Clean(); }
    ~Places() { Clean(); }
    void Clean() const {
        vt::RemoveTree(Folder());
        vt::RemoveTree(vt_e2e::ProgramFiles() + L"\\QB-Vantor\\" + kGuid);
    }
    std::wstring Folder() const { return vt_e2e::ProgramFiles() + L"\\" + kFolder; }
};

// Leaves the wizard of a process through Cancel and Yes, as a user would,
// so that the run removes its work files; ends it only when that fails.
struct Process {
    HANDLE Handle = nullptr;
    HWND Frame = nullptr;
    ~Process() {
        if (Handle == nullptr) return;
        if (Frame != nullptr && WaitForSingleObject(Handle, 0) != WAIT_OBJECT_0) {
            vt::PressButton(Frame, kCancel);
            const DWORD id = GetProcessId(Handle);
            for (int i = 0; i < 100 && WaitForSingleObject(Handle, 100) != WAIT_OBJECT_0; ++i) {
                HWND box = vt::WaitForTopWindow(id, L"#32770", L"Setup Wizard", 0);
                if (box != nullptr) vt::PressButton(box, IDYES);
                if (box == nullptr && IsWindow(Frame)) vt::PressButton(Frame, kCancel);
            }
        }
        if (WaitForSingleObject(Handle, 0) != WAIT_OBJECT_0) {
            TerminateProcess(Handle, 0xDEAD);
            WaitForSingleObject(Handle, kWindowMs);
        }
        CloseHandle(Handle);
    }
};

TEST(LocaleVariant, TheUsersLanguageGivesItsTextsAndFiles) {
    Places places;
    const bool japanese = UserIsJapanese();
    const std::wstring tag = japanese ? L"ja" : L"en";
    {
        Process run;
        run.Handle = vt::StartProcess(Packed(), L"");
        ASSERT_NE(run.Handle, nullptr);
        HWND frame = vt::WaitForTopWindow(GetProcessId(run.Handle), L"#32770", nullptr, kWindowMs);
        ASSERT_NE(frame, nullptr) << "the wizard opens";
        run.Frame = frame;
        const std::wstring next = japanese ? CatalogueLine(L"tools/pack/catalog/ja.utf8.txt", "0909")
                                           : CatalogueLine(L"tools/pack/catalog/en.txt", "0909");
        ASSERT_FALSE(next.empty());
        EXPECT_TRUE(vt::WaitUntil([&] { return vt::ControlText(frame, kNext) == next; }, kWindowMs))
            << "the variant's catalogue: " << vt::ToAnsi(vt::ControlText(frame, kNext));
        vt::SaveWindowPicture(frame, vt::ScreenshotPath(L"locale-welcome-" + tag));
        ASSERT_TRUE(vt::PressButton(frame, kNext));
        const std::wstring licence = FixtureText(japanese ? L"locale/2/licence.txt" : L"licence.txt");
        EXPECT_TRUE(vt::WaitUntil([&] { return vt::ControlText(frame, kLicenceText) == licence; }, kWindowMs))
            << "the variant's licence: " << vt::ToAnsi(vt::ControlText(frame, kLicenceText));
        vt::SaveWindowPicture(frame, vt::ScreenshotPath(L"locale-licence-" + tag));
    }

    // The payload's file of the language, in a silent run of the same package.
    vt::TempFolder folder;
    const std::wstring silent = folder / L"locale_silent.exe";
    std::string ini = vt::ReadFileBytes(vt_e2e::SourceFile(L"tests/fixtures/packages/locale_variant/Setup.ini"));
    ini.replace(ini.find("LocaleInstall=1"), 15, "LocaleInstall=1\r\nInstOptSilentFull=1");
    ASSERT_TRUE(CopyFileW(Packed().c_str(), silent.c_str(), FALSE));
    ASSERT_TRUE(vt::ReplaceConfiguration(silent, ini));
    ASSERT_EQ(vt::RunProcess(silent, L"", kRunMs), 1);
    EXPECT_EQ(FromUtf8(vt::ReadFileBytes(places.Folder() + L"\\help.txt")),
              FixtureText(japanese ? L"files/ja/help.txt" : L"files/help.txt"));
    EXPECT_EQ(vt::PathExists(places.Folder() + L"\\ja\\help.txt"), !japanese)
        << "the moved file is gone from its own place";
}

// "LOCALET-LAYOUT" with a catalogue from outside: the preview's texts come
// from that file.
TEST(LocaleVariant, LayoutPreviewShowsTheOutsideCatalogue) {
    Places places;
    vt::TempFolder folder;
    std::string catalogue = vt::ReadFileBytes(vt_e2e::SourceFile(L"tools/pack/catalog/en.txt"));
    const size_t at = catalogue.find("\n0909 ");
    ASSERT_NE(at, std::string::npos);
    catalogue.replace(at + 6, catalogue.find_first_of("\r\n", at + 6) - (at + 6), "Onwards >");
    const std::wstring path = folder / L"outside.txt";
    ASSERT_TRUE(vt::WriteFileBytes(path, catalogue));
    Process run;
    run.Handle = vt::StartProcess(Packed(), L"LOCALET-LAYOUT \"" + path + L"\"");
    ASSERT_NE(run.Handle, nullptr);
    HWND frame = vt::WaitForTopWindow(GetProcessId(run.Handle), L"#32770", nullptr, kWindowMs);
    ASSERT_NE(frame, nullptr);
    run.Frame = frame;
    EXPECT_TRUE(vt::WaitUntil([&] { return vt::ControlText(frame, kNext) == L"Onwards >"; }, kWindowMs))
        << vt::ToAnsi(vt::ControlText(frame, kNext));
    vt::SaveWindowPicture(frame, vt::ScreenshotPath(L"locale-layout-outside-catalogue"));
    EXPECT_FALSE(vt::PathExists(places.Folder() + L"\\help.txt")) << "a preview installs nothing";
}

}  // namespace
