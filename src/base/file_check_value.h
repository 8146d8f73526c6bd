// The check value of a whole file, as the package, the configuration copy and
// the installed-file record use it.
#pragma once

#include <windows.h>

#include <cstdint>

// Computes the check value (CheckValueUpdate started from 0) of all bytes of
// the file at `path`, read in blocks of 8192 bytes. Returns 0 with `*value`
// set, or the file-layer result of the failing open or read (`*value` is 0).
int32_t FileCheckValue(const wchar_t* path, uint32_t* value, DWORD* systemError);
int32_t FileCheckValue(const char* path, uint32_t* value, DWORD* systemError);
