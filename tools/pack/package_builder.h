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
    // Code pages of the target systems for UTF-8 texts the installer reads as
    // single-byte text: the ANSI one for the licence, the OEM one for the
    // message catalogue. Empty: such a text is refused.
    std::string AnsiCodePage;
    std::string OemCodePage;
    bool WarningsAreErrors = false;  // --werror: a warning stops check and build like a problem
};

// Shortest and longest install password, in bytes: the installer's password
// edit takes at least 3 and at most 12 characters.
constexpr size_t kPackPasswordMinBytes = 3;
constexpr size_t kPackPasswordMaxBytes = 12;

// Checks the package folder without writing anything. Returns the problems
// found, each naming the file and, for Setup.ini, the section and key.
// With `passwordFile`, also the password file and its fit with InstFileMode.
// `warnings` (may be null) receives what will surprise without being wrong;
// with WarningsAreErrors the warnings are problems instead.
std::vector<std::string> PackCheck(const PackOptions& options, std::vector<std::string>* warnings = nullptr);
std::vector<std::string> PackCheck(const std::string& packageDir, const std::string& passwordFile = std::string());

// The bytes of `config` (a single-byte or UTF-8 Setup.ini) with InstFileData
// of [Vantor-Init] set to `value`: the key's first line is replaced, or a new
// line follows the section's first header. False with a reason when the file
// has no [Vantor-Init] line or is UTF-16.
bool PackSetInitValue(const std::string& config, const std::string& key, const std::string& value, std::string* out,
                      std::string* error);

// How the installer reads a text item, and so the form it is carried in.
enum class PackTextReader {
    kNotepad,  // UTF-16 with its byte-order mark, or single-byte text
    kAnsi,     // single-byte text in the ANSI code page
    kOem,      // single-byte text in the OEM code page
};

// The bytes of the text item `name` as carried: UTF-8 (with or without its
// mark) and UTF-16 become UTF-16 little endian with its mark for Notepad, or
// the code page `codePage` for the other readers; other single-byte text
// stays as it is. False with a message naming the item when the text needs a
// code page and none is given, or the code page cannot hold a character.
bool PackCarriedText(const std::vector<uint8_t>& bytes, PackTextReader reader, const std::string& codePage,
                     const std::string& name, std::vector<uint8_t>* out, std::string* error);

// Item 507 as stored for the carried catalogue `text`: the compressed
// container (with its trailer) when that is smaller, or when the plain text
// would read as a container to the installer (ContainerIsCompressedText);
// the plain text otherwise. False with a message naming `name` for a
// catalogue that would read as a container and is too large to be stored
// compressed (over kContainerTextMaxBytes).
bool PackStoredCatalog(const std::vector<uint8_t>& text, const std::string& name, std::vector<uint8_t>* stored,
                       std::string* error);

// Whether the package may hand the run over to the 64-bit installer (the
// bitness rules "2" 64-bit only, "3" automatic and "4" the user chooses), so
// a found 64-bit stub is worth carrying.
bool PackUsesSibling(const std::string& packageDir);

// Checks, then builds the installer. Returns true, or false with the reasons
// in `problems`; warnings and notes that do not stop the build go to
// `notes`, warnings first. Nothing is left at OutputPath on failure.
bool PackBuild(const PackOptions& options, std::vector<std::string>* problems, std::vector<std::string>* notes);
