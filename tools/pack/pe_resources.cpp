#include "pe_resources.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace {

constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kDosLfanewOffset = 0x3C;
constexpr uint32_t kCoffHeaderSize = 20;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;

// Offsets inside the COFF file header.
constexpr uint32_t kCoffNumberOfSections = 2;
constexpr uint32_t kCoffPointerToSymbols = 8;
constexpr uint32_t kCoffNumberOfSymbols = 12;
constexpr uint32_t kCoffSizeOfOptionalHeader = 16;
constexpr uint32_t kCoffSymbolSize = 18;

// Offsets inside the optional header, equal in PE32 and PE32+ up to the
// checksum; the data directories start at 96 (PE32) or 112 (PE32+).
constexpr uint32_t kOptSizeOfInitializedData = 8;
constexpr uint32_t kOptSectionAlignment = 32;
constexpr uint32_t kOptFileAlignment = 36;
constexpr uint32_t kOptSizeOfImage = 56;
constexpr uint32_t kOptSizeOfHeaders = 60;
constexpr uint32_t kOptCheckSum = 64;
constexpr uint32_t kOptDirCount32 = 92;
constexpr uint32_t kOptDirCount64 = 108;
constexpr uint32_t kOptDirs32 = 96;
constexpr uint32_t kOptDirs64 = 112;

constexpr uint32_t kDirResource = 2;
constexpr uint32_t kDirCertificate = 4;
constexpr uint32_t kDirDebug = 6;
constexpr uint32_t kDirBoundImport = 11;

// Section header field offsets.
constexpr uint32_t kSecVirtualSize = 8;
constexpr uint32_t kSecVirtualAddress = 12;
constexpr uint32_t kSecRawSize = 16;
constexpr uint32_t kSecRawOffset = 20;
constexpr uint32_t kSecCharacteristics = 36;

// Name given to a resource section left behind when the tree moves.
constexpr char kOldResourceName[8] = {'.', 'o', 'l', 'd', 'r', 's', 'r', 'c'};

constexpr uint32_t kScnInitializedData = 0x00000040;
constexpr uint32_t kScnMemRead = 0x40000000;

constexpr uint32_t kResDirHeaderSize = 16;
constexpr uint32_t kResDirEntrySize = 8;
constexpr uint32_t kResDirNamedCount = 12;  // offsets in a directory table header
constexpr uint32_t kResDirIdCount = 14;
constexpr uint32_t kResDataEntrySize = 16;
constexpr uint32_t kResHighBit = 0x80000000u;
// Resource data blocks start on this boundary, as resource compilers do.
constexpr uint32_t kResDataAlignment = 8;
constexpr uint32_t kPageSize = 0x1000;
constexpr uint32_t kMaxFileAlignment = 0x10000;

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t AlignUp(uint64_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// True when [offset, offset + length) lies inside `size` bytes.
bool InRange(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

std::string Hex(uint64_t v) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), kDigits[v & 15]);
        v >>= 4;
    } while (v);
    return "0x" + s;
}

// Extent of a section in memory: a zero virtual size means the raw size, as
// some linkers leave it.
uint32_t SectionMemorySize(const PeSection& s) { return s.virtualSize ? s.virtualSize : s.rawSize; }

// Finds the bytes of [rva, rva + length) in the image file. They must lie in
// one section's raw data, since the loader zero-fills the rest.
bool RvaToOffset(const PeImage& image, uint32_t rva, uint32_t length, uint32_t* offset) {
    for (const PeSection& s : image.sections) {
        uint64_t readable = std::min(SectionMemorySize(s), s.rawSize);
        if (rva >= s.virtualAddress && InRange(rva - s.virtualAddress, length, readable)) {
            *offset = s.rawOffset + (rva - s.virtualAddress);
            return true;
        }
    }
    return false;
}

// Reads the resource tree whose root is at `base` in the file and whose
// offsets may reach `limit` bytes from there.
class ResourceReader {
public:
    ResourceReader(const PeImage& image, const std::vector<uint8_t>& file, uint32_t base,
                   uint32_t limit)
        : image_(image), file_(file), base_(base), limit_(limit) {}

    bool Read(std::vector<PeResource>* out, std::string* error) {
        return ReadDirectory(0, 0, PeResourceName(), PeResourceName(), out, error);
    }

private:
    bool ReadName(uint32_t field, PeResourceName* name, std::string* error) {
        *name = PeResourceName();
        if (!(field & kResHighBit)) {
            if (field > 0xFFFF) return Fail(error, "resource id " + Hex(field) + " is out of range");
            name->id = static_cast<uint16_t>(field);
            return true;
        }
        uint32_t offset = field & ~kResHighBit;
        if (!InRange(offset, 2, limit_)) return Fail(error, "resource name lies outside the resource section");
        uint32_t length = ReadU16(&file_[base_ + offset]);
        if (length == 0) return Fail(error, "resource name is empty");
        if (!InRange(offset + 2u, 2ull * length, limit_))
            return Fail(error, "resource name lies outside the resource section");
        // Entries may share a name, but never so often that a small file
        // makes the names of its tree larger than itself many times over.
        nameBytes_ += 2ull * length;
        if (nameBytes_ > 4ull * file_.size() + 0x10000) return Fail(error, "resource names are shared too often");
        const uint8_t* p = &file_[base_ + offset + 2];
        name->text.resize(length);
        for (uint32_t i = 0; i < length; ++i) name->text[i] = static_cast<char16_t>(ReadU16(p + 2 * i));
        return true;
    }

    // Level 0 lists types, 1 names, 2 languages whose entries are data.
    bool ReadDirectory(uint32_t offset, int level, const PeResourceName& type,
                       const PeResourceName& name, std::vector<PeResource>* out,
                       std::string* error) {
        // Each table is read once: a tree that shares or loops back to a
        // table is malformed, and following it could multiply the work.
        if (!visited_.insert(offset).second)
            return Fail(error, "resource directory at " + Hex(offset) + " is referenced twice");
        if (!InRange(offset, kResDirHeaderSize, limit_))
            return Fail(error, "resource directory lies outside the resource section");
        const uint8_t* header = &file_[base_ + offset];
        uint32_t count = static_cast<uint32_t>(ReadU16(header + kResDirNamedCount)) + ReadU16(header + kResDirIdCount);
        uint64_t entriesAt = static_cast<uint64_t>(offset) + kResDirHeaderSize;
        if (!InRange(entriesAt, static_cast<uint64_t>(count) * kResDirEntrySize, limit_))
            return Fail(error, "resource directory entries lie outside the resource section");
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* entry = &file_[base_ + entriesAt + i * kResDirEntrySize];
            PeResourceName key;
            if (!ReadName(ReadU32(entry), &key, error)) return false;
            uint32_t target = ReadU32(entry + 4);
            bool isDirectory = (target & kResHighBit) != 0;
            if (level < 2) {
                if (!isDirectory) return Fail(error, "resource tree is shallower than three levels");
                const PeResourceName& nextType = level == 0 ? key : type;
                const PeResourceName& nextName = level == 1 ? key : name;
                if (!ReadDirectory(target & ~kResHighBit, level + 1, nextType, nextName, out, error))
                    return false;
                continue;
            }
            if (isDirectory) return Fail(error, "resource tree is deeper than three levels");
            if (!key.text.empty()) return Fail(error, "resource language is a text, not a number");
            if (!ReadData(target, type, name, key.id, out, error)) return false;
        }
        return true;
    }

    bool ReadData(uint32_t offset, const PeResourceName& type, const PeResourceName& name,
                  uint16_t language, std::vector<PeResource>* out, std::string* error) {
        if (!InRange(offset, kResDataEntrySize, limit_))
            return Fail(error, "resource data entry lies outside the resource section");
        const uint8_t* entry = &file_[base_ + offset];
        uint32_t rva = ReadU32(entry);
        uint32_t size = ReadU32(entry + 4);
        uint32_t at = 0;
        if (size != 0 && !RvaToOffset(image_, rva, size, &at))
            return Fail(error, "resource data at " + Hex(rva) + " (" + std::to_string(size) +
                                   " bytes) lies outside the file's sections");
        // Distinct resources cannot hold more bytes than the file has; more
        // means entries share data, which would let a small file demand
        // huge copies.
        totalData_ += size;
        if (totalData_ > file_.size()) return Fail(error, "resource data entries overlap");
        PeResource resource;
        resource.type = type;
        resource.name = name;
        resource.language = language;
        resource.codePage = ReadU32(entry + 8);
        if (size != 0) resource.data.assign(file_.begin() + at, file_.begin() + at + size);
        out->push_back(std::move(resource));
        return true;
    }

    const PeImage& image_;
    const std::vector<uint8_t>& file_;
    uint32_t base_;
    uint32_t limit_;
    uint64_t totalData_ = 0;
    uint64_t nameBytes_ = 0;
    std::set<uint32_t> visited_;
};

bool ResourceLess(const PeResource& a, const PeResource& b) {
    if (!(a.type == b.type)) return a.type < b.type;
    if (!(a.name == b.name)) return a.name < b.name;
    return a.language < b.language;
}

bool SameResource(const PeResource& a, const PeResource& b) {
    return a.type == b.type && a.name == b.name && a.language == b.language;
}

// End of the image in the file: the headers and every section's raw data.
uint64_t ImageEnd(uint32_t sizeOfHeaders, const std::vector<PeSection>& sections) {
    uint64_t end = sizeOfHeaders;
    for (const PeSection& s : sections)
        if (s.rawSize != 0) end = std::max<uint64_t>(end, static_cast<uint64_t>(s.rawOffset) + s.rawSize);
    return end;
}

uint32_t DirectoryOffset(const PeImage& image, uint32_t index) {
    return image.optionalHeaderOffset + (image.is64 ? kOptDirs64 : kOptDirs32) + 8 * index;
}

// Header fields that the checksum and the writer need, read from a file
// whose headers have already been checked or are checked here.
bool LocateChecksum(const std::vector<uint8_t>& file, size_t* checksumOffset, std::string* error) {
    if (file.size() < kDosHeaderSize || file[0] != 'M' || file[1] != 'Z')
        return Fail(error, "not a program file (no MZ header)");
    uint32_t pe = ReadU32(&file[kDosLfanewOffset]);
    if (!InRange(pe, 4 + kCoffHeaderSize + kOptCheckSum + 4, file.size()))
        return Fail(error, "PE header lies outside the file");
    if (std::memcmp(&file[pe], "PE\0\0", 4) != 0) return Fail(error, "no PE signature");
    *checksumOffset = pe + 4 + kCoffHeaderSize + kOptCheckSum;
    return true;
}

// Size in bytes of the serialized resource tree and the layout offsets.
struct TreeLayout {
    uint64_t directoriesSize = 0;
    uint64_t dataEntriesAt = 0;
    uint64_t stringsAt = 0;
    uint64_t dataAt = 0;
    uint64_t total = 0;
};

struct TreeName {
    PeResourceName name;
    std::vector<size_t> languages;  // indices into resources
};

struct TreeType {
    PeResourceName type;
    std::vector<TreeName> names;
};

std::vector<TreeType> GroupTree(const std::vector<PeResource>& resources) {
    std::vector<TreeType> types;
    for (size_t i = 0; i < resources.size(); ++i) {
        const PeResource& r = resources[i];
        if (types.empty() || !(types.back().type == r.type)) {
            types.push_back(TreeType());
            types.back().type = r.type;
        }
        std::vector<TreeName>& names = types.back().names;
        if (names.empty() || !(names.back().name == r.name)) {
            names.push_back(TreeName());
            names.back().name = r.name;
        }
        names.back().languages.push_back(i);
    }
    return types;
}

// The bytes a resource takes: its data, or the streamed block.
uint64_t ResourceSize(const PeResource& r) { return r.streamedSize != 0 ? r.streamedSize : r.data.size(); }

uint64_t NameStringSize(const PeResourceName& name) {
    return name.text.empty() ? 0 : 2 + 2 * static_cast<uint64_t>(name.text.size());
}

TreeLayout LayoutTree(const std::vector<TreeType>& types, const std::vector<PeResource>& resources) {
    TreeLayout layout;
    uint64_t dirs = kResDirHeaderSize + kResDirEntrySize * types.size();
    uint64_t strings = 0;
    for (const TreeType& t : types) {
        dirs += kResDirHeaderSize + kResDirEntrySize * t.names.size();
        strings += NameStringSize(t.type);
        for (const TreeName& n : t.names) {
            dirs += kResDirHeaderSize + kResDirEntrySize * n.languages.size();
            strings += NameStringSize(n.name);
        }
    }
    layout.directoriesSize = dirs;
    layout.dataEntriesAt = dirs;
    layout.stringsAt = dirs + kResDataEntrySize * resources.size();
    layout.dataAt = AlignUp(layout.stringsAt + strings, kResDataAlignment);
    uint64_t at = layout.dataAt;
    for (const PeResource& r : resources) at = AlignUp(at + ResourceSize(r), kResDataAlignment);
    layout.total = at;
    return layout;
}

// Writes the resource tree at the end of `out`, for a section at `rva`.
// `layout` comes from LayoutTree over the same `types`. The bytes of a
// streamed resource are left out: `*streamedAt` receives their offset in the
// file as it will be (`out` then lacks them from there on).
void SerializeTree(const std::vector<TreeType>& types, const std::vector<PeResource>& resources,
                   const TreeLayout& layout, uint32_t rva, std::vector<uint8_t>* out, uint64_t* streamedAt) {
    const size_t base = out->size();
    out->resize(base + layout.dataAt, 0);
    uint8_t* tree = out->data() + base;

    uint64_t nextDirectory = 0;
    uint64_t nextString = layout.stringsAt;
    uint64_t nextDataEntry = layout.dataEntriesAt;

    auto putHeader = [&](uint64_t at, const std::vector<PeResourceName>& keys) {
        uint16_t named = 0;
        for (const PeResourceName& k : keys)
            if (!k.text.empty()) ++named;
        PutU16(tree + at + kResDirNamedCount, named);
        PutU16(tree + at + kResDirIdCount, static_cast<uint16_t>(keys.size() - named));
    };
    auto putKey = [&](uint64_t entryAt, const PeResourceName& key) {
        if (key.text.empty()) {
            PutU32(tree + entryAt, key.id);
            return;
        }
        PutU32(tree + entryAt, static_cast<uint32_t>(nextString) | kResHighBit);
        PutU16(tree + nextString, static_cast<uint16_t>(key.text.size()));
        for (size_t i = 0; i < key.text.size(); ++i)
            PutU16(tree + nextString + 2 + 2 * i, static_cast<uint16_t>(key.text[i]));
        nextString += NameStringSize(key);
    };

    // Tables are laid out breadth first: root, then every type's table, then
    // every name's table, so a parent always knows where its children go.
    std::vector<PeResourceName> keys;
    const uint64_t root = nextDirectory;
    for (const TreeType& t : types) keys.push_back(t.type);
    putHeader(root, keys);
    nextDirectory += kResDirHeaderSize + kResDirEntrySize * types.size();

    std::vector<uint64_t> typeTables;
    for (size_t ti = 0; ti < types.size(); ++ti) {
        uint64_t entryAt = root + kResDirHeaderSize + kResDirEntrySize * ti;
        putKey(entryAt, types[ti].type);
        PutU32(tree + entryAt + 4, static_cast<uint32_t>(nextDirectory) | kResHighBit);
        typeTables.push_back(nextDirectory);
        nextDirectory += kResDirHeaderSize + kResDirEntrySize * types[ti].names.size();
    }
    std::vector<uint64_t> nameTables;
    for (size_t ti = 0; ti < types.size(); ++ti) {
        keys.clear();
        for (const TreeName& n : types[ti].names) keys.push_back(n.name);
        putHeader(typeTables[ti], keys);
        for (size_t ni = 0; ni < types[ti].names.size(); ++ni) {
            uint64_t entryAt = typeTables[ti] + kResDirHeaderSize + kResDirEntrySize * ni;
            putKey(entryAt, types[ti].names[ni].name);
            PutU32(tree + entryAt + 4, static_cast<uint32_t>(nextDirectory) | kResHighBit);
            nameTables.push_back(nextDirectory);
            nextDirectory += kResDirHeaderSize + kResDirEntrySize * types[ti].names[ni].languages.size();
        }
    }
    // Data blocks in directory order, the package items after all others:
    // the program's own resources then end where the first item begins.
    std::vector<uint64_t> dataOffsets(resources.size(), 0);
    uint64_t dataAt = layout.dataAt;
    for (bool last : {false, true}) {
        for (size_t i = 0; i < resources.size(); ++i) {
            if (resources[i].dataLast != last) continue;
            dataOffsets[i] = dataAt;
            dataAt = AlignUp(dataAt + ResourceSize(resources[i]), kResDataAlignment);
        }
    }
    size_t tableIndex = 0;
    std::vector<std::pair<size_t, uint64_t>> placements;  // resource index, offset of its data
    for (const TreeType& t : types) {
        for (const TreeName& n : t.names) {
            uint64_t table = nameTables[tableIndex++];
            keys.clear();
            for (size_t index : n.languages) keys.push_back(PeNameOfId(resources[index].language));
            putHeader(table, keys);
            for (size_t li = 0; li < n.languages.size(); ++li) {
                const PeResource& r = resources[n.languages[li]];
                uint64_t entryAt = table + kResDirHeaderSize + kResDirEntrySize * li;
                PutU32(tree + entryAt, r.language);
                PutU32(tree + entryAt + 4, static_cast<uint32_t>(nextDataEntry));
                const uint64_t at = dataOffsets[n.languages[li]];
                PutU32(tree + nextDataEntry, static_cast<uint32_t>(rva + at));
                PutU32(tree + nextDataEntry + 4, static_cast<uint32_t>(ResourceSize(r)));
                PutU32(tree + nextDataEntry + 8, r.codePage);
                nextDataEntry += kResDataEntrySize;
                placements.push_back(std::make_pair(n.languages[li], at));
            }
        }
    }
    // The data blocks follow in the same order; `out` grows once to its final
    // size so a payload of hundreds of megabytes is copied exactly once. A
    // streamed block is not in `out`: what follows it moves down by its size.
    uint64_t streamedSize = 0;
    for (const auto& placement : placements) {
        const PeResource& r = resources[placement.first];
        if (r.streamedSize != 0) {
            streamedSize = r.streamedSize;
            *streamedAt = base + placement.second;
        }
    }
    out->resize(base + layout.total - streamedSize, 0);
    for (const auto& placement : placements) {
        const std::vector<uint8_t>& data = resources[placement.first].data;
        uint64_t at = placement.second;
        if (streamedSize != 0 && base + at > *streamedAt) at -= streamedSize;
        if (!data.empty()) std::memcpy(out->data() + base + at, data.data(), data.size());
    }
}

// The replaced resource section of `image` without its bytes in the file:
// it keeps its memory range (the loader fills a section without file data
// with zeros) and the sections after it move down in the file. Only where
// the move is plain: the section's bytes are whole file-alignment units, no
// other section shares them, the file lies as mapped only from a page
// alignment up, and no debug directory holds file offsets. Returns false
// (and leaves `out` alone) when that is not so.
bool DropReplacedResourceBytes(const PeImage& image, PeImage* out) {
    if (image.resourceRva == 0 || image.sectionAlignment < kPageSize) return false;
    if (image.dataDirectoryCount > kDirDebug && ReadU32(&image.bytes[DirectoryOffset(image, kDirDebug) + 4]) != 0)
        return false;
    size_t index = image.sections.size();
    for (size_t i = 0; i < image.sections.size(); ++i) {
        const PeSection& s = image.sections[i];
        if (std::strncmp(s.name, ".rsrc", 8) == 0 && image.resourceRva >= s.virtualAddress &&
            image.resourceRva - s.virtualAddress < SectionMemorySize(s))
            index = i;
    }
    if (index == image.sections.size()) return false;
    const PeSection& old = image.sections[index];
    const uint64_t from = old.rawOffset;
    const uint64_t size = old.rawSize;
    if (size == 0 || from % image.fileAlignment != 0 || size % image.fileAlignment != 0 ||
        from + size > image.bytes.size())
        return false;
    for (size_t i = 0; i < image.sections.size(); ++i) {
        const PeSection& s = image.sections[i];
        if (i == index || s.rawSize == 0) continue;
        if (s.rawOffset < from + size && static_cast<uint64_t>(s.rawOffset) + s.rawSize > from) return false;
    }
    *out = image;
    out->bytes.erase(out->bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     out->bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
    for (size_t i = 0; i < out->sections.size(); ++i) {
        PeSection& s = out->sections[i];
        if (i == index) {
            s.rawOffset = 0;
            s.rawSize = 0;
        } else if (s.rawSize != 0 && s.rawOffset >= from + size) {
            s.rawOffset -= static_cast<uint32_t>(size);
        } else {
            continue;
        }
        uint8_t* header = &out->bytes[out->sectionTableOffset + kSectionHeaderSize * i];
        PutU32(header + kSecRawSize, s.rawSize);
        PutU32(header + kSecRawOffset, s.rawOffset);
    }
    uint8_t* initialized = &out->bytes[out->optionalHeaderOffset + kOptSizeOfInitializedData];
    PutU32(initialized, static_cast<uint32_t>(ReadU32(initialized) > size ? ReadU32(initialized) - size : 0));
    return true;
}

}  // namespace

bool operator<(const PeResourceName& a, const PeResourceName& b) {
    bool aNamed = !a.text.empty();
    bool bNamed = !b.text.empty();
    if (aNamed != bNamed) return aNamed;
    if (aNamed) return a.text < b.text;
    return a.id < b.id;
}

bool operator==(const PeResourceName& a, const PeResourceName& b) {
    return a.text == b.text && (!a.text.empty() || a.id == b.id);
}

PeResourceName PeNameOfId(uint16_t id) {
    PeResourceName name;
    name.id = id;
    return name;
}

PeResourceName PeNameOfText(const std::u16string& text) {
    if (text.size() > 1 && text[0] == u'#') {
        uint32_t value = 0;
        bool digits = true;
        for (size_t i = 1; i < text.size() && digits; ++i) {
            digits = text[i] >= u'0' && text[i] <= u'9';
            value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
            if (value > 0xFFFF) digits = false;
        }
        if (digits) return PeNameOfId(static_cast<uint16_t>(value));
    }
    PeResourceName name;
    name.text = text;
    for (char16_t& c : name.text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return name;
}

bool PeParse(const std::vector<uint8_t>& file, PeImage* image, std::string* error) {
    *image = PeImage();
    const uint64_t size = file.size();
    if (size < kDosHeaderSize || file[0] != 'M' || file[1] != 'Z')
        return Fail(error, "not a program file (no MZ header)");
    uint32_t pe = ReadU32(&file[kDosLfanewOffset]);
    if (!InRange(pe, 4 + kCoffHeaderSize, size)) return Fail(error, "PE header lies outside the file");
    if (std::memcmp(&file[pe], "PE\0\0", 4) != 0) return Fail(error, "no PE signature");
    const uint8_t* coff = &file[pe + 4];
    uint32_t sectionCount = ReadU16(coff + kCoffNumberOfSections);
    uint32_t optionalSize = ReadU16(coff + kCoffSizeOfOptionalHeader);
    uint32_t optional = pe + 4 + kCoffHeaderSize;
    if (optionalSize < 2 || !InRange(optional, optionalSize, size))
        return Fail(error, "optional header lies outside the file");
    uint16_t magic = ReadU16(&file[optional]);
    if (magic != kMagicPe32 && magic != kMagicPe32Plus)
        return Fail(error, "unknown optional header magic " + Hex(magic));
    image->is64 = magic == kMagicPe32Plus;
    uint32_t dirsAt = image->is64 ? kOptDirs64 : kOptDirs32;
    if (optionalSize < dirsAt) return Fail(error, "optional header is too short");
    const uint8_t* opt = &file[optional];
    image->headerOffset = pe;
    image->optionalHeaderOffset = optional;
    image->sectionAlignment = ReadU32(opt + kOptSectionAlignment);
    image->fileAlignment = ReadU32(opt + kOptFileAlignment);
    image->sizeOfHeaders = ReadU32(opt + kOptSizeOfHeaders);
    image->dataDirectoryCount = ReadU32(opt + (image->is64 ? kOptDirCount64 : kOptDirCount32));
    if (!IsPowerOfTwo(image->sectionAlignment) || !IsPowerOfTwo(image->fileAlignment) ||
        image->fileAlignment > image->sectionAlignment)
        return Fail(error, "section alignment " + Hex(image->sectionAlignment) + " and file alignment " +
                               Hex(image->fileAlignment) + " are not valid");
    // The loader refuses larger file alignments; such a program would never run.
    if (image->fileAlignment > kMaxFileAlignment)
        return Fail(error, "file alignment " + Hex(image->fileAlignment) + " is above 64 KiB");
    if (image->dataDirectoryCount > (optionalSize - dirsAt) / 8)
        return Fail(error, "data directories do not fit in the optional header");
    if (image->dataDirectoryCount <= kDirResource) return Fail(error, "no resource data directory");
    if (image->sizeOfHeaders > size) return Fail(error, "headers extend past the end of the file");

    image->sectionTableOffset = optional + optionalSize;
    if (!InRange(image->sectionTableOffset, static_cast<uint64_t>(sectionCount) * kSectionHeaderSize,
                 std::min<uint64_t>(size, image->sizeOfHeaders)))
        return Fail(error, "section table lies outside the headers");
    // Sections start above the headers, in memory and in the file: data
    // placed inside them would be overwritten when the headers are edited.
    const uint64_t headersInMemory = AlignUp(image->sizeOfHeaders, image->sectionAlignment);
    uint64_t previousEnd = 0;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint8_t* h = &file[image->sectionTableOffset + i * kSectionHeaderSize];
        PeSection s;
        std::memcpy(s.name, h, 8);
        s.virtualSize = ReadU32(h + kSecVirtualSize);
        s.virtualAddress = ReadU32(h + kSecVirtualAddress);
        s.rawSize = ReadU32(h + kSecRawSize);
        s.rawOffset = ReadU32(h + kSecRawOffset);
        s.characteristics = ReadU32(h + kSecCharacteristics);
        std::string label = "section " + std::to_string(i + 1);
        if (s.rawSize != 0 && !InRange(s.rawOffset, s.rawSize, size))
            return Fail(error, label + " extends past the end of the file (truncated?)");
        if (s.virtualAddress < headersInMemory)
            return Fail(error, label + " starts at address " + Hex(s.virtualAddress) + ", inside the headers (" +
                                   Hex(headersInMemory) + " bytes in memory)");
        if (s.rawSize != 0 && s.rawOffset < image->sizeOfHeaders)
            return Fail(error, label + " has its data at " + Hex(s.rawOffset) + ", inside the headers (" +
                                   Hex(image->sizeOfHeaders) + " bytes)");
        // Below page alignment the loader maps the file as it lies.
        if (image->sectionAlignment < kPageSize && s.rawSize != 0 && s.rawOffset != s.virtualAddress)
            return Fail(error, label + " lies at file offset " + Hex(s.rawOffset) + " but address " +
                                   Hex(s.virtualAddress) + "; with a section alignment below a page they must be equal");
        if (s.virtualAddress < previousEnd)
            return Fail(error, label + " overlaps or precedes the section before it");
        previousEnd = static_cast<uint64_t>(s.virtualAddress) + SectionMemorySize(s);
        if (previousEnd > 0xFFFFFFFFu) return Fail(error, label + " extends past 4 GiB");
        image->sections.push_back(s);
    }

    uint64_t imageEnd = ImageEnd(image->sizeOfHeaders, image->sections);
    image->bytes.assign(file.begin(), file.begin() + imageEnd);

    // An unstripped program has its COFF symbol table and string table right
    // after the sections; long section names ("/4") point into the string
    // table, so it belongs to the image, not to the overlay.
    uint64_t overlayAt = imageEnd;
    uint32_t symbolsAt = ReadU32(coff + kCoffPointerToSymbols);
    uint64_t symbolsSize = static_cast<uint64_t>(ReadU32(coff + kCoffNumberOfSymbols)) * kCoffSymbolSize;
    if (symbolsAt != 0 && symbolsAt >= imageEnd && InRange(symbolsAt, symbolsSize + 4, size)) {
        uint64_t strings = ReadU32(&file[symbolsAt + symbolsSize]);
        if (strings >= 4 && InRange(symbolsAt + symbolsSize, strings, size)) {
            overlayAt = symbolsAt + symbolsSize + strings;
            image->symbols.assign(file.begin() + symbolsAt, file.begin() + overlayAt);
        }
    }

    // The overlay without the certificate table, which no longer matches
    // once the file is edited.
    uint64_t certAt = 0;
    uint64_t certSize = 0;
    if (image->dataDirectoryCount > kDirCertificate) {
        const uint8_t* dir = &file[DirectoryOffset(*image, kDirCertificate)];
        certAt = ReadU32(dir);  // a file offset, unlike the other directories
        certSize = ReadU32(dir + 4);
        image->hasCertificate = certAt != 0 || certSize != 0;
    }
    for (uint64_t at = overlayAt; at < size;) {
        if (certSize != 0 && at >= certAt && at < certAt + certSize) {
            at = certAt + certSize;
            continue;
        }
        uint64_t stop = (certSize != 0 && certAt > at) ? std::min<uint64_t>(certAt, size) : size;
        image->overlay.insert(image->overlay.end(), file.begin() + at, file.begin() + stop);
        at = stop;
    }

    const uint8_t* resDir = &file[DirectoryOffset(*image, kDirResource)];
    image->resourceRva = ReadU32(resDir);
    image->resourceSize = ReadU32(resDir + 4);
    if (image->resourceRva == 0) return true;

    // Offsets inside the tree may reach the end of the section's raw data,
    // whatever size the directory entry claims.
    const PeSection* home = nullptr;
    for (const PeSection& s : image->sections) {
        uint64_t readable = std::min(SectionMemorySize(s), s.rawSize);
        if (image->resourceRva >= s.virtualAddress && image->resourceRva - s.virtualAddress < readable) {
            home = &s;
            break;
        }
    }
    if (!home) return Fail(error, "resource directory at " + Hex(image->resourceRva) + " lies in no section");
    uint32_t inSection = image->resourceRva - home->virtualAddress;
    uint32_t base = home->rawOffset + inSection;
    uint32_t limit = std::min(SectionMemorySize(*home), home->rawSize) - inSection;
    ResourceReader reader(*image, file, base, limit);
    if (!reader.Read(&image->resources, error)) return false;
    std::stable_sort(image->resources.begin(), image->resources.end(), ResourceLess);
    for (size_t i = 1; i < image->resources.size(); ++i)
        if (SameResource(image->resources[i - 1], image->resources[i]))
            return Fail(error, "resource tree lists one resource twice");
    return true;
}

void PeSetResource(PeImage* image, const PeResourceName& type, const PeResourceName& name,
                   uint16_t language, std::vector<uint8_t> data) {
    std::vector<PeResource>& list = image->resources;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const PeResource& r) { return r.type == type && r.name == name; }),
               list.end());
    PeResource resource;
    resource.type = type;
    resource.name = name;
    resource.language = language;
    resource.data = std::move(data);
    auto at = std::lower_bound(list.begin(), list.end(), resource, ResourceLess);
    list.insert(at, std::move(resource));
}

void PeSetStreamedResource(PeImage* image, const std::u16string& type, uint16_t id, uint64_t size) {
    PeSetResource(image, type, id, std::vector<uint8_t>());
    for (PeResource& r : image->resources) {
        if (r.type == PeNameOfText(type) && r.name == PeNameOfId(id)) r.streamedSize = size;
    }
}

void PeSetResource(PeImage* image, const std::u16string& type, uint16_t id, std::vector<uint8_t> data) {
    PeSetResource(image, PeNameOfText(type), PeNameOfId(id), kPeLanguageNeutral, std::move(data));
    for (PeResource& r : image->resources) {
        if (r.type == PeNameOfText(type) && r.name == PeNameOfId(id)) r.dataLast = true;
    }
}

const PeResource* PeFindResource(const PeImage& image, const PeResourceName& type,
                                 const PeResourceName& name, uint16_t language) {
    for (const PeResource& r : image.resources)
        if (r.type == type && r.name == name && r.language == language) return &r;
    return nullptr;
}

const PeResource* PeFindResource(const PeImage& image, const PeResourceName& type,
                                 const PeResourceName& name) {
    for (const PeResource& r : image.resources)
        if (r.type == type && r.name == name) return &r;
    return nullptr;
}

uint32_t PeComputeChecksum(const uint8_t* file, size_t size, size_t checksumOffset) {
    uint64_t sum = 0;
    for (size_t i = 0; i < size; i += 2) {
        // The checksum field itself counts as zero.
        if (i >= checksumOffset && i < checksumOffset + 4) continue;
        uint32_t word = file[i];
        if (i + 1 < size) word |= static_cast<uint32_t>(file[i + 1]) << 8;
        sum += word;
        // Folding often keeps the sum small whatever the file's size.
        if (sum > 0xFFFFFFFFull) sum = (sum & 0xFFFF) + (sum >> 16);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + size);
}

void PeChecksumAdd(PeChecksumSum* sum, const uint8_t* bytes, size_t size) {
    // Words start at even offsets; the one at the field's place and the one
    // after it count as zero, as in PeComputeChecksum. The sum is folded
    // once per piece: a piece of any size cannot carry it past 64 bits.
    const uint64_t fieldStart = sum->checksumOffset;
    const uint64_t fieldEnd = sum->checksumOffset + 4;
    uint64_t total = sum->sum;
    size_t k = 0;
    if (size > 0 && (sum->position & 1) != 0) {
        const uint64_t start = sum->position - 1;
        if (start < fieldStart || start >= fieldEnd) total += sum->low | static_cast<uint32_t>(bytes[0]) << 8;
        k = 1;
        ++sum->position;
    }
    uint64_t position = sum->position;
    for (; k + 1 < size; k += 2, position += 2) {
        if (position >= fieldStart && position < fieldEnd) continue;
        total += bytes[k] | static_cast<uint32_t>(bytes[k + 1]) << 8;
    }
    if (k < size) {
        sum->low = bytes[k];
        ++position;
    }
    sum->position = position;
    while (total > 0xFFFFFFFFull) total = (total & 0xFFFF) + (total >> 16);
    sum->sum = total;
}

uint32_t PeChecksumFinish(const PeChecksumSum& sum) {
    uint64_t total = sum.sum;
    // A last byte without its partner is a word of its own.
    if ((sum.position & 1) != 0) {
        const uint64_t start = sum.position - 1;
        if (start < sum.checksumOffset || start >= sum.checksumOffset + 4) total += sum.low;
    }
    while (total >> 16) total = (total & 0xFFFF) + (total >> 16);
    return static_cast<uint32_t>(total + sum.position);
}

bool PeChecksumOffset(const std::vector<uint8_t>& file, size_t* offset, std::string* error) {
    return LocateChecksum(file, offset, error);
}

bool PeUpdateChecksum(std::vector<uint8_t>* file, std::string* error) {
    size_t at = 0;
    if (!LocateChecksum(*file, &at, error)) return false;
    PutU32(file->data() + at, PeComputeChecksum(file->data(), file->size(), at));
    return true;
}

bool PeWrite(const PeImage& image, std::vector<uint8_t>* out, std::string* error,
             std::vector<std::string>* warnings, const PeWriteOptions& options) {
    out->clear();
    std::vector<std::string> notes;
    const std::vector<uint8_t>& in = image.bytes;
    const uint64_t imageEnd = in.size();
    if (image.sections.empty()) return Fail(error, "the program has no sections");
    for (size_t i = 1; i < image.resources.size(); ++i)
        if (!ResourceLess(image.resources[i - 1], image.resources[i]))
            return Fail(error, "resources are out of order or listed twice");
    int streamedCount = 0;
    for (const PeResource& r : image.resources) {
        for (const PeResourceName* n : {&r.type, &r.name})
            if (n->text.size() > 0xFFFF) return Fail(error, "resource name is longer than 65535 characters");
        if (ResourceSize(r) > 0xFFFFFFFFu) return Fail(error, "resource is larger than 4 GiB");
        if (r.streamedSize != 0) {
            if (!r.data.empty()) return Fail(error, "a streamed resource also holds data");
            ++streamedCount;
        }
    }
    if (streamedCount > 1 || (streamedCount == 1 && options.streamed == nullptr))
        return Fail(error, "a streamed resource needs the caller to take its place, and only one can be");
    if (options.streamed != nullptr) *options.streamed = PeStreamedBlock();

    // The old resource section is replaced in place when nothing follows it,
    // in memory or in the file; otherwise a new section goes after the last.
    const PeSection& last = image.sections.back();
    bool inPlace = image.resourceRva != 0 && last.virtualAddress == image.resourceRva &&
                   std::strncmp(last.name, ".rsrc", 8) == 0 && last.rawSize != 0 &&
                   static_cast<uint64_t>(last.rawOffset) + last.rawSize == imageEnd;
    for (size_t i = 0; inPlace && i + 1 < image.sections.size(); ++i) {
        const PeSection& s = image.sections[i];
        if (s.rawSize != 0 && static_cast<uint64_t>(s.rawOffset) + s.rawSize > last.rawOffset) inPlace = false;
    }
    // The replaced section's bytes would only pad every package.
    PeImage withoutOldBytes;
    if (!inPlace && DropReplacedResourceBytes(image, &withoutOldBytes))
        return PeWrite(withoutOldBytes, out, error, warnings, options);
    size_t sectionCount = image.sections.size() + (inPlace ? 0 : 1);
    if (sectionCount > 0xFFFF) return Fail(error, "too many sections");
    uint64_t rva = 0;
    uint64_t rawOffset = 0;
    uint32_t headerAt = 0;
    uint32_t boundImportAt = 0;
    uint32_t boundImportSize = 0;
    bool dropBoundImports = false;
    // Where sections lie in memory a page apart, the resource data starts a
    // page apart in the file too: a section at a page offset is mapped from
    // the file as it lies, while Wine reads any other one into fresh memory
    // at start-up, which for a package of hundreds of megabytes costs more
    // than half a second before the program's first instruction.
    const uint64_t sectionFileAlignment =
        image.sectionAlignment >= kPageSize ? std::max<uint64_t>(image.fileAlignment, kPageSize) : image.fileAlignment;
    if (inPlace) {
        rva = last.virtualAddress;
        rawOffset = AlignUp(last.rawOffset, static_cast<uint32_t>(sectionFileAlignment));
        headerAt = image.sectionTableOffset + kSectionHeaderSize * (sectionCount - 1);
    } else {
        uint64_t memoryEnd = 0;
        for (const PeSection& s : image.sections)
            memoryEnd = std::max<uint64_t>(memoryEnd, static_cast<uint64_t>(s.virtualAddress) + SectionMemorySize(s));
        rva = AlignUp(memoryEnd, image.sectionAlignment);
        rawOffset = AlignUp(imageEnd, static_cast<uint32_t>(sectionFileAlignment));
        // Below page alignment the loader maps the file as it lies, so a
        // section's address must equal its file offset.
        if (image.sectionAlignment < kPageSize) rva = rawOffset = std::max(rva, rawOffset);
        // The file grows by at most what it holds: a section claiming far
        // more memory than the file has would demand gigabytes of padding.
        if (rawOffset - imageEnd > std::max<uint64_t>(imageEnd, kPageSize))
            return Fail(error, "the sections reach address " + Hex(rva) + ", far beyond the " +
                                   std::to_string(imageEnd) + " bytes of the program; the new resource section cannot follow them");
        headerAt = image.sectionTableOffset + kSectionHeaderSize * image.sections.size();
        // Room for one more header: inside the headers and before any
        // section's data.
        uint64_t room = image.sizeOfHeaders;
        for (const PeSection& s : image.sections)
            if (s.rawSize != 0) room = std::min<uint64_t>(room, s.rawOffset);
        if (static_cast<uint64_t>(headerAt) + kSectionHeaderSize > room)
            return Fail(error, "no room in the headers for another section header");
        if (image.dataDirectoryCount > kDirBoundImport) {
            const uint8_t* dir = &in[DirectoryOffset(image, kDirBoundImport)];
            boundImportAt = ReadU32(dir);
            boundImportSize = ReadU32(dir + 4);
        }
        // Bound imports, an optional load-time shortcut, may sit right after
        // the section table; the loader resolves imports without them.
        dropBoundImports = boundImportSize != 0 && boundImportAt < headerAt + kSectionHeaderSize &&
                           static_cast<uint64_t>(boundImportAt) + boundImportSize > headerAt;
        if (!dropBoundImports)
            for (uint32_t i = 0; i < kSectionHeaderSize; ++i)
                if (in[headerAt + i] != 0)
                    return Fail(error, "the space for another section header holds data");
    }

    std::vector<TreeType> types = GroupTree(image.resources);
    TreeLayout layout = LayoutTree(types, image.resources);
    uint64_t rawSize = AlignUp(layout.total, image.fileAlignment);
    uint64_t sizeOfImage = AlignUp(rva + layout.total, image.sectionAlignment);
    if (layout.total > 0x7FFFFFFFu || sizeOfImage > 0xFFFFFFFFu || rawOffset + rawSize > 0xFFFFFFFFu)
        return Fail(error, "the resources make the program larger than the format allows");

    uint64_t total = rawOffset + rawSize + image.symbols.size() + (options.keepOverlay ? image.overlay.size() : 0);
    if (total > 0xFFFFFFFFu) return Fail(error, "the program would be larger than 4 GiB");
    uint64_t streamedAt = 0;
    uint64_t streamedSize = 0;
    for (const PeResource& r : image.resources) streamedSize += r.streamedSize;
    out->reserve(total - streamedSize);
    // An old section's first bytes before a moved-up start become zeros.
    out->assign(in.begin(), in.begin() + std::min<uint64_t>(inPlace ? last.rawOffset : rawOffset, imageEnd));
    out->resize(rawOffset, 0);
    SerializeTree(types, image.resources, layout, static_cast<uint32_t>(rva), out, &streamedAt);
    out->resize(rawOffset + rawSize - streamedSize, 0);
    uint64_t symbolsAt = out->size() + streamedSize;
    out->insert(out->end(), image.symbols.begin(), image.symbols.end());
    if (options.keepOverlay) out->insert(out->end(), image.overlay.begin(), image.overlay.end());

    uint8_t* file = out->data();
    uint8_t* section = file + headerAt;
    if (!inPlace) {
        // The old tree stays where it was, unreferenced; renamed, so tools
        // that look for the resources by section name find the live tree.
        for (size_t i = 0; i < image.sections.size(); ++i) {
            const PeSection& s = image.sections[i];
            if (image.resourceRva != 0 && std::strncmp(s.name, ".rsrc", 8) == 0 &&
                image.resourceRva >= s.virtualAddress && image.resourceRva - s.virtualAddress < SectionMemorySize(s))
                std::memcpy(file + image.sectionTableOffset + kSectionHeaderSize * i, kOldResourceName, 8);
        }
        std::memset(section, 0, kSectionHeaderSize);
        std::memcpy(section, ".rsrc", 5);
        PutU32(section + kSecCharacteristics, kScnInitializedData | kScnMemRead);
        PutU16(file + image.headerOffset + 4 + kCoffNumberOfSections, static_cast<uint16_t>(sectionCount));
    }
    PutU32(section + kSecVirtualSize, static_cast<uint32_t>(layout.total));
    PutU32(section + kSecVirtualAddress, static_cast<uint32_t>(rva));
    PutU32(section + kSecRawSize, static_cast<uint32_t>(rawSize));
    PutU32(section + kSecRawOffset, static_cast<uint32_t>(rawOffset));

    uint8_t* opt = file + image.optionalHeaderOffset;
    PutU32(opt + kOptSizeOfImage, static_cast<uint32_t>(sizeOfImage));
    uint64_t initialized = ReadU32(opt + kOptSizeOfInitializedData) + rawSize - (inPlace ? last.rawSize : 0);
    PutU32(opt + kOptSizeOfInitializedData, static_cast<uint32_t>(std::min<uint64_t>(initialized, 0xFFFFFFFFu)));
    uint8_t* resDir = file + DirectoryOffset(image, kDirResource);
    PutU32(resDir, static_cast<uint32_t>(rva));
    PutU32(resDir + 4, static_cast<uint32_t>(layout.total));

    if (image.hasCertificate) {
        std::memset(file + DirectoryOffset(image, kDirCertificate), 0, 8);
        notes.push_back("the certificate table was dropped: the signature does not cover the edited program");
    }
    if (dropBoundImports) {
        std::memset(file + DirectoryOffset(image, kDirBoundImport), 0, 8);
        notes.push_back("the bound import table was dropped to make room for the resource section header");
    }
    // The symbol table moves behind the new section; one that could not be
    // read, or that lay in the replaced section, is dropped.
    uint8_t* coff = file + image.headerOffset + 4;
    uint32_t symbols = ReadU32(coff + kCoffPointerToSymbols);
    if (!image.symbols.empty()) {
        PutU32(coff + kCoffPointerToSymbols, static_cast<uint32_t>(symbolsAt));
    } else if (symbols != 0 && symbols >= rawOffset) {
        PutU32(coff + kCoffPointerToSymbols, 0);
        PutU32(coff + kCoffNumberOfSymbols, 0);
        notes.push_back("the COFF symbol table could not be read and was dropped");
    }

    size_t checksumAt = image.optionalHeaderOffset + kOptCheckSum;
    if (streamedSize != 0) {
        options.streamed->present = true;
        options.streamed->offset = streamedAt;
        options.streamed->size = streamedSize;
    } else {
        PutU32(file + checksumAt, PeComputeChecksum(file, out->size(), checksumAt));
    }
    if (warnings) warnings->insert(warnings->end(), notes.begin(), notes.end());
    return true;
}
