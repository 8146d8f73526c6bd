// Identification of the machine at start: the Windows version as an OS code
// and its description, the user's language index, and the run-time lookup of
// the access-entry function that only newer systems have.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "base/installer_state.h"

// OS codes: 1-7 the Windows 9x line, 101-119 the NT line, 0 anything else.
constexpr int32_t kOsUnknown = 0;
constexpr int32_t kOsWindows95 = 1;
constexpr int32_t kOsWindows95Sp1 = 2;
constexpr int32_t kOsWindows95Osr2 = 3;
constexpr int32_t kOsWindows98 = 4;
constexpr int32_t kOsWindows98Sp1 = 5;
constexpr int32_t kOsWindows98Se = 6;
constexpr int32_t kOsWindowsMe = 7;
constexpr int32_t kOsWindowsNt351 = 101;
constexpr int32_t kOsWindowsNt40 = 102;
constexpr int32_t kOsWindows2000 = 103;
constexpr int32_t kOsWindowsXp = 104;
constexpr int32_t kOsWindows2003 = 105;
constexpr int32_t kOsWindowsVista = 106;
constexpr int32_t kOsWindows7 = 107;
constexpr int32_t kOsWindows2008 = 108;
constexpr int32_t kOsWindows2008R2 = 109;
constexpr int32_t kOsWindows8 = 110;
constexpr int32_t kOsWindows81 = 111;
constexpr int32_t kOsWindows10 = 112;
constexpr int32_t kOsWindows11 = 113;
constexpr int32_t kOsWindows2012 = 114;
constexpr int32_t kOsWindows2012R2 = 115;
constexpr int32_t kOsWindows2016 = 116;
constexpr int32_t kOsWindows2019 = 117;
constexpr int32_t kOsWindows2022 = 118;
constexpr int32_t kOsWindows2025 = 119;

// The first code of the NT line; every code from here on is an NT system.
constexpr int32_t kOsFirstNtCode = kOsWindowsNt351;

// Size of InstallerState::OsText in bytes.
constexpr size_t kOsTextBytes = sizeof(InstallerState::OsText);

// The version facts the system reports: platform id (VER_PLATFORM_WIN32_WINDOWS
// or VER_PLATFORM_WIN32_NT), major and minor version, the whole 32-bit build
// field and the product type (VER_NT_WORKSTATION, ...; 0 when not reported).
struct OsVersionData {
    DWORD PlatformId;
    DWORD Major;
    DWORD Minor;
    DWORD BuildField;
    BYTE ProductType;
};

// The OS code of the version facts. On the 9x line the build field is
// compared whole, upper half included. Version 10.0 is told apart by its
// build: workstations below 22000 are Windows 10, from 22000 on Windows 11;
// servers by the build of each release. A version or a server build newer
// than the table knows is code 0 (its numbers stay in the description).
int32_t OsIdentifyFromVersion(const OsVersionData& version);

// The display name of an OS code ("Windows XP", ...); unknown codes give
// "Unknown Windows version".
const char* OsNameOfCode(int32_t code);

// Writes "name - ( major.minor,build )" of the version facts into `text` of
// `bytes` bytes (cut to bytes - 1). Returns the OS code.
int32_t OsDescribe(const OsVersionData& version, char* text, size_t bytes);

// The language index (1-12, 0 for any other) of a locale identifier.
int32_t LanguageIndexOfLocale(LCID locale);

// Reads the running system's version facts. On systems whose extended version
// record is not accepted, the product type is 0.
OsVersionData OsReadVersion();

// Fills state->OsCode, OsText and UiLanguage from the running system, and on
// OS code 106 or later looks up AddAccessAllowedAceEx into
// state->AddAccessAllowedAceExFn (null when absent or on older systems).
void OsIdentify(InstallerState* state);
