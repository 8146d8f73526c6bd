// The update transaction: a patch package applied over the installation it
// was decided for. The payload is expanded, and each file of the patch file
// list (checks/patch_file_list.h) replaces the installed one at its place,
// or lands where the list moves it, with a rollback copy of every file it
// replaces; a held file is replaced at the next system start. A cancelled or
// failed update puts the installation back as it was: replaced files from
// their rollback copies, new files and the folders made for them removed.
// A finished one records what it added in the installed-file record, the
// new version in the configuration copy and the uninstall entry, and stamps
// the uninstaller anew, so that the uninstall removes the patched
// installation whole.
#pragma once

#include <windows.h>

#include <cstdint>

// Statuses of the update besides those of the payload archive (151-154).
constexpr int32_t kUpdateSucceeded = 1;
constexpr int32_t kUpdateCancelled = 2;
constexpr int32_t kUpdateExpandFailed = 155;
constexpr int32_t kUpdateRollbackFolderFailed = 161;
constexpr int32_t kUpdateFilesFailed = 166;   // the installation was put back as it was

// Details of kUpdateFilesFailed.
constexpr int32_t kUpdateDetailCopyFailed = 530;        // a file could not be written
constexpr int32_t kUpdateDetailSaveFailed = 531;        // the rollback copy of a file could not be made
constexpr int32_t kUpdateDetailFolderFailed = 532;      // a folder for a file could not be made
constexpr int32_t kUpdateDetailNotInPackage = 533;      // the payload does not hold a listed file
constexpr int32_t kUpdateDetailDeferFailed = 534;       // a held file's replacement could not be scheduled
constexpr int32_t kUpdateDetailRecordFailed = 535;      // the installed-file record could not be updated
constexpr int32_t kUpdateDetailNoMemory = 536;          // the rollback path table could not be had

// Makes the rollback folder `folder` with its parents, empty and the run's
// own: a folder of that name left by an interrupted earlier run is removed
// with all it holds and made anew. Returns kFolderDone,
// kUpdateRollbackFolderRenewed (it was there and was made anew) or the
// folder layer's failure, with the system error in *systemError.
constexpr int32_t kUpdateRollbackFolderRenewed = 1;
int32_t UpdateMakeRollbackFolder(const wchar_t* folder, DWORD* systemError);

// Runs the update of InstallerState's patch file list into its install
// folder. `progressWindow` is the progress dialog (null in a silent run),
// which gets the update's messages and, at the end, its status. Returns
// kUpdateSucceeded, kUpdateCancelled, a payload status (151-154),
// kUpdateExpandFailed, kUpdateRollbackFolderFailed or kUpdateFilesFailed;
// TransactionDetail and TransactionError hold the detail and system error.
int32_t RunUpdateTransaction(HWND progressWindow);

// The worker of the update wizard's progress dialog: runs the update
// reporting to InstallerState::ProgressWindow and ends with its status.
DWORD WINAPI UpdateTransactionThread(void* argument);
