#include "engine/install_transaction.h"

#include "checks/bitness.h"
#include "engine/file_sets.h"
#include "base/package_values.h"
#include "base/text_utils.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "package/archive_expand.h"
#include "engine/backup.h"
#include "base/config_reader.h"
#include "base/access_control.h"
#include "base/file_access.h"
#include "system/file_associations.h"
#include "engine/file_copy.h"
#include "format/file_list_record.h"
#include "engine/folder_listing.h"
#include "base/folder_ops.h"
#include "base/install_log.h"
#include "engine/installed_record.h"
#include "engine/network_items.h"
#include "base/installer_state.h"
#include "base/message_box.h"
#include "base/message_catalog.h"
#include "package/package_payload.h"
#include "package/parameter_block.h"
#include "system/registry.h"
#include "system/shortcuts.h"
#include "checks/special_folders.h"
#include "system/registry_snapshot.h"
#include "system/services.h"
#include "system/uninstall_registration.h"
#include "system/uninstaller_copy.h"
#include "package/archive_entries.h"
#include "engine/folder_options.h"
#include "engine/install_extensions.h"
#include "system/extension_calls.h"
#include "system/program_runner.h"

namespace {

// Statuses and details of the transaction's own steps.
constexpr int32_t kStatusSuccess = 1;
constexpr int32_t kStatusCancelled = 2;
constexpr int32_t kStatusExpandFailed = 155;
constexpr int32_t kDetailExpandFailed = 506;
constexpr int32_t kDetailArchiveEntryRefused = 516;   // an entry name would leave the expansion folder
constexpr int32_t kStatusListInstallFolder = 156;
constexpr int32_t kDetailListInstallFolder = 509;
constexpr int32_t kStatusListPackage = 157;
constexpr int32_t kDetailListPackage = 510;
constexpr int32_t kStatusLoadPackageList = 158;
constexpr int32_t kDetailLoadPackageList = 511;
constexpr int32_t kStatusLoadExistingList = 159;
constexpr int32_t kDetailLoadExistingList = 512;
constexpr int32_t kStatusCopyFailed = 163;
constexpr int32_t kStatusCopyHook139 = 139;
constexpr int32_t kStatusServiceTable = 162;
constexpr int32_t kDetailServiceTable = 507;
constexpr int32_t kStatusServicesFailed = 164;
constexpr int32_t kDetailServicesFailed = 524;
constexpr int32_t kStatusAssociationFailed = 165;
constexpr int32_t kDetailAssociationFailed = 525;
// A program run before the copy did not start / failed its exit-code check
// (the status is the runner's result).
constexpr int32_t kDetailProgramNotStarted = 526;
constexpr int32_t kDetailProgramExitCode = 527;
constexpr int32_t kStatusDownloadFailed = kMsgDownloadFailed;
constexpr int32_t kDetailDownloadFailed = 501;

// Messages to the progress dialog.
constexpr UINT kProgressBothFirstTexts = 0x8003;
constexpr UINT kProgressEnd = 0x83E7;
constexpr int kMessageShortcutsNext = 325;
constexpr int kMessageFinishing = 326;

constexpr int kLogStepTransaction = 1;
constexpr int kLogStepAssociation = 3;
constexpr int kLogStepStatus = 9;

const char kStartBanner[] = "\r\n--------------------  Install Transactions  Start  --------------------\r\n";
const char kFinishBanner[] = "\r\n--------------------  Install Transactions  Finish --------------------\r\n";

// What the transaction holds while it runs.
struct TransactionRun {
    InstallerState* State;
    HWND Window;
    int32_t Status;
    int32_t Detail;
    DWORD SystemError;
    ServiceTable* Services;      // the package's services while the run has any (else null)
    ServiceRun ServicePlaces;
    wchar_t PreviousConfig[kPathChars];
    ServiceFailure ServiceFault;
    bool ServicesFailed;         // set by the copy stage's service step
    RemovePreviousShortcutsStep RemovePreviousShortcuts;   // may be null
    // The two listings of the run: the install folder ("%s.list1" of the
    // expand folder) and the expanded package ("%s.list2"), and the private
    // heaps of their loaded records.
    wchar_t ExistingListPath[kPathChars];
    wchar_t PackageListPath[kPathChars];
    HANDLE PackageListHeap;
    HANDLE ExistingListHeap;
    // The numbered backups as read for this run (the switch and the folder
    // are shared with the listing and the copy stage).
    int32_t BackupGenerations;
    wchar_t BackupExtensions[kPathChars];
    ArchiveEntryNames Names;   // what the payload archive holds: all the expansion may give
    FolderOptionTable FolderOptions;     // files sent to other folders, while the copy runs
    HMODULE CopyHookLibrary;             // extension DLL 3, loaded until the finish
    wchar_t BeforeWorkFolder[kPathChars];   // the work folders of the programs run before / after
    wchar_t AfterWorkFolder[kPathChars];    // the copy, made by this run (empty when not)
    DownloadItems* Network;    // the network items of a package with NetInstall_Setup (else null)
    // The payload where it lies in the program's resources, read in place by
    // the entry check and the library; null when it is in the work file.
    const void* PayloadData;
    DWORD PayloadBytes;
    // Its check value, computed beside the entry check and the expansion
    // and finished before anything expanded is used.
    PayloadCheck Check;
    // A fresh install whose payload the library expanded straight into the
    // install folder (see ExpandInPlace), and the topmost folder this run
    // made for it: removed again unless the copy stage finished.
    bool FilesInPlace;
    wchar_t FreshTop[kPathChars];
    bool FreshTopStays;   // made before the transaction: only its content goes (the finish removes it when empty)
    bool CopyFinished;
};

const wchar_t* OnOff(bool on) { return on ? L"ON" : L"OFF"; }

bool AnyShortcutChosen(const InstallerState* state) {
    return state->ShortcutDesktop || state->ShortcutStartMenu || state->ShortcutStartUp;
}

void PostProgress(const TransactionRun* run, UINT message, WPARAM wParam) {
    if (run->Window != nullptr && run->State->SilentLevel == 0) PostMessageW(run->Window, message, wParam, 0);
}

bool PathIsFolder(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return path[0] != L'\0' && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// "%s\*" of a folder, for the listings and tree deletions.
bool FolderPattern(const wchar_t* folder, wchar_t* pattern) {
    int n = _snwprintf(pattern, kPathChars, L"%s\\*", folder);
    return n > 0 && n < kPathChars;
}

void RemoveTree(const wchar_t* folder) {
    wchar_t pattern[kPathChars];
    DWORD systemError = 0;
    if (!FolderPattern(folder, pattern)) return;
    DeleteTree(pattern, kDeleteTreeSubfolders, nullptr);
    RemoveFolder(folder, &systemError);  // failure ignored: a held file keeps it
}

// The shortcut steps' view of the run: the work Setup.ini, the choices and
// the loaded package list.
ShortcutSetup ShortcutSetupOf(const InstallerState* state) {
    ShortcutSetup setup = {};
    setup.ConfigPath = state->WorkFiles[kWorkConfig];
    setup.InstallFolder = state->InstallFolder;
    setup.BaseFolder = state->BaseFolder;
    setup.StartGroupFolder = state->StartGroupFolder;
    setup.StartMenu = state->ShortcutStartMenu;
    setup.Desktop = state->ShortcutDesktop;
    setup.StartUp = state->ShortcutStartUp;
    setup.AllUsers = state->AllUsersShortcuts;
    setup.PackageFileList = state->PackageFileList;
    setup.PackageCount = state->PackageCount;
    setup.FolderByCode = SpecialFolderByCode;
    return setup;
}

// ExpandFolder is this run's own "%s.Expand" of the work prefix; the two
// list files and the rollback folder are named after it.
bool NameWorkFolders(TransactionRun* run) {
    InstallerState* state = run->State;
    PackageExpandFolderPath(state->WorkPrefix, state->ExpandFolder);
    if (state->ExpandFolder[0] == L'\0') return false;
    int b = _snwprintf(run->ExistingListPath, kPathChars, L"%s.list1", state->ExpandFolder);
    int c = _snwprintf(run->PackageListPath, kPathChars, L"%s.list2", state->ExpandFolder);
    int d = _snwprintf(state->RollbackFolder, kPathChars, L"%s.back", state->ExpandFolder);
    return b > 0 && b < kPathChars && c > 0 && c < kPathChars && d > 0 && d < kPathChars;
}

// Reads the archive's entry names and refuses the archive when one of them
// would land outside the expansion folder, before any expander writes: the
// system's tool follows such names, and a fallback after a refusal must
// never get them either. Returns whether the expansion may go on.
bool CheckArchiveEntries(TransactionRun* run) {
    InstallerState* state = run->State;
    wchar_t unsafeName[kPathChars];
    int32_t result = run->PayloadData != nullptr
                         ? ArchiveReadEntryNamesInMemory(run->PayloadData, run->PayloadBytes, &run->Names, unsafeName,
                                                         kPathChars, &run->SystemError)
                         : ArchiveReadEntryNames(state->WorkFiles[kWorkPayload], &run->Names, unsafeName, kPathChars,
                                                 &run->SystemError);
    if (result == kEntriesOk) return true;
    if (result == kEntryNameUnsafe) {
        LogWriteLine(kLogError, kLogPhaseInstall, kLogStepTransaction,
                     "Install Transactions: Archive entry refused: \"%s\"", unsafeName);
        run->Detail = kDetailArchiveEntryRefused;
    } else {
        LogWriteLine(kLogError, kLogPhaseInstall, kLogStepTransaction,
                     "Install Transactions: Archive entries not readable (%d)", static_cast<int>(result));
        run->Detail = kDetailExpandFailed;
    }
    run->Status = kStatusExpandFailed;
    return false;
}

// Creates the expansion folder fresh: a folder of that name that exists
// already was not made by this run, and whatever it holds could have been
// put there by another process. Returns whether it was created.
bool CreateExpandFolder(TransactionRun* run) {
    const int32_t result = CreateFolderTree(run->State->ExpandFolder, 0, &run->SystemError);
    if (result == kFolderDone) return true;
    LogWriteLine(kLogError, kLogPhaseInstall, kLogStepTransaction,
                 "Install Transactions: Expand folder not created (%d): %s", static_cast<int>(result),
                 run->State->ExpandFolder);
    // Not ours: the finish must leave it alone.
    run->State->ExpandFolder[0] = L'\0';
    run->Status = kStatusExpandFailed;
    run->Detail = kDetailExpandFailed;
    return false;
}

// Writes the payload read in place to its work file, as the payload step
// does when it keeps to the file. Returns whether it was written.
bool WritePayloadFile(TransactionRun* run, DWORD* systemError) {
    int32_t detail = 0;
    const InstallerState* state = run->State;
    return PackageWritePayload(state->Instance, L"", false, 0, ParameterBlockRead(kSlotF1, kSlotValue8),
                               state->WorkFiles[kWorkPayload], &detail, systemError) == 0;
}

// Expands the payload archive with the library or the system tool, in the
// order CabFileType asks for. Returns whether either worked.
bool ExpandPayload(TransactionRun* run) {
    InstallerState* state = run->State;
    wchar_t cabType[kPathChars];
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "CabFileType", cabType, kPathChars);
    const int first = ConfigChoice(cabType) == L'1' ? 1 : 2;
    DWORD systemError = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int method = attempt == 0 ? first : 3 - first;
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepTransaction, "Install Transactions: Archive expand >>>>> (%d)",
                     method);
        int32_t result = 0;
        if (method == 1) {
            // The system's tool reads only files: the payload read in place
            // is written out for it first.
            if (run->PayloadData != nullptr && WritePayloadFile(run, &systemError)) run->PayloadData = nullptr;
            result = run->PayloadData != nullptr ? kArchiveToolMissing
                                                 : ArchiveExpandWithSystemTool(state->ExpandFolder,
                                                                               state->WorkFiles[kWorkPayload],
                                                                               &systemError);
        } else if (run->PayloadData != nullptr) {
            result = ArchiveExpandMemoryWithLibrary(state, run->PayloadData, run->PayloadBytes, state->ExpandFolder,
                                                    &systemError);
        } else {
            result = ArchiveExpandWithLibrary(state, state->WorkFiles[kWorkPayload], state->ExpandFolder, nullptr,
                                              &systemError);
        }
        if (result >= 0) {
            LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepTransaction,
                         "Install Transactions: Archive expand <<<<< (%d)", method == 1 && attempt == 0 ? 1 : 0);
            return true;
        }
        run->SystemError = systemError;
    }
    return false;
}

// Drops from the package list every record that is not a file of the
// archive or a folder one of them lies in: another process may have put
// files into the expansion folder, and only what the archive holds is
// installed. The first record is the expansion folder itself.
void KeepArchiveRecords(const ArchiveEntryNames* names, const DownloadItems* network, FileListRecord* records,
                        uint32_t* count) {
    wchar_t relative[kPathChars];
    uint32_t kept = *count > 0 ? 1 : 0;
    for (uint32_t i = 1; i < *count; ++i) {
        const FileListRecord& record = records[i];
        const char* path = record.FullPath + record.RelativeOffset;
        if (MultiByteToWideChar(CP_ACP, 0, path, -1, relative, kPathChars) == 0 ||
            (!ArchiveEntryNamesHold(names, relative) && !NetworkItemsHold(network, path))) {
            LogWriteLine(kLogError, kLogPhaseInstall, kLogStepTransaction,
                         "Install Transactions: Not from the archive, not installed: %S", path);
            continue;
        }
        if (kept != i) records[kept] = record;
        ++kept;
    }
    *count = kept;
}

// The uninstaller stubs are moved out of the expanded package by name: one
// that the archive does not hold was not expanded by this run.
void RemoveStrangeStubs(const wchar_t* packageFolder, const ArchiveEntryNames* names) {
    wchar_t path[kPathChars];
    const wchar_t* const stubs[] = {kStubName32, kStubName64};
    for (const wchar_t* stub : stubs) {
        if (ArchiveEntryNamesHold(names, stub)) continue;
        int n = _snwprintf(path, kPathChars, L"%s\\%s", packageFolder, stub);
        if (n > 0 && n < kPathChars) DeleteFileW(path);  // absent is fine
    }
}

// Post-copy step: instcopy.list, setup.ini and vtuninst.exe in the product
// data folder.
void SaveRecordStep(void* context, const CopyStageLists* lists) {
    InstallerState* state = static_cast<TransactionRun*>(context)->State;
    InstalledRecordInput input = {};
    input.ConfigPath = state->WorkFiles[kWorkConfig];
    input.ProductDataFolder = state->ProductDataFolder;
    input.InstallFolder = state->InstallFolder;
    input.PackageFileList = lists->PackageFileList;
    input.PackageCount = lists->PackageCount;
    input.BackupRecords = lists->BackupRecords;
    input.BackupCount = lists->BackupCount != nullptr ? *lists->BackupCount : 0;
    InstalledRecordValues values = {};
    DWORD systemError = 0;
    SaveInstalledFileRecord(&input, &values, &systemError);  // failures are the record's to report at uninstall
}

void BackupStep(void* context, const wchar_t* existingPath, const wchar_t* relativeFolder,
                const CopyStageLists* lists) {
    TransactionRun* run = static_cast<TransactionRun*>(context);
    BackupSettings settings = {};
    settings.On = run->State->BackupOn;
    settings.Generations = run->BackupGenerations;
    lstrcpynW(settings.Folder, run->State->BackupFolder, kPathChars);
    lstrcpynW(settings.Extensions, run->BackupExtensions, kPathChars);
    if (lists->BackupRecords != nullptr && lists->BackupCount != nullptr) {
        DWORD systemError = 0;
        // A file that could not be backed up is still replaced, as with
        // backups off; only what was written is recorded.
        BackupReplacedFile(existingPath, relativeFolder, &settings, lists->BackupRecords, lists->BackupCount,
                           &systemError);   // failure ignored
    }
}

// Fills the service table and looks at existing services before the copy.
// False when the table cannot be prepared (the log line says why).
bool PrepareServiceStep(TransactionRun* run) {
    InstallerState* state = run->State;
    run->Services = static_cast<ServiceTable*>(VirtualAlloc(nullptr, sizeof(ServiceTable), MEM_COMMIT, PAGE_READWRITE));
    if (run->Services == nullptr) {
        run->SystemError = GetLastError();
        return false;
    }
    // The installed copy of an earlier install tells which services this
    // product made; the record step writes over it only after the copy.
    int n = _snwprintf(run->PreviousConfig, kPathChars, L"%s\\setup.ini", state->ProductDataFolder);
    if (n <= 0 || n >= kPathChars) run->PreviousConfig[0] = L'\0';
    run->ServicePlaces.ConfigPath = state->WorkFiles[kWorkConfig];
    run->ServicePlaces.PreviousConfigPath = run->PreviousConfig;
    run->ServicePlaces.ExpandFolder = state->ExpandFolder;
    run->ServicePlaces.InstallFolder = state->InstallFolder;
    if (PrepareServices(&run->ServicePlaces, run->Services, &run->ServiceFault) != 0) {
        run->SystemError = run->ServiceFault.SystemError;
        return false;
    }
    return true;
}

// The file association, after its optional question. False when it was
// asked for and could not be made (nothing of it is left then).
bool AssociationStep(TransactionRun* run) {
    InstallerState* state = run->State;
    const wchar_t* config = state->WorkFiles[kWorkConfig];
    AssociationSettings settings;
    RegistryTools tools;
    DWORD systemError = 0;
    if (state->UsbDriveMode || !ConfigReadSwitch(config, VANTOR_SECTION_INIT, "ExtdLinkSetup", kPathChars)) return true;
    AssociationSettingsRead(config, &settings);
    // A fully silent run asks nobody: the package's choice stands.
    if (ConfigReadSwitch(config, VANTOR_SECTION_INIT, "ExtdLinkUser", kPathChars)) {
        wchar_t question[kMessageChars];
        MessageLookup(state->MessageCatalogPath, question, kMsgAssociationQuestion, kMessageChars);
        HWND owner = state->ProgressWindow != nullptr ? state->ProgressWindow : run->Window;
        if (MessageBoxAsk(state, owner, question, kConfirmCaption, MB_YESNO | MB_ICONQUESTION, IDYES) != IDYES) {
            return true;
        }
    }
    if (!AssociationSettingsComplete(&settings)) return true;
    if (!RegistryToolsOfSystem(&tools)) {
        run->SystemError = ERROR_FILE_NOT_FOUND;
        return false;
    }
    const int32_t left = RestoreAssociations(state->ProductDataFolder, &tools);
    LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepAssociation, "Install Transactions ExtensionSetup: ON");
    const int32_t result = left == 0 ? CreateAssociation(&settings, state->InstallFolder, state->ProductDataFolder,
                                                         &tools, &systemError)
                                     : kAssociationEarlierLeft;
    if (result != kAssociationDone) {
        LogWriteLineTo(state->LogFile, kLogError, kLogPhaseInstall, kLogStepAssociation,
                     "Install Transactions ExtensionSetup: not made ( %d - %d )", result, static_cast<int>(systemError));
        run->SystemError = systemError;
        return false;
    }
    return true;
}

void ReleaseLists(TransactionRun* run) {
    InstallerState* state = run->State;
    FileListBlock block = {state->PackageFileList, state->PackageCount, run->PackageListHeap};
    FileListRelease(&block);
    FileListBlock existing = {state->ExistingFileList, state->ExistingCount, run->ExistingListHeap};
    FileListRelease(&existing);
    state->PackageFileList = state->ExistingFileList = nullptr;
    state->PackageCount = state->ExistingCount = 0;
    run->PackageListHeap = run->ExistingListHeap = nullptr;
}

// The window that package DLLs and the program boxes are given.
HWND OwnerWindow(const TransactionRun* run) {
    return run->State->ProgressWindow != nullptr ? run->State->ProgressWindow : run->Window;
}

// Where the programs of one table run.
ProgramRunPlaces ProgramPlaces(TransactionRun* run, bool beforeCopy) {
    ProgramRunPlaces places = {};
    places.State = run->State;
    places.ExpandFolder = run->State->ExpandFolder;
    places.Suffix = beforeCopy ? L"Scall" : L"Ecall";
    places.LaunchMessage = beforeCopy ? kMsgBeforeProgramNotStarted : kMsgAfterProgramNotStarted;
    places.Owner = OwnerWindow(run);
    return places;
}

// Copies the programs of both tables out of the expanded package: the copy
// stage moves the package's files away, so those run after it are taken
// before it. Returns the runner's result.
int32_t PrepareProgramsStep(TransactionRun* run) {
    InstallerState* state = run->State;
    int32_t result = kProgramsDone;
    if (state->ExecBeforeCount > 0) {
        const ProgramRunPlaces places = ProgramPlaces(run, true);
        result = PreparePackagePrograms(state->ExecBeforeTable, state->ExecBeforeCount, &places, run->BeforeWorkFolder);
    }
    if (result == kProgramsDone && state->ExecAfterCount > 0) {
        const ProgramRunPlaces places = ProgramPlaces(run, false);
        result = PreparePackagePrograms(state->ExecAfterTable, state->ExecAfterCount, &places, run->AfterWorkFolder);
    }
    return result;
}

// Runs the prepared programs of one table. Returns the runner's result.
int32_t ProgramsStep(TransactionRun* run, bool beforeCopy) {
    InstallerState* state = run->State;
    const ProgramRunPlaces places = ProgramPlaces(run, beforeCopy);
    int32_t failedEntry = 0;
    const int32_t result =
        beforeCopy ? RunPackagePrograms(state->ExecBeforeTable, state->ExecBeforeCount, &places, run->BeforeWorkFolder,
                                         &failedEntry)
                   : RunPackagePrograms(state->ExecAfterTable, state->ExecAfterCount, &places, run->AfterWorkFolder,
                                         &failedEntry);
    if (result != kProgramsDone) {
        LogWriteLineTo(state->LogFile, kLogError, kLogPhaseInstall, kLogStepTransaction,
                       "Install Transactions Programs %s the copy: entry %d ended the table ( %d )",
                       beforeCopy ? L"before" : L"after", static_cast<int>(failedEntry), static_cast<int>(result));
    }
    return result;
}

// The 32/64-bit file sets of a run whose bitness was decided: with the
// other bitness's files in use they replace the main set's; with both
// editions chosen the other set is installed in its folder, renamed as its
// table says. When one edition is installed neither set folder is: they go
// from the expanded package before anything is listed, so no file of them
// is copied, recorded or removed from the install folder afterwards.
bool RunFileSetsDecided(const InstallerState* state) {
    const int32_t* choice = state->BitnessChoice;
    const int32_t user = choice[kBitnessUserChoice];
    return choice[kBitnessTarget] == kTargetGave32 || choice[kBitnessTarget] == kTargetGave64 ||
           (user >= kChoose32 && user <= kChooseBoth);
}

void ApplyRunFileSets(const InstallerState* state, ArchiveEntryNames* names) {
    const int32_t* choice = state->BitnessChoice;
    const int32_t user = choice[kBitnessUserChoice];
    if (!RunFileSetsDecided(state)) return;
    const wchar_t* setName = choice[kBitnessBase] == kBase64 ? kFileSet32Name : kFileSet64Name;
    const uint32_t count = FileSetCount(state->ConfigPath);
    if (user == kChooseBoth) {
        ApplyBitnessFileSet(state->ConfigPath, state->ExpandFolder, FileSetForm::Rename, setName, count);
        // A renamed file of the archive is installed under its new name.
        for (uint32_t i = 1; i <= count; ++i) {
            wchar_t original[kPathChars];
            wchar_t relative[kPathChars];
            wchar_t path[kPathChars];
            ConfigReadIndexed(state->ConfigPath, L"Vantor-3264", "ORIGINAL%03d", static_cast<int>(i), original,
                              kPathChars);
            if (original[0] == L'\0' || !PathJoin(relative, kPathChars, setName, original) ||
                !PathJoin(path, kPathChars, state->ExpandFolder, relative) ||
                GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
                continue;
            }
            ArchiveEntryNamesAdd(names, relative);  // failure ignored: the file is then not installed
        }
        return;
    }
    if (state->UseAlternateSet) {
        ApplyBitnessFileSet(state->ConfigPath, state->ExpandFolder, FileSetForm::Replace, setName, count);
    }
    static const wchar_t* const kSetNames[] = {kFileSet32Name, kFileSet64Name};
    for (const wchar_t* name : kSetNames) {
        wchar_t folder[kPathChars];
        if (PathJoin(folder, kPathChars, state->ExpandFolder, name) && PathIsFolder(folder)) RemoveTree(folder);
    }
}

// The chosen locale's files over the default locale's, and the default
// locale's folder removed when the package asks.
void ApplyRunLocaleSet(const InstallerState* state) {
    wchar_t value[kPathChars];
    wchar_t folder[kPathChars];
    if (state->LocaleVariant == 0) return;
    ApplyLocaleVariantMoves(state->ConfigPath, state->ExpandFolder, state->LocaleVariant);
    ConfigReadText(state->ConfigPath, L"LocaleSetup", "Locale_BaseDele", value, kPathChars);
    if (!ConfigIsOn(value)) return;
    ConfigReadText(state->ConfigPath, L"LocaleSetup", "Locale_BasePath", value, kPathChars);
    if (value[0] == L'\0' || !IsSafeRelativePath(value)) return;
    if (PathJoin(folder, kPathChars, state->ExpandFolder, value) && PathIsFolder(folder)) RemoveTree(folder);
}

// --- a fresh install expanded in place ------------------------------------------
// With no installation of the product and an install folder that this run
// made (or that is not there yet) and that is empty, the library
// writes the package straight into the install folder, each file created new
// with the copy stage's access list, and the copy stage settles each record
// as a file it moved there: the end state is that of the usual path without
// its move per file. Everything that works on the expanded package before
// the copy, or that would drop, rename or send elsewhere one of its files,
// keeps the usual path.

bool FileThere(const wchar_t* folder, const wchar_t* name) {
    wchar_t path[kPathChars];
    int n = _snwprintf(path, kPathChars, L"%s\\%s", folder, name);
    return n <= 0 || n >= kPathChars || GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// Whether the silent start or the wizard of this run made the install folder.
bool InstallFolderMadeByRun(const InstallerState* state) {
    constexpr int32_t kWizardMadeInstallFolder = 2;
    return state->WizardFolderCreation == kWizardMadeInstallFolder ? state->WizardCreatedFolder[0] != L'\0'
                                                                   : state->SilentCreatedFolder[0] != L'\0';
}

// Whether `folder` holds nothing (false when it cannot be read).
bool FolderEmpty(const wchar_t* folder) {
    wchar_t pattern[kPathChars];
    WIN32_FIND_DATAW entry;
    bool found = false;
    if (!FolderPattern(folder, pattern)) return false;
    HANDLE find = FindFirstFileW(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        found = std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0;
    } while (!found && FindNextFileW(find, &entry));
    FindClose(find);
    return !found;
}

// Takes back what the expansion in place wrote: the folders this run made
// for the install folder, or the content of one made before.
void RemoveFreshFiles(TransactionRun* run) {
    wchar_t pattern[kPathChars];
    if (run->FreshTop[0] == L'\0') return;
    if (!run->FreshTopStays) {
        RemoveTree(run->FreshTop);
    } else if (FolderPattern(run->FreshTop, pattern)) {
        DeleteTree(pattern, kDeleteTreeSubfolders, nullptr);
    }
    run->FreshTop[0] = L'\0';
}

// Whether this run may expand into the install folder.
bool FreshInstallPossible(const TransactionRun* run) {
    const InstallerState* state = run->State;
    const wchar_t* config = state->ConfigPath;
    wchar_t text[kPathChars];
    // Only the library reading the payload in place creates files new.
    if (run->PayloadData == nullptr || state->UsbDriveMode || run->Network != nullptr) return false;
    if (state->ExecBeforeCount > 0 || state->ExecAfterCount > 0 || state->LocaleVariant != 0) return false;
    if (RunFileSetsDecided(state) || ServiceCountRead(state->WorkFiles[kWorkConfig]) > 0) return false;
    // Extension DLL 2 sees the install folder before the copy, DLL 3 is the copy hook.
    if (ConfigReadSwitch(config, VANTOR_SECTION_OPT_CALL, "InstallExtDllName02", kPathChars) ||
        ConfigReadSwitch(config, VANTOR_SECTION_OPT_CALL, "InstallExtDllName03", kPathChars)) {
        return false;
    }
    ConfigReadText(config, VANTOR_SECTION_COPY_OPT, "InstFolderOptCount", text, kPathChars);
    if (ParseLeadingNumber(text, 3, nullptr) > 0) return false;
    // An existing installation of the product (or a part of one).
    if (state->ConfigBackupMade || state->ExistingBaseFolder[0] != L'\0') return false;
    if (state->ProductDataFolder[0] == L'\0' || FileThere(state->ProductDataFolder, L"instcopy.list") ||
        FileThere(state->ProductDataFolder, L"setup.ini")) {
        return false;
    }
    const size_t length = std::wcslen(state->InstallFolder);
    if (length < 3 || length >= kPathChars - 1 || state->InstallFolder[length - 1] == L'\\') return false;
    if (GetFileAttributesW(state->InstallFolder) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    return InstallFolderMadeByRun(state) && FolderEmpty(state->InstallFolder);
}

// Makes the install folder with its missing parents, the topmost of them
// noted in FreshTop. False when it is there meanwhile or cannot be made
// (FreshTop empty then, or what this run made is gone again).
bool MakeFreshInstallFolder(TransactionRun* run) {
    const wchar_t* folder = run->State->InstallFolder;
    wchar_t path[kPathChars];
    DWORD systemError = 0;
    lstrcpynW(run->FreshTop, folder, kPathChars);
    if (GetFileAttributesW(folder) != INVALID_FILE_ATTRIBUTES) {
        // Made by this run's start and found empty.
        run->FreshTopStays = true;
        return true;
    }
    lstrcpynW(path, folder, kPathChars);
    for (;;) {
        wchar_t* cut = std::wcsrchr(path, L'\\');
        if (cut == nullptr || cut == path || cut[-1] == L':' || cut[-1] == L'\\') break;
        *cut = L'\0';
        if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) break;
        lstrcpynW(run->FreshTop, path, kPathChars);
    }
    if (CreateFolderTree(folder, kFolderCreateParents, &systemError) == kFolderDone) return true;
    // Not made, or made by another meanwhile: the usual path takes it.
    if (GetFileAttributesW(run->FreshTop) != INVALID_FILE_ATTRIBUTES && std::wcscmp(run->FreshTop, folder) != 0) {
        RemoveTree(run->FreshTop);
    }
    run->FreshTop[0] = L'\0';
    return false;
}

// Expands the payload into the new install folder. False, with nothing of it
// left, when the folder cannot be made or the expansion fails: the usual
// expansion then runs.
bool ExpandInPlace(TransactionRun* run) {
    InstallerState* state = run->State;
    if (!MakeFreshInstallFolder(run)) return false;
    AccessDescriptor descriptor = {};
    SECURITY_ATTRIBUTES* security = nullptr;
    DWORD systemError = 0;
    BuildAccessDescriptor(&descriptor, &security);
    LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepTransaction,
                   "Install Transactions: Archive expand >>>>> (%d)", 2);
    const int32_t result = ArchiveExpandMemoryNewWithLibrary(state, run->PayloadData, run->PayloadBytes,
                                                             state->InstallFolder, security, &systemError);
    ReleaseAccessDescriptor(&descriptor);
    if (result >= 0) {
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepTransaction,
                       "Install Transactions: Archive expand <<<<< (%d)", 0);
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepTransaction,
                       "Install Transactions: Archive expanded into the install folder: %s", state->InstallFolder);
        return true;
    }
    LogWriteLineTo(state->LogFile, kLogWarning, kLogPhaseInstall, kLogStepTransaction,
                   "Install Transactions: Archive not expanded into %s ( %d - %d ), expanded as usual",
                   state->InstallFolder, static_cast<int>(result), static_cast<int>(systemError));
    RemoveFreshFiles(run);
    return false;
}

// The folder the expanded package lies in.
const wchar_t* PackageFolder(const TransactionRun* run) {
    return run->FilesInPlace ? run->State->InstallFolder : run->State->ExpandFolder;
}

// Gives the records of the package listed in the install folder the paths
// they have when listed in the expansion folder, so that the list and
// instcopy.list read as on the usual path. False when one does not fit.
bool RecordsAsExpanded(const TransactionRun* run, FileListRecord* records, uint32_t count) {
    char root[kRecordPathBytes];
    char path[kRecordPathBytes];
    const int bytes = WideCharToMultiByte(CP_ACP, 0, run->State->ExpandFolder, -1, root, kRecordPathBytes - 1,
                                          nullptr, nullptr);
    if (bytes <= 0 || count == 0) return false;
    std::strcat(root, "\\");
    for (uint32_t i = 0; i < count; ++i) {
        const char* relative = records[i].FullPath + records[i].RelativeOffset;
        int n = _snprintf(path, kRecordPathBytes, "%s%s", root, relative);
        if (n < 0 || n >= static_cast<int>(kRecordPathMaxChars)) return false;
        std::memcpy(records[i].FullPath, path, static_cast<size_t>(n) + 1);
    }
    return FileListFixUp(records, count);
}

// Records `detail` of a failed step and gives back its `status`.
int32_t StepFailed(TransactionRun* run, int32_t status, int32_t detail) {
    run->Detail = detail;
    return status;
}

// The install folder as it stands, into the existing-files list the copy
// stage compares against (a folder not there yet lists as empty). Returns 0
// or the failed step's status.
int32_t ListInstallFolder(TransactionRun* run) {
    InstallerState* state = run->State;
    wchar_t pattern[kPathChars];
    if (!FolderPattern(state->InstallFolder, pattern)) {
        return StepFailed(run, kStatusListInstallFolder, kDetailListInstallFolder);
    }
    const int32_t result = ListFolder(run->ExistingListPath, pattern, state->RollbackFolder,
                                      state->BackupOn ? state->BackupFolder : nullptr, true, &run->SystemError);
    if (result != 0 && result != kFilePathNotFound) {
        return StepFailed(run, kStatusListInstallFolder, kDetailListInstallFolder);
    }
    return 0;
}

// The steps from the work folders to the expanded package: the entry check
// and the expansion, into the new install folder or the expansion folder.
// Returns 0 or the status of the step that failed (its detail and system
// error in the run).
int32_t ExpandPackage(TransactionRun* run) {
    InstallerState* state = run->State;
    int32_t result = 0;

    // No pause before the work folders: nothing of the end state waits on it.
    if (!NameWorkFolders(run)) {
        return StepFailed(run, kStatusExpandFailed, kDetailExpandFailed);
    }
    {
        BackupSettings backups = {};
        BackupSettingsRead(state->ConfigPath, state->InstallFolder, &backups);
        state->BackupOn = backups.On;
        run->BackupGenerations = backups.Generations;
        lstrcpynW(state->BackupFolder, backups.Folder, kPathChars);
        lstrcpynW(run->BackupExtensions, backups.Extensions, kPathChars);
    }

    // Both set the run's status and detail when they refuse.
    if (!CheckArchiveEntries(run)) return run->Status;
    if (FreshInstallPossible(run)) {
        // The install folder is listed while it is not there, as the usual
        // path lists it before the copy.
        result = ListInstallFolder(run);
        if (result != 0) return result;
        run->FilesInPlace = ExpandInPlace(run);
    }
    if (!run->FilesInPlace) {
        if (!CreateExpandFolder(run)) return run->Status;
        if (!ExpandPayload(run)) {
            return StepFailed(run, kStatusExpandFailed, kDetailExpandFailed);
        }
    }
    return 0;
}

// Runs the steps up to the end of the copy stage. Returns kStatusSuccess,
// kStatusCancelled, or the status of the first step that failed (its detail
// and system error in the run).
int32_t RunSteps(TransactionRun* run) {
    InstallerState* state = run->State;
    DWORD systemError = 0;
    int32_t result = 0;
    wchar_t pattern[kPathChars];

    if (state->CancelRequested) return kStatusCancelled;
    LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepTransaction, "Install Transactions Setup Path: %s",
                 state->InstallFolder);
    LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepTransaction, "Install Transactions Network Download: %s",
                 OnOff(state->NetInstallOn));
    LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepTransaction, "Install Transactions ShortCut DeskTop: %s",
                 OnOff(state->ShortcutDesktop));
    LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepTransaction, "Install Transactions ShortCut StartUp: %s",
                 OnOff(state->ShortcutStartUp));
    LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepTransaction, "Install Transactions ShortCut StartMenu: %s",
                 OnOff(state->ShortcutStartMenu));
    ReleaseLists(run);
    if (state->NetInstallOn) {
        run->Network = static_cast<DownloadItems*>(
            VirtualAlloc(nullptr, sizeof(DownloadItems), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (run->Network == nullptr) {
            run->SystemError = GetLastError();
            return StepFailed(run, kStatusDownloadFailed, kDetailDownloadFailed);
        }
        HWND progress = state->SilentLevel == 0 ? run->Window : nullptr;
        if (DownloadNetworkItems(state, progress, run->Network, &run->SystemError) != kNetworkItemsDone) {
            return StepFailed(run, kStatusDownloadFailed, kDetailDownloadFailed);
        }
        PostProgress(run, kProgressBothFirstTexts, 0);
    }

    if (state->CancelRequested) return kStatusCancelled;
    {
        // The library reads the payload where it lies; when the system's
        // tool comes first the work file is written here as before.
        wchar_t cabType[kPathChars];
        ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "CabFileType", cabType, kPathChars);
        result = ConfigChoice(cabType) == L'1'
                     ? PackageExtractPayload(state, &run->Detail, &run->SystemError)
                     : PackagePayloadInPlace(state, &run->PayloadData, &run->PayloadBytes, &run->Check,
                                             &run->Detail, &run->SystemError);
    }
    if (result != 0) return result;

    result = ExpandPackage(run);
    {
        // A changed payload is refused whatever its expansion made of it:
        // what that wrote goes with the run's finish, as after any failed step.
        int32_t detail = 0;
        const int32_t checked = PayloadCheckFinish(&run->Check, &detail);
        if (checked != 0) {
            run->SystemError = 0;
            return StepFailed(run, checked, detail);
        }
    }
    if (result != 0) return result;
    RemoveStrangeStubs(PackageFolder(run), &run->Names);
    if (state->CancelRequested) return kStatusCancelled;
    ArchiveLibraryUnload(state, &systemError);  // nothing loaded when the system tool worked
    ApplyRunFileSets(state, &run->Names);
    // The fetched items go into the expanded package, from where the copy
    // stage installs and records them like the package's own files.
    if (run->Network != nullptr &&
        PlaceNetworkItems(state, state->ExpandFolder, run->Network, &run->SystemError) != kNetworkItemsDone) {
        return StepFailed(run, kStatusDownloadFailed, kDetailDownloadFailed);
    }

    if (ServiceCountRead(state->WorkFiles[kWorkConfig]) > 0 && !state->UsbDriveMode && !PrepareServiceStep(run)) {
        return StepFailed(run, kStatusServiceTable, kDetailServiceTable);
    }
    if (state->CancelRequested) return kStatusCancelled;
    ApplyRunLocaleSet(state);

    result = PrepareProgramsStep(run);
    if (result != kProgramsDone) return StepFailed(run, kProgramNotStarted, kDetailProgramNotStarted);
    if (state->ExecBeforeCount > 0) {
        result = ProgramsStep(run, true);
        if (result == kProgramsCancelled) return kStatusCancelled;
        if (result == kProgramExitCodeFailed) return StepFailed(run, result, kDetailProgramExitCode);
        if (result != kProgramsDone) return StepFailed(run, kProgramNotStarted, kDetailProgramNotStarted);
    }
    result = InstallExtensionCallSecond(state, OwnerWindow(run), &run->SystemError);
    if (result == kStatusExtension2NotWritten) return StepFailed(run, result, kDetailExtension2NotWritten);
    if (result != 0) {
        // The extension stopped the install: it ends as cancelled.
        run->Detail = result;
        return kStatusCancelled;
    }
    if (state->CancelRequested) return kStatusCancelled;

    {
        wchar_t programPath[kPathChars];
        wchar_t compact[kPathChars];
        DWORD chars = GetModuleFileNameW(nullptr, programPath, kPathChars);
        ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstSizeCompact", compact, kPathChars);
        if (chars > 0 && chars < kPathChars) {
            StageUninstallerStub(programPath, state->Relaunch == RelaunchState::Child, ConfigIsOn(compact),
                                 ParameterBlockRead(kSlotF2, kSlotValue12), PackageFolder(run),
                                 state->ProductDataFolder, state->ConfigPath);
        }
    }

    if (!run->FilesInPlace) {
        result = ListInstallFolder(run);
        if (result != 0) return result;
    }
    if (state->CancelRequested) return kStatusCancelled;
    if (!FolderPattern(PackageFolder(run), pattern) ||
        ListFolder(run->PackageListPath, pattern, nullptr, nullptr, true, &run->SystemError) != 0) {
        return StepFailed(run, kStatusListPackage, kDetailListPackage);
    }
    if (state->CancelRequested) return kStatusCancelled;
    {
        FileListBlock package = {};
        if (FileListLoad(run->PackageListPath, &package, &run->SystemError) != 0) {
            return StepFailed(run, kStatusLoadPackageList, kDetailLoadPackageList);
        }
        if (run->FilesInPlace && !RecordsAsExpanded(run, package.Records, package.Count)) {
            FileListRelease(&package);
            run->SystemError = ERROR_FILENAME_EXCED_RANGE;
            return StepFailed(run, kStatusListPackage, kDetailListPackage);
        }
        KeepArchiveRecords(&run->Names, run->Network, package.Records, &package.Count);
        state->PackageFileList = package.Records;
        state->PackageCount = package.Count;
        run->PackageListHeap = package.Heap;
        FileListBlock existing = {};
        if (FileListLoad(run->ExistingListPath, &existing, &run->SystemError) != 0) {
            return StepFailed(run, kStatusLoadExistingList, kDetailLoadExistingList);
        }
        state->ExistingFileList = existing.Records;
        state->ExistingCount = existing.Count;
        run->ExistingListHeap = existing.Heap;
    }
    FolderMadeRecordClear(state->WorkFiles[kWorkConfig]);
    CopyCallback hook = nullptr;
    {
        int32_t hookDetail = 0;
        result = InstallCopyHookLoad(state, &run->CopyHookLibrary, &hook, &hookDetail, &run->SystemError);
        if (result != 0) return StepFailed(run, result, hookDetail);
    }

    CopyStageSteps steps = {};
    steps.Context = run;
    steps.BackupReplacedFile = BackupStep;
    steps.SaveInstalledFileRecord = SaveRecordStep;
    // Registry entries of kinds 1 and 2, into the work Setup.ini that the
    // record step then copies for the uninstaller.
    steps.InfoRegistryEntries = [](void* context, const CopyStageLists*) {
        InstallerState* entryState = static_cast<TransactionRun*>(context)->State;
        WriteInformationRegistryEntries(RegistryEntryKind::Product, entryState->WorkFiles[kWorkConfig],
                                        entryState->InstallFolder, entryState->IsWow64);
    };
    steps.UserRegistryEntries = [](void* context, const CopyStageLists*) {
        InstallerState* entryState = static_cast<TransactionRun*>(context)->State;
        WriteInformationRegistryEntries(RegistryEntryKind::User, entryState->WorkFiles[kWorkConfig],
                                        entryState->UserName, entryState->IsWow64);
    };
    // The chosen shortcut kinds and their folders, into the work Setup.ini
    // that the record step then copies for the uninstaller.
    steps.ShortcutPaths = [](void* context, const CopyStageLists*) {
        const ShortcutSetup setup = ShortcutSetupOf(static_cast<TransactionRun*>(context)->State);
        RecordShortcutSettings(&setup);   // a failed write leaves the key as the package had it
    };
    if (run->Services != nullptr) {
        steps.ServiceProgramPaths = [](void* context, const CopyStageLists* lists) {
            TransactionRun* serviceRun = static_cast<TransactionRun*>(context);
            ResolveServicePrograms(serviceRun->Services, lists->PackageFileList, lists->PackageCount,
                                   serviceRun->State->InstallFolder);
        };
        steps.InstallServices = [](void* context, const CopyStageLists*) {
            TransactionRun* serviceRun = static_cast<TransactionRun*>(context);
            serviceRun->ServicesFailed = InstallServices(&serviceRun->ServicePlaces, serviceRun->Services,
                                                         &serviceRun->State->RestartPending,
                                                         &serviceRun->ServiceFault) != 0;
        };
    }
    if (UninstallSetupIsOn(state->ConfigPath)) {
        steps.RegisterUninstallEntry = [](void* context, const CopyStageLists*) {
            const InstallerState* entryState = static_cast<TransactionRun*>(context)->State;
            RegisterUninstallEntry(entryState, entryState->InstallFolder);  // its failures are silent
        };
    }
    steps.BuildFolderOptionTable = [](void* context, const CopyStageLists* lists, int32_t entryCount) {
        TransactionRun* optionRun = static_cast<TransactionRun*>(context);
        BuildFolderOptionTable(&optionRun->FolderOptions, optionRun->State->WorkFiles[kWorkConfig],
                               lists->PackageFileList, lists->PackageCount, entryCount);  // no table: nothing sent
    };
    steps.FolderOptionDestination = [](void* context, uint32_t recordIndex, wchar_t* destination, int chars) {
        return FolderOptionDestination(&static_cast<TransactionRun*>(context)->FolderOptions, recordIndex,
                                       destination, chars);
    };
    steps.UndoFolderOptions = [](void* context, const CopyStageLists*) {
        FolderOptionUndoFolders(&static_cast<TransactionRun*>(context)->FolderOptions);
    };
    // Component files, by their installed path; the tool is waited for, so
    // that the install ends with the components registered.
    steps.RegisterComponent = [](void* context, const char* installedPath) {
        const InstallerState* componentState = static_cast<TransactionRun*>(context)->State;
        DWORD registerError = 0;
        const int32_t registered = RegisterComponent(installedPath, false, true, false, true, &registerError);
        LogWriteLineTo(componentState->LogFile, registered == kComponentToolStarted ? kLogInfo : kLogError,
                       kLogPhaseInstall, kLogStepTransaction, "Install Transactions Component: %S ( %d - %d )",
                       installedPath, static_cast<int>(registered), static_cast<int>(registerError));
    };
    CopyStageContext copy = {};
    copy.State = state;
    copy.PackageFileList = state->PackageFileList;
    copy.PackageCount = state->PackageCount;
    copy.ExistingFileList = state->ExistingFileList;
    copy.ExistingCount = state->ExistingCount;
    copy.RollbackFolder = state->RollbackFolder;
    copy.BackupOn = state->BackupOn;
    copy.OldVersionOverwrite = state->OldVersionOverwrite;
    copy.ProgressWindow = state->SilentLevel == 0 ? run->Window : nullptr;
    copy.ExtensionSharedValue = &state->ExtensionSharedValue;
    copy.Steps = &steps;
    copy.FilesInPlace = run->FilesInPlace;
    result = CopyPackageFiles(state->InstallFolder, hook, &copy);
    run->CopyFinished = copy.Finished;
    if (result != kCopyDone) {
        run->SystemError = static_cast<DWORD>(state->TransactionError);
        return StepFailed(run,
                          (result == kCopyHookStopped || result == kStatusCopyHook139 || result == kCopyHookFailed)
                              ? result
                              : kStatusCopyFailed,
                          state->TransactionDetail);
    }
    // The files, their record and the uninstall entry are in place: the
    // product can be removed as a whole; the run reports the service that
    // failed (its log line names it; what it made is gone again).
    if (run->ServicesFailed) {
        run->SystemError = run->ServiceFault.SystemError;
        return StepFailed(run, kStatusServicesFailed, kDetailServicesFailed);
    }
    if (state->CancelRequested) {
        // A cancel during the loop has undone the files: the run ends as
        // cancelled. One that came after the last file was placed is too
        // late: the product stands registered, so it is made whole.
        if (!copy.Finished) return kStatusCancelled;
        LogWriteLineTo(state->LogFile, kLogWarning, kLogPhaseInstall, kLogStepTransaction,
                       "Install Transactions: Cancel came after the files were in place: the install completes");
        state->CancelRequested = false;
    }
    PostProgress(run, kProgressShowMessage, AnyShortcutChosen(state) ? kMessageShortcutsNext : kMessageFinishing);
    // The previous installation's shortcuts go first when its configuration
    // copy asks for it; the copy has done its work then.
    if (state->ConfigBackupMade && !state->UsbDriveMode && state->ConfigBackupPath[0] != L'\0') {
        if (ConfigReadSwitch(state->ConfigBackupPath, VANTOR_SECTION_INIT, "InstOldShortCutDel", kPathChars)) {
            if (run->RemovePreviousShortcuts != nullptr) run->RemovePreviousShortcuts(state->ConfigBackupPath);
        }
    }
    if (state->ConfigBackupPath[0] != L'\0') DeleteFileW(state->ConfigBackupPath);   // absent is fine
    if (!state->UsbDriveMode && AnyShortcutChosen(state)) {
        const ShortcutSetup setup = ShortcutSetupOf(state);
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepTransaction, "Install Transactions: Shortcut Setup >>>>>");
        // An item that cannot be made is logged by the step; the install goes on.
        if (state->ShortcutDesktop) CreateDesktopShortcuts(&setup);
        if (state->ShortcutStartMenu) CreateStartMenuShortcuts(&setup);
        if (state->ShortcutStartUp) CreateStartUpShortcuts(&setup);
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepTransaction, "Install Transactions: Shortcut Setup <<<<<");
    }
    {
        constexpr int kRegistryCountDigits = 2;
        wchar_t countText[kPathChars];
        ConfigReadText(state->WorkFiles[kWorkConfig], VANTOR_SECTION_CUSTOM, "SetRegistCnt", countText, kPathChars);
        const int32_t count = static_cast<int32_t>(ParseLeadingNumber(countText, kRegistryCountDigits, nullptr));
        if (count > 0 && !state->UsbDriveMode) {
            WriteRegistryEntries(state->WorkFiles[kWorkConfig], state->InstallFolder, state->IsWow64, count);
        }
    }
    if (!AssociationStep(run)) {
        return StepFailed(run, kStatusAssociationFailed, kDetailAssociationFailed);
    }
    InstallExtensionCallFourth(state, run->Window);
    // The install stands whatever the programs after the copy do; a failure
    // ends only the rest of their table.
    if (state->ExecAfterCount > 0) {
        ProgramsStep(run, false);   // failure ignored
    }
    if (AnyShortcutChosen(state)) PostProgress(run, kProgressShowMessage, kMessageFinishing);
    // A product whose uninstall joins a companion's goes into the
    // companion's list, so that the companion's uninstall removes it too.
    // The product is installed either way: a failure is only logged.
    if (state->JoinUninstallGuid[0] != L'\0') {
        DWORD joinError = 0;
        const int32_t joined =
            JoinProduct(state->ProgramFilesFolder, state->JoinUninstallGuid, state->ProductGuid, &joinError);
        if (joined != 0 && state->LogEnabled) {
            LogWriteLineTo(state->LogFile, kLogWarning, kLogPhaseInstall, kLogStepTransaction,
                         "Install Transactions JoinProduct: %s not joined to %s ( %d - %u )", state->ProductGuid,
                         state->JoinUninstallGuid, joined, static_cast<unsigned>(joinError));
        }
    }
    return kStatusSuccess;
}

// Always runs: removes the work lists and folders, reports the status.
void FinishRun(TransactionRun* run) {
    InstallerState* state = run->State;
    // A fresh install expanded in place that did not reach the end of its
    // copy stage leaves nothing of what it wrote.
    if (!run->CopyFinished) RemoveFreshFiles(run);
    {
        int32_t ignored = 0;
        PayloadCheckFinish(&run->Check, &ignored);   // its thread ends before the run does
    }
    if (run->ExistingListPath[0] != L'\0') DeleteFileW(run->ExistingListPath);  // absent is fine
    if (run->PackageListPath[0] != L'\0') DeleteFileW(run->PackageListPath);    // absent is fine
    if (PathIsFolder(state->RollbackFolder)) RemoveTree(state->RollbackFolder);
    // The backup folder is made before anything is replaced; with nothing
    // in it no backup was needed, and it goes again.
    if (state->BackupOn && state->BackupFolder[0] != L'\0') RemoveDirectoryW(state->BackupFolder);  // only when empty
    DWORD systemError = 0;
    ArchiveLibraryUnload(state, &systemError);  // nothing loaded is fine
    {
        wchar_t kept[kPathChars];
        if (CopyStageKeptFolder(state->RollbackFolder, kept, kPathChars) && PathIsFolder(kept)) RemoveTree(kept);
    }
    if (PathIsFolder(run->BeforeWorkFolder)) RemoveTree(run->BeforeWorkFolder);
    if (PathIsFolder(run->AfterWorkFolder)) RemoveTree(run->AfterWorkFolder);
    if (run->CopyHookLibrary != nullptr) FreeLibrary(run->CopyHookLibrary);
    run->CopyHookLibrary = nullptr;
    FolderOptionTableRelease(&run->FolderOptions);
    // A pending replacement still needs its source in the expand folder.
    if (!state->RestartPending && PathIsFolder(state->ExpandFolder)) RemoveTree(state->ExpandFolder);
    ReleaseLists(run);
    if (run->Services != nullptr) {
        // A run that ended before the services were installed (a failed or
        // cancelled copy) leaves the services it stopped running again.
        ResumeStoppedServices(run->Services);
        VirtualFree(run->Services, 0, MEM_RELEASE);
    }
    run->Services = nullptr;
    ArchiveEntryNamesRelease(&run->Names);
    if (run->Network != nullptr) {
        NetworkItemsRemoveSubfolder(run->Network, state->InstallFolder);
        NetworkItemsRemoveFolder(run->Network);
        VirtualFree(run->Network, 0, MEM_RELEASE);
        run->Network = nullptr;
    }

    if (state->CancelRequested && run->Status == kStatusSuccess) run->Status = kStatusCancelled;
    state->TransactionDetail = run->Detail;
    state->TransactionError = static_cast<int32_t>(run->SystemError);
    if (run->Window != nullptr && state->SilentLevel == 0) {
        PostMessageW(run->Window, kProgressEnd, static_cast<WPARAM>(state->CancelRequested ? kStatusCancelled : run->Status), 0);
    }
    wchar_t statusText[96];
    _snwprintf(statusText, 96, L"Status Code ( %d : %d - %d )", run->Status, run->Detail, static_cast<int>(run->SystemError));
    statusText[95] = L'\0';
    LogWriteLineTo(state->LogFile, kLogError, kLogPhaseInstall, kLogStepStatus, "Install Transactions: %s", statusText);
    // A silent run has no finish page to offer the restart: the log says it.
    if (state->RestartPending) {
        LogWriteLineTo(state->LogFile, kLogWarning, kLogPhaseInstall, kLogStepStatus,
                     "Install Transactions: restart needed, replacements wait for the next system start");
    }
    LogWriteRawTo(state->LogFile, kFinishBanner);
}

}  // namespace

int32_t RunInstallTransaction(HWND window, RemovePreviousShortcutsStep removePreviousShortcuts) {
    TransactionRun run = {};
    run.State = &g_Installer;
    run.Window = window;
    run.Status = kStatusSuccess;
    run.RemovePreviousShortcuts = removePreviousShortcuts;
    LogWriteRawTo(run.State->LogFile, kStartBanner);
    run.Status = RunSteps(&run);
    FinishRun(&run);
    if (window != nullptr && run.State->SilentLevel == 0) ExitThread(static_cast<DWORD>(run.Status));
    // A silent run reports the detail; a failure without one still must not
    // read as success.
    if (run.Status != kStatusSuccess && run.Status != kStatusCancelled && run.Detail == 0) return run.Status;
    return run.Detail;
}
