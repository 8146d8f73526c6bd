// The start of a patch run: when the initialisation leaves a patch install
// over an existing installation, the package's update notice is shown in
// the text viewer first, waited for as the package asks, and then the update
// wizard opens in place of the install wizard.
#pragma once

#include <cstdint>

#include "base/installer_state.h"

// How long the update notice is waited for.
struct PatchNoticeWait {
    bool UntilClosed;   // wait without limit until the viewer has ended
    uint32_t Seconds;   // otherwise at most this many waits of one second
};

// The wait of [PatchSetup] Show_Mode and Show_Time_Cnt: a mode whose first
// character is "1" waits until the viewer is closed; any other mode waits
// the leading decimal digits (at most three) of the count in seconds.
PatchNoticeWait PatchNoticeWaitPlan(const wchar_t* showMode, const wchar_t* showTimeCount);

// Shows the update notice (the work file Upd1.txt, when the package has
// one) in the system's text viewer and waits for it by the package's plan,
// stopping early when the viewer ends; then, in an interactive run, shows
// the update wizard until it closes, and in a silent run updates without
// it. Returns 1 after the wizard (its finish page tells the outcome) or a
// silent update that succeeded, else the failing status of the silent
// update (TransactionDetail and TransactionError say more).
int32_t PatchStartRun(InstallerState* state);
