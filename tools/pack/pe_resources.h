// Resources of a Windows program file (PE32 or PE32+), read and rewritten by
// the packaging tool on Linux: the tool parses a copy of the installer, adds
// the package items as resources and writes a new program file whose whole
// resource tree (the program's own resources and the new ones) lives in one
// resource section.
//
// The reader takes outside input: every offset and size is checked against
// the bytes given, and a truncated or malformed file gives an error text,
// never an out-of-bounds read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Resource type or name: a text (kept in upper case, as the system's lookup
// upper-cases the text it is asked for) or, when `text` is empty, the
// integer `id`.
struct PeResourceName {
    uint16_t id = 0;
    std::u16string text;
};

// Directory order: named entries first, by UTF-16 code units, then integer
// ids ascending. The system's lookup is a binary search in this order.
bool operator<(const PeResourceName& a, const PeResourceName& b);
bool operator==(const PeResourceName& a, const PeResourceName& b);

// The integer name `id`.
PeResourceName PeNameOfId(uint16_t id);
// The text name `text`, upper-cased in ASCII; "#123" means the integer 123,
// as it does for the system's lookup functions.
PeResourceName PeNameOfText(const std::u16string& text);

// Well-known integer types.
constexpr uint16_t kPeTypeIcon = 3;
constexpr uint16_t kPeTypeString = 6;
constexpr uint16_t kPeTypeRcData = 10;
constexpr uint16_t kPeTypeGroupIcon = 14;
constexpr uint16_t kPeTypeVersion = 16;
constexpr uint16_t kPeTypeManifest = 24;

// Language of the items the tool adds: neutral, which the system's default
// lookup tries before any user or system language.
constexpr uint16_t kPeLanguageNeutral = 0;

struct PeResource {
    PeResourceName type;
    PeResourceName name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    std::vector<uint8_t> data;
    // A block not held in memory (the payload of hundreds of megabytes):
    // when set, `data` is empty and PeWrite lays out this many bytes, leaves
    // them out of its output and says where they go (PeStreamedBlock).
    uint64_t streamedSize = 0;
    // A package item: its data goes after the data of every other resource,
    // so the installer can write itself without its package by cutting the
    // resource section where the first such block starts.
    bool dataLast = false;
};

// One section header as read from the file.
struct PeSection {
    char name[8] = {};
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
    uint32_t characteristics = 0;
};

struct PeImage {
    bool is64 = false;                  // PE32+ (64-bit) rather than PE32
    std::vector<uint8_t> bytes;         // headers and section data, no overlay
    std::vector<uint8_t> symbols;       // COFF symbol and string tables after the sections
    std::vector<uint8_t> overlay;       // bytes after those, certificate removed
    std::vector<PeSection> sections;
    uint32_t headerOffset = 0;          // of the "PE\0\0" signature
    uint32_t optionalHeaderOffset = 0;
    uint32_t sectionTableOffset = 0;
    uint32_t sectionAlignment = 0;
    uint32_t fileAlignment = 0;
    uint32_t sizeOfHeaders = 0;
    uint32_t dataDirectoryCount = 0;
    uint32_t resourceRva = 0;           // data directory 2 as read; 0 when absent
    uint32_t resourceSize = 0;
    bool hasCertificate = false;        // data directory 4 was set
    std::vector<PeResource> resources;  // in directory order
};

// Reads a program file. Returns true and fills `image`, or false with a
// description in `error` (`image` then holds nothing usable).
bool PeParse(const std::vector<uint8_t>& file, PeImage* image, std::string* error);

// Adds the resource (type, name) in `language`, replacing every resource of
// that type and name in any language, so that the default lookup can find
// only the new data.
void PeSetResource(PeImage* image, const PeResourceName& type, const PeResourceName& name,
                   uint16_t language, std::vector<uint8_t> data);
// Convenience form for the package items: a text type ("BINTYPE") and an
// integer id in the neutral language; the item's data is placed last
// (PeResource::dataLast).
void PeSetResource(PeImage* image, const std::u16string& type, uint16_t id,
                   std::vector<uint8_t> data);

// The same for a block of `size` bytes that the caller streams into the
// written file (PeResource::streamedSize); 0 bytes makes it an empty item.
void PeSetStreamedResource(PeImage* image, const std::u16string& type, uint16_t id, uint64_t size);

// The resource (type, name) in `language`, or nullptr.
const PeResource* PeFindResource(const PeImage& image, const PeResourceName& type,
                                 const PeResourceName& name, uint16_t language);
// The first resource (type, name) in directory order (the neutral language
// when it exists), or nullptr.
const PeResource* PeFindResource(const PeImage& image, const PeResourceName& type,
                                 const PeResourceName& name);

// Where the bytes of a streamed resource belong in the written file: the
// output holds the file without them, and they go at `offset` (a multiple of
// eight), between output[0, offset) and output[offset, end).
struct PeStreamedBlock {
    bool present = false;
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct PeWriteOptions {
    // Keep the bytes that followed the image (without a certificate table).
    bool keepOverlay = false;
    // Receives the place of the one streamed resource; PeWrite refuses a
    // streamed resource without it, and more than one. The header checksum
    // is then left for the caller (PeChecksumAdd over the whole file).
    PeStreamedBlock* streamed = nullptr;
};

// Writes the program file with the resource tree of `image`. The tree goes
// into the resource section in place when that section is the last one,
// otherwise into a new ".rsrc" section appended after the last one (the old
// section stays in memory, unreferenced, renamed ".oldrsrc"; its bytes leave
// the file, and the sections after it move down, when nothing in the file
// refers to file offsets beyond it). A COFF symbol table
// follows the sections as before; the overlay follows only when asked. A
// certificate table, an unreadable symbol table and bound imports that
// occupy the space of the new section header are dropped, each with a line
// in `warnings` (may be null). The header checksum is recomputed. Returns
// true, or false with a description in `error`.
bool PeWrite(const PeImage& image, std::vector<uint8_t>* out, std::string* error,
             std::vector<std::string>* warnings = nullptr,
             const PeWriteOptions& options = PeWriteOptions());

// The header checksum of a program file: the 16-bit one's-complement sum of
// the file with the checksum field counted as zero, plus the file length.
// `checksumOffset` is the file offset of that field.
uint32_t PeComputeChecksum(const uint8_t* file, size_t size, size_t checksumOffset);

// The same checksum over a file that arrives in pieces: add every piece in
// file order, then PeChecksumFinish. The result equals PeComputeChecksum over
// the pieces joined.
struct PeChecksumSum {
    uint64_t checksumOffset = 0;
    uint64_t position = 0;   // bytes added so far
    uint64_t sum = 0;
    uint32_t low = 0;        // the first byte of a word whose second is yet to come
};
void PeChecksumAdd(PeChecksumSum* sum, const uint8_t* bytes, size_t size);
uint32_t PeChecksumFinish(const PeChecksumSum& sum);

// The offset of the header checksum field in a program file, or false with
// a description in `error`.
bool PeChecksumOffset(const std::vector<uint8_t>& file, size_t* offset, std::string* error);

// Recomputes the header checksum of a written program file in place, after
// later edits such as filled parameter slots or an appended payload.
// Returns true, or false with a description in `error`.
bool PeUpdateChecksum(std::vector<uint8_t>* file, std::string* error);
