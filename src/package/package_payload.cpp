/*
 * Takes the package's items out of the program's resources, writes them to the run's work files
 * and expands the compressed ones in place. The configuration has to come first, because its
 * switches tell which other items are compressed and where the payload lies. Results travel
 * through InstallerState: a work path emptied here marks an item that is not available, and icons
 * and pictures are kept there as handles. Loading the decoration can be put off, so PackageUnpack
 * may write just the files and PackageLoadDecoration finish the work later. The payload is either
 * copied to a file and compared with its expected check value, or used where it lies while a
 * thread computes that value; PayloadCheckFinish then gives the verdict.
 */
#include "package/package_payload.h"

#include <ole2.h>
#include <olectl.h>
#include <shellapi.h>

#include <cstring>
#include <cwchar>

#include "format/check_value.h"
#include "format/container_codec.h"
#include "base/config_reader.h"
#include "package/container.h"
#include "base/file_access.h"
#include "package/parameter_block.h"
#include "base/release.h"

namespace {

const wchar_t kCatalogueFileName[] = L"Msg1.txt";
const wchar_t kExpandFolderName[] = L"Expand";
// The number goes behind the full destination path: "C:\T\a.ico" gives "C:\T\a.ico.QbZIcon000.ico"
// for the first group.
const wchar_t kIconFilePattern[] = L"%s.QbZIcon%03d.ico";

// Keys of [Vantor-Init] and [Vantor-Opt-Call] read here.
const wchar_t kKeyLicenceCompressed[] = L"InstLicenseComp";
const wchar_t kKeyReadMeCompressed[] = L"InstReadMeComp";
const wchar_t kKeyUpdateCompressed[] = L"Exist_CompReadMe";
const wchar_t kKeySideCompressed[] = L"InstExeBmpComp1";
const wchar_t kKeyBannerCompressed[] = L"InstExeBmpComp2";
const wchar_t kKeySizeCompact[] = L"InstSizeCompact";
constexpr DWORD kTextSwitchChars = 280;
constexpr DWORD kPictureSwitchChars = 8;
constexpr DWORD kSizeCompactChars = 4;

// Suffixes of the files an expansion writes before it replaces the original.
const wchar_t kConfigExpandSuffix[] = L".e.ini";
const wchar_t kTextExpandSuffix[] = L".tmp";
const wchar_t kPictureExpandSuffix[] = L".ing";

// A plain configuration file starts with its first section, in single bytes.
const char kPlainConfigMark[] = "[Vantor-Init]";
// The length of the mark without its terminator, since the item's bytes carry none.
constexpr DWORD kPlainConfigMarkBytes = 13;
constexpr DWORD kConfigProbeBytes = 16;

// Only items longer than this carry a licence; shorter ones are placeholders.
constexpr DWORD kLicenceMinBytes = 4;

// Layout of icon groups in a module and of icon files.
constexpr DWORD kIconHeaderBytes = 6;
// A group entry ends in a 2-byte image id where a file entry has a 4-byte offset; the 12 bytes
// before it have the same layout in both.
constexpr DWORD kGroupEntryBytes = 14;
constexpr DWORD kFileEntryBytes = 16;
constexpr DWORD kEntryCommonBytes = 8;  // width, height, colours, reserved, planes, bit count
// Keeps sizes and offsets within 31 bits, so the 64-bit total can be narrowed without loss.
constexpr uint32_t kIconFileMaxBytes = 0x7FFFFFFF;

// ItemFind can return an item with a handle but no bytes. Such an item is not present here,
// although a test of Handle alone would find it.
bool ItemPresent(const PackageItem& item) {
    return item.Handle != nullptr && item.Data != nullptr && item.Size >= 1;
}

// Any failing step gives an all-zero item. Data points into the module's own resource memory: it
// is valid as long as the module stays loaded and is never freed.
PackageItem ItemFind(HMODULE module, int id) {
    PackageItem item = {};
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), kPackageResourceType);
    if (found == nullptr) return item;
    HGLOBAL loaded = LoadResource(module, found);
    if (loaded == nullptr) return item;
    const void* data = LockResource(loaded);
    if (data == nullptr) return item;
    item.Handle = loaded;
    item.Data = static_cast<const uint8_t*>(data);
    item.Size = SizeofResource(module, found);
    return item;
}

// Writes the item's bytes as the whole file (create or replace). Returns 0 or
// a file-layer result.
int32_t ItemWriteFile(const wchar_t* path, const uint8_t* data, DWORD size, DWORD* systemError) {
    *systemError = 0;
    // An empty item is refused rather than written as an empty file.
    if (size < 1 || data == nullptr) return kFileBadArgument;
    return FileWriteRecord(path, size, kRecordReplaceFile, data, systemError);
}

// Lowest byte first: the bytes 2A 01 give 0x012A, which is 298. Reading byte by byte also works at
// odd addresses.
uint16_t ReadLe16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint32_t ReadLe32(const uint8_t* at) {
    // The casts come before the shifts; a byte of 0x80 or more shifted by 24 would overflow a
    // signed int.
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// Stores the low 16 bits; anything above them is dropped.
void WriteLe16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void WriteLe32(uint8_t* at, uint32_t value) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(value >> (8 * k));
}

// `path` + `suffix` into `out` (kPathChars). Returns false when it does not fit.
bool PathWithSuffix(const wchar_t* path, const wchar_t* suffix, wchar_t* out) {
    int n = _snwprintf(out, kPathChars, L"%s%s", path, suffix);
    // A length of exactly kPathChars leaves no room for the terminator and counts as too long.
    if (n < 0 || n >= kPathChars) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

void DeleteIfNamed(const wchar_t* path) {
    if (path[0] != L'\0') DeleteFileW(path);  // absent is fine
}

// Expands the container at `path` into `path` + `suffix` (trailer tested) and
// moves the result over `path`. Returns 0, the expansion result, or
// kFileWriteFailed when the move failed (`*systemError` set). The expanded
// file is never left behind on failure; `path` is.
int32_t ExpandInPlace(const wchar_t* path, const wchar_t* suffix, DWORD* systemError) {
    wchar_t expanded[kPathChars];
    int32_t result = kExpandOk;
    *systemError = 0;
    // Nothing has been created yet, so this return must skip the cleanup, which would use a name
    // that was never built.
    if (path[0] == L'\0' || !PathWithSuffix(path, suffix, expanded)) return kExpandDestinationNotCreated;

    // Most expansion failures are positive codes, so callers must compare with kExpandOk and not
    // test for a negative value.
    result = ContainerExpand(path, expanded, true);
    if (result != kExpandOk) goto done;
    // ContainerExpand has closed both files by now, so the container can be replaced by its own
    // expansion.
    if (!MoveFileExW(expanded, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
        *systemError = GetLastError();
        result = kFileWriteFailed;
    }

done:
    if (result != kExpandOk) DeleteFileW(expanded);  // partly written, or not moved
    return result;
}

// One icon group of a module as a standard icon file in a new buffer of the
// process heap (`*file`, `*fileBytes`). Every entry must name an image the
// module holds; the entry's size and offset are taken from that image, so
// they always describe what the file contains.
int32_t IconGroupBuild(HMODULE module, LPCWSTR name, uint8_t** file, uint32_t* fileBytes) {
    *file = nullptr;
    *fileBytes = 0;
    HRSRC groupFound = FindResourceW(module, name, RT_GROUP_ICON);
    HGLOBAL groupLoaded = groupFound ? LoadResource(module, groupFound) : nullptr;
    const uint8_t* group = groupLoaded ? static_cast<const uint8_t*>(LockResource(groupLoaded)) : nullptr;
    if (group == nullptr) return kIconGroupDataNotFound;
    const DWORD groupBytes = SizeofResource(module, groupFound);
    // The header holds the entry count in its last two bytes, so it must be complete before the
    // count is read.
    if (groupBytes < kIconHeaderBytes) return kIconGroupOther;
    const uint32_t count = ReadLe16(group + 4);
    // The count has 16 bits, so the product is at most 65535 * 14 = 917490 and cannot overflow.
    // Without this test a wrong count would lead the loops past the end of the group.
    if (groupBytes < kIconHeaderBytes + count * kGroupEntryBytes) return kIconGroupOther;

    // First pass: sizes of the images, and whether they exist at all.
    uint64_t total = kIconHeaderBytes + static_cast<uint64_t>(count) * kFileEntryBytes;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = group + kIconHeaderBytes + i * kGroupEntryBytes;
        // The last two bytes of a group entry are the id of the RT_ICON resource with the image.
        HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(ReadLe16(entry + 12)), RT_ICON);
        if (image == nullptr) return kIconGroupDataNotFound;
        total += SizeofResource(module, image);
    }
    // The sum is kept in 64 bits so that many large images cannot wrap it before this test.
    if (total > kIconFileMaxBytes) return kIconGroupOther;

    uint8_t* out = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(total)));
    if (out == nullptr) return kIconGroupOther;
    WriteLe16(out, 0);
    WriteLe16(out + 2, 1);  // type: icon
    WriteLe16(out + 4, count);
    // The images follow the entry table. Two images of 1000 and 4000 bytes make a file of 6 + 32 +
    // 5000 = 5038 bytes, with offsets 38 and 1038.
    uint32_t offset = kIconHeaderBytes + count * kFileEntryBytes;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = group + kIconHeaderBytes + i * kGroupEntryBytes;
        uint8_t* fileEntry = out + kIconHeaderBytes + i * kFileEntryBytes;
        HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(ReadLe16(entry + 12)), RT_ICON);
        HGLOBAL imageLoaded = image ? LoadResource(module, image) : nullptr;
        const void* imageData = imageLoaded ? LockResource(imageLoaded) : nullptr;
        const DWORD imageBytes = image ? SizeofResource(module, image) : 0;
        // The first pass counted this size; a resource that changed its mind fails.
        if (imageData == nullptr || offset + static_cast<uint64_t>(imageBytes) > total) {
            // The buffer has not been handed to the caller yet, so it must be freed here.
            HeapFree(GetProcessHeap(), 0, out);
            return kIconGroupDataNotFound;
        }
        // The size stated in the group entry is left out on purpose; the next two writes put the
        // real size and offset in its place.
        std::memcpy(fileEntry, entry, kEntryCommonBytes);
        WriteLe32(fileEntry + 8, imageBytes);
        WriteLe32(fileEntry + 12, offset);
        std::memcpy(out + offset, imageData, imageBytes);
        offset += imageBytes;
    }
    *file = out;
    *fileBytes = static_cast<uint32_t>(total);
    // The caller now owns the buffer and returns it with HeapFree on the process heap.
    return kIconGroupOk;
}

// Carries the request into the enumeration callback and its outcome back to
// PackageExtractIconGroup.
struct IconGroupWalk {
    const wchar_t* destination;
    int iconId;
    int written;   // numbered files written so far
    int chosen;    // number of the group with iconId, or -1
    int32_t failure;
};

// Writes one icon group as the next numbered file. Returning FALSE ends the enumeration and makes
// EnumResourceNamesW fail, so the reason is left in walk->failure for the caller.
BOOL CALLBACK IconGroupVisit(HMODULE module, LPCWSTR, LPWSTR name, LONG_PTR context) {
    IconGroupWalk* walk = reinterpret_cast<IconGroupWalk*>(context);
    uint8_t* file = nullptr;
    uint32_t fileBytes = 0;
    wchar_t numbered[kPathChars];
    DWORD systemError = 0;

    // The name is built before the icon, so that a path that does not fit leaves no buffer to
    // free.
    int n = _snwprintf(numbered, kPathChars, kIconFilePattern, walk->destination, walk->written);
    if (n < 0 || n >= kPathChars) {
        walk->failure = kIconGroupOther;
        return FALSE;
    }
    walk->failure = IconGroupBuild(module, name, &file, &fileBytes);
    if (walk->failure != kIconGroupOk) return FALSE;
    int32_t written = FileWriteRecord(numbered, fileBytes, kRecordReplaceFile, file, &systemError);
    // Freed before the result is looked at, so success and failure both release it.
    HeapFree(GetProcessHeap(), 0, file);
    if (written < 0) {
        // This file is not counted in walk->written, so the caller's cleanup loop would miss it.
        DeleteFileW(numbered);  // may be partly written
        walk->failure = kIconGroupOther;
        return FALSE;
    }
    // A group with a text name passes a pointer in `name`; only after the first test is the value
    // a number that can be compared.
    if (IS_INTRESOURCE(name) && reinterpret_cast<ULONG_PTR>(name) == static_cast<ULONG_PTR>(walk->iconId)) {
        if (walk->chosen < 0) walk->chosen = walk->written;
    }
    // Counted only once the file is complete: the numbers 0 to written - 1 are then exactly the
    // files to delete later.
    ++walk->written;
    return TRUE;
}

// Translates the system's error for enumerations that failed without the callback giving a reason
// of its own.
int32_t IconGroupEnumFailure(DWORD error) {
    switch (error) {
        case ERROR_RESOURCE_DATA_NOT_FOUND: return kIconGroupDataNotFound;
        case ERROR_RESOURCE_TYPE_NOT_FOUND: return kIconGroupTypeNotFound;
        case ERROR_RESOURCE_NAME_NOT_FOUND: return kIconGroupNameNotFound;
        default: return kIconGroupOther;
    }
}

// Reads the picture file into movable memory and hands it to the system's
// picture loader through a stream; the loader keeps its own copy.
IPicture* PictureFromFile(const wchar_t* path) {
    HANDLE file = INVALID_HANDLE_VALUE;
    HGLOBAL memory = nullptr;
    IStream* stream = nullptr;
    IPicture* picture = nullptr;
    void* bytes = nullptr;
    DWORD size = 0;
    DWORD systemError = 0;

    if (FileOpen(path, &file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false, kRetryStandard,
                 &systemError) < 0) {
        goto done;
    }
    if (FileGetSize(file, &size, &systemError) < 0 || size < 1) goto done;
    // CreateStreamOnHGlobal needs movable memory. An empty file has been turned away above, as
    // there is nothing to load from it.
    memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory == nullptr) goto done;
    bytes = GlobalLock(memory);
    if (bytes == nullptr) goto done;
    if (FileRead(file, bytes, size, nullptr, &systemError) < 0) {
        GlobalUnlock(memory);
        goto done;
    }
    GlobalUnlock(memory);
    // TRUE makes the stream free the memory on its last release, so from then on this routine must
    // not free it.
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) goto done;
    memory = nullptr;  // the stream owns it now
    if (FAILED(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture,
                              reinterpret_cast<void**>(&picture)))) {
        picture = nullptr;
    }

done:
    // The picture does not depend on the stream any more, so the release happens on success too.
    // The caller owns the one reference in `picture`.
    if (stream != nullptr) stream->Release();
    if (memory != nullptr) GlobalFree(memory);
    ReleaseFileHandle(&file);
    return picture;
}

// Item 507 as the work copy of `workPrefix` in `catalogPath`: written as it
// is, and expanded in place when it is a container. Returns as
// PackageSettleCatalogPath; a failure deletes the work copy (a plain write
// may have stopped half-way, a container left unexpanded is no catalogue)
// and empties `catalogPath`.
int32_t CatalogueWriteWorkCopy(const PackageItem& catalogue, const wchar_t* workPrefix, wchar_t* catalogPath,
                               int32_t* detail, DWORD* systemError) {
    int32_t status = 0;
    int32_t result = 0;
    // Replaces whatever path the caller had, even when the write fails afterwards.
    PackageCatalogWorkCopyPath(workPrefix, catalogPath);
    if (catalogPath[0] == L'\0') {
        *detail = kFilePathBad;
        return kStatusCatalogueNotWritten;
    }
    result = ItemWriteFile(catalogPath, catalogue.Data, catalogue.Size, systemError);
    if (result < 0) {
        *detail = result;
        status = kStatusCatalogueNotWritten;
        goto done;
    }
    // Decided from the bytes in memory, which are the ones just written to the file.
    if (ContainerIsCompressedText(catalogue.Data, catalogue.Size)) {
        result = ExpandInPlace(catalogPath, kTextExpandSuffix, systemError);
        if (result != kExpandOk) {
            *detail = result;
            status = kStatusCatalogueNotExpanded;
        }
    }

done:
    if (status != 0) {
        DeleteFileW(catalogPath);  // absent is fine
        catalogPath[0] = L'\0';
    }
    return status;
}

void CompletePicture(const wchar_t* configPath, bool child, const wchar_t* switchKey, const wchar_t* path,
                     IPicture** picture, PackageDecoration decoration) {
    DWORD systemError = 0;
    // A picture that loaded from the file as written needs no expansion. A compressed one could
    // not be loaded by PackageWritePicture, so its pointer is still null here.
    if (*picture != nullptr) return;
    // A relaunched child leaves the file as it finds it and goes straight to loading.
    if (!child && ConfigReadSwitch(configPath, VANTOR_SECTION_INIT, switchKey, kPictureSwitchChars)) {
        ExpandInPlace(path, kPictureExpandSuffix, &systemError);  // failure ignored: the load tells
    }
    if (decoration == PackageDecoration::Loaded) *picture = PackageLoadPictureFile(path);
}

}  // namespace

void PackageLoadItems(HMODULE module, PackageItem* items) {
    // The position in this table is the slot number, so the order must follow the slot constants;
    // a swapped pair would put one item into the other's slot.
    static const int kItemIds[kSlotFirstLocale] = {kItemConfiguration, kItemLicence,  kItemReadMe,
                                                   kItemIcon,          kItemSidePicture, kItemBanner,
                                                   kItemCatalogue,     kItemUpdateText};
    for (int slot = 0; slot < kSlotFirstLocale; ++slot) items[slot] = ItemFind(module, kItemIds[slot]);
    // The program's default picture steps in only when the resource was not found. An item that
    // exists but is empty has a handle and stays.
    if (items[kSlotSidePicture].Handle == nullptr) items[kSlotSidePicture] = ItemFind(module, kDefaultSidePicture);
    if (items[kSlotBanner].Handle == nullptr) items[kSlotBanner] = ItemFind(module, kDefaultBanner);
}

void PackageReleaseItems(PackageItem* items) {
    // Forgetting the views is enough, since the bytes belong to the module.
    for (int slot = 0; slot < kPackageItemSlots; ++slot) items[slot] = PackageItem{};
}

// The prefix and the file name are joined with a dot: "C:\Temp\ab" gives "C:\Temp\ab.Msg1.txt". An
// empty prefix or a path that does not fit gives an empty path, which callers take as "no file".
void PackageCatalogWorkCopyPath(const wchar_t* workPrefix, wchar_t* path) {
    path[0] = L'\0';
    if (workPrefix[0] == L'\0') return;
    int n = _snwprintf(path, kPathChars, L"%s.%s", workPrefix, kCatalogueFileName);
    if (n < 0 || n >= kPathChars) path[0] = L'\0';
}

// Built by the same rule as the catalogue path, with the same empty result on failure.
void PackageExpandFolderPath(const wchar_t* workPrefix, wchar_t* path) {
    path[0] = L'\0';
    if (workPrefix[0] == L'\0') return;
    int n = _snwprintf(path, kPathChars, L"%s.%s", workPrefix, kExpandFolderName);
    if (n < 0 || n >= kPathChars) path[0] = L'\0';
}

// Picks the catalogue in a fixed order: the one given to a layout preview, the package's own item,
// the work copy's name in a relaunched child, and last the file beside the program. Only the
// package's item can fail; the other cases return 0 without testing that the file exists.
int32_t PackageSettleCatalogPath(const PackageItem& catalogue, RelaunchState relaunch, LayoutMode layout,
                                 const wchar_t* workPrefix, HMODULE module, wchar_t* catalogPath, int32_t* detail,
                                 DWORD* systemError) {
    *detail = 0;
    *systemError = 0;
    // The layout preview shows the catalogue it was given, not the package's.
    if (layout == LayoutMode::LocaleLayout && catalogPath[0] != L'\0') return 0;
    if (ItemPresent(catalogue)) return CatalogueWriteWorkCopy(catalogue, workPrefix, catalogPath, detail, systemError);
    // Without an item of its own the child settles for the work copy's name under the same prefix
    // and writes nothing.
    if (relaunch == RelaunchState::Child) {
        PackageCatalogWorkCopyPath(workPrefix, catalogPath);
        return 0;
    }

    wchar_t program[kPathChars];
    // Emptied first, so that the early returns below mean "no catalogue" and not the caller's old
    // path.
    catalogPath[0] = L'\0';
    DWORD chars = GetModuleFileNameW(module, program, kPathChars);
    if (chars == 0 || chars >= static_cast<DWORD>(kPathChars)) return 0;
    wchar_t* slash = std::wcsrchr(program, L'\\');
    if (slash == nullptr) return 0;
    // Cut behind the backslash, so the name can be appended directly: "C:\Apps\setup.exe" leads to
    // "C:\Apps\Msg1.txt".
    slash[1] = L'\0';
    PathWithSuffix(program, kCatalogueFileName, catalogPath);
    return 0;
}

// The check value covers the item as stored, so for a compressed configuration it is that of the
// container and not of the expanded text. It is set before the expansion and stays set when that
// fails.
int32_t PackageWriteConfiguration(const PackageItem& item, const wchar_t* configPath, uint32_t* checkValue,
                                  int32_t* detail, DWORD* systemError) {
    int32_t result = 0;
    *checkValue = 0;
    *detail = 0;
    *systemError = 0;
    if (!ItemPresent(item)) return kStatusNoConfiguration;

    result = ItemWriteFile(configPath, item.Data, item.Size, systemError);
    if (result < 0) {
        *detail = result;
        return kStatusConfigNotWritten;
    }
    *checkValue = CheckValueUpdate(0, item.Data, item.Size);

    // The written file holds exactly the item's bytes, so its first bytes are
    // read from the item.
    if (item.Size >= kConfigProbeBytes && std::memcmp(item.Data, kPlainConfigMark, kPlainConfigMarkBytes) != 0) {
        // An item of at least 16 bytes that does not start with the plain mark is taken for a
        // container. A shorter one stays as written, whatever it holds.
        result = ExpandInPlace(configPath, kConfigExpandSuffix, systemError);
        if (result != kExpandOk) {
            *detail = result;
            return kStatusConfigNotExpanded;
        }
    }
    return 0;
}

// `workPath` goes in and out: it names the file to write and is emptied when there is no usable
// text, so later steps need only look at the path. The configuration must be readable by now,
// since it holds the switch for compression.
void PackageWriteTextItem(const PackageItem& item, const wchar_t* configPath, const wchar_t* switchKey,
                          wchar_t* workPath) {
    DWORD systemError = 0;
    if (workPath[0] == L'\0') return;
    const bool compressed = ConfigReadSwitch(configPath, VANTOR_SECTION_INIT, switchKey, kTextSwitchChars);
    // The order matters: a missing item is not written, and a file that was not written is not
    // expanded. Any of the three failures removes the file, so no half-written or still compressed
    // text is left under the work name.
    if (!ItemPresent(item) || ItemWriteFile(workPath, item.Data, item.Size, &systemError) < 0 ||
        (compressed && ExpandInPlace(workPath, kTextExpandSuffix, &systemError) != kExpandOk)) {
        DeleteFileW(workPath);  // absent is fine
        workPath[0] = L'\0';
    }
}

HICON PackageIconOfFile(const wchar_t* path) {
    SHFILEINFOW info;
    std::memset(&info, 0, sizeof(info));
    if (path[0] == L'\0') return nullptr;
    // The shell creates this icon for the caller, who has to destroy it; icons from LoadIconW are
    // shared and need no such call.
    if (SHGetFileInfoW(path, 0, &info, sizeof(info), SHGFI_ICON | SHGFI_LARGEICON) == 0) return nullptr;
    return info.hIcon;
}

// Tries to end with both an icon file and an icon handle. The sources are the package's item, the
// program's icon group turned into a file, and the program's icon resource as a bare handle. With
// FilesOnly the handle stays null and PackageLoadDecoration can supply it later.
void PackageWriteIcon(const PackageItem& item, HMODULE module, const wchar_t* iconPath, HICON* icon,
                      PackageDecoration decoration) {
    DWORD systemError = 0;
    uint8_t* programIcon = nullptr;
    uint32_t programIconBytes = 0;
    *icon = nullptr;
    // Only the handle counts here: an item that was found but is empty goes the long way below,
    // not the way of a missing one.
    const bool existed = item.Handle != nullptr;
    const bool load = decoration == PackageDecoration::Loaded;
    if (!existed) {
        // Without a package icon the program's own icon group is the file: the
        // program carries its picture once, as the icon and as the default.
        if (iconPath[0] != L'\0' &&
            IconGroupBuild(module, MAKEINTRESOURCEW(kProgramIcon), &programIcon, &programIconBytes) == kIconGroupOk) {
            if (ItemWriteFile(iconPath, programIcon, programIconBytes, &systemError) >= 0 && load) {
                *icon = PackageIconOfFile(iconPath);
            }
            HeapFree(GetProcessHeap(), 0, programIcon);
        }
        // Reached with no icon yet when the file could not be built, written or loaded.
        if (*icon == nullptr && load) *icon = LoadIconW(module, MAKEINTRESOURCEW(kProgramIcon));
        return;
    }
    if (ItemPresent(item) && ItemWriteFile(iconPath, item.Data, item.Size, &systemError) >= 0) {
        if (!load) return;
        *icon = PackageIconOfFile(iconPath);
        if (*icon != nullptr) return;
    }
    // The item was empty, could not be written, or gave no icon, so the program's own icon is
    // shown.
    if (load) *icon = LoadIconW(module, MAKEINTRESOURCEW(kProgramIcon));
    if (!existed || iconPath[0] == L'\0') return;
    // Later steps (the uninstaller's icon) expect an icon file.
    wchar_t program[kPathChars];
    DWORD chars = GetModuleFileNameW(module, program, kPathChars);
    if (chars == 0 || chars >= static_cast<DWORD>(kPathChars)) return;
    // Overwrites a package icon that could not be used with the program's icon group.
    PackageExtractIconGroup(program, iconPath, kProgramIcon);  // best effort
}

// Writes each icon group of the module to a numbered file, copies the wanted one to `destination`
// and deletes the numbered files again. Which group is wanted may be known only after others were
// written, hence the detour.
int32_t PackageExtractIconGroup(const wchar_t* modulePath, const wchar_t* destination, int iconId) {
    int32_t result = kIconGroupOk;
    HMODULE module = nullptr;
    IconGroupWalk walk = {destination, iconId, 0, -1, kIconGroupOk};
    wchar_t numbered[kPathChars];
    int n = 0;

    // The numbered files are named after the destination, not after the
    // shared temporary folder, so that two runs never meet in the same names.
    if (destination == nullptr || destination[0] == L'\0') return kIconGroupOther;
    // Mapped as data, the module's resources can be read but none of its code runs.
    module = LoadLibraryExW(modulePath, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) {
        DWORD error = GetLastError();
        return error == ERROR_BAD_EXE_FORMAT || error == ERROR_INVALID_EXE_SIGNATURE ? kIconGroupNotModule
                                                                                      : kIconGroupModuleNotLoaded;
    }

    if (!EnumResourceNamesW(module, RT_GROUP_ICON, IconGroupVisit, reinterpret_cast<LONG_PTR>(&walk))) {
        // The callback's own reason goes first. The system's error tells something only when the
        // enumeration itself failed, and it must be read before another call changes it.
        result = walk.failure != kIconGroupOk ? walk.failure : IconGroupEnumFailure(GetLastError());
        goto done;
    }
    if (walk.written == 0) {
        result = kIconGroupTypeNotFound;
        goto done;
    }
    if (walk.chosen < 0) {
        // The first group is still copied, so the caller gets an icon file along with a result
        // saying that the id was missing.
        walk.chosen = 0;
        result = kIconGroupIdNotFound;
    }
    n = _snwprintf(numbered, kPathChars, kIconFilePattern, destination, walk.chosen);
    // Copied and not moved, so the loop below can treat all numbered files alike; an existing
    // destination is overwritten.
    if (n < 0 || n >= kPathChars || !CopyFileW(numbered, destination, FALSE)) result = kIconGroupOther;

done:
    // Runs after success and failure alike; when the walk stopped early, `written` covers just the
    // files that were completed.
    for (int i = 0; i < walk.written; ++i) {
        n = _snwprintf(numbered, kPathChars, kIconFilePattern, destination, i);
        if (n > 0 && n < kPathChars) DeleteFileW(numbered);
    }
    ReleaseLibrary(&module);
    return result;
}

IPicture* PackageLoadPictureFile(const wchar_t* path) {
    if (path[0] == L'\0') return nullptr;
    return PictureFromFile(path);
}

void PackageWritePicture(const PackageItem& item, const wchar_t* path, IPicture** picture,
                         PackageDecoration decoration) {
    DWORD systemError = 0;
    *picture = nullptr;
    // A failed write returns with a null picture. Without an item nothing is written, but a file
    // already at `path` is still tried.
    if (ItemPresent(item) && ItemWriteFile(path, item.Data, item.Size, &systemError) < 0) return;
    if (decoration == PackageDecoration::Loaded) *picture = PackageLoadPictureFile(path);
}

// Second chance for the pictures, to be called after PackageWritePicture and once the
// configuration can be read. Each picture is expanded if its switch says so and then loaded.
int32_t PackageCompletePictures(const wchar_t* configPath, bool child, const wchar_t* sidePath,
                                const wchar_t* bannerPath, IPicture** side, IPicture** banner,
                                PackageDecoration decoration) {
    CompletePicture(configPath, child, kKeySideCompressed, sidePath, side, decoration);
    CompletePicture(configPath, child, kKeyBannerCompressed, bannerPath, banner, decoration);
    // Null pictures are expected when only files were wanted, so they are no error here.
    if (decoration == PackageDecoration::FilesOnly) return 0;
    return (*side != nullptr && *banner != nullptr) ? 0 : kStatusPicturesNotLoaded;
}

// The pointers are cleared afterwards, so a second call does nothing and no stale picture can be
// used.
void PackageReleasePictures(IPicture** side, IPicture** banner) {
    if (*side != nullptr) (*side)->Release();
    if (*banner != nullptr) (*banner)->Release();
    *side = nullptr;
    *banner = nullptr;
}

// When the switch says that the payload is appended, PackageWritePayload needs this number as the
// position to read from. Zero or the unfilled mark gives it no such position; with the switch off
// the number does not matter.
int32_t PackageCheckAppendedOffset(const wchar_t* configPath, uint32_t programBytes) {
    wchar_t value[kSizeCompactChars];
    ConfigReadText(configPath, VANTOR_SECTION_INIT, kKeySizeCompact, value, kSizeCompactChars);
    if (ConfigIsOn(value) && (programBytes == 0 || programBytes == kSlotNotFilled)) {
        return kStatusPackageOffsetMissing;
    }
    return 0;
}

// Writes the items in dependency order and stops early only for the configuration. Failures of
// icon, pictures and texts show up as null handles or empty work paths, not in the status.
int32_t PackageUnpack(InstallerState* state, PackageDecorationWanted wanted) {
    PackageItem* items = state->PackageItems;
    int32_t detail = 0;
    DWORD systemError = 0;
    int32_t status = PackageWriteConfiguration(items[kSlotConfiguration], state->WorkFiles[kWorkConfig],
                                               &state->ConfigCheckValue, &detail, &systemError);
    // Without a configuration the switches for the other items cannot be read, so nothing else is
    // tried.
    if (status != 0) {
        state->DetailCode = detail;
        state->LastErrorCode = static_cast<int32_t>(systemError);
        return status;
    }

    // A null callback counts as "load". The callback is asked only now, after the configuration
    // has been written, so it can base its answer on it.
    const PackageDecoration decoration =
        wanted == nullptr || wanted(state) ? PackageDecoration::Loaded : PackageDecoration::FilesOnly;
    PackageWriteIcon(items[kSlotIcon], state->Instance, state->WorkFiles[kWorkIcon], &state->WizardIcon, decoration);
    // A picture still compressed fails to load here without a report; PackageLoadDecoration
    // expands it and tries again.
    PackageWritePicture(items[kSlotSidePicture], state->WorkFiles[kWorkSidePicture], &state->SideImage, decoration);
    PackageWritePicture(items[kSlotBanner], state->WorkFiles[kWorkBanner], &state->BannerImage, decoration);

    const PackageItem noItem = {};
    // An item of 4 bytes or fewer is swapped for an empty one, which makes PackageWriteTextItem
    // delete the work file and empty its path.
    const PackageItem& licence = items[kSlotLicence].Size > kLicenceMinBytes ? items[kSlotLicence] : noItem;
    PackageWriteTextItem(licence, state->ConfigPath, kKeyLicenceCompressed, state->WorkFiles[kWorkLicence]);
    // With a command text these two items are skipped altogether, and their work paths keep the
    // values they had.
    if (state->CommandText[0] == '\0') {
        PackageWriteTextItem(items[kSlotReadMe], state->ConfigPath, kKeyReadMeCompressed,
                             state->WorkFiles[kWorkReadMe]);
        PackageWriteTextItem(items[kSlotUpdateText], state->ConfigPath, kKeyUpdateCompressed,
                             state->WorkFiles[kWorkUpdateText]);
    }
    return PackageCheckAppendedOffset(state->ConfigPath, ParameterBlockRead(kSlotF2, kSlotValue12));
}

// Completes what PackageUnpack left open. The status speaks of the pictures alone; a missing icon
// is replaced and not reported.
int32_t PackageLoadDecoration(InstallerState* state, PackageDecoration decoration) {
    int32_t status = PackageCompletePictures(state->ConfigPath, state->Relaunch == RelaunchState::Child,
                                             state->WorkFiles[kWorkSidePicture], state->WorkFiles[kWorkBanner],
                                             &state->SideImage, &state->BannerImage, decoration);
    if (decoration == PackageDecoration::FilesOnly) return status;
    // The icon file was written earlier, even with FilesOnly, so it is tried before the program's
    // own icon.
    if (state->WizardIcon == nullptr) state->WizardIcon = PackageIconOfFile(state->WorkFiles[kWorkIcon]);
    if (state->WizardIcon == nullptr) state->WizardIcon = LoadIconW(state->Instance, MAKEINTRESOURCEW(kProgramIcon));
    return status;
}

// Extracts one optional DLL into its work file, or settles for the path of another one when the
// item is just a reference. An empty configuration value means the DLL is not wanted.
int32_t PackageExtractOptionDll(HMODULE module, const wchar_t* configPath, const wchar_t* keyName, int resourceId,
                                wchar_t (*workFiles)[kPathChars], int destination, int32_t* detail,
                                DWORD* systemError) {
    static const struct {
        char Mark[4];
        int WorkFile;
    } kReferences[] = {{"111", kWorkOptDll1}, {"222", kWorkOptDll2}, {"333", kWorkOptDll3}};
    int32_t result = 0;
    wchar_t name[kPathChars];
    // Points into the caller's table, so emptying or replacing the text here changes the caller's
    // entry.
    wchar_t* path = workFiles[destination];
    HRSRC found = nullptr;
    HGLOBAL loaded = nullptr;
    const uint8_t* data = nullptr;
    DWORD size = 0;
    *detail = 0;
    *systemError = 0;

    ConfigReadText(configPath, VANTOR_SECTION_OPT_CALL, keyName, name, kPathChars);
    if (name[0] == L'\0') {
        // A file may exist under this name already; it is removed so that an unwanted DLL cannot
        // be picked up.
        DeleteIfNamed(path);
        path[0] = L'\0';
        return 0;
    }

    found = FindResourceW(module, MAKEINTRESOURCEW(resourceId), kPackageResourceType);
    if (found == nullptr) {
        *detail = kDetailItemNotFound;
        *systemError = GetLastError();
        result = kOptionDllNotFound;
        goto done;
    }
    loaded = LoadResource(module, found);
    data = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
    if (data == nullptr) {
        *detail = kDetailItemNotLoaded;
        *systemError = GetLastError();
        result = kOptionDllNotLoaded;
        goto done;
    }
    size = SizeofResource(module, found);

    result = ItemWriteFile(path, data, size, systemError);
    if (result < 0) {
        *detail = result;
        DeleteIfNamed(path);
        path[0] = L'\0';
        result = kOptionDllNotWritten;
        goto done;
    }
    result = 0;
    // A short item naming another DLL makes this one an alias of it.
    for (const auto& reference : kReferences) {
        // Three bytes are compared, without the terminator. A real DLL starts with "MZ" and so
        // never matches a digit mark. The last condition keeps an item from being copied onto its
        // own path.
        if (size >= 3 && std::memcmp(data, reference.Mark, 3) == 0 && reference.WorkFile != destination) {
            // Takes the other path as it stands now; a later change to that entry is not followed,
            // so the DLL referred to should be extracted first.
            lstrcpynW(path, workFiles[reference.WorkFile], kPathChars);
            break;
        }
    }

done:
    if (result == 0) return 0;
    // For this item a failure is not passed on as a status; `detail` and `systemError` still hold
    // the reason.
    if (resourceId == kItemOptionDllX) return 0;
    // The first option DLL has one status for all its failures; the other items return the code of
    // the step that failed.
    if (resourceId == kItemOptionDll1) return kStatusExtensionNotWritten;
    return result;
}

// Writes the payload to a file and compares its check value. The bytes come either from the
// resource or from the program file at `programBytes`, where a 4-byte length precedes them.
int32_t PackageWritePayload(HMODULE module, const wchar_t* programPath, bool appended, uint32_t programBytes,
                            uint32_t expectedCheckValue, const wchar_t* payloadPath, int32_t* detail,
                            DWORD* systemError) {
    int32_t status = 0;
    HANDLE program = INVALID_HANDLE_VALUE;
    HANDLE payload = INVALID_HANDLE_VALUE;
    HANDLE heap = nullptr;
    void* block = nullptr;
    uint32_t value = 0;
    uint8_t lengthBytes[4];
    uint32_t remaining = 0;
    bool toEnd = false;
    *detail = 0;
    *systemError = 0;

    if (!appended) {
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kItemPayload), kPackageResourceType);
        HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
        const uint8_t* data = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
        if (data == nullptr) {
            status = kStatusPayloadMissing;
            *detail = kDetailPayloadMissing;
            goto done;
        }
        const DWORD size = SizeofResource(module, found);
        if (ItemWriteFile(payloadPath, data, size, systemError) < 0) {
            status = kStatusPayloadNotWritten;
            *detail = kDetailPayloadNotWritten;
            goto done;
        }
        // The resource is complete in memory, so one pass gives the value; the other branch builds
        // it block by block.
        value = CheckValueUpdate(0, data, size);
    } else {
        // Set in advance, so that each early exit of this branch reports a failed copy; both are
        // cleared once the loop is through.
        status = kStatusPayloadNotCopied;
        *detail = kDetailPayloadNotCopied;
        if (FileOpen(programPath, &program, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false, kRetryStandard,
                     systemError) < 0) {
            goto done;
        }
        // Offsets past 2 GiB cannot be a program length.
        if (programBytes > 0x7FFFFFFFu ||
            FileSeek(program, static_cast<LONG>(programBytes), FILE_BEGIN, systemError) < 0) {
            goto done;
        }
        // With programBytes at 500000 the length occupies bytes 500000 to 500003 and the payload
        // starts at 500004, where this read leaves the file position.
        if (FileRead(program, lengthBytes, sizeof(lengthBytes), nullptr, systemError) < 0) goto done;
        remaining = ReadLe32(lengthBytes);
        // A stated length of zero means that the payload runs to the end of the file.
        toEnd = remaining == 0;
        if (FileOpen(payloadPath, &payload, GENERIC_WRITE, 0, CREATE_ALWAYS, false, kRetryStandard,
                     systemError) < 0) {
            goto done;
        }
        if (FileBufferCreate(kPayloadBlockBytes, &heap, &block) < 0) goto done;
        while (toEnd || remaining > 0) {
            // A stated length of two and a half blocks is read as two full blocks and one half, so
            // nothing behind the payload is taken along.
            const DWORD want = (toEnd || remaining > kPayloadBlockBytes) ? kPayloadBlockBytes : remaining;
            DWORD got = 0;
            int32_t read = FileRead(program, block, want, &got, systemError);
            // Short reads end a copy to the end of the file; a stated length must be there whole.
            if (read < 0 && !(read == kFileReadShort && toEnd)) goto done;
            if (got > 0 && FileWrite(payload, block, got, nullptr, systemError) < 0) goto done;
            // Each block continues from the value of the one before, starting at 0, so the order
            // of the blocks counts.
            value = CheckValueUpdate(value, block, got);
            // Only a copy to the end of the file gets here with a short read, and this is its
            // regular way out.
            if (read == kFileReadShort) break;
            if (!toEnd) remaining -= got;
        }
        status = 0;
        *detail = 0;
    }

    // The file has been written by now and stays on disk after a mismatch, so callers must go by
    // the status and not by the file's existence.
    if (value != expectedCheckValue) {
        status = kStatusPayloadChecksum;
        *detail = kDetailPayloadChecksum;
        *systemError = 0;
    }

done:
    // Both branches come here, with heap and handles still at their starting values where a step
    // was not reached.
    FileBufferRelease(&heap, &block);  // failure ignored
    ReleaseFileHandle(&payload);
    ReleaseFileHandle(&program);
    return status;
}

int32_t PackageExtractPayload(const InstallerState* state, int32_t* detail, DWORD* systemError) {
    wchar_t value[kSizeCompactChars];
    wchar_t program[kPathChars];
    *detail = 0;
    *systemError = 0;
    // A child writes no payload and reports success.
    if (state->Relaunch == RelaunchState::Child) return 0;

    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, kKeySizeCompact, value, kSizeCompactChars);
    DWORD chars = GetModuleFileNameW(state->Instance, program, kPathChars);
    // The program's path is used only for an appended payload. An empty one does no harm to the
    // resource form, and makes the other fail when it opens the file.
    if (chars == 0 || chars >= static_cast<DWORD>(kPathChars)) program[0] = L'\0';
    return PackageWritePayload(state->Instance, program, ConfigIsOn(value), ParameterBlockRead(kSlotF2, kSlotValue12),
                               ParameterBlockRead(kSlotF1, kSlotValue8), state->WorkFiles[kWorkPayload], detail,
                               systemError);
}

namespace {

// The check thread's stack: the check value needs a few kilobytes of it.
constexpr SIZE_T kCheckThreadStack = 64 * 1024;

// Writes Value without a lock; that works because PayloadCheckFinish reads it only after the
// thread has ended.
DWORD WINAPI PayloadCheckRun(void* parameter) {
    PayloadCheck* check = static_cast<PayloadCheck*>(parameter);
    check->Value = CheckValueUpdate(0, check->Data, check->Size);
    return 0;
}

}  // namespace

// Starts the check in the background. The thread works on the caller's `check` and `data`, so both
// must stay in place until PayloadCheckFinish has returned.
void PayloadCheckStart(PayloadCheck* check, const void* data, DWORD size, uint32_t expected) {
    check->Data = static_cast<const uint8_t*>(data);
    check->Size = size;
    check->Expected = expected;
    check->Value = 0;
    // Tells PayloadCheckFinish that there is a result to judge; it must be false beforehand in a
    // check that is never started.
    check->Started = true;
    // The flag makes the given size the reserved stack; without it the size would be the part
    // committed at once.
    check->Thread = CreateThread(nullptr, kCheckThreadStack, PayloadCheckRun, check,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    // When no thread can be made the value is computed right here, and the finish finds it ready
    // without waiting.
    if (check->Thread == nullptr) PayloadCheckRun(check);
}

int32_t PayloadCheckFinish(PayloadCheck* check, int32_t* detail) {
    // No check was started, for example because the payload went to a file and was compared there.
    if (!check->Started) return 0;
    if (check->Thread != nullptr) {
        WaitForSingleObject(check->Thread, INFINITE);
        CloseHandle(check->Thread);
        // A second call neither waits nor closes again and returns the same verdict.
        check->Thread = nullptr;
    }
    if (check->Value == check->Expected) return 0;
    *detail = kDetailPayloadChecksum;
    return kStatusPayloadChecksum;
}

// Offers the payload where it is mapped, without a copy. Success has two forms: with `data` set,
// the caller reads from memory and must still call PayloadCheckFinish; with `data` null, the
// payload was left to PackageExtractPayload and its file.
int32_t PackagePayloadInPlace(const InstallerState* state, const void** data, DWORD* size, PayloadCheck* check,
                              int32_t* detail, DWORD* systemError) {
    wchar_t value[kSizeCompactChars];
    *data = nullptr;
    *size = 0;
    *detail = 0;
    *systemError = 0;
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, kKeySizeCompact, value, kSizeCompactChars);
    // A relaunched child and the appended form keep to the file.
    if (state->Relaunch == RelaunchState::Child || ConfigIsOn(value)) {
        // `check` is not touched on this way, so its Started flag keeps the caller's value.
        return PackageExtractPayload(state, detail, systemError);
    }
    HRSRC found = FindResourceW(state->Instance, MAKEINTRESOURCEW(kItemPayload), kPackageResourceType);
    HGLOBAL loaded = found ? LoadResource(state->Instance, found) : nullptr;
    const uint8_t* bytes = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
    if (bytes == nullptr) {
        *detail = kDetailPayloadMissing;
        return kStatusPayloadMissing;
    }
    const DWORD length = SizeofResource(state->Instance, found);
    // The check only reads the bytes, so the caller can expand the archive at the same time. A
    // wrong value becomes known only at the finish, and what was expanded until then counts only
    // after that.
    PayloadCheckStart(check, bytes, length, ParameterBlockRead(kSlotF1, kSlotValue8));
    *data = bytes;
    *size = length;
    return 0;
}
