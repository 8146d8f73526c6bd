// The machine facts the package's requirements are compared against (free
// disk space, memory size) and the requirement check itself, which also
// builds the list of file names the install must skip.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"

// Results of the free-space query.
constexpr int32_t kDiskSpaceOk = 0;
constexpr int32_t kDiskSpaceShort = -3;         // the free space is not above the need
constexpr int32_t kDiskQueryFailed = -127;      // any other system error
constexpr int32_t kDiskPathNotFound = -128;     // system error 3
constexpr int32_t kDiskPathNotRoot = -129;      // system error 144

// Status of the requirement check.
constexpr int32_t kStatusRequirementsNotMet = 204;

// The most skip names a package can list (the count has at most two digits).
constexpr uint32_t kSkipNamesMax = 99;

// Reads the free space available to the caller and the total size of the
// drive of `rootPath`, in KB (values above 4 TB are given as 0xFFFFFFFF),
// through the wide-character or the ANSI interface of the system. The 64-bit
// query is used where the system has it, else the cluster-based one. Returns
// kDiskSpaceOk when `needKB` is 0 or below the free KB, kDiskSpaceShort when it
// is not, kDiskPathNotFound, kDiskPathNotRoot or kDiskQueryFailed when the
// query fails (then both sizes are 0 and `systemError` holds the error).
int32_t DiskReadFreeSpace(const wchar_t* rootPath, uint32_t needKB, bool useWide, uint32_t* freeKB,
                          uint32_t* totalKB, DWORD* systemError);

// Total physical memory in MB (0 when the system gives no answer).
uint32_t MemoryReadTotalMB();

// The requirement check of the initialisation: measures state->MemoryMB and
// runs RequirementsEvaluate. Returns 0 or kStatusRequirementsNotMet.
int32_t RequirementsCheck(InstallerState* state, const char* osText);

// The requirement check against the memory size already in state->MemoryMB:
// reads the memory, disk and skip keys from state->ConfigPath, writes the
// requirement lines to the log when state->LogEnabled, sets
// RequiredMemoryMB and RequiredInstallMB, and builds the skip list
// (SkipCount, SkipNames in the private heap SkipNamesHeap). Returns
// kStatusRequirementsNotMet when the memory is below the package's
// requirement (nothing after the memory test is done then), else 0.
int32_t RequirementsEvaluate(InstallerState* state, const char* osText);

// Frees the skip list of `state` and sets SkipCount to 0.
void RequirementsReleaseSkipList(InstallerState* state);
