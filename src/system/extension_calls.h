// Calling the package's extension DLLs and registering self-registering
// component files. Every package function is called the same way: standard
// call, eight 32-bit arguments (owner window, call code, four ANSI texts or
// null, the address of the run's shared value, 0), a 32-bit answer.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"

typedef int32_t(__stdcall* ExtensionFunction)(HWND window, int32_t code, const char* text1, const char* text2,
                                              const char* text3, const char* text4, int32_t* sharedValue,
                                              int32_t reserved);

// Answers of a package function, and the results this module adds.
constexpr int32_t kExtensionCallAgain = 101;    // call again at once, same arguments
constexpr int32_t kExtensionFailedFrom = 991;   // this and above are failures
constexpr int32_t kExtensionNotLoaded = 991;    // the DLL did not load
constexpr int32_t kExtensionNoFunction = 992;   // the function is not exported
constexpr int32_t kExtensionFaulted = 994;      // the function faulted
constexpr int32_t kExtensionQuietStop = 998;    // a failure that wants no message
constexpr int32_t kExtensionOwnMessage = 999;   // a failure that showed its own message

// Calls `function` once with the arguments given; a fault inside it comes
// back as `*faulted` set (and result 0) instead of ending the process.
int32_t ExtensionCallGuarded(ExtensionFunction function, HWND window, int32_t code, const char* text1,
                             const char* text2, const char* text3, const char* text4, int32_t* sharedValue,
                             bool* faulted);

// Loads the package DLL at the whole path `dllPath` with a hardened search:
// the DLLs it needs come from its own folder and the system folder, never
// from the current folder or the search path. A path that is not whole is
// refused (ERROR_INVALID_NAME). Returns the module, or null with the system
// error as the thread's last error.
HMODULE ExtensionLibraryLoad(const wchar_t* dllPath);

// Loads `dllPath`, calls `functionName` with (window, code, folder as ANSI,
// 0, 0, 0, `sharedValue`, 0) as long as it answers kExtensionCallAgain,
// unloads it. `folder` is the current directory during the call; the old one
// is restored. Returns the answer, kExtensionNotLoaded, kExtensionNoFunction
// or kExtensionFaulted; for the first two the system error is the thread's
// last error on return.
int32_t CallExtensionFunction(const wchar_t* dllPath, const wchar_t* functionName, HWND window,
                              const wchar_t* folder, int32_t code, int32_t* sharedValue);

// The call of extension DLL 1 before the wizard: with InstallExtDllName01
// set and its work file written, calls InstallExtDllFunc01 of that DLL with
// no window, the temporary folder and code 1001. Returns 0 (go on), 99 (the
// extension stops the run quietly, 998), 135 (it stopped with its own
// message, 999) or 141 (any other failure); DetailCode is the answer and
// LastErrorCode the system error.
constexpr int32_t kPreInstallCallCode = 1001;
constexpr int32_t kStatusPreInstallQuietStop = 99;
constexpr int32_t kStatusPreInstallStopped = 135;
constexpr int32_t kStatusPreInstallFailed = 141;
int32_t PreInstallExtensionCall(InstallerState* state);

// Results of RegisterComponent.
constexpr int32_t kComponentToolStarted = 0;      // the tool ran (with checkOnly: it would be started)
constexpr int32_t kComponentPathBad = -221;       // no path, empty, not convertible, or MAX_PATH or longer
constexpr int32_t kComponentNotLoaded = -222;     // the file does not load as a module
constexpr int32_t kComponentNoEntryPoint = -223;  // it exports no entry point of the direction asked for
constexpr int32_t kComponentToolMissing = -224;   // the system folder (and so the tool) cannot be named
constexpr int32_t kComponentToolNotStarted = -225;

// Registers (`doRegister`) or unregisters the component file `path` (wide
// text when `wideText`, else ANSI) with the system's registration tool,
// started by its full path in the system folder. The file must load and
// export DllRegisterServer / DllUnregisterServer, else nothing runs. With
// `checkOnly` the file is checked and the tool not run. With `waitForTool`
// the call returns when the tool has ended (at most `kRegisterToolWaitMs`),
// so the file can be deleted afterwards. Returns kComponentToolStarted or
// one of the kComponent… failures, with the system error in *systemError
// where the system gave one.
constexpr DWORD kRegisterToolWaitMs = 60000;
int32_t RegisterComponent(const void* path, bool checkOnly, bool doRegister, bool wideText, bool waitForTool,
                          DWORD* systemError);
