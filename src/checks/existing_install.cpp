#include "checks/existing_install.h"

#include <cstring>
#include <cwchar>

#include "base/config_reader.h"
#include "base/file_access.h"
#include "checks/initialisation.h"
#include "base/install_log.h"
#include "base/message_catalog.h"
#include "package/package_payload.h"
#include "format/parameter_slots.h"
#include "checks/patch_file_list.h"
#include "system/registry.h"
#include "checks/running_programs.h"
#include "checks/special_folders.h"
#include "base/text_utils.h"
#include "base/product_data_files.h"
#include "base/message_box.h"
#include "base/package_values.h"

namespace {

// Step numbers of the log lines (phase 1).
constexpr int kLogStepExisting = 4;
constexpr int kLogStepOldUninstaller = 5;

// Read sizes of the keys, in characters.
constexpr DWORD kInstalledVersionChars = 32;
constexpr DWORD kUnInstallRunChars = 8;
constexpr int kVersionDigits = 4;

// UnInstallLocation is read into 256 bytes where another product's entry
// only has to be found, into 560 where the uninstall run takes its folder.
constexpr int kShortLocationChars = 127;
constexpr int kLongLocationChars = 279;

// Detail codes of a patch whose installation cannot be patched.
constexpr int32_t kDetailFolderForm = 1;     // InstFolderBase is no drive path
constexpr int32_t kDetailFolderLetter = 2;   // a drive "letter" between "Z" and "a"
constexpr int32_t kDetailPatchList = 2;      // added when the patch file list fails

// "-UnInstall/" before the GUID on the uninstaller's command line.
constexpr size_t kUninstallKeywordChars = 11;

const wchar_t kUninstallArgument[] = L" -UnInstall/";

// The installed product's version as its installed copy of Setup.ini gives it.
struct InstalledVersion {
    wchar_t MajorText[kInstalledVersionChars];
    wchar_t MinorText[kInstalledVersionChars];
    int32_t Major;   // -1 while no version is present
    int32_t Minor;
    bool Present;
};

int32_t VersionNumber(const wchar_t* text) {
    return static_cast<int32_t>(ParseLeadingNumber(text, kVersionDigits, nullptr));
}

// UnInstallLocation of the uninstall entry of `guid`, into `location`
// (maxChars + 1 characters). False when there is no GUID (the list's own key
// is no product's entry), no entry or value, or the value is empty or longer
// than `maxChars`.
bool ReadUninstallLocation(const wchar_t* guid, int maxChars, wchar_t* location) {
    wchar_t key[kLongTextChars];
    wchar_t value[kLongLocationChars + 2];
    location[0] = L'\0';
    // The GUID names a key below the list of installed programs: anything
    // but a GUID could name another key or the list itself.
    if (!IsProductGuid(guid) || maxChars > kLongLocationChars) return false;
    int n = _snwprintf(key, kLongTextChars, L"%s\\%s", kUninstallKeyPath, guid);
    if (n < 0 || n >= kLongTextChars) return false;
    // One character more than the limit, so that a longer value is seen as
    // longer rather than cut to the limit.
    std::memset(value, 0, sizeof(value));
    if (ReadRegistryValue(HKEY_LOCAL_MACHINE, key, L"UnInstallLocation", value,
                          static_cast<DWORD>((maxChars + 2) * sizeof(wchar_t)), RegistryView::Default) != 1) {
        return false;
    }
    const size_t length = std::wcslen(value);
    if (length == 0 || length > static_cast<size_t>(maxChars)) return false;
    std::memcpy(location, value, (length + 1) * sizeof(wchar_t));
    return true;
}

// Whether `path` is a whole path: a drive with its backslash, or a share.
bool LocationIsWhole(const wchar_t* path) {
    const bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                       path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool share = (path[0] == L'\\' && path[1] == L'\\') && path[2] != L'\0';
    return drive || share;
}

// A catalogue message in a box owned by the desktop (no wizard window exists
// yet). Returns the button pressed; a fully silent run shows nothing and
// answers No to a question, OK to a notice.
int ShowMessageBox(const InstallerState* state, int number, const wchar_t* caption, UINT style) {
    wchar_t text[kMessageChars];
    MessageLookup(state->MessageCatalogPath, text, number, kMessageChars);
    const int quietAnswer = (style & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
    return MessageBoxAsk(state, GetDesktopWindow(), text, caption, style, quietAnswer);
}

// Whether the file `path` exists: it opens for reading, or another program
// holds it open without sharing.
bool FilePresent(const wchar_t* path) {
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD systemError = 0;
    int32_t result = FileOpen(path, &file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              OPEN_EXISTING, false, kRetryOnce, &systemError);
    if (result < 0) return result == kFileSharingViolation;
    CloseHandle(file);
    return true;
}

// The installed copy of Setup.ini in the product data folder. False without
// a product GUID: the folder would be "QB-Vantor" itself, which holds every
// product's folder.
bool InstalledConfigPath(const InstallerState* state, wchar_t* path) {
    path[0] = L'\0';
    if (state->ProductGuid[0] == L'\0') return false;
    return PathJoin(path, kPathChars, state->ProductDataFolder, kDataConfigName);
}

// The version of the installation, by the zero rule: a major number below 1
// with an empty minor or a minor below 1 counts as no version (its major
// text becomes empty). `unInstallRun` (kUnInstallRunChars) gets UnInstallRun.
// Nothing is read in the USB-drive mode.
void ReadInstalledVersion(const InstallerState* state, InstalledVersion* version, wchar_t* unInstallRun) {
    wchar_t path[kPathChars];
    version->MajorText[0] = L'\0';
    version->MinorText[0] = L'\0';
    version->Major = -1;
    version->Minor = -1;
    version->Present = false;
    unInstallRun[0] = L'\0';
    if (!state->UsbDriveMode && InstalledConfigPath(state, path)) {
        ConfigReadText(path, VANTOR_SECTION_INIT, "InstVerMajor", version->MajorText, kInstalledVersionChars);
        ConfigReadText(path, VANTOR_SECTION_INIT, "InstVerMinor", version->MinorText, kInstalledVersionChars);
        ConfigReadText(path, VANTOR_SECTION_INIT, "UnInstallRun", unInstallRun, kUnInstallRunChars);
    }
    const int32_t major = VersionNumber(version->MajorText);
    const int32_t minor = VersionNumber(version->MinorText);
    if (major < 1 && (version->MinorText[0] == L'\0' || minor < 1)) version->MajorText[0] = L'\0';
    version->Present = version->MajorText[0] != L'\0';
    if (version->Present) {
        version->Major = major;
        version->Minor = minor;
    }
}

// The existing install folder of a patch, from the installed copy of
// Setup.ini, into ExistingBaseFolder and ExistingNextFolder, and the patch
// file list for it. Returns the detail code: 0 when both are usable.
int32_t TakeExistingFolders(InstallerState* state) {
    wchar_t config[kPathChars];
    wchar_t base[kLongTextChars];
    wchar_t next[kPathChars];
    wchar_t expandFolder[kPathChars];
    wchar_t folders[kLongTextChars];
    int32_t detail = 0;
    int32_t depth = 0;

    if (!InstalledConfigPath(state, config)) return kDetailFolderForm;
    ConfigReadText(config, VANTOR_SECTION_COPY_BASE, "InstFolderBase", base, kLongTextChars);
    ConfigReadText(config, VANTOR_SECTION_COPY_BASE, "InstFolderNext", next, kPathChars);
    if (!(base[0] >= L'A' && base[0] <= L'z' && base[1] == L':')) return kDetailFolderForm;
    if (base[0] > L'Z' && base[0] < L'a') return kDetailFolderLetter;

    // A whole path in the next part: its drive is the base, the rest after
    // "X:\" the next part.
    const size_t baseLength = std::wcslen(base);
    if (TextCompareFoldCase(next, base, static_cast<int>(baseLength)) == 0) {
        const size_t nextLength = std::wcslen(next);
        base[2] = L'\0';
        const size_t from = nextLength > 3 ? 3 : nextLength;
        std::memmove(next, next + from, (nextLength - from + 1) * sizeof(wchar_t));
    }
    if (std::wcslen(base) >= static_cast<size_t>(kPathChars)) return kDetailFolderForm;
    lstrcpynW(state->ExistingBaseFolder, base, kPathChars);
    lstrcpynW(state->ExistingNextFolder, next, kPathChars);
    int n = _snwprintf(folders, kLongTextChars, L"%s\\%s\\", state->ExistingBaseFolder, state->ExistingNextFolder);
    if (n < 0 || n >= kLongTextChars || n > kPathChars) return kDetailFolderForm;  // no install folder fits

    PackageExpandFolderPath(state->WorkPrefix, expandFolder);
    if (expandFolder[0] == L'\0' ||
        PatchListBuild(state->ConfigPath, expandFolder, state->ExistingBaseFolder, state->ExistingNextFolder,
                       state->PatchListHeaps[0], &state->PatchFileList, &state->PatchFileCount) != kPatchListDone) {
        detail += kDetailPatchList;
    }
    for (const wchar_t* c = folders; *c != L'\0'; ++c) {
        if (*c == L'\\') ++depth;
    }
    state->ExistingFolderDepth += depth;
    return detail;
}

// A patch over the installation `existing`: whether it may patch, and
// where. A plain patch that cannot patch becomes a normal install
// (PatchFlags 0); a build patch ends. Returns 0, 222, 223, 224 or 225.
int32_t DecidePatch(InstallerState* state, const InstalledVersion& existing) {
    wchar_t value[kPathChars];
    wchar_t record[kPathChars];
    const bool buildPatch = (state->PatchFlags & kPatchBuild) != 0;
    int32_t detail = 0;

    ConfigReadText(state->ConfigPath, VANTOR_SECTION_PATCH_SETUP, "Patch_VerNo", value, kPathChars);
    const int32_t minimum = value[0] == L'\0' ? -1 : VersionNumber(value);
    const int32_t major = VersionNumber(state->VersionMajor);
    if (buildPatch) {
        if (major != existing.Major) return kStatusPatchMajorDiffers;
        if (minimum >= 0 && minimum > existing.Minor) return kStatusPatchNeedsNewer;
    } else if (major != existing.Major || minimum > existing.Minor) {
        state->PatchFlags = 0;
        return kStatusGoOn;
    }

    state->DetailCode = 0;
    detail = TakeExistingFolders(state);
    if (detail != 0) {
        if (buildPatch) {
            state->DetailCode = detail;
            return kStatusPatchInstallationInvalid;
        }
        state->PatchFlags = 0;
        state->PatchFileCount = 0;
        return kStatusGoOn;
    }
    if (!PathJoin(record, kPathChars, state->ProductDataFolder, kDataRecordName) ||
        PatchCheckInstalledFiles(record) != kInstalledFilesIntact) {
        if (buildPatch) return kStatusPatchFilesInvalid;
        state->PatchFlags = 0;
        state->PatchFileCount = 0;
        return kStatusGoOn;
    }
    _snwprintf(state->InstallFolder, kPathChars, L"%s\\%s", state->ExistingBaseFolder, state->ExistingNextFolder);
    state->InstallFolder[kPathChars - 1] = L'\0';  // fits: checked with the folders
    return kStatusGoOn;
}

// An older package over a newer installation: refused unless InstOldPermit
// allows it and an interactive user answers message 211 with Yes. Returns 0,
// 210 or 1004.
int32_t CheckVersionOrder(InstallerState* state, const InstalledVersion& existing) {
    wchar_t value[kLongTextChars];
    if (!existing.Present) return kStatusGoOn;
    const int32_t major = VersionNumber(state->VersionMajor);
    const int32_t minor = VersionNumber(state->VersionMinor);
    if (major > existing.Major || (major == existing.Major && minor >= existing.Minor)) return kStatusGoOn;

    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstOldPermit", value, kLongTextChars);
    if (!ConfigIsOn(value)) return kStatusNewerInstalled;
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstOldOverWrite", value, kLongTextChars);
    if (ConfigIsOn(value)) state->OldVersionOverwrite = true;
    if (state->SilentLevel != 0) return kStatusNewerInstalled;
    if (ShowMessageBox(state, kMsgReplaceNewerQuestion, kConfirmCaption, MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return kStatusOlderDeclined;
    }
    if (state->LogEnabled) LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepExisting, "InstallModule Old OverWrite");
    return kStatusGoOn;
}

// InstPgmUninst: the installed product's own uninstaller runs first and this
// installer ends. Returns 0 (nothing to start) or 1005.
int32_t StartOldUninstaller(InstallerState* state) {
    wchar_t uninstall[kPathChars];
    wchar_t notice[kPathChars];
    wchar_t location[kShortLocationChars + 1];
    wchar_t command[kLongTextChars];
    char commandAnsi[kLongTextChars * 2];
    BOOL lossy = FALSE;

    ConfigReadText(state->ConfigPath, VANTOR_SECTION_COPY_BASE, "InstPgmUninst", uninstall, kPathChars);
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_COPY_BASE, "InstUninstInfo", notice, kPathChars);
    if (!ConfigIsOn(uninstall) || state->UsbDriveMode || state->PatchFlags != 0) return kStatusGoOn;
    if (!ReadUninstallLocation(state->ProductGuid, kShortLocationChars, location)) return kStatusGoOn;
    // A quote in the location would end the program's path early and turn
    // the rest into arguments of another program.
    if (std::wcschr(location, L'"') != nullptr) return kStatusGoOn;
    // Only a whole path names one program: a relative one would be taken
    // from whatever folder is current.
    if (!LocationIsWhole(location)) return kStatusGoOn;
    int n = _snwprintf(command, kLongTextChars, L"\"%s\\%s\"%s%s", location, kDataUninstallerName, kUninstallArgument,
                       state->ProductGuid);
    if (n < 0 || n >= kLongTextChars) return kStatusGoOn;
    // The system's simple start takes ANSI text; a path the code page cannot
    // hold exactly would name another program.
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, command, -1, commandAnsi, sizeof(commandAnsi), nullptr,
                            &lossy) <= 0 ||
        lossy) {
        return kStatusGoOn;
    }

    if (ConfigIsOn(notice)) ShowMessageBox(state, kMsgOldUninstallerStarts, kConfirmCaption, MB_OK | MB_ICONQUESTION);
    if (state->LogEnabled) {
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepOldUninstaller, " ");
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepOldUninstaller, "ExistModule UnInstall CALL");
    }
    // Not waited for: the old uninstaller runs on its own while this one ends.
    WinExec(commandAnsi, SW_SHOWNORMAL);  // failure ignored
    return kStatusOldUninstallerStarted;
}

// Whether the conflicting product of InstExistCheckType `type` and
// InstExistCheckData `data` is there. Empty data names nothing (it would
// name the list of installed programs itself, or a folder).
bool ConflictingProductFound(wchar_t type, const wchar_t* data) {
    wchar_t path[kLongTextChars];
    wchar_t folder[kPathChars];
    HKEY key = nullptr;
    wchar_t folderCode = 0;
    if (data[0] == L'\0') return false;
    switch (type) {
        case L'1': {
            // The value names the key with or without its braces.
            for (int braced = 1; braced >= 0; --braced) {
                int n = _snwprintf(path, kLongTextChars, L"%s\\%s%s%s", kUninstallKeyPath, braced ? L"{" : L"", data,
                                   braced ? L"}" : L"");
                if (n < 0 || n >= kLongTextChars) continue;
                if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
                    RegCloseKey(key);
                    return true;
                }
            }
            return false;
        }
        case L'2':
            return FilePresent(data);
        case L'3':
            folderCode = kFolderCodeSystemDrive;
            break;
        case L'4':
            folderCode = kFolderCodeProgramFiles;
            break;
        case L'5':
            folderCode = kFolderCodeSystem;
            break;
        case L'6':
            folderCode = kFolderCodeWindows;
            break;
        default:
            return false;
    }
    SpecialFolderByCode(folderCode, folder, kPathChars);
    if (folder[0] == L'\0') return false;
    int n = _snwprintf(path, kPathChars, L"%s\\%s", folder, data);
    if (n < 0 || n >= kPathChars) return false;
    return FilePresent(path);
}

// Whether the program of InstExistExecType `type` and InstExistExecData
// `data` runs: a top-level window of that class or with a title beginning
// with it, a mutex of that name, or a process of that program file. A check
// that cannot be made finds nothing.
bool ForbiddenProgramRunning(wchar_t type, const wchar_t* data) {
    wchar_t name[kPathChars + 8];
    HANDLE mutex = nullptr;
    ProcessListAccess access;
    uint32_t count = 0;
    DWORD systemError = 0;
    bool found = false;
    if (data[0] == L'\0') return false;
    switch (type) {
        case L'1':
            return FindTopLevelWindow(kFindWindowByClass, data) == kWindowFound;
        case L'2':
            return FindTopLevelWindow(kFindWindowByTitle, data) == kWindowFound;
        case L'3': {
            // A mutex made in another session is only seen in the global space.
            int n = _snwprintf(name, kPathChars + 8, L"Global\\%s", data);
            if (n > 0 && n < kPathChars + 8) mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name);
            if (mutex == nullptr) mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, data);
            if (mutex == nullptr) return false;
            CloseHandle(mutex);
            return true;
        }
        case L'4': {
            // The process list holds lower-cased program file names.
            size_t length = 0;
            for (; data[length] != L'\0'; ++length) {
                const wchar_t c = data[length];
                name[length] = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
            }
            name[length] = L'\0';
            if (std::wcschr(name, L'.') == nullptr) std::wcscat(name, L".exe");  // room: kPathChars + 8
            std::memset(&access, 0, sizeof(access));
            if (ProcessListOpen(&access, true) != kProcessListOk) return false;
            found = ProcessListCount(&access, name, 0, nullptr, &count, &systemError) == kProcessListOk && count > 0;
            ProcessListClose(&access);
            return found;
        }
        default:
            return false;
    }
}

// Shows message 123 and forgets the configuration path. Returns kUninstallRefused.
int32_t RefuseUninstall(InstallerState* state) {
    // A quiet or passive uninstall logs the refusal instead.
    if (state->ErrorPopups) ShowMessageBox(state, kMsgNotAnUninstaller, kErrorCaption, MB_OK | MB_ICONEXCLAMATION);
    state->ConfigBackupPath[0] = L'\0';
    state->ConfigPath = state->ConfigBackupPath;
    return kUninstallRefused;
}

}  // namespace

int32_t ExistingCheckInstallation(InstallerState* state) {
    int32_t status = kStatusGoOn;
    InstalledVersion existing;
    wchar_t unInstallRun[kUnInstallRunChars];
    wchar_t value[kPathChars];
    const bool buildPatch = (state->PatchFlags & kPatchBuild) != 0;

    ReadInstalledVersion(state, &existing, unInstallRun);
    // An installation that is being uninstalled takes no build patch.
    if (buildPatch && ConfigIsOn(unInstallRun)) return kStatusPatchNotInstalled;
    if (state->LogEnabled) {
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepExisting, " ");
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepExisting, "ExistModule Major Version: %s", existing.MajorText);
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepExisting, "ExistModule Minor Version: %s", existing.MinorText);
    }
    if (!existing.Present && buildPatch) return kStatusPatchNotInstalled;

    ConfigReadText(state->ConfigPath, VANTOR_SECTION_PATCH_SETUP, "Ver_None_Not", value, kPathChars);
    if (ConfigIsOn(value) && (state->PatchFlags & kPatchInstall) && !existing.Present) state->PatchFlags = 0;
    if (state->PatchFlags != 0) {
        status = DecidePatch(state, existing);
        if (status != kStatusGoOn) return status;
    }

    status = CheckVersionOrder(state, existing);
    if (status != kStatusGoOn) return status;
    return StartOldUninstaller(state);
}

int32_t ExistingCheckProducts(InstallerState* state) {
    wchar_t checkMode[kPathChars];
    wchar_t execMode[kPathChars];
    wchar_t type[kPathChars];
    wchar_t data[kPathChars];
    wchar_t unInstallRun[kUnInstallRunChars];
    InstalledVersion existing;
    const wchar_t* config = state->ConfigPath;

    ConfigReadText(config, VANTOR_SECTION_INIT, "InstExistCheckMode", checkMode, kPathChars);
    ConfigReadText(config, VANTOR_SECTION_INIT, "InstExistExecMode", execMode, kPathChars);

    // Another product is looked for only when this one is not installed:
    // an update of this product may replace the other one.
    ReadInstalledVersion(state, &existing, unInstallRun);
    if (!existing.Present && !state->UsbDriveMode && ConfigIsOn(checkMode)) {
        ConfigReadText(config, VANTOR_SECTION_INIT, "InstExistCheckType", type, kPathChars);
        ConfigReadText(config, VANTOR_SECTION_INIT, "InstExistCheckData", data, kPathChars);
        if (ConflictingProductFound(ConfigChoice(type), data)) {
            if (state->SilentLevel != 0) return kStatusConflictingProduct;
            if (ShowMessageBox(state, kMsgConflictingProductQuestion, kConfirmCaption, MB_YESNO | MB_ICONQUESTION) !=
                IDYES) {
                return kStatusConflictingProduct;
            }
        }
    }
    if (ConfigIsOn(execMode)) {
        ConfigReadText(config, VANTOR_SECTION_INIT, "InstExistExecType", type, kPathChars);
        ConfigReadText(config, VANTOR_SECTION_INIT, "InstExistExecData", data, kPathChars);
        if (ForbiddenProgramRunning(ConfigChoice(type), data)) {
            ShowMessageBox(state, kMsgForbiddenProgramRunning, kConfirmCaption, MB_OK | MB_ICONQUESTION);
            return kStatusForbiddenProgramRunning;
        }
    }
    return kStatusGoOn;
}

int32_t ExistingCheckJoin(InstallerState* state) {
    wchar_t joinSetup[kLongTextChars];
    wchar_t mustExist[kPathChars];
    wchar_t guid[kPathChars];
    wchar_t joinUninstall[kPathChars];
    wchar_t location[kShortLocationChars + 1];
    wchar_t uninstaller[kPathChars];
    const wchar_t* config = state->ConfigPath;
    bool installed = false;

    ConfigReadText(config, VANTOR_SECTION_INIT, "InstJoinSetup", joinSetup, kLongTextChars);
    ConfigReadText(config, VANTOR_SECTION_INIT, "InstJoinExisting", mustExist, kPathChars);
    ConfigReadText(config, VANTOR_SECTION_INIT, "InstJoinGUID", guid, kPathChars);
    ConfigReadText(config, VANTOR_SECTION_INIT, "InstJoinUnInstall", joinUninstall, kPathChars);
    if (!ConfigIsOn(joinSetup)) return kStatusGoOn;

    if (ConfigIsOn(guid) && ReadUninstallLocation(guid, kShortLocationChars, location) &&
        PathJoin(uninstaller, kPathChars, location, kDataUninstallerName)) {
        const DWORD attributes = GetFileAttributesW(uninstaller);
        installed = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    if (ConfigIsOn(mustExist) && !installed) {
        ShowMessageBox(state, kMsgCompanionMissing, kConfirmCaption, MB_OK | MB_ICONQUESTION);
        return kStatusCompanionMissing;
    }
    if (ConfigIsOn(joinUninstall) && ConfigIsOn(guid)) lstrcpynW(state->JoinUninstallGuid, guid, kPathChars);
    return kStatusGoOn;
}

int32_t ExistingPrepareUninstall(InstallerState* state, uint32_t uninstallerMark) {
    CommonFolders common;
    DWORD systemError = 0;
    wchar_t location[kLongLocationChars + 1];
    wchar_t guid[kPathChars];
    wchar_t path[kPathChars];

    state->UninstallMode = kUninstallModePrepared;
    if (CommonFoldersGet(kCommonFolderProgramFiles, &common, &systemError) == kFolderOk) {
        lstrcpynW(state->ProgramFilesFolder, common.ProgramFiles, kPathChars);
    }
    // The command text was made from the wide command line in the ANSI code
    // page; the GUID is turned back with the same page.
    state->ProductGuid[0] = L'\0';
    if (std::strlen(state->CommandText) > kUninstallKeywordChars &&
        MultiByteToWideChar(CP_ACP, 0, state->CommandText + kUninstallKeywordChars, -1, state->ProductGuid,
                            kPathChars) == 0) {
        state->ProductGuid[0] = L'\0';
    }
    state->ProductGuid[kPathChars - 1] = L'\0';

    // Without its entry the run has no installation to remove: ModuleFolder
    // would be empty and the configuration "\Setup.ini" of the current drive.
    if (!ReadUninstallLocation(state->ProductGuid, kLongLocationChars, location) ||
        !PathJoin(state->ConfigBackupPath, kPathChars, location, kDataConfigName)) {
        return RefuseUninstall(state);
    }
    lstrcpynW(state->ModuleFolder, location, kPathChars);
    state->ConfigPath = state->ConfigBackupPath;

    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstPgmName", state->ProductName, kPathChars);
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstallGUID", guid, kPathChars);
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_START_MENU, "InstStartGroupName", state->StartGroupName,
                   kPathChars);
    // The uninstall removes the entry named by this GUID; an empty one would
    // name the list of installed programs itself.
    if (!IsProductGuid(guid)) return RefuseUninstall(state);
    lstrcpynW(state->ProductGuid, guid, kPathChars);

    if (PathJoin(path, kPathChars, location, kDataCatalogueName)) lstrcpynW(state->MessageCatalogPath, path, kPathChars);

    // The package's pictures are not the installed product's; the wizard
    // loads the installed ones (ExistingLoadUninstallDecoration).
    PackageReleasePictures(&state->SideImage, &state->BannerImage);
    state->WorkFiles[kWorkIcon][0] = L'\0';
    state->WorkFiles[kWorkSidePicture][0] = L'\0';
    state->WorkFiles[kWorkBanner][0] = L'\0';

    // An installer still holds the shipped value; the installer stamps its
    // uninstaller copy.
    if (uninstallerMark == kSlotNotFilled) return RefuseUninstall(state);
    return kUninstallPrepared;
}

void ExistingLoadUninstallDecoration(InstallerState* state) {
    wchar_t path[kPathChars];
    const wchar_t* folder = state->ModuleFolder;
    if (folder[0] == L'\0') return;
    PackageReleasePictures(&state->SideImage, &state->BannerImage);
    if (PathJoin(path, kPathChars, folder, kDataIconName)) {
        HICON icon = PackageIconOfFile(path);
        if (icon != nullptr) state->WizardIcon = icon;
    }
    if (PathJoin(path, kPathChars, folder, kDataSidePictureName)) state->SideImage = PackageLoadPictureFile(path);
    if (PathJoin(path, kPathChars, folder, kDataBannerName)) state->BannerImage = PackageLoadPictureFile(path);
}
