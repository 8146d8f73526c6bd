#include "wizard/update_uninstall_wizard.h"

#include <cstring>
#include <cwchar>

#include "base/access_control.h"
#include "base/config_reader.h"
#include "checks/existing_install.h"
#include "format/check_value.h"
#include "base/file_check_value.h"
#include "wizard/install_wizard.h"
#include "base/message_catalog.h"
#include "base/window_controls.h"
#include "package/package_payload.h"
#include "wizard/progress_dialog.h"
#include "system/registry.h"
#include "uninstall/uninstall_transaction.h"
#include "engine/update_transaction.h"
#include "wizard/wizard_pages.h"
#include "base/product_data_files.h"

namespace {

// Slots of the page-window table in these frames.
constexpr int kFrameWelcome = 0;
constexpr int kFrameFinish = 1;

constexpr DWORD kTitleChars = 280;
// The install location is read with room for 560 characters and compared
// as ANSI text in a buffer as large as the one the install stamped from.
constexpr DWORD kLocationChars = 560;
constexpr int kLocationAnsiBytes = 2 * kPathChars;
// The run's status when the update's worker did not start.
constexpr int32_t kStatusUpdateThreadFailed = kMsgUpdateThreadFailed;
// Posted to the frame once a restart has been requested.
constexpr UINT kFrameCloseForRestart = WM_APP + 1;

const wchar_t kUpdateCancelCaption[] = L"Update Wizard";
const wchar_t kUninstallCancelCaption[] = L"UnInstall Wizard";

void SetButtonMessage(HWND frame, int id, int message) {
    wchar_t text[kMessageChars];
    SetDlgItemTextW(frame, id, MessageText(message, text, kMessageChars));
}

int AskMessage(HWND frame, int message, const wchar_t* caption, UINT style) {
    wchar_t text[kMessageChars];
    return MessageBoxW(frame, MessageText(message, text, kMessageChars), caption, style);
}

// A thread-start failure: the catalogue text with the system error.
void ShowThreadFailure(HWND frame, int message, DWORD systemError) {
    wchar_t text[kMessageChars];
    MessageTextWithNumber(message, static_cast<int32_t>(systemError), text, kMessageChars);
    MessageBoxW(frame, text, kErrorCaption, MB_OK | MB_ICONQUESTION);
}

WizardRun RunOf(HWND frame) { return static_cast<WizardRun>(GetWindowLongPtrW(frame, GWLP_USERDATA)); }

void FrameOpen(InstallerState* state, HWND frame, WizardRun run) {
    SetWindowLongPtrW(frame, GWLP_USERDATA, static_cast<LONG_PTR>(run));
    state->WizardFrame = frame;
    for (HWND& page : state->WizardPages) page = nullptr;
    state->WizardSideWidth = 0;
    if (run == WizardRun::Update) state->UpdateWizardDone = 0;

    HWND back = GetDlgItem(frame, kIdBack);
    if (back != nullptr) DestroyWindow(back);
    SetButtonMessage(frame, kIdNext, kMsgButtonStart);
    SetButtonMessage(frame, kIdCancel, kMsgButtonCancel);
    HMENU systemMenu = GetSystemMenu(frame, FALSE);
    if (systemMenu != nullptr) DeleteMenu(systemMenu, SC_CLOSE, MF_BYCOMMAND);

    WizardFrameMakeFonts(state, frame);
    WizardFrameSetIcon(state, frame);
    state->WizardPages[kFrameWelcome] = WizardPageCreate(state, frame, kPageWelcome, run);
    state->WizardPages[kFrameFinish] = WizardPageCreate(state, frame, kPageFinish, run);
    WizardFrameSetTitleAndCompany(state, frame, kTitleChars);

    state->WizardPageIndex = kFrameWelcome;
    if (!state->ProgressBarRegistered) state->ProgressBarRegistered = ProgressBarRegisterClass(state->Instance);
    WizardFocusButton(frame, kIdNext);
}

void FrameShowPage(InstallerState* state, int from, int to) {
    HWND old = state->WizardPages[from];
    HWND shown = state->WizardPages[to];
    state->WizardPageIndex = to;
    if (old != nullptr && old != shown) ShowWindow(old, SW_HIDE);
    if (shown != nullptr) ShowWindow(shown, SW_SHOW);
}

// After a run that did not succeed the finish page tells so.
void FinishShowFailure(const InstallerState* state) {
    HWND finish = state->WizardPages[kFrameFinish];
    if (finish != nullptr) SendMessageW(finish, WM_COMMAND, kPageRefreshCommand, 0);
}

// Offers the restart that the run's replacements wait for. Returns true when
// the user asked for it: the frame then closes.
bool OfferRestart(const InstallerState* state, HWND frame, int question) {
    if (!state->RestartPending || state->RestartSuppressed) return false;
    if (AskMessage(frame, question, kConfirmCaption, MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
    RestartSystem(kRestartReboot, true);  // the system decides; the wizard closes either way
    PostMessageW(frame, kFrameCloseForRestart, 0, 0);
    return true;
}

// The installed configuration is not to be used again in this run.
void ForgetInstalledConfig(InstallerState* state) {
    state->ConfigBackupPath[0] = L'\0';
    state->ConfigPath = state->ConfigBackupPath;
}

// --- update wizard ------------------------------------------------------------------

// Runs the update transaction behind the progress dialog. Returns whether
// it succeeded; its status is kept in UpdateStatus for the run's end.
bool UpdateRunTransaction(InstallerState* state, HWND frame) {
    const INT_PTR result = ProgressDialogRun(frame, UpdateTransactionThread, nullptr);
    if (result == 0) {
        state->UpdateStatus = kStatusUpdateThreadFailed;
        ShowThreadFailure(frame, kMsgUpdateThreadFailed, GetLastError());
        return false;
    }
    state->UpdateStatus = static_cast<int32_t>(result);
    if (result == kUpdateSucceeded) state->InstallSucceeded = true;
    return result == kUpdateSucceeded;
}

void UpdateAction(InstallerState* state, HWND frame) {
    if (state->UpdateWizardDone == kUpdateWizardDone) return;
    const int from = state->WizardPageIndex;
    state->WizardPageIndex = kFrameFinish;
    state->CancelRequested = false;
    const bool succeeded = UpdateRunTransaction(state, frame);

    EnableWindow(GetDlgItem(frame, kIdNext), FALSE);
    if (!succeeded) FinishShowFailure(state);
    SetButtonMessage(frame, kIdCancel, succeeded ? kMsgButtonDone : kMsgButtonClose);
    WizardFocusButton(frame, kIdCancel);
    state->UpdateWizardDone = kUpdateWizardDone;
    OfferRestart(state, frame, kMsgRestartQuestion);
    FrameShowPage(state, from, kFrameFinish);
}

void UpdateCancel(InstallerState* state, HWND frame) {
    if (state->UpdateWizardDone == kUpdateWizardDone) {
        EndDialog(frame, kSmallWizardFinished);
        return;
    }
    if (AskMessage(frame, kMsgCancelUpdateQuestion, kUpdateCancelCaption, MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
        return;
    }
    EndDialog(frame, kSmallWizardCancelled);
}

// --- uninstall wizard ---------------------------------------------------------------

// Runs the uninstall transaction behind the progress dialog once this
// uninstaller has shown that it belongs to the installation. Returns
// whether the uninstall ran to its end.
bool UninstallRunTransaction(InstallerState* state, HWND frame) {
    // The transaction's argument text; the worker has ended before the
    // progress dialog returns, so the buffer outlives it.
    wchar_t argument[kPathChars];
    if (!UninstallerBelongsToInstallation(state->ConfigPath != nullptr ? state->ConfigPath : L"", state->ModuleFolder,
                                          state->ProductGuid, InitReadProgramSlots())) {
        AskMessage(frame, kMsgUninstallerMismatch, kWarningCaption, MB_OK | MB_ICONEXCLAMATION);
        ForgetInstalledConfig(state);
        return false;
    }
    argument[0] = L'\0';
    state->CancelRequested = false;
    const INT_PTR result = ProgressDialogRun(frame, UninstallTransactionThread, argument);
    if (result == 0) {
        ShowThreadFailure(frame, kMsgUninstallThreadFailed, GetLastError());
        ForgetInstalledConfig(state);
        return false;
    }
    if (result != kUninstallRanToEnd) {
        ForgetInstalledConfig(state);
        return false;
    }
    state->InstallSucceeded = true;
    return true;
}

void UninstallAction(InstallerState* state, HWND frame) {
    if (state->UninstallMode == kUninstallModeDone) {
        EndDialog(frame, kSmallWizardFinished);
        return;
    }
    const int from = state->WizardPageIndex;
    state->WizardPageIndex = kFrameFinish;
    const bool succeeded = UninstallRunTransaction(state, frame);

    EnableWindow(GetDlgItem(frame, kIdCancel), FALSE);
    if (!succeeded) {
        FinishShowFailure(state);
    } else {
        WizardFinishShowUninstallOutcome(state, state->WizardPages[kFrameFinish]);
    }
    SetButtonMessage(frame, kIdNext, succeeded ? kMsgButtonDone : kMsgButtonClose);
    WizardFocusButton(frame, kIdNext);
    state->UninstallMode = kUninstallModeDone;
    OfferRestart(state, frame, kMsgRestartAfterUninstallQuestion);
    FrameShowPage(state, from, kFrameFinish);
}

void UninstallCancel(InstallerState* state, HWND frame) {
    if (AskMessage(frame, kMsgCancelUninstallQuestion, kUninstallCancelCaption, MB_YESNO | MB_ICONEXCLAMATION) !=
        IDYES) {
        return;
    }
    ForgetInstalledConfig(state);
    EndDialog(frame, kSmallWizardCancelled);
}

// --- the frame ----------------------------------------------------------------------

INT_PTR CALLBACK SmallWizardProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
    InstallerState* state = &g_Installer;
    switch (message) {
        case WM_INITDIALOG:
            FrameOpen(state, frame, static_cast<WizardRun>(lParam));
            return FALSE;
        case WM_COMMAND: {
            const bool update = RunOf(frame) == WizardRun::Update;
            switch (LOWORD(wParam)) {
                case kIdNext:
                    if (update) {
                        UpdateAction(state, frame);
                    } else {
                        UninstallAction(state, frame);
                    }
                    break;
                // Escape and the window's closing act as the Cancel button while it is usable.
                case IDCANCEL:
                    if (!IsWindowEnabled(GetDlgItem(frame, kIdCancel))) break;
                    [[fallthrough]];
                case kIdCancel:
                    if (update) {
                        UpdateCancel(state, frame);
                    } else {
                        UninstallCancel(state, frame);
                    }
                    break;
                default: break;
            }
            return TRUE;
        }
        case kFrameCloseForRestart:
            EndDialog(frame, kSmallWizardFinished);
            return TRUE;
        case WM_DESTROY:
            WizardFrameClose(state);
            return FALSE;
        default:
            return FALSE;
    }
}

INT_PTR SmallWizardRun(InstallerState* state, WizardRun run) {
    WindowControlsPrepare();
    return DialogBoxParamW(state->Instance, MAKEINTRESOURCEW(kTemplateWizardFrame), nullptr, SmallWizardProc,
                           static_cast<LPARAM>(run));
}

}  // namespace

INT_PTR UpdateWizardRun(InstallerState* state) { return SmallWizardRun(state, WizardRun::Update); }

INT_PTR UninstallWizardRun(InstallerState* state) { return SmallWizardRun(state, WizardRun::Uninstall); }

bool UninstallerBelongsToInstallation(const wchar_t* configPath, const wchar_t* productDataFolder,
                                      const wchar_t* productGuid, const InitPackageSlots& slots) {
    wchar_t key[kLongTextChars];
    wchar_t location[kLocationChars + 1];
    wchar_t record[kPathChars];
    char locationAnsi[kLocationAnsiBytes];
    uint32_t configValue = 0;
    uint32_t recordValue = 0;
    DWORD systemError = 0;

    // The uninstall entry of this product and nothing else: an empty GUID
    // would name the list of installed programs itself.
    if (productGuid[0] == L'\0' || configPath[0] == L'\0') return false;
    int n = _snwprintf(key, kLongTextChars, L"%s\\%s", kUninstallKeyPath, productGuid);
    if (n < 0 || n >= kLongTextChars) return false;
    n = _snwprintf(record, kPathChars, L"%s\\%s", productDataFolder, kDataRecordName);
    if (n < 0 || n >= kPathChars) return false;

    std::memset(location, 0, sizeof(location));
    if (ReadRegistryValue(HKEY_LOCAL_MACHINE, key, L"InstallLocation", location, sizeof(location),
                          RegistryView::Default) != 1) {
        return false;
    }
    if (WideCharToMultiByte(CP_ACP, 0, location, -1, locationAnsi, kLocationAnsiBytes, nullptr, nullptr) <= 0) {
        return false;
    }
    if (FileCheckValue(configPath, &configValue, &systemError) != 0) return false;
    if (FileCheckValue(record, &recordValue, &systemError) != 0) return false;
    const uint32_t locationValue = CheckValueUpdate(0, locationAnsi, std::strlen(locationAnsi));
    return configValue == slots.UninstallerConfigValue && recordValue == slots.UninstallerRecordValue &&
           locationValue == slots.UninstallerFolderValue;
}
