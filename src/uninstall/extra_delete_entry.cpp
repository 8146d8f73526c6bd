/*
 * Takes an extra delete entry apart in two steps: the parser finds the object text after the "#",
 * and the second function sorts that text into a kind of deletion. The parser copies nothing, so
 * its pointers last only as long as the entry's text.
 */
#include "uninstall/extra_delete_entry.h"

#include <cstring>
#include <cwchar>

namespace {

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
    return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

}  // namespace

bool ExtraDeleteParse(const wchar_t* entry, ExtraDeleteEntry* parsed) {
    std::memset(parsed, 0, sizeof(*parsed));
    const size_t length = std::wcslen(entry);
    if (length < 3) return false;
    parsed->PathIsFile = entry[0] == L'2';
    parsed->BaseCode = entry[2];
    parsed->PathIsFolder = length > 3 && entry[3] == L'2';
    // No relative path: Relative points at the terminator, and the memset leaves RelativeChars 0
    // and Objects null.
    if (length <= 5) {
        parsed->Relative = entry + length;
        return true;
    }
    parsed->Relative = entry + 5;
    const wchar_t* hash = std::wcschr(parsed->Relative, L'#');
    // Relative itself runs on past the "#", so readers need this length: "logs#*.log" gives 4.
    parsed->RelativeChars = static_cast<int>(hash != nullptr ? hash - parsed->Relative : std::wcslen(parsed->Relative));
    parsed->Objects = hash != nullptr ? hash + 1 : nullptr;
    return true;
}

ExtraObjects ExtraDeleteObjects(const wchar_t* objects, wchar_t* storage, int chars, const wchar_t** extensions,
                                int capacity) {
    int used = 0;
    int listed = 0;
    if (objects == nullptr || objects[0] == L'\0' || capacity < 1) return ExtraObjects::None;
    if (StartsWith(objects, L"$*.*$")) return ExtraObjects::Everything;
    if (StartsWith(objects, L"*.*")) return ExtraObjects::AllFiles;
    const wchar_t* at = objects;
    for (;;) {
        const wchar_t* comma = std::wcschr(at, L',');
        const int partChars = static_cast<int>(comma != nullptr ? comma - at : std::wcslen(at));
        if (partChars > 2) {
            const int extensionChars = partChars - 2;
            // One slot stays free for the closing null, so capacity 4 takes three extensions.
            // After None the array may be partly filled and lack that null.
            if (used + extensionChars + 1 > chars || listed + 1 >= capacity) return ExtraObjects::None;
            std::wmemcpy(storage + used, at + 2, static_cast<size_t>(extensionChars));
            storage[used + extensionChars] = L'\0';
            extensions[listed++] = storage + used;
            // "*.log,*.tmp" stores "log" at 0 and "tmp" at 4.
            used += extensionChars + 1;
        }
        if (comma == nullptr) break;
        at = comma + 1;
    }
    extensions[listed] = nullptr;
    // A list of nothing but short parts names no extension: only files
    // without one go, as with any list.
    return ExtraObjects::Extensions;
}
