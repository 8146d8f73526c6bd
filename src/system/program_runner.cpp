/*
 * Runs the programs listed in a package's table, one after another, from a work folder holding
 * copies of their files. PreparePackagePrograms must come first, and once per table: it makes the
 * folder, copies programs and data files there and rewrites the table's fields to the full paths
 * of the copies. RunPackagePrograms then walks the same table, fills in the file placeholders,
 * starts a program through LaunchProgram, waits for it and stops at the first failure. The work
 * folder's path links the two steps: it stays empty when the folder could not be made, and the run
 * then starts nothing.
 */
#include "system/program_runner.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/folder_ops.h"
#include "base/install_log.h"
#include "base/message_box.h"
#include "base/message_catalog.h"
#include "system/program_launch.h"

namespace {

constexpr int kLogStepPrograms = 4;
// Equal to the launcher's limit for parameters, so a text that ProgramParametersBuild can finish
// in this room is never too long for LaunchProgram.
constexpr int kParameterChars = 2048;
constexpr int kPlaceholderChars = 7;   // "$FILE1$"
constexpr size_t kEntryTextBytes = 256;

void WideOfAnsi(const char* text, wchar_t* buffer, int chars) {
    // A text that does not fit makes the conversion fail and gives an empty string, not a
    // shortened one. `chars` must be at least 1.
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, chars) <= 0) buffer[0] = L'\0';
    buffer[chars - 1] = L'\0';
}

// Stores wide `text` as the entry's ANSI field; false when it does not fit.
bool StoreEntryText(char* field, const wchar_t* text) {
    // Converted into a local buffer first, so that the field keeps its old text when the
    // conversion fails. The count includes the terminator, which leaves 255 bytes for the text,
    // and the field must have room for 256.
    char bytes[kEntryTextBytes];
    int count = WideCharToMultiByte(CP_ACP, 0, text, -1, bytes, sizeof(bytes), nullptr, nullptr);
    if (count <= 0) return false;
    std::memcpy(field, bytes, static_cast<size_t>(count));
    return true;
}

bool Join(wchar_t* buffer, const wchar_t* folder, const wchar_t* name) {
    int n = _snwprintf(buffer, kPathChars, L"%s\\%s", folder, name);
    buffer[kPathChars - 1] = L'\0';
    // A length of exactly kPathChars is refused: the last character has just been overwritten by
    // the terminator.
    return n > 0 && n < kPathChars;
}

// The meaning of `a` and `b` depends on the line: entry number and exit code for "ended", launch
// result and system error for "not started".
void LogLine(const ProgramRunPlaces* places, int level, const wchar_t* text, const wchar_t* path, int32_t a,
             int32_t b) {
    if (!places->State->LogEnabled) return;
    LogWriteLineTo(places->State->LogFile, level, kLogPhaseInstall, kLogStepPrograms,
                   "Install Transactions ExecCall-%s: %s ( %d - %d ) %s", places->Suffix, text,
                   static_cast<int>(a), static_cast<int>(b), path);
}

// Copies the package file `relative` (ANSI) of the expanded package into the
// work folder and points `field` at the copy; with `deleteSource` the package
// file goes afterwards. A copy that fails leaves the field pointing at the
// missing copy, so that its start fails and is reported.
void CopyOut(const ProgramRunPlaces* places, const wchar_t* workFolder, char* field, bool deleteSource) {
    wchar_t relative[kPathChars];
    wchar_t source[kPathChars];
    wchar_t destination[kPathChars];
    DWORD systemError = 0;
    WideOfAnsi(field, relative, kPathChars);
    // The order matters: both paths are built from the old name before StoreEntryText replaces it
    // in the field.
    if (!Join(source, places->ExpandFolder, relative) || !Join(destination, workFolder, relative) ||
        !StoreEntryText(field, destination)) {
        field[0] = '\0';
        LogLine(places, kLogError, L"name too long", relative, 0, 0);
        return;
    }
    CreateFolderTree(destination, kFolderCreateParents | kFolderPathIsFile, &systemError);  // the copy tells
    // An existing copy is overwritten, so two fields may name the same file. If the first of them
    // had its source deleted, the second copy fails and is logged, but its field still points at
    // the copy made earlier.
    if (!CopyFileW(source, destination, FALSE)) {
        LogLine(places, kLogError, L"not copied", source, 0, static_cast<int32_t>(GetLastError()));
        return;
    }
    // Reached only after a successful copy, so a failed one never costs the package its file.
    if (deleteSource) DeleteFileW(source);  // best effort
}

void ShowFailure(const ProgramRunPlaces* places, int message, const int32_t* numbers, int count) {
    wchar_t pattern[kMessageChars];
    wchar_t text[kMessageChars];
    // The catalog text is a pattern; `numbers` fills its places, so the count must suit the
    // message: three for the launch message, two for the exit code message after it.
    MessageLookup(places->State->MessageCatalogPath, pattern, message, kMessageChars);
    MessageFillNumbers(pattern, numbers, count, text, kMessageChars);
    MessageBoxError(places->State, places->Owner, text, kErrorCaption, MB_OK | MB_ICONEXCLAMATION);
}

// A program text of the form "name/...": a downloaded item, which the
// network step points at its placed file when it may run.
bool NamesDownloadedItem(const char* program) { return std::strchr(program, '/') != nullptr; }

uint8_t WindowModeOf(char option) {
    if (option == '0') return kWindowProgram;
    if (option == '1') return kWindowConsole;
    // Any other option value runs the program detached, without a window.
    return kWindowNone;
}

}  // namespace

// Copies the parameters character by character and replaces $FILE1$ to $FILE3$, in any letter
// case, by the quoted path of that file. When it returns false, `text` may lack its terminator and
// must not be used.
bool ProgramParametersBuild(const char* parameters, const char (*files)[256], wchar_t* text, int chars) {
    wchar_t pattern[kParameterChars];
    wchar_t file[kPathChars];
    int used = 0;
    WideOfAnsi(parameters, pattern, kParameterChars);
    for (const wchar_t* at = pattern; *at != L'\0';) {
        int which = -1;
        // Setting bit 0x20 folds ASCII capitals to small letters: 'F' (0x46) becomes 'f' (0x66).
        // The tests run left to right and stop at the first mismatch, the terminator included, so
        // a pattern ending in "$FI" is not read past its end. "$FILE4$" does not match and is
        // copied as it stands.
        if (at[0] == L'$' && (at[1] | 0x20) == L'f' && (at[2] | 0x20) == L'i' && (at[3] | 0x20) == L'l' &&
            (at[4] | 0x20) == L'e' && at[5] >= L'1' && at[5] <= L'3' && at[6] == L'$') {
            which = at[5] - L'1';
        }
        if (which < 0) {
            // Keeps one character free for the terminator.
            if (used + 1 >= chars) return false;
            text[used++] = *at++;
            continue;
        }
        WideOfAnsi(files[which], file, kPathChars);
        // The blanks and quotes belong to the replacement: "/s $FILE2$" becomes "/s", two blanks,
        // the quoted second path and a blank. An empty file field gives an empty pair of quotes.
        int n = _snwprintf(text + used, static_cast<size_t>(chars - used), L" \"%s\" ", file);
        if (n < 0 || n >= chars - used) return false;
        used += n;
        at += kPlaceholderChars;
    }
    text[used] = L'\0';
    return true;
}

int32_t PreparePackagePrograms(ExecEntry* table, int32_t count, const ProgramRunPlaces* places, wchar_t* workFolder) {
    wchar_t folder[kPathChars];
    DWORD systemError = 0;
    workFolder[0] = L'\0';

    // This run's own folder: one that exists already was not made by it, and
    // what it holds could have been put there by another process.
    int n = _snwprintf(folder, kPathChars, L"%s.%s", places->ExpandFolder, places->Suffix);
    folder[kPathChars - 1] = L'\0';
    // A folder name that does not fit is never handed to CreateFolderTree; it takes the same
    // failure path as a folder that could not be made.
    const int32_t made = n > 0 && n < kPathChars ? CreateFolderTree(folder, 0, &systemError) : kFolderPathBad;
    if (made != kFolderDone) {
        LogLine(places, kLogError, L"work folder not made fresh", folder, made, static_cast<int32_t>(systemError));
        return kProgramsFolderFailed;
    }
    // Set only now that the folder exists; until here the caller's text is empty, which
    // RunPackagePrograms takes as "do not run".
    lstrcpynW(workFolder, folder, kPathChars);

    for (int32_t e = 0; e < count; ++e) {
        ExecEntry* entry = &table[e];
        // A program still named "item/" names a downloaded item that was
        // not placed for it; it stays as it is and is refused at its turn.
        if (entry->Program[0] != '\0' && !NamesDownloadedItem(entry->Program)) {
            // The field changes from a name relative to the package to a full path, so a second
            // pass over the same table would join full paths to the folders.
            CopyOut(places, folder, entry->Program, entry->OptionD == '1');
        }
        for (int f = 0; f < 3; ++f) {
            if (entry->Files[f][0] != '\0') CopyOut(places, folder, entry->Files[f], entry->OptionFD[f] == '1');
        }
    }
    // Single copies that failed do not change this result; CopyOut has logged them.
    return kProgramsDone;
}

int32_t RunPackagePrograms(ExecEntry* table, int32_t count, const ProgramRunPlaces* places,
                            const wchar_t* workFolder, int32_t* failedEntry) {
    InstallerState* state = places->State;
    wchar_t program[kPathChars];
    wchar_t parameters[kParameterChars];
    DWORD systemError = 0;
    *failedEntry = 0;
    // No entry is to blame here, so *failedEntry stays 0.
    if (workFolder[0] == L'\0') return kProgramNotStarted;
    for (int32_t e = 0; e < count; ++e) {
        ExecEntry* entry = &table[e];
        // Entries are reported counting from 1, and skipped empty ones keep their number: a
        // failure at index 2 is entry 3.
        const int32_t number = e + 1;
        if (entry->Program[0] == '\0') continue;
        // Cancelling takes effect between programs; one that is already running is waited for to
        // its end.
        if (state->CancelRequested) {
            *failedEntry = number;
            return kProgramsCancelled;
        }
        WideOfAnsi(entry->Program, program, kPathChars);
        if (NamesDownloadedItem(entry->Program)) {
            const int32_t numbers[3] = {number, kProgramItemNotAtHand, 0};
            LogLine(places, kLogError, L"downloaded item not at hand, not run", program, number, kProgramItemNotAtHand);
            ShowFailure(places, places->LaunchMessage, numbers, 3);
            *failedEntry = number;
            return kProgramNotStarted;
        }
        if (!ProgramParametersBuild(entry->Parameters, entry->Files, parameters, kParameterChars)) {
            parameters[0] = L'\0';
            const int32_t numbers[3] = {number, kLaunchParametersBad, 0};
            LogLine(places, kLogError, L"parameters too long", program, number, 0);
            ShowFailure(places, places->LaunchMessage, numbers, 3);
            *failedEntry = number;
            return kProgramNotStarted;
        }
        LaunchRequest request;
        std::memset(&request, 0, sizeof(request));
        request.ProgramPath = program;
        // LaunchProgram refuses parameters that are given but empty, so an empty text is passed as
        // null.
        request.Parameters = parameters[0] != L'\0' ? parameters : nullptr;
        request.WaitForEnd = kLaunchWait;
        request.WaitTimeout = kLaunchWaitNoLimit;
        request.WindowMode = WindowModeOf(entry->OptionR);
        request.CommandForm = kCommandQuotedProgram;
        request.Priority = kPriorityNormal;
        request.HandleDisposal = kDisposeCloseBoth;
        // The record is built anew for each entry because LaunchProgram clears this bit in it.
        request.ShowFlags = kShowToForeground;
        request.WorkingFolder = workFolder;
        LogLine(places, kLogInfo, L"start", program, number, 0);
        const int32_t launched = LaunchProgram(&request, &systemError);
        // A program that ended within the watch period did run, so it goes on to the exit code
        // check like one that was waited for.
        if (launched != kLaunchStarted && launched != kLaunchEndedAtOnce) {
            const int32_t numbers[3] = {number, launched, static_cast<int32_t>(systemError)};
            LogLine(places, kLogError, L"not started", program, launched, static_cast<int32_t>(systemError));
            ShowFailure(places, places->LaunchMessage, numbers, 3);
            *failedEntry = number;
            return kProgramNotStarted;
        }
        // Shown as a signed number: an exit code of 0xFFFFFFFF appears as -1.
        const int32_t exitCode = static_cast<int32_t>(request.ExitCode);
        LogLine(places, kLogInfo, L"ended", program, number, exitCode);
        // The check holds however short the run was: a program that fails
        // at once has failed all the same.
        if (entry->OptionE == '1' && ((entry->OptionS == '0' && exitCode != 0) || (entry->OptionS == '1' && exitCode == 0))) {
            const int32_t numbers[2] = {number, exitCode};
            ShowFailure(places, places->LaunchMessage + 1, numbers, 2);
            *failedEntry = number;
            return kProgramExitCodeFailed;
        }
    }
    return kProgramsDone;
}
