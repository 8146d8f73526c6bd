// The existing installation of a product and the decisions that depend on
// it. An install leaves two traces: the product data folder (the
// uninstaller, its pictures, the installed copy of Setup.ini and the
// installed-file record) and the product's entry in the system's list of
// installed programs, whose UnInstallLocation names that folder. The
// initialisation reads them to decide whether a patch may patch, whether an
// older package may replace a newer installation, whether the old
// uninstaller must run first, whether another product or a running program
// blocks the install and whether a required companion product is there. The
// uninstall run reads them to find the installation it removes.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"

// --- statuses of the initialisation ------------------------------------------------
constexpr int32_t kStatusNewerInstalled = 210;              // the package is older than the installation
constexpr int32_t kStatusPatchNotInstalled = 221;           // a build patch finds no installation
constexpr int32_t kStatusPatchMajorDiffers = 222;
constexpr int32_t kStatusPatchNeedsNewer = 223;             // the installed minor is below Patch_VerNo
constexpr int32_t kStatusPatchInstallationInvalid = 224;    // its install folder or file list is unusable
constexpr int32_t kStatusPatchFilesInvalid = 225;           // too many of its installed files are missing
constexpr int32_t kStatusOlderDeclined = 1004;              // the user kept the newer installation
constexpr int32_t kStatusOldUninstallerStarted = 1005;      // the old uninstaller runs instead
constexpr int32_t kStatusConflictingProduct = 1009;
constexpr int32_t kStatusForbiddenProgramRunning = 1010;
constexpr int32_t kStatusCompanionMissing = 1012;

// --- results of the uninstall-mode preparation ---------------------------------------
constexpr int32_t kUninstallPrepared = 0;
constexpr int32_t kUninstallRefused = 1;

// InstallerState::UninstallMode.
constexpr int32_t kUninstallModeNone = 0;
constexpr int32_t kUninstallModePrepared = 1;
constexpr int32_t kUninstallModeDone = 2;

// The key of the system's list of installed programs, below HKEY_LOCAL_MACHINE.
inline constexpr wchar_t kUninstallKeyPath[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The existing-installation step, after the identity of the package is known:
// reads the installed copy of Setup.ini in ProductDataFolder and the
// product's uninstall entry. Decides a patch (it may clear PatchFlags, set
// ExistingBaseFolder, ExistingNextFolder, ExistingFolderDepth, the patch file
// list and InstallFolder, and DetailCode for 224), the version order (it may
// raise OldVersionOverwrite, asking message 211 in an interactive run) and
// starts the old uninstaller when InstPgmUninst asks for it. Returns 0,
// 210, 221-225, 1004 or 1005.
int32_t ExistingCheckInstallation(InstallerState* state);

// The existing-product and running-program checks (InstExistCheckMode,
// InstExistExecMode). Returns 0, 1009 or 1010.
int32_t ExistingCheckProducts(InstallerState* state);

// The join-install check (InstJoinSetup): a required companion product must
// be installed (message 125, 1012), and its GUID becomes JoinUninstallGuid
// when this product's uninstall joins it. Returns 0 or 1012.
int32_t ExistingCheckJoin(InstallerState* state);

// Prepares an uninstall run started with "-UnInstall/" and the product GUID
// (CommandText): sets UninstallMode, ProgramFilesFolder, ProductGuid, takes
// ModuleFolder from the product's UnInstallLocation, points ConfigPath (and
// ConfigBackupPath) at the installed Setup.ini there, reads ProductName,
// ProductGuid and StartGroupName from it, takes the installed catalogue and
// lets go of the package's pictures. `uninstallerMark` is the value of slot F9 +8: an installer
// that was never installed as an uninstaller still holds the shipped value.
// Refuses with message 123 (an "Error-Message" box) and an empty ConfigPath
// when this program is not an installed uninstaller or when no installation
// of that GUID can be found. Returns kUninstallPrepared or kUninstallRefused.
int32_t ExistingPrepareUninstall(InstallerState* state, uint32_t uninstallerMark);

// The installed product's own icon and pictures for the uninstall wizard,
// from the prepared run's ModuleFolder (a file that is missing or unreadable
// leaves the default). A run without the wizard shows no picture and skips
// this: decoding the pictures takes a good part of its time.
void ExistingLoadUninstallDecoration(InstallerState* state);
