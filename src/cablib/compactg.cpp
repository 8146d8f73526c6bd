// CompactG.dll: the installer's carried cabinet expander. Its function "Cab"
// takes a command text
//   -x -o -i "ARCHIVE" "-hFOLDER" "DESTINATION\" PATTERN...
// and extracts every file of ARCHIVE that matches a pattern ("*.*" or "*"
// for all) into DESTINATION with its folders, overwriting existing files and
// giving each file the time and attributes stored in the archive. The work is
// done by the system's cabinet library (cabinet.dll, loaded by its full path
// in the system folder). Entry names are outside input: a name that is
// absolute, has a drive letter or a stream (":"), starts with a backslash,
// has a part made only of dots or names a device (CON, NUL, COM1, ...) is
// refused, and the expansion fails without writing anything outside
// DESTINATION.
//
// "CabMemory" does the same over an archive that lies in the caller's memory
// (the installer's mapped payload resource), so that the payload is never
// written out to a file before it is expanded. "CabMemoryNew" expands the
// same into a destination that must hold none of the archive's files: every
// file is created new (a file already there fails the expansion with
// kCabFileExists and is left as it was) and given the caller's security
// attributes as it is created, so that a caller expanding straight into its
// final place needs no further call per file.
//
// Files up to kHeldFileLimit bytes are gathered in memory while the cabinet
// library expands them and written by a few writer threads, because creating
// a file costs far more than expanding it and the system creates files in
// parallel. Each written file is exactly what a direct write gives: content,
// archive time, attributes. Where the volume keeps no name order of its own
// (anything but NTFS), one writer in archive order keeps the order in which
// entries are created, which such volumes list them in. Larger files are
// written as they are expanded, in blocks of kDirectBlockBytes.
//
// Options: -x extract (the only command), -o overwrite (always done), -i no
// questions (none are ever asked), -h a folder for work files (this expander
// needs none). The texts are in the ANSI code page; entry names are UTF-8
// when the archive marks them so, else in the ANSI code page.
#include <windows.h>

#include <fcntl.h>
#include <fdi.h>
#include <stdio.h>

namespace {

// --- results of "Cab" --------------------------------------------------------
constexpr int kCabOk = 0;
constexpr int kCabBadCommand = 1;          // no -x, an unknown option, no archive or destination
constexpr int kCabSystemLibraryMissing = 2;  // cabinet.dll or one of its functions
constexpr int kCabArchiveUnreadable = 3;   // missing, not a cabinet, corrupt, or continued in another
constexpr int kCabUnsafeName = 4;          // an entry would land outside the destination
constexpr int kCabWriteFailed = 5;         // a folder or file could not be written
constexpr int kCabNoMemory = 6;
constexpr int kCabOtherFailure = 7;
constexpr int kCabFileExists = 8;          // "CabMemoryNew": a file to create is there already

constexpr int kCommandChars = 1024;
constexpr int kMaxPatterns = 16;
constexpr int kPathUnits = MAX_PATH;
// UTF-8 form of a path for the cabinet library's open callback.
constexpr int kPathBytes = MAX_PATH * 3;

constexpr DWORD kStoredAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Files of at most this size are held in memory and written by the writers.
constexpr UINT kHeldFileLimit = 256 * 1024;
// Held files waiting or being written at one time (at most 16 MiB).
constexpr int kHeldFileSlots = 64;
constexpr int kMaxWriters = 4;
// Larger files are written directly, gathered into blocks of this size: the
// library hands out at most 32 KiB at a time, and a few large writes cost
// far less than thousands of small ones.
constexpr UINT kDirectBlockBytes = 1024 * 1024;

typedef HFDI(DIAMONDAPI* FdiCreateFunction)(PFNALLOC, PFNFREE, PFNOPEN, PFNREAD, PFNWRITE, PFNCLOSE, PFNSEEK,
                                            int, PERF);
typedef BOOL(DIAMONDAPI* FdiCopyFunction)(HFDI, char*, char*, int, PFNFDINOTIFY, PFNFDIDECRYPT, void*);
typedef BOOL(DIAMONDAPI* FdiDestroyFunction)(HFDI);

// How entry files are created: replacing what is there (the default), or
// only new, with the given security attributes (may be null).
struct EntryCreation {
    bool New;
    SECURITY_ATTRIBUTES* Security;
};

// A file whose content is gathered in memory before a writer writes it.
struct HeldFile {
    wchar_t Path[kPathUnits];
    BYTE* Data;
    UINT Size;
    UINT Capacity;
    UINT Position;
    DWORD Attributes;    // the stored marks, kStoredAttributes only
    FILETIME Stamp;
    bool HasStamp;
    DWORD Key;           // of the path without regard to case, for repeated names
    struct WriterPool* Pool;
    HeldFile* Next;      // in the free list or the queue
};

// The writers and the files they have yet to write. Every field but the
// thread handles is guarded by Lock.
struct WriterPool {
    CRITICAL_SECTION Lock;
    HANDLE Queued;       // semaphore: files in the queue (or a stop for each writer)
    HANDLE SlotFree;     // semaphore: held files that may be started
    HANDLE Idle;         // manual event: nothing queued or being written
    HANDLE Threads[kMaxWriters];
    int ThreadCount;
    bool Ordered;        // one writer, archive order kept
    HeldFile Slots[kHeldFileSlots];
    HeldFile* Free;
    HeldFile* QueueHead;
    HeldFile* QueueTail;
    int Busy;            // files taken from the free list and not yet written
    HeldFile* Filling;   // the file the cabinet library writes now
    volatile LONG Failure;   // kCabOk, or the first writer failure
    EntryCreation Creation;
};

// The file written directly, at most one at a time (the library writes
// one entry after another), with the content not yet written.
struct DirectFile {
    HANDLE File;
    BYTE* Block;    // kDirectBlockBytes, made on first use; null: every part written as it comes
    UINT Used;
};

// An archive in the caller's memory.
struct MemoryArchive {
    const BYTE* Data;
    UINT Size;
};

struct Expansion {
    MemoryArchive Memory;              // Data null: the archive is a file
    EntryCreation Creation;
    wchar_t Destination[kPathUnits];   // ends with a backslash
    int DestinationLength;
    const wchar_t* Patterns[kMaxPatterns];
    int PatternCount;
    bool AllFiles;
    wchar_t CurrentPath[kPathUnits];   // the file being written
    int Failure;
    // The folder of the last entry, whose path was created then (entries come
    // sorted by name, so most entries share their folder with the one before).
    wchar_t MadeFolder[kPathUnits];
    int MadeFolderLength;
    WriterPool* Pool;   // null: every file is written directly
    DirectFile Direct;
};

int TextLength(const wchar_t* text) {
    int length = 0;
    while (text[length] != L'\0') ++length;
    return length;
}

bool SameText(const wchar_t* a, const wchar_t* b) {
    while (*a != L'\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

wchar_t FoldCase(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

// "*" and "?" wildcards, ASCII letters compared without regard to case.
bool MatchPattern(const wchar_t* pattern, const wchar_t* name) {
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name != L'\0') {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == L'?' || (*pattern != L'\0' && FoldCase(*pattern) == FoldCase(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    return *pattern == L'\0';
}

// Splits the command text in place into tokens: blanks separate them, a
// double quote starts a token that runs to the next double quote. Returns
// the next token or null at the end.
wchar_t* NextToken(wchar_t** cursor) {
    wchar_t* at = *cursor;
    while (*at == L' ' || *at == L'\t') ++at;
    if (*at == L'\0') return nullptr;
    wchar_t* token = at;
    if (*at == L'"') {
        token = ++at;
        while (*at != L'\0' && *at != L'"') ++at;
    } else {
        while (*at != L'\0' && *at != L' ' && *at != L'\t') ++at;
    }
    if (*at != L'\0') *at++ = L'\0';
    *cursor = at;
    return token;
}

// Whether the part of `length` characters at `part` is a reserved device
// name (CON, PRN, AUX, NUL, COM1-9, LPT1-9), alone or before an extension,
// without regard to case or trailing blanks: the system would open the
// device instead of a file. This library stands alone, so the installer's
// own check of entry names is repeated here in short.
bool PartIsDevice(const wchar_t* part, int length) {
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    int stem = 0;
    while (stem < length && part[stem] != L'.') ++stem;
    while (stem > 0 && part[stem - 1] == L' ') --stem;
    for (const wchar_t* device : kDevices) {
        int i = 0;
        while (i < stem && device[i] != L'\0' && FoldCase(part[i]) == device[i]) ++i;
        if (i == stem && device[i] == L'\0') return true;
    }
    if (stem != 4 || part[3] < L'1' || part[3] > L'9') return false;
    const wchar_t a = FoldCase(part[0]), b = FoldCase(part[1]), c = FoldCase(part[2]);
    return (a == L'C' && b == L'O' && c == L'M') || (a == L'L' && b == L'P' && c == L'T');
}

// Whether an entry name (backslashes only) stays inside the destination and
// names a file there rather than a device.
bool NameIsSafe(const wchar_t* name) {
    if (name[0] == L'\0' || name[0] == L'\\') return false;
    const wchar_t* part = name;
    for (const wchar_t* at = name;; ++at) {
        if (*at == L':') return false;
        if (*at == L'\\' || *at == L'\0') {
            // Empty parts and parts of dots alone ("..", and "..." which the
            // system trims to "..") would climb or collapse the path.
            bool onlyDots = true;
            for (const wchar_t* c = part; c < at; ++c) {
                if (*c != L'.' && *c != L' ') onlyDots = false;
            }
            if (onlyDots || PartIsDevice(part, static_cast<int>(at - part))) return false;
            if (*at == L'\0') return true;
            part = at + 1;
        }
    }
}

// --- callbacks of the cabinet library ------------------------------------------

FNALLOC(MemoryAllocate) { return HeapAlloc(GetProcessHeap(), 0, cb); }

FNFREE(MemoryFree) {
    if (pv != nullptr) HeapFree(GetProcessHeap(), 0, pv);
}

// An archive that lies in the caller's memory (the installer's own mapped
// resource) instead of a file: the cabinet library reads it through the same
// callbacks, so no copy of it is ever written out. It reaches ArchiveOpen as
// the cabinet name kMemoryName followed by the address of its record in hex;
// no file path starts with a colon, so the two never meet. The record lives
// in the Expansion that the library gets as its context, so that the
// compiler sees it read by the library (an address that travels as text
// alone is no use of the record to it).
// One open of a memory archive, with its own position.
struct MemoryReader {
    const MemoryArchive* Archive;
    UINT Position;
};
constexpr char kMemoryName[] = ":memory:";
constexpr int kMemoryNameChars = 8;

// A memory reader travels as its address with the second-lowest bit set.
INT_PTR MemoryHandle(MemoryReader* reader) { return reinterpret_cast<INT_PTR>(reader) | 2; }
MemoryReader* MemoryOf(INT_PTR handle) {
    return (handle & 3) == 2 ? reinterpret_cast<MemoryReader*>(handle & ~static_cast<INT_PTR>(3)) : nullptr;
}

// The memory archive named by `name`, or null when it names a file.
const MemoryArchive* MemoryArchiveNamed(const char* name) {
    for (int i = 0; i < kMemoryNameChars; ++i) {
        if (name[i] != kMemoryName[i]) return nullptr;
    }
    UINT_PTR address = 0;
    const char* at = name + kMemoryNameChars;
    if (*at == '\0') return nullptr;
    for (; *at != '\0'; ++at) {
        const char c = *at;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return nullptr;
        address = address << 4 | static_cast<UINT_PTR>(digit);
    }
    return reinterpret_cast<const MemoryArchive*>(address);
}

// The cabinet name of `archive` into `name` (at least kMemoryNameChars + 17 bytes).
void MemoryNameOf(const MemoryArchive* archive, char* name) {
    static const char kHex[] = "0123456789abcdef";
    UINT_PTR address = reinterpret_cast<UINT_PTR>(archive);
    char digits[2 * sizeof(UINT_PTR)];
    int count = 0;
    do {
        digits[count++] = kHex[address & 15];
        address >>= 4;
    } while (address != 0);
    lstrcpyA(name, kMemoryName);
    char* at = name + kMemoryNameChars;
    while (count > 0) *at++ = digits[--count];
    *at = '\0';
}

// Only the archive is opened here, for reading; its path arrives in UTF-8.
FNOPEN(ArchiveOpen) {
    (void)pmode;
    wchar_t path[kPathUnits];
    if ((oflag & (_O_WRONLY | _O_RDWR | _O_CREAT)) != 0) return -1;
    if (const MemoryArchive* archive = MemoryArchiveNamed(pszFile)) {
        MemoryReader* reader = static_cast<MemoryReader*>(HeapAlloc(GetProcessHeap(), 0, sizeof(MemoryReader)));
        if (reader == nullptr) return -1;
        reader->Archive = archive;
        reader->Position = 0;
        return MemoryHandle(reader);
    }
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pszFile, -1, path, kPathUnits) == 0) return -1;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<INT_PTR>(file);
}

// A held file travels through the cabinet library as its address with the
// lowest bit set, the direct file with both low bits; file handles are
// multiples of four.
INT_PTR HeldHandle(HeldFile* file) { return reinterpret_cast<INT_PTR>(file) | 1; }
HeldFile* HeldOf(INT_PTR handle) {
    return (handle & 3) == 1 ? reinterpret_cast<HeldFile*>(handle & ~static_cast<INT_PTR>(3)) : nullptr;
}
INT_PTR DirectHandle(DirectFile* file) { return reinterpret_cast<INT_PTR>(file) | 3; }
DirectFile* DirectOf(INT_PTR handle) {
    return (handle & 3) == 3 ? reinterpret_cast<DirectFile*>(handle & ~static_cast<INT_PTR>(3)) : nullptr;
}

bool WriteWhole(HANDLE file, const void* data, UINT count) {
    DWORD written = 0;
    return WriteFile(file, data, count, &written, nullptr) && written == count;
}

// Writes what the direct file's block holds.
bool DirectFlush(DirectFile* file) {
    const UINT used = file->Used;
    file->Used = 0;
    return used == 0 || WriteWhole(file->File, file->Block, used);
}

bool DirectWrite(DirectFile* file, const void* data, UINT count) {
    if (file->Block == nullptr || count >= kDirectBlockBytes) {
        return DirectFlush(file) && WriteWhole(file->File, data, count);
    }
    if (file->Used + count > kDirectBlockBytes && !DirectFlush(file)) return false;
    CopyMemory(file->Block + file->Used, data, count);
    file->Used += count;
    return true;
}

// Appends to a held file at its position; false when memory runs out.
bool HeldWrite(HeldFile* file, const void* data, UINT count) {
    UINT end = file->Position + count;
    if (end < file->Position) return false;
    if (end > file->Capacity) {
        UINT capacity = end > file->Capacity * 2 ? end : file->Capacity * 2;
        void* grown = file->Data == nullptr ? HeapAlloc(GetProcessHeap(), 0, capacity)
                                            : HeapReAlloc(GetProcessHeap(), 0, file->Data, capacity);
        if (grown == nullptr) return false;
        file->Data = static_cast<BYTE*>(grown);
        file->Capacity = capacity;
    }
    if (file->Position > file->Size) ZeroMemory(file->Data + file->Size, file->Position - file->Size);
    CopyMemory(file->Data + file->Position, data, count);
    file->Position = end;
    if (end > file->Size) file->Size = end;
    return true;
}

void PoolRelease(HeldFile* file);

FNREAD(FileReadPart) {
    if (HeldOf(hf) != nullptr || DirectOf(hf) != nullptr) return static_cast<UINT>(-1);   // entries are only written
    if (MemoryReader* reader = MemoryOf(hf)) {
        const UINT left = reader->Archive->Size - reader->Position;
        const UINT count = cb < left ? cb : left;
        CopyMemory(pv, reader->Archive->Data + reader->Position, count);
        reader->Position += count;
        return count;
    }
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(hf), pv, cb, &got, nullptr)) return static_cast<UINT>(-1);
    return got;
}

FNWRITE(FileWritePart) {
    HeldFile* held = HeldOf(hf);
    if (held != nullptr) return HeldWrite(held, pv, cb) ? cb : static_cast<UINT>(-1);
    DirectFile* direct = DirectOf(hf);
    if (direct != nullptr) return DirectWrite(direct, pv, cb) ? cb : static_cast<UINT>(-1);
    return static_cast<UINT>(-1);   // the archive is only read
}

// The library closes a file itself only when it gives the file up; a held
// file is then dropped unwritten.
FNCLOSE(FileClose) {
    HeldFile* held = HeldOf(hf);
    if (held != nullptr) {
        held->Pool->Filling = nullptr;
        PoolRelease(held);
        return 0;
    }
    if (MemoryReader* reader = MemoryOf(hf)) {
        HeapFree(GetProcessHeap(), 0, reader);
        return 0;
    }
    if (DirectFile* direct = DirectOf(hf)) {
        // Given up: what was not written yet is dropped with it.
        direct->Used = 0;
        const BOOL closed = CloseHandle(direct->File);
        direct->File = nullptr;
        return closed ? 0 : -1;
    }
    return CloseHandle(reinterpret_cast<HANDLE>(hf)) ? 0 : -1;
}

FNSEEK(FileSeekTo) {
    HeldFile* held = HeldOf(hf);
    if (held != nullptr) {
        LONG base = seektype == SEEK_CUR ? static_cast<LONG>(held->Position)
                    : seektype == SEEK_END ? static_cast<LONG>(held->Size) : 0;
        if (base + dist < 0) return -1;
        held->Position = static_cast<UINT>(base + dist);
        return static_cast<__LONG32>(held->Position);
    }
    if (MemoryReader* reader = MemoryOf(hf)) {
        LONG base = seektype == SEEK_CUR ? static_cast<LONG>(reader->Position)
                    : seektype == SEEK_END ? static_cast<LONG>(reader->Archive->Size) : 0;
        if (base + dist < 0 || static_cast<UINT>(base + dist) > reader->Archive->Size) return -1;
        reader->Position = static_cast<UINT>(base + dist);
        return static_cast<__LONG32>(reader->Position);
    }
    HANDLE file = reinterpret_cast<HANDLE>(hf);
    if (DirectFile* direct = DirectOf(hf)) {
        if (!DirectFlush(direct)) return -1;
        file = direct->File;
    }
    DWORD method = seektype == SEEK_CUR ? FILE_CURRENT : seektype == SEEK_END ? FILE_END : FILE_BEGIN;
    DWORD position = SetFilePointer(file, dist, nullptr, method);
    return position == INVALID_SET_FILE_POINTER ? -1 : static_cast<__LONG32>(position);
}

// The entry's path below the destination into expansion->CurrentPath.
// Returns kCabOk, kCabUnsafeName or kCabWriteFailed (it does not fit).
int EntryPath(Expansion* expansion, const char* storedName, USHORT attributes, wchar_t* name) {
    UINT codePage = (attributes & _A_NAME_IS_UTF) != 0 ? CP_UTF8 : CP_ACP;
    DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    if (MultiByteToWideChar(codePage, flags, storedName, -1, name, kPathUnits) == 0) return kCabUnsafeName;
    for (wchar_t* at = name; *at != L'\0'; ++at) {
        if (*at == L'/') *at = L'\\';
    }
    if (!NameIsSafe(name)) return kCabUnsafeName;
    int length = TextLength(name);
    if (expansion->DestinationLength + length >= kPathUnits) return kCabWriteFailed;
    for (int i = 0; i < expansion->DestinationLength; ++i) expansion->CurrentPath[i] = expansion->Destination[i];
    for (int i = 0; i <= length; ++i) expansion->CurrentPath[expansion->DestinationLength + i] = name[i];
    return kCabOk;
}

bool EntryWanted(const Expansion* expansion, const wchar_t* name) {
    if (expansion->AllFiles) return true;
    for (int i = 0; i < expansion->PatternCount; ++i) {
        if (MatchPattern(expansion->Patterns[i], name)) return true;
    }
    return false;
}

// Creates the folders of the entry path below the destination, unless the
// entry before lay in the same folder; with `waitForWriters` only after the
// files held so far are written.
void CreateEntryFolders(Expansion* expansion, bool waitForWriters);

// Creates the file `path` for writing, replacing it; a read-only, hidden or
// system file is replaced all the same. With a new-only creation a file
// there fails (ERROR_FILE_EXISTS) and stays untouched. INVALID_HANDLE_VALUE
// on failure.
HANDLE CreateEntryFile(const wchar_t* path, const EntryCreation& creation) {
    if (creation.New) {
        return CreateFileW(path, GENERIC_WRITE, 0, creation.Security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        DWORD existing = GetFileAttributesW(path);
        if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL)) {
            file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
    }
    return file;
}

// The archive time of an entry (a local time) as a file time.
bool EntryStamp(const FDINOTIFICATION* note, FILETIME* stamp) {
    FILETIME local;
    return DosDateTimeToFileTime(note->date, note->time, &local) && LocalFileTimeToFileTime(&local, stamp);
}

// Gives the written file `file` its time, closes it and sets its stored
// marks. Returns false when any of it failed.
bool FinishEntryFile(HANDLE file, const wchar_t* path, const FILETIME* stamp, DWORD attributes) {
    bool ok = true;
    if (stamp != nullptr) ok = SetFileTime(file, nullptr, nullptr, stamp) != FALSE;
    if (!CloseHandle(file)) ok = false;
    // A new file carries the archive mark already: only other marks need a call.
    if (attributes != FILE_ATTRIBUTE_ARCHIVE &&
        !SetFileAttributesW(path, attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL)) {
        ok = false;
    }
    return ok;
}

// Key of a path without regard to case: two names the system takes for the
// same file get the same key.
DWORD PathKey(const wchar_t* path) {
    wchar_t upper[kPathUnits];
    DWORD key = 2166136261u;
    int length = TextLength(path);
    CopyMemory(upper, path, (length + 1) * sizeof(wchar_t));
    CharUpperBuffW(upper, static_cast<DWORD>(length));
    for (int i = 0; i < length; ++i) key = (key ^ upper[i]) * 16777619u;
    return key;
}

// --- the writers -------------------------------------------------------------

// The failure of a file that could not be created.
int CreateFailure(const EntryCreation& creation) {
    return creation.New && GetLastError() == ERROR_FILE_EXISTS ? kCabFileExists : kCabWriteFailed;
}

// Writes a held file as a direct write would. Returns kCabOk, kCabWriteFailed
// or kCabFileExists.
int HeldFileWrite(const HeldFile* held) {
    DWORD written = 0;
    HANDLE file = CreateEntryFile(held->Path, held->Pool->Creation);
    if (file == INVALID_HANDLE_VALUE) return CreateFailure(held->Pool->Creation);
    if (held->Size > 0 && (!WriteFile(file, held->Data, held->Size, &written, nullptr) || written != held->Size)) {
        CloseHandle(file);
        return kCabWriteFailed;
    }
    return FinishEntryFile(file, held->Path, held->HasStamp ? &held->Stamp : nullptr, held->Attributes) ? kCabOk
                                                                                                     : kCabWriteFailed;
}

// Frees the content of a held file and gives its slot back.
void PoolRelease(HeldFile* held) {
    WriterPool* pool = held->Pool;
    BYTE* data = held->Data;
    EnterCriticalSection(&pool->Lock);
    held->Data = nullptr;
    held->Size = held->Capacity = held->Position = 0;
    held->Next = pool->Free;
    pool->Free = held;
    if (--pool->Busy == 0) SetEvent(pool->Idle);
    LeaveCriticalSection(&pool->Lock);
    if (data != nullptr) HeapFree(GetProcessHeap(), 0, data);
    ReleaseSemaphore(pool->SlotFree, 1, nullptr);
}

DWORD WINAPI WriterRun(void* parameter) {
    WriterPool* pool = static_cast<WriterPool*>(parameter);
    for (;;) {
        WaitForSingleObject(pool->Queued, INFINITE);
        EnterCriticalSection(&pool->Lock);
        HeldFile* held = pool->QueueHead;
        if (held != nullptr) {
            pool->QueueHead = held->Next;
            if (pool->QueueHead == nullptr) pool->QueueTail = nullptr;
        }
        LeaveCriticalSection(&pool->Lock);
        if (held == nullptr) return 0;   // the queue is done
        // After a failure the expansion fails as a whole: the rest is not written.
        if (pool->Failure == kCabOk) {
            const int written = HeldFileWrite(held);
            if (written != kCabOk) InterlockedCompareExchange(&pool->Failure, written, kCabOk);
        }
        PoolRelease(held);
    }
}

void PoolWaitIdle(WriterPool* pool) { WaitForSingleObject(pool->Idle, INFINITE); }

// Whether a file of the same key is held, so that a repeated name is written
// after the earlier one and not beside it.
bool PoolHoldsKey(WriterPool* pool, DWORD key) {
    bool held = false;
    EnterCriticalSection(&pool->Lock);
    for (int i = 0; i < kHeldFileSlots && !held; ++i) {
        const HeldFile* slot = &pool->Slots[i];
        held = slot->Data != nullptr && slot->Key == key;
    }
    LeaveCriticalSection(&pool->Lock);
    return held;
}

// Whether the destination keeps its own name order (NTFS lists names sorted),
// so that the order in which files are created does not show.
bool VolumeSortsNames(const wchar_t* destination) {
    wchar_t root[kPathUnits];
    wchar_t system[16];
    int length = 0;
    if (destination[0] != L'\0' && destination[1] == L':' && destination[2] == L'\\') {
        length = 3;
    } else if (destination[0] == L'\\' && destination[1] == L'\\') {
        int separators = 0;
        while (destination[length] != L'\0' && separators < 4) {
            if (destination[length++] == L'\\') ++separators;
        }
        if (separators < 4) return false;
    } else {
        return false;
    }
    CopyMemory(root, destination, length * sizeof(wchar_t));
    root[length] = L'\0';
    if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, system, 16)) return false;
    return SameText(system, L"NTFS");
}

LONG PoolStop(WriterPool* pool);

// Starts the writers for the expansion. Null (every file then written
// directly) when they cannot be started. The writers see the file system as
// any new thread does (32-bit redirection on); the installer never switches
// it off, whether it expands into its temporary folder or a new install
// folder.
WriterPool* PoolStart(const wchar_t* destination, const EntryCreation& creation) {
    SYSTEM_INFO system;
    WriterPool* pool = static_cast<WriterPool*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(WriterPool)));
    int writers = 1;
    if (pool == nullptr) return nullptr;
    InitializeCriticalSection(&pool->Lock);
    pool->Queued = CreateSemaphoreW(nullptr, 0, kHeldFileSlots + kMaxWriters, nullptr);
    pool->SlotFree = CreateSemaphoreW(nullptr, kHeldFileSlots, kHeldFileSlots, nullptr);
    pool->Idle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    pool->Failure = kCabOk;
    pool->Creation = creation;
    for (int i = kHeldFileSlots - 1; i >= 0; --i) {
        pool->Slots[i].Pool = pool;
        pool->Slots[i].Next = pool->Free;
        pool->Free = &pool->Slots[i];
    }
    pool->Ordered = !VolumeSortsNames(destination);
    if (!pool->Ordered) {
        GetSystemInfo(&system);
        writers = system.dwNumberOfProcessors < kMaxWriters ? static_cast<int>(system.dwNumberOfProcessors)
                                                            : kMaxWriters;
        if (writers < 1) writers = 1;
    }
    if (pool->Queued != nullptr && pool->SlotFree != nullptr && pool->Idle != nullptr) {
        for (int i = 0; i < writers; ++i) {
            HANDLE thread = CreateThread(nullptr, 0, WriterRun, pool, 0, nullptr);
            if (thread == nullptr) break;
            pool->Threads[pool->ThreadCount++] = thread;
        }
    }
    if (pool->ThreadCount == 0) {
        PoolStop(pool);
        return nullptr;
    }
    return pool;
}

// Writes what is queued, ends the writers and frees the pool. Returns
// kCabOk or the first writer failure.
LONG PoolStop(WriterPool* pool) {
    LONG failure = kCabOk;
    if (pool->Filling != nullptr) {
        // The library stopped while writing this one.
        HeldFile* filling = pool->Filling;
        pool->Filling = nullptr;
        PoolRelease(filling);
    }
    if (pool->ThreadCount > 0) {
        PoolWaitIdle(pool);
        ReleaseSemaphore(pool->Queued, pool->ThreadCount, nullptr);
        WaitForMultipleObjects(static_cast<DWORD>(pool->ThreadCount), pool->Threads, TRUE, INFINITE);
        for (int i = 0; i < pool->ThreadCount; ++i) CloseHandle(pool->Threads[i]);
    }
    if (pool->Queued != nullptr) CloseHandle(pool->Queued);
    if (pool->SlotFree != nullptr) CloseHandle(pool->SlotFree);
    if (pool->Idle != nullptr) CloseHandle(pool->Idle);
    DeleteCriticalSection(&pool->Lock);
    failure = pool->Failure;
    HeapFree(GetProcessHeap(), 0, pool);
    return failure;
}

// Takes a free slot for a file of `size` bytes at the current entry path.
// Null when memory runs out (the file is then written directly).
HeldFile* PoolTake(WriterPool* pool, const wchar_t* path, DWORD key, UINT size) {
    HeldFile* held = nullptr;
    void* data = HeapAlloc(GetProcessHeap(), 0, size > 0 ? size : 1);
    if (data == nullptr) return nullptr;
    WaitForSingleObject(pool->SlotFree, INFINITE);
    EnterCriticalSection(&pool->Lock);
    held = pool->Free;
    pool->Free = held->Next;
    if (pool->Busy++ == 0) ResetEvent(pool->Idle);
    held->Data = static_cast<BYTE*>(data);
    held->Key = key;
    LeaveCriticalSection(&pool->Lock);
    CopyMemory(held->Path, path, (TextLength(path) + 1) * sizeof(wchar_t));
    held->Capacity = size > 0 ? size : 1;
    held->Size = held->Position = 0;
    held->HasStamp = false;
    held->Attributes = 0;
    held->Next = nullptr;
    pool->Filling = held;
    return held;
}

void PoolQueue(WriterPool* pool, HeldFile* held) {
    pool->Filling = nullptr;
    EnterCriticalSection(&pool->Lock);
    if (pool->QueueTail != nullptr) {
        pool->QueueTail->Next = held;
    } else {
        pool->QueueHead = held;
    }
    pool->QueueTail = held;
    LeaveCriticalSection(&pool->Lock);
    ReleaseSemaphore(pool->Queued, 1, nullptr);
}

// --- entries -------------------------------------------------------------------

void CreateEntryFolders(Expansion* expansion, bool waitForWriters) {
    wchar_t* path = expansion->CurrentPath;
    int folderLength = 0;
    for (int i = 0; path[i] != L'\0'; ++i) {
        if (path[i] == L'\\') folderLength = i;
    }
    if (folderLength < expansion->DestinationLength) return;   // directly in the destination
    if (folderLength == expansion->MadeFolderLength) {
        int i = 0;
        while (i < folderLength && path[i] == expansion->MadeFolder[i]) ++i;
        if (i == folderLength) return;
    }
    // In archive order a folder is made after the files written before it.
    if (waitForWriters) PoolWaitIdle(expansion->Pool);
    for (int i = expansion->DestinationLength; i <= folderLength; ++i) {
        if (path[i] != L'\\') continue;
        path[i] = L'\0';
        // A new-only expansion gives its folders the caller's security as
        // well. An existing folder is fine; other failures show at the file.
        CreateDirectoryW(path, expansion->Creation.New ? expansion->Creation.Security : nullptr);
        path[i] = L'\\';
    }
    for (int i = 0; i < folderLength; ++i) expansion->MadeFolder[i] = path[i];
    expansion->MadeFolderLength = folderLength;
}

INT_PTR EntryCreate(Expansion* expansion, PFDINOTIFICATION note) {
    wchar_t name[kPathUnits];
    WriterPool* pool = expansion->Pool;
    HANDLE file = INVALID_HANDLE_VALUE;
    int result = EntryPath(expansion, note->psz1, note->attribs, name);
    if (result != kCabOk) {
        expansion->Failure = result;
        return -1;
    }
    if (!EntryWanted(expansion, name)) return 0;
    if (pool != nullptr && pool->Failure != kCabOk) {
        expansion->Failure = pool->Failure;
        return -1;
    }
    CreateEntryFolders(expansion, pool != nullptr && pool->Ordered);
    if (pool != nullptr && static_cast<UINT>(note->cb) <= kHeldFileLimit) {
        DWORD key = PathKey(expansion->CurrentPath);
        if (PoolHoldsKey(pool, key)) PoolWaitIdle(pool);
        HeldFile* held = PoolTake(pool, expansion->CurrentPath, key, static_cast<UINT>(note->cb));
        if (held != nullptr) return HeldHandle(held);
    }
    // Written here: the writers finish first, so that a repeated name ends
    // with the later entry.
    if (pool != nullptr) PoolWaitIdle(pool);
    file = CreateEntryFile(expansion->CurrentPath, expansion->Creation);
    if (file == INVALID_HANDLE_VALUE) {
        expansion->Failure = CreateFailure(expansion->Creation);
        return -1;
    }
    DirectFile* direct = &expansion->Direct;
    // Without the block every part is written as it comes.
    if (direct->Block == nullptr) {
        direct->Block = static_cast<BYTE*>(VirtualAlloc(nullptr, kDirectBlockBytes, MEM_COMMIT, PAGE_READWRITE));
    }
    direct->File = file;
    direct->Used = 0;
    return DirectHandle(direct);
}

INT_PTR EntryFinish(Expansion* expansion, PFDINOTIFICATION note) {
    FILETIME stamp;
    bool stamped = EntryStamp(note, &stamp);
    DWORD attributes = note->attribs & kStoredAttributes;
    HeldFile* held = HeldOf(note->hf);
    if (held != nullptr) {
        held->Stamp = stamp;
        held->HasStamp = stamped;
        held->Attributes = attributes;
        PoolQueue(expansion->Pool, held);
        return TRUE;
    }
    DirectFile* direct = DirectOf(note->hf);
    if (direct == nullptr) {
        expansion->Failure = kCabWriteFailed;
        return FALSE;
    }
    // The last block goes before the time is set: a later write would change it.
    const bool flushed = DirectFlush(direct);
    const HANDLE file = direct->File;
    direct->File = nullptr;
    if (!FinishEntryFile(file, expansion->CurrentPath, stamped ? &stamp : nullptr, attributes) || !flushed) {
        expansion->Failure = kCabWriteFailed;
        return FALSE;
    }
    return TRUE;
}

FNFDINOTIFY(ArchiveNotify) {
    Expansion* expansion = static_cast<Expansion*>(pfdin->pv);
    switch (fdint) {
        case fdintCOPY_FILE:
            return EntryCreate(expansion, pfdin);
        case fdintCLOSE_FILE_INFO:
            return EntryFinish(expansion, pfdin);
        case fdintNEXT_CABINET:
            // The payload is one archive; a continued one is not expanded.
            expansion->Failure = kCabArchiveUnreadable;
            return -1;
        default:
            return 0;
    }
}

int FailureOfCopy(const ERF& error) {
    switch (error.erfOper) {
        case FDIERROR_CABINET_NOT_FOUND:
        case FDIERROR_NOT_A_CABINET:
        case FDIERROR_UNKNOWN_CABINET_VERSION:
        case FDIERROR_CORRUPT_CABINET:
        case FDIERROR_BAD_COMPR_TYPE:
        case FDIERROR_MDI_FAIL:
        case FDIERROR_RESERVE_MISMATCH:
        case FDIERROR_WRONG_CABINET:
            return kCabArchiveUnreadable;
        case FDIERROR_ALLOC_FAIL:
            return kCabNoMemory;
        case FDIERROR_TARGET_FILE:
            return kCabWriteFailed;
        default:
            return kCabOtherFailure;
    }
}

// Runs the cabinet library over `archive` (wide path), or over the
// expansion's memory archive when it has one, into the expansion.
int ExpandArchive(const wchar_t* archive, Expansion* expansion) {
    int result = kCabOk;
    HMODULE cabinet = nullptr;
    HFDI context = nullptr;
    FdiCreateFunction create = nullptr;
    FdiCopyFunction copy = nullptr;
    FdiDestroyFunction destroy = nullptr;
    ERF error;
    wchar_t libraryPath[kPathUnits];
    char utf8Path[kPathBytes];
    char cabinetFolder[kPathBytes];
    char* cabinetName = nullptr;
    UINT length = 0;
    bool copied = false;
    LONG writeFailure = kCabOk;
    ZeroMemory(&error, sizeof(error));

    length = GetSystemDirectoryW(libraryPath, kPathUnits);
    if (length == 0 || length + 13 >= static_cast<UINT>(kPathUnits)) {
        result = kCabSystemLibraryMissing;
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
        result = kCabSystemLibraryMissing;
        goto done;
    }

    if (expansion->Memory.Data != nullptr) {
        MemoryNameOf(&expansion->Memory, utf8Path);
        cabinetName = utf8Path;
        cabinetFolder[0] = '\0';
    } else {
        // The library joins folder and name and hands the result to
        // ArchiveOpen, which reads it as UTF-8: any path the system takes
        // gets through.
        if (WideCharToMultiByte(CP_UTF8, 0, archive, -1, utf8Path, kPathBytes, nullptr, nullptr) == 0) {
            result = kCabArchiveUnreadable;
            goto done;
        }
        lstrcpyA(cabinetFolder, utf8Path);
        cabinetName = utf8Path;
        for (char* at = utf8Path; *at != '\0'; ++at) {
            if (*at == '\\' || *at == '/' || *at == ':') cabinetName = at + 1;
        }
        cabinetFolder[cabinetName - utf8Path] = '\0';
    }

    context = create(MemoryAllocate, MemoryFree, ArchiveOpen, FileReadPart, FileWritePart, FileClose, FileSeekTo,
                     cpuUNKNOWN, &error);
    if (context == nullptr) {
        result = kCabNoMemory;
        goto done;
    }
    CreateDirectoryW(expansion->Destination, nullptr);  // an existing folder is fine
    expansion->Pool = PoolStart(expansion->Destination, expansion->Creation);
    copied = copy(context, cabinetName, cabinetFolder, 0, ArchiveNotify, nullptr, expansion) != FALSE;
    if (expansion->Pool != nullptr) {
        writeFailure = PoolStop(expansion->Pool);   // every held file written
        expansion->Pool = nullptr;
    }
    if (expansion->Failure != kCabOk) {
        result = expansion->Failure;
    } else if (writeFailure != kCabOk) {
        result = writeFailure;
    } else if (!copied) {
        result = FailureOfCopy(error);
    }

done:
    if (context != nullptr) destroy(context);
    if (cabinet != nullptr) FreeLibrary(cabinet);
    if (expansion->Direct.Block != nullptr) VirtualFree(expansion->Direct.Block, 0, MEM_RELEASE);
    expansion->Direct.Block = nullptr;
    return result;
}

// Expands as the command text says, the archive read from `memory` when its
// data is given (the command's archive is then only its name).
int RunCommand(const char* command, MemoryArchive memory, EntryCreation creation) {
    wchar_t text[kCommandChars];
    wchar_t archive[kPathUnits];
    Expansion* expansion = nullptr;
    wchar_t* cursor = text;
    wchar_t* token = nullptr;
    const wchar_t* archiveToken = nullptr;
    const wchar_t* destinationToken = nullptr;
    bool extract = false;
    int result = kCabOk;
    int length = 0;

    if (command == nullptr ||
        MultiByteToWideChar(CP_ACP, 0, command, -1, text, kCommandChars) == 0) {
        return kCabBadCommand;
    }
    expansion = static_cast<Expansion*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Expansion)));
    if (expansion == nullptr) return kCabNoMemory;
    expansion->Memory = memory;
    expansion->Creation = creation;

    while ((token = NextToken(&cursor)) != nullptr) {
        if (token[0] == L'-') {
            if (SameText(token, L"-x")) {
                extract = true;
            } else if (!SameText(token, L"-o") && !SameText(token, L"-i") && token[1] != L'h') {
                result = kCabBadCommand;
                goto done;
            }
        } else if (archiveToken == nullptr) {
            archiveToken = token;
        } else if (destinationToken == nullptr) {
            destinationToken = token;
        } else if (expansion->PatternCount < kMaxPatterns) {
            if (SameText(token, L"*.*") || SameText(token, L"*")) expansion->AllFiles = true;
            expansion->Patterns[expansion->PatternCount++] = token;
        } else {
            result = kCabBadCommand;
            goto done;
        }
    }
    if (!extract || archiveToken == nullptr || archiveToken[0] == L'\0' || destinationToken == nullptr ||
        destinationToken[0] == L'\0') {
        result = kCabBadCommand;
        goto done;
    }
    if (expansion->PatternCount == 0) expansion->AllFiles = true;

    length = TextLength(destinationToken);
    if (length + 2 >= kPathUnits || TextLength(archiveToken) >= kPathUnits) {
        result = kCabBadCommand;
        goto done;
    }
    lstrcpyW(expansion->Destination, destinationToken);
    if (expansion->Destination[length - 1] != L'\\' && expansion->Destination[length - 1] != L'/') {
        expansion->Destination[length++] = L'\\';
        expansion->Destination[length] = L'\0';
    }
    expansion->DestinationLength = length;
    lstrcpyW(archive, archiveToken);
    result = ExpandArchive(archive, expansion);

done:
    HeapFree(GetProcessHeap(), 0, expansion);
    return result;
}

}  // namespace

// Expands an archive as the command text says. `owner` is not used (no
// window is ever shown); `output`, when given, receives an empty text.
// Returns kCabOk or one of the kCab… failures.
extern "C" int WINAPI Cab(HWND owner, const char* command, char* output, DWORD outputSize) {
    (void)owner;
    if (output != nullptr && outputSize > 0) output[0] = '\0';
    return RunCommand(command, MemoryArchive{nullptr, 0}, EntryCreation{false, nullptr});
}

// The same over an archive of `size` bytes at `data` in the caller's memory,
// which stays there unchanged until the call returns: the command's archive
// names it only. Returns as "Cab".
extern "C" int WINAPI CabMemory(const void* data, DWORD size, const char* command) {
    if (data == nullptr) return kCabBadCommand;
    return RunCommand(command, MemoryArchive{static_cast<const BYTE*>(data), static_cast<UINT>(size)},
                      EntryCreation{false, nullptr});
}

// As "CabMemory", every file created new and given `security` (may be null:
// the system's default) as it is created; a file already there fails the
// expansion with kCabFileExists. What was written before a failure stays:
// the caller, who made the destination for this, removes it.
extern "C" int WINAPI CabMemoryNew(const void* data, DWORD size, const char* command, SECURITY_ATTRIBUTES* security) {
    if (data == nullptr) return kCabBadCommand;
    return RunCommand(command, MemoryArchive{static_cast<const BYTE*>(data), static_cast<UINT>(size)},
                      EntryCreation{true, security});
}
