// System paths by kind number: the system directory, the current directory,
// the running program's folder, the roots of all drives, and the test whether
// a path exists. Packages name these by number in their settings.
#pragma once

#include <windows.h>

#include <cstdint>

// Kinds of SystemPathByKind.
constexpr int32_t kPathKindSystemFolder = 1;
constexpr int32_t kPathKindCurrentFolder = 2;
constexpr int32_t kPathKindProgramFolder = 3;
constexpr int32_t kPathKindExists = 4;
constexpr int32_t kPathKindDriveRoots = 5;

// At most this many characters, the closing zero included, are copied into
// the caller's buffer.
constexpr DWORD kPathCopyMaxChars = 256;

// Results of SystemPathByKind.
constexpr int32_t kPathOk = 0;
constexpr int32_t kPathNotFound = -2;          // kind 4: the file or folder is missing
constexpr int32_t kPathTooLong = -6;           // the text does not fit the buffer
constexpr int32_t kPathBadKind = -8;
constexpr int32_t kPathNoBuffer = -9;
constexpr int32_t kPathNoDrives = -121;
constexpr int32_t kPathOtherError = -122;      // kind 4: any other failure
constexpr int32_t kPathParentNotFound = -124;  // kind 4: a folder on the way is missing
constexpr int32_t kPathBadName = -125;         // kind 4: the name is malformed
constexpr int32_t kPathUnavailable = -126;     // the system cannot give the path

// Kinds 1, 2, 3 and 5 write into `buffer` (`chars` characters) the system
// directory, the current directory, the running program's folder (its path
// cut before the last backslash) or the roots of all drives, each as "X:\"
// followed by a blank. The text is copied whole or not at all: it fits when
// it and its closing zero take at most `chars` and at most kPathCopyMaxChars
// characters. Kind 4 tests whether the path held in `buffer` exists.
// Returns kPathOk, kPathTooLong, kPathUnavailable or kPathNoDrives (on a
// failure the buffer is emptied); for kind 4 kPathOk, kPathNotFound, kPathParentNotFound,
// kPathBadName, kPathOtherError (kPathTooLong when the path has no end within
// `chars`); kPathNoBuffer without a buffer; kPathBadKind for any other kind.
// `systemError` (may be null) receives the system error of a failure.
int32_t SystemPathByKind(int32_t kind, wchar_t* buffer, DWORD chars, DWORD* systemError);
