// Message boxes of the whole program. A fully silent run is unattended: no
// one is there to answer a question, so a question is never shown then and
// the caller's quiet answer is taken instead; an error box that the package
// allows (ErrorPopups) closes by itself after a bound, so that no run ever
// waits for a person who is not there.
#pragma once

#include <windows.h>

#include "base/installer_state.h"

// How long an error box of a fully silent run stays open, in milliseconds.
constexpr DWORD kSilentErrorBoxMs = 30000;

// Whether nobody may be asked in this run (InstOptSilentFull).
inline bool RunIsUnattended(const InstallerState* state) { return state->SilentLevel >= 2; }

// A question or notice: shown as MessageBoxW shows it and its button
// returned, except in a fully silent run, where nothing is shown and
// `quietAnswer` is returned.
int MessageBoxAsk(const InstallerState* state, HWND owner, const wchar_t* text, const wchar_t* caption, UINT style,
                  int quietAnswer);

// An error box: shown only when ErrorPopups is on; in a fully silent run it
// closes by itself after kSilentErrorBoxMs (and is not shown at all where
// the system cannot close it by itself). Returns the button pressed, or 0
// when no box was shown or it closed by itself.
int MessageBoxError(const InstallerState* state, HWND owner, const wchar_t* text, const wchar_t* caption, UINT style);
