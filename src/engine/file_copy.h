// The copy stage of the install transaction: moves the expanded package's
// files from the expand folder into the install folder under the overwrite
// rules and the package options, writes each decision into the package's
// FileListRecord list (which later becomes instcopy.list), defers locked
// replacements to the next system start, and undoes its own work when a copy
// fails or the user cancels. Beside it: the file copy routine and the
// attribute routine that the backups, the update and the undo share.
#pragma once

#include <windows.h>

#include <cstdint>

#include "system/extension_calls.h"

#include "base/file_access.h"
#include "format/file_list_record.h"
#include "base/installer_state.h"

// --- results of the file copy routine and the attribute routine ------------
// (besides kFileInvalidName, kFilePathNotFound, kFileNotFound,
// kFileIoAccessDenied and kFileInvalidHandle of the file access layer)
constexpr int32_t kFileCopyFailed = -69;          // the content could not be copied
constexpr int32_t kFileAttributesFailed = -75;    // attributes unreadable, other error
constexpr int32_t kFileAttributesSetFailed = -76;
constexpr int32_t kFileTimesReadFailed = -83;
constexpr int32_t kFileTimesWriteFailed = -84;

// Arguments of FileChangeAttributes for each bit.
constexpr int kAttributeKeep = -1;
constexpr int kAttributeClear = 0;
constexpr int kAttributeSet = 1;

// --- statuses and details of CopyPackageFiles ------------------------------
constexpr int32_t kCopyDone = 0;
constexpr int32_t kCopyInstallFolderUnreadable = 1;   // detail 517
constexpr int32_t kCopyInstallFolderNotCreated = 2;   // detail 518
constexpr int32_t kCopyFolderUnreadable = 3;          // detail 519
constexpr int32_t kCopyFolderNotCreated = 4;          // detail 520
constexpr int32_t kCopyDeferFailed = 5;               // detail 521
constexpr int32_t kCopyRetriesUsedUp = 6;             // detail 522
constexpr int32_t kCopyAborted = 7;                   // detail 523
constexpr int32_t kCopyDeferNotScheduled = 8;         // detail 523
constexpr int32_t kCopyDataFolderMissing = 9;         // detail 528
constexpr int32_t kCopyHookStopped = 135;             // detail unchanged
constexpr int32_t kCopyHookFailed = 143;              // detail unchanged

constexpr int32_t kCopyDetailInstallFolderUnreadable = 517;
constexpr int32_t kCopyDetailInstallFolderNotCreated = 518;
constexpr int32_t kCopyDetailFolderUnreadable = 519;
constexpr int32_t kCopyDetailFolderNotCreated = 520;
constexpr int32_t kCopyDetailDeferFailed = 521;
constexpr int32_t kCopyDetailRetriesUsedUp = 522;
constexpr int32_t kCopyDetailAborted = 523;
constexpr int32_t kCopyDetailDataFolderMissing = 528;

// --- the copy hook (the CopyCallback of extension DLL 3) --------------------
constexpr int32_t kCopyHookCallCode = 1007;
constexpr int32_t kCopyHookCallAgain = 101;
constexpr int32_t kCopyHookHandled = 102;
constexpr int32_t kCopyHookStopFrom = 991;   // this and above stop the stage
constexpr int32_t kCopyHookStop = 999;       // gives kCopyHookStopped, the others kCopyHookFailed

// Called for every package file before the rules: the progress window,
// kCopyHookCallCode, the package root (record 0's path, with its trailing
// backslash), the install folder, the package file, the destination (all
// zero-ended ANSI), the address of ExtensionSharedValue, and 0. A fault
// inside it is caught and ends the stage with kCopyHookFailed.
typedef ExtensionFunction CopyCallback;

// --- messages to the progress dialog ----------------------------------------
constexpr UINT kProgressShowMessage = 0x8001;   // posted; wParam catalogue number
constexpr UINT kProgressShowLine2Text = 0x8065; // sent; lParam wide text

// The lists as the steps after the loop see them.
struct CopyStageLists {
    FileListRecord* PackageFileList;
    uint32_t PackageCount;
    FileListRecord* ExistingFileList;
    uint32_t ExistingCount;
    FileListRecord* BackupRecords;   // the stage's backup records (null when they could not be made)
    uint32_t* BackupCount;           // its record count
};

// A step of another concern that the copy stage runs at a fixed point.
typedef void (*CopyStageStep)(void* context, const CopyStageLists* lists);

// The steps of other concerns that share the copy stage, each run only when
// its entry is set (null: the run has no such step). The folder-option and
// component entries run as the loop needs them; the post-copy entries run in
// the order listed, after the loop, the component marking, the optional-folder
// moves and the component registration, and only when the loop ended without
// failure or cancel and the USB-drive mode is off. None of them can fail the
// stage: their errors are theirs to log.
struct CopyStageSteps {
    void* Context;   // handed to every step

    // Numbered backup of an existing file about to be replaced (before every
    // attempt, only while CopyStageContext::BackupOn is set): the file's
    // path and its relative folder (null for the install folder itself); the
    // backup records go to lists->BackupRecords / *lists->BackupCount.
    void (*BackupReplacedFile)(void* context, const wchar_t* existingPath, const wchar_t* relativeFolder,
                               const CopyStageLists* lists);

    // Builds the FolderOptionTable for `entryCount` entries and sets the
    // option mark (byte 552) of the records it redirects. Run before the loop
    // when InstFolderOptCount is above 0.
    void (*BuildFolderOptionTable)(void* context, const CopyStageLists* lists, int32_t entryCount);
    // Writes the destination of the redirected record `recordIndex` ("%s\%s"
    // of its table entry's folder and file name) into `destination` of
    // `chars` characters; false when no entry names that record (the default
    // destination is then used).
    bool (*FolderOptionDestination)(void* context, uint32_t recordIndex, wchar_t* destination, int chars);
    // Moves the optional-folder files to their folders (after the loop).
    CopyStageStep MoveOptionFiles;
    // After a failure or cancel, once the files are undone: takes back what
    // FolderOptionDestination made (its folders).
    CopyStageStep UndoFolderOptions;
    // Registers one component file by its installed path (ANSI).
    void (*RegisterComponent)(void* context, const char* installedPath);

    // The post-copy steps, in this order.
    CopyStageStep ServiceProgramPaths;       // service program paths from the records
    CopyStageStep InfoRegistryEntries;       // InstInfoRegWrite: registry entries of kind 1
    CopyStageStep UserRegistryEntries;       // InstUserRegWrite: registry entries of kind 2
    CopyStageStep InstallServices;           // SetServiceCnt > 0
    CopyStageStep ShortcutPaths;             // shortcut and folder paths into the work Setup.ini
    CopyStageStep SaveInstalledFileRecord;   // instcopy.list, setup.ini, vtuninst.exe
    CopyStageStep RegisterUninstallEntry;    // UnInstallSetup: set only when it is on
};

// What the transaction hands to the copy stage besides the install folder
// and the hook. From `State` the stage reads ConfigPath (the work
// Setup.ini), ProgramFilesFolder, ProductGuid, UsbDriveMode, SilentLevel,
// LogEnabled, SkipNames and SkipCount (matched names are marked in place)
// and polls CancelRequested; it sets RestartPending, TransactionDetail and
// TransactionError. The backup records (CopyStageLists::BackupRecords) are
// the stage's own: made when it starts, freed when it ends.
struct CopyStageContext {
    InstallerState* State;
    FileListRecord* PackageFileList;    // listing of the expand folder, keyed, loaded
    uint32_t PackageCount;
    FileListRecord* ExistingFileList;   // listing of the install folder, keyed (may be empty)
    uint32_t ExistingCount;
    const wchar_t* RollbackFolder;      // mirror of the install folder made by the listing
    bool BackupOn;                      // numbered backups of replaced files
    bool OldVersionOverwrite;           // Skip and Ask behave like Always
    HWND ProgressWindow;                // null in a silent run
    int32_t* ExtensionSharedValue;
    const CopyStageSteps* Steps;        // may be null: no steps of other concerns
    // The package was expanded straight into the install folder, which this
    // run made for it: every folder and file of the list is there already,
    // with the stage's access list, and is settled as made by the stage
    // (no move, no copy). Only for a fresh install: no existing list, no
    // hook, no folder options.
    bool FilesInPlace;
    bool Finished;                      // out: the stage ended with everything in place (no undo)
};

// Copies the package into `installFolder` (see the file comment), calling
// `hook` (may be null) for each file. Returns kCopyDone on success and after
// a cancel during the loop (the caller reads CancelRequested; Finished tells
// a cancel that came too late to undo anything), else a kCopy… status; then the
// install folder is back as it was, State->TransactionDetail holds the detail,
// State->TransactionError and the thread's last error the system error code.
int32_t CopyPackageFiles(const wchar_t* installFolder, CopyCallback hook, CopyStageContext* context);

// The folder beside `rollbackFolder` where the copy stage keeps the files
// outside the install folder that it replaces, until the stage is over:
// "%s.opt" of it. The transaction removes it at its finish. Returns false
// when the name does not fit.
bool CopyStageKeptFolder(const wchar_t* rollbackFolder, wchar_t* folder, int chars);

// The file copy routine: copies `source` over `destination` (created when
// missing; with `createFolders` its missing folders too) and gives it the
// source's content, its three file times and its attributes (the system's
// copy carries them; `keepAttributes` states that they are wanted, as the
// callers of the backups and the undo do). An existing destination keeps its
// access list; read-only or hidden ones are replaced too. Returns 0,
// kFileCopyFailed (source or destination could not be opened, read or
// written; systemError tells why), kFileTimesReadFailed (or
// kFileIoAccessDenied, kFileInvalidHandle), kFileTimesWriteFailed or
// kFileAttributesSetFailed.
int32_t FileCopyKeepTimes(const wchar_t* source, const wchar_t* destination, bool keepAttributes,
                          bool createFolders, DWORD* systemError);

// The attribute routine: reads the attributes of `path` into `attributes`
// (may be null) and sets or clears its read-only and hidden bits
// (kAttributeKeep, kAttributeClear, kAttributeSet); with both kept it only
// reads. Returns 0, kFilePathNotFound, kFileNotFound, kFileInvalidName,
// kFileAccessDenied, kFileSharingViolation, kFileAttributesFailed (other
// read errors) or kFileAttributesSetFailed.
int32_t FileChangeAttributes(const wchar_t* path, int readOnly, int hidden, DWORD* attributes,
                             DWORD* systemError);
