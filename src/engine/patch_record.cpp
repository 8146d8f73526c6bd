#include "engine/patch_record.h"

#include <cstring>

#include "base/config_reader.h"
#include "base/file_access.h"
#include "base/file_check_value.h"
#include "base/installer_state.h"
#include "base/product_data_files.h"
#include "base/text_utils.h"
#include "engine/installed_record.h"
#include "format/file_list_reader.h"

namespace {

// The three files in the order they are put in place, and the endings of
// their new and their earlier versions while that happens.
constexpr int kFiles = 3;
const wchar_t kNewEnding[] = L".patch-new";
const wchar_t kOldEnding[] = L".patch-old";

struct Places {
    wchar_t Final[kFiles][kPathChars];
    wchar_t New[kFiles][kPathChars];
    wchar_t Old[kFiles][kPathChars];
};

bool PlacesOf(const wchar_t* folder, Places* places) {
    const wchar_t* const names[kFiles] = {kDataRecordName, kDataConfigWrittenName, kDataUninstallerName};
    for (int i = 0; i < kFiles; ++i) {
        if (!PathJoin(places->Final[i], kPathChars, folder, names[i]) ||
            !TextConcat(places->New[i], kPathChars, places->Final[i], kNewEnding) ||
            !TextConcat(places->Old[i], kPathChars, places->Final[i], kOldEnding)) {
            return false;
        }
    }
    return true;
}

// Whether `records` holds a record of `type` whose destination is `path`.
bool ListHolds(const FileListRecord* records, uint32_t count, const FileListRecord* record) {
    for (uint32_t i = 1; i < count; ++i) {
        if (records[i].Type == record->Type && _stricmp(records[i].Destination, record->Destination) == 0) return true;
    }
    return false;
}

// Writes the new record: the present one, checked whole, and the added
// records it does not hold yet. Returns 0 or a failure.
int32_t WriteNewRecord(const PatchRecordChange* change, const wchar_t* present, const wchar_t* written,
                       DWORD* systemError) {
    HANDLE heap = nullptr;
    void* block = nullptr;
    HANDLE newHeap = nullptr;
    void* newBlock = nullptr;
    uint32_t bytes = 0;
    uint32_t count = 0;
    int32_t result = FileReadWhole(present, kWholeFile, &bytes, &heap, &block, systemError);
    if (result != kFileOk ||
        FileListCheck(block, bytes, &count, nullptr) != kFileListOk) {
        result = kPatchRecordUnreadable;
        goto done;
    }
    {
        const uint64_t capacity = static_cast<uint64_t>(count) + change->AddedCount;
        if (capacity * kFileListRecordSize > 0x7FFFFFFFu) {
            result = kFileBadArgument;
            goto done;
        }
        result = FileBufferCreate(static_cast<uint32_t>(capacity * kFileListRecordSize), &newHeap, &newBlock);
        if (result != kFileOk) goto done;
        FileListRecord* records = static_cast<FileListRecord*>(newBlock);
        std::memcpy(records, block, static_cast<size_t>(count) * kFileListRecordSize);
        uint32_t used = count;
        for (uint32_t i = 0; i < change->AddedCount; ++i) {
            if (!ListHolds(records, used, &change->Added[i])) records[used++] = change->Added[i];
        }
        result = FileWriteRecord(written, used * static_cast<uint32_t>(kFileListRecordSize), kRecordReplaceFile,
                                 records, systemError);
        if (result > 0) result = 0;
    }

done:
    if (heap != nullptr) FileBufferRelease(&heap, &block);
    if (newHeap != nullptr) FileBufferRelease(&newHeap, &newBlock);
    return result;
}

// The configuration copy with the patch's version (an empty part removed).
int32_t WriteNewConfig(const PatchRecordChange* change, const wchar_t* present, const wchar_t* written,
                       DWORD* systemError) {
    const wchar_t* const keys[3] = {L"InstVerMajor", L"InstVerMinor", L"InstVerBuild"};
    const wchar_t* const values[3] = {change->VersionMajor, change->VersionMinor, change->VersionBuild};
    if (!CopyFileW(present, written, FALSE)) {
        *systemError = GetLastError();
        return kPatchRecordConfigNotWritten;
    }
    SetFileAttributesW(written, FILE_ATTRIBUTE_NORMAL);   // best effort: a read-only copy refuses the writes
    for (int i = 0; i < 3; ++i) {
        const wchar_t* value = values[i] != nullptr && values[i][0] != L'\0' ? values[i] : nullptr;
        if (!WritePrivateProfileStringW(VANTOR_SECTION_INIT, keys[i], value, written) && value != nullptr) {
            *systemError = GetLastError();
            return kPatchRecordConfigNotWritten;
        }
    }
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, written);   // best effort: flushes the writer
    return 0;
}

// Puts the new files in place of the present ones. Returns true, or false
// with every file back as it was.
bool SwapIn(const Places* places, DWORD* systemError) {
    int moved = 0;
    int placed = 0;
    for (; moved < kFiles; ++moved) {
        if (!MoveFileExW(places->Final[moved], places->Old[moved], MOVEFILE_REPLACE_EXISTING)) break;
    }
    if (moved == kFiles) {
        for (; placed < kFiles; ++placed) {
            if (!MoveFileExW(places->New[placed], places->Final[placed], 0)) break;
        }
        if (placed == kFiles) return true;
    }
    *systemError = GetLastError();
    for (int i = 0; i < placed; ++i) MoveFileExW(places->Final[i], places->New[i], MOVEFILE_REPLACE_EXISTING);   // best effort
    for (int i = 0; i < moved; ++i) MoveFileExW(places->Old[i], places->Final[i], MOVEFILE_REPLACE_EXISTING);   // best effort
    return false;
}

}  // namespace

bool PatchRecordFill(FileListRecord* record, char type, const wchar_t* path) {
    std::memset(record, 0, sizeof(*record));
    record->Type = type;
    record->Keyed = kRecordUnkeyed;
    record->State = kRecordStateNew;
    record->Component = kRecordComponentNo;
    record->LineEnd[0] = kRecordLineEnd0;
    record->LineEnd[1] = kRecordLineEnd1;
    BOOL lossy = FALSE;
    const int bytes = WideCharToMultiByte(CP_ACP, 0, path, -1, record->Destination,
                                          static_cast<int>(kRecordPathMaxChars), nullptr, &lossy);
    // A name the code page cannot spell would name another file at uninstall.
    if (bytes <= 0 || lossy) {
        record->Destination[0] = '\0';
        return false;
    }
    return true;
}

int32_t PatchRecordCommit(const PatchRecordChange* change, DWORD* systemError) {
    Places places;
    uint32_t configValue = 0;
    uint32_t recordValue = 0;
    int32_t result = kPatchRecordDone;
    *systemError = 0;

    if (!PlacesOf(change->ProductDataFolder, &places)) return kFilePathBad;
    for (int i = 0; i < kFiles; ++i) {
        DeleteFileW(places.New[i]);   // absent is fine: leftovers of a run that ended early
        DeleteFileW(places.Old[i]);   // absent is fine
    }
    result = WriteNewRecord(change, places.Final[0], places.New[0], systemError);
    if (result == 0) result = WriteNewConfig(change, places.Final[1], places.New[1], systemError);
    if (result == 0 && !CopyFileW(places.Final[2], places.New[2], FALSE)) {
        *systemError = GetLastError();
        result = kPatchRecordNoUninstaller;
    }
    if (result == 0 && (FileCheckValue(places.New[1], &configValue, systemError) != 0 ||
                        FileCheckValue(places.New[0], &recordValue, systemError) != 0)) {
        result = kPatchRecordUnreadable;
    }
    if (result == 0 && StampUninstallerCheckValues(places.New[2], configValue, recordValue) != kStampDone) {
        result = kPatchRecordNoUninstaller;
    }
    if (result == 0 && !SwapIn(&places, systemError)) result = kPatchRecordNotSwapped;
    for (int i = 0; i < kFiles; ++i) {
        DeleteFileW(result == 0 ? places.Old[i] : places.New[i]);   // absent is fine
    }
    return result;
}
