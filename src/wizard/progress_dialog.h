// The small modal progress dialog shown while a transaction runs on its
// worker thread, and the animated activity bar inside it (window class
// "custom_progress1"). The worker talks to the dialog only by window
// messages sent or posted to InstallerState::ProgressWindow.
#pragma once

#include <windows.h>

#include <cstdint>

// Registers the bar's window class; false when the system refused it.
bool ProgressBarRegisterClass(HINSTANCE instance);
void ProgressBarUnregisterClass(HINSTANCE instance);

// Shows the progress dialog over `frame` and returns the result the worker
// posted with its finished message (1 success, 2 cancelled, above 2 an
// error status), or 0 when the dialog could not be shown. The dialog starts
// `worker(argument)` on a new thread once its window exists and is stored in
// InstallerState::ProgressWindow, so no message of the worker is lost; it
// waits for that thread to end before it returns.
INT_PTR ProgressDialogRun(HWND frame, LPTHREAD_START_ROUTINE worker, void* argument);
