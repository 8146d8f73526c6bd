// The entry names of the payload archive, read before any expander runs.
// The system's cabinet library (cabinet.dll, loaded by its full path in the
// system folder) walks the archive's file entries and is told to skip every
// one, so nothing is written. Each name must be a safe file name below the
// destination (IsSafeFileEntryName: no absolute or drive path, no "..", no
// stream, no device name such as CON or NUL); the first unsafe name stops
// the walk. Both expanders then run only over an archive whose every name
// was found safe, and the names are kept so that only the files the archive
// holds are taken from the expansion folder.
#pragma once

#include <windows.h>

#include <cstdint>

// --- results ------------------------------------------------------------------
constexpr int32_t kEntriesOk = 0;
constexpr int32_t kEntryNameUnsafe = -493;        // `unsafeName` receives the name
constexpr int32_t kEntriesUnreadable = -494;      // not a cabinet, damaged, or continued in another
constexpr int32_t kEntriesLibraryMissing = -495;  // cabinet.dll or one of its functions
constexpr int32_t kEntriesNoMemory = -496;

// The names of one archive, upper-cased, with every folder they lie in
// ("DIR\" and "DIR\SUB\"), in a hash table for the lookups of the listing.
struct ArchiveEntryNames {
    wchar_t* Text;       // the names, each ended by a zero
    uint32_t TextUsed;   // characters used in Text
    uint32_t TextSize;   // characters allocated
    uint32_t* Slots;     // offsets into Text + 1 (0: empty slot)
    uint32_t SlotCount;  // a power of two
    uint32_t Count;      // names and folders held
    uint32_t FileCount;  // file entries of the archive
};

// Reads the entry names of the cabinet `archive` into `names` (zeroed by
// the caller; released with ArchiveEntryNamesRelease in every case). An
// empty archive file has no entries (kEntriesOk). Returns kEntriesOk,
// kEntryNameUnsafe (the name, cut to `unsafeChars` - 1, in `unsafeName`),
// kEntriesUnreadable, kEntriesLibraryMissing or kEntriesNoMemory, with the
// system error of a failing call in `*systemError`.
int32_t ArchiveReadEntryNames(const wchar_t* archive, ArchiveEntryNames* names, wchar_t* unsafeName,
                              int unsafeChars, DWORD* systemError);

// The same over a cabinet of `size` bytes at `data` (the program's mapped
// payload resource), read where it lies.
int32_t ArchiveReadEntryNamesInMemory(const void* data, DWORD size, ArchiveEntryNames* names, wchar_t* unsafeName,
                                      int unsafeChars, DWORD* systemError);

// Whether `relativePath` (backslashes; a folder ends with one) is a file of
// the archive or a folder one of its files lies in, without regard to case.
bool ArchiveEntryNamesHold(const ArchiveEntryNames* names, const wchar_t* relativePath);

// Adds the file `relativePath` with its folders: a file of the archive
// that the run moved to that name. False for a name that is not a safe
// file entry name, or when memory runs out.
bool ArchiveEntryNamesAdd(ArchiveEntryNames* names, const wchar_t* relativePath);

// Frees the names and zeroes the record.
void ArchiveEntryNamesRelease(ArchiveEntryNames* names);
