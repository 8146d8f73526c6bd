// Shortcuts: the start-menu group items, the programs-folder items, the
// desktop and start-up items of [Vantor-StartMenu], made as shell links
// (IShellLinkW saved through IPersistFile), the folders and counts written
// back into the work Setup.ini so that the copy kept for the uninstaller says
// what was made, and the removal of exactly those shortcuts again.
//
// Names, subfolders and relative paths of the package are package data: a
// value that would leave its folder (a "..", a drive, an absolute path, a
// separator inside a single name) is refused with kShortcutPathRefused and
// nothing is made or removed for it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"
#include "format/file_list_record.h"

// Results of CreateShortcut and of the item steps.
constexpr int32_t kShortcutDone = 0;
constexpr int32_t kShortcutComInitFailed = -425;   // the component library cannot be initialised
constexpr int32_t kShortcutObjectFailed = -434;    // no shell link object
constexpr int32_t kShortcutPersistFailed = -435;   // no IPersistFile on it
constexpr int32_t kShortcutTargetFailed = -436;    // the target cannot be set
constexpr int32_t kShortcutSaveFailed = -437;      // the file cannot be saved
constexpr int32_t kShortcutPathRefused = -438;     // a package name or path leaves its folder
constexpr int32_t kShortcutPathTooLong = -439;     // a built path does not fit its buffer
constexpr int32_t kShortcutNoTarget = -440;        // the target is nowhere to be found: nothing made
constexpr int32_t kShortcutNoFolder = -441;        // the system cannot name the shortcut's folder

// Resolves a one-character folder code to a path (empty when unknown);
// returns the path's length. The caller passes the special-folder lookup.
typedef int32_t (*ShortcutFolderLookup)(wchar_t code, wchar_t* path, DWORD chars);
// Tells whether a folder is one of the system's own, which is never removed.
typedef bool (*ShortcutProtectedTest)(const wchar_t* folder);

// What the shortcut steps read: the work Setup.ini, the choices of the
// wizard (or of the package in a silent run) and the loaded package list.
struct ShortcutSetup {
    const wchar_t* ConfigPath;
    const wchar_t* InstallFolder;
    const wchar_t* BaseFolder;
    const wchar_t* StartGroupFolder;   // the group in file-system names, below the programs folder
    bool StartMenu;                    // the three shortcut choices
    bool Desktop;
    bool StartUp;
    bool AllUsers;                     // the all-users choice of the wizard
    const FileListRecord* PackageFileList;   // may be null: no record redirects a target
    uint32_t PackageCount;
    ShortcutFolderLookup FolderByCode;
};

// What the target and icon keys name.
enum class ResolveKind { Target, Icon };

// Makes the shell link `shortcutPath` to `target`, with `arguments`,
// `workingFolder`, `description`, the icon `iconPath` / `iconIndex`, the
// `showCommand` and the `hotKey`; empty texts and zero numbers are not set.
// An existing file of that name is replaced. Returns kShortcutDone or one of
// kShortcutComInitFailed, kShortcutObjectFailed, kShortcutPersistFailed,
// kShortcutTargetFailed, kShortcutSaveFailed; `systemError` gets the failing
// call's HRESULT.
int32_t CreateShortcut(const wchar_t* shortcutPath, const wchar_t* target, const wchar_t* arguments,
                       const wchar_t* workingFolder, const wchar_t* description, const wchar_t* iconPath,
                       int showCommand, WORD hotKey, int iconIndex, DWORD* systemError);

// Where a target or icon key value `value` really is: `path` arrives as
// InstallFolder "\" value (`chars` characters). A value "name/..." names a
// downloaded package item by its file name; a path that does not exist may
// have been moved to an optional folder. A target that is found nowhere
// becomes empty; an icon keeps its path.
void ResolveInstalledPath(const ShortcutSetup* setup, ResolveKind kind, const wchar_t* value, wchar_t* path,
                          int chars);

// The three families of the install. Each makes its items one by one; an
// item that cannot be made is logged and skipped, nothing stops the install.
// Return the number of items refused or failed (0 when all were made).
int32_t CreateStartMenuShortcuts(const ShortcutSetup* setup);
int32_t CreateDesktopShortcuts(const ShortcutSetup* setup);
int32_t CreateStartUpShortcuts(const ShortcutSetup* setup);

// Writes the chosen kinds, their counts and their folders into
// [Vantor-StartMenu] of setup->ConfigPath, and BaseFolder as InstFolderBase
// of [Vantor-Copy-Base] (the drive path a later patch finds the install
// folder by). Returns 0, or the number of profile writes that failed.
int32_t RecordShortcutSettings(const ShortcutSetup* setup);

// Removes the shortcuts that the installed copy `configPath` records: the
// group items and then their subfolders and the group folder when they are
// left empty (up to, not including, the programs folder), the
// programs-folder, desktop and start-up items by name. Nothing else in those
// folders is touched, and no folder that `isProtected` names is removed.
void RemoveInstalledShortcuts(const wchar_t* configPath, ShortcutFolderLookup folderByCode,
                              ShortcutProtectedTest isProtected);

