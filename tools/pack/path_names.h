// Names and paths of the package that become names on the target machine:
// payload files, folders, shortcut and group names, delete entries. Windows
// cannot hold some names at all (a file named "a:b" or "CON" is silently not
// made), and a ".." or a drive letter in a value meant as one folder would
// put the installer's work somewhere else entirely, so the tool refuses them.
#pragma once

#include <string>

// Why `name` cannot be one file or folder name on Windows, or the empty text
// when it can: empty, "." or "..", a control character, ":", a path separator,
// one of * ? " < > |, a trailing dot or blank, or a device name (CON, PRN,
// AUX, NUL, COM1-COM9, LPT1-LPT9, with or without an extension).
std::string PathNameProblem(const std::string& name);

// Why `path` is not a relative path that stays below the folder it is put in
// ("\" and "/" separate its parts), or the empty text: it starts at a root or
// a drive, or one of its parts fails PathNameProblem.
std::string RelativePathProblem(const std::string& path);

// Why `path` is not a full path on the target ("X:\..." with names that
// PathNameProblem accepts), or the empty text.
std::string FullPathProblem(const std::string& path);
