#include "checks/patch_file_list.h"

#include <cstring>
#include <cwchar>

#include "base/config_reader.h"
#include "base/file_access.h"
#include "base/package_values.h"
#include "format/file_list_record.h"
#include "format/file_list_reader.h"
#include "checks/special_folders.h"

namespace {

// Every Patch-Install key is read into this many characters; a path key is
// read with one more, so that a longer one is refused rather than cut to
// another path.
constexpr DWORD kPatchKeyChars = 256;
constexpr DWORD kPatchPathKeyChars = kPatchKeyChars + 1;
constexpr int kPatchCountDigits = 4;

// Appends `text` to `path` (kPathChars); false when it does not fit whole,
// so that a cut path is never taken for another one.
bool AppendPath(wchar_t* path, const wchar_t* text) {
    const size_t used = std::wcslen(path);
    const size_t length = std::wcslen(text);
    if (used + length >= static_cast<size_t>(kPathChars)) return false;
    std::memcpy(path + used, text, (length + 1) * sizeof(wchar_t));
    return true;
}

// The folder code a MoveBase digit stands for: "1"-"6" as they stand, "7"
// the application-data folder, "8" the common application-data folder, "9"
// the common desktop.
wchar_t MoveBaseFolderCode(wchar_t digit) {
    if (digit == L'7') return kFolderCodeAppData;
    if (digit == L'8') return kFolderCodeCommonAppData;
    if (digit == L'9') return kFolderCodeCommonDesktop;
    return digit;
}

// Where the entry `index` goes when its MoveBase `moveBase` redirects it:
// the folder of the code and MoveNext, then "\" and the file name of
// `fromTarget`. Returns kPatchListDone or a failure.
int32_t RedirectedTarget(const wchar_t* configPath, int index, const wchar_t* moveBase, const wchar_t* fromTarget,
                         wchar_t* target) {
    wchar_t moveNext[kPatchPathKeyChars];
    const wchar_t* slash = std::wcsrchr(fromTarget, L'\\');
    const wchar_t* name = slash != nullptr ? slash + 1 : fromTarget;
    target[0] = L'\0';
    if (ConfigReadIndexed(configPath, VANTOR_SECTION_PATCH_INSTALL, "PatchFile%03d-MoveNext", index, moveNext,
                          kPatchPathKeyChars) >= kPatchKeyChars) {
        return kPatchListPathTooLong;
    }
    if (moveBase[0] == L'0') {
        if (moveNext[0] == L'\0') return kPatchListNoFolder;
        if (!AppendPath(target, moveNext)) return kPatchListPathTooLong;
    } else if (moveBase[0] >= L'1' && moveBase[0] <= L'9') {
        SpecialFolderByCode(MoveBaseFolderCode(moveBase[0]), target, kPathChars);
        if (target[0] == L'\0') return kPatchListFolderUnknown;
        if (moveNext[0] == L'\0') {
            target[0] = L'\0';
            return kPatchListNoSubfolder;
        }
        if (!IsSafeRelativePath(moveNext)) {
            target[0] = L'\0';
            return kPatchListUnsafeName;
        }
        if (!AppendPath(target, L"\\") || !AppendPath(target, moveNext)) return kPatchListPathTooLong;
    } else {
        // Any other code would leave only "\" and the name: the root of
        // whatever drive is current.
        return kPatchListBadMoveBase;
    }
    if (!AppendPath(target, L"\\") || !AppendPath(target, name)) return kPatchListPathTooLong;
    return kPatchListDone;
}

// Fills `entry` (zeroed first) for entry `index`. Returns kPatchListDone or
// a failure.
int32_t FillEntry(const wchar_t* configPath, int index, const wchar_t* expandFolder, const wchar_t* existingBase,
                  const wchar_t* existingNext, PatchEntry* entry) {
    wchar_t fromTarget[kPatchPathKeyChars];
    wchar_t moveBase[kPatchKeyChars];
    std::memset(entry, 0, sizeof(*entry));
    std::memcpy(entry->State, L"00000", sizeof(entry->State));

    if (ConfigReadIndexed(configPath, VANTOR_SECTION_PATCH_INSTALL, "PatchFile%03d-FromTarget", index, fromTarget,
                          kPatchPathKeyChars) >= kPatchKeyChars) {
        return kPatchListPathTooLong;
    }
    if (fromTarget[0] == L'\0') return kPatchListNoName;
    // The name is joined below the expansion, rollback and install folders:
    // it must stay inside each of them.
    if (!IsSafeRelativePath(fromTarget)) return kPatchListUnsafeName;
    lstrcpynW(entry->RelativeName, fromTarget, kPathChars);
    if (!AppendPath(entry->SourcePath, expandFolder) || !AppendPath(entry->SourcePath, L"\\") ||
        !AppendPath(entry->SourcePath, fromTarget)) {
        return kPatchListPathTooLong;
    }

    ConfigReadIndexed(configPath, VANTOR_SECTION_PATCH_INSTALL, "PatchFile%03d-MoveBase", index, moveBase,
                      kPatchKeyChars);
    if (ConfigIsOn(moveBase)) {
        entry->State[3] = L'1';
        return RedirectedTarget(configPath, index, moveBase, fromTarget, entry->TargetPath);
    }
    if (!AppendPath(entry->TargetPath, existingBase) || !AppendPath(entry->TargetPath, L"\\") ||
        !AppendPath(entry->TargetPath, existingNext) || !AppendPath(entry->TargetPath, L"\\") ||
        !AppendPath(entry->TargetPath, fromTarget)) {
        return kPatchListPathTooLong;
    }
    return kPatchListDone;
}

}  // namespace

int32_t PatchListBuild(const wchar_t* configPath, const wchar_t* expandFolder, const wchar_t* existingBase,
                       const wchar_t* existingNext, HANDLE heap, PatchEntry** list, uint32_t* count) {
    int32_t result = kPatchListDone;
    wchar_t countText[kPatchKeyChars];
    uint32_t announced = 0;
    uint32_t built = 0;
    *count = 0;

    ConfigReadText(configPath, VANTOR_SECTION_PATCH_INSTALL, "PatchFileCount", countText, kPatchKeyChars);
    announced = ParseLeadingNumber(countText, kPatchCountDigits, nullptr);
    if (announced < 1) return kPatchListNoEntries;
    if (announced > kPatchListCapacity) return kPatchListTooMany;
    if (*list == nullptr) {
        if (heap == nullptr) return kPatchListNoMemory;
        *list = static_cast<PatchEntry*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, kPatchListBytes));
        if (*list == nullptr) return kPatchListNoMemory;
    }

    for (uint32_t index = 1; index <= announced; ++index) {
        PatchEntry* entry = *list + built;
        result = FillEntry(configPath, static_cast<int>(index), expandFolder, existingBase, existingNext, entry);
        if (result != kPatchListDone) break;
        if (entry->TargetPath[0] != L'\0') ++built;
    }
    if (result == kPatchListDone) *count = built;
    return result;
}

int32_t PatchCheckInstalledFiles(const wchar_t* recordPath) {
    int32_t result = kInstalledFilesMissing;
    HANDLE heap = nullptr;
    void* block = nullptr;
    uint32_t bytes = 0;
    uint32_t records = 0;
    uint32_t checked = 0;
    uint32_t opened = 0;
    DWORD systemError = 0;
    char path[kRecordPathBytes];

    if (FileReadWhole(recordPath, kWholeFile, &bytes, &heap, &block, &systemError) != kFileOk ||
        FileListCheck(block, bytes, &records, nullptr) != kFileListOk) {
        // A record cut short or damaged tells nothing about the installation.
        result = kInstalledFilesUnreadable;
        goto done;
    }
    if (records < 2) goto done;
    for (uint32_t i = 1; i < records; ++i) {
        FileListRecord record;
        HANDLE file = INVALID_HANDLE_VALUE;
        std::memcpy(&record, static_cast<const uint8_t*>(block) + static_cast<size_t>(i) * kFileListRecordSize,
                    sizeof(record));
        if (record.Type != kRecordTypeFile || record.State == kRecordStateElsewhere) continue;
        ++checked;
        // The full path names the expanded package, gone after the install;
        // the destination is where the file was installed.
        const size_t length = FileListPathLength(record.Destination);
        std::memcpy(path, record.Destination, length);
        path[length] = '\0';
        if (length > 0 && FileOpen(path, &file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   OPEN_EXISTING, false, kRetryOnce, &systemError) >= 0) {
            ++opened;
            CloseHandle(file);
        }
    }
    // Measured against the files looked for: the header and the folder
    // records can never be opened as files.
    if (opened >= 1 && opened > checked / 2) result = kInstalledFilesIntact;

done:
    if (heap != nullptr) FileBufferRelease(&heap, &block);
    return result;
}
