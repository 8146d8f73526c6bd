#include "system/uninstall_registration.h"

#include <cstdarg>
#include <cwchar>

#include "base/config_reader.h"
#include "base/installer_state.h"
#include "system/registry.h"
#include "base/product_data_files.h"
#include "base/package_values.h"
#include "base/file_access.h"
#include "format/file_list_reader.h"
#include "format/file_list_record.h"

const wchar_t kUninstallEntriesKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

namespace {

constexpr DWORD kOwnUninstallerSwitchChars = 512;

// Room for the longest command: four values of kPathChars and the fixed text,
// so a command is never cut into a wrong one.
constexpr int kCommandChars = 4 * kPathChars + 32;

// Sets `name` of the entry's key `keyPath` (HKEY_LOCAL_MACHINE, default
// view) to `value` with its terminating zero; the key is created with the
// installer's access descriptor when missing. An empty value is not written;
// a failure leaves the value missing.
void UninstallEntryWriteValue(const wchar_t* keyPath, const wchar_t* name, const wchar_t* value) {
    if (value[0] == L'\0') return;
    const DWORD bytes = static_cast<DWORD>((lstrlenW(value) + 1) * sizeof(wchar_t));
    WriteRegistryString(HKEY_LOCAL_MACHINE, keyPath, name, value, bytes, RegistryView::Default);
}

// Formats into `buffer` of `chars` characters; an overlong result becomes
// the empty text, which is then not written.
void UninstallTextFormat(wchar_t* buffer, int chars, const wchar_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int n = _vsnwprintf(buffer, chars, format, arguments);
    va_end(arguments);
    if (n < 0 || n >= chars) buffer[0] = L'\0';
}

// Major; "-" minor when there is one; then "-" build when there is one
// (a build without a minor is not shown).
void UninstallVersionBuild(const InstallerState* state, wchar_t* version, int chars) {
    version[0] = L'\0';
    if (state->VersionMajor[0] == L'\0') return;
    if (state->VersionMinor[0] == L'\0') {
        UninstallTextFormat(version, chars, L"%s", state->VersionMajor);
    } else if (state->VersionBuild[0] == L'\0') {
        UninstallTextFormat(version, chars, L"%s-%s", state->VersionMajor, state->VersionMinor);
    } else {
        UninstallTextFormat(version, chars, L"%s-%s-%s", state->VersionMajor, state->VersionMinor,
                            state->VersionBuild);
    }
}

// The size in KB (rounded up) of the files the installed-file record in
// `productDataFolder` lists as installed; 0 when the record cannot be read.
DWORD UninstallInstalledKB(const wchar_t* productDataFolder) {
    wchar_t record[kPathChars];
    HANDLE heap = nullptr;
    void* block = nullptr;
    uint32_t count = 0;
    DWORD systemError = 0;
    uint64_t bytes = 0;
    UninstallTextFormat(record, kPathChars, L"%s\\instcopy.list", productDataFolder);
    if (record[0] == L'\0' || FileReadWhole(record, kFileListRecordSize, &count, &heap, &block, &systemError) != 0) {
        return 0;
    }
    // The same check the uninstall makes: a changed or cut-short record
    // gives no size rather than sizes of places it names.
    uint32_t checked = 0;
    if (FileListCheck(block, static_cast<size_t>(count) * kFileListRecordSize, &checked, nullptr) != kFileListOk) {
        FileBufferRelease(&heap, &block);
        return 0;
    }
    const FileListRecord* records = static_cast<const FileListRecord*>(block);
    for (uint32_t i = 1; i < checked; ++i) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (records[i].Type != kRecordTypeFile) continue;
        if (!GetFileAttributesExA(records[i].Destination, GetFileExInfoStandard, &data)) continue;
        bytes += (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    FileBufferRelease(&heap, &block);
    const uint64_t kb = (bytes + 1023) / 1024;
    return kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(kb);
}

}  // namespace

bool UninstallSetupIsOn(const wchar_t* configPath) {
    return ConfigReadSwitch(configPath, VANTOR_SECTION_UNINSTALL, "UnInstallSetup", kPathChars);
}

int32_t RegisterUninstallEntry(const InstallerState* state, const wchar_t* installFolder) {
    const wchar_t* config = state->ConfigPath;
    wchar_t keyPath[2 * kPathChars];
    wchar_t text[kPathChars];
    wchar_t version[kPathChars];
    wchar_t ownSwitch[kOwnUninstallerSwitchChars];
    wchar_t program[kPathChars];
    wchar_t parameters[kPathChars];
    wchar_t command[kCommandChars];
    wchar_t icon[kPathChars + 16];

    // An empty GUID would put the values on the shared list key itself, one
    // with a backslash on some other key.
    if (!IsProductGuid(state->ProductGuid)) return 0;  // names no key of its own
    UninstallTextFormat(keyPath, 2 * kPathChars, L"%s\\%s", kUninstallEntriesKey, state->ProductGuid);
    if (keyPath[0] == L'\0') return 0;

    ConfigReadText(config, VANTOR_SECTION_UNINSTALL, "UnInstallDspName", text, kPathChars);
    UninstallEntryWriteValue(keyPath, L"DisplayName", text);

    UninstallVersionBuild(state, version, kPathChars);
    UninstallEntryWriteValue(keyPath, L"DisplayVersion", version);

    ConfigReadText(config, VANTOR_SECTION_UNINSTALL, "UnInstallCoName", text, kPathChars);
    UninstallEntryWriteValue(keyPath, L"Publisher", text);

    UninstallEntryWriteValue(keyPath, L"InstallLocation", installFolder);
    UninstallEntryWriteValue(keyPath, L"UnInstallLocation", state->ProductDataFolder);

    ConfigReadText(config, VANTOR_SECTION_UNINSTALL, "UnInstallCoURL", text, kPathChars);
    UninstallEntryWriteValue(keyPath, L"HelpLink", text);
    ConfigReadText(config, VANTOR_SECTION_UNINSTALL, "UnInstallPgmURL", text, kPathChars);
    UninstallEntryWriteValue(keyPath, L"URLInfoAbout", text);
    ConfigReadText(config, VANTOR_SECTION_UNINSTALL, "UnInstallUpdURL", text, kPathChars);
    UninstallEntryWriteValue(keyPath, L"URLUpdateInfo", text);

    UninstallEntryWriteValue(keyPath, L"InstallUserInfo", state->UserName);

    ConfigReadText(config, VANTOR_SECTION_UNINSTALL, "UnInstallUserOrg", ownSwitch, kOwnUninstallerSwitchChars);
    if (!ConfigIsOn(ownSwitch)) {
        UninstallTextFormat(command, kCommandChars, L"\"%s\\%s\" -UnInstall/%s", state->ProductDataFolder,
                            kDataUninstallerName, state->ProductGuid);
    } else {
        ConfigReadText(config, VANTOR_SECTION_UNINSTALL, "UnInstallRunPgm", program, kPathChars);
        ConfigReadText(config, VANTOR_SECTION_UNINSTALL, "UnInstallPgmParam", parameters, kPathChars);
        UninstallTextFormat(command, kCommandChars, L"\"%s\\%s\" %s -UnInstallReg/%s", installFolder, program,
                            parameters, state->ProductGuid);
    }
    UninstallEntryWriteValue(keyPath, L"UninstallString", command);
    // Deployment tools remove the product through this one without a window.
    if (!ConfigIsOn(ownSwitch)) {
        UninstallTextFormat(command, kCommandChars, L"\"%s\\%s\" -UnInstall/%s /quiet", state->ProductDataFolder,
                            kDataUninstallerName, state->ProductGuid);
        UninstallEntryWriteValue(keyPath, L"QuietUninstallString", command);
    }
    WriteRegistryDword(HKEY_LOCAL_MACHINE, keyPath, L"EstimatedSize", UninstallInstalledKB(state->ProductDataFolder),
                       RegistryView::Default);
    // The uninstaller only removes: the list of programs offers no change or repair.
    WriteRegistryDword(HKEY_LOCAL_MACHINE, keyPath, L"NoModify", 1, RegistryView::Default);
    WriteRegistryDword(HKEY_LOCAL_MACHINE, keyPath, L"NoRepair", 1, RegistryView::Default);

    // The product's icon, copied from the package at initialisation.
    UninstallTextFormat(icon, kPathChars + 16, L"%s\\%s", state->ProductDataFolder, kDataIconName);
    if (icon[0] != L'\0' && GetFileAttributesW(icon) != INVALID_FILE_ATTRIBUTES) {
        UninstallEntryWriteValue(keyPath, L"DisplayIcon", icon);
    }
    return 0;
}

int32_t UninstallEntrySetVersion(const InstallerState* state) {
    wchar_t keyPath[2 * kPathChars];
    wchar_t version[kPathChars];
    wchar_t location[kPathChars];
    if (!IsProductGuid(state->ProductGuid)) return 0;
    UninstallTextFormat(keyPath, 2 * kPathChars, L"%s\\%s", kUninstallEntriesKey, state->ProductGuid);
    if (keyPath[0] == L'\0') return 0;
    // Only an entry the install made: the patch never makes one.
    if (ReadRegistryValue(HKEY_LOCAL_MACHINE, keyPath, L"UnInstallLocation", location, sizeof(location),
                          RegistryView::Default) != 1) {
        return 0;
    }
    UninstallVersionBuild(state, version, kPathChars);
    if (version[0] == L'\0') return 0;
    UninstallEntryWriteValue(keyPath, L"DisplayVersion", version);
    return 1;
}
