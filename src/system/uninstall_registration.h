// The product's entry in the system's list of installed programs: the key
// "Software\Microsoft\Windows\CurrentVersion\Uninstall\<ProductGuid>" of
// HKEY_LOCAL_MACHINE in the program's default registry view (the 32-bit view
// for this 32-bit program on a 64-bit system), all values REG_SZ. Its
// uninstall command starts "vtuninst.exe" of the product data folder with
// "-UnInstall/" and the product GUID.
#pragma once

#include <windows.h>

#include <cstdint>

struct InstallerState;

// The key below HKEY_LOCAL_MACHINE that holds one entry per product.
extern const wchar_t kUninstallEntriesKey[];  // "Software\Microsoft\Windows\CurrentVersion\Uninstall"

// Whether the package asks for the entry: UnInstallSetup of [Vantor-UnInstall]
// in `configPath` is on.
bool UninstallSetupIsOn(const wchar_t* configPath);

// Writes the product's uninstall entry for `installFolder`: DisplayName,
// DisplayVersion, Publisher, InstallLocation, UnInstallLocation, HelpLink,
// URLInfoAbout, URLUpdateInfo, InstallUserInfo, UninstallString and
// DisplayIcon, each only when its text is not empty, so a value left by an
// earlier install of the same GUID stays in place. From `state` it reads
// ConfigPath (the work Setup.ini), ProductGuid, ProductDataFolder, the three
// version texts and UserName. A value that cannot be written is missing, the
// others are still tried; a GUID that is empty or holds a backslash writes
// nothing (it would name the shared list key or another key). Returns 0.
int32_t RegisterUninstallEntry(const InstallerState* state, const wchar_t* installFolder);

// After a patch: sets "DisplayVersion" of the product's uninstall entry to
// the version of InstallerState (VersionMajor, VersionMinor, VersionBuild, as
// RegisterUninstallEntry writes it), when the entry exists; nothing else of
// it changes. Returns 1 when it was written, 0 when not.
int32_t UninstallEntrySetVersion(const InstallerState* state);
