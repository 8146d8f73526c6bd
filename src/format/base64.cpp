/*
 * Converts between bytes and Base64 text with one encoder and two decoders, which share a single
 * character lookup. The strict decoder takes whole groups of four and rejects any irregularity,
 * while the lenient one collects six bits at a time and keeps what it had when it meets a foreign
 * character. They report failure differently: the encoder by 0, the strict decoder by -1, the
 * lenient one by a status beside a separate count.
 */
#include "format/base64.h"

namespace {

// The order must agree with Base64Value, which computes the same positions by range.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 character, or -1 outside the alphabet.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

size_t Base64Encode(const uint8_t* bytes, size_t size, char* text, size_t textChars) {
    const size_t needed = ((size + 2) / 3) * 4;
    // The extra character is the closing zero. An empty input that fits also returns 0, with an
    // empty text.
    if (needed + 1 > textChars) return 0;
    size_t out = 0;
    for (size_t i = 0; i < size; i += 3) {
        // Missing bytes count as zero: 01 02 gives 0x010200, hence the values 0, 16, 8 and the
        // text "AQI=".
        const uint32_t group = (static_cast<uint32_t>(bytes[i]) << 16) |
                               (i + 1 < size ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                               (i + 2 < size ? bytes[i + 2] : 0);
        text[out++] = kBase64Alphabet[(group >> 18) & 63];
        text[out++] = kBase64Alphabet[(group >> 12) & 63];
        text[out++] = i + 1 < size ? kBase64Alphabet[(group >> 6) & 63] : '=';
        text[out++] = i + 2 < size ? kBase64Alphabet[group & 63] : '=';
    }
    text[out] = '\0';
    return out;
}

long Base64DecodeStrict(const char* text, size_t length, uint8_t* bytes, size_t capacity) {
    if (length == 0 || length % 4 != 0) return -1;
    size_t count = 0;
    for (size_t i = 0; i < length; i += 4) {
        const bool last = i + 4 == length;
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // An "=" anywhere else falls through to the lookup, which rejects it.
            if (c == '=' && last && k >= 2) {
                values[k] = 0;
                ++padding;
                continue;
            }
            // A character after padding, as in "AB=C", is malformed.
            if (padding > 0) return -1;
            values[k] = Base64Value(c);
            if (values[k] < 0) return -1;
        }
        const uint32_t group = (static_cast<uint32_t>(values[0]) << 18) | (static_cast<uint32_t>(values[1]) << 12) |
                               (static_cast<uint32_t>(values[2]) << 6) | static_cast<uint32_t>(values[3]);
        // "AQI=" leaves the low byte zero and passes; "AQJ=" gives 0x010240 and is refused.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return -1;
        const size_t produced = 3 - static_cast<size_t>(padding);
        // Tested before the group is stored; bytes of earlier groups stay in the output on
        // failure.
        if (count + produced > capacity) return -1;
        bytes[count++] = static_cast<uint8_t>(group >> 16);
        if (produced > 1) bytes[count++] = static_cast<uint8_t>(group >> 8);
        if (produced > 2) bytes[count++] = static_cast<uint8_t>(group);
    }
    return static_cast<long>(count);
}

int32_t Base64Decode(const char* text, uint8_t* bytes, size_t capacity, size_t* count) {
    int32_t result = 0;
    size_t written = 0;
    uint32_t bits = 0;
    int bitCount = 0;
    *count = 0;
    // Not even the closing zero would fit, so the output is left untouched.
    if (capacity == 0) return kBase64OutputFull;

    for (size_t i = 0; text[i] != '\0'; ++i) {
        int value = Base64Value(text[i]);
        if (value < 0) break;
        // Old bits drop off the top harmlessly: at most 12 low bits are pending at once.
        bits = (bits << 6) | static_cast<uint32_t>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            // One byte stays free for the closing zero.
            if (written + 1 >= capacity) {
                result = kBase64OutputFull;
                break;
            }
            bytes[written++] = static_cast<uint8_t>((bits >> bitCount) & 0xFFu);
        }
    }
    // The check in the loop keeps written below capacity, so this index is valid.
    bytes[written] = 0;
    *count = written;
    return result;
}
