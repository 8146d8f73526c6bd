/*
 * Picks one language variant of the package and writes its catalogue and texts over the default
 * work files. The choice comes from the config's Locale_Id keys; the bytes come from resources of
 * the running module, numbered by variant. Each item first goes to a ".tmp" file beside its
 * destination and is then moved or expanded into place. The catalogue keeps its default when a
 * step fails, whereas a text gives up its default before the last step and has its work path
 * emptied if that step fails.
 */
#include "checks/locale_resources.h"

#include <windows.h>

#include <cwchar>

#include "base/config_reader.h"
#include "base/file_access.h"
#include "package/container.h"
#include "package/package_payload.h"

namespace {

const wchar_t kLocaleSection[] = L"LocaleSetup";
constexpr DWORD kIdChars = 8;
constexpr DWORD kCompChars = 8;
constexpr DWORD kTextKeyChars = 280;
constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
// A text item of three bytes or fewer is no text (a byte-order mark at most).
constexpr DWORD kTextItemMinBytes = 4;

struct TextItem {
    int FirstItem;           // item of variant 1 minus 1: item = FirstItem + n
    const wchar_t* CompKey;  // "Locale_Lzss%d" …
    int WorkFile;
};
// For variant 2 the first row gives item 525 + 2 = 527 and key "Locale_Lzss2".
const TextItem kTextItems[] = {
    {525, L"Locale_Lzss%d", kWorkLicence},
    {530, L"Locale_Read%d", kWorkReadMe},
    {540, L"Locale_Update%d", kWorkUpdateText},
};

// The bytes of item `id`; null when absent or empty.
const void* ItemBytes(HMODULE module, int id, DWORD* size) {
    *size = 0;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), kPackageResourceType);
    if (found == nullptr) return nullptr;
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data != nullptr) *size = SizeofResource(module, found);
    // Resource memory belongs to the module, so callers never free it. A non-null result implies a
    // size above 0.
    return *size > 0 ? data : nullptr;
}

// Writes `size` bytes to a new `path` (an old one is replaced). Returns true.
bool WriteBytes(const wchar_t* path, const void* data, DWORD size) {
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD systemError = 0;
    if (FileOpen(path, &file, GENERIC_WRITE, 0, CREATE_ALWAYS, false, kRetryStandard, &systemError) < 0) return false;
    const bool written = FileWrite(file, data, size, nullptr, &systemError) == 0;
    CloseHandle(file);
    // A partly written file must not stay behind under the temporary name.
    if (!written) DeleteFileW(path);  // failure ignored
    return written;
}

bool WithSuffix(wchar_t* out, const wchar_t* path, const wchar_t* suffix) {
    const int n = _snwprintf(out, kPathChars, L"%s%s", path, suffix);
    // _snwprintf returns a negative number when the text is cut, and exactly kPathChars when it
    // fits without its terminator; both count as too long. The emptied `out` tells callers there
    // is no path.
    if (n < 0 || n >= kPathChars) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

// `chars` must not exceed kTextKeyChars, the size of `value`.
bool KeyIsOn(const wchar_t* config, const wchar_t* pattern, int n, DWORD chars) {
    wchar_t value[kTextKeyChars];
    ConfigReadIndexed(config, kLocaleSection, pattern, n, value, chars);
    return ConfigIsOn(value);
}

// The variant's catalogue over the one at `catalogPath`.
void ApplyCatalogue(HMODULE module, const wchar_t* config, int n, const wchar_t* catalogPath) {
    wchar_t stored[kPathChars];
    wchar_t expanded[kPathChars];
    DWORD size = 0;
    const void* data = ItemBytes(module, kLocaleFirstVariant - 1 + n, &size);
    if (data == nullptr || catalogPath[0] == L'\0' || !WithSuffix(stored, catalogPath, L".tmp")) return;
    if (!WriteBytes(stored, data, size)) return;
    if (!KeyIsOn(config, L"Locale_Comp%d", n, kCompChars)) {
        if (!MoveFileExW(stored, catalogPath, kMoveFlags)) DeleteFileW(stored);  // the default catalogue stays
        return;
    }
    // Expansion goes to a second file, catalogPath plus ".tmp.tmp", so the default catalogue stays
    // untouched until the final move. WithSuffix runs first and sets `expanded` on every path,
    // which the cleanup below relies on.
    if (WithSuffix(expanded, stored, L".tmp") && ContainerExpand(stored, expanded, true) == kExpandOk &&
        MoveFileExW(expanded, catalogPath, kMoveFlags)) {
        DeleteFileW(stored);  // failure ignored
        return;
    }
    DeleteFileW(stored);    // failure ignored
    if (expanded[0] != L'\0') DeleteFileW(expanded);  // failure ignored
}

// One text item of the variant over its work file.
void ApplyText(HMODULE module, const wchar_t* config, int n, bool compressedAllowed, const TextItem& text,
               wchar_t* workPath) {
    wchar_t stored[kPathChars];
    DWORD size = 0;
    const void* data = ItemBytes(module, text.FirstItem + n, &size);
    if (data == nullptr || size < kTextItemMinBytes || workPath[0] == L'\0') return;
    if (!WithSuffix(stored, workPath, L".tmp") || !WriteBytes(stored, data, size)) return;
    // The default text goes only once the variant's bytes are on disk. From here on a failure
    // leaves no text at all, hence the emptied work path.
    DeleteFileW(workPath);  // absent is fine
    if (!compressedAllowed || !KeyIsOn(config, text.CompKey, n, kTextKeyChars)) {
        if (!MoveFileExW(stored, workPath, kMoveFlags)) {
            DeleteFileW(stored);  // failure ignored
            // This clears the entry in state->WorkFiles itself, since workPath points into it.
            workPath[0] = L'\0';
        }
        return;
    }
    const bool expanded = ContainerExpand(stored, workPath, true) == kExpandOk;
    // The stored form goes as well: nothing reads it again.
    DeleteFileW(stored);  // failure ignored
    if (!expanded) {
        DeleteFileW(workPath);  // failure ignored
        workPath[0] = L'\0';
    }
}

}  // namespace

int LocaleChooseVariant(const wchar_t* config, int32_t uiLanguage, bool* matched) {
    wchar_t id[kIdChars];
    wchar_t first = L'\0';
    *matched = false;
    for (int n = 1; n <= kLocaleVariants; ++n) {
        ConfigReadIndexed(config, kLocaleSection, "Locale_Id%d", n, id, kIdChars);
        // Kept apart because the next read overwrites `id`.
        if (n == 1) first = id[0];
        // Only the first character counts: language 3 matches an Id beginning with "3". Language 0
        // matches nothing.
        if (uiLanguage != 0 && id[0] != L'\0' && id[0] == static_cast<wchar_t>(L'0' + uiLanguage)) {
            *matched = true;
            return n;
        }
    }
    // Without a match variant 1 is used, provided its Id is not empty; Ids of later variants do
    // not count here.
    return first != L'\0' ? 1 : 0;
}

int32_t LocaleApplyResources(InstallerState* state) {
    bool matched = false;
    const int n = LocaleChooseVariant(state->ConfigPath, state->UiLanguage, &matched);
    if (n == 0) return 0;
    // Set before the child returns, so both processes record the same number: variant 2 gives 522.
    state->LocaleVariant = kLocaleFirstVariant - 1 + n;
    if (state->Relaunch == RelaunchState::Child) return 0;
    ApplyCatalogue(state->Instance, state->ConfigPath, n, state->MessageCatalogPath);
    for (const TextItem& text : kTextItems) {
        ApplyText(state->Instance, state->ConfigPath, n, matched, text, state->WorkFiles[text.WorkFile]);
    }
    return 0;
}
