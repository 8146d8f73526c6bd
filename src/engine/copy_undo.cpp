#include "engine/copy_undo.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/folder_ops.h"
#include "engine/backup.h"

namespace copy_stage {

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

namespace {

// "%s\%u" of the save folder and the record index.
bool SavedPathOf(const Stage* stage, uint32_t index, wchar_t* path) {
    wchar_t folder[kPathChars];
    if (!CopyStageKeptFolder(stage->Context->RollbackFolder, folder, kPathChars)) return false;
    int n = _snwprintf(path, kPathChars, L"%s\%u", folder, static_cast<unsigned>(index));
    path[kPathChars - 1] = L'\0';
    return n > 0 && n < kPathChars;
}

}  // namespace

bool StageSaveRedirected(Stage* stage, uint32_t index, const wchar_t* destination, DWORD* systemError) {
    wchar_t folder[kPathChars];
    wchar_t saved[kPathChars];
    *systemError = 0;
    if (!CopyStageKeptFolder(stage->Context->RollbackFolder, folder, kPathChars) ||
        !SavedPathOf(stage, index, saved)) {
        *systemError = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    if (!stage->RedirectSaveMade) {
        // Made fresh by this run: nothing planted there is ever put back.
        if (CreateFolderTree(folder, 0, systemError) != kFolderDone) return false;
        stage->RedirectSaveMade = true;
    }
    return FileCopyKeepTimes(destination, saved, true, false, systemError) == 0;
}

void StageRestoreRedirected(const Stage* stage, uint32_t index, const wchar_t* destination) {
    wchar_t saved[kPathChars];
    DWORD error = 0;
    if (!stage->RedirectSaveMade || !SavedPathOf(stage, index, saved)) return;
    if (GetFileAttributesW(saved) == INVALID_FILE_ATTRIBUTES) return;
    if (FileCopyKeepTimes(saved, destination, true, true, &error) != 0) {
        StageLogFailure(stage, L"undo of a file outside the install folder failed", destination, error);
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
        if (list[i].Type != kRecordTypeFile) continue;
        if (list[i].OptionMark == kRecordOptionMoved || list[i].OptionMark == kRecordOptionDownloaded) {
            // Sent to another folder: what this run put there goes, what it
            // replaced comes back.
            WideOf(list[i].Destination, path, kPathChars);
            if (list[i].State == kRecordStateNew && path[0] != L'\0' && list[i].CopyMark != 0) {
                if (!DeleteFileW(path) && SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL)) DeleteFileW(path);  // best effort
            } else if (list[i].State != kRecordStateNew) {
                wchar_t target[kPathChars];
                if (stage->Steps != nullptr && stage->Steps->FolderOptionDestination != nullptr &&
                    stage->Steps->FolderOptionDestination(stage->Steps->Context, i, target, kPathChars)) {
                    StageRestoreRedirected(stage, i, target);
                }
            }
            continue;
        }
        if (list[i].State != kRecordStateNew) continue;
        if (!JoinWide(path, kPathChars, stage->InstallFolder, RecordRelativePath(&list[i]))) continue;
        // A new file that came read-only is removed all the same.
        if (!DeleteFileW(path) && SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL)) DeleteFileW(path);  // best effort
    }
    const wchar_t* rollback = stage->Context->RollbackFolder;
    if (stage->Lists.ExistingCount > 0 && rollback != nullptr && rollback[0] != L'\0') {
        RollbackRestore(stage->Lists.ExistingFileList, stage->Lists.ExistingCount, rollback);  // failures ignored
    }
    if (stage->Steps != nullptr && stage->Steps->UndoFolderOptions != nullptr) {
        stage->Steps->UndoFolderOptions(stage->Steps->Context, &stage->Lists);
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

}  // namespace copy_stage

bool CopyStageKeptFolder(const wchar_t* rollbackFolder, wchar_t* folder, int chars) {
    if (rollbackFolder == nullptr || rollbackFolder[0] == L'\0') return false;
    int n = _snwprintf(folder, static_cast<size_t>(chars), L"%s.opt", rollbackFolder);
    folder[chars - 1] = L'\0';
    return n > 0 && n < chars;
}
