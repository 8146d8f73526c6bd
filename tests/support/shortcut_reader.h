// Reading a shortcut file back through the shell's own link object, the way
// the shell does, so that a test compares what a user's start menu would
// really open.
#pragma once

#include <windows.h>

#include <string>

namespace vt {

struct ShortcutFields {
    std::wstring Target;
    std::wstring Arguments;
    std::wstring WorkingFolder;
    std::wstring Description;
    std::wstring IconPath;
    int IconIndex = 0;
};

// Loads the .lnk file `path` into `fields`. False when it is not a shortcut
// the shell can load.
bool ReadShortcut(const std::wstring& path, ShortcutFields* fields);

}  // namespace vt
