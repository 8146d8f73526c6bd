// The PE reader and writer on any bytes taken as an installer stub: a file
// is refused with a message or rewritten with the package items added, and
// the rewritten file reads back with them; no allocation beyond what the
// input can justify (the fuzzer's memory limit catches that).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pe_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    PeImage image;
    std::string error;
    if (!PeParse(file, &image, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const std::vector<uint8_t> item(64, 0x5A);
    PeSetResource(&image, u"BINTYPE", 501, item);
    std::vector<uint8_t> out;
    std::vector<std::string> warnings;
    if (!PeWrite(image, &out, &error, &warnings)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (!PeUpdateChecksum(&out, &error)) std::abort();
    PeImage written;
    if (!PeParse(out, &written, &error)) std::abort();
    const PeResource* carried = PeFindResource(written, PeNameOfText(u"BINTYPE"), PeNameOfId(501));
    if (carried == nullptr || carried->data != item) std::abort();
    return 0;
}
