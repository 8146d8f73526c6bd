// The command-line parsers of the installer on any text: the run mode, the
// relaunch line a 32-bit parent hands its 64-bit sibling, and the catalogue
// path of a layout run. Each must stop inside its input and leave every
// field it fills terminated inside its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/run_mode.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool TerminatedWithin(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The ANSI command text, ended where the input ends.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    RunModeOfCommand(text.data());

    RelaunchArguments arguments;
    const int32_t status = RelaunchParseArguments(text.data(), &arguments);
    Check(status == 0 || status == kStatusRelaunchPrefixBad || status == kStatusRelaunchFieldsShort);
    if (status == 0) {
        Check(TerminatedWithin(arguments.WorkPrefixText, sizeof(arguments.WorkPrefixText)));
        Check(TerminatedWithin(arguments.NumberText, sizeof(arguments.NumberText)));
        Check(TerminatedWithin(arguments.LogPathText, sizeof(arguments.LogPathText)));
    }

    // The wide command line of a layout run: two bytes a character, the first
    // byte of the input choosing the room of the result.
    if (size < 1) return 0;
    const int capacity = 1 + data[0] % 300;
    std::vector<wchar_t> wide;
    for (size_t i = 1; i + 1 < size; i += 2) wide.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    wide.push_back(L'\0');
    std::vector<wchar_t> path(static_cast<size_t>(capacity) + 1, L'#');
    LocaleLayoutCatalogPath(wide.data(), path.data(), capacity);
    size_t length = 0;
    while (length < path.size() && path[length] != L'\0') ++length;
    Check(length < static_cast<size_t>(capacity));
    Check(path[capacity] == L'#');
    return 0;
}
