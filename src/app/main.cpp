/*
 * Hands the instance and command line to RunInstaller and returns its exit code.
 */
#include <windows.h>

#include "app/entry_point.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
    return RunInstaller(instance, commandLine);
}
