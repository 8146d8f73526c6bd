/*
 * Tries a DLL out by loading it into this process and returns a code for the first step that
 * fails: command text, path, file access, load, then export. The pause before returning applies
 * whatever the result.
 */
#include "app/dll_inspect.h"

#include <windows.h>

#include <cstring>

#include "base/file_access.h"
#include "base/installer_state.h"
#include "base/release.h"

namespace {

int32_t DllInspectCheck(const char* commandText) {
    // Declared up front because the early exits jump to done, and C++ forbids a goto past an
    // initialisation.
    int32_t result = kDllInspectLoadsAndExports;
    HANDLE file = INVALID_HANDLE_VALUE;
    HMODULE module = nullptr;
    DWORD systemError = 0;
    char exportName[kPathChars];
    const char* slash = nullptr;
    const char* dllPath = nullptr;
    size_t nameLength = 0;
    char fullPath[MAX_PATH];
    DWORD fullLength = 0;

    // The length test comes first so that commandText + 15 is at worst the terminator. The first
    // three characters are not compared.
    if (std::strlen(commandText) < 15 || std::strncmp(commandText + 3, "DLL_Inspect ", 12) != 0) {
        result = kDllInspectNotThisMode;
        goto done;
    }
    slash = std::strchr(commandText + 15, '/');
    if (slash == nullptr) {
        result = kDllInspectBadArguments;
        goto done;
    }
    // For "-D DLL_Inspect Run/ a.dll" the slash is at 18: the name has 3 characters and the path
    // starts at 20.
    nameLength = static_cast<size_t>(slash - (commandText + 15));
    // The path starts two characters after the "/" (a blank separates them).
    dllPath = slash[1] != '\0' ? slash + 2 : slash + 1;
    if (nameLength == 0 || nameLength >= sizeof(exportName) || dllPath[0] == '\0') {
        result = kDllInspectBadArguments;
        goto done;
    }
    std::memcpy(exportName, commandText + 15, nameLength);
    exportName[nameLength] = '\0';
    // A relative path names a file of the current folder: made whole, the
    // loader takes exactly that file and never searches for the name.
    fullLength = GetFullPathNameA(dllPath, sizeof(fullPath), fullPath, nullptr);
    if (fullLength == 0 || fullLength >= sizeof(fullPath)) {
        result = kDllInspectFileUnreadable;
        goto done;
    }
    dllPath = fullPath;

    // Opening the file first tells an unreadable one (3) from one the loader rejects (4).
    if (FileOpen(dllPath, &file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, false,
                 kRetryStandard, &systemError) < 0) {
        result = kDllInspectFileUnreadable;
        goto done;
    }
    ReleaseFileHandle(&file);

    module = LoadLibraryA(dllPath);
    if (module == nullptr) {
        result = kDllInspectLoadFailed;
        goto done;
    }
    // The export name is compared with its letter case.
    if (GetProcAddress(module, exportName) == nullptr) result = kDllInspectExportMissing;

done:
    ReleaseFileHandle(&file);
    ReleaseLibrary(&module);
    return result;
}

}  // namespace

int32_t DllInspectRun(const char* commandText, unsigned waitMs) {
    int32_t result = DllInspectCheck(commandText);
    Sleep(waitMs);
    return result;
}
