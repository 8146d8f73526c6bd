// The installed-file record of a product: instcopy.list (the package
// records after the copy, then the backup records), the configuration copy
// "setup.ini" and the uninstaller "vtuninst.exe", stamped with the check
// values of both and of the install folder, all in the product data folder;
// and joinlist.txt, the products that share one uninstall entry.
#pragma once

#include <windows.h>

#include <cstdint>

#include "format/file_list_record.h"

// Results of the stamping routine.
constexpr int32_t kStampDone = 0;
constexpr int32_t kStampOpenFailed = 1;
constexpr int32_t kStampMapFailed = 2;
constexpr int32_t kStampNoProgram = 4;     // no "MZ"
constexpr int32_t kStampNoNewHeader = 5;   // no "PE" header at the offset of byte 60
constexpr int32_t kStampNoMarker = 6;      // no marker in a writable section

// Size of one joinlist.txt entry.
constexpr uint32_t kJoinEntryBytes = 48;

// What SaveInstalledFileRecord works with.
struct InstalledRecordInput {
    const wchar_t* ConfigPath;            // the work Setup.ini
    const wchar_t* ProductDataFolder;
    const wchar_t* InstallFolder;
    const FileListRecord* PackageFileList;
    uint32_t PackageCount;
    const FileListRecord* BackupRecords;  // may be null
    uint32_t BackupCount;
};

// The three check values stamped into vtuninst.exe.
struct InstalledRecordValues {
    uint32_t ConfigValue;          // the work Setup.ini as copied
    uint32_t RecordValue;          // instcopy.list as written
    uint32_t InstallFolderValue;   // the InstallFolder text in the ANSI code page
};

// Writes setup.ini, vtuninst.exe and instcopy.list into the product data
// folder and stamps the uninstaller. The uninstaller comes from the staged
// stub in "%s\MoveFile" of the product data folder ("uninstAbYzk64.exe" in
// the 64-bit build when it is there, else "uninstAbYzk32.exe"), which is
// deleted afterwards; without a staged stub the present vtuninst.exe is kept
// and stamped anew. Runs only after a copy without failure or cancel and
// outside the USB-drive mode (the caller decides). Returns 0 when
// instcopy.list was written, else the file-layer result of writing it;
// failures of the copies and of the stamping are not results. `values`
// (may be null) receives the check values used.
int32_t SaveInstalledFileRecord(const InstalledRecordInput* input, InstalledRecordValues* values,
                                DWORD* systemError);

// Writes `value` (4 bytes, little-endian) at `offset` from the first
// occurrence of the `markerLength` bytes `marker` in the raw data of a
// writable section of the program file `path`, and keeps the file's
// last-write time (to the second). Returns a kStamp… result.
int32_t StampProgramFile(const wchar_t* path, const uint8_t* marker, uint32_t markerLength, uint32_t offset,
                         uint32_t value);

// Stamps the uninstaller copy `path` with the check values of the
// configuration copy and of instcopy.list (slot F9 +12 and +16), as the
// install stamped them, for a record that changed after the install.
// Returns a kStamp… result (of the first stamp that failed).
int32_t StampUninstallerCheckValues(const wchar_t* path, uint32_t configValue, uint32_t recordValue);

// Adds `productGuid` to "%s\QB-Vantor\%s\joinlist.txt" of
// `programFilesFolder` and `joinUninstallGuid` unless an equal entry is
// there already. Nothing is done when `joinUninstallGuid` is empty. Returns
// 0 (also when the entry was there), or the file-layer result of reading or
// appending; a file whose size is not a whole number of entries is read up
// to its last whole entry.
int32_t JoinProduct(const wchar_t* programFilesFolder, const wchar_t* joinUninstallGuid,
                    const wchar_t* productGuid, DWORD* systemError);

// Removes the entry of `productGuid` from that joinlist.txt (used by the
// uninstall). Returns 0 (also when it was not there or the file is missing),
// or the file-layer result of reading or rewriting it.
int32_t JoinProductRemove(const wchar_t* programFilesFolder, const wchar_t* joinUninstallGuid,
                          const wchar_t* productGuid, DWORD* systemError);

// Reads joinlist.txt at `path` whole: `*entries` gets a heap block of
// `*count` entries of kJoinEntryBytes (only whole entries), freed with
// FileBufferRelease(heap, entries). A missing file gives kFileNotFound (or
// the layer's open result), an empty one kFileBufferSizeBad.
int32_t JoinListRead(const wchar_t* path, uint32_t* count, HANDLE* heap, void** entries, DWORD* systemError);
