// The uninstall transaction: removes an installed product from what its
// install left behind - the installed copy of Setup.ini, instcopy.list and
// joinlist.txt in the product data folder and the product's uninstall entry.
//
// It runs in three ways, chosen by its argument text: a Normal run (any
// text; the uninstall wizard passes an empty one) on a worker thread that
// reports to the progress dialog; an install call ("INSTALL-CALL…") that only
// removes the previous installation's shortcuts; and a cooperation call
// ("COOPERATION-CALL…") for each product that joined this one, without
// progress messages and without join handling.
#pragma once

#include <windows.h>

#include <cstdint>

#include "format/file_list_record.h"

enum class UninstallCallMode : int32_t { Normal = 0, InstallCall = 1, CooperationCall = 2 };

UninstallCallMode UninstallModeOfArgument(const wchar_t* argument);

// Results of a Normal run.
constexpr int32_t kUninstallRanToEnd = 1;
constexpr int32_t kUninstallCancelled = 2;
// The installed-file record of the product (or of a product that joined it)
// is there but cannot be read whole or is not one an install wrote: nothing
// was removed, so that nothing is left half removed on a guess.
constexpr int32_t kUninstallRecordRefused = 3;

// Call codes of the three uninstall extension functions.
constexpr int32_t kUninstallExtensionFirst = 2001;
constexpr int32_t kUninstallExtensionSecond = 2002;
constexpr int32_t kUninstallExtensionThird = 2003;

// Runs the transaction for the product named by InstallerState (ProductGuid,
// ModuleFolder, ConfigPath), which it only reads. In a Normal run the result is 1 or 2 and the
// finished message carries it to InstallerState::ProgressWindow when one
// exists; the other modes return 0, or kUninstallRecordRefused when a
// cooperation call left its product as it was.
int32_t UninstallTransaction(const wchar_t* argument);

// The install call: removes the shortcuts that the configuration copy at
// `configPath` names (the step the install transaction is handed).
void RemovePreviousShortcuts(const wchar_t* configPath);

// Thread routine of a Normal run: `argument` is the argument text (may be
// null). The exit code is the result.
DWORD WINAPI UninstallTransactionThread(void* argument);

// Thread routine: runs a cooperation call for every product GUID in the
// joinlist.txt at `listPath` (const wchar_t*), with that product's data
// folder and configuration copy as its uninstall entry names them. Exit 0.
DWORD WINAPI UninstallJoinedProducts(void* listPath);

// An installed-file record read whole and checked: `Count` records at
// `Records` (null and 0 when the product has none), freed with
// InstalledRecordRelease.
struct InstalledRecord {
    FileListRecord* Records;
    uint32_t Count;
    HANDLE Heap;
};

// Reads instcopy.list at `recordPath` whole and checks every record of it
// (format/file_list_reader.h). Returns 0 with the records, kFileNotFound or
// kFilePathNotFound when the product has no record (then `record` is empty),
// another file-layer result when it is there but cannot be read, or a
// kFileList… result (`*badRecord` the record at fault) when it is not one an
// install wrote; on every failure nothing is left allocated.
int32_t InstalledRecordLoad(const wchar_t* recordPath, InstalledRecord* record, uint32_t* badRecord,
                            DWORD* systemError);
void InstalledRecordRelease(InstalledRecord* record);

// Deletes the installed files of `record`: unregisters the
// components first (waiting for the registration tool), skips files that
// went elsewhere unless UnInstallOptDel of `config`, retries read-only ones
// and leaves every file still in use to the next system start
// (RestartPending): each one counts in UninstallFilesAtNextStart, or in
// UninstallFilesLeft when even that cannot be scheduled.
void RemoveInstalledFiles(const InstalledRecord* record, const wchar_t* config);

// Removes the recorded folders of `record` that are empty now, deepest
// first. The records are reordered in place.
void RemoveInstalledFolders(InstalledRecord* record);

// --- pieces with no system state, for the tests --------------------------

// Depth of an ANSI path: its backslashes, the last character not counted,
// never taking the second byte of a double-byte character of `codePage` for
// one.
int AnsiPathDepth(const char* path, UINT codePage);

// Whether `keyPath` names one of the registry's shared keys (Software,
// Software\Microsoft, …, the list of installed programs), which no package's
// uninstall may delete.
bool RegistryKeyIsShared(const wchar_t* keyPath);
