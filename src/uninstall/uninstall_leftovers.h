// What a finished uninstall still has to remove besides the recorded files:
// the install logs and the emptied install folder, the product data folder's
// own files, and the running uninstaller itself. A running program cannot
// delete its own file, so a copy of it in the temporary folder waits for
// this process to end and then deletes the uninstaller and its emptied
// folders; that copy is deleted by the next start of any installer run.
// Only names this program writes are deleted; a folder goes only when empty,
// so whatever a user added stays.
#pragma once

#include <windows.h>

#include <cstdint>

// The keyword of the remover copy's command line: "UNINST-CLEANUP/<process id>/<GUID>".
extern const char kRemoverKeyword[];   // "UNINST-CLEANUP"

// Deletes the kept install logs ("Vantor.Install.01.Log" to "09") in
// `installFolder`, or in its `logSubfolder` (InstOptPathLogFile; empty for
// none) and then that subfolder when empty, and then the install folder when
// it is empty and not one of the system's own folders.
void UninstallRemoveInstallLeftovers(const wchar_t* installFolder, const wchar_t* logSubfolder);

// Deletes the files of the product data folder that the install wrote for
// the uninstaller (configuration copy, pictures, catalogue copy, backup,
// staged stubs and the "MoveFile" folder), all but the running uninstaller.
void UninstallRemoveProductDataFiles(const wchar_t* productDataFolder);

// Starts a copy of `programPath` (the running uninstaller) in the temporary
// folder that removes `programPath`, its emptied folder and the emptied
// "QB-Vantor" folder above it once process `processId` has ended. Returns
// whether the copy started.
bool UninstallStartRemover(const wchar_t* programPath, const wchar_t* productGuid, DWORD processId);

// The remover copy's run for its command text: waits for the process named
// there (at most 60 seconds), then, for a well-formed GUID whose uninstall
// entry is gone, deletes "vtuninst.exe" of <programFilesFolder>\QB-Vantor\<GUID>
// and the emptied folders. Returns 1, or 2 when the text names nothing to do.
int32_t UninstallRemoverRun(const char* commandText, const wchar_t* programFilesFolder);

// Deletes the remover copies of earlier runs that no longer run.
void UninstallRemoveOldRemovers();

// Whether `guid` has the form {8-4-4-4-12} of hexadecimal digits.
bool UninstallGuidIsWellFormed(const wchar_t* guid);
