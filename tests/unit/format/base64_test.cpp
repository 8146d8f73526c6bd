// The Base64 decoder: where the lenient form stops, and that it never
// writes past its output.
#include "format/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Base64Case {
    const char* text;
    std::string bytes;
};

TEST(Base64Decode, DecodesUpToTheFirstCharacterOutsideTheAlphabet) {
    const Base64Case cases[] = {
        {"QUJD", "ABC"},
        {"QUJDRA", "ABCD"},             // partial group of two characters: one byte
        {"QUJDREU", "ABCDE"},           // partial group of three characters: two bytes
        {"Q", ""},                      // one character holds no whole byte
        {"QUJDRA==", "ABCD"},           // stops at the padding
        {"QU=JD", "A"},                 // and at a padding in the middle
        {"QUJ DRA", "AB"},              // a blank ends the text too
        {"QUJ\nDRA", "AB"},
        {"QUJD-_", "ABC"},              // the URL-safe characters are outside
        {"+/8", std::string("\xFB\xFF", 2)},
        {"AAAA", std::string(3, '\0')},
        {"", ""},
        {"=QUJD", ""},
    };
    for (const Base64Case& c : cases) {
        uint8_t out[32];
        memset(out, 0xCC, sizeof(out));
        size_t count = 99;
        EXPECT_EQ(0, Base64Decode(c.text, out, sizeof(out), &count)) << c.text;
        ASSERT_EQ(c.bytes.size(), count) << c.text;
        EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(out), count)) << c.text;
        EXPECT_EQ(0, out[count]) << c.text << ": a zero byte follows";
        EXPECT_EQ(0xCC, out[count + 1]) << c.text << ": nothing written beyond it";
    }
}

TEST(Base64Decode, LongestStoredPasswordFillsItsArea) {
    // 31 characters, the most the password setting holds, give 23 bytes.
    const char* text = "VGhlIHF1aWNrIGJyb3duIGZveCBqdW0";
    uint8_t out[32];
    size_t count = 0;
    ASSERT_EQ(31u, strlen(text));
    EXPECT_EQ(0, Base64Decode(text, out, sizeof(out), &count));
    EXPECT_EQ(23u, count);
    EXPECT_EQ(std::string("The quick brown fox jum"), std::string(reinterpret_cast<char*>(out)));
}

TEST(Base64Decode, NeverWritesBeyondItsCapacity) {
    struct CapacityCase {
        size_t capacity;
        int32_t result;
        std::string bytes;
    };
    const CapacityCase cases[] = {
        {8, 0, "ABCDEFG"},                    // seven bytes and the zero fit exactly
        {7, kBase64OutputFull, "ABCDEF"},
        {4, kBase64OutputFull, "ABC"},
        {1, kBase64OutputFull, ""},
    };
    for (const CapacityCase& c : cases) {
        uint8_t out[16];
        memset(out, 0xCC, sizeof(out));
        size_t count = 99;
        EXPECT_EQ(c.result, Base64Decode("QUJDREVGRw", out, c.capacity, &count)) << c.capacity;
        ASSERT_EQ(c.bytes.size(), count) << c.capacity;
        EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(out), count));
        EXPECT_EQ(0, out[count]);
        for (size_t i = c.capacity; i < sizeof(out); ++i) EXPECT_EQ(0xCC, out[i]) << c.capacity << " @" << i;
    }
    uint8_t untouched = 0xCC;
    size_t count = 99;
    EXPECT_EQ(kBase64OutputFull, Base64Decode("QUJD", &untouched, 0, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0xCC, untouched);
}

}  // namespace
