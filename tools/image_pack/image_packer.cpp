#include "image_packer.h"

#include <algorithm>
#include <cstring>

#include "lzma_encode.h"
#include "pe_image.h"
#include "stage/lzma_decode.h"
#include "stage/unpack_params.h"

namespace {

constexpr uint32_t kSectionHeaderSize = 40;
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

// Directories the loader reads before any code of the program runs must lie
// outside the packed range; the thread-storage directory is copied out.
bool LoaderReadsAtLoad(int directory) {
    return directory == kDirImport || directory == kDirResource || directory == kDirRelocation ||
           directory == kDirLoadConfig || directory == kDirBoundImport || directory == kDirImportSlots ||
           directory == kDirRuntimeHeader;
}

// Applies every relocation for a move of the image by `delta` to the file's
// bytes and records the new base: a copy that must be relocated at load.
bool Rebase(PeImage* image, uint64_t base, std::string* error) {
    std::vector<PeRelocationBlock> blocks;
    if (!PeReadRelocations(*image, &blocks, error)) return false;
    if (blocks.empty()) return Fail(error, "the program has no relocations and cannot move");
    uint64_t delta = base - image->imageBase;
    for (const PeRelocationBlock& block : blocks) {
        for (uint16_t entry : block.entries) {
            uint32_t rva = block.page + (entry & 0xfff);
            int s = image->SectionAt(rva);
            if (s < 0) return Fail(error, "a relocation lies outside the sections");
            const PeSectionHeader& h = image->sections[s];
            uint32_t width = (entry >> 12) == kRelocationDir64 ? 8 : 4;
            if (rva - h.virtualAddress + width > h.rawSize) continue;  // zero-filled memory: nothing stored
            uint8_t* p = &image->file[h.rawOffset + (rva - h.virtualAddress)];
            if ((entry >> 12) == kRelocationHighLow) {
                PePutU32(p, PeReadU32(p) + static_cast<uint32_t>(delta));
            } else if ((entry >> 12) == kRelocationDir64) {
                uint64_t v = PeReadU32(p) | (static_cast<uint64_t>(PeReadU32(p + 4)) << 32);
                PePutU64(p, v + delta);
            } else {
                return Fail(error, "relocation type " + std::to_string(entry >> 12) + " is not handled");
            }
        }
    }
    uint8_t* opt = &image->file[image->optionalOffset];
    if (image->is64) {
        PePutU64(opt + 24, base);
    } else {
        PePutU32(opt + 28, static_cast<uint32_t>(base));
    }
    std::vector<uint8_t> file = image->file;
    return PeImageRead(std::move(file), image, error);
}

void PutTrampolineRel32(std::vector<uint8_t>* code, size_t at, uint32_t from, uint32_t to) {
    PePutU32(&(*code)[at], to - from);
}

}  // namespace

bool ImagePack(const std::vector<uint8_t>& program, const StageObject& stage, const ImagePackOptions& options,
               std::vector<uint8_t>* packed, ImagePackReport* report, std::string* error) {
    PeImage image;
    if (!PeImageRead(program, &image, error)) return false;
    if (image.is64 != stage.is64) return Fail(error, "the unpacking stage is built for the other machine kind");
    if (image.sectionAlignment < kPage) return Fail(error, "sections closer than a page apart cannot be packed");
    if (image.Directory(kDirSecurity).rva != 0) return Fail(error, "the program is signed: sign it after packing");
    if (options.rebase != 0 && options.rebase != image.imageBase && !Rebase(&image, options.rebase, error)) return false;

    // The packed sections: every one with file data, except those the loader
    // reads (imports, resources, relocations, thread-storage template) and
    // those the caller keeps (data other programs find in the file).
    PeDirectory tlsDir = image.Directory(kDirTls);
    const uint32_t pointer = image.is64 ? 8 : 4;
    uint64_t tlsTemplate = 0;
    if (tlsDir.rva != 0) tlsTemplate = image.is64 ? image.ReadMappedU64(tlsDir.rva) : image.ReadMappedU32(tlsDir.rva);
    std::vector<bool> isPacked(image.sections.size(), false);
    std::vector<size_t> packedSections;
    for (size_t i = 0; i < image.sections.size(); ++i) {
        const PeSectionHeader& s = image.sections[i];
        auto holds = [&](uint64_t rva) { return rva >= s.virtualAddress && rva - s.virtualAddress < s.MemorySize(); };
        if (s.rawSize == 0 || (s.characteristics & kSectionUninitialisedData)) continue;
        if (std::find(options.keep.begin(), options.keep.end(), s.name) != options.keep.end()) continue;
        bool loaderReads = tlsTemplate != 0 && holds(tlsTemplate - image.imageBase);
        for (int d = 0; d < static_cast<int>(image.directoryCount); ++d) {
            PeDirectory dir = image.Directory(d);
            if (d != kDirSecurity && dir.rva != 0 && LoaderReadsAtLoad(d) && holds(dir.rva)) loaderReads = true;
        }
        if (loaderReads) continue;
        if (packedSections.size() == UNPACK_MAX_SECTIONS) return Fail(error, "more sections to pack than the stage takes");
        isPacked[i] = true;
        packedSections.push_back(i);
    }
    if (packedSections.empty()) return Fail(error, "no section can be packed");
    auto inPacked = [&](uint32_t rva) {
        int s = image.SectionAt(rva);
        return s >= 0 && isPacked[s];
    };

    // One buffer of the packed sections' memory, code filtered, compressed.
    std::vector<uint8_t> buffer, original;
    std::vector<uint32_t> bufferOffsets;
    for (size_t i : packedSections) {
        const PeSectionHeader& s = image.sections[i];
        uint32_t at = static_cast<uint32_t>(buffer.size());
        bufferOffsets.push_back(at);
        buffer.resize(at + s.MemorySize());
        image.ReadMapped(s.virtualAddress, s.MemorySize(), &buffer[at]);
    }
    original = buffer;
    for (size_t k = 0; k < packedSections.size(); ++k) {
        const PeSectionHeader& s = image.sections[packedSections[k]];
        if (s.characteristics & kSectionExecute) CallFilterEncode(&buffer[bufferOffsets[k]], s.MemorySize());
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

    uint32_t slotProtect = 0, slotTerminate = 0;
    if (!PeFindImportSlot(image, "kernel32.dll", "VirtualProtect", &slotProtect) ||
        !PeFindImportSlot(image, "kernel32.dll", "TerminateProcess", &slotTerminate))
        return Fail(error, "the program does not import both VirtualProtect and TerminateProcess from KERNEL32, "
                           "which the stage calls");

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

    // The new sections go after the last one: the stage's code section and
    // its writable work area.
    const PeSectionHeader& last = image.sections.back();
    const uint32_t codeRva = AlignUp(last.virtualAddress + last.MemorySize(), image.sectionAlignment);
    std::vector<uint8_t> code;
    std::vector<uint16_t> codeFixups;  // offsets in the first page of the code section
    const uint16_t addressFixup = image.is64 ? kRelocationDir64 : kRelocationHighLow;
    // Trampolines first; the rel32 operands are filled once the stage's place is known.
    const size_t entryAt = 0;
    size_t tlsAt, entryRel = 0, tlsRel = 0, entryParam = 0, tlsParam = 0;
    if (image.is64) {
        const uint8_t entry[] = {0x48, 0x83, 0xEC, 0x28, 0x48, 0x8D, 0x0D, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0,
                                 0x48, 0x83, 0xC4, 0x28, 0xFF, 0xE0};
        code.insert(code.end(), entry, entry + sizeof entry);
        entryParam = 7, entryRel = 12;
        tlsAt = code.size();
        const uint8_t callback[] = {0x4D, 0x89, 0xC1, 0x49, 0x89, 0xD0, 0x48, 0x89, 0xCA,
                                    0x48, 0x8D, 0x0D, 0, 0, 0, 0, 0xE9, 0, 0, 0, 0};
        code.insert(code.end(), callback, callback + sizeof callback);
        tlsParam = tlsAt + 12, tlsRel = tlsAt + 17;
    } else {
        const uint8_t entry[] = {0xB9, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0xFF, 0xE0};
        code.insert(code.end(), entry, entry + sizeof entry);
        entryParam = 1, entryRel = 6;
        tlsAt = code.size();
        const uint8_t callback[] = {0xB9, 0, 0, 0, 0, 0xE9, 0, 0, 0, 0};
        code.insert(code.end(), callback, callback + sizeof callback);
        tlsParam = tlsAt + 1, tlsRel = tlsAt + 6;
    }
    code.resize(AlignUp(static_cast<uint32_t>(code.size()), 8), 0xCC);
    const size_t tlsDirAt = code.size();
    code.insert(code.end(), tls.begin(), tls.end());
    const size_t callbackListAt = code.size();
    code.resize(code.size() + 2 * pointer, 0);
    code.resize(AlignUp(static_cast<uint32_t>(code.size()), 16), 0);
    const size_t paramsAt = code.size();
    code.resize(code.size() + sizeof(UnpackParams), 0);
    code.resize(AlignUp(static_cast<uint32_t>(code.size()), 16), 0xCC);
    const size_t stageAt = code.size();
    code.insert(code.end(), stage.code.begin(), stage.code.end());
    const size_t streamAt = code.size();
    code.insert(code.end(), stream.begin(), stream.end());
    const size_t fixupStreamAt = code.size();
    code.insert(code.end(), fixupStream.begin(), fixupStream.end());
    if (callbackListAt + 2 * pointer > kPage) return Fail(error, "the stage's header outgrew a page");

    const uint64_t paramsVa = image.imageBase + codeRva + paramsAt;
    auto putAddress = [&](size_t at, uint64_t va) {
        if (image.is64) {
            PePutU64(&code[at], va);
        } else {
            PePutU32(&code[at], static_cast<uint32_t>(va));
        }
        codeFixups.push_back(static_cast<uint16_t>((addressFixup << 12) | at));
    };
    if (image.is64) {
        PutTrampolineRel32(&code, entryParam, codeRva + entryParam + 4, codeRva + paramsAt);
        PutTrampolineRel32(&code, tlsParam, codeRva + tlsParam + 4, codeRva + paramsAt);
    } else {
        PePutU32(&code[entryParam], static_cast<uint32_t>(paramsVa));
        PePutU32(&code[tlsParam], static_cast<uint32_t>(paramsVa));
        codeFixups.push_back(static_cast<uint16_t>((addressFixup << 12) | entryParam));
        codeFixups.push_back(static_cast<uint16_t>((addressFixup << 12) | tlsParam));
    }
    PutTrampolineRel32(&code, entryRel, codeRva + entryRel + 4, codeRva + stageAt + stage.entryOffset);
    PutTrampolineRel32(&code, tlsRel, codeRva + tlsRel + 4, codeRva + stageAt + stage.tlsCallbackOffset);
    if (tlsDir.rva != 0) {
        // Start, end and index keep their places; the callbacks become the stage's one.
        for (uint32_t field = 0; field < 3; ++field) {
            uint64_t va = image.is64 ? image.ReadMappedU64(tlsDir.rva + 8 * field) : image.ReadMappedU32(tlsDir.rva + 4 * field);
            if (va != 0) putAddress(tlsDirAt + field * pointer, va);
        }
        putAddress(tlsDirAt + 3 * pointer, image.imageBase + codeRva + callbackListAt);
        putAddress(callbackListAt, image.imageBase + codeRva + tlsAt);
    }

    const uint32_t workRva = AlignUp(codeRva + static_cast<uint32_t>(code.size()), image.sectionAlignment);
    const uint32_t workBytes = kWorkStateBytes + LZMA_WORK_BYTES(kLzmaStageLiteralContext, kLzmaStageLiteralPosition);
    const uint32_t bufferRva = workRva + AlignUp(workBytes, 16);
    const uint32_t fixupBufferRva = bufferRva + AlignUp(static_cast<uint32_t>(buffer.size()), 16);
    const uint32_t workSize = fixupBufferRva - workRva + static_cast<uint32_t>(insideBytes.size());

    UnpackParams params;
    std::memset(&params, 0, sizeof params);
    params.selfRva = codeRva + static_cast<uint32_t>(paramsAt);
    params.preferredBase = static_cast<uint32_t>(image.imageBase);
    params.preferredBaseHigh = static_cast<uint32_t>(image.imageBase >> 32);
    params.entryRva = image.entryRva;
    params.bufferRva = bufferRva;
    params.bufferSize = static_cast<uint32_t>(buffer.size());
    params.streamRva = codeRva + static_cast<uint32_t>(streamAt);
    params.streamSize = static_cast<uint32_t>(stream.size());
    params.settings = kLzmaStageSettings;
    if (!insideBytes.empty()) {
        params.fixupStreamRva = codeRva + static_cast<uint32_t>(fixupStreamAt);
        params.fixupStreamSize = static_cast<uint32_t>(fixupStream.size());
        params.fixupSize = static_cast<uint32_t>(insideBytes.size());
    }
    params.workRva = workRva;
    params.fixupBufferRva = fixupBufferRva;
    params.virtualProtectSlotRva = slotProtect;
    params.terminateProcessSlotRva = slotTerminate;
    params.tlsCallbacksRva = originalCallbacksRva;
    params.tlsIndexRva = tlsIndexRva;
    params.sectionCount = static_cast<uint32_t>(packedSections.size());
    for (size_t k = 0; k < packedSections.size(); ++k) {
        const PeSectionHeader& s = image.sections[packedSections[k]];
        params.sections[k].rva = s.virtualAddress;
        params.sections[k].size = s.MemorySize();
        params.sections[k].bufferOffset = bufferOffsets[k];
        params.sections[k].protection = FinalProtection(s.characteristics);
        params.sections[k].filtered = (s.characteristics & kSectionExecute) ? 1 : 0;
    }
    std::memcpy(&code[paramsAt], &params, sizeof params);

    // The loader's relocation table: what lies outside the range, and the
    // stage's own addresses.
    std::vector<uint8_t> relocationBytes;
    if (relocatable) {
        PeRelocationBlock own;
        own.page = codeRva;
        own.entries = codeFixups;
        outside.push_back(own);
        relocationBytes = PeEncodeRelocations(outside);
        const PeSectionHeader& r = image.sections[relocationSection];
        uint32_t room = (static_cast<size_t>(relocationSection) + 1 < image.sections.size()
                             ? image.sections[relocationSection + 1].virtualAddress
                             : codeRva) - r.virtualAddress;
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
    std::vector<PeSectionHeader> sections = image.sections;
    auto place = [&](PeSectionHeader* s, const uint8_t* data, uint32_t size) {
        uint32_t at = AlignUp(static_cast<uint32_t>(out.size()), image.fileAlignment);
        out.resize(at, 0);
        out.insert(out.end(), data, data + size);
        out.resize(AlignUp(static_cast<uint32_t>(out.size()), image.fileAlignment), 0);
        s->rawOffset = size ? at : 0;
        s->rawSize = AlignUp(size, image.fileAlignment);
    };
    for (size_t i = 0; i < sections.size(); ++i) {
        PeSectionHeader& s = sections[i];
        const PeSectionHeader& original = image.sections[i];
        if (isPacked[i]) {
            // Writable and not executable until the stage has decoded it.
            s.virtualSize = original.MemorySize();
            s.rawOffset = s.rawSize = 0;
            s.characteristics = (s.characteristics & ~kSectionExecute) | kSectionRead | kSectionWrite;
        } else if (static_cast<int>(i) == relocationSection) {
            s.virtualSize = static_cast<uint32_t>(relocationBytes.size());
            place(&s, relocationBytes.data(), static_cast<uint32_t>(relocationBytes.size()));
        } else if (original.rawSize) {
            place(&s, &image.file[original.rawOffset], original.rawSize);
        }
    }
    PeSectionHeader codeSection, workSection;
    codeSection.name = ".vstage";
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
    // Whatever followed the image in the file (an appended payload) stays after it.
    if (image.file.size() > image.imageEnd) out.insert(out.end(), image.file.begin() + image.imageEnd, image.file.end());

    std::memset(&out[image.sectionTableOffset], 0, tableEnd - image.sectionTableOffset);
    for (size_t i = 0; i < sections.size(); ++i) {
        uint8_t* h = &out[image.sectionTableOffset + i * kSectionHeaderSize];
        std::memcpy(h, sections[i].name.data(), std::min<size_t>(8, sections[i].name.size()));
        PePutU32(h + 8, sections[i].virtualSize);
        PePutU32(h + 12, sections[i].virtualAddress);
        PePutU32(h + 16, sections[i].rawSize);
        PePutU32(h + 20, sections[i].rawOffset);
        PePutU32(h + 36, sections[i].characteristics);
    }
    PePutU16(&out[image.coffOffset + 2], static_cast<uint32_t>(sections.size()));
    uint8_t* opt = &out[image.optionalOffset];
    PePutU32(opt + 16, codeRva + static_cast<uint32_t>(entryAt));
    PePutU32(opt + 56, AlignUp(workRva + workSize, image.sectionAlignment));
    uint8_t* dirs = &out[image.directoryOffset];
    if (tlsDir.rva != 0) {
        PePutU32(dirs + 8 * kDirTls, codeRva + static_cast<uint32_t>(tlsDirAt));
        PePutU32(dirs + 8 * kDirTls + 4, tlsDirBytes);
    }
    if (relocatable) PePutU32(dirs + 8 * kDirRelocation + 4, static_cast<uint32_t>(relocationBytes.size()));
    // A debug directory in the range would point readers at empty memory.
    PeDirectory debug = image.Directory(kDirDebug);
    if (debug.rva != 0 && inPacked(debug.rva)) std::memset(dirs + 8 * kDirDebug, 0, 8);
    PePutU32(opt + 64, 0);
    PePutU32(opt + 64, PeChecksum(out, image.optionalOffset + 64));

    // The packed file must read back and decode to the range it was made from.
    PeImage check;
    if (!PeImageRead(out, &check, error)) return Fail(error, "the packed program does not read back: " + *error);
    std::vector<uint8_t> decoded(buffer.size());
    std::vector<LzmaProb> work(LZMA_WORK_BYTES(kLzmaStageLiteralContext, kLzmaStageLiteralPosition) / sizeof(LzmaProb));
    if (LzmaDecode(kLzmaStageSettings, stream.data(), static_cast<unsigned>(stream.size()), decoded.data(),
                   static_cast<unsigned>(decoded.size()), work.data()) != kLzmaDecodeOk)
        return Fail(error, "the compressed sections do not decode");
    for (size_t k = 0; k < packedSections.size(); ++k)
        if (params.sections[k].filtered) CallFilterDecode(&decoded[bufferOffsets[k]], params.sections[k].size);
    if (decoded != original) return Fail(error, "the compressed sections decode to other bytes");

    report->packedBytes = static_cast<uint32_t>(buffer.size());
    report->streamBytes = static_cast<uint32_t>(stream.size());
    report->inputSize = program.size();
    report->outputSize = out.size();
    *packed = std::move(out);
    return true;
}
