#include "base/message_catalog.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/catalogue_scan.h"
#include "base/file_access.h"
#include "base/installer_state.h"
#include "base/release.h"

namespace {

// The catalogue is scanned through a fixed window; a line must fit into it to
// be read whole.
constexpr DWORD kWindowBytes = 4096;
constexpr int kKeyBytes = static_cast<int>(kCatalogueKeyBytes);
constexpr DWORD kTextStart = 5;  // four digits and the separator
// Seek positions are signed 32-bit; a catalogue is never near that size.
constexpr uint32_t kOffsetLimit = 0x7FFFFFFF;

// Writes the number as its four-digit key ("0007").
void MakeKey(int number, char* key) {
    for (int i = kKeyBytes - 1; i >= 0; --i) {
        key[i] = static_cast<char>('0' + number % 10);
        number /= 10;
    }
}

// Turns each "$-$" of the `length` bytes at `text` into a space, CR and LF.
void ExpandLineBreaks(char* text, DWORD length) {
    for (DWORD i = 0; i + 2 < length; ++i) {
        if (text[i] == '$' && text[i + 1] == '-' && text[i + 2] == '$') {
            text[i] = ' ';
            text[i + 1] = '\r';
            text[i + 2] = '\n';
            i += 2;
        }
    }
}

// Converts the text part of the line of `length` bytes at `line` from the OEM
// code page into `buffer`, keeping at most chars - 1 characters. The buffer is
// zero-filled already.
void TakeText(char* line, DWORD length, wchar_t* buffer, int chars) {
    // A byte becomes at most one UTF-16 unit, so the window's size is enough.
    wchar_t wide[kWindowBytes];
    int converted = 0;
    int keep = 0;
    if (length <= kTextStart) return;
    ExpandLineBreaks(line + kTextStart, length - kTextStart);
    converted = MultiByteToWideChar(CP_OEMCP, 0, line + kTextStart,
                                    static_cast<int>(length - kTextStart), wide,
                                    static_cast<int>(kWindowBytes));
    if (converted <= 0) return;
    keep = converted < chars - 1 ? converted : chars - 1;
    // A cut between the halves of a surrogate pair would leave half a character.
    if (keep > 0 && keep < converted && wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;
    std::memcpy(buffer, wide, static_cast<size_t>(keep) * sizeof(wchar_t));
}

}  // namespace

wchar_t* MessageLookup(const wchar_t* catalogPath, wchar_t* buffer, int number, int bufferChars) {
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD systemError = 0;
    char window[kWindowBytes];
    char key[kKeyBytes];
    uint32_t offset = 0;   // file position of the first line not yet consumed
    bool skipping = false; // the window starts inside a line too long for it
    int32_t result = 0;

    if (buffer == nullptr || bufferChars < 1) return buffer;
    std::memset(buffer, 0, static_cast<size_t>(bufferChars) * sizeof(wchar_t));
    if (number < kMessageNumberMin || number > kMessageNumberMax) return buffer;
    MakeKey(number, key);

    result = FileOpen(catalogPath, &file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      OPEN_EXISTING, false, kRetryStandard, &systemError);
    if (result < 0) goto done;

    for (;;) {
        DWORD got = 0;
        bool atEnd = false;
        std::memset(window, 0, sizeof(window));
        if (offset > kOffsetLimit) goto done;
        if (FileSeek(file, static_cast<LONG>(offset), FILE_BEGIN, &systemError) != kFileOk) goto done;
        result = FileRead(file, window, kWindowBytes, &got, &systemError);
        // A short read is the end of the file; with fewer bytes than a key
        // nothing more can match.
        if (result != kFileOk && !(result == kFileReadShort && got >= static_cast<DWORD>(kKeyBytes))) {
            goto done;
        }
        atEnd = got < kWindowBytes;

        uint32_t advance = 0;
        uint32_t lineStart = 0;
        uint32_t lineLength = 0;
        const CatalogueScanResult scan =
            CatalogueScanWindow(window, got, atEnd, key, &skipping, &advance, &lineStart, &lineLength);
        if (scan == CatalogueScanResult::Found) {
            TakeText(window + lineStart, lineLength, buffer, bufferChars);
            goto done;
        }
        if (scan == CatalogueScanResult::NotFound) goto done;
        offset += advance;
    }

done:
    ReleaseFileHandle(&file);
    return buffer;
}

wchar_t* MessageText(int number, wchar_t* buffer, int chars) {
    return MessageLookup(g_Installer.MessageCatalogPath, buffer, number, chars);
}

wchar_t* MessageFillText(const wchar_t* pattern, const wchar_t* value, const int32_t* number, wchar_t* text,
                         int chars) {
    wchar_t digits[16] = L"";
    bool valueUsed = value == nullptr;
    bool numberUsed = number == nullptr;
    int used = 0;
    if (text == nullptr || chars < 1) return text;
    if (number != nullptr) {
        _snwprintf(digits, 16, L"%d", static_cast<int>(*number));
        digits[15] = L'\0';
    }
    for (const wchar_t* at = pattern != nullptr ? pattern : L""; *at != L'\0' && used < chars - 1; ++at) {
        const wchar_t* insert = nullptr;
        if (at[0] == L'%' && at[1] == L'%') {
            insert = L"%";
        } else if (at[0] == L'%' && at[1] == L's' && !valueUsed) {
            insert = value;
            valueUsed = true;
        } else if (at[0] == L'%' && at[1] == L'd' && !numberUsed) {
            insert = digits;
            numberUsed = true;
        }
        if (insert == nullptr) {
            text[used++] = *at;
            continue;
        }
        ++at;
        while (*insert != L'\0' && used < chars - 1) text[used++] = *insert++;
    }
    text[used] = L'\0';
    return text;
}

wchar_t* MessageFillNumbers(const wchar_t* pattern, const int32_t* numbers, int count, wchar_t* text, int chars) {
    wchar_t digits[16];
    int next = 0;
    int used = 0;
    if (text == nullptr || chars < 1) return text;
    for (const wchar_t* at = pattern != nullptr ? pattern : L""; *at != L'\0' && used < chars - 1; ++at) {
        const wchar_t* insert = nullptr;
        if (at[0] == L'%' && at[1] == L'%') {
            insert = L"%";
        } else if (at[0] == L'%' && at[1] == L'd' && next < count) {
            _snwprintf(digits, 16, L"%d", static_cast<int>(numbers[next++]));
            digits[15] = L'\0';
            insert = digits;
        }
        if (insert == nullptr) {
            text[used++] = *at;
            continue;
        }
        ++at;
        while (*insert != L'\0' && used < chars - 1) text[used++] = *insert++;
    }
    text[used] = L'\0';
    return text;
}

wchar_t* MessageTextWithValue(int message, const wchar_t* value, wchar_t* text, int chars) {
    wchar_t pattern[kMessageChars];
    MessageText(message, pattern, kMessageChars);
    return MessageFillText(pattern, value != nullptr ? value : L"", nullptr, text, chars);
}

wchar_t* MessageTextWithNumber(int message, int32_t number, wchar_t* text, int chars) {
    wchar_t pattern[kMessageChars];
    MessageText(message, pattern, kMessageChars);
    return MessageFillText(pattern, nullptr, &number, text, chars);
}
