// The package's extension DLLs 2, 3 and 4 in the install transaction: DLL 2
// is called before the copy (and may stop the install), DLL 3's copy hook is
// handed to the copy stage, DLL 4 is called after the copy. When the other
// bitness's files are in use and the 32/64-bit file set carries a DLL's
// InstallExtDllPath0n, that file of the set is called instead of the item.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"
#include "engine/file_copy.h"

constexpr int32_t kExtensionSecondCallCode = 1004;
constexpr int32_t kExtensionFourthCallCode = 1010;

constexpr int32_t kStatusExtension2NotWritten = 138;   // detail 508
constexpr int32_t kDetailExtension2NotWritten = 508;
constexpr int32_t kStatusExtension3Failed = 139;        // details 513, 514, 515
constexpr int32_t kDetailExtension3NotWritten = 513;
constexpr int32_t kDetailExtension3NotLoaded = 514;
constexpr int32_t kDetailExtension3NoFunction = 515;
// Details of an install that extension DLL 2 stopped (the status is the cancel).
constexpr int32_t kDetailExtensionOwnMessage = -3;
constexpr int32_t kDetailExtensionFailed = -4;
constexpr int32_t kDetailExtensionQuietStop = -5;

// Calls extension DLL 2 when InstallExtDllName02 is set, with `progress` as
// its window and the install folder. Returns 0 (go on, also when the package
// has no DLL 2), kStatusExtension2NotWritten (its work file could not be
// written), or, when the DLL stopped the install, one of the
// kDetailExtension… values: its box was shown and CancelRequested is set.
// `*systemError` is the system error of a failure.
int32_t InstallExtensionCallSecond(InstallerState* state, HWND progress, DWORD* systemError);

// Calls extension DLL 4 when InstallExtDllName04 is set, with `window`; its
// answer does not matter, and a DLL that cannot be written is not called.
void InstallExtensionCallFourth(InstallerState* state, HWND window);

// Loads extension DLL 3 when InstallExtDllName03 is set and finds its copy
// hook (InstallExtDllFunc03). Also takes DLL 4 from the file set, as the
// copy that follows moves the set's files out of the expanded package. Returns 0 (`*hook` null when the package has no
// DLL 3) or kStatusExtension3Failed with `*detail` 513, 514 or 515. The
// module in `*library` stays loaded until the caller frees it.
int32_t InstallCopyHookLoad(InstallerState* state, HMODULE* library, CopyCallback* hook, int32_t* detail,
                            DWORD* systemError);
