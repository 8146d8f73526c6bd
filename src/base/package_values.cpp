/*
 * Judges package texts by scanning their characters alone, without asking the file system. The
 * path checks are layered: the stricter ones refuse a few forms themselves, then hand the rest to
 * IsSafeRelativePath, which cuts the path at its separators and has ComponentIsSafe and
 * IsDeviceName judge each piece in place, by pointer and length. The texts passed without a length
 * must be non-null and zero-ended.
 */
#include "base/package_values.h"

namespace {

constexpr size_t kGuidChars = 38;
// Positions of the dashes and the braces in "{8-4-4-4-12}".
constexpr size_t kGuidDashes[] = {9, 14, 19, 24};

bool IsHexDigit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

wchar_t UpperAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - (L'a' - L'A')) : c; }

// Whether the `length` characters at `text` are `word` (upper-case ASCII).
bool SameWord(const wchar_t* text, size_t length, const char* word) {
    size_t i = 0;
    for (; i < length && word[i] != '\0'; ++i) {
        if (UpperAscii(text[i]) != static_cast<wchar_t>(word[i])) return false;
    }
    // Both must end together, so neither "CO" nor "CONX" matches "CON".
    return i == length && word[i] == '\0';
}

// Whether the component of `length` characters at `name` is safe.
bool ComponentIsSafe(const wchar_t* name, size_t length) {
    static const wchar_t kRefused[] = L":<>\"|?*";
    bool onlyDots = true;
    if (length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        const wchar_t c = name[i];
        if (c < 0x20 || c == 0x7F || IsSeparator(c)) return false;
        for (const wchar_t* refused = kRefused; *refused != L'\0'; ++refused) {
            if (c == *refused) return false;
        }
        if (c != L'.' && c != L' ') onlyDots = false;
    }
    return !onlyDots && !IsDeviceName(name, length);
}

}  // namespace

bool IsProductGuid(const wchar_t* text) {
    size_t dash = 0;
    for (size_t i = 0; i < kGuidChars; ++i) {
        const wchar_t c = text[i];
        // Stops at the end of a short text, so the read at index 38 after the loop stays within
        // the text or on its terminator.
        if (c == L'\0') return false;
        if (i == 0) {
            if (c != L'{') return false;
        } else if (i == kGuidChars - 1) {
            if (c != L'}') return false;
        } else if (dash < sizeof(kGuidDashes) / sizeof(kGuidDashes[0]) && i == kGuidDashes[dash]) {
            if (c != L'-') return false;
            ++dash;
        } else if (!IsHexDigit(c)) {
            return false;
        }
    }
    return text[kGuidChars] == L'\0';
}

bool IsDeviceName(const wchar_t* name, size_t length) {
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    // The stem ends at the first dot, not the last: "nul .tar.gz" gives "nul", length 3.
    size_t stem = 0;
    while (stem < length && name[stem] != L'.') ++stem;
    while (stem > 0 && name[stem - 1] == L' ') --stem;
    for (const char* device : kDevices) {
        if (SameWord(name, stem, device)) return true;
    }
    // The length test comes first, so name[3] is within the name; "COM10" has a stem of 5 and is
    // no match.
    if (stem == 4 && name[3] >= L'1' && name[3] <= L'9') {
        return SameWord(name, 3, "COM") || SameWord(name, 3, "LPT");
    }
    return false;
}

bool IsSinglePathName(const wchar_t* name) {
    size_t length = 0;
    while (name[length] != L'\0') ++length;
    return ComponentIsSafe(name, length);
}

bool IsSafeRelativePath(const wchar_t* path) {
    size_t start = 0;
    // Must come before the loop, where an empty component is refused.
    if (path[0] == L'\0') return true;
    for (size_t at = 0;; ++at) {
        if (path[at] != L'\0' && !IsSeparator(path[at])) continue;
        // One separator may end the path: "folder\" names the folder.
        const bool trailing = path[at] != L'\0' && path[at + 1] == L'\0' && at > 0;
        // For "a\b\" this checks "a" at index 1 and "b" at index 3, then returns before the empty
        // rest. A leading or doubled separator gives length 0 here and fails.
        if (!ComponentIsSafe(path + start, at - start)) return false;
        if (path[at] == L'\0' || trailing) return true;
        start = at + 1;
    }
}

bool IsSafeFileEntryName(const wchar_t* name) {
    size_t length = 0;
    while (name[length] != L'\0') ++length;
    return length > 0 && !IsSeparator(name[length - 1]) && IsSafeRelativePath(name);
}

bool IsSafeBackslashPath(const wchar_t* path) {
    for (const wchar_t* at = path; *at != L'\0'; ++at) {
        if (*at == L'/') return false;
    }
    return IsSafeFileEntryName(path);
}

bool IsDrivePathBelowRoot(const wchar_t* path) {
    const wchar_t letter = path[0];
    const bool isLetter = (letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z');
    // The tests run left to right and stop at the terminator of a short text. "C:\" alone needs
    // the path[3] test, since its empty rest would pass as a relative path.
    return isLetter && path[1] == L':' && path[2] == L'\\' && path[3] != L'\0' && IsSafeRelativePath(path + 3);
}
