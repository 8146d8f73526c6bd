// The install log: a single-byte (ANSI code page) text file of banners and
// timestamped lines. During the run it is a temporary file; at the end it is
// appended to the kept log "Vantor.Install.01.Log" in the install folder,
// which rotates by size. Nothing is written while the log is closed.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>

#include "base/installer_state.h"

// Levels of a log line: the tag is "[I]", "[S]", "[W]", or "[E]" for any other.
constexpr int kLogInfo = 0;
constexpr int kLogSuccess = 1;
constexpr int kLogWarning = 2;
constexpr int kLogError = 3;

// Phases: 1 initialisation and checks, 2 wizard, 3 install transaction.
constexpr int kLogPhaseInit = 1;
constexpr int kLogPhaseWizard = 2;
constexpr int kLogPhaseInstall = 3;
constexpr int kLogPhaseUninstall = 4;   // a quiet or passive uninstall

// Makes the provisional log name: a unique temporary file "Log*.tmp" that the
// system creates, deleted at once. Returns 0, or a negative file-layer result
// (then `path` is empty).
int32_t LogMakeProvisionalPath(wchar_t* path, int chars);

// The provisional log of a run with a work prefix: "%s.Log" of the prefix
// (which LogOpen turns into "%s.Vantor.Log"), so that the log of a run that
// is killed goes with its other work files. Without a prefix, or when the
// name does not fit, as LogMakeProvisionalPath. Returns 0 or its result.
int32_t LogMakeWorkPath(const wchar_t* workPrefix, wchar_t* path, int chars);

// Opens the log at state->LogFilePath. A first run replaces everything after
// the last "." of the name by "Vantor.Log", creates the file anew and writes
// the start banner; a relaunched child (`continueExisting`) opens the parent's
// file and appends. When the file cannot be opened, LogEnabled is switched
// off and the run goes on without a log. With `keepName` (a log path given
// on the command line) the name is used as it stands. Returns whether the
// log is open.
bool LogOpen(InstallerState* state, bool continueExisting, bool keepName = false);

// Appends one line " yyyy/mm/dd hh:mm:ss [L][ppp-sss] - message\r\n" to the
// log open as `logFile` (InstallerState::LogFile) with one write. Does
// nothing when no log is open (INVALID_HANDLE_VALUE or null) or the
// formatted message is empty; a line longer than 1021 bytes is cut. The
// format is ASCII text kept narrow (half the bytes in the program) and read
// as the wide format of the same characters: %s takes a wide text, %S a
// narrow one.
void LogWriteLineTo(HANDLE logFile, int level, int phase, int step, const char* format, ...);
void LogWriteLineV(HANDLE logFile, int level, int phase, int step, const char* format, va_list args);

// Appends `text` (ANSI, written as it is: banners) to the log open as `logFile`.
void LogWriteRawTo(HANDLE logFile, const char* text);

// The system's own words for `systemError` (its message text, without the
// line end) into `text` of `chars` characters; the empty text when the
// system has none.
void LogSystemErrorText(DWORD systemError, wchar_t* text, int chars);

// An error line that names what failed and on which path, with the system
// error in words: "<subject> Error: <action>: <path> - ( <code> ) <text>".
// Written only while the log `logFile` is open.
void LogWriteFailureTo(HANDLE logFile, int phase, int step, const wchar_t* subject, const wchar_t* action,
                       const wchar_t* path, DWORD systemError);

// The same three for the process's log (g_Installer.LogFile): for the wizard
// and the program entry, which work on the process record itself. The layers
// below them pass the log they were given.
void LogWriteFailure(int phase, int step, const wchar_t* subject, const wchar_t* action, const wchar_t* path,
                     DWORD systemError);
void LogWriteLine(int level, int phase, int step, const char* format, ...);
void LogWriteRaw(const char* text);

// Writes the finish banner and closes the log (only closes it for a run that
// handed over to a second process). Safe to call when no log is open.
void LogClose(InstallerState* state, bool handedOver);

// After LogClose: moves the kept logs one number up when log 01 has grown
// past InstOptLogSize KiB and InstOptLogList keeps two or more, appends the
// temporary log to log 01 (in `installFolder`, or its InstOptPathLogFile
// subfolder, created when missing), and deletes the temporary log unless
// `keepSource` (a log whose place the command line gave). Does nothing when
// the install folder does not exist. Failures are ignored: the log never
// stops the run.
void LogKeepInInstallFolder(const wchar_t* configPath, const wchar_t* installFolder, const wchar_t* logFilePath,
                            bool keepSource = false);

// Creates the folder of `logPath` with its parents; the log then opens
// there or not at all.
void LogMakeFolderOf(const wchar_t* logPath);
