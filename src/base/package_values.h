// Checks of package values that become parts of paths or registry keys: the
// product GUID, names meant as one path component (folder, group, shortcut
// and file names) and paths meant to stay below a base folder (relative
// paths of delete entries, entry names of the payload archive). A package
// can be built by other means than our packaging tool, so the installer
// checks every such value again before it builds a path from it.
// Portable: no Windows header.
#pragma once

#include <cstddef>

// Whether `text` is exactly a GUID in braces, "{8-4-4-4-12}" hexadecimal
// digits of either case: 38 characters, nothing before or after.
bool IsProductGuid(const wchar_t* text);

// Whether the `length` characters at `name` form a reserved device name
// (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-COM9, LPT1-LPT9), alone or
// before an extension ("nul.txt"), without regard to case and to trailing
// blanks: the system opens the device instead of a file of that name.
bool IsDeviceName(const wchar_t* name, size_t length);

// Whether `name` is one path component that stays where it is put: not
// empty, no separator ("\" or "/"), no drive or stream colon, no control
// character, none of < > " | ? *, not made of dots and blanks alone ("." and
// ".." and what the system trims to them) and not a device name.
bool IsSinglePathName(const wchar_t* name);

// Whether `path` is a relative path that never leaves its base: no leading
// separator, every component (between "\" or "/") a single path name as
// above; one trailing separator is allowed. The empty path (the base
// itself) is safe.
bool IsSafeRelativePath(const wchar_t* path);

// Whether `path` is a whole path below a drive ("C:\..."), with nothing
// that climbs out again.
bool IsDrivePathBelowRoot(const wchar_t* path);

// Whether `name` is a safe name of a file below a destination folder: a
// safe relative path that is not empty and does not end with a separator.
bool IsSafeFileEntryName(const wchar_t* name);

// Whether `path` is a relative path of single path names joined by single
// backslashes, as the start-menu values give folders and targets below their
// base: a safe file entry name without "/", which those values give a
// meaning of its own ("name/" names a downloaded item).
bool IsSafeBackslashPath(const wchar_t* path);
