// The stored form of the install password: SHA-256, HMAC-SHA-256 and
// PBKDF2-HMAC-SHA-256 against published test vectors (FIPS 180-2 examples,
// RFC 4231, RFC 7914 section 11 and the common PBKDF2-SHA-256 vectors), the
// text form the packaging tool writes, and what the installer accepts.
#include "format/stored_password.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Hex(const uint8_t* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

TEST(Sha256, PublishedVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        uint8_t digest[kSha256Bytes];
        Sha256(c.input.data(), c.input.size(), digest);
        EXPECT_EQ(Hex(digest, sizeof(digest)), c.digest) << c.input.size() << " bytes";
        // Fed in uneven pieces, across block boundaries.
        Sha256Context context;
        Sha256Init(&context);
        for (size_t at = 0, piece = 1; at < c.input.size(); at += piece, piece = piece % 97 + 13) {
            Sha256Update(&context, c.input.data() + at, std::min(piece, c.input.size() - at));
        }
        Sha256Final(&context, digest);
        EXPECT_EQ(Hex(digest, sizeof(digest)), c.digest) << c.input.size() << " bytes in pieces";
    }
}

TEST(HmacSha256, Rfc4231Vectors) {
    struct Case {
        std::string key;
        std::string data;
        const char* mac;
    };
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        // A key longer than the block is hashed first.
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Case& c : cases) {
        uint8_t mac[kSha256Bytes];
        HmacSha256(Bytes(c.key), c.key.size(), c.data.data(), c.data.size(), mac);
        EXPECT_EQ(Hex(mac, sizeof(mac)), c.mac) << c.data;
    }
}

TEST(Pbkdf2HmacSha256, PublishedVectors) {
    struct Case {
        std::string password;
        std::string salt;
        uint32_t iterations;
        size_t length;
        const char* key;
    };
    const Case cases[] = {
        {"password", "salt", 1, 32, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 4096, 32, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        // Two output blocks.
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const Case& c : cases) {
        uint8_t key[64];
        Pbkdf2HmacSha256(Bytes(c.password), c.password.size(), Bytes(c.salt), c.salt.size(), c.iterations, key,
                         c.length);
        EXPECT_EQ(Hex(key, c.length), c.key) << c.password << " " << c.iterations;
    }
}

constexpr char kKnownForm[] = "pbkdf2-sha256$1000$AQIDBAUGBwgJCgsMDQ4PEA==$+PBnJaj5I8EV+IkoiACB5FY/fJyDREmanKxHQto8qq8=";
const uint8_t kSalt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(StoredPassword, MakeWritesTheDocumentedForm) {
    const std::string password = "Kiwi-Tree-42";
    char text[kStoredPasswordTextChars];
    const size_t length = StoredPasswordMake(Bytes(password), password.size(), kSalt, sizeof(kSalt), 1000, text,
                                             sizeof(text));
    EXPECT_EQ(std::string(text), kKnownForm);
    EXPECT_EQ(length, std::strlen(kKnownForm));
    EXPECT_TRUE(StoredPasswordIsWellFormed(text));
    // The largest salt still fits the documented room and InstFileData (the
    // largest count has four more digits than 1000: 4 characters more).
    uint8_t salt[kStoredPasswordSaltBytesMax] = {};
    const size_t longest =
        StoredPasswordMake(Bytes(password), password.size(), salt, sizeof(salt), 1000, text, sizeof(text));
    EXPECT_TRUE(StoredPasswordIsWellFormed(text));
    EXPECT_LT(longest + 4, kStoredPasswordTextChars);
    EXPECT_LT(longest + 4, 560u);
}

TEST(StoredPassword, MakeRefusesOutOfLimitArguments) {
    const std::string password = "abc";
    uint8_t salt[kStoredPasswordSaltBytesMax + 1] = {};
    char text[kStoredPasswordTextChars];
    char small[40];
    EXPECT_EQ(StoredPasswordMake(Bytes(password), 3, salt, kStoredPasswordSaltBytesMin - 1, 1000, text, sizeof(text)), 0u);
    EXPECT_EQ(StoredPasswordMake(Bytes(password), 3, salt, sizeof(salt), 1000, text, sizeof(text)), 0u);
    EXPECT_EQ(StoredPasswordMake(Bytes(password), 3, salt, 16, 0, text, sizeof(text)), 0u);
    EXPECT_EQ(StoredPasswordMake(Bytes(password), 3, salt, 16, kStoredPasswordIterationsMax + 1, text, sizeof(text)), 0u);
    EXPECT_EQ(StoredPasswordMake(Bytes(password), 3, salt, 16, 1000, small, sizeof(small)), 0u);
    EXPECT_STREQ(small, "");
}

TEST(StoredPassword, OnlyTheExactBytesMatch) {
    struct Case {
        std::string typed;
        bool matches;
    };
    const Case cases[] = {
        {"Kiwi-Tree-42", true},
        {"kiwi-tree-42", false},   // letter case counts
        {"Kiwi-Tree-4", false},    // a prefix
        {"Kiwi-Tree-42!", false},  // one more
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StoredPasswordMatches(kKnownForm, Bytes(c.typed), c.typed.size()), c.matches) << c.typed;
    }
    const std::wstring wide(kKnownForm, kKnownForm + std::strlen(kKnownForm));
    EXPECT_TRUE(StoredPasswordMatchesW(wide.c_str(), Bytes(cases[0].typed), cases[0].typed.size()));
    EXPECT_FALSE(StoredPasswordMatchesW((wide + L"\u00e9").c_str(), Bytes(cases[0].typed), cases[0].typed.size()));
    EXPECT_FALSE(StoredPasswordMatchesW(nullptr, Bytes(cases[0].typed), cases[0].typed.size()));
}

TEST(StoredPassword, MalformedFormsMatchNothing) {
    const std::string hash = "+PBnJaj5I8EV+IkoiACB5FY/fJyDREmanKxHQto8qq8=";
    const std::string salt = "AQIDBAUGBwgJCgsMDQ4PEA==";
    const std::string malformed[] = {
        "",
        "Kiwi-Tree-42",                                        // the password itself
        "pbkdf2-sha1$1000$" + salt + "$" + hash,               // another tag
        "pbkdf2-sha256$01000$" + salt + "$" + hash,            // leading zero
        "pbkdf2-sha256$0$" + salt + "$" + hash,
        "pbkdf2-sha256$10000001$" + salt + "$" + hash,         // above the iteration limit
        "pbkdf2-sha256$$" + salt + "$" + hash,
        "pbkdf2-sha256$1000$AQIDBAUGBw==$" + hash,             // salt of 7 bytes
        "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(0, 40),  // hash cut short
        "pbkdf2-sha256$1000$" + salt + "$" + hash + "AAAA",    // hash too long
        "pbkdf2-sha256$1000$AQIDBAUGBwgJCgsMDQ4PEB==$" + hash,  // unused bits set
        "pbkdf2-sha256$1000$AQIDBAUGBwgJCgsMDQ4P=A==$" + hash,  // padding inside
        "pbkdf2-sha256$1000$" + salt + "$" + hash + " ",       // trailing blank
        "pbkdf2-sha256$1000$" + salt,                           // no hash
    };
    const std::string typed = "Kiwi-Tree-42";
    for (const std::string& form : malformed) {
        EXPECT_FALSE(StoredPasswordIsWellFormed(form.c_str())) << form;
        EXPECT_FALSE(StoredPasswordMatches(form.c_str(), Bytes(typed), typed.size())) << form;
    }
    EXPECT_FALSE(StoredPasswordIsWellFormed(nullptr));
}

}  // namespace
