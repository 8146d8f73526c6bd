// AssociationRecord: the 464-byte record of the association marker files
// ("Extd_Regi.mst", "Extd_Link.mst", "Extd_Extd.mst" in the product data
// folder), which tie a registry key below SOFTWARE\Classes to the snapshot
// files of its state before and after an install. The files are sequences of
// records without a header; text fields are in the ANSI code page, each
// zero-ended and zero-filled. The reader here is portable: it splits a
// record into its fields and checks that they name only what an install of
// ours writes, so that an edited marker cannot make the restore import or
// delete anything else.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct AssociationRecord {
    char KeyName[72];       // below SOFTWARE\Classes: "." + extension, or the ProgID
    char BeforeFile[160];   // snapshot of the key as it was; empty: the key did not exist
    char VerbKey[72];       // SOFTWARE\Classes\<ProgID>\shell\<verb> added to another program's ProgID
    char AfterFile[160];    // snapshot of the key as the install left it
};
#pragma pack(pop)

constexpr size_t kAssociationRecordBytes = 464;
static_assert(sizeof(AssociationRecord) == kAssociationRecordBytes, "AssociationRecord is 464 bytes");
static_assert(offsetof(AssociationRecord, BeforeFile) == 72, "before snapshot at 72");
static_assert(offsetof(AssociationRecord, VerbKey) == 232, "verb key at 232");
static_assert(offsetof(AssociationRecord, AfterFile) == 304, "after snapshot at 304");

// A record's fields as zero-ended texts.
struct AssociationRecordText {
    char KeyName[73];
    char BeforeFile[161];
    char VerbKey[73];
    char AfterFile[161];
};

// The snapshot file names: a GUID in braces, upper-case, and this suffix.
constexpr char kSnapshotSuffixA[] = ".hv";

// Splits record `index` of a marker file's `size` bytes into its fields.
// False when the record does not lie whole within the bytes or a field does
// not end within its size.
bool AssociationRecordDecode(const uint8_t* data, size_t size, size_t index, AssociationRecordText* out);

// Whether a decoded record names only what an install writes: its key is one
// key-name part (no separator, quote or control character, not "." or ".."),
// its verb key is empty or "SOFTWARE\Classes\<part>\shell\<part>", its after
// snapshot (and its before snapshot when set) is a snapshot file directly in
// `folder` (ANSI, with or without its trailing backslash; compared without
// regard to ASCII case).
bool AssociationRecordUsable(const AssociationRecordText* record, const char* folder);

// One key-name part, as above.
bool AssociationKeyPartUsable(const char* text, size_t length);
