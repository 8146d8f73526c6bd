// The copy stage's shared working record and the helpers its files share:
// file_copy.cpp runs the stage record by record, copy_overwrite.cpp decides
// over a present destination, copy_moves.cpp moves new files (one at a time
// or in batches) and copy_undo.cpp puts the install folder back after a
// failure. Only these files include it.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>

#include "base/access_control.h"
#include "base/installer_state.h"
#include "engine/file_copy.h"
#include "format/file_list_record.h"

namespace copy_stage {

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

// How the content copy of CopyContent went.

struct CopyOutcome {
    bool DestinationOpened;    // the destination was opened for writing (its content may be gone)
    bool DestinationCreated;   // ... and did not exist before
    DWORD Attributes;          // the destination's attributes after a copy
};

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
    bool RedirectSaveMade;   // the folder keeping replaced files outside the install folder exists

    // resources
    void* CopyBlock;
    AccessDescriptor Descriptor;
    SECURITY_ATTRIBUTES* Security;
    NativeRename Rename;
    FileListRecord* BackupRecordBuffer;   // kBackupRecordCapacity records of the numbered backups
    uint32_t BackupRecordCount;
    AheadMove* Ahead;          // null: every file is settled on its own
    int AheadCount;
    MoveHelpers Helpers;
};

// --- helpers of file_copy.cpp the other copy-stage files use ----------------

bool PathUsable(const wchar_t* path);
// The file copy routine's work with a caller's buffer (see file_copy.cpp).
int32_t CopyContent(const wchar_t* source, const wchar_t* destination, bool createFolders, bool createNew,
                    SECURITY_ATTRIBUTES* security, DWORD knownAttributes, uint8_t* buffer, DWORD bufferBytes,
                    CopyOutcome* outcome, DWORD* systemError);
void StoreAnsi(char* field, size_t bytes, const char* text);
void StoreWideAsAnsi(char* field, size_t bytes, const wchar_t* text);
void WideOf(const char* text, wchar_t* buffer, int chars);
bool JoinWide(wchar_t* buffer, int chars, const wchar_t* folder, const char* relative);
void StageLog(const Stage* stage, const wchar_t* kind, const wchar_t* tag, const wchar_t* path);
void StageLogBanner(const Stage* stage, const wchar_t* banner);
void StageLogFailure(const Stage* stage, const wchar_t* action, const wchar_t* path, DWORD systemError);
int32_t StageFail(Stage* stage, int32_t status, int32_t detail, DWORD systemError);
bool StageCancelled(const Stage* stage);
void StageShow(const Stage* stage, int message);
void StageShowLine2(const Stage* stage, const wchar_t* text);
FileListRecord* StageFindExisting(Stage* stage, const FileListRecord* record, bool foldAll);
void StageDeletePackageFile(const wchar_t* packageFile);
int32_t StageFileRecord(Stage* stage, uint32_t index, const AheadMove* ahead);

}  // namespace copy_stage
