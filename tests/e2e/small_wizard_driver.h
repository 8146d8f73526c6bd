// What the wizard tests share: the catalogue texts the wizards show and the
// source tree seen from Windows (also used by the install wizard's tests),
// the places of the sample product, and the program under test as its own
// process with its wizard frame, driven by window messages.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

#include "e2e_support.h"
#include "test_support.h"
#include "window_driver.h"

namespace vt_small {

constexpr DWORD kWindowMs = 30000;
constexpr DWORD kRunMs = 120000;
constexpr DWORD kExitMs = 30000;

const wchar_t kDialogClass[] = L"#32770";
constexpr int kBoxTextId = 0xFFFF;

// Controls of the frame and its pages.
constexpr int kAction = 1031;
constexpr int kBack = 1032;
constexpr int kCancel = 1033;
constexpr int kCompany = 1022;
constexpr int kHeading = 1051;
constexpr int kSubheading = 1052;
constexpr int kText1 = 1053;
constexpr int kText2 = 1054;
constexpr int kText5 = 1057;

// The bundled sample, installed silently by its packed installer.
const wchar_t kHelloGuid[] = L"{6F1C2B3A-8E2D-4B6F-9A11-5C3D2E1F0A77}";
const wchar_t kHelloName[] = L"Hello Vantor";
const wchar_t kHelloValuesKey[] = L"Software\\Vantor Samples\\Hello Vantor";
const wchar_t kUninstallEntries[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

using vt_e2e::ProgramFiles;

inline std::wstring PackedInstaller(const std::wstring& name) {
    return vt::ProgramFolder() + L"\\packed\\" + name + L".exe";
}

inline bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A file of the source tree, seen from Windows (Z: maps the host's root).
using vt_e2e::SourceFile;

// The text of message `number` of the catalogue the packaging tool packs by
// default, "$-$" shown as the installer shows it.
inline std::wstring CatalogueText(int number) {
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
inline std::wstring Filled(int number, const std::wstring& value, long count = 0) {
    std::wstring text = CatalogueText(number);
    size_t at = text.find(L"%s");
    if (at != std::wstring::npos) text.replace(at, 2, value);
    at = text.find(L"%d");
    if (at != std::wstring::npos) text.replace(at, 2, std::to_wstring(count));
    return text;
}

struct SeenBox {
    std::wstring Caption;
    std::wstring Text;
};

// The program under test as its own process, with its wizard frame (the
// process's dialog that has the action button).
class WizardProcess {
public:
    WizardProcess(const std::wstring& program, const std::wstring& arguments) {
        process_ = vt::StartProcess(program, arguments);
        if (process_ != nullptr) processId_ = GetProcessId(process_);
    }
    ~WizardProcess() {
        if (process_ == nullptr) return;
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
            TerminateProcess(process_, 0xDEAD);
            WaitForSingleObject(process_, kExitMs);
        }
        CloseHandle(process_);
    }
    WizardProcess(const WizardProcess&) = delete;
    WizardProcess& operator=(const WizardProcess&) = delete;

    // Waits up to `ms` for the frame; null when none came.
    HWND WaitForFrame(DWORD ms = kWindowMs) {
        vt::WaitUntil(
            [&] {
                HWND window = vt::WaitForTopWindow(processId_, kDialogClass, nullptr, 0);
                if (window != nullptr && GetDlgItem(window, kAction) != nullptr) frame_ = window;
                return frame_ != nullptr;
            },
            ms);
        return frame_;
    }

    HWND Frame() const { return frame_; }
    bool Running() const { return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    std::wstring Text(int id) const { return vt::ControlText(frame_, id); }
    bool Enabled(int id) const { return vt::IsControlEnabled(frame_, id); }
    bool Press(int id) const { return vt::PressButton(frame_, id); }
    bool WaitForText(int id, const std::wstring& text, DWORD ms = kRunMs) const {
        return vt::WaitUntil([&] { return Text(id) == text; }, ms);
    }
    void Shot(const std::wstring& name) const { vt::SaveWindowPicture(frame_, vt::ScreenshotPath(name)); }

    // Waits for the message box captioned `caption`, takes its picture as
    // `shot` (none when empty), answers it with `button` and waits until it
    // has gone.
    SeenBox Answer(const wchar_t* caption, int button, const std::wstring& shot) const {
        SeenBox seen;
        HWND box = vt::WaitForTopWindow(processId_, kDialogClass, caption, kRunMs);
        if (box == nullptr) return seen;
        seen.Caption = vt::WindowText(box);
        seen.Text = vt::ControlText(box, kBoxTextId);
        if (!shot.empty()) vt::SaveWindowPicture(box, vt::ScreenshotPath(shot));
        vt::PressButton(box, button);
        vt::WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, kWindowMs);
        return seen;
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

// Removes the shortcuts a product named `name` may have left in the prefix:
// its group folder in both programs menus and "<name>.lnk" in the programs,
// desktop and start-up folders of the user and of all users.
inline void RemoveProductShortcuts(const std::wstring& name) {
    for (int id : {CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS, CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY,
                   CSIDL_STARTUP, CSIDL_COMMON_STARTUP}) {
        wchar_t path[MAX_PATH];
        if (FAILED(SHGetFolderPathW(nullptr, id, nullptr, 0, path))) continue;
        if (id == CSIDL_PROGRAMS || id == CSIDL_COMMON_PROGRAMS) vt::RemoveTree(std::wstring(path) + L"\\" + name);
        DeleteFileW((std::wstring(path) + L"\\" + name + L".lnk").c_str());   // absent is fine
    }
}

// Where the sample's install puts things, cleared before and after a test.
class SamplePlaces {
public:
    SamplePlaces(const std::wstring& guid, const std::wstring& folder)
        : guid_(guid), install_(ProgramFiles() + L"\\" + folder), data_(ProgramFiles() + L"\\QB-Vantor\\" + guid) {}
    void Clean() const {
        vt::RemoveTree(install_);
        vt::RemoveTree(data_);
        RemoveProductShortcuts(kHelloName);
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            RegDeleteKeyW(root, kHelloValuesKey);              // absent is fine
            RegDeleteKeyW(root, L"Software\\Vantor Samples");
        }
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, Entry().c_str());
    }
    std::wstring Entry() const { return kUninstallEntries + guid_; }
    const std::wstring& Install() const { return install_; }
    const std::wstring& Data() const { return data_; }
    std::wstring Uninstaller() const { return data_ + L"\\vtuninst.exe"; }

private:
    std::wstring guid_, install_, data_;
};

}  // namespace vt_small
