// The container codec: hand-assembled streams with known output, encoder and
// decoder round trips over varied data, compression that really compresses,
// and malformed or truncated containers that must fail without harm.
#include "format/container_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Bits given as text ("0 01000001 1 …"; spaces ignored), packed most
// significant bit first and padded with zeros. Independent of the encoder's
// bit writer, so encoder and decoder cannot agree on a wrong bit order.
Bytes PackBits(const std::string& bits) {
    Bytes out;
    int used = 0;
    for (char c : bits) {
        if (c == ' ') continue;
        if (used == 0) out.push_back(0);
        if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> used);
        used = (used + 1) % 8;
    }
    return out;
}

std::string LiteralBits(uint8_t value) {
    std::string bits = "0";
    for (int k = 7; k >= 0; --k) bits += ((value >> k) & 1) ? '1' : '0';
    return bits + " ";
}

std::string CopyBits(unsigned length, unsigned position) {
    std::string bits = "1";
    unsigned l = length - 3;
    for (int k = 7; k >= 0; --k) bits += ((l >> k) & 1) ? '1' : '0';
    for (int k = 13; k >= 0; --k) bits += ((position >> k) & 1) ? '1' : '0';
    return bits + " ";
}

Bytes Container(int32_t expandedSize, const Bytes& stream) {
    uint32_t size = static_cast<uint32_t>(expandedSize);
    Bytes out(4 + stream.size());
    for (size_t k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(size >> (8 * k));
    std::copy(stream.begin(), stream.end(), out.begin() + 4);
    return out;
}

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(generator());
    return out;
}

// Word salad from a small vocabulary with punctuation and line breaks: the
// redundancy of ordinary text.
Bytes TextBytes(size_t size, uint32_t seed) {
    static const char* const kWords[] = {
        "the", "installer", "reads", "package", "configuration", "file", "and", "copies",
        "each", "item", "into", "folder", "of", "product", "when", "user", "confirms",
        "wizard", "page", "setup", "registry", "value", "service", "shortcut", "to",
        "a", "is", "not", "found", "error", "message", "log", "line", "with", "time",
        "stamp", "checks", "system", "requirements", "before", "it", "starts", "copy"};
    std::mt19937 generator(seed);
    std::string text;
    while (text.size() < size) {
        text += kWords[generator() % (sizeof(kWords) / sizeof(kWords[0]))];
        unsigned pick = generator() % 16;
        text += pick == 0 ? ".\r\n" : pick == 1 ? ", " : " ";
    }
    text.resize(size);
    return FromText(text);
}

Bytes Repeat(const Bytes& part, size_t times) {
    Bytes out;
    for (size_t k = 0; k < times; ++k) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Encode(const Bytes& data, bool withTrailer) {
    return ContainerEncode(data.data(), data.size(), withTrailer);
}

ContainerDecodeState Decode(const Bytes& container, Bytes* out) {
    return ContainerDecode(container.data(), container.size(), out);
}

// --- known streams -----------------------------------------------------------

TEST(ContainerKnownStreams, EncoderWritesTheExactBytesOfTrivialInputs) {
    const uint8_t a = 'A';
    EXPECT_EQ(ContainerEncode(nullptr, 0, false), (Bytes{0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(ContainerEncode(nullptr, 0, true),
              (Bytes{0x00, 0x00, 0x00, 0x00, 0x21, 0x0B, 0xF0, 0xFE}));
    // Flag 0, then 0x41: 0010 0000 1000 0000 after padding.
    EXPECT_EQ(ContainerEncode(&a, 1, false), (Bytes{0x01, 0x00, 0x00, 0x00, 0x20, 0x80}));
    EXPECT_EQ(ContainerEncode(&a, 1, true),
              (Bytes{0x01, 0x00, 0x00, 0x00, 0x20, 0x80, 0x21, 0x0B, 0xF0, 0xFE}));
}

struct KnownStream {
    const char* name;
    int32_t expandedSize;
    std::string bits;
    std::string expected;
};

class ContainerKnownStreamTest : public ::testing::TestWithParam<KnownStream> {};

TEST_P(ContainerKnownStreamTest, DecodesToKnownBytes) {
    const KnownStream& c = GetParam();
    Bytes out;
    ASSERT_EQ(Decode(Container(c.expandedSize, PackBits(c.bits)), &out), kContainerDecodeDone);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    ContainerStreams, ContainerKnownStreamTest,
    ::testing::Values(
        KnownStream{"size_zero_reads_nothing", 0, "", ""},
        KnownStream{"single_literal", 1, LiteralBits('A'), "A"},
        // P is absolute: position 0, not "three back" (which is also 0 here).
        KnownStream{"copy_of_three", 6, LiteralBits('a') + LiteralBits('b') + LiteralBits('c') +
                                            CopyBits(3, 0),
                    "abcabc"},
        // Absolute position 1 from write position 4: "bcd", a distance would be 3.
        KnownStream{"copy_from_absolute_position",
                    7, LiteralBits('a') + LiteralBits('b') + LiteralBits('c') + LiteralBits('d') +
                           CopyBits(3, 1),
                    "abcdbcd"},
        // A copy overlapping the bytes it produces repeats them.
        KnownStream{"overlapping_copy", 7, LiteralBits('x') + LiteralBits('y') + CopyBits(5, 0),
                    "xyxyxyx"},
        KnownStream{"longest_copy", 259, LiteralBits('z') + CopyBits(258, 0),
                    std::string(259, 'z')},
        // Decoding stops at the size; trailing bits of padding are never read.
        KnownStream{"stops_at_size", 2, LiteralBits('o') + LiteralBits('k') + LiteralBits('!'),
                    "ok"}),
    [](const ::testing::TestParamInfo<KnownStream>& info) { return info.param.name; });

TEST(ContainerKnownStreams, CopyAfterTheWindowWrapsReadsTheNewestBytes) {
    // 16384 literals fill the window (position k holds k & 0xFF); 16384 more
    // of value 0xAA overwrite positions 0…16383. A copy from position 5 then
    // reads the newer 0xAA bytes, not the first round's 5, 6, 7.
    std::string bits;
    for (int k = 0; k < 16384; ++k) bits += LiteralBits(static_cast<uint8_t>(k));
    for (int k = 0; k < 16384; ++k) bits += LiteralBits(0xAA);
    bits += CopyBits(3, 5);
    Bytes out;
    ASSERT_EQ(Decode(Container(32768 + 3, PackBits(bits)), &out), kContainerDecodeDone);
    ASSERT_EQ(out.size(), 32768u + 3);
    EXPECT_EQ(out[16384 + 5], 0xAA);
    EXPECT_EQ(Bytes(out.end() - 3, out.end()), (Bytes{0xAA, 0xAA, 0xAA}));
}

// --- round trips -------------------------------------------------------------

struct RoundTrip {
    const char* name;
    Bytes data;
};

class ContainerRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ContainerRoundTripTest, DecodesWhatWasEncoded) {
    const Bytes& data = GetParam().data;
    for (bool withTrailer : {false, true}) {
        Bytes container = Encode(data, withTrailer);
        ASSERT_GE(container.size(), kContainerSizeBytes);
        EXPECT_EQ(ContainerReadLe32(container.data()), static_cast<int32_t>(data.size()));
        EXPECT_EQ(ContainerHasTrailer(container.data(), container.size()), withTrailer);
        Bytes out;
        ASSERT_EQ(Decode(container, &out), kContainerDecodeDone) << "trailer " << withTrailer;
        ASSERT_EQ(out.size(), data.size());
        EXPECT_TRUE(out == data) << "trailer " << withTrailer;
    }
}

RoundTrip Period16384Case() {
    // The repeat lies exactly one window back: the longest reach a copy has.
    Bytes block = RandomBytes(16384, 7);
    return {"random_block_repeated_one_window_later", Repeat(block, 3)};
}

RoundTrip LongMatchesCase() {
    // 258-byte repeats (the longest copy) and one byte longer, at several offsets.
    Bytes piece = RandomBytes(258, 11);
    Bytes longer = RandomBytes(259, 12);
    return {"copies_of_exactly_258_and_259",
            Concat({piece, RandomBytes(17, 13), piece, piece, longer, RandomBytes(5, 14), longer})};
}

INSTANTIATE_TEST_SUITE_P(
    ContainerData, ContainerRoundTripTest,
    ::testing::Values(
        RoundTrip{"empty", {}}, RoundTrip{"one_byte", {0x5A}}, RoundTrip{"two_bytes", {1, 2}},
        RoundTrip{"three_equal_bytes", {9, 9, 9}},
        RoundTrip{"run_of_zeros", Bytes(100000, 0)},
        RoundTrip{"run_of_ff", Bytes(70001, 0xFF)},
        RoundTrip{"overlapping_period_3", Repeat(FromText("abc"), 5000)},
        RoundTrip{"overlapping_period_7", Repeat(FromText("Vantor!"), 3000)},
        RoundTrip{"random_small", RandomBytes(100, 1)},
        // Sizes around the input block (1040) and its refill mark (1000).
        RoundTrip{"random_999", RandomBytes(999, 2)}, RoundTrip{"random_1040", RandomBytes(1040, 3)},
        RoundTrip{"random_1041", RandomBytes(1041, 4)},
        RoundTrip{"random_large", RandomBytes(300000, 5)},
        RoundTrip{"text_small", TextBytes(700, 6)},
        RoundTrip{"text_wraps_window_many_times", TextBytes(400000, 8)}, Period16384Case(),
        LongMatchesCase(),
        RoundTrip{"text_and_random_alternating",
                  Concat({TextBytes(20000, 20), RandomBytes(20000, 21), TextBytes(20000, 22),
                          Bytes(5000, 0), RandomBytes(30000, 23), TextBytes(50000, 24)})}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

// --- compression -------------------------------------------------------------

TEST(ContainerCompression, TextShrinksToWellUnderHalf) {
    Bytes text = TextBytes(200000, 30);
    Bytes container = Encode(text, false);
    EXPECT_LT(container.size(), text.size() * 2 / 5);
}

TEST(ContainerCompression, RunsUseTheLongestCopies) {
    // 100000 bytes in copies of 258 need about 388 tokens of 23 bits.
    Bytes container = Encode(Bytes(100000, 0x20), false);
    EXPECT_LT(container.size(), 1200u);
}

TEST(ContainerCompression, RandomDataGrowsAtMostByTheLiteralFlags) {
    Bytes data = RandomBytes(50000, 31);
    Bytes container = Encode(data, true);
    EXPECT_LE(container.size(), 4 + (data.size() * 9 + 7) / 8 + 4);
}

// --- malformed and truncated input ----------------------------------------------

struct BadStream {
    const char* name;
    Bytes container;
    ContainerDecodeState expected;
};

class ContainerBadStreamTest : public ::testing::TestWithParam<BadStream> {};

TEST_P(ContainerBadStreamTest, IsRefused) {
    Bytes out;
    EXPECT_EQ(Decode(GetParam().container, &out), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ContainerStreams, ContainerBadStreamTest,
    ::testing::Values(
        BadStream{"no_bytes", {}, kContainerDecodeTruncated},
        BadStream{"size_field_cut", {0x05, 0x00, 0x00}, kContainerDecodeTruncated},
        BadStream{"size_without_stream", Container(1, {}), kContainerDecodeTruncated},
        BadStream{"stream_ends_before_size", Container(10, PackBits(LiteralBits('a'))),
                  kContainerDecodeTruncated},
        // 8 bits of a 9-bit literal.
        BadStream{"literal_cut_inside", Container(1, {0x20}), kContainerDecodeTruncated},
        // The literal (9 bits and a space) and 15 of the copy's 23 bits: 3 whole bytes.
        BadStream{"copy_cut_inside",
                  Container(4, PackBits((LiteralBits('a') + CopyBits(3, 0)).substr(0, 10 + 15))),
                  kContainerDecodeTruncated},
        BadStream{"huge_size_tiny_stream",
                  Container(0x7FFFFFFF, PackBits(LiteralBits('a') + LiteralBits('b'))),
                  kContainerDecodeTruncated},
        BadStream{"negative_size", Container(-1, PackBits(LiteralBits('a'))),
                  kContainerDecodeBadSize},
        BadStream{"first_token_is_a_copy", Container(3, PackBits(CopyBits(3, 0))),
                  kContainerDecodeBadCopy},
        BadStream{"copy_from_write_position",
                  Container(4, PackBits(LiteralBits('a') + CopyBits(3, 1))),
                  kContainerDecodeBadCopy},
        BadStream{"copy_from_far_unwritten_position",
                  Container(6, PackBits(LiteralBits('a') + LiteralBits('b') + CopyBits(4, 16383))),
                  kContainerDecodeBadCopy},
        BadStream{"copy_beyond_size", Container(3, PackBits(LiteralBits('a') + CopyBits(3, 0))),
                  kContainerDecodeOverrun}),
    [](const ::testing::TestParamInfo<BadStream>& info) { return info.param.name; });

TEST(ContainerBadInput, EveryCutOfAValidStreamFails) {
    // Padding is under 8 bits, so each dropped byte removes bits of a token.
    Bytes data = Concat({TextBytes(3000, 40), RandomBytes(1500, 41), Bytes(600, 7)});
    Bytes container = Encode(data, false);
    for (size_t length = 0; length < container.size(); ++length) {
        Bytes cut(container.begin(), container.begin() + static_cast<long>(length));
        Bytes out;
        ContainerDecodeState state = Decode(cut, &out);
        ASSERT_LT(state, 0) << "cut to " << length << " of " << container.size();
        // What came out before the end is still the true beginning.
        ASSERT_LE(out.size(), data.size());
        ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << "cut to " << length;
    }
}

TEST(ContainerBadInput, GarbageNeverSucceedsWithTheWrongSize) {
    std::mt19937 generator(50);
    for (int round = 0; round < 2000; ++round) {
        Bytes garbage = RandomBytes(generator() % 3000, static_cast<uint32_t>(round));
        if (garbage.size() >= 4 && round % 2 == 0) {
            // A plausible size, so that decoding goes on into the tokens.
            uint32_t size = generator() % 20000;
            for (int k = 0; k < 4; ++k) garbage[k] = static_cast<uint8_t>(size >> (8 * k));
        }
        Bytes out;
        ContainerDecodeState state = Decode(garbage, &out);
        if (state == kContainerDecodeDone) {
            ASSERT_EQ(static_cast<int64_t>(out.size()),
                      static_cast<int64_t>(ContainerReadLe32(garbage.data())));
        } else {
            ASSERT_LT(state, 0);
        }
    }
}

TEST(ContainerBadInput, FlippedBitsNeverReadOutsideTheWindowOrSize) {
    Bytes data = TextBytes(20000, 60);
    Bytes container = Encode(data, false);
    std::mt19937 generator(61);
    for (int round = 0; round < 500; ++round) {
        Bytes damaged = container;
        size_t at = kContainerSizeBytes + generator() % (damaged.size() - kContainerSizeBytes);
        damaged[at] ^= static_cast<uint8_t>(1u << (generator() % 8));
        Bytes out;
        ContainerDecodeState state = Decode(damaged, &out);
        if (state == kContainerDecodeDone) {
            ASSERT_EQ(out.size(), data.size());
        } else {
            ASSERT_LT(state, 0);
        }
    }
}

TEST(ContainerDecoderCore, RefusesACopyTheOutputBlockCannotTake) {
    Bytes stream = PackBits(LiteralBits('a') + CopyBits(5, 0));
    ContainerDecoder decoder;
    ASSERT_TRUE(ContainerDecoderStart(&decoder, 6));
    uint8_t output[4] = {};
    size_t fill = 0;
    EXPECT_EQ(ContainerDecodeBlock(&decoder, stream.data(), stream.size(), output, sizeof(output),
                                   &fill),
              kContainerDecodeOutputTooSmall);
    EXPECT_EQ(fill, 1u);
}

TEST(ContainerDecoderCore, StopsAtTheMarksSoFixedBlocksNeverOverflow) {
    // Decoding a long random stream from one big buffer: every stop must come
    // right after the input mark or the flush mark is passed, by at most one
    // token (4 input bytes, 258 output bytes).
    Bytes data = Concat({RandomBytes(5000, 70), Bytes(3000, 1), TextBytes(8000, 71)});
    Bytes container = Encode(data, false);
    ContainerDecoder decoder;
    ASSERT_TRUE(ContainerDecoderStart(&decoder, static_cast<int32_t>(data.size())));
    Bytes block(container.begin() + 4,
                container.begin() + 4 +
                    static_cast<long>(std::min(container.size() - 4, kContainerInputBlock)));
    size_t next = 4 + block.size();
    Bytes out;
    uint8_t output[kContainerOutputBlock];
    size_t fill = 0;
    for (;;) {
        ContainerDecodeState state =
            ContainerDecodeBlock(&decoder, block.data(), block.size(), output, sizeof(output), &fill);
        ASSERT_GE(state, 0);
        ASSERT_LE(decoder.bitPosition / 8, kContainerRefillMark + 3);
        ASSERT_LE(fill, kContainerFlushMark + kContainerMaxCopy);
        size_t valid = block.size();
        if (ContainerInputCompact(&decoder, block.data(), &valid)) {
            ASSERT_LT(decoder.bitPosition, 8u);
            block.resize(valid);
            while (block.size() < kContainerInputBlock && next < container.size()) {
                block.push_back(container[next++]);
            }
        }
        if (fill > kContainerFlushMark) {
            out.insert(out.end(), output, output + fill);
            fill = 0;
        }
        if (state == kContainerDecodeDone) break;
    }
    out.insert(out.end(), output, output + fill);
    EXPECT_TRUE(out == data);
}

// A text item that may be stored either way (the message catalogue) is the
// container exactly when it ends with the trailer and its size field's
// fourth byte is zero; text, even text ending in the trailer's bytes, never is.
TEST(ContainerCompressedText, TellsTheContainerFromText) {
    const std::string trailer("\x21\x0B\xF0\xFE", 4);
    const Bytes text = FromText("; catalogue\r\n0101 The package has no configuration.\r\n");
    Bytes endsLikeATrailer = text;
    endsLikeATrailer.insert(endsLikeATrailer.end(), trailer.begin(), trailer.end());
    Bytes beyondTheLimit = FromText(std::string("\0\0\0\x01", 4) + trailer);
    struct Case {
        const char* name;
        Bytes item;
        bool compressed;
    } cases[] = {
        {"container of the text", ContainerEncode(text.data(), text.size(), true), true},
        {"container of nothing", ContainerEncode(nullptr, 0, true), true},
        {"container without its trailer", ContainerEncode(text.data(), text.size(), false), false},
        {"the text", text, false},
        {"text ending in the trailer's bytes", endsLikeATrailer, false},
        {"zero fourth byte and the trailer", FromText(std::string("abc\0", 4) + trailer), true},
        {"a size beyond the limit", beyondTheLimit, false},
        {"the trailer alone", FromText(trailer), false},
        {"nothing", Bytes(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContainerIsCompressedText(c.item.data(), c.item.size()), c.compressed) << c.name;
    }
    EXPECT_FALSE(ContainerIsCompressedText(nullptr, 8));
}

}  // namespace
