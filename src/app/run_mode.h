// Recognising the run mode from the command text, and the fields of the
// relaunch command line "INST-RELOAD %d %d %d %s/ %012d %s" that a 32-bit
// parent passes to its 64-bit sibling. Pure functions of the text, with no
// Windows header, so that they build and are fuzzed on the host too.
#pragma once

#include <cstdint>


enum class RunMode {
    CodeSigning,    // "-S"
    DllInspect,     // "-D"
    LocaleLayout,   // first 12 characters of "LOCALET-LAYOUT"
    TestLayout,     // "TEST-LAYOUT"
    Relaunch,       // "INST-RELOAD"
    Uninstall,      // "-UnInstall"
    RemoverCopy,    // "UNINST-CLEANUP": the uninstaller's copy that removes it after its end
    NormalInstall,  // empty command line
    Other,          // anything else: initialisation only
};

// Statuses of a relaunch command line that cannot be read (exit codes).
constexpr int32_t kStatusRelaunchPrefixBad = 2001;
constexpr int32_t kStatusRelaunchFieldsShort = 2002;

// Room of the relaunch fields that hold paths: the installer's path buffers.
constexpr int kRelaunchPathChars = 280;

// The mode of an ANSI command text, tested in the order of the enumeration.
RunMode RunModeOfCommand(const char* commandText);

// Fields of a relaunch command line. Texts are ANSI (the work prefix in the
// OEM code page, as the parent wrote it).
struct RelaunchArguments {
    int32_t BitnessChoice[3];
    char WorkPrefixText[kRelaunchPathChars];
    char NumberText[16];
    char LogPathText[kRelaunchPathChars];
};

// Splits a command text that starts with "INST-RELOAD" into its fields.
// Returns 0, kStatusRelaunchPrefixBad (no "/" after position 18, or a work
// prefix shorter than 5 characters) or kStatusRelaunchFieldsShort (number text
// shorter than 12 or log path shorter than 5 characters). BitnessChoice is
// filled in every case; the texts only on success.
int32_t RelaunchParseArguments(const char* commandText, RelaunchArguments* arguments);

// The catalogue path of a "LOCALET-LAYOUT" command line: everything between
// the first and the second double quote (to the end when the second is
// missing, empty when there is none), cut to `capacity` - 1 characters.
void LocaleLayoutCatalogPath(const wchar_t* commandLine, wchar_t* path, int capacity);
