// Reading a saved installed-file record (instcopy.list) that comes back from
// an installed product: the whole file must be a whole number of
// FileListRecords, open with the folder header of the install folder, and
// every record must be of a known type with its paths ended inside their
// fields. A record that fails is never read as a shorter or another one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/file_list_record.h"

// Results of InstalledListCheck.
constexpr int32_t kInstalledListOk = 0;
constexpr int32_t kInstalledListEmpty = 1;        // no record at all
constexpr int32_t kInstalledListTruncated = 2;    // the size is not a whole number of records
constexpr int32_t kInstalledListNoHeader = 3;     // the first record is not a folder header
constexpr int32_t kInstalledListBadType = 4;      // a record of no known type
constexpr int32_t kInstalledListBadPath = 5;      // a path field without its end

// Checks the `size` bytes at `data` as a saved instcopy.list. On
// kInstalledListOk `*count` is its number of records (at least 1, the
// header); on any failure it is 0 and `*badRecord` (may be null) is the
// number of the record that failed.
int32_t InstalledListCheck(const uint8_t* data, size_t size, uint32_t* count, uint32_t* badRecord);

// The length of a zero-ended path field of a checked record (below
// kRecordPathBytes).
size_t InstalledListPathLength(const char* field);
