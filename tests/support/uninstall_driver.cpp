// Runs the uninstall of an installed product the way the uninstall wizard
// does, without a window: prepares the uninstall mode for the product GUID
// given on the command line and runs the transaction on a worker thread in
// its normal mode. The exit code is the transaction's result (1 ran to its
// end, 2 cancelled), or 100 + the preparation's refusal.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "installer_state.h"
#include "registry.h"
#include "special_folders.h"
#include "uninstall_registration.h"
#include "uninstall_transaction.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 100;
    InstallerState* state = &g_Installer;
    InstallerStateInitialize(state);
    state->Instance = GetModuleHandleW(nullptr);

    // The product's traces: its entry names its product data folder.
    static wchar_t configPath[kPathChars];
    wchar_t keyPath[kPathChars * 2];
    CommonFolders common;
    DWORD systemError = 0;
    if (CommonFoldersGet(kCommonFolderProgramFiles, &common, &systemError) == kFolderOk) {
        std::wcscpy(state->ProgramFilesFolder, common.ProgramFiles);
    }
    if (std::wcslen(argv[1]) >= static_cast<size_t>(kPathChars)) return 101;
    std::wcscpy(state->ProductGuid, argv[1]);
    _snwprintf(keyPath, kPathChars * 2, L"%ls\\%ls", kUninstallEntriesKey, state->ProductGuid);
    keyPath[kPathChars * 2 - 1] = L'\0';
    if (!ReadRegistryValue(HKEY_LOCAL_MACHINE, keyPath, L"UnInstallLocation", state->ModuleFolder,
                           sizeof(state->ModuleFolder), RegistryView::Default) ||
        state->ModuleFolder[0] == L'\0') {
        return 102;
    }
    _snwprintf(configPath, kPathChars, L"%ls\\Setup.ini", state->ModuleFolder);
    configPath[kPathChars - 1] = L'\0';
    state->ConfigPath = configPath;
    _snwprintf(state->MessageCatalogPath, kPathChars, L"%ls\\Locale_Expand.ini.Msg", state->ModuleFolder);
    state->MessageCatalogPath[kPathChars - 1] = L'\0';

    HANDLE worker = CreateThread(nullptr, 0, UninstallTransactionThread, const_cast<wchar_t*>(L""), 0, nullptr);
    if (worker == nullptr) return 103;
    WaitForSingleObject(worker, INFINITE);
    DWORD result = 0;
    GetExitCodeThread(worker, &result);
    CloseHandle(worker);
    return static_cast<int>(result);
}
