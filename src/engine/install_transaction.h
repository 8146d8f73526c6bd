// The install transaction: from the payload archive to the installed,
// recorded and registered product, with one final status.
#pragma once

#include <windows.h>

#include <cstdint>

// Runs the whole install. `window` is the wizard's window, or null in a
// silent run, where the result is the detail number (0 on success). In an
// interactive run the thread ends with the status number as its exit code.
int32_t RunInstallTransaction(HWND window);
