// Answering the message boxes of a program under test, as a user would: the
// driver finds each box by its window class, reads its caption and text with
// WM_GETTEXT and presses a button with BM_CLICK. No test waits on a box that
// nobody answers.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace vt {

// A message box as the driver found it.
struct AnsweredBox {
    std::wstring caption;
    std::wstring text;
    HWND window = nullptr;  // to know the box again while it is still open
};

// Answers every visible message box (window class "#32770") that belongs to
// process `processId` and is open now: reads it, presses `button` (IDOK,
// IDYES, …; a box without that button gets its OK, Cancel or No button) and
// waits until it has closed. Appends what it found to `boxes`. Returns how
// many boxes it answered.
int AnswerMessageBoxes(DWORD processId, int button, std::vector<AnsweredBox>* boxes);

// Starts `program` with `arguments` and answers its message boxes (as
// AnswerMessageBoxes) until it ends or `timeoutMs` has passed. Returns its
// exit code, or -1 when it could not start or did not end in time (then it
// is killed).
long RunProcessAnsweringBoxes(const std::wstring& program, const std::wstring& arguments,
                              std::vector<AnsweredBox>* boxes, int button = IDOK, DWORD timeoutMs = 60000);

// The same, choosing the button for each box by what it says.
using BoxAnswer = std::function<int(const AnsweredBox& box)>;
int AnswerMessageBoxes(DWORD processId, const BoxAnswer& answer, std::vector<AnsweredBox>* boxes);
long RunProcessAnsweringBoxes(const std::wstring& program, const std::wstring& arguments,
                              std::vector<AnsweredBox>* boxes, const BoxAnswer& answer, DWORD timeoutMs);

// Starts `program` with `arguments` and watches, without answering anything,
// for any visible top-level window of it until it ends or `timeoutMs` has
// passed. Appends "class: title" of each window seen (once) to `windows`.
// Returns its exit code, or -1 when it could not start or did not end in
// time (then it is killed).
long RunProcessWatchingWindows(const std::wstring& program, const std::wstring& arguments,
                               std::vector<std::wstring>* windows, DWORD timeoutMs);

}  // namespace vt
