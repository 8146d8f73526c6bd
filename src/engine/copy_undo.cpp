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

}  // namespace copy_stage
