// Folder listings: one FileListRecord per folder and per file of a folder
// tree, written depth first into a list file; the variant for the install
// folder also mirrors every file into the rollback folder (except those of
// the backup folder). Beside them: loading a list file whole and fixing up
// the relative paths of its records.
#pragma once

#include <windows.h>

#include <cstdint>

#include "format/file_list_record.h"

// Result of the rollback walk when a file cannot be mirrored (the system
// error is handed back beside it). Other results are those of the file
// access layer (the list file, -55 for a failed record write, kFilePathBad
// for a path whose ANSI form does not fit a record) and the folder results
// (a mirror folder that cannot be created).
constexpr int32_t kListRollbackCopyFailed = -136;

// Lists the folder of `pattern` ("%s\*" of a folder) into the list file
// `listPath` (created anew). With `keyed`, file records carry the RecordKey
// of their relative path. With `rollbackFolder` (null: plain walk) that
// folder is created with its parents first and every listed file is copied
// into the same place below it, except the files in `backupFolder` (null or
// empty: none excluded) and its subfolders. A folder that cannot be opened
// yields no records, not even its header. Returns 0; or the result of
// creating the rollback folder (other than kFolderExists) or the list file;
// the attribute-check result when the folder does not exist (the list file
// is then empty); or the walk's first failure. `systemError` gets the
// system error code of the failure.
int32_t ListFolder(const wchar_t* listPath, const wchar_t* pattern, const wchar_t* rollbackFolder,
                   const wchar_t* backupFolder, bool keyed, DWORD* systemError);
// The same with ANSI paths.
int32_t ListFolder(const char* listPath, const char* pattern, const char* rollbackFolder,
                   const char* backupFolder, bool keyed, DWORD* systemError);

// A list file in memory: `Records` (`Count` of them) in a block of `Heap`.
struct FileListBlock {
    FileListRecord* Records;
    uint32_t Count;
    HANDLE Heap;
};

// Reads the list file `listPath` whole (records of kFileListRecordSize
// bytes; bytes after the last whole record are ignored) and fixes it up
// (FileListFixUp). Returns 0, or the file-layer result of the read (an empty
// file gives kFileBufferSizeBad); a file whose first record is not a folder
// header ending with a backslash gives kFileReadShort. On failure nothing is
// left allocated. Free with FileListRelease.
int32_t FileListLoad(const wchar_t* listPath, FileListBlock* list, DWORD* systemError);

// Frees a loaded list and clears it (nothing happens for a cleared one).
void FileListRelease(FileListBlock* list);

// Terminates the two path fields of every record within their 264 bytes and
// sets RelativeOffset of each record to the length of record 0's full path
// (cut to the record's own path length). Returns false when `count` is 0 or
// record 0 is not a folder header whose full path ends with a backslash.
bool FileListFixUp(FileListRecord* records, uint32_t count);
