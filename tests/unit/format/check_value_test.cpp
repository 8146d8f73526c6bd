#include "check_value.h"

#include <gtest/gtest.h>

#include <string>

TEST(CheckValue, KnownValues) {
    EXPECT_EQ(CheckValueUpdate(0, "abc", 3), 0xCA6598D0u);
    EXPECT_EQ(CheckValueUpdate(0, "", 0), 0u);
    EXPECT_EQ(CheckValueUpdate(0x12345678u, "", 0), 0x12345678u);
}

TEST(CheckValue, ChainsAcrossBlocks) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    uint32_t whole = CheckValueUpdate(0, text.data(), text.size());
    for (size_t split = 0; split <= text.size(); ++split) {
        uint32_t part = CheckValueUpdate(0, text.data(), split);
        part = CheckValueUpdate(part, text.data() + split, text.size() - split);
        EXPECT_EQ(part, whole) << "split at " << split;
    }
}
