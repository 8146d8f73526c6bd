/*
 * Runs two modal dialogs, one that asks for an edition and one that is shown while the switch
 * runs. The first ends with the value of the checked option. The second starts a worker thread as
 * it opens; the worker stores its code in a record shared with the caller and posts it to the
 * dialog, which ends with 1 or 2. That record lives on the caller's stack, so the caller waits for
 * the thread before it returns. Without a dialog the same switch runs on the calling thread.
 */
#include "wizard/bitness_dialogs.h"

#include <cwchar>

#include "base/message_box.h"
#include "base/message_catalog.h"
#include "base/window_controls.h"
#include "checks/bitness.h"
#include "checks/bitness_switch.h"

namespace {

constexpr int kChangeTemplate = 184;
constexpr int kSelectTemplate = 185;
constexpr int kTextId = 1051;
constexpr int kWaitTextId = 1052;
constexpr int kOption32Id = 1001;
constexpr int kOption64Id = 1002;
constexpr int kOptionBothId = 1003;
const wchar_t kSwitchFailedFormat[] = L"Switching module has failed to start %d.";
// The worker's report: a message of its own, not WM_COMMAND, where Enter
// would arrive as IDOK, the same number as success.
constexpr UINT kSwitchReport = WM_APP + 1;

void CentreOnDesktop(HWND dialog) {
    RECT own;
    RECT desktop;
    GetWindowRect(dialog, &own);
    GetWindowRect(GetDesktopWindow(), &desktop);
    // Half of the spare width goes on each side: a desktop from 0 to 1920 and a dialog 400 wide
    // give x = 760.
    const int x = desktop.left + ((desktop.right - desktop.left) - (own.right - own.left)) / 2;
    const int y = desktop.top + ((desktop.bottom - desktop.top) - (own.bottom - own.top)) / 2;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Neither dialog closes from its system menu.
void DisableClose(HWND dialog) {
    // FALSE asks for this window's own copy of the system menu, so greying Close affects no other
    // window.
    HMENU menu = GetSystemMenu(dialog, FALSE);
    if (menu != nullptr) EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
}

void SetMessage(HWND dialog, int control, int number) {
    wchar_t text[kMessageChars];
    SetDlgItemTextW(dialog, control, MessageText(number, text, kMessageChars));
}

INT_PTR CALLBACK SelectDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        SetMessage(dialog, kTextId, kMsgSelectText);
        SetMessage(dialog, kOption32Id, kMsgSelect32Bit);
        SetMessage(dialog, kOption64Id, kMsgSelect64Bit);
        SetMessage(dialog, kOptionBothId, kMsgSelectBoth);
        // The three option ids must stay consecutive: this call clears the whole range 1001 to
        // 1003 before it checks 1001.
        CheckRadioButton(dialog, kOption32Id, kOptionBothId, kOption32Id);
        DisableClose(dialog);
        CentreOnDesktop(dialog);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            // The 32-bit option needs no test of its own, as it is the answer unless one of the
            // other two is checked.
            INT_PTR answer = kChoose32;
            if (IsDlgButtonChecked(dialog, kOption64Id) == BST_CHECKED) answer = kChoose64;
            if (IsDlgButtonChecked(dialog, kOptionBothId) == BST_CHECKED) answer = kChooseBoth;
            EndDialog(dialog, answer);
            return TRUE;
        }
        break;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of wParam itself, so they are masked off before the
        // comparison. TRUE keeps the default close handling from running.
        if ((wParam & 0xFFF0) == SC_CLOSE) return TRUE;
        break;
    default:
        break;
    }
    return FALSE;
}

// The worker's thread: its result goes to the dialog as a command and ends
// the thread.
struct SwitchWork {
    InstallerState* State;
    HWND Dialog;
    // Written by the worker before it posts its report, and read by the caller only after the
    // thread has ended.
    int32_t Code;
    DWORD ChildExitCode;
};

DWORD WINAPI SwitchThread(void* argument) {
    SwitchWork* work = static_cast<SwitchWork*>(argument);
    // The dialog is on the screen before the first step.
    Sleep(500);
    work->Code = BitnessSwitchRun(work->State, &work->ChildExitCode);
    // Posting does not wait for the dialog, so the worker can finish while a failure message is
    // still open.
    PostMessageW(work->Dialog, kSwitchReport, static_cast<WPARAM>(work->Code), 0);
    return static_cast<DWORD>(work->Code);
}

void TellFailure(const InstallerState* state, HWND owner, int32_t code) {
    wchar_t text[64];
    // The number shown counts from kSwitchCodeBase: a code of base + 3 is told as 3.
    _snwprintf(text, sizeof(text) / sizeof(text[0]), kSwitchFailedFormat, static_cast<int>(code - kSwitchCodeBase));
    // _snwprintf writes no terminator when the text fills the buffer, so the last character is set
    // by hand.
    text[sizeof(text) / sizeof(text[0]) - 1] = L'\0';
    MessageBoxError(state, owner, text, kErrorCaption, MB_OK | MB_ICONEXCLAMATION);
}

struct ChangeDialog {
    SwitchWork Work;
    HANDLE Thread;
};

INT_PTR CALLBACK ChangeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    ChangeDialog* run = reinterpret_cast<ChangeDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        run = reinterpret_cast<ChangeDialog*>(lParam);
        // Later messages find the record through this slot; those that arrive before WM_INITDIALOG
        // read null from it.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        SetMessage(dialog, kTextId, kMsgSwitchText);
        SetMessage(dialog, kWaitTextId, kMsgSwitchWait);
        DisableClose(dialog);
        CentreOnDesktop(dialog);
        // Must be set before the thread starts, because the worker posts its report to this
        // window.
        run->Work.Dialog = dialog;
        DWORD threadId = 0;
        run->Thread = CreateThread(nullptr, 0, SwitchThread, &run->Work, 0, &threadId);
        // A thread that could not start is reported through the worker's own message, so one
        // handler ends the dialog in both cases.
        if (run->Thread == nullptr) PostMessageW(dialog, kSwitchReport, kSwitchThreadFailed, 0);
        return TRUE;
    }
    case WM_COMMAND:
        return TRUE;   // Cancel and Enter do not end it
    case kSwitchReport: {
        const int32_t code = static_cast<int32_t>(wParam);
        if (code == kSwitchDone) {
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (code >= kSwitchThreadFailed && code <= kSwitchEventTestFailed) {
            TellFailure(&g_Installer, dialog, code);
            EndDialog(dialog, 2);
            return TRUE;
        }
        return TRUE;
    }
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) return TRUE;
        break;
    default:
        break;
    }
    return FALSE;
}

}  // namespace

int32_t BitnessSelectDialogRun(InstallerState* state) {
    WindowControlsPrepare();
    const INT_PTR answer =
        DialogBoxParamW(state->Instance, MAKEINTRESOURCEW(kSelectTemplate), nullptr, SelectDialogProc, 0);
    // A dialog that could not be shown gives 0 or -1, which falls outside the range and becomes
    // the 32-bit choice.
    return answer >= kChoose32 && answer <= kChooseBoth ? static_cast<int32_t>(answer) : kChoose32;
}

int32_t BitnessChangeDialogRun(InstallerState* state) {
    ChangeDialog run = {{state, nullptr, 0, 0}, nullptr};
    if (!RunIsUnattended(state)) {
        WindowControlsPrepare();
        const INT_PTR ended =
            DialogBoxParamW(state->Instance, MAKEINTRESOURCEW(kChangeTemplate), nullptr, ChangeDialogProc,
                            reinterpret_cast<LPARAM>(&run));
        if (run.Thread != nullptr) {
            // The worker has posted its end; it only returns from here.
            WaitForSingleObject(run.Thread, INFINITE);
            CloseHandle(run.Thread);
        }
        // DialogBoxParamW itself fails with 0 or -1, so 1 and 2 come only from the dialog's own
        // EndDialog calls.
        if (ended == 1 || ended == 2) return static_cast<int32_t>(ended);
        // The handle is closed by now; its value only tells that the worker ran, so that the
        // switch is not run a second time.
        if (run.Thread != nullptr) {
            // The dialog could not be shown after the worker ran: its result stands.
            if (run.Work.Code != kSwitchDone) TellFailure(state, nullptr, run.Work.Code);
            return run.Work.Code == kSwitchDone ? 1 : 2;
        }
    }
    // Nobody to show the dialog to, or it cannot be made: the worker alone.
    run.Work.Code = BitnessSwitchRun(state, &run.Work.ChildExitCode);
    if (run.Work.Code != kSwitchDone) TellFailure(state, nullptr, run.Work.Code);
    return run.Work.Code == kSwitchDone ? 1 : 2;
}
