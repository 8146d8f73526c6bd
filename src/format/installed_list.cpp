/*
 * Checks a saved record list in one pass before a caller uses it, and measures path fields in
 * records that passed. The size is settled first, then each record in file order, and the first
 * fault ends the scan, so a nonzero count comes only from a list whose every record passed.
 */
#include "format/installed_list.h"

#include <cstring>

namespace {

// Whether the field holds its end inside itself.
bool FieldEnded(const char* field) { return std::memchr(field, '\0', kRecordPathBytes) != nullptr; }

}  // namespace

int32_t InstalledListCheck(const uint8_t* data, size_t size, uint32_t* count, uint32_t* badRecord) {
    *count = 0;
    if (badRecord != nullptr) *badRecord = 0;
    if (data == nullptr || size == 0) return kInstalledListEmpty;
    if (size % kFileListRecordSize != 0) return kInstalledListTruncated;
    const size_t records = size / kFileListRecordSize;
    if (records > 0xFFFFFFFFu) return kInstalledListTruncated;
    for (size_t i = 0; i < records; ++i) {
        FileListRecord record;
        std::memcpy(&record, data + i * kFileListRecordSize, sizeof(record));
        int32_t fault = kInstalledListOk;
        // The order of the tests decides which fault is reported: a first record of type '2'
        // counts as a missing header, not as a bad type, and the path fields are looked at only
        // once the type is accepted.
        if (i == 0 && record.Type != kRecordTypeFolder) {
            fault = kInstalledListNoHeader;
        } else if (record.Type != kRecordTypeFolder && record.Type != kRecordTypeFile &&
                   record.Type != kRecordTypeNotCopied) {
            fault = kInstalledListBadType;
        } else if (!FieldEnded(record.FullPath) || !FieldEnded(record.Destination)) {
            fault = kInstalledListBadPath;
        }
        if (fault != kInstalledListOk) {
            if (badRecord != nullptr) *badRecord = static_cast<uint32_t>(i);
            return fault;
        }
    }
    *count = static_cast<uint32_t>(records);
    return kInstalledListOk;
}

size_t InstalledListPathLength(const char* field) {
    const void* end = std::memchr(field, '\0', kRecordPathBytes);
    return end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - field) : kRecordPathBytes - 1;
}
