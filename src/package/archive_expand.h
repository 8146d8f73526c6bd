// Archive expansion: the payload archive (a cabinet) is expanded into a
// folder by one of two expanders. The system's cabinet tool "extrac32.exe" in
// the system folder is started by its full path; the carried library,
// CompactG.dll (our own expander over the system's cabinet library), travels
// inside the program as a compressed container resource and exists as a file
// and a loaded module only while it is needed, in the run's own work location.
//
// Both expanders extract every file of the archive with its folders and
// overwrite existing files. The library refuses archives with entries whose
// names would land outside the destination (absolute names, drive letters,
// a leading backslash, ".." parts): such an expansion fails as a whole.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"

// The carried library: resource type RT_RCDATA, kept apart from the package's
// BINTYPE items so that packaging can never replace it. The container has no
// trailer.
constexpr int kArchiveLibraryResource = 590;

// --- results (besides the file-layer, folder and launch results) ------------
constexpr int32_t kArchiveOk = 0;
constexpr int32_t kArchiveEmptyDeleted = 1;        // the archive file was empty and is deleted
constexpr int32_t kArchiveToolMissing = -2;        // the system expander does not exist
constexpr int32_t kArchiveLibraryNotLoaded = -15;  // also: the program carries no library
constexpr int32_t kArchiveLibraryNotUnloaded = -16;
constexpr int32_t kArchiveLibraryNoExport = -17;   // no "Cab" export
constexpr int32_t kArchiveLibraryFailed = -492;    // "Cab" reported an error (its code is the error out)

// Expands `archive` into `destination` (created with its parents when
// missing) with the system expander, "/E /Y /L "destination" "archive"",
// waiting for its end. An empty `destination` only tests that the expander
// exists. Returns kArchiveOk, kArchiveToolMissing, kArchiveEmptyDeleted, a
// file-layer result of opening the archive, a folder result or a launch
// result (a program that ended within the launcher's watch period counts as
// success). The tool's own exit code is not examined. `systemError` receives
// the failing call's system error.
int32_t ArchiveExpandWithSystemTool(const wchar_t* destination, const wchar_t* archive, DWORD* systemError);

// The same with the expander program `toolPath` instead of the system's.
int32_t ArchiveExpandWithTool(const wchar_t* toolPath, const wchar_t* destination, const wchar_t* archive,
                              DWORD* systemError);

// Writes the carried library of `state->Instance` out and loads it, unless it
// is loaded already (then kArchiveOk at once). The DLL is "CompactG.dll" in
// `baseFolder` when one is given, else the run's own "<WorkPrefix>.CompactG.dll";
// its container is written beside it as "%s.eee" of the DLL path first and
// deleted after the expansion. Returns kArchiveOk, a file-layer result of
// writing the container (that file is then deleted), kFilePathBad (no work
// prefix, or the path does not fit), kArchiveLibraryNotLoaded or
// kArchiveLibraryNoExport (both leave nothing behind), with the system error.
int32_t ArchiveLibraryLoad(InstallerState* state, const wchar_t* baseFolder, DWORD* systemError);

// Releases the library and deletes its file. Returns kArchiveOk (also when
// nothing was loaded) or kArchiveLibraryNotUnloaded; handle, export and path
// are forgotten in both cases.
int32_t ArchiveLibraryUnload(InstallerState* state, DWORD* systemError);

// Expands `archive` into `destination` with the carried library: the
// program's folder becomes current (and then the destination, created with
// its parents), an archive path without a drive is taken relative to the
// program's folder, and "Cab" is given
//   -x -o -i "archive" "-hbase" "destination\" *.*
// in the ANSI code page. The current folder is restored and the library
// unloaded and deleted afterwards. Returns kArchiveOk, kArchiveLibraryFailed
// (the library's own code in *error), a folder result, kFilePathBad (a path
// or the command does not fit) or a result of ArchiveLibraryLoad (its system
// error in *error).
int32_t ArchiveExpandWithLibrary(InstallerState* state, const wchar_t* archive, const wchar_t* destination,
                                 const wchar_t* baseFolder, DWORD* error);

// The same over an archive of `size` bytes at `data` (the program's own
// mapped payload resource), read by the library where it lies, so that no
// copy of it is written first. Returns as ArchiveExpandWithLibrary, and
// kArchiveLibraryNoExport when the library lacks "CabMemory".
int32_t ArchiveExpandMemoryWithLibrary(InstallerState* state, const void* data, DWORD size,
                                       const wchar_t* destination, DWORD* error);

// The same into `destination` (which must exist) with every file created
// new and given `security` (may be null) as it is created, through the
// library's "CabMemoryNew": for an install folder this run has just made,
// so that the files need no move or access-list call afterwards. A file
// already there fails the expansion (the library's kCabFileExists, 8, in
// *error) and stays untouched; what was written before a failure stays for
// the caller to remove. Returns as ArchiveExpandMemoryWithLibrary.
int32_t ArchiveExpandMemoryNewWithLibrary(InstallerState* state, const void* data, DWORD size,
                                          const wchar_t* destination, SECURITY_ATTRIBUTES* security, DWORD* error);
