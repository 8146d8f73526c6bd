// Converting the texts a package carries into the form the installer reads.
//
// The installer reads Setup.ini through the system's profile functions, which
// take single-byte text in the ANSI code page or UTF-16 with its byte-order
// mark; it shows the read-me and update texts in Notepad, which reads UTF-16
// with its mark; it shows the licence as ANSI text and reads the message
// catalogue in the OEM code page. A text that is valid UTF-8 and goes beyond
// ASCII is taken for UTF-8 and converted; anything else is taken as already
// written in the code page of the target systems.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool TextIsUtf8(const std::string& text);
// Any byte above 0x7F.
bool TextBeyondAscii(const std::string& text);

// UTF-16 code units of a valid UTF-8 text.
size_t TextUtf16Units(const std::string& utf8);

// Decodes UTF-16 (little or big endian, starting at `start`) into UTF-8.
// False with a reason for an odd length or a broken surrogate pair.
bool TextUtf16ToUtf8(const std::string& bytes, size_t start, bool bigEndian, std::string* utf8, std::string* error);

// The byte-order mark FF FE and the UTF-16 little-endian form of `utf8`
// (which must be valid UTF-8).
std::string TextUtf8ToUtf16Le(const std::string& utf8);

// The text of a file as UTF-8: UTF-16 with a byte-order mark is decoded, a
// UTF-8 byte-order mark dropped; anything else is returned as it is.
bool TextFileToUtf8(const std::string& bytes, std::string* utf8, std::string* error);

// `utf8` in the code page `codePage` (a number such as "1252" or a name the
// system's converter knows). False with the line and the character when the
// code page cannot hold one, or when the code page is unknown.
bool TextUtf8ToCodePage(const std::string& utf8, const std::string& codePage, std::string* out, std::string* error);
