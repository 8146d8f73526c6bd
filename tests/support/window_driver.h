// Driving real windows as a user would, for the tests of the wizards and
// dialogs: find a top-level window of a process, find its controls by id,
// read and set their texts, press buttons (posted, so a box the button opens
// never blocks the driver) and take a picture of what a window shows.
// Everything works across threads and processes: only window messages with
// time limits are used.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace vt {

// Waits up to timeoutMs for a visible top-level window of process `processId` whose class is
// `className` (null: any) and whose title begins with `title` (null: any). nullptr when none.
HWND WaitForTopWindow(DWORD processId, const wchar_t* className, const wchar_t* title, DWORD timeoutMs);
// The control with id `id` among all descendants of `root`; a visible one is preferred
// (the wizard's pages are child dialogs of the frame and repeat ids). nullptr when none.
HWND FindControl(HWND root, int id);
std::wstring WindowText(HWND window);                 // WM_GETTEXT, works across processes
std::wstring ControlText(HWND root, int id);          // "" when not found
bool SetControlText(HWND root, int id, const std::wstring& text);
bool IsControlEnabled(HWND root, int id);
bool IsControlChecked(HWND root, int id);             // BM_GETCHECK
bool PressButton(HWND root, int id);                  // posts BM_CLICK; false if missing or disabled
// Waits until `condition` holds or timeoutMs passes; true when it held.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);
// Saves what `window` shows now (taken from the screen, so child windows and
// owned boxes on top of it appear as a user sees them) as a PNG; false on failure.
bool SaveWindowPicture(HWND window, const std::wstring& pngPath);
// <build tree>\screenshots\<name>.png; the folder is created when missing.
std::wstring ScreenshotPath(const std::wstring& name);

// The PNG file of a top-down 24-bit RGB picture (3 bytes a pixel, rows
// without padding), written with stored deflate blocks. Exposed for tests.
std::string EncodePng(const std::string& rgb, int width, int height);

}  // namespace vt
