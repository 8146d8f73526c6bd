// Reading back a saved list of FileListRecords: instcopy.list, which the
// install leaves in the product data folder and the uninstall (and the
// update) later acts on. Whoever can write that folder can change the file,
// and a full disk can cut it short, so the whole list is checked before any
// record of it is used: a list cut short, one with a record outside the
// layout, or one that names a place no install of ours writes gives a
// failure and no records at all, never a part of the list. Portable: no
// Windows header, so that it is tested and fuzzed on the host too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/file_list_record.h"

// Results of FileListCheck.
constexpr int32_t kFileListOk = 0;
constexpr int32_t kFileListEmpty = -240;           // no record at all
constexpr int32_t kFileListTruncated = -241;       // the size is not a whole number of records
constexpr int32_t kFileListTooLarge = -242;        // more records than kFileListMaxRecords
constexpr int32_t kFileListNoRoot = -243;          // record 0 is not the root folder's header
constexpr int32_t kFileListBadField = -244;        // a type, state, mark or line end outside the layout
constexpr int32_t kFileListUnterminated = -245;    // a path field without its terminator
constexpr int32_t kFileListBadDestination = -246;  // a destination that is no whole absolute path, or climbs

// The most records a list may hold: far beyond any package (a million files
// and folders), and a bound on what a reader allocates for a changed file.
constexpr uint32_t kFileListMaxRecords = 1u << 20;

// Checks the `size` bytes at `bytes` as a saved list. Returns kFileListOk
// and the record count in `*count`, or a failure (`*count` 0) with the index
// of the first record at fault in `*badRecord` (0 for the list as a whole;
// `badRecord` may be null).
// The size is checked before any byte is read. A list that passes holds
// only records whose two path fields end within their field and whose
// destinations are empty or pass FileListDestinationUsable.
int32_t FileListCheck(const void* bytes, size_t size, uint32_t* count, uint32_t* badRecord);

// Checks one record: `root` for record 0, which must be a folder header
// whose full path ends with a backslash. Returns kFileListOk,
// kFileListNoRoot, kFileListBadField, kFileListUnterminated or
// kFileListBadDestination.
int32_t FileListRecordCheck(const FileListRecord* record, bool root);

// Whether the zero-ended ANSI `path` is a whole absolute path an install
// could have written: "X:\…" or "\\server\share\…"; every part between
// separators (either slash) not empty, not made of dots and blanks alone
// ("." and ".." and what the system trims to them), and free of control
// characters, wildcards and the characters no file name holds; a colon
// only after the drive letter.
bool FileListDestinationUsable(const char* path);

// The length of a zero-ended path field of a checked record (below
// kRecordPathBytes).
size_t FileListPathLength(const char* field);
