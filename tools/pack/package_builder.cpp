#include "package_builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "cab_writer.h"
#include "format/check_value.h"
#include "config_keys.h"
#include "format/container_codec.h"
#include "ini_file.h"
#include "format/parameter_slots.h"
#include "pe_resources.h"
#include "format/stored_password.h"

extern const unsigned char kDefaultCatalogEn[];
extern const size_t kDefaultCatalogEnSize;

namespace fs = std::filesystem;

namespace {

const std::u16string kPackageResourceType = u"BINTYPE";

constexpr uint16_t kItemConfiguration = 501;
constexpr uint16_t kItemCatalog = 507;
constexpr uint16_t kItemExtensionDllFirst = 511;
constexpr uint16_t kItemSibling64 = 520;
constexpr uint16_t kItemPayload = 551;

// The uninstaller stub travels in the payload when the installer cannot copy
// itself without its package (the payload is a resource, not appended).
const char kUninstallerStubName[] = "uninstAbYzk32.exe";

// Optional package files and the [Vantor-Init] switch that asks for each to be
// stored compressed.
struct OptionalItem {
    const char* fileNames[3];
    uint16_t id;
    const char* compressKey;
};

const OptionalItem kOptionalItems[] = {
    {{"licence.txt", "license.txt", nullptr}, 502, "InstLicenseComp"},
    {{"readme.txt", nullptr, nullptr}, 503, "InstReadMeComp"},
    {{"icon.ico", nullptr, nullptr}, 504, nullptr},
    {{"side.gif", "side.jpg", "side.bmp"}, 505, "InstExeBmpComp1"},
    {{"banner.gif", "banner.jpg", "banner.bmp"}, 506, "InstExeBmpComp2"},
    {{"update.txt", nullptr, nullptr}, 508, "Exist_CompReadMe"},
};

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
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            *error = "cannot write " + path;
            return false;
        }
    }
    chmod(temporary.c_str(), 0755);
    // The finished file appears whole or not at all.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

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
    size_t F1;
    size_t F2;
};

bool FindStubSlots(const std::vector<uint8_t>& stub, SlotOffsets* offsets, std::string* error) {
    const uint8_t tags[2] = {kSlotF1, kSlotF2};
    size_t found[2] = {kParameterSlotNotFound, kParameterSlotNotFound};
    for (int i = 0; i < 2; ++i) {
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
    if (ParameterSlotFind(image->data(), image->size(), tag, slot) != slot ||
        !ParameterSlotWrite(image->data(), image->size(), slot, offset, value)) {
        *error = "the written program no longer holds the stub's parameter slots where they were";
        return false;
    }
    return true;
}

uint32_t CheckValueOf(const std::vector<uint8_t>& bytes) { return CheckValueUpdate(0, bytes.data(), bytes.size()); }

// The password of the password file: its first line without the line end.
bool ReadPassword(const std::string& path, std::string* password, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes, error)) return false;
    std::string text(bytes.begin(), bytes.end());
    StoredPasswordWipe(bytes.data(), bytes.size());
    const size_t end = text.find_first_of("\r\n");
    *password = text.substr(0, end);
    StoredPasswordWipe(&text[0], text.size());
    if (password->find('\0') != std::string::npos) {
        *error = "password file " + path + ": the password holds a zero byte";
        return false;
    }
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
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (!random.read(reinterpret_cast<char*>(salt), sizeof(salt))) {
        *error = "no random salt: /dev/urandom cannot be read";
        return false;
    }
    char text[kStoredPasswordTextChars];
    const size_t length = StoredPasswordMake(reinterpret_cast<const uint8_t*>(password.data()), password.size(), salt,
                                             sizeof(salt), kStoredPasswordIterations, text, sizeof(text));
    if (length == 0) {
        *error = "the stored password could not be made";
        return false;
    }
    stored->assign(text, length);
    return true;
}

std::string TrimBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool PackSetInitValue(const std::string& config, const std::string& key, const std::string& value, std::string* out,
                      std::string* error) {
    if (config.size() >= 2 && ((config[0] == '\xFF' && config[1] == '\xFE') || (config[0] == '\xFE' && config[1] == '\xFF'))) {
        *error = "Setup.ini: a UTF-16 file cannot take the stored password; save it as ANSI or UTF-8";
        return false;
    }
    const std::string lineEnd = config.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    // Lines with their ends, so that everything else stays byte for byte.
    std::vector<std::string> lines;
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
        if (i == 0 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text = TrimBlanks(text.substr(3));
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
    size_t sectionEnd = header + 1;
    while (sectionEnd < lines.size() && content(lines[sectionEnd]).compare(0, 1, "[") != 0) ++sectionEnd;
    bool replaced = false;
    for (size_t at = header + 1; at < sectionEnd && !replaced; ++at) {
        const std::string text = content(lines[at]);
        const size_t equals = text.find('=');
        if (text.empty() || text.front() == ';' || equals == std::string::npos) continue;
        if (IniNameEqual(TrimBlanks(text.substr(0, equals)), key)) {
            const bool ended = lines[at].back() == '\n';
            lines[at] = newLine + (ended ? lineEnd : std::string());
            replaced = true;
        }
    }
    if (!replaced) {
        if (lines[header].back() != '\n') lines[header] += lineEnd;
        lines.insert(lines.begin() + static_cast<long>(header) + 1, newLine + lineEnd);
    }
    out->clear();
    for (const std::string& line : lines) *out += line;
    return true;
}

std::vector<std::string> PackCheck(const std::string& packageDir, const std::string& passwordFile,
                                   std::vector<std::string>* warnings) {
    std::vector<std::string> problems;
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
    problems = ConfigCheck(ini, packageDir, !passwordFile.empty());
    if (warnings != nullptr) *warnings = ConfigWarnings(ini);
    if (!passwordFile.empty()) {
        std::string password;
        if (!ReadPassword(passwordFile, &password, &error)) problems.push_back(error);
        StoredPasswordWipe(&password[0], password.size());
    }
    if (!fs::is_directory(fs::path(packageDir) / "files", ec)) {
        problems.push_back((fs::path(packageDir) / "files").string() + ": the payload folder is missing");
    }
    return problems;
}

bool PackBuild(const PackOptions& options, std::vector<std::string>* problems, std::vector<std::string>* notes) {
    *problems = PackCheck(options.PackageDir, options.PasswordFile, notes);
    if (!problems->empty()) return false;

    std::string error;
    const fs::path dir(options.PackageDir);
    IniFile ini;
    IniFileRead((dir / "Setup.ini").string(), &ini, &error);
    // The installer reads the payload from behind the program exactly when
    // InstSizeCompact is on, so the key decides the form.
    const bool appended = !IniFileValue(ini, "Vantor-Init", "InstSizeCompact").empty();
    if (options.Appended && !appended) {
        problems->push_back("Setup.ini [Vantor-Init] InstSizeCompact: must be set for --appended "
                            "(the installer looks for the payload behind the program only then)");
        return false;
    }
    if (appended && !options.Appended) notes->push_back("InstSizeCompact is set: the payload is appended");
    if (!ini.plainStart && !options.CompressConfig) {
        // The installer takes a Setup.ini that does not start with the
        // single-byte "[Vantor-Init]" (UTF-16, a byte-order mark) for a
        // compressed one and would refuse to start.
        problems->push_back("Setup.ini: does not start with the single-byte text [Vantor-Init] "
                            "(UTF-16 or a byte-order mark); pack it with --compress-config");
        return false;
    }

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
    std::vector<uint8_t> config;
    if (!ReadWholeFile((dir / "Setup.ini").string(), &config, &error)) {
        problems->push_back(error);
        return false;
    }
    if (!options.PasswordFile.empty()) {
        std::string password, stored, edited;
        bool made = ReadPassword(options.PasswordFile, &password, &error) && MakeStoredPassword(password, &stored, &error);
        StoredPasswordWipe(&password[0], password.size());
        if (made) made = PackSetInitValue(std::string(config.begin(), config.end()), "InstFileData", stored, &edited, &error);
        if (!made) {
            problems->push_back(error);
            return false;
        }
        if (!IniFileValue(ini, "Vantor-Init", "InstFileData").empty()) {
            notes->push_back("InstFileData of Setup.ini is replaced by the password of " + options.PasswordFile);
        }
        config.assign(edited.begin(), edited.end());
    }
    if (options.CompressConfig) config = ContainerEncode(config.data(), config.size(), true);
    const uint32_t configCheck = CheckValueOf(config);
    PeSetResource(&image, kPackageResourceType, kItemConfiguration, config);

    for (const OptionalItem& item : kOptionalItems) {
        std::string path = FirstExisting(options.PackageDir, item.fileNames, 3);
        if (path.empty()) continue;
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(path, &bytes, &error)) {
            problems->push_back(error);
            return false;
        }
        if (item.compressKey != nullptr && !IniFileValue(ini, "Vantor-Init", item.compressKey).empty()) {
            bytes = ContainerEncode(bytes.data(), bytes.size(), true);
        }
        PeSetResource(&image, kPackageResourceType, item.id, bytes);
    }

    std::vector<uint8_t> catalog;
    const fs::path catalogPath = dir / "messages.txt";
    if (fs::is_regular_file(catalogPath)) {
        if (!ReadWholeFile(catalogPath.string(), &catalog, &error)) {
            problems->push_back(error);
            return false;
        }
    } else {
        catalog.assign(kDefaultCatalogEn, kDefaultCatalogEn + kDefaultCatalogEnSize);
    }
    PeSetResource(&image, kPackageResourceType, kItemCatalog, catalog);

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
        PeSetResource(&image, kPackageResourceType, static_cast<uint16_t>(kItemExtensionDllFirst + n - 1), bytes);
    }

    if (!options.Stub64Path.empty()) {
        std::vector<uint8_t> sibling;
        PeImage siblingImage;
        if (!ReadWholeFile(options.Stub64Path, &sibling, &error) || !PeParse(sibling, &siblingImage, &error) ||
            !siblingImage.is64) {
            problems->push_back("64-bit stub " + options.Stub64Path + ": " + (error.empty() ? "not a 64-bit program" : error));
            return false;
        }
        PeSetResource(&image, kPackageResourceType, kItemSibling64, sibling);
    }

    // The payload cabinet, built beside the output and removed afterwards.
    std::vector<CabEntry> entries;
    if (!CabListFolder((dir / "files").string(), &entries, &error)) {
        problems->push_back(error);
        return false;
    }
    if (!appended) entries.push_back({options.StubPath, kUninstallerStubName});
    const std::string cabPath = options.OutputPath + ".cab.part";
    uint64_t installBytes = 0;
    std::vector<uint8_t> payload;
    bool cabWritten = CabWrite(entries, cabPath, &installBytes, &error) && ReadWholeFile(cabPath, &payload, &error);
    std::remove(cabPath.c_str());
    if (!cabWritten) {
        problems->push_back("payload: " + error);
        return false;
    }
    if (payload.size() > 0x7FFFFFFFu) {
        problems->push_back("payload: larger than 2 GiB");
        return false;
    }
    const uint32_t payloadCheck = CheckValueOf(payload);
    const uint32_t installMiB = static_cast<uint32_t>((installBytes + (1u << 20) - 1) >> 20);
    if (!appended) PeSetResource(&image, kPackageResourceType, kItemPayload, std::move(payload));

    std::vector<uint8_t> output;
    std::vector<std::string> warnings;
    if (!PeWrite(image, &output, &error, &warnings)) {
        problems->push_back("writing the program: " + error);
        return false;
    }
    notes->insert(notes->end(), warnings.begin(), warnings.end());

    if (!FillSlot(&output, slots.F1, kSlotF1, kSlotValue8, payloadCheck, &error) ||
        !FillSlot(&output, slots.F1, kSlotF1, kSlotValue12, installMiB, &error) ||
        !FillSlot(&output, slots.F2, kSlotF2, kSlotValue8, configCheck, &error) ||
        (appended &&
         !FillSlot(&output, slots.F2, kSlotF2, kSlotValue12, static_cast<uint32_t>(output.size()), &error))) {
        problems->push_back(error);
        return false;
    }
    if (!PeUpdateChecksum(&output, &error)) {
        problems->push_back(error);
        return false;
    }
    if (appended) {
        // Length word, then the payload, after the program's last byte.
        const uint32_t length = static_cast<uint32_t>(payload.size());
        for (int k = 0; k < 4; ++k) output.push_back(static_cast<uint8_t>(length >> (8 * k)));
        output.insert(output.end(), payload.begin(), payload.end());
    }
    if (!WriteWholeFile(options.OutputPath, output, &error)) {
        problems->push_back(error);
        return false;
    }
    return true;
}
