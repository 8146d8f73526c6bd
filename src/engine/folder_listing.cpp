#include "engine/folder_listing.h"

#include <cstring>
#include <cwchar>

#include "base/file_access.h"
#include "engine/file_copy.h"
#include "base/folder_ops.h"
#include "base/install_log.h"
#include "base/installer_state.h"
#include "base/release.h"

namespace {

// Step number of the listing lines in the install log (phase 3).
constexpr int kLogStepListing = 3;

// Paths handed to the system stay below this many characters.
constexpr size_t kPathLimit = 260;
// Bytes of a record path field that may hold text (the rest is the terminator).
constexpr int kRecordPathTextBytes = static_cast<int>(kRecordPathMaxChars) + 1;

// One walk: the open list file and what every level needs.
struct ListWalk {
    HANDLE List;
    bool Keyed;
    size_t KeyOffset;              // set by the top level when Keyed
    const wchar_t* BackupFolder;   // null or empty: nothing excluded
    DWORD SystemError;
};

// Writes `text` into a record path field in the ANSI code page. False when
// its ANSI form does not fit the field.
bool StoreRecordPath(char* field, const wchar_t* text) {
    int written = WideCharToMultiByte(CP_ACP, 0, text, -1, field, kRecordPathTextBytes, nullptr, nullptr);
    if (written <= 0) {
        field[0] = '\0';
        return false;
    }
    return true;
}

// Appends `tail` to `buffer` of kPathChars characters holding `length`
// characters. False when the result would not stay below kPathLimit.
bool AppendText(wchar_t* buffer, size_t* length, const wchar_t* tail) {
    size_t tailLength = wcslen(tail);
    if (*length + tailLength >= kPathLimit) return false;
    std::memcpy(buffer + *length, tail, (tailLength + 1) * sizeof(wchar_t));
    *length += tailLength;
    return true;
}

wchar_t FoldAsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// Whether `folder` (ending with a backslash) lies in `backupFolder` (or is
// it), comparing ASCII letters without regard to case.
bool IsInBackupFolder(const wchar_t* folder, const wchar_t* backupFolder) {
    size_t length = wcslen(backupFolder);
    for (size_t i = 0; i < length; ++i) {
        if (FoldAsciiLower(folder[i]) != FoldAsciiLower(backupFolder[i])) return false;
    }
    return folder[length] == L'\\';
}

int32_t WriteRecord(ListWalk* walk, const FileListRecord* record) {
    DWORD error = 0;
    if (FileWrite(walk->List, record, static_cast<DWORD>(kFileListRecordSize), nullptr, &error) != kFileOk) {
        walk->SystemError = error;
        return kFileWriteFailed;
    }
    return 0;
}

// A fresh record of `type` as a listing writes it: unkeyed, listed, no
// component, ended by CR LF.
void RecordStart(FileListRecord* record, char type) {
    std::memset(record, 0, sizeof(*record));
    record->Type = type;
    record->Keyed = kRecordUnkeyed;
    record->State = kRecordStateListed;
    record->Component = kRecordComponentNo;
    record->LineEnd[0] = kRecordLineEnd0;
    record->LineEnd[1] = kRecordLineEnd1;
}

// Walks the folder `folder` (ending with a backslash): its header, then a
// record per file and each subfolder's listing where it is met. With
// `mirror` each file is also copied into that folder (unless the folder lies
// in the backup folder) and each subfolder is created below it. Returns 0 or
// the first failure.
int32_t WalkFolder(ListWalk* walk, const wchar_t* folder, const wchar_t* mirror, bool top) {
    int32_t result = 0;
    HANDLE search = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW entry;
    FileListRecord header;
    FileListRecord file;
    wchar_t pattern[kPathChars];
    wchar_t fullPath[kPathChars];
    wchar_t subMirror[kPathChars];
    size_t folderLength = wcslen(folder);
    size_t length = 0;
    bool excluded = false;
    DWORD error = 0;

    RecordStart(&header, kRecordTypeFolder);
    if (!StoreRecordPath(header.FullPath, folder)) {
        result = kFilePathBad;
        goto done;
    }
    if (top && walk->Keyed) walk->KeyOffset = std::strlen(header.FullPath);

    length = folderLength;
    if (length >= kPathChars) {
        result = kFilePathBad;
        goto done;
    }
    std::memcpy(pattern, folder, (length + 1) * sizeof(wchar_t));
    if (!AppendText(pattern, &length, L"*")) {
        result = kFilePathBad;
        goto done;
    }
    search = FindFirstFileW(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) goto done;   // a folder that cannot be opened lists nothing

    result = WriteRecord(walk, &header);
    if (result != 0) goto done;

    excluded = mirror != nullptr && walk->BackupFolder != nullptr && walk->BackupFolder[0] != L'\0' &&
               IsInBackupFolder(folder, walk->BackupFolder);

    do {
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
        length = folderLength;
        std::memcpy(fullPath, folder, (length + 1) * sizeof(wchar_t));
        if (!AppendText(fullPath, &length, entry.cFileName)) {
            result = kFilePathBad;
            goto done;
        }
        if (mirror != nullptr) {
            size_t mirrorLength = wcslen(mirror);
            if (mirrorLength >= kPathChars) {
                result = kFilePathBad;
                goto done;
            }
            std::memcpy(subMirror, mirror, (mirrorLength + 1) * sizeof(wchar_t));
            if (!AppendText(subMirror, &mirrorLength, L"\\") ||
                !AppendText(subMirror, &mirrorLength, entry.cFileName)) {
                result = kFilePathBad;
                goto done;
            }
        }

        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (mirror != nullptr) {
                result = CreateFolderTree(subMirror, kFolderCreateParents, &error);
                if (result == kFolderExists) result = 0;
                if (result != 0) {
                    walk->SystemError = error;
                    goto done;
                }
            }
            if (!AppendText(fullPath, &length, L"\\")) {
                result = kFilePathBad;
                goto done;
            }
            result = WalkFolder(walk, fullPath, mirror != nullptr ? subMirror : nullptr, false);
            if (result != 0) goto done;
            continue;
        }

        RecordStart(&file, kRecordTypeFile);
        if (!StoreRecordPath(file.FullPath, fullPath)) {
            result = kFilePathBad;
            goto done;
        }
        if (walk->Keyed) {
            size_t pathLength = std::strlen(file.FullPath);
            size_t offset = walk->KeyOffset < pathLength ? walk->KeyOffset : pathLength;
            file.Keyed = kRecordKeyed;
            file.Key = RecordKey(file.FullPath + offset, pathLength - offset);
        }
        result = WriteRecord(walk, &file);
        if (result != 0) goto done;
        if (mirror != nullptr && !excluded) {
            if (FileCopyKeepTimes(fullPath, subMirror, true, false, &error) != 0) {
                LogWriteFailure(kLogPhaseInstall, kLogStepListing, L"Install Transactions Listing",
                                L"copy for the undo failed", fullPath, error);
                walk->SystemError = error;
                result = kListRollbackCopyFailed;
                goto done;
            }
        }
    } while (FindNextFileW(search, &entry));

done:
    ReleaseFindHandle(&search);
    return result;
}

// Converts an ANSI argument to wide text; a null argument stays null.
bool WideArgument(const char* text, wchar_t* buffer, const wchar_t** out) {
    *out = nullptr;
    if (text == nullptr) return true;
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, kPathChars) <= 0) return false;
    *out = buffer;
    return true;
}

}  // namespace

int32_t ListFolder(const wchar_t* listPath, const wchar_t* pattern, const wchar_t* rollbackFolder,
                   const wchar_t* backupFolder, bool keyed, DWORD* systemError) {
    int32_t result = 0;
    HANDLE list = INVALID_HANDLE_VALUE;
    wchar_t folder[kPathChars];
    size_t length = 0;
    DWORD attributes = 0;
    ListWalk walk;
    *systemError = 0;

    if (rollbackFolder != nullptr) {
        result = CreateFolderTree(rollbackFolder, kFolderCreateParents, systemError);
        if (result == kFolderExists) result = 0;
        if (result != 0) goto done;
        *systemError = 0;
    }

    result = FileOpen(listPath, &list, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, true,
                      kRetryStandard, systemError);
    if (result < 0) goto done;
    result = 0;

    // The folder is the pattern without its "\*".
    length = pattern != nullptr ? wcslen(pattern) : 0;
    if (length < 3 || length >= kPathChars) {
        result = kFilePathBad;
        goto done;
    }
    std::memcpy(folder, pattern, (length - 2) * sizeof(wchar_t));
    folder[length - 2] = L'\0';
    result = FileChangeAttributes(folder, kAttributeKeep, kAttributeKeep, &attributes, systemError);
    if (result != 0) goto done;

    // The walk takes the folder with its backslash: the pattern without "*".
    folder[length - 2] = L'\\';
    folder[length - 1] = L'\0';
    walk.List = list;
    walk.Keyed = keyed;
    walk.KeyOffset = 0;
    walk.BackupFolder = backupFolder;
    walk.SystemError = 0;
    result = WalkFolder(&walk, folder, rollbackFolder, true);
    if (result != 0) *systemError = walk.SystemError;

done:
    ReleaseFileHandle(&list);
    return result;
}

int32_t ListFolder(const char* listPath, const char* pattern, const char* rollbackFolder,
                   const char* backupFolder, bool keyed, DWORD* systemError) {
    wchar_t listWide[kPathChars];
    wchar_t patternWide[kPathChars];
    wchar_t rollbackWide[kPathChars];
    wchar_t backupWide[kPathChars];
    const wchar_t* listArg = nullptr;
    const wchar_t* patternArg = nullptr;
    const wchar_t* rollbackArg = nullptr;
    const wchar_t* backupArg = nullptr;
    *systemError = 0;
    if (!WideArgument(listPath, listWide, &listArg) || !WideArgument(pattern, patternWide, &patternArg) ||
        !WideArgument(rollbackFolder, rollbackWide, &rollbackArg) ||
        !WideArgument(backupFolder, backupWide, &backupArg) || listArg == nullptr) {
        return kFilePathBad;
    }
    return ListFolder(listArg, patternArg, rollbackArg, backupArg, keyed, systemError);
}

bool FileListFixUp(FileListRecord* records, uint32_t count) {
    size_t rootLength = 0;
    if (records == nullptr || count == 0) return false;
    for (uint32_t i = 0; i < count; ++i) {
        records[i].FullPath[kRecordPathBytes - 1] = '\0';
        records[i].Destination[kRecordPathBytes - 1] = '\0';
    }
    rootLength = std::strlen(records[0].FullPath);
    if (records[0].Type != kRecordTypeFolder || rootLength == 0 || records[0].FullPath[rootLength - 1] != '\\') {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        size_t length = std::strlen(records[i].FullPath);
        records[i].RelativeOffset = static_cast<uint32_t>(length < rootLength ? length : rootLength);
    }
    return true;
}

int32_t FileListLoad(const wchar_t* listPath, FileListBlock* list, DWORD* systemError) {
    int32_t result = 0;
    HANDLE heap = nullptr;
    void* block = nullptr;
    uint32_t count = 0;
    list->Records = nullptr;
    list->Count = 0;
    list->Heap = nullptr;

    result = FileReadWhole(listPath, static_cast<uint32_t>(kFileListRecordSize), &count, &heap, &block, systemError);
    if (result < 0) goto done;
    result = 0;
    if (!FileListFixUp(static_cast<FileListRecord*>(block), count)) {
        result = kFileReadShort;
        *systemError = 0;
        goto done;
    }
    list->Records = static_cast<FileListRecord*>(block);
    list->Count = count;
    list->Heap = heap;
    heap = nullptr;
    block = nullptr;

done:
    if (heap != nullptr) FileBufferRelease(&heap, &block);   // best effort
    return result;
}

void FileListRelease(FileListBlock* list) {
    void* block = list->Records;
    if (list->Heap != nullptr) FileBufferRelease(&list->Heap, &block);   // best effort
    list->Heap = nullptr;
    list->Records = nullptr;
    list->Count = 0;
}
