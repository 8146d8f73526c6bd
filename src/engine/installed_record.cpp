/*
 * Leaves behind what a later uninstall works from: the configuration copy, the record of installed
 * files and an uninstaller stamped with check values. The save keeps a fixed order: it copies the
 * files, writes the record, computes the check values over the finished files, and last patches
 * them into the uninstaller, at a place found by searching its writable sections for a marker. The
 * same stamping serves a record that changes later. Separately, the join functions keep a shared
 * list of fixed-size product entries, which they compare as raw bytes, extend at the end and
 * delete once it is empty.
 */
#include "engine/installed_record.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "format/check_value.h"
#include "base/file_access.h"
#include "base/file_check_value.h"
#include "base/installer_state.h"
#include "format/parameter_slots.h"
#include "base/release.h"
#include "system/uninstaller_copy.h"
#include "base/product_data_files.h"
#include "base/text_utils.h"
#include "base/package_values.h"

namespace {

constexpr size_t kPathLimit = 260;
constexpr int kTimeTextChars = 15;   // "YYYYMMDDhhmmss" and its terminator
constexpr uint32_t kMarkerLength = 8;
constexpr uint32_t kValueLength = 4;
// Layout of a PE image: byte 60 holds the offset of the "PE" signature, the file header follows
// its four bytes, and the section headers come after the optional header.
constexpr uint32_t kNewHeaderOffsetAt = 60;
constexpr uint32_t kFileHeaderBytes = 20;
constexpr uint32_t kSectionHeaderBytes = 40;
constexpr DWORD kSectionWritable = 0x80000000u;
constexpr int kYearFirst = 1970;
constexpr int kYearLast = 2100;

// The mark that opens slot F9, where the uninstaller copy is stamped.
constexpr uint8_t kUninstallerSlotMarker[kMarkerLength] = {0xFF, 0xFE, 0xFF, 0xFE, 0xFC, 0xFC, 0xF2, kSlotF9};

// Assembled byte by byte, so `at` needs no alignment: 78 56 34 12 gives 0x12345678. The casts come
// before the shifts because a top byte of 0x80 or more would not fit a signed int.
uint32_t ReadLittle32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

uint32_t ReadLittle16(const uint8_t* at) { return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8; }

// True for a folder as well as a file, and false whenever the attributes cannot be read, not only
// when nothing is there.
bool PathPresent(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// Copies `source` over `destination`, which may be read-only or hidden.
// The present destination is kept when the copy fails.
void CopyOver(const wchar_t* source, const wchar_t* destination) {
    DWORD attributes = GetFileAttributesW(destination);
    // CopyFileW refuses to overwrite a read-only or hidden file, so these two attributes are
    // cleared first; the others are passed back unchanged.
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) != 0) {
        SetFileAttributesW(destination, attributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));   // best effort
    }
    CopyFileW(source, destination, FALSE);   // failure ignored
}

// The last-write time of `path` as local time "YYYYMMDDhhmmss"; empty when
// it cannot be read.
void LastWriteText(const wchar_t* path, char* text) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME local;
    SYSTEMTIME parts;
    // Emptied first, so that each early return leaves a text that TimeFromText refuses by its
    // length.
    text[0] = '\0';
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return;
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToSystemTime(&local, &parts)) return;
    // Each part is padded with zeros (minute 7 gives "07"), which keeps the parts at the fixed
    // offsets TimeFromText reads. Milliseconds are lost here.
    _snprintf(text, kTimeTextChars, "%04u%02u%02u%02u%02u%02u", parts.wYear, parts.wMonth, parts.wDay, parts.wHour,
              parts.wMinute, parts.wSecond);
    text[kTimeTextChars - 1] = '\0';
}

// Reads `count` decimal digits of `text` at `at`; false when one is not a digit.
bool TextDigits(const char* text, int at, int count, int* value) {
    *value = 0;
    // Signs and blanks are refused too. "07" gives 0 * 10 + 0 = 0, then 0 * 10 + 7 = 7.
    for (int i = 0; i < count; ++i) {
        char c = text[at + i];
        if (c < '0' || c > '9') return false;
        *value = *value * 10 + (c - '0');
    }
    return true;
}

// Both century years of the accepted range matter: 2000 is a leap year (divisible by 400), 2100 is
// not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Parses and validates a last-write text into a file time (UTC).
bool TimeFromText(const char* text, FILETIME* time) {
    static const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    SYSTEMTIME parts;
    FILETIME local;
    // The exact length makes the fixed offsets below valid, and refuses the empty text of a failed
    // read.
    if (std::strlen(text) != static_cast<size_t>(kTimeTextChars - 1)) return false;
    if (!TextDigits(text, 0, 4, &year) || !TextDigits(text, 4, 2, &month) || !TextDigits(text, 6, 2, &day) ||
        !TextDigits(text, 8, 2, &hour) || !TextDigits(text, 10, 2, &minute) || !TextDigits(text, 12, 2, &second)) {
        return false;
    }
    // The month has to be checked before the next line, which uses it as an index into the table.
    if (year < kYearFirst || year > kYearLast || month < 1 || month > 12) return false;
    int monthDays = kDaysInMonth[month - 1] + ((month == 2 && IsLeapYear(year)) ? 1 : 0);
    if (day < 1 || day > monthDays || hour > 23 || minute > 59 || second > 59) return false;
    // The fields not set below, such as the milliseconds, have to be zero rather than stack
    // contents.
    std::memset(&parts, 0, sizeof(parts));
    parts.wYear = static_cast<WORD>(year);
    parts.wMonth = static_cast<WORD>(month);
    parts.wDay = static_cast<WORD>(day);
    parts.wHour = static_cast<WORD>(hour);
    parts.wMinute = static_cast<WORD>(minute);
    parts.wSecond = static_cast<WORD>(second);
    // Two steps, because the text holds local time while SetFileTime expects UTC.
    return SystemTimeToFileTime(&parts, &local) && LocalFileTimeToFileTime(&local, time);
}

// Finds the marker in the raw data of the writable sections of the program
// image `image` of `size` bytes. Returns kStampDone with `*valueAt` set, or
// kStampNoProgram, kStampNoNewHeader, kStampNoMarker.
int32_t FindStampPlace(const uint8_t* image, uint64_t size, const uint8_t* marker, uint32_t markerLength,
                       uint32_t offset, uint64_t* valueAt) {
    uint64_t newHeader = 0;
    uint64_t sections = 0;
    uint32_t sectionCount = 0;
    if (size < 2 || image[0] != 'M' || image[1] != 'Z') return kStampNoProgram;
    if (size < kNewHeaderOffsetAt + 4) return kStampNoNewHeader;
    // The 32-bit offsets from the file are kept in 64 bits, so that the sums compared with `size`
    // cannot wrap around, whatever the file holds.
    newHeader = ReadLittle32(image + kNewHeaderOffsetAt);
    if (newHeader + 4 + kFileHeaderBytes > size || image[newHeader] != 'P' || image[newHeader + 1] != 'E') {
        return kStampNoNewHeader;
    }
    sectionCount = ReadLittle16(image + newHeader + 4 + 2);
    // Past the 4-byte signature, byte 2 of the file header holds the section count and byte 16 the
    // size of the optional header. With newHeader 128 and an optional header of 224 bytes, the
    // section headers start at 128 + 4 + 20 + 224 = 376.
    sections = newHeader + 4 + kFileHeaderBytes + ReadLittle16(image + newHeader + 4 + 16);
    for (uint32_t s = 0; s < sectionCount; ++s) {
        uint64_t header = sections + static_cast<uint64_t>(s) * kSectionHeaderBytes;
        // A section header that is cut off by the end of the file ends the walk; what was searched
        // before it still counts.
        if (header + kSectionHeaderBytes > size) break;
        uint64_t rawSize = ReadLittle32(image + header + 16);
        uint64_t rawStart = ReadLittle32(image + header + 20);
        uint32_t characteristics = ReadLittle32(image + header + 36);
        // The same bytes in a read-only section do not count as the marker, and a section whose
        // raw data starts behind the end of the file has nothing to search.
        if ((characteristics & kSectionWritable) == 0 || rawStart >= size) continue;
        // The raw size is cut to the end of the file, so that the search stays inside the mapped
        // view.
        uint64_t rawEnd = rawStart + rawSize < size ? rawStart + rawSize : size;
        for (uint64_t at = rawStart; at + markerLength <= rawEnd; ++at) {
            if (std::memcmp(image + at, marker, markerLength) != 0) continue;
            // The value may lie outside the section's raw data but not outside the file. A marker
            // too close to the end is passed over and the search goes on.
            if (at + offset + kValueLength > size) continue;
            *valueAt = at + offset;
            return kStampDone;
        }
    }
    return kStampNoMarker;
}

// The path of joinlist.txt for the joined product `joinUninstallGuid`.
bool JoinListPath(wchar_t* path, const wchar_t* programFilesFolder, const wchar_t* joinUninstallGuid) {
    // _snwprintf returns a negative number and may leave out the terminator when the text does not
    // fit, hence the forced terminator and the test of `written`. 259 characters pass, 260 do not.
    int written = _snwprintf(path, kPathChars, L"%s\\%s\\%s\\%s", programFilesFolder, kProductDataBaseName,
                             joinUninstallGuid, kDataJoinListName);
    path[kPathChars - 1] = L'\0';
    return written > 0 && static_cast<size_t>(written) < kPathLimit;
}

// `productGuid` in the ANSI code page, zero-filled to one entry.
bool JoinEntryOf(const wchar_t* productGuid, uint8_t* entry) {
    char text[kPathChars * 2];
    size_t length = 0;
    // The zero fill is part of the entry: entries are compared over all 48 bytes, so a text of 38
    // bytes must have the same 10 zero bytes behind it each time.
    std::memset(entry, 0, kJoinEntryBytes);
    if (WideCharToMultiByte(CP_ACP, 0, productGuid, -1, text, static_cast<int>(sizeof(text)), nullptr, nullptr) <= 0) {
        return false;
    }
    length = std::strlen(text);
    // A text of exactly 48 bytes or more fills the entry without a terminator, so an entry must
    // not be read as a C string.
    if (length > kJoinEntryBytes) length = kJoinEntryBytes;
    std::memcpy(entry, text, length);
    return true;
}

}  // namespace

int32_t StampProgramFile(const wchar_t* path, const uint8_t* marker, uint32_t markerLength, uint32_t offset,
                         uint32_t value) {
    // The locals with an initial value stand before the first `goto done`, since C++ does not
    // allow a jump past an initialisation into its scope.
    int32_t result = kStampDone;
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE mapping = nullptr;
    uint8_t* image = nullptr;
    char timeText[kTimeTextChars];
    LARGE_INTEGER size;
    uint64_t valueAt = 0;
    bool written = false;
    FILETIME lastWrite;

    // Read before the file is opened for writing, so that it is the time from before the stamp.
    LastWriteText(path, timeText);
    file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        result = kStampOpenFailed;
        goto done;
    }
    // An empty file cannot be mapped, so it ends here with the same result as a failed mapping.
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0) {
        result = kStampMapFailed;
        goto done;
    }
    mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    if (mapping == nullptr) {
        result = kStampMapFailed;
        goto done;
    }
    image = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (image == nullptr) {
        result = kStampMapFailed;
        goto done;
    }
    result = FindStampPlace(image, static_cast<uint64_t>(size.QuadPart), marker, markerLength, offset, &valueAt);
    if (result != kStampDone) goto done;
    // Lowest byte first, one at a time, as `valueAt` may be unaligned: 0x12345678 is stored as 78
    // 56 34 12.
    for (uint32_t k = 0; k < kValueLength; ++k) image[valueAt + k] = static_cast<uint8_t>(value >> (8 * k));
    written = true;

done:
    // The view and the mapping go first, so that the time is set after the writes through them;
    // the file handle has to stay open until then.
    if (image != nullptr) UnmapViewOfFile(image);
    ReleaseHandle(&mapping);
    // A file that was not changed keeps its time untouched, and one whose old time could not be
    // read keeps the new one.
    if (written && TimeFromText(timeText, &lastWrite)) {
        SetFileTime(file, nullptr, nullptr, &lastWrite);   // best effort
    }
    ReleaseFileHandle(&file);
    return result;
}

int32_t SaveInstalledFileRecord(const InstalledRecordInput* input, InstalledRecordValues* values,
                                DWORD* systemError) {
    int32_t result = 0;
    int32_t step = 0;
    wchar_t setupCopy[kPathChars];
    wchar_t uninstaller[kPathChars];
    wchar_t recordPath[kPathChars];
    wchar_t moveFolder[kPathChars];
    wchar_t stub[kPathChars];
    wchar_t stub64[kPathChars];
    char folderAnsi[kPathChars * 2];
    InstalledRecordValues computed;
    bool haveStub = false;
    DWORD error = 0;
    *systemError = 0;
    std::memset(&computed, 0, sizeof(computed));

    // A path must stay below the system's limit; the buffers have room for it.
    if (!PathJoin(setupCopy, kPathLimit, input->ProductDataFolder, kDataConfigWrittenName) ||
        !PathJoin(uninstaller, kPathLimit, input->ProductDataFolder, kDataUninstallerName) ||
        !PathJoin(recordPath, kPathLimit, input->ProductDataFolder, kDataRecordName) ||
        !PathJoin(moveFolder, kPathLimit, input->ProductDataFolder, kDataMoveFolderName) ||
        !PathJoin(stub, kPathLimit, moveFolder, kStubName32) || !PathJoin(stub64, kPathLimit, moveFolder, kStubName64)) {
        // Nothing has been written at this point, and `values` receives zeros.
        result = kFilePathBad;
        goto done;
    }
    // From here on `stub` names the chosen stub, so the copy and the final delete act on the same
    // file.
    if (kModuleBitness == 2 && PathPresent(stub64)) lstrcpynW(stub, stub64, kPathChars);
    haveStub = PathPresent(stub);

    // The profile writer may still hold writes for the work Setup.ini.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, input->ConfigPath);   // best effort

    // The present copies are replaced, never removed first: a failed copy or
    // a missing staged stub keeps the product's earlier uninstaller usable.
    CopyOver(input->ConfigPath, setupCopy);
    // Without a staged stub the uninstaller already in place stays and is stamped below with the
    // new values.
    if (haveStub) CopyOver(stub, uninstaller);

    // The limits keep count times record size below 2^31, so that the 32-bit byte counts passed on
    // cannot overflow.
    if (input->PackageCount == 0 || input->PackageFileList == nullptr ||
        input->PackageCount > 0x7FFFFFFFu / kFileListRecordSize ||
        input->BackupCount > 0x7FFFFFFFu / kFileListRecordSize) {
        result = kFileBadArgument;
    } else {
        // The package records have to be written first: this call replaces the file, and the
        // backup records are then added behind them.
        result = FileWriteRecord(recordPath, static_cast<uint32_t>(input->PackageCount * kFileListRecordSize),
                                 kRecordReplaceFile, input->PackageFileList, systemError);
        if (result == 0 && input->BackupCount > 0 && input->BackupRecords != nullptr) {
            result = FileWriteRecord(recordPath, static_cast<uint32_t>(input->BackupCount * kFileListRecordSize),
                                     kRecordAppendEnd, input->BackupRecords, systemError);
        }
    }

    // Both check values are taken after the last write to the record, so that they cover its final
    // contents. They are computed even when writing the record failed; `result` still reports that
    // failure.
    FileCheckValue(input->ConfigPath, &computed.ConfigValue, &error);   // failure ignored
    FileCheckValue(recordPath, &computed.RecordValue, &error);          // failure ignored
    if (WideCharToMultiByte(CP_ACP, 0, input->InstallFolder, -1, folderAnsi, static_cast<int>(sizeof(folderAnsi)),
                            nullptr, nullptr) > 0) {
        // The terminator is not included, so a check against this value has to use the same bytes:
        // ANSI code page, text only.
        computed.InstallFolderValue = CheckValueUpdate(0, folderAnsi, std::strlen(folderAnsi));
    }

    // This first stamp also tells whether the file can be opened and has the marker; if not, the
    // three others are not tried. Its failure does not change `result`.
    step = StampProgramFile(uninstaller, kUninstallerSlotMarker, kMarkerLength, kSlotValue8, kSlotUninstallerMark);
    if (step == kStampDone) {
        StampProgramFile(uninstaller, kUninstallerSlotMarker, kMarkerLength, kSlotValue12, computed.ConfigValue);
        StampProgramFile(uninstaller, kUninstallerSlotMarker, kMarkerLength, kSlotValue16, computed.RecordValue);
        StampProgramFile(uninstaller, kUninstallerSlotMarker, kMarkerLength, kSlotValue20,
                         computed.InstallFolderValue);
    }

    if (haveStub) DeleteFileW(stub);   // best effort

done:
    if (values != nullptr) *values = computed;
    if (result > 0) result = 0;   // kFileExisted: the record was replaced
    return result;
}

int32_t StampUninstallerCheckValues(const wchar_t* path, uint32_t configValue, uint32_t recordValue) {
    // The mark at +8 and the install folder's value at +20 stay as they are. When the second stamp
    // fails, the first one remains written.
    const int32_t result = StampProgramFile(path, kUninstallerSlotMarker, kMarkerLength, kSlotValue12, configValue);
    if (result != kStampDone) return result;
    return StampProgramFile(path, kUninstallerSlotMarker, kMarkerLength, kSlotValue16, recordValue);
}

int32_t JoinListRead(const wchar_t* path, uint32_t* count, HANDLE* heap, void** entries, DWORD* systemError) {
    // Positive results of the file layer count as success and become 0, so callers need only
    // compare with 0.
    int32_t result = FileReadWhole(path, kJoinEntryBytes, count, heap, entries, systemError);
    if (result < 0) {
        *count = 0;
        return result;
    }
    return 0;
}

int32_t JoinProduct(const wchar_t* programFilesFolder, const wchar_t* joinUninstallGuid,
                    const wchar_t* productGuid, DWORD* systemError) {
    int32_t result = 0;
    wchar_t path[kPathChars];
    uint8_t entry[kJoinEntryBytes];
    HANDLE heap = nullptr;
    void* block = nullptr;
    uint32_t count = 0;
    *systemError = 0;

    if (joinUninstallGuid == nullptr || joinUninstallGuid[0] == L'\0') goto done;
    // Both name folders and keys: a GUID that is no GUID could name others.
    if (!IsProductGuid(joinUninstallGuid) || !IsProductGuid(productGuid) ||
        !JoinListPath(path, programFilesFolder, joinUninstallGuid) || !JoinEntryOf(productGuid, entry)) {
        result = kFilePathBad;
        goto done;
    }
    // The list is read first so that a product already in it is not added twice.
    if (PathPresent(path) && JoinListRead(path, &count, &heap, &block, systemError) == 0) {
        const uint8_t* at = static_cast<const uint8_t*>(block);
        for (uint32_t i = 0; i < count; ++i) {
            if (std::memcmp(at + static_cast<size_t>(i) * kJoinEntryBytes, entry, kJoinEntryBytes) == 0) goto done;
        }
    }
    *systemError = 0;
    // After the last whole entry, so that a cut-off tail cannot shift the
    // entries that follow it.
    result = FileWriteRecord(path, kJoinEntryBytes, kRecordAppendRecord, entry, systemError);
    if (result > 0) result = 0;

done:
    // Reached from the early exits too, where no heap block exists yet.
    if (heap != nullptr) FileBufferRelease(&heap, &block);   // best effort
    return result;
}

int32_t JoinProductRemove(const wchar_t* programFilesFolder, const wchar_t* joinUninstallGuid,
                          const wchar_t* productGuid, DWORD* systemError) {
    int32_t result = 0;
    wchar_t path[kPathChars];
    uint8_t entry[kJoinEntryBytes];
    HANDLE heap = nullptr;
    void* block = nullptr;
    uint8_t* at = nullptr;
    uint32_t count = 0;
    uint32_t found = 0;
    *systemError = 0;

    if (joinUninstallGuid == nullptr || joinUninstallGuid[0] == L'\0') goto done;
    // Both name folders and keys: a GUID that is no GUID could name others.
    if (!IsProductGuid(joinUninstallGuid) || !IsProductGuid(productGuid) ||
        !JoinListPath(path, programFilesFolder, joinUninstallGuid) || !JoinEntryOf(productGuid, entry)) {
        result = kFilePathBad;
        goto done;
    }
    if (!PathPresent(path)) goto done;
    if (JoinListRead(path, &count, &heap, &block, systemError) != 0 || count == 0) {
        *systemError = 0;
        goto done;   // nothing whole to remove
    }
    at = static_cast<uint8_t*>(block);
    // When no entry matches, `found` ends equal to `count`, which the test after the loop relies
    // on.
    for (found = 0; found < count; ++found) {
        if (std::memcmp(at + static_cast<size_t>(found) * kJoinEntryBytes, entry, kJoinEntryBytes) == 0) break;
    }
    if (found == count) goto done;
    // The regions overlap, hence memmove. With 3 entries and `found` 1, one entry of 48 bytes
    // moves down and 96 bytes are written back; for the last entry the length is 0.
    std::memmove(at + static_cast<size_t>(found) * kJoinEntryBytes,
                 at + static_cast<size_t>(found + 1) * kJoinEntryBytes,
                 static_cast<size_t>(count - found - 1) * kJoinEntryBytes);
    --count;
    // The last product leaving removes the file, so no empty list stays behind.
    if (count == 0) {
        if (!DeleteFileW(path)) {
            *systemError = GetLastError();
            // Reported for each failed delete; `systemError` holds the actual cause.
            result = kFileAccessDenied;
        }
        goto done;
    }
    // Replacing the whole file also drops a cut-off tail, since only whole entries were read.
    result = FileWriteRecord(path, count * kJoinEntryBytes, kRecordReplaceFile, at, systemError);
    if (result > 0) result = 0;

done:
    if (heap != nullptr) FileBufferRelease(&heap, &block);   // best effort
    return result;
}
