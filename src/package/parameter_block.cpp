#include "package/parameter_block.h"

#ifdef _WIN32

// In a section of its own, marked used: the packaging tool and the
// installer (stamping its uninstaller copy) find the slots by searching the
// program file, so the bytes must survive -Os and --gc-sections as one block
// and stay out of the program's compressed sections (the build keeps
// ".vparam" as it is); volatile keeps every read a real load of what the
// tool wrote, instead of the stub's pattern known at compile time.
extern "C" __attribute__((used, section(".vparam"))) volatile const ParameterBlockBytes
    ParameterBlockData = ParameterBlockShipped();

uint32_t ParameterBlockRead(uint8_t tag, size_t valueOffset) {
    size_t slot = 0;
    uint32_t value = 0;
    while (slot < kParameterSlotCount && kParameterSlotTags[slot] != tag) ++slot;
    if (slot == kParameterSlotCount || valueOffset < kSlotValue8 || valueOffset > kSlotValue28 ||
        valueOffset % 4 != 0) {
        return kSlotNotFilled;
    }
    const volatile uint8_t* at = ParameterBlockData.bytes + slot * kParameterSlotBytes + valueOffset;
    for (size_t k = 0; k < 4; ++k) value |= static_cast<uint32_t>(at[k]) << (8 * k);
    return value;
}

#endif
