// The line scan of the message catalogue on any bytes, window by window as
// the lookup reads the file: a found line lies inside its window, and every
// window that is read on moves the scan forward, so the lookup ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/catalogue_scan.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A window size of its own (small, so that long lines cross windows) and
    // the key, then the catalogue.
    if (size < 1 + kCatalogueKeyBytes) return 0;
    const uint32_t windowBytes = kCatalogueKeyBytes + data[0] % 60;
    const char* key = reinterpret_cast<const char*>(data + 1);
    const uint8_t* file = data + 1 + kCatalogueKeyBytes;
    const size_t fileSize = size - 1 - kCatalogueKeyBytes;

    std::vector<char> window(windowBytes);
    bool skipping = false;
    size_t offset = 0;
    for (size_t passes = 0;; ++passes) {
        Check(passes <= fileSize + 1);
        const size_t left = offset < fileSize ? fileSize - offset : 0;
        const uint32_t got = static_cast<uint32_t>(left < windowBytes ? left : windowBytes);
        std::memset(window.data(), 0, windowBytes);
        std::memcpy(window.data(), file + offset, got);
        uint32_t advance = 0, lineStart = 0, lineLength = 0;
        const CatalogueScanResult result = CatalogueScanWindow(window.data(), got, got < windowBytes, key, &skipping,
                                                               &advance, &lineStart, &lineLength);
        if (result == CatalogueScanResult::Found) {
            Check(lineLength >= kCatalogueKeyBytes && lineStart + lineLength <= got);
            Check(std::memcmp(window.data() + lineStart, key, kCatalogueKeyBytes) == 0);
            return 0;
        }
        if (result == CatalogueScanResult::NotFound) return 0;
        Check(advance > 0 && advance <= got);
        offset += advance;
    }
}
