// The installed-file record of an installed product (instcopy.list), which a
// patch reads back, on any bytes: a list is taken only when it is whole, and
// every path of a taken list ends inside its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "format/installed_list.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t count = 0;
    uint32_t bad = 0;
    const int32_t result = InstalledListCheck(data, size, &count, &bad);
    if (result != kInstalledListOk) {
        Check(count == 0);
        Check(size == 0 || bad <= size / kFileListRecordSize);
        return 0;
    }
    Check(count >= 1 && static_cast<size_t>(count) * kFileListRecordSize == size);
    Check(data[0] == kRecordTypeFolder);
    for (uint32_t i = 0; i < count; ++i) {
        FileListRecord record;
        std::memcpy(&record, data + static_cast<size_t>(i) * kFileListRecordSize, sizeof(record));
        Check(InstalledListPathLength(record.FullPath) < kRecordPathBytes);
        Check(InstalledListPathLength(record.Destination) < kRecordPathBytes);
        Check(record.Destination[InstalledListPathLength(record.Destination)] == '\0');
    }
    return 0;
}
