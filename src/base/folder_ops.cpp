/*
 * Creates, removes, empties and inspects folders and files, and turns system errors into result
 * numbers. Calls offered for both wide and ANSI text forward to one template, and small overloads
 * such as CreateDirectoryOf pick the matching system function. Folder creation checks the path
 * length first and then runs through CreateTreeOf, which tries the complete path before it walks
 * the parents. DeleteTree works downwards by recursion and passes over entries it cannot delete.
 * The comparison of two files looks at their sizes before it reads their contents. No state is
 * kept between calls.
 */
#include "base/folder_ops.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/access_control.h"
#include "base/file_access.h"
#include "base/file_check_value.h"
#include "base/installer_state.h"
#include "base/release.h"

namespace {

// Paths of this many units or more are refused before the system is asked.
constexpr size_t kPathLimit = 260;
// Bound for the search of a file path's last backslash; longer text is no path.
constexpr size_t kFilePathScanLimit = 32768;

// Counts no further than `limit`, so a result equal to `limit` means that no terminator was met in
// that range. Callers test for this to refuse an overlong path without reading on.
size_t TextUnits(const wchar_t* text, size_t limit) {
    size_t units = 0;
    while (units < limit && text[units] != L'\0') ++units;
    return units;
}
size_t TextUnits(const char* text, size_t limit) {
    size_t units = 0;
    while (units < limit && text[units] != '\0') ++units;
    return units;
}

// These overloads let the templates below use one name for both character types. They add no calls
// of their own, so GetLastError still tells the cause after a failure.
BOOL CreateDirectoryOf(const wchar_t* path, SECURITY_ATTRIBUTES* attributes) {
    return CreateDirectoryW(path, attributes);
}
BOOL CreateDirectoryOf(const char* path, SECURITY_ATTRIBUTES* attributes) {
    return CreateDirectoryA(path, attributes);
}
DWORD AttributesOf(const wchar_t* path) { return GetFileAttributesW(path); }
DWORD AttributesOf(const char* path) { return GetFileAttributesA(path); }
BOOL SetAttributesOf(const wchar_t* path, DWORD attributes) { return SetFileAttributesW(path, attributes); }
BOOL SetAttributesOf(const char* path, DWORD attributes) { return SetFileAttributesA(path, attributes); }
BOOL RemoveDirectoryOf(const wchar_t* path) { return RemoveDirectoryW(path); }
BOOL RemoveDirectoryOf(const char* path) { return RemoveDirectoryA(path); }
BOOL DeleteFileOf(const wchar_t* path) { return DeleteFileW(path); }
BOOL DeleteFileOf(const char* path) { return DeleteFileA(path); }
HANDLE FindFirstOf(const wchar_t* path, WIN32_FIND_DATAW* entry) { return FindFirstFileW(path, entry); }
HANDLE FindFirstOf(const char* path, WIN32_FIND_DATAA* entry) { return FindFirstFileA(path, entry); }

// Maps the character type to the structure that the matching FindFirstOf fills, so that
// FindFileInfoOf can declare its entry inside a template.
template <typename Char> struct FindData;
template <> struct FindData<wchar_t> { typedef WIN32_FIND_DATAW Type; };
template <> struct FindData<char> { typedef WIN32_FIND_DATAA Type; };

// Errors without a case of their own become kFolderCreateFailed; the exact code still reaches the
// caller through `systemError`.
int32_t CreateFailureOf(DWORD error) {
    switch (error) {
    case ERROR_PATH_NOT_FOUND: return kFolderParentMissing;
    case ERROR_ACCESS_DENIED: return kFolderAccessDenied;
    case ERROR_ALREADY_EXISTS: return kFolderExists;
    default: return kFolderCreateFailed;
    }
}

// A folder this call created is made plain: some file servers mark new
// folders hidden (names starting with a dot) or read-only. Folders that were
// there before keep their attributes (a hidden ProgramData stays hidden).
template <typename Char>
void MakePlainFolder(const Char* path) {
    DWORD attributes = AttributesOf(path);
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass the test below as read-only and
    // hidden, so it must be sorted out first.
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) {
        SetAttributesOf(path, attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));  // best effort
    }
}

// Result of a creation that failed with `error`: "exists" only when a folder
// is there, so that no caller takes a file of that name for its folder.
template <typename Char>
int32_t CreateResultOf(const Char* path, DWORD error) {
    int32_t result = CreateFailureOf(error);
    // The system reports ERROR_ALREADY_EXISTS for a file of that name too, so the attributes
    // decide. If they cannot be read, the creation counts as failed as well.
    if (result == kFolderExists) {
        DWORD attributes = AttributesOf(path);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            result = kFolderCreateFailed;
        }
    }
    return result;
}

// Number of leading level backslashes that belong to the root of `folder`:
// the one of "C:\" (or of a path rooted as "\x"), the four of "\\server\share\".
template <typename Char>
int RootBackslashes(const Char* folder) {
    return (folder[0] == '\\' && folder[1] == '\\') ? 4 : 1;
}

// The common walk of CreateFolderTree and CreateFolderTreeCounted over the
// folder path `source` of `length` units (checked by the caller).
template <typename Char>
int32_t CreateTreeOf(const Char* source, size_t length, bool createParents, bool* levelCreated,
                     int* createdCount, DWORD* systemError) {
    int32_t result = kFolderDone;
    Char folder[kPathLimit];
    // Entry i is the position of the backslash that ends level i, and `levelCreated` uses the same
    // index; the complete path has index `innerCount`. For "C:\A\B\C" the backslash at 2 belongs
    // to the root and `inner` becomes 4 and 6, so level 0 is "C:\A", level 1 is "C:\A\B" and level
    // 2 is the whole path.
    size_t inner[kFolderLevelCount];  // backslashes between levels, below the root
    int innerCount = 0;
    int skip = 0;
    int created = 0;
    DWORD error = 0;
    AccessDescriptor descriptor;
    SECURITY_ATTRIBUTES* attributes = nullptr;
    std::memset(&descriptor, 0, sizeof(descriptor));
    *systemError = 0;
    if (levelCreated != nullptr) {
        for (int i = 0; i < kFolderLevelCount; ++i) levelCreated[i] = false;
    }

    // Relies on `length` being below kPathLimit, which leaves room for the terminator. The copy is
    // needed because the walk cuts the text in place.
    std::memcpy(folder, source, length * sizeof(Char));
    folder[length] = 0;
    skip = RootBackslashes(folder);
    // Only a backslash followed by a further character separates levels.
    for (size_t i = 0; i + 1 < length; ++i) {
        if (folder[i] != '\\') continue;
        // In "\\server\share\a\b" the four root backslashes are used up here, and only the one
        // between a and b is recorded.
        if (skip > 0) {
            --skip;
            continue;
        }
        // Recording at most kFolderLevelCount - 1 separators keeps `innerCount` a valid index into
        // `levelCreated`, whose last slot is then left for the complete path.
        if (innerCount < kFolderLevelCount - 1) inner[innerCount++] = i;
    }

    // One descriptor serves every level created below. It must outlive the last CreateDirectoryOf,
    // so from here on each way out leads through `done`.
    BuildAccessDescriptor(&descriptor, &attributes);
    // The complete path is tried first: when its parent is there, one system call is enough and no
    // other level is touched.
    if (CreateDirectoryOf(folder, attributes)) {
        ++created;
        if (levelCreated != nullptr) levelCreated[innerCount] = true;
        goto done;
    }
    error = GetLastError();
    *systemError = error;
    result = CreateResultOf(folder, error);
    // Only a missing parent makes the walk worthwhile. With `innerCount` 0 no parent level was
    // recorded, so there is nothing to create in between.
    if (error != ERROR_PATH_NOT_FOUND || !createParents || innerCount == 0) goto done;

    for (int level = 0; level < innerCount; ++level) {
        // Cutting the text at this separator turns `folder` into the path of the current level.
        // The backslash is put back at the end of the round, so that the next cut yields the
        // longer path.
        folder[inner[level]] = 0;
        // A level that was there already is passed over: it is neither counted nor flagged, and
        // its attributes stay as they are.
        if (CreateDirectoryOf(folder, attributes)) {
            ++created;
            if (levelCreated != nullptr) levelCreated[level] = true;
            MakePlainFolder(folder);
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            // The parent cannot be made: the result stays "parent missing".
            goto done;
        }
        folder[inner[level]] = '\\';
    }
    // With the parents in place the complete path is tried again. Success replaces the result and
    // error code left by the first try; failure reports the new cause. If another process has made
    // the folder meanwhile, the result is kFolderExists.
    if (CreateDirectoryOf(folder, attributes)) {
        ++created;
        if (levelCreated != nullptr) levelCreated[innerCount] = true;
        MakePlainFolder(folder);
        result = kFolderDone;
        *systemError = 0;
        goto done;
    }
    error = GetLastError();
    *systemError = error;
    result = CreateResultOf(folder, error);

done:
    ReleaseAccessDescriptor(&descriptor);
    // Also reached after a failure. Levels made before it stay on disk, and the count and the
    // flags tell the caller which ones they are.
    if (createdCount != nullptr) *createdCount = created;
    return result;
}

// A mode bit other than kFolderCreateParents means that `path` names a file, and only the part
// before its last backslash is created: "C:\A\f.txt" gives length 4, thus "C:\A". The limit of 260
// then applies to that folder part alone. A bare file name leaves length 0 and is refused.
template <typename Char>
int32_t CreateFolderTreeOf(const Char* path, int mode, DWORD* systemError) {
    size_t length = 0;
    *systemError = 0;
    if (path == nullptr) return kFolderPathBad;
    if (mode & ~kFolderCreateParents) {
        size_t units = TextUnits(path, kFilePathScanLimit);
        length = 0;
        for (size_t i = 0; i < units; ++i) {
            if (path[i] == '\\') length = i;
        }
    } else {
        length = TextUnits(path, kPathLimit);
    }
    if (length == 0 || length >= kPathLimit) return kFolderPathBad;
    return CreateTreeOf(path, length, (mode & kFolderCreateParents) != 0, nullptr, nullptr, systemError);
}

// Removes an empty folder only; one with contents is left alone and gives kFolderNotEmpty. Causes
// without a case of their own give kFolderRemoveFailed, with the code in `systemError`.
template <typename Char>
int32_t RemoveFolderOf(const Char* path, DWORD* systemError) {
    size_t length = 0;
    DWORD error = 0;
    *systemError = 0;
    if (path == nullptr) return kFolderPathBad;
    length = TextUnits(path, kPathLimit);
    if (length == 0 || length >= kPathLimit) return kFolderPathBad;
    if (RemoveDirectoryOf(path)) return kFolderDone;
    error = GetLastError();
    *systemError = error;
    switch (error) {
    case ERROR_PATH_NOT_FOUND: return kFolderParentMissing;
    case ERROR_ACCESS_DENIED: return kFolderAccessDenied;
    case ERROR_DIR_NOT_EMPTY: return kFolderNotEmpty;
    default: return kFolderRemoveFailed;
    }
}

// `list` must end with a null pointer and hold the extensions without their dot. Case is ignored,
// so "LOG" matches "log".
bool ExtensionListed(const wchar_t* extension, const wchar_t* const* list) {
    for (; *list != nullptr; ++list) {
        if (lstrcmpiW(extension, *list) == 0) return true;
    }
    return false;
}

// Whether DeleteTree deletes the file `entry` under `mode` and `filter`.
bool FileToDelete(const WIN32_FIND_DATAW& entry, uint32_t mode, const void* filter) {
    // `mode` decides what `filter` points to, and the cast is unchecked, so the two must agree. As
    // a time, it marks the files to keep: one written at exactly that time stays, older ones go,
    // and a null `filter` lets every file go.
    if (!(mode & kDeleteTreeExtensions)) {
        const FILETIME* keepFrom = static_cast<const FILETIME*>(filter);
        return keepFrom == nullptr || CompareFileTime(&entry.ftLastWriteTime, keepFrom) < 0;
    }
    const wchar_t* const* list = static_cast<const wchar_t* const*>(filter);
    const wchar_t* dot = std::wcsrchr(entry.cFileName, L'.');
    // A name without an extension, such as "readme" or "name.", is deleted whatever the list
    // holds, even if there is none. For "a.tar.gz" only "gz" is looked up.
    if (dot == nullptr || dot[1] == L'\0') return true;
    if (list == nullptr || list[0] == nullptr) return false;
    return ExtensionListed(dot + 1, list);
}

// Expects a pattern whose last two characters are "\*": they are cut off to get the folder, so
// "C:\T\*" gives "C:\T". Subfolders are handled by a call to itself with the same `mode` and
// `filter`.
void DeleteTreeIn(const wchar_t* pattern, uint32_t mode, const void* filter) {
    wchar_t folder[kPathChars];
    wchar_t path[kPathChars];
    WIN32_FIND_DATAW entry;
    HANDLE find = INVALID_HANDLE_VALUE;
    size_t length = TextUnits(pattern, kPathChars);
    int written = 0;

    if (length < 2 || length >= kPathChars) goto done;
    std::memcpy(folder, pattern, (length - 2) * sizeof(wchar_t));
    folder[length - 2] = L'\0';

    find = FindFirstFileW(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) goto done;
    do {
        // These two entries must be skipped, or the recursion would enter the folder itself and
        // its parent. In this do-while `continue` goes on to FindNextFileW, so a skipped entry
        // does not stall the loop.
        if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) continue;
        written = _snwprintf(path, kPathChars, L"%ls\\%ls", folder, entry.cFileName);
        // A cut path could name another file: such an entry is left alone.
        if (written < 0 || written >= kPathChars) continue;

        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!(mode & kDeleteTreeSubfolders)) continue;
            // A folder link goes, but what it points to is not ours to empty.
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                // Two more characters and the terminator must fit. The longest path that passes
                // has kPathChars - 3 characters and then fills the buffer exactly.
                if (written + 2 >= kPathChars) continue;
                std::wcscpy(path + written, L"\\*");
                DeleteTreeIn(path, mode, filter);
                path[written] = L'\0';
            }
            // Removal has to follow the recursion, since the system refuses a folder that is not
            // empty. A subfolder that still holds files kept by the filter therefore stays.
            RemoveDirectoryW(path);  // failure ignored
            continue;
        }

        if (!FileToDelete(entry, mode, filter)) continue;
        // A read-only file cannot be deleted, so after a failed try that attribute is cleared and
        // the deletion tried once more. A file refused again stays, possibly without its read-only
        // mark.
        if (!DeleteFileW(path)) {
            SetFileAttributesW(path, entry.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);  // best effort
            DeleteFileW(path);  // failure ignored
        }
    } while (FindNextFileW(find, &entry));

done:
    // The search ends before control returns to the level above, because an open search handle
    // could keep that level from removing this folder.
    ReleaseFindHandle(&find);
}

// Reads the directory entry through a search instead of opening the file, so a file locked by
// another process can still be looked up. A path with wildcards gives the first match. The size is
// the low 32 bits only, and on failure size and attributes are 0.
template <typename Char>
int32_t FindFileInfoOf(const Char* path, DWORD* sizeLow, DWORD* attributes, DWORD* systemError) {
    typename FindData<Char>::Type entry;
    HANDLE find = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    *sizeLow = 0;
    *attributes = 0;
    *systemError = 0;
    if (path == nullptr || path[0] == 0) return kFilePathBad;
    find = FindFirstOf(path, &entry);
    if (find == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        *systemError = error;
        switch (error) {
        case ERROR_FILE_NOT_FOUND: return kFileNotFound;
        case ERROR_PATH_NOT_FOUND: return kFilePathNotFound;
        case ERROR_ACCESS_DENIED: return kFileAccessDenied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return kFileSharingViolation;
        // Nothing is retried here; this result just collects the remaining causes, and
        // `systemError` tells them apart.
        default: return kFileTriesUsedUp;
        }
    }
    *sizeLow = entry.nFileSizeLow;
    *attributes = entry.dwFileAttributes;
    ReleaseFindHandle(&find);
    return kFileOk;
}

// The return value is negative when the text was cut and exactly kPathChars when it fits without a
// terminator. Callers must refuse both before they use `buffer`.
int JoinPath(wchar_t* buffer, const wchar_t* folder, const wchar_t* name) {
    return _snwprintf(buffer, kPathChars, L"%ls\\%ls", folder, name);
}
int JoinPath(char* buffer, const char* folder, const char* name) {
    return _snprintf(buffer, kPathChars, "%s\\%s", folder, name);
}

// With kDeleteIfEmptyCheck the result only tells whether the file can be opened for reading. With
// kDeleteIfEmptyRemove a file with contents stays and gives kFileOk, while kDeleteIfEmptyDeleted
// means that it was empty and is gone. A null `folder` makes `name` the whole path.
template <typename Char>
int32_t DeleteIfEmptyOf(const Char* folder, const Char* name, int mode, DWORD* systemError) {
    int32_t result = kFileOk;
    Char joined[kPathChars];
    const Char* path = name;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD size = 0;
    int written = 0;
    *systemError = 0;

    if (mode != kDeleteIfEmptyCheck && mode != kDeleteIfEmptyRemove) {
        result = kFileBadArgument;
        goto done;
    }
    if (name == nullptr) {
        result = kFilePathBad;
        goto done;
    }
    if (folder != nullptr) {
        written = JoinPath(joined, folder, name);
        // A cut path could name another file: refuse it like any long path.
        if (written < 0 || written >= kPathChars) {
            result = kFilePathBad;
            goto done;
        }
        path = joined;
    }
    result = FileOpen(path, &file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                      false, kRetryStandard, systemError);
    if (result < 0 || mode == kDeleteIfEmptyCheck) goto done;
    result = FileGetSize(file, &size, systemError);
    // Our own handle would stand in the way of the deletion.
    ReleaseFileHandle(&file);
    if (result < 0 || size > 0) goto done;
    if (DeleteFileOf(path)) {
        result = kDeleteIfEmptyDeleted;
        goto done;
    }
    *systemError = GetLastError();
    // A sharing violation means that the file is still open elsewhere without leave to delete it;
    // every other cause gives kDeleteIfEmptyFailed.
    result = *systemError == ERROR_SHARING_VIOLATION ? kDeleteIfEmptySharing : kDeleteIfEmptyFailed;

done:
    ReleaseFileHandle(&file);
    return result;
}

// Different sizes settle the question without reading: 100 and 80 bytes give
// kCompareSecondSmaller. With equal sizes both files are read in full, and equal check values
// count as equal content.
template <typename Char>
int32_t CompareFilesOf(const Char* first, const Char* second, int* differenceKind, int* failingFile,
                       DWORD* systemError) {
    int32_t result = kFileOk;
    DWORD firstSize = 0;
    DWORD secondSize = 0;
    DWORD attributes = 0;
    uint32_t firstValue = 0;
    uint32_t secondValue = 0;
    *differenceKind = kCompareEqual;
    *systemError = 0;

    *failingFile = 1;
    // `failingFile` is set before each step, so that an early exit already names the file
    // concerned. It returns to 0 once both files have passed the step.
    result = FindFileInfo(first, &firstSize, &attributes, systemError);
    if (result < 0) goto done;
    *failingFile = 2;
    result = FindFileInfo(second, &secondSize, &attributes, systemError);
    if (result < 0) goto done;
    *failingFile = 0;
    if (firstSize != secondSize) {
        *differenceKind = secondSize < firstSize ? kCompareSecondSmaller : kCompareSecondLarger;
        result = kCompareDifferent;
        goto done;
    }
    *failingFile = 1;
    result = FileCheckValue(first, &firstValue, systemError);
    if (result < 0) goto done;
    *failingFile = 2;
    result = FileCheckValue(second, &secondValue, systemError);
    if (result < 0) goto done;
    *failingFile = 0;
    if (firstValue != secondValue) {
        *differenceKind = kCompareContentDiffers;
        result = kCompareDifferent;
    }

done:
    return result;
}

}  // namespace

int32_t CreateFolderTree(const wchar_t* path, int mode, DWORD* systemError) {
    return CreateFolderTreeOf(path, mode, systemError);
}

int32_t CreateFolderTree(const char* path, int mode, DWORD* systemError) {
    return CreateFolderTreeOf(path, mode, systemError);
}

// The outputs are cleared before the path is checked, so a refused path leaves no count or flags
// from an earlier call. `levelCreated`, when given, needs room for kFolderLevelCount entries.
// Unlike CreateFolderTree, this call takes the whole `path` as a folder.
int32_t CreateFolderTreeCounted(const wchar_t* path, bool createParents, bool* levelCreated,
                                int* createdCount, DWORD* systemError) {
    size_t length = 0;
    *systemError = 0;
    if (createdCount != nullptr) *createdCount = 0;
    if (levelCreated != nullptr) {
        for (int i = 0; i < kFolderLevelCount; ++i) levelCreated[i] = false;
    }
    if (path == nullptr) return kFolderPathBad;
    length = TextUnits(path, kPathLimit);
    if (length == 0 || length >= kPathLimit) return kFolderPathBad;
    return CreateTreeOf(path, length, createParents, levelCreated, createdCount, systemError);
}

int32_t RemoveFolder(const wchar_t* path, DWORD* systemError) { return RemoveFolderOf(path, systemError); }

int32_t RemoveFolder(const char* path, DWORD* systemError) { return RemoveFolderOf(path, systemError); }

// The result is 0 whatever happened, so it does not tell whether anything was left behind. A null
// `pattern` deletes nothing.
int32_t DeleteTree(const wchar_t* pattern, uint32_t mode, const void* filter) {
    if (pattern != nullptr) DeleteTreeIn(pattern, mode, filter);
    return 0;
}

int32_t FindFileInfo(const wchar_t* path, DWORD* sizeLow, DWORD* attributes, DWORD* systemError) {
    return FindFileInfoOf(path, sizeLow, attributes, systemError);
}

int32_t FindFileInfo(const char* path, DWORD* sizeLow, DWORD* attributes, DWORD* systemError) {
    return FindFileInfoOf(path, sizeLow, attributes, systemError);
}

int32_t DeleteIfEmpty(const wchar_t* folder, const wchar_t* name, int mode, DWORD* systemError) {
    return DeleteIfEmptyOf(folder, name, mode, systemError);
}

int32_t DeleteIfEmpty(const char* folder, const char* name, int mode, DWORD* systemError) {
    return DeleteIfEmptyOf(folder, name, mode, systemError);
}

int32_t CompareFiles(const wchar_t* first, const wchar_t* second, int* differenceKind, int* failingFile,
                     DWORD* systemError) {
    return CompareFilesOf(first, second, differenceKind, failingFile, systemError);
}

int32_t CompareFiles(const char* first, const char* second, int* differenceKind, int* failingFile,
                     DWORD* systemError) {
    return CompareFilesOf(first, second, differenceKind, failingFile, systemError);
}
