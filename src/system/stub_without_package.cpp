/*
 * Copies a PE program to another file without the package resources at the end of its last
 * section. StubWriteWithoutPackage loads the headers and up to 1 MiB of the resource section, and
 * WalkTable goes through the resource tree to find where package data begins and how far the kept
 * parts reach. The walk and its caller share their findings through one TreeWalk. Headers and tree
 * are edited in memory only when every layout check has passed, and nothing is written before
 * that. The output then goes out front to back through WritePiece, which keeps a running checksum
 * that is patched into the header last.
 */
#include "system/stub_without_package.h"

#include <cstring>

#include "base/file_access.h"

namespace {

// This limit and the next lead to a refusal, not a truncation: larger headers or a cut beyond the
// window give kStubCutNotPlain.
constexpr DWORD kHeadBytes = 4096;              // the linker's headers take one file-alignment unit
constexpr DWORD kTreeWindowBytes = 1u << 20;    // the tree and the program's own resources fit in this
// Even, so a full block never splits a 16-bit word of the checksum.
constexpr DWORD kCopyBlockBytes = 40960;

// PE field offsets: kCoff values count from the file header behind the 4-byte signature, kOpt
// values from the optional header, kSec values from a section header.
constexpr uint32_t kLfanewAt = 0x3C;
constexpr uint32_t kCoffBytes = 20;
constexpr uint32_t kCoffSectionCount = 2;
constexpr uint32_t kCoffSymbols = 8;
constexpr uint32_t kCoffSymbolCount = 12;
constexpr uint32_t kCoffOptionalSize = 16;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint32_t kOptInitializedData = 8;
constexpr uint32_t kOptSectionAlignment = 32;
constexpr uint32_t kOptFileAlignment = 36;
constexpr uint32_t kOptSizeOfImage = 56;
constexpr uint32_t kOptSizeOfHeaders = 60;
constexpr uint32_t kOptCheckSum = 64;
// PE32+ has wider address and size fields, which moves its directory count and directories 16
// bytes further. The kOpt fields above lie at the same offset in both formats.
constexpr uint32_t kOptDirCount32 = 92;
constexpr uint32_t kOptDirCount64 = 108;
constexpr uint32_t kOptDirs32 = 96;
constexpr uint32_t kOptDirs64 = 112;
constexpr uint32_t kDirResource = 2;
constexpr uint32_t kDirCertificate = 4;
constexpr uint32_t kSectionBytes = 40;
constexpr uint32_t kSecVirtualSize = 8;
constexpr uint32_t kSecVirtualAddress = 12;
constexpr uint32_t kSecRawSize = 16;
constexpr uint32_t kSecRawOffset = 20;

constexpr uint32_t kResTableBytes = 16;
constexpr uint32_t kResNamedCount = 12;
constexpr uint32_t kResIdCount = 14;
constexpr uint32_t kResEntryBytes = 8;
constexpr uint32_t kResDataEntryBytes = 16;
// In an entry's first word this bit marks a name offset instead of an id, in its second word a
// subtable instead of a data entry.
constexpr uint32_t kResHighBit = 0x80000000u;
constexpr int kResLevels = 3;   // type, name, language
const char16_t kItemType[] = u"BINTYPE";

uint32_t ReadU16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void PutU16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Subtracts instead of adding, so huge values cannot wrap: at 10, length 5, limit 12 fails because
// only 2 bytes remain. An empty range exactly at the limit fits.
bool Fits(uint64_t at, uint64_t length, uint64_t limit) { return at <= limit && length <= limit - at; }
// Right only for a power of two: 0x5A10 with alignment 0x200 gives 0x5C00.
uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// What one walk of the resource tree found. Offsets are from the section start.
struct TreeWalk {
    // Borrowed from the caller, which frees it after the walk.
    const uint8_t* bytes;
    // Tables, names and data entries must lie within this; resource data may reach beyond it.
    uint32_t limit;           // bytes of the section held in `bytes`
    uint32_t sectionRva;
    // The caller passes the smaller of virtual and raw size, so accepted data lies both in the
    // image and in the file.
    uint32_t sectionBytes;    // the section's virtual size
    // Starts at sectionBytes and only sinks; unchanged after the walk means there is nothing to
    // cut.
    uint32_t cut;             // where the first package item's data begins
    uint32_t keptEnd;         // end of the last table, entry, name or data the program keeps
    uint32_t itemTable;       // the "BINTYPE" name table, 0 when there is none
    // Becomes the table's new integer-entry count.
    uint32_t itemIdsKept;     // its integer entries below kPackageItemFirst
    // Items are dropped by shortening the count, which works only when they are the tail of the
    // table.
    bool itemIdsAfter;        // an entry that stays came after a package item
};

void Keep(TreeWalk* walk, uint32_t end) {
    if (end > walk->keptEnd) walk->keptEnd = end;
}

bool NameIsItemType(const TreeWalk* walk, uint32_t name) {
    const uint32_t at = name & ~kResHighBit;
    if (!Fits(at, 2, walk->limit)) return false;
    // Resource names are a 16-bit length followed by UTF-16 characters without a terminator, so
    // the lengths are compared first. The match is case-sensitive.
    const uint32_t chars = ReadU16(walk->bytes + at);
    if (!Fits(at + 2, 2ull * chars, walk->limit)) return false;
    const uint32_t want = sizeof(kItemType) / sizeof(kItemType[0]) - 1;
    if (chars != want) return false;
    for (uint32_t i = 0; i < chars; ++i) {
        if (ReadU16(walk->bytes + at + 2 + 2 * i) != static_cast<uint32_t>(kItemType[i])) return false;
    }
    return true;
}

// Walks the table at `at` on `level` (0 the types); `package` marks the
// branch of a package item, whose data sets the cut instead of being kept.
// Returns false for a tree not laid out as expected.
bool WalkTable(TreeWalk* walk, uint32_t at, int level, bool package) {
    if (!Fits(at, kResTableBytes, walk->limit)) return false;
    const uint32_t named = ReadU16(walk->bytes + at + kResNamedCount);
    const uint32_t ids = ReadU16(walk->bytes + at + kResIdCount);
    const uint32_t entries = at + kResTableBytes;
    if (!Fits(entries, static_cast<uint64_t>(kResEntryBytes) * (named + ids), walk->limit)) return false;
    // Counts the whole entry array as kept, package entries included, because tables stay in place
    // and only the count changes.
    if (!package) Keep(walk, entries + kResEntryBytes * (named + ids));
    bool sawPackageItem = false;
    for (uint32_t i = 0; i < named + ids; ++i) {
        const uint8_t* entry = walk->bytes + entries + kResEntryBytes * i;
        const uint32_t name = ReadU32(entry);
        const uint32_t target = ReadU32(entry + 4);
        bool branch = package;
        // Named entries precede integer entries in a resource table, so the index alone tells
        // which kind this must be.
        if (i < named) {
            if ((name & kResHighBit) == 0) return false;
            const uint32_t nameAt = name & ~kResHighBit;
            if (!Fits(nameAt, 2, walk->limit)) return false;
            const uint32_t nameEnd = nameAt + 2 + 2 * ReadU16(walk->bytes + nameAt);
            if (nameEnd > walk->limit) return false;
            if (!package) Keep(walk, nameEnd);
            if (level == 0 && NameIsItemType(walk, name)) {
                // A second table of this name, or one that leads straight to data, could not be
                // edited through the single itemTable offset.
                if (walk->itemTable != 0 || (target & kResHighBit) == 0) return false;
                // Set before the descent below, so that the call for level 1 recognises the table
                // by its offset.
                walk->itemTable = target & ~kResHighBit;
            }
        } else if (level == 1 && at == walk->itemTable && !package) {
            // With ids 101, 102, 500 and 501, two entries are kept and the last two are walked as
            // package branches.
            if (name >= kPackageItemFirst) {
                branch = true;
                sawPackageItem = true;
            } else {
                if (sawPackageItem) walk->itemIdsAfter = true;
                ++walk->itemIdsKept;
            }
        }
        // Tables above the last level must lead to tables, and the last level only to data, so
        // even a tree that points back into itself ends after three levels.
        if (level + 1 < kResLevels) {
            if ((target & kResHighBit) == 0) return false;
            if (!WalkTable(walk, target & ~kResHighBit, level + 1, branch)) return false;
            continue;
        }
        // A data entry: the data's address, size and code page.
        if ((target & kResHighBit) != 0 || !Fits(target, kResDataEntryBytes, walk->limit)) return false;
        const uint32_t rva = ReadU32(walk->bytes + target);
        const uint32_t size = ReadU32(walk->bytes + target + 4);
        // The address is relative to the image, so the section's own address is taken off. The
        // size is checked against the section, not the window, since package data may be far
        // larger than what was loaded.
        if (rva < walk->sectionRva || !Fits(rva - walk->sectionRva, size, walk->sectionBytes)) return false;
        const uint32_t dataAt = rva - walk->sectionRva;
        if (branch) {
            // Takes the lowest start, so the items' data may lie in any order.
            if (dataAt < walk->cut) walk->cut = dataAt;
        } else {
            // Only kept resources raise keptEnd; a package item's own tables and data entry may
            // fall behind the cut.
            Keep(walk, target + kResDataEntryBytes);
            Keep(walk, dataAt + size);
        }
    }
    return true;
}

// The header checksum of a file that arrives in pieces of even length.
void ChecksumAdd(uint32_t* sum, const uint8_t* bytes, DWORD count) {
    // Adds each carry back at once: 0xFFFF plus 2 gives 0x10001, which folds to 2. A trailing odd
    // byte would be left out, hence the need for even pieces.
    for (DWORD i = 0; i + 1 < count; i += 2) {
        *sum += ReadU16(bytes + i);
        *sum = (*sum & 0xFFFF) + (*sum >> 16);
    }
}

int32_t WritePiece(HANDLE destination, const uint8_t* bytes, DWORD count, uint32_t* sum, DWORD* systemError) {
    ChecksumAdd(sum, bytes, count);
    return FileWrite(destination, bytes, count, nullptr, systemError);
}

}  // namespace

int32_t StubWriteWithoutPackage(HANDLE source, HANDLE destination, DWORD* systemError) {
    int32_t result = kStubCutNotPlain;
    uint8_t head[kHeadBytes];
    uint8_t* window = nullptr;
    uint8_t* block = nullptr;
    DWORD got = 0;
    DWORD fileSize = 0;
    // Declared ahead of the first goto, because C++ does not allow a jump past an initialisation
    // into its scope.
    uint32_t pe = 0, optional = 0, optionalSize = 0, sections = 0, headers = 0;
    uint32_t fileAlignment = 0, sectionAlignment = 0, dirs = 0, dirCount = 0;
    uint32_t resourceRva = 0, resourceIndex = 0, rawOffset = 0, rawSize = 0, virtualSize = 0;
    uint32_t windowBytes = 0, newRaw = 0, checksum = 0;
    uint8_t* resourceHeader = nullptr;
    TreeWalk walk = {};
    *systemError = 0;

    result = FileGetSize(source, &fileSize, systemError);
    if (result < 0) goto done;
    result = FileSeek(source, 0, FILE_BEGIN, systemError);
    if (result < 0) goto done;
    std::memset(head, 0, sizeof(head));
    // A file shorter than the block is accepted here; the checks below measure against `got`.
    result = FileRead(source, head, kHeadBytes, &got, systemError);
    if (result < 0 && result != kFileReadShort) goto done;
    // Replaces the read's result, so that each header check can simply jump to the end.
    result = kStubCutNotPlain;

    // Headers: MZ, PE, a known optional header, the section table inside the
    // first block, the resource directory naming the last section.
    if (got < 64 || head[0] != 'M' || head[1] != 'Z') goto done;
    pe = ReadU32(head + kLfanewAt);
    if (!Fits(pe, 4 + kCoffBytes, got) || std::memcmp(head + pe, "PE\0\0", 4) != 0) goto done;
    sections = ReadU16(head + pe + 4 + kCoffSectionCount);
    optionalSize = ReadU16(head + pe + 4 + kCoffOptionalSize);
    optional = pe + 4 + kCoffBytes;
    // The larger fixed part is demanded for both formats, so every fixed field read below is
    // covered before the format is known.
    if (optionalSize < kOptDirs64 || !Fits(optional, optionalSize, got)) goto done;
    if (ReadU16(head + optional) == kMagicPe32) {
        dirs = optional + kOptDirs32;
        dirCount = ReadU32(head + optional + kOptDirCount32);
    } else if (ReadU16(head + optional) == kMagicPe32Plus) {
        dirs = optional + kOptDirs64;
        dirCount = ReadU32(head + optional + kOptDirCount64);
    } else {
        goto done;
    }
    // The certificate slot must exist, since it is cleared later.
    if (dirCount <= kDirCertificate || !Fits(dirs, 8ull * dirCount, optional + optionalSize)) goto done;
    headers = ReadU32(head + optional + kOptSizeOfHeaders);
    fileAlignment = ReadU32(head + optional + kOptFileAlignment);
    sectionAlignment = ReadU32(head + optional + kOptSectionAlignment);
    // The headers are written from `head`, so they must have been read in full. AlignUp needs
    // powers of two, and the checksum an even length.
    if (headers > got || !IsPowerOfTwo(fileAlignment) || !IsPowerOfTwo(sectionAlignment) ||
        fileAlignment > sectionAlignment || headers % 2 != 0) {
        goto done;
    }
    if (sections == 0 || !Fits(optional + optionalSize, static_cast<uint64_t>(kSectionBytes) * sections, headers)) goto done;
    resourceRva = ReadU32(head + dirs + 8 * kDirResource);
    if (resourceRva == 0) goto done;
    // Cutting the last section shortens the file without moving any other section.
    resourceIndex = sections - 1;
    resourceHeader = head + optional + optionalSize + kSectionBytes * resourceIndex;
    virtualSize = ReadU32(resourceHeader + kSecVirtualSize);
    rawSize = ReadU32(resourceHeader + kSecRawSize);
    rawOffset = ReadU32(resourceHeader + kSecRawOffset);
    // The resource directory must start exactly at the section, because the walk takes tree
    // offsets as section offsets.
    if (ReadU32(resourceHeader + kSecVirtualAddress) != resourceRva || rawSize == 0 ||
        rawOffset % fileAlignment != 0 || rawOffset < headers || !Fits(rawOffset, rawSize, fileSize)) {
        goto done;
    }
    // Every other section with file data must lie between the headers and the resource section,
    // the range that is copied unchanged.
    for (uint32_t i = 0; i < resourceIndex; ++i) {
        const uint8_t* section = head + optional + optionalSize + kSectionBytes * i;
        const uint32_t offset = ReadU32(section + kSecRawOffset);
        const uint32_t size = ReadU32(section + kSecRawSize);
        if (size != 0 && (offset < headers || offset > rawOffset || size > rawOffset - offset)) goto done;
    }

    // The resource tree: where the first package item begins, and that all
    // the program keeps lies before it.
    windowBytes = rawSize < kTreeWindowBytes ? rawSize : kTreeWindowBytes;
    window = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, windowBytes));
    block = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, kCopyBlockBytes));
    if (window == nullptr || block == nullptr) {
        result = kFileAllocFailed;
        goto done;
    }
    result = FileSeek(source, static_cast<LONG>(rawOffset), FILE_BEGIN, systemError);
    if (result < 0) goto done;
    result = FileRead(source, window, windowBytes, nullptr, systemError);
    if (result < 0) goto done;
    walk.bytes = window;
    walk.limit = windowBytes;
    walk.sectionRva = resourceRva;
    walk.sectionBytes = virtualSize < rawSize ? virtualSize : rawSize;
    walk.cut = walk.sectionBytes;
    if (!WalkTable(&walk, 0, 0, false) || walk.itemIdsAfter) {
        result = kStubCutNotPlain;
        goto done;
    }
    if (walk.cut == walk.sectionBytes) {
        result = kStubCutNothing;
        goto done;
    }
    newRaw = AlignUp(walk.cut, fileAlignment);
    // Kept parts behind the cut would be lost, and the new section is written from the window, so
    // it must fit there. As the window is never larger than rawSize, newRaw cannot exceed rawSize
    // either.
    if (walk.keptEnd > walk.cut || newRaw > windowBytes) {
        result = kStubCutNotPlain;
        goto done;
    }

    // The shorter program: the items leave the tree and the section ends at
    // the cut; the padding up to the file alignment is zeros.
    PutU16(window + walk.itemTable + kResIdCount, walk.itemIdsKept);
    std::memset(window + walk.cut, 0, newRaw - walk.cut);
    PutU32(resourceHeader + kSecVirtualSize, walk.cut);
    PutU32(resourceHeader + kSecRawSize, newRaw);
    // The image ends with this section: address 0x9000 and cut 0x5A10 with alignment 0x1000 give
    // 0xF000.
    PutU32(head + optional + kOptSizeOfImage, AlignUp(resourceRva + walk.cut, sectionAlignment));
    {
        const uint32_t initialized = ReadU32(head + optional + kOptInitializedData);
        const uint32_t dropped = rawSize - newRaw;
        // Stops at zero, as a header total smaller than the dropped bytes would wrap around.
        PutU32(head + optional + kOptInitializedData, initialized > dropped ? initialized - dropped : 0);
    }
    PutU32(head + dirs + 8 * kDirResource + 4, walk.cut);
    // A signature does not cover the edited file, and the certificate table
    // lay after the sections, where the file now ends.
    PutU32(head + dirs + 8 * kDirCertificate, 0);
    PutU32(head + dirs + 8 * kDirCertificate + 4, 0);
    // A symbol table at or behind the resource section is not carried over as such, so its pointer
    // and count go. A pointer of 0, meaning no table, stays as it is.
    if (ReadU32(head + pe + 4 + kCoffSymbols) >= rawOffset) {
        PutU32(head + pe + 4 + kCoffSymbols, 0);
        PutU32(head + pe + 4 + kCoffSymbolCount, 0);
    }
    // The PE checksum is computed with its own field as zero, so this must precede the first
    // WritePiece.
    PutU32(head + optional + kOptCheckSum, 0);

    result = WritePiece(destination, head, headers, &checksum, systemError);
    if (result < 0) goto done;
    // Reading the window left the source position inside the resource section.
    result = FileSeek(source, static_cast<LONG>(headers), FILE_BEGIN, systemError);
    if (result < 0) goto done;
    for (uint32_t at = headers; at < rawOffset;) {
        const DWORD count = rawOffset - at < kCopyBlockBytes ? rawOffset - at : kCopyBlockBytes;
        result = FileRead(source, block, count, nullptr, systemError);
        if (result < 0) goto done;
        result = WritePiece(destination, block, count, &checksum, systemError);
        if (result < 0) goto done;
        at += count;
    }
    result = WritePiece(destination, window, newRaw, &checksum, systemError);
    if (result < 0) goto done;
    checksum = (checksum & 0xFFFF) + (checksum >> 16);
    // The PE checksum is the folded sum plus the file length, here rawOffset + newRaw. The copy
    // block is free by now and serves as the 4-byte buffer.
    PutU32(block, (checksum & 0xFFFF) + rawOffset + newRaw);
    // `head` starts at file offset 0, so the field's offset in it is also its place in the file.
    result = FileSeek(destination, static_cast<LONG>(optional + kOptCheckSum), FILE_BEGIN, systemError);
    if (result < 0) goto done;
    result = FileWrite(destination, block, 4, nullptr, systemError);

done:
    // Every path ends here; the pointers are still null when a check failed before the
    // allocations.
    if (window != nullptr) HeapFree(GetProcessHeap(), 0, window);
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
    return result;
}
