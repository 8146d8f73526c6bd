// Building an installer from a package folder:
//
//   Setup.ini          the configuration (required; first line "[Vantor-Init]")
//   files/             the product's files, installed below the install folder
//   licence.txt, readme.txt, update.txt     texts shown by the wizard
//   icon.ico, side.gif, banner.gif          wizard icon and pictures
//   messages.txt       message catalogue (the built-in English one otherwise)
//   ext/<name>         extension DLLs named in [Vantor-Opt-Call]
//
// An install password is given apart from the package folder, in a file of
// its own (PackOptions::PasswordFile): its first line, 3 to 12 bytes. Only
// its stored form (stored_password.h) goes into the package, as the value of
// InstFileData in the carried Setup.ini.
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
    std::string PasswordFile;     // optional: the install password, stored as InstFileData
};

// Shortest and longest install password, in bytes: the installer's password
// edit takes at least 3 and at most 12 characters.
constexpr size_t kPackPasswordMinBytes = 3;
constexpr size_t kPackPasswordMaxBytes = 12;

// Checks the package folder without writing anything. Returns the problems
// found, each naming the file and, for Setup.ini, the section and key.
// With `passwordFile`, also the password file and its fit with InstFileMode.
// Warnings that do not stop a build go to `warnings` when it is given.
std::vector<std::string> PackCheck(const std::string& packageDir, const std::string& passwordFile = std::string(),
                                   std::vector<std::string>* warnings = nullptr);

// The bytes of `config` (a single-byte or UTF-8 Setup.ini) with InstFileData
// of [Vantor-Init] set to `value`: the key's first line is replaced, or a new
// line follows the section's first header. False with a reason when the file
// has no [Vantor-Init] line or is UTF-16.
bool PackSetInitValue(const std::string& config, const std::string& key, const std::string& value, std::string* out,
                      std::string* error);

// Checks, then builds the installer. Returns true, or false with the reasons
// in `problems`; notes that do not stop the build go to `notes`. Nothing is
// left at OutputPath on failure.
bool PackBuild(const PackOptions& options, std::vector<std::string>* problems, std::vector<std::string>* notes);
