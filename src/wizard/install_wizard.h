// The install wizard: a modal frame (dialog 171) that holds the pages,
// decides from the package which of them exist, moves between them, checks
// the chosen folder and the free space on its drive, runs the install
// transaction on a worker thread behind the progress dialog and ends on the
// finish page. Everything it decides goes into InstallerState.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"

// What the folder check answers: the folder is fine, or the catalogue
// message that says why not.
constexpr int32_t kFolderTextFine = 0;

// Shows the install wizard, owned by no window, and returns when it closes:
// 1 (it ends through its Cancel button or a restart request), or -1 when
// the frame could not be made.
INT_PTR InstallWizardRun(InstallerState* state);

// Checks a cleaned folder text as the user typed it: at least a drive
// letter and a colon, a backslash after them when more follows, a drive
// letter of this computer (`driveStrings`: the system's "X:\" entries, each
// ended by a zero, the list by an empty entry) and no character a path may
// not hold. A lower-case drive letter is upper-cased in `text`. Returns
// kFolderTextFine, kMsgFolderDriveBad (311) or kMsgFolderCharacterBad (312).
int32_t WizardCheckFolderText(wchar_t* text, const wchar_t* driveStrings);

// The install folder the user typed (cleaned and checked) as its two parts:
// `base` up to the last backslash, `next` after it; a drive root ("C:" or
// "C:\") is the base with an empty next part. Each holds `chars` characters.
void WizardSplitFolder(const wchar_t* folder, wchar_t* base, wchar_t* next, int chars);
// The install folder from its two parts: "base\next", or the root "base\"
// when the next part is empty. `folder` holds `chars` characters.
void WizardJoinFolder(const wchar_t* base, const wchar_t* next, wchar_t* folder, int chars);

// Frame pieces the update and uninstall frames share with this one: the bold
// company font and the heading font made from the dialog's font; the window
// icon (WizardIcon, or the program's own icon, which then becomes
// WizardIcon); the title and company text from InstGuiTitle (read into
// `titleChars`) and InstGuiCoName of ConfigPath, or the default texts.
void WizardFrameMakeFonts(InstallerState* state, HWND frame);
void WizardFrameSetIcon(InstallerState* state, HWND frame);
void WizardFrameSetTitleAndCompany(InstallerState* state, HWND frame, DWORD titleChars);
// Closing a frame: destroys its page windows and its two fonts.
void WizardFrameClose(InstallerState* state);
