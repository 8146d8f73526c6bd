// Changing a packed installer the way another packaging program could have
// built it: its parameter slots and its configuration item.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

// Sets the value at `offset` of the slot `tag` in a copy of a program. The
// block is found by its unique first slot F1; the others follow it in block
// order (the program may hold a slot's marker elsewhere as data).
bool PatchSlot(const std::wstring& path, uint8_t tag, size_t offset, uint32_t value);

// Replaces the configuration item (BINTYPE 501) of the program at `path` with
// `setupIni` as it stands, and its check value in slot F2 +8 with the new
// item's, so that the installer takes it as packed.
bool ReplaceConfiguration(const std::wstring& path, const std::string& setupIni);

// Sets the package item `item` (BINTYPE) of the program at `path` to
// `bytes`; empty bytes remove it.
bool ReplaceItem(const std::wstring& path, int item, const std::string& bytes);

}  // namespace vt
