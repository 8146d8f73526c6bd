// Files a package sends to folders other than the install folder
// ([Vantor-Copy-Opt] InstFolderOptCount and its entries): a special folder
// and a subfolder, or a whole path, optionally under another name. The copy
// stage copies such a file straight to its folder, under the overwrite
// rules, with its backup and undo, and records where it went.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"
#include "format/file_list_record.h"

constexpr int32_t kFolderOptionCapacity = 208;

// The folders that files sent elsewhere needed and this install made, kept
// in [Vantor-Copy-Opt] of the work Setup.ini (whose copy the uninstall
// reads): a count and the whole paths, each level its own entry.
constexpr wchar_t kFolderMadeCountKey[] = L"InstFolderMadeCount";
constexpr wchar_t kFolderMadeKey[] = L"InstFolderMade%03d";
constexpr int kFolderMadeCountDigits = 3;
constexpr int kFolderOptionNameChars = 128;

struct FolderOptionEntry {
    int32_t RecordIndex;                       // the PackageFileList record sent; -1 when none matched
    wchar_t Folder[kPathChars];                // the destination folder
    wchar_t FileName[kFolderOptionNameChars];  // the last part of InstFolderName%02d
    wchar_t NewName[kFolderOptionNameChars];   // InstFolderExtd%02d; empty keeps the name
    int32_t FoldersCreated;                    // levels of Folder this run created
};

struct FolderOptionTable {
    FolderOptionEntry* Entries;   // kFolderOptionCapacity entries while built, else null
    int32_t Count;
    const wchar_t* ConfigPath;    // the work Setup.ini, where the folders made are kept
    int32_t FoldersRecorded;
};

// Clears what a package itself says of folders made (kFolderMadeCountKey):
// only this install's own folders are named to the uninstall.
void FolderMadeRecordClear(const wchar_t* configPath);

// Builds `table` from the `entryCount` entries of `configPath` and marks
// the first file record of `list` whose relative path is each entry's name
// (exactly) with option mark "M" ("G" for a downloaded item). An entry
// whose folder cannot be named redirects nothing. Returns 0, or -1 when
// the table cannot be made (no file is redirected then).
int32_t BuildFolderOptionTable(FolderOptionTable* table, const wchar_t* configPath, FileListRecord* list,
                               uint32_t count, int32_t entryCount);

// The destination of redirected record `recordIndex`: "%s\%s" of its
// entry's folder and new name (or file name). The folder is created with its
// parents when missing, and the folders made are kept in the configuration. Returns false when no entry names the record or the
// path does not fit.
bool FolderOptionDestination(FolderOptionTable* table, uint32_t recordIndex, wchar_t* destination, int chars);

// After a failed or cancelled copy: removes the folders that the table's
// entries created, as far as they are empty.
void FolderOptionUndoFolders(FolderOptionTable* table);

// The uninstall's part: removes the folders that `configPath` (an installed
// Setup.ini copy) names as made for files sent elsewhere, deepest first, as
// far as they are empty.
void RemoveSentFileFolders(const wchar_t* configPath);

// Frees the table.
void FolderOptionTableRelease(FolderOptionTable* table);
