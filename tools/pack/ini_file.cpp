/*
 * Turns the bytes of an INI file into sections and entries kept in file order, and answers lookups
 * on the result. Reading loads the file and hands its bytes to the parser, which first settles the
 * encoding and then walks the text line by line, adding entries to the section opened last.
 * Repeated sections and keys stay in the lists; they lose because the lookups scan from the front
 * and stop at the first match. The value lookup rests on the key lookup and that on the section
 * lookup, which the parser also uses to notice repeats.
 */
#include "ini_file.h"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "text_encoding.h"

namespace {

const char kPlainStart[] = "[Vantor-Init]";
// The array's size counts the closing null, so 14 - 1 leaves the 13 characters to compare.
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

// A value in a matching pair of quotes is handed out without them.
std::string StripQuotes(const std::string& value) {
    // The size test keeps a lone quote from serving as both its own opening and closing mark.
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
    // The path is saved first because the reset on the next line wipes it; everything else from an
    // earlier parse is dropped, even when this one then fails.
    const std::string path = ini->path;
    *ini = IniFile();
    ini->path = path;
    // Compares raw bytes and case, so a file with a byte-order mark in front does not count as a
    // plain start.
    ini->plainStart = bytes.compare(0, kPlainStartLength, kPlainStart) == 0;

    std::string text;
    bool countBytes = false;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        ini->encoding = IniEncoding::kUtf16Le;
        if (!TextUtf16ToUtf8(bytes, 2, false, &text, error)) return false;
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        ini->encoding = IniEncoding::kUtf16Be;
        if (!TextUtf16ToUtf8(bytes, 2, true, &text, error)) return false;
    } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 && TextIsUtf8(bytes.substr(3))) {
        ini->encoding = IniEncoding::kUtf8Bom;
        text = bytes.substr(3);
    } else {
        // Also reached by a file that has the UTF-8 mark but invalid text behind it; the mark's
        // bytes then stay in the text.
        text = bytes;
        const bool utf8 = TextIsUtf8(bytes);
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
    // The "<=" gives an empty text one blank line, so the first line is set even then.
    while (at <= text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string raw = text.substr(at, end - at);
        ++lineNumber;
        if (lineNumber == 1) ini->firstLine = raw;
        // Steps over the "\n" of a "\r\n" pair, which would otherwise count as a second line and
        // shift every later line number.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        at = end + 1;

        const std::string line = Trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close == std::string::npos) {
                ini->strays.push_back({lineNumber, current == nullptr ? std::string() : current->name, line,
                                       "opens a section header without closing it with \"]\""});
            }
            // An unclosed header still opens a section: "[Files" is noted as a stray and its name
            // becomes "Files".
            const std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            const IniSection* first = IniFileSection(*ini, name);
            // The earlier section's line is copied before the push below, which may move the
            // sections and leave this pointer dangling.
            if (first != nullptr) ini->repeats.push_back({name, "", lineNumber, first->line});
            ini->sections.push_back({name, lineNumber, {}});
            current = &ini->sections.back();
            // Keys are compared for repeats only in the first section of a name, since lookups
            // never reach a later one.
            currentIsFirst = first == nullptr;
            continue;
        }
        if (current == nullptr) {
            // Keys before the first section are never read.
            ini->strays.push_back({lineNumber, std::string(), line, "stands before the first section, where nothing is read"});
            continue;
        }
        // The first "=" splits the line, so "Args=/x=1" gives the key "Args" and the value "/x=1".
        const size_t equals = line.find('=');
        if (equals == std::string::npos || Trim(line.substr(0, equals)).empty()) {
            ini->strays.push_back({lineNumber, current->name, line,
                                   equals == std::string::npos
                                       ? "is neither a section header, a key=value pair nor a comment (which starts with \";\")"
                                       : "gives a value without a key"});
            continue;
        }
        IniEntry entry;
        entry.key = Trim(line.substr(0, equals));
        // Blanks go before quotes, so blanks inside the quotes survive as part of the value.
        entry.value = StripQuotes(Trim(line.substr(equals + 1)));
        entry.valueChars = countBytes ? entry.value.size() : TextUtf16Units(entry.value);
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

// An absent key and an empty value look the same here; IniFileFind tells them apart.
std::string IniFileValue(const IniFile& ini, const std::string& section, const std::string& key) {
    const IniEntry* entry = IniFileFind(ini, section, key);
    return entry == nullptr ? std::string() : entry->value;
}
