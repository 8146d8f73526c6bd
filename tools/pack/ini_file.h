// Reading a package's Setup.ini the way the installer's profile reader sees it.
//
// The file may be ANSI (any single-byte or UTF-8 text) or UTF-16 with a
// byte-order mark. Section and key names match without regard to ASCII case,
// blanks around names and values are dropped, and a value enclosed in a
// matching pair of double or single quotes loses them. Lines starting with
// ";" are comments. When a section name appears twice only the first one is
// read; when a key appears twice in a section only the first one is read.
// Both repeats are remembered so that the packaging tool can warn about them.
//
// Value lengths are counted in the characters the installer will hold: UTF-16
// code units. A UTF-16 file is counted unit by unit; an ANSI file that is
// valid UTF-8 is counted in the UTF-16 units of its text; any other ANSI file
// is counted one character per byte. (In a double-byte code page two bytes may
// make one character, so that count errs on the safe side.)
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class IniEncoding { kAnsi, kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be };

struct IniEntry {
    std::string key;     // as written
    std::string value;   // UTF-8 for UTF-8 and UTF-16 files, the file's bytes otherwise
    size_t valueChars;   // length as the installer holds it (see above)
    int line;            // 1-based
};

struct IniSection {
    std::string name;  // as written, without brackets
    int line;
    std::vector<IniEntry> entries;
};

// A section or a key met a second time; `key` is empty for a section.
struct IniRepeat {
    std::string section;
    std::string key;
    int line;       // where the repeat stands
    int firstLine;  // where the one that counts stands
};

// A line that is neither a section header, a key=value pair, a comment nor
// blank; the installer's reader passes over it, so what it meant is lost.
struct IniStray {
    int line;
    std::string section;  // the section it stands in; empty before the first one
    std::string text;     // the line without its blanks
    const char* reason;
};

struct IniFile {
    std::string path;
    IniEncoding encoding = IniEncoding::kAnsi;
    // The raw file starts with the 13 single-byte characters "[Vantor-Init]":
    // only then does the installer take a stored Setup.ini as plain text
    // instead of expanding it.
    bool plainStart = false;
    std::string firstLine;  // decoded, byte-order mark removed, blanks kept
    std::vector<IniSection> sections;
    std::vector<IniRepeat> repeats;
    std::vector<IniStray> strays;
};

// Reads and parses the file. Returns true, or false with a message that names
// the file in `error`.
bool IniFileRead(const std::string& path, IniFile* ini, std::string* error);

// Parses the bytes of a file. Returns true, or false with a message in
// `error` (a UTF-16 file with an odd length or broken surrogates).
bool IniFileParse(const std::string& bytes, IniFile* ini, std::string* error);

// The first section of that name (ASCII case ignored), or null.
const IniSection* IniFileSection(const IniFile& ini, const std::string& section);

// The key as the installer finds it: in the first section of that name, the
// first key of that name (ASCII case ignored). Null when absent.
const IniEntry* IniFileFind(const IniFile& ini, const std::string& section, const std::string& key);

// The value of the key, or the empty text when absent.
std::string IniFileValue(const IniFile& ini, const std::string& section, const std::string& key);

// Equal after folding ASCII letters.
bool IniNameEqual(const std::string& a, const std::string& b);
