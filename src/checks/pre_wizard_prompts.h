// The prompts of an install before the wizard opens: the install password
// and the read-me text shown first. They run on the main thread after every check of the initialisation has
// passed and before anything is installed.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"

// The run's end when the install password was not given.
constexpr int32_t kStatusPasswordNotGiven = 1011;

// Shows the password dialog over `storedForm` (the package's InstFileData)
// and returns IDOK once the typed password matches it; any other result
// means it was not given. The dialog lives in the user interface, which
// hands it down to the initialisation.
typedef INT_PTR (*PasswordAskFunction)(HWND owner, const wchar_t* storedForm);

// With InstFileMode set, asks for the install password through `ask`.
// Returns 0 when the package has none or the right one was typed, else
// kStatusPasswordNotGiven: the dialog was cancelled, closed or could not be
// shown (`ask` null included), or the run is fully silent, where nobody can
// be asked (the log then says that the package needs its password).
int32_t PromptsAskInstallPassword(InstallerState* state, PasswordAskFunction ask);

// With NetInstall_Setup set: sets NetInstallOn; in a run that is not silent,
// with DownLoad_Announce and Announce_Message set, shows the message ("$" a
// carriage return, "#" a line feed) in an OK box captioned "Confirm-Message"
// (the answer does not matter); then, when the package names a probe address
// (NetInstall_Probe, http or https), starts the network probe on a thread of
// its own, whose handle goes to NetworkProbeThread. Without a probe address
// no probe runs. Ends nothing.
void PromptsAnnounceNetworkInstall(InstallerState* state);

// With InstReadMeFirst set, in a run that is not silent and whose package
// carries a read-me text: shows that text in the system's text viewer and
// waits by InstReadMeMode and InstReadMeTime ("1": until the viewer is
// closed; else up to that many seconds, none when empty), then deletes the
// read-me work file and empties its path, so the wizard does not offer it a
// second time. A viewer that cannot be started ends nothing.
void PromptsShowReadMeFirst(InstallerState* state);
