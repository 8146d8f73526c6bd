/*
 * Turns the raw bytes of a marker file into four zero-ended texts and then judges whether those
 * texts stay within narrow limits. Decoding checks only bounds and terminators; the usability
 * check looks at content and measures with strlen, so a record has to decode successfully first.
 * The checks are purely textual: no file or registry key is opened here, and nothing is kept
 * between calls.
 */
#include "format/association_record.h"

#include <cstring>

namespace {

constexpr size_t kGuidTextChars = 38;   // "{8-4-4-4-12}"

// Bytes above 0x7F pass through unchanged, so accented letters must match exactly.
char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Does not stop at a zero byte, so callers establish both lengths before calling.
bool SameNoCase(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

// Copies a fixed field into a text one longer; false without a terminator.
bool Field(const uint8_t* from, size_t bytes, char* to) {
    // The search ends with the field, so an unterminated field fails instead of running into its
    // neighbour. A 72-byte field therefore yields at most 71 characters.
    const void* end = std::memchr(from, 0, bytes);
    if (end == nullptr) return false;
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - from);
    std::memcpy(to, from, length);
    to[length] = '\0';
    return true;
}

bool SnapshotInFolder(const char* path, const char* folder) {
    // Trailing backslashes are not counted: "C:\Data\" and "C:\Data" both give 7. A folder that is
    // empty or only backslashes ends at 0 and is refused.
    size_t folderLength = std::strlen(folder);
    while (folderLength > 0 && folder[folderLength - 1] == '\\') --folderLength;
    const size_t suffixLength = sizeof(kSnapshotSuffixA) - 1;
    // For a folder length of 7 the path must have 7 + 1 + 38 + 3 = 49 characters. This exact match
    // keeps the fixed indexes below inside the path.
    if (folderLength == 0 || std::strlen(path) != folderLength + 1 + kGuidTextChars + suffixLength) return false;
    if (!SameNoCase(path, folder, folderLength) || path[folderLength] != '\\') return false;
    const char* name = path + folderLength + 1;
    if (name[0] != '{' || name[kGuidTextChars - 1] != '}' ||
        std::memcmp(name + kGuidTextChars, kSnapshotSuffixA, suffixLength) != 0) {
        return false;
    }
    // Index 0 is the brace, so the dashes fall at 9, 14, 19 and 24. Since no backslash passes, the
    // name cannot lead into a subfolder.
    for (size_t i = 1; i + 1 < kGuidTextChars; ++i) {
        const char c = name[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

bool VerbKeyUsable(const char* key) {
    static const char kClasses[] = "SOFTWARE\\Classes\\";
    const size_t prefix = sizeof(kClasses) - 1;
    if (std::strlen(key) <= prefix || !SameNoCase(key, kClasses, prefix)) return false;
    const char* parts[3];
    size_t lengths[3];
    size_t count = 0;
    const char* part = key + prefix;
    // The closing zero ends a part just as a backslash does, so the last part is checked too.
    // "SOFTWARE\Classes\Foo\shell\open" gives lengths 3, 5 and 4.
    for (const char* at = part;; ++at) {
        if (*at == '\\' || *at == '\0') {
            // Refuses a fourth part before it could be stored past the arrays.
            if (count == 3) return false;
            parts[count] = part;
            lengths[count] = static_cast<size_t>(at - part);
            if (!AssociationKeyPartUsable(parts[count], lengths[count])) return false;
            ++count;
            if (*at == '\0') break;
            part = at + 1;
        }
    }
    return count == 3 && lengths[1] == 5 && SameNoCase(parts[1], "shell", 5);
}

}  // namespace

bool AssociationKeyPartUsable(const char* text, size_t length) {
    if (length == 0) return false;
    if (text[0] == '.' && (length == 1 || (length == 2 && text[1] == '.'))) return false;
    for (size_t i = 0; i < length; ++i) {
        // Where char is signed, bytes above 0x7F would be negative and count as control characters
        // without this cast.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c == '/' || c == '"' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool AssociationRecordDecode(const uint8_t* data, size_t size, size_t index, AssociationRecordText* out) {
    // The division counts whole records only: 1000 bytes hold 2, so index 2 is refused.
    if (data == nullptr || out == nullptr || index >= size / kAssociationRecordBytes) return false;
    const uint8_t* record = data + index * kAssociationRecordBytes;
    // Stops at the first bad field, so *out may be partly filled when the result is false.
    return Field(record + offsetof(AssociationRecord, KeyName), sizeof(AssociationRecord::KeyName), out->KeyName) &&
           Field(record + offsetof(AssociationRecord, BeforeFile), sizeof(AssociationRecord::BeforeFile),
                 out->BeforeFile) &&
           Field(record + offsetof(AssociationRecord, VerbKey), sizeof(AssociationRecord::VerbKey), out->VerbKey) &&
           Field(record + offsetof(AssociationRecord, AfterFile), sizeof(AssociationRecord::AfterFile), out->AfterFile);
}

bool AssociationRecordUsable(const AssociationRecordText* record, const char* folder) {
    return AssociationKeyPartUsable(record->KeyName, std::strlen(record->KeyName)) &&
           (record->BeforeFile[0] == '\0' || SnapshotInFolder(record->BeforeFile, folder)) &&
           SnapshotInFolder(record->AfterFile, folder) && (record->VerbKey[0] == '\0' || VerbKeyUsable(record->VerbKey));
}
