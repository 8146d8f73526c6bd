#include "engine/file_copy.h"

#include <winternl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/access_control.h"
#include "engine/backup.h"
#include "base/config_reader.h"
#include "system/extension_calls.h"
#include "base/file_access.h"
#include "base/folder_ops.h"
#include "engine/folder_listing.h"
#include "base/install_log.h"
#include "base/message_catalog.h"
#include "base/release.h"
#include "base/text_utils.h"
#include "base/product_data_files.h"
#include "base/message_box.h"

namespace {

// Paths of this many units or more are refused before the system is asked.
constexpr size_t kPathLimit = 260;
constexpr DWORD kStackCopyBytes = 32768;
constexpr DWORD kStageCopyBytes = 1048576;
constexpr int kLogStepCopy = 2;
constexpr DWORD kCopyEndPauseMs = 1000;
constexpr int kUninstallFileKeys = 3;
constexpr int kSwitchChars = 8;
constexpr int kMoveKeyChars = 64;
constexpr int kWriteRetryDigits = 4;
constexpr int kCountDigits = 3;
constexpr int kTimeTextChars = 15;
// New files moved together before their records are settled in order, and
// the threads beside the stage's own that move them.
constexpr int kAheadMoves = 64;
constexpr int kMoveHelpers = 3;

// Bits a file can be given; anything else the system keeps for itself.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL |
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

enum OverwriteMode : int { kOverwriteSkip = 1, kOverwriteAlways = 2, kOverwriteAsk = 3 };
enum WriteFailureMode : int { kWriteDefer = 1, kWriteRetry = 2, kWriteAbort = 3, kWriteIgnore = 4 };

size_t PathUnits(const wchar_t* path) {
    size_t units = 0;
    while (units < kPathLimit && path[units] != L'\0') ++units;
    return units;
}

bool PathUsable(const wchar_t* path) {
    size_t units = path == nullptr ? 0 : PathUnits(path);
    return units > 0 && units < kPathLimit;
}

int32_t AttributeFailureOf(DWORD error) {
    switch (error) {
    case ERROR_INVALID_NAME: return kFileInvalidName;
    case ERROR_PATH_NOT_FOUND: return kFilePathNotFound;
    case ERROR_FILE_NOT_FOUND: return kFileNotFound;
    case ERROR_ACCESS_DENIED: return kFileAccessDenied;
    case ERROR_SHARING_VIOLATION: return kFileSharingViolation;
    default: return kFileAttributesFailed;
    }
}

bool IsMissing(int32_t result) { return result == kFilePathNotFound || result == kFileNotFound; }

// How the content copy of CopyContent went.
struct CopyOutcome {
    bool DestinationOpened;    // the destination was opened for writing (its content may be gone)
    bool DestinationCreated;   // ... and did not exist before
    DWORD Attributes;          // the destination's attributes after a copy
};

// The file copy routine's work with a caller's buffer. `knownAttributes`
// are the destination's attributes when the caller has just read them
// (INVALID_FILE_ATTRIBUTES: unknown); `createNew` creates a destination that
// must not exist, giving it `security` (may be null). Results as
// FileCopyKeepTimes; with `createNew` an existing destination gives
// kFileCopyFailed with ERROR_FILE_EXISTS and is left untouched.
int32_t CopyContent(const wchar_t* source, const wchar_t* destination, bool createFolders, bool createNew,
                    SECURITY_ATTRIBUTES* security, DWORD knownAttributes, uint8_t* buffer, DWORD bufferBytes,
                    CopyOutcome* outcome, DWORD* systemError) {
    int32_t result = kFileOk;
    HANDLE in = INVALID_HANDLE_VALUE;
    HANDLE out = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD sourceAttributes = 0;
    DWORD destinationAttributes = knownAttributes;
    DWORD error = 0;
    bool clearedOnce = false;
    bool foldersMade = false;
    *systemError = 0;
    outcome->DestinationOpened = false;
    outcome->DestinationCreated = false;
    outcome->Attributes = INVALID_FILE_ATTRIBUTES;

    if (!PathUsable(source) || !PathUsable(destination)) {
        result = kFilePathBad;
        goto done;
    }
    in = CreateFileW(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                     nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        *systemError = GetLastError();
        result = kFileCopyFailed;
        goto done;
    }
    if (!GetFileInformationByHandle(in, &info)) {
        *systemError = GetLastError();
        result = *systemError == ERROR_ACCESS_DENIED    ? kFileIoAccessDenied
                 : *systemError == ERROR_INVALID_HANDLE ? kFileInvalidHandle
                                                        : kFileTimesReadFailed;
        goto done;
    }
    sourceAttributes = info.dwFileAttributes & kSettableAttributes;
    if (sourceAttributes == 0) sourceAttributes = FILE_ATTRIBUTE_NORMAL;

    for (;;) {
        // A new file gets the source's attributes at once, read-only
        // excepted: that bit is set after the content is in.
        DWORD createAttributes = sourceAttributes & ~FILE_ATTRIBUTE_READONLY;
        if (createAttributes == 0) createAttributes = FILE_ATTRIBUTE_NORMAL;
        out = CreateFileW(destination, GENERIC_WRITE, 0, security, createNew ? CREATE_NEW : OPEN_ALWAYS,
                          createAttributes | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (out != INVALID_HANDLE_VALUE) {
            error = GetLastError();
            outcome->DestinationOpened = true;
            outcome->DestinationCreated = createNew || error != ERROR_ALREADY_EXISTS;
            if (outcome->DestinationCreated) destinationAttributes = createAttributes;
            break;
        }
        error = GetLastError();
        // A read-only (or otherwise protected) destination is made plain and
        // tried once more; a missing folder is made when asked for.
        if (error == ERROR_ACCESS_DENIED && !createNew && !clearedOnce) {
            clearedOnce = true;
            if (SetFileAttributesW(destination, FILE_ATTRIBUTE_NORMAL)) {
                destinationAttributes = FILE_ATTRIBUTE_NORMAL;
                continue;
            }
        }
        if (error == ERROR_PATH_NOT_FOUND && createFolders && !foldersMade) {
            DWORD folderError = 0;
            foldersMade = true;
            int32_t made = CreateFolderTree(destination, kFolderCreateParents | kFolderPathIsFile, &folderError);
            if (made == kFolderDone || made == kFolderExists) continue;
        }
        *systemError = error;
        result = kFileCopyFailed;
        goto done;
    }

    for (;;) {
        DWORD got = 0;
        DWORD put = 0;
        if (!ReadFile(in, buffer, bufferBytes, &got, nullptr)) {
            *systemError = GetLastError();
            result = kFileCopyFailed;
            goto done;
        }
        if (got == 0) break;
        if (!WriteFile(out, buffer, got, &put, nullptr) || put != got) {
            *systemError = put != got && GetLastError() == 0 ? ERROR_WRITE_FAULT : GetLastError();
            result = kFileCopyFailed;
            goto done;
        }
        // The size is known: a file read to its end needs no further read.
        if (got < bufferBytes) break;
    }
    // An existing destination that was longer keeps no tail.
    if (!outcome->DestinationCreated && !SetEndOfFile(out)) {
        *systemError = GetLastError();
        result = kFileCopyFailed;
        goto done;
    }
    if (!SetFileTime(out, &info.ftCreationTime, &info.ftLastAccessTime, &info.ftLastWriteTime)) {
        *systemError = GetLastError();
        result = kFileTimesWriteFailed;
        goto done;
    }
    ReleaseFileHandle(&out);
    // Attributes are set only when they differ; a file system may add the
    // archive bit to a written file, so a source without it is always set.
    if (destinationAttributes != sourceAttributes || !(sourceAttributes & FILE_ATTRIBUTE_ARCHIVE)) {
        if (!SetFileAttributesW(destination, sourceAttributes)) {
            *systemError = GetLastError();
            result = kFileAttributesSetFailed;
            goto done;
        }
    }
    outcome->Attributes = sourceAttributes;

done:
    ReleaseFileHandle(&in);
    ReleaseFileHandle(&out);
    return result;
}

// Copies `text` (ANSI) into `field` of `bytes` bytes, cut on a character
// boundary to bytes - 1.
void StoreAnsi(char* field, size_t bytes, const char* text) {
    size_t used = 0;
    while (text[used] != '\0') {
        size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[used])) && text[used + 1] != '\0' ? 2 : 1;
        if (used + step > bytes - 1) break;
        used += step;
    }
    std::memcpy(field, text, used);
    std::memset(field + used, 0, bytes - used);
}

// Converts wide `text` into `field` (ANSI) of `bytes` bytes, cut as StoreAnsi.
void StoreWideAsAnsi(char* field, size_t bytes, const wchar_t* text) {
    char whole[kPathChars * 2 + 8];
    int count = WideCharToMultiByte(CP_ACP, 0, text, -1, whole, sizeof(whole), nullptr, nullptr);
    if (count <= 0) whole[0] = '\0';
    whole[sizeof(whole) - 1] = '\0';
    StoreAnsi(field, bytes, whole);
}

// Converts ANSI `text` to wide into `buffer` of `chars` characters (empty on failure).
void WideOf(const char* text, wchar_t* buffer, int chars) {
    int count = MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, chars);
    if (count <= 0) buffer[0] = L'\0';
    buffer[chars - 1] = L'\0';
}

// "%s\%s" of a wide folder and an ANSI relative path; false when it does not fit.
bool JoinWide(wchar_t* buffer, int chars, const wchar_t* folder, const char* relative) {
    wchar_t tail[kPathChars];
    WideOf(relative, tail, kPathChars);
    int n = _snwprintf(buffer, static_cast<size_t>(chars), L"%s\\%s", folder, tail);
    buffer[chars - 1] = L'\0';
    return n >= 0 && n < chars;
}

// Last-write time of `path` as the 14-character local-time text
// "yyyymmddhhmmss". Returns false when it cannot be read.
bool LocalTimeText(const wchar_t* path, char* text) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME local;
    SYSTEMTIME parts;
    text[0] = '\0';
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local)) return false;
    if (!FileTimeToSystemTime(&local, &parts)) return false;
    _snprintf(text, kTimeTextChars, "%04d%02d%02d%02d%02d%02d", parts.wYear, parts.wMonth, parts.wDay, parts.wHour,
              parts.wMinute, parts.wSecond);
    text[kTimeTextChars - 1] = '\0';
    return true;
}

// ---------------------------------------------------------------------------
// Renaming an open file: the native calls that MoveFileExW makes, so that a
// file opened once can be renamed and given its access list through the
// same handle. Looked up at run time; without them the stage uses
// MoveFileExW and SetFileSecurityW.

constexpr ULONG kFileRenameInformationClass = 10;
constexpr size_t kRenameNameBytes = (kPathLimit + 16) * sizeof(wchar_t);

struct RenameInformation {
    BOOLEAN ReplaceIfExists;
    HANDLE RootDirectory;
    ULONG FileNameLength;
    WCHAR FileName[1];
};

typedef LONG(NTAPI* SetInformationFileProc)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
typedef BOOLEAN(NTAPI* DosPathToNtPathProc)(const wchar_t*, UNICODE_STRING*, wchar_t**, void*);
typedef void(NTAPI* FreeUnicodeStringProc)(UNICODE_STRING*);

struct NativeRename {
    SetInformationFileProc SetInformationFile;
    DosPathToNtPathProc DosPathToNtPath;
    FreeUnicodeStringProc FreeUnicodeString;
};

void NativeRenameFind(NativeRename* rename) {
    HMODULE native = GetModuleHandleW(L"ntdll.dll");
    std::memset(rename, 0, sizeof(*rename));
    if (native == nullptr) return;
    rename->SetInformationFile = reinterpret_cast<SetInformationFileProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(native, "NtSetInformationFile")));
    rename->DosPathToNtPath = reinterpret_cast<DosPathToNtPathProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(native, "RtlDosPathNameToNtPathName_U")));
    rename->FreeUnicodeString = reinterpret_cast<FreeUnicodeStringProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(native, "RtlFreeUnicodeString")));
    if (rename->SetInformationFile == nullptr || rename->DosPathToNtPath == nullptr ||
        rename->FreeUnicodeString == nullptr) {
        std::memset(rename, 0, sizeof(*rename));
    }
}

bool NativeRenameAvailable(const NativeRename* rename) { return rename->SetInformationFile != nullptr; }

// Renames the file open as `file` (opened with DELETE access) to `path`,
// never replacing a file there. False when the system refuses (another
// volume, a file of that name, a path it does not take).
bool RenameOpenFile(const NativeRename* rename, HANDLE file, const wchar_t* path) {
    union {
        RenameInformation Information;
        uint8_t Bytes[sizeof(RenameInformation) + kRenameNameBytes];
    } buffer;
    UNICODE_STRING native;
    IO_STATUS_BLOCK status;
    bool renamed = false;
    if (!rename->DosPathToNtPath(path, &native, nullptr, nullptr)) return false;
    if (native.Length <= kRenameNameBytes) {
        std::memset(&buffer.Information, 0, sizeof(buffer.Information));
        buffer.Information.ReplaceIfExists = FALSE;
        buffer.Information.RootDirectory = nullptr;
        buffer.Information.FileNameLength = native.Length;
        std::memcpy(buffer.Information.FileName, native.Buffer, native.Length);
        renamed = rename->SetInformationFile(file, &status, &buffer.Information,
                                             static_cast<ULONG>(sizeof(RenameInformation) + native.Length),
                                             kFileRenameInformationClass) >= 0;
    }
    rename->FreeUnicodeString(&native);
    return renamed;
}

// A new file whose move is made before its record is settled: by then the
// record finds the move done (or failed) instead of making it.
struct AheadMove {
    uint32_t Index;
    bool Moved;
    CopyOutcome Outcome;
    wchar_t PackageFile[kPathChars];
    wchar_t Destination[kPathChars];
};

// The threads that make the moves of a batch beside the stage's own thread.
struct MoveHelper {
    void* Owner;     // the Stage
    HANDLE Start;    // auto-reset: a batch waits for this helper
    HANDLE Thread;
};

struct MoveHelpers {
    MoveHelper Helper[kMoveHelpers];
    int Count;
    HANDLE Done;                  // auto-reset: the last woken helper has finished the batch
    volatile LONG Active;         // woken helpers still at work on the batch
    volatile LONG Next;           // next move of the batch to take
    volatile bool Stopping;
};

// ---------------------------------------------------------------------------
// The stage's working values.

struct Stage {
    CopyStageContext* Context;
    InstallerState* State;
    const CopyStageSteps* Steps;
    const wchar_t* InstallFolder;
    CopyCallback Hook;
    CopyStageLists Lists;

    // options
    bool KeepAttributes;
    int FailureMode;
    uint32_t RetryCount;
    uint32_t RetryWaitSeconds;
    int Overwrite;
    bool NewFileNoAsk;
    char UninstallPaths[kUninstallFileKeys][kPathChars * 2];
    bool UninstallAlsoInstall[kUninstallFileKeys];
    int32_t FolderOptionCount;
    int32_t ComponentCount;
    bool Interactive;   // SilentLevel 0: progress messages go to the window

    // working values
    char InstallFolderAnsi[kPathChars * 2];
    int32_t Status;
    int32_t Detail;
    DWORD SystemError;
    bool Deferred;
    bool ScheduleStarted;
    uint32_t SkipLeft;
    bool RestartPendingOnEntry;

    // resources
    void* CopyBlock;
    AccessDescriptor Descriptor;
    SECURITY_ATTRIBUTES* Security;
    NativeRename Rename;
    AheadMove* Ahead;          // null: every file is settled on its own
    int AheadCount;
    MoveHelpers Helpers;
};

// One copy-log line "[kind:tag][path]" (kind "F" a file, "D" a folder).
void StageLog(const Stage* stage, const wchar_t* kind, const wchar_t* tag, const wchar_t* path) {
    if (!stage->State->LogEnabled) return;
    LogWriteLineTo(stage->State->LogFile, kLogInfo, kLogPhaseInstall, kLogStepCopy,
                   L"Install Transactions FileCopy: [%s:%s][%s]", kind, tag, path);
}

// One copy-log line of our own fixed text.
void StageLogBanner(const Stage* stage, const wchar_t* banner) {
    if (!stage->State->LogEnabled) return;
    LogWriteLineTo(stage->State->LogFile, kLogInfo, kLogPhaseInstall, kLogStepCopy, L"Install Transactions FileCopy: %s",
                   banner);
}

// A copy-stage failure on `path`, with the system error in words.
void StageLogFailure(const Stage* stage, const wchar_t* action, const wchar_t* path, DWORD systemError) {
    if (!stage->State->LogEnabled) return;
    LogWriteFailureTo(stage->State->LogFile, kLogPhaseInstall, kLogStepCopy, L"Install Transactions FileCopy", action,
                      path, systemError);
}

// Records the stage's first failure and gives back its status.
int32_t StageFail(Stage* stage, int32_t status, int32_t detail, DWORD systemError) {
    stage->Status = status;
    stage->Detail = detail;
    stage->SystemError = systemError;
    return status;
}

bool StageCancelled(const Stage* stage) { return stage->State->CancelRequested; }

void StageReadOptions(Stage* stage) {
    const wchar_t* config = stage->State->ConfigPath;
    wchar_t text[kPathChars];
    wchar_t path[kPathChars];
    wchar_t move[kMoveKeyChars];

    stage->KeepAttributes = ConfigReadSwitch(config, VANTOR_SECTION_COPY_BASE, L"InstFileAttributes", kSwitchChars);
    ConfigReadText(config, VANTOR_SECTION_COPY_BASE, L"InstFileWriteNg", text, kSwitchChars);
    switch (ConfigChoice(text)) {
    case L'2': stage->FailureMode = kWriteRetry; break;
    case L'3': stage->FailureMode = kWriteAbort; break;
    case L'4': stage->FailureMode = kWriteIgnore; break;
    default: stage->FailureMode = kWriteDefer; break;
    }
    ConfigReadText(config, VANTOR_SECTION_COPY_BASE, L"InstFileWriteRc", text, kPathChars);
    stage->RetryCount = ParseLeadingNumber(text, kWriteRetryDigits, nullptr);
    ConfigReadText(config, VANTOR_SECTION_COPY_BASE, L"InstFileWriteWt", text, kPathChars);
    stage->RetryWaitSeconds = ParseLeadingNumber(text, kWriteRetryDigits, nullptr);
    if (ConfigReadSwitch(config, VANTOR_SECTION_COPY_BASE, L"InstFileSkip", kPathChars)) {
        stage->Overwrite = kOverwriteSkip;
    } else if (ConfigReadSwitch(config, VANTOR_SECTION_COPY_BASE, L"InstFileCopyGo", kPathChars)) {
        stage->Overwrite = kOverwriteAlways;
    } else {
        stage->Overwrite = kOverwriteAsk;
    }
    stage->NewFileNoAsk = ConfigReadSwitch(config, VANTOR_SECTION_COPY_BASE, L"InstNewFile", kPathChars);

    for (int k = 0; k < kUninstallFileKeys; ++k) {
        ConfigReadIndexed(config, VANTOR_SECTION_UNINSTALL, L"UnInstallExtDllPath%02d", k + 1, path, kPathChars);
        ConfigReadIndexed(config, VANTOR_SECTION_UNINSTALL, L"UnInstallExtDllMove%02d", k + 1, move, kMoveKeyChars);
        StoreWideAsAnsi(stage->UninstallPaths[k], sizeof(stage->UninstallPaths[k]), path);
        stage->UninstallAlsoInstall[k] = ConfigIsOn(move);
    }

    ConfigReadText(config, VANTOR_SECTION_COPY_OPT, L"InstFolderOptCount", text, kPathChars);
    stage->FolderOptionCount = static_cast<int32_t>(ParseLeadingNumber(text, kCountDigits, nullptr));
    ConfigReadText(config, VANTOR_SECTION_COPY_OPT, L"InstActiveXCount", text, kPathChars);
    // The count is used only when its first character is above "0".
    stage->ComponentCount = text[0] > L'0' && !stage->State->UsbDriveMode
                                ? static_cast<int32_t>(ParseLeadingNumber(text, kCountDigits, nullptr))
                                : 0;
}

// Progress line 1 from the catalogue (posted).
void StageShow(const Stage* stage, int message) {
    if (stage->Interactive) PostMessageW(stage->Context->ProgressWindow, kProgressShowMessage, message, 0);
}

// Progress line 2 (sent: the text lives on this thread's stack).
void StageShowLine2(const Stage* stage, const wchar_t* text) {
    if (stage->Interactive) {
        SendMessageW(stage->Context->ProgressWindow, kProgressShowLine2Text, 0, reinterpret_cast<LPARAM>(text));
    }
}

// First record of ExistingFileList that names the same file as `record`.
// Keys fold ASCII letters only; a present destination without a key match is
// looked up again without regard to case in the system's rules, so that a
// name differing in other letters is still known as the listed file.
FileListRecord* StageFindExisting(Stage* stage, const FileListRecord* record, bool foldAll) {
    FileListRecord* list = stage->Lists.ExistingFileList;
    const char* relative = foldAll ? RecordRelativePath(record) : nullptr;
    for (uint32_t j = 1; j < stage->Lists.ExistingCount; ++j) {
        FileListRecord* existing = &list[j];
        if (existing->Type == kRecordTypeFolder) continue;
        if (!foldAll) {
            if (record->Keyed != kRecordKeyed || existing->Keyed != kRecordKeyed) continue;
            if (existing->Key == record->Key) return existing;
        } else if (CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, relative, -1,
                                  RecordRelativePath(existing), -1) == CSTR_EQUAL) {
            return existing;
        }
    }
    return nullptr;
}

// Marks the next unmatched skip name equal to `relative` (ASCII case folded,
// its zero included). Returns whether one matched.
bool StageMatchSkipName(Stage* stage, const char* relative) {
    char* name = stage->State->SkipNames;
    if (stage->SkipLeft == 0 || name == nullptr) return false;
    for (uint32_t n = 0; n < stage->State->SkipCount; ++n) {
        size_t length = std::strlen(name);
        if (name[0] != '?' && TextCompareFoldCaseA(relative, name, static_cast<int>(length + 1)) == 0) {
            // Each name matches once.
            name[0] = '?';
            --stage->SkipLeft;
            return true;
        }
        name += length + 1;
    }
    return false;
}

void StageDeletePackageFile(const wchar_t* packageFile) {
    DeleteFileW(packageFile);  // best effort
}

// A new file whose package copy lies on the same volume is moved rather than
// copied: a rename keeps content, times and attributes, and the installer's
// access descriptor is then set on it, so the end state is that of a copy
// made with the descriptor. The file is opened once and renamed and given
// its access list through that handle (four system calls instead of the
// nine of a copy, and three fewer than a move by path). Returns false,
// leaving the package file where it was, when the move cannot be made
// (another volume, a destination that appeared meanwhile, a refused list);
// the copy then runs as usual.
bool StageMoveNewFile(const Stage* stage, const wchar_t* packageFile, const wchar_t* destination,
                      CopyOutcome* outcome) {
    const DWORD attributes = GetFileAttributesW(packageFile);
    PSECURITY_DESCRIPTOR descriptor = stage->Security != nullptr ? stage->Security->lpSecurityDescriptor : nullptr;
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (NativeRenameAvailable(&stage->Rename)) {
        HANDLE file = CreateFileW(packageFile, DELETE | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        if (!RenameOpenFile(&stage->Rename, file, destination)) {
            CloseHandle(file);
            return false;
        }
        if (descriptor != nullptr && !SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor)) {
            RenameOpenFile(&stage->Rename, file, packageFile);  // back for the copy; a failure shows in the copy
            CloseHandle(file);
            return false;
        }
        CloseHandle(file);
    } else {
        if (!MoveFileExW(packageFile, destination, 0)) return false;
        if (descriptor != nullptr && !SetFileSecurityW(destination, DACL_SECURITY_INFORMATION, descriptor)) {
            MoveFileExW(destination, packageFile, 0);  // back for the copy; a failure shows in the copy
            return false;
        }
    }
    // Some file systems derive the read-only bit from the access list just
    // set (Wine's does): a read-only file gets its attributes again.
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !SetFileAttributesW(destination, attributes & kSettableAttributes)) {
        SetFileAttributesW(destination, FILE_ATTRIBUTE_NORMAL);  // best effort
        MoveFileExW(destination, packageFile, 0);                 // back for the copy
        return false;
    }
    outcome->DestinationOpened = true;
    outcome->DestinationCreated = true;
    outcome->Attributes = attributes & kSettableAttributes;
    return true;
}

// Uninstaller files: true when the record was handed over and is done.
bool StageUninstallerFile(Stage* stage, FileListRecord* record, const char* relative, const wchar_t* packageFile) {
    for (int k = 0; k < kUninstallFileKeys; ++k) {
        if (stage->UninstallPaths[k][0] == '\0' || std::strcmp(stage->UninstallPaths[k], relative) != 0) continue;
        wchar_t relativeWide[kPathChars];
        wchar_t target[kPathChars];
        DWORD error = 0;
        WideOf(relative, relativeWide, kPathChars);
        int n = _snwprintf(target, kPathChars, L"%s\\%s\\%s\\%s", stage->State->ProgramFilesFolder,
                           kProductDataBaseName, stage->State->ProductGuid, FileNameOfPath(relativeWide));
        target[kPathChars - 1] = L'\0';
        if (n >= 0 && n < kPathChars && GetFileAttributesW(packageFile) != INVALID_FILE_ATTRIBUTES) {
            FileChangeAttributes(target, kAttributeClear, kAttributeClear, nullptr, &error);  // failure ignored
            FileCopyKeepTimes(packageFile, target, true, true, &error);                          // failure ignored
        }
        if (stage->UninstallAlsoInstall[k]) return false;
        StageDeletePackageFile(packageFile);
        record->State = kRecordStateElsewhere;
        return true;
    }
    return false;
}

// Asks whether an existing destination is replaced (Ask mode): the wizard's
// box belongs to its progress dialog, a silent run with confirmation has no
// window to own it. Nobody can answer a fully silent run: the installed file
// stays and is logged as not confirmed. Logs and returns false for a skip.
bool StageConfirm(Stage* stage, const wchar_t* destination) {
    if (RunIsUnattended(stage->State)) {
        StageLog(stage, L"F", L"S5", destination);
        return false;
    }
    wchar_t text[kLongTextChars];
    wchar_t pattern[kMessageChars];
    MessageLookup(stage->State->MessageCatalogPath, pattern,
                  stage->NewFileNoAsk ? kMsgReplaceOlderFileQuestion : kMsgReplaceFileQuestion, kMessageChars);
    MessageFillText(pattern, destination, nullptr, text, kLongTextChars);
    if (MessageBoxW(stage->Context->ProgressWindow, text, kConfirmCaption, MB_YESNO | MB_ICONQUESTION) == IDYES) {
        return true;
    }
    StageLog(stage, L"F", L"S4", destination);
    return false;
}

// The package file is not older than the destination (to the second, local time).
bool StagePackageNotOlder(const wchar_t* packageFile, const wchar_t* destination) {
    char packageTime[kTimeTextChars];
    char destinationTime[kTimeTextChars];
    // An unreadable time cannot show that the package is newer: then the user decides.
    if (!LocalTimeText(packageFile, packageTime) || !LocalTimeText(destination, destinationTime)) return false;
    return std::strcmp(packageTime, destinationTime) >= 0;
}

void StageSkip(FileListRecord* record, const wchar_t* destination, const wchar_t* packageFile) {
    record->Type = kRecordTypeNotCopied;
    record->State = kRecordStateUpdated;
    StoreWideAsAnsi(record->Destination, sizeof(record->Destination), destination);
    StageDeletePackageFile(packageFile);
}

// Hands the destination to the numbered backups before it is replaced.
void StageBackup(Stage* stage, const wchar_t* destination, const char* relative) {
    char folder[kPathChars * 2];
    wchar_t folderWide[kPathChars];
    const char* last = std::strrchr(relative, '\\');
    size_t length = last == nullptr ? 0 : static_cast<size_t>(last - relative);
    if (length >= sizeof(folder)) length = sizeof(folder) - 1;
    std::memcpy(folder, relative, length);
    folder[length] = '\0';
    WideOf(folder, folderWide, kPathChars);
    stage->Steps->BackupReplacedFile(stage->Steps->Context, destination, length == 0 ? nullptr : folderWide,
                                     &stage->Lists);
}

// Puts the earlier content of a listed file back from the rollback copy.
void StageRestoreExisting(const Stage* stage, const FileListRecord* existing) {
    wchar_t saved[kPathChars];
    wchar_t original[kPathChars];
    DWORD error = 0;
    const wchar_t* rollback = stage->Context->RollbackFolder;
    if (rollback == nullptr || rollback[0] == L'\0') return;
    if (!JoinWide(saved, kPathChars, rollback, RecordRelativePath(existing))) return;
    WideOf(existing->FullPath, original, kPathChars);
    // The copy stage goes on; the log keeps the file that stays half-written.
    if (FileCopyKeepTimes(saved, original, true, true, &error) != 0) {
        StageLogFailure(stage, L"undo of a failed copy failed", original, error);
    }
}

// Step for a file record of the package list. Returns kCopyDone (also for a
// file skipped, kept back for the next start or left on a cancel) or the
// status of the failure that ends the stage.
int32_t StageFileRecord(Stage* stage, uint32_t index, const AheadMove* ahead) {
    FileListRecord* record = &stage->Lists.PackageFileList[index];
    const char* relative = RecordRelativePath(record);
    wchar_t packageFile[kPathChars];
    wchar_t destination[kPathChars];
    char destinationAnsi[kPathChars * 2];
    FileListRecord* existing = nullptr;
    bool isDefault = true;
    bool present = false;
    bool listedMissing = false;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    uint32_t attempts = 0;

    record->State = kRecordStateNew;
    WideOf(record->FullPath, packageFile, kPathChars);

    // 1. Files that belong to the uninstaller.
    if (StageUninstallerFile(stage, record, relative, packageFile)) return kCopyDone;

    // 2. An installed file of the same key is the same file.
    existing = StageFindExisting(stage, record, false);
    if (existing != nullptr) {
        if (StageMatchSkipName(stage, relative)) {
            record->Type = kRecordTypeNotCopied;
            record->State = kRecordStateUpdated;
            StoreAnsi(record->Destination, sizeof(record->Destination), existing->FullPath);
            StageDeletePackageFile(packageFile);
            wchar_t kept[kPathChars];
            WideOf(existing->FullPath, kept, kPathChars);
            StageLog(stage, L"F", L"S1", kept);
            return kCopyDone;
        }
        record->State = kRecordStateUpdated;
    }

    // 3. Destination.
    bool redirected = record->OptionMark == kRecordOptionMoved || record->OptionMark == kRecordOptionDownloaded;
    if (redirected && stage->Steps != nullptr && stage->Steps->FolderOptionDestination != nullptr &&
        stage->Steps->FolderOptionDestination(stage->Steps->Context, index, destination, kPathChars)) {
        isDefault = false;
    } else if (!JoinWide(destination, kPathChars, stage->InstallFolder, relative)) {
        destination[0] = L'\0';
    }
    StoreWideAsAnsi(destinationAnsi, sizeof(destinationAnsi), destination);

    // 5. The copy hook.
    if (stage->Hook != nullptr) {
        int32_t answer = 0;
        bool faulted = false;
        do {
            answer = ExtensionCallGuarded(stage->Hook, stage->Context->ProgressWindow, kCopyHookCallCode,
                                          stage->Lists.PackageFileList[0].FullPath, stage->InstallFolderAnsi,
                                          record->FullPath, destinationAnsi, stage->Context->ExtensionSharedValue,
                                          &faulted);
        } while (!faulted && answer == kCopyHookCallAgain);
        if (faulted) {
            return StageFail(stage, kCopyHookFailed, stage->Detail, GetLastError());
        }
        if (answer == kCopyHookHandled) {
            StageLog(stage, L"F", L"S2", destination);
            StageSkip(record, destination, packageFile);
            return kCopyDone;
        }
        if (answer >= kCopyHookStopFrom) {
            return StageFail(stage, answer == kCopyHookStop ? kCopyHookStopped : kCopyHookFailed, stage->Detail, 0);
        }
    }

    // 6. Show it.
    StageShowLine2(stage, destination);

    // 7. Examine the destination. A default destination that the listing
    // does not hold is taken as missing and made by the copy itself, which
    // refuses to overwrite: a file that appeared after all is examined then.
    listedMissing = isDefault && existing == nullptr;
    if (!listedMissing) {
        attributes = GetFileAttributesW(destination);
        present = attributes != INVALID_FILE_ATTRIBUTES;
        if (present && (attributes & FILE_ATTRIBUTE_READONLY) && isDefault) {
            if (SetFileAttributesW(destination, attributes & ~FILE_ATTRIBUTE_READONLY)) {
                attributes &= ~FILE_ATTRIBUTE_READONLY;
            }
        }
    }

    for (;;) {
        // 8. Overwrite rule for a present destination.
        if (present) {
            if (existing == nullptr && isDefault) {
                existing = StageFindExisting(stage, record, true);
                // A file that is there but was not listed is not this run's to remove.
                record->State = kRecordStateUpdated;
            }
            bool copy = true;
            if (!stage->Context->OldVersionOverwrite) {
                if (stage->Overwrite == kOverwriteSkip) {
                    StageLog(stage, L"F", L"S3", destination);
                    copy = false;
                } else if (stage->Overwrite == kOverwriteAsk) {
                    copy = (stage->NewFileNoAsk && StagePackageNotOlder(packageFile, destination)) ||
                           StageConfirm(stage, destination);
                }
            }
            if (!copy) {
                StageSkip(record, destination, packageFile);
                return kCopyDone;
            }
        }

        // 9. Copy, as often as the failure rule asks.
        for (;;) {
            CopyOutcome outcome;
            DWORD error = 0;
            int32_t copied = 0;
            if (StageCancelled(stage)) return kCopyDone;
            record->CopyMark = kRecordCopyAttempted;
            if (existing != nullptr && stage->Context->BackupOn && stage->Lists.BackupRecords != nullptr &&
                stage->Steps != nullptr && stage->Steps->BackupReplacedFile != nullptr) {
                StageBackup(stage, destination, relative);
            }
            bool moved = false;
            if (ahead != nullptr && ahead->Moved) {
                outcome = ahead->Outcome;
                copied = kFileOk;
                moved = true;
            } else if (ahead == nullptr && listedMissing && !present &&
                       StageMoveNewFile(stage, packageFile, destination, &outcome)) {
                copied = kFileOk;
                moved = true;
            } else {
                copied = CopyContent(packageFile, destination, false, listedMissing && !present,
                                     listedMissing && !present ? stage->Security : nullptr, attributes,
                                     static_cast<uint8_t*>(stage->CopyBlock), kStageCopyBytes, &outcome, &error);
            }
            ahead = nullptr;   // a further attempt moves or copies as usual
            if (copied == kFileCopyFailed && error == ERROR_FILE_EXISTS && listedMissing && !present) {
                // Not in the listing, but there: the rules for a present file apply.
                attributes = GetFileAttributesW(destination);
                present = attributes != INVALID_FILE_ATTRIBUTES;
                if (present && (attributes & FILE_ATTRIBUTE_READONLY)) {
                    if (SetFileAttributesW(destination, attributes & ~FILE_ATTRIBUTE_READONLY)) {
                        attributes &= ~FILE_ATTRIBUTE_READONLY;
                    }
                }
                break;
            }
            if (copied == kFileOk) {
                if (stage->KeepAttributes && (outcome.Attributes & FILE_ATTRIBUTE_READONLY)) {
                    record->CopyMark = kRecordCopyReadOnly;
                }
                if (existing != nullptr) existing->State = kRecordStateUpdated;
                StoreAnsi(record->Destination, sizeof(record->Destination), destinationAnsi);
                StageLog(stage, L"F", record->State == kRecordStateUpdated ? L"U-" : L"N-", destination);
                if (!moved) StageDeletePackageFile(packageFile);  // a moved file has left already
                return kCopyDone;
            }
            StageLogFailure(stage, moved ? L"move failed" : L"copy failed", destination, error);
            // A replaced file whose content may be gone comes back in the undo;
            // a file this attempt created goes at once.
            if (outcome.DestinationOpened && existing != nullptr) existing->State = kRecordStateUpdated;
            if (outcome.DestinationCreated) {
                SetFileAttributesW(destination, FILE_ATTRIBUTE_NORMAL);  // best effort
                DeleteFileW(destination);                                 // best effort
            }
            // The state the undo reads stays; the record tells of the failure.
            record->State = kRecordStateIgnored;
            switch (stage->FailureMode) {
            case kWriteDefer:
                if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
                    record->State = kRecordStateDeferred;
                    stage->Deferred = true;
                    StageLog(stage, L"F", L"E-", destination);
                } else {
                    StageFail(stage, kCopyDeferFailed, kCopyDetailDeferFailed, error);
                }
                return kCopyDone;
            case kWriteRetry:
                ++attempts;
                if (stage->RetryCount > attempts) {
                    Sleep(stage->RetryWaitSeconds * 1000);
                    continue;
                }
                return StageFail(stage, kCopyRetriesUsedUp, kCopyDetailRetriesUsedUp, error);
            case kWriteAbort:
                return StageFail(stage, kCopyAborted, kCopyDetailAborted, error);
            default:
                // Ignore: a replaced file must not stay half-written.
                if (outcome.DestinationOpened && existing != nullptr) {
                    StageRestoreExisting(stage, existing);
                }
                return kCopyDone;
            }
        }
    }
}

// --- moves made ahead ----------------------------------------------------------
// A run of new files is moved by the stage's thread and the helpers together,
// because the system moves files in parallel far faster than one by one;
// then each record is settled in list order by StageFileRecord, which finds
// its move made. Only files whose record would go straight to the move are
// taken: no copy hook, not an uninstaller file, no listed installed file,
// the default destination. Everything the run shows (records, log lines,
// progress texts) comes in the same order as without the batch.

// Whether the file record `index` would be moved at once, before any other
// step touches the system.
bool StageCanMoveAhead(Stage* stage, uint32_t index, wchar_t* packageFile, wchar_t* destination) {
    const FileListRecord* record = &stage->Lists.PackageFileList[index];
    const char* relative = RecordRelativePath(record);
    if (stage->Ahead == nullptr || stage->Hook != nullptr || record->Type != kRecordTypeFile) return false;
    if (record->OptionMark == kRecordOptionMoved || record->OptionMark == kRecordOptionDownloaded) return false;
    for (int k = 0; k < kUninstallFileKeys; ++k) {
        if (stage->UninstallPaths[k][0] != '\0' && std::strcmp(stage->UninstallPaths[k], relative) == 0) return false;
    }
    if (StageFindExisting(stage, record, false) != nullptr) return false;
    WideOf(record->FullPath, packageFile, kPathChars);
    return JoinWide(destination, kPathChars, stage->InstallFolder, relative) && PathUsable(destination);
}

// Makes the moves of the batch from `stage->Helpers.Next` on until none is left.
void StageMoveBatch(Stage* stage) {
    for (;;) {
        LONG taken = InterlockedIncrement(&stage->Helpers.Next) - 1;
        if (taken >= stage->AheadCount) return;
        AheadMove* move = &stage->Ahead[taken];
        // A cancel leaves the rest where it is.
        move->Moved = !StageCancelled(stage) &&
                      StageMoveNewFile(stage, move->PackageFile, move->Destination, &move->Outcome);
    }
}

DWORD WINAPI StageMoveHelper(void* parameter) {
    MoveHelper* helper = static_cast<MoveHelper*>(parameter);
    Stage* stage = static_cast<Stage*>(helper->Owner);
    for (;;) {
        WaitForSingleObject(helper->Start, INFINITE);
        if (stage->Helpers.Stopping) return 0;
        StageMoveBatch(stage);
        if (InterlockedDecrement(&stage->Helpers.Active) == 0) SetEvent(stage->Helpers.Done);
    }
}

// Starts the helpers when the system has more than one processor and the
// stage may move files ahead. Without them every file is settled on its own.
// The helpers see the file system as any new thread does: a stage that ever
// runs with the 32-bit file system redirection switched off must switch it
// off in them too, or start none.
void StageStartHelpers(Stage* stage) {
    SYSTEM_INFO system;
    int wanted = 0;
    GetSystemInfo(&system);
    wanted = static_cast<int>(system.dwNumberOfProcessors) - 1;
    if (wanted > kMoveHelpers) wanted = kMoveHelpers;
    if (wanted < 1 || stage->Hook != nullptr || !NativeRenameAvailable(&stage->Rename)) return;
    stage->Helpers.Done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (stage->Helpers.Done == nullptr) return;
    for (int i = 0; i < wanted; ++i) {
        MoveHelper* helper = &stage->Helpers.Helper[stage->Helpers.Count];
        helper->Owner = stage;
        helper->Start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (helper->Start == nullptr) break;
        helper->Thread = CreateThread(nullptr, 0, StageMoveHelper, helper, 0, nullptr);
        if (helper->Thread == nullptr) {
            ReleaseHandle(&helper->Start);
            break;
        }
        ++stage->Helpers.Count;
    }
    if (stage->Helpers.Count > 0) {
        stage->Ahead = static_cast<AheadMove*>(
            VirtualAlloc(nullptr, sizeof(AheadMove) * kAheadMoves, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
}

void StageStopHelpers(Stage* stage) {
    stage->Helpers.Stopping = true;
    for (int i = 0; i < stage->Helpers.Count; ++i) SetEvent(stage->Helpers.Helper[i].Start);
    for (int i = 0; i < stage->Helpers.Count; ++i) {
        WaitForSingleObject(stage->Helpers.Helper[i].Thread, INFINITE);
        ReleaseHandle(&stage->Helpers.Helper[i].Thread);
        ReleaseHandle(&stage->Helpers.Helper[i].Start);
    }
    stage->Helpers.Count = 0;
    if (stage->Helpers.Done != nullptr) ReleaseHandle(&stage->Helpers.Done);
    if (stage->Ahead != nullptr) VirtualFree(stage->Ahead, 0, MEM_RELEASE);
    stage->Ahead = nullptr;
    stage->AheadCount = 0;
}

// Makes the moves of the batch, then settles its records in list order. A
// record the list order does not reach (the stage failed or was cancelled
// before it) stays as listed, unless its file was moved: then it is marked
// new, so that the undo removes it.
void StageSettleAhead(Stage* stage) {
    int count = stage->AheadCount;
    int woken = 0;
    if (count == 0) return;
    stage->Helpers.Next = 0;
    woken = count - 1 < stage->Helpers.Count ? count - 1 : stage->Helpers.Count;
    stage->Helpers.Active = woken;
    for (int i = 0; i < woken; ++i) SetEvent(stage->Helpers.Helper[i].Start);
    StageMoveBatch(stage);
    if (woken > 0) WaitForSingleObject(stage->Helpers.Done, INFINITE);
    stage->AheadCount = 0;
    int32_t status = stage->Status;
    for (int n = 0; n < count; ++n) {
        const AheadMove* move = &stage->Ahead[n];
        if (status != kCopyDone || StageCancelled(stage)) {
            if (move->Moved) stage->Lists.PackageFileList[move->Index].State = kRecordStateNew;
            continue;
        }
        status = StageFileRecord(stage, move->Index, move);
    }
}

// Takes the file record `index` into the batch when it can be moved ahead.
bool StageMoveAhead(Stage* stage, uint32_t index) {
    if (stage->Ahead == nullptr) return false;
    AheadMove* move = &stage->Ahead[stage->AheadCount];
    if (!StageCanMoveAhead(stage, index, move->PackageFile, move->Destination)) return false;
    move->Index = index;
    move->Moved = false;
    if (++stage->AheadCount == kAheadMoves) StageSettleAhead(stage);
    return true;
}

// Step for a folder record of the package list.
void StageFolderRecord(Stage* stage, uint32_t index) {
    FileListRecord* record = &stage->Lists.PackageFileList[index];
    wchar_t destination[kPathChars];
    DWORD error = 0;
    int32_t result = 0;

    if (!JoinWide(destination, kPathChars, stage->InstallFolder, RecordRelativePath(record))) {
        StageFail(stage, kCopyFolderUnreadable, kCopyDetailFolderUnreadable, 0);
        return;
    }
    size_t length = std::wcslen(destination);
    if (length > 0 && destination[length - 1] == L'\\') destination[length - 1] = L'\0';
    record->State = kRecordStateExisted;

    result = FileChangeAttributes(destination, kAttributeKeep, kAttributeKeep, nullptr, &error);
    if (IsMissing(result)) {
        result = CreateFolderTree(destination, kFolderCreateParents, &error);
        if (result != kFolderDone && result != kFolderExists) {
            StageLogFailure(stage, L"folder not created", destination, error);
            StageFail(stage, kCopyFolderNotCreated, kCopyDetailFolderNotCreated, error);
            return;
        }
        record->State = kRecordStateNew;
        StageLog(stage, L"D", L"N-", destination);
    } else if (result != kFileOk) {
        StageLogFailure(stage, L"folder not read", destination, error);
        StageFail(stage, kCopyFolderUnreadable, kCopyDetailFolderUnreadable, error);
        return;
    }
    StoreWideAsAnsi(record->Destination, sizeof(record->Destination), destination);
}

// Preparation before the loop. Sets a status on failure.
void StagePrepare(Stage* stage) {
    DWORD error = 0;
    int32_t result = 0;

    StageReadOptions(stage);
    FileListFixUp(stage->Lists.PackageFileList, stage->Lists.PackageCount);    // lists come fixed up
    if (stage->Lists.ExistingCount > 0) FileListFixUp(stage->Lists.ExistingFileList, stage->Lists.ExistingCount);

    // The backup records of this run; without the buffer there are no backups.
    stage->State->BackupRecordBuffer = static_cast<FileListRecord*>(
        VirtualAlloc(nullptr, kBackupRecordBufferBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    stage->State->BackupRecordCount = 0;
    stage->Lists.BackupRecords = stage->State->BackupRecordBuffer;
    stage->Lists.BackupCount = &stage->State->BackupRecordCount;
    stage->CopyBlock = VirtualAlloc(nullptr, kStageCopyBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (stage->CopyBlock == nullptr) {
        StageFail(stage, kCopyAborted, kCopyDetailAborted, ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    // One access descriptor for every file this stage creates.
    BuildAccessDescriptor(&stage->Descriptor, &stage->Security);
    NativeRenameFind(&stage->Rename);
    StageStartHelpers(stage);

    result = FileChangeAttributes(stage->InstallFolder, kAttributeKeep, kAttributeKeep, nullptr, &error);
    if (IsMissing(result)) {
        result = CreateFolderTree(stage->InstallFolder, kFolderCreateParents, &error);
        if (result != kFolderDone && result != kFolderExists) {
            StageLogFailure(stage, L"install folder not created", stage->InstallFolder, error);
            StageFail(stage, kCopyInstallFolderNotCreated, kCopyDetailInstallFolderNotCreated, error);
            return;
        }
    } else if (result != kFileOk) {
        StageLogFailure(stage, L"install folder not read", stage->InstallFolder, error);
        StageFail(stage, kCopyInstallFolderUnreadable, kCopyDetailInstallFolderUnreadable, error);
        return;
    }

    if (stage->FolderOptionCount > 0 && stage->Steps != nullptr && stage->Steps->BuildFolderOptionTable != nullptr) {
        stage->Steps->BuildFolderOptionTable(stage->Steps->Context, &stage->Lists, stage->FolderOptionCount);
    }

    if (stage->Interactive) {
        wchar_t text[kMessageChars];
        StageShow(stage, kMsgProgressCopy);
        MessageLookup(stage->State->MessageCatalogPath, text, kMsgProgressCopyStart, kMessageChars);
        StageShowLine2(stage, text);
    }
}

// Schedules the deferred replacements. Sets a status on failure.
void StageScheduleDeferred(Stage* stage) {
    stage->ScheduleStarted = true;
    stage->State->RestartPending = true;
    for (uint32_t i = 1; i < stage->Lists.PackageCount; ++i) {
        FileListRecord* record = &stage->Lists.PackageFileList[i];
        if (record->Type == kRecordTypeFolder || record->State != kRecordStateDeferred) continue;
        wchar_t target[kPathChars];
        wchar_t packageFile[kPathChars];
        WideOf(record->FullPath, packageFile, kPathChars);
        if (!JoinWide(target, kPathChars, stage->InstallFolder, RecordRelativePath(record)) ||
            !MoveFileExW(packageFile, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) {
            const DWORD error = GetLastError();
            StageLogFailure(stage, L"replacement at the next start not scheduled", target, error);
            StageFail(stage, kCopyDeferNotScheduled, kCopyDetailAborted, error);
            return;
        }
        StoreWideAsAnsi(record->Destination, sizeof(record->Destination), target);
    }
}

// Marks the component files named by InstActiveXName%02d.
bool StageMarkComponents(Stage* stage) {
    bool marked = false;
    for (int32_t n = 1; n <= stage->ComponentCount; ++n) {
        wchar_t name[kPathChars];
        char nameAnsi[kRecordPathBytes];
        ConfigReadIndexed(stage->State->ConfigPath, VANTOR_SECTION_COPY_OPT, L"InstActiveXName%02d", n, name,
                          kPathChars);
        StoreWideAsAnsi(nameAnsi, sizeof(nameAnsi), name);
        for (uint32_t i = 1; i < stage->Lists.PackageCount; ++i) {
            FileListRecord* record = &stage->Lists.PackageFileList[i];
            if (record->Type != kRecordTypeFile || std::strcmp(RecordRelativePath(record), nameAnsi) != 0) continue;
            record->Component = kRecordComponentYes;
            marked = true;
            break;
        }
    }
    return marked;
}

void StageRunStep(Stage* stage, CopyStageStep step) {
    if (step != nullptr) step(stage->Steps->Context, &stage->Lists);
}

// Everything after a loop that ended without failure or cancel.
void StageAfterLoop(Stage* stage) {
    const CopyStageSteps* steps = stage->Steps;
    StageLogBanner(stage, L"==========  Only Run  ==========");
    if (stage->Interactive) {
        StageShow(stage, kMsgProgressCopyEnd);
        Sleep(kCopyEndPauseMs);
    }
    {
        char root[kRecordPathBytes + 2];
        StoreWideAsAnsi(root, kRecordPathBytes - 1, stage->InstallFolder);
        std::strcat(root, "\\");
        StoreAnsi(stage->Lists.PackageFileList[0].Destination, kRecordPathBytes, root);
    }
    if (stage->Deferred) {
        StageScheduleDeferred(stage);
        if (stage->Status != kCopyDone) return;
    }
    bool marked = stage->ComponentCount > 0 && StageMarkComponents(stage);
    if (steps == nullptr) return;
    if (stage->FolderOptionCount > 0) StageRunStep(stage, steps->MoveOptionFiles);
    if (marked && !stage->State->UsbDriveMode && steps->RegisterComponent != nullptr) {
        for (uint32_t i = 1; i < stage->Lists.PackageCount; ++i) {
            const FileListRecord* record = &stage->Lists.PackageFileList[i];
            if (record->Type != kRecordTypeFolder && record->Component == kRecordComponentYes) {
                steps->RegisterComponent(steps->Context, record->Destination);
            }
        }
    }
    if (stage->State->UsbDriveMode) return;
    StageRunStep(stage, steps->ServiceProgramPaths);
    StageRunStep(stage, steps->InfoRegistryEntries);
    StageRunStep(stage, steps->UserRegistryEntries);
    StageRunStep(stage, steps->InstallServices);
    StageRunStep(stage, steps->ShortcutPaths);
    StageRunStep(stage, steps->SaveInstalledFileRecord);
    if (steps->RegisterUninstallEntry != nullptr) {
        StageLogBanner(stage, L"==========  UnInstall Setup Start  ==========");
        StageRunStep(stage, steps->RegisterUninstallEntry);
        StageLogBanner(stage, L"==========  UnInstall Setup End    ==========");
    }
}

// Puts the install folder back as it was: folders and files of this run go,
// replaced files come back from the rollback copy, and replacements already
// scheduled for the next start lose their source.
void StageUndo(Stage* stage) {
    wchar_t path[kPathChars];
    wchar_t pattern[kPathChars];
    DWORD error = 0;
    const FileListRecord* list = stage->Lists.PackageFileList;

    for (uint32_t i = 1; i < stage->Lists.PackageCount; ++i) {
        if (list[i].Type != kRecordTypeFolder || list[i].State != kRecordStateNew) continue;
        if (!JoinWide(path, kPathChars, stage->InstallFolder, RecordRelativePath(&list[i]))) continue;
        size_t length = std::wcslen(path);
        if (length > 0 && path[length - 1] == L'\\') path[--length] = L'\0';
        int n = _snwprintf(pattern, kPathChars, L"%s\\*", path);
        pattern[kPathChars - 1] = L'\0';
        if (n > 0 && n < kPathChars) DeleteTree(pattern, kDeleteTreeSubfolders, nullptr);  // best effort
        RemoveFolder(path, &error);                                                          // failure ignored
    }
    for (uint32_t i = 1; i < stage->Lists.PackageCount; ++i) {
        if (list[i].Type != kRecordTypeFile || list[i].State != kRecordStateNew) continue;
        if (!JoinWide(path, kPathChars, stage->InstallFolder, RecordRelativePath(&list[i]))) continue;
        // A new file that came read-only is removed all the same.
        if (!DeleteFileW(path) && SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL)) DeleteFileW(path);  // best effort
    }
    const wchar_t* rollback = stage->Context->RollbackFolder;
    if (stage->Lists.ExistingCount > 0 && rollback != nullptr && rollback[0] != L'\0') {
        RollbackRestore(stage->Lists.ExistingFileList, stage->Lists.ExistingCount, rollback);  // failures ignored
    }
    // A replacement of an undone install must not happen at the next start.
    if (stage->ScheduleStarted) {
        for (uint32_t i = 1; i < stage->Lists.PackageCount; ++i) {
            if (list[i].Type == kRecordTypeFolder || list[i].State != kRecordStateDeferred) continue;
            WideOf(list[i].FullPath, path, kPathChars);
            DeleteFileW(path);  // best effort
        }
        stage->State->RestartPending = stage->RestartPendingOnEntry;
    }
}

}  // namespace

int32_t CopyPackageFiles(const wchar_t* installFolder, CopyCallback hook, CopyStageContext* context) {
    Stage stage;
    std::memset(&stage, 0, sizeof(stage));
    stage.Context = context;
    stage.State = context->State;
    stage.Steps = context->Steps;
    stage.InstallFolder = installFolder;
    stage.Hook = hook;
    stage.Lists.PackageFileList = context->PackageFileList;
    stage.Lists.PackageCount = context->PackageFileList != nullptr ? context->PackageCount : 0;
    stage.Lists.ExistingFileList = context->ExistingFileList;
    stage.Lists.ExistingCount = context->ExistingFileList != nullptr ? context->ExistingCount : 0;
    stage.Interactive = context->State->SilentLevel == 0 && context->ProgressWindow != nullptr;
    stage.SkipLeft = context->State->SkipNames != nullptr ? context->State->SkipCount : 0;
    stage.RestartPendingOnEntry = context->State->RestartPending;
    // The hook's statuses leave the detail as it was.
    stage.Detail = context->State->TransactionDetail;
    StoreWideAsAnsi(stage.InstallFolderAnsi, sizeof(stage.InstallFolderAnsi), installFolder);

    if (stage.Lists.PackageCount == 0 || stage.Lists.PackageFileList == nullptr) {
        StageFail(&stage, kCopyAborted, kCopyDetailAborted, 0);
    } else {
        StagePrepare(&stage);
    }

    for (uint32_t i = 1; i < stage.Lists.PackageCount && stage.Status == kCopyDone && !StageCancelled(&stage); ++i) {
        FileListRecord* record = &stage.Lists.PackageFileList[i];
        if (StageMoveAhead(&stage, i)) continue;
        // Every record before this one is settled first.
        StageSettleAhead(&stage);
        if (stage.Status != kCopyDone || StageCancelled(&stage)) break;
        if (record->Type == kRecordTypeFolder) {
            StageFolderRecord(&stage, i);
        } else if (record->Type == kRecordTypeFile) {
            if (StageFileRecord(&stage, i, nullptr) != kCopyDone) break;
        }
    }
    StageSettleAhead(&stage);
    StageStopHelpers(&stage);

    if (stage.Status == kCopyDone && !StageCancelled(&stage)) StageAfterLoop(&stage);
    if ((stage.Status != kCopyDone || StageCancelled(&stage)) && stage.Lists.PackageCount > 0 &&
        stage.Lists.PackageFileList != nullptr) {
        StageUndo(&stage);
    }

    if (stage.State->LogEnabled) {
        LogWriteLineTo(stage.State->LogFile, kLogInfo, kLogPhaseInstall, kLogStepCopy,
                     L"Install Transactions FileCopy: Status Code ( %d - %d : %d )", stage.State->CancelRequested ? 1 : 0,
                     stage.Status, static_cast<int>(stage.SystemError));
    }
    ReleaseAccessDescriptor(&stage.Descriptor);
    if (stage.CopyBlock != nullptr) VirtualFree(stage.CopyBlock, 0, MEM_RELEASE);
    if (stage.State->BackupRecordBuffer != nullptr) VirtualFree(stage.State->BackupRecordBuffer, 0, MEM_RELEASE);
    stage.State->BackupRecordBuffer = nullptr;
    stage.State->BackupRecordCount = 0;
    if (stage.Status != kCopyDone) {
        stage.State->TransactionDetail = stage.Detail;
        stage.State->TransactionError = static_cast<int32_t>(stage.SystemError);
        SetLastError(stage.SystemError);
    }
    return stage.Status;
}

int32_t FileCopyKeepTimes(const wchar_t* source, const wchar_t* destination, bool keepAttributes,
                          bool createFolders, DWORD* systemError) {
    uint8_t buffer[kStackCopyBytes];
    CopyOutcome outcome;
    // The copy always carries the source's attributes, as the system's copy does.
    (void)keepAttributes;
    return CopyContent(source, destination, createFolders, false, nullptr, INVALID_FILE_ATTRIBUTES, buffer,
                       kStackCopyBytes, &outcome, systemError);
}

int32_t FileChangeAttributes(const wchar_t* path, int readOnly, int hidden, DWORD* attributes,
                             DWORD* systemError) {
    DWORD now = INVALID_FILE_ATTRIBUTES;
    DWORD wanted = 0;
    *systemError = 0;
    if (attributes != nullptr) *attributes = INVALID_FILE_ATTRIBUTES;
    if (!PathUsable(path)) return kFilePathBad;
    now = GetFileAttributesW(path);
    if (now == INVALID_FILE_ATTRIBUTES) {
        *systemError = GetLastError();
        return AttributeFailureOf(*systemError);
    }
    wanted = now;
    if (readOnly == kAttributeClear) wanted &= ~FILE_ATTRIBUTE_READONLY;
    if (readOnly == kAttributeSet) wanted |= FILE_ATTRIBUTE_READONLY;
    if (hidden == kAttributeClear) wanted &= ~FILE_ATTRIBUTE_HIDDEN;
    if (hidden == kAttributeSet) wanted |= FILE_ATTRIBUTE_HIDDEN;
    if (wanted != now) {
        DWORD settable = wanted & kSettableAttributes;
        if (!SetFileAttributesW(path, settable == 0 ? FILE_ATTRIBUTE_NORMAL : settable)) {
            *systemError = GetLastError();
            return kFileAttributesSetFailed;
        }
    }
    if (attributes != nullptr) *attributes = wanted;
    return kFileOk;
}
