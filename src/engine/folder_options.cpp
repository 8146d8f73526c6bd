/*
 * Works out where package files bound for folders outside the install folder go, and tracks the
 * folders made for them. BuildFolderOptionTable turns the configuration's entries into a table and
 * ties each one to a file record by index. FolderOptionDestination then answers from that table,
 * creates a missing folder, and counts the new levels both in the entry and in the configuration.
 * The two tracks serve different ends: FolderOptionUndoFolders uses the counts in memory, so it
 * must run before the table is released, while RemoveSentFileFolders needs just the configuration.
 */
#include "engine/folder_options.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/config_reader.h"
#include "base/folder_ops.h"
#include "checks/special_folders.h"

namespace {

// The special-folder code of an InstFolderBase%02d value ("0" is handled by the caller).
wchar_t FolderCodeOf(wchar_t base) {
    if (base == L'\0') return kFolderCodeSystemDrive;
    if (base >= L'1' && base <= L'6') return base;
    if (base == L'7') return kFolderCodeAppData;
    if (base == L'8') return kFolderCodeCommonAppData;
    // Whatever is left lands here, "9" and unexpected characters included.
    return kFolderCodeCommonDesktop;
}

// Keeps `folder` as the next folder made (false when the key cannot be written).
void RecordFolderMade(FolderOptionTable* table, const wchar_t* folder) {
    wchar_t key[32];
    wchar_t count[16];
    // The limit of 999 keeps the count within the kFolderMadeCountDigits digits that
    // RemoveSentFileFolders reads back.
    if (table->ConfigPath == nullptr || table->FoldersRecorded >= 999) return;
    ++table->FoldersRecorded;
    ConfigIndexedKey(kFolderMadeKey, table->FoldersRecorded, key, 32);
    _snwprintf(count, 16, L"%03d", static_cast<int>(table->FoldersRecorded));
    count[15] = L'\0';
    // The folder is written before the count that covers it, and the count is renewed for each
    // folder, so a run that ends midway still leaves a usable list.
    WritePrivateProfileStringW(VANTOR_SECTION_COPY_OPT, key, folder, table->ConfigPath);       // best effort
    WritePrivateProfileStringW(VANTOR_SECTION_COPY_OPT, kFolderMadeCountKey, count, table->ConfigPath);  // best effort
}

const wchar_t* LastPart(const wchar_t* path) {
    const wchar_t* slash = std::wcsrchr(path, L'\\');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

void FolderMadeRecordClear(const wchar_t* configPath) {
    // A null value deletes the key. Numbered folder keys may stay behind, but they are read only
    // up to the count.
    WritePrivateProfileStringW(VANTOR_SECTION_COPY_OPT, kFolderMadeCountKey, nullptr, configPath);  // best effort
}

int32_t BuildFolderOptionTable(FolderOptionTable* table, const wchar_t* configPath, FileListRecord* list,
                               uint32_t count, int32_t entryCount) {
    wchar_t base[kPathChars];
    wchar_t next[kPathChars];
    wchar_t name[kPathChars];
    wchar_t special[kPathChars];
    char nameAnsi[kRecordPathBytes * 2];
    table->Count = 0;
    table->ConfigPath = configPath;
    table->FoldersRecorded = 0;
    if (entryCount > kFolderOptionCapacity) entryCount = kFolderOptionCapacity;
    table->Entries = static_cast<FolderOptionEntry*>(
        VirtualAlloc(nullptr, sizeof(FolderOptionEntry) * kFolderOptionCapacity, MEM_COMMIT | MEM_RESERVE,
                     PAGE_READWRITE));
    if (table->Entries == nullptr) return -1;
    for (int32_t m = 1; m <= entryCount; ++m) {
        FolderOptionEntry* entry = &table->Entries[m - 1];
        std::memset(entry, 0, sizeof(*entry));
        // Zero would be a valid record index, so -1 marks "no record". An entry abandoned by a
        // `continue` below keeps it and redirects nothing, although Count already includes it.
        entry->RecordIndex = -1;
        table->Count = m;
        ConfigReadIndexed(configPath, VANTOR_SECTION_COPY_OPT, "InstFolderBase%02d", m, base, kPathChars);
        ConfigReadIndexed(configPath, VANTOR_SECTION_COPY_OPT, "InstFolderNext%02d", m, next, kPathChars);
        ConfigReadIndexed(configPath, VANTOR_SECTION_COPY_OPT, "InstFolderName%02d", m, name, kPathChars);
        ConfigReadIndexed(configPath, VANTOR_SECTION_COPY_OPT, "InstFolderExtd%02d", m, entry->NewName,
                          kFolderOptionNameChars);
        if (base[0] == L'0') {
            lstrcpynW(entry->Folder, next, kPathChars);
        } else {
            if (SpecialFolderByCode(FolderCodeOf(base[0]), special, kPathChars) <= 0) continue;
            int n = next[0] != L'\0' ? _snwprintf(entry->Folder, kPathChars, L"%s\\%s", special, next)
                                     : _snwprintf(entry->Folder, kPathChars, L"%s", special);
            entry->Folder[kPathChars - 1] = L'\0';
            // _snwprintf gives a negative result when the text is cut, and exactly kPathChars when
            // no room was left for the terminator. Both are refused, so a shortened path never
            // becomes a destination.
            if (n <= 0 || n >= kPathChars) {
                entry->Folder[0] = L'\0';
                continue;
            }
        }
        // Stopping at length 3 keeps a root such as "C:\" intact, while "D:\Data\" becomes
        // "D:\Data". The later climbs to parent folders cut at the last backslash, so a trailing
        // one would cost them a level.
        size_t length = std::wcslen(entry->Folder);
        while (length > 3 && entry->Folder[length - 1] == L'\\') entry->Folder[--length] = L'\0';
        // Only the last part names the copy: "sub\tool.exe" gives "tool.exe". The record search
        // below compares the whole relative path.
        lstrcpynW(entry->FileName, LastPart(name), kFolderOptionNameChars);
        if (WideCharToMultiByte(CP_ACP, 0, name, -1, nameAnsi, sizeof(nameAnsi), nullptr, nullptr) <= 0) continue;
        // Record 0 is the header of the listed folder itself, so the search starts at 1.
        for (uint32_t i = 1; i < count; ++i) {
            FileListRecord* record = &list[i];
            if (record->Type != kRecordTypeFile || std::strcmp(RecordRelativePath(record), nameAnsi) != 0) continue;
            // A record goes to the first entry that names it.
            if (record->OptionMark == kRecordOptionMoved || record->OptionMark == kRecordOptionDownloaded) break;
            entry->RecordIndex = static_cast<int32_t>(i);
            record->OptionMark =
                std::strncmp(nameAnsi, "netinstabz+", 11) == 0 ? kRecordOptionDownloaded : kRecordOptionMoved;
            break;
        }
    }
    return 0;
}

bool FolderOptionDestination(FolderOptionTable* table, uint32_t recordIndex, wchar_t* destination, int chars) {
    if (table->Entries == nullptr) return false;
    for (int32_t m = 0; m < table->Count; ++m) {
        FolderOptionEntry* entry = &table->Entries[m];
        if (entry->RecordIndex != static_cast<int32_t>(recordIndex) || entry->Folder[0] == L'\0') continue;
        const wchar_t* name = entry->NewName[0] != L'\0' ? entry->NewName : entry->FileName;
        int n = _snwprintf(destination, static_cast<size_t>(chars), L"%s\\%s", entry->Folder, name);
        destination[chars - 1] = L'\0';
        // An overlong path is refused before any folder is created.
        if (n <= 0 || n >= chars) return false;
        if (GetFileAttributesW(entry->Folder) == INVALID_FILE_ATTRIBUTES) {
            DWORD systemError = 0;
            int created = 0;
            // A folder that cannot be made makes the copy fail, under its rule.
            CreateFolderTreeCounted(entry->Folder, true, nullptr, &created, &systemError);
            // Only the entry whose call created the levels counts them. A second entry with the
            // same folder finds it present and adds nothing.
            entry->FoldersCreated += created;
            wchar_t level[kPathChars];
            lstrcpynW(level, entry->Folder, kPathChars);
            // Climbs from the deepest level: with "D:\A\B\C" and two levels created, "D:\A\B\C"
            // and "D:\A\B" are recorded and "D:\A" is not.
            for (int made = 0; made < created; ++made) {
                RecordFolderMade(table, level);
                wchar_t* slash = std::wcsrchr(level, L'\\');
                if (slash == nullptr) break;
                *slash = L'\0';
            }
        }
        return true;
    }
    return false;
}

void FolderOptionUndoFolders(FolderOptionTable* table) {
    if (table->Entries == nullptr) return;
    for (int32_t m = table->Count - 1; m >= 0; --m) {
        FolderOptionEntry* entry = &table->Entries[m];
        wchar_t folder[kPathChars];
        lstrcpynW(folder, entry->Folder, kPathChars);
        for (int32_t level = 0; level < entry->FoldersCreated; ++level) {
            // A level that stays keeps its parent from being empty, so climbing further would be
            // pointless.
            if (!RemoveDirectoryW(folder)) break;   // not empty: something else is in it
            wchar_t* slash = std::wcsrchr(folder, L'\\');
            if (slash == nullptr) break;
            *slash = L'\0';
        }
        // With the count at zero, a repeated undo removes nothing.
        entry->FoldersCreated = 0;
    }
}

void RemoveSentFileFolders(const wchar_t* configPath) {
    wchar_t text[kPathChars];
    ConfigReadText(configPath, VANTOR_SECTION_COPY_OPT, kFolderMadeCountKey, text, kPathChars);
    const uint32_t count = ParseLeadingNumber(text, kFolderMadeCountDigits, nullptr);
    if (count == 0) return;
    wchar_t (*folders)[kPathChars] = static_cast<wchar_t (*)[kPathChars]>(
        VirtualAlloc(nullptr, sizeof(wchar_t) * kPathChars * count, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (folders == nullptr) return;
    for (uint32_t n = 0; n < count; ++n) {
        ConfigReadIndexed(configPath, VANTOR_SECTION_COPY_OPT, kFolderMadeKey, static_cast<int>(n + 1), folders[n],
                          kPathChars);
    }
    // Deepest first: a folder's path is longer than its parent's.
    for (;;) {
        // Each pass picks the longest path left, so "D:\A\B" goes before "D:\A". Emptied entries
        // have length 0 and are never picked; once all are empty, `at` remains `count` and the
        // loop ends.
        size_t longest = 0;
        uint32_t at = count;
        for (uint32_t n = 0; n < count; ++n) {
            const size_t length = std::wcslen(folders[n]);
            if (length > longest) {
                longest = length;
                at = n;
            }
        }
        if (at == count) break;
        const wchar_t* folder = folders[at];
        // Accepts only a drive-letter path with something after the root, so relative names,
        // network paths and "C:\" are passed over. The checks run left to right and stop at a
        // short string's terminator.
        const bool whole = folder[0] != L'\0' && folder[1] == L':' && folder[2] == L'\\' && folder[3] != L'\0';
        if (whole) RemoveDirectoryW(folder);   // only an empty one goes
        // Emptied even when the folder was skipped or could not be removed; otherwise the same
        // entry would be picked forever.
        folders[at][0] = L'\0';
    }
    VirtualFree(folders, 0, MEM_RELEASE);
}

void FolderOptionTableRelease(FolderOptionTable* table) {
    if (table->Entries != nullptr) VirtualFree(table->Entries, 0, MEM_RELEASE);
    // A null Entries makes the lookup return false and lets undo or a second release do nothing.
    table->Entries = nullptr;
    table->Count = 0;
}
