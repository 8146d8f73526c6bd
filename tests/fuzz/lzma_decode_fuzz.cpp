// The unpacking stage's decoder on any bytes (a damaged or altered program
// file): it must stop with a result and never read or write out of bounds.
// The first two bytes give the size asked for, the third the settings.
#include <cstddef>
#include <cstdint>
#include <vector>

// The stage's decoder is C built freestanding; here it builds as C++.
#include "stage/lzma_decode.c"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const unsigned wanted = data[0] | (data[1] << 8);
    const unsigned settings = data[2];
    std::vector<uint8_t> out(wanted);
    std::vector<LzmaProb> work(LZMA_WORK_BYTES(4, 0) / sizeof(LzmaProb));
    LzmaDecode(settings, data + 3, static_cast<unsigned>(size - 3), out.data(), wanted, work.data());
    CallFilterDecode(out.data(), wanted);
    return 0;
}
