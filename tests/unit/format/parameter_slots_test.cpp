// The parameter slot block: its shipped bytes, finding slots in a file image
// by their marks, and reading and writing the little-endian values.
#include "format/parameter_slots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One slot as the stub ships it, written out by hand.
Bytes ShippedSlot(uint8_t tag) {
    // A slot is 32 bytes: an 8-byte mark whose last byte is the tag, then six 4-byte values at
    // offsets 8, 12, 16, 20, 24 and 28.
    return {0xFF, 0xFE, 0xFF, 0xFE, 0xFC, 0xFC, 0xF2, tag,  0xFF, 0xFF, 0xFF,
            0xFD, 0xFF, 0xFF, 0xFF, 0xFC, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF,
            0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF};
}

Bytes ShippedBlockByHand() {
    Bytes block;
    // A slot's place follows from this order, not from its tag: F9 comes fifth and so starts at 4
    // * 32 = 128. The whole block is 160 bytes.
    for (uint8_t tag : {0xF1, 0xF2, 0xF3, 0xF4, 0xF9}) {
        Bytes slot = ShippedSlot(tag);
        block.insert(block.end(), slot.begin(), slot.end());
    }
    return block;
}

// A stub-like image: code-ish bytes, the block, more bytes.
Bytes ImageWithBlock(size_t before, size_t after) {
    // Neighbouring filler bytes differ by 37 before the block and by 11 after it (modulo 256),
    // while a mark starts with FF FE, a step of -1. The filler therefore can't form a mark by
    // chance and upset the expected offsets.
    Bytes image;
    for (size_t k = 0; k < before; ++k) image.push_back(static_cast<uint8_t>(k * 37 + 1));
    Bytes block = ShippedBlockByHand();
    image.insert(image.end(), block.begin(), block.end());
    for (size_t k = 0; k < after; ++k) image.push_back(static_cast<uint8_t>(k * 11 + 3));
    return image;
}

TEST(ParameterSlotBlock, ShippedPatternIsExact) {
    // Being constexpr, this also requires that the block can be built at compile time.
    constexpr ParameterBlockBytes block = ParameterBlockShipped();
    Bytes expected = ShippedBlockByHand();
    // The size is asserted first because the comparison below takes its length from
    // kParameterBlockBytes.
    ASSERT_EQ(expected.size(), kParameterBlockBytes);
    EXPECT_EQ(Bytes(block.bytes, block.bytes + kParameterBlockBytes), expected);
}

TEST(ParameterSlotBlock, ShippedValuesReadAsTheirNumbers) {
    Bytes image = ShippedBlockByHand();
    struct Case {
        size_t offset;
        uint32_t value;
    };
    for (uint8_t tag : kParameterSlotTags) {
        size_t slot = ParameterSlotFind(image.data(), image.size(), tag);
        ASSERT_NE(slot, kParameterSlotNotFound);
        // The bytes 7F FF FF FF at offset 16 must read as 0xFFFFFF7F; a big-endian read would give
        // 0x7FFFFFFF. At offset 8, FF FF FF FD reads as 0xFDFFFFFF, the value that kSlotNotFilled
        // has to equal.
        for (Case c : {Case{kSlotValue8, kSlotNotFilled}, Case{kSlotValue12, 0xFCFFFFFFu},
                       Case{kSlotValue16, 0xFFFFFF7Fu}, Case{kSlotValue28, 0xFFFFFF7Fu}}) {
            uint32_t value = 0;
            ASSERT_TRUE(ParameterSlotRead(image.data(), image.size(), slot, c.offset, &value));
            EXPECT_EQ(value, c.value) << "tag " << int(tag) << " +" << c.offset;
        }
    }
}

TEST(ParameterSlotFind, FindsEachSlotAtItsPlaceInAnImage) {
    // The odd length in front puts the block at an unaligned offset, so a search that moved in
    // steps of 4 or 32 would miss it. F9 is expected at 1001 + 128 = 1129.
    Bytes image = ImageWithBlock(1001, 333);
    const uint8_t tags[] = {kSlotF1, kSlotF2, kSlotF3, kSlotF4, kSlotF9};
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(ParameterSlotFind(image.data(), image.size(), tags[k]), 1001 + 32 * k);
    }
}

TEST(ParameterSlotFind, MissesWhatIsNotAWholeSlot) {
    struct Case {
        const char* name;
        Bytes image;
        uint8_t tag;
    };
    Bytes almost = ShippedSlot(kSlotF1);
    almost[6] = 0xF3;  // one byte of the mark differs
    Bytes cutSlot = ShippedSlot(kSlotF9);
    cutSlot.resize(31);  // the mark is there, the last value is not
    // With two bytes in front the image is 33 bytes, longer than a slot, so comparing the image
    // size with 32 isn't enough. The mark is at 2 and the slot would end at 34, which is what must
    // rule it out.
    Bytes prefixed = Bytes{0x00, 0x00};
    prefixed.insert(prefixed.end(), cutSlot.begin(), cutSlot.end());
    const Case cases[] = {
        {"empty", {}, kSlotF1},
        {"tag_not_in_block", ShippedBlockByHand(), 0xF5},
        {"mark_differs", almost, kSlotF1},
        {"slot_runs_past_the_end", cutSlot, kSlotF9},
        {"slot_runs_past_the_end_later", prefixed, kSlotF9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParameterSlotFind(c.image.data(), c.image.size(), c.tag), kParameterSlotNotFound)
            << c.name;
    }
    EXPECT_EQ(ParameterSlotFind(nullptr, 100, kSlotF1), kParameterSlotNotFound);
}

TEST(ParameterSlotFind, SearchingOnShowsWhetherASlotIsUnique) {
    Bytes image = ImageWithBlock(10, 10);
    Bytes second = ShippedSlot(kSlotF2);
    image.insert(image.end(), second.begin(), second.end());
    size_t first = ParameterSlotFind(image.data(), image.size(), kSlotF2);
    ASSERT_EQ(first, 10u + 32);
    // Starting one past the first match keeps the search from returning it again. The second F2
    // slot follows 10 filler bytes, the 160-byte block and 10 more, at 180.
    EXPECT_EQ(ParameterSlotFind(image.data(), image.size(), kSlotF2, first + 1), 10u + 160 + 10);
    size_t f1 = ParameterSlotFind(image.data(), image.size(), kSlotF1);
    EXPECT_EQ(ParameterSlotFind(image.data(), image.size(), kSlotF1, f1 + 1), kParameterSlotNotFound);
}

TEST(ParameterSlotValues, WritesAreLittleEndianAndTouchNothingElse) {
    Bytes image = ImageWithBlock(64, 64);
    size_t f9 = ParameterSlotFind(image.data(), image.size(), kSlotF9);
    ASSERT_NE(f9, kParameterSlotNotFound);
    Bytes before = image;
    ASSERT_TRUE(ParameterSlotWrite(image.data(), image.size(), f9, kSlotValue8, kSlotUninstallerMark));
    ASSERT_TRUE(ParameterSlotWrite(image.data(), image.size(), f9, kSlotValue20, 0x12345678));
    for (size_t k = 0; k < image.size(); ++k) {
        // F9 starts at 64 + 128 = 192, so just bytes 200 to 203 and 212 to 215 may differ from the
        // copy taken before the writes.
        if (k >= f9 + 8 && k < f9 + 12) continue;
        if (k >= f9 + 20 && k < f9 + 24) continue;
        ASSERT_EQ(image[k], before[k]) << "byte " << k;
    }
    EXPECT_EQ(Bytes(image.begin() + static_cast<long>(f9) + 8, image.begin() + static_cast<long>(f9) + 12),
              (Bytes{0xF1, 0xF2, 0xF3, 0xF0}));
    EXPECT_EQ(Bytes(image.begin() + static_cast<long>(f9) + 20, image.begin() + static_cast<long>(f9) + 24),
              (Bytes{0x78, 0x56, 0x34, 0x12}));
    // The mark is untouched, so a patched slot is still found.
    EXPECT_EQ(ParameterSlotFind(image.data(), image.size(), kSlotF9), f9);
    uint32_t value = 0;
    ASSERT_TRUE(ParameterSlotRead(image.data(), image.size(), f9, kSlotValue20, &value));
    EXPECT_EQ(value, 0x12345678u);
}

TEST(ParameterSlotValues, RefusesOffsetsOutsideTheValues) {
    Bytes image = ShippedBlockByHand();
    struct Case {
        const char* name;
        size_t slot;
        size_t value;
    };
    // The image is 160 bytes. For "slot_partly_out" the value itself, at 148 to 151, lies inside,
    // but the slot would end at 172, so the whole slot has to fit. For "huge_slot" adding 8 wraps
    // round to 0, so a bounds check on the plain sum would let it through.
    const Case cases[] = {
        {"mark_bytes", 0, 0},   {"mark_tail", 0, 4},        {"unaligned", 0, 9},
        {"past_slot", 0, 32},   {"slot_past_end", 160, 8},  {"slot_partly_out", 140, 8},
        {"huge_slot", static_cast<size_t>(-8), 8},
    };
    for (const Case& c : cases) {
        Bytes copy = image;
        // A refused read must leave the caller's variable as it was, which this recognisable start
        // value shows.
        uint32_t value = 0xABCDEF01;
        EXPECT_FALSE(ParameterSlotRead(copy.data(), copy.size(), c.slot, c.value, &value)) << c.name;
        EXPECT_EQ(value, 0xABCDEF01u) << c.name;
        EXPECT_FALSE(ParameterSlotWrite(copy.data(), copy.size(), c.slot, c.value, 1)) << c.name;
        EXPECT_EQ(copy, image) << c.name;
    }
    uint32_t value = 0;
    // The last slot's last value covers bytes 156 to 159 and ends exactly at the image's end, so
    // the bounds check must not be one too strict.
    EXPECT_TRUE(ParameterSlotRead(image.data(), image.size(), 128, kSlotValue28, &value));
}

}  // namespace
