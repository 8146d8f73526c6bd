// Snapshots of one registry key tree, taken and put back with the system's
// registry tool (its export format is the snapshot format), and the new GUID
// texts that name snapshot files. The tools are always started by their full
// path in the system folder (reg.exe) and the Windows folder (regedit.exe,
// when reg.exe cannot be started), never found through the search path.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr int32_t kSnapshotDone = 0;
constexpr int32_t kSnapshotArgumentBad = -8;       // root code outside 1-4, or no snapshot file to import
constexpr int32_t kSnapshotToolMissing = -901;     // neither tool could be started
constexpr int32_t kSnapshotToolFailed = -902;      // the tool ended with a failure code or wrote no file
constexpr int32_t kSnapshotToolStuck = -903;       // the tool did not end within its wait (it was ended)
constexpr int32_t kSnapshotKeyNotPrepared = -904;  // the key to import into could not be emptied or made
constexpr int32_t kGuidNotMade = -425;

// Root codes.
constexpr int32_t kRootLocalMachine = 1;
constexpr int32_t kRootCurrentUser = 2;
constexpr int32_t kRootClassesRoot = 3;
constexpr int32_t kRootUsers = 4;

// The two tools, by full path. RegistryToolsOfSystem fills them from the
// system and Windows folders; tests name other programs.
struct RegistryTools {
    wchar_t RegPath[MAX_PATH];
    wchar_t RegeditPath[MAX_PATH];
    DWORD WaitMs;   // how long one run of a tool may take
};

// Returns whether both paths could be formed.
bool RegistryToolsOfSystem(RegistryTools* tools);

// Exports root\keyPath with everything below it into `file` (deleted first
// when it exists). 0 when the tool ended with success and the file exists;
// kSnapshotArgumentBad, kSnapshotToolMissing, kSnapshotToolFailed or
// kSnapshotToolStuck.
int32_t ExportRegistryKey(const RegistryTools* tools, int32_t rootCode, const wchar_t* keyPath, const wchar_t* file,
                          DWORD* systemError);

// Empties root\keyPath (deletes its tree, makes it again with the access
// descriptor) and imports `file` into the registry. 0, kSnapshotArgumentBad
// (no such file, or the root code), kSnapshotKeyNotPrepared or the tool
// results of ExportRegistryKey.
int32_t ImportRegistryKey(const RegistryTools* tools, int32_t rootCode, const wchar_t* keyPath, const wchar_t* file,
                          DWORD* systemError);

// A new GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case), with
// or without the braces, into `text` of at least 39 characters. 0 or
// kGuidNotMade.
int32_t NewGuidText(bool braces, wchar_t* text, int chars);

// Whether two files hold exactly the same bytes (both must be readable).
bool SnapshotFilesEqual(const wchar_t* first, const wchar_t* second);
