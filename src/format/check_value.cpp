#include "format/check_value.h"

namespace {

// Four tables: entry[0] is the byte table; entry[k][n] is the value of byte n
// followed by k zero bytes, so that four bytes are taken in one step
// (the same value as four single steps, computed in parallel).
struct CheckValueTables {
    uint32_t entry[4][256];
    constexpr CheckValueTables() : entry() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n) {
            for (int k = 1; k < 4; ++k) entry[k][n] = (entry[k - 1][n] >> 8) ^ entry[0][entry[k - 1][n] & 0xFF];
        }
    }
};

constexpr CheckValueTables kTables;

}  // namespace

uint32_t CheckValueUpdate(uint32_t start, const void* data, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint32_t c = start;
    // Four bytes a step: the bytes are read one by one, so neither the
    // alignment nor the byte order of the machine matters.
    for (; length >= 4; length -= 4, p += 4) {
        c ^= static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
             static_cast<uint32_t>(p[3]) << 24;
        c = kTables.entry[3][c & 0xFF] ^ kTables.entry[2][(c >> 8) & 0xFF] ^ kTables.entry[1][(c >> 16) & 0xFF] ^
            kTables.entry[0][c >> 24];
    }
    for (; length > 0; --length, ++p) c = (c >> 8) ^ kTables.entry[0][(c ^ *p) & 0xFF];
    return c;
}
