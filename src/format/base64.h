// Base64 text (alphabet A-Z, a-z, 0-9, "+", "/", "=" padding) of byte
// strings: the stored password's salt and hash, and the texts of the package
// that carry bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Base64Decode: the decoded bytes (and their closing zero byte) did not all
// fit into the output.
constexpr int32_t kBase64OutputFull = -6;

// Writes the Base64 text of `size` bytes, "=" padded, and a closing zero into
// `text` (`textChars` long). Returns the text's length, or 0 when it does not
// fit.
size_t Base64Encode(const uint8_t* bytes, size_t size, char* text, size_t textChars);

// Strict decoding of `length` characters: whole groups of four, "=" only as
// padding at the end, unused bits zero (one text for each byte string).
// Returns the byte count, or -1 when malformed or larger than `capacity`.
long Base64DecodeStrict(const char* text, size_t length, uint8_t* bytes, size_t capacity);

// Decodes the Base64 text `text` into `bytes`, which holds `capacity` bytes.
// Decoding stops at the first character outside the alphabet ("=" included);
// the whole bytes of a last, partial group are kept. A zero byte always
// follows the decoded bytes (when capacity is above 0), and `count` receives
// the number of decoded bytes without it. Returns 0, or kBase64OutputFull
// when decoding stopped because the output was full (the bytes that fitted
// are kept and zero-ended).
int32_t Base64Decode(const char* text, uint8_t* bytes, size_t capacity, size_t* count);
