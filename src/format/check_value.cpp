#include "check_value.h"

namespace {

struct CheckValueTable {
    uint32_t entry[256];
    constexpr CheckValueTable() : entry() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[n] = c;
        }
    }
};

constexpr CheckValueTable kTable;

}  // namespace

uint32_t CheckValueUpdate(uint32_t start, const void* data, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint32_t c = start;
    for (size_t i = 0; i < length; ++i) c = (c >> 8) ^ kTable.entry[(c ^ p[i]) & 0xFF];
    return c;
}
