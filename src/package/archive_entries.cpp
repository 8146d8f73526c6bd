#include "package/archive_entries.h"

#include <fcntl.h>
#include <fdi.h>
#include <stdio.h>

#include <cstring>
#include <cwchar>

#include "base/package_values.h"
#include "base/release.h"

namespace {

constexpr int kNameChars = MAX_PATH;
// UTF-8 form of a path for the cabinet library's open callback.
constexpr int kPathBytes = MAX_PATH * 3;
constexpr uint32_t kFirstTextSize = 4096;

typedef HFDI(DIAMONDAPI* FdiCreateFunction)(PFNALLOC, PFNFREE, PFNOPEN, PFNREAD, PFNWRITE, PFNCLOSE, PFNSEEK,
                                            int, PERF);
typedef BOOL(DIAMONDAPI* FdiCopyFunction)(HFDI, char*, char*, int, PFNFDINOTIFY, PFNFDIDECRYPT, void*);
typedef BOOL(DIAMONDAPI* FdiDestroyFunction)(HFDI);

// An archive in memory.
struct MemoryArchive {
    const uint8_t* Data;
    UINT Size;
};

// What the walk over the entries carries.
struct EntryWalk {
    MemoryArchive Memory;   // Data null: the archive is a file
    ArchiveEntryNames* Names;
    wchar_t* UnsafeName;
    int UnsafeChars;
    int32_t Failure;
};

FNALLOC(WalkAllocate) { return HeapAlloc(GetProcessHeap(), 0, cb); }

FNFREE(WalkFree) {
    if (pv != nullptr) HeapFree(GetProcessHeap(), 0, pv);
}

// An archive in memory (the program's mapped payload resource) reaches
// WalkOpen as the name kMemoryName followed by the address of its record in
// hex; no file path starts with a colon, so the two never meet. The record
// lives in the EntryWalk that the library gets as its context, so that the
// compiler sees it read by the library (an address that travels as text
// alone is no use of the record to it). Each open gets a reader of its own,
// which travels as its address with the second-lowest bit set (file handles
// are multiples of four).
struct MemoryReader {
    const MemoryArchive* Archive;
    UINT Position;
};
constexpr char kMemoryName[] = ":memory:";
constexpr int kMemoryNameChars = 8;

MemoryReader* MemoryOf(INT_PTR handle) {
    return (handle & 3) == 2 ? reinterpret_cast<MemoryReader*>(handle & ~static_cast<INT_PTR>(3)) : nullptr;
}

const MemoryArchive* MemoryArchiveNamed(const char* name) {
    if (std::strncmp(name, kMemoryName, kMemoryNameChars) != 0 || name[kMemoryNameChars] == '\0') return nullptr;
    UINT_PTR address = 0;
    for (const char* at = name + kMemoryNameChars; *at != '\0'; ++at) {
        const char c = *at;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return nullptr;
        address = address << 4 | static_cast<UINT_PTR>(digit);
    }
    return reinterpret_cast<const MemoryArchive*>(address);
}

// Only the archive is ever opened, for reading; its path arrives in UTF-8.
FNOPEN(WalkOpen) {
    (void)pmode;
    wchar_t path[kNameChars];
    if ((oflag & (_O_WRONLY | _O_RDWR | _O_CREAT)) != 0) return -1;
    if (const MemoryArchive* archive = MemoryArchiveNamed(pszFile)) {
        MemoryReader* reader = static_cast<MemoryReader*>(HeapAlloc(GetProcessHeap(), 0, sizeof(MemoryReader)));
        if (reader == nullptr) return -1;
        reader->Archive = archive;
        reader->Position = 0;
        return reinterpret_cast<INT_PTR>(reader) | 2;
    }
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pszFile, -1, path, kNameChars) == 0) return -1;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<INT_PTR>(file);
}

FNREAD(WalkRead) {
    if (MemoryReader* reader = MemoryOf(hf)) {
        const UINT left = reader->Archive->Size - reader->Position;
        const UINT count = cb < left ? cb : left;
        std::memcpy(pv, reader->Archive->Data + reader->Position, count);
        reader->Position += count;
        return count;
    }
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(hf), pv, cb, &got, nullptr)) return static_cast<UINT>(-1);
    return got;
}

// Every entry is skipped, so the library never writes.
FNWRITE(WalkWrite) {
    (void)hf;
    (void)pv;
    (void)cb;
    return static_cast<UINT>(-1);
}

FNCLOSE(WalkClose) {
    if (MemoryReader* reader = MemoryOf(hf)) {
        HeapFree(GetProcessHeap(), 0, reader);
        return 0;
    }
    return CloseHandle(reinterpret_cast<HANDLE>(hf)) ? 0 : -1;
}

FNSEEK(WalkSeek) {
    if (MemoryReader* reader = MemoryOf(hf)) {
        LONG base = seektype == SEEK_CUR ? static_cast<LONG>(reader->Position)
                    : seektype == SEEK_END ? static_cast<LONG>(reader->Archive->Size) : 0;
        if (base + dist < 0 || static_cast<UINT>(base + dist) > reader->Archive->Size) return -1;
        reader->Position = static_cast<UINT>(base + dist);
        return static_cast<__LONG32>(reader->Position);
    }
    DWORD method = seektype == SEEK_CUR ? FILE_CURRENT : seektype == SEEK_END ? FILE_END : FILE_BEGIN;
    DWORD position = SetFilePointer(reinterpret_cast<HANDLE>(hf), dist, nullptr, method);
    return position == INVALID_SET_FILE_POINTER ? -1 : static_cast<__LONG32>(position);
}

DWORD NameKey(const wchar_t* name) {
    DWORD key = 2166136261u;
    for (const wchar_t* at = name; *at != L'\0'; ++at) key = (key ^ *at) * 16777619u;
    return key;
}

// `name` upper-cased into `out` (kNameChars) as the listing will see it: a
// name the ANSI code page cannot hold comes back from the listing changed
// the same way. False when it does not fit.
bool NormaliseName(const wchar_t* name, wchar_t* out) {
    char ansi[kNameChars * 2];
    if (WideCharToMultiByte(CP_ACP, 0, name, -1, ansi, sizeof(ansi), nullptr, nullptr) == 0) return false;
    int chars = MultiByteToWideChar(CP_ACP, 0, ansi, -1, out, kNameChars);
    if (chars <= 0) return false;
    CharUpperBuffW(out, static_cast<DWORD>(chars - 1));
    return true;
}

bool SlotsFind(const ArchiveEntryNames* names, const wchar_t* upper, uint32_t* slot) {
    uint32_t mask = names->SlotCount - 1;
    for (uint32_t at = NameKey(upper) & mask;; at = (at + 1) & mask) {
        if (names->Slots[at] == 0) {
            *slot = at;
            return false;
        }
        if (std::wcscmp(names->Text + names->Slots[at] - 1, upper) == 0) {
            *slot = at;
            return true;
        }
    }
}

// Doubles the hash table when it is half full. False when memory runs out.
bool SlotsMakeRoom(ArchiveEntryNames* names) {
    if (names->SlotCount != 0 && (names->Count + 1) * 2 <= names->SlotCount) return true;
    const uint32_t count = names->SlotCount == 0 ? 256 : names->SlotCount * 2;
    uint32_t* slots = static_cast<uint32_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, count * sizeof(uint32_t)));
    if (slots == nullptr) return false;
    uint32_t* old = names->Slots;
    const uint32_t oldCount = names->SlotCount;
    names->Slots = slots;
    names->SlotCount = count;
    for (uint32_t i = 0; i < oldCount; ++i) {
        if (old[i] == 0) continue;
        uint32_t slot = 0;
        SlotsFind(names, names->Text + old[i] - 1, &slot);
        slots[slot] = old[i];
    }
    if (old != nullptr) HeapFree(GetProcessHeap(), 0, old);
    return true;
}

// Adds the upper-cased `upper` of `length` characters unless it is held.
bool NamesAdd(ArchiveEntryNames* names, const wchar_t* upper, uint32_t length) {
    uint32_t slot = 0;
    if (!SlotsMakeRoom(names)) return false;
    if (SlotsFind(names, upper, &slot)) return true;
    if (names->TextUsed + length + 1 > names->TextSize) {
        uint32_t size = names->TextSize == 0 ? kFirstTextSize : names->TextSize;
        while (names->TextUsed + length + 1 > size) size *= 2;
        void* grown = names->Text == nullptr
                          ? HeapAlloc(GetProcessHeap(), 0, size * sizeof(wchar_t))
                          : HeapReAlloc(GetProcessHeap(), 0, names->Text, size * sizeof(wchar_t));
        if (grown == nullptr) return false;
        names->Text = static_cast<wchar_t*>(grown);
        names->TextSize = size;
    }
    std::memcpy(names->Text + names->TextUsed, upper, length * sizeof(wchar_t));
    names->Text[names->TextUsed + length] = L'\0';
    names->Slots[slot] = names->TextUsed + 1;
    names->TextUsed += length + 1;
    ++names->Count;
    return true;
}

// Checks one entry name and keeps it with its folders. Returns kEntriesOk,
// kEntryNameUnsafe or kEntriesNoMemory.
int32_t EntryTake(EntryWalk* walk, const char* storedName, USHORT attributes) {
    wchar_t name[kNameChars];
    wchar_t upper[kNameChars];
    const UINT codePage = (attributes & _A_NAME_IS_UTF) != 0 ? CP_UTF8 : CP_ACP;
    const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    if (MultiByteToWideChar(codePage, flags, storedName, -1, name, kNameChars) == 0) {
        // Undecodable or too long: shown as stored, byte for byte.
        MultiByteToWideChar(CP_ACP, 0, storedName, -1, walk->UnsafeName, walk->UnsafeChars);
        walk->UnsafeName[walk->UnsafeChars - 1] = L'\0';
        return kEntryNameUnsafe;
    }
    for (wchar_t* at = name; *at != L'\0'; ++at) {
        if (*at == L'/') *at = L'\\';
    }
    if (!IsSafeFileEntryName(name) || !NormaliseName(name, upper)) {
        lstrcpynW(walk->UnsafeName, name, walk->UnsafeChars);
        return kEntryNameUnsafe;
    }
    const uint32_t length = static_cast<uint32_t>(std::wcslen(upper));
    if (!NamesAdd(walk->Names, upper, length)) return kEntriesNoMemory;
    ++walk->Names->FileCount;
    // Every folder the file lies in, each with its closing backslash.
    for (uint32_t i = 0; i < length; ++i) {
        if (upper[i] != L'\\') continue;
        const wchar_t kept = upper[i + 1];
        upper[i + 1] = L'\0';
        const bool added = NamesAdd(walk->Names, upper, i + 1);
        upper[i + 1] = kept;
        if (!added) return kEntriesNoMemory;
    }
    return kEntriesOk;
}

FNFDINOTIFY(WalkNotify) {
    EntryWalk* walk = static_cast<EntryWalk*>(pfdin->pv);
    switch (fdint) {
        case fdintCOPY_FILE:
            walk->Failure = EntryTake(walk, pfdin->psz1, pfdin->attribs);
            return walk->Failure == kEntriesOk ? 0 : -1;   // 0: skip the entry, nothing is written
        case fdintNEXT_CABINET:
            // The payload is one archive; a continued one is never expanded.
            walk->Failure = kEntriesUnreadable;
            return -1;
        default:
            return 0;
    }
}

int32_t FailureOfCopy(const ERF& error) {
    return error.erfOper == FDIERROR_ALLOC_FAIL ? kEntriesNoMemory : kEntriesUnreadable;
}

// ArchiveReadEntryNames over the file `archive`, or over `memory` when one
// is given.
int32_t ReadEntryNames(const wchar_t* archive, const MemoryArchive* memory, ArchiveEntryNames* names,
                       wchar_t* unsafeName, int unsafeChars, DWORD* systemError) {
    int32_t result = kEntriesOk;
    HMODULE cabinet = nullptr;
    HFDI context = nullptr;
    FdiCreateFunction create = nullptr;
    FdiCopyFunction copy = nullptr;
    FdiDestroyFunction destroy = nullptr;
    ERF error;
    EntryWalk walk = {{nullptr, 0}, names, unsafeName, unsafeChars, kEntriesOk};
    wchar_t libraryPath[kNameChars];
    char utf8Path[kPathBytes];
    char cabinetFolder[kPathBytes];
    char* cabinetName = nullptr;
    WIN32_FILE_ATTRIBUTE_DATA data;
    UINT length = 0;
    bool copied = false;
    std::memset(&error, 0, sizeof(error));
    *systemError = 0;
    if (unsafeChars > 0) unsafeName[0] = L'\0';

    if (memory != nullptr) {
        if (memory->Size == 0) goto done;
    } else {
        if (!GetFileAttributesExW(archive, GetFileExInfoStandard, &data)) {
            *systemError = GetLastError();
            result = kEntriesUnreadable;
            goto done;
        }
        // An empty archive holds no names; the expanders treat it themselves.
        if (data.nFileSizeLow == 0 && data.nFileSizeHigh == 0) goto done;
    }

    length = GetSystemDirectoryW(libraryPath, kNameChars);
    if (length == 0 || length + 13 >= static_cast<UINT>(kNameChars)) {
        *systemError = GetLastError();
        result = kEntriesLibraryMissing;
        goto done;
    }
    lstrcpyW(libraryPath + length, L"\\cabinet.dll");
    cabinet = LoadLibraryW(libraryPath);
    if (cabinet != nullptr) {
        create = reinterpret_cast<FdiCreateFunction>(reinterpret_cast<void*>(GetProcAddress(cabinet, "FDICreate")));
        copy = reinterpret_cast<FdiCopyFunction>(reinterpret_cast<void*>(GetProcAddress(cabinet, "FDICopy")));
        destroy = reinterpret_cast<FdiDestroyFunction>(reinterpret_cast<void*>(GetProcAddress(cabinet, "FDIDestroy")));
    }
    if (create == nullptr || copy == nullptr || destroy == nullptr) {
        *systemError = GetLastError();
        result = kEntriesLibraryMissing;
        goto done;
    }

    if (memory != nullptr) {
        char* at = utf8Path + kMemoryNameChars;
        walk.Memory = *memory;
        UINT_PTR address = reinterpret_cast<UINT_PTR>(&walk.Memory);
        int shift = static_cast<int>(sizeof(UINT_PTR) * 8) - 4;
        std::memcpy(utf8Path, kMemoryName, kMemoryNameChars);
        while (shift > 0 && ((address >> shift) & 15) == 0) shift -= 4;
        for (; shift >= 0; shift -= 4) *at++ = "0123456789abcdef"[(address >> shift) & 15];
        *at = '\0';
        cabinetName = utf8Path;
        cabinetFolder[0] = '\0';
    } else {
        // The library joins folder and name and hands the result to WalkOpen,
        // which reads it as UTF-8.
        if (WideCharToMultiByte(CP_UTF8, 0, archive, -1, utf8Path, kPathBytes, nullptr, nullptr) == 0) {
            *systemError = GetLastError();
            result = kEntriesUnreadable;
            goto done;
        }
        std::memcpy(cabinetFolder, utf8Path, sizeof(cabinetFolder));
        cabinetName = utf8Path;
        for (char* at = utf8Path; *at != '\0'; ++at) {
            if (*at == '\\' || *at == '/' || *at == ':') cabinetName = at + 1;
        }
        cabinetFolder[cabinetName - utf8Path] = '\0';
    }

    context = create(WalkAllocate, WalkFree, WalkOpen, WalkRead, WalkWrite, WalkClose, WalkSeek, cpuUNKNOWN, &error);
    if (context == nullptr) {
        result = kEntriesNoMemory;
        goto done;
    }
    copied = copy(context, cabinetName, cabinetFolder, 0, WalkNotify, nullptr, &walk) != FALSE;
    if (walk.Failure != kEntriesOk) {
        result = walk.Failure;
    } else if (!copied) {
        result = FailureOfCopy(error);
    }

done:
    if (context != nullptr) destroy(context);
    ReleaseLibrary(&cabinet);
    return result;
}

}  // namespace

int32_t ArchiveReadEntryNames(const wchar_t* archive, ArchiveEntryNames* names, wchar_t* unsafeName,
                              int unsafeChars, DWORD* systemError) {
    return ReadEntryNames(archive, nullptr, names, unsafeName, unsafeChars, systemError);
}

int32_t ArchiveReadEntryNamesInMemory(const void* data, DWORD size, ArchiveEntryNames* names, wchar_t* unsafeName,
                                      int unsafeChars, DWORD* systemError) {
    const MemoryArchive memory = {static_cast<const uint8_t*>(data), static_cast<UINT>(size)};
    return ReadEntryNames(nullptr, &memory, names, unsafeName, unsafeChars, systemError);
}

bool ArchiveEntryNamesAdd(ArchiveEntryNames* names, const wchar_t* relativePath) {
    wchar_t upper[kNameChars];
    if (std::wcslen(relativePath) >= static_cast<size_t>(kNameChars) || !IsSafeFileEntryName(relativePath) ||
        !NormaliseName(relativePath, upper)) {
        return false;
    }
    const uint32_t length = static_cast<uint32_t>(std::wcslen(upper));
    if (!NamesAdd(names, upper, length)) return false;
    for (uint32_t i = 0; i < length; ++i) {
        if (upper[i] != L'\\') continue;
        const wchar_t kept = upper[i + 1];
        upper[i + 1] = L'\0';
        const bool added = NamesAdd(names, upper, i + 1);
        upper[i + 1] = kept;
        if (!added) return false;
    }
    return true;
}

bool ArchiveEntryNamesHold(const ArchiveEntryNames* names, const wchar_t* relativePath) {
    wchar_t upper[kNameChars];
    uint32_t slot = 0;
    if (names->SlotCount == 0) return false;
    const size_t length = std::wcslen(relativePath);
    if (length >= static_cast<size_t>(kNameChars)) return false;
    std::memcpy(upper, relativePath, (length + 1) * sizeof(wchar_t));
    CharUpperBuffW(upper, static_cast<DWORD>(length));
    return SlotsFind(names, upper, &slot);
}

void ArchiveEntryNamesRelease(ArchiveEntryNames* names) {
    if (names->Text != nullptr) HeapFree(GetProcessHeap(), 0, names->Text);
    if (names->Slots != nullptr) HeapFree(GetProcessHeap(), 0, names->Slots);
    std::memset(names, 0, sizeof(*names));
}
