// Runs the uninstall of an installed product the way the uninstall wizard
// does, without a window: the uninstall-mode preparation for the product GUID
// given on the command line, then the transaction on a worker thread in its
// normal mode. It stands in for the installed vtuninst.exe, so the
// preparation gets that file's uninstaller mark, not this program's. The
// exit code is the transaction's result (1 ran to its end, 2 cancelled), or
// 100 + a reason the run could not start (101 the preparation refused).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "checks/existing_install.h"
#include "base/installer_state.h"
#include "format/parameter_slots.h"
#include "system/registry.h"
#include "system/uninstall_registration.h"
#include "uninstall/uninstall_transaction.h"

namespace {

// Slot F9 +8 of the installed uninstaller, or the shipped value when it cannot
// be read.
uint32_t InstalledUninstallerMark(const std::wstring& guid) {
    wchar_t location[kPathChars] = L"";
    const std::wstring key = std::wstring(kUninstallEntriesKey) + L"\\" + guid;
    if (!ReadRegistryValue(HKEY_LOCAL_MACHINE, key.c_str(), L"UnInstallLocation", location, sizeof(location),
                           RegistryView::Default)) {
        return kSlotNotFilled;
    }
    FILE* file = _wfopen((std::wstring(location) + L"\\vtuninst.exe").c_str(), L"rb");
    if (file == nullptr) return kSlotNotFilled;
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof(block), file)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(file);
    uint32_t mark = kSlotNotFilled;
    const size_t at = ParameterSlotFind(bytes.data(), bytes.size(), kSlotF9);
    if (at == kParameterSlotNotFound || !ParameterSlotRead(bytes.data(), bytes.size(), at, kSlotValue8, &mark)) {
        return kSlotNotFilled;
    }
    return mark;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || std::wcslen(argv[1]) >= 200) return 100;
    InstallerState* state = &g_Installer;
    InstallerStateInitialize(state);
    state->Instance = GetModuleHandleW(nullptr);
    _snprintf(state->CommandText, sizeof(state->CommandText), "-UnInstall/%ls", argv[1]);
    state->CommandText[sizeof(state->CommandText) - 1] = '\0';

    if (ExistingPrepareUninstall(state, InstalledUninstallerMark(argv[1])) != kUninstallPrepared) return 101;

    HANDLE worker = CreateThread(nullptr, 0, UninstallTransactionThread, const_cast<wchar_t*>(L""), 0, nullptr);
    if (worker == nullptr) return 103;
    WaitForSingleObject(worker, INFINITE);
    DWORD result = 0;
    GetExitCodeThread(worker, &result);
    CloseHandle(worker);
    return static_cast<int>(result);
}
