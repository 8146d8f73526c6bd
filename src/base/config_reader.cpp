#include "base/config_reader.h"

#include <cwchar>

namespace {

// The largest buffer any key is read into.
constexpr DWORD kSwitchBufferMax = 2048;

}  // namespace

DWORD ConfigReadText(const wchar_t* path, const wchar_t* section, const wchar_t* key,
                     wchar_t* buffer, DWORD chars) {
    if (buffer == nullptr || chars < 1) return 0;
    buffer[0] = L'\0';
    if (path == nullptr || path[0] == L'\0') return 0;
    return GetPrivateProfileStringW(section, key, L"", buffer, chars, path);
}

DWORD ConfigReadIndexed(const wchar_t* path, const wchar_t* section, const wchar_t* keyPattern,
                        int index, wchar_t* buffer, DWORD chars) {
    wchar_t key[128];
    _snwprintf(key, 128, keyPattern, index);
    key[127] = L'\0';
    return ConfigReadText(path, section, key, buffer, chars);
}

bool ConfigReadSwitch(const wchar_t* path, const wchar_t* section, const wchar_t* key, DWORD chars) {
    wchar_t value[kSwitchBufferMax];
    value[0] = L'\0';
    if (chars > kSwitchBufferMax) chars = kSwitchBufferMax;
    ConfigReadText(path, section, key, value, chars);
    return ConfigIsOn(value);
}

namespace {

template <typename Char>
uint32_t ParseLeadingNumberOf(const Char* text, int maxDigits, int* digitsRead) {
    uint32_t value = 0;
    int count = 0;
    if (text != nullptr) {
        while (count < maxDigits && text[count] >= '0' && text[count] <= '9') {
            value = value * 10u + static_cast<uint32_t>(text[count] - '0');
            ++count;
        }
    }
    if (digitsRead != nullptr) *digitsRead = count;
    return value;
}

}  // namespace

uint32_t ParseLeadingNumber(const wchar_t* text, int maxDigits, int* digitsRead) {
    return ParseLeadingNumberOf(text, maxDigits, digitsRead);
}

uint32_t ParseLeadingNumberA(const char* text, int maxDigits, int* digitsRead) {
    return ParseLeadingNumberOf(text, maxDigits, digitsRead);
}
