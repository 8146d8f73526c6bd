// The unpacking stage's decoder against streams the compression library
// writes with the packer's settings, and the call filter's two directions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lzma_encode.h"
#include "stage/lzma_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

Bytes Pseudorandom(size_t size, uint32_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

// Code-like bytes: call and jump opcodes with operands, repeated phrases,
// some noise; what the packer mostly compresses.
Bytes CodeLike(size_t size) {
    Bytes b;
    Bytes noise = Pseudorandom(size, 7);
    const uint8_t phrase[] = {0x55, 0x89, 0xE5, 0x83, 0xEC, 0x18, 0xE8, 0x10, 0x20, 0x00, 0x00, 0x8B, 0x45, 0x08};
    for (size_t i = 0; b.size() < size; ++i) {
        if (i % 3 == 0) b.insert(b.end(), phrase, phrase + sizeof phrase);
        b.push_back(i % 5 == 0 ? 0xE8 : noise[i % size]);
        b.push_back(i % 7 == 0 ? 0xE9 : noise[(i * 31) % size]);
    }
    b.resize(size);
    return b;
}

struct Decoded {
    int result = -1;
    Bytes bytes;
    bool guardIntact = true;
};

// Decodes into exactly `size` bytes followed by guard bytes.
Decoded Decode(const Bytes& stream, size_t size, unsigned settings = kLzmaStageSettings) {
    Bytes out(size + kGuardBytes, kGuard);
    std::vector<LzmaProb> work(LZMA_WORK_BYTES(kLzmaStageLiteralContext, kLzmaStageLiteralPosition) / sizeof(LzmaProb));
    Decoded d;
    d.result = LzmaDecode(settings, stream.data(), static_cast<unsigned>(stream.size()), out.data(),
                          static_cast<unsigned>(size), work.data());
    for (size_t i = size; i < out.size(); ++i) d.guardIntact &= out[i] == kGuard;
    out.resize(size);
    d.bytes = out;
    return d;
}

Bytes Encode(const Bytes& data) {
    Bytes stream;
    std::string error;
    EXPECT_TRUE(LzmaEncode(data.data(), data.size(), &stream, &error)) << error;
    return stream;
}

TEST(LzmaStream, DecodesWhatTheLibraryEncodes) {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i % 97) + " of the catalogue\r\n";
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"zeros across a long run", Bytes(1 << 20, 0)},
        {"text with repeats", Bytes(text.begin(), text.end())},
        {"incompressible", Pseudorandom(300000, 1)},
        {"code-like", CodeLike(200000)},
    };
    for (const auto& c : cases) {
        Bytes stream = Encode(c.data);
        Decoded d = Decode(stream, c.data.size());
        EXPECT_EQ(d.result, kLzmaDecodeOk) << c.name;
        EXPECT_TRUE(d.bytes == c.data) << c.name;
        EXPECT_TRUE(d.guardIntact) << c.name;
    }
}

TEST(LzmaStream, DamagedStreamsFailWithinTheirBounds) {
    const Bytes data = CodeLike(50000);
    const Bytes stream = Encode(data);
    ASSERT_GT(stream.size(), 100u);
    // Cut short anywhere: never success with the wrong bytes, never a write
    // beyond the output.
    for (size_t cut : {size_t{0}, size_t{3}, size_t{5}, stream.size() / 2, stream.size() - 20}) {
        Bytes shorter(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        Decoded d = Decode(shorter, data.size());
        EXPECT_EQ(d.result, kLzmaDecodeCorrupt) << "cut at " << cut;
        EXPECT_TRUE(d.guardIntact) << "cut at " << cut;
    }
    // A first byte other than 0 is no stream of this kind.
    Bytes wrongStart = stream;
    wrongStart[0] = 1;
    EXPECT_EQ(Decode(wrongStart, data.size()).result, kLzmaDecodeCorrupt);
    // Changed bytes inside: whatever the result, the output's bounds hold.
    for (size_t at = 6; at + 16 < stream.size(); at += stream.size() / 40) {
        Bytes changed = stream;
        changed[at] ^= 0x5A;
        Decoded d = Decode(changed, data.size());
        EXPECT_TRUE(d.guardIntact) << "changed at " << at;
        if (d.result == kLzmaDecodeOk) {
            EXPECT_NE(d.bytes, data) << "changed at " << at;
        }
    }
    // More bytes asked than the stream holds: its end marker says so.
    EXPECT_EQ(Decode(stream, data.size() + 10).result, kLzmaDecodeShort);
    // Fewer: the first bytes, and no more.
    Decoded first = Decode(stream, 1000);
    EXPECT_EQ(first.result, kLzmaDecodeOk);
    EXPECT_TRUE(std::equal(first.bytes.begin(), first.bytes.end(), data.begin()));
    EXPECT_TRUE(first.guardIntact);
    // Settings beyond the work area's bound.
    EXPECT_EQ(Decode(stream, data.size(), 225).result, kLzmaDecodeBadSettings);
    EXPECT_EQ(Decode(stream, data.size(), 4 + 9 * 1).result, kLzmaDecodeBadSettings);
}

TEST(CallFilter, DecodeUndoesEncodeWhateverTheBytes) {
    Bytes allCalls(64, 0xE8);  // opcodes inside operands, and one at the very end
    Bytes edge = {0x90, 0x90, 0xE8, 0x01, 0x02, 0x03, 0x04, 0xE9, 0xFF};
    for (const Bytes& original : {CodeLike(100000), Pseudorandom(4099, 3), allCalls, edge, Bytes{0xE8, 1, 2}}) {
        Bytes b = original;
        CallFilterEncode(b.data(), b.size());
        CallFilterDecode(b.data(), static_cast<unsigned>(b.size()));
        EXPECT_EQ(b, original);
    }
    // Two calls to one target read alike once filtered: what makes code compress.
    Bytes calls = {0xE8, 0x0B, 0, 0, 0, 0xE8, 0x06, 0, 0, 0, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    CallFilterEncode(calls.data(), calls.size());
    EXPECT_EQ(Bytes(calls.begin() + 1, calls.begin() + 5), Bytes(calls.begin() + 6, calls.begin() + 10));
}

}  // namespace
