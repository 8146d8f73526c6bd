// Release helpers: each frees what it is given only when it is set, and
// clears it, so a clean-up block can release everything unconditionally.
#pragma once

#include <windows.h>

// A file or pipe handle (INVALID_HANDLE_VALUE when unset).
inline void ReleaseFileHandle(HANDLE* handle) {
    if (*handle != INVALID_HANDLE_VALUE && *handle != nullptr) CloseHandle(*handle);
    *handle = INVALID_HANDLE_VALUE;
}

// A kernel object handle (null when unset): events, processes, threads.
inline void ReleaseHandle(HANDLE* handle) {
    if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
    *handle = nullptr;
}

// A directory search handle (INVALID_HANDLE_VALUE when unset).
inline void ReleaseFindHandle(HANDLE* handle) {
    if (*handle != INVALID_HANDLE_VALUE && *handle != nullptr) FindClose(*handle);
    *handle = INVALID_HANDLE_VALUE;
}

// A loaded library (null when unset).
inline void ReleaseLibrary(HMODULE* module) {
    if (*module != nullptr) FreeLibrary(*module);
    *module = nullptr;
}
