#include "wizard/patch_start.h"

#include <cstring>
#include <cwchar>

#include "base/config_reader.h"
#include "base/message_box.h"
#include "system/program_launch.h"
#include "base/release.h"
#include "wizard/update_uninstall_wizard.h"
#include "engine/update_transaction.h"

namespace {

constexpr DWORD kShowKeyChars = 16;
constexpr int kShowTimeDigits = 3;
constexpr DWORD kWaitSliceMs = 1000;

// Starts the viewer on `noticePath` and waits for it by `plan`.
void PatchShowNotice(const wchar_t* noticePath, const PatchNoticeWait& plan) {
    DWORD systemError = 0;
    HANDLE process = nullptr;
    // A viewer that ended at once has nothing to wait for.
    if (LaunchTextViewer(noticePath, &process, &systemError) != kLaunchStarted) return;
    if (plan.UntilClosed) {
        WaitForSingleObject(process, INFINITE);
    } else {
        for (uint32_t i = 0; i < plan.Seconds; ++i) {
            if (WaitForSingleObject(process, kWaitSliceMs) != WAIT_TIMEOUT) break;  // ended, or the wait failed
        }
    }
    ReleaseHandle(&process);
}

}  // namespace

PatchNoticeWait PatchNoticeWaitPlan(const wchar_t* showMode, const wchar_t* showTimeCount) {
    PatchNoticeWait plan;
    plan.UntilClosed = ConfigChoice(showMode) == L'1';
    plan.Seconds = plan.UntilClosed ? 0 : ParseLeadingNumber(showTimeCount, kShowTimeDigits, nullptr);
    return plan;
}

int32_t PatchStartRun(InstallerState* state) {
    wchar_t showMode[kShowKeyChars];
    wchar_t showTimeCount[kShowKeyChars];
    const wchar_t* notice = state->WorkFiles[kWorkUpdateText];
    if (notice[0] != L'\0') {
        ConfigReadText(state->ConfigPath, VANTOR_SECTION_PATCH_SETUP, "Show_Mode", showMode, kShowKeyChars);
        ConfigReadText(state->ConfigPath, VANTOR_SECTION_PATCH_SETUP, "Show_Time_Cnt", showTimeCount, kShowKeyChars);
        PatchNoticeWait plan = PatchNoticeWaitPlan(showMode, showTimeCount);
        // Nobody closes the viewer of a fully silent run: it is shown, never
        // waited for without a bound.
        if (RunIsUnattended(state)) plan.UntilClosed = false;
        PatchShowNotice(notice, plan);
    }
    if (state->SilentLevel == 0) {
        state->UpdateStatus = 0;
        // The wizard's finish page tells how the update went; the run ends
        // with 1, as after the install wizard.
        UpdateWizardRun(state);
        return kUpdateSucceeded;
    }
    // A silent run updates without a wizard and reports how it went.
    state->UpdateStatus = RunUpdateTransaction(nullptr);
    if (state->UpdateStatus == kUpdateSucceeded) state->InstallSucceeded = true;
    return state->UpdateStatus;
}
