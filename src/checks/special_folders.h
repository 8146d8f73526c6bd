// Special folders: the one-character folder codes of the package settings
// resolved to paths, the shell's folders by number, the common folders the
// initialisation needs (desktop, documents, Program Files), and the test
// whether a path is one of the system's own folders, which the uninstall must
// never remove.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"

// Folder codes of the package settings. Any other character, the system drive
// code included, names the system drive.
constexpr wchar_t kFolderCodeSystemDrive = L'1';
constexpr wchar_t kFolderCodeSystem = L'2';
constexpr wchar_t kFolderCodeWindows = L'3';
constexpr wchar_t kFolderCodeProgramFiles = L'4';
constexpr wchar_t kFolderCodeDocuments = L'5';
constexpr wchar_t kFolderCodeDesktop = L'6';
constexpr wchar_t kFolderCodeStartMenu = L'7';
constexpr wchar_t kFolderCodePrograms = L'8';
constexpr wchar_t kFolderCodeStartup = L'9';
constexpr wchar_t kFolderCodeAppData = L'@';
constexpr wchar_t kFolderCodeCommonDesktop = L'A';
constexpr wchar_t kFolderCodeCommonDesktopAlso = L'B';
constexpr wchar_t kFolderCodeCommonStartMenu = L'C';
constexpr wchar_t kFolderCodeCommonPrograms = L'D';
constexpr wchar_t kFolderCodeCommonStartup = L'E';
constexpr wchar_t kFolderCodeCommonAppData = L'F';

// A folder path has at most this many characters.
constexpr int kFolderPathMaxChars = kPathChars - 1;

// Results of the shell folder lookups.
constexpr int32_t kFolderOk = 0;
constexpr int32_t kFolderComInitFailed = -425;      // the component library cannot be initialised
constexpr int32_t kFolderNoShellAllocator = -426;
constexpr int32_t kFolderDesktopUnknown = -427;
constexpr int32_t kFolderDocumentsUnknown = -428;
constexpr int32_t kFolderProgramFilesUnknown = -429; // neither the shell nor the registry knows it
constexpr int32_t kFolderShellUnknown = -431;        // the shell has no file-system path for it

// Shell folder numbers looked at by the system-folder test: 0 to this one.
constexpr int kFolderShellNumberLast = 57;

// Answers of the system-folder test.
constexpr int32_t kIsSystemFolder = 1;
constexpr int32_t kIsNotSystemFolder = 0;

// Writes the folder of `code` into `path` (`chars` characters; a folder path
// takes at most kFolderPathMaxChars). The path is empty when the shell or the
// system cannot give it or when it does not fit. Returns its length.
int32_t SpecialFolderByCode(wchar_t code, wchar_t* path, DWORD chars);

// The same with the path in the ANSI code page (`chars` bytes). A path that
// the code page cannot represent is empty as well.
int32_t SpecialFolderByCodeA(wchar_t code, char* path, DWORD chars);

// Writes the path of the shell folder `folderNumber` (a CSIDL) into `path`
// (`chars` characters), without a trailing backslash unless it is a drive
// root. Returns kFolderOk, kFolderComInitFailed,
// kFolderNoShellAllocator or kFolderShellUnknown (also when the folder has no
// file-system path or the path does not fit); on failure the path is empty
// and `systemError` receives the failing call's HRESULT or system error.
int32_t SpecialFolderByShellNumber(int folderNumber, wchar_t* path, DWORD chars, DWORD* systemError);

// The same with the path in the ANSI code page (`chars` bytes).
int32_t SpecialFolderByShellNumberA(int folderNumber, char* path, DWORD chars, DWORD* systemError);

// Which of the common folders CommonFoldersGet is to fill.
constexpr uint32_t kCommonFolderDesktop = 1u;
constexpr uint32_t kCommonFolderDocuments = 2u;
constexpr uint32_t kCommonFolderProgramFiles = 4u;

struct CommonFolders {
    wchar_t Desktop[kPathChars];
    wchar_t Documents[kPathChars];
    wchar_t ProgramFiles[kPathChars];
};

// Fills the folders of `folders` that `wanted` names (kCommonFolder... bits),
// in the order desktop, documents, Program Files, and stops at the first one
// that is unknown; the others are left empty. Program Files falls back to the
// value "ProgramFilesDir" of HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion.
// Returns kFolderOk, kFolderDesktopUnknown, kFolderDocumentsUnknown or
// kFolderProgramFilesUnknown; `systemError` receives the last failure's code.
int32_t CommonFoldersGet(uint32_t wanted, CommonFolders* folders, DWORD* systemError);

// Tells whether `path` is one of the system's own folders: kIsSystemFolder
// when it is shorter than 4 characters (a drive root) or equals - ignoring
// a-z case and one trailing backslash - the Windows directory, the system
// directory, the temporary folder or any shell folder numbered 0 to 57;
// else kIsNotSystemFolder.
int32_t IsSystemFolder(const wchar_t* path);

// The same for a path in the OEM code page.
int32_t IsSystemFolderOem(const char* path);
