// The container decoder on any bytes: it must stop with a state, never read
// or write out of bounds; and whatever the encoder makes of the same bytes
// must decode back to them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "format/container_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    ContainerDecode(data, size, &out);
    ContainerHasTrailer(data, size);

    const std::vector<uint8_t> packed = ContainerEncode(data, size, true);
    std::vector<uint8_t> back;
    if (ContainerDecode(packed.data(), packed.size(), &back) != kContainerDecodeDone ||
        back != std::vector<uint8_t>(data, data + size) || !ContainerHasTrailer(packed.data(), packed.size())) {
        std::abort();
    }
    return 0;
}
