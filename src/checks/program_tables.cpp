/*
 * Builds the lists of programs to run before and after the copy from numbered configuration keys.
 * For each index, ReadKey fetches a value as wide text, and StoreText or OptionOf packs it into
 * the ExecEntry being filled. One scratch buffer serves all the reads, so each value has to be
 * stored before the next key is read.
 */
#include "checks/program_tables.h"

#include <cstdio>
#include <cstring>

#include "base/config_reader.h"

namespace {

constexpr DWORD kTextChars = 256;
constexpr DWORD kOptionChars = 8;
constexpr int kKeyChars = 40;

// The value of "ExecCall-<prefix><index>-<suffix>" into `value` of `chars`.
void ReadKey(const wchar_t* configPath, const wchar_t* prefix, int index, const wchar_t* suffix, wchar_t* value,
             DWORD chars) {
    wchar_t key[kKeyChars];
    int n = _snwprintf(key, kKeyChars, L"ExecCall-%s%02d-%s", prefix, index, suffix);
    // _snwprintf leaves the text without a closing zero when it fills the buffer.
    key[kKeyChars - 1] = L'\0';
    // Emptied before the length test, so a key that does not fit looks unset to the caller.
    value[0] = L'\0';
    if (n <= 0 || n >= kKeyChars) return;
    ConfigReadText(configPath, VANTOR_SECTION_EXEC, key, value, chars);
}

// A text value in the ANSI code page, at most 255 bytes (cut on a character).
void StoreText(char* field, const wchar_t* value) {
    char whole[kTextChars * 2 + 4];
    int bytes = WideCharToMultiByte(CP_ACP, 0, value, -1, whole, sizeof(whole), nullptr, nullptr);
    if (bytes <= 0) whole[0] = '\0';
    whole[sizeof(whole) - 1] = '\0';
    size_t used = 0;
    while (whole[used] != '\0') {
        // A lead byte directly before the closing zero counts as one byte, otherwise the walk
        // would step over the end.
        size_t step = IsDBCSLeadByte(static_cast<BYTE>(whole[used])) && whole[used + 1] != '\0' ? 2 : 1;
        // With 254 bytes used, a two-byte character would make 256, over the limit of 255, so the
        // text ends at 254.
        if (used + step > kTextChars - 1) break;
        used += step;
    }
    std::memcpy(field, whole, used);
    // Writes up to the full 256 bytes, so `field` must be that large; at least one zero always
    // closes the text.
    std::memset(field + used, 0, kTextChars - used);
}

// An option: the low byte of the value's first character, 0 when empty.
char OptionOf(const wchar_t* value) { return static_cast<char>(value[0] & 0xFF); }

}  // namespace

int32_t ProgramTableRead(const wchar_t* configPath, const wchar_t* prefix, ExecEntry* table) {
    int32_t count = 0;
    wchar_t value[kTextChars];
    std::memset(table, 0, sizeof(ExecEntry) * kExecTableEntries);
    for (int index = 0; index < kExecTableEntries; ++index) {
        ReadKey(configPath, prefix, index, L"N", value, kTextChars);
        if (value[0] == L'\0') continue;
        // Placed by `count`, not `index`: with only 00 and 02 named, 02 lands in entry 1 and the
        // result is 2.
        ExecEntry* entry = &table[count];
        StoreText(entry->Program, value);
        ReadKey(configPath, prefix, index, L"P", value, kTextChars);
        StoreText(entry->Parameters, value);
        const wchar_t* const files[3] = {L"F1", L"F2", L"F3"};
        const wchar_t* const deletes[3] = {L"FD1", L"FD2", L"FD3"};
        for (int f = 0; f < 3; ++f) {
            ReadKey(configPath, prefix, index, files[f], value, kTextChars);
            StoreText(entry->Files[f], value);
            ReadKey(configPath, prefix, index, deletes[f], value, kOptionChars);
            entry->OptionFD[f] = OptionOf(value);
        }
        ReadKey(configPath, prefix, index, L"R", value, kOptionChars);
        entry->OptionR = OptionOf(value);
        ReadKey(configPath, prefix, index, L"E", value, kOptionChars);
        entry->OptionE = OptionOf(value);
        ReadKey(configPath, prefix, index, L"D", value, kOptionChars);
        entry->OptionD = OptionOf(value);
        ReadKey(configPath, prefix, index, L"S", value, kOptionChars);
        entry->OptionS = OptionOf(value);
        ++count;
    }
    return count;
}

void ProgramTablesRead(InstallerState* state) {
    state->ExecBeforeCount = ProgramTableRead(state->ConfigPath, L"Mae", state->ExecBeforeTable);
    state->ExecAfterCount = ProgramTableRead(state->ConfigPath, L"Ato", state->ExecAfterTable);
}
