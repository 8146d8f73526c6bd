#include "app/entry_point.h"

#include <cstring>
#include <cwchar>

#include "checks/bitness.h"
#include "system/code_signing.h"
#include "base/config_reader.h"
#include "app/dll_inspect.h"
#include "checks/existing_install.h"
#include "base/folder_ops.h"
#include "checks/initialisation.h"
#include "base/install_log.h"
#include "engine/install_transaction.h"
#include "wizard/install_wizard.h"
#include "base/installer_state.h"
#include "base/message_catalog.h"
#include "checks/os_version.h"
#include "package/package_payload.h"
#include "wizard/patch_start.h"
#include "wizard/progress_dialog.h"
#include "base/release.h"
#include "app/run_mode.h"
#include "uninstall/uninstall_transaction.h"
#include "wizard/update_uninstall_wizard.h"
#include "base/message_box.h"
#include "wizard/password_dialog.h"

namespace {

// Named event of the hand-over between a 32-bit parent and its 64-bit child.
const wchar_t kRelaunchEventName[] = L"Global\\599F13F1-E0B8-1cfc-25BA-656F395B95D0";
constexpr int kRelaunchWaitSlices = 500;
constexpr DWORD kRelaunchWaitSliceMs = 10;
constexpr DWORD kParentReleaseWaitMs = 100;
constexpr unsigned kDllInspectSettleMs = 1500;

// Statuses shown to the user as the catalogue message of the same number.
constexpr int32_t kStatusShownFirst = 101;
constexpr int32_t kStatusShownLast = 225;
const wchar_t kErrorNumbersFormat[] = L" - ( %d - %d )";

// The silent run's boxes and texts.
const wchar_t kSilentStartFormat[] = L" <%s> - Start the installation.";
const wchar_t kSilentFailedText[] = L"Installation process has ended in failure.";
const wchar_t kSilentDoneText[] = L"The installer has finished successfully processed.";
constexpr int32_t kStatusSilentFolderFailed = 111;
constexpr DWORD kSilentStartMenuChars = 560;
constexpr DWORD kSilentDesktopChars = 280;
constexpr DWORD kSilentStartUpChars = 8;

const wchar_t* const kWorkFileNames[kWorkFileCount] = {
    L"InsPm.dat", L"Setup.ini", L"ico1.ico", L"gif1.gif", L"gif2.gif", L"Lic1.txt", L"Rme1.txt",
    L"Upd1.txt",  L"Opt1.dll",  L"Opt2.dll", L"Opt3.dll", L"Opt4.dll", L"OptX.dll"};

// DLLs are never taken from the current folder, which may be a download folder.
void StartupRestrictDllSearch() {
    typedef BOOL(WINAPI * SetDllDirectoryProc)(LPCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    SetDllDirectoryProc setDllDirectory = reinterpret_cast<SetDllDirectoryProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetDllDirectoryW")));
    if (setDllDirectory != nullptr) setDllDirectory(L"");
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

// "msimg32.dll" from the system folder, kept loaded for the progress bar.
void StartupFindGradientFill(InstallerState* state) {
    wchar_t path[MAX_PATH];
    UINT chars = GetSystemDirectoryW(path, MAX_PATH - 16);
    if (chars == 0 || chars >= MAX_PATH - 16) return;
    std::wcscat(path, L"\\msimg32.dll");
    state->GradientFillModule = LoadLibraryW(path);
    if (state->GradientFillModule == nullptr) return;
    state->GradientFillFn = GetProcAddress(state->GradientFillModule, "GradientFill");
    state->GradientFillAvailable = state->GradientFillFn != nullptr;
}

// A unique empty file "Vnt*.tmp" in the temporary folder; its path prefixes
// every work file. WorkPrefix stays empty when the system refuses, and every
// later write to a work file then fails with its own status.
void StartupCreateWorkPrefix(InstallerState* state) {
    wchar_t temp[kPathChars];
    wchar_t longTemp[kPathChars];
    DWORD chars = GetTempPathW(kPathChars, temp);
    if (chars == 0 || chars >= kPathChars) return;
    chars = GetLongPathNameW(temp, longTemp, kPathChars);
    const wchar_t* folder = (chars > 0 && chars < kPathChars) ? longTemp : temp;
    wchar_t unique[MAX_PATH];
    if (GetTempFileNameW(folder, L"Vnt", 0, unique) == 0) return;
    if (std::wcslen(unique) >= kPathChars) {
        DeleteFileW(unique);  // too long to prefix anything
        return;
    }
    std::wcscpy(state->WorkPrefix, unique);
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
    std::memcpy(state->RelaunchNumberText, arguments.NumberText, sizeof(arguments.NumberText));
    std::memcpy(state->RelaunchLogPathText, arguments.LogPathText, sizeof(arguments.LogPathText));

    SetEvent(state->RelaunchEvent);
    for (int slice = 0; slice < kRelaunchWaitSlices; ++slice) {
        DWORD wait = WaitForSingleObject(state->RelaunchEvent, kRelaunchWaitSliceMs);
        if (wait != WAIT_TIMEOUT) break;  // signalled again, or the wait failed
    }
    state->Relaunch = RelaunchState::Child;
    return 0;
}

// Statuses 101-225 become a box with the catalogue text of that number and
// the detail and system error codes beside it. No wizard window exists yet,
// so the box belongs to the desktop.
void StartupReportError(const InstallerState* state) {
    wchar_t text[kMessageChars + 48];
    if (state->StatusCode < kStatusShownFirst || state->StatusCode > kStatusShownLast) return;
    MessageLookup(state->MessageCatalogPath, text, state->StatusCode, kMessageChars);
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
    return InitRun(state, inputs);
}

// The install without a wizard, on this thread. Sets StatusCode: 1 when the
// user declined or the install succeeded, 111 when the install folder could
// not be made, otherwise the transaction's result, so that a deployment
// script sees the failure in the exit code.
void StartupRunSilent(InstallerState* state) {
    wchar_t text[kLongTextChars];
    wchar_t value[kSilentStartMenuChars];
    DWORD systemError = 0;
    int32_t result = 0;
    const wchar_t* config = state->ConfigPath;

    if (state->SilentLevel == 1) {
        ConfigReadText(config, VANTOR_SECTION_INIT, L"InstOptSilentMsg", text, kLongTextChars);
        if (text[0] == L'\0') {
            _snwprintf(text, kLongTextChars, kSilentStartFormat, state->ProductName);
            text[kLongTextChars - 1] = L'\0';
        }
        if (MessageBoxW(GetDesktopWindow(), text, kConfirmCaption, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    }

    const DWORD attributes = GetFileAttributesW(state->InstallFolder);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        result = CreateFolderTree(state->InstallFolder, kFolderCreateParents, &systemError);
        if (result < 0 && result != kFolderExists) {
            state->StatusCode = kStatusSilentFolderFailed;
            state->DetailCode = result;
            return;
        }
    }

    // The shortcut choices the wizard's start-menu page would otherwise give.
    state->ShortcutStartMenu = ConfigReadText(config, VANTOR_SECTION_START_MENU, L"InstStartMenu", value,
                                              kSilentStartMenuChars) > 0;
    state->ShortcutDesktop = ConfigReadText(config, VANTOR_SECTION_START_MENU, L"InstStartDeskTop", value,
                                            kSilentDesktopChars) > 0;
    state->ShortcutStartUp = ConfigReadText(config, VANTOR_SECTION_START_MENU, L"InstStartUp", value,
                                            kSilentStartUpChars) > 0;

    result = RunInstallTransaction(nullptr, RemovePreviousShortcuts);
    const wchar_t* finalText = result != 0 ? kSilentFailedText : kSilentDoneText;
    if (state->SilentLevel == 1) MessageBoxW(GetDesktopWindow(), finalText, kConfirmCaption, MB_OK | MB_ICONQUESTION);
    if (result != 0) {
        state->DetailCode = result;
        state->LastErrorCode = result;
        state->StatusCode = result;
    }
}

// Initialisation, then the update, the install wizard or the silent install.
// Sets StatusCode.
void StartupRunInstall(InstallerState* state, RunMode mode) {
    state->StatusCode = StartupInitialise(state);
    if (state->StatusCode != 0) return;

    if (state->PatchFlags != 0) {
        // The update notice, then the update wizard (none in a silent run).
        state->StatusCode = kStatusNormalEnd;
        PatchStartRun(state);
        return;
    }

    // The pre-install call of the first extension DLL joins here; a non-zero
    // result (135 when the extension stops the install, 141 when the call
    // fails) becomes the status and is reported.

    // Any other command text ran the initialisation only.
    if (mode == RunMode::Other) return;

    state->StatusCode = kStatusNormalEnd;
    if (state->SilentLevel == 0) {
        // The wizard ends with 1; -1 tells that it could not be shown.
        state->StatusCode = static_cast<int32_t>(InstallWizardRun(state));
        return;
    }
    StartupRunSilent(state);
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

// Ends every run: closes the log, deletes the work files this process owns,
// releases the hand-over event and restores the error mode.
void StartupFinish(InstallerState* state) {
    if (state->LogFile != INVALID_HANDLE_VALUE) {
        const bool handedOverStatus = state->StatusCode == kStatusHandedOver;
        LogClose(state, handedOverStatus);
        if (!handedOverStatus) LogKeepInInstallFolder(state->ConfigPath, state->InstallFolder, state->LogFilePath);
    }

    if (state->ProgressBarRegistered) {
        ProgressBarUnregisterClass(state->Instance);
        state->ProgressBarRegistered = false;
    }
    PackageReleaseItems(state->PackageItems);

    const bool handedOver = state->Relaunch == RelaunchState::HandedOver;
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
        if (state->WorkPrefix[0] != L'\0') DeleteFileW(state->WorkPrefix);  // absent is fine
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

}  // namespace

int RunInstaller(HINSTANCE instance, const wchar_t* commandLine) {
    InstallerState* state = &g_Installer;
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
    const RunMode mode = RunModeOfCommand(state->CommandText);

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
            break;
        default:
            break;
    }

    StartupFindGradientFill(state);
    if (state->Relaunch != RelaunchState::Child) StartupCreateWorkPrefix(state);
    StartupNameWorkFiles(state);
    PackageLoadItems(instance, state->PackageItems);
    PackageSettleCatalogPath(state->PackageItems[kSlotCatalogue], state->Relaunch, state->Layout,
                             state->WorkPrefix, instance, state->MessageCatalogPath);

    if (mode == RunMode::Uninstall) {
        // The run works with the installed catalogue and configuration of the
        // product data folder; clean-up deletes work files only.
        state->IsUninstallRun = true;
        if (ExistingPrepareUninstall(state, InitReadProgramSlots().UninstallerMark) == kUninstallPrepared) {
            UninstallWizardRun(state);  // the run ends with status 1 however the wizard closed
        }
        state->StatusCode = kStatusNormalEnd;
        goto finish;
    }

    if (state->Relaunch == RelaunchState::None) {
        state->StatusCode = PackageUnpack(state);
        if (state->StatusCode != 0) goto finish;
    }
    state->StatusCode = PackageLoadDecoration(state);
    if (state->StatusCode != 0) goto finish;
    StartupRunInstall(state, mode);

finish:
    StartupReportError(state);
    StartupFinish(state);
    return state->StatusCode;
}
