/*
 * Decides whether a run keeps numbered backups, rotates and writes those backups before a file is
 * replaced, and copies replaced files back from a rollback folder. BackupSettingsRead has to run
 * first, because BackupReplacedFile takes its switch, folder, generation count and extension
 * filter from the settings filled there. The caller's record buffer and its count carry state from
 * one backup to the next: they list what was written and also show which files already have a
 * backup. RollbackRestore uses neither the settings nor those records; it works from the listing
 * of existing files alone.
 */
#include "engine/backup.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/config_reader.h"
#include "base/file_access.h"
#include "engine/file_copy.h"
#include "base/folder_ops.h"
#include "base/install_log.h"
#include "base/text_utils.h"

const wchar_t kBackupFolderDefaultName[] = L"Backup";

namespace {

// Step number of the backup and undo lines in the install log (phase 3).
constexpr int kLogStepBackup = 4;

// Formatted paths must stay below this length, so the longest one accepted has 259 characters plus
// its terminator.
constexpr size_t kPathLimit = 260;
constexpr int kGenerationDigits = 1;
// Only this many characters of the extension list are folded to lower case.
constexpr size_t kExtensionFoldChars = 64;
constexpr uint64_t kBytesPerKB = 1024;

// Only A to Z change, by the fixed distance of 32 (65 "A" becomes 97 "a"), so the result does not
// depend on the locale.
wchar_t FoldAsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// Free space of the drive of `path` (its first two characters) available to
// the caller, in KB. False when it cannot be read.
bool DriveFreeKB(const wchar_t* path, uint64_t* freeKB) {
    wchar_t root[4];
    ULARGE_INTEGER available;
    ULARGE_INTEGER total;
    ULARGE_INTEGER totalFree;
    // The two characters are copied unchecked as the drive, so a shorter path is turned down here.
    // "D:\Apps" gives the root "D:\".
    if (wcslen(path) < 2) return false;
    root[0] = path[0];
    root[1] = path[1];
    root[2] = L'\\';
    root[3] = L'\0';
    // The first value honours per-user quotas and can be lower than the drive's total free space;
    // the other two are not used.
    if (!GetDiskFreeSpaceExW(root, &available, &total, &totalFree)) return false;
    *freeKB = available.QuadPart / kBytesPerKB;
    return true;
}

// "%s\%s.%02d" of `folder`, `name` and `generation`; false when it does not fit.
bool GenerationPath(wchar_t* buffer, const wchar_t* folder, const wchar_t* name, int32_t generation) {
    // _snwprintf returns a negative number and writes no terminator when the text is cut, hence
    // the terminator set by hand and the test for a positive count. "setup.ini" with generation 1
    // ends in "setup.ini.01".
    int written = _snwprintf(buffer, kPathChars, L"%s\\%s.%02d", folder, name, generation);
    buffer[kPathChars - 1] = L'\0';
    return written > 0 && static_cast<size_t>(written) < kPathLimit;
}

// Appends a backup record for `path` (ANSI form `ansiPath`).
void AppendBackupRecord(FileListRecord* records, uint32_t* recordCount, const wchar_t* path) {
    FileListRecord* record = nullptr;
    if (*recordCount >= kBackupRecordCapacity) return;
    record = &records[*recordCount];
    std::memset(record, 0, sizeof(*record));
    record->Type = kRecordTypeFile;
    record->State = kRecordStateListed;
    record->Component = kRecordComponentNo;
    // The length -1 makes the conversion include the terminator. BackupReplacedFile has already
    // tried the generation 1 path against the same size, and the other generations have names of
    // equal length.
    if (WideCharToMultiByte(CP_ACP, 0, path, -1, record->Destination, static_cast<int>(kRecordPathMaxChars) + 1,
                            nullptr, nullptr) <= 0) {
        record->Destination[0] = '\0';
    }
    ++*recordCount;
}

bool PathPresent(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

void BackupSettingsRead(const wchar_t* configPath, const wchar_t* installFolder, BackupSettings* settings) {
    wchar_t text[kPathChars];
    uint64_t freeKB = 0;
    uint32_t generations = 0;
    DWORD error = 0;

    // Clearing first lets each early return below leave a valid result with On false and Folder
    // empty.
    std::memset(settings, 0, sizeof(*settings));
    settings->Generations = kBackupGenerationsDefault;
    ConfigReadText(configPath, VANTOR_SECTION_INIT, "InstOptBackupExtd", settings->Extensions, kPathChars);
    if (!ConfigReadSwitch(configPath, VANTOR_SECTION_INIT, "InstOptBackup", kPathChars)) return;
    // The limit itself is not enough: exactly 1048576 KB free leaves backups off.
    if (!DriveFreeKB(installFolder, &freeKB) || freeKB <= kBackupReserveKB) return;

    ConfigReadText(configPath, VANTOR_SECTION_INIT, "InstOptBackList", text, kPathChars);
    generations = ParseLeadingNumber(text, kGenerationDigits, nullptr);
    // A 3 is kept, while 0 and 7 both become 1.
    settings->Generations = (generations == 0 || generations > static_cast<uint32_t>(kBackupGenerationsMax))
                                ? kBackupGenerationsDefault
                                : static_cast<int32_t>(generations);

    ConfigReadText(configPath, VANTOR_SECTION_INIT, "InstOptPathBackup", text, kPathChars);
    // With the install folder "D:\App" and no configured name, the backup folder becomes
    // "D:\App\Backup".
    if (text[0] == L'\0') lstrcpynW(text, kBackupFolderDefaultName, kPathChars);
    int written = _snwprintf(settings->Folder, kPathChars, L"%s\\%s", installFolder, text);
    settings->Folder[kPathChars - 1] = L'\0';
    if (written <= 0 || static_cast<size_t>(written) >= kPathLimit) {
        // Emptied so that no cut-off path stays in the settings; On is still false at this point.
        settings->Folder[0] = L'\0';
        return;
    }
    settings->On = true;
    // A failure can be passed over because BackupReplacedFile tests its target folder again and
    // creates it when it is missing.
    CreateFolderTree(settings->Folder, kFolderCreateParents, &error);   // failure ignored
}

bool BackupExtensionPasses(const wchar_t* extensions, const wchar_t* fileName) {
    wchar_t list[kPathChars];
    wchar_t extension[kPathChars];
    const wchar_t* dot = nullptr;
    size_t listLength = 0;
    size_t extensionLength = 0;
    size_t at = 0;

    if (extensions == nullptr || extensions[0] <= L' ') return true;
    dot = wcsrchr(fileName, L'.');
    // With a filter set, "readme" and "readme." are both refused, since neither has an extension
    // to compare.
    if (dot == nullptr || dot[1] == L'\0') return false;
    lstrcpynW(extension, dot + 1, kPathChars);
    extensionLength = wcslen(extension);
    for (size_t i = 0; i < extensionLength; ++i) extension[i] = FoldAsciiLower(extension[i]);

    lstrcpynW(list, extensions, kPathChars);
    listLength = wcslen(list);
    for (size_t i = 0; i < listLength && i < kExtensionFoldChars; ++i) list[i] = FoldAsciiLower(list[i]);
    for (size_t i = 0; i < listLength; ++i) {
        // Each comma becomes a terminator, which turns the list into strings lying one after
        // another; listLength still covers them all.
        if (list[i] == L',') list[i] = L'\0';
    }
    while (at < listLength) {
        const wchar_t* entry = list + at;
        // Only the length of the file's extension is compared: "doc" passes with the entry "docx",
        // but "docx" does not pass with the entry "doc".
        if (wcsncmp(entry, extension, extensionLength) == 0) return true;
        // The extra 1 steps over the terminator that replaced the comma: in "dll,exe" the second
        // entry starts at 4.
        at += wcslen(entry) + 1;
    }
    return false;
}

int32_t BackupReplacedFile(const wchar_t* existingPath, const wchar_t* relativeFolder,
                           const BackupSettings* settings, FileListRecord* records, uint32_t* recordCount,
                           DWORD* systemError) {
    wchar_t target[kPathChars];
    wchar_t older[kPathChars];
    wchar_t newer[kPathChars];
    char firstAnsi[kRecordPathBytes];
    const wchar_t* name = nullptr;
    WIN32_FILE_ATTRIBUTE_DATA data;
    uint64_t freeKB = 0;
    uint64_t sizeKB = 0;
    DWORD attributes = 0;
    DWORD error = 0;
    int32_t result = 0;
    int32_t generations = 0;
    int written = 0;
    *systemError = 0;

    if (settings == nullptr || !settings->On || settings->Folder[0] == L'\0' || records == nullptr ||
        recordCount == nullptr) {
        return kBackupNotMade;
    }
    generations = settings->Generations;
    // The rotation and the record count below rely on this range, so it is enforced here whatever
    // the caller's settings hold.
    if (generations < 1 || generations > kBackupGenerationsMax) generations = kBackupGenerationsDefault;
    // Room for every record one rotation can append; past that no backups are made.
    if (*recordCount + static_cast<uint32_t>(generations) > kBackupRecordCapacity) return kBackupNotMade;

    if (relativeFolder == nullptr || relativeFolder[0] == L'\0') {
        written = _snwprintf(target, kPathChars, L"%s", settings->Folder);
    } else {
        written = _snwprintf(target, kPathChars, L"%s\\%s", settings->Folder, relativeFolder);
    }
    target[kPathChars - 1] = L'\0';
    if (written <= 0 || static_cast<size_t>(written) >= kPathLimit) return kBackupNotMade;

    // Measured anew for each file, because earlier backups and installed files use up the same
    // drive.
    if (!DriveFreeKB(settings->Folder, &freeKB) || freeKB <= kBackupReserveKB) return kBackupNotMade;
    if (!GetFileAttributesExW(existingPath, GetFileExInfoStandard, &data)) return kBackupNotMade;
    // Rounded up to whole KB: 1 byte counts as 1 KB and 1025 bytes as 2 KB.
    sizeKB = ((static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow) + kBytesPerKB - 1) / kBytesPerKB;
    // The first test keeps the unsigned subtraction from wrapping round. With 1048600 KB free, a
    // 20 KB file leaves 1048580 and is backed up; a 30 KB file leaves 1048570 and is not.
    if (freeKB < sizeKB || freeKB - sizeKB < kBackupReserveKB) return kBackupNotMade;

    // Serves as the test of whether the target folder exists: the two not-found results lead to
    // creating it, and any other error ends the backup.
    result = FileChangeAttributes(target, kAttributeKeep, kAttributeKeep, &attributes, &error);
    if (result == kFilePathNotFound || result == kFileNotFound) {
        result = CreateFolderTree(target, kFolderCreateParents, &error);
        if (result != kFolderDone && result != kFolderExists) {
            *systemError = error;
            return result;
        }
    } else if (result != 0) {
        *systemError = error;
        return result;
    }

    name = FileNameOfPath(existingPath);
    if (name[0] == L'\0') return kBackupNotMade;
    if (!BackupExtensionPasses(settings->Extensions, name)) return kBackupNotMade;

    // Every generation name has the length of the first; it must fit a record.
    if (!GenerationPath(newer, target, name, 1)) return kBackupNotMade;
    // Converted to ANSI because the records store paths in that form, and the search below
    // compares them byte for byte.
    if (WideCharToMultiByte(CP_ACP, 0, newer, -1, firstAnsi, static_cast<int>(kRecordPathMaxChars) + 1, nullptr,
                            nullptr) <= 0) {
        return kBackupNotMade;
    }
    // Backed up already in this transaction (a retried copy): rotating again
    // would push the earlier content out with copies of the same file.
    for (uint32_t i = 0; i < *recordCount; ++i) {
        if (std::strcmp(records[i].Destination, firstAnsi) == 0) return kBackupNotMade;
    }

    // Frees the last place for the rotation. With one generation this is generation 1 itself,
    // which makes room for the new copy. Attributes are cleared first because DeleteFileW refuses
    // a read-only file.
    if (GenerationPath(older, target, name, generations)) {
        FileChangeAttributes(older, kAttributeClear, kAttributeClear, nullptr, &error);   // best effort
        DeleteFileW(older);                                                             // best effort
    }
    // Runs from the highest number down so that each file moves into a place just freed. With
    // three generations, .03 is already deleted, then .02 becomes .03 and .01 becomes .02.
    // Counting upwards would fail, as MoveFileW does not replace an existing file.
    for (int32_t g = generations - 1; g >= 1; --g) {
        if (!GenerationPath(older, target, name, g) || !GenerationPath(newer, target, name, g + 1)) continue;
        // A missing generation is skipped, so gaps in the numbering get no record.
        if (!PathPresent(older)) continue;
        FileChangeAttributes(older, kAttributeClear, kAttributeClear, nullptr, &error);   // best effort
        MoveFileW(older, newer);                                                        // failure ignored
        AppendBackupRecord(records, recordCount, newer);
    }
    // Built again because the loop reuses the buffer for other generations; the same path was
    // already found to fit above.
    GenerationPath(newer, target, name, 1);
    // A generation 1 that could not move up is the only copy of its content.
    if (generations > 1 && PathPresent(newer)) return kBackupNotMade;
    // The replacement goes on without its backup; the log says which one is missing.
    result = FileCopyKeepTimes(existingPath, newer, true, false, &error);
    if (result != 0) {
        LogWriteFailure(kLogPhaseInstall, kLogStepBackup, L"Install Transactions Backup", L"backup not made", newer,
                        error);
        // Nothing stood at generation 1 before the copy, so what is there now
        // is only the failed copy's part: it is no backup and is not recorded.
        DeleteFileW(newer);   // best effort
        *systemError = error;
        return result;
    }
    AppendBackupRecord(records, recordCount, newer);
    return kBackupMade;
}

uint32_t RollbackRestore(const FileListRecord* existingList, uint32_t existingCount,
                         const wchar_t* rollbackFolder) {
    wchar_t relative[kPathChars];
    wchar_t source[kPathChars];
    wchar_t destination[kPathChars];
    uint32_t failed = 0;
    DWORD error = 0;
    int written = 0;

    // Without a listing or a rollback folder there is nothing to restore, which counts as no
    // failures.
    if (existingList == nullptr || rollbackFolder == nullptr) return 0;
    // Starts at 1, so record 0 is never restored.
    for (uint32_t i = 1; i < existingCount; ++i) {
        const FileListRecord* record = &existingList[i];
        if (record->State != kRecordStateUpdated) continue;
        // The relative path locates the saved copy below the rollback folder, and the full path
        // says where it goes back.
        if (MultiByteToWideChar(CP_ACP, 0, RecordRelativePath(record), -1, relative, kPathChars) <= 0 ||
            MultiByteToWideChar(CP_ACP, 0, record->FullPath, -1, destination, kPathChars) <= 0) {
            ++failed;
            continue;
        }
        written = _snwprintf(source, kPathChars, L"%s\\%s", rollbackFolder, relative);
        source[kPathChars - 1] = L'\0';
        if (written <= 0 || static_cast<size_t>(written) >= kPathLimit) {
            ++failed;
            continue;
        }
        // A failed file is logged and counted, and the loop goes on, so one file that cannot be
        // written does not keep the rest from being restored.
        if (FileCopyKeepTimes(source, destination, true, true, &error) != 0) {
            LogWriteFailure(kLogPhaseInstall, kLogStepBackup, L"Install Transactions Undo", L"earlier file not restored",
                            destination, error);
            ++failed;
        }
    }
    return failed;
}
