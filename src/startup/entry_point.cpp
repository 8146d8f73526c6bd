#include "entry_point.h"

#include <cstring>
#include <cwchar>

#include "bitness.h"
#include "dll_inspect.h"
#include "install_log.h"
#include "installer_state.h"
#include "os_version.h"
#include "release.h"
#include "run_mode.h"

namespace {

// Named event of the hand-over between a 32-bit parent and its 64-bit child.
const wchar_t kRelaunchEventName[] = L"Global\\599F13F1-E0B8-1cfc-25BA-656F395B95D0";
constexpr int kRelaunchWaitSlices = 500;
constexpr DWORD kRelaunchWaitSliceMs = 10;
constexpr DWORD kParentReleaseWaitMs = 100;
constexpr unsigned kDllInspectSettleMs = 1500;

// Package resources: type and the configuration item.
const wchar_t kPackageResourceType[] = L"BINTYPE";
constexpr int kResourceConfiguration = 501;

constexpr int32_t kStatusNoConfiguration = 101;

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

bool PackageHasConfiguration(HINSTANCE instance) {
    HRSRC item = FindResourceW(instance, MAKEINTRESOURCEW(kResourceConfiguration), kPackageResourceType);
    return item != nullptr && SizeofResource(instance, item) > 0;
}

void DeleteWorkFile(const InstallerState* state, int which) {
    if (state->WorkFiles[which][0] != L'\0') DeleteFileW(state->WorkFiles[which]);  // absent is fine
}

// Ends every run: closes the log, deletes the work files this process owns,
// releases the hand-over event and restores the error mode.
void StartupFinish(InstallerState* state) {
    if (state->LogFile != INVALID_HANDLE_VALUE) {
        const bool handedOverStatus = state->StatusCode == kStatusHandedOver;
        LogClose(state, handedOverStatus);
        if (!handedOverStatus) LogKeepInInstallFolder(state->ConfigPath, state->InstallFolder, state->LogFilePath);
    }

    const bool handedOver = state->Relaunch == RelaunchState::HandedOver;
    if (!state->IsUninstallRun && !handedOver) {
        DeleteWorkFile(state, kWorkPayload);
        DeleteWorkFile(state, kWorkReadMe);
        DeleteWorkFile(state, kWorkLicence);
        DeleteWorkFile(state, kWorkConfig);
    }
    if (!handedOver) {
        static const int kLaterFiles[] = {kWorkBanner,  kWorkSidePicture, kWorkIcon,    kWorkOptDllX, kWorkOptDll4,
                                          kWorkOptDll3, kWorkOptDll2,     kWorkOptDll1, kWorkUpdateText};
        for (int which : kLaterFiles) DeleteWorkFile(state, which);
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
        case RunMode::CodeSigning:
            // Signing runs the platform's signing tool; until program launching
            // joins, the mode ends as it does for a settings file that is not
            // readable: status 1, nothing signed.
            SetErrorMode(state->SavedErrorMode);
            return kStatusNormalEnd;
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

    if (mode == RunMode::Uninstall) {
        // The uninstall preparation and wizard join here; the run keeps the
        // catalogue and configuration copies at clean-up.
        state->IsUninstallRun = true;
        goto finish;
    }

    if (state->Relaunch == RelaunchState::None && !PackageHasConfiguration(instance)) {
        state->StatusCode = kStatusNoConfiguration;
        goto finish;
    }
    // Unpacking, initialisation and the wizard or silent run join here.

finish:
    StartupFinish(state);
    return state->StatusCode;
}
