// The small modal progress dialog shown while a transaction runs on its
// worker thread, and the animated activity bar inside it (window class
// "custom_progress1"). The worker talks to the dialog only by window
// messages sent or posted to InstallerState::ProgressWindow.
#pragma once

#include <windows.h>

#include <cstdint>

// The bar's window class and its messages (sent to control 1201).
constexpr wchar_t kProgressBarClass[] = L"custom_progress1";
constexpr UINT kProgressBarRun = 0x8000;            // wParam 0 stop and reset, else start the timer
constexpr UINT kProgressBarSetInterval = 0x8001;    // wParam ms, kept to 10-2000; restarts when enabled
constexpr UINT kProgressBarGetInterval = 0x8002;
constexpr UINT kProgressBarSetBlockCount = 0x8003;  // wParam, kept to 1-30; takes the client size
constexpr UINT kProgressBarGetBlockCount = 0x8004;
constexpr UINT kProgressBarSetStep = 0x8005;        // wParam pixels a tick, kept to 1-50
constexpr UINT kProgressBarGetStep = 0x8006;
constexpr UINT kProgressBarLink = 0x8007;           // wParam a window handle, kept for the dialog
constexpr UINT kProgressBarRedraw = 0x800C;

// Messages of the worker to the dialog. All are posted except
// kProgressShowLine2Text, which is sent: its text must live until handled.
constexpr UINT kProgressShowMessage = 0x8001;       // wParam message number for line 1 (324, 327:
                                                    // line 2 = 916 and Cancel disabled)
constexpr UINT kProgressShowText = 0x8002;          // lParam wide text for line 1, copied
constexpr UINT kProgressShowFirstTexts = 0x8003;    // lines 319 and 320
constexpr UINT kProgressShowLine2Text = 0x8065;     // lParam wide text for line 2
constexpr UINT kProgressShowLine2Message = 0x80C8;  // wParam message number for line 2
constexpr UINT kProgressFinished = 0x83E7;          // wParam the result; the dialog ends with it

// What one bar keeps while its window exists.
struct ProgressBarState {
    int32_t Interval;      // timer interval in ms, 10-2000
    int32_t BlockCount;    // 1-30
    int32_t BlockWidth;    // pixels: ((client height - 4) * 3) / 4
    int32_t Length;        // block count * block width
    uint8_t Step;          // pixels a tick, 1-50
    bool Running;          // the animation timer is set
    uint8_t Direction;     // 0 moving right, 1 moving back
    int32_t HeadCount;     // ticks that moved the bar's right end
    int32_t TailCount;     // ticks that moved the bar's left end
    RECT Client;           // taken when the block count is set
    HWND LinkedWindow;     // stored for the dialog, not used by the bar
};

// The state of the bar window `bar` (a window of kProgressBarClass), for
// the tests that follow its animation.
const ProgressBarState* ProgressBarStateOf(HWND bar);

// Registers the bar's window class; false when the system refused it.
bool ProgressBarRegisterClass(HINSTANCE instance);
void ProgressBarUnregisterClass(HINSTANCE instance);

// Shows the progress dialog over `frame` and returns the result the worker
// posted with its finished message (1 success, 2 cancelled, above 2 an
// error status), or 0 when the dialog could not be shown. The dialog starts
// `worker(argument)` on a new thread once its window exists and is stored in
// InstallerState::ProgressWindow, so no message of the worker is lost; it
// waits for that thread to end before it returns. A worker thread that
// cannot be started ends the dialog with 0; GetLastError then tells why.
// An uninstall run (InstallerState::IsUninstallRun) shows the dialog without
// its Cancel button.
INT_PTR ProgressDialogRun(HWND frame, LPTHREAD_START_ROUTINE worker, void* argument);
