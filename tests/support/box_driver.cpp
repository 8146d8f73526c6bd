/*
 * Each pass walks the top-level windows with EnumWindows and hands its callback a small struct
 * through the LPARAM, which names the process and gathers the results. The answering runner starts
 * the program, then alternates a short wait on its handle with one answering pass; the caller's
 * box list lives across passes and tells a new box from one already answered. The watching runner
 * has the same loop but only notes what it sees. Messages sent to the program carry a time limit,
 * so a hung window cannot block the test for good.
 */
#include "box_driver.h"

#include "test_support.h"

namespace vt {

namespace {

// The static control of a message box that holds its text.
constexpr int kBoxTextId = 0xFFFF;
constexpr DWORD kSendTimeoutMs = 5000;
constexpr DWORD kCloseWaitMs = 5000;
// Both the wait on the process between two passes and the sleep while a box closes.
constexpr DWORD kPollMs = 20;

struct Search {
    DWORD processId;
    std::vector<HWND> found;
};

// Only collects and returns TRUE throughout, so the walk reaches the last window and the boxes are
// pressed after it has ended.
BOOL CALLBACK CollectBox(HWND window, LPARAM context) {
    Search* search = reinterpret_cast<Search*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window)) return TRUE;
    // A longer class name is cut to 15 characters, which still cannot equal the six of "#32770".
    wchar_t className[16] = L"";
    GetClassNameW(window, className, 16);
    if (lstrcmpW(className, L"#32770") == 0) search->found.push_back(window);
    return TRUE;
}

// Sends WM_GETTEXT itself because GetWindowTextW does not fetch a control's text from another
// process. A null window, a failed send or a timeout gives an empty string, so callers can pass a
// GetDlgItem result unchecked.
std::wstring TextOf(HWND window) {
    wchar_t text[4096] = L"";
    DWORD_PTR copied = 0;
    if (window == nullptr) return std::wstring();
    SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, kSendTimeoutMs,
                        &copied);
    text[4095] = L'\0';
    return text;
}

// The box's text: its text control, or else the first static with text.
BOOL CALLBACK FindStaticText(HWND child, LPARAM context) {
    std::wstring* text = reinterpret_cast<std::wstring*>(context);
    wchar_t className[16] = L"";
    GetClassNameW(child, className, 16);
    if (lstrcmpiW(className, L"Static") != 0) return TRUE;
    *text = TextOf(child);
    // TRUE goes on to the next child, so a static without text, such as one showing an icon, is
    // passed over and the first text found ends the walk.
    return text->empty();
}

std::wstring BoxText(HWND box) {
    std::wstring text = TextOf(GetDlgItem(box, kBoxTextId));
    if (text.empty()) EnumChildWindows(box, FindStaticText, reinterpret_cast<LPARAM>(&text));
    return text;
}

// With IDYES wanted on a box that has only OK, the first lookup fails and the second returns the
// OK button. Null means that none of the four exists, and the caller then closes the box.
HWND BoxButton(HWND box, int wanted) {
    const int choices[] = {wanted, IDOK, IDCANCEL, IDNO};
    for (int id : choices) {
        HWND button = GetDlgItem(box, id);
        if (button != nullptr) return button;
    }
    return nullptr;
}

}  // namespace

int AnswerMessageBoxes(DWORD processId, int button, std::vector<AnsweredBox>* boxes) {
    return AnswerMessageBoxes(processId, [button](const AnsweredBox&) { return button; }, boxes);
}

int AnswerMessageBoxes(DWORD processId, const BoxAnswer& answer, std::vector<AnsweredBox>* boxes) {
    Search search = {processId, {}};
    EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&search));
    int answered = 0;
    for (HWND box : search.found) {
        // A box that outlived its first click (a click can reach it before
        // it takes input on a loaded machine) is pressed again, not counted
        // again.
        const AnsweredBox* seen = nullptr;
        // The window handle identifies a box, so two boxes with the same caption and text still
        // count as two.
        for (const AnsweredBox& earlier : *boxes) {
            if (earlier.window == box) seen = &earlier;
        }
        if (seen == nullptr) {
            boxes->push_back({TextOf(box), BoxText(box), box});
            // Taken after push_back, which may move the elements; the pointer is used for this box
            // only and not kept for the next.
            seen = &boxes->back();
            ++answered;
        }
        HWND press = BoxButton(box, answer(*seen));
        DWORD_PTR ignored = 0;
        if (press != nullptr) {
            SendMessageTimeoutW(press, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored);
        } else {
            PostMessageW(box, WM_CLOSE, 0, 0);
        }
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 0x20, or 32 ms. A box still open after the wait is found and pressed again by the
        // next pass.
        const DWORD start = GetTickCount();
        while (IsWindow(box) && IsWindowVisible(box) && GetTickCount() - start < kCloseWaitMs) Sleep(kPollMs);
    }
    return answered;
}

long RunProcessAnsweringBoxes(const std::wstring& program, const std::wstring& arguments,
                              std::vector<AnsweredBox>* boxes, int button, DWORD timeoutMs) {
    return RunProcessAnsweringBoxes(program, arguments, boxes, [button](const AnsweredBox&) { return button; },
                                    timeoutMs);
}

long RunProcessAnsweringBoxes(const std::wstring& program, const std::wstring& arguments,
                              std::vector<AnsweredBox>* boxes, const BoxAnswer& answer, DWORD timeoutMs) {
    HANDLE process = StartProcess(program, arguments);
    if (process == nullptr) return -1;
    const DWORD processId = GetProcessId(process);
    const DWORD start = GetTickCount();
    long result = -1;
    for (;;) {
        // This wait also paces the loop. It comes before the time check, so a program that has
        // ended gives its own exit code even if the time has run out too.
        if (WaitForSingleObject(process, kPollMs) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process, &code);
            result = static_cast<long>(code);
            break;
        }
        if (GetTickCount() - start > timeoutMs) {
            // 0xDEAD becomes the exit code of the killed process; the caller still gets -1.
            TerminateProcess(process, 0xDEAD);
            break;
        }
        AnswerMessageBoxes(processId, answer, boxes);
    }
    CloseHandle(process);
    return result;
}

namespace {

// The list belongs to the caller and must outlive the enumeration.
struct WindowWatch {
    DWORD processId;
    std::vector<std::wstring>* windows;
};

BOOL CALLBACK NoteWindow(HWND window, LPARAM context) {
    WindowWatch* watch = reinterpret_cast<WindowWatch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != watch->processId || !IsWindowVisible(window)) return TRUE;
    wchar_t className[64] = L"";
    GetClassNameW(window, className, 64);
    const std::wstring seen = std::wstring(className) + L": " + TextOf(window);
    // Compares with the whole list, including entries the caller put there before. A window whose
    // title changes is noted again under the new title.
    for (const std::wstring& known : *watch->windows) {
        if (known == seen) return TRUE;
    }
    watch->windows->push_back(seen);
    return TRUE;
}

}  // namespace

long RunProcessWatchingWindows(const std::wstring& program, const std::wstring& arguments,
                               std::vector<std::wstring>* windows, DWORD timeoutMs) {
    HANDLE process = StartProcess(program, arguments);
    if (process == nullptr) return -1;
    WindowWatch watch = {GetProcessId(process), windows};
    const DWORD start = GetTickCount();
    long result = -1;
    for (;;) {
        // Looking before the wait gives at least one pass even for a program that ends quickly.
        EnumWindows(NoteWindow, reinterpret_cast<LPARAM>(&watch));
        if (WaitForSingleObject(process, kPollMs) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process, &code);
            result = static_cast<long>(code);
            break;
        }
        if (GetTickCount() - start > timeoutMs) {
            TerminateProcess(process, 0xDEAD);
            break;
        }
    }
    CloseHandle(process);
    return result;
}

}  // namespace vt
