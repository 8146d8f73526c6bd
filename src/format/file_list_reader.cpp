#include "format/file_list_reader.h"

#include <cstring>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether the `length` bytes at `part` form one usable path part. The bytes
// are taken one by one whatever the code page: a trail byte equal to a
// separator only splits a name into parts that are checked as well, so a
// part that climbs is never missed.
bool PartUsable(const char* part, size_t length) {
    static const char kRefused[] = ":<>\"|?*";
    bool onlyDotsAndBlanks = true;
    if (length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(part[i]);
        if (c < 0x20 || c == 0x7F || std::strchr(kRefused, static_cast<char>(c)) != nullptr) return false;
        if (c != '.' && c != ' ') onlyDotsAndBlanks = false;
    }
    return !onlyDotsAndBlanks;
}

// Whether the zero-ended `parts` are usable parts separated by single
// separators; one separator may end the text (a folder's destination).
bool PartsUsable(const char* parts, size_t minimumParts) {
    size_t start = 0;
    size_t found = 0;
    for (size_t at = 0;; ++at) {
        if (parts[at] != '\0' && !IsSeparator(parts[at])) continue;
        const bool trailing = parts[at] != '\0' && parts[at + 1] == '\0' && found + 1 >= minimumParts;
        if (!PartUsable(parts + start, at - start)) return false;
        ++found;
        if (parts[at] == '\0' || trailing) return found >= minimumParts;
        start = at + 1;
    }
}

bool OneOf(char value, const char* allowed, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (value == allowed[i]) return true;
    }
    return false;
}

bool FieldEnds(const char* field) { return std::memchr(field, 0, kRecordPathBytes) != nullptr; }

}  // namespace

bool FileListDestinationUsable(const char* path) {
    if (IsDriveLetter(path[0]) && path[1] == ':' && IsSeparator(path[2])) {
        // "X:\" alone is a drive root, which holds no installed file or folder.
        return path[3] != '\0' && PartsUsable(path + 3, 1);
    }
    // A share: its server and share name, then at least one part below.
    if (IsSeparator(path[0]) && IsSeparator(path[1])) return PartsUsable(path + 2, 3);
    return false;
}

int32_t FileListRecordCheck(const FileListRecord* record, bool root) {
    static const char kTypes[] = {kRecordTypeFolder, kRecordTypeFile, kRecordTypeNotCopied};
    // A backup record carries a zero byte where a listed record has its keyed mark.
    static const char kKeyed[] = {kRecordUnkeyed, kRecordKeyed, '\0'};
    static const char kStates[] = {kRecordStateListed, kRecordStateExisted, kRecordStateNew,
                                   kRecordStateUpdated, kRecordStateElsewhere, kRecordStateDeferred,
                                   kRecordStateIgnored};
    static const char kComponents[] = {kRecordComponentNo, kRecordComponentYes};
    static const char kOptionMarks[] = {'\0', kRecordOptionMoved, kRecordOptionDownloaded};
    static const char kCopyMarks[] = {'\0', kRecordCopyAttempted, kRecordCopyReadOnly};

    if (!OneOf(record->Type, kTypes, sizeof(kTypes)) || !OneOf(record->Keyed, kKeyed, sizeof(kKeyed)) ||
        !OneOf(record->State, kStates, sizeof(kStates)) ||
        !OneOf(record->Component, kComponents, sizeof(kComponents)) ||
        !OneOf(record->OptionMark, kOptionMarks, sizeof(kOptionMarks)) ||
        !OneOf(record->CopyMark, kCopyMarks, sizeof(kCopyMarks))) {
        return kFileListBadField;
    }
    // Carriage return and line feed; a backup record has neither.
    const bool lineEnd = record->LineEnd[0] == kRecordLineEnd0 && record->LineEnd[1] == kRecordLineEnd1;
    if (!lineEnd && !(record->LineEnd[0] == '\0' && record->LineEnd[1] == '\0')) return kFileListBadField;
    if (!FieldEnds(record->FullPath) || !FieldEnds(record->Destination)) return kFileListUnterminated;
    if (root) {
        const size_t length = std::strlen(record->FullPath);
        if (record->Type != kRecordTypeFolder || length == 0 || record->FullPath[length - 1] != '\\') {
            return kFileListNoRoot;
        }
    }
    if (record->Destination[0] != '\0' && !FileListDestinationUsable(record->Destination)) {
        return kFileListBadDestination;
    }
    return kFileListOk;
}

int32_t FileListCheck(const void* bytes, size_t size, uint32_t* count, uint32_t* badRecord) {
    uint32_t unused = 0;
    if (badRecord == nullptr) badRecord = &unused;  // a caller that needs no record number
    *count = 0;
    *badRecord = 0;
    if (size == 0) return kFileListEmpty;
    if (size % kFileListRecordSize != 0) return kFileListTruncated;
    if (size / kFileListRecordSize > kFileListMaxRecords) return kFileListTooLarge;
    const uint32_t records = static_cast<uint32_t>(size / kFileListRecordSize);
    const unsigned char* at = static_cast<const unsigned char*>(bytes);
    for (uint32_t i = 0; i < records; ++i) {
        // Copied out: the bytes may lie at any address.
        FileListRecord record;
        std::memcpy(&record, at + static_cast<size_t>(i) * kFileListRecordSize, sizeof(record));
        const int32_t result = FileListRecordCheck(&record, i == 0);
        if (result != kFileListOk) {
            *badRecord = i;
            return result;
        }
    }
    *count = records;
    return kFileListOk;
}

size_t FileListPathLength(const char* field) {
    const void* end = std::memchr(field, '\0', kRecordPathBytes);
    return end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - field) : kRecordPathBytes - 1;
}
