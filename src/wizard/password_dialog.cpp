/*
 * Asks for the package password in a modal dialog and compares it with the stored form.
 * PasswordDialogRun hands the stored form to the dialog procedure, which keeps the pointer in the
 * dialog's user slot and gives it to the comparison at each OK. The dialog ends only on a match or
 * on Cancel, so a refusal just leads to another try. The stored form has to stay valid until the
 * call returns.
 */
#include "wizard/password_dialog.h"

#include "base/installer_state.h"
#include "base/message_catalog.h"
#include "base/window_controls.h"
#include "format/stored_password.h"

#include <cstring>

namespace {

constexpr int kPasswordTemplate = 183;
constexpr int kPasswordEditId = 1001;
constexpr int kTextId = 1051;
constexpr int kRetryTextId = 1052;
// The typed text as single-byte text: room for a double-byte character in
// every place the edit allows, and the closing zero.
constexpr int kTypedBytes = 23;

typedef HANDLE(WINAPI* AssociateContextFunction)(HWND, HANDLE);

// Typing goes straight into the edit, never through an input-method window
// that would show it. Without imm32.dll in the process there is no input
// method to detach.
void DetachInputMethod(HWND edit) {
    // This finds the library only if the process has it loaded already and adds no reference, so
    // there is nothing to free afterwards.
    HMODULE imm = GetModuleHandleW(L"imm32.dll");
    if (imm == nullptr) return;
    FARPROC associate = GetProcAddress(imm, "ImmAssociateContext");
    if (associate == nullptr) return;
    reinterpret_cast<AssociateContextFunction>(reinterpret_cast<void*>(associate))(edit, nullptr);
}

void CentreOnDesktop(HWND dialog) {
    RECT own;
    RECT desktop;
    GetWindowRect(dialog, &own);
    GetWindowRect(GetDesktopWindow(), &desktop);
    // Half of the space left over goes on each side: a desktop 1920 wide and a dialog 400 wide
    // give (1920 - 400) / 2 = 760.
    const int x = desktop.left + ((desktop.right - desktop.left) - (own.right - own.left)) / 2;
    const int y = desktop.top + ((desktop.bottom - desktop.top) - (own.bottom - own.top)) / 2;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DialogOpen(HWND dialog, const InstallerState* state) {
    wchar_t text[kMessageChars];
    HWND edit = GetDlgItem(dialog, kPasswordEditId);
    DetachInputMethod(edit);
    SendMessageW(edit, EM_LIMITTEXT, kPasswordMaxChars, 0);
    // One buffer serves all four texts, because each control takes its own copy before the call
    // returns.
    SetDlgItemTextW(dialog, kTextId, MessageText(kMsgPasswordText, text, kMessageChars));
    SetDlgItemTextW(dialog, kRetryTextId, MessageText(kMsgPasswordRetry, text, kMessageChars));
    SetDlgItemTextW(dialog, IDOK, MessageText(kMsgButtonDone, text, kMessageChars));
    SetDlgItemTextW(dialog, IDCANCEL, MessageText(kMsgButtonCancel, text, kMessageChars));
    if (state->ProductName[0] != L'\0') SetWindowTextW(dialog, state->ProductName);
    CentreOnDesktop(dialog);
}

// Compares what was typed; a refusal shows message 1008 and leaves the text
// selected, so the next try replaces it.
void DialogConfirm(HWND dialog, const wchar_t* storedForm) {
    char typed[kTypedBytes];
    std::memset(typed, 0, sizeof(typed));
    GetDlgItemTextA(dialog, kPasswordEditId, typed, kTypedBytes);
    const size_t length = std::strlen(typed);
    // The length test comes first, so an empty text or one of two bytes is refused without being
    // compared.
    const bool matches = length >= static_cast<size_t>(kPasswordMinChars) &&
                         StoredPasswordMatchesW(storedForm, reinterpret_cast<const uint8_t*>(typed), length);
    // Wiped before the branch, so the clear text is gone from the stack on both ways out and while
    // the message box is open.
    StoredPasswordWipe(typed, sizeof(typed));
    if (matches) {
        EndDialog(dialog, IDOK);
        return;
    }
    wchar_t text[kMessageChars];
    MessageBoxW(dialog, MessageText(kMsgPasswordRetry, text, kMessageChars), kWarningCaption,
                MB_OK | MB_ICONQUESTION);
    HWND edit = GetDlgItem(dialog, kPasswordEditId);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SetFocus(edit);
}

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        // Stored before anything else, since the later WM_COMMAND messages do not carry the
        // pointer.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        DialogOpen(dialog, &g_Installer);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            DialogConfirm(dialog, reinterpret_cast<const wchar_t*>(GetWindowLongPtrW(dialog, DWLP_USER)));
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

}  // namespace

INT_PTR PasswordDialogRun(HWND owner, const wchar_t* storedForm) {
    WindowControlsPrepare();
    const INT_PTR result = DialogBoxParamW(g_Installer.Instance, MAKEINTRESOURCEW(kPasswordTemplate), owner,
                                           PasswordDialogProc, reinterpret_cast<LPARAM>(storedForm));
    // DialogBoxParamW reports a failure as -1, which callers see as 0; IDOK (1) and IDCANCEL (2)
    // pass through unchanged.
    return result == -1 ? 0 : result;
}
