// Keeping earlier content safe while the install replaces files: the
// numbered backups of replaced files (generations "%s.%02d" in the backup
// folder, recorded in instcopy.list so that the uninstall removes them), the
// backup switch of the transaction, and putting replaced files back from the
// rollback folder that the install-folder listing fills (folder_listing.h).
#pragma once

#include <windows.h>

#include <cstdint>

#include "format/file_list_record.h"
#include "base/installer_state.h"

// Free space the backups leave on the drive, in KB.
constexpr uint64_t kBackupReserveKB = 1048576;
// Generations kept: 1 to 5; any other configured number gives 1.
constexpr int32_t kBackupGenerationsMax = 5;
constexpr int32_t kBackupGenerationsDefault = 1;
// Folder name below the install folder when InstOptPathBackup is empty.
extern const wchar_t kBackupFolderDefaultName[];   // "Backup"

// What the transaction decided about the numbered backups.
struct BackupSettings {
    bool On;                            // InstOptBackup on and the install drive has room
    int32_t Generations;                // 1 … kBackupGenerationsMax
    wchar_t Folder[kPathChars];             // "%s\%s" of the install folder and the folder name;
                                        // empty while backups are off
    wchar_t Extensions[kPathChars];         // InstOptBackupExtd as read
};

// The backup switch: reads InstOptBackup, InstOptBackList, InstOptPathBackup
// and InstOptBackupExtd from `configPath`. Backups are on when the switch is
// on and the drive of `installFolder` (its first two characters) has more
// than kBackupReserveKB free to the caller; the backup folder is then created
// with its parents (failure ignored). `settings` is always filled; its
// Folder stays empty while backups are off.
void BackupSettingsRead(const wchar_t* configPath, const wchar_t* installFolder, BackupSettings* settings);

// Results of BackupReplacedFile besides the file and folder layers' ones.
constexpr int32_t kBackupMade = 0;
constexpr int32_t kBackupNotMade = 1;   // off, no room, filtered out or kept: nothing was to be written

// Backs up the existing file `existingPath` before it is replaced, when
// `settings` has backups on and `records` (the backup record buffer of
// kBackupRecordCapacity records, `*recordCount` used) is set. The target
// folder is the backup folder, or "%s\%s" of it and `relativeFolder` (the
// file's relative path up to its last backslash; null or empty for a file
// in the root). The file must pass the extension filter and leave
// kBackupReserveKB free; then the generations move up by one (the oldest is
// dropped), the file is copied as generation 1, and a backup record is
// appended for each generation written. A file already backed up in this
// transaction (its generation-1 record is in `records`) is not rotated
// again, so a retried copy cannot push its earlier content out; a
// generation 1 that could not be moved up is never overwritten.
// Returns kBackupMade, kBackupNotMade, or the folder layer's result (the
// target folder could not be made) or FileCopyKeepTimes' result (the copy
// failed: no generation-1 record, and no part of the copy is left) with the
// system error in *systemError.
int32_t BackupReplacedFile(const wchar_t* existingPath, const wchar_t* relativeFolder,
                           const BackupSettings* settings, FileListRecord* records, uint32_t* recordCount,
                           DWORD* systemError);

// Whether `fileName` passes the extension filter `extensions` (the
// comma-separated InstOptBackupExtd text): an empty filter, or one whose
// first character is at or below the blank, passes every file; otherwise the
// name's extension (after its last ".") must be non-empty and equal, without
// regard to ASCII case, the first characters of one entry (an entry that
// begins with the extension matches).
bool BackupExtensionPasses(const wchar_t* extensions, const wchar_t* fileName);

// Puts back every file of `existingList` (the loaded install-folder listing,
// fixed up) whose record is in state kRecordStateUpdated: "%s\%s" of
// `rollbackFolder` and its relative path is copied over its full path with
// the file copy routine (attributes kept, folders created). Errors are
// passed over. Returns the number of files that could not be put back.
uint32_t RollbackRestore(const FileListRecord* existingList, uint32_t existingCount,
                         const wchar_t* rollbackFolder);
