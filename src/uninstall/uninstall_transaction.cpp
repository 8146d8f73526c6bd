#include "uninstall/uninstall_transaction.h"

#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/config_reader.h"
#include "system/extension_calls.h"
#include "base/file_access.h"
#include "system/file_associations.h"
#include "format/file_list_reader.h"
#include "format/file_list_record.h"
#include "base/folder_ops.h"
#include "engine/folder_options.h"
#include "engine/installed_record.h"
#include "base/install_log.h"
#include "base/installer_state.h"
#include "base/message_catalog.h"
#include "system/registry.h"
#include "system/shortcuts.h"
#include "system/registry_snapshot.h"
#include "system/services.h"
#include "checks/special_folders.h"
#include "system/uninstall_registration.h"
#include "base/product_data_files.h"
#include "base/text_utils.h"
#include "base/message_box.h"
#include "base/package_values.h"
#include "uninstall/extra_delete_entry.h"

namespace {

// Messages posted to the progress dialog.
constexpr UINT kProgressShowLine2Message = 0x80C8;   // wParam: catalogue number
constexpr UINT kProgressFinished = 0x83E7;           // wParam: the result

// The progress dialog exists when the worker starts; the work waits until
// it is on the screen too, at most this long, in slices.
constexpr DWORD kProgressShownWaitMs = 2000;
constexpr DWORD kProgressShownSliceMs = 10;
constexpr int kConfigTextChars = 2048;       // the configuration texts that hold folders
constexpr int kDllNameChars = 160;
constexpr int kCountChars = 4;
constexpr int kExtensionListCapacity = 64;
constexpr int kLogStepInstalledRecord = 2;

const wchar_t kInstallCallPrefix[] = L"INSTALL-CALL";
const wchar_t kCooperationCallPrefix[] = L"COOPERATION-CALL";

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
    return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// A path that starts at a drive root or a share; the uninstall never acts on
// a path relative to whatever the current folder happens to be.
bool IsAbsolutePath(const wchar_t* path) {
    if (path[0] == L'\\' && path[1] == L'\\') return path[2] != L'\0';
    return ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':' &&
           path[2] == L'\\';
}

uint32_t ReadCount(const wchar_t* config, const wchar_t* section, const wchar_t* key, DWORD chars, int digits) {
    wchar_t text[kConfigTextChars];
    ConfigReadText(config, section, key, text, chars);
    return ParseLeadingNumber(text, digits, nullptr);
}

// The per-run values every step uses. The product's GUID, data folder and
// configuration copy are the run's own: a joined product's run gets its own
// and this product's values stay as they are.
struct UninstallRun {
    InstallerState* State;
    UninstallCallMode Mode;
    const wchar_t* ProductGuid;
    const wchar_t* ModuleFolder;
    const wchar_t* Config;
    wchar_t InstallLocation[kPathChars];
    wchar_t DllNames[3][kDllNameChars];
};

void PostToProgress(const UninstallRun* run, int message) {
    if (run->Mode == UninstallCallMode::Normal && run->State->ProgressWindow != nullptr) {
        PostMessageW(run->State->ProgressWindow, kProgressShowLine2Message, static_cast<WPARAM>(message), 0);
    }
}

// Calls the uninstall extension function `which` (0-2) when its DLL is named.
// Returns its answer, or 0 when there is none.
int32_t CallUninstallExtension(UninstallRun* run, int which, int32_t code) {
    wchar_t function[kPathChars];
    wchar_t dllPath[kPathChars];
    wchar_t functionKey[32];
    if (run->DllNames[which][0] == L'\0') return 0;
    _snwprintf(functionKey, sizeof(functionKey) / sizeof(functionKey[0]), L"UnInstallExtDllFunc%02d", which + 1);
    functionKey[sizeof(functionKey) / sizeof(functionKey[0]) - 1] = L'\0';
    ConfigReadText(run->Config, VANTOR_SECTION_UNINSTALL, functionKey, function, kPathChars);
    if (!PathJoin(dllPath, kPathChars, run->ModuleFolder, run->DllNames[which])) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return kExtensionNotLoaded;
    }
    return CallExtensionFunction(dllPath, function, run->State->ProgressWindow, run->InstallLocation, code,
                                 &run->State->ExtensionSharedValue);
}

// The first extension call may stop the run. Returns whether it did.
bool FirstExtensionStops(UninstallRun* run) {
    wchar_t text[kMessageChars + 64];
    wchar_t tail[64];
    const int32_t answer = CallUninstallExtension(run, 0, kUninstallExtensionFirst);
    const DWORD systemError = GetLastError();
    if (answer < kExtensionFailedFrom) return false;
    // A quiet or passive uninstall shows no box; its log tells the refusal.
    if (answer != kExtensionQuietStop && run->State->ErrorPopups) {
        MessageLookup(run->State->MessageCatalogPath, text,
                      answer == kExtensionOwnMessage ? kMsgUninstallExtensionStopped : kMsgUninstallExtensionFailed,
                      kMessageChars);
        _snwprintf(tail, sizeof(tail) / sizeof(tail[0]), L" - ( %d - %d )", answer, static_cast<int>(systemError));
        tail[sizeof(tail) / sizeof(tail[0]) - 1] = L'\0';
        std::wcscat(text, tail);
        MessageBoxAsk(run->State, run->State->ProgressWindow, text, kWarningCaption, MB_OK | MB_ICONEXCLAMATION,
                      IDOK);
    }
    run->State->CancelRequested = true;
    return true;
}

bool FolderIsProtected(const wchar_t* folder) { return IsSystemFolder(folder) == kIsSystemFolder; }

// Exactly the shortcuts that the install recorded, and the group folders they
// leave empty; the rest of the start menu stays.
void RemoveShortcuts(const UninstallRun* run) {
    RemoveInstalledShortcuts(run->Config, SpecialFolderByCode, FolderIsProtected);
}

// The base folder of an extra delete entry. False when the base is unknown
// (a folder the system cannot name): the entry is then left alone.
bool ExtraDeleteBase(const UninstallRun* run, wchar_t code, wchar_t* base, DWORD chars) {
    wchar_t folderCode = 0;
    base[0] = L'\0';
    switch (code) {
        case L'0':
            if (std::wcslen(run->InstallLocation) >= chars) return false;
            std::wcscpy(base, run->InstallLocation);
            return base[0] != L'\0';
        case L'1':
            return true;
        case L'2':
        case L'3':
            folderCode = kFolderCodeSystem;
            break;
        case L'4':
            folderCode = kFolderCodeWindows;
            break;
        case L'5':
            folderCode = kFolderCodeProgramFiles;
            break;
        case L'6':
            folderCode = kFolderCodeDocuments;
            break;
        case L'7':
            folderCode = kFolderCodeDesktop;
            break;
        case L'8':
            folderCode = kFolderCodeAppData;
            break;
        default:
            folderCode = kFolderCodeCommonDesktop;
            break;
    }
    return SpecialFolderByCode(folderCode, base, chars) > 0;
}

void RunExtraDeleteEntry(const UninstallRun* run, const wchar_t* entryText) {
    ExtraDeleteEntry entry;
    wchar_t base[kPathChars];
    wchar_t relative[kConfigTextChars];
    wchar_t path[kConfigTextChars + kPathChars];
    wchar_t pattern[kConfigTextChars + kPathChars + 4];
    wchar_t extensionText[kConfigTextChars];
    const wchar_t* extensions[kExtensionListCapacity];
    ExtraObjects objects = ExtraObjects::None;
    if (!ExtraDeleteParse(entryText, &entry)) return;
    if (!ExtraDeleteBase(run, entry.BaseCode, base, kPathChars)) return;
    if (entry.RelativeChars >= kConfigTextChars) return;
    std::wmemcpy(relative, entry.Relative, static_cast<size_t>(entry.RelativeChars));
    relative[entry.RelativeChars] = L'\0';
    // Below a base folder the entry names something inside it, never a
    // folder above it (the user's profile above the install folder); base
    // "1" gives a whole path of its own.
    if (base[0] != L'\0' && !IsSafeRelativePath(relative)) return;
    if (base[0] == L'\0') {
        std::wcscpy(path, relative);
    } else if (relative[0] == L'\0') {
        std::wcscpy(path, base);
    } else if (!PathJoin(path, sizeof(path) / sizeof(path[0]), base, relative)) {
        return;
    }
    if (!IsAbsolutePath(path)) return;

    // The objects in the folder. A system folder is never emptied, whatever
    // the entry asks.
    if (entry.Objects != nullptr && IsSystemFolder(path) != kIsSystemFolder &&
        PathJoin(pattern, sizeof(pattern) / sizeof(pattern[0]), path, L"*")) {
        objects = ExtraDeleteObjects(entry.Objects, extensionText, kConfigTextChars, extensions, kExtensionListCapacity);
        if (objects == ExtraObjects::Everything) {
            DeleteTree(pattern, kDeleteTreeSubfolders, nullptr);
        } else if (objects == ExtraObjects::AllFiles) {
            DeleteTree(pattern, 0, nullptr);
        } else if (objects == ExtraObjects::Extensions) {
            DeleteTreeByExtension(pattern, 0, extensions);
        }
    }

    if (entry.PathIsFile) {
        if (!DeleteFileW(path)) {
            const DWORD attributes = GetFileAttributesW(path);
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY)) {
                DeleteFileW(path);   // failure ignored
            }
        }
    } else if (entry.PathIsFolder && IsSystemFolder(path) != kIsSystemFolder) {
        DWORD systemError = 0;
        RemoveFolder(path, &systemError);   // only when empty; failure ignored
    }
}

void RunExtraDeleteEntries(const UninstallRun* run) {
    wchar_t entry[kConfigTextChars];
    if (!ConfigReadSwitch(run->Config, VANTOR_SECTION_UNINSTALL, "UnInstOptFdel", kConfigTextChars)) return;
    const uint32_t count = ReadCount(run->Config, VANTOR_SECTION_UNINSTALL, L"UnInstDelObjCount", 40, 3);
    for (uint32_t i = 1; i <= count; ++i) {
        ConfigReadIndexed(run->Config, VANTOR_SECTION_UNINSTALL, "UnInstDelObj%03d", static_cast<int>(i), entry,
                          kConfigTextChars);
        if (entry[0] != L'\0') RunExtraDeleteEntry(run, entry);
    }
}

void RemoveRegistryKeys(const UninstallRun* run) {
    wchar_t base[kConfigTextChars];
    wchar_t subkey[kPathChars];
    const uint32_t count =
        ReadCount(run->Config, VANTOR_SECTION_UNINSTALL, L"UnInstallUserRegCount", kConfigTextChars, 5);
    const bool wholeTree64 =
        run->State->IsWow64 &&
        ConfigReadSwitch(run->Config, VANTOR_SECTION_UNINSTALL, "UnInstallRedirectOff", kConfigTextChars);
    for (uint32_t i = 1; i <= count; ++i) {
        ConfigReadIndexed(run->Config, VANTOR_SECTION_UNINSTALL, "UnInstallUserRegBase%02d", static_cast<int>(i), base,
                          kConfigTextChars);
        ConfigReadIndexed(run->Config, VANTOR_SECTION_UNINSTALL, "UnInstallUserRegSubkey%02d", static_cast<int>(i),
                          subkey, kPathChars);
        if (subkey[0] == L'\0' || RegistryKeyIsShared(subkey)) continue;
        DeleteRegistryKey(RegistryRootFromChoice(base), subkey, wholeTree64);   // failure ignored
    }
}

// A GUID that names exactly one subkey.
bool GuidNamesOneKey(const wchar_t* guid) { return IsProductGuid(guid); }

void RemoveUninstallEntry(const UninstallRun* run) {
    wchar_t keyPath[kPathChars * 2];
    if (!GuidNamesOneKey(run->ProductGuid)) return;
    if (!PathJoin(keyPath, sizeof(keyPath) / sizeof(keyPath[0]), kUninstallEntriesKey, run->ProductGuid)) return;
    DeleteRegistryKey(HKEY_LOCAL_MACHINE, keyPath, false);   // failure ignored
}

void DeleteExtensionDlls(const UninstallRun* run) {
    wchar_t path[kPathChars];
    for (const wchar_t* name : run->DllNames) {
        if (name[0] != L'\0' && PathJoin(path, kPathChars, run->ModuleFolder, name)) DeleteFileW(path);
    }
}

// The product data folder and configuration copy of the product that joined
// this one as entry `index` of the joinlist.txt held in `block`: from that
// product's uninstall entry. False when the entry names no product whose
// entry and folder can be found: its paths would otherwise be relative to
// whatever folder is current.
bool JoinedProductAt(const void* block, uint32_t index, wchar_t* guid, wchar_t* moduleFolder, wchar_t* configPath) {
    wchar_t keyPath[kPathChars * 2];
    char entry[kJoinEntryBytes + 1];
    std::memcpy(entry, static_cast<const uint8_t*>(block) + static_cast<size_t>(index) * kJoinEntryBytes,
                kJoinEntryBytes);
    entry[kJoinEntryBytes] = '\0';
    if (MultiByteToWideChar(CP_OEMCP, 0, entry, -1, guid, kPathChars) == 0) return false;
    return GuidNamesOneKey(guid) &&
           PathJoin(keyPath, sizeof(keyPath) / sizeof(keyPath[0]), kUninstallEntriesKey, guid) &&
           ReadRegistryValue(HKEY_LOCAL_MACHINE, keyPath, L"UnInstallLocation", moduleFolder, kPathChars * sizeof(wchar_t),
                             RegistryView::Default) &&
           IsAbsolutePath(moduleFolder) && PathJoin(configPath, kPathChars, moduleFolder, kDataConfigName);
}

// Logs why the record at `recordPath` was refused (when a log is open).
void LogRecordRefused(const UninstallRun* run, const wchar_t* recordPath, int32_t result, uint32_t badRecord,
                      DWORD systemError) {
    LogWriteLineTo(run->State->LogFile, kLogError, kLogPhaseUninstall, kLogStepInstalledRecord,
                   "UnInstall: installed-file record refused ( %d - %d, record %u ), nothing removed: %s",
                   static_cast<int>(result), static_cast<int>(systemError), static_cast<unsigned>(badRecord),
                   recordPath);
}

// Loads the installed-file record of the product whose data folder is
// `moduleFolder` into `record`. Returns whether the run may go on: the record
// was read and checked, or the product has none.
bool LoadProductRecord(const UninstallRun* run, const wchar_t* moduleFolder, InstalledRecord* record) {
    wchar_t recordPath[kPathChars];
    uint32_t badRecord = 0;
    DWORD systemError = 0;
    record->Records = nullptr;
    record->Count = 0;
    record->Heap = nullptr;
    if (!PathJoin(recordPath, kPathChars, moduleFolder, kDataRecordName)) {
        LogRecordRefused(run, moduleFolder, kFilePathBad, 0, 0);
        return false;
    }
    const int32_t result = InstalledRecordLoad(recordPath, record, &badRecord, &systemError);
    if (result == 0 || result == kFileNotFound || result == kFilePathNotFound) return true;
    LogRecordRefused(run, recordPath, result, badRecord, systemError);
    return false;
}

// Whether every product that joined this one (joinlist.txt in this product's
// data folder) has a record that can be read: checked before anything of
// this product goes, so that a refused record leaves everything as it was.
bool JoinedRecordsReadable(const UninstallRun* run) {
    wchar_t listPath[kPathChars];
    wchar_t guid[kPathChars];
    wchar_t moduleFolder[kPathChars];
    wchar_t configPath[kPathChars];
    HANDLE heap = nullptr;
    void* block = nullptr;
    uint32_t count = 0;
    DWORD systemError = 0;
    bool readable = true;
    if (!PathJoin(listPath, kPathChars, run->ModuleFolder, kDataJoinListName) ||
        JoinListRead(listPath, &count, &heap, &block, &systemError) != 0) {
        return true;   // no list: no joined product to check
    }
    for (uint32_t i = 0; i < count && readable; ++i) {
        InstalledRecord record;
        if (!JoinedProductAt(block, i, guid, moduleFolder, configPath)) continue;
        readable = LoadProductRecord(run, moduleFolder, &record);
        InstalledRecordRelease(&record);
    }
    FileBufferRelease(&heap, &block);
    return readable;
}

// Joined products and this product's place in its companion's list.
void HandleJoins(const UninstallRun* run) {
    InstallerState* state = run->State;
    wchar_t listPath[kPathChars];
    wchar_t joinGuid[40];
    DWORD systemError = 0;
    if (PathJoin(listPath, kPathChars, run->ModuleFolder, kDataJoinListName) &&
        GetFileAttributesW(listPath) != INVALID_FILE_ATTRIBUTES) {
        HANDLE thread = CreateThread(nullptr, 0, UninstallJoinedProducts, listPath, 0, nullptr);
        if (thread != nullptr) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            DeleteFileW(listPath);
        }
        // Without the thread the joined products stay installed, and so does
        // their list: a later uninstall can still find them.
    }
    if (ConfigReadSwitch(run->Config, VANTOR_SECTION_INIT, "InstJoinSetup", kConfigTextChars) &&
        ConfigReadSwitch(run->Config, VANTOR_SECTION_INIT, "InstJoinUnInstall", kPathChars)) {
        ConfigReadText(run->Config, VANTOR_SECTION_INIT, "InstJoinGUID", joinGuid, 40);
        if (GuidNamesOneKey(joinGuid)) JoinProductRemove(state->ProgramFilesFolder, joinGuid, run->ProductGuid, &systemError);
    }
}

// Runs the transaction in `mode` for the product of `productGuid`, whose
// data folder is `moduleFolder` and configuration copy `config`.
int32_t RunUninstall(UninstallCallMode mode, const wchar_t* productGuid, const wchar_t* moduleFolder,
                     const wchar_t* config) {
    UninstallRun run;
    InstallerState* state = &g_Installer;
    wchar_t keyPath[kPathChars * 2];
    wchar_t recordPath[kPathChars];
    wchar_t pattern[kPathChars + 4];
    InstalledRecord record = {nullptr, 0, nullptr};
    bool recordRefused = false;
    int32_t result = 0;
    std::memset(&run, 0, sizeof(run));
    run.State = state;
    run.Mode = mode;
    run.ProductGuid = productGuid;
    run.ModuleFolder = moduleFolder;
    run.Config = config != nullptr ? config : L"";
    // The counts cover the joined products, which run inside this run.
    if (run.Mode == UninstallCallMode::Normal) {
        state->UninstallFilesAtNextStart = 0;
        state->UninstallFilesLeft = 0;
    }

    // 1. The install location of the entry.
    if (GuidNamesOneKey(run.ProductGuid) &&
        PathJoin(keyPath, sizeof(keyPath) / sizeof(keyPath[0]), kUninstallEntriesKey, run.ProductGuid) &&
        !ReadRegistryValue(HKEY_LOCAL_MACHINE, keyPath, L"InstallLocation", run.InstallLocation,
                           sizeof(run.InstallLocation), RegistryView::Default)) {
        run.InstallLocation[0] = L'\0';
    }

    // 2.
    // Without a progress dialog (a quiet uninstall) there is nothing to wait for.
    if (run.Mode == UninstallCallMode::Normal && state->ProgressWindow != nullptr) {
        for (DWORD waited = 0; waited < kProgressShownWaitMs && !IsWindowVisible(state->ProgressWindow);
             waited += kProgressShownSliceMs) {
            Sleep(kProgressShownSliceMs);
        }
    }
    if (state->CancelRequested) goto end;

    // The installed-file records are read and checked before anything goes:
    // one that is there but cannot be used stops the run with nothing
    // removed, its own product's and those of the products joined to it.
    if (run.Mode != UninstallCallMode::InstallCall) {
        if (!LoadProductRecord(&run, run.ModuleFolder, &record) ||
            (run.Mode == UninstallCallMode::Normal && !JoinedRecordsReadable(&run))) {
            recordRefused = true;
            goto end;
        }
    }

    // 3. The first extension function may stop everything.
    if (run.Mode != UninstallCallMode::InstallCall) {
        for (int i = 0; i < 3; ++i) {
            ConfigReadIndexed(run.Config, VANTOR_SECTION_UNINSTALL, "UnInstallExtDllName%02d", i + 1, run.DllNames[i],
                              kDllNameChars);
        }
        if (FirstExtensionStops(&run)) goto end;
        PostToProgress(&run, kMsgProgressShortcutsRemoved);
    }

    // 4-7.
    RemoveShortcuts(&run);
    if (run.Mode == UninstallCallMode::InstallCall) return 0;

    // 9. Installed files and folders. A running service of the product
    // holds its program: it is stopped first (and deleted at 12).
    CallUninstallExtension(&run, 1, kUninstallExtensionSecond);   // answer ignored
    StopInstalledServices(run.Config);
    PostToProgress(&run, kMsgProgressFilesRemoved);
    if (record.Records != nullptr && PathJoin(recordPath, kPathChars, run.ModuleFolder, kDataRecordName)) {
        const uint32_t leftBefore = state->UninstallFilesLeft;
        RemoveInstalledFiles(&record, run.Config);
    PostToProgress(&run, kMsgProgressFoldersRemoved);
        RemoveInstalledFolders(&record);
        InstalledRecordRelease(&record);
        RemoveSentFileFolders(run.Config);
        // With files left behind the record stays, so that a later uninstall
        // can still find them.
        if (state->UninstallFilesLeft == leftBefore) DeleteFileW(recordPath);
    } else {
        PostToProgress(&run, kMsgProgressFoldersRemoved);
    }

    // 10. Everything in the install location, the folder itself staying.
    if (ConfigReadSwitch(run.Config, VANTOR_SECTION_UNINSTALL, "UnInstallDelAll", kConfigTextChars) &&
        std::wcslen(run.InstallLocation) > 3 && IsAbsolutePath(run.InstallLocation) &&
        IsSystemFolder(run.InstallLocation) != kIsSystemFolder &&
        PathJoin(pattern, sizeof(pattern) / sizeof(pattern[0]), run.InstallLocation, L"*")) {
        DeleteTree(pattern, kDeleteTreeSubfolders, nullptr);
    }

    // 11.
    RunExtraDeleteEntries(&run);

    // 12. The services this product created (a same-named service that was
    // there before and was only updated stays).
    UninstallServices(run.Config);

    // 13.
    RemoveRegistryKeys(&run);

    // 14. The entry in the list of installed programs; it stays while
    // installed files are left, so that the uninstall can be run again.
    PostToProgress(&run, kMsgProgressEntryRemoved);
    if (state->UninstallFilesLeft == 0) RemoveUninstallEntry(&run);
    {
        RegistryTools tools;
        if (RegistryToolsOfSystem(&tools)) RestoreAssociations(state->ModuleFolder, &tools);   // what is left stays recorded
    }
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr);

    // 15.
    CallUninstallExtension(&run, 2, kUninstallExtensionThird);   // answer ignored
    DeleteExtensionDlls(&run);

    // 16.
    if (run.Mode == UninstallCallMode::CooperationCall) return 0;
    HandleJoins(&run);

end:
    InstalledRecordRelease(&record);
    if (run.Mode != UninstallCallMode::Normal) return recordRefused ? kUninstallRecordRefused : 0;
    if (recordRefused) {
        result = kUninstallRecordRefused;
    } else {
        result = state->CancelRequested ? kUninstallCancelled : kUninstallRanToEnd;
    }
    if (state->ProgressWindow != nullptr) {
        PostMessageW(state->ProgressWindow, kProgressFinished, static_cast<WPARAM>(result), 0);
    }
    return result;
}

}  // namespace

UninstallCallMode UninstallModeOfArgument(const wchar_t* argument) {
    if (argument == nullptr) return UninstallCallMode::Normal;
    if (StartsWith(argument, kInstallCallPrefix)) return UninstallCallMode::InstallCall;
    if (StartsWith(argument, kCooperationCallPrefix)) return UninstallCallMode::CooperationCall;
    return UninstallCallMode::Normal;
}

int32_t UninstallTransaction(const wchar_t* argument) {
    const InstallerState* state = &g_Installer;
    return RunUninstall(UninstallModeOfArgument(argument), state->ProductGuid, state->ModuleFolder, state->ConfigPath);
}

DWORD WINAPI UninstallTransactionThread(void* argument) {
    return static_cast<DWORD>(UninstallTransaction(static_cast<const wchar_t*>(argument)));
}

DWORD WINAPI UninstallJoinedProducts(void* listPath) {
    wchar_t guid[kPathChars];
    wchar_t moduleFolder[kPathChars];
    wchar_t configPath[kPathChars];
    HANDLE heap = nullptr;
    void* block = nullptr;
    uint32_t count = 0;
    DWORD systemError = 0;

    if (listPath == nullptr ||
        JoinListRead(static_cast<const wchar_t*>(listPath), &count, &heap, &block, &systemError) != 0) {
        count = 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!JoinedProductAt(block, i, guid, moduleFolder, configPath)) continue;
        // A product whose record is refused now stays whole, with its own entry.
        RunUninstall(UninstallCallMode::CooperationCall, guid, moduleFolder, configPath);   // result ignored
    }

    if (heap != nullptr) FileBufferRelease(&heap, &block);
    return 0;
}

int32_t InstalledRecordLoad(const wchar_t* recordPath, InstalledRecord* record, uint32_t* badRecord,
                            DWORD* systemError) {
    int32_t result = 0;
    HANDLE heap = nullptr;
    void* block = nullptr;
    uint32_t bytes = 0;
    uint32_t count = 0;
    record->Records = nullptr;
    record->Count = 0;
    record->Heap = nullptr;
    *badRecord = 0;
    *systemError = 0;

    // Read as bytes: a size that is no whole number of records is a fault
    // of the file, not a count to round down.
    result = FileReadWhole(recordPath, kWholeFile, &bytes, &heap, &block, systemError);
    if (result == kFileBufferSizeBad) result = kFileListEmpty;   // an empty file
    if (result < 0) goto done;
    result = FileListCheck(block, bytes, &count, badRecord);
    if (result != kFileListOk) goto done;
    record->Records = static_cast<FileListRecord*>(block);
    record->Count = count;
    record->Heap = heap;
    heap = nullptr;
    block = nullptr;

done:
    if (heap != nullptr) FileBufferRelease(&heap, &block);
    return result;
}

void InstalledRecordRelease(InstalledRecord* record) {
    void* block = record->Records;
    if (record->Heap != nullptr) FileBufferRelease(&record->Heap, &block);
    record->Records = nullptr;
    record->Count = 0;
    record->Heap = nullptr;
}

void RemoveInstalledFiles(const InstalledRecord* record, const wchar_t* config) {
    InstallerState* state = &g_Installer;
    if (config == nullptr) config = L"";
    const bool alsoElsewhere = ConfigReadSwitch(config, VANTOR_SECTION_UNINSTALL, "UnInstallOptDel", 16);

    // Every destination was checked when the record was read: zero-ended,
    // empty or a whole absolute path that does not climb.
    for (uint32_t i = 1; i < record->Count; ++i) {
        const FileListRecord* entry = &record->Records[i];
        const char* path = entry->Destination;
        if (entry->Type != kRecordTypeFile && entry->Type != kRecordTypeNotCopied) continue;
        if (path[0] == '\0') continue;
        if (entry->Component == kRecordComponentYes) {
            // Waits, so the file is free to go; a file that cannot be
            // unregistered is still deleted.
            DWORD registerError = 0;
            RegisterComponent(path, false, false, false, true, &registerError);   // failure ignored
        }
        if (entry->State == kRecordStateElsewhere && !alsoElsewhere) continue;
        // The delete itself tells a file that is gone already: no look
        // beforehand, one call to the system a file.
        if (DeleteFileA(path)) continue;
        const DWORD deleteError = GetLastError();
        if (deleteError == ERROR_FILE_NOT_FOUND || deleteError == ERROR_PATH_NOT_FOUND) continue;
        if (entry->CopyMark == kRecordCopyReadOnly) {
            SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
            if (DeleteFileA(path)) continue;
        }
        // In use: it goes when Windows starts next, and the run says so
        // instead of telling of a removal that did not happen.
        if (MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
            state->RestartPending = true;
            ++state->UninstallFilesAtNextStart;
        } else {
            ++state->UninstallFilesLeft;
        }
    }
}

void RemoveInstalledFolders(InstalledRecord* record) {
    FileListRecord* records = record->Records;
    uint32_t folders = 0;
    const UINT codePage = GetACP();

    // The folder records are moved to the front of the buffer (it is ours)
    // and sorted there: any number of folders fits.
    for (uint32_t i = 1; i < record->Count; ++i) {
        if (records[i].Type != kRecordTypeFolder) continue;
        if (folders != i) std::memcpy(&records[folders], &records[i], sizeof(FileListRecord));
        // The depth is kept in the record's spare bytes while it is sorted.
        records[folders].RelativeOffset = static_cast<uint32_t>(AnsiPathDepth(records[folders].Destination, codePage));
        ++folders;
    }
    // Deepest first; equal depths keep no particular order.
    for (uint32_t i = 0; i + 1 < folders; ++i) {
        for (uint32_t j = i + 1; j < folders; ++j) {
            if (records[j].RelativeOffset > records[i].RelativeOffset) {
                FileListRecord swap;
                std::memcpy(&swap, &records[i], sizeof(swap));
                std::memcpy(&records[i], &records[j], sizeof(swap));
                std::memcpy(&records[j], &swap, sizeof(swap));
            }
        }
    }
    for (uint32_t i = 0; i < folders; ++i) {
        const char* path = records[i].Destination;
        if (path[0] == '\0' || std::strlen(path) >= MAX_PATH) continue;
        RemoveDirectoryA(path);   // only an empty folder goes; failure ignored
    }
}

int AnsiPathDepth(const char* path, UINT codePage) {
    int depth = 0;
    for (const char* at = path; *at != '\0'; ++at) {
        if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(*at)) && at[1] != '\0') {
            ++at;   // the trail byte is never a separator
            continue;
        }
        if (*at == '\\' && at[1] != '\0') ++depth;
    }
    return depth;
}

bool RegistryKeyIsShared(const wchar_t* keyPath) {
    static const wchar_t* const kSharedKeys[] = {
        L"Software",
        L"Software\\Classes",
        L"Software\\Microsoft",
        L"Software\\Microsoft\\Windows",
        L"Software\\Microsoft\\Windows\\CurrentVersion",
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
        L"Software\\Microsoft\\Windows NT",
        L"Software\\Microsoft\\Windows NT\\CurrentVersion",
        L"Software\\Policies",
        L"Software\\Wow6432Node",
        L"System",
        L"System\\CurrentControlSet",
        L"System\\CurrentControlSet\\Services",
        L"SAM",
        L"Security",
        L"Hardware",
        L".DEFAULT",
    };
    wchar_t trimmed[kPathChars];
    size_t length = std::wcslen(keyPath);
    const wchar_t* start = keyPath;
    while (*start == L'\\') {
        ++start;
        --length;
    }
    while (length > 0 && start[length - 1] == L'\\') --length;
    if (length == 0) return true;   // the root itself
    if (length >= kPathChars) return false;
    std::wmemcpy(trimmed, start, length);
    trimmed[length] = L'\0';
    for (const wchar_t* shared : kSharedKeys) {
        if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, trimmed, -1, shared, -1) == CSTR_EQUAL) return true;
    }
    return false;
}

void RemovePreviousShortcuts(const wchar_t* configPath) {
    // The shortcuts are named by the configuration copy alone; no entry and
    // no data folder of the previous installation are touched.
    RunUninstall(UninstallCallMode::InstallCall, L"", L"", configPath);
}
