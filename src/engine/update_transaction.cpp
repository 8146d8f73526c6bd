#include "engine/update_transaction.h"

#include <cstring>
#include <cwchar>

#include "base/config_reader.h"
#include "base/file_access.h"
#include "base/folder_ops.h"
#include "base/install_log.h"
#include "base/installer_state.h"
#include "base/message_box.h"
#include "base/message_catalog.h"
#include "base/text_utils.h"
#include "checks/patch_file_list.h"
#include "engine/backup.h"
#include "engine/file_copy.h"
#include "engine/file_sets.h"
#include "engine/patch_record.h"
#include "format/file_list_record.h"
#include "package/archive_entries.h"
#include "package/archive_expand.h"
#include "package/package_payload.h"
#include "system/uninstall_registration.h"
#include "system/uninstaller_copy.h"

namespace {

constexpr int32_t kDetailExpandFailed = 506;
constexpr int32_t kDetailArchiveEntryRefused = 516;
constexpr int32_t kDetailRollbackFolder = 508;

constexpr UINT kProgressEnd = 0x83E7;
constexpr DWORD kCopyEndPauseMs = 1000;
constexpr int kLogStepUpdate = 5;
constexpr int kLogStepStatus = 9;
// Folders an update may make for its files (a few levels for each entry).
constexpr uint32_t kCreatedFolderCapacity = 4 * kPatchListCapacity;

const char kStartBanner[] = "\r\n--------------------  Update Transactions  Start  --------------------\r\n";
const char kFinishBanner[] = "\r\n--------------------  Update Transactions  Finish --------------------\r\n";

typedef wchar_t PathText[kPathChars];

struct UpdateRun {
    InstallerState* State;
    HWND Window;   // the progress dialog; null in a silent run
    int32_t Status;
    int32_t Detail;
    DWORD SystemError;
    PatchEntry* Entries;
    uint32_t Count;
    ArchiveEntryNames Names;
    bool ExpandMade;        // the expansion folder is this run's own
    bool RollbackMade;      // so is the rollback folder
    // The rollback path of each entry, in the order of the list, and the
    // folders this run made for its files, in the order made; both in the
    // second heap of the patch.
    PathText* RollbackPaths;
    PathText* CreatedFolders;
    uint32_t CreatedCount;
    FileListRecord* BackupRecords;   // kBackupRecordCapacity records
    uint32_t BackupCount;
    BackupSettings Backups;
    bool KeepAttributes;
    bool AnyDeferred;
};

void SetChar(PatchEntry* entry, int at, wchar_t value) { entry->State[at] = value; }

bool Is(const PatchEntry* entry, int at, wchar_t value) { return entry->State[at] == value; }

void Log(const UpdateRun* run, int level, const wchar_t* text, const wchar_t* path) {
    LogWriteLineTo(run->State->LogFile, level, kLogPhaseInstall, kLogStepUpdate, "Update Transactions %s: %s", text,
                   path);
}

void LogFailure(const UpdateRun* run, const wchar_t* text, const wchar_t* path, int32_t result, DWORD systemError) {
    LogWriteLineTo(run->State->LogFile, kLogError, kLogPhaseInstall, kLogStepUpdate,
                   "Update Transactions %s ( %d - %u ): %s", text, static_cast<int>(result),
                   static_cast<unsigned>(systemError), path);
}

bool Interactive(const UpdateRun* run) { return run->Window != nullptr && run->State->SilentLevel == 0; }

void Show(const UpdateRun* run, int message) {
    if (Interactive(run)) PostMessageW(run->Window, kProgressShowMessage, static_cast<WPARAM>(message), 0);
}

void ShowLine2(const UpdateRun* run, const wchar_t* text) {
    if (Interactive(run)) SendMessageW(run->Window, kProgressShowLine2Text, 0, reinterpret_cast<LPARAM>(text));
}

int32_t Failed(UpdateRun* run, int32_t status, int32_t detail, DWORD systemError) {
    run->Detail = detail;
    run->SystemError = systemError;
    return status;
}

bool PathIsFolder(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return path[0] != L'\0' && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void RemoveTree(const wchar_t* folder) {
    wchar_t pattern[kPathChars];
    DWORD systemError = 0;
    if (!PathJoin(pattern, kPathChars, folder, L"*")) return;
    DeleteTree(pattern, kDeleteTreeSubfolders, nullptr);
    RemoveFolder(folder, &systemError);   // failure ignored: a held file keeps it
}

// A file another process holds open: it can be replaced when the system
// starts next, when nobody holds it.
bool HeldError(DWORD systemError) {
    return systemError == ERROR_SHARING_VIOLATION || systemError == ERROR_LOCK_VIOLATION ||
           systemError == ERROR_USER_MAPPED_FILE;
}

// --- the payload ----------------------------------------------------------------

// The expansion folder, its rollback folder beside it, and the expanded
// payload, each made fresh by this run. Returns kUpdateSucceeded or a status.
int32_t ExpandPayload(UpdateRun* run) {
    InstallerState* state = run->State;
    wchar_t unsafeName[kPathChars];
    wchar_t cabType[kPathChars];
    DWORD systemError = 0;
    int32_t result = 0;

    PackageExpandFolderPath(state->WorkPrefix, state->ExpandFolder);
    if (state->ExpandFolder[0] == L'\0' ||
        !TextConcat(state->RollbackFolder, kPathChars, state->ExpandFolder, L".back")) {
        state->ExpandFolder[0] = L'\0';
        return Failed(run, kUpdateExpandFailed, kDetailExpandFailed, 0);
    }

    result = UpdateMakeRollbackFolder(state->RollbackFolder, &systemError);
    if (result == kUpdateRollbackFolderRenewed) {
        Log(run, kLogWarning, L"Rollback folder of another run removed", state->RollbackFolder);
        result = kFolderDone;
    }
    if (result != kFolderDone) {
        LogFailure(run, L"Rollback folder not created", state->RollbackFolder, result, systemError);
        state->RollbackFolder[0] = L'\0';
        return Failed(run, kUpdateRollbackFolderFailed, kDetailRollbackFolder, systemError);
    }
    run->RollbackMade = true;

    // The archive's names are read before any expander writes: a name that
    // would leave the expansion folder refuses the whole payload.
    result = ArchiveReadEntryNames(state->WorkFiles[kWorkPayload], &run->Names, unsafeName, kPathChars, &systemError);
    if (result != kEntriesOk) {
        LogFailure(run, L"Archive entries refused", result == kEntryNameUnsafe ? unsafeName : L"", result,
                   systemError);
        return Failed(run, kUpdateExpandFailed,
                      result == kEntryNameUnsafe ? kDetailArchiveEntryRefused : kDetailExpandFailed, systemError);
    }
    result = CreateFolderTree(state->ExpandFolder, 0, &systemError);
    if (result != kFolderDone) {
        LogFailure(run, L"Expand folder not created", state->ExpandFolder, result, systemError);
        state->ExpandFolder[0] = L'\0';   // not ours: the finish leaves it
        return Failed(run, kUpdateExpandFailed, kDetailExpandFailed, systemError);
    }
    run->ExpandMade = true;

    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "CabFileType", cabType, kPathChars);
    const int first = ConfigChoice(cabType) == L'1' ? 1 : 2;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int method = attempt == 0 ? first : 3 - first;
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepUpdate,
                       "Update Transactions: Archive expand >>>>> (%d)", method);
        result = method == 1 ? ArchiveExpandWithSystemTool(state->ExpandFolder, state->WorkFiles[kWorkPayload],
                                                           &systemError)
                             : ArchiveExpandWithLibrary(state, state->WorkFiles[kWorkPayload], state->ExpandFolder,
                                                        nullptr, &systemError);
        if (result >= 0) {
            LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepUpdate,
                           "Update Transactions: Archive expand <<<<< (%d)", method == 1 && attempt == 0 ? 1 : 0);
            return kUpdateSucceeded;
        }
    }
    return Failed(run, kUpdateExpandFailed, kDetailExpandFailed, systemError);
}

// --- folders made for the files ------------------------------------------------

// Makes the folder of `destination` with its missing parents and remembers
// each folder it made, so that a rollback removes them and the record
// names them. Returns kFolderDone, kFolderExists or a folder failure.
int32_t MakeFileFolder(UpdateRun* run, const wchar_t* destination, DWORD* systemError) {
    wchar_t folder[kPathChars];
    bool levels[kFolderLevelCount];
    int made = 0;
    const wchar_t* slash = std::wcsrchr(destination, L'\\');
    if (slash == nullptr || slash - destination >= kPathChars) return kFolderPathBad;
    std::wmemcpy(folder, destination, static_cast<size_t>(slash - destination));
    folder[slash - destination] = L'\0';
    std::memset(levels, 0, sizeof(levels));
    const int32_t result = CreateFolderTreeCounted(folder, true, levels, &made, systemError);
    if (made == 0) return result;

    // Level n is the folder of the first n + 1 names after the root.
    size_t root = 0;
    if (folder[0] == L'\\' && folder[1] == L'\\') {
        // "\\server\share\": the share is the root.
        int separators = 0;
        root = 2;
        while (folder[root] != L'\0' && separators < 2) {
            if (folder[root] == L'\\') ++separators;
            ++root;
        }
    } else if (folder[0] != L'\0' && folder[1] == L':') {
        root = folder[2] == L'\\' ? 3 : 2;
    }
    int level = 0;
    for (size_t i = root;; ++i) {
        const wchar_t c = folder[i];
        if (c != L'\\' && c != L'\0') continue;
        if (i > root && folder[i - 1] != L'\\') {
            if (level < kFolderLevelCount && levels[level]) {
                if (run->CreatedCount >= kCreatedFolderCapacity) return kFolderCreateFailed;
                std::wmemcpy(run->CreatedFolders[run->CreatedCount], folder, i);
                run->CreatedFolders[run->CreatedCount][i] = L'\0';
                Log(run, kLogInfo, L"Folder made", run->CreatedFolders[run->CreatedCount]);
                ++run->CreatedCount;
            }
            ++level;
        }
        if (c == L'\0') break;
    }
    return result;
}

// --- the files ------------------------------------------------------------------

// Whether an existing destination is replaced by an older patch file: the
// package's file is not older (to the second, local time), or the user
// says so. Nobody is asked in a fully silent run: the installed file stays.
bool ReplaceAllowed(UpdateRun* run, const PatchEntry* entry) {
    WIN32_FILE_ATTRIBUTE_DATA source;
    WIN32_FILE_ATTRIBUTE_DATA destination;
    FILETIME sourceLocal;
    FILETIME destinationLocal;
    SYSTEMTIME a;
    SYSTEMTIME b;
    wchar_t pattern[kMessageChars];
    wchar_t text[kLongTextChars];
    if (GetFileAttributesExW(entry->SourcePath, GetFileExInfoStandard, &source) &&
        GetFileAttributesExW(entry->TargetPath, GetFileExInfoStandard, &destination) &&
        FileTimeToLocalFileTime(&source.ftLastWriteTime, &sourceLocal) &&
        FileTimeToLocalFileTime(&destination.ftLastWriteTime, &destinationLocal) &&
        FileTimeToSystemTime(&sourceLocal, &a) && FileTimeToSystemTime(&destinationLocal, &b)) {
        const WORD left[6] = {a.wYear, a.wMonth, a.wDay, a.wHour, a.wMinute, a.wSecond};
        const WORD right[6] = {b.wYear, b.wMonth, b.wDay, b.wHour, b.wMinute, b.wSecond};
        int order = 0;
        for (int i = 0; i < 6 && order == 0; ++i) order = left[i] < right[i] ? -1 : (left[i] > right[i] ? 1 : 0);
        if (order >= 0) return true;
    }
    // Older (or a time that cannot be read, which cannot show it newer).
    MessageLookup(run->State->MessageCatalogPath, pattern, kMsgReplaceFileQuestion, kMessageChars);
    MessageFillText(pattern, entry->TargetPath, nullptr, text, kLongTextChars);
    return MessageBoxAsk(run->State, run->Window, text, kConfirmCaption, MB_YESNO | MB_ICONQUESTION, IDNO) == IDYES;
}

// Works one entry. Returns kUpdateSucceeded, or kUpdateFilesFailed with the
// detail (the entry's state then tells the rollback what to undo).
int32_t UpdateEntry(UpdateRun* run, uint32_t index) {
    PatchEntry* entry = &run->Entries[index];
    const wchar_t* rollbackPath = run->RollbackPaths[index];
    DWORD systemError = 0;
    int32_t result = 0;

    ShowLine2(run, entry->TargetPath);
    if (GetFileAttributesW(entry->SourcePath) == INVALID_FILE_ATTRIBUTES &&
        LocaleVariantMovesFile(run->State->ConfigPath, run->State->LocaleVariant, entry->RelativeName)) {
        // The language's file went over its default file, which carries it.
        Log(run, kLogInfo, L"File taken by the language's files, not copied", entry->SourcePath);
        return kUpdateSucceeded;
    }
    if (!ArchiveEntryNamesHold(&run->Names, entry->RelativeName) ||
        (GetFileAttributesW(entry->SourcePath) & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        LogFailure(run, L"File not in the package", entry->SourcePath, 0, ERROR_FILE_NOT_FOUND);
        return Failed(run, kUpdateFilesFailed, kUpdateDetailNotInPackage, ERROR_FILE_NOT_FOUND);
    }
    if (!PathJoin(run->RollbackPaths[index], kPathChars, run->State->RollbackFolder, entry->RelativeName)) {
        LogFailure(run, L"Rollback path too long", entry->RelativeName, kFilePathBad, 0);
        return Failed(run, kUpdateFilesFailed, kUpdateDetailSaveFailed, 0);
    }

    const DWORD attributes = GetFileAttributesW(entry->TargetPath);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            LogFailure(run, L"Destination is a folder", entry->TargetPath, kFileAccessDenied, ERROR_ACCESS_DENIED);
            return Failed(run, kUpdateFilesFailed, kUpdateDetailCopyFailed, ERROR_ACCESS_DENIED);
        }
        if (!ReplaceAllowed(run, entry)) {
            SetChar(entry, kPatchStateCopy, kPatchDeclined);
            Log(run, kLogInfo, L"File kept, the installed one is newer", entry->TargetPath);
            DeleteFileW(entry->SourcePath);   // absent is fine
            return kUpdateSucceeded;
        }
        // The way back first: a file is never replaced without it.
        result = CreateFolderTree(rollbackPath, kFolderCreateParents | kFolderPathIsFile, &systemError);
        if (result != kFolderDone && result != kFolderExists) {
            LogFailure(run, L"Rollback folder not made", rollbackPath, result, systemError);
            return Failed(run, kUpdateFilesFailed, kUpdateDetailSaveFailed, systemError);
        }
        result = FileCopyKeepTimes(entry->TargetPath, rollbackPath, true, false, &systemError);
        if (result != 0) {
            DeleteFileW(rollbackPath);   // absent is fine: no part of a copy stays
            if (HeldError(systemError)) {
                // Held open: it is replaced when the system starts next,
                // after the update has been finished.
                SetChar(entry, kPatchStateDeferred, kPatchStateOn);
                run->AnyDeferred = true;
                Log(run, kLogWarning, L"File held, replaced at the next system start", entry->TargetPath);
                return kUpdateSucceeded;
            }
            LogFailure(run, L"Rollback copy not made", entry->TargetPath, result, systemError);
            return Failed(run, kUpdateFilesFailed, kUpdateDetailSaveFailed, systemError);
        }
        SetChar(entry, kPatchStateSaved, kPatchStateOn);
    } else {
        result = MakeFileFolder(run, entry->TargetPath, &systemError);
        if (result != kFolderDone && result != kFolderExists) {
            LogFailure(run, L"Folder not made", entry->TargetPath, result, systemError);
            return Failed(run, kUpdateFilesFailed, kUpdateDetailFolderFailed, systemError);
        }
        SetChar(entry, kPatchStateNew, kPatchStateOn);
    }

    // From here the destination may have changed: the rollback looks at it.
    SetChar(entry, kPatchStateCopy, kPatchCopied);
    result = FileCopyKeepTimes(entry->SourcePath, entry->TargetPath, run->KeepAttributes, false, &systemError);
    if (result != 0) {
        if (HeldError(systemError) && Is(entry, kPatchStateNew, kPatchStateOff)) {
            // Nothing was written; the earlier file stays until the next start.
            SetChar(entry, kPatchStateCopy, kPatchStateOff);
            SetChar(entry, kPatchStateDeferred, kPatchStateOn);
            run->AnyDeferred = true;
            Log(run, kLogWarning, L"File held, replaced at the next system start", entry->TargetPath);
            return kUpdateSucceeded;
        }
        LogFailure(run, L"File not written", entry->TargetPath, result, systemError);
        return Failed(run, kUpdateFilesFailed, kUpdateDetailCopyFailed, systemError);
    }
    Log(run, kLogInfo, Is(entry, kPatchStateNew, kPatchStateOn) ? L"File added" : L"File replaced",
        entry->TargetPath);
    DeleteFileW(entry->SourcePath);   // best effort: the finish removes the folder
    return kUpdateSucceeded;
}

// Puts the installation back as it was before this run: every file written
// gets its earlier content from its rollback copy, every file that was new
// goes, and so does every folder made for them, newest first. Returns the
// number of places that could not be put back (each is logged).
uint32_t RollBack(UpdateRun* run) {
    uint32_t left = 0;
    DWORD systemError = 0;
    for (uint32_t i = run->Count; i-- > 0;) {
        PatchEntry* entry = &run->Entries[i];
        if (!Is(entry, kPatchStateCopy, kPatchCopied)) continue;
        if (Is(entry, kPatchStateNew, kPatchStateOn)) {
            SetFileAttributesW(entry->TargetPath, FILE_ATTRIBUTE_NORMAL);   // absent is fine
            if (!DeleteFileW(entry->TargetPath) && GetLastError() != ERROR_FILE_NOT_FOUND) {
                ++left;
                LogFailure(run, L"New file not removed", entry->TargetPath, 0, GetLastError());
                continue;
            }
            Log(run, kLogInfo, L"New file removed", entry->TargetPath);
        } else if (Is(entry, kPatchStateSaved, kPatchStateOn)) {
            const int32_t result =
                FileCopyKeepTimes(run->RollbackPaths[i], entry->TargetPath, true, false, &systemError);
            if (result != 0) {
                ++left;
                LogFailure(run, L"File not restored", entry->TargetPath, result, systemError);
                continue;
            }
            Log(run, kLogInfo, L"File restored", entry->TargetPath);
        }
        SetChar(entry, kPatchStateCopy, kPatchStateOff);
    }
    for (uint32_t i = run->CreatedCount; i-- > 0;) {
        if (RemoveDirectoryW(run->CreatedFolders[i])) {
            Log(run, kLogInfo, L"Folder removed", run->CreatedFolders[i]);
        } else {
            ++left;
            LogFailure(run, L"Folder not removed", run->CreatedFolders[i], 0, GetLastError());
        }
    }
    run->CreatedCount = 0;
    return left;
}

// Schedules the replacement of every held file for the next system start.
// Returns kUpdateSucceeded or kUpdateFilesFailed.
int32_t ScheduleHeldFiles(UpdateRun* run) {
    for (uint32_t i = 0; i < run->Count; ++i) {
        const PatchEntry* entry = &run->Entries[i];
        if (!Is(entry, kPatchStateDeferred, kPatchStateOn)) continue;
        if (!MoveFileExW(entry->SourcePath, entry->TargetPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) {
            const DWORD error = GetLastError();
            LogFailure(run, L"Replacement not scheduled", entry->TargetPath, 0, error);
            return Failed(run, kUpdateFilesFailed, kUpdateDetailDeferFailed, error);
        }
        Log(run, kLogWarning, L"Replacement scheduled for the next system start", entry->TargetPath);
    }
    return kUpdateSucceeded;
}

// The numbered backups of the replaced files, once the update stands: each
// from its rollback copy, which holds the earlier content with its times.
void BackUpReplacedFiles(UpdateRun* run) {
    InstallerState* state = run->State;
    wchar_t relative[kPathChars];
    DWORD systemError = 0;
    if (!run->Backups.On || run->BackupRecords == nullptr) return;
    const size_t rootLength = std::wcslen(state->InstallFolder);
    for (uint32_t i = 0; i < run->Count; ++i) {
        const PatchEntry* entry = &run->Entries[i];
        if (!Is(entry, kPatchStateCopy, kPatchCopied) || !Is(entry, kPatchStateSaved, kPatchStateOn)) continue;
        // The file's folder below the install folder; a file moved elsewhere
        // is backed up at the top of the backup folder.
        relative[0] = L'\0';
        const wchar_t* slash = std::wcsrchr(entry->TargetPath, L'\\');
        if (rootLength > 0 && _wcsnicmp(entry->TargetPath, state->InstallFolder, rootLength) == 0 &&
            entry->TargetPath[rootLength] == L'\\' && slash != nullptr &&
            slash > entry->TargetPath + rootLength) {
            const size_t length = static_cast<size_t>(slash - (entry->TargetPath + rootLength + 1));
            if (length < kPathChars) {
                std::wmemcpy(relative, entry->TargetPath + rootLength + 1, length);
                relative[length] = L'\0';
            }
        }
        const int32_t result = BackupReplacedFile(run->RollbackPaths[i], relative[0] != L'\0' ? relative : nullptr,
                                                  &run->Backups, run->BackupRecords, &run->BackupCount, &systemError);
        if (result == kBackupMade) {
            Log(run, kLogInfo, L"Backup made", entry->TargetPath);
        } else if (result != kBackupNotMade) {
            LogFailure(run, L"Backup not made", entry->TargetPath, result, systemError);   // the update goes on
        }
    }
}

// Adds the folder record of every folder from `path`'s folder up to `top`
// (inclusive) that is not in `records` yet.
void AddFolderRecords(const wchar_t* path, const wchar_t* top, FileListRecord* records, uint32_t* count,
                      uint32_t capacity) {
    wchar_t folder[kPathChars];
    const size_t topLength = std::wcslen(top);
    lstrcpynW(folder, path, kPathChars);
    for (;;) {
        wchar_t* slash = std::wcsrchr(folder, L'\\');
        if (slash == nullptr) return;
        *slash = L'\0';
        if (std::wcslen(folder) < topLength || _wcsnicmp(folder, top, topLength) != 0) return;
        FileListRecord record;
        if (*count >= capacity || !PatchRecordFill(&record, kRecordTypeFolder, folder)) return;
        bool known = false;
        for (uint32_t i = 0; i < *count && !known; ++i) {
            known = records[i].Type == kRecordTypeFolder && _stricmp(records[i].Destination, record.Destination) == 0;
        }
        if (!known) records[(*count)++] = record;
        if (std::wcslen(folder) == topLength) return;
    }
}

// The records of what this update added: the new files, the folders made
// for them, the numbered backups and their folders. Then the product data
// folder is brought to the patched installation. Returns kUpdateSucceeded
// or kUpdateFilesFailed.
int32_t RecordUpdate(UpdateRun* run) {
    InstallerState* state = run->State;
    HANDLE heap = run->State->PatchListHeaps[1];
    const uint32_t capacity = run->Count + run->CreatedCount + 2 * run->BackupCount + 8;
    FileListRecord* added = static_cast<FileListRecord*>(
        HeapAlloc(heap, HEAP_ZERO_MEMORY, static_cast<SIZE_T>(capacity) * sizeof(FileListRecord)));
    uint32_t count = 0;
    DWORD systemError = 0;
    int32_t result = 0;
    if (added == nullptr) return Failed(run, kUpdateFilesFailed, kUpdateDetailNoMemory, ERROR_OUTOFMEMORY);

    for (uint32_t i = 0; i < run->CreatedCount; ++i) {
        if (PatchRecordFill(&added[count], kRecordTypeFolder, run->CreatedFolders[i])) ++count;
    }
    for (uint32_t i = 0; i < run->Count; ++i) {
        const PatchEntry* entry = &run->Entries[i];
        if (!Is(entry, kPatchStateCopy, kPatchCopied) || !Is(entry, kPatchStateNew, kPatchStateOn)) continue;
        if (!PatchRecordFill(&added[count], kRecordTypeFile, entry->TargetPath)) {
            HeapFree(heap, 0, added);
            LogFailure(run, L"Path does not fit the record", entry->TargetPath, kFilePathBad, 0);
            return Failed(run, kUpdateFilesFailed, kUpdateDetailRecordFailed, 0);
        }
        ++count;
    }
    if (run->BackupCount > 0 && run->BackupRecords != nullptr) {
        for (uint32_t i = 0; i < run->BackupCount && count < capacity; ++i) {
            wchar_t path[kPathChars];
            added[count++] = run->BackupRecords[i];
            // The uninstall removes a folder only once it is empty: the
            // backup folders go with the backups, an earlier one included.
            if (MultiByteToWideChar(CP_ACP, 0, run->BackupRecords[i].Destination, -1, path, kPathChars) > 0) {
                AddFolderRecords(path, run->Backups.Folder, added, &count, capacity);
            }
        }
    }

    PatchRecordChange change = {};
    change.ProductDataFolder = state->ProductDataFolder;
    change.VersionMajor = state->VersionMajor;
    change.VersionMinor = state->VersionMinor;
    change.VersionBuild = state->VersionBuild;
    change.Added = added;
    change.AddedCount = count;
    result = PatchRecordCommit(&change, &systemError);
    HeapFree(heap, 0, added);
    if (result != kPatchRecordDone) {
        LogFailure(run, L"Installed-file record not updated", state->ProductDataFolder, result, systemError);
        return Failed(run, kUpdateFilesFailed, kUpdateDetailRecordFailed, systemError);
    }
    UninstallEntrySetVersion(state);   // the list of programs shows the new version; failure only logged there
    return kUpdateSucceeded;
}

// The file list over the installation. Returns kUpdateSucceeded,
// kUpdateCancelled or kUpdateFilesFailed; the installation is as it was
// unless kUpdateSucceeded.
int32_t CopyPatchFiles(UpdateRun* run) {
    InstallerState* state = run->State;
    wchar_t text[kMessageChars];
    int32_t result = kUpdateSucceeded;
    HANDLE heap = state->PatchListHeaps[1];

    run->RollbackPaths =
        static_cast<PathText*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(PathText) * (run->Count > 0 ? run->Count : 1)));
    run->CreatedFolders = static_cast<PathText*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(PathText) * kCreatedFolderCapacity));
    if (heap == nullptr || run->RollbackPaths == nullptr || run->CreatedFolders == nullptr) {
        return Failed(run, kUpdateFilesFailed, kUpdateDetailNoMemory, ERROR_OUTOFMEMORY);
    }
    run->KeepAttributes =
        ConfigReadSwitch(state->ConfigPath, VANTOR_SECTION_COPY_BASE, "InstFileAttributes", kPathChars);
    Show(run, kMsgProgressCopy);
    ShowLine2(run, MessageLookup(state->MessageCatalogPath, text, kMsgProgressCopyStart, kMessageChars));

    for (uint32_t i = 0; i < run->Count; ++i) {
        if (state->CancelRequested) break;
        result = UpdateEntry(run, i);
        if (result != kUpdateSucceeded) break;
    }
    if (result == kUpdateSucceeded && !state->CancelRequested) result = ScheduleHeldFiles(run);
    if (result == kUpdateSucceeded && !state->CancelRequested) {
        // Backups are made only for an update that stands; their folder
        // goes again when it was made for nothing.
        BackupSettingsRead(state->ConfigPath, state->InstallFolder, &run->Backups);
        if (run->Backups.On) {
            run->BackupRecords = static_cast<FileListRecord*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, kBackupRecordBufferBytes));
            BackUpReplacedFiles(run);
        }
        result = RecordUpdate(run);
        if (run->Backups.On && run->BackupCount == 0) RemoveDirectoryW(run->Backups.Folder);   // only when empty
    }
    if (result != kUpdateSucceeded || state->CancelRequested) {
        const uint32_t left = RollBack(run);
        if (left == 0) {
            Log(run, kLogInfo, L"Installation put back as it was", state->InstallFolder);
        } else {
            LogWriteLineTo(state->LogFile, kLogError, kLogPhaseInstall, kLogStepUpdate,
                           "Update Transactions: %u places could not be put back", static_cast<unsigned>(left));
        }
        // Scheduled replacements lose their sources with the expansion folder.
        run->AnyDeferred = false;
        return result != kUpdateSucceeded ? result : kUpdateCancelled;
    }
    Show(run, kMsgProgressCopyEnd);
    if (Interactive(run)) Sleep(kCopyEndPauseMs);   // the closing text stays readable
    if (run->AnyDeferred) state->RestartPending = true;
    return kUpdateSucceeded;
}

int32_t RunSteps(UpdateRun* run) {
    InstallerState* state = run->State;
    DWORD systemError = 0;
    wchar_t path[kPathChars];
    int32_t result = 0;

    LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepUpdate, "Update Transactions Setup Path: %s",
                   state->InstallFolder);
    LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepUpdate, "Update Transactions Files: %u",
                   static_cast<unsigned>(run->Count));
    if (state->CancelRequested) return kUpdateCancelled;
    result = PackageExtractPayload(state, &run->Detail, &run->SystemError);
    if (result != 0) return result;
    result = ExpandPayload(run);
    if (result != kUpdateSucceeded) return result;
    if (state->CancelRequested) return kUpdateCancelled;
    ArchiveLibraryUnload(state, &systemError);   // nothing loaded when the system tool worked
    // The chosen language's files over the default ones, as in the install;
    // the default language's folder stays, the patch list names its files.
    ApplyLocaleVariantMoves(state->ConfigPath, state->ExpandFolder, state->LocaleVariant);

    // The uninstaller stubs of a full package are no files of the patch.
    const wchar_t* const stubs[] = {kStubName32, kStubName64};
    for (const wchar_t* stub : stubs) {
        if (PathJoin(path, kPathChars, state->ExpandFolder, stub)) DeleteFileW(path);   // absent is fine
    }
    return CopyPatchFiles(run);
}

void FinishRun(UpdateRun* run) {
    InstallerState* state = run->State;
    DWORD systemError = 0;
    if (run->RollbackMade && PathIsFolder(state->RollbackFolder)) RemoveTree(state->RollbackFolder);
    // A pending replacement still needs its source in the expansion folder.
    if (run->ExpandMade && !(run->Status == kUpdateSucceeded && run->AnyDeferred) && PathIsFolder(state->ExpandFolder)) {
        RemoveTree(state->ExpandFolder);
    }
    ArchiveLibraryUnload(state, &systemError);   // nothing loaded is fine
    ArchiveEntryNamesRelease(&run->Names);
    HANDLE heap = state->PatchListHeaps[1];
    if (heap != nullptr) {
        if (run->RollbackPaths != nullptr) HeapFree(heap, 0, run->RollbackPaths);
        if (run->CreatedFolders != nullptr) HeapFree(heap, 0, run->CreatedFolders);
        if (run->BackupRecords != nullptr) HeapFree(heap, 0, run->BackupRecords);
    }
    run->RollbackPaths = run->CreatedFolders = nullptr;
    run->BackupRecords = nullptr;

    if (state->CancelRequested && run->Status == kUpdateSucceeded) run->Status = kUpdateCancelled;
    state->TransactionDetail = run->Detail;
    state->TransactionError = static_cast<int32_t>(run->SystemError);
    LogWriteLineTo(state->LogFile, kLogError, kLogPhaseInstall, kLogStepStatus,
                   "Update Transactions: Status Code ( %d : %d - %d )", static_cast<int>(run->Status),
                   static_cast<int>(run->Detail), static_cast<int>(run->SystemError));
    if (state->RestartPending) {
        LogWriteLineTo(state->LogFile, kLogWarning, kLogPhaseInstall, kLogStepStatus,
                       "Update Transactions: restart needed, replacements wait for the next system start");
    }
    LogWriteRawTo(state->LogFile, kFinishBanner);
    if (run->Window != nullptr && state->SilentLevel == 0) {
        PostMessageW(run->Window, kProgressEnd, static_cast<WPARAM>(run->Status), 0);
    }
}

}  // namespace

int32_t UpdateMakeRollbackFolder(const wchar_t* folder, DWORD* systemError) {
    int32_t result = CreateFolderTree(folder, kFolderCreateParents, systemError);
    if (result != kFolderExists) return result;
    // Not this run's: whatever it holds goes, and the folder is made anew,
    // so that nothing of it is ever put into the installation.
    RemoveTree(folder);
    result = CreateFolderTree(folder, 0, systemError);
    return result == kFolderDone ? kUpdateRollbackFolderRenewed : result;
}

int32_t RunUpdateTransaction(HWND progressWindow) {
    UpdateRun run;
    std::memset(&run, 0, sizeof(run));
    run.State = &g_Installer;
    run.Window = progressWindow;
    run.Status = kUpdateSucceeded;
    run.Entries = run.State->PatchFileList;
    run.Count = run.Entries != nullptr ? run.State->PatchFileCount : 0;
    LogWriteRawTo(run.State->LogFile, kStartBanner);
    run.Status = RunSteps(&run);
    FinishRun(&run);
    return run.Status;
}

DWORD WINAPI UpdateTransactionThread(void*) {
    return static_cast<DWORD>(RunUpdateTransaction(g_Installer.ProgressWindow));
}
