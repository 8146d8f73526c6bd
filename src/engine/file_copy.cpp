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
#include "engine/copy_moves.h"
#include "engine/copy_overwrite.h"
#include "engine/copy_stage.h"
#include "engine/copy_undo.h"

namespace copy_stage {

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
    bool savedForUndo = false;

    record->State = kRecordStateNew;
    // A file expanded in place lies at its destination already.
    if (stage->Context->FilesInPlace) {
        if (!JoinWide(packageFile, kPathChars, stage->InstallFolder, relative)) packageFile[0] = L'\0';
    } else {
        WideOf(record->FullPath, packageFile, kPathChars);
    }

    // 1. Files that belong to the uninstaller.
    if (StageUninstallerFile(stage, record, relative, packageFile)) return kCopyDone;

    // 3 (first). A file sent to another folder goes straight there; the
    // install folder's listing says nothing about it.
    bool redirected = record->OptionMark == kRecordOptionMoved || record->OptionMark == kRecordOptionDownloaded;
    if (redirected && stage->Steps != nullptr && stage->Steps->FolderOptionDestination != nullptr &&
        stage->Steps->FolderOptionDestination(stage->Steps->Context, index, destination, kPathChars)) {
        isDefault = false;
    }

    // 2. An installed file of the same key is the same file.
    existing = isDefault ? StageFindExisting(stage, record, false) : nullptr;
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
    if (isDefault && !JoinWide(destination, kPathChars, stage->InstallFolder, relative)) {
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
            if (!StageOverwriteAllowed(stage, packageFile, destination)) {
                StageSkip(record, destination, packageFile);
                // A file kept at a place outside the install folder is not
                // the product's: the uninstall leaves it where it is.
                if (!isDefault) record->State = kRecordStateElsewhere;
                return kCopyDone;
            }
            // A file outside the install folder that is replaced comes back
            // in the undo like any other: its content is kept first.
            if (!isDefault && !savedForUndo) {
                record->State = kRecordStateUpdated;
                savedForUndo = true;
                DWORD saveError = 0;
                if (!StageSaveRedirected(stage, index, destination, &saveError)) {
                    StageLogFailure(stage, L"not kept for the undo", destination, saveError);
                    return StageFail(stage, kCopyAborted, kCopyDetailAborted, saveError);
                }
                if (stage->Context->BackupOn && stage->Lists.BackupRecords != nullptr && stage->Steps != nullptr &&
                    stage->Steps->BackupReplacedFile != nullptr) {
                    stage->Steps->BackupReplacedFile(stage->Steps->Context, destination, nullptr, &stage->Lists);
                }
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
                if (outcome.DestinationOpened && savedForUndo) {
                    StageRestoreRedirected(stage, index, destination);
                }
                return kCopyDone;
            }
        }
    }
}

// Step for a file record whose file the expansion wrote at its destination
// (FilesInPlace): settled as a file the stage moved there, so that the
// record, the log line and the progress are those of the move.
int32_t StageFileInPlace(Stage* stage, uint32_t index) {
    const FileListRecord* record = &stage->Lists.PackageFileList[index];
    AheadMove placed;
    placed.Index = index;
    placed.Moved = true;
    placed.Outcome.DestinationOpened = true;
    placed.Outcome.DestinationCreated = true;
    placed.Outcome.Attributes = 0;
    placed.PackageFile[0] = placed.Destination[0] = L'\0';
    // Only the read-only mark of a kept attribute set is looked at.
    if (stage->KeepAttributes &&
        JoinWide(placed.Destination, kPathChars, stage->InstallFolder, RecordRelativePath(record))) {
        const DWORD attributes = GetFileAttributesW(placed.Destination);
        if (attributes != INVALID_FILE_ATTRIBUTES) placed.Outcome.Attributes = attributes & kSettableAttributes;
    }
    return StageFileRecord(stage, index, &placed);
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
    if (result == kFileOk && stage->Context->FilesInPlace) {
        // Made by the expansion of this run, as the stage would have made it.
        record->State = kRecordStateNew;
        StageLog(stage, L"D", L"N-", destination);
    } else if (IsMissing(result)) {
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
    stage->BackupRecordBuffer = static_cast<FileListRecord*>(
        VirtualAlloc(nullptr, kBackupRecordBufferBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    stage->BackupRecordCount = 0;
    stage->Lists.BackupRecords = stage->BackupRecordBuffer;
    stage->Lists.BackupCount = &stage->BackupRecordCount;
    stage->CopyBlock = VirtualAlloc(nullptr, kStageCopyBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (stage->CopyBlock == nullptr) {
        StageFail(stage, kCopyAborted, kCopyDetailAborted, ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    // One access descriptor for every file this stage creates.
    BuildAccessDescriptor(&stage->Descriptor, &stage->Security);
    NativeRenameFind(&stage->Rename);
    // Files in place need no moves, so no helpers to make them.
    if (!stage->Context->FilesInPlace) StageStartHelpers(stage);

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
    // The record and the uninstaller go into the product data folder: when
    // it is not a folder (a file of its name, no right to make it), the
    // product could never be updated or removed as a whole, so the copy
    // fails and is undone before anything else of the product is made.
    if (steps != nullptr && steps->SaveInstalledFileRecord != nullptr && !stage->State->UsbDriveMode) {
        const DWORD attributes = GetFileAttributesW(stage->State->ProductDataFolder);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
            StageLogFailure(stage, L"product data folder missing", stage->State->ProductDataFolder, error);
            StageFail(stage, kCopyDataFolderMissing, kCopyDetailDataFolderMissing, error);
            return;
        }
    }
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

}  // namespace copy_stage

using namespace copy_stage;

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
        if (context->FilesInPlace && record->Type == kRecordTypeFile) {
            if (StageFileInPlace(&stage, i) != kCopyDone) break;
            continue;
        }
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

    // A cancel counts only until the loop has placed every file. The Cancel
    // button greys out when the end message reaches the dialog, so a click
    // can still land while the steps after the loop write the record and the
    // uninstall entry; undoing the files then would leave a product that is
    // registered but gone. From here on only a failing step undoes the copy.
    const bool loopEnded = stage.Status == kCopyDone && !StageCancelled(&stage);
    if (loopEnded) StageAfterLoop(&stage);
    context->Finished = loopEnded && stage.Status == kCopyDone;
    if (!context->Finished && stage.Lists.PackageCount > 0 && stage.Lists.PackageFileList != nullptr) {
        StageUndo(&stage);
    }

    if (stage.State->LogEnabled) {
        LogWriteLineTo(stage.State->LogFile, kLogInfo, kLogPhaseInstall, kLogStepCopy,
                     L"Install Transactions FileCopy: Status Code ( %d - %d : %d )", stage.State->CancelRequested ? 1 : 0,
                     stage.Status, static_cast<int>(stage.SystemError));
    }
    ReleaseAccessDescriptor(&stage.Descriptor);
    if (stage.CopyBlock != nullptr) VirtualFree(stage.CopyBlock, 0, MEM_RELEASE);
    if (stage.BackupRecordBuffer != nullptr) VirtualFree(stage.BackupRecordBuffer, 0, MEM_RELEASE);
    stage.BackupRecordBuffer = nullptr;
    stage.BackupRecordCount = 0;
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
