// The program's run: run mode from the command line, work files, the steps of
// the run, and the finish that cleans up. Returns the exit code.
#pragma once

#include <windows.h>

int RunInstaller(HINSTANCE instance, const wchar_t* commandLine);
