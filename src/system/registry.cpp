/*
 * Writes, reads and deletes registry keys and values, and turns the numbered entries of a package
 * configuration into string values. The two entry writers choose a registry view once, then read
 * entry after entry from the configuration and pass them to WriteRegistryString, which creates or
 * opens the key, sets the value and closes the key again. Deletion has two routes: a recursion of
 * its own in the 64-bit view, and a plain deletion in the program's own view with the shell's
 * recursive one behind it. The writing functions report no failure of a single key or value, while
 * reading and deleting hand the system's error code on. No state is kept between calls.
 */
#include "system/registry.h"

#include <cwchar>

#include "base/access_control.h"
#include "base/config_reader.h"
#include "base/installer_state.h"

namespace {

constexpr DWORD kSwitchChars = 8;        // InstRegistRedirectOff, SetRegistB…, SetRegistI…
constexpr DWORD kCopyBaseChars = 280;    // the switches and counts of [Vantor-Copy-Base]
// The digit limit passed to ParseLeadingNumber for the entry count; it matches the two digits that
// %02d gives in the key names.
constexpr int kCountDigits = 2;

// Both functions are looked up at run time, so their signatures are spelled out here; they must
// match the system's, calling convention included.
typedef LONG(WINAPI* RegDeleteKeyExProc)(HKEY, LPCWSTR, REGSAM, DWORD);
typedef LONG(WINAPI* ShellDeleteKeyProc)(HKEY, LPCWSTR);

// The key names of one kind of information entries.
struct InformationKeys {
    // Write and Count are complete key names; SubKey, ValueName and ValueData are patterns that
    // take the entry number, so 3 gives InstInfoRegSubKey03.
    const wchar_t* Write;
    const wchar_t* Count;
    const wchar_t* SubKey;
    const wchar_t* ValueName;
    const wchar_t* ValueData;
    // The key the ValueData pattern gives for entry 1, written out because it goes to
    // WritePrivateProfileStringW, which fills in no pattern. The two must stay in step.
    const wchar_t* ValueData01;
};

const InformationKeys kProductKeys = {L"InstInfoRegWrite",        L"InstInfoRegCount",
                                      L"InstInfoRegSubKey%02d",   L"InstInfoRegValueName%02d",
                                      L"InstInfoRegValueData%02d", L"InstInfoRegValueData01"};
const InformationKeys kUserKeys = {L"InstUserRegWrite",        L"InstUserRegCount",
                                   L"InstUserRegSubKey%02d",   L"InstUserRegValueName%02d",
                                   L"InstUserRegValueData%02d", L"InstUserRegValueData01"};

// Default adds no flag, so the system chooses the view by the bitness of the running program.
REGSAM ViewFlag(RegistryView view) {
    if (view == RegistryView::View64) return KEY_WOW64_64KEY;
    if (view == RegistryView::View32) return KEY_WOW64_32KEY;
    return 0;
}

// The size in bytes with the terminator, as REG_SZ data is stored: "abc" gives (3 + 1) * 2 = 8.
DWORD StringBytes(const wchar_t* text) { return static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)); }

// Deletes root\path (which has no subkeys left) in the 64-bit view. Systems
// without RegDeleteKeyExW have only one view, so the plain deletion is the
// same there.
LONG DeleteLeafIn64BitView(HKEY root, const wchar_t* path) {
    // GetModuleHandleW adds no reference to the module, so there is nothing to free afterwards.
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    RegDeleteKeyExProc deleteEx =
        advapi == nullptr ? nullptr
                          : reinterpret_cast<RegDeleteKeyExProc>(
                                reinterpret_cast<void (*)()>(GetProcAddress(advapi, "RegDeleteKeyExW")));
    if (deleteEx != nullptr) return deleteEx(root, path, KEY_WOW64_64KEY, 0);
    return RegDeleteKeyW(root, path);
}

// The recursive part of DeleteRegistryTree: the first subkey's tree goes
// first, again and again, until none is left; then the key itself.
LONG DeleteTreeBelow(HKEY root, const wchar_t* path) {
    // In the recursion `root` is the open parent key and `path` a single subkey name, so no full
    // path is ever put together. Each level keeps one key handle open and one name buffer on the
    // stack until the levels below it are done.
    HKEY key = nullptr;
    wchar_t name[kRegistrySubkeyNameChars];
    // The view flag must agree with the one DeleteLeafIn64BitView uses; otherwise the subkeys of
    // one view would be cleared and the key of another deleted.
    LONG status = RegOpenKeyExW(root, path, 0, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_64KEY, &key);
    if (status != ERROR_SUCCESS) return status;
    for (;;) {
        // Set again on every pass: RegEnumKeyExW replaces it with the length of the name it found,
        // and a longer name after a short one would no longer fit.
        DWORD chars = kRegistrySubkeyNameChars;
        // The index stays 0 because the deletion below removes that subkey and the next one moves
        // up; counting upwards would skip subkeys.
        status = RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) break;
        status = DeleteTreeBelow(key, name);
        // Going on after a failure would find the same subkey at index 0 again and never end.
        if (status != ERROR_SUCCESS) break;
    }
    // Closed before the deletion, since a deleted key stays until its last handle is closed.
    RegCloseKey(key);
    // Running out of subkeys is the one good way out of the loop; the result of deleting the key
    // itself then takes its place. An error from further down is returned unchanged and the key
    // stays.
    if (status == ERROR_NO_MORE_ITEMS) status = DeleteLeafIn64BitView(root, path);
    return status;
}

// SHDeleteKeyW of shlwapi.dll, loaded from the system folder only for this
// call. Returns its result, or `fallback` when the function is not there.
LONG ShellDeleteKey(HKEY root, const wchar_t* path, LONG fallback) {
    wchar_t dllPath[kPathChars];
    HMODULE shlwapi = nullptr;
    LONG status = fallback;
    UINT chars = GetSystemDirectoryW(dllPath, kPathChars);
    int n = 0;
    // GetSystemDirectoryW returns the size it needs when the buffer is too small, so a result of
    // kPathChars or more means that no path was written.
    if (chars == 0 || chars >= static_cast<UINT>(kPathChars)) return fallback;
    n = _snwprintf(dllPath + chars, kPathChars - chars, L"\\shlwapi.dll");
    // _snwprintf gives a negative number when the text does not fit, and exactly the room left
    // when it fits without its terminator; both are refused.
    if (n < 0 || n >= kPathChars - static_cast<int>(chars)) return fallback;
    shlwapi = LoadLibraryW(dllPath);
    if (shlwapi == nullptr) return fallback;
    ShellDeleteKeyProc shellDelete = reinterpret_cast<ShellDeleteKeyProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(shlwapi, "SHDeleteKeyW")));
    if (shellDelete != nullptr) status = shellDelete(root, path);
    // The function pointer is dead after this, so the deletion's result is already held in
    // `status`.
    FreeLibrary(shlwapi);
    return status;
}

}  // namespace

HKEY RegistryRootFromChoice(const wchar_t* value) {
    const wchar_t choice = value != nullptr ? ConfigChoice(value) : L'\0';
    if (choice == L'1') return HKEY_LOCAL_MACHINE;
    if (choice == L'2') return HKEY_CURRENT_USER;
    return HKEY_USERS;
}

void WriteRegistryString(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, const wchar_t* data,
                         DWORD dataBytes, RegistryView view) {
    AccessDescriptor descriptor = {};
    SECURITY_ATTRIBUTES* attributes = nullptr;
    HKEY key = nullptr;
    DWORD disposition = 0;

    BuildAccessDescriptor(&descriptor, &attributes);
    // The descriptor counts only when the key is created here; a key that exists keeps its own
    // security. It is released after this call because `attributes` may point into it.
    if (RegCreateKeyExW(root, keyPath != nullptr ? keyPath : L"", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | ViewFlag(view), attributes, &key,
                        &disposition) == ERROR_SUCCESS) {
        // A null name makes the key and sets nothing, which ImportRegistryKey uses to make an
        // emptied key again.
        if (valueName != nullptr) {
            // Missing data becomes an empty string of one terminator (2 bytes), whatever size the
            // caller gave.
            if (data == nullptr) {
                data = L"";
                dataBytes = sizeof(wchar_t);
            }
            RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), dataBytes);  // best effort
        }
        RegCloseKey(key);
    }
    ReleaseAccessDescriptor(&descriptor);
}

// Unlike in WriteRegistryString, a null `valueName` is not skipped here: RegSetValueExW then sets
// the key's default value.
void WriteRegistryDword(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, DWORD value, RegistryView view) {
    AccessDescriptor descriptor = {};
    SECURITY_ATTRIBUTES* attributes = nullptr;
    HKEY key = nullptr;
    DWORD disposition = 0;

    BuildAccessDescriptor(&descriptor, &attributes);
    if (RegCreateKeyExW(root, keyPath != nullptr ? keyPath : L"", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | ViewFlag(view), attributes, &key,
                        &disposition) == ERROR_SUCCESS) {
        RegSetValueExW(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));  // best effort
        RegCloseKey(key);
    }
    ReleaseAccessDescriptor(&descriptor);
}

int ReadRegistryValue(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, void* buffer,
                      DWORD bufferBytes, RegistryView view) {
    HKEY key = nullptr;
    DWORD type = 0;
    DWORD bytes = bufferBytes;
    LONG status = RegOpenKeyExW(root, keyPath != nullptr ? keyPath : L"", 0, KEY_READ | ViewFlag(view), &key);
    if (status == ERROR_SUCCESS) {
        status = RegQueryValueExW(key, valueName, nullptr, &type, static_cast<BYTE*>(buffer), &bytes);
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS) {
        // The registry functions return their error instead of setting it, so it is stored for
        // GetLastError here. A buffer that is too small also ends here, with ERROR_MORE_DATA.
        SetLastError(static_cast<DWORD>(status));
        return 0;
    }
    // A stored string need not carry its terminator.
    if ((type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) && bufferBytes >= sizeof(wchar_t)) {
        // With a 20-byte buffer `last` is 9. A 6-byte string ends at index 3; one that fills all
        // 20 bytes has its last character replaced by the terminator.
        DWORD last = bufferBytes / sizeof(wchar_t) - 1;
        DWORD read = bytes / sizeof(wchar_t);
        static_cast<wchar_t*>(buffer)[read < last ? read : last] = L'\0';
    }
    return 1;
}

LONG DeleteRegistryTree(HKEY root, const wchar_t* keyPath) {
    // An empty path would open `root` itself, and the recursion would clear everything below it.
    if (keyPath == nullptr || keyPath[0] == L'\0') return kRegistryPathMissing;
    return DeleteTreeBelow(root, keyPath);
}

LONG DeleteRegistryKey(HKEY root, const wchar_t* keyPath, bool wholeTree) {
    if (keyPath == nullptr || keyPath[0] == L'\0') return kRegistryPathMissing;
    if (wholeTree) return DeleteRegistryTree(root, keyPath);
    // This call takes no view flag, so it works in the program's own view, unlike the `wholeTree`
    // branch. On failure the shell's result replaces this one; the first code is returned only
    // when the shell function cannot be reached.
    LONG status = RegDeleteKeyW(root, keyPath);
    if (status == ERROR_SUCCESS) return status;
    // The NT family refuses to delete a key that still has subkeys this way.
    return ShellDeleteKey(root, keyPath, status);
}

void WriteRegistryEntries(const wchar_t* configPath, const wchar_t* installFolder, bool isWow64, int32_t count) {
    wchar_t rootText[kSwitchChars];
    wchar_t prefixText[kSwitchChars];
    wchar_t keyPath[kPathChars];
    wchar_t valueName[kPathChars];
    wchar_t dataText[kPathChars];
    wchar_t data[kLongTextChars];   // the install folder, "\" and the data text
    RegistryView view = RegistryView::Default;

    // One view serves all entries of the run; the switch has no effect unless `isWow64` is set.
    if (isWow64 && ConfigReadSwitch(configPath, VANTOR_SECTION_INIT, "InstRegistRedirectOff", kSwitchChars)) {
        view = RegistryView::View64;
    }
    for (int32_t i = 1; i <= count; ++i) {
        ConfigReadIndexed(configPath, VANTOR_SECTION_CUSTOM, "SetRegistB%02d", i, rootText, kSwitchChars);
        ConfigReadIndexed(configPath, VANTOR_SECTION_CUSTOM, "SetRegistI%02d", i, prefixText, kSwitchChars);
        ConfigReadIndexed(configPath, VANTOR_SECTION_CUSTOM, "SetRegistP%02d", i, keyPath, kPathChars);
        ConfigReadIndexed(configPath, VANTOR_SECTION_CUSTOM, "SetRegistE%02d", i, valueName, kPathChars);
        ConfigReadIndexed(configPath, VANTOR_SECTION_CUSTOM, "SetRegistD%02d", i, dataText, kPathChars);
        if (ConfigChoice(prefixText) == L'0') {
            lstrcpynW(data, dataText, kLongTextChars);
        } else {
            // With the folder "C:\App" the data "bin\a.exe" becomes "C:\App\bin\a.exe".
            _snwprintf(data, kLongTextChars, L"%s\\%s", installFolder, dataText);
            // _snwprintf leaves out the terminator when the text fills the buffer or is cut, and
            // StringBytes below needs one.
            data[kLongTextChars - 1] = L'\0';
        }
        WriteRegistryString(RegistryRootFromChoice(rootText), keyPath, valueName, data, StringBytes(data), view);
    }
}

bool WriteInformationRegistryEntries(RegistryEntryKind kind, const wchar_t* configPath, const wchar_t* entry01Data,
                                     bool isWow64) {
    const InformationKeys* keys = kind == RegistryEntryKind::User ? &kUserKeys : &kProductKeys;
    wchar_t countText[kCopyBaseChars];
    wchar_t subKey[kPathChars];
    wchar_t valueName[kPathChars];
    wchar_t data[kPathChars];

    const bool view64 = ConfigReadSwitch(configPath, VANTOR_SECTION_COPY_BASE, "InstInfoRegOpt", kCopyBaseChars);
    // Ends before anything is written, so a kind that is switched off leaves both the
    // configuration and the registry alone.
    if (!ConfigReadSwitch(configPath, VANTOR_SECTION_COPY_BASE, keys->Write, kCopyBaseChars)) return false;
    ConfigReadText(configPath, VANTOR_SECTION_COPY_BASE, keys->Count, countText, kCopyBaseChars);
    const uint32_t count = ParseLeadingNumber(countText, kCountDigits, nullptr);
    const RegistryView view = isWow64 && view64 ? RegistryView::View64 : RegistryView::Default;

    // Entry 01 is this machine's value, whatever the package says.
    WritePrivateProfileStringW(VANTOR_SECTION_COPY_BASE, keys->ValueData01, entry01Data != nullptr ? entry01Data : L"",
                               configPath);  // best effort
    // Entry 1 is read back from the configuration like the others, so the write above must stay
    // ahead of this loop. With a count of 0 the configuration is still changed, but no registry
    // value is written.
    for (uint32_t i = 1; i <= count; ++i) {
        const int index = static_cast<int>(i);
        ConfigReadIndexed(configPath, VANTOR_SECTION_COPY_BASE, keys->SubKey, index, subKey, kPathChars);
        ConfigReadIndexed(configPath, VANTOR_SECTION_COPY_BASE, keys->ValueName, index, valueName, kPathChars);
        ConfigReadIndexed(configPath, VANTOR_SECTION_COPY_BASE, keys->ValueData, index, data, kPathChars);
        WriteRegistryString(HKEY_LOCAL_MACHINE, subKey, valueName, data, StringBytes(data), view);
    }
    return true;
}
