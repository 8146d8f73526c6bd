// The checks of package values that become parts of paths, on any text:
// they must stop inside the text, and agree with each other (a single name
// and a safe entry name are safe relative paths; a GUID is a single name).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/package_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<wchar_t> text;
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    text.push_back(L'\0');
    const bool guid = IsProductGuid(text.data());
    const bool single = IsSinglePathName(text.data());
    const bool relative = IsSafeRelativePath(text.data());
    const bool entry = IsSafeFileEntryName(text.data());
    IsDeviceName(text.data(), text.size() - 1);
    if ((single || entry) && !relative) std::abort();
    if (guid && !single) std::abort();
    return 0;
}
