// A stand-in installer stub for the packaging tool's tests: a real Windows
// program that carries the parameter slot block, as the installer does. Run
// under Wine it prints the slot values the program itself reads.
#include <cstdio>

#include "package/parameter_block.h"

int wmain() {
    const uint8_t tags[] = {kSlotF1, kSlotF2, kSlotF9};
    for (uint8_t tag : tags) {
        std::printf("F%X %08X %08X\n", tag & 0x0F, ParameterBlockRead(tag, kSlotValue8),
                    ParameterBlockRead(tag, kSlotValue12));
    }
    return 0;
}
