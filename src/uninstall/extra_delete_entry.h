// The extra delete entries of an uninstall (UnInstDelObj%03d of
// [Vantor-UnInstall]) taken apart: "F-B-D-RELATIVE#OBJECTS", where F "2"
// names a file, B is the base code, D "2" a folder to remove once empty,
// RELATIVE the path below the base and OBJECTS what to delete inside it.
// The entries come from the installed product's Setup.ini, that is from
// the package: pure text work, no Windows header, so that it builds and is
// fuzzed on the host too.
#pragma once

#include <cstdint>

// One extra delete entry (UnInstDelObj%03d) taken apart.
struct ExtraDeleteEntry {
    bool PathIsFile;          // position 0 is "2"
    bool PathIsFolder;        // position 3 is "2" (used when not a file)
    wchar_t BaseCode;         // position 2
    const wchar_t* Relative;  // from position 5 to the "#" (RelativeChars long)
    int RelativeChars;
    const wchar_t* Objects;   // after the "#", or null when there is none
};

// Splits `entry`; false when it is too short to name anything.
bool ExtraDeleteParse(const wchar_t* entry, ExtraDeleteEntry* parsed);

// Kinds of object deletion after the "#".
enum class ExtraObjects : int32_t { None = 0, Everything = 1, AllFiles = 2, Extensions = 3 };

// Reads the object text: "$*.*$…" everything, "*.*…" all files directly
// in the folder, else a "," list of patterns whose first two characters are
// dropped ("*.log,*.tmp" → "log", "tmp"), written into `storage` (`chars`
// long) and pointed to by `extensions` (room for `capacity` pointers, the
// last one null). A list that does not fit gives None.
ExtraObjects ExtraDeleteObjects(const wchar_t* objects, wchar_t* storage, int chars, const wchar_t** extensions,
                                int capacity);
