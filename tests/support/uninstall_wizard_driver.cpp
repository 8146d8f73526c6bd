// Runs an installed product's uninstaller through its wizard as a user
// would: starts it with "-UnInstall/" and the product GUID, waits for the
// wizard, presses the action button, waits for the finish page, presses the
// action button again and waits for the program's end. It tells on its
// output what the wizard showed and which message boxes came up (a restart
// question is answered No: a restart would end every program of the Wine
// prefix). The exit code is the uninstaller's, or 100 + a reason the run
// could not be driven (101 it did not start, 102 no wizard, 103 no finish
// page, 104 it did not end).
//
//   uninstall_wizard_driver.exe UNINSTALLER GUID
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "window_driver.h"

namespace {

constexpr DWORD kWindowMs = 60000;
constexpr DWORD kRunMs = 300000;
constexpr DWORD kPollMs = 50;
constexpr int kAction = 1031;
constexpr int kCancel = 1033;
constexpr int kHeading = 1051;
constexpr int kText1 = 1053;
constexpr int kBoxTextId = 0xFFFF;
const wchar_t kDialogClass[] = L"#32770";

struct BoxSearch {
    DWORD processId;
    std::vector<HWND> boxes;
};

// Message boxes are the process's dialogs that carry a box's text control.
BOOL CALLBACK CollectBox(HWND window, LPARAM context) {
    BoxSearch* search = reinterpret_cast<BoxSearch*>(context);
    DWORD owner = 0;
    wchar_t className[16] = L"";
    GetWindowThreadProcessId(window, &owner);
    GetClassNameW(window, className, 16);
    if (owner == search->processId && IsWindowVisible(window) && lstrcmpW(className, kDialogClass) == 0 &&
        GetDlgItem(window, kBoxTextId) != nullptr) {
        search->boxes.push_back(window);
    }
    return TRUE;
}

void Say(const std::wstring& what, const std::wstring& text) {
    std::printf("   %s: %s\n", vt::ToAnsi(what).c_str(), vt::ToAnsi(text).c_str());
    std::fflush(stdout);
}

// Tells and answers the message boxes open now: No where there is one, else OK.
void AnswerBoxes(DWORD processId) {
    BoxSearch search = {processId, {}};
    EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&search));
    for (HWND box : search.boxes) {
        Say(L"box \"" + vt::WindowText(box) + L"\"", vt::ControlText(box, kBoxTextId));
        vt::PressButton(box, GetDlgItem(box, IDNO) != nullptr ? IDNO : IDOK);
        vt::WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, kWindowMs);
    }
}

// Waits for `condition`, answering boxes meanwhile.
bool WaitAnswering(DWORD processId, HANDLE process, const std::function<bool()>& condition, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        if (condition()) return true;
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return condition();
        AnswerBoxes(processId);
        Sleep(kPollMs);
    }
    return false;
}

int Drive(HANDLE process) {
    const DWORD processId = GetProcessId(process);
    HWND frame = nullptr;
    auto findFrame = [&] {
        HWND window = vt::WaitForTopWindow(processId, kDialogClass, nullptr, 0);
        if (window != nullptr && GetDlgItem(window, kAction) != nullptr) frame = window;
        return frame != nullptr;
    };
    if (!WaitAnswering(processId, process, findFrame, kWindowMs)) return 102;
    Say(L"wizard \"" + vt::WindowText(frame) + L"\"", vt::ControlText(frame, kHeading));
    vt::PressButton(frame, kAction);

    // The run is over when Cancel has gone grey and the finish page shows.
    auto finished = [&] { return !vt::IsControlEnabled(frame, kCancel) && vt::IsControlEnabled(frame, kAction); };
    if (!WaitAnswering(processId, process, finished, kRunMs)) return 103;
    Say(L"finish page", vt::ControlText(frame, kHeading) + L" - " + vt::ControlText(frame, kText1));
    Say(L"action button", vt::ControlText(frame, kAction));
    vt::PressButton(frame, kAction);

    auto ended = [&] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; };
    if (!WaitAnswering(processId, process, ended, kWindowMs)) return 104;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: uninstall_wizard_driver UNINSTALLER GUID\n");
        return 100;
    }
    HANDLE process = vt::StartProcess(argv[1], std::wstring(L"-UnInstall/") + argv[2]);
    if (process == nullptr) return 101;
    const int result = Drive(process);
    if (result > 100 && WaitForSingleObject(process, 0) != WAIT_OBJECT_0) TerminateProcess(process, 0xDEAD);
    CloseHandle(process);
    std::printf("   result %d\n", result);
    return result;
}
