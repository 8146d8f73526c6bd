/*
 * Carries one run's log from its temporary file to the kept log in the install folder. A path is
 * made first, LogOpen opens it and stores the handle in the installer state, and the line and raw
 * writers append through FileWrite. Formatted lines all pass through LogWriteLineV, which builds
 * them as wide text and converts them to ANSI bytes last; failure lines get the system's message
 * text added on the way. LogClose has to come before LogKeepInInstallFolder, which rotates the
 * kept logs and then appends the temporary one. Write failures are dropped, so logging does not
 * stop the caller.
 */
#include "base/install_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/config_reader.h"
#include "base/file_access.h"
#include "base/folder_ops.h"
#include "base/release.h"

namespace {

// A line is converted into a buffer of this many bytes: text, CR LF, terminator.
constexpr int kLogLineBytes = 1024;
constexpr int kLogLineTextBytes = kLogLineBytes - 3;
constexpr int kLogMessageChars = 2048;
// The longest format of a log line, with room to spare.
constexpr int kLogPatternChars = 512;
// Room for the system's words for an error in a failure line.
constexpr int kLogErrorWordsChars = 256;

const char kStartBanner[] =
    "\r\n\r\n\r\nVantor Install Log\r\n********************  Install Message Write Start  ********************\r\n";
const char kFinishBanner[] =
    "\r\n********************  Install Message Write Finish ********************\r\n";

const wchar_t* LevelTag(int level) {
    switch (level) {
        case kLogInfo: return L"[I]";
        case kLogSuccess: return L"[S]";
        case kLogWarning: return L"[W]";
        default: return L"[E]";
    }
}

// Converts `text` to the ANSI code page into `bytes`, at most `limit` bytes,
// never splitting a double-byte character. Returns the byte count.
int ConvertCut(const wchar_t* text, int chars, char* bytes, int limit) {
    // Holds two bytes for each character of the longest line LogWriteLineV builds: 2 * (2048 + 64)
    // = 4224. If the conversion fails, the count is 0 and the caller writes just a line end.
    char whole[kLogMessageChars * 2 + 128];
    int count = WideCharToMultiByte(CP_ACP, 0, text, chars, whole, sizeof(whole), nullptr, nullptr);
    if (count <= 0) return 0;
    int used = 0;
    while (used < count) {
        // Steps over whole characters, so the cut falls between them. With a limit of 1021 and
        // 1020 bytes used, a lead byte needs two more, 1022 is too many, and the text ends at
        // 1020.
        int step = IsDBCSLeadByte(static_cast<BYTE>(whole[used])) && used + 1 < count ? 2 : 1;
        if (used + step > limit) break;
        used += step;
    }
    std::memcpy(bytes, whole, static_cast<size_t>(used));
    return used;
}

bool LogIsOpen(HANDLE logFile) { return logFile != INVALID_HANDLE_VALUE && logFile != nullptr; }

}  // namespace

int32_t LogMakeProvisionalPath(wchar_t* path, int chars) {
    wchar_t temp[kPathChars];
    path[0] = L'\0';
    int32_t result = FileGetTempFolder(temp, kPathChars, false);
    if (result < 0) return result;
    wchar_t unique[MAX_PATH];
    // With 0 as the number the system picks an unused name and creates the file to reserve it,
    // which is why it is deleted below. On failure `path` still holds the empty text set at the
    // top.
    if (GetTempFileNameW(temp, L"Log", 0, unique) == 0) return kFileOpenFailed;
    DeleteFileW(unique);  // only the name is wanted
    if (static_cast<int>(std::wcslen(unique)) >= chars) return kFilePathBad;
    std::wcscpy(path, unique);
    return 0;
}

int32_t LogMakeWorkPath(const wchar_t* workPrefix, wchar_t* path, int chars) {
    if (workPrefix[0] != L'\0') {
        int n = _snwprintf(path, chars, L"%s.Log", workPrefix);
        // _snwprintf gives a negative count when the text does not fit, and exactly `chars` when
        // it fits without its terminator. Both cases fall through to the provisional name, which
        // overwrites the partial text.
        if (n > 0 && n < chars) return 0;
    }
    return LogMakeProvisionalPath(path, chars);
}

bool LogOpen(InstallerState* state, bool continueExisting, bool keepName) {
    DWORD systemError = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!continueExisting && !keepName) {
        // Changes the name inside the state, so later readers of LogFilePath see the final one:
        // "C:\T\Log1A.tmp" becomes "C:\T\Log1A.Vantor.Log". A name that would leave no room for
        // the terminator stays as it is.
        wchar_t* dot = std::wcsrchr(state->LogFilePath, L'.');
        if (dot != nullptr) {
            size_t keep = static_cast<size_t>(dot + 1 - state->LogFilePath);
            if (keep + std::wcslen(L"Vantor.Log") < static_cast<size_t>(kPathChars)) {
                std::wcscpy(dot + 1, L"Vantor.Log");
            }
        }
    }
    // Sharing is for reading only, so a second open for writing is refused while this handle
    // lives. A parent therefore has to close its log before the relaunched child can continue it.
    int32_t result = FileOpen(state->LogFilePath, &file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                              continueExisting ? OPEN_EXISTING : CREATE_ALWAYS, false, kRetryStandard, &systemError);
    if (result < 0) {
        state->LogEnabled = false;
        return false;
    }
    if (continueExisting) {
        FileSeek(file, 0, FILE_END, &systemError);  // failure ignored: lines then overwrite, never lost silently
    } else {
        FileWrite(file, kStartBanner, sizeof(kStartBanner) - 1, nullptr, &systemError);  // failure ignored
    }
    state->LogFile = file;
    return true;
}

void LogWriteLineV(HANDLE logFile, int level, int phase, int step, const char* format, va_list args) {
    if (!LogIsOpen(logFile) || format == nullptr) return;

    // The formats are ASCII: each byte is its own wide character.
    wchar_t pattern[kLogPatternChars];
    // Widens at most 511 characters of the format; anything beyond that is dropped. Going through
    // unsigned char keeps bytes above 127 from being sign-extended.
    int patternChars = 0;
    while (format[patternChars] != '\0' && patternChars < kLogPatternChars - 1) {
        pattern[patternChars] = static_cast<wchar_t>(static_cast<unsigned char>(format[patternChars]));
        ++patternChars;
    }
    pattern[patternChars] = L'\0';

    wchar_t message[kLogMessageChars];
    // A message that is too long gives a negative count, not 0, so it is still logged, cut to 2047
    // characters by the terminator set next.
    int messageChars = _vsnwprintf(message, kLogMessageChars, pattern, args);
    message[kLogMessageChars - 1] = L'\0';
    if (messageChars == 0 || message[0] == L'\0') return;

    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t line[kLogMessageChars + 64];
    // The part before the message takes 36 characters with three-digit phase and step numbers, so
    // the 64 extra leave room for longer numbers too.
    int lineChars = _snwprintf(line, kLogMessageChars + 64, L" %04d/%02d/%02d %02d:%02d:%02d %s[%03d-%03d] - %s",
                               now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                               LevelTag(level), phase, step, message);
    if (lineChars < 0) lineChars = kLogMessageChars + 63;
    line[lineChars] = L'\0';

    char bytes[kLogLineBytes];
    // The limit applies to the converted bytes, and the line end is added after the cut, so a
    // shortened line still ends properly. The largest write is 1021 + 2 = 1023 bytes.
    int count = ConvertCut(line, lineChars, bytes, kLogLineTextBytes);
    bytes[count++] = '\r';
    bytes[count++] = '\n';
    DWORD systemError = 0;
    FileWrite(logFile, bytes, static_cast<DWORD>(count), nullptr, &systemError);  // failure ignored
}

void LogWriteLineTo(HANDLE logFile, int level, int phase, int step, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogWriteLineV(logFile, level, phase, step, format, args);
    va_end(args);
}

void LogSystemErrorText(DWORD systemError, wchar_t* text, int chars) {
    if (chars < 1) return;
    text[0] = L'\0';
    // Inserts are ignored because no arguments are passed for placeholders such as %1 in a system
    // message. A failed lookup returns 0, which leaves the text empty.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, systemError, 0,
                                  text, static_cast<DWORD>(chars), nullptr);
    if (length >= static_cast<DWORD>(chars)) length = static_cast<DWORD>(chars) - 1;
    // System messages end in a line break, which would split the log line; trailing spaces go with
    // it.
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ')) {
        --length;
    }
    text[length] = L'\0';
}

void LogWriteFailureTo(HANDLE logFile, int phase, int step, const wchar_t* subject, const wchar_t* action,
                       const wchar_t* path, DWORD systemError) {
    // Checked here as well as in LogWriteLineV, to spare the message lookup when there is no log.
    if (!LogIsOpen(logFile)) return;
    wchar_t words[kLogErrorWordsChars];
    LogSystemErrorText(systemError, words, kLogErrorWordsChars);
    LogWriteLineTo(logFile, kLogError, phase, step, "%s Error: %s: %s - ( %u ) %s", subject, action,
                   path != nullptr ? path : L"", static_cast<unsigned>(systemError), words);
}

void LogWriteFailure(int phase, int step, const wchar_t* subject, const wchar_t* action, const wchar_t* path,
                     DWORD systemError) {
    LogWriteFailureTo(g_Installer.LogFile, phase, step, subject, action, path, systemError);
}

void LogWriteLine(int level, int phase, int step, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogWriteLineV(g_Installer.LogFile, level, phase, step, format, args);
    va_end(args);
}

void LogWriteRawTo(HANDLE logFile, const char* text) {
    if (!LogIsOpen(logFile) || text == nullptr) return;
    DWORD systemError = 0;
    FileWrite(logFile, text, static_cast<DWORD>(std::strlen(text)), nullptr, &systemError);  // failure ignored
}

void LogWriteRaw(const char* text) { LogWriteRawTo(g_Installer.LogFile, text); }

void LogClose(InstallerState* state, bool handedOver) {
    if (state->LogFile == INVALID_HANDLE_VALUE || state->LogFile == nullptr) return;
    // After a handover the second process goes on writing to the same file, so the finish banner
    // is left for it to write.
    if (!handedOver) {
        DWORD systemError = 0;
        FileWrite(state->LogFile, kFinishBanner, sizeof(kFinishBanner) - 1, nullptr, &systemError);  // failure ignored
    }
    ReleaseFileHandle(&state->LogFile);
}

void LogMakeFolderOf(const wchar_t* logPath) {
    wchar_t folder[kPathChars];
    DWORD systemError = 0;
    lstrcpynW(folder, logPath, kPathChars);
    wchar_t* slash = std::wcsrchr(folder, L'\\');
    // Skips names without a folder and files directly in a drive root: in "C:\a.log" the backslash
    // is at index 2. For "C:\L\a.log" it is at 4 and "C:\L" is created.
    if (slash == nullptr || slash - folder < 3) return;
    *slash = L'\0';
    CreateFolderTree(folder, kFolderCreateParents, &systemError);  // exists already or the open fails
}

void LogKeepInInstallFolder(const wchar_t* configPath, const wchar_t* installFolder, const wchar_t* logFilePath,
                            bool keepSource) {
    DWORD attributes = GetFileAttributesW(installFolder);
    if (installFolder[0] == L'\0' || attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return;
    }
    wchar_t subfolder[kLongTextChars];
    wchar_t logList[kPathChars];
    wchar_t logSize[8];
    ConfigReadText(configPath, VANTOR_SECTION_INIT, "InstOptPathLogFile", subfolder, kLongTextChars);
    ConfigReadText(configPath, VANTOR_SECTION_INIT, "InstOptLogList", logList, kPathChars);
    ConfigReadText(configPath, VANTOR_SECTION_INIT, "InstOptLogSize", logSize, 8);
    const uint32_t keptLogs = ParseLeadingNumber(logList, 1, nullptr);
    const uint32_t limitKiB = ParseLeadingNumber(logSize, 3, nullptr);

    DWORD systemError = 0;
    wchar_t folder[kPathChars];
    int n = subfolder[0] != L'\0' ? _snwprintf(folder, kPathChars, L"%s\\%s", installFolder, subfolder)
                                  : _snwprintf(folder, kPathChars, L"%s", installFolder);
    if (n < 0 || n >= kPathChars) return;  // the log stays in the temporary folder
    if (subfolder[0] != L'\0') {
        int32_t created = CreateFolderTree(folder, 1, &systemError);
        // A folder that is already there counts as success. After any other result the log stays
        // where it was written.
        if (created != kFolderDone && created != kFolderExists) return;
    }

    wchar_t kept[kPathChars];
    n = _snwprintf(kept, kPathChars, L"%s\\Vantor.Install.01.Log", folder);
    if (n < 0 || n >= kPathChars) return;

    WIN32_FILE_ATTRIBUTE_DATA keptData;
    if (keptLogs >= 2 && GetFileAttributesExW(kept, GetFileExInfoStandard, &keptData)) {
        ULONGLONG bytes = (static_cast<ULONGLONG>(keptData.nFileSizeHigh) << 32) | keptData.nFileSizeLow;
        // The division drops the remainder: with a limit of 3, a log of 4095 bytes stays and one
        // of 4096 rotates. The size is tested before the append, so log 01 can end a run above the
        // limit and rotates at the next one.
        if (bytes / 1024 > limitKiB) {
            // Runs from the highest number down so that no log is overwritten before it has moved.
            // With 3 kept logs, 02 replaces 03, whose old contents are lost, and then 01 becomes
            // 02.
            for (uint32_t number = keptLogs; number >= 2; --number) {
                wchar_t older[kPathChars];
                wchar_t newer[kPathChars];
                _snwprintf(older, kPathChars, L"%s\\Vantor.Install.%02u.Log", folder, number - 1);
                _snwprintf(newer, kPathChars, L"%s\\Vantor.Install.%02u.Log", folder, number);
                older[kPathChars - 1] = newer[kPathChars - 1] = L'\0';
                if (GetFileAttributesW(older) != INVALID_FILE_ATTRIBUTES) {
                    MoveFileExW(older, newer, MOVEFILE_REPLACE_EXISTING);  // failure ignored
                }
            }
            DeleteFileW(kept);  // normally already moved to 02
        }
    }
    // The source is deleted only after the append succeeded; until then it is the only copy of
    // this run's log. It must be closed by now, since LogOpen's sharing does not allow deletion.
    if (FileAppend(kept, logFilePath, false, &systemError) == 0 && !keepSource) DeleteFileW(logFilePath);
}
