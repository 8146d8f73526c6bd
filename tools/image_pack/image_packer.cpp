#include "image_packer.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "lzma_encode.h"
#include "pe_image.h"
#include "stage/lzma_decode.h"
#include "stage/unpack_params.h"

namespace {

constexpr uint32_t kSectionHeaderSize = 40;
constexpr const char kStageSectionName[] = ".vstage";
constexpr uint32_t kPage = 0x1000;
constexpr uint16_t kRelocationHighLow = 3;
constexpr uint16_t kRelocationDir64 = 10;
constexpr uint32_t kWorkStateBytes = 16;  // the stage's state word, padded
constexpr uint32_t kPageReadOnly = 0x02, kPageReadWrite = 0x04, kPageExecuteRead = 0x20, kPageExecuteReadWrite = 0x40;

bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) & ~(a - 1); }

uint32_t FinalProtection(uint32_t characteristics) {
    bool exec = characteristics & kSectionExecute, write = characteristics & kSectionWrite;
    if (exec) return write ? kPageExecuteReadWrite : kPageExecuteRead;
    return write ? kPageReadWrite : kPageReadOnly;
}

// Directories the loader may read before any code of the program runs stay
// in sections left as they are (exports: a program importing from a packed
// library is bound before the library's entry runs); the thread-storage
// directory is copied out.
bool LoaderReadsAtLoad(int directory) {
    return directory == kDirExport || directory == kDirImport || directory == kDirResource || directory == kDirRelocation ||
           directory == kDirLoadConfig || directory == kDirBoundImport || directory == kDirImportSlots ||
           directory == kDirRuntimeHeader;
}

// Moves a resource tree held in `section` (at `oldRva`, `size` bytes of
// memory) to `newRva`: every data entry's address that lies in the section
// moves with it. False for a tree that leaves the section or loops.
bool ResourceTreeMove(std::vector<uint8_t>* section, uint32_t oldRva, uint32_t size, uint32_t newRva) {
    std::vector<uint8_t>& b = *section;
    std::vector<uint32_t> pending = {0};
    std::set<uint32_t> directories = {0}, entries;
    while (!pending.empty()) {
        uint32_t dir = pending.back();
        pending.pop_back();
        if (static_cast<uint64_t>(dir) + 16 > b.size()) return false;
        uint32_t count = PeReadU16(&b[dir + 12]) + PeReadU16(&b[dir + 14]);
        if (static_cast<uint64_t>(dir) + 16 + 8ull * count > b.size()) return false;
        for (uint32_t e = 0; e < count; ++e) {
            uint32_t target = PeReadU32(&b[dir + 16 + 8 * e + 4]);
            if (target & 0x80000000u) {
                uint32_t sub = target & 0x7fffffffu;
                if (!directories.insert(sub).second) return false;  // a loop, or a shared subtree
                pending.push_back(sub);
                continue;
            }
            if (static_cast<uint64_t>(target) + 16 > b.size()) return false;
            if (!entries.insert(target).second) continue;  // one data entry named twice moves once
            uint32_t rva = PeReadU32(&b[target]);
            if (rva >= oldRva && rva - oldRva < size) PePutU32(&b[target], rva - oldRva + newRva);
        }
    }
    return true;
}

void PutTrampolineRel32(std::vector<uint8_t>* code, size_t at, uint32_t from, uint32_t to) {
    PePutU32(&(*code)[at], to - from);
}

// The sections the stage restores, and their memory one after another.
struct PackedSections {
    std::vector<bool> isPacked;       // by section index
    std::vector<size_t> list;         // section indexes, in order
    std::vector<uint32_t> offsets;    // where each lies in `original`
    std::vector<uint8_t> original;    // their memory as the loader would map it
};

// Every section with file data, except those the loader reads at load
// (imports, resources, relocations, the thread-storage template) and those
// the caller keeps (data other programs find in the file).
bool ChoosePackedSections(const PeImage& image, const ImagePackOptions& options, PackedSections* packed,
                          std::string* error) {
    PeDirectory tlsDir = image.Directory(kDirTls);
    uint64_t tlsTemplate = 0;
    if (tlsDir.rva != 0) tlsTemplate = image.is64 ? image.ReadMappedU64(tlsDir.rva) : image.ReadMappedU32(tlsDir.rva);
    packed->isPacked.assign(image.sections.size(), false);
    for (size_t i = 0; i < image.sections.size(); ++i) {
        const PeSectionHeader& s = image.sections[i];
        auto holds = [&](uint64_t rva) { return rva >= s.virtualAddress && rva - s.virtualAddress < s.MemorySize(); };
        if (s.rawSize == 0 || (s.characteristics & (kSectionUninitialisedData | kSectionDiscardable))) continue;
        if (std::find(options.keep.begin(), options.keep.end(), s.name) != options.keep.end()) continue;
        bool loaderReads = tlsTemplate != 0 && holds(tlsTemplate - image.imageBase);
        for (int d = 0; d < static_cast<int>(image.directoryCount); ++d) {
            PeDirectory dir = image.Directory(d);
            if (d != kDirSecurity && dir.rva != 0 && LoaderReadsAtLoad(d) && holds(dir.rva)) loaderReads = true;
        }
        if (loaderReads) continue;
        if (packed->list.size() == UNPACK_MAX_SECTIONS) return Fail(error, "more sections to pack than the stage takes");
        packed->isPacked[i] = true;
        packed->list.push_back(i);
        uint32_t at = static_cast<uint32_t>(packed->original.size());
        packed->offsets.push_back(at);
        packed->original.resize(at + s.MemorySize());
        image.ReadMapped(s.virtualAddress, s.MemorySize(), &packed->original[at]);
    }
    if (packed->list.empty()) return Fail(error, "no section can be packed");
    return true;
}

// Where the pieces of the stage's code section lie, from its start.
struct StageLayout {
    size_t entry = 0, tlsCallback = 0;  // the two trampolines
    size_t entryParam = 0, entryCall = 0, tlsParam = 0, tlsJump = 0;  // their operands
    size_t tlsDirectory = 0, callbackList = 0, params = 0, stage = 0, stream = 0, fixupStream = 0;
};

// The trampolines of the stage's code section: each puts the parameter
// block's address in ECX/RCX and goes to the stage (operands filled later).
void AppendTrampolines(bool is64, std::vector<uint8_t>* code, StageLayout* at) {
    at->entry = code->size();
    if (is64) {
        // The entry's own arguments (a library's module, reason, reserved)
        // come in registers the call would clobber: kept on the stack, which
        // stays 16-byte aligned at the call.
        const uint8_t entry[] = {0x51, 0x52, 0x41, 0x50, 0x41, 0x51,        // push rcx, rdx, r8, r9
                                 0x48, 0x83, 0xEC, 0x28,                    // sub rsp, 40
                                 0x48, 0x8D, 0x0D, 0, 0, 0, 0,              // lea rcx, [params]
                                 0xE8, 0, 0, 0, 0,                          // call StageEntry
                                 0x48, 0x83, 0xC4, 0x28,                    // add rsp, 40
                                 0x41, 0x59, 0x41, 0x58, 0x5A, 0x59,        // pop r9, r8, rdx, rcx
                                 0xFF, 0xE0};                               // jmp rax
        code->insert(code->end(), entry, entry + sizeof entry);
        at->entryParam = at->entry + 13, at->entryCall = at->entry + 18;
        at->tlsCallback = code->size();
        // The callback's arguments move up one register for the block's.
        const uint8_t callback[] = {0x4D, 0x89, 0xC1, 0x49, 0x89, 0xD0, 0x48, 0x89, 0xCA,  // r9=r8, r8=rdx, rdx=rcx
                                    0x48, 0x8D, 0x0D, 0, 0, 0, 0,                          // lea rcx, [params]
                                    0xE9, 0, 0, 0, 0};                                     // jmp StageTlsCallback
        code->insert(code->end(), callback, callback + sizeof callback);
        at->tlsParam = at->tlsCallback + 12, at->tlsJump = at->tlsCallback + 17;
    } else {
        const uint8_t entry[] = {0xB9, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0xFF, 0xE0};  // mov ecx; call; jmp eax
        code->insert(code->end(), entry, entry + sizeof entry);
        at->entryParam = at->entry + 1, at->entryCall = at->entry + 6;
        at->tlsCallback = code->size();
        const uint8_t callback[] = {0xB9, 0, 0, 0, 0, 0xE9, 0, 0, 0, 0};  // mov ecx; jmp
        code->insert(code->end(), callback, callback + sizeof callback);
        at->tlsParam = at->tlsCallback + 1, at->tlsJump = at->tlsCallback + 6;
    }
}

// Writes the section table and its count into the headers of `out`.
void WriteSectionTable(const PeImage& image, const std::vector<PeSectionHeader>& sections, std::vector<uint8_t>* out) {
    const uint32_t tableEnd = image.sectionTableOffset + static_cast<uint32_t>(sections.size()) * kSectionHeaderSize;
    std::memset(&(*out)[image.sectionTableOffset], 0, tableEnd - image.sectionTableOffset);
    for (size_t i = 0; i < sections.size(); ++i) {
        uint8_t* h = &(*out)[image.sectionTableOffset + i * kSectionHeaderSize];
        std::memcpy(h, sections[i].name.data(), std::min<size_t>(8, sections[i].name.size()));
        PePutU32(h + 8, sections[i].virtualSize);
        PePutU32(h + 12, sections[i].virtualAddress);
        PePutU32(h + 16, sections[i].rawSize);
        PePutU32(h + 20, sections[i].rawOffset);
        PePutU32(h + 36, sections[i].characteristics);
    }
    PePutU16(&(*out)[image.coffOffset + 2], static_cast<uint32_t>(sections.size()));
}

// Whether `stream` decodes, as the stage will, to the packed sections' memory.
bool DecodesBack(const std::vector<uint8_t>& stream, const PeImage& image, const PackedSections& packed) {
    std::vector<uint8_t> decoded(packed.original.size());
    std::vector<LzmaProb> work(LZMA_WORK_BYTES(kLzmaStageLiteralContext, kLzmaStageLiteralPosition) / sizeof(LzmaProb));
    if (LzmaDecode(kLzmaStageSettings, stream.data(), static_cast<unsigned>(stream.size()), decoded.data(),
                   static_cast<unsigned>(decoded.size()), work.data()) != kLzmaDecodeOk)
        return false;
    for (size_t k = 0; k < packed.list.size(); ++k) {
        const PeSectionHeader& s = image.sections[packed.list[k]];
        if (s.characteristics & kSectionExecute) CallFilterDecode(&decoded[packed.offsets[k]], s.MemorySize());
    }
    return decoded == packed.original;
}

}  // namespace

bool ImagePack(const std::vector<uint8_t>& program, const StageObject& stage, const ImagePackOptions& options,
               std::vector<uint8_t>* packed, ImagePackReport* report, std::string* error) {
    PeImage image;
    if (!PeImageRead(program, &image, error)) return false;
    for (const PeSectionHeader& s : image.sections)
        if (s.name == kStageSectionName) return Fail(error, "the program is packed already");
    if (image.is64 != stage.is64) return Fail(error, "the unpacking stage is built for the other machine kind");
    if (image.sectionAlignment < kPage) return Fail(error, "sections closer than a page apart cannot be packed");
    if (image.Directory(kDirSecurity).rva != 0) return Fail(error, "the program is signed: sign it after packing");
    // A symbol table lies after the sections in the file, where packing
    // moves the data: it would point at the wrong bytes.
    if (PeReadU32(&image.file[image.coffOffset + 8]) != 0)
        return Fail(error, "the program has a symbol table: strip it before packing");

    PackedSections chosen;
    if (!ChoosePackedSections(image, options, &chosen, error)) return false;
    const std::vector<bool>& isPacked = chosen.isPacked;
    auto inPacked = [&](uint32_t rva) {
        int s = image.SectionAt(rva);
        return s >= 0 && isPacked[s];
    };
    PeDirectory tlsDir = image.Directory(kDirTls);
    const uint32_t pointer = image.is64 ? 8 : 4;

    // One stream of the packed sections' memory, code filtered.
    std::vector<uint8_t> buffer = chosen.original;
    for (size_t k = 0; k < chosen.list.size(); ++k) {
        const PeSectionHeader& s = image.sections[chosen.list[k]];
        if (s.characteristics & kSectionExecute) CallFilterEncode(&buffer[chosen.offsets[k]], s.MemorySize());
    }
    std::vector<uint8_t> stream;
    if (!LzmaEncode(buffer.data(), buffer.size(), &stream, error)) return false;

    // Relocations: those of packed sections are applied by the stage after
    // decoding (the loader would write into memory the stage then fills).
    std::vector<PeRelocationBlock> blocks, inside, outside;
    if (!PeReadRelocations(image, &blocks, error)) return false;
    const bool relocatable = !blocks.empty();
    for (const PeRelocationBlock& b : blocks) (inPacked(b.page) ? inside : outside).push_back(b);
    std::vector<uint8_t> insideBytes = PeEncodeRelocations(inside), fixupStream;
    if (!insideBytes.empty() && !LzmaEncode(insideBytes.data(), insideBytes.size(), &fixupStream, error)) return false;
    int relocationSection = -1;
    if (relocatable) {
        relocationSection = image.SectionAt(image.Directory(kDirRelocation).rva);
        if (relocationSection < 0 ||
            image.Directory(kDirRelocation).rva != image.sections[relocationSection].virtualAddress)
            return Fail(error, "the relocation table does not start its own section");
    }

    // The stage gives the sections their protection through the program's
    // own import (every program of this toolchain's runtime has it), and ends
    // a damaged program through TerminateProcess where imported.
    uint32_t slotProtect = 0, slotTerminate = 0;
    if (!PeFindImportSlot(image, "kernel32.dll", "VirtualProtect", &slotProtect))
        return Fail(error, "the program does not import VirtualProtect from KERNEL32, which the stage calls");
    PeFindImportSlot(image, "kernel32.dll", "TerminateProcess", &slotTerminate);

    // Thread storage: the directory is copied out of the packed data and its
    // callbacks pass through the stage.
    const uint32_t tlsDirBytes = image.is64 ? 40 : 24;
    std::vector<uint8_t> tls(tlsDirBytes, 0);
    uint32_t originalCallbacksRva = 0, tlsIndexRva = 0;
    if (tlsDir.rva != 0) {
        if (!image.ReadMapped(tlsDir.rva, tlsDirBytes, tls.data())) return Fail(error, "the thread-storage directory is cut short");
        uint64_t callbacks = image.is64 ? image.ReadMappedU64(tlsDir.rva + 24) : image.ReadMappedU32(tlsDir.rva + 12);
        uint64_t index = image.is64 ? image.ReadMappedU64(tlsDir.rva + 16) : image.ReadMappedU32(tlsDir.rva + 8);
        if (callbacks != 0) originalCallbacksRva = static_cast<uint32_t>(callbacks - image.imageBase);
        if (index != 0 && inPacked(static_cast<uint32_t>(index - image.imageBase)))
            tlsIndexRva = static_cast<uint32_t>(index - image.imageBase);
    }

    // The stage's code section and its writable work area go after the last
    // section; the resource and relocation sections at the end of the image move
    // behind the stage's sections, so that the file still ends with the
    // resources (the uninstaller copy raises the manifest's level in its last
    // block, and the packaging tool appends resources there).
    int resourceSection = image.SectionAt(image.Directory(kDirResource).rva);
    if (resourceSection >= 0 && image.sections[resourceSection].virtualAddress != image.Directory(kDirResource).rva)
        resourceSection = -1;
    size_t tailStart = image.sections.size();
    while (tailStart > 0 && !isPacked[tailStart - 1] &&
           (static_cast<int>(tailStart - 1) == resourceSection || static_cast<int>(tailStart - 1) == relocationSection))
        --tailStart;
    if (tailStart == 0) return Fail(error, "the program has no sections before its resources");
    const PeSectionHeader& last = image.sections[tailStart - 1];
    const uint32_t codeRva = AlignUp(last.virtualAddress + last.MemorySize(), image.sectionAlignment);
    std::vector<uint8_t> code;
    std::vector<uint16_t> codeFixups;  // offsets in the first page of the code section
    const uint16_t addressFixup = image.is64 ? kRelocationDir64 : kRelocationHighLow;
    StageLayout at;
    AppendTrampolines(image.is64, &code, &at);
    code.resize(AlignUp(static_cast<uint32_t>(code.size()), 8), 0xCC);
    at.tlsDirectory = code.size();
    code.insert(code.end(), tls.begin(), tls.end());
    at.callbackList = code.size();
    code.resize(code.size() + 2 * pointer, 0);
    code.resize(AlignUp(static_cast<uint32_t>(code.size()), 16), 0);
    at.params = code.size();
    code.resize(code.size() + sizeof(UnpackParams), 0);
    code.resize(AlignUp(static_cast<uint32_t>(code.size()), 16), 0xCC);
    at.stage = code.size();
    code.insert(code.end(), stage.code.begin(), stage.code.end());
    at.stream = code.size();
    code.insert(code.end(), stream.begin(), stream.end());
    at.fixupStream = code.size();
    code.insert(code.end(), fixupStream.begin(), fixupStream.end());
    if (at.callbackList + 2 * pointer > kPage) return Fail(error, "the stage's header outgrew a page");

    const uint64_t paramsVa = image.imageBase + codeRva + at.params;
    auto putAddress = [&](size_t at, uint64_t va) {
        if (image.is64) {
            PePutU64(&code[at], va);
        } else {
            PePutU32(&code[at], static_cast<uint32_t>(va));
        }
        codeFixups.push_back(static_cast<uint16_t>((addressFixup << 12) | at));
    };
    if (image.is64) {
        PutTrampolineRel32(&code, at.entryParam, codeRva + at.entryParam + 4, codeRva + at.params);
        PutTrampolineRel32(&code, at.tlsParam, codeRva + at.tlsParam + 4, codeRva + at.params);
    } else {
        PePutU32(&code[at.entryParam], static_cast<uint32_t>(paramsVa));
        PePutU32(&code[at.tlsParam], static_cast<uint32_t>(paramsVa));
        codeFixups.push_back(static_cast<uint16_t>((addressFixup << 12) | at.entryParam));
        codeFixups.push_back(static_cast<uint16_t>((addressFixup << 12) | at.tlsParam));
    }
    PutTrampolineRel32(&code, at.entryCall, codeRva + at.entryCall + 4, codeRva + at.stage + stage.entryOffset);
    PutTrampolineRel32(&code, at.tlsJump, codeRva + at.tlsJump + 4, codeRva + at.stage + stage.tlsCallbackOffset);
    if (tlsDir.rva != 0) {
        // Start, end and index keep their places; the callbacks become the stage's one.
        for (uint32_t field = 0; field < 3; ++field) {
            uint64_t va = image.is64 ? image.ReadMappedU64(tlsDir.rva + 8 * field) : image.ReadMappedU32(tlsDir.rva + 4 * field);
            if (va != 0) putAddress(at.tlsDirectory + field * pointer, va);
        }
        putAddress(at.tlsDirectory + 3 * pointer, image.imageBase + codeRva + at.callbackList);
        putAddress(at.callbackList, image.imageBase + codeRva + at.tlsCallback);
    }

    const uint32_t workRva = AlignUp(codeRva + static_cast<uint32_t>(code.size()), image.sectionAlignment);
    const uint32_t workBytes = kWorkStateBytes + LZMA_WORK_BYTES(kLzmaStageLiteralContext, kLzmaStageLiteralPosition);
    const uint32_t bufferRva = workRva + AlignUp(workBytes, 16);
    const uint32_t fixupBufferRva = bufferRva + AlignUp(static_cast<uint32_t>(buffer.size()), 16);
    const uint32_t workSize = fixupBufferRva - workRva + static_cast<uint32_t>(insideBytes.size());

    UnpackParams params;
    std::memset(&params, 0, sizeof params);
    params.selfRva = codeRva + static_cast<uint32_t>(at.params);
    params.preferredBase = static_cast<uint32_t>(image.imageBase);
    params.preferredBaseHigh = static_cast<uint32_t>(image.imageBase >> 32);
    params.entryRva = image.entryRva;
    params.bufferRva = bufferRva;
    params.bufferSize = static_cast<uint32_t>(buffer.size());
    params.streamRva = codeRva + static_cast<uint32_t>(at.stream);
    params.streamSize = static_cast<uint32_t>(stream.size());
    params.settings = kLzmaStageSettings;
    if (!insideBytes.empty()) {
        params.fixupStreamRva = codeRva + static_cast<uint32_t>(at.fixupStream);
        params.fixupStreamSize = static_cast<uint32_t>(fixupStream.size());
        params.fixupSize = static_cast<uint32_t>(insideBytes.size());
    }
    params.workRva = workRva;
    params.fixupBufferRva = fixupBufferRva;
    params.virtualProtectSlotRva = slotProtect;
    params.terminateProcessSlotRva = slotTerminate;
    params.tlsCallbacksRva = originalCallbacksRva;
    params.tlsIndexRva = tlsIndexRva;
    params.sectionCount = static_cast<uint32_t>(chosen.list.size());
    for (size_t k = 0; k < chosen.list.size(); ++k) {
        const PeSectionHeader& s = image.sections[chosen.list[k]];
        params.sections[k].rva = s.virtualAddress;
        params.sections[k].size = s.MemorySize();
        params.sections[k].bufferOffset = chosen.offsets[k];
        params.sections[k].protection = FinalProtection(s.characteristics);
        params.sections[k].filtered = (s.characteristics & kSectionExecute) ? 1 : 0;
    }
    std::memcpy(&code[at.params], &params, sizeof params);

    // The loader's relocation table: what lies outside the packed sections,
    // and the stage's own addresses.
    std::vector<uint8_t> relocationBytes;
    if (relocatable) {
        PeRelocationBlock own;
        own.page = codeRva;
        own.entries = codeFixups;
        outside.push_back(own);
        relocationBytes = PeEncodeRelocations(outside);
        const PeSectionHeader& r = image.sections[relocationSection];
        uint32_t room = static_cast<size_t>(relocationSection) >= tailStart
                            ? UINT32_MAX
                            : image.sections[relocationSection + 1].virtualAddress - r.virtualAddress;
        if (relocationBytes.size() > room) return Fail(error, "the relocation table outgrew its section");
    }

    // The new file: headers, then every section's data in order.
    const size_t sectionCount = image.sections.size() + 2;
    const uint32_t tableEnd = image.sectionTableOffset + static_cast<uint32_t>(sectionCount) * kSectionHeaderSize;
    uint32_t firstData = image.sizeOfHeaders;
    for (const PeSectionHeader& s : image.sections)
        if (s.rawSize) firstData = std::min(firstData, s.rawOffset);
    if (tableEnd > firstData) return Fail(error, "no room in the headers for two more sections");
    std::vector<uint8_t> out(image.file.begin(), image.file.begin() + image.sizeOfHeaders);
    std::vector<PeSectionHeader> sections;
    auto place = [&](PeSectionHeader* s, const uint8_t* data, uint32_t size) {
        uint32_t at = AlignUp(static_cast<uint32_t>(out.size()), image.fileAlignment);
        out.resize(at, 0);
        out.insert(out.end(), data, data + size);
        out.resize(AlignUp(static_cast<uint32_t>(out.size()), image.fileAlignment), 0);
        s->rawOffset = size ? at : 0;
        s->rawSize = AlignUp(size, image.fileAlignment);
    };
    // Every section's data as it goes into the file (the relocation table
    // rewritten, the resource tree moved to its new address).
    uint32_t nextRva = AlignUp(workRva + workSize, image.sectionAlignment);
    uint32_t resourceRva = image.Directory(kDirResource).rva, relocationRva = image.Directory(kDirRelocation).rva;
    auto addSection = [&](size_t i) {
        PeSectionHeader s = image.sections[i];
        const PeSectionHeader& original = image.sections[i];
        std::vector<uint8_t> data;
        if (original.rawSize) data.assign(image.file.begin() + original.rawOffset, image.file.begin() + original.rawOffset + original.rawSize);
        if (i >= tailStart) {
            s.virtualAddress = nextRva;
            nextRva = AlignUp(nextRva + (static_cast<int>(i) == relocationSection
                                             ? static_cast<uint32_t>(relocationBytes.size()) : original.MemorySize()),
                              image.sectionAlignment);
        }
        if (isPacked[i]) {
            // Writable and not executable until the stage has decoded it.
            s.virtualSize = original.MemorySize();
            s.rawOffset = s.rawSize = 0;
            s.characteristics = (s.characteristics & ~kSectionExecute) | kSectionRead | kSectionWrite;
            sections.push_back(s);
            return true;
        }
        if (static_cast<int>(i) == relocationSection) {
            data = relocationBytes;
            s.virtualSize = static_cast<uint32_t>(data.size());
            relocationRva = s.virtualAddress;
        }
        if (static_cast<int>(i) == resourceSection && s.virtualAddress != original.virtualAddress) {
            if (!ResourceTreeMove(&data, original.virtualAddress, original.MemorySize(), s.virtualAddress))
                return Fail(error, "the resource tree is malformed");
            resourceRva = s.virtualAddress;
        }
        if (!data.empty()) place(&s, data.data(), static_cast<uint32_t>(data.size()));
        sections.push_back(s);
        return true;
    };
    for (size_t i = 0; i < tailStart; ++i)
        if (!addSection(i)) return false;
    PeSectionHeader codeSection, workSection;
    codeSection.name = kStageSectionName;
    codeSection.virtualAddress = codeRva;
    codeSection.virtualSize = static_cast<uint32_t>(code.size());
    codeSection.characteristics = kSectionCode | kSectionExecute | kSectionRead;
    place(&codeSection, code.data(), static_cast<uint32_t>(code.size()));
    workSection.name = ".vwork";
    workSection.virtualAddress = workRva;
    workSection.virtualSize = workSize;
    workSection.characteristics = kSectionUninitialisedData | kSectionRead | kSectionWrite;
    sections.push_back(codeSection);
    sections.push_back(workSection);
    for (size_t i = tailStart; i < image.sections.size(); ++i)
        if (!addSection(i)) return false;
    // Whatever followed the image in the file (an appended payload) stays after it.
    if (image.file.size() > image.imageEnd) out.insert(out.end(), image.file.begin() + image.imageEnd, image.file.end());

    WriteSectionTable(image, sections, &out);
    uint8_t* opt = &out[image.optionalOffset];
    PePutU32(opt + 16, codeRva + static_cast<uint32_t>(at.entry));
    PePutU32(opt + 56, nextRva);
    uint8_t* dirs = &out[image.directoryOffset];
    if (tlsDir.rva != 0) {
        PePutU32(dirs + 8 * kDirTls, codeRva + static_cast<uint32_t>(at.tlsDirectory));
        PePutU32(dirs + 8 * kDirTls + 4, tlsDirBytes);
    }
    if (relocatable) {
        PePutU32(dirs + 8 * kDirRelocation, relocationRva);
        PePutU32(dirs + 8 * kDirRelocation + 4, static_cast<uint32_t>(relocationBytes.size()));
    }
    if (resourceRva != 0) PePutU32(dirs + 8 * kDirResource, resourceRva);
    // A debug directory in the range would point readers at empty memory.
    PeDirectory debug = image.Directory(kDirDebug);
    if (debug.rva != 0 && inPacked(debug.rva)) std::memset(dirs + 8 * kDirDebug, 0, 8);
    PePutU32(opt + 64, 0);
    PePutU32(opt + 64, PeChecksum(out, image.optionalOffset + 64));

    // The packed file must read back and decode to the range it was made from.
    PeImage check;
    if (!PeImageRead(out, &check, error)) return Fail(error, "the packed program does not read back: " + *error);
    if (!DecodesBack(stream, image, chosen)) return Fail(error, "the compressed sections do not decode to what they were");

    report->packedBytes = static_cast<uint32_t>(buffer.size());
    report->streamBytes = static_cast<uint32_t>(stream.size());
    report->streamOffset = codeSection.rawOffset + static_cast<uint32_t>(at.stream);
    report->inputSize = program.size();
    report->outputSize = out.size();
    *packed = std::move(out);
    return true;
}
