// The program's own parameter slot block: the 160 bytes that the packaging
// tool patches in the program file (and the installer in its uninstaller
// copy), read at run time. Windows build only.
#pragma once

#include <cstdint>

#include "format/parameter_slots.h"

#ifdef _WIN32

// The block as linked into the program: one contiguous 160-byte run of
// initialised data, kept by the linker and never folded by the compiler.
extern "C" volatile const ParameterBlockBytes ParameterBlockData;

// Value at `valueOffset` (kSlotValue8 … kSlotValue28) of the slot with `tag`
// (kSlotF1 … kSlotF9) in the program's block, as the program file holds it.
// Returns kSlotNotFilled for an unknown tag or offset, so that a wrong
// request reads as "not filled" rather than as some other slot's value.
uint32_t ParameterBlockRead(uint8_t tag, size_t valueOffset);

#endif
