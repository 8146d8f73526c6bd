/*
 * Changes a program file by two routes: package items go through the Windows resource update
 * calls, parameter slots are overwritten in the file's raw bytes. Replacing the configuration uses
 * both, the resource first, and PatchSlot then reads the updated file afresh.
 */
#include "package_edit.h"

#include <windows.h>

#include "format/check_value.h"
#include "format/parameter_slots.h"
#include "test_support.h"

namespace vt {

bool PatchSlot(const std::wstring& path, uint8_t tag, size_t offset, uint32_t value) {
    std::string bytes = ReadFileBytes(path);
    if (bytes.empty()) return false;
    uint8_t* data = reinterpret_cast<uint8_t*>(&bytes[0]);
    size_t block = ParameterSlotFind(data, bytes.size(), kSlotF1);
    if (block == kParameterSlotNotFound) return false;
    // A second F1 match would leave the block's place in doubt, so the file is left as it was.
    if (ParameterSlotFind(data, bytes.size(), kSlotF1, block + 1) != kParameterSlotNotFound) return false;
    size_t index = 0;
    while (index < kParameterSlotCount && kParameterSlotTags[index] != tag) ++index;
    if (index == kParameterSlotCount) return false;
    // The third tag of the table, index 2, lies two slot sizes after the block's start.
    const size_t slot = block + index * kParameterSlotBytes;
    // A search starting at the computed place must hit that very place, which proves the tag is
    // there.
    if (ParameterSlotFind(data, bytes.size(), tag, slot) != slot) return false;
    return ParameterSlotWrite(data, bytes.size(), slot, offset, value) && WriteFileBytes(path, bytes);
}

bool ReplaceConfiguration(const std::wstring& path, const std::string& setupIni) {
    constexpr int kConfigurationItem = 501;
    HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
    if (update == nullptr) return false;
    std::string bytes = setupIni;
    const BOOL replaced = UpdateResourceW(update, L"BINTYPE", MAKEINTRESOURCEW(kConfigurationItem),
                                          MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), &bytes[0],
                                          static_cast<DWORD>(bytes.size()));
    // The second argument discards the update, so a failed replacement still ends the handle but
    // changes nothing.
    if (!EndUpdateResourceW(update, !replaced) || !replaced) return false;
    return PatchSlot(path, kSlotF2, kSlotValue8, CheckValueUpdate(0, bytes.data(), bytes.size()));
}

// Null data of size zero is how UpdateResourceW deletes an item. No check value is changed here.
bool ReplaceItem(const std::wstring& path, int item, const std::string& bytes) {
    HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
    if (update == nullptr) return false;
    std::string data = bytes;
    const BOOL replaced = UpdateResourceW(update, L"BINTYPE", MAKEINTRESOURCEW(item),
                                          MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                          data.empty() ? nullptr : &data[0], static_cast<DWORD>(data.size()));
    return EndUpdateResourceW(update, !replaced) && replaced;
}

}  // namespace vt
