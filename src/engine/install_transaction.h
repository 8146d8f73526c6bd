// The install transaction: from the payload archive to the installed,
// recorded and registered product, with one final status.
#pragma once

#include <windows.h>

#include <cstdint>

// The step that removes the previous installation's shortcuts, as the
// uninstall's install call does it: they are the ones the configuration copy
// at `configPath` names. The uninstall sits beside the install, so the caller
// that links both hands the step in.
using RemovePreviousShortcutsStep = void (*)(const wchar_t* configPath);

// Runs the whole install. `window` is the wizard's window, or null in a
// silent run, where the result is the detail number (0 on success). In an
// interactive run the thread ends with the status number as its exit code.
// `removePreviousShortcuts` runs when the previous installation's
// configuration asks for it (InstOldShortCutDel); null leaves them.
int32_t RunInstallTransaction(HWND window, RemovePreviousShortcutsStep removePreviousShortcuts);
