// Small window routines the wizards and the checks share: the folder
// browser, bringing a window to the foreground, the message box that obeys
// ErrorPopups, and letter-case routines. (The window callbacks of program
// launching live with the launcher, src/system/program_launch.cpp.)
#pragma once

#include <windows.h>

#include <cstdint>

// Root of the folder browser.
constexpr int kBrowseRootDesktop = 0;
constexpr int kBrowseRootComputer = 1;   // the drives; no browser when the system has no such folder

constexpr LCID kLocaleJapanese = 1041;

// The browser's prompt: the Japanese one when `languageFlag` is 0 and
// `userLocale` is Japanese, else "Please select a folder".
const wchar_t* FolderBrowsePrompt(int languageFlag, LCID userLocale);

// Shows the system's folder browser owned by `owner`. `result` (room for
// `resultChars` characters) is cleared first; with `useTitle` its old text
// becomes the browser's title. With a start folder or a title the browser
// opens on `startFolder` (may be null), centred over the owner and shifted
// by (offsetX, offsetY). `newStyle` adds the edit box and the resizable
// style. Returns 1 with the picked folder in `result` (cut to resultChars - 1
// characters), or 0 when the user cancelled or the browser could not be
// shown. The process's current folder is the same afterwards.
int32_t BrowseForFolder(HWND owner, int rootKind, wchar_t* result, int resultChars, const wchar_t* startFolder,
                        int offsetX, int offsetY, bool useTitle, bool newStyle, int languageFlag);

// Brings `window` to the top and makes it the foreground window, sharing the
// input of the current foreground window's thread for the moment it takes.
void BringToForeground(HWND window);

// MessageBoxW when InstallerState::ErrorPopups is on; else nothing is shown
// and the result is 0.
int ConditionalMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style);

// Changes "A"-"Z" to "a"-"z" in place and leaves every other character. The
// single-byte form steps over double-byte characters of the Japanese code
// page (lead byte 0x81-0x9F or 0xE0-0xFC, trail byte 0x40-0x7E or
// 0x80-0xFC), whose trail byte is never changed.
void TextLowerCase(wchar_t* text);
void TextLowerCaseA(char* text);
