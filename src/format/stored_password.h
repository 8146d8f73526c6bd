// Stored form of the install password: the packaging tool never puts the
// password itself into a package, only a salted, iterated hash of it, and
// the installer hashes what the user types the same way and compares.
// Portable: no Windows header.
//
// The form is one line of ASCII text, written as the value of InstFileData:
//
//     pbkdf2-sha256$<iterations>$<salt>$<hash>
//
// <iterations> is the decimal PBKDF2 iteration count (1 to 10,000,000, no
// leading zero), <salt> the salt (8 to 64 bytes) and <hash> the 32-byte
// PBKDF2-HMAC-SHA-256 output of the password's bytes with that salt and
// count, both in standard Base64 ("+", "/", "=" padding). The password's
// bytes are its single-byte text as the installer reads it from the edit
// (the system's ANSI code page), without a closing zero.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char kStoredPasswordTag[] = "pbkdf2-sha256";
constexpr uint32_t kStoredPasswordIterations = 50000;   // what the packaging tool writes
constexpr uint32_t kStoredPasswordIterationsMax = 10000000;
constexpr size_t kStoredPasswordSaltBytes = 16;          // what the packaging tool writes
constexpr size_t kStoredPasswordSaltBytesMin = 8;
constexpr size_t kStoredPasswordSaltBytesMax = 64;
constexpr size_t kStoredPasswordHashBytes = 32;
// Room for the longest well-formed text and its closing zero.
constexpr size_t kStoredPasswordTextChars = 200;

constexpr size_t kSha256Bytes = 32;

struct Sha256Context {
    uint32_t State[8];
    uint64_t Length;        // bytes hashed so far
    uint8_t Block[64];
    size_t Used;            // bytes waiting in Block
};

void Sha256Init(Sha256Context* context);
void Sha256Update(Sha256Context* context, const void* data, size_t size);
void Sha256Final(Sha256Context* context, uint8_t digest[kSha256Bytes]);
void Sha256(const void* data, size_t size, uint8_t digest[kSha256Bytes]);
void HmacSha256(const uint8_t* key, size_t keySize, const void* data, size_t size, uint8_t mac[kSha256Bytes]);
// Fills `out` with `outSize` bytes of PBKDF2-HMAC-SHA-256; iterations 0 is
// taken as 1.
void Pbkdf2HmacSha256(const uint8_t* password, size_t passwordSize, const uint8_t* salt, size_t saltSize,
                      uint32_t iterations, uint8_t* out, size_t outSize);

// Writes the stored form of `password` into `text` (room for `textChars`
// characters with the closing zero). Returns its length, or 0 when the salt
// size or the iteration count is outside the limits above or the text does
// not fit.
size_t StoredPasswordMake(const uint8_t* password, size_t passwordSize, const uint8_t* salt, size_t saltSize,
                          uint32_t iterations, char* text, size_t textChars);

// Whether `text` (may be null) is a well-formed stored form.
bool StoredPasswordIsWellFormed(const char* text);

// Whether `typed` hashes to the stored form `text`. A text that is not well
// formed matches nothing. The hashes are compared in constant time.
bool StoredPasswordMatches(const char* text, const uint8_t* typed, size_t typedSize);
// The same for the form as read from the configuration in wide characters;
// a character outside ASCII makes it malformed.
bool StoredPasswordMatchesW(const wchar_t* text, const uint8_t* typed, size_t typedSize);

// Overwrites `size` bytes with zeros in a way the compiler keeps.
void StoredPasswordWipe(void* bytes, size_t size);
