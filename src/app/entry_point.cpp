#include "app/entry_point.h"

#include <cstring>
#include <cwchar>

#include "checks/bitness.h"
#include "checks/bitness_switch.h"
#include "wizard/bitness_dialogs.h"
#include "system/code_signing.h"
#include "base/config_reader.h"
#include "base/file_access.h"
#include "app/dll_inspect.h"
#include "checks/existing_install.h"
#include "base/folder_ops.h"
#include "checks/initialisation.h"
#include "base/install_log.h"
#include "engine/install_transaction.h"
#include "wizard/install_wizard.h"
#include "base/installer_state.h"
#include "system/extension_calls.h"
#include "base/message_catalog.h"
#include "checks/os_version.h"
#include "package/package_payload.h"
#include "wizard/patch_start.h"
#include "wizard/progress_dialog.h"
#include "base/release.h"
#include "app/run_mode.h"
#include "base/work_files.h"
#include "uninstall/uninstall_transaction.h"
#include "wizard/update_uninstall_wizard.h"
#include "app/command_options.h"
#include "base/file_access.h"
#include "checks/special_folders.h"
#include "checks/system_requirements.h"
#include "format/parameter_slots.h"
#include "system/registry.h"
#include "system/uninstall_registration.h"
#include "uninstall/uninstall_leftovers.h"
#include "base/message_box.h"
#include "base/product_data_files.h"
#include "base/text_utils.h"
#include "base/window_controls.h"
#include "wizard/password_dialog.h"

static_assert(kRelaunchPathChars == kPathChars, "the relaunch fields take the installer's paths");

namespace {

constexpr int kRelaunchWaitSlices = 500;
// Tries (100 ms apart) at deleting the child's program after its end.
constexpr int kChildDeleteTries = 50;
constexpr DWORD kChildDeleteWaitMs = 100;
static_assert(kCommandOptionsTextChars <= kLongTextChars + 64, "the options text fits the hand-over buffer");
constexpr DWORD kRelaunchWaitSliceMs = 10;
constexpr DWORD kParentReleaseWaitMs = 100;
constexpr unsigned kDllInspectSettleMs = 1500;

// Statuses shown to the user as the catalogue message of the same number.
constexpr int32_t kStatusShownFirst = 101;
constexpr int32_t kStatusShownLast = 225;
const wchar_t kErrorNumbersFormat[] = L" - ( %d - %d )";
// The statuses of the catalogue itself cannot take their text from it.
const wchar_t kCatalogueNotWrittenFormat[] = L"The message catalogue could not be written to %s.";
const wchar_t kCatalogueNotExpandedFormat[] = L"The message catalogue of the package could not be unpacked into %s.";

// The silent run's boxes and texts.
const wchar_t kSilentStartFormat[] = L" <%s> - Start the installation.";
const wchar_t kSilentFailedText[] = L"Installation process has ended in failure.";
const wchar_t kSilentDoneText[] = L"The installer has finished successfully processed.";
constexpr int32_t kStatusSilentFolderFailed = 111;
constexpr DWORD kSilentStartMenuChars = 560;
constexpr DWORD kSilentDesktopChars = 280;
constexpr DWORD kSilentStartUpChars = 8;
constexpr DWORD kSilentSwitchChars = 8;

// The administrator command line.
const wchar_t kWarningCaption[] = L"Warning-Message";
const wchar_t kUninstallLogName[] = L"Vantor.UnInstall.Log";
constexpr int kLogStepCommandLine = 8;
constexpr int kDriveStringsChars = 4 * 26 + 2;
// The room the wizard's folder page asks for beside the install size.
constexpr uint64_t kCommandFolderReserveKB = 20480;
// Ends of a run given the options, without a box: another run of the product
// holds it (exit code 1618); the folder of /dir= lacks room (1603).
constexpr int32_t kStatusAnotherRunOfProduct = 1013;
constexpr int32_t kStatusCommandFolderNoRoom = 1014;

const wchar_t* const kWorkFileNames[kWorkFileCount] = {
    L"InsPm.dat", L"Setup.ini", L"ico1.ico", L"gif1.gif", L"gif2.gif", L"Lic1.txt", L"Rme1.txt",
    L"Upd1.txt",  L"Opt1.dll",  L"Opt2.dll", L"Opt3.dll", L"Opt4.dll", L"OptX.dll"};

// DLLs are never taken from the current folder, which may be a download
// folder, nor from the program's own folder: where the system can be told,
// DLLs named without a path come from the system folder alone. Both calls
// are looked up, as older systems lack them.
void StartupRestrictDllSearch() {
    typedef BOOL(WINAPI * SetDllDirectoryProc)(LPCWSTR);
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesProc)(DWORD);
    constexpr DWORD kSearchSystemFolder = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    SetDllDirectoryProc setDllDirectory = reinterpret_cast<SetDllDirectoryProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetDllDirectoryW")));
    SetDefaultDllDirectoriesProc setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDllDirectory != nullptr) setDllDirectory(L"");                                  // best effort
    if (setDefaultDllDirectories != nullptr) setDefaultDllDirectories(kSearchSystemFolder);  // best effort
}

// The command line in the ANSI code page, at most 279 bytes.
void StartupConvertCommandLine(const wchar_t* commandLine, InstallerState* state) {
    char converted[kLongTextChars];
    std::memset(state->CommandText, 0, sizeof(state->CommandText));
    int bytes = WideCharToMultiByte(CP_ACP, 0, commandLine, -1, converted, sizeof(converted), nullptr, nullptr);
    if (bytes <= 0) return;
    converted[kPathChars - 1] = '\0';
    std::memcpy(state->CommandText, converted, std::strlen(converted));
}

// A unique empty file "Vnt*.tmp" in the temporary folder, held for the
// whole run; its path prefixes every work file. WorkPrefix stays empty when
// the system refuses, and every later write to a work file then fails with
// its own status. What killed runs left there goes first.
void StartupCreateWorkPrefix(InstallerState* state) {
    wchar_t temp[kPathChars];
    wchar_t longTemp[kPathChars];
    DWORD systemError = 0;
    DWORD chars = GetTempPathW(kPathChars, temp);
    if (chars == 0 || chars >= kPathChars) return;
    chars = GetLongPathNameW(temp, longTemp, kPathChars);
    const wchar_t* folder = (chars > 0 && chars < kPathChars) ? longTemp : temp;
    if (WorkPrefixCreate(folder, state->WorkPrefix, &state->WorkPrefixFile, &systemError) != 0) return;
    WorkRemoveLeftovers(folder);  // never a name of a run that holds its prefix
}

void StartupNameWorkFiles(InstallerState* state) {
    for (int i = 0; i < kWorkFileCount; ++i) {
        state->WorkFiles[i][0] = L'\0';
        if (state->WorkPrefix[0] == L'\0') continue;
        int n = _snwprintf(state->WorkFiles[i], kPathChars, L"%s.%s", state->WorkPrefix, kWorkFileNames[i]);
        if (n < 0 || n >= kPathChars) state->WorkFiles[i][0] = L'\0';  // too long: treated as absent
    }
    state->ConfigPath = state->WorkFiles[kWorkConfig];
}

// The child's side of the hand-over. Returns 0, 2001, 2002 or 2003.
int32_t StartupJoinParent(const wchar_t* commandLine, InstallerState* state) {
    RelaunchArguments arguments;
    int32_t status = RelaunchParseArguments(state->CommandText, &arguments);
    (void)commandLine;
    for (int i = 0; i < 3; ++i) state->BitnessChoice[i] = arguments.BitnessChoice[i];
    if (status != 0) return status;

    // Waiting needs SYNCHRONIZE beside the right to signal.
    state->RelaunchEvent = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, kRelaunchEventName);
    if (state->RelaunchEvent == nullptr) {
        state->LastErrorCode = static_cast<int32_t>(GetLastError());
        return kStatusRelaunchEventFailed;
    }
    MultiByteToWideChar(CP_OEMCP, 0, arguments.WorkPrefixText, -1, state->WorkPrefix, kPathChars);
    state->WorkPrefix[kPathChars - 1] = L'\0';
    {
        // The command line is outside input: only a prefix of the temporary
        // folder that the parent holding it wrote this program beside is taken.
        wchar_t temp[kPathChars];
        wchar_t program[kPathChars];
        const DWORD chars = GetModuleFileNameW(nullptr, program, kPathChars);
        if (chars == 0 || chars >= static_cast<DWORD>(kPathChars) || FileGetTempFolder(temp, kPathChars, false) != 0 ||
            !BitnessRelaunchPrefixAccepted(state->WorkPrefix, temp, program) ||
            GetFileAttributesW(state->WorkPrefix) == INVALID_FILE_ATTRIBUTES) {
            state->WorkPrefix[0] = L'\0';
            ReleaseHandle(&state->RelaunchEvent);
            return kStatusRelaunchPrefixBad;
        }
    }
    {
        // The parent's work files are this run's now: held before the parent lets go.
        DWORD holdError = 0;
        WorkPrefixHold(state->WorkPrefix, &state->WorkPrefixFile, &holdError);  // failure ignored: the files stay usable
    }
    std::memcpy(state->RelaunchNumberText, arguments.NumberText, sizeof(arguments.NumberText));
    std::memcpy(state->RelaunchLogPathText, arguments.LogPathText, sizeof(arguments.LogPathText));

    SetEvent(state->RelaunchEvent);
    for (int slice = 0; slice < kRelaunchWaitSlices; ++slice) {
        DWORD wait = WaitForSingleObject(state->RelaunchEvent, kRelaunchWaitSliceMs);
        if (wait != WAIT_TIMEOUT) break;  // signalled again, or the wait failed
    }
    // The hand-over is over: the event is let go, so that the next run's
    // parent can make its own.
    ReleaseHandle(&state->RelaunchEvent);
    state->Relaunch = RelaunchState::Child;
    return 0;
}

// Statuses 101-225 become a box with the catalogue text of that number and
// the detail and system error codes beside it. No wizard window exists yet,
// so the box belongs to the desktop.
void StartupReportError(const InstallerState* state) {
    wchar_t text[kMessageChars + 48];
    wchar_t workCopy[kPathChars];
    if (state->StatusCode < kStatusShownFirst || state->StatusCode > kStatusShownLast) return;
    if (state->StatusCode == kStatusCatalogueNotWritten || state->StatusCode == kStatusCatalogueNotExpanded) {
        // The file it failed on is the work copy, which is gone again.
        PackageCatalogWorkCopyPath(state->WorkPrefix, workCopy);
        const wchar_t* file = workCopy[0] != L'\0' ? workCopy : L"the temporary folder";
        int n = state->StatusCode == kStatusCatalogueNotWritten
                    ? _snwprintf(text, kMessageChars, kCatalogueNotWrittenFormat, file)
                    : _snwprintf(text, kMessageChars, kCatalogueNotExpandedFormat, file);
        if (n < 0 || n >= kMessageChars) text[kMessageChars - 1] = L'\0';
    } else {
        MessageLookup(state->MessageCatalogPath, text, state->StatusCode, kMessageChars);
    }
    const size_t used = std::wcslen(text);
    const size_t room = sizeof(text) / sizeof(text[0]) - used;
    int n = _snwprintf(text + used, room, kErrorNumbersFormat, state->DetailCode, state->LastErrorCode);
    if (n < 0 || static_cast<size_t>(n) >= room) text[used] = L'\0';
    MessageBoxError(state, GetDesktopWindow(), text, kErrorCaption, MB_OK | MB_ICONEXCLAMATION);
}

// The initialisation, with the relaunch fields in a relaunched child.
int32_t StartupInitialise(InstallerState* state) {
    InitInputs inputs;
    const bool child = state->Relaunch == RelaunchState::Child;
    inputs.RelaunchNumberText = child ? state->RelaunchNumberText : nullptr;
    inputs.RelaunchLogPathText = child ? state->RelaunchLogPathText : nullptr;
    inputs.OsCode = state->OsCode;
    inputs.OsText = state->OsText;
    inputs.ConfigCheckValue = state->ConfigCheckValue;
    inputs.Slots = InitReadProgramSlots();
    inputs.AskPassword = PasswordDialogRun;
    inputs.AskBitness = BitnessSelectDialogRun;
    inputs.SwitchBitness = BitnessChangeDialogRun;
    return InitRun(state, inputs);
}

// The silent transaction behind the progress dialog (/passive): the dialog
// shows that the install runs and closes when the worker posts its end.
struct PassiveRun {
    InstallerState* State;
    LPTHREAD_START_ROUTINE Work;
    int32_t Result;
};

DWORD WINAPI StartupPassiveInstall(void* argument) {
    PassiveRun* run = static_cast<PassiveRun*>(argument);
    run->Result = RunInstallTransaction(nullptr, RemovePreviousShortcuts);
    return 0;
}

DWORD WINAPI StartupPassiveUninstall(void* argument) {
    PassiveRun* run = static_cast<PassiveRun*>(argument);
    run->Result = UninstallTransaction(L"");
    return 0;
}

DWORD WINAPI StartupPassiveWorker(void* argument) {
    PassiveRun* run = static_cast<PassiveRun*>(argument);
    run->Work(run);
    if (run->State->ProgressWindow != nullptr) PostMessageW(run->State->ProgressWindow, kProgressFinished, 1, 0);
    return 0;
}

// Runs `work` behind the progress dialog, or on this thread when the dialog
// cannot be shown. Returns the work's result.
int32_t StartupRunBehindProgress(InstallerState* state, LPTHREAD_START_ROUTINE work) {
    PassiveRun run = {state, work, 0};
    if (!state->ProgressBarRegistered) state->ProgressBarRegistered = ProgressBarRegisterClass(state->Instance);
    if (ProgressDialogRun(nullptr, StartupPassiveWorker, &run) == 0) work(&run);
    return run.Result;
}

int32_t StartupRunPassiveTransaction(InstallerState* state) {
    return StartupRunBehindProgress(state, StartupPassiveInstall);
}

// The install without a wizard, on this thread. Sets StatusCode: 1 when the
// user declined or the install succeeded, 111 when the install folder could
// not be made, otherwise the transaction's result, so that a deployment
// script sees the failure in the exit code.
void StartupRunSilent(InstallerState* state, bool passive) {
    wchar_t text[kLongTextChars];
    wchar_t value[kSilentStartMenuChars];
    DWORD systemError = 0;
    int32_t result = 0;
    const wchar_t* config = state->ConfigPath;

    if (state->SilentLevel == 1) {
        ConfigReadText(config, VANTOR_SECTION_INIT, "InstOptSilentMsg", text, kLongTextChars);
        if (text[0] == L'\0') {
            _snwprintf(text, kLongTextChars, kSilentStartFormat, state->ProductName);
            text[kLongTextChars - 1] = L'\0';
        }
        WindowControlsPrepare();
        if (MessageBoxW(GetDesktopWindow(), text, kConfirmCaption, MB_YESNO | MB_ICONQUESTION) != IDYES) {
            state->UserCancelled = true;
            return;
        }
    }

    const DWORD attributes = GetFileAttributesW(state->InstallFolder);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // The first level that is missing, so that the finish can take back
        // what this run made when nothing is installed.
        wchar_t made[kPathChars];
        lstrcpynW(made, state->InstallFolder, kPathChars);
        for (wchar_t* slash = std::wcsrchr(made, L'\\'); slash != nullptr && slash - made > 2;
             slash = std::wcsrchr(made, L'\\')) {
            *slash = L'\0';
            if (GetFileAttributesW(made) != INVALID_FILE_ATTRIBUTES) {
                *slash = L'\\';
                break;
            }
        }
        result = CreateFolderTree(state->InstallFolder, kFolderCreateParents, &systemError);
        if (result >= 0) lstrcpynW(state->SilentCreatedFolder, made, kPathChars);
        if (result < 0 && result != kFolderExists) {
            state->StatusCode = kStatusSilentFolderFailed;
            state->DetailCode = result;
            return;
        }
    }

    // The shortcut choices the wizard's start-menu page would otherwise give.
    state->ShortcutStartMenu = ConfigReadText(config, VANTOR_SECTION_START_MENU, "InstStartMenu", value,
                                              kSilentStartMenuChars) > 0;
    state->ShortcutDesktop = ConfigReadText(config, VANTOR_SECTION_START_MENU, "InstStartDeskTop", value,
                                            kSilentDesktopChars) > 0;
    state->ShortcutStartUp = ConfigReadText(config, VANTOR_SECTION_START_MENU, "InstStartUp", value,
                                            kSilentStartUpChars) > 0;

    result = passive ? StartupRunPassiveTransaction(state) : RunInstallTransaction(nullptr, RemovePreviousShortcuts);
    if (state->CancelRequested) state->UserCancelled = true;
    if (result == 0 && !state->CancelRequested) state->InstallSucceeded = true;
    const wchar_t* finalText = result != 0 ? kSilentFailedText : kSilentDoneText;
    if (state->SilentLevel == 1) MessageBoxW(GetDesktopWindow(), finalText, kConfirmCaption, MB_OK | MB_ICONQUESTION);
    if (result != 0) {
        state->DetailCode = result;
        state->LastErrorCode = result;
        state->StatusCode = result;
    }
}

// The folder given with /dir= replaces the package's for this run, split
// like a folder the wizard's page gives: the last level below its parent.
// Its drive must have the room the wizard asks for. Returns 0 or
// kStatusCommandFolderNoRoom.
int32_t StartupTakeCommandFolder(InstallerState* state, const wchar_t* folder) {
    wchar_t root[4] = {folder[0], L':', L'\\', 0};
    uint32_t freeKB = 0, totalKB = 0;
    DWORD systemError = 0;
    lstrcpynW(state->InstallFolder, folder, kPathChars);
    size_t length = std::wcslen(state->InstallFolder);
    while (length > 3 && state->InstallFolder[length - 1] == L'\\') state->InstallFolder[--length] = L'\0';
    const wchar_t* slash = std::wcsrchr(state->InstallFolder, L'\\');
    if (slash == nullptr) {
        lstrcpynW(state->BaseFolder, state->InstallFolder, kPathChars);
        state->NextFolder[0] = L'\0';
    } else {
        lstrcpynW(state->BaseFolder, state->InstallFolder, static_cast<int>(slash - state->InstallFolder) + 1);
        lstrcpynW(state->NextFolder, slash + 1, kPathChars);
    }
    if (state->LogEnabled) {
        LogWriteLine(kLogInfo, kLogPhaseInit, kLogStepCommandLine, "Install Folder from the command line: %s",
                     state->InstallFolder);
    }
    if (DiskReadFreeSpace(root, 0, true, &freeKB, &totalKB, &systemError) != kDiskSpaceOk) return 0;
    if (static_cast<uint64_t>(freeKB) < static_cast<uint64_t>(state->RequiredDiskKB) + kCommandFolderReserveKB) {
        if (state->LogEnabled) {
            LogWriteLine(kLogError, kLogPhaseInit, kLogStepCommandLine, "Install Folder: %u MB free on its drive",
                         freeKB / 1024u);
        }
        return kStatusCommandFolderNoRoom;
    }
    return 0;
}

// Another install or uninstall of the same product runs while this named
// object exists; the object lives as long as the run. Returns the handle,
// null when it cannot be made, and `*running` whether it existed already.
HANDLE StartupClaimProduct(const wchar_t* guid, bool* running) {
    wchar_t name[kPathChars + 32];
    *running = false;
    int n = _snwprintf(name, sizeof(name) / sizeof(name[0]), L"Global\\Vantor.Product.%s", guid);
    if (n < 0 || n >= static_cast<int>(sizeof(name) / sizeof(name[0])) || std::wcschr(guid, L'\\') != nullptr) {
        return nullptr;
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    *running = mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    return mutex;
}

// Initialisation, then the update, the install wizard or the silent install.
// Sets StatusCode.
void StartupRunInstall(InstallerState* state, RunMode mode, const CommandOptions& options, HANDLE* productClaim) {
    // A child runs under its parent's claim, which lasts until the child's end.
    if (options.Given && state->Relaunch != RelaunchState::Child) {
        // Claimed before the initialisation writes anything for the product.
        wchar_t guid[kPathChars];
        bool running = false;
        ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstallGUID", guid, kPathChars);
        *productClaim = StartupClaimProduct(guid, &running);
        if (running) {
            state->StatusCode = kStatusAnotherRunOfProduct;
            return;
        }
    }
    state->StatusCode = StartupInitialise(state);
    if (state->StatusCode != 0) return;

    if (state->PatchFlags != 0) {
        // The update notice, then the update wizard, or the update itself
        // in a silent run; a failed update is the run's status.
        state->StatusCode = kStatusNormalEnd;
        const int32_t updated = PatchStartRun(state);
        if (updated != kStatusNormalEnd) {
            state->StatusCode = updated;
            state->DetailCode = state->TransactionDetail;
            state->LastErrorCode = state->TransactionError;
        }
        return;
    }

    // The pre-install call of the first extension DLL: a non-zero result (99
    // a quiet stop, 135 when the extension stops the install, 141 when the
    // call fails) becomes the status and is reported.
    state->StatusCode = PreInstallExtensionCall(state);
    if (state->StatusCode != 0) return;

    // Any other command text ran the initialisation only.
    if (mode == RunMode::Other) return;

    if (options.Folder[0] != L'\0') {
        state->StatusCode = StartupTakeCommandFolder(state, options.Folder);
        if (state->StatusCode != 0) return;
    }

    state->StatusCode = kStatusNormalEnd;
    if (state->SilentLevel == 0) {
        // The wizard ends with 1; -1 tells that it could not be shown.
        state->StatusCode = static_cast<int32_t>(InstallWizardRun(state));
        return;
    }
    StartupRunSilent(state, options.Passive);
}

// --- the administrator command line ---------------------------------------------

// Writes `text` to the standard output the caller gave, or to the console
// the program was started from. Returns false when there is neither.
bool StartupPrintToConsole(const wchar_t* text) {
    typedef BOOL(WINAPI * AttachConsoleProc)(DWORD);
    char bytes[2 * kCommandHelpChars];
    DWORD written = 0;
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output != nullptr && output != INVALID_HANDLE_VALUE && GetFileType(output) != FILE_TYPE_UNKNOWN &&
        GetFileType(output) != FILE_TYPE_CHAR) {
        const int count = WideCharToMultiByte(CP_ACP, 0, text, -1, bytes, sizeof(bytes), nullptr, nullptr);
        return count > 1 && WriteFile(output, bytes, static_cast<DWORD>(count - 1), &written, nullptr);
    }
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    AttachConsoleProc attach = reinterpret_cast<AttachConsoleProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "AttachConsole")));
    if (attach == nullptr || !attach(ATTACH_PARENT_PROCESS)) return false;
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return false;
    const BOOL done = WriteConsoleW(console, text, static_cast<DWORD>(std::wcslen(text)), &written, nullptr);
    CloseHandle(console);
    return done != FALSE;
}

// The options box (or the console text) for /? and for a bad option.
void StartupShowOptions(const CommandOptions& options, bool bad, bool silent) {
    wchar_t text[kCommandHelpChars + kPathChars + 64];
    text[0] = L'\0';
    if (bad) {
        _snwprintf(text, sizeof(text) / sizeof(text[0]), L"Unknown option or bad value: %s\r\n\r\n%S",
                   options.BadArgument, kCommandOptionsHelp);
    } else {
        _snwprintf(text, sizeof(text) / sizeof(text[0]), L"%S", kCommandOptionsHelp);
    }
    text[sizeof(text) / sizeof(text[0]) - 1] = L'\0';
    if (StartupPrintToConsole(text) || silent) return;
    WindowControlsPrepare();
    MessageBoxW(GetDesktopWindow(), text, bad ? kWarningCaption : kConfirmCaption,
                MB_OK | (bad ? MB_ICONEXCLAMATION : MB_ICONINFORMATION));
}

// The first argument without its quotes, in the ANSI code page, as the
// command text the run-mode keywords are read from.
void StartupTakeFirstArgument(const wchar_t* commandLine, InstallerState* state) {
    wchar_t first[kPathChars];
    size_t used = 0;
    const wchar_t* end = CommandFirstArgumentEnd(commandLine);
    for (const wchar_t* p = commandLine; p < end; ++p) {
        if (*p == L'"' || ((*p == L' ' || *p == L'\t') && used == 0)) continue;
        if (used + 1 < kPathChars) first[used++] = *p;
    }
    first[used] = L'\0';
    StartupConvertCommandLine(first, state);
}

// Whether the package asks for a silent run: then no box waits for anybody,
// not even the one for a bad option.
bool StartupPackageIsSilent(const InstallerState* state) {
    return ConfigReadSwitch(state->ConfigPath, VANTOR_SECTION_INIT, "InstOptSilentMode", kSilentSwitchChars) ||
           ConfigReadSwitch(state->ConfigPath, VANTOR_SECTION_INIT, "InstOptSilentFull", kSilentSwitchChars);
}

// Whether the run may show the wizard, and so needs its icon and pictures
// loaded: not when the options or the package make it silent (a silent run
// shows at most message boxes, a passive one the progress dialog). Asked
// once the configuration file is written.
bool StartupMayShowWizard(const InstallerState* state) {
    if (state->ForcedSilentLevel >= 0) return state->ForcedSilentLevel == 0;
    return !StartupPackageIsSilent(state);
}

PackageDecoration StartupDecoration(const InstallerState* state) {
    return StartupMayShowWizard(state) ? PackageDecoration::Loaded : PackageDecoration::FilesOnly;
}

// --- the uninstaller without its wizard, and what it leaves ------------------------

// Opens the uninstall log: the /log= file, or for a refusal without one
// "Vantor.UnInstall.Log" in the temporary folder.
void StartupOpenUninstallLog(InstallerState* state, const wchar_t* path) {
    wchar_t temp[kPathChars];
    if (state->LogFile != INVALID_HANDLE_VALUE) return;
    if (path[0] != L'\0') {
        lstrcpynW(state->LogFilePath, path, kPathChars);
    } else {
        if (FileGetTempFolder(temp, kPathChars, true) < 0) return;
        int n = _snwprintf(state->LogFilePath, kPathChars, L"%s\\%s", temp, kUninstallLogName);
        if (n < 0 || n >= kPathChars) return;
    }
    state->LogEnabled = true;
    LogMakeFolderOf(state->LogFilePath);
    LogOpen(state, false, true);
}

// Logs the catalogue text `message` as the reason of a refused uninstall.
void StartupLogRefusal(InstallerState* state, const wchar_t* logPath, int message) {
    wchar_t text[kMessageChars];
    StartupOpenUninstallLog(state, logPath);
    MessageLookup(state->MessageCatalogPath, text, message, kMessageChars);
    LogWriteLine(kLogError, kLogPhaseUninstall, kLogStepCommandLine, "UnInstall refused: %s", text);
}

// The uninstall transaction without the wizard, behind the progress dialog
// when `passive`. Every check of the wizard's run applies.
void StartupRunQuietUninstall(InstallerState* state, const CommandOptions& options) {
    const wchar_t* config = state->ConfigPath != nullptr ? state->ConfigPath : L"";
    if (!UninstallerBelongsToInstallation(config, state->ModuleFolder, state->ProductGuid, InitReadProgramSlots())) {
        StartupLogRefusal(state, options.LogPath, kMsgUninstallerMismatch);
        return;
    }
    if (options.LogPath[0] != L'\0') StartupOpenUninstallLog(state, options.LogPath);
    LogWriteLine(kLogInfo, kLogPhaseUninstall, kLogStepCommandLine, "UnInstall ProductGUID: %s", state->ProductGuid);
    state->CancelRequested = false;
    const int32_t result = options.Passive ? StartupRunBehindProgress(state, StartupPassiveUninstall)
                                           : UninstallTransaction(L"");
    if (result == kUninstallRanToEnd && state->UninstallFilesLeft > 0) {
        // The record and the entry stay so that the uninstall can run again.
        StartupOpenUninstallLog(state, options.LogPath);
        LogWriteLine(kLogError, kLogPhaseUninstall, kLogStepCommandLine,
                     "UnInstall: %u installed files could neither be removed nor left to the next start",
                     static_cast<unsigned>(state->UninstallFilesLeft));
    } else if (result == kUninstallRanToEnd) {
        state->InstallSucceeded = true;
        if (state->UninstallFilesAtNextStart > 0) {
            LogWriteLine(kLogInfo, kLogPhaseUninstall, kLogStepCommandLine,
                         "UnInstall: %u files in use are removed when Windows starts next",
                         static_cast<unsigned>(state->UninstallFilesAtNextStart));
        }
        LogWriteLine(kLogInfo, kLogPhaseUninstall, kLogStepCommandLine, "UnInstall: %s",
                     state->RestartPending ? L"done, a restart completes it" : L"done");
    } else if (result == kUninstallRecordRefused) {
        // With a log open from the start, the transaction's own line before
        // this one names the record and why.
        StartupOpenUninstallLog(state, options.LogPath);
        LogWriteLine(kLogError, kLogPhaseUninstall, kLogStepCommandLine,
                     "UnInstall: nothing removed, an installed-file record cannot be used");
    } else {
        StartupLogRefusal(state, options.LogPath, kMsgUninstallExtensionStopped);
    }
}

// Work files are deleted by the names made from the prefix, not through
// WorkFiles: a path there may have been emptied (item absent) or pointed at
// another DLL, while a file of that name may still exist.
void DeleteWorkFile(const InstallerState* state, int which) {
    wchar_t path[kPathChars];
    if (state->WorkPrefix[0] == L'\0') return;
    int n = _snwprintf(path, kPathChars, L"%s.%s", state->WorkPrefix, kWorkFileNames[which]);
    if (n > 0 && n < kPathChars) DeleteFileW(path);  // absent is fine
}

void DeleteCatalogueWorkCopy(const InstallerState* state) {
    wchar_t path[kPathChars];
    PackageCatalogWorkCopyPath(state->WorkPrefix, path);
    if (path[0] != L'\0') DeleteFileW(path);  // absent is fine
}

// WizardFolderCreation of a run whose wizard made the install folder.
constexpr int32_t kWizardMadeInstallFolder = 2;

// Whether the folder `path` exists and holds any file or folder.
bool FolderHoldsSomething(const wchar_t* path) {
    wchar_t pattern[kPathChars];
    WIN32_FIND_DATAW entry;
    bool found = false;
    int n = _snwprintf(pattern, kPathChars, L"%s\\*", path);
    if (path[0] == L'\0' || n < 0 || n >= kPathChars) return false;
    HANDLE find = FindFirstFileW(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        found = std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0;
    } while (!found && FindNextFileW(find, &entry));
    FindClose(find);
    return found;
}

// Removes the empty install folder and the empty folders above it that this
// run made for it, up to the first one it made.
void RemoveMadeInstallFolders(const InstallerState* state) {
    wchar_t path[kPathChars];
    const wchar_t* made =
        state->WizardFolderCreation == kWizardMadeInstallFolder ? state->WizardCreatedFolder : state->SilentCreatedFolder;
    if (made[0] == L'\0' || state->InstallFolder[0] == L'\0') return;
    lstrcpynW(path, state->InstallFolder, kPathChars);
    for (;;) {
        if (!RemoveDirectoryW(path)) return;   // not empty, or not there: nothing above goes
        if (_wcsicmp(path, made) == 0) return;
        wchar_t* slash = std::wcsrchr(path, L'\\');
        if (slash == nullptr) return;
        *slash = L'\0';
    }
}

// The log goes into the install folder when the run left anything there.
// A run that installed nothing leaves no folder holding only its log: the
// log is kept in the temporary folder under the same name
// ("Vantor.Install.01.Log").
void StartupKeepLog(const InstallerState* state, bool installedNothing) {
    wchar_t temp[kPathChars];
    // A log whose place the command line gave stays where it is as well.
    const bool keepSource = state->CommandLogPath[0] != L'\0';
    if (!installedNothing) {
        LogKeepInInstallFolder(state->ConfigPath, state->InstallFolder, state->LogFilePath, keepSource);
        return;
    }
    if (FileGetTempFolder(temp, kPathChars, false) != 0) return;   // the log keeps its work name
    const size_t length = std::wcslen(temp);
    if (length > 3 && temp[length - 1] == L'\\') temp[length - 1] = L'\0';
    LogKeepInInstallFolder(state->ConfigPath != nullptr ? state->ConfigPath : L"", temp, state->LogFilePath, keepSource);
}

// The copy of the installed configuration that the initialisation made for
// the install ("setup.ini.back.ini" in the product data folder) is the
// install's to remove; a run that ends before then removes it here.
void DeleteConfigBackup(const InstallerState* state) {
    static const wchar_t kBackupEnd[] = L".back.ini";
    const size_t length = std::wcslen(state->ConfigBackupPath);
    const size_t endLength = sizeof(kBackupEnd) / sizeof(kBackupEnd[0]) - 1;
    if (state->IsUninstallRun || !state->ConfigBackupMade || length <= endLength) return;
    if (_wcsicmp(state->ConfigBackupPath + length - endLength, kBackupEnd) != 0) return;
    DeleteFileW(state->ConfigBackupPath);  // absent is fine
}

// A product data folder that this run made and that holds neither an
// installed-file record nor an uninstaller serves no installed product: the
// run installed nothing (refused, cancelled or failed) and takes back the
// files it wrote there and the folders it made, each only when empty then.
// An installed product's folder was not made by the run and is never touched.
void RemoveUnusedProductDataFolder(const InstallerState* state) {
    wchar_t path[kPathChars];
    const wchar_t* folder = state->ProductDataFolder;
    if (state->IsUninstallRun || state->ProductDataFolderMade[0] == L'\0' || folder[0] == L'\0') return;
    if (!PathJoin(path, kPathChars, folder, kDataRecordName) || GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return;
    if (!PathJoin(path, kPathChars, folder, kDataUninstallerName) || GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
        return;
    }
    UninstallRemoveProductDataFiles(folder);
    if (!RemoveDirectoryW(folder)) return;   // something else is in it: it stays, and so does what is above
    if (_wcsicmp(state->ProductDataFolderMade, folder) != 0) RemoveDirectoryW(state->ProductDataFolderMade);   // only when empty
}

// Ends every run: closes the log, deletes the work files this process owns,
// releases the hand-over event and restores the error mode.
void StartupFinish(InstallerState* state) {
    // The probe's connection and reads have their own time limits.
    if (state->NetworkProbeThread != nullptr) {
        WaitForSingleObject(state->NetworkProbeThread, INFINITE);
        ReleaseHandle(&state->NetworkProbeThread);
    }
    // A run that installed nothing takes back the folders it made for it.
    const bool installedNothing = !FolderHoldsSomething(state->InstallFolder);
    if (installedNothing) RemoveMadeInstallFolders(state);
    if (state->LogFile != INVALID_HANDLE_VALUE) {
        const bool handedOverStatus = state->StatusCode == kStatusHandedOver;
        LogClose(state, handedOverStatus);
        if (!handedOverStatus) StartupKeepLog(state, installedNothing);
    }

    if (state->ProgressBarRegistered) {
        ProgressBarUnregisterClass(state->Instance);
        state->ProgressBarRegistered = false;
    }
    PackageReleaseItems(state->PackageItems);

    const bool handedOver = state->Relaunch == RelaunchState::HandedOver;
    if (!handedOver) DeleteConfigBackup(state);
    if (!handedOver) RemoveUnusedProductDataFolder(state);
    // Work files go by the names made from the prefix, so an uninstall run,
    // whose catalogue and configuration are the installed copies in the
    // product data folder, loses only its own work copies here.
    if (!handedOver) {
        // A catalogue from the command line or the program's folder is not ours.
        if (state->Layout == LayoutMode::None) DeleteCatalogueWorkCopy(state);
        DeleteWorkFile(state, kWorkPayload);
        DeleteWorkFile(state, kWorkReadMe);
        DeleteWorkFile(state, kWorkLicence);
        DeleteWorkFile(state, kWorkConfig);
    }
    // The pictures hold no file open, but go before their files all the same.
    PackageReleasePictures(&state->SideImage, &state->BannerImage);
    InitReleaseHeaps(state);
    if (!handedOver) {
        static const int kLaterFiles[] = {kWorkBanner,  kWorkSidePicture, kWorkIcon,    kWorkOptDllX, kWorkOptDll4,
                                          kWorkOptDll3, kWorkOptDll2,     kWorkOptDll1, kWorkUpdateText};
        for (int which : kLaterFiles) DeleteWorkFile(state, which);
        if (state->Relaunch == RelaunchState::Child) DeleteCatalogueWorkCopy(state);
        WorkPrefixRelease(state->WorkPrefix, &state->WorkPrefixFile);
    } else {
        ReleaseFileHandle(&state->WorkPrefixFile);  // the child holds the prefix now
    }

    if (state->RelaunchEvent != nullptr) {
        if (state->CommandText[0] == '\0') {
            // Parent side: release the child's wait.
            SetEvent(state->RelaunchEvent);
            Sleep(kParentReleaseWaitMs);
        }
        ReleaseHandle(&state->RelaunchEvent);
    }
    ReleaseLibrary(&state->GradientFillModule);
    state->GradientFillFn = nullptr;
    SetErrorMode(state->SavedErrorMode);
}


// After an uninstall that ran to its end: the install logs and the emptied
// install folder, the product data folder's files, and through the remover
// copy the uninstaller itself with its emptied folders.
void StartupRemoveLeftovers(InstallerState* state, const wchar_t* installLocation, const wchar_t* logSubfolder) {
    wchar_t program[kPathChars];
    UninstallRemoveInstallLeftovers(installLocation, logSubfolder);
    UninstallRemoveProductDataFiles(state->ModuleFolder);
    const DWORD chars = GetModuleFileNameW(nullptr, program, kPathChars);
    if (chars == 0 || chars >= static_cast<DWORD>(kPathChars)) return;
    UninstallStartRemover(program, state->ProductGuid, GetCurrentProcessId());  // failure leaves only the uninstaller
}

// The uninstall run: the wizard, or with /quiet or /passive the transaction
// alone. Sets StatusCode (1) and, after a run that ran to its end, removes
// what the product leaves.
void StartupRunUninstall(InstallerState* state, const CommandOptions& options, HANDLE* productClaim) {
    wchar_t key[2 * kPathChars];
    wchar_t installLocation[kPathChars];
    wchar_t logSubfolder[kLongTextChars];
    const bool windowless = options.Quiet || options.Passive;
    state->IsUninstallRun = true;
    if (windowless) state->ErrorPopups = false;
    state->StatusCode = kStatusNormalEnd;
    if (ExistingPrepareUninstall(state, InitReadProgramSlots().UninstallerMark) != kUninstallPrepared) {
        if (windowless || options.LogPath[0] != L'\0') StartupLogRefusal(state, options.LogPath, kMsgNotAnUninstaller);
        return;
    }
    if (options.Given) {
        bool running = false;
        *productClaim = StartupClaimProduct(state->ProductGuid, &running);
        if (running) {
            state->StatusCode = kStatusAnotherRunOfProduct;
            return;
        }
    }
    // What the leftovers are found by goes with the entry and the
    // configuration copy, so it is read first.
    installLocation[0] = L'\0';
    _snwprintf(key, sizeof(key) / sizeof(key[0]), L"%s\\%s", kUninstallEntriesKey, state->ProductGuid);
    key[sizeof(key) / sizeof(key[0]) - 1] = L'\0';
    if (ReadRegistryValue(HKEY_LOCAL_MACHINE, key, L"InstallLocation", installLocation, sizeof(installLocation),
                          RegistryView::Default) != 1) {
        installLocation[0] = L'\0';
    }
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstOptPathLogFile", logSubfolder, kLongTextChars);

    if (windowless) {
        StartupRunQuietUninstall(state, options);
    } else {
        ExistingLoadUninstallDecoration(state);
        if (UninstallWizardRun(state) == kSmallWizardCancelled) {
            state->UserCancelled = true;  // the run ends with status 1 however the wizard closed
        }
    }
    // While installed files are left the entry stays, and with it the
    // uninstaller and its files.
    if (state->InstallSucceeded && state->UninstallFilesLeft == 0) {
        StartupRemoveLeftovers(state, installLocation, logSubfolder);
    }
}

// The administrator options of the run, also those a child read from its
// parent: a silent run from the first step on, the log place, and the folder
// checked as the wizard's folder page checks it (a bad one makes
// `*optionsResult` kOptionsBad). The parent keeps the text it hands over.
void StartupTakeOptions(InstallerState* state, CommandOptions* options, int32_t* optionsResult) {
    if (options->Quiet || options->Passive) {
        // No box from the first step on, also for a package that cannot be unpacked.
        state->ForcedSilentLevel = 2;
        state->ErrorPopups = false;
    }
    state->RestartSuppressed = options->NoRestart;
    lstrcpynW(state->CommandLogPath, options->LogPath, kPathChars);
    if (*optionsResult == kOptionsFine && options->Folder[0] != L'\0') {
        // The rules of the wizard's folder page: a drive of this computer
        // and no character a path may not hold.
        wchar_t drives[kDriveStringsChars];
        const DWORD driveChars = GetLogicalDriveStringsW(kDriveStringsChars - 1, drives);
        if (driveChars == 0 || driveChars >= kDriveStringsChars - 1) drives[0] = drives[1] = L'\0';
        if (WizardCheckFolderText(options->Folder, drives) != kFolderTextFine) {
            lstrcpynW(options->BadArgument, options->Folder, kPathChars);
            *optionsResult = kOptionsBad;
        }
    }
    // A value with a double quote (no path holds one) cannot be handed
    // over; it is refused as a bad option before anything is installed.
    if (*optionsResult == kOptionsFine &&
        !CommandOptionsFormat(*options, state->HandOverOptions, kCommandOptionsTextChars)) {
        lstrcpynW(options->BadArgument, std::wcschr(options->Folder, L'"') != nullptr ? options->Folder : options->LogPath,
                  kPathChars);
        *optionsResult = kOptionsBad;
    }
}

// A child's options: the text its parent wrote as the work item
// "<prefix>.Options" of the prefix the child has verified as this run's,
// read as the options of a direct start and then deleted. Returns the
// parse result; no item or an empty one is a run without options.
int32_t StartupReadHandedOptions(InstallerState* state, CommandOptions* options) {
    wchar_t path[kPathChars];
    wchar_t text[kCommandOptionsTextChars];
    DWORD systemError = 0;
    DWORD read = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    int32_t result = kOptionsFine;
    if (!BitnessOptionsPath(state->WorkPrefix, path, kPathChars)) return kOptionsFine;
    if (FileOpen(path, &file, GENERIC_READ, 0, OPEN_EXISTING, false, kRetryOnce, &systemError) != 0) {
        return kOptionsFine;
    }
    const int32_t status = FileRead(file, text, sizeof(text) - sizeof(wchar_t), &read, &systemError);
    ReleaseFileHandle(&file);
    DeleteFileW(path);  // best effort: the prefix's clean-up takes it otherwise
    if ((status != 0 && status != kFileReadShort) || read % sizeof(wchar_t) != 0) {
        // A text the parent wrote but this run cannot read installs nothing.
        lstrcpynW(options->BadArgument, path, kPathChars);
        return kOptionsBad;
    }
    text[read / sizeof(wchar_t)] = L'\0';
    if (text[0] == L'\0') return kOptionsFine;
    result = CommandOptionsParse(text, CommandOptionSet::Install, options);
    options->Help = false;  // a parent never hands the options box over
    return result;
}

// The parent's end after the hand-over: waits for the child to end (as
// long as the install takes; a child that dies signals its handle all the
// same), then deletes the child's program, which could not delete itself
// while it ran. Returns the child's exit code, `failedCode` when it cannot
// be learnt.
DWORD StartupAwaitChild(InstallerState* state, DWORD failedCode) {
    DWORD code = state->ChildExitCode;
    if (state->ChildProcess != nullptr) {
        if (WaitForSingleObject(state->ChildProcess, INFINITE) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(state->ChildProcess, &code)) {
            code = failedCode;
        }
        ReleaseHandle(&state->ChildProcess);
    }
    if (state->ChildProgramPath[0] != L'\0') {
        // The system may hold the image a moment after the end: bounded retries.
        for (int attempt = 0; attempt < kChildDeleteTries; ++attempt) {
            if (DeleteFileW(state->ChildProgramPath) || GetLastError() == ERROR_FILE_NOT_FOUND) break;
            Sleep(kChildDeleteWaitMs);
        }
    }
    return code;
}

// The exit code of a run that was given one of the administrator options.
static_assert(kCommandValueChars == kPathChars, "an option's value fits the installer's path buffers");

int32_t StartupOptionsExitCode(const InstallerState* state) {
    if (state->StatusCode == kExitBadOption) return kExitBadOption;
    if (state->StatusCode == kStatusAnotherRunOfProduct) return kExitAnotherInstall;
    // A normal end without the work done (a refused uninstall, an update
    // that did not run) is no success.
    // An uninstall that had to leave installed files behind is none either.
    const bool succeeded =
        state->StatusCode == kStatusNormalEnd && state->InstallSucceeded && state->UninstallFilesLeft == 0;
    return CommandExitCode(succeeded, state->UserCancelled && !succeeded, state->RestartPending);
}

}  // namespace

int RunInstaller(HINSTANCE instance, const wchar_t* commandLine) {
    InstallerState* state = &g_Installer;
    CommandOptions options = {};
    int32_t optionsResult = kOptionsFine;
    HANDLE productClaim = nullptr;
    int32_t catalogueStatus = 0;
    int32_t catalogueDetail = 0;
    DWORD catalogueError = 0;
    InstallerStateInitialize(state);
    state->Instance = instance;
    state->SavedErrorMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    StartupRestrictDllSearch();

    OsIdentify(state);
    state->IsWow64 = BitnessIsWow64();

    DWORD userChars = 256;
    if (!GetUserNameW(state->UserName, &userChars)) state->UserName[0] = L'\0';

    if (commandLine == nullptr) commandLine = L"";
    StartupConvertCommandLine(commandLine, state);
    RunMode mode = RunModeOfCommand(state->CommandText);

    // The administrator options follow the uninstall keyword (quoted or not)
    // or stand alone; every other keyword keeps its command text as it is.
    if (mode == RunMode::Other) {
        StartupTakeFirstArgument(commandLine, state);
        if (RunModeOfCommand(state->CommandText) == RunMode::Uninstall) {
            mode = RunMode::Uninstall;
        } else {
            state->CommandText[0] = '\0';
            mode = RunMode::NormalInstall;
            optionsResult = CommandOptionsParse(commandLine, CommandOptionSet::Install, &options);
        }
    }
    if (mode == RunMode::Uninstall) {
        optionsResult = CommandOptionsParse(CommandFirstArgumentEnd(commandLine), CommandOptionSet::Uninstall, &options);
        StartupTakeFirstArgument(commandLine, state);
    }
    if (options.Given) {
        StartupTakeOptions(state, &options, &optionsResult);
        if (optionsResult == kOptionsFine && options.Help) {
            StartupShowOptions(options, false, options.Quiet);
            SetErrorMode(state->SavedErrorMode);
            return kExitSuccess;
        }
    }

    switch (mode) {
        case RunMode::DllInspect: {
            int32_t result = DllInspectRun(state->CommandText, kDllInspectSettleMs);
            SetErrorMode(state->SavedErrorMode);
            return result;
        }
        case RunMode::CodeSigning: {
            int32_t result = CodeSigningRun(state->CommandText);
            SetErrorMode(state->SavedErrorMode);
            return result;
        }
        case RunMode::RemoverCopy: {
            // Only a stamped uninstaller removes an uninstaller.
            int32_t result = kStatusNormalEnd;
            CommonFolders common;
            DWORD systemError = 0;
            if (InitReadProgramSlots().UninstallerMark != kSlotNotFilled &&
                CommonFoldersGet(kCommonFolderProgramFiles, &common, &systemError) == kFolderOk) {
                result = UninstallRemoverRun(state->CommandText, common.ProgramFiles);
            }
            SetErrorMode(state->SavedErrorMode);
            return result;
        }
        case RunMode::LocaleLayout:
            LocaleLayoutCatalogPath(commandLine, state->MessageCatalogPath, kPathChars);
            state->Layout = LayoutMode::LocaleLayout;
            break;
        case RunMode::TestLayout:
            state->Layout = LayoutMode::TestLayout;
            break;
        case RunMode::Relaunch:
            state->StatusCode = StartupJoinParent(commandLine, state);
            if (state->StatusCode != 0) goto finish;
            optionsResult = StartupReadHandedOptions(state, &options);
            if (options.Given) StartupTakeOptions(state, &options, &optionsResult);
            break;
        default:
            break;
    }

    UninstallRemoveOldRemovers();
    if (state->Relaunch != RelaunchState::Child) StartupCreateWorkPrefix(state);
    StartupNameWorkFiles(state);
    PackageLoadItems(instance, state->PackageItems);
    catalogueStatus = PackageSettleCatalogPath(state->PackageItems[kSlotCatalogue], state->Relaunch, state->Layout,
                                               state->WorkPrefix, instance, state->MessageCatalogPath,
                                               &catalogueDetail, &catalogueError);

    if (optionsResult != kOptionsFine) {
        // A bad option installs nothing; the box waits for nobody in a run
        // that is silent by its options or by its package.
        bool silent = options.Quiet || options.Passive;
        // The run ends here: no wizard needs the pictures.
        const PackageDecorationWanted noWizard = [](const InstallerState*) { return false; };
        if (!silent && mode != RunMode::Uninstall && PackageUnpack(state, noWizard) == 0) {
            silent = StartupPackageIsSilent(state);
        }
        StartupShowOptions(options, true, silent);
        state->StatusCode = kExitBadOption;
        goto finish;
    }

    if (mode == RunMode::Uninstall) {
        // The run works with the installed catalogue and configuration of the
        // product data folder; clean-up deletes work files only.
        StartupRunUninstall(state, options, &productClaim);
        goto finish;
    }

    // The uninstall above reads the installed copy of the catalogue; every
    // other run would show the package's, so a damaged one ends it here.
    if (catalogueStatus != 0) {
        state->StatusCode = catalogueStatus;
        state->DetailCode = catalogueDetail;
        state->LastErrorCode = static_cast<int32_t>(catalogueError);
        goto finish;
    }
    if (state->Relaunch == RelaunchState::None) {
        state->StatusCode = PackageUnpack(state, StartupMayShowWizard);
        if (state->StatusCode != 0) goto finish;
    }
    state->StatusCode = PackageLoadDecoration(state, StartupDecoration(state));
    if (state->StatusCode != 0) goto finish;
    StartupRunInstall(state, mode, options, &productClaim);

finish:
    if (!options.Given || state->StatusCode != kExitBadOption) StartupReportError(state);
    StartupFinish(state);
    if (state->Relaunch == RelaunchState::HandedOver) {
        // The starter waits on this process: the run's exit code is the child's.
        const DWORD childCode = StartupAwaitChild(state, options.Given ? kExitFailed : kStatusSwitchFailed);
        ReleaseHandle(&productClaim);
        return static_cast<int>(childCode);
    }
    ReleaseHandle(&productClaim);
    if (options.Given) return StartupOptionsExitCode(state);
    return state->StatusCode;
}
