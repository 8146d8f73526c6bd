// The stored password form on any text: well-formed or not, a check never
// reads past the text; a well-formed one with a small work factor is also
// matched against the input's first bytes as a typed password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/stored_password.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // A form made from the input's bytes matches exactly those bytes.
    if (size >= 1 + kStoredPasswordSaltBytesMin) {
        const size_t saltSize = size - 1 < kStoredPasswordSaltBytesMax ? size - 1 : kStoredPasswordSaltBytesMax;
        const size_t passwordSize = data[0] % 13 < size - 1 ? data[0] % 13 : size - 1;
        char made[kStoredPasswordTextChars];
        const size_t length = StoredPasswordMake(data + 1, passwordSize, data + 1, saltSize, 1, made, sizeof(made));
        if (length == 0 || !StoredPasswordIsWellFormed(made) || !StoredPasswordMatches(made, data + 1, passwordSize)) {
            std::abort();
        }
    }
    const size_t typed = data[0] % 16 < size ? data[0] % 16 : size - 1;
    const std::string text(reinterpret_cast<const char*>(data) + 1 + typed, size - 1 - typed);
    if (!StoredPasswordIsWellFormed(text.c_str())) {
        if (StoredPasswordMatches(text.c_str(), data + 1, typed)) std::abort();
        return 0;
    }
    // The iteration count is the work factor: keep runs fast.
    const size_t count = text.find('$') + 1;
    if (std::strtoul(text.c_str() + count, nullptr, 10) <= 2000) StoredPasswordMatches(text.c_str(), data + 1, typed);
    std::wstring wide(text.begin(), text.end());
    StoredPasswordIsWellFormed(nullptr);
    if (std::strtoul(text.c_str() + count, nullptr, 10) <= 2000) StoredPasswordMatchesW(wide.c_str(), data + 1, typed);
    return 0;
}
