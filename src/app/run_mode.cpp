#include "app/run_mode.h"

#include <cstring>
#include <cwchar>

namespace {

bool StartsWith(const char* text, const char* prefix, size_t count) {
    return std::strncmp(text, prefix, count) == 0;
}

// Copies text[begin, end) into `out` of `capacity` bytes, cut to fit.
void CopyRange(const char* text, size_t begin, size_t end, char* out, size_t capacity) {
    size_t count = end > begin ? end - begin : 0;
    if (count > capacity - 1) count = capacity - 1;
    std::memcpy(out, text + begin, count);
    out[count] = '\0';
}

}  // namespace

RunMode RunModeOfCommand(const char* commandText) {
    if (commandText == nullptr || commandText[0] == '\0') return RunMode::NormalInstall;
    if (StartsWith(commandText, "-S", 2)) return RunMode::CodeSigning;
    if (StartsWith(commandText, "-D", 2)) return RunMode::DllInspect;
    if (StartsWith(commandText, "LOCALET-LAYOUT", 12)) return RunMode::LocaleLayout;
    if (StartsWith(commandText, "TEST-LAYOUT", 11)) return RunMode::TestLayout;
    if (StartsWith(commandText, "INST-RELOAD", 11)) return RunMode::Relaunch;
    if (StartsWith(commandText, "-UnInstall", 10)) return RunMode::Uninstall;
    if (StartsWith(commandText, "UNINST-CLEANUP/", 15)) return RunMode::RemoverCopy;
    return RunMode::Other;
}

int32_t RelaunchParseArguments(const char* commandText, RelaunchArguments* arguments) {
    std::memset(arguments, 0, sizeof(*arguments));
    const size_t length = std::strlen(commandText);
    // Positions past the end of the text read as terminators, never as
    // whatever follows the text in memory.
    auto at = [&](size_t position) -> char { return position < length ? commandText[position] : '\0'; };

    // Not checked to be digits: the bitness decision reads them as they are.
    arguments->BitnessChoice[0] = at(12) - '0';
    arguments->BitnessChoice[1] = at(14) - '0';
    arguments->BitnessChoice[2] = at(16) - '0';

    const char* slash = length > 18 ? std::strchr(commandText + 18, '/') : nullptr;
    if (slash == nullptr) return kStatusRelaunchPrefixBad;
    const size_t k = static_cast<size_t>(slash - commandText);
    if (k - 18 < 5) return kStatusRelaunchPrefixBad;

    // The number text is the twelve digits at k+2 (a terminator ends it at
    // k+14); counting digits rather than characters refuses an 11-digit
    // number followed by its blank. The log path runs from k+15 to the end.
    size_t numberLength = 0;
    while (numberLength < 12 && at(k + 2 + numberLength) >= '0' && at(k + 2 + numberLength) <= '9') ++numberLength;
    const size_t logLength = length > k + 15 ? length - (k + 15) : 0;
    if (numberLength < 12 || logLength < 5) return kStatusRelaunchFieldsShort;

    CopyRange(commandText, 18, k, arguments->WorkPrefixText, sizeof(arguments->WorkPrefixText));
    CopyRange(commandText, k + 2, k + 2 + numberLength, arguments->NumberText, sizeof(arguments->NumberText));
    CopyRange(commandText, k + 15, k + 15 + logLength, arguments->LogPathText, sizeof(arguments->LogPathText));
    return 0;
}

void LocaleLayoutCatalogPath(const wchar_t* commandLine, wchar_t* path, int capacity) {
    path[0] = L'\0';
    const wchar_t* first = std::wcschr(commandLine, L'"');
    if (first == nullptr) return;
    const wchar_t* begin = first + 1;
    const wchar_t* end = std::wcschr(begin, L'"');
    if (end == nullptr) end = begin + std::wcslen(begin);
    size_t count = static_cast<size_t>(end - begin);
    if (count > static_cast<size_t>(capacity) - 1) count = static_cast<size_t>(capacity) - 1;
    std::wmemcpy(path, begin, count);
    path[count] = L'\0';
}
