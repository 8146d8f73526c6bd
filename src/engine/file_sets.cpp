/*
 * Rearranges files of the expanded package from numbered tables in the configuration file. Both
 * locale entry points turn a variant number into a section name; one then pairs that section with
 * the default section by key and moves files, the other only reports whether a given file would be
 * moved. The bitness functions share one table of TARGET, CHANGE and ORIGINAL entries. Nothing is
 * cached in memory: tables are read again on each call, and the results live on disk. Order
 * therefore matters, since TakeAlternateSetFile copies whatever lies at the TARGET path at that
 * moment, which after a successful Replace is the set's file.
 */
#include "engine/file_sets.h"

#include <windows.h>

#include <cwchar>

#include "base/config_reader.h"
#include "base/installer_state.h"
#include "base/package_values.h"
#include "checks/locale_resources.h"

namespace {

const wchar_t kLocaleDefaultSection[] = L"Locale-Move01";
constexpr DWORD kMoveKeyChars = 64;
constexpr DWORD kMoveFileChars = 256;
constexpr DWORD kCountChars = 8;
constexpr int kSectionChars = 16;
constexpr int kCountDigits = 3;
// Replacing is needed because the package file usually exists at the target; the copy flag lets a
// move across volumes succeed, and write-through holds the return until the move has reached the
// disk.
constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;

// Reading at most three digits bounds the loops over a table at 999 entries, which matches the
// three-digit key names built with %03d.
uint32_t ReadCount(const wchar_t* config, const wchar_t* section, const wchar_t* key) {
    wchar_t text[kCountChars];
    ConfigReadText(config, section, key, text, kCountChars);
    return ParseLeadingNumber(text, kCountDigits, nullptr);
}

// `folder`\`relative` into `path`, false when the relative path is empty,
// could leave the folder, or the whole does not fit.
bool JoinInside(wchar_t* path, const wchar_t* folder, const wchar_t* relative) {
    if (relative[0] == L'\0' || !IsSafeRelativePath(relative)) return false;
    // _snwprintf returns a negative value when the text is cut, and exactly kPathChars when it
    // fits without its terminator. Both are refused, so the longest accepted path has kPathChars -
    // 1 characters.
    const int n = _snwprintf(path, kPathChars, L"%s\\%s", folder, relative);
    if (n < 0 || n >= kPathChars) {
        path[0] = L'\0';
        return false;
    }
    return true;
}

void MakeAsciiSmall(wchar_t* text) {
    for (; *text != L'\0'; ++text) {
        if (*text >= L'A' && *text <= L'Z') *text = static_cast<wchar_t>(*text - L'A' + L'a');
    }
}

}  // namespace

void ApplyLocaleMoves(const wchar_t* config, const wchar_t* expandFolder, const wchar_t* section) {
    wchar_t key[kMoveKeyChars];
    wchar_t file[kMoveFileChars];
    wchar_t defaultKey[kMoveKeyChars];
    wchar_t defaultFile[kMoveFileChars];
    wchar_t source[kPathChars];
    wchar_t target[kPathChars];
    const uint32_t chosen = ReadCount(config, section, L"MoveFileCount");
    const uint32_t defaults = ReadCount(config, kLocaleDefaultSection, L"MoveFileCount");
    for (uint32_t i = 1; i <= chosen; ++i) {
        ConfigReadIndexed(config, section, "MoveKey%03d", static_cast<int>(i), key, kMoveKeyChars);
        ConfigReadIndexed(config, section, "MoveFile%03d", static_cast<int>(i), file, kMoveFileChars);
        // An entry without a key can't be paired, and one whose path is refused is passed over
        // before any file is touched.
        if (key[0] == L'\0' || !JoinInside(source, expandFolder, file)) continue;
        for (uint32_t j = 1; j <= defaults; ++j) {
            ConfigReadIndexed(config, kLocaleDefaultSection, "MoveKey%03d", static_cast<int>(j), defaultKey,
                              kMoveKeyChars);
            ConfigReadIndexed(config, kLocaleDefaultSection, "MoveFile%03d", static_cast<int>(j), defaultFile,
                              kMoveFileChars);
            // Pairing goes by key, not by position: chosen entry 2 with key K replaces the file of
            // default entry 5 if that one also has key K. Case counts here.
            if (defaultKey[0] == L'\0' || std::wcscmp(key, defaultKey) != 0) continue;
            if (!JoinInside(target, expandFolder, defaultFile)) continue;
            CopyFileW(source, target, FALSE);  // failure ignored: the default file stays
            DeleteFileW(source);               // failure ignored
            // The source is gone after the first usable pair, so a further default entry with the
            // same key gets nothing. A matching entry whose path was refused does not end the
            // search.
            break;
        }
    }
}

uint32_t FileSetCount(const wchar_t* config) { return ReadCount(config, L"Vantor-3264", L"REGISTCOUNT"); }

int32_t ApplyBitnessFileSet(const wchar_t* config, const wchar_t* expandFolder, FileSetForm form,
                            const wchar_t* setName, uint32_t count) {
    wchar_t setFolder[kPathChars];
    wchar_t target[kPathChars];
    wchar_t change[kPathChars];
    wchar_t original[kPathChars];
    wchar_t from[kPathChars];
    wchar_t to[kPathChars];
    if (!JoinInside(setFolder, expandFolder, setName)) return 0;
    for (uint32_t i = 1; i <= count; ++i) {
        ConfigReadIndexed(config, L"Vantor-3264", "TARGET%03d", static_cast<int>(i), target, kPathChars);
        ConfigReadIndexed(config, L"Vantor-3264", "CHANGE%03d", static_cast<int>(i), change, kPathChars);
        ConfigReadIndexed(config, L"Vantor-3264", "ORIGINAL%03d", static_cast<int>(i), original, kPathChars);
        if (!JoinInside(from, setFolder, change)) continue;
        // With CHANGE a.dll, TARGET bin\b.dll and ORIGINAL c.dll, Replace moves a.dll from the set
        // folder to bin\b.dll of the package, while Rename makes it c.dll within the set folder.
        const bool placed = form == FileSetForm::Replace ? JoinInside(to, expandFolder, target)
                                                         : JoinInside(to, setFolder, original);
        if (!placed) continue;
        MoveFileExW(from, to, kMoveFlags);  // failure ignored: the package file stays
    }
    return 0;
}

uint32_t FileSetFindTarget(const wchar_t* config, const wchar_t* pathText) {
    wchar_t wanted[kPathChars];
    wchar_t target[kPathChars];
    // Folding works on a copy, so the caller's text stays unchanged; text beyond the buffer is
    // cut.
    lstrcpynW(wanted, pathText, kPathChars);
    MakeAsciiSmall(wanted);
    const uint32_t count = FileSetCount(config);
    for (uint32_t i = 1; i <= count; ++i) {
        ConfigReadIndexed(config, L"Vantor-3264", "TARGET%03d", static_cast<int>(i), target, kPathChars);
        // Without this test an empty path would match an entry that has no TARGET.
        if (target[0] == L'\0') continue;
        MakeAsciiSmall(target);
        if (std::wcscmp(target, wanted) == 0) return i;
    }
    return 0;
}

int32_t TakeAlternateSetFile(const wchar_t* config, const wchar_t* expandFolder, const wchar_t* fileName,
                             wchar_t* outPath, wchar_t* pathText, const wchar_t* folder) {
    wchar_t target[kPathChars];
    wchar_t source[kPathChars];
    wchar_t destination[kPathChars];
    MakeAsciiSmall(pathText);
    const uint32_t entry = FileSetFindTarget(config, pathText);
    if (entry == 0) return 0;
    ConfigReadIndexed(config, L"Vantor-3264", "TARGET%03d", static_cast<int>(entry), target, kPathChars);
    // Both paths are built before outPath is written, so a refused path leaves the caller's value
    // alone.
    if (!JoinInside(source, expandFolder, target) || !JoinInside(destination, folder, fileName)) return 0;
    lstrcpynW(outPath, destination, kPathChars);
    // An existing destination is overwritten, but CopyFileW fails if it is read-only or hidden.
    // The attributes are reset before the delete because DeleteFileW refuses a read-only file.
    if (!CopyFileW(source, destination, FALSE)) {
        // The caller finds no file there rather than one of an earlier step.
        SetFileAttributesW(destination, FILE_ATTRIBUTE_NORMAL);  // absent is fine
        DeleteFileW(destination);                                // absent is fine
    }
    return 0;
}

namespace {

// The section of the chosen variant's moves into `section` (16 characters);
// false for no variant and for the default one.
bool LocaleVariantSection(int32_t variant, wchar_t* section) {
    if (variant == 0 || variant == kLocaleFirstVariant) return false;
    // Variant 523 gives 523 - 521 + 1 = 3, hence Locale-Move03. Numbers outside 522 to 524,
    // including unknown ones, fall to 5.
    const int32_t n = variant >= kLocaleFirstVariant + 1 && variant <= kLocaleFirstVariant + 3
                          ? variant - kLocaleFirstVariant + 1
                          : 5;
    _snwprintf(section, kSectionChars, L"Locale-Move%02d", static_cast<int>(n));
    section[kSectionChars - 1] = L'\0';
    return true;
}

}  // namespace

void ApplyLocaleVariantMoves(const wchar_t* config, const wchar_t* expandFolder, int32_t variant) {
    wchar_t section[kSectionChars];
    if (LocaleVariantSection(variant, section)) ApplyLocaleMoves(config, expandFolder, section);
}

// Reads only the tables and no files, so the answer is the same before and after the moves. Its
// pairing by key has to stay in step with ApplyLocaleMoves.
bool LocaleVariantMovesFile(const wchar_t* config, int32_t variant, const wchar_t* relative) {
    wchar_t section[kSectionChars];
    wchar_t key[kMoveKeyChars];
    wchar_t file[kMoveFileChars];
    wchar_t defaultKey[kMoveKeyChars];
    wchar_t defaultFile[kMoveFileChars];
    if (!LocaleVariantSection(variant, section)) return false;
    const uint32_t chosen = ReadCount(config, section, L"MoveFileCount");
    const uint32_t defaults = ReadCount(config, kLocaleDefaultSection, L"MoveFileCount");
    for (uint32_t i = 1; i <= chosen; ++i) {
        ConfigReadIndexed(config, section, "MoveKey%03d", static_cast<int>(i), key, kMoveKeyChars);
        ConfigReadIndexed(config, section, "MoveFile%03d", static_cast<int>(i), file, kMoveFileChars);
        // The path is compared as text, so it must use the same separators as the table's entry.
        if (key[0] == L'\0' || _wcsicmp(file, relative) != 0) continue;
        for (uint32_t j = 1; j <= defaults; ++j) {
            ConfigReadIndexed(config, kLocaleDefaultSection, "MoveKey%03d", static_cast<int>(j), defaultKey,
                              kMoveKeyChars);
            ConfigReadIndexed(config, kLocaleDefaultSection, "MoveFile%03d", static_cast<int>(j), defaultFile,
                              kMoveFileChars);
            if (defaultFile[0] != L'\0' && std::wcscmp(key, defaultKey) == 0) return true;
        }
    }
    return false;
}
