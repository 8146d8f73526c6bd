// The program file without its package: the packaging tool adds the package
// items as resources of type "BINTYPE" with ids from kPackageItemFirst up and
// lays their data out after all other resource data, at the end of the
// resource section, which is the program's last section. Cutting the section
// where the first item's data begins, and dropping the items from the
// resource tree, gives the bare program with the package's parameter slots:
// the uninstaller, written without carrying a second copy in the payload.
#pragma once

#include <windows.h>

#include <cstdint>

// Package items start at this id; the program's own "BINTYPE" resources
// (the default pictures and icon) lie below it and stay.
constexpr uint16_t kPackageItemFirst = 500;

// Results of StubWriteWithoutPackage besides 0 and the file-layer results.
constexpr int32_t kStubCutNothing = 1;    // no package item: the file is the program as it is
constexpr int32_t kStubCutNotPlain = 2;   // headers or resources not laid out as the tool writes them

// Writes the program file open as `source` (position anywhere) to the new,
// empty `destination` without its package items: headers, every section up
// to the resource section, and the resource section up to the first item's
// data, with the section sizes, image size, resource directory size and the
// header checksum set for the shorter file and any certificate dropped.
// Returns 0, kStubCutNothing or kStubCutNotPlain (nothing written; the caller
// decides what to copy instead), or a file-layer result of reading or
// writing (the destination then holds part of the program).
int32_t StubWriteWithoutPackage(HANDLE source, HANDLE destination, DWORD* systemError);
