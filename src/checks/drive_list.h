// The list of the machine's drives and the USB-drive mode built on it, in
// which the install folder goes to the first USB drive that suits the package.
//
// The drive list is a run of entries "X:\" + kind character + name + zero
// character, one per existing drive letter from A to Z, ended by an empty
// entry. Kinds: "-" unknown or no root, "1" floppy, "F" USB removable, "6"
// other removable, "7" USB fixed disk, "2" other fixed disk, "A" fixed disk
// whose bus cannot be read, "4" network share, "3" CD-ROM, "5" RAM disk.
//
// The classification and the USB scan are functions of gathered facts, so the
// decisions can be checked with any machine's data; DriveListBuild and
// UsbDriveModePrepare gather the facts of the running system.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "base/installer_state.h"

// Results of the drive list.
constexpr int32_t kDriveListOk = 0;
constexpr int32_t kDriveListTooSmall = -6;    // the list does not fit the buffer
constexpr int32_t kDriveListNoDrives = -121;  // the system reports no drives

// Capacity, in characters, of the drive list the USB-drive mode builds.
constexpr uint32_t kDriveListChars = 4096;

// Statuses of the USB-drive mode.
constexpr int32_t kStatusDriveListFailed = 106;
constexpr int32_t kStatusUsbDriveSpaceFailed = 205;   // a USB drive's free space could not be read or is below 4 MB
constexpr int32_t kStatusUsbDriveNotFound = 206;      // no USB drive of an accepted kind
constexpr int32_t kStatusUsbDriveTooSmall = 207;      // accepted USB drives, none with the package's space

// Free space every USB drive must have, in KB.
constexpr uint32_t kUsbDriveMinimumKB = 4096;

// The bus of a drive as far as the installer tells buses apart.
enum class DriveBus : int32_t { NotReadable = 0, Usb = 1, Other = 2 };

// What the system tells about one drive.
struct DriveFacts {
    wchar_t Letter;                    // L'A' to L'Z'
    UINT Type;                         // GetDriveType result (DRIVE_FIXED, ...)
    DriveBus Bus;                      // fixed and removable drives only
    wchar_t DisplayName[kPathChars];   // the shell's display name of the root
    wchar_t Name[kPathChars];          // volume name, or "[vendorproduct]" of the device
};

// Writes the kind character and name of a drive into `kindAndName` of `chars`
// characters (cut to chars - 1).
void DriveClassify(const DriveFacts& facts, wchar_t* kindAndName, size_t chars);

// Builds the drive list of `count` drives into `buffer` of `capacity`
// characters. Returns kDriveListOk, kDriveListTooSmall (the buffer then holds
// an empty list when it has room for one) or kDriveListNoDrives (count 0).
int32_t DriveListFormat(const DriveFacts* drives, int count, wchar_t* buffer, uint32_t capacity);

// Gathers the facts of the drive `letter` of the running system.
void DriveReadFacts(wchar_t letter, DriveFacts* facts);

// Builds the drive list of the running system. Returns as DriveListFormat.
int32_t DriveListBuild(wchar_t* buffer, uint32_t capacity);

// The free-space question the USB scan asks for "X:" against a need in KB;
// answers as DiskReadFreeSpace and gives the drive's free KB.
typedef int32_t (*DriveFreeSpaceQuery)(void* context, const wchar_t* drive, uint32_t needKB, uint32_t* freeKB,
                                       DWORD* systemError);

// The USB scan over a drive list. `baseChoice` "A" accepts USB fixed disks and
// USB removable drives, "B" only removable ones, "C" only fixed disks, any
// other character none. Every USB drive must have more than 4 MB free (else
// the scan stops with kStatusUsbDriveSpaceFailed and the query's result in
// `detailCode`, its system error in `systemError`); an accepted drive with
// less than `requiredInstallMB` free is passed over. Accepted drives go into
// `table` (kind L'1' fixed, L'2' removable), sorted by letter; `count` is their
// number. Returns 0, kStatusUsbDriveSpaceFailed, kStatusUsbDriveNotFound or
// kStatusUsbDriveTooSmall.
int32_t UsbDriveScan(const wchar_t* driveList, wchar_t baseChoice, uint32_t requiredInstallMB,
                     DriveFreeSpaceQuery query, void* context, DriveTableEntry* table, int32_t* count,
                     int32_t* detailCode, DWORD* systemError);

// The USB-drive mode of the install folder on the running system: builds the
// drive list and runs the USB scan with state->RequiredInstallMB into
// state->DriveTable and DriveCount. On success `baseFolder` (`chars`
// characters) receives the first drive, "X:". Returns 0,
// kStatusDriveListFailed (the list's result in state->DetailCode), or a status
// of the scan (its detail in state->DetailCode, its system error in
// `systemError`).
int32_t UsbDriveModePrepare(InstallerState* state, wchar_t baseChoice, wchar_t* baseFolder, size_t chars,
                            DWORD* systemError);
