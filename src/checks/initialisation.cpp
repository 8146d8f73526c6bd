#include "checks/initialisation.h"

#include <cstring>
#include <cwchar>

#include "base/config_reader.h"
#include "checks/bitness.h"
#include "checks/drive_list.h"
#include "checks/environment_checks.h"
#include "checks/existing_install.h"
#include "checks/locale_resources.h"
#include "base/folder_ops.h"
#include "base/install_log.h"
#include "checks/os_version.h"
#include "package/package_payload.h"
#include "package/parameter_block.h"
#include "checks/program_tables.h"
#include "checks/running_programs.h"
#include "checks/special_folders.h"
#include "checks/system_requirements.h"
#include "base/product_data_files.h"
#include "base/text_utils.h"
#include "base/message_box.h"
#include "base/message_catalog.h"
#include "checks/unsupported_features.h"
#include "base/package_values.h"

namespace {

// Step numbers of the initialisation's log lines (phase 1).
constexpr int kLogStepFolders = 2;
constexpr int kLogStepBitness = 2;
constexpr int kLogStepIdentity = 3;
constexpr int kLogStepError = 9;

// Buffer sizes of the switch and short keys read here.
constexpr DWORD kSwitchChars = 8;
constexpr int kRelaunchNumberDigits = 12;
constexpr int kTargetNamesChars = 256;

// Index of each target in the InstOsVer value, the OS code it accepts and
// its name in the log.
struct OsTarget {
    size_t Index;
    int32_t Code;
    const wchar_t* Name;
};
const OsTarget kOsTargets[] = {
    {0, kOsWindows95Osr2, L"Win95,"}, {1, kOsWindows98Se, L"Win98SE,"},  {2, kOsWindowsMe, L"WinME,"},
    {4, kOsWindowsNt351, L"NT3.51,"}, {5, kOsWindowsNt40, L"NT4.0,"},    {6, kOsWindows2000, L"Win2000,"},
    {8, kOsWindowsXp, L"WinXP,"},     {9, kOsWindows2003, L"Win2003,"},  {10, kOsWindowsVista, L"WinVista,"},
    {12, kOsWindows7, L"Win7,"},      {13, kOsWindows2008R2, L"Win2008"},
    // Positions of the later systems. A value that stops before one of them
    // does not allow it, so packages made before they existed keep their meaning.
    {14, kOsWindows8, L"Win8,"},      {15, kOsWindows81, L"Win8.1,"},    {16, kOsWindows10, L"Win10,"},
    {17, kOsWindows11, L"Win11,"},    {18, kOsWindows2012, L"Win2012,"}, {19, kOsWindows2012R2, L"Win2012R2,"},
    {20, kOsWindows2016, L"Win2016,"}, {21, kOsWindows2019, L"Win2019,"}, {22, kOsWindows2022, L"Win2022,"},
    {23, kOsWindows2025, L"Win2025"},
};
// The first of the later positions: listed in the log only when allowed.
constexpr size_t kFirstLaterOsIndex = 14;

// Copies `text` into `buffer` of `chars` characters, cut to chars - 1.
void CopyCut(wchar_t* buffer, size_t chars, const wchar_t* text) {
    lstrcpynW(buffer, text, static_cast<int>(chars));
}

// n * 1024 without wrapping: a need beyond 4 TB stays beyond every drive.
uint32_t KBOfMiB(uint32_t mib) { return mib > 0xFFFFFFFFu / 1024u ? 0xFFFFFFFFu : mib * 1024u; }
uint32_t AddSaturated(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

bool FileExists(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The configuration check value, then the work drive's free space
// against the package's need plus the reserve. Returns 0, 121 or 203.
int32_t InitCheckPackageAndWorkDrive(InstallerState* state, const InitInputs& inputs, bool child) {
    wchar_t root[4] = {0, 0, L'\\', 0};
    uint32_t freeKB = 0, totalKB = 0;
    DWORD systemError = 0;
    int32_t result = 0;
    if (!child && inputs.ConfigCheckValue != inputs.Slots.ConfigCheckValue) return kStatusConfigurationChanged;

    // The work files lie beside the configuration copy: its drive letter and colon.
    if (state->ConfigPath[0] != L'\0') {
        root[0] = state->ConfigPath[0];
        root[1] = state->ConfigPath[1];
    }
    result = DiskReadFreeSpace(root, AddSaturated(state->RequiredDiskKB, kWorkDriveReserveKB), true, &freeKB,
                               &totalKB, &systemError);
    if (result != kDiskSpaceOk) {
        state->DetailCode = result;
        state->LastErrorCode = static_cast<int32_t>(systemError);
        return kStatusWorkDriveSpace;
    }
    state->WorkDriveFreeMB = freeKB / 1024u;
    return 0;
}

// The install folder, through the USB-drive mode when the base asks
// for it. Returns 0 or a status of the USB-drive mode (106, 205, 206, 207).
int32_t InitSettleInstallFolder(InstallerState* state, bool layoutPreview) {
    wchar_t base[kPathChars];
    wchar_t next[kPathChars];
    wchar_t usbDrive[4] = {0};
    DWORD systemError = 0;
    int32_t status = 0;
    const wchar_t* config = state->ConfigPath;

    ConfigReadText(config, VANTOR_SECTION_COPY_BASE, "InstFolderBase", base, kPathChars);
    ConfigReadText(config, VANTOR_SECTION_COPY_BASE, "InstFolderNext", next, kPathChars);
    if (base[0] >= L'A') {
        state->UsbDriveMode = true;
        status = UsbDriveModePrepare(state, base[0], usbDrive, sizeof(usbDrive) / sizeof(usbDrive[0]),
                                     &systemError);
        if (status != 0) {
            state->LastErrorCode = static_cast<int32_t>(systemError);
            return status;
        }
    }
    InitResolveInstallFolder(base[0], next, layoutPreview, state->UsbDriveMode ? usbDrive : nullptr,
                             state->BaseFolder, state->NextFolder, state->InstallFolder);
    return 0;
}

// Target versions and administrator rights. Returns 0, 208 or 209.
int32_t InitCheckWindows(InstallerState* state, int32_t osCode) {
    wchar_t osVersions[kLongTextChars];
    wchar_t administrator[kLongTextChars];
    wchar_t names[kTargetNamesChars];
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstOsVer", osVersions, kLongTextChars);
    const bool target = InitOsIsTarget(osVersions, osCode);
    if (state->LogEnabled) {
        InitListTargetOs(osVersions, names, kTargetNamesChars);
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepFolders, "Install Target OS: %s", names);
    }
    if (!target) return kStatusWindowsNotTarget;
    if (osCode < kOsFirstNtCode) return 0;
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "Administrator", administrator, kLongTextChars);
    if (InitAdministratorDemanded(administrator, osCode) && UserIsAdministrator() == 0)
        return kStatusAdministratorRequired;
    return 0;
}

// How a package value that becomes part of a path must look.
enum class ValueForm { Guid, RelativePath };

struct PackageValueRule {
    const wchar_t* Section;
    const wchar_t* Key;
    ValueForm Form;
};

// The package values that name folders, checked before any path is built
// from them. A package can be built by other means than our tool, so a value
// that would leave its base folder (or a GUID that is no GUID) is refused
// here and not trusted further on. The install folder's next part is a whole
// path when its base is "0" and is checked only otherwise.
const PackageValueRule kPackageValueRules[] = {
    {VANTOR_SECTION_INIT, L"InstallGUID", ValueForm::Guid},
    {VANTOR_SECTION_START_MENU, L"InstStartGroupName", ValueForm::RelativePath},
    {VANTOR_SECTION_INIT, L"InstOptPathBackup", ValueForm::RelativePath},
    {VANTOR_SECTION_INIT, L"InstOptPathLogFile", ValueForm::RelativePath},
    {VANTOR_SECTION_COPY_BASE, L"InstFolderNext", ValueForm::RelativePath},
};

// Logs the refused value of `key` and gives back kStatusConfigurationChanged.
int32_t InitRefuseValue(InstallerState* state, const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    if (state->LogEnabled) {
        LogWriteLine(kLogError, kLogPhaseInit, kLogStepError, "Install Package Value Refused: [%s] %s = %s", section,
                     key, value);
    }
    state->DetailCode = kDetailPackageValueRefused;
    return kStatusConfigurationChanged;
}

// The files a package sends to other folders and the programs it runs are
// package data: a folder that climbs out of its base, a whole path that is
// none, a name that is a path, and a program or companion file outside the
// expanded package are refused. Returns 0 or kStatusConfigurationChanged.
int32_t InitCheckSentFilesAndPrograms(InstallerState* state) {
    constexpr int kFolderOptionCountDigits = 3;
    constexpr uint32_t kFolderOptionEntries = 208;
    const wchar_t* config = state->ConfigPath;
    wchar_t key[64];
    wchar_t value[kPathChars];
    wchar_t base[kPathChars];
    ConfigReadText(config, VANTOR_SECTION_COPY_OPT, "InstFolderOptCount", value, kPathChars);
    const uint32_t count = ParseLeadingNumber(value, kFolderOptionCountDigits, nullptr);
    if (count > kFolderOptionEntries) return InitRefuseValue(state, VANTOR_SECTION_COPY_OPT, L"InstFolderOptCount", value);
    for (uint32_t m = 1; m <= count; ++m) {
        ConfigReadIndexed(config, VANTOR_SECTION_COPY_OPT, "InstFolderBase%02d", static_cast<int>(m), base, kPathChars);
        ConfigIndexedKey(L"InstFolderNext%02d", static_cast<int>(m), key, 64);
        ConfigReadText(config, VANTOR_SECTION_COPY_OPT, key, value, kPathChars);
        if (base[0] == L'0' ? !IsDrivePathBelowRoot(value) : !IsSafeRelativePath(value)) {
            return InitRefuseValue(state, VANTOR_SECTION_COPY_OPT, key, value);
        }
        ConfigIndexedKey(L"InstFolderName%02d", static_cast<int>(m), key, 64);
        ConfigReadText(config, VANTOR_SECTION_COPY_OPT, key, value, kPathChars);
        if (!IsSafeFileEntryName(value)) return InitRefuseValue(state, VANTOR_SECTION_COPY_OPT, key, value);
        ConfigIndexedKey(L"InstFolderExtd%02d", static_cast<int>(m), key, 64);
        ConfigReadText(config, VANTOR_SECTION_COPY_OPT, key, value, kPathChars);
        if (value[0] != L'\0' && !IsSinglePathName(value)) {
            return InitRefuseValue(state, VANTOR_SECTION_COPY_OPT, key, value);
        }
    }
    const wchar_t* const prefixes[2] = {L"Mae", L"Ato"};
    const wchar_t* const suffixes[4] = {L"N", L"F1", L"F2", L"F3"};
    for (const wchar_t* prefix : prefixes) {
        for (int index = 0; index < kExecTableEntries; ++index) {
            for (const wchar_t* suffix : suffixes) {
                _snwprintf(key, 64, L"ExecCall-%s%02d-%s", prefix, index, suffix);
                key[63] = L'\0';
                ConfigReadText(config, VANTOR_SECTION_EXEC, key, value, kPathChars);
                // A program named "item/" is a downloaded item, looked up by its name.
                if (value[0] == L'\0' || (suffix[0] == L'N' && std::wcschr(value, L'/') != nullptr)) continue;
                if (!IsSafeFileEntryName(value)) return InitRefuseValue(state, VANTOR_SECTION_EXEC, key, value);
            }
        }
    }
    return 0;
}

// Returns 0, or kStatusConfigurationChanged with a log line that names the
// refused key.
int32_t InitCheckPackageValues(InstallerState* state) {
    wchar_t value[kPathChars];
    wchar_t base[kPathChars];
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_COPY_BASE, "InstFolderBase", base, kPathChars);
    for (const PackageValueRule& rule : kPackageValueRules) {
        ConfigReadText(state->ConfigPath, rule.Section, rule.Key, value, kPathChars);
        if (rule.Form == ValueForm::Guid ? IsProductGuid(value) : IsSafeRelativePath(value)) continue;
        if (rule.Form == ValueForm::RelativePath && std::wcscmp(rule.Key, L"InstFolderNext") == 0 && base[0] == L'0') {
            continue;
        }
        if (state->LogEnabled) {
            LogWriteLine(kLogError, kLogPhaseInit, kLogStepError, "Install Package Value Refused: [%s] %s = %s",
                         rule.Section, rule.Key, value);
        }
        state->DetailCode = kDetailPackageValueRefused;
        return kStatusConfigurationChanged;
    }
    return InitCheckSentFilesAndPrograms(state);
}

// Product identity, versions and the patch decision. Returns 0, 107, or 121
// for a package value that is refused.
int32_t InitReadIdentity(InstallerState* state, bool layoutPreview) {
    wchar_t version[kPathChars];
    wchar_t patch[kPathChars];
    wchar_t buildPatch[kPathChars];
    const wchar_t* config = state->ConfigPath;
    wchar_t* const versions[3] = {state->VersionMajor, state->VersionMinor, state->VersionBuild};
    const wchar_t* const versionKeys[3] = {L"InstVerMajor", L"InstVerMinor", L"InstVerBuild"};

    ConfigReadText(config, VANTOR_SECTION_INIT, "InstPgmName", state->ProductName, kPathChars);
    ConfigReadText(config, VANTOR_SECTION_INIT, "InstallGUID", state->ProductGuid, kPathChars);
    ConfigReadText(config, VANTOR_SECTION_START_MENU, "InstStartGroupName", state->StartGroupName, kPathChars);
    for (int i = 0; i < 3; ++i) {
        ConfigReadText(config, VANTOR_SECTION_INIT, versionKeys[i], version, kPathChars);
        if (ConfigIsOn(version)) CopyCut(versions[i], InstallerState::kVersionChars, version);
    }
    ConfigReadText(config, VANTOR_SECTION_INIT, "PatchInstall", patch, kPathChars);

    if (state->LogEnabled) {
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepIdentity, " ");
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepIdentity, "Install ProductName: %s", state->ProductName);
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepIdentity, "Install ProductGUID: %s", state->ProductGuid);
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepIdentity, "Install Group_Name: %s", state->StartGroupName);
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepIdentity, "Install Major Version: %s", state->VersionMajor);
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepIdentity, "Install Minor Version: %s", state->VersionMinor);
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepIdentity, "Install Build No: %s", state->VersionBuild);
    }
    {
        const int32_t refused = InitCheckPackageValues(state);
        if (refused != 0) {
            // Nothing of the run may use a folder made from refused values,
            // the log kept at its end included.
            state->ProductGuid[0] = L'\0';
            state->InstallFolder[0] = L'\0';
            return refused;
        }
    }
    if (layoutPreview) {
        CopyCut(state->StartGroupName, kPathChars, kLayoutPreviewName);
        CopyCut(state->ProductName, kPathChars, kLayoutPreviewName);
    }
    CopyCut(state->StartGroupFolder, kPathChars, state->StartGroupName);
    {
        // ProgramFilesFolder "\QB-Vantor\" and the GUID, cut to the buffer.
        wchar_t base[kPathChars];
        if (PathJoin(base, kPathChars, state->ProgramFilesFolder, kProductDataBaseName) &&
            TextConcat(state->ProductDataFolder, kPathChars, base, L"\\")) {
            CopyCut(state->ProductDataFolder + std::wcslen(state->ProductDataFolder),
                    kPathChars - std::wcslen(state->ProductDataFolder), state->ProductGuid);
        }
    }

    if (!ConfigIsOn(patch) || state->UsbDriveMode) return 0;
    for (HANDLE& heap : state->PatchListHeaps) {
        heap = HeapCreate(0, kPatchListHeapBytes, 0);
        if (heap == nullptr) {
            state->LastErrorCode = static_cast<int32_t>(GetLastError());
            return kStatusPatchHeapsFailed;
        }
    }
    ConfigReadText(config, VANTOR_SECTION_PATCH_SETUP, "Patch_Build", buildPatch, kPathChars);
    state->PatchFlags = ConfigIsOn(buildPatch) ? (kPatchInstall | kPatchBuild) : kPatchInstall;
    return 0;
}

// The number of names after the root ("C:\", "\\server\share\") of `path`,
// as CreateFolderTreeCounted counts its levels.
int PathLevels(const wchar_t* path) {
    const wchar_t* at = path;
    int levels = 0;
    if (at[0] == L'\\' && at[1] == L'\\') {
        at += 2;
        for (int skipped = 0; skipped < 2 && *at != L'\0'; ++at) {
            if (*at == L'\\') ++skipped;
        }
    } else if (at[0] != L'\0' && at[1] == L':') {
        at += at[2] == L'\\' ? 3 : 2;
    }
    for (; *at != L'\0'; ++at) {
        if (*at != L'\\' && (at[1] == L'\\' || at[1] == L'\0')) ++levels;
    }
    return levels;
}

// The folder the installed product keeps its own files in, with
// the uninstaller's pictures, a backup of an earlier install's Setup.ini and
// the catalogue. Every copy is best effort; nothing here ends the run. What
// of the folder this run creates is noted (ProductDataFolderMade), so that a
// run that installs nothing can take it back.
void InitPrepareProductDataFolder(InstallerState* state) {
    wchar_t path[kPathChars];
    DWORD systemError = 0;
    const wchar_t* folder = state->ProductDataFolder;
    bool levelCreated[kFolderLevelCount] = {};
    struct WorkCopy {
        int WorkFile;
        const wchar_t* Name;
    };
    static const WorkCopy kCopies[] = {
        {kWorkIcon, kDataIconName}, {kWorkSidePicture, kDataSidePictureName}, {kWorkBanner, kDataBannerName}};

    state->ProductDataFolderMade[0] = L'\0';
    if (PathJoin(path, kPathChars, folder, kDataMoveFolderName)) {
        // failure ignored: the copies below fail too
        CreateFolderTreeCounted(path, true, levelCreated, nullptr, &systemError);
        // The levels of "…\QB-Vantor\{GUID}\MoveFile": the product's folder is
        // the one before the last, "QB-Vantor" the one before it.
        const int last = PathLevels(path) - 1;
        if (last >= 2 && last < kFolderLevelCount && levelCreated[last - 2]) {
            const wchar_t* slash = std::wcsrchr(folder, L'\\');
            if (slash != nullptr) CopyCut(state->ProductDataFolderMade, static_cast<size_t>(slash - folder) + 1, folder);
        } else if (last >= 1 && last < kFolderLevelCount && levelCreated[last - 1]) {
            CopyCut(state->ProductDataFolderMade, kPathChars, folder);
        }
    }
    for (const WorkCopy& copy : kCopies) {
        if (state->WorkFiles[copy.WorkFile][0] == L'\0' || !PathJoin(path, kPathChars, folder, copy.Name)) continue;
        CopyFileW(state->WorkFiles[copy.WorkFile], path, FALSE);  // failure ignored
    }
    if (PathJoin(path, kPathChars, folder, kDataConfigName) && FileExists(path)) {
        state->ConfigBackupMade = true;
        if (!TextConcat(state->ConfigBackupPath, kPathChars, path, kDataConfigBackupSuffix) ||
            !CopyFileW(path, state->ConfigBackupPath, FALSE)) {
            state->ConfigBackupPath[0] = L'\0';
        }
    }
    if (state->MessageCatalogPath[0] != L'\0' && PathJoin(path, kPathChars, folder, kDataCatalogueName)) {
        CopyFileW(state->MessageCatalogPath, path, FALSE);  // failure ignored
    }
}

// A feature the package switches on that this build cannot carry out: the
// log names the key and, where boxes are allowed, a box tells the user that
// nothing was installed. Returns 0 or kStatusFeatureNotSupported.
int32_t InitRefuseUnsupportedFeature(InstallerState* state) {
    UnsupportedFeatureUse use;
    wchar_t text[kLongTextChars];
    if (!UnsupportedFeatureFind(state->ConfigPath, &use)) return 0;
    if (state->LogEnabled) {
        LogWriteLineTo(state->LogFile, kLogError, kLogPhaseInit, kLogStepError,
                     "Unsupported Feature: [%s] %s switches on %s; this version does not support it yet", use.Section,
                     use.Key, use.Feature);
    }
    _snwprintf(text, kLongTextChars,
               L"This installer does not support %s yet, which the package switches on with %s in [%s]. "
               L"Nothing has been installed.",
               use.Feature, use.Key, use.Section);
    text[kLongTextChars - 1] = L'\0';
    MessageBoxError(state, GetDesktopWindow(), text, kErrorCaption, MB_OK | MB_ICONEXCLAMATION);
    return kStatusFeatureNotSupported;
}

}  // namespace

InitPackageSlots InitReadProgramSlots() {
    InitPackageSlots slots;
    slots.InstallMiB = ParameterBlockRead(kSlotF1, kSlotValue12);
    slots.ConfigCheckValue = ParameterBlockRead(kSlotF2, kSlotValue8);
    slots.UninstallerMark = ParameterBlockRead(kSlotF9, kSlotValue8);
    slots.UninstallerConfigValue = ParameterBlockRead(kSlotF9, kSlotValue12);
    slots.UninstallerRecordValue = ParameterBlockRead(kSlotF9, kSlotValue16);
    slots.UninstallerFolderValue = ParameterBlockRead(kSlotF9, kSlotValue20);
    return slots;
}

bool InitOsIsTarget(const wchar_t* osVersions, int32_t osCode) {
    const size_t length = std::wcslen(osVersions);
    for (const OsTarget& target : kOsTargets) {
        if (target.Code == osCode) return target.Index < length && osVersions[target.Index] == L'1';
    }
    return false;
}

void InitListTargetOs(const wchar_t* osVersions, wchar_t* names, size_t chars) {
    const size_t length = std::wcslen(osVersions);
    size_t used = 0;
    if (chars == 0) return;
    names[0] = L'\0';
    for (const OsTarget& target : kOsTargets) {
        if (target.Index >= kFirstLaterOsIndex) {
            if (target.Index >= length || osVersions[target.Index] != L'1') continue;
            // "Win2008" ends the older names without a comma.
            if (used > 0 && names[used - 1] != L',' && used + 1 < chars) {
                names[used++] = L',';
                names[used] = L'\0';
            }
        } else if (target.Index < length && osVersions[target.Index] == L'0') {
            continue;
        }
        CopyCut(names + used, chars - used, target.Name);
        used = std::wcslen(names);
    }
}

bool InitAdministratorDemanded(const wchar_t* administrator, int32_t osCode) {
    return osCode >= kOsFirstNtCode && administrator[0] == L'O' && administrator[1] == L'N';
}

void InitResolveInstallFolder(wchar_t baseCode, const wchar_t* nextValue, bool layoutPreview,
                              const wchar_t* usbDrive, wchar_t* baseFolder, wchar_t* nextFolder,
                              wchar_t* installFolder) {
    wchar_t code = baseCode == L'\0' ? kFolderCodeSystemDrive : baseCode;
    CopyCut(nextFolder, kPathChars, layoutPreview ? kLayoutPreviewName : nextValue);
    if (layoutPreview) code = kFolderCodeSystemDrive;

    baseFolder[0] = L'\0';
    if (code == L'0') {
        // A whole path: its drive is the base, the rest after "X:\" the next part.
        const size_t length = std::wcslen(nextFolder);
        CopyCut(baseFolder, 3, nextFolder);
        if (length > 3) {
            std::memmove(nextFolder, nextFolder + 3, (length - 3 + 1) * sizeof(wchar_t));
        } else {
            nextFolder[0] = L'\0';
        }
    } else {
        wchar_t folderCode = kFolderCodeCommonDesktop;
        if (code >= kFolderCodeSystemDrive && code <= kFolderCodeDesktop) folderCode = code;
        if (code == L'7') folderCode = kFolderCodeAppData;
        if (code == L'8') folderCode = kFolderCodeCommonAppData;
        SpecialFolderByCode(folderCode, baseFolder, kPathChars);
    }
    if (usbDrive != nullptr) CopyCut(baseFolder, kPathChars, usbDrive);

    _snwprintf(installFolder, kPathChars, L"%s\\%s", baseFolder, nextFolder);
    installFolder[kPathChars - 1] = L'\0';
}

namespace {

// The bitness decision. A relaunched child keeps the choice its parent
// made and only takes the final rules. Returns 0, 1001, 1002, 1003 or 9999
// (RelaunchState HandedOver).
int32_t InitDecideBitness(InstallerState* state, const InitInputs& inputs, bool child) {
    wchar_t rule[kSwitchChars];
    wchar_t base[kSwitchChars];
    wchar_t message[kSwitchChars];
    const wchar_t* config = state->ConfigPath;
    int32_t status = 0;
    BitnessStep step = BitnessStep::GoOn;
    if (child) {
        state->UseAlternateSet = BitnessUsesAlternateSet(state->BitnessChoice);
        if (state->LogEnabled) {
            LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepBitness, " ");
            LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepBitness, "Installer Switching: %s",
                           L"64bit module starts OK");
        }
        return 0;
    }
    ConfigReadText(config, VANTOR_SECTION_INIT, "Install3284Type", rule, kSwitchChars);
    ConfigReadText(config, VANTOR_SECTION_INIT, "Install3264Base", base, kSwitchChars);
    const BitnessFacts facts = {state->IsWow64, state->ModuleBitness, rule[0], base[0]};
    step = BitnessDecide(facts, state->BitnessChoice);
    if (step == BitnessStep::AskUser) {
        const int32_t answer = RunIsUnattended(state) || inputs.AskBitness == nullptr
                                   ? BitnessDefaultChoice(facts)
                                   : inputs.AskBitness(state);
        step = BitnessTakeUserChoice(facts, answer, state->BitnessChoice);
    }
    if (step == BitnessStep::Refuse32Only || step == BitnessStep::Refuse64Only) {
        const bool only32 = step == BitnessStep::Refuse32Only;
        ConfigReadText(config, VANTOR_SECTION_INIT, "Install3264Message", message, kSwitchChars);
        if (message[0] != L'\0' && message[0] != L'0') {
            wchar_t text[kMessageChars];
            MessageLookup(state->MessageCatalogPath, text, only32 ? kMsgOnly32BitWindows : kMsgOnly64BitWindows,
                          kMessageChars);
            MessageBoxError(state, GetDesktopWindow(), text, kErrorCaption, MB_OK | MB_ICONEXCLAMATION);
        }
        if (state->LogEnabled) {
            LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepBitness, " ");
            LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepBitness, "Install OS Unmatched: %s",
                           only32 ? L"Installer 32bit, OS 64bit" : L"Installer 64bit, OS 32bit");
        }
        return only32 ? kStatusOnly32BitWindows : kStatusOnly64BitWindows;
    }
    if (step == BitnessStep::Switch) {
        const int32_t switched = inputs.SwitchBitness != nullptr ? inputs.SwitchBitness(state) : 2;
        if (switched == 1) {
            // The child logs the success into the log it continues.
            state->Relaunch = RelaunchState::HandedOver;
            return kStatusHandedOver;
        }
        // The worker closed the log for the child; the failure goes on in it.
        if (state->LogEnabled && state->LogFile == INVALID_HANDLE_VALUE) LogOpen(state, true);
        if (state->LogEnabled) {
            LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepBitness, " ");
            LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepBitness, "Installer Switching: %s",
                           L"64bit module starts NG");
        }
        return kStatusSwitchFailed;
    }
    state->UseAlternateSet = BitnessUsesAlternateSet(state->BitnessChoice);
    return status;
}

}  // namespace

int32_t InitRun(InstallerState* state, const InitInputs& inputs) {
    int32_t status = kStatusGoOn;
    int32_t detail = 0;
    DWORD systemError = 0;
    CommonFolders common;
    wchar_t modulePath[kPathChars];
    const bool child = state->Relaunch == RelaunchState::Child;
    const bool layoutPreview = state->Layout != LayoutMode::None;
    const wchar_t* config = nullptr;
    DWORD moduleChars = 0;
    wchar_t* lastSlash = nullptr;

    // The package's disk need and the provisional log name; a relaunched
    // child takes its parent's need and log instead.
    state->RequiredDiskKB = KBOfMiB(inputs.Slots.InstallMiB);
    state->DetailCode = 0;
    state->LastErrorCode = 0;
    state->ConfigPath = state->WorkFiles[kWorkConfig];
    config = state->ConfigPath;
    LogMakeWorkPath(state->WorkPrefix, state->LogFilePath, kPathChars);  // failure ignored: then no log can open
    if (child) {
        state->RequiredDiskKB = inputs.RelaunchNumberText != nullptr
                                    ? ParseLeadingNumberA(inputs.RelaunchNumberText, kRelaunchNumberDigits, nullptr)
                                    : 0;
        state->LogFilePath[0] = L'\0';
        if (inputs.RelaunchLogPathText != nullptr &&
            MultiByteToWideChar(CP_OEMCP, 0, inputs.RelaunchLogPathText, -1, state->LogFilePath, kPathChars) == 0) {
            state->LogFilePath[0] = L'\0';
        }
        state->LogFilePath[kPathChars - 1] = L'\0';
    }

    // An unknown Program Files folder leaves the product data folder
    // relative; the checks below still run.
    if (CommonFoldersGet(kCommonFolderProgramFiles, &common, &systemError) == kFolderOk) {
        CopyCut(state->ProgramFilesFolder, kPathChars, common.ProgramFiles);
    }

    // Run options and the log. The parent and a relaunched
    // child write one log: the child appends to the parent's file.
    state->LogEnabled = ConfigReadSwitch(config, VANTOR_SECTION_INIT, "InstOptLogfile", kSwitchChars);
    if (ConfigReadSwitch(config, VANTOR_SECTION_INIT, "InstOptSilentMode", kSwitchChars)) state->SilentLevel = 1;
    if (ConfigReadSwitch(config, VANTOR_SECTION_INIT, "InstOptSilentFull", kSwitchChars)) state->SilentLevel = 2;
    if (ConfigReadSwitch(config, VANTOR_SECTION_INIT, "InstOptSilentErrPop", kSwitchChars)) state->ErrorPopups = false;
    // /quiet and /passive: nobody answers a question or an error box.
    if (state->ForcedSilentLevel >= 0) {
        state->SilentLevel = state->ForcedSilentLevel;
        state->ErrorPopups = false;
    }
    // A log asked for on the command line is written whatever the package
    // says, under the name given; a child appends to its parent's.
    if (state->CommandLogPath[0] != L'\0' && !child) {
        state->LogEnabled = true;
        CopyCut(state->LogFilePath, kPathChars, state->CommandLogPath);
        LogMakeFolderOf(state->LogFilePath);
        LogOpen(state, false, true);
    } else if (state->LogEnabled || state->CommandLogPath[0] != L'\0') {
        // A child given /log= continues that log whatever the package says.
        state->LogEnabled = true;
        LogOpen(state, child);
    }

    // Before anything is unpacked or installed: a package that asks for what
    // this build cannot do is refused, not installed without it.
    if (!layoutPreview) {
        status = InitRefuseUnsupportedFeature(state);
        if (status != 0) goto done;
    }

    // The language variant of the user: its catalogue and texts replace the
    // default ones. It ends nothing.
    // The layout preview of an outside catalogue keeps that catalogue.
    if (state->Layout != LayoutMode::LocaleLayout &&
        ConfigReadSwitch(config, VANTOR_SECTION_INIT, "LocaleInstall", kSwitchChars)) {
        LocaleApplyResources(state);  // always 0
    }

    // The first extension DLL, once under its own name for the later
    // calls and once as Opt1.dll.
    if (!child) {
        PackageExtractOptionDll(state->Instance, config, L"InstallExtDllName01", kItemOptionDllX, state->WorkFiles,
                                kWorkOptDllX, &detail, &systemError);  // failure ignored
        status = PackageExtractOptionDll(state->Instance, config, L"InstallExtDllName01", kItemOptionDll1,
                                         state->WorkFiles, kWorkOptDll1, &detail, &systemError);
        if (status != 0) {
            state->DetailCode = detail;
            state->LastErrorCode = static_cast<int32_t>(systemError);
            goto done;
        }
    }

    // The bitness rule of the package: refuse, ask, or hand the run over.
    if (!layoutPreview) {
        status = InitDecideBitness(state, inputs, child);
        if (status != 0) goto done;
    }

    // The package as packed, and room for its work files.
    if (!layoutPreview) {
        status = InitCheckPackageAndWorkDrive(state, inputs, child);
        if (status != 0) goto done;
    }

    // Memory, disk and skip options of the package.
    status = RequirementsCheck(state, inputs.OsText);
    if (status != 0) goto done;

    moduleChars = GetModuleFileNameW(nullptr, modulePath, kPathChars);
    if (moduleChars == 0 || moduleChars >= static_cast<DWORD>(kPathChars)) modulePath[0] = L'\0';
    CopyCut(state->ModuleFolder, kPathChars, modulePath);
    lastSlash = std::wcsrchr(state->ModuleFolder, L'\\');
    if (lastSlash != nullptr) lastSlash[1] = L'\0';

    status = InitSettleInstallFolder(state, layoutPreview);
    if (status != 0) goto done;
    if (state->LogEnabled) {
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepFolders, " ");
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepFolders, "Install ModuleName: %s", modulePath);
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepFolders, "Install BaseFolder: %s", state->BaseFolder);
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepFolders, "Install NextFolder: %s", state->NextFolder);
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepFolders, "Install UserName: %s", state->UserName);
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepFolders, "Install USB DrivOnly: %s",
                     state->UsbDriveMode ? L"ON" : L"OFF");
    }

    if (!layoutPreview) {
        status = InitCheckWindows(state, inputs.OsCode);
        if (status != 0) goto done;
    }

    status = InitReadIdentity(state, layoutPreview);
    if (status != 0) goto done;
    // The programs run before and after the install: their two tables are
    // cleared and read from the package. They end nothing.
    if (!layoutPreview && !(state->PatchFlags & kPatchBuild)) ProgramTablesRead(state);

    // A copy installed as an uninstaller carries its mark in the slots.
    if (!child && inputs.Slots.UninstallerMark != kSlotNotFilled) {
        status = kStatusInstalledUninstaller;
        goto done;
    }

    // The existing installation: patch and version decisions, the old
    // uninstaller. A patch that goes on has moved InstallFolder there.
    {
        status = ExistingCheckInstallation(state);
        if (status != 0) goto done;
    }

    // The products the package demands: .NET and SQL Server versions.
    if (ConfigReadSwitch(state->ConfigPath, VANTOR_SECTION_INIT, "NETF_Check", kLongTextChars) ||
        ConfigReadSwitch(state->ConfigPath, VANTOR_SECTION_INIT, "MSSQL_Check", kPathChars)) {
        status = EnvironmentCheck(state);
        if (status != 0) goto done;
    }

    status = ExistingCheckProducts(state);
    if (status != 0) goto done;

    // A patch install and a layout preview go no further.
    if (state->PatchFlags != 0 || layoutPreview) goto done;

    // The pre-wizard prompts, before anything is installed: the install
    // password first, then the network-install announcement.
    status = PromptsAskInstallPassword(state, inputs.AskPassword);
    if (status != 0) goto done;
    PromptsAnnounceNetworkInstall(state);

    status = ExistingCheckJoin(state);
    if (status != 0) goto done;

    // The read-me text shown first, after the join-install check.
    PromptsShowReadMeFirst(state);

done:
    // The product data folder is prepared once every check and prompt has
    // let the run go on: a refused or cancelled run makes no folder, and
    // leaves an installed product's pictures, catalogue and configuration
    // as they are.
    if (status == kStatusGoOn && !layoutPreview && state->PatchFlags == 0 && !state->UsbDriveMode) {
        InitPrepareProductDataFolder(state);
    }
    return InitFinish(state, status);
}

int32_t InitFinish(InstallerState* state, int32_t status) {
    wchar_t reason[64];
    if (status >= kStatusPatchRefusedFirst && status <= kStatusPatchRefusedLast) state->ErrorPopups = true;
    // A patch that goes on works in the existing installation's folders.
    if (status == kStatusGoOn && state->PatchFlags != 0) {
        CopyCut(state->BaseFolder, kPathChars, state->ExistingBaseFolder);
        CopyCut(state->NextFolder, kPathChars, state->ExistingNextFolder);
    }
    if (state->LogEnabled && status != kStatusGoOn && status != kStatusHandedOver) {
        _snwprintf(reason, sizeof(reason) / sizeof(reason[0]), L"Status Code ( %d - %d )", status,
                   state->LastErrorCode);
        reason[sizeof(reason) / sizeof(reason[0]) - 1] = L'\0';
        LogWriteLineTo(state->LogFile, kLogError, kLogPhaseInit, kLogStepError, "Initialize Error: %s", reason);
    }
    if (state->Relaunch != RelaunchState::HandedOver) {
        // The pictures were loaded from these files before; nothing reads them again.
        static const int kPictureFiles[] = {kWorkBanner, kWorkSidePicture};
        for (int which : kPictureFiles) {
            if (state->WorkFiles[which][0] != L'\0') DeleteFileW(state->WorkFiles[which]);  // absent is fine
            state->WorkFiles[which][0] = L'\0';
        }
    }
    return status;
}

void InitReleaseHeaps(InstallerState* state) {
    for (HANDLE& heap : state->PatchListHeaps) {
        if (heap != nullptr) HeapDestroy(heap);
        heap = nullptr;
    }
    // The patch file list lived in the first heap.
    state->PatchFileList = nullptr;
    state->PatchFileCount = 0;
    RequirementsReleaseSkipList(state);
}
