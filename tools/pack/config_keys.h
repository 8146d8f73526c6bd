// Every Setup.ini key the installer reads, as data, and the check that the
// packaging tool runs on a package's Setup.ini before it builds anything.
//
// Each key is read into a buffer of a fixed number of characters; a longer
// value would be cut without notice by the installer, so the tool refuses it.
// Families of keys carry a running number ("%02d", "%03d" or a single digit)
// and are usually governed by a count key of the same section.
#pragma once

#include <string>
#include <vector>

#include "ini_file.h"

enum class ConfigKeyKind {
    kSwitch,         // on when not empty
    kChoice,         // the first character(s) select a variant (`allowed`)
    kFlags,          // one "0"/"1" character per position (`allowed` tells the positions)
    kNumber,         // leading decimal digits, at most `digitLimit`
    kText,           // taken as written
    kPath,           // a folder or file path on the target machine, not in the package
    kPackageFile,    // a file of the payload, relative to the package's files/ folder
    kPackageFolder,  // a folder of the payload, relative to files/
    kSetFile,        // a file of the 32/64-bit file set folder below files/
    kExtensionFile,  // an extension DLL in the package's ext/ folder
    kWritten,        // written by the installer at install time; a package leaves it empty
    kStoredPassword, // the stored form of a password (stored_password.h), never the password itself
    kGuid,           // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in hexadecimal digits
    kName,           // one file or folder name on the target (no separator, no "..")
    kRelativePath,   // a path below a folder on the target that never climbs out of it
    kDeleteEntry,    // an extra delete entry of the uninstall: codes, a relative path, "#" objects
};

enum ConfigKeyFlags : unsigned {
    kKeyRequired = 1u << 0,      // the package must give it (not empty)
    kKeyEntryLead = 1u << 1,     // in a counted family: every entry up to the count must give it
    kKeyDownloadForm = 1u << 2,  // "name/..." names a downloaded item instead of a package file
    kKeySizeAssumed = 1u << 3,   // the installer's buffer size is not stated; the common 280 is used
};

// One row of the table. Rows list their fields up to the last one they need;
// the rest are zero.
struct ConfigKeyRule {
    const char* section;   // without brackets
    const char* key;       // the name, or a pattern with one "%d", "%02d" or "%03d"
    int bufferChars;       // characters of the installer's buffer; values may hold one fewer
    ConfigKeyKind kind;
    const char* meaning;   // one line for the user's reference
    unsigned flags;        // ConfigKeyFlags
    int indexDigits;       // 0 for a single key, else the width of the running number (1, 2 or 3)
    int firstIndex;        // first running number (0, 1)
    int lastIndex;         // last running number the installer can hold
    const char* countKey;  // key of the same section holding the number of entries, or null
    const char* allowed;   // kChoice / kFlags: the characters and what they select; else null
    const char* codes;     // kChoice: the first characters that have a meaning; null when any has one
    int digitLimit;        // kNumber: the most digits the installer reads; else 0
    int minValue;          // kNumber: the range of values that mean something, when maxValue > 0
    int maxValue;
    int recordChars;       // package paths: characters the path may take in the installer's
                           // records together with the work folder in front of it; else 0
    // kRelativePath: the key of the same section (and running number) whose
    // first character `fullPathCode` makes this value a full path; null when
    // it is always relative.
    const char* fullPathKey;
    char fullPathCode;
};

// The table, grouped by section in the order of the user's reference.
const std::vector<ConfigKeyRule>& ConfigKeyRules();

// The key name of a rule for one running number (the name itself for a single key).
std::string ConfigKeyName(const ConfigKeyRule& rule, int index);

// Characters assumed for the temporary folder in front of the payload's work
// folder when a path is checked against the installer's records.
constexpr int kConfigAssumedTempFolderChars = 64;

// Checks the package's Setup.ini against the table and the package folder
// (files/ for the payload, ext/ for extension DLLs): unknown sections and
// keys (with the nearest known name), lines that are no section, key or
// comment, values against their kind, files that keys and switches need.
// Returns the problems; empty when the package may be built.
// `passwordGiven`: the build writes InstFileData from a password file, so an
// empty InstFileData with InstFileMode on is no problem (and InstFileMode off
// is one).
// Each problem reads "FILE:LINE: [Section] Key: problem" (the line left out
// when the key is missing); `warnings` (may be null) receives what will
// surprise without being wrong, as "FILE:LINE: [Section] Key: warning: ...".
std::vector<std::string> ConfigCheck(const IniFile& ini, const std::string& packageDir, bool passwordGiven = false,
                                     std::vector<std::string>* warnings = nullptr);

// Findings that do not stop a build: a package that allows neither
// Windows 10 nor Windows 11. Each "Setup.ini [Section] Key: text".
std::vector<std::string> ConfigWarnings(const IniFile& ini);

// The user's key reference (docs/setup-ini.md) rendered from the table.
std::string ConfigKeyReference();
