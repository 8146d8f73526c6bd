// libFuzzer harness for the association marker reader: any bytes, any
// folder text; every record the reader accepts must be one the checks allow.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/association_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first bytes up to a zero are the folder, the rest the marker file.
    const void* zero = std::memchr(data, 0, size < 260 ? size : 260);
    if (zero == nullptr) return 0;
    const size_t folderBytes = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
    const char* folder = reinterpret_cast<const char*>(data);
    const uint8_t* marker = data + folderBytes + 1;
    const size_t markerSize = size - folderBytes - 1;
    for (size_t i = 0; i < markerSize / kAssociationRecordBytes + 1; ++i) {
        AssociationRecordText text;
        if (!AssociationRecordDecode(marker, markerSize, i, &text)) continue;
        if (AssociationRecordUsable(&text, folder)) {
            // An accepted record never names a path that climbs or a key with a separator.
            if (std::strstr(text.KeyName, "\\") != nullptr || std::strstr(text.AfterFile, "..") != nullptr) __builtin_trap();
        }
    }
    return 0;
}
