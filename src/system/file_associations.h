// File associations of a package: a main extension and further ones opened by
// an installed program through a ProgID key with its command, description
// and icon, under HKEY_LOCAL_MACHINE\SOFTWARE\Classes. Every key changed is
// bracketed by snapshots of the system's registry tool (registry_snapshot.h):
// one of the key as it was, one of the key as the install left it. Records
// tying keys and snapshots together are kept in three marker files of the
// product data folder, so that the uninstall (and the next install of the
// product) can put each key back — but only a key that still holds exactly
// what the install wrote: a key that someone changed since is left as it is.
#pragma once

#include <windows.h>

#include <cstdint>

#include "format/association_record.h"
#include "system/registry_snapshot.h"

// The marker files, in the order they are restored.
constexpr int kAssociationMarkerCount = 3;
extern const wchar_t* const kAssociationMarkers[kAssociationMarkerCount];   // "Extd_Regi.mst", …

constexpr int32_t kAssociationDone = 0;
constexpr int32_t kAssociationDataBad = -910;        // a key name, path or verb of the package is unusable
constexpr int32_t kAssociationEarlierLeft = -911;    // an earlier association could not be put back first
constexpr int32_t kAssociationVerbTaken = -912;      // the extra verb exists already under the other ProgID
constexpr int32_t kAssociationKeyFailed = -913;      // a key or value could not be written
constexpr int32_t kAssociationRecordFailed = -914;   // a marker file could not be written
// … and the snapshot results of registry_snapshot.h.

// The association keys of [Vantor-Init], read with their sizes.
struct AssociationSettings {
    wchar_t Extension[16];        // ExtdLinkExtd
    wchar_t ProgId[48];           // ExtdLinkBase
    wchar_t Description[48];      // ExtdLinkInfo
    wchar_t OpenText[48];         // ExtdKey2Name
    wchar_t Program[192];         // ExtdLinkFile, relative to the install folder
    wchar_t Icon[192];            // ExtdIconFile, relative to the install folder
    int32_t IconIndex;            // ExtdIconNo, 3 digits
    wchar_t MoreExtensions[128];  // ExtdLinkOptL
    wchar_t MoreVerb[48];         // ExtdLinkOptE
};

void AssociationSettingsRead(const wchar_t* configPath, AssociationSettings* settings);

// Whether the three keys without which no association is made are set.
bool AssociationSettingsComplete(const AssociationSettings* settings);

// Makes the association in HKEY_LOCAL_MACHINE\SOFTWARE\Classes, with its
// snapshots and records in `productDataFolder`. Everything is checked and
// every earlier state is exported before the first key changes; a failure
// after that puts every key back. Returns kAssociationDone, a kAssociation…
// code or a snapshot result, with the system error in *systemError.
int32_t CreateAssociation(const AssociationSettings* settings, const wchar_t* installFolder,
                          const wchar_t* productDataFolder, const RegistryTools* tools, DWORD* systemError);

// Puts back the keys recorded in the marker files of `folder`, in their order,
// where they still hold what the install left (byte for byte the same export
// as the after snapshot); a key changed since stays. Consumed records and
// their snapshots are deleted; a record that could not be handled (its key
// could not be exported or imported) stays in its marker for a later try.
// Returns the number of records left.
int32_t RestoreAssociations(const wchar_t* folder, const RegistryTools* tools);
