// The common controls before a window. The program loads the window
// libraries at their first use, so that a run without windows never starts
// the window system; the control library is therefore not loaded with the
// program, and every place that opens a top-level window (a dialog, or a
// message box with nothing open yet) calls this first. It loads the library
// of the manifest's version 6 (visual styles) and registers its classes; a
// second call costs next to nothing.
#pragma once

void WindowControlsPrepare();
