#include "ini_file.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace {

const char kPlainStart[] = "[Vantor-Init]";
constexpr size_t kPlainStartLength = sizeof(kPlainStart) - 1;

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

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

// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(const std::string& text) {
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
        if (i + extra >= text.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            code = (code << 6) | (t & 0x3F);
        }
        if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// UTF-16 code units of a valid UTF-8 text.
size_t Utf16UnitsOfUtf8(const std::string& text) {
    size_t units = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;
        units += (c >= 0xF0) ? 2 : 1;
    }
    return units;
}

// Decodes UTF-16 (after the byte-order mark) into UTF-8.
bool DecodeUtf16(const std::string& bytes, size_t start, bool bigEndian, std::string* out, std::string* error) {
    if ((bytes.size() - start) % 2 != 0) {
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
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            *error = "UTF-16 text with an unpaired surrogate";
            return false;
        }
        AppendUtf8(code, out);
    }
    return true;
}

// A value in a matching pair of quotes is handed out without them.
std::string StripQuotes(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

bool IniNameEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

bool IniFileParse(const std::string& bytes, IniFile* ini, std::string* error) {
    const std::string path = ini->path;
    *ini = IniFile();
    ini->path = path;
    ini->plainStart = bytes.compare(0, kPlainStartLength, kPlainStart) == 0;

    std::string text;
    bool countBytes = false;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        ini->encoding = IniEncoding::kUtf16Le;
        if (!DecodeUtf16(bytes, 2, false, &text, error)) return false;
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        ini->encoding = IniEncoding::kUtf16Be;
        if (!DecodeUtf16(bytes, 2, true, &text, error)) return false;
    } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 && IsValidUtf8(bytes.substr(3))) {
        ini->encoding = IniEncoding::kUtf8Bom;
        text = bytes.substr(3);
    } else {
        text = bytes;
        const bool utf8 = IsValidUtf8(bytes);
        bool ascii = true;
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        }
        ini->encoding = (utf8 && !ascii) ? IniEncoding::kUtf8 : IniEncoding::kAnsi;
        countBytes = !utf8;
    }

    IniSection* current = nullptr;
    bool currentIsFirst = false;
    int lineNumber = 0;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string raw = text.substr(at, end - at);
        ++lineNumber;
        if (lineNumber == 1) ini->firstLine = raw;
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        at = end + 1;

        const std::string line = Trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            const IniSection* first = IniFileSection(*ini, name);
            if (first != nullptr) ini->repeats.push_back({name, "", lineNumber, first->line});
            ini->sections.push_back({name, lineNumber, {}});
            current = &ini->sections.back();
            currentIsFirst = first == nullptr;
            continue;
        }
        if (current == nullptr) continue;  // keys before the first section are never read
        const size_t equals = line.find('=');
        IniEntry entry;
        entry.key = Trim(line.substr(0, equals));
        entry.value = equals == std::string::npos ? std::string() : StripQuotes(Trim(line.substr(equals + 1)));
        entry.valueChars = countBytes ? entry.value.size() : Utf16UnitsOfUtf8(entry.value);
        entry.line = lineNumber;
        if (currentIsFirst) {
            for (const IniEntry& earlier : current->entries) {
                if (IniNameEqual(earlier.key, entry.key)) {
                    ini->repeats.push_back({current->name, entry.key, lineNumber, earlier.line});
                    break;
                }
            }
        }
        current->entries.push_back(entry);
    }
    return true;
}

bool IniFileRead(const std::string& path, IniFile* ini, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = path + ": cannot be read";
        return false;
    }
    ini->path = path;
    std::string parseError;
    if (!IniFileParse(bytes, ini, &parseError)) {
        *error = path + ": " + parseError;
        return false;
    }
    return true;
}

const IniSection* IniFileSection(const IniFile& ini, const std::string& section) {
    for (const IniSection& candidate : ini.sections) {
        if (IniNameEqual(candidate.name, section)) return &candidate;
    }
    return nullptr;
}

const IniEntry* IniFileFind(const IniFile& ini, const std::string& section, const std::string& key) {
    const IniSection* found = IniFileSection(ini, section);
    if (found == nullptr) return nullptr;
    for (const IniEntry& entry : found->entries) {
        if (IniNameEqual(entry.key, key)) return &entry;
    }
    return nullptr;
}

std::string IniFileValue(const IniFile& ini, const std::string& section, const std::string& key) {
    const IniEntry* entry = IniFileFind(ini, section, key);
    return entry == nullptr ? std::string() : entry->value;
}
