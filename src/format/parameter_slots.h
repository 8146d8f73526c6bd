// The parameter slot block: 160 bytes in the installer's initialised data,
// five slots of 32 bytes in the order F1, F2, F3, F4, F9. Each slot starts
// with the eight bytes FF FE FF FE FC FC F2 <tag> by which the packaging tool
// (patching a stub) and the installer (stamping its uninstaller copy) find it
// in a file image; six little-endian 32-bit values follow at +8 … +28.
// Portable: no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kParameterSlotBytes = 32;
constexpr size_t kParameterSlotCount = 5;
constexpr size_t kParameterBlockBytes = kParameterSlotBytes * kParameterSlotCount;  // 160
constexpr size_t kParameterSlotMarkBytes = 8;

// Slot tags, in block order.
constexpr uint8_t kSlotF1 = 0xF1;
constexpr uint8_t kSlotF2 = 0xF2;
constexpr uint8_t kSlotF3 = 0xF3;
constexpr uint8_t kSlotF4 = 0xF4;
constexpr uint8_t kSlotF9 = 0xF9;
constexpr uint8_t kParameterSlotTags[kParameterSlotCount] = {kSlotF1, kSlotF2, kSlotF3, kSlotF4,
                                                             kSlotF9};

// Offsets of the values inside a slot.
constexpr size_t kSlotValue8 = 8;
constexpr size_t kSlotValue12 = 12;
constexpr size_t kSlotValue16 = 16;
constexpr size_t kSlotValue20 = 20;
constexpr size_t kSlotValue24 = 24;
constexpr size_t kSlotValue28 = 28;

// Values as shipped in the stub: +8 means "not filled"; +12 and the rest are
// only the stub's pattern (a shipped +12 does not count as unfilled).
constexpr uint32_t kSlotNotFilled = 0xFDFFFFFF;    // bytes FF FF FF FD
constexpr uint32_t kSlotShipped12 = 0xFCFFFFFF;    // bytes FF FF FF FC
constexpr uint32_t kSlotShippedOther = 0xFFFFFF7F; // bytes 7F FF FF FF
// F9 +8 of an installed uninstaller: bytes F1 F2 F3 F0.
constexpr uint32_t kSlotUninstallerMark = 0xF0F3F2F1;

constexpr size_t kParameterSlotNotFound = static_cast<size_t>(-1);

struct ParameterBlockBytes {
    uint8_t bytes[kParameterBlockBytes];
};

// The block exactly as the stub ships it.
constexpr ParameterBlockBytes ParameterBlockShipped() {
    ParameterBlockBytes block = {};
    for (size_t slot = 0; slot < kParameterSlotCount; ++slot) {
        uint8_t* at = block.bytes + slot * kParameterSlotBytes;
        const uint8_t mark[kParameterSlotMarkBytes] = {0xFF, 0xFE, 0xFF, 0xFE, 0xFC, 0xFC, 0xF2,
                                                       kParameterSlotTags[slot]};
        for (size_t k = 0; k < kParameterSlotMarkBytes; ++k) at[k] = mark[k];
        const uint32_t values[6] = {kSlotNotFilled,    kSlotShipped12,    kSlotShippedOther,
                                    kSlotShippedOther, kSlotShippedOther, kSlotShippedOther};
        for (size_t v = 0; v < 6; ++v) {
            for (size_t k = 0; k < 4; ++k) {
                at[kSlotValue8 + v * 4 + k] = static_cast<uint8_t>(values[v] >> (8 * k));
            }
        }
    }
    return block;
}

// Offset of the first slot at or after `from` in `data` whose first eight
// bytes are FF FE FF FE FC FC F2 `tag` and whose 32 bytes lie wholly inside
// `size`; kParameterSlotNotFound when there is none. A caller that needs the
// slot to be unique searches again from the found offset + 1.
size_t ParameterSlotFind(const uint8_t* data, size_t size, uint8_t tag, size_t from = 0);

// Reads the little-endian value at `valueOffset` (kSlotValue8 … kSlotValue28)
// of the slot at `slotOffset`. Returns false, leaving *value alone, when the
// offset is not a value of a slot or the slot does not lie inside `size`.
bool ParameterSlotRead(const uint8_t* data, size_t size, size_t slotOffset, size_t valueOffset,
                       uint32_t* value);

// Writes `value` little-endian there; false, writing nothing, on the same
// conditions.
bool ParameterSlotWrite(uint8_t* data, size_t size, size_t slotOffset, size_t valueOffset,
                        uint32_t value);
