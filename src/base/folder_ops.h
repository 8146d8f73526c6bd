// Folder operations used wherever the installer creates or removes folders,
// and the three file checks kept beside them. New folders get the installer's
// access descriptor (BuildAccessDescriptor).
//
// Path-taking operations exist for wide text and for ANSI text where callers
// need both; the length limit counts characters for wide text and bytes for
// ANSI text.
#pragma once

#include <windows.h>

#include <cstdint>

// --- folder results --------------------------------------------------------
constexpr int32_t kFolderDone = 0;
constexpr int32_t kFolderPathBad = -9;          // missing, empty, or 260 or longer
constexpr int32_t kFolderParentMissing = -128;  // system error 3
constexpr int32_t kFolderCreateFailed = -130;   // any other creation error
constexpr int32_t kFolderAccessDenied = -132;   // 5
constexpr int32_t kFolderExists = -133;         // 183, and the path is a folder
constexpr int32_t kFolderRemoveFailed = -134;   // any other removal error
constexpr int32_t kFolderNotEmpty = -135;       // 145

// Mode bits of CreateFolderTree. Callers pass 1, 3 or 9.
constexpr int kFolderCreateParents = 1;
constexpr int kFolderPathIsFile = 2;  // any bit besides bit 0 means this

// Capacity of the level table of CreateFolderTreeCounted: a path below 260
// characters has fewer levels than this.
constexpr int kFolderLevelCount = 130;

// Mode bits of DeleteTree.
constexpr uint32_t kDeleteTreeSubfolders = 0x00000001u;
constexpr uint32_t kDeleteTreeExtensions = 0x80000000u;

// Results of DeleteIfEmpty besides the file-layer results.
constexpr int32_t kDeleteIfEmptyDeleted = 1;
constexpr int32_t kDeleteIfEmptyFailed = -71;
constexpr int32_t kDeleteIfEmptySharing = -72;
constexpr int kDeleteIfEmptyCheck = 0;
constexpr int kDeleteIfEmptyRemove = 1;

// Result of CompareFiles when the files differ, and its difference kinds.
constexpr int32_t kCompareDifferent = 1;
constexpr int kCompareEqual = 0;
constexpr int kCompareSecondSmaller = 1;
constexpr int kCompareSecondLarger = 2;
constexpr int kCompareContentDiffers = 4;

// Creates the folder `path`. With kFolderCreateParents missing parents are
// created too; with any other mode bit `path` names a file and its folder
// (everything before the last backslash; a name without one has no folder
// and gives kFolderPathBad) is created. Returns kFolderDone, kFolderPathBad,
// kFolderParentMissing, kFolderAccessDenied, kFolderExists (the folder was
// there already; an existing file of that name gives kFolderCreateFailed) or
// kFolderCreateFailed.
int32_t CreateFolderTree(const wchar_t* path, int mode, DWORD* systemError);
int32_t CreateFolderTree(const char* path, int mode, DWORD* systemError);

// Creates the folder `path`, with `createParents` its missing parents too, and
// tells which levels this call created: `levelCreated` (kFolderLevelCount
// entries, may be null) gets level n set when the folder made of the first
// n + 1 names after the path's root ("C:\", "\\server\share\") was created;
// the path itself is the last level. A trailing backslash adds no level.
// `createdCount` (may be null) is the number of folders created. Results as
// CreateFolderTree.
int32_t CreateFolderTreeCounted(const wchar_t* path, bool createParents, bool* levelCreated,
                                int* createdCount, DWORD* systemError);

// Removes the empty folder `path`. Returns kFolderDone, kFolderPathBad,
// kFolderParentMissing, kFolderAccessDenied, kFolderNotEmpty or
// kFolderRemoveFailed.
int32_t RemoveFolder(const wchar_t* path, DWORD* systemError);
int32_t RemoveFolder(const char* path, DWORD* systemError);

// Deletes the files matched by `pattern` ("%s\*" of a folder), read-only ones
// included. kDeleteTreeSubfolders also empties and removes the subfolders
// (folder links are removed without touching what they point to). The filter:
// with kDeleteTreeExtensions a list of extensions (const wchar_t* const*,
// ended by nullptr; entries without the dot, compared without regard to case)
// — a file is deleted when its extension is listed or when it has none, and
// an empty list keeps every file that has one; otherwise a time (const
// FILETIME*, may be null) — files last written at or after it are kept.
// Single failures are passed over. Always returns 0. Prefer the typed
// helpers below.
int32_t DeleteTree(const wchar_t* pattern, uint32_t mode, const void* filter);

// DeleteTree keeping the files last written at or after `keepFrom` (null:
// delete all). `mode` is 0 or kDeleteTreeSubfolders.
inline int32_t DeleteTreeOlderThan(const wchar_t* pattern, uint32_t mode, const FILETIME* keepFrom) {
    return DeleteTree(pattern, mode & ~kDeleteTreeExtensions, keepFrom);
}

// DeleteTree of the files whose extension is in `extensions` (ended by
// nullptr) or that have none. `mode` is 0 or kDeleteTreeSubfolders.
inline int32_t DeleteTreeByExtension(const wchar_t* pattern, uint32_t mode,
                                     const wchar_t* const* extensions) {
    return DeleteTree(pattern, mode | kDeleteTreeExtensions, extensions);
}

// Reads the low 32 bits of the size and the attributes of `path` through a
// directory search, without opening it. Returns 0, kFilePathBad (no or an
// empty path), kFileNotFound, kFilePathNotFound, kFileAccessDenied,
// kFileSharingViolation or kFileTriesUsedUp (any other error).
int32_t FindFileInfo(const wchar_t* path, DWORD* sizeLow, DWORD* attributes, DWORD* systemError);
int32_t FindFileInfo(const char* path, DWORD* sizeLow, DWORD* attributes, DWORD* systemError);

// Opens "%s\%s" of `folder` and `name` (or `name` alone when `folder` is
// null) for reading. kDeleteIfEmptyCheck: returns 0 when the file opens.
// kDeleteIfEmptyRemove: an empty file is deleted (kDeleteIfEmptyDeleted, or
// kDeleteIfEmptySharing / kDeleteIfEmptyFailed when that fails), a non-empty
// one gives 0. Other modes give kFileBadArgument; a joined path of 260 or
// more gives kFilePathBad; open and size failures are the file-layer result.
int32_t DeleteIfEmpty(const wchar_t* folder, const wchar_t* name, int mode, DWORD* systemError);
int32_t DeleteIfEmpty(const char* folder, const char* name, int mode, DWORD* systemError);

// Compares two files by size (FindFileInfo) and check value. Returns 0 with
// kCompareEqual, or kCompareDifferent with kCompareSecondSmaller, kCompareSecondLarger or
// kCompareContentDiffers in `differenceKind`. On failure returns the failing
// step's result and `failingFile` names the file (1 or 2; 0 otherwise).
int32_t CompareFiles(const wchar_t* first, const wchar_t* second, int* differenceKind,
                     int* failingFile, DWORD* systemError);
int32_t CompareFiles(const char* first, const char* second, int* differenceKind, int* failingFile,
                     DWORD* systemError);
