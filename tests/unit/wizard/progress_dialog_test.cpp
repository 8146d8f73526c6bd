// The activity bar as a real "custom_progress1" window (its clamps, its
// geometry, its animation and what it paints) and the progress dialog
// driven by a real worker thread that posts and sends the transaction's
// messages while the dialog runs on the test's thread.
#include "wizard/progress_dialog.h"

#include "base/installer_state.h"
#include "base/message_catalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "window_driver.h"
#include "wizard_test_support.h"

namespace {

// Upper bound for a single wait, not for a whole test. A script step that never sees its text
// gives up after 10 seconds and records a failure.
constexpr DWORD kWaitMs = 10000;
constexpr int kLine1 = 1051;
constexpr int kLine2 = 1052;
constexpr int kBar = 1201;

// Hosts a bar inside a visible popup, because the tests read back pixels that were really painted.
// The bar and the test share one thread, so a sent message has been fully handled when the call
// returns.
class ProgressBarTest : public vt::WizardTest {
protected:
    void SetUp() override {
        vt::WizardTest::SetUp();
        // An ASSERT in the base SetUp leaves only that function, so a fatal failure has to be
        // checked here before windows are built on a setup that did not finish.
        if (HasFatalFailure()) return;
        parent_ = CreateWindowExW(0, L"STATIC", L"bar host", WS_POPUP | WS_VISIBLE, 40, 40, 240, 60, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        // No border: the client area is the window, 200 x 20 pixels.
        bar_ = CreateWindowExW(0, kProgressBarClass, L"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 20, parent_, nullptr,
                               g_Installer.Instance, nullptr);
        ASSERT_NE(bar_, nullptr);
    }
    void TearDown() override {
        // TearDown runs even when an ASSERT in SetUp failed, so the host may still be null.
        // Destroying the host destroys its child bar with it.
        if (parent_ != nullptr) DestroyWindow(parent_);
        vt::WizardTest::TearDown();
    }
    LRESULT Send(UINT message, WPARAM wParam) { return SendMessageW(bar_, message, wParam, 0); }
    const ProgressBarState* Bar() const { return ProgressBarStateOf(bar_); }
    // Hands WM_TIMER straight to the bar's window procedure, so a test advances the animation by
    // an exact number of steps without depending on the clock.
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) SendMessageW(bar_, WM_TIMER, 2901, 0);
    }
    // The colour the bar shows at (x, y) of its client area, as painted now.
    COLORREF PixelAt(int x, int y) {
        // RDW_UPDATENOW makes the bar paint before the call returns. Without it GetPixel could
        // read what was drawn before the last ticks.
        RedrawWindow(bar_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        HDC dc = GetDC(bar_);
        COLORREF colour = GetPixel(dc, x, y);
        ReleaseDC(bar_, dc);
        return colour;
    }
    HWND parent_ = nullptr;
    HWND bar_ = nullptr;
};

// For each setting one value lies below the range, one above and one inside. An interval of 5 is
// kept as 10, 5000 as 2000, and 250 stays as it is. The set message answers 1 even when it had to
// change the value, so a caller learns the kept value from the get message.
TEST_F(ProgressBarTest, ValuesAreKeptToTheirLimits) {
    struct Case {
        UINT set;
        UINT get;
        WPARAM value;
        LRESULT kept;
    };
    const Case cases[] = {
        {kProgressBarSetInterval, kProgressBarGetInterval, 5, 10},
        {kProgressBarSetInterval, kProgressBarGetInterval, 5000, 2000},
        {kProgressBarSetInterval, kProgressBarGetInterval, 250, 250},
        {kProgressBarSetStep, kProgressBarGetStep, 0, 1},
        {kProgressBarSetStep, kProgressBarGetStep, 99, 50},
        {kProgressBarSetStep, kProgressBarGetStep, 7, 7},
        {kProgressBarSetBlockCount, kProgressBarGetBlockCount, 0, 1},
        {kProgressBarSetBlockCount, kProgressBarGetBlockCount, 31, 30},
        {kProgressBarSetBlockCount, kProgressBarGetBlockCount, 12, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.set << std::dec << " with " << c.value);
        EXPECT_EQ(Send(c.set, c.value), 1);
        EXPECT_EQ(Send(c.get, 0), c.kept);
    }
    // The link message carries a window handle in wParam; here the host merely serves as a valid
    // handle to store.
    EXPECT_EQ(Send(kProgressBarLink, reinterpret_cast<WPARAM>(parent_)), 1);
    EXPECT_EQ(Bar()->LinkedWindow, parent_);
}

TEST_F(ProgressBarTest, BlockWidthAndLengthFollowTheClientHeight) {
    Send(kProgressBarSetBlockCount, 9);
    EXPECT_EQ(Bar()->BlockWidth, 12);
    // The length is the block count times the block width: 9 * 12 = 108 pixels.
    EXPECT_EQ(Bar()->Length, 108);
    EXPECT_EQ(Bar()->Client.right, 200);
    EXPECT_EQ(Bar()->Client.bottom, 20);
}

TEST_F(ProgressBarTest, IntervalStartsTheTimerOnlyWhenEnabledAndStopResets) {
    // The interval is set on a disabled bar first, which must leave the timer off, and sent again
    // after enabling to start it.
    EnableWindow(bar_, FALSE);
    Send(kProgressBarSetInterval, 100);
    EXPECT_FALSE(Bar()->Running);
    EnableWindow(bar_, TRUE);
    Send(kProgressBarSetInterval, 100);
    EXPECT_TRUE(Bar()->Running);
    // The real timer moves the bar.
    MSG message;
    // WM_TIMER reaches a window only through its thread's message loop, and nothing else pumps
    // messages here, so the wait condition does it itself before looking at the head count.
    ASSERT_TRUE(vt::WaitUntil(
        [&] {
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            return Bar()->HeadCount > 0;
        },
        kWaitMs));
    // Run with 0 stops the timer and also clears both counts and the direction, so the later Run
    // with 1 starts from an empty bar.
    Send(kProgressBarRun, 0);
    EXPECT_FALSE(Bar()->Running);
    EXPECT_EQ(Bar()->HeadCount, 0);
    EXPECT_EQ(Bar()->TailCount, 0);
    EXPECT_EQ(Bar()->Direction, 0);
    Send(kProgressBarRun, 1);
    EXPECT_TRUE(Bar()->Running);
}

// Step 2, block count 9 on a 200-pixel bar (length 108, block width 12): the
// right end grows for 54 ticks, then the block slides until its left end
// plus a block width reaches the right edge less 2 (x 186, 93 more ticks),
// then it runs back and starts again from the left.
TEST_F(ProgressBarTest, BlockGrowsSlidesAndTurnsBack) {
    // Without gradients the bar paints in plain system colours, which can be compared exactly
    // instead of within a tolerance.
    g_Installer.GradientFillAvailable = false;
    Send(kProgressBarSetBlockCount, 9);
    Send(kProgressBarSetStep, 2);
    Send(kProgressBarSetInterval, 2000);  // the ticks below come from the test
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);

    Ticks(20);  // the bar spans 1..40
    EXPECT_EQ(PixelAt(30, 10), highlight);
    EXPECT_EQ(PixelAt(44, 10), face);
    EXPECT_EQ(PixelAt(100, 1), face);  // no gradient: the button face shows

    Ticks(34 + 40);  // full length at tick 54 (the first slide), 40 more: 82..188
    // 20 + 74 = 94 ticks so far. The tail count became 1 at tick 54, so it is 41 now. That puts
    // the left end at 41 * 2 = 82 and the right end at 94 * 2 = 188, which is why x 76 shows the
    // face and x 90 the block.
    EXPECT_EQ(Bar()->TailCount, 41);
    EXPECT_EQ(PixelAt(76, 10), face);
    EXPECT_EQ(PixelAt(90, 10), highlight);

    Ticks(51);  // tail count 92: x 184 still left of the turn
    EXPECT_EQ(Bar()->Direction, 0);
    // Tail count 93 puts the left end at 186, and 186 + 12 = 198 is the right edge less 2, so this
    // tick flips the direction. Pixels 180 and 192 lie on either side of that left end.
    Ticks(1);
    EXPECT_EQ(Bar()->Direction, 1);
    EXPECT_EQ(PixelAt(192, 10), highlight);
    EXPECT_EQ(PixelAt(180, 10), face);

    // Back: both counts fall until the head count runs out, then it grows again.
    Ticks(static_cast<int>(Bar()->HeadCount));
    EXPECT_EQ(Bar()->Direction, 0);
    // The head count was read once, before the first of these ticks, so its fall does not shorten
    // the loop. The tail count starts lower than the head count and must stop at 0 rather than
    // wrap.
    EXPECT_EQ(Bar()->TailCount, 0);
    Ticks(3);
    EXPECT_EQ(Bar()->HeadCount, 3);
}

// After 30 ticks of step 2 the block reaches to about x 60, so x 30 samples the block and x 150
// the empty trough. Rows 2 and 17 lie near the ends of the gradient, not on them.
TEST_F(ProgressBarTest, GradientPaintsTroughAndBlock) {
    Send(kProgressBarSetBlockCount, 9);
    Send(kProgressBarSetStep, 2);
    Send(kProgressBarSetInterval, 2000);
    Ticks(30);
    // Each channel may be off by 24, since the sampled rows are already a little way into the
    // blend. An expected 0xC0 accepts 0xA8 to 0xD8.
    auto similar = [](COLORREF colour, int r, int g, int b) {
        return std::abs(GetRValue(colour) - r) <= 24 && std::abs(GetGValue(colour) - g) <= 24 &&
               std::abs(GetBValue(colour) - b) <= 24;
    };
    const COLORREF troughTop = PixelAt(150, 2);
    const COLORREF troughBottom = PixelAt(150, 17);
    EXPECT_TRUE(similar(troughTop, 0xC0, 0xC0, 0xC0)) << std::hex << troughTop;
    EXPECT_TRUE(similar(troughBottom, 0xF0, 0xF0, 0xF0)) << std::hex << troughBottom;
    const COLORREF blockTop = PixelAt(30, 2);
    const COLORREF blockBottom = PixelAt(30, 17);
    EXPECT_TRUE(similar(blockTop, 0xCC, 0xEC, 0xFF)) << std::hex << blockTop;
    EXPECT_TRUE(similar(blockBottom, 0x21, 0x43, 0xA9)) << std::hex << blockBottom;
    Send(kProgressBarRun, 0);
    EXPECT_TRUE(similar(PixelAt(30, 2), 0xC0, 0xC0, 0xC0)) << "a stopped bar shows no block";
}

// --- the dialog ---------------------------------------------------------------

// What the worker thread of a dialog test does, and what it saw. The worker
// never asserts: the test thread checks what it recorded.
struct Script {
    // Runs on the worker thread. A script has to end by posting kProgressFinished, which closes
    // the dialog and carries its result; the test reads Seen and Ok after ProgressDialogRun has
    // returned.
    std::function<void(HWND dialog, Script* script)> Steps;
    std::vector<std::wstring> Seen;
    bool Ok = true;
};

DWORD WINAPI ScriptWorker(void* argument) {
    Script* script = static_cast<Script*>(argument);
    // The worker learns the dialog's handle from the shared installer state, so the dialog must
    // have stored it there before the worker starts. A null handle is recorded as a failure and
    // the steps are not run.
    HWND dialog = g_Installer.ProgressWindow;
    if (dialog == nullptr) {
        script->Ok = false;
        return 0;
    }
    script->Steps(dialog, script);
    return 0;
}

// A posted message is handled some time later on the dialog's thread, so the lines are polled.
// Both must match in the same poll, which also catches a change to the line that should have
// stayed.
bool LinesBecome(HWND dialog, const std::wstring& line1, const std::wstring& line2) {
    return vt::WaitUntil(
        [&] { return vt::ControlText(dialog, kLine1) == line1 && vt::ControlText(dialog, kLine2) == line2; },
        kWaitMs);
}

class ProgressDialogTest : public vt::WizardTest {};

TEST_F(ProgressDialogTest, OpensWithItsTextsAndFollowsTheWorkersMessages) {
    Script script;
    // A posted pointer is read after PostMessageW has returned, so the text must outlive the call.
    // Static storage guarantees that.
    static wchar_t postedText[] = L"C:\\Program Files\\Vantor Sample\\bin\\sample.exe";
    static wchar_t sentText[] = L"sample.exe";
    script.Steps = [&](HWND dialog, Script* s) {
        // The checks are chained through Ok, so after a first failure the later waits are skipped
        // instead of each running into its timeout. The posts stand outside the chain and still
        // reach the final one that closes the dialog.
        s->Ok = s->Ok && LinesBecome(dialog, vt::Catalogue(kMsgProgressPrepare), vt::Catalogue(kMsgProgressWait));
        s->Seen.push_back(vt::WindowText(dialog));
        s->Seen.push_back(vt::ControlText(dialog, IDCANCEL));
        s->Ok = s->Ok && vt::IsControlEnabled(dialog, IDCANCEL) && vt::FindControl(dialog, kBar) != nullptr;
        const ProgressBarState* bar = ProgressBarStateOf(vt::FindControl(dialog, kBar));
        s->Ok = s->Ok && bar != nullptr && bar->Running && bar->BlockCount == 9 && bar->Step == 2 &&
                bar->Interval == 100 && bar->LinkedWindow == vt::FindControl(dialog, kLine2);
        s->Ok = s->Ok && vt::SaveWindowPicture(dialog, vt::ScreenshotPath(L"progress-dialog"));

        PostMessageW(dialog, kProgressShowMessage, kMsgProgressCopyStart, 0);
        s->Ok = s->Ok && LinesBecome(dialog, vt::Catalogue(kMsgProgressCopyStart), vt::Catalogue(kMsgProgressWait));
        // Replaces the second line alone; the first must keep the copy-start text.
        PostMessageW(dialog, kProgressShowLine2Message, kMsgProgressCopy, 0);
        s->Ok = s->Ok && LinesBecome(dialog, vt::Catalogue(kMsgProgressCopyStart), vt::Catalogue(kMsgProgressCopy));
        PostMessageW(dialog, kProgressShowText, 0, reinterpret_cast<LPARAM>(postedText));
        s->Ok = s->Ok && LinesBecome(dialog, postedText, vt::Catalogue(kMsgProgressCopy));
        SendMessageW(dialog, kProgressShowLine2Text, 0, reinterpret_cast<LPARAM>(sentText));
        s->Ok = s->Ok && vt::ControlText(dialog, kLine2) == sentText;  // sent: done on return
        // Let the bar grow a little, so that the picture shows its block.
        s->Ok = s->Ok && bar != nullptr && vt::WaitUntil([bar] { return bar->HeadCount >= 20; }, kWaitMs);
        s->Ok = s->Ok && vt::SaveWindowPicture(dialog, vt::ScreenshotPath(L"progress-dialog-file"));
        PostMessageW(dialog, kProgressShowFirstTexts, 0, 0);
        s->Ok = s->Ok && LinesBecome(dialog, vt::Catalogue(kMsgProgressPrepare), vt::Catalogue(kMsgProgressWait));
        s->Ok = s->Ok && vt::IsControlEnabled(dialog, IDCANCEL);

        // From this message on the run can't be cancelled: the second line changes to say so and
        // the button is disabled, with no separate message for either.
        PostMessageW(dialog, kProgressShowMessage, kMsgProgressCopyEnd, 0);
        s->Ok = s->Ok && LinesBecome(dialog, vt::Catalogue(kMsgProgressCopyEnd), vt::Catalogue(kMsgProgressNoCancel));
        s->Ok = s->Ok && !vt::IsControlEnabled(dialog, IDCANCEL);
        s->Ok = s->Ok && vt::SaveWindowPicture(dialog, vt::ScreenshotPath(L"progress-dialog-no-cancel"));
        // wParam becomes the return value of ProgressDialogRun. 163 differs from the 1 and 2 of
        // the other tests, so a fixed result would not pass.
        PostMessageW(dialog, kProgressFinished, 163, 0);
    };
    const INT_PTR result = ProgressDialogRun(nullptr, ScriptWorker, &script);
    EXPECT_EQ(result, 163);
    EXPECT_TRUE(script.Ok);
    ASSERT_EQ(script.Seen.size(), 2u);
    EXPECT_EQ(script.Seen[0], vt::Catalogue(kMsgTitleProgress));
    EXPECT_EQ(script.Seen[1], vt::Catalogue(kMsgButtonProgressCancel));
    EXPECT_EQ(g_Installer.ProgressWindow, nullptr);
    EXPECT_FALSE(g_Installer.CancelRequested);
}

TEST_F(ProgressDialogTest, FinalStepsDisableCancel) {
    for (int number : {kMsgProgressCopyEnd, kMsgProgressFinal}) {
        SCOPED_TRACE(number);
        Script script;
        script.Steps = [number](HWND dialog, Script* s) {
            PostMessageW(dialog, kProgressShowMessage, static_cast<WPARAM>(number), 0);
            // PressButton is expected to report false here, because the button is disabled.
            s->Ok = LinesBecome(dialog, vt::Catalogue(number), vt::Catalogue(kMsgProgressNoCancel)) &&
                    !vt::IsControlEnabled(dialog, IDCANCEL) && !vt::PressButton(dialog, IDCANCEL);
            // Escape still arrives as Cancel; it must not ask for a stop now.
            SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            s->Ok = s->Ok && !g_Installer.CancelRequested;
            PostMessageW(dialog, kProgressFinished, 1, 0);
        };
        EXPECT_EQ(ProgressDialogRun(nullptr, ScriptWorker, &script), 1);
        EXPECT_TRUE(script.Ok);
    }
}

TEST_F(ProgressDialogTest, CancelAsksTheWorkerAndTheDialogWaitsForItsAnswer) {
    Script script;
    script.Steps = [](HWND dialog, Script* s) {
        // Pressing Cancel only sets the shared flag and changes the texts. The dialog closes when
        // the worker posts its answer, here 2, and the flag is still set afterwards.
        s->Ok = vt::PressButton(dialog, IDCANCEL);
        s->Ok = s->Ok && vt::WaitUntil([] { return g_Installer.CancelRequested; }, kWaitMs);
        s->Ok = s->Ok && LinesBecome(dialog, vt::Catalogue(kMsgProgressCancelling), L"");
        s->Ok = s->Ok && !vt::IsControlEnabled(dialog, IDCANCEL);
        // The dialog stays open until the worker answers.
        SendMessageW(dialog, WM_NULL, 0, 0);
        s->Ok = s->Ok && IsWindow(dialog) && IsWindowVisible(dialog);
        s->Ok = s->Ok && vt::SaveWindowPicture(dialog, vt::ScreenshotPath(L"progress-dialog-cancelling"));
        PostMessageW(dialog, kProgressFinished, 2, 0);
    };
    EXPECT_EQ(ProgressDialogRun(nullptr, ScriptWorker, &script), 2);
    EXPECT_TRUE(script.Ok);
    EXPECT_TRUE(g_Installer.CancelRequested);
}

TEST_F(ProgressDialogTest, UninstallFormHasNoCancel) {
    // Set before the dialog runs, because the form, its title and its first texts depend on it.
    g_Installer.IsUninstallRun = true;
    Script script;
    script.Steps = [](HWND dialog, Script* s) {
        s->Ok = LinesBecome(dialog, vt::Catalogue(kMsgProgressUninstall), vt::Catalogue(kMsgProgressUninstallWait));
        s->Seen.push_back(vt::WindowText(dialog));
        s->Ok = s->Ok && vt::FindControl(dialog, IDCANCEL) == nullptr;
        // Sent rather than posted, so the command has been handled before the flag is checked.
        SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);  // Escape
        s->Ok = s->Ok && !g_Installer.CancelRequested && IsWindowVisible(dialog);
        s->Ok = s->Ok && vt::SaveWindowPicture(dialog, vt::ScreenshotPath(L"progress-dialog-uninstall"));
        PostMessageW(dialog, kProgressFinished, 1, 0);
    };
    EXPECT_EQ(ProgressDialogRun(nullptr, ScriptWorker, &script), 1);
    EXPECT_TRUE(script.Ok);
    ASSERT_EQ(script.Seen.size(), 1u);
    EXPECT_EQ(script.Seen[0], vt::Catalogue(kMsgTitleUninstallProgress));
}

TEST_F(ProgressDialogTest, NetworkInstallOpensWithTheDownloadLineAlone) {
    g_Installer.NetInstallOn = true;
    Script script;
    script.Steps = [](HWND dialog, Script* s) {
        s->Ok = LinesBecome(dialog, vt::Catalogue(kMsgProgressDownload), L"");
        PostMessageW(dialog, kProgressFinished, 1, 0);
    };
    EXPECT_EQ(ProgressDialogRun(nullptr, ScriptWorker, &script), 1);
    EXPECT_TRUE(script.Ok);
}

// Placed over its frame: centred across the frame's width, 80 pixels below
// the frame's client origin.
TEST_F(ProgressDialogTest, SitsOverItsFrame) {
    HWND frame = CreateWindowExW(0, L"STATIC", L"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 60, 640, 480,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    RECT frameRect;
    GetWindowRect(frame, &frameRect);
    POINT origin = {0, 0};
    ClientToScreen(frame, &origin);
    Script script;
    RECT placed = {};
    // The placement is taken while the dialog is still open, since its window no longer exists
    // once ProgressDialogRun returns.
    script.Steps = [&](HWND dialog, Script*) {
        GetWindowRect(dialog, &placed);
        PostMessageW(dialog, kProgressFinished, 1, 0);
    };
    EXPECT_EQ(ProgressDialogRun(frame, ScriptWorker, &script), 1);
    DestroyWindow(frame);
    const int width = placed.right - placed.left;
    EXPECT_GT(width, 0);
    // The offset starts at the client origin, but the width that is halved is that of the whole
    // frame window, borders included. With a 640-pixel frame, a dialog 400 wide would start 120
    // pixels right of the origin.
    EXPECT_EQ(placed.left, origin.x + ((frameRect.right - frameRect.left) - width) / 2);
    EXPECT_EQ(placed.top, origin.y + 80);
}

}  // namespace
