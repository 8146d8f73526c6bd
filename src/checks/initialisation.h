// The initialisation of an install run: the one step between the unpacked
// package and a decided install. It opens the install log, reads the run
// options and the package identity from Setup.ini, checks the package and the
// machine (configuration check value, work drive space, requirements, target
// Windows versions, administrator rights), resolves the install folder,
// prepares the product data folder and returns one status. Everything it
// decides stays in InstallerState for the wizard and the install transaction.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "base/installer_state.h"
#include "checks/pre_wizard_prompts.h"

// --- statuses (0: go on to the wizard or the silent run) -------------------------
constexpr int32_t kStatusGoOn = 0;
constexpr int32_t kStatusPatchHeapsFailed = 107;
constexpr int32_t kStatusConfigurationChanged = 121;
// The detail beside 121 when a package value that names a path is refused.
constexpr int32_t kDetailPackageValueRefused = 601;
constexpr int32_t kStatusInstalledUninstaller = 122;
constexpr int32_t kStatusWorkDriveSpace = 203;
constexpr int32_t kStatusWindowsNotTarget = 208;
constexpr int32_t kStatusAdministratorRequired = 209;
// Refused patches: their box is shown even when the package turned boxes off.
constexpr int32_t kStatusPatchRefusedFirst = 221;
constexpr int32_t kStatusPatchRefusedLast = 225;

// --- InstallerState::PatchFlags --------------------------------------------------
constexpr uint32_t kPatchInstall = 1u;  // PatchInstall: a patch for an existing installation
constexpr uint32_t kPatchBuild = 2u;    // Patch_Build: a build patch, which must find its installation

// Size of each private heap of a patch install's lists, in bytes (the heaps grow).
constexpr SIZE_T kPatchListHeapBytes = 524288;

// Free space the work drive needs beyond the package's own need, in KB.
constexpr uint32_t kWorkDriveReserveKB = 51200;

// The folder names a layout preview installs to and shows.
inline constexpr wchar_t kLayoutPreviewName[] = L"Locale Information";

// The values the packaging tool wrote into the program's parameter slots.
struct InitPackageSlots {
    uint32_t InstallMiB;        // F1 +12: the installed size in MiB
    uint32_t ConfigCheckValue;  // F2 +8: check value of the configuration item
    uint32_t UninstallerMark;   // F9 +8: kSlotNotFilled unless this copy is an installed uninstaller
    // F9 +12, +16, +20 of an installed uninstaller: the check values of the
    // installed Setup.ini copy, of instcopy.list and of the install folder
    // (ANSI text) when the install stamped this copy.
    uint32_t UninstallerConfigValue;
    uint32_t UninstallerRecordValue;
    uint32_t UninstallerFolderValue;
};

// What the entry point hands to the initialisation.
// The "Select Installer" dialog: returns 1, 2 or 3 for the chosen bitness.
typedef int32_t (*BitnessAskFunction)(InstallerState* state);
// The "Change Installer" dialog with the switch worker behind it: returns 1
// when the 64-bit program took the run over, 2 after a failure.
typedef int32_t (*BitnessSwitchFunction)(InstallerState* state);

struct InitInputs {
    const char* RelaunchNumberText;   // relaunched child: the parent's disk need in KB, twelve digits; else null
    const char* RelaunchLogPathText;  // relaunched child: the parent's log path (OEM code page); else null
    int32_t OsCode;
    const char* OsText;               // "name - ( major.minor,build )", for the requirement lines
    uint32_t ConfigCheckValue;        // check value of the configuration item as stored
    InitPackageSlots Slots;
    PasswordAskFunction AskPassword;  // the install-password dialog; null: it cannot be shown
    BitnessAskFunction AskBitness;    // null: the package's default is taken
    BitnessSwitchFunction SwitchBitness;  // null: a switch fails with 1003
};

// The slot values of the running program.
InitPackageSlots InitReadProgramSlots();

// Runs the initialisation on `state` (the process's g_Installer: the log
// writer writes through it). Reads Setup.ini at state->ConfigPath and uses
// Instance, Relaunch, Layout, WorkFiles, MessageCatalogPath and UserName.
// DetailCode and LastErrorCode are cleared first and receive the result and
// system error of a failing sub-step. Returns kStatusGoOn or the status that
// ended it: 106, 107, 121, 122, 137, 203, 204, 205, 206, 207, 208, 209, and
// those of the existing installation (existing_install.h): 210, 221-225,
// 1001, 1002, 1003 and 9999 of the bitness decision (bitness.h), 1004, 1005, 1009, 1010, 1011 (install password not given), 1012, and 1030 for a package that switches on a
// feature this build does not carry out (unsupported_features.h).
int32_t InitRun(InstallerState* state, const InitInputs& inputs);

// The exit path every ending of InitRun takes, with its status: statuses
// 221-225 turn error boxes back on, a patch that goes on (status 0,
// PatchFlags set) takes ExistingBaseFolder and ExistingNextFolder as its
// BaseFolder and NextFolder, a failure other than 9999 is logged as
// "Initialize Error: Status Code ( status - error )", and (unless this
// process handed the run over) the wizard picture work files are deleted and
// their paths emptied. Returns `status`.
int32_t InitFinish(InstallerState* state, int32_t status);

// Frees the private heaps the initialisation made: the patch list heaps and
// the skip list. Safe to call when none exist.
void InitReleaseHeaps(InstallerState* state);

// --- decisions, kept apart so that they can be checked with any values ----------

// Whether `osCode` is a target of the InstOsVer value `osVersions`: the
// character at the code's index ("1" at 0 Windows 95 OSR2, 1 Windows 98 SE,
// 2 Windows ME, 4 NT 3.51, 5 NT 4.0, 6 Windows 2000, 8 XP, 9 2003, 10 Vista,
// 12 Windows 7, 13 2008 R2, 14 Windows 8, 15 8.1, 16 10, 17 11, 18 2012,
// 19 2012 R2, 20 2016, 21 2019, 22 2022, 23 2025) is "1"; an index beyond the
// value's end is not. Every other code is never a target.
bool InitOsIsTarget(const wchar_t* osVersions, int32_t osCode);

// The names, in index order and joined as they stand ("Win95,Win98SE,...
// Win2008"), of every index up to 13 of `osVersions` whose character is not
// "0" (an index beyond the value's end included), followed by the names of
// the later indexes whose character is "1" (",Win8,...Win2025"), into `names`
// of `chars` characters.
void InitListTargetOs(const wchar_t* osVersions, wchar_t* names, size_t chars);

// Whether the Administrator value `administrator` demands administrator
// rights on `osCode`: its first two characters are "ON" (case counts) and the
// system is of the NT line.
bool InitAdministratorDemanded(const wchar_t* administrator, int32_t osCode);

// Resolves the install folder from the first character of InstFolderBase
// (L'\0' counts as "1") and the InstFolderNext value: "0" takes the drive
// from the next value as the base and the rest from its fourth character on;
// "1"-"6" are folder codes as they stand, "7" the application-data folder,
// "8" the common application-data folder, any other character the common
// desktop folder. A layout preview installs to "Locale Information" under
// the system drive. `usbDrive` ("X:"; null when not in the USB-drive mode)
// then replaces the base. Writes `baseFolder`, `nextFolder` and
// `installFolder` (kPathChars each; base "\" next, cut to fit).
void InitResolveInstallFolder(wchar_t baseCode, const wchar_t* nextValue, bool layoutPreview,
                              const wchar_t* usbDrive, wchar_t* baseFolder, wchar_t* nextFolder,
                              wchar_t* installFolder);
