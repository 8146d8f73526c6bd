#include "base/catalogue_scan.h"

#include <cstring>

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

}  // namespace

CatalogueScanResult CatalogueScanWindow(char* window, uint32_t got, bool atEnd, const char* key, bool* skipping,
                                        uint32_t* advance, uint32_t* lineStart, uint32_t* lineLength) {
    uint32_t pos = 0;
    *advance = 0;
    *lineStart = 0;
    *lineLength = 0;
    while (pos < got) {
        uint32_t end = pos;
        uint32_t marker = 0;
        const uint32_t start = pos;
        while (end < got && !IsLineEnd(window[end])) ++end;
        // The rest of this line lies beyond the bytes read: the next window
        // reads the file again from its start.
        if (end == got && !atEnd) break;
        if (end < got) {
            marker = (window[end] == '\r' && end + 1 < got && window[end + 1] == '\n') ? 2 : 1;
            std::memset(window + end, 0, marker);
        }
        pos = end + marker;
        if (*skipping) {
            *skipping = false;  // the end of the overlong line: nothing to compare
            continue;
        }
        if (end - start >= kCatalogueKeyBytes && std::memcmp(window + start, key, kCatalogueKeyBytes) == 0) {
            *lineStart = start;
            *lineLength = end - start;
            return CatalogueScanResult::Found;
        }
    }
    if (atEnd || got == 0) return CatalogueScanResult::NotFound;

    if (pos == 0) {
        // Not one line ended inside a full window: the line is longer than
        // the window. Its own number gives the text cut at the window's end;
        // otherwise it is passed over up to its end.
        if (!*skipping && got >= kCatalogueKeyBytes && std::memcmp(window, key, kCatalogueKeyBytes) == 0) {
            *lineLength = got;
            return CatalogueScanResult::Found;
        }
        *skipping = true;
        *advance = got;
    } else {
        *advance = pos;
    }
    return CatalogueScanResult::ReadOn;
}
