#include "base/message_box.h"

#include "base/window_controls.h"

namespace {

// user32's box that closes by itself; exported since Windows XP but not
// declared by the SDK headers, so it is looked up at run time.
typedef int(WINAPI* MessageBoxTimeoutProc)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style,
                                           WORD language, DWORD milliseconds);

MessageBoxTimeoutProc TimedBoxFunction() {
    // The window library is loaded at its first use, so it may not be yet.
    HMODULE user = GetModuleHandleW(L"user32.dll");
    if (user == nullptr) user = LoadLibraryW(L"user32.dll");
    if (user == nullptr) return nullptr;
    return reinterpret_cast<MessageBoxTimeoutProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(user, "MessageBoxTimeoutW")));
}

// What the timed box answers when it closed by itself.
constexpr int kTimedBoxClosedByItself = 32000;

}  // namespace

int MessageBoxAsk(const InstallerState* state, HWND owner, const wchar_t* text, const wchar_t* caption, UINT style,
                  int quietAnswer) {
    if (RunIsUnattended(state)) return quietAnswer;
    WindowControlsPrepare();
    return MessageBoxW(owner, text, caption, style);
}

int MessageBoxError(const InstallerState* state, HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) {
    if (!state->ErrorPopups) return 0;
    WindowControlsPrepare();
    if (!RunIsUnattended(state)) return MessageBoxW(owner, text, caption, style);
    MessageBoxTimeoutProc timed = TimedBoxFunction();
    if (timed == nullptr) return 0;
    const int answer = timed(owner, text, caption, style, 0, kSilentErrorBoxMs);
    return answer == kTimedBoxClosedByItself ? 0 : answer;
}
