// The two small dialogs of the bitness rule: "Select Installer" (185),
// where the user picks the edition on 64-bit Windows, and "Change Installer"
// (184), shown while the switch worker hands the run to the 64-bit program.
#pragma once

#include <cstdint>

#include "base/installer_state.h"

// "Select Installer": returns 1, 2 or 3 for the checked option (the first
// at start); OK and Cancel both end it so.
int32_t BitnessSelectDialogRun(InstallerState* state);

// "Change Installer": runs the switch worker on its own thread while the
// dialog is shown (the worker alone when nobody may be asked, or the dialog
// cannot be made). Returns 1 when the 64-bit program took the run over, 2
// after a failure, which is told as "Switching module has failed to start %d.".
int32_t BitnessChangeDialogRun(InstallerState* state);
