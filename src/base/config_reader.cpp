/*
 * Reads text values and switches from an ini file, builds numbered key names and parses leading
 * digits. Calls with a narrow key widen it and go on to the wide form of the same function;
 * indexed calls build the key name first. All reads end in the wide ConfigReadText, the one place
 * that asks the system. Nothing is kept between calls.
 */
#include "base/config_reader.h"

#include <cwchar>

namespace {

// The largest buffer any key is read into.
constexpr DWORD kSwitchBufferMax = 2048;
// The longest key name, with its terminator.
constexpr int kKeyChars = 128;

// An ASCII key name as the wide name the profile reader takes, cut to fit.
void KeyWiden(const char* name, wchar_t* wide) {
    int used = 0;
    for (; name[used] != '\0' && used < kKeyChars - 1; ++used) {
        // Going through unsigned char keeps a byte above 127 from being sign-extended into another
        // wide character.
        wide[used] = static_cast<wchar_t>(static_cast<unsigned char>(name[used]));
    }
    wide[used] = L'\0';
}

}  // namespace

DWORD ConfigReadText(const wchar_t* path, const wchar_t* section, const wchar_t* key,
                     wchar_t* buffer, DWORD chars) {
    if (buffer == nullptr || chars < 1) return 0;
    buffer[0] = L'\0';
    // The buffer already holds the empty text, so a missing path reads like a missing key.
    if (path == nullptr || path[0] == L'\0') return 0;
    return GetPrivateProfileStringW(section, key, L"", buffer, chars, path);
}

void ConfigIndexedKey(const wchar_t* keyPattern, int index, wchar_t* key, int chars) {
    wchar_t digits[16];
    int used = 0;
    if (chars < 1) return;
    for (const wchar_t* at = keyPattern; *at != L'\0' && used < chars - 1; ++at) {
        // "%d", or "%0Nd" with a single-digit width N.
        int width = 0;
        const wchar_t* end = nullptr;
        if (at[0] == L'%' && at[1] == L'd') {
            end = at + 1;
        } else if (at[0] == L'%' && at[1] == L'0' && at[2] >= L'1' && at[2] <= L'9' && at[3] == L'd') {
            width = at[2] - L'0';
            end = at + 3;
        }
        // A percent sign that starts neither pattern is copied as an ordinary character, so "%s"
        // stays as it is.
        if (end == nullptr) {
            key[used++] = *at;
            continue;
        }
        // The digits of the index, lowest first, then at least `width` of them.
        unsigned value = index < 0 ? 0u - static_cast<unsigned>(index) : static_cast<unsigned>(index);
        // For index 7 and "%03d" the digits are stored as 7, 0, 0 and copied from the back, giving
        // 007.
        int count = 0;
        do {
            digits[count++] = static_cast<wchar_t>(L'0' + value % 10u);
            value /= 10u;
        } while (value != 0u && count < 15);
        while (count < width && count < 15) digits[count++] = L'0';
        // The sign comes on top of the width: -5 with "%03d" gives -005.
        if (index < 0 && used < chars - 1) key[used++] = L'-';
        while (count > 0 && used < chars - 1) key[used++] = digits[--count];
        // This leaves `at` on the "d", and the loop's own step moves past it.
        at = end;
    }
    key[used] = L'\0';
}

DWORD ConfigReadIndexed(const wchar_t* path, const wchar_t* section, const wchar_t* keyPattern,
                        int index, wchar_t* buffer, DWORD chars) {
    wchar_t key[kKeyChars];
    ConfigIndexedKey(keyPattern, index, key, kKeyChars);
    return ConfigReadText(path, section, key, buffer, chars);
}

DWORD ConfigReadText(const wchar_t* path, const wchar_t* section, const char* key, wchar_t* buffer, DWORD chars) {
    wchar_t wide[kKeyChars];
    KeyWiden(key, wide);
    return ConfigReadText(path, section, wide, buffer, chars);
}

DWORD ConfigReadIndexed(const wchar_t* path, const wchar_t* section, const char* keyPattern, int index,
                        wchar_t* buffer, DWORD chars) {
    wchar_t wide[kKeyChars];
    KeyWiden(keyPattern, wide);
    return ConfigReadIndexed(path, section, wide, index, buffer, chars);
}

bool ConfigReadSwitch(const wchar_t* path, const wchar_t* section, const char* key, DWORD chars) {
    wchar_t wide[kKeyChars];
    KeyWiden(key, wide);
    return ConfigReadSwitch(path, section, wide, chars);
}

bool ConfigReadSwitch(const wchar_t* path, const wchar_t* section, const wchar_t* key, DWORD chars) {
    wchar_t value[kSwitchBufferMax];
    value[0] = L'\0';
    // A larger limit is cut to the local buffer. A limit of 1 has room for the terminator alone,
    // so the switch reads as off.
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
        // "12ab" with a limit of 4 gives 12 and a count of 2. "4294967296" with a limit of 10
        // wraps to 0 with a count of 10.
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
