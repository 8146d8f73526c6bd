// The package carried in the program's own resources: loading the items,
// writing them as work files beside the work prefix (expanding the ones the
// packaging tool compressed), the wizard pictures and icon, the extension
// DLLs, the payload archive with its check value, and where the message
// catalogue comes from.
//
// Package items are outside input: every size is taken from the resource
// itself and nothing is read beyond it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"

// --- resource ids (type "BINTYPE") ------------------------------------------
inline constexpr wchar_t kPackageResourceType[] = L"BINTYPE";
constexpr int kItemConfiguration = 501;
constexpr int kItemLicence = 502;
constexpr int kItemReadMe = 503;
constexpr int kItemIcon = 504;
constexpr int kItemSidePicture = 505;
constexpr int kItemBanner = 506;
constexpr int kItemCatalogue = 507;
constexpr int kItemUpdateText = 508;
constexpr int kItemOptionDll1 = 511;
constexpr int kItemOptionDll2 = 512;
constexpr int kItemOptionDll3 = 513;
constexpr int kItemOptionDll4 = 514;
constexpr int kItemOptionDllX = 516;
constexpr int kItemPayload = 551;
// Defaults the program carries for the pictures. The default icon is the
// program's own icon group.
constexpr int kDefaultSidePicture = 491;
constexpr int kDefaultBanner = 492;
// The program's own icon (resource type RT_ICON group).
constexpr int kProgramIcon = 151;

// --- statuses of the run ----------------------------------------------------
constexpr int32_t kStatusNoConfiguration = 101;
constexpr int32_t kStatusConfigNotWritten = 102;
constexpr int32_t kStatusConfigNotExpanded = 103;
constexpr int32_t kStatusPackageOffsetMissing = 104;
constexpr int32_t kStatusPicturesNotLoaded = 105;
// The work copy of the catalogue (item 507): not written, or its compressed
// form not expanded. The catalogue is what failed, so the box that tells it
// carries a fixed text naming the work copy instead of catalogue text.
constexpr int32_t kStatusCatalogueNotWritten = 108;
constexpr int32_t kStatusCatalogueNotExpanded = 109;
constexpr int32_t kStatusExtensionNotWritten = 137;
constexpr int32_t kStatusPayloadNotCopied = 151;
constexpr int32_t kStatusPayloadNotWritten = 152;
constexpr int32_t kStatusPayloadMissing = 153;
constexpr int32_t kStatusPayloadChecksum = 154;

// --- detail codes beside them -------------------------------------------------
constexpr int32_t kDetailPayloadNotCopied = 502;
constexpr int32_t kDetailPayloadNotWritten = 503;
constexpr int32_t kDetailPayloadMissing = 504;
constexpr int32_t kDetailPayloadChecksum = 505;
constexpr int32_t kDetailItemNotFound = 9998;
constexpr int32_t kDetailItemNotLoaded = 9999;

// --- results of PackageExtractOptionDll for ids other than 511 and 516 -------
constexpr int32_t kOptionDllNotFound = 1;
constexpr int32_t kOptionDllNotLoaded = 2;
constexpr int32_t kOptionDllNotWritten = 3;

// --- results of PackageExtractIconGroup ----------------------------------------
constexpr int32_t kIconGroupOk = 0;
constexpr int32_t kIconGroupIdNotFound = -552;      // the first group was used instead
constexpr int32_t kIconGroupModuleNotLoaded = -556;
constexpr int32_t kIconGroupNotModule = -557;
constexpr int32_t kIconGroupDataNotFound = -558;    // also: an entry names an image the module lacks
constexpr int32_t kIconGroupTypeNotFound = -559;    // the module has no icon groups
constexpr int32_t kIconGroupNameNotFound = -560;
constexpr int32_t kIconGroupOther = -561;           // also: a group shorter than its entries

// Payload copy block of the appended form.
constexpr DWORD kPayloadBlockBytes = 81920;

// --- loading ------------------------------------------------------------------

// Finds, loads and locks items 501-508 of `module` into the first eight
// slots of `items` (505 and 506 fall back to 491 and 492). An absent item
// leaves its slot empty (504 too: PackageWriteIcon then takes the program's
// icon group).
void PackageLoadItems(HMODULE module, PackageItem* items);

// Forgets every loaded item (resources of the own module need no freeing).
void PackageReleaseItems(PackageItem* items);

// The work copy of the catalogue: "%s.Msg1.txt" of `workPrefix` into `path`
// (kPathChars); empty when there is no prefix or the name does not fit.
void PackageCatalogWorkCopyPath(const wchar_t* workPrefix, wchar_t* path);

// The run's own expansion folder: "%s.Expand" of `workPrefix` into `path`
// (kPathChars); empty when there is no prefix or the name does not fit. The
// name belongs to this run alone, as its prefix does.
void PackageExpandFolderPath(const wchar_t* workPrefix, wchar_t* path);

// Settles the catalogue in `catalogPath` (kPathChars), in this order: a
// LOCALET-LAYOUT run that gave a path → that path, left as it is (the
// preview is for that catalogue); item 507 present → written to the work
// copy, which is used; a relaunched child → the work copy its parent wrote;
// otherwise "Msg1.txt" in the folder of `module`.
//
// Item 507 is plain catalogue text, or, from packaging tools that store it
// compressed when that is smaller, a container with its trailer, told apart
// by ContainerIsCompressedText; a container is written to the work copy and
// expanded there. Returns 0, kStatusCatalogueNotWritten (`*detail` the
// file-layer result; kFilePathBad when the work prefix gives no name) or
// kStatusCatalogueNotExpanded (`*detail` the expansion result, or
// kFileWriteFailed when the expanded file could not take the work copy's
// place, with `*systemError`). On a failure no work copy is left, not even
// a partly written one, and `catalogPath` is empty.
int32_t PackageSettleCatalogPath(const PackageItem& catalogue, RelaunchState relaunch, LayoutMode layout,
                                 const wchar_t* workPrefix, HMODULE module, wchar_t* catalogPath, int32_t* detail,
                                 DWORD* systemError);

// --- unpacking at start-up ------------------------------------------------------

// Writes item 501 to `configPath` and expands it there when it does not start
// with the 13 bytes "[Vantor-Init]" (a file under 16 bytes is taken as it is).
// `*checkValue` receives the check value of the item as stored. Returns 0,
// kStatusNoConfiguration (absent or empty), kStatusConfigNotWritten (`*detail`
// the file-layer result) or kStatusConfigNotExpanded (`*detail` the
// expansion result, or the file-layer result of the move).
int32_t PackageWriteConfiguration(const PackageItem& item, const wchar_t* configPath, uint32_t* checkValue,
                                  int32_t* detail, DWORD* systemError);

// Writes a text item (licence, read-me, update text) to `workPath`
// (kPathChars), expanding it when its switch `switchKey` of [Vantor-Init] is
// on. An absent or empty item, a failed write or a failed expansion deletes
// the work file and empties `workPath`.
void PackageWriteTextItem(const PackageItem& item, const wchar_t* configPath, const wchar_t* switchKey,
                          wchar_t* workPath);

// The icon the shell shows for the file at `path`, or null.
HICON PackageIconOfFile(const wchar_t* path);

// What the unpack and decoration steps make of the wizard's icon and
// pictures: their work files and the loaded objects, or the files alone for
// a run that shows no wizard (the initialisation still copies the files for
// the uninstaller). Loading them asks the shell and the picture loader,
// which under Wine start the window system and its desktop process.
enum class PackageDecoration { Loaded, FilesOnly };

// Asked by the unpack step once the configuration file is written: whether
// the run needs the loaded icon and pictures.
typedef bool (*PackageDecorationWanted)(const InstallerState* state);

// The icon step: item 504 written to `iconPath` and its icon taken from the
// shell; otherwise the program's icon 151 of `module`, with the program's
// icon group 151 written into `iconPath` so that a file is still found later
// (for an absent item built from the module's resources, for an item that
// gave no icon extracted from the program file). With FilesOnly the file is
// written but not loaded (an item stays as written) and `*icon` stays null.
void PackageWriteIcon(const PackageItem& item, HMODULE module, const wchar_t* iconPath, HICON* icon,
                      PackageDecoration decoration = PackageDecoration::Loaded);

// Builds an icon file from each icon group of the module file `modulePath`
// (loaded as data, no code runs) as "<destination>.QbZIcon%03d.ico", copies
// the one of group `iconId` (the first group when there is none) to
// `destination` and deletes the numbered files. Returns kIconGroupOk,
// kIconGroupIdNotFound (the first group was copied) or a kIconGroup…
// failure (kIconGroupOther also for a numbered file or the copy that could
// not be written).
int32_t PackageExtractIconGroup(const wchar_t* modulePath, const wchar_t* destination, int iconId);

// Loads the picture file (GIF, JPEG, bitmap) at `path` through the system's
// picture loader. Returns the picture, or null.
IPicture* PackageLoadPictureFile(const wchar_t* path);

// The picture step: item written to `path` when it has at least one byte,
// then loaded into `*picture` (left null when either fails; not loaded with
// FilesOnly).
void PackageWritePicture(const PackageItem& item, const wchar_t* path, IPicture** picture,
                         PackageDecoration decoration = PackageDecoration::Loaded);

// Completes the pictures after the unpack step: a picture still missing is
// expanded first when its switch is on (InstExeBmpComp1 side, InstExeBmpComp2
// banner; not in a relaunched child, whose parent expanded it) and loaded
// again from its work file. Returns 0 or kStatusPicturesNotLoaded. With
// FilesOnly the work files are expanded alike but not loaded, and the
// result is 0.
int32_t PackageCompletePictures(const wchar_t* configPath, bool child, const wchar_t* sidePath,
                                const wchar_t* bannerPath, IPicture** side, IPicture** banner,
                                PackageDecoration decoration = PackageDecoration::Loaded);

// Releases both pictures (null ones are skipped) and clears them.
void PackageReleasePictures(IPicture** side, IPicture** banner);

// InstSizeCompact on while the program length in slot F2 +12 is 0 or
// unfilled gives kStatusPackageOffsetMissing; otherwise 0.
int32_t PackageCheckAppendedOffset(const wchar_t* configPath, uint32_t programBytes);

// The whole unpack step of a first run: configuration, icon, pictures,
// licence (only when longer than 4 bytes), read-me and update text (only
// for an empty command line), then the appended-offset check. Returns 0 or
// a status 101-104; DetailCode and LastErrorCode are set beside it. The
// icon and pictures are loaded unless `wanted` is given and answers false.
int32_t PackageUnpack(InstallerState* state, PackageDecorationWanted wanted = nullptr);

// Loads what the unpack step left missing: the pictures (status 105) and the
// window icon. Returns 0 or kStatusPicturesNotLoaded. With FilesOnly only
// the picture files are completed (0).
int32_t PackageLoadDecoration(InstallerState* state, PackageDecoration decoration = PackageDecoration::Loaded);

// --- extension DLLs and payload ---------------------------------------------------

// Writes extension DLL item `resourceId` to workFiles[destination] when key
// `keyName` of [Vantor-Opt-Call] is set; an empty key deletes that file and
// empties its path (result 0). An item whose first three bytes are "111",
// "222" or "333" is still written there, and then the path is pointed at
// Opt1.dll, Opt2.dll or Opt3.dll, the DLL it refers to. Results: 0; for 516
// always 0; for 511 kStatusExtensionNotWritten on any failure; otherwise
// kOptionDllNotFound (detail 9998), kOptionDllNotLoaded (detail 9999) or
// kOptionDllNotWritten (detail the file-layer result; file deleted, path
// emptied).
int32_t PackageExtractOptionDll(HMODULE module, const wchar_t* configPath, const wchar_t* keyName, int resourceId,
                                wchar_t (*workFiles)[kPathChars], int destination, int32_t* detail,
                                DWORD* systemError);

// Writes the payload archive to `payloadPath` and checks it against
// `expectedCheckValue`: from item 551 of `module`, or with `appended` from
// the file `programPath` at offset `programBytes`, where a 4-byte length N
// precedes the archive (0: everything to the end of the file). Returns 0,
// kStatusPayloadNotCopied, kStatusPayloadNotWritten, kStatusPayloadMissing
// or kStatusPayloadChecksum with the matching detail 502-505.
int32_t PackageWritePayload(HMODULE module, const wchar_t* programPath, bool appended, uint32_t programBytes,
                            uint32_t expectedCheckValue, const wchar_t* payloadPath, int32_t* detail,
                            DWORD* systemError);

// The payload step of the transaction and the relaunch: nothing in a
// relaunched child (its parent wrote it); otherwise PackageWritePayload with
// the program's own file, InstSizeCompact and the slot values F2 +12 and
// F1 +8. Returns as PackageWritePayload.
int32_t PackageExtractPayload(const InstallerState* state, int32_t* detail, DWORD* systemError);

// The check value of a payload read in place, computed on a thread of its
// own while the expansion reads the same bytes: the two passes over a large
// payload then take the time of one. The result is known only once
// PayloadCheckFinish has returned; nothing of what was expanded meanwhile
// may be kept before that.
struct PayloadCheck {
    HANDLE Thread;          // null: nothing running (a check done at once, or none)
    const uint8_t* Data;
    DWORD Size;
    uint32_t Expected;
    uint32_t Value;         // written by the thread; read after it ended
    bool Started;
};

// Starts the check of `size` bytes at `data` (which stay there unchanged
// until the check is finished) against `expected`. Without a thread the
// check runs here at once; its verdict waits for PayloadCheckFinish all the
// same.
void PayloadCheckStart(PayloadCheck* check, const void* data, DWORD size, uint32_t expected);

// Waits for the check started on `check` and ends it. Returns 0 (also when
// none was started) or kStatusPayloadChecksum with `*detail`
// kDetailPayloadChecksum; a second finish gives the same verdict again.
int32_t PayloadCheckFinish(PayloadCheck* check, int32_t* detail);

// The payload step where the payload is read in place: the program's own
// payload resource is handed out in `*data` and `*size`, without a copy
// written to the work file, and its check against the slot value F1 +8 is
// started on `check`: the caller finishes it before it trusts anything
// expanded from the payload. A relaunched child and the appended form
// (InstSizeCompact) go through PackageExtractPayload instead, checked
// there, and leave `*data` null. Returns 0, kStatusPayloadMissing (with its
// detail), or as PackageExtractPayload.
int32_t PackagePayloadInPlace(const InstallerState* state, const void** data, DWORD* size, PayloadCheck* check,
                              int32_t* detail, DWORD* systemError);
