// The product data folder after a patch: the installed-file record
// (instcopy.list) with the records of what the patch added, the
// configuration copy (setup.ini) with the patch's version, and the
// uninstaller (vtuninst.exe) stamped with the check values of both, so that
// it still recognises the installation and removes all of it. The three are
// written beside the present ones first and then put in their places
// together: a failure leaves all three as they were.
#pragma once

#include <windows.h>

#include <cstdint>

#include "format/file_list_record.h"

// Results of PatchRecordCommit besides the file layer's.
constexpr int32_t kPatchRecordDone = 0;
constexpr int32_t kPatchRecordUnreadable = 1;   // instcopy.list missing, cut short or damaged
constexpr int32_t kPatchRecordNoUninstaller = 2;   // vtuninst.exe missing or not stampable
constexpr int32_t kPatchRecordNotSwapped = 3;   // a file could not be put in its place
constexpr int32_t kPatchRecordConfigNotWritten = 4;   // the configuration copy could not be written

// What the patch changes in the product data folder.
struct PatchRecordChange {
    const wchar_t* ProductDataFolder;
    const wchar_t* VersionMajor;   // InstVerMajor, InstVerMinor, InstVerBuild of the patch
    const wchar_t* VersionMinor;   // (an empty one is removed from the copy)
    const wchar_t* VersionBuild;
    const FileListRecord* Added;   // records appended to instcopy.list
    uint32_t AddedCount;
};

// Fills `record` as a record of the installed-file record for `path`: a file
// (kRecordTypeFile, state kRecordStateNew) or a folder (kRecordTypeFolder)
// that the patch made, its path in the destination field. Returns false when
// the path does not fit the field as ANSI text.
bool PatchRecordFill(FileListRecord* record, char type, const wchar_t* path);

// Appends `change->Added` to instcopy.list (a record whose destination the
// list holds already, without regard to ASCII case, is not added again),
// writes the version into setup.ini and stamps vtuninst.exe with the check
// values of the two new files. Returns kPatchRecordDone, a kPatchRecord…
// failure or a file-layer result, with the system error in *systemError;
// after a failure the three files are as they were.
int32_t PatchRecordCommit(const PatchRecordChange* change, DWORD* systemError);
