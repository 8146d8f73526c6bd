// The products a package can demand before it installs: versions of the
// .NET Framework, of the .NET runtime and of SQL Server, found in the
// registry. The check compares what is installed with the package's demands
// and, by Inst_RunNext, goes on, asks the user or stops; when it goes on
// despite a missing product it marks RunNextMode so the wizard can say so.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"

// Ends of the initialisation chosen by the check.
constexpr int32_t kStatusComponentsMissingSilent = 1006;  // would ask, but the run is silent
constexpr int32_t kStatusComponentsMissingDeclined = 1007;
constexpr int32_t kStatusComponentsMissingStop = 1008;

// RunNextMode: the mode from Inst_RunNext, and the marks of a failed demand
// in GO mode.
constexpr uint32_t kRunNextModeGo = 0x001;
constexpr uint32_t kRunNextModeUser = 0x002;
constexpr uint32_t kRunNextModeStop = 0x004;
constexpr uint32_t kRunNextDotNetMissing = 0x100;
constexpr uint32_t kRunNextSqlServerMissing = 0x200;

// Answers of the detectors.
constexpr int32_t kProductNotInstalled = 0;
constexpr int32_t kProductInstalled = 1;
constexpr int32_t kProductBadArgument = -1;
constexpr int32_t kProductRegistryError = -2;

// Versions the .NET detector knows, numbered from 1: the .NET Framework
// 1.0, 1.1, 2.0, 3.0, 3.5 and 4.0, then 4.5, 4.5.1, 4.5.2, 4.6, 4.6.1, 4.6.2,
// 4.7, 4.7.1, 4.7.2, 4.8 and 4.8.1, then the .NET runtimes 6, 8 and 9.
constexpr int kDotNetVersionCount = 20;
// Versions the SQL Server detector knows, numbered from 1: MSDE, 2000,
// 2005, 2008, then 2012, 2014, 2016, 2017, 2019 and 2022.
constexpr int kSqlServerVersionCount = 10;

// Whether .NET version `version` is installed: kProductInstalled,
// kProductNotInstalled or kProductBadArgument. A 4.5-or-later version counts
// as installed only when it is the 4.x release the machine carries.
int32_t DetectDotNet(int version);

// Whether SQL Server version `version` is installed: kProductInstalled,
// kProductNotInstalled, kProductBadArgument, or kProductRegistryError with
// the system error code in `systemError` (a list that could not be opened).
// `wow64`: this is a 32-bit program on 64-bit Windows, which looks in the
// 64-bit list first.
int32_t DetectSqlServer(int version, bool wow64, DWORD* systemError);

// The environment check of the initialisation, over state->ConfigPath. Sets
// RunNextMode and logs what it finds. Returns 0 to go on, or
// kStatusComponentsMissingSilent, kStatusComponentsMissingDeclined or
// kStatusComponentsMissingStop.
int32_t EnvironmentCheck(InstallerState* state);
