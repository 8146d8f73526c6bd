// The install log: a single-byte (ANSI code page) text file of banners and
// timestamped lines, written only while it is open (g_Installer.LogFile).
#pragma once

#include <windows.h>

#include <cstdint>

// Levels of a log line: the tag is "[I]", "[S]", "[W]", or "[E]" for any other.
constexpr int kLogInfo = 0;
constexpr int kLogSuccess = 1;
constexpr int kLogWarning = 2;
constexpr int kLogError = 3;

// Phases: 1 initialisation and checks, 2 wizard, 3 install transaction.
constexpr int kLogPhaseInit = 1;
constexpr int kLogPhaseWizard = 2;
constexpr int kLogPhaseInstall = 3;

// Appends one line " yyyy/mm/dd hh:mm:ss [L][ppp-sss] - message\r\n" to the
// open log. Does nothing when no log is open or the formatted message is empty.
void LogWriteLine(int level, int phase, int step, const wchar_t* format, ...);
