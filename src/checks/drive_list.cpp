/*
 * Turns the machine's drives into a text list and picks from it the USB drive that takes the
 * install folder. Facts gathered per drive letter go through DriveClassify, which reduces them to
 * a kind character and a name, and DriveListAppend packs the results into one buffer of zero-ended
 * entries. UsbDriveScan works from that text and a free-space callback, and fills a table sorted
 * by letter. UsbDriveModePrepare joins these steps on the running system, keeps the table in the
 * installer state and returns its first drive as base folder. DriveListFormat uses the same
 * classify and append steps on facts handed in by the caller.
 */
#include "checks/drive_list.h"

#include <shellapi.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <cwchar>

#include "base/release.h"
#include "checks/system_requirements.h"

namespace {

constexpr int kDriveLetters = 26;
// "X:\" before the kind character of an entry.
constexpr uint32_t kEntryRootChars = 3;
// Room for the storage device descriptor and the texts that follow it.
constexpr DWORD kDescriptorBytes = 1024;
constexpr DWORD kMediaTypesBytes = 2048;

// Looked for at the end of the shell's display name, since GetDriveTypeW reports a floppy as an
// ordinary removable drive.
const wchar_t kFloppySuffix[] = L"FD";
const wchar_t kNoName[] = L"---";

// Whether `text` ends with `suffix` (case counts).
bool TextEndsWith(const wchar_t* text, const wchar_t* suffix) {
    const size_t textChars = wcslen(text);
    const size_t suffixChars = wcslen(suffix);
    // The length test must come first: with a shorter text the subtraction would point before its
    // start.
    return textChars >= suffixChars && wcscmp(text + textChars - suffixChars, suffix) == 0;
}

// `kind` followed by `name`, or by "---" when the name is empty.
void KindWithName(wchar_t kind, const wchar_t* name, bool dashesWhenEmpty, wchar_t* out, size_t chars) {
    // Two characters are the least that hold a kind and a zero. With one, the result is an empty
    // string; with none, nothing may be written.
    if (chars < 2) {
        if (chars == 1) out[0] = L'\0';
        return;
    }
    out[0] = kind;
    // lstrcpynW counts the zero in its limit, so chars - 1 is exactly the room left after the kind
    // character, and a longer name is cut.
    lstrcpynW(out + 1, (dashesWhenEmpty && name[0] == L'\0') ? kNoName : name, static_cast<int>(chars - 1));
}

// The share name within the shell's display name of a network drive: the
// text before the first " (", which starts the server or drive-letter part.
void ShareOfDisplayName(const wchar_t* displayName, wchar_t* out, size_t chars) {
    // "docs (\\server) (Z:)" gives "docs". A name without " (" is taken whole.
    const wchar_t* end = wcsstr(displayName, L" (");
    size_t length = end != nullptr ? static_cast<size_t>(end - displayName) : wcslen(displayName);
    // `chars` must be at least 1, or chars - 1 wraps round and the cut no longer bounds the copy.
    if (length > chars - 1) length = chars - 1;
    wmemcpy(out, displayName, length);
    out[length] = L'\0';
}

// Appends "X:\" + kindAndName and its zero to the list at `*used`, keeping
// room for the ending empty entry. Returns false when it does not fit.
bool DriveListAppend(wchar_t* buffer, uint32_t capacity, uint32_t* used, wchar_t letter,
                     const wchar_t* kindAndName) {
    const uint32_t nameChars = static_cast<uint32_t>(wcslen(kindAndName));
    // Counts two zeros, the entry's own and that of the ending empty entry. "D:\3---" in an empty
    // list needs 3 + 4 + 1 + 1 = 9 characters, yet moves `*used` on by 8 only. The 64-bit sum
    // cannot wrap before it is compared with the capacity.
    const uint64_t needed = static_cast<uint64_t>(*used) + kEntryRootChars + nameChars + 1 + 1;
    if (needed > capacity) return false;
    wchar_t* entry = buffer + *used;
    entry[0] = letter;
    entry[1] = L':';
    entry[2] = L'\\';
    wmemcpy(entry + kEntryRootChars, kindAndName, nameChars);
    entry[kEntryRootChars + nameChars] = L'\0';
    *used += kEntryRootChars + nameChars + 1;
    // Ends the list after this entry. The next append starts at this same position and overwrites
    // the zero, so the list is well formed after each call.
    buffer[*used] = L'\0';
    return true;
}

// Leaves an empty list in a buffer that has room for one.
void DriveListEmpty(wchar_t* buffer, uint32_t capacity) {
    if (buffer != nullptr && capacity > 0) buffer[0] = L'\0';
}

// The bus and name of a fixed or removable drive: the volume name, replaced
// by "[vendorproduct]" when the device names both. A drive whose volume or
// device cannot be read has no readable bus.
void DriveReadBus(wchar_t letter, DriveFacts* facts) {
    HANDLE device = INVALID_HANDLE_VALUE;
    wchar_t root[] = {letter, L':', L'\\', L'\0'};
    wchar_t devicePath[] = {L'\\', L'\\', L'.', L'\\', letter, L':', L'\0'};
    wchar_t volumeName[MAX_PATH + 1];
    wchar_t vendor[kPathChars], product[kPathChars];
    // DWORD-aligned: the system fills them with records.
    DWORD media[kMediaTypesBytes / sizeof(DWORD)];
    DWORD descriptorBytes[kDescriptorBytes / sizeof(DWORD)];
    const STORAGE_DEVICE_DESCRIPTOR* descriptor = reinterpret_cast<STORAGE_DEVICE_DESCRIPTOR*>(descriptorBytes);
    const char* bytes = reinterpret_cast<const char*>(descriptorBytes);
    STORAGE_PROPERTY_QUERY query = {};
    DISK_GEOMETRY geometry = {};
    DWORD returned = 0;

    // Set before the first exit, so that each failure below leaves the drive with no readable bus
    // and no name. DriveClassify then gives "A---" for a fixed disk and kind "6" for a removable
    // one.
    facts->Bus = DriveBus::NotReadable;
    facts->Name[0] = L'\0';
    // Fails for a drive without a readable volume, such as an empty card reader, which ends the
    // query before the device is opened.
    if (!GetVolumeInformationW(root, volumeName, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0)) goto done;

    // No data access: opening the volume this way needs no administrator
    // rights and does not disturb a drive that is in use.
    device = CreateFileW(devicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) goto done;
    // Asks whether the device answers at all: one of the two requests has to succeed, and the
    // media types and geometry they return are not used further on.
    if (!DeviceIoControl(device, IOCTL_STORAGE_GET_MEDIA_TYPES_EX, nullptr, 0, media, sizeof(media), &returned,
                         nullptr) &&
        !DeviceIoControl(device, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), &returned,
                         nullptr))
        goto done;

    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    returned = 0;
    std::memset(descriptorBytes, 0, sizeof(descriptorBytes));
    // The answer has to reach as far as RawPropertiesLength, because the bus type and the text
    // offsets read below lie before that field.
    if (!DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), descriptorBytes,
                         sizeof(descriptorBytes), &returned, nullptr) ||
        returned < offsetof(STORAGE_DEVICE_DESCRIPTOR, RawPropertiesLength))
        goto done;

    // From here on the bus counts as readable, even when the device gives no vendor or product
    // text; the volume name then stays.
    facts->Bus = descriptor->BusType == BusTypeUsb ? DriveBus::Usb : DriveBus::Other;
    lstrcpynW(facts->Name, volumeName, kPathChars);
    // The texts lie inside the returned bytes; an offset of 0 means absent.
    if (descriptor->VendorIdOffset != 0 && descriptor->VendorIdOffset < returned && descriptor->ProductIdOffset != 0 &&
        descriptor->ProductIdOffset < returned) {
        const char* vendorText = bytes + descriptor->VendorIdOffset;
        const char* productText = bytes + descriptor->ProductIdOffset;
        // strnlen stops at the end of the returned bytes if the text has no zero there. One
        // character less than the array is offered, which keeps room for the zero added below.
        int vendorChars = MultiByteToWideChar(
            CP_OEMCP, 0, vendorText, static_cast<int>(strnlen(vendorText, returned - descriptor->VendorIdOffset)),
            vendor, kPathChars - 1);
        int productChars = MultiByteToWideChar(
            CP_OEMCP, 0, productText, static_cast<int>(strnlen(productText, returned - descriptor->ProductIdOffset)),
            product, kPathChars - 1);
        // With an explicit length that leaves out the zero, MultiByteToWideChar does not end its
        // output, so the zero is set here. A failed conversion returns 0 and leaves an empty text.
        vendor[vendorChars > 0 ? vendorChars : 0] = L'\0';
        product[productChars > 0 ? productChars : 0] = L'\0';
        _snwprintf(facts->Name, kPathChars, L"[%s%s]", vendor, product);
        // _snwprintf writes no zero when the text fills the buffer, which two long names can do.
        facts->Name[kPathChars - 1] = L'\0';
    }

done:
    ReleaseFileHandle(&device);
}

// The shell's display name of the drive's root (empty when it gives none).
void DriveReadDisplayName(wchar_t letter, DriveFacts* facts) {
    wchar_t root[] = {letter, L':', L'\\', L'\0'};
    SHFILEINFOW info = {};
    facts->DisplayName[0] = L'\0';
    if (SHGetFileInfoW(root, 0, &info, sizeof(info), SHGFI_DISPLAYNAME) != 0)
        lstrcpynW(facts->DisplayName, info.szDisplayName, kPathChars);
}

// The free-space question of the USB scan, asked of the running system.
int32_t DriveQuerySystemFreeSpace(void*, const wchar_t* drive, uint32_t needKB, uint32_t* freeKB,
                                  DWORD* systemError) {
    // Received because the call delivers it, then dropped: the scan decides on free space alone.
    uint32_t totalKB = 0;
    return DiskReadFreeSpace(drive, needKB, true, freeKB, &totalKB, systemError);
}

}  // namespace

void DriveClassify(const DriveFacts& facts, wchar_t* kindAndName, size_t chars) {
    wchar_t share[kPathChars];
    if (kindAndName == nullptr || chars == 0) return;
    switch (facts.Type) {
        case DRIVE_NO_ROOT_DIR:
            lstrcpynW(kindAndName, L"-***", static_cast<int>(chars));
            return;
        case DRIVE_REMOVABLE:
            if (TextEndsWith(facts.DisplayName, kFloppySuffix)) {
                lstrcpynW(kindAndName, L"1---", static_cast<int>(chars));
                return;
            }
            // No dashes for an empty display name: the entry then ends right after its kind, as in
            // "E:\6".
            KindWithName(facts.Bus == DriveBus::Usb ? L'F' : L'6', facts.DisplayName, false, kindAndName, chars);
            return;
        case DRIVE_FIXED:
            // Has to be tested before the USB comparison, which would otherwise file an unreadable
            // disk under "2".
            if (facts.Bus == DriveBus::NotReadable) {
                lstrcpynW(kindAndName, L"A---", static_cast<int>(chars));
                return;
            }
            // A USB disk with the volume name "DATA" becomes "7DATA", and one without a name
            // "7---".
            KindWithName(facts.Bus == DriveBus::Usb ? L'7' : L'2', facts.Name, true, kindAndName, chars);
            return;
        case DRIVE_REMOTE:
            // Puts back the two backslashes of a network name, so the share "docs" is listed as
            // "4\\docs". The share is given two characters less of the array for them.
            share[0] = L'\\';
            share[1] = L'\\';
            ShareOfDisplayName(facts.DisplayName, share + 2, kPathChars - 2);
            KindWithName(L'4', share, false, kindAndName, chars);
            return;
        case DRIVE_CDROM:
            lstrcpynW(kindAndName, L"3---", static_cast<int>(chars));
            return;
        case DRIVE_RAMDISK:
            KindWithName(L'5', facts.DisplayName, false, kindAndName, chars);
            return;
        default:
            lstrcpynW(kindAndName, L"-???", static_cast<int>(chars));
            return;
    }
}

int32_t DriveListFormat(const DriveFacts* drives, int count, wchar_t* buffer, uint32_t capacity) {
    wchar_t kindAndName[kPathChars];
    uint32_t used = 0;
    DriveListEmpty(buffer, capacity);
    if (count <= 0) return kDriveListNoDrives;
    if (buffer == nullptr || capacity == 0) return kDriveListTooSmall;
    for (int index = 0; index < count; ++index) {
        DriveClassify(drives[index], kindAndName, kPathChars);
        if (!DriveListAppend(buffer, capacity, &used, drives[index].Letter, kindAndName)) {
            // A list cut short could pass for a complete one, so the entries already written are
            // given up.
            DriveListEmpty(buffer, capacity);
            return kDriveListTooSmall;
        }
    }
    return kDriveListOk;
}

void DriveReadFacts(wchar_t letter, DriveFacts* facts) {
    wchar_t root[] = {letter, L':', L'\\', L'\0'};
    facts->Letter = letter;
    facts->Type = GetDriveTypeW(root);
    // DriveListBuild reuses one struct for all letters; without these resets a drive whose type is
    // not queried below would keep the previous drive's bus and names.
    facts->Bus = DriveBus::NotReadable;
    facts->DisplayName[0] = L'\0';
    facts->Name[0] = L'\0';
    // Each drive type is asked only what its kind and name rest on: the
    // shell's name costs a shell round trip, the device queries an open.
    switch (facts->Type) {
        case DRIVE_REMOVABLE:
            DriveReadDisplayName(letter, facts);
            // A floppy is recognised by its name alone, and DriveClassify makes the same test
            // before it looks at the bus, so the device is not opened.
            if (!TextEndsWith(facts->DisplayName, kFloppySuffix)) DriveReadBus(letter, facts);
            break;
        case DRIVE_FIXED:
            DriveReadBus(letter, facts);
            break;
        case DRIVE_REMOTE:
        case DRIVE_RAMDISK:
            DriveReadDisplayName(letter, facts);
            break;
        default:
            break;
    }
}

int32_t DriveListBuild(wchar_t* buffer, uint32_t capacity) {
    DriveFacts facts;
    wchar_t kindAndName[kPathChars];
    uint32_t used = 0;
    // Bit 0 stands for A, so a mask of 0xC means C and D. A failed call also returns 0 and is
    // reported as no drives.
    const DWORD mask = GetLogicalDrives();
    DriveListEmpty(buffer, capacity);
    if (mask == 0) return kDriveListNoDrives;
    if (buffer == nullptr || capacity == 0) return kDriveListTooSmall;
    for (int index = 0; index < kDriveLetters; ++index) {
        if ((mask & (1u << index)) == 0) continue;
        DriveReadFacts(static_cast<wchar_t>(L'A' + index), &facts);
        DriveClassify(facts, kindAndName, kPathChars);
        if (!DriveListAppend(buffer, capacity, &used, facts.Letter, kindAndName)) {
            DriveListEmpty(buffer, capacity);
            return kDriveListTooSmall;
        }
    }
    return kDriveListOk;
}

int32_t UsbDriveScan(const wchar_t* driveList, wchar_t baseChoice, uint32_t requiredInstallMB,
                     DriveFreeSpaceQuery query, void* context, DriveTableEntry* table, int32_t* count,
                     int32_t* detailCode, DWORD* systemError) {
    int32_t status = 0;
    bool acceptedFound = false;
    const bool acceptFixed = baseChoice == L'A' || baseChoice == L'C';
    const bool acceptRemovable = baseChoice == L'A' || baseChoice == L'B';
    *count = 0;
    *detailCode = 0;
    *systemError = 0;

    // Steps over each entry and its zero to the next, until the empty entry. A null list is
    // treated like an empty one.
    for (const wchar_t* entry = driveList; entry != nullptr && entry[0] != L'\0'; entry += wcslen(entry) + 1) {
        if (wcslen(entry) <= kEntryRootChars) continue;
        const wchar_t kind = entry[kEntryRootChars];
        if (kind != L'7' && kind != L'F') continue;
        // The free space is asked of "X:", the entry without its backslash.
        const wchar_t drive[] = {entry[0], entry[1], L'\0'};
        uint32_t freeKB = 0;
        DWORD error = 0;
        // Asked before the kind is matched with `baseChoice`, so a USB drive the choice would not
        // accept can still stop the scan.
        int32_t result = query(context, drive, kUsbDriveMinimumKB, &freeKB, &error);
        if (result != 0) {
            *detailCode = result;
            *systemError = error;
            status = kStatusUsbDriveSpaceFailed;
            break;
        }
        bool accepted = kind == L'7' ? acceptFixed : acceptRemovable;
        // Noted before the size test, so that an empty table can be told apart as "too small"
        // rather than "not found".
        if (accepted) acceptedFound = true;
        // 500 MB is 512000 KB: a drive with exactly that passes, one with 511999 does not. The
        // product is 64-bit because 32 bits overflow from 4194304 MB on. A requirement of 0 skips
        // the test.
        if (requiredInstallMB > 0 && static_cast<uint64_t>(requiredInstallMB) * 1024 > freeKB) accepted = false;
        if (!accepted || *count >= kMaxDrives) continue;
        DriveTableEntry* row = &table[*count];
        row->Letter = entry[0];
        // The table has its own kind characters: "1" here is a USB fixed disk, while in the drive
        // list it means a floppy.
        row->Kind = kind == L'7' ? L'1' : L'2';
        row->FreeKB = freeKB;
        lstrcpynW(row->Name, entry + kEntryRootChars + 1, kPathChars);
        ++*count;
    }

    // Rows found before the failing drive stay in the table and in `*count`, unsorted, so a caller
    // has to go by the status.
    if (status != 0) return status;
    if (*count == 0) return acceptedFound ? kStatusUsbDriveTooSmall : kStatusUsbDriveNotFound;
    // Each pass moves the highest remaining letter to the end. DriveListBuild already delivers
    // letter order; the sort covers lists that come in another order.
    for (int32_t pass = 0; pass + 1 < *count; ++pass) {
        for (int32_t index = 0; index + 1 < *count - pass; ++index) {
            if (table[index].Letter > table[index + 1].Letter) {
                DriveTableEntry swap = table[index];
                table[index] = table[index + 1];
                table[index + 1] = swap;
            }
        }
    }
    return 0;
}

int32_t UsbDriveModePrepare(InstallerState* state, wchar_t baseChoice, wchar_t* baseFolder, size_t chars,
                            DWORD* systemError) {
    int32_t status = 0;
    int32_t detail = 0;
    wchar_t list[kDriveListChars];
    *systemError = 0;
    // Emptied first, so a caller finds no folder in it after a failure.
    if (baseFolder != nullptr && chars > 0) baseFolder[0] = L'\0';

    status = DriveListBuild(list, kDriveListChars);
    if (status != kDriveListOk) {
        // Keeps the list's own result, -6 or -121, before `status` is replaced by the general one.
        state->DetailCode = status;
        status = kStatusDriveListFailed;
        goto done;
    }
    status = UsbDriveScan(list, baseChoice, state->RequiredInstallMB, DriveQuerySystemFreeSpace, nullptr,
                          state->DriveTable, &state->DriveCount, &detail, systemError);
    // Other outcomes of the scan carry no detail, so the state's earlier value is left alone.
    if (status == kStatusUsbDriveSpaceFailed) state->DetailCode = detail;
    if (status != 0) goto done;
    // A status of 0 means at least one row, so the first one is valid. A buffer too small for "X:"
    // and its zero stays empty, though the function still returns 0.
    if (baseFolder != nullptr && chars >= 3) {
        baseFolder[0] = state->DriveTable[0].Letter;
        baseFolder[1] = L':';
        baseFolder[2] = L'\0';
    }

done:
    return status;
}
