// The reader of saved record lists (instcopy.list, read back by the
// uninstall) on any bytes: a list it takes has exactly the records its size
// gives, each path field ends within its field, and no destination of it is
// relative or climbs out of the folder it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "format/file_list_reader.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Whether a part between separators is made of dots and blanks alone.
bool Climbs(const char* path) {
    size_t start = 0;
    for (size_t at = 0;; ++at) {
        if (path[at] != '\0' && !IsSeparator(path[at])) continue;
        bool onlyDots = at > start;
        for (size_t i = start; i < at; ++i) onlyDots = onlyDots && (path[i] == '.' || path[i] == ' ');
        if (onlyDots) return true;
        if (path[at] == '\0') return false;
        start = at + 1;
    }
}

bool Absolute(const char* path) {
    const bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':' &&
                       IsSeparator(path[2]);
    return drive || (IsSeparator(path[0]) && IsSeparator(path[1]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t count = 0;
    uint32_t bad = 0;
    const int32_t result = FileListCheck(data, size, &count, &bad);
    if (result != kFileListOk) {
        Check(count == 0);
        Check(size == 0 || bad < size / kFileListRecordSize + 1);
        return 0;
    }
    Check(static_cast<size_t>(count) * kFileListRecordSize == size && count >= 1);
    for (uint32_t i = 0; i < count; ++i) {
        FileListRecord record;
        std::memcpy(&record, data + static_cast<size_t>(i) * kFileListRecordSize, sizeof(record));
        Check(std::memchr(record.FullPath, 0, sizeof(record.FullPath)) != nullptr);
        Check(std::memchr(record.Destination, 0, sizeof(record.Destination)) != nullptr);
        if (record.Destination[0] != '\0') Check(Absolute(record.Destination) && !Climbs(record.Destination));
        Check(i != 0 || record.Type == kRecordTypeFolder);
    }
    return 0;
}
