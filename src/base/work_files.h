// The run's work prefix: a unique empty file "Vnt*.tmp" in the temporary
// folder whose path prefixes every work file of the run ("%s.%s"). The run
// holds the prefix file open without delete sharing from its start to its
// end, so that it is known to be alive: a prefix file that can be deleted
// belongs to no running installer. At start each run removes what earlier
// runs left when they were killed or crashed, and only that: the work names
// of a prefix that is still held, and anything a pending rename of the next
// system start still needs, stay.
#pragma once

#include <windows.h>

#include <cstdint>

// Creates a new prefix file in `folder` (ending with a backslash) and holds
// it: `prefix` (kPathChars) receives its path, `*held` the handle. A name
// that exists is never taken over, nor a number under which work names of
// an earlier run are left ("%s.*" of the prefix). Returns 0, or
// kFileOpenFailed / kFilePathBad with the system error.
int32_t WorkPrefixCreate(const wchar_t* folder, wchar_t* prefix, HANDLE* held, DWORD* systemError);

// WorkPrefixCreate with the system's unique number of the first name tried
// given (1 to 0xFFFF; the next ones follow it): the tests' way to meet the
// names they laid out.
int32_t WorkPrefixCreateFrom(const wchar_t* folder, UINT firstNumber, wchar_t* prefix, HANDLE* held,
                             DWORD* systemError);

// Holds the prefix file `prefix` of a parent run that hands this run its
// work files. Returns 0 or kFileOpenFailed with the system error.
int32_t WorkPrefixHold(const wchar_t* prefix, HANDLE* held, DWORD* systemError);

// Lets the prefix go: closes `*held` (when set) and deletes the file.
void WorkPrefixRelease(const wchar_t* prefix, HANDLE* held);

// Removes from `folder` (ending with a backslash) the work files and folders
// of earlier runs whose prefix file is no longer held, with those prefix
// files, and work names left without a prefix file; a name that a pending
// rename still reads from is kept. Returns how many names were removed.
int WorkRemoveLeftovers(const wchar_t* folder);
