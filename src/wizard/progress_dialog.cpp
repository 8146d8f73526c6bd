/*
 * Shows a modal progress dialog with two text lines and an animated bar while a worker thread does
 * the job. The bar is a window class of its own: set messages fill its ProgressBarState, a timer
 * moves the counts and the paint draws from them, so the class must be registered before a dialog
 * holding a bar is created. ProgressDialogRun starts the worker from WM_INITDIALOG, and the worker
 * reports by messages to the window in ProgressWindow. The finished message carries the result and
 * closes the dialog. Cancelling only sets a flag in the shared InstallerState, and the call
 * returns after the worker thread has ended.
 */
#include "wizard/progress_dialog.h"

#include "base/installer_state.h"
#include "base/message_catalog.h"
#include "base/window_controls.h"
#include "base/release.h"

#include <cstring>
#include <cwchar>

namespace {

// --- the activity bar ---------------------------------------------------------

constexpr UINT_PTR kBarTimerId = 2901;
// The set messages clamp to these limits: milliseconds between ticks, number of blocks, and pixels
// moved per tick.
constexpr int32_t kBarIntervalMin = 10;
constexpr int32_t kBarIntervalMax = 2000;
constexpr int32_t kBarBlockCountMin = 1;
constexpr int32_t kBarBlockCountMax = 30;
constexpr int32_t kBarStepMin = 1;
constexpr int32_t kBarStepMax = 50;
// Space of the sunken edge around the bar's inside.
constexpr int kBarInset = 2;

// Colours of the gradients, 16 bits a channel.
constexpr COLOR16 kTroughTop = 0xC000;
constexpr COLOR16 kTroughBottom = 0xF000;
// Red, green and blue, with the usual 8-bit value in the high byte: 0xCC00 stands for 204.
constexpr COLOR16 kBlockTop[3] = {0xCC00, 0xEC00, 0xFF00};
constexpr COLOR16 kBlockBottom[3] = {0x2100, 0x4300, 0xA900};

typedef BOOL(WINAPI* GradientFillFunction)(HDC, PTRIVERTEX, ULONG, PVOID, ULONG, ULONG);

int32_t Clamp(int32_t value, int32_t low, int32_t high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

// Starting a bar that already runs is fine: SetTimer with the same window and id replaces the
// timer, so only the interval changes. Running is set only when there is a timer, and the paint
// draws no block without it.
void BarStart(HWND bar, ProgressBarState* state) {
    if (SetTimer(bar, kBarTimerId, static_cast<UINT>(state->Interval), nullptr) != 0) {
        state->Running = true;
    }
}

// Clears the counts as well, so the next start grows again from the left edge instead of going on
// where it stopped.
void BarStop(HWND bar, ProgressBarState* state) {
    if (state->Running) KillTimer(bar, kBarTimerId);
    state->Running = false;
    state->Direction = 0;
    state->HeadCount = 0;
    state->TailCount = 0;
}

// One animation step: the right end grows by a step per tick until the bar
// is its full length, then both ends move; at the right edge it turns back.
void BarTick(HWND bar, ProgressBarState* state) {
    const RECT& client = state->Client;
    const int32_t step = state->Step;
    if (state->Direction == 0) {
        ++state->HeadCount;
    } else {
        --state->HeadCount;
        // The way back is over when the right end has reached the left edge; the next tick grows
        // the bar again from nothing.
        if (state->HeadCount < 1) {
            state->Direction = 0;
            state->TailCount = 0;
        }
    }
    int32_t x = client.left + 1;
    // The left end moves only while the right end is at least Length from the edge. With a step of
    // 2 and a Length of 108 that begins at HeadCount 54, where TailCount becomes 1. On the way
    // back both fall together until HeadCount 53, from where only the right end moves.
    if (step * state->HeadCount >= state->Length) {
        state->TailCount += state->Direction == 0 ? 1 : -1;
        x = client.left + step * state->TailCount;
    }
    // Turns when about one block width is left to see, not when the right end touches the edge. In
    // a client 300 wide with blocks of 12, x must reach 286, by which time the right end is far
    // outside and the paint cuts it off.
    if (x + state->BlockWidth >= client.right - kBarInset) state->Direction = 1;
    // Invalidated without erasing and painted at once, so each tick shows its own position without
    // flicker.
    InvalidateRect(bar, nullptr, FALSE);
    UpdateWindow(bar);
}

// `function` must not be null; BarPaint checks that before it calls. The first corner is the upper
// left and the second the lower right, and the vertical mode runs the colour from `top` to
// `bottom`.
void FillGradient(HDC dc, FARPROC function, const RECT& area, const COLOR16 top[3], const COLOR16 bottom[3]) {
    TRIVERTEX corners[2] = {};
    corners[0].x = area.left;
    corners[0].y = area.top;
    corners[0].Red = top[0];
    corners[0].Green = top[1];
    corners[0].Blue = top[2];
    corners[1].x = area.right;
    corners[1].y = area.bottom;
    corners[1].Red = bottom[0];
    corners[1].Green = bottom[1];
    corners[1].Blue = bottom[2];
    GRADIENT_RECT span = {0, 1};
    reinterpret_cast<GradientFillFunction>(reinterpret_cast<void*>(function))(dc, corners, 2, &span, 1,
                                                                              GRADIENT_FILL_RECT_V);
}

void BarPaint(HWND bar, const ProgressBarState* state) {
    const InstallerState* process = &g_Installer;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(bar, &paint);
    RECT client;
    GetClientRect(bar, &client);
    const bool gradient = process->GradientFillAvailable && process->GradientFillFn != nullptr;
    const COLOR16 troughTop[3] = {kTroughTop, kTroughTop, kTroughTop};
    const COLOR16 troughBottom[3] = {kTroughBottom, kTroughBottom, kTroughBottom};
    // The whole client area is filled first, because WM_ERASEBKGND leaves the background to the
    // paint. Without the gradient call this fill stays visible as the trough.
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &client, BDR_SUNKENOUTER, BF_RECT);
    if (gradient) {
        RECT inside = {client.left + kBarInset, client.top + kBarInset, client.right - kBarInset,
                       client.bottom - kBarInset};
        FillGradient(dc, process->GradientFillFn, inside, troughTop, troughBottom);
    }
    if (state->Running) {
        const int32_t step = state->Step;
        int32_t x1 = client.left + 1;
        int32_t x2 = client.left + step * state->HeadCount;
        // The same test as in BarTick, so the left end drawn agrees with the counts: HeadCount 60,
        // TailCount 7 and step 2 give a block from 14 to 120.
        if (step * state->HeadCount >= state->Length) {
            x1 = client.left + step * state->TailCount;
        }
        if (x2 > client.right - kBarInset) x2 = client.right - kBarInset;
        if (x1 >= client.left && x1 <= client.right - kBarInset) {
            RECT block = {x1, client.top + kBarInset, x2, client.bottom - kBarInset};
            if (gradient) {
                FillGradient(dc, process->GradientFillFn, block, kBlockTop, kBlockBottom);
            } else {
                FillRect(dc, &block, GetSysColorBrush(COLOR_HIGHLIGHT));
            }
        }
    }
    EndPaint(bar, &paint);
}

// The state is allocated in WM_NCCREATE and freed in WM_NCDESTROY, the last message a window gets.
// Messages that arrive before or after that find a null pointer and go to the default handling.
LRESULT CALLBACK BarWindowProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) {
    ProgressBarState* state = reinterpret_cast<ProgressBarState*>(GetWindowLongPtrW(bar, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        // Each bar keeps its animation with its window.
        state = static_cast<ProgressBarState*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(*state)));
        // FALSE here makes the creation of the window fail, so no bar exists without its state.
        if (state == nullptr) return FALSE;
        SetWindowLongPtrW(bar, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    } else if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(bar, GWLP_USERDATA, 0);
        if (state != nullptr) HeapFree(GetProcessHeap(), 0, state);
        return DefWindowProcW(bar, message, wParam, lParam);
    }
    if (state == nullptr) return DefWindowProcW(bar, message, wParam, lParam);
    switch (message) {
    case kProgressBarRun:
        if (wParam == 0) {
            BarStop(bar, state);
            InvalidateRect(bar, nullptr, FALSE);
        } else {
            BarStart(bar, state);
        }
        return 1;
    case kProgressBarSetInterval:
        // The value is capped before the cast. Cast directly, 0x80000000 would become negative and
        // be clamped to 10 instead of 2000.
        state->Interval = Clamp(static_cast<int32_t>(wParam > 0x7FFFFFFF ? 0x7FFFFFFF : wParam),
                                           kBarIntervalMin, kBarIntervalMax);
        state->Direction = 0;
        state->HeadCount = 0;
        state->TailCount = 0;
        // Setting the interval also starts the animation, from the left edge; a disabled bar only
        // stores the value.
        if (IsWindowEnabled(bar)) BarStart(bar, state);
        return 1;
    case kProgressBarGetInterval:
        return state->Interval;
    case kProgressBarSetBlockCount: {
        state->BlockCount = Clamp(static_cast<int32_t>(wParam > 0x7FFFFFFF ? 0x7FFFFFFF : wParam),
                                             kBarBlockCountMin, kBarBlockCountMax);
        // BarTick works with this stored rectangle and the Length made from it, so the block count
        // has to be set before the timer starts, and again if the bar changes its size.
        GetClientRect(bar, &state->Client);
        const int32_t height = state->Client.bottom - state->Client.top;
        // A block is three quarters as wide as the inside is high. A client height of 20 gives 16
        // * 3 / 4 = 12, and nine blocks make a Length of 108.
        state->BlockWidth = ((height - 4) * 3) / 4;
        state->Length = state->BlockCount * state->BlockWidth;
        return 1;
    }
    case kProgressBarGetBlockCount:
        return state->BlockCount;
    case kProgressBarSetStep:
        state->Step = static_cast<uint8_t>(
            Clamp(static_cast<int32_t>(wParam > 0x7FFFFFFF ? 0x7FFFFFFF : wParam), kBarStepMin, kBarStepMax));
        return 1;
    case kProgressBarGetStep:
        return state->Step;
    case kProgressBarLink:
        state->LinkedWindow = reinterpret_cast<HWND>(wParam);
        return 1;
    case kProgressBarRedraw:
        InvalidateRect(bar, nullptr, FALSE);
        return 1;
    case WM_TIMER:
        if (wParam == kBarTimerId) {
            BarTick(bar, state);
            return 0;
        }
        break;
    case WM_ERASEBKGND:
        return 1;  // the paint covers every pixel
    case WM_PAINT:
        BarPaint(bar, state);
        return 0;
    // The timer is stopped here, while the state still exists; WM_NCDESTROY follows later and
    // frees it.
    case WM_DESTROY:
        BarStop(bar, state);
        break;
    default:
        break;
    }
    return DefWindowProcW(bar, message, wParam, lParam);
}

// --- the dialog ---------------------------------------------------------------

constexpr int kProgressTemplate = 182;
constexpr int kLine1Id = 1051;
constexpr int kLine2Id = 1052;
constexpr int kBarId = 1201;
// Two pixels every 100 ms move the bar by about 20 pixels a second.
constexpr int kBarBlockCount = 9;
constexpr int kBarStep = 2;
constexpr int kBarIntervalMs = 100;
// Distance of the dialog below the frame's client origin, in pixels.
constexpr int kDialogTopOffset = 80;

// One run of the dialog. It lives on the stack of ProgressDialogRun, which is why that function
// does not return before the worker has ended.
struct DialogRun {
    LPTHREAD_START_ROUTINE Worker;
    void* Argument;
    // Null until DialogOpen has created the thread, and still null when there is no worker or the
    // creation failed.
    HANDLE Thread;
    DWORD ThreadError;
    wchar_t Line1[kPathChars];   // the two texts shown, as last set
    wchar_t Line2[kPathChars];
};

// The kept copy is cut to kPathChars - 1 characters and always ends with a zero; the control gets
// the whole text.
void SetLine(HWND dialog, int id, wchar_t* line, const wchar_t* text) {
    lstrcpynW(line, text, kPathChars);
    SetDlgItemTextW(dialog, id, line);
}

void SetLineMessage(HWND dialog, int id, wchar_t* line, int number) {
    MessageText(number, line, kPathChars);
    SetDlgItemTextW(dialog, id, line);
}

// Over the frame: centred across its width, a fixed distance below its
// client origin. Without a frame, centred on the work area.
void PlaceDialog(HWND dialog, HWND frame) {
    RECT own;
    GetWindowRect(dialog, &own);
    const int width = own.right - own.left;
    int x = 0;
    int y = 0;
    RECT frameRect;
    if (frame != nullptr && GetWindowRect(frame, &frameRect)) {
        // The dialog is placed in screen coordinates, so the frame's client origin is converted
        // first.
        POINT origin = {0, 0};
        ClientToScreen(frame, &origin);
        x = origin.x + ((frameRect.right - frameRect.left) - width) / 2;
        y = origin.y + kDialogTopOffset;
    } else {
        RECT work;
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        x = work.left + ((work.right - work.left) - width) / 2;
        y = work.top + ((work.bottom - work.top) - (own.bottom - own.top)) / 2;
    }
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DialogOpen(HWND dialog, DialogRun* run, InstallerState* state) {
    wchar_t text[kMessageChars];
    HWND bar = GetDlgItem(dialog, kBarId);
    // Published before the worker starts, so its first report already finds the window.
    state->ProgressWindow = dialog;
    run->Line1[0] = L'\0';
    run->Line2[0] = L'\0';
    // The dialog ends only with the transaction: no Close item.
    DeleteMenu(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND);
    if (state->IsUninstallRun) {
        // An uninstall cannot be cancelled. DialogCancel relies on the missing button to ignore
        // Escape in such a run.
        DestroyWindow(GetDlgItem(dialog, IDCANCEL));
        SetLineMessage(dialog, kLine1Id, run->Line1, kMsgProgressUninstall);
        SetLineMessage(dialog, kLine2Id, run->Line2, kMsgProgressUninstallWait);
        SetWindowTextW(dialog, MessageText(kMsgTitleUninstallProgress, text, kMessageChars));
    } else {
        // A download run sets only the first line here; kProgressShowFirstTexts can bring the
        // usual pair of texts later.
        if (state->NetInstallOn) {
            SetLineMessage(dialog, kLine1Id, run->Line1, kMsgProgressDownload);
        } else {
            SetLineMessage(dialog, kLine1Id, run->Line1, kMsgProgressPrepare);
            SetLineMessage(dialog, kLine2Id, run->Line2, kMsgProgressWait);
        }
        SetDlgItemTextW(dialog, IDCANCEL, MessageText(kMsgButtonProgressCancel, text, kMessageChars));
        SetWindowTextW(dialog, MessageText(kMsgTitleProgress, text, kMessageChars));
    }
    SendMessageW(bar, kProgressBarSetBlockCount, kBarBlockCount, 0);
    SendMessageW(bar, kProgressBarSetStep, kBarStep, 0);
    SendMessageW(bar, kProgressBarLink, reinterpret_cast<WPARAM>(GetDlgItem(dialog, kLine2Id)), 0);
    // Comes last of the bar's settings because it starts the timer, and a tick needs the block
    // width, the length and the step.
    SendMessageW(bar, kProgressBarSetInterval, kBarIntervalMs, 0);
    PlaceDialog(dialog, GetParent(dialog));

    // The worker starts only after texts, bar and position are set, so nothing here can overwrite
    // what it reports. Without a worker the dialog just stays open until a message ends it.
    if (run->Worker != nullptr) {
        DWORD threadId = 0;
        run->Thread = CreateThread(nullptr, 0, run->Worker, run->Argument, 0, &threadId);
        if (run->Thread == nullptr) {
            // Kept at once, because closing the dialog may change the thread's last error.
            // ProgressDialogRun puts it back for its caller.
            run->ThreadError = GetLastError();
            EndDialog(dialog, 0);
        }
    }
}

// Cancel asks the transaction to stop; the dialog stays until the
// transaction answers with its finished message.
void DialogCancel(HWND dialog, DialogRun* run, InstallerState* state) {
    HWND button = GetDlgItem(dialog, IDCANCEL);
    // Escape and Alt+F4 arrive as Cancel too, also while the button is
    // disabled or absent.
    if (button == nullptr || !IsWindowEnabled(button)) return;
    state->CancelRequested = true;
    // With the button disabled, the test above turns away a second Cancel.
    EnableWindow(button, FALSE);
    wchar_t text[kPathChars];
    SetLine(dialog, kLine1Id, run->Line1, L"");
    SetLine(dialog, kLine1Id, run->Line1, MessageText(kMsgProgressCancelling, text, kPathChars));
    SetLine(dialog, kLine2Id, run->Line2, L"");
}

void DialogEnd(HWND dialog, INT_PTR result) {
    SendDlgItemMessageW(dialog, kBarId, kProgressBarRun, 0, 0);
    EndDialog(dialog, result);
}

INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    InstallerState* state = &g_Installer;
    DialogRun* run = reinterpret_cast<DialogRun*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (message == WM_INITDIALOG) {
        run = reinterpret_cast<DialogRun*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        DialogOpen(dialog, run, state);
        return TRUE;
    }
    // Some messages, such as WM_SETFONT, reach the procedure before WM_INITDIALOG, when there is
    // no run yet.
    if (run == nullptr) return FALSE;
    switch (message) {
    case kProgressShowMessage:
        SetLineMessage(dialog, kLine1Id, run->Line1, static_cast<int>(wParam));
        // From these two messages on the job can no longer be stopped. Disabling the button also
        // blocks Escape, since DialogCancel checks it.
        if (wParam == kMsgProgressCopyEnd || wParam == kMsgProgressFinal) {
            SetLineMessage(dialog, kLine2Id, run->Line2, kMsgProgressNoCancel);
            EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
        }
        return TRUE;
    case kProgressShowText:
        // The text is read through the sender's pointer, so it has to be sent, not posted. It is
        // copied during the call, and the sender may reuse its buffer afterwards.
        if (lParam != 0) SetLine(dialog, kLine1Id, run->Line1, reinterpret_cast<const wchar_t*>(lParam));
        return TRUE;
    case kProgressShowFirstTexts:
        SetLineMessage(dialog, kLine1Id, run->Line1, kMsgProgressPrepare);
        SetLineMessage(dialog, kLine2Id, run->Line2, kMsgProgressWait);
        return TRUE;
    case kProgressShowLine2Text:
        if (lParam != 0) SetLine(dialog, kLine2Id, run->Line2, reinterpret_cast<const wchar_t*>(lParam));
        return TRUE;
    case kProgressShowLine2Message:
        SetLineMessage(dialog, kLine2Id, run->Line2, static_cast<int>(wParam));
        return TRUE;
    case kProgressFinished:
        // The worker's wParam becomes the return value of ProgressDialogRun.
        DialogEnd(dialog, static_cast<INT_PTR>(wParam));
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            DialogEnd(dialog, IDOK);
        } else if (LOWORD(wParam) == IDCANCEL) {
            DialogCancel(dialog, run, state);
        }
        return TRUE;
    default:
        break;
    }
    return FALSE;
}

// Waits for the worker; messages sent to this thread meanwhile (a worker's
// last SendMessage to a window of this thread) are still handled.
void WaitForWorker(HANDLE thread) {
    // A plain wait could lock both threads: the worker would sit in SendMessage until this thread
    // answers, and this thread would wait for the worker to end.
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE);
        // WAIT_OBJECT_0 + 1 means a sent message is waiting; the end of the thread and a failed
        // wait both leave the loop.
        if (woke != WAIT_OBJECT_0 + 1) return;
        MSG message;
        // The call itself delivers the waiting sent messages to their window procedures; posted
        // ones stay in the queue.
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

// "msimg32.dll" from the system folder, kept loaded for the bar until the
// run's end. Looked up when the bar's class is registered, by a run that
// shows it: the library's gradient call lives in the graphics library, which
// a run without windows does not load.
void ProgressBarFindGradientFill(InstallerState* state) {
    wchar_t path[MAX_PATH];
    if (state->GradientFillModule != nullptr) return;
    UINT chars = GetSystemDirectoryW(path, MAX_PATH - 16);
    // A result of 244 or more means the path did not fit. The 16 characters held back leave room
    // for the 12 of the file name and the closing zero.
    if (chars == 0 || chars >= MAX_PATH - 16) return;
    std::wcscat(path, L"\\msimg32.dll");
    state->GradientFillModule = LoadLibraryW(path);
    if (state->GradientFillModule == nullptr) return;
    state->GradientFillFn = GetProcAddress(state->GradientFillModule, "GradientFill");
    // When the library or its function is not found this stays false, and BarPaint uses plain
    // system colours.
    state->GradientFillAvailable = state->GradientFillFn != nullptr;
}

}  // namespace

// The pointer belongs to the bar and is valid only until its window is destroyed; after that the
// slot holds null.
const ProgressBarState* ProgressBarStateOf(HWND bar) {
    return reinterpret_cast<const ProgressBarState*>(GetWindowLongPtrW(bar, GWLP_USERDATA));
}

bool ProgressBarRegisterClass(HINSTANCE instance) {
    ProgressBarFindGradientFill(&g_Installer);
    WNDCLASSW barClass;
    std::memset(&barClass, 0, sizeof(barClass));
    // A changed width or height repaints the whole bar, and the global class can be used by
    // dialogs of other modules in the process.
    barClass.style = CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS;
    barClass.lpfnWndProc = BarWindowProc;
    barClass.hInstance = instance;
    barClass.lpszClassName = kProgressBarClass;
    return RegisterClassW(&barClass) != 0;
}

// Windows refuses this while a window of the class still exists, so the dialogs have to be closed
// first.
void ProgressBarUnregisterClass(HINSTANCE instance) {
    UnregisterClassW(kProgressBarClass, instance);  // never registered is fine
}

// Returns the value the dialog ended with, or 0 with the last error set when the dialog or its
// thread could not be made.
INT_PTR ProgressDialogRun(HWND frame, LPTHREAD_START_ROUTINE worker, void* argument) {
    InstallerState* state = &g_Installer;
    DialogRun run = {worker, argument, nullptr, 0, L"", L""};
    WindowControlsPrepare();
    INT_PTR result = DialogBoxParamW(state->Instance, MAKEINTRESOURCEW(kProgressTemplate), frame, ProgressDialogProc,
                                     reinterpret_cast<LPARAM>(&run));
    // Read before the wait and the handle release below, which may change the last error.
    const DWORD dialogError = result == -1 ? GetLastError() : 0;
    state->ProgressWindow = nullptr;
    // The worker may still be running its last steps after the finished message, and `argument`
    // and `run` must outlive it.
    if (run.Thread != nullptr) WaitForWorker(run.Thread);
    ReleaseHandle(&run.Thread);
    if (result == -1) {
        SetLastError(dialogError);
        return 0;
    }
    if (run.ThreadError != 0) SetLastError(run.ThreadError);
    return result;
}
