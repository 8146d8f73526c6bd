#include "format/parameter_slots.h"

namespace {

// The mark is compared byte by byte instead of against a stored pattern, so
// that the installer's own code and constants never hold a second copy of a
// slot's first eight bytes for a search over the program file to meet.
inline bool SlotMarkAt(const uint8_t* at, uint8_t tag) {
    return at[0] == 0xFF && at[1] == 0xFE && at[2] == 0xFF && at[3] == 0xFE && at[4] == 0xFC &&
           at[5] == 0xFC && at[6] == 0xF2 && at[7] == tag;
}

bool ValueInside(size_t size, size_t slotOffset, size_t valueOffset) {
    if (valueOffset < kSlotValue8 || valueOffset > kSlotValue28 || valueOffset % 4 != 0) {
        return false;
    }
    return slotOffset <= size && size - slotOffset >= kParameterSlotBytes;
}

}  // namespace

size_t ParameterSlotFind(const uint8_t* data, size_t size, uint8_t tag, size_t from) {
    if (data == nullptr || size < kParameterSlotBytes) return kParameterSlotNotFound;
    for (size_t offset = from; offset <= size - kParameterSlotBytes; ++offset) {
        if (data[offset] == 0xFF && SlotMarkAt(data + offset, tag)) return offset;
    }
    return kParameterSlotNotFound;
}

bool ParameterSlotRead(const uint8_t* data, size_t size, size_t slotOffset, size_t valueOffset,
                       uint32_t* value) {
    if (data == nullptr || !ValueInside(size, slotOffset, valueOffset)) return false;
    const uint8_t* at = data + slotOffset + valueOffset;
    *value = static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
             (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
    return true;
}

bool ParameterSlotWrite(uint8_t* data, size_t size, size_t slotOffset, size_t valueOffset,
                        uint32_t value) {
    if (data == nullptr || !ValueInside(size, slotOffset, valueOffset)) return false;
    uint8_t* at = data + slotOffset + valueOffset;
    for (size_t k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(value >> (8 * k));
    return true;
}
