/*
 * Checks a CRC-32 with the reflected polynomial 0xEDB88320 that works on the bare start value,
 * without the inversion before and after that the common form has. The result of one call is the
 * start value of the next, so a text can be checked in blocks.
 */
#include "format/check_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(CheckValue, KnownValues) {
    EXPECT_EQ(CheckValueUpdate(0, "abc", 3), 0xCA6598D0u);
    // With no bytes to process, the start value comes back unchanged.
    EXPECT_EQ(CheckValueUpdate(0, "", 0), 0u);
    EXPECT_EQ(CheckValueUpdate(0x12345678u, "", 0), 0x12345678u);
}

TEST(CheckValue, ChainsAcrossBlocks) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    uint32_t whole = CheckValueUpdate(0, text.data(), text.size());
    // The splits at 0 and at the full size make one of the two blocks empty, which must not alter
    // the result.
    for (size_t split = 0; split <= text.size(); ++split) {
        uint32_t part = CheckValueUpdate(0, text.data(), split);
        part = CheckValueUpdate(part, text.data() + split, text.size() - split);
        EXPECT_EQ(part, whole) << "split at " << split;
    }
}

// Against the plain bit-by-bit definition, for every length up to 70 and
// every start offset within a word, from several start values.
TEST(CheckValue, EqualsTheBitwiseDefinition) {
    std::vector<unsigned char> bytes(80);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    auto bitwise = [](uint32_t c, const unsigned char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            // Takes the lowest bit first: when it is set, the shifted value is combined with the
            // polynomial.
            for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return c;
    };
    for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        for (size_t offset = 0; offset < 4; ++offset) {
            // Offset and length together stay within 70, inside the 80 bytes prepared above.
            for (size_t length = 0; length + offset <= 70; ++length) {
                EXPECT_EQ(CheckValueUpdate(start, bytes.data() + offset, length),
                          bitwise(start, bytes.data() + offset, length))
                    << "start " << start << " offset " << offset << " length " << length;
            }
        }
    }
}
