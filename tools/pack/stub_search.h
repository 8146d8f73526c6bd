// Where the tool finds the installer stubs when the command line names none:
// beside the tool itself ("vantor.exe" and "vantor64.exe", as an install by
// `cmake --install` lays them out), in "../share/vantor" of the tool's folder,
// and, for a tool run from its build tree, in the Windows build trees beside
// it ("../../win32/bin/vantor.exe", "../../win64/bin/vantor.exe").
#pragma once

#include <string>
#include <vector>

// The folders searched, in order, for a tool at `toolPath`.
std::vector<std::string> StubSearchFolders(const std::string& toolPath);

// The first stub found for the 32-bit (false) or 64-bit (true) installer, or
// the empty text.
std::string StubFind(const std::string& toolPath, bool is64);

// The tool's own path as the system knows it (through /proc/self/exe), or
// `argv0` when that cannot be read.
std::string StubToolPath(const char* argv0);
