// The install-password dialog: the user types the password of a protected
// package, and it is compared with the package's stored form (a salted,
// iterated hash; src/format/stored_password.h). The typed text is never
// shown, logged or kept.
#pragma once

#include <windows.h>

// Longest password the edit takes, in characters, and the shortest one the
// dialog compares.
constexpr int kPasswordMaxChars = 12;
constexpr int kPasswordMinChars = 3;

// Shows the dialog (template 183) centred on the desktop until the typed
// password matches `storedForm` (1) or the user cancels (2); a wrong or too
// short password shows message 1008 and the dialog stays. A stored form
// that is not well formed matches nothing. Returns 0 when the dialog could
// not be shown.
INT_PTR PasswordDialogRun(HWND owner, const wchar_t* storedForm);
