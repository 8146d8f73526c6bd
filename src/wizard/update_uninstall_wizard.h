// The two short wizards on the install wizard's frame (template 171): the
// update wizard, opened by the patch start over an existing installation,
// and the uninstall wizard, opened when the program runs as an installed
// product's uninstaller. Each holds a welcome page and a finish page, one
// action button (1031) that runs its transaction on a worker thread behind
// the progress dialog, and Cancel (1033).
#pragma once

#include <windows.h>

#include <cstdint>

#include "checks/initialisation.h"
#include "base/installer_state.h"

// What the two wizards end with.
constexpr INT_PTR kSmallWizardFinished = 1;   // finished, or closed after the run
constexpr INT_PTR kSmallWizardCancelled = 2;  // cancelled before the run

// InstallerState::UpdateWizardDone once the update wizard's run is over.
constexpr int32_t kUpdateWizardDone = 2;

// Shows the update wizard, owned by no window, and returns when it closes:
// kSmallWizardFinished, kSmallWizardCancelled, or -1 when the frame could
// not be made.
INT_PTR UpdateWizardRun(InstallerState* state);

// Shows the uninstall wizard for the installation that the uninstall-mode
// preparation found (ProductGuid, ModuleFolder, ConfigPath), owned by no
// window. Its action button checks that this uninstaller belongs to that
// installation and then runs the uninstall transaction. Returns
// kSmallWizardFinished, kSmallWizardCancelled, or -1 when the frame could not
// be made.
INT_PTR UninstallWizardRun(InstallerState* state);

// Whether this uninstaller belongs to the installation: the check values of
// the installed Setup.ini copy at `configPath`, of "instcopy.list" in
// `productDataFolder` and of the "InstallLocation" of `productGuid`'s
// uninstall entry (as ANSI text) equal the three values the install stamped
// into slot F9 (`slots`). A file or value that cannot be read never
// belongs.
bool UninstallerBelongsToInstallation(const wchar_t* configPath, const wchar_t* productDataFolder,
                                      const wchar_t* productGuid, const InitPackageSlots& slots);
