// The patch file list: the files a patch package replaces in an existing
// installation, each with the place in the expanded payload it comes from
// and the place it goes to, built from section Patch-Install of the
// package's Setup.ini; and the check that an existing installation still
// holds most of the files its installed-file record names. A patch goes on
// only when both succeed. The entries' state letters are the update
// transaction's (engine/update_transaction.h).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "base/installer_state.h"

// One list entry, in the layout the update transaction works through.
struct PatchEntry {
    // "000", then "1" when MoveBase redirected the entry (else "0"), then
    // "0"; the update transaction records its progress in them.
    wchar_t State[5];
    wchar_t Spare[3];
    wchar_t RelativeName[kPathChars];   // PatchFile%03d-FromTarget
    wchar_t SourcePath[kPathChars];     // the expand folder "\" relative name
    wchar_t TargetPath[kPathChars];     // where the file goes
};
static_assert(sizeof(PatchEntry) == 1696, "a patch entry is 1696 bytes");
static_assert(offsetof(PatchEntry, RelativeName) == 16, "relative name at 16");
static_assert(offsetof(PatchEntry, SourcePath) == 576, "source path at 576");
static_assert(offsetof(PatchEntry, TargetPath) == 1136, "target path at 1136");

// The state letters of an entry: their places and what the update
// transaction writes there ("0" until then).
constexpr int kPatchStateCopy = 0;       // kPatchCopied, or kPatchDeclined
constexpr int kPatchStateSaved = 1;      // "1": the earlier file has its rollback copy
constexpr int kPatchStateNew = 2;        // "1": the destination did not exist before
constexpr int kPatchStateMoved = 3;      // "1": MoveBase redirected the entry
constexpr int kPatchStateDeferred = 4;   // "1": the replacement waits for the next system start
constexpr wchar_t kPatchStateOff = L'0';
constexpr wchar_t kPatchStateOn = L'1';
constexpr wchar_t kPatchCopied = L'1';
constexpr wchar_t kPatchDeclined = L'2';

// The list block and the entries it holds.
constexpr size_t kPatchListBytes = 524288;
constexpr uint32_t kPatchListCapacity = static_cast<uint32_t>(kPatchListBytes / sizeof(PatchEntry));
static_assert(kPatchListCapacity == 309, "309 entries");

// Results of PatchListBuild.
constexpr int32_t kPatchListDone = 0;
constexpr int32_t kPatchListNoEntries = 2;       // PatchFileCount below 1
constexpr int32_t kPatchListNoName = 3;          // an entry without FromTarget
constexpr int32_t kPatchListNoFolder = 4;        // MoveBase "0" without MoveNext
constexpr int32_t kPatchListFolderUnknown = 5;   // the special folder of MoveBase is unknown here
constexpr int32_t kPatchListNoSubfolder = 6;     // MoveBase "1"-"9" without MoveNext
constexpr int32_t kPatchListTooMany = 7;         // more entries than the block holds
constexpr int32_t kPatchListBadMoveBase = 8;     // MoveBase begins with another character
constexpr int32_t kPatchListPathTooLong = 9;     // a path key or a built path does not fit its field
constexpr int32_t kPatchListNoMemory = 10;       // no heap, or the block cannot be had
constexpr int32_t kPatchListUnsafeName = 11;     // FromTarget or MoveNext would climb out of its folder

// Results of PatchCheckInstalledFiles.
constexpr int32_t kInstalledFilesIntact = 0;
constexpr int32_t kInstalledFilesMissing = 1;
constexpr int32_t kInstalledFilesUnreadable = -1;

// Builds the list from the PatchFileCount entries of section Patch-Install of
// `configPath`: each FromTarget comes from `expandFolder` "\" FromTarget and
// goes to `existingBase` "\" `existingNext` "\" FromTarget, or, redirected by
// its MoveBase, to MoveNext ("0") or below the special folder of the code
// ("1"-"6" as they stand, "7" "@", "8" "F", "9" "A") and MoveNext, with the
// file name of FromTarget. The block is taken from `heap` when `*list` is
// null (it lives as long as the heap). `*count` gets the entries built; it
// is 0 after any failure. Returns kPatchListDone or a kPatchList… failure.
int32_t PatchListBuild(const wchar_t* configPath, const wchar_t* expandFolder, const wchar_t* existingBase,
                       const wchar_t* existingNext, HANDLE heap, PatchEntry** list, uint32_t* count);

// Reads the installed-file record at `recordPath` and opens every file it
// names (file records after the header, except those whose file went
// elsewhere) at the place it was installed. Returns kInstalledFilesIntact
// when at least one opened and more than half of those looked for did,
// kInstalledFilesMissing when not or when the record holds fewer than two
// records, kInstalledFilesUnreadable when it cannot be read or is not a
// whole record (cut short, no header, a record of no known type or with an
// unended path).
int32_t PatchCheckInstalledFiles(const wchar_t* recordPath);
