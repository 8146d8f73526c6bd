/*
 * Builds one installer program out of a package folder, a stub program and a cabinet of the
 * folder's payload. PackBuild first runs PackCheck and goes on only when no problem was found. It
 * then hangs Setup.ini, texts, pictures, catalogues and DLLs as resources on the parsed stub, has
 * the image laid out, and streams the cabinet from a temporary file into or behind it. The order
 * is fixed at the end: layout, then the stub's parameter slots, then the header checksum, since
 * each step covers bytes the one before it sets. Check and build convert texts through the same
 * functions, so they accept the same files. Failures are collected as sentences in `problems`,
 * remarks in `notes`.
 */
#include "package_builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "cab_writer.h"
#include "config_keys.h"
#include "format/check_value.h"
#include "format/container_codec.h"
#include "format/parameter_slots.h"
#include "format/stored_password.h"
#include "ini_file.h"
#include "pe_resources.h"
#include "text_encoding.h"

// Carried as item 507 when the package has no messages.txt of its own. It passes through
// PackStoredCatalog like a package's catalogue.
extern const unsigned char kDefaultCatalogEn[];
extern const size_t kDefaultCatalogEnSize;

namespace fs = std::filesystem;

namespace {

const std::u16string kPackageResourceType = u"BINTYPE";

// Resource ids under kPackageResourceType. Some are the start of a range: 511 + n - 1 gives the
// extension DLLs 1 to 4 the ids 511 to 514, and the catalogue variants take 520 + n, which is 521
// to 525, so 520 itself is left for the 64-bit sibling.
constexpr uint16_t kItemConfiguration = 501;
constexpr uint16_t kItemCatalog = 507;
constexpr uint16_t kItemEmptyFolders = 509;
constexpr uint16_t kItemExtensionDllFirst = 511;
constexpr uint16_t kItemSibling64 = 520;
constexpr uint16_t kItemPayload = 551;

// Attributes of payload files beyond read-only, which the files' permissions give.
const char kAttributeListName[] = "attributes.txt";

// Optional package files and the [Vantor-Init] switch that asks for each to be
// stored compressed.
// How a text item is read by the installer; pictures are carried as they are.
enum class ItemForm { kPicture, kNotepadText, kAnsiText };

const struct {
    const char* fileNames[3];
    uint16_t id;
    const char* compressKey;
    ItemForm form;
} kOptionalItems[] = {
    {{"licence.txt", "license.txt", nullptr}, 502, "InstLicenseComp", ItemForm::kAnsiText},
    {{"readme.txt", nullptr, nullptr}, 503, "InstReadMeComp", ItemForm::kNotepadText},
    {{"icon.ico", nullptr, nullptr}, 504, nullptr, ItemForm::kPicture},
    {{"side.gif", "side.jpg", "side.bmp"}, 505, "InstExeBmpComp1", ItemForm::kPicture},
    {{"banner.gif", "banner.jpg", "banner.bmp"}, 506, "InstExeBmpComp2", ItemForm::kPicture},
    {{"update.txt", nullptr, nullptr}, 508, "Exist_CompReadMe", ItemForm::kNotepadText},
};

// Language variants: the folder locale/<n> (n 1 to 5) holds the variant's
// message catalogue and texts, carried as items 520 + n, 525 + n, 530 + n and
// 540 + n, each stored compressed when its [LocaleSetup] key is set.
constexpr int kLocaleVariants = 5;
// The ranges touch without overlapping: with five variants the catalogues end at 525 and the
// licences begin at 526, end at 530, and the readme files begin at 531. A sixth variant would give
// its catalogue the id 526 of the first variant's licence.
const struct {
    const char* fileName;
    uint16_t firstItem;      // the item of variant n is firstItem + n
    const char* compressKey; // "%d" is n
    PackTextReader reader;
} kLocaleItems[] = {
    {"messages.txt", 520, "Locale_Comp%d", PackTextReader::kOem},
    {"licence.txt", 525, "Locale_Lzss%d", PackTextReader::kAnsi},
    {"readme.txt", 530, "Locale_Read%d", PackTextReader::kNotepad},
    {"update.txt", 540, "Locale_Update%d", PackTextReader::kNotepad},
};

// The ANSI and OEM code pages of the systems of a variant's language, by
// the first character of its Locale_Id (the language index plus "0").
struct LanguageCodePages {
    char id;
    const char* ansi;
    const char* oem;
};
// The characters after '9' go on in ASCII order: ':' is index 10, ';' is 11 and '<' is 12. An id
// that is not in the table makes PackCheck refuse the variant.
const LanguageCodePages kLanguageCodePages[] = {
    {'1', "932", "932"}, {'2', "1252", "437"}, {'3', "936", "936"},  {'4', "950", "950"},
    {'5', "874", "874"}, {'6', "1252", "850"}, {'7', "1252", "850"}, {'8', "1252", "850"},
    {'9', "1251", "866"}, {':', "1252", "850"}, {';', "949", "949"}, {'<', "1252", "850"},
};

// `pattern` must hold exactly one "%d", as it is used as the format itself: "Locale_Read%d" with 3
// gives "Locale_Read3". A key longer than 31 characters would be cut.
std::string LocaleKey(const char* pattern, int n) {
    char key[32];
    std::snprintf(key, sizeof(key), pattern, n);
    return key;
}

// Replaces what `bytes` held. An empty file is a success with no bytes, so callers cannot take an
// empty result for a missing file.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what is still buffered, so an error such as a full disk may show only
        // now; the stream is therefore tested after the close and not before it.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            *error = "cannot write " + path;
            return false;
        }
    }
    // Set while the file still has its temporary name, so that the final name never shows up with
    // other permissions.
    chmod(temporary.c_str(), 0755);
    // The finished file appears whole or not at all.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

// Gives the path of the first name that is a regular file in `dir`, or an empty string. Links are
// followed here, which is why PackCheck tests separately that the items lie inside the package.
std::string FirstExisting(const std::string& dir, const char* const* names, size_t count) {
    for (size_t i = 0; i < count && names[i] != nullptr; ++i) {
        std::error_code ec;
        fs::path candidate = fs::path(dir) / names[i];
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
    return std::string();
}

// Offsets of the stub's parameter slots. Each must occur exactly once in the
// stub itself: the package items added later (the 64-bit sibling, the
// uninstaller copy) carry slots of their own, so the output is never searched.
struct SlotOffsets {
    // Receives the payload's check value and the installed size in MiB.
    size_t F1;
    // Receives the check value of the stored configuration and, for an appended payload, the
    // length of the program in front of it.
    size_t F2;
};

// Succeeds only when both tags are found once each; the offsets are left untouched otherwise.
bool FindStubSlots(const std::vector<uint8_t>& stub, SlotOffsets* offsets, std::string* error) {
    const uint8_t tags[2] = {kSlotF1, kSlotF2};
    size_t found[2] = {kParameterSlotNotFound, kParameterSlotNotFound};
    for (int i = 0; i < 2; ++i) {
        // The second search starts one byte behind the first hit, so a further hit means the tag
        // is ambiguous and the stub is refused. The message prints the low four bits of the tag as
        // a hex digit after "F".
        found[i] = ParameterSlotFind(stub.data(), stub.size(), tags[i]);
        if (found[i] == kParameterSlotNotFound ||
            ParameterSlotFind(stub.data(), stub.size(), tags[i], found[i] + 1) != kParameterSlotNotFound) {
            char text[96];
            std::snprintf(text, sizeof(text), "the stub has %s parameter slot F%X",
                          found[i] == kParameterSlotNotFound ? "no" : "more than one", tags[i] & 0x0F);
            *error = text;
            return false;
        }
    }
    offsets->F1 = found[0];
    offsets->F2 = found[1];
    return true;
}

// Fills value +`offset` of the slot found at `slot` in the stub; the writer
// keeps the program's own sections where they were, which this checks.
bool FillSlot(std::vector<uint8_t>* image, size_t slot, uint8_t tag, size_t offset, uint32_t value,
              std::string* error) {
    // Searching from `slot` must give `slot` back at once. Any other result means that the bytes
    // there are no longer the tagged slot, and writing would damage something else in the program.
    if (ParameterSlotFind(image->data(), image->size(), tag, slot) != slot ||
        !ParameterSlotWrite(image->data(), image->size(), slot, offset, value)) {
        *error = "the written program no longer holds the stub's parameter slots where they were";
        return false;
    }
    return true;
}

uint32_t CheckValueOf(const std::vector<uint8_t>& bytes) { return CheckValueUpdate(0, bytes.data(), bytes.size()); }

// The payload is read and written in blocks of this size, never held whole.
constexpr size_t kStreamBlock = 1 << 20;

// Writes the program file `path` as `head`, the bytes of the file `middle`,
// then `tail`; with `checksumAt` set, the header checksum over all of it
// goes to that offset of `head` (it is computed as the bytes go out). The
// finished file appears whole or not at all.
bool WriteProgramPieces(const std::string& path, std::vector<uint8_t>* head, const std::string& middle,
                        const uint8_t* tail, size_t tailSize, const size_t* checksumAt, std::string* error) {
    // Built under a temporary name beside the target, so the rename stays within one folder and
    // replaces an older output in a single step.
    const std::string temporary = path + ".part";
    PeChecksumSum sum;
    if (checksumAt != nullptr) {
        // The header checksum is defined with its own field counted as zero. The zeros go out with
        // `head` and are overwritten once the sum is known, which is why `head` is not const.
        for (int k = 0; k < 4; ++k) (*head)[*checksumAt + k] = 0;
        sum.checksumOffset = *checksumAt;
    }
    bool ok = true;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        std::ifstream in(middle, std::ios::binary);
        std::vector<char> block(kStreamBlock);
        out.write(reinterpret_cast<const char*>(head->data()), static_cast<std::streamsize>(head->size()));
        PeChecksumAdd(&sum, head->data(), head->size());
        // The last read usually comes up short and sets the end and fail flags, but gcount still
        // tells how much arrived, so that part is written before the loop test ends the loop. A
        // middle file of 2.5 MiB takes three rounds, of 1, 1 and 0.5 MiB. One of exactly 1 MiB
        // takes a second round of 0 bytes.
        while (in && out) {
            in.read(block.data(), static_cast<std::streamsize>(block.size()));
            const size_t got = static_cast<size_t>(in.gcount());
            out.write(block.data(), static_cast<std::streamsize>(got));
            PeChecksumAdd(&sum, reinterpret_cast<const uint8_t*>(block.data()), got);
        }
        // A complete copy ends with the end-of-file flag set. A middle file that could not be
        // opened, or a loop left because `out` failed, lacks it and is caught here.
        if (in.bad() || !in.eof()) ok = false;
        out.write(reinterpret_cast<const char*>(tail), static_cast<std::streamsize>(tailSize));
        // The pieces must be added in the order they are written, as the sum runs over the file
        // from its start to its end.
        PeChecksumAdd(&sum, tail, tailSize);
        if (checksumAt != nullptr) {
            const uint32_t value = PeChecksumFinish(sum);
            uint8_t bytes[4];
            for (int k = 0; k < 4; ++k) bytes[k] = static_cast<uint8_t>(value >> (8 * k));
            // Goes back into the part written from `head` and replaces four bytes, lowest byte
            // first; the length of the file does not change.
            out.seekp(static_cast<std::streamoff>(*checksumAt));
            out.write(reinterpret_cast<const char*>(bytes), 4);
        }
        out.close();
        if (!out) ok = false;
    }
    // Reached after both streams are closed, so the partial file can be removed. An existing file
    // at `path` is still the old one at this point.
    if (!ok) {
        std::remove(temporary.c_str());
        *error = "cannot write " + path;
        return false;
    }
    chmod(temporary.c_str(), 0755);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

// The password of the password file: its first line without the line end.
bool ReadPassword(const std::string& path, std::string* password, std::string* error) {
    // The result may be filled in even when this returns false, for example with a password of the
    // wrong length, so callers wipe it on both outcomes.
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes, error)) return false;
    std::string text(bytes.begin(), bytes.end());
    // The file's bytes are overwritten as soon as they are copied, and the copy below as soon as
    // the first line is taken from it.
    StoredPasswordWipe(bytes.data(), bytes.size());
    // Without a line end this is npos, and substr then takes the whole text. A file holding
    // "abcd", a line end and further lines gives "abcd". Blanks at either end of the line belong
    // to the password.
    const size_t end = text.find_first_of("\r\n");
    *password = text.substr(0, end);
    StoredPasswordWipe(&text[0], text.size());
    if (password->find('\0') != std::string::npos) {
        *error = "password file " + path + ": the password holds a zero byte";
        return false;
    }
    // The length is counted in bytes, not characters: a letter outside ASCII saved as UTF-8 counts
    // for two or more.
    if (password->size() < kPackPasswordMinBytes || password->size() > kPackPasswordMaxBytes) {
        *error = "password file " + path + ": the password has " + std::to_string(password->size()) +
                 " bytes; the installer takes 3 to 12 characters";
        return false;
    }
    return true;
}

// The stored form of `password` with a fresh random salt.
bool MakeStoredPassword(const std::string& password, std::string* stored, std::string* error) {
    uint8_t salt[kStoredPasswordSaltBytes];
    // A fresh salt is drawn for each call, so two builds of the same package with the same
    // password are not expected to match byte for byte. A short read counts as failure, so no salt
    // is used half filled.
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (!random.read(reinterpret_cast<char*>(salt), sizeof(salt))) {
        *error = "no random salt: /dev/urandom cannot be read";
        return false;
    }
    char text[kStoredPasswordTextChars];
    const size_t length = StoredPasswordMake(reinterpret_cast<const uint8_t*>(password.data()), password.size(), salt,
                                             sizeof(salt), kStoredPasswordIterations, text, sizeof(text));
    // A length of 0 is how StoredPasswordMake reports failure. The text is taken by its length
    // below and not by a closing zero.
    if (length == 0) {
        *error = "the stored password could not be made";
        return false;
    }
    stored->assign(text, length);
    return true;
}

// Removes blanks and tabs at both ends but no line ends, which callers must take off first. For "
// a b" with a tab behind it, first is 1 and last is 3, so 3 - 1 + 1 = 3 characters remain: "a b".
std::string TrimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads a text item and converts it as the installer reads it. An item
// that is absent gives true and no bytes.
bool ReadCarriedText(const std::string& path, PackTextReader reader, const std::string& codePage,
                     std::vector<uint8_t>* out, std::string* error) {
    // A file that cannot be opened gives false with the message of ReadWholeFile, so the callers
    // look for the file before they come here.
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes, error)) return false;
    return PackCarriedText(bytes, reader, codePage, path, out, error);
}

// Pictures have no reader and would come out as kNotepad; both callers sort them out before
// asking.
PackTextReader ReaderOf(ItemForm form) { return form == ItemForm::kAnsiText ? PackTextReader::kAnsi : PackTextReader::kNotepad; }

// Setup.ini as the installer is given it: with the stored password when one
// is given, and as UTF-16 with its mark when the file holds Unicode text
// (`unicode` is then set, and the caller must store it compressed, since the
// installer takes a plain Setup.ini only when it starts with single-byte text).
bool CarriedConfig(const std::vector<uint8_t>& file, const IniFile& ini, const std::string& stored,
                   std::vector<uint8_t>* out, bool* unicode, std::string* error) {
    *unicode = ini.encoding != IniEncoding::kAnsi;
    // The steps run in this order: to UTF-8, then the password entry, then to UTF-16.
    // PackSetInitValue works on single-byte text and refuses UTF-16, so the entry must be set
    // between the two conversions.
    std::string text(file.begin(), file.end());
    if (*unicode) {
        std::string utf8;
        if (!TextFileToUtf8(text, &utf8, error)) {
            *error = "Setup.ini: " + *error;
            return false;
        }
        text = utf8;
    }
    // An empty `stored` means that no password file was given; an InstFileData entry already in
    // Setup.ini is then carried unchanged.
    if (!stored.empty()) {
        std::string edited;
        if (!PackSetInitValue(text, "InstFileData", stored, &edited, error)) return false;
        text = edited;
    }
    if (*unicode) text = TextUtf8ToUtf16Le(text);
    out->assign(text.begin(), text.end());
    return true;
}

}  // namespace

// Text that needs no conversion is carried byte for byte. Unicode text becomes UTF-16 for the
// Notepad reader, and single-byte text in `codePage` for the other two.
bool PackCarriedText(const std::vector<uint8_t>& bytes, PackTextReader reader, const std::string& codePage,
                     const std::string& name, std::vector<uint8_t>* out, std::string* error) {
    const std::string text(bytes.begin(), bytes.end());
    // UTF-16 is recognised by its mark alone, in either byte order; such a file without a mark is
    // not seen as Unicode here.
    const bool utf16 = text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'));
    // Pure ASCII reads the same in the code pages concerned and is left alone. Bytes beyond ASCII
    // count as UTF-8 only when the whole text is valid UTF-8, so a file already saved in a code
    // page normally fails the test and passes unchanged. A UTF-8 mark makes even an ASCII text
    // Unicode, since the mark must not reach the installer as text.
    const bool unicode = utf16 || (TextBeyondAscii(text) && TextIsUtf8(text)) ||
                         (text.compare(0, 3, "\xEF\xBB\xBF") == 0 && TextIsUtf8(text.substr(3)));
    if (!unicode) {
        *out = bytes;
        return true;
    }
    std::string utf8;
    if (!TextFileToUtf8(text, &utf8, error)) {
        *error = name + ": " + *error;
        return false;
    }
    if (reader == PackTextReader::kNotepad) {
        const std::string wide = TextUtf8ToUtf16Le(utf8);
        out->assign(wide.begin(), wide.end());
        return true;
    }
    const bool ansi = reader == PackTextReader::kAnsi;
    // The code page cannot be derived from the text, so the user has to name it. Language variants
    // do not get here with an empty one, as theirs comes from kLanguageCodePages.
    if (codePage.empty()) {
        *error = name + ": Unicode text (UTF-8 or UTF-16); the installer reads this text in the " +
                 std::string(ansi ? "ANSI" : "OEM") + " code page of the target system: name that code page with " +
                 (ansi ? "--ansi-codepage (1252 Western European" : "--oem-codepage (850 Western European") +
                 ", 1250 Central European, 932 Japanese, ...) or save the file in it";
        return false;
    }
    std::string converted;
    if (!TextUtf8ToCodePage(utf8, codePage, &converted, error)) {
        *error = name + ": " + *error;
        return false;
    }
    out->assign(converted.begin(), converted.end());
    return true;
}

// Sets `key` in the [Vantor-Init] section and leaves the other lines byte for byte as they were.
// `config` must be single-byte text or UTF-8.
bool PackSetInitValue(const std::string& config, const std::string& key, const std::string& value, std::string* out,
                      std::string* error) {
    if (config.size() >= 2 && ((config[0] == '\xFF' && config[1] == '\xFE') || (config[0] == '\xFE' && config[1] == '\xFF'))) {
        *error = "Setup.ini: a UTF-16 file cannot take the stored password; save it as ANSI or UTF-8";
        return false;
    }
    // One CR LF anywhere in the file is enough to give the new line that ending.
    const std::string lineEnd = config.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    // Lines with their ends, so that everything else stays byte for byte.
    std::vector<std::string> lines;
    // Each piece keeps its line end, and only the last may lack one, so joining the pieces gives
    // the input back. No piece is empty, which the calls of back() below rely on. An empty file
    // gives no pieces and ends in the error about the missing section.
    for (size_t at = 0; at < config.size();) {
        size_t end = config.find('\n', at);
        end = end == std::string::npos ? config.size() : end + 1;
        lines.push_back(config.substr(at, end - at));
        at = end;
    }
    auto content = [](const std::string& line) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return TrimBlanks(text);
    };
    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string text = content(lines[i]);
        // A UTF-8 mark stands in front of the first line and would otherwise keep a section header
        // there from being recognised. Only the copy is trimmed; the mark stays in the output.
        if (i == 0 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text = TrimBlanks(text.substr(3));
        // More than two characters are required, so "[]" is passed over. Blanks inside the
        // brackets are ignored: "[ Vantor-Init ]" matches.
        if (text.size() > 2 && text.front() == '[' && text.back() == ']' &&
            IniNameEqual(TrimBlanks(text.substr(1, text.size() - 2)), "Vantor-Init")) {
            header = i;
            break;
        }
    }
    if (header == lines.size()) {
        *error = "Setup.ini: no [Vantor-Init] section for the stored password";
        return false;
    }
    const std::string newLine = key + "=" + value;
    // The section runs to the next line that begins with "[", or to the end of the file. An entry
    // of the same name in another section is therefore not touched.
    size_t sectionEnd = header + 1;
    while (sectionEnd < lines.size() && content(lines[sectionEnd]).compare(0, 1, "[") != 0) ++sectionEnd;
    bool replaced = false;
    // Stops at the first entry with this name; later duplicates in the section stay as they are.
    for (size_t at = header + 1; at < sectionEnd && !replaced; ++at) {
        const std::string text = content(lines[at]);
        const size_t equals = text.find('=');
        if (text.empty() || text.front() == ';' || equals == std::string::npos) continue;
        if (IniNameEqual(TrimBlanks(text.substr(0, equals)), key)) {
            // A last line without a line end is replaced by one without, so the end of the file
            // keeps its form.
            const bool ended = lines[at].back() == '\n';
            lines[at] = newLine + (ended ? lineEnd : std::string());
            replaced = true;
        }
    }
    if (!replaced) {
        // Happens when the header is the last line of the file and has no line end; without this
        // the new entry would be glued to the header.
        if (lines[header].back() != '\n') lines[header] += lineEnd;
        // Placed directly below the header, where it comes before the other entries and is certain
        // to lie in the right section.
        lines.insert(lines.begin() + static_cast<long>(header) + 1, newLine + lineEnd);
    }
    out->clear();
    for (const std::string& line : lines) *out += line;
    return true;
}

// Checks with the remaining options at their defaults and passes no list for warnings.
std::vector<std::string> PackCheck(const std::string& packageDir, const std::string& passwordFile) {
    PackOptions options;
    options.PackageDir = packageDir;
    options.PasswordFile = passwordFile;
    return PackCheck(options);
}

// Without the folder or a readable Setup.ini nothing else can be judged, so those two return at
// once. After that the check goes on past each problem, so that one run reports as many as
// possible.
std::vector<std::string> PackCheck(const PackOptions& options, std::vector<std::string>* warnings) {
    const std::string& packageDir = options.PackageDir;
    const std::string& passwordFile = options.PasswordFile;
    std::vector<std::string> problems;
    std::vector<std::string> surprises;
    std::error_code ec;
    if (!fs::is_directory(packageDir, ec)) {
        problems.push_back(packageDir + ": not a package folder");
        return problems;
    }
    IniFile ini;
    std::string error;
    const std::string iniPath = (fs::path(packageDir) / "Setup.ini").string();
    if (!IniFileRead(iniPath, &ini, &error)) {
        problems.push_back(error);
        return problems;
    }
    problems = ConfigCheck(ini, packageDir, !passwordFile.empty(), &surprises);
    if (!passwordFile.empty()) {
        // Read only to see whether the build would accept it, then wiped again.
        std::string password;
        if (!ReadPassword(passwordFile, &password, &error)) problems.push_back(error);
        StoredPasswordWipe(&password[0], password.size());
    }
    const fs::path files = fs::path(packageDir) / "files";
    if (!fs::is_directory(files, ec)) {
        problems.push_back(files.string() + ": the payload folder is missing");
    } else {
        std::vector<CabEntry> entries;
        const fs::path attributes = fs::path(packageDir) / kAttributeListName;
        // The null stands for the list of empty folders, which only the build needs.
        if (!CabListFolder(files.string(), packageDir, &entries, nullptr, &error) ||
            (fs::exists(attributes, ec) && !CabApplyAttributeList(attributes.string(), &entries, &error))) {
            problems.push_back(error);
        }
    }
    // Receives converted texts that are thrown away; the check only wants to know whether the
    // conversion works.
    std::vector<uint8_t> carried;
    // Every item the tool carries must be the package's own, not a link out of it.
    std::vector<std::string> items = {iniPath, (fs::path(packageDir) / "messages.txt").string(),
                                      (fs::path(packageDir) / kAttributeListName).string()};
    // Lists every possible name, not just the one FirstExisting would choose. Names that do not
    // exist are dropped further down.
    for (const auto& item : kOptionalItems) {
        for (const char* name : item.fileNames) {
            if (name != nullptr) items.push_back((fs::path(packageDir) / name).string());
        }
    }
    for (int n = 1; n <= 4; ++n) {
        char key[32];
        std::snprintf(key, sizeof(key), "InstallExtDllName%02d", n);
        const std::string name = IniFileValue(ini, "Vantor-Opt-Call", key);
        if (!name.empty()) items.push_back((fs::path(packageDir) / "ext" / name).string());
    }
    for (int n = 1; n <= kLocaleVariants; ++n) {
        const fs::path variant = fs::path(packageDir) / "locale" / std::to_string(n);
        if (!fs::is_directory(variant, ec)) continue;
        const std::string id = IniFileValue(ini, "LocaleSetup", LocaleKey("Locale_Id%d", n));
        const LanguageCodePages* pages = nullptr;
        for (const LanguageCodePages& entry : kLanguageCodePages) {
            // Only the first character of Locale_Id selects the language; an empty value selects
            // none.
            if (!id.empty() && id[0] == entry.id) pages = &entry;
        }
        if (pages == nullptr) {
            // The build skips such a variant without a word, so this is the place where the user
            // learns of it.
            problems.push_back(variant.string() + ": Setup.ini [LocaleSetup] " + LocaleKey("Locale_Id%d", n) +
                               " does not name the language of this variant");
            continue;
        }
        for (const auto& item : kLocaleItems) {
            const fs::path path = variant / item.fileName;
            if (!fs::is_regular_file(path, ec)) continue;
            items.push_back(path.string());
            // A variant takes its code pages from the table and not from the options, which
            // describe the main language only.
            const std::string codePage = item.reader == PackTextReader::kOem ? pages->oem : pages->ansi;
            if (!ReadCarriedText(path.string(), item.reader, codePage, &carried, &error)) problems.push_back(error);
        }
    }
    for (const std::string& item : items) {
        // The status of the link itself is asked for, not that of its target, so a link pointing
        // nowhere still goes on to the test below.
        if (fs::symlink_status(item, ec).type() == fs::file_type::not_found) continue;
        if (!CabPathInside(packageDir, item, &error)) problems.push_back(error);
    }
    // Texts the installer could not read as written.
    for (const auto& item : kOptionalItems) {
        if (item.form == ItemForm::kPicture) continue;
        const std::string path = FirstExisting(packageDir, item.fileNames, 3);
        if (!path.empty() && !ReadCarriedText(path, ReaderOf(item.form), options.AnsiCodePage, &carried, &error)) {
            problems.push_back(error);
        }
    }
    const fs::path catalogPath = fs::path(packageDir) / "messages.txt";
    if (fs::is_regular_file(catalogPath, ec)) {
        std::vector<uint8_t> stored;
        // PackStoredCatalog can fail only above kContainerTextMaxBytes, so the encoder is spared
        // for smaller catalogues.
        if (!ReadCarriedText(catalogPath.string(), PackTextReader::kOem, options.OemCodePage, &carried, &error) ||
            (carried.size() > kContainerTextMaxBytes &&
             !PackStoredCatalog(carried, catalogPath.string(), &stored, &error))) {
            problems.push_back(error);
        }
    }
    // Warnings are either turned into problems, which stop a build, or handed to the caller;
    // without a list to take them they are dropped.
    if (options.WarningsAreErrors) {
        problems.insert(problems.end(), surprises.begin(), surprises.end());
    } else if (warnings != nullptr) {
        warnings->insert(warnings->end(), surprises.begin(), surprises.end());
    }
    return problems;
}

bool PackStoredCatalog(const std::vector<uint8_t>& text, const std::string& name, std::vector<uint8_t>* stored,
                       std::string* error) {
    // Tells whether the installer would mistake the plain text for a compressed one. Such a text
    // has to be stored compressed, whatever its size gains.
    const bool readsAsContainer = ContainerIsCompressedText(text.data(), text.size());
    // Above this size compression is not available, so the text goes in plain, or is refused if it
    // could be mistaken.
    if (text.size() > kContainerTextMaxBytes) {
        if (readsAsContainer) {
            *error = name + ": the catalogue's fourth byte is zero and it ends with the bytes 21 0B F0 FE, so the "
                     "installer would take it for a compressed one; at " + std::to_string(text.size()) +
                     " bytes it is too large to be stored compressed (at most " +
                     std::to_string(kContainerTextMaxBytes) + ")";
            return false;
        }
        *stored = text;
        return true;
    }
    std::vector<uint8_t> container = ContainerEncode(text.data(), text.size(), true);
    // The smaller form wins, and a tie keeps the plain text. A text that could be mistaken takes
    // the container even when that is larger.
    if (readsAsContainer || container.size() < text.size()) {
        *stored = std::move(container);
    } else {
        *stored = text;
    }
    return true;
}

bool PackUsesSibling(const std::string& packageDir) {
    IniFile ini;
    std::string error;
    // A result of 0 means that the first character is 2, 3 or 4: "3" gives true, "13" gives
    // position 1 and so false, and an empty value gives npos. A Setup.ini that cannot be read also
    // gives false.
    return IniFileRead((fs::path(packageDir) / "Setup.ini").string(), &ini, &error) &&
           IniFileValue(ini, "Vantor-Init", "Install3284Type").find_first_of("234") == 0;
}

bool PackBuild(const PackOptions& options, std::vector<std::string>* problems, std::vector<std::string>* notes) {
    *problems = PackCheck(options, notes);
    std::error_code ec;
    // Made absolute first, because a bare name such as setup.exe has an empty parent path that
    // would not test as a folder.
    const fs::path outputFolder = fs::absolute(options.OutputPath, ec).parent_path();
    if (!fs::is_directory(outputFolder, ec)) {
        problems->push_back("output folder " + outputFolder.string() + " does not exist");
    } else if (fs::is_directory(options.OutputPath, ec)) {
        problems->push_back("output " + options.OutputPath + " is a folder; name the installer file to write");
    }
    // Nothing has been written up to here, so a refused package leaves no file behind.
    if (!problems->empty()) return false;

    std::string error;
    const fs::path dir(options.PackageDir);
    IniFile ini;
    IniFileRead((dir / "Setup.ini").string(), &ini, &error);
    // The installer reads the payload from behind the program exactly when
    // InstSizeCompact is on, so the key decides the form.
    const bool appended = !IniFileValue(ini, "Vantor-Init", "InstSizeCompact").empty();
    if (options.Appended && !appended) {
        problems->push_back((dir / "Setup.ini").string() + ": [Vantor-Init] InstSizeCompact: must be set for --appended "
                            "(the installer looks for the payload behind the program only then)");
        return false;
    }
    if (appended && !options.Appended) notes->push_back("InstSizeCompact is set: the payload is appended");
    std::vector<uint8_t> stub;
    PeImage image;
    SlotOffsets slots;
    if (!ReadWholeFile(options.StubPath, &stub, &error) || !PeParse(stub, &image, &error)) {
        problems->push_back("stub " + options.StubPath + ": " + error);
        return false;
    }
    if (!FindStubSlots(stub, &slots, &error)) {
        problems->push_back("stub " + options.StubPath + ": " + error);
        return false;
    }

    // Configuration, as stored: the installer recognises a plain file by its
    // first line and expands anything else.
    std::vector<uint8_t> file, config;
    // Stays empty without a password file, which CarriedConfig takes as the sign to leave
    // InstFileData alone.
    std::string stored;
    bool unicode = false;
    if (!ReadWholeFile((dir / "Setup.ini").string(), &file, &error)) {
        problems->push_back(error);
        return false;
    }
    if (!options.PasswordFile.empty()) {
        std::string password;
        // The second call runs only when the password could be read. The wipe below stands before
        // the test of the result, so it covers failure too.
        bool made = ReadPassword(options.PasswordFile, &password, &error) && MakeStoredPassword(password, &stored, &error);
        StoredPasswordWipe(&password[0], password.size());
        if (!made) {
            problems->push_back(error);
            return false;
        }
        if (!IniFileValue(ini, "Vantor-Init", "InstFileData").empty()) {
            notes->push_back("InstFileData of Setup.ini is replaced by the password of " + options.PasswordFile);
        }
    }
    if (!CarriedConfig(file, ini, stored, &config, &unicode, &error)) {
        problems->push_back(error);
        return false;
    }
    if (unicode && !options.CompressConfig) {
        notes->push_back("Setup.ini holds Unicode text: it is carried as UTF-16 and stored compressed");
    }
    if (options.CompressConfig || unicode) config = ContainerEncode(config.data(), config.size(), true);
    // Taken over the configuration as stored, so it has to come after the password entry, the
    // conversion and the compression. It goes into slot F2 once the program is laid out.
    const uint32_t configCheck = CheckValueOf(config);
    PeSetResource(&image, kPackageResourceType, kItemConfiguration, config);

    for (const auto& item : kOptionalItems) {
        std::string path = FirstExisting(options.PackageDir, item.fileNames, 3);
        if (path.empty()) continue;
        std::vector<uint8_t> bytes;
        const bool read = item.form == ItemForm::kPicture
                              ? ReadWholeFile(path, &bytes, &error)
                              : ReadCarriedText(path, ReaderOf(item.form), options.AnsiCodePage, &bytes, &error);
        if (!read) {
            problems->push_back(error);
            return false;
        }
        // What counts is that the key has a value, not what the value says. Compression comes
        // after the conversion, so the container holds the text in the form its reader expects.
        if (item.compressKey != nullptr && !IniFileValue(ini, "Vantor-Init", item.compressKey).empty()) {
            bytes = ContainerEncode(bytes.data(), bytes.size(), true);
        }
        PeSetResource(&image, kPackageResourceType, item.id, bytes);
    }

    std::vector<uint8_t> catalog;
    const fs::path catalogPath = dir / "messages.txt";
    if (fs::is_regular_file(catalogPath)) {
        if (!ReadCarriedText(catalogPath.string(), PackTextReader::kOem, options.OemCodePage, &catalog, &error)) {
            problems->push_back(error);
            return false;
        }
    } else {
        catalog.assign(kDefaultCatalogEn, kDefaultCatalogEn + kDefaultCatalogEnSize);
    }
    std::vector<uint8_t> storedCatalog;
    // The default catalogue takes this path too, so it is also stored in the smaller of the two
    // forms.
    if (!PackStoredCatalog(catalog, catalogPath.string(), &storedCatalog, &error)) {
        problems->push_back(error);
        return false;
    }
    PeSetResource(&image, kPackageResourceType, kItemCatalog, storedCatalog);

    for (int n = 1; n <= 4; ++n) {
        char key[32];
        std::snprintf(key, sizeof(key), "InstallExtDllName%02d", n);
        std::string name = IniFileValue(ini, "Vantor-Opt-Call", key);
        if (name.empty()) continue;
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile((dir / "ext" / name).string(), &bytes, &error)) {
            problems->push_back("Setup.ini [Vantor-Opt-Call] " + std::string(key) + ": " + error);
            return false;
        }
        // DLL 3, for example, gets 511 + 3 - 1 = 513. A name left empty leaves a gap and does not
        // move the later ones up.
        PeSetResource(&image, kPackageResourceType, static_cast<uint16_t>(kItemExtensionDllFirst + n - 1), bytes);
    }

    for (int n = 1; n <= kLocaleVariants; ++n) {
        const fs::path variant = dir / "locale" / std::to_string(n);
        std::error_code variantError;
        if (!fs::is_directory(variant, variantError)) continue;
        const std::string id = IniFileValue(ini, "LocaleSetup", LocaleKey("Locale_Id%d", n));
        const LanguageCodePages* pages = nullptr;
        for (const LanguageCodePages& entry : kLanguageCodePages) {
            if (!id.empty() && id[0] == entry.id) pages = &entry;
        }
        if (pages == nullptr) continue;  // refused by the check
        for (const auto& item : kLocaleItems) {
            const fs::path path = variant / item.fileName;
            if (!fs::is_regular_file(path, variantError)) continue;
            std::vector<uint8_t> bytes;
            const std::string codePage = item.reader == PackTextReader::kOem ? pages->oem : pages->ansi;
            if (!ReadCarriedText(path.string(), item.reader, codePage, &bytes, &error)) {
                problems->push_back(error);
                return false;
            }
            if (!IniFileValue(ini, "LocaleSetup", LocaleKey(item.compressKey, n)).empty()) {
                bytes = ContainerEncode(bytes.data(), bytes.size(), true);
            }
            // The readme.txt of variant 3 becomes item 530 + 3 = 533, and its compression key is
            // Locale_Read3.
            PeSetResource(&image, kPackageResourceType, static_cast<uint16_t>(item.firstItem + n), bytes);
        }
    }

    if (!options.Stub64Path.empty()) {
        std::vector<uint8_t> sibling;
        PeImage siblingImage;
        // Parsed only to make sure that it is a 64-bit program; what is carried is the file's own
        // bytes, unchanged.
        if (!ReadWholeFile(options.Stub64Path, &sibling, &error) || !PeParse(sibling, &siblingImage, &error) ||
            !siblingImage.is64) {
            problems->push_back("64-bit stub " + options.Stub64Path + ": " + (error.empty() ? "not a 64-bit program" : error));
            return false;
        }
        PeSetResource(&image, kPackageResourceType, kItemSibling64, sibling);
    }

    // The payload cabinet, built beside the output and removed afterwards.
    std::vector<CabEntry> entries;
    std::vector<std::string> emptyFolders;
    if (!CabListFolder((dir / "files").string(), options.PackageDir, &entries, &emptyFolders, &error) ||
        (fs::exists(dir / kAttributeListName, ec) &&
         !CabApplyAttributeList((dir / kAttributeListName).string(), &entries, &error))) {
        problems->push_back(error);
        return false;
    }
    // A cabinet holds files only: the empty folders travel as a list.
    if (!emptyFolders.empty()) {
        // One folder to a line, each line ended by CR LF, the last one included.
        std::string list;
        for (const std::string& folder : emptyFolders) {
            list += folder + "\r\n";
            notes->push_back("files/" + folder + ": an empty folder, carried in the folder list (item 509)");
        }
        // File names on the build system may be any bytes, and only valid UTF-8 can be turned into
        // the UTF-16 list.
        if (!TextIsUtf8(list)) {
            problems->push_back("files/: the names of the empty folders are not UTF-8 text");
            return false;
        }
        const std::string wide = TextUtf8ToUtf16Le(list);
        PeSetResource(&image, kPackageResourceType, kItemEmptyFolders, std::vector<uint8_t>(wide.begin(), wide.end()));
    }
    // The cabinet is streamed from its file into the program: the tool holds
    // a block of it at a time, however large the payload.
    const std::string cabPath = options.OutputPath + ".cab.part";
    CabWritten cabinet;
    if (!CabWrite(entries, cabPath, &cabinet, &error)) {
        problems->push_back("payload: " + error);
        return false;
    }
    const uint64_t installBytes = cabinet.FileBytes;
    const uint64_t payloadSize = cabinet.Size;
    const uint32_t payloadCheck = cabinet.CheckValue;
    // Deletes the temporary cabinet on every return from here on, successful or not. It holds a
    // reference, so `cabPath` must be declared before it and thus outlive it.
    struct CabinetRemover {
        const std::string& path;
        ~CabinetRemover() { std::remove(path.c_str()); }
    } remover{cabPath};
    // The limit is 2^31 - 1 bytes. It also ensures that the size fits the 32-bit length word
    // written in the appended form.
    if (payloadSize > 0x7FFFFFFFu) {
        problems->push_back("payload: larger than 2 GiB");
        return false;
    }
    // Rounded up to whole MiB: 0 bytes give 0, 1 byte gives 1, and 1048577 bytes give 2.
    const uint32_t installMiB = static_cast<uint32_t>((installBytes + (1u << 20) - 1) >> 20);
    // Only the size is handed over here. PeWrite lays the program out around a gap of that size
    // and reports in `streamed` where it lies.
    if (!appended) PeSetStreamedResource(&image, kPackageResourceType, kItemPayload, payloadSize);

    std::vector<uint8_t> output;
    std::vector<std::string> warnings;
    PeStreamedBlock streamed;
    PeWriteOptions writeOptions;
    writeOptions.streamed = &streamed;
    if (!PeWrite(image, &output, &error, &warnings, writeOptions)) {
        problems->push_back("writing the program: " + error);
        return false;
    }
    notes->insert(notes->end(), warnings.begin(), warnings.end());
    // The slots lie in the stub's own sections, before the resources.
    const size_t headEnd = streamed.present ? static_cast<size_t>(streamed.offset) : output.size();
    std::vector<uint8_t> tail;
    if (streamed.present) {
        tail.assign(output.begin() + static_cast<std::ptrdiff_t>(headEnd), output.end());
        output.resize(headEnd);
    }

    // The slots must be filled before any checksum is taken, as they are part of the bytes it
    // covers. In the appended form F2 also gets the program's length: with a program of 300000
    // bytes the length word stands at offset 300000 and the cabinet starts at 300004.
    if (!FillSlot(&output, slots.F1, kSlotF1, kSlotValue8, payloadCheck, &error) ||
        !FillSlot(&output, slots.F1, kSlotF1, kSlotValue12, installMiB, &error) ||
        !FillSlot(&output, slots.F2, kSlotF2, kSlotValue8, configCheck, &error) ||
        (appended &&
         !FillSlot(&output, slots.F2, kSlotF2, kSlotValue12, static_cast<uint32_t>(output.size()), &error))) {
        problems->push_back(error);
        return false;
    }
    size_t checksumAt = 0;
    // Asked of the head alone, which holds the program's headers; only the streamed form below
    // uses the offset.
    if (!PeChecksumOffset(output, &checksumAt, &error)) {
        problems->push_back(error);
        return false;
    }
    bool written = false;
    if (appended) {
        // The checksum covers the program; the length word and the payload
        // follow after its last byte.
        if (!PeUpdateChecksum(&output, &error)) {
            problems->push_back(error);
            return false;
        }
        // Added after the slot and the checksum are set, since both describe the program without
        // this word. It is stored lowest byte first.
        const uint32_t length = static_cast<uint32_t>(payloadSize);
        for (int k = 0; k < 4; ++k) output.push_back(static_cast<uint8_t>(length >> (8 * k)));
        // The null for the checksum offset keeps the writer from changing the header, whose
        // checksum is already final.
        written = WriteProgramPieces(options.OutputPath, &output, cabPath, nullptr, 0, nullptr, &error);
    } else if (streamed.present) {
        // Here the payload lies inside the program and counts towards its checksum, which can
        // therefore be known only after the cabinet and the tail have gone by.
        written = WriteProgramPieces(options.OutputPath, &output, cabPath, tail.data(), tail.size(), &checksumAt,
                                     &error);
    } else {
        // An empty payload: nothing to stream.
        written = PeUpdateChecksum(&output, &error) && WriteWholeFile(options.OutputPath, output, &error);
    }
    if (!written) {
        problems->push_back(error);
        return false;
    }
    return true;
}
