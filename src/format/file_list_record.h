// FileListRecord: the 556-byte record that describes one folder or file in
// the folder listings, in the copy stage, in the backups and in the saved
// installed-file record (instcopy.list), and RecordKey, its key over the
// upper-cased relative path. The layout is a file format read back by the
// uninstaller: little-endian, text fields in the ANSI code page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/check_value.h"

#pragma pack(push, 1)
struct FileListRecord {
    char Type;        // 0: kRecordType…
    char Keyed;       // 1: kRecordKeyed (file record carrying a key) or kRecordUnkeyed;
                      //    0 in a backup record
    char State;       // 2: kRecordStateListed, later a kRecordState… letter of the copy
    char Component;   // 3: kRecordComponentNo / kRecordComponentYes
    // 4: while a list is in memory, the offset of the relative path within
    // FullPath (set by FileListFixUp; an offset rather than an address so
    // that the record keeps its size in the 64-bit build). Written as 0 by
    // the listing; readers of a saved list must not use it.
    uint32_t RelativeOffset;
    uint8_t Reserved[12];               // 8: 0
    uint32_t Key;                       // 20: RecordKey of a keyed file record, else 0
    char FullPath[264];                 // 24: zero-ended; a folder's ends with a backslash
    char Destination[264];              // 288: zero-ended; where it was installed / backup path
    char OptionMark;                    // 552: 0, kRecordOptionMoved or kRecordOptionDownloaded
    char CopyMark;                      // 553: 0, kRecordCopyAttempted or kRecordCopyReadOnly
    char LineEnd[2];                    // 554: carriage return, line feed (0 in a backup record)
};
#pragma pack(pop)

constexpr size_t kFileListRecordSize = 556;
constexpr size_t kRecordPathBytes = 264;      // size of FullPath and Destination
constexpr size_t kRecordPathMaxChars = 262;   // longest path a record takes (plus terminator)

static_assert(sizeof(FileListRecord) == kFileListRecordSize, "FileListRecord is 556 bytes");
static_assert(offsetof(FileListRecord, Type) == 0, "type at 0");
static_assert(offsetof(FileListRecord, Keyed) == 1, "keyed at 1");
static_assert(offsetof(FileListRecord, State) == 2, "state at 2");
static_assert(offsetof(FileListRecord, Component) == 3, "component at 3");
static_assert(offsetof(FileListRecord, RelativeOffset) == 4, "relative path at 4");
static_assert(offsetof(FileListRecord, Reserved) == 8, "reserved at 8");
static_assert(offsetof(FileListRecord, Key) == 20, "key at 20");
static_assert(offsetof(FileListRecord, FullPath) == 24, "full path at 24");
static_assert(offsetof(FileListRecord, Destination) == 288, "destination at 288");
static_assert(offsetof(FileListRecord, OptionMark) == 552, "option mark at 552");
static_assert(offsetof(FileListRecord, CopyMark) == 553, "copy mark at 553");
static_assert(offsetof(FileListRecord, LineEnd) == 554, "line end at 554");

// Byte 0, type.
constexpr char kRecordTypeFolder = '1';      // folder header
constexpr char kRecordTypeFile = '2';        // file
constexpr char kRecordTypeNotCopied = '3';   // file the copy stage did not copy

// Byte 1, keyed.
constexpr char kRecordUnkeyed = '0';
constexpr char kRecordKeyed = '1';

// Byte 2, state.
constexpr char kRecordStateListed = '0';     // as listed
constexpr char kRecordStateExisted = 'E';    // folder: the destination folder existed
constexpr char kRecordStateNew = 'N';        // folder created / new file (also "in work")
constexpr char kRecordStateUpdated = 'U';    // an existing file replaced or kept by a rule
constexpr char kRecordStateElsewhere = 'Z';  // the file went elsewhere (uninstaller file, …)
constexpr char kRecordStateDeferred = 'M';   // replacement deferred to the next system start
constexpr char kRecordStateIgnored = 'B';    // copy failed and was ignored

// Byte 3, component.
constexpr char kRecordComponentNo = '0';
constexpr char kRecordComponentYes = '1';

// Byte 552, option mark (the optional-folder assignment).
constexpr char kRecordOptionMoved = 'M';
constexpr char kRecordOptionDownloaded = 'G';   // a downloaded network item

// Byte 553, copy mark.
constexpr char kRecordCopyAttempted = 'N';
constexpr char kRecordCopyReadOnly = 'R';

// Bytes 554-555.
constexpr char kRecordLineEnd0 = '\r';
constexpr char kRecordLineEnd1 = '\n';

// The backup record buffer of one transaction: 1 MiB, 1885 whole records.
constexpr size_t kBackupRecordBufferBytes = 1048576;
constexpr uint32_t kBackupRecordCapacity =
    static_cast<uint32_t>(kBackupRecordBufferBytes / kFileListRecordSize);
static_assert(kBackupRecordCapacity == 1885, "1885 backup records");

// RecordKey: the check value over the `length` bytes of `relativePath`
// (ANSI) upper-cased for ASCII letters; a lead byte 0x81-0x9F or 0xE0-0xFC
// followed by a trail byte 0x40-0x7E or 0x80-0xFC is a double-byte
// character and both bytes are taken unchanged. Paths differing only in
// ASCII case get the same key.
inline uint32_t RecordKey(const char* relativePath, size_t length) {
    uint32_t key = 0;
    size_t i = 0;
    while (i < length) {
        unsigned char lead = static_cast<unsigned char>(relativePath[i]);
        if (i + 1 < length && ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC))) {
            unsigned char trail = static_cast<unsigned char>(relativePath[i + 1]);
            if ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC)) {
                key = CheckValueUpdate(key, relativePath + i, 2);
                i += 2;
                continue;
            }
        }
        unsigned char upper = (lead >= 'a' && lead <= 'z') ? static_cast<unsigned char>(lead - 32) : lead;
        key = CheckValueUpdate(key, &upper, 1);
        ++i;
    }
    return key;
}

// The record's full-path length, never beyond the field.
inline size_t RecordPathLength(const char* field) {
    size_t length = 0;
    while (length < kRecordPathBytes && field[length] != '\0') ++length;
    return length;
}

// The relative path of a record of a loaded list (after FileListFixUp):
// its full path minus the length of record 0's full path (empty for record
// 0). A record never fixed up gives its whole full path.
inline const char* RecordRelativePath(const FileListRecord* record) {
    uint32_t offset = record->RelativeOffset;
    if (offset >= kRecordPathBytes) offset = 0;
    return record->FullPath + offset;
}
