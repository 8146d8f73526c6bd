// Adjusting the expanded package before the copy stage: the files of the
// chosen locale set replace those of the default locale (ApplyLocaleMoves),
// the files of the other bitness's set replace package files or are renamed
// inside their set (ApplyBitnessFileSet), and an extension DLL is taken from
// the file set (TakeAlternateSetFile). The tables are read from Setup.ini;
// a path of a table that could climb out of its folder is passed over, and
// a missing file or a failed move leaves that entry's files as they were.
#pragma once

#include <cstdint>

// Names of the two set folders at the top of the expanded package.
inline constexpr wchar_t kFileSet64Name[] = L"File3264Setup64";
inline constexpr wchar_t kFileSet32Name[] = L"File3264Setup32";

enum class FileSetForm {
    Replace,   // the set's CHANGE file replaces the package's TARGET file
    Rename,    // the set's CHANGE file is renamed to ORIGINAL inside the set
};

// The entries of `section` ([Locale-Move02] … [Locale-Move05]) of `config`
// paired by MoveKey (exact) with those of [Locale-Move01]: each chosen file
// is copied over the default file of the same key in `expandFolder` and then
// deleted.
void ApplyLocaleMoves(const wchar_t* config, const wchar_t* expandFolder, const wchar_t* section);

// The REGISTCOUNT entries of [Vantor-3264] in the form given, for the set
// folder `expandFolder`\`setName`. Returns 0.
int32_t ApplyBitnessFileSet(const wchar_t* config, const wchar_t* expandFolder, FileSetForm form,
                            const wchar_t* setName, uint32_t count);

// The number of file-set entries, REGISTCOUNT (three digits).
uint32_t FileSetCount(const wchar_t* config);

// The number (from 1) of the first [Vantor-3264] entry whose TARGET equals
// `pathText` with ASCII letters compared small; 0 when none does.
uint32_t FileSetFindTarget(const wchar_t* config, const wchar_t* pathText);

// The [Vantor-3264] entry whose TARGET equals `pathText` (ASCII letters
// compared small; `pathText` is made small in place): that package file is
// copied to `folder`\`fileName`, whose path goes to `outPath` (280
// characters). Without such an entry `outPath` stays as it was. A copy that
// fails leaves no file at `outPath`, so that an older file of that name is
// never taken for the set's. Returns 0.
int32_t TakeAlternateSetFile(const wchar_t* config, const wchar_t* expandFolder, const wchar_t* fileName,
                             wchar_t* outPath, wchar_t* pathText, const wchar_t* folder);

// The locale moves of the chosen variant `variant` (LocaleVariant, 521 to
// 525; 0 none): 522, 523 and 524 take [Locale-Move02] to [Locale-Move04],
// any other variant except 521 [Locale-Move05]; 0 and 521 move nothing.
void ApplyLocaleVariantMoves(const wchar_t* config, const wchar_t* expandFolder, int32_t variant);

// Whether `relative` (ASCII case ignored) is the file of an entry of the
// variant's section that pairs with a default entry: ApplyLocaleVariantMoves
// moves it over the default file, so it is no file of its own afterwards.
bool LocaleVariantMovesFile(const wchar_t* config, int32_t variant, const wchar_t* relative);
