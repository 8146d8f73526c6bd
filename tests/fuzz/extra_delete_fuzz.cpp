// The extra delete entries of an uninstall, which come from the installed
// product's Setup.ini, on any text: the entry's parts must lie inside the
// entry, and the object list must stay inside the storage it is given, its
// pointers ended by a null inside their table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "uninstall/extra_delete_entry.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the room given to the object list.
    const int chars = 1 + data[0] % 64;
    const int capacity = 1 + data[1] % 16;
    std::vector<wchar_t> entry;
    for (size_t i = 2; i + 1 < size; i += 2) entry.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    entry.push_back(L'\0');
    const wchar_t* begin = entry.data();
    const wchar_t* end = begin + entry.size() - 1;   // the terminator

    ExtraDeleteEntry parsed;
    const wchar_t* objects = begin;
    if (ExtraDeleteParse(begin, &parsed)) {
        Check(parsed.Relative >= begin && parsed.Relative <= end);
        Check(parsed.RelativeChars >= 0 && parsed.Relative + parsed.RelativeChars <= end);
        if (parsed.Objects != nullptr) {
            Check(parsed.Objects > begin && parsed.Objects <= end);
            objects = parsed.Objects;
        }
    }

    std::vector<wchar_t> storage(static_cast<size_t>(chars));
    std::vector<const wchar_t*> extensions(static_cast<size_t>(capacity), nullptr);
    const ExtraObjects kind = ExtraDeleteObjects(objects, storage.data(), chars, extensions.data(), capacity);
    if (kind == ExtraObjects::Extensions) {
        int listed = 0;
        while (listed < capacity && extensions[static_cast<size_t>(listed)] != nullptr) {
            const wchar_t* extension = extensions[static_cast<size_t>(listed)];
            Check(extension >= storage.data() && extension < storage.data() + chars);
            const wchar_t* at = extension;
            while (at < storage.data() + chars && *at != L'\0') ++at;
            Check(at < storage.data() + chars);
            ++listed;
        }
        Check(listed < capacity);
    }
    return 0;
}
