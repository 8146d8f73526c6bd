// Running the package's programs before and after the copy: each program of
// a table and its companion files are copied out of the expanded package
// into a work folder of this run, then the programs are started one after
// the other by their full paths there, waited for and, where the package
// asks, judged by their exit codes.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"

// Results of RunPackagePrograms.
constexpr int32_t kProgramsDone = 0;
constexpr int32_t kProgramNotStarted = -1;      // a program did not start (its box was shown)
constexpr int32_t kProgramExitCodeFailed = -2;  // an exit-code check failed (its box was shown)
constexpr int32_t kProgramsCancelled = -3;      // the user cancelled between two programs
constexpr int32_t kProgramsFolderFailed = -4;   // the work folder could not be made fresh

// The result in the launch-failure box of an entry that names a downloaded
// item this run does not hold fetched and checked (beside the launcher's
// results -201 to -213).
constexpr int32_t kProgramItemNotAtHand = -220;

// Where a table runs. The work folder is "<ExpandFolder>.<Suffix>" ("Scall"
// before the copy, "Ecall" after); LaunchMessage is the catalogue number of
// the launch-failure box (147 before, 149 after), LaunchMessage + 1 that of
// the exit-code box.
struct ProgramRunPlaces {
    InstallerState* State;      // catalogue, log, boxes, CancelRequested
    const wchar_t* ExpandFolder;
    const wchar_t* Suffix;
    int LaunchMessage;
    HWND Owner;                 // the progress dialog, or null
};

// The preparation of a table: makes the work folder fresh (it must not
// exist) and writes its path to `workFolder` (kPathChars), which the caller
// removes when the run is over (it stays empty when nothing was made); then
// copies each entry's program and companion files out of the expanded
// package into it and points the entries' Program and Files at the copies.
// An entry whose program still names a downloaded item ("item/...": the
// network step found no fetched, checked item to point it at) is left as it
// is, its companion files copied. Returns kProgramsDone or
// kProgramsFolderFailed.
int32_t PreparePackagePrograms(ExecEntry* table, int32_t count, const ProgramRunPlaces* places, wchar_t* workFolder);

// Starts the prepared programs of `table` one after the other in
// `workFolder`, each waited for and judged (see the file comment). The first
// failure ends the table. Returns kProgramsDone, kProgramNotStarted,
// kProgramExitCodeFailed or kProgramsCancelled; `*failedEntry` is the entry
// number (from 1) of the failure. An entry that still names a downloaded
// item does not start: its box shows kProgramItemNotAtHand as the result and
// the table ends with kProgramNotStarted.
int32_t RunPackagePrograms(ExecEntry* table, int32_t count, const ProgramRunPlaces* places,
                            const wchar_t* workFolder, int32_t* failedEntry);

// Builds the parameters of a program: `parameters` (ANSI) with each
// "$FILE1$" … "$FILE3$" (ASCII letters in any case) replaced by a blank, the
// quoted path of that companion file and a blank. Writes at most `chars`
// characters to `text`; returns false when the result does not fit.
bool ProgramParametersBuild(const char* parameters, const char (*files)[256], wchar_t* text, int chars);
