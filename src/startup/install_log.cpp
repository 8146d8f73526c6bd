/*
 * Turns a message into one log line and writes it at the current position of the handle in
 * g_Installer.LogFile. The caller's format is expanded first, then set behind the time, level tag
 * and numbers, and the whole line is converted from wide characters just before the write.
 */
#include "install_log.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "installer_state.h"

namespace {

// Longest line, in characters, before conversion; longer messages are cut.
constexpr int kLogLineChars = 2048;

const wchar_t* LevelTag(int level) {
    switch (level) {
        case kLogInfo: return L"[I]";
        case kLogSuccess: return L"[S]";
        case kLogWarning: return L"[W]";
        default: return L"[E]";
    }
}

}  // namespace

void LogWriteLine(int level, int phase, int step, const wchar_t* format, ...) {
    HANDLE log = g_Installer.LogFile;
    if (log == INVALID_HANDLE_VALUE || log == nullptr || format == nullptr) return;

    wchar_t message[kLogLineChars];
    va_list args;
    va_start(args, format);
    int messageChars = _vsnwprintf(message, kLogLineChars, format, args);
    va_end(args);
    // A cut message gives a negative count and may lack its terminator, so it is ended here and
    // still logged; only an empty one is dropped.
    message[kLogLineChars - 1] = L'\0';
    if (messageChars == 0 || message[0] == L'\0') return;

    SYSTEMTIME now;
    GetLocalTime(&now);
    // With three-digit phase and step, the prefix and line ending take 38 characters, so 64 extra
    // leave room.
    wchar_t line[kLogLineChars + 64];
    int lineChars = _snwprintf(line, kLogLineChars + 64, L" %04d/%02d/%02d %02d:%02d:%02d %s[%03d-%03d] - %s\r\n",
                               now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                               LevelTag(level), phase, step, message);
    if (lineChars < 0) {
        // Cut: keep the line ending so the next line starts on its own.
        lineChars = kLogLineChars + 64 - 1;
        line[lineChars - 2] = L'\r';
        line[lineChars - 1] = L'\n';
    }
    line[lineChars] = L'\0';

    char bytes[(kLogLineChars + 64) * 2];
    // Passing lineChars instead of -1 keeps the terminating null out of the file.
    int byteCount = WideCharToMultiByte(CP_ACP, 0, line, lineChars, bytes, sizeof(bytes), nullptr, nullptr);
    if (byteCount <= 0) return;
    DWORD written = 0;
    WriteFile(log, bytes, static_cast<DWORD>(byteCount), &written, nullptr);  // failure ignored: logging never stops the run
}
