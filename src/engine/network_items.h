// Network items of a package ([Vantor-NetI]): the list read from the work
// Setup.ini, their download at the start of the install transaction with its
// progress texts, and their place in the expanded package, from where the
// copy stage installs and records them like every package file.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"
#include "format/stored_password.h"

constexpr int kDownloadItemMax = 95;
constexpr int kItemNameChars = 64;

// One row of the download table.
struct DownloadItem {
    wchar_t ItemName[kItemNameChars];   // with the address's extension; emptied when dropped
    wchar_t ItemUrl[kPathChars];
    wchar_t ItemBase[2];                // first character of NetInst_Base ("0" when empty)
    wchar_t ItemNext[kPathChars];       // base "0": below the install folder; "1": a whole path; else below the base
    wchar_t ItemLabel[kPathChars];      // line 2 while the item is fetched
    wchar_t ItemLocalPath[kPathChars];  // the run's own file that receives the body
    uint8_t ItemSha256[kSha256Bytes];
    bool HasSha256;                     // NetInst_Sha256 was given
    wchar_t ItemPlaced[kPathChars];     // its path in the expanded package once placed
    wchar_t DroppedName[kItemNameChars]; // the name of a dropped item, for the programs that name it
    int32_t DropResult;                 // DownloadFile's result for a dropped item
};

// The table of a run, with the run's download folder ("%s.NetI" of the work
// prefix, created fresh) and the line-1 text of the item being fetched.
struct DownloadItems {
    DownloadItem Items[kDownloadItemMax];
    int32_t Count;
    wchar_t Folder[kPathChars];
    bool FolderCreated;
    wchar_t Line1[kPathChars];
    wchar_t Subfolder[kPathChars];  // "netinstabz+%03d+" of the items sent to other folders, once made
};

// Results of DownloadNetworkItems and PlaceNetworkItems.
constexpr int32_t kNetworkItemsDone = 0;
constexpr int32_t kNetworkItemsFailed = 1;

// The name with the address's extension: when `name` holds no full stop and
// the address's last "/" is followed by text with a full stop, "." and the
// text after its last full stop are appended (cut to `chars`). Otherwise the
// name as it is.
void NetworkItemName(const wchar_t* name, const wchar_t* url, wchar_t* result, int chars);

// Reads the item list of `configPath` into `items` (from NetInst_Name001 up
// to the first empty name or kDownloadItemMax items), with local paths in
// `folder` ("%s\Emp%03d%s") and labels by DownLoadURL_Show. A value that is
// not safe (a name that is no single file name, a next folder that leaves
// the install folder, an address of another scheme than http/https, a
// NetInst_Sha256 that is not 64 hexadecimal digits, a next folder of base
// "1" that is no whole path below a drive) fails the read: returns false with the key in `badKey` (64 chars).
bool NetworkItemsRead(const wchar_t* configPath, const wchar_t* folder, DownloadItems* items, wchar_t* badKey);

// Downloads every item of the package: creates the download folder, reads
// the list and fetches the items in order, showing message 318 and
// " ( %d/%d )" on line 1 and the label on line 2 of `progressWindow` (null in
// a silent run). A cancel is noticed between items and returns
// kNetworkItemsDone with the rest not fetched (the caller's next check ends
// the run). A failed item ends the stage with kNetworkItemsFailed unless
// DownLoadError_Through is set, when its name is emptied and the others go
// on. `*systemError` gets the failing item's system error. Every failure is
// logged with the address and the result.
int32_t DownloadNetworkItems(InstallerState* state, HWND progressWindow, DownloadItems* items, DWORD* systemError);

// Moves every fetched item (a row with a name) into `expandFolder`. An item
// of base "0" goes to "%s\%s" of its next folder and its name, creating the
// next folder. Any other goes to a fresh subfolder "netinstabz+%03d+" under
// its download file's name, and gets an entry of its own appended to
// [Vantor-Copy-Opt] of the configuration, by which the copy stage sends it
// to its folder under its name (base "1": the next folder is the whole
// path; "A": folder code "9"; any other: the code's character less one). A
// name that the expanded package holds already, or more entries than the
// folder options have room for, fails: returns kNetworkItemsFailed with the
// system error, after logging the path. Once all are placed, the programs
// of both tables that name items are pointed at them
// (NetworkItemsPointPrograms).
int32_t PlaceNetworkItems(InstallerState* state, const wchar_t* expandFolder, DownloadItems* items,
                          DWORD* systemError);

// Points each entry of `table` (`count` entries; `beforeCopy` says which
// table, for the log) whose program is "name/..." at the placed item of that
// name (letter case ignored): its Program becomes the item's path in the
// expanded package, so that the runner copies it out and starts it like a
// package program. Only an item that was fetched, passed its checks and
// carries its NetInst_Sha256 is pointed at: downloaded code runs only when
// the package pins its content. An entry naming a dropped item, an item
// without a hash or no item at all keeps its "name/" text and a log line
// says why; the runner then refuses it at its turn.
void NetworkItemsPointPrograms(InstallerState* state, const DownloadItems* items, ExecEntry* table, int32_t count,
                               bool beforeCopy);

// Removes the folder the copy stage made in `installFolder` for the
// subfolder of the items sent elsewhere (only when it is empty).
void NetworkItemsRemoveSubfolder(const DownloadItems* items, const wchar_t* installFolder);

// Whether the package-relative path `relative` (ANSI, as in a FileListRecord)
// is a placed item's file or a folder one of them lies in.
bool NetworkItemsHold(const DownloadItems* items, const char* relative);

// Deletes what is left in the download folder and the folder itself.
void NetworkItemsRemoveFolder(DownloadItems* items);
