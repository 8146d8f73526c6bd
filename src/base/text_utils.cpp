#include "base/text_utils.h"

#include <cstdio>
#include <cwchar>

namespace {

// Folds a-z only: the comparisons must give the same answer on every system
// locale, because they match names written into packages and records.
template <typename Char>
Char FoldAsciiUpper(Char c) {
    if (c >= 'a' && c <= 'z') return static_cast<Char>(c - ('a' - 'A'));
    return c;
}

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

bool IsTrailByte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Folds at most kTextCompareMaxChars characters of `text` into `folded`
// (kTextCompareMaxChars + 1 characters) and ends it with a zero.
void FoldWide(const wchar_t* text, wchar_t* folded) {
    int i = 0;
    while (i < kTextCompareMaxChars && text[i] != L'\0') {
        folded[i] = FoldAsciiUpper(text[i]);
        ++i;
    }
    folded[i] = L'\0';
}

// The single-byte form: a double-byte character is copied as a pair, so the
// byte after a lead byte is never taken for a letter. A pair whose trail byte
// would lie beyond the limit is not a pair within the compared text.
void FoldSingleByte(const char* text, unsigned char* folded) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    int i = 0;
    while (i < kTextCompareMaxChars && in[i] != 0) {
        if (IsLeadByte(in[i]) && i + 1 < kTextCompareMaxChars && IsTrailByte(in[i + 1])) {
            folded[i] = in[i];
            folded[i + 1] = in[i + 1];
            i += 2;
            continue;
        }
        folded[i] = FoldAsciiUpper(in[i]);
        ++i;
    }
    folded[i] = 0;
}

// Compares two zero-ended folded texts over `count` positions.
template <typename Char>
int32_t CompareFolded(const Char* first, const Char* second, int count) {
    for (int i = 0; i < count; ++i) {
        if (first[i] != second[i]) return first[i] < second[i] ? -1 : 1;
        if (first[i] == 0) break;
    }
    return 0;
}

}  // namespace

int32_t TextCompareFoldCase(const wchar_t* first, const wchar_t* second, int count) {
    wchar_t foldedFirst[kTextCompareMaxChars + 1];
    wchar_t foldedSecond[kTextCompareMaxChars + 1];
    if (count < 1) return 0;
    if (count > kTextCompareMaxChars + 1) count = kTextCompareMaxChars + 1;
    FoldWide(first, foldedFirst);
    FoldWide(second, foldedSecond);
    return CompareFolded(foldedFirst, foldedSecond, count);
}

int32_t TextCompareFoldCaseA(const char* first, const char* second, int count) {
    unsigned char foldedFirst[kTextCompareMaxChars + 1];
    unsigned char foldedSecond[kTextCompareMaxChars + 1];
    if (count < 1) return 0;
    if (count > kTextCompareMaxChars + 1) count = kTextCompareMaxChars + 1;
    FoldSingleByte(first, foldedFirst);
    FoldSingleByte(second, foldedSecond);
    return CompareFolded(foldedFirst, foldedSecond, count);
}

const wchar_t* FileNameOfPath(const wchar_t* path) {
    const wchar_t* name = nullptr;
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/') name = p + 1;
    }
    // Without a separator the path names no file of a folder: nothing.
    if (name == nullptr) return L"";
    return name;
}

bool PathJoin(wchar_t* out, size_t chars, const wchar_t* folder, const wchar_t* name) {
    const size_t folderChars = std::wcslen(folder);
    const bool needsSlash = folderChars > 0 && folder[folderChars - 1] != L'\\';
    const int written = _snwprintf(out, chars, L"%ls%ls%ls", folder, needsSlash ? L"\\" : L"", name);
    if (written < 0 || static_cast<size_t>(written) >= chars) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

bool TextConcat(wchar_t* out, size_t chars, const wchar_t* first, const wchar_t* second) {
    const int written = _snwprintf(out, chars, L"%ls%ls", first, second);
    if (written < 0 || static_cast<size_t>(written) >= chars) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

int32_t IsValidFolderPath(const wchar_t* path) {
    for (int i = 0; path[i] != L'\0'; ++i) {
        switch (path[i]) {
            case L'*':
            case L'?':
            case L'"':
            case L'<':
            case L'>':
            case L'|':
            case L'/':
                return kFolderPathInvalid;
            case L'\\':
                if (path[i + 1] == L'\\') return kFolderPathInvalid;
                break;
            case L':':
                if (i != 1) return kFolderPathInvalid;
                if (path[i + 1] != L'\\' && path[i + 1] != L'\0') return kFolderPathInvalid;
                break;
            default:
                break;
        }
    }
    return kFolderPathValid;
}
