// String values and keys in the system registry: the four small operations
// the whole program uses, and the two sets of entries a package leaves
// behind at install (the general entries of [Vantor-Custom] and the product
// and user information entries of [Vantor-Copy-Base]). Every value written is
// a string (REG_SZ); every key created gets the access descriptor of
// BuildAccessDescriptor.
#pragma once

#include <windows.h>

#include <cstdint>

// Which part of the registry a call works in. Default is the program's own
// view: for this 32-bit program on a 64-bit system, the 32-bit view.
enum class RegistryView : int32_t { Default = 0, View64 = 1, View32 = 2 };

// DeleteRegistryTree: the key path is missing or empty (ERROR_BADKEY).
constexpr LONG kRegistryPathMissing = 1010;

// The longest subkey name DeleteRegistryTree reads, in characters.
constexpr int kRegistrySubkeyNameChars = 280;

// Root selection of the package keys by the first character of the value:
// "1" HKEY_LOCAL_MACHINE, "2" HKEY_CURRENT_USER, anything else (or an empty
// value) HKEY_USERS.
HKEY RegistryRootFromChoice(const wchar_t* value);

// Creates or opens root\keyPath in `view` with the access descriptor and,
// when `valueName` is not null, sets that value (an empty name: the key's
// default value) to the string `data` of `dataBytes` bytes including the
// terminator. No result: a key that cannot be created or a value that cannot
// be set is skipped.
void WriteRegistryString(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, const wchar_t* data,
                         DWORD dataBytes, RegistryView view);

// The same for a 32-bit number value (REG_DWORD).
void WriteRegistryDword(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, DWORD value, RegistryView view);

// Reads the value `valueName` of root\keyPath in `view` into `buffer` of
// `bufferBytes` bytes; a string read is always ended within the buffer.
// Returns 1 when the value was read, else 0 with the system error code as
// the thread's last error.
int ReadRegistryValue(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, void* buffer,
                      DWORD bufferBytes, RegistryView view);

// Deletes root\keyPath and everything below it in the 64-bit view (the only
// view of a 32-bit system), the deepest keys first. Returns 0, the system
// error code of the first failure, or kRegistryPathMissing for a null or
// empty path.
LONG DeleteRegistryTree(HKEY root, const wchar_t* keyPath);

// With `wholeTree`: DeleteRegistryTree. Without: deletes the key in the
// program's own view, and when that fails (a key that still has subkeys)
// with the shell's recursive key deletion, looked up in shlwapi.dll at run
// time. An empty path deletes nothing. Returns 0 or a system error code.
LONG DeleteRegistryKey(HKEY root, const wchar_t* keyPath, bool wholeTree);

// The general entries SetRegist…01 to `count` of [Vantor-Custom] in
// `configPath`, each under its root, with `installFolder` + "\" before the
// data unless SetRegistI… begins with "0". They go to the 64-bit view when
// `isWow64` and InstRegistRedirectOff of [Vantor-Init] is on.
void WriteRegistryEntries(const wchar_t* configPath, const wchar_t* installFolder, bool isWow64, int32_t count);

// The two sets of information entries of [Vantor-Copy-Base].
enum class RegistryEntryKind : int32_t {
    Product = 1,   // InstInfoReg…: entry 01 carries the install folder
    User = 2,      // InstUserReg…: entry 01 carries the user name
};

// When the kind's …RegWrite switch is on: writes `entry01Data` into
// `configPath` as the kind's …RegValueData01 (so the configuration copy kept
// for the uninstaller shows it), then writes entries 01 to …RegCount under
// HKEY_LOCAL_MACHINE, in the 64-bit view when `isWow64` and InstInfoRegOpt is
// on. Returns whether the entries were written (the switch was on).
bool WriteInformationRegistryEntries(RegistryEntryKind kind, const wchar_t* configPath, const wchar_t* entry01Data,
                                     bool isWow64);
