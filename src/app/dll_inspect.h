// The DLL load test that the packaging tool runs: "-D DLL_Inspect EXPORT/ PATH"
// checks that the DLL at PATH loads and exports EXPORT. Its result is the
// process's exit code; nothing is shown.
#pragma once

#include <cstdint>

constexpr int32_t kDllInspectLoadsAndExports = 0;
constexpr int32_t kDllInspectNotThisMode = 1;   // positions 3-14 are not "DLL_Inspect "
constexpr int32_t kDllInspectBadArguments = 2;  // no "/", or an empty name or path
constexpr int32_t kDllInspectFileUnreadable = 3;
constexpr int32_t kDllInspectLoadFailed = 4;
constexpr int32_t kDllInspectExportMissing = 5;

// Runs the test on an ANSI command text; `waitMs` is the pause before the
// result is returned (1500 in the program, so the caller sees a settled file).
int32_t DllInspectRun(const char* commandText, unsigned waitMs);
