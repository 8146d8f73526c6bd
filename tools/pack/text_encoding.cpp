/*
 * Converts text between UTF-8, UTF-16 and code pages, with UTF-8 as the form in the middle.
 * TextFileToUtf8 brings file bytes into UTF-8, and the two TextUtf8To functions take it out again,
 * stepping through it with NextCode. That helper checks no byte patterns, so text of unknown
 * origin has to pass TextIsUtf8 first. Failures are reported through a false result and an error
 * text.
 */
#include "text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

namespace {

// Puts the high bits in the lead byte and six bits in each following byte: U+20AC becomes E2 82
// AC. Surrogate values are not refused here; the caller has to combine pairs first.
void AppendUtf8(uint32_t code, std::string* out) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The code point starting at `at` of a valid UTF-8 text; moves `at` past it.
uint32_t NextCode(const std::string& text, size_t* at) {
    const unsigned char c = static_cast<unsigned char>(text[*at]);
    size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    uint32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    // The size test keeps a cut-off sequence from reading past the end, though `at` may still land
    // beyond it.
    for (size_t k = 1; k <= extra && *at + k < text.size(); ++k) {
        code = (code << 6) | (static_cast<unsigned char>(text[*at + k]) & 0x3F);
    }
    *at += extra + 1;
    return code;
}

}  // namespace

bool TextIsUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // `i + extra` is the index of the last byte of the sequence, so reaching the size means
        // the text is cut off.
        if (i + extra >= text.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            code = (code << 6) | (t & 0x3F);
        }
        // The lead byte alone cannot rule these out: ED A0 80 decodes to the surrogate D800, and
        // F4 90 80 80 to 110000, just past the last code point.
        if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

bool TextBeyondAscii(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

size_t TextUtf16Units(const std::string& utf8) {
    size_t units = 0;
    for (char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Continuation bytes add nothing, so each character counts once at its lead byte; a
        // four-byte one needs a surrogate pair and counts two.
        if ((c & 0xC0) == 0x80) continue;
        units += (c >= 0xF0) ? 2 : 1;
    }
    return units;
}

// Appends to `utf8` without clearing it, and on failure leaves there what was decoded before the
// bad unit.
bool TextUtf16ToUtf8(const std::string& bytes, size_t start, bool bigEndian, std::string* utf8, std::string* error) {
    if (start > bytes.size() || (bytes.size() - start) % 2 != 0) {
        *error = "UTF-16 text with an odd number of bytes";
        return false;
    }
    auto unitAt = [&](size_t at) -> uint32_t {
        const uint32_t a = static_cast<unsigned char>(bytes[at]);
        const uint32_t b = static_cast<unsigned char>(bytes[at + 1]);
        return bigEndian ? ((a << 8) | b) : ((b << 8) | a);
    };
    for (size_t at = start; at < bytes.size(); at += 2) {
        uint32_t code = unitAt(at);
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (at + 2 >= bytes.size()) {
                *error = "UTF-16 text ends inside a surrogate pair";
                return false;
            }
            const uint32_t low = unitAt(at + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                *error = "UTF-16 text with an unpaired surrogate";
                return false;
            }
            // Each half carries ten bits: D83D DE00 gives 10000 + F400 + 200 = 1F600 in hex. The
            // extra step below skips the low half, which the loop would otherwise meet as
            // unpaired.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            *error = "UTF-16 text with an unpaired surrogate";
            return false;
        }
        AppendUtf8(code, utf8);
    }
    return true;
}

std::string TextUtf8ToUtf16Le(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    auto put = [&](uint32_t unit) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    };
    for (size_t at = 0; at < utf8.size();) {
        const uint32_t code = NextCode(utf8, &at);
        if (code >= 0x10000) {
            // The reverse split: 1F600 less 10000 is F600, whose upper bits 3D give D83D and lower
            // bits 200 give DE00.
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    return out;
}

// `utf8` must not be the same string as `bytes`, since it is emptied before the input is read.
// Bytes without a mark pass through unchecked, so a true result does not prove valid UTF-8.
bool TextFileToUtf8(const std::string& bytes, std::string* utf8, std::string* error) {
    utf8->clear();
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        return TextUtf16ToUtf8(bytes, 2, false, utf8, error);
    }
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
        return TextUtf16ToUtf8(bytes, 2, true, utf8, error);
    }
    *utf8 = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
    return true;
}

bool TextUtf8ToCodePage(const std::string& utf8, const std::string& codePage, std::string* out, std::string* error) {
    bool digits = !codePage.empty();
    // A purely numeric name gets the prefix the converter expects, "1252" becoming "CP1252"; an
    // empty name counts as not numeric.
    for (char c : codePage) digits = digits && c >= '0' && c <= '9';
    const std::string name = digits ? "CP" + codePage : codePage;
    iconv_t converter = iconv_open(name.c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        *error = "code page " + codePage + " is not known to this system's converter";
        return false;
    }
    out->clear();
    bool ok = true;
    // One character at a time, so that a character the code page lacks can be named.
    for (size_t at = 0, line = 1; at < utf8.size();) {
        const size_t start = at;
        const uint32_t code = NextCode(utf8, &at);
        if (code == '\n') ++line;
        // A separate copy, because iconv takes a pointer to non-const input and moves it along.
        std::string piece = utf8.substr(start, at - start);
        char buffer[16];
        char* in = &piece[0];
        size_t inLeft = piece.size();
        char* put = buffer;
        size_t outLeft = sizeof(buffer);
        if (iconv(converter, &in, &inLeft, &put, &outLeft) == static_cast<size_t>(-1)) {
            char text[96];
            std::snprintf(text, sizeof(text), "line %zu: the character U+%04X has no place in code page ", line,
                          static_cast<unsigned>(code));
            *error = text + codePage;
            ok = false;
            // Leaves the loop rather than the function so that the converter is still closed;
            // `out` keeps the characters converted so far.
            break;
        }
        // iconv lowers `outLeft` by what it wrote, so the difference is the length of this
        // character in the code page.
        out->append(buffer, sizeof(buffer) - outLeft);
    }
    iconv_close(converter);
    return ok;
}
