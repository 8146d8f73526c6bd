// Building an installer from a package folder:
//
//   Setup.ini          the configuration (required; first line "[Vantor-Init]")
//   files/             the product's files, installed below the install folder
//   licence.txt, readme.txt, update.txt     texts shown by the wizard
//   icon.ico, side.gif, banner.gif          wizard icon and pictures
//   messages.txt       message catalogue (the built-in English one otherwise)
//   ext/<name>         extension DLLs named in [Vantor-Opt-Call]
//
// The output is a copy of the installer stub with the package items as
// BINTYPE resources, the payload as a cabinet (a resource, or appended after
// the program), and the parameter slots filled with the check values.
#pragma once

#include <string>
#include <vector>

struct PackOptions {
    std::string PackageDir;
    std::string StubPath;    // the 32-bit installer stub
    std::string Stub64Path;  // optional: the 64-bit sibling, carried as item 520
    std::string OutputPath;
    bool Appended = false;        // payload after the program instead of a resource
    bool CompressConfig = false;  // store Setup.ini in the container format
};

// Checks the package folder without writing anything. Returns the problems
// found, each naming the file and, for Setup.ini, the section and key.
std::vector<std::string> PackCheck(const std::string& packageDir);

// Checks, then builds the installer. Returns true, or false with the reasons
// in `problems`; notes that do not stop the build go to `notes`. Nothing is
// left at OutputPath on failure.
bool PackBuild(const PackOptions& options, std::vector<std::string>* problems, std::vector<std::string>* notes);
