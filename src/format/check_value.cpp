#include "format/check_value.h"

#include <atomic>
#include <cstring>

namespace {

// Four tables: entry[0] is the byte table; entry[k][n] is the value of byte n
// followed by k zero bytes, so that four bytes are taken in one step
// (the same value as four single steps, computed in parallel).
struct CheckValueTables {
    uint32_t entry[4][256];
};

void CheckValueTablesFill(CheckValueTables* tables) {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables->entry[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n) {
        for (int k = 1; k < 4; ++k) {
            tables->entry[k][n] = (tables->entry[k - 1][n] >> 8) ^ tables->entry[0][tables->entry[k - 1][n] & 0xFF];
        }
    }
}

// The tables are computed on first use rather than stored in the program
// (4 KiB less to download). The first caller to claim them publishes its
// copy; until then every caller works with one computed on its own stack,
// so no caller waits and none reads a half-written table.
CheckValueTables g_Tables;
std::atomic<int> g_TablesState{0};   // 0 none, 1 being published, 2 ready
constexpr int kTablesReady = 2;

uint32_t CheckValueRun(const CheckValueTables& tables, uint32_t c, const unsigned char* p, size_t length) {
    // Four bytes a step: the bytes are read one by one, so neither the
    // alignment nor the byte order of the machine matters.
    for (; length >= 4; length -= 4, p += 4) {
        c ^= static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
             static_cast<uint32_t>(p[3]) << 24;
        c = tables.entry[3][c & 0xFF] ^ tables.entry[2][(c >> 8) & 0xFF] ^ tables.entry[1][(c >> 16) & 0xFF] ^
            tables.entry[0][c >> 24];
    }
    for (; length > 0; --length, ++p) c = (c >> 8) ^ tables.entry[0][(c ^ *p) & 0xFF];
    return c;
}

}  // namespace

uint32_t CheckValueUpdate(uint32_t start, const void* data, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (g_TablesState.load(std::memory_order_acquire) == kTablesReady) return CheckValueRun(g_Tables, start, p, length);
    CheckValueTables own;
    CheckValueTablesFill(&own);
    int expected = 0;
    if (g_TablesState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        std::memcpy(&g_Tables, &own, sizeof(own));
        g_TablesState.store(kTablesReady, std::memory_order_release);
    }
    return CheckValueRun(own, start, p, length);
}
