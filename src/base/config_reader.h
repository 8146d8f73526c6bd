// Reading the package configuration (Setup.ini). Every key is read with the
// empty text as default into a buffer of a fixed number of characters, through
// the system's profile-string reader: section and key names match without
// regard to case, surrounding blanks are dropped, and a value longer than the
// buffer is cut to the buffer size minus one. No read fails: a missing file or
// key gives the empty text.
#pragma once

#include <windows.h>

#include <cstdint>

// Section names of the configuration file.
#define VANTOR_SECTION_INIT L"Vantor-Init"
#define VANTOR_SECTION_COPY_BASE L"Vantor-Copy-Base"
#define VANTOR_SECTION_COPY_OPT L"Vantor-Copy-Opt"
#define VANTOR_SECTION_START_MENU L"Vantor-StartMenu"
#define VANTOR_SECTION_UNINSTALL L"Vantor-UnInstall"
#define VANTOR_SECTION_CUSTOM L"Vantor-Custom"
#define VANTOR_SECTION_EXEC L"Vantor-Exec"
#define VANTOR_SECTION_NET_INSTALL L"Vantor-NetI"
#define VANTOR_SECTION_3264 L"Vantor-3264"
#define VANTOR_SECTION_SKIP_OPT L"Vantor-Skip-Opt"
#define VANTOR_SECTION_OPT_CALL L"Vantor-Opt-Call"
#define VANTOR_SECTION_PATCH_SETUP L"PatchSetup"
#define VANTOR_SECTION_PATCH_INSTALL L"Patch-Install"
#define VANTOR_SECTION_LOCALE_SETUP L"LocaleSetup"

// Reads `key` of `section` from the file `path` into `buffer` of `chars`
// characters (chars >= 1). Returns the number of characters stored.
DWORD ConfigReadText(const wchar_t* path, const wchar_t* section, const wchar_t* key,
                     wchar_t* buffer, DWORD chars);

// The key name of an indexed family: `keyPattern` with its "%d", "%02d" or
// "%03d" (a width of one digit) replaced by the decimal `index`, cut to
// `chars` - 1 characters. Built by hand: a key pattern is never a format.
void ConfigIndexedKey(const wchar_t* keyPattern, int index, wchar_t* key, int chars);

// The same for a key name built with a "%02d"/"%03d" pattern and an index.
DWORD ConfigReadIndexed(const wchar_t* path, const wchar_t* section, const wchar_t* keyPattern,
                        int index, wchar_t* buffer, DWORD chars);

// The same three with an ASCII key name (or key pattern) kept narrow in the
// program, half the bytes of a wide one; it is read as the wide name of the
// same characters (at most 127 of them).
DWORD ConfigReadText(const wchar_t* path, const wchar_t* section, const char* key, wchar_t* buffer, DWORD chars);
DWORD ConfigReadIndexed(const wchar_t* path, const wchar_t* section, const char* keyPattern, int index,
                        wchar_t* buffer, DWORD chars);
bool ConfigReadSwitch(const wchar_t* path, const wchar_t* section, const char* key, DWORD chars);

// A switch is on when its value is not empty ("0" included).
inline bool ConfigIsOn(const wchar_t* value) { return value[0] != L'\0'; }

// A choice is the first character of the value (L'\0' when empty).
inline wchar_t ConfigChoice(const wchar_t* value) { return value[0]; }

// Reads a switch key of `chars` characters and tells whether it is on.
bool ConfigReadSwitch(const wchar_t* path, const wchar_t* section, const wchar_t* key, DWORD chars);

// Number rule: the value of the leading decimal digits of `text`, at most
// `maxDigits` of them, unsigned 32-bit and wrapping; no sign, no blanks. A limit
// below 1 or no leading digit gives 0. `digitsRead` (may be null) receives how
// many digits were taken, which tells a written 0 from a missing number.
uint32_t ParseLeadingNumber(const wchar_t* text, int maxDigits, int* digitsRead);
uint32_t ParseLeadingNumberA(const char* text, int maxDigits, int* digitsRead);
