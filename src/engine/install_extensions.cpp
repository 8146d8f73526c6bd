#include "engine/install_extensions.h"

#include <cstdio>
#include <cwchar>

#include "base/config_reader.h"
#include "base/install_log.h"
#include "base/message_box.h"
#include "base/message_catalog.h"
#include "package/package_payload.h"
#include "system/extension_calls.h"

namespace {

constexpr int kLogStepExtension = 5;

struct ExtensionSlot {
    const wchar_t* NameKey;
    const wchar_t* FunctionKey;
    int ResourceId;
    int WorkFile;
};

const ExtensionSlot kSecond = {L"InstallExtDllName02", L"InstallExtDllFunc02", kItemOptionDll2, kWorkOptDll2};
const ExtensionSlot kThird = {L"InstallExtDllName03", L"InstallExtDllFunc03", kItemOptionDll3, kWorkOptDll3};
const ExtensionSlot kFourth = {L"InstallExtDllName04", L"InstallExtDllFunc04", kItemOptionDll4, kWorkOptDll4};

// Whether the package uses the DLL of `slot`.
bool SlotUsed(const InstallerState* state, const ExtensionSlot& slot) {
    return ConfigReadSwitch(state->ConfigPath, VANTOR_SECTION_OPT_CALL, slot.NameKey, kPathChars);
}

// Writes the DLL of `slot` to its work file (a relaunched child finds it
// written by its parent). Returns 0 or the package's extraction result.
int32_t SlotWrite(InstallerState* state, const ExtensionSlot& slot, DWORD* systemError) {
    int32_t detail = 0;
    *systemError = 0;
    if (state->Relaunch == RelaunchState::Child && state->WorkFiles[slot.WorkFile][0] != L'\0') return 0;
    const int32_t result = PackageExtractOptionDll(state->Instance, state->ConfigPath, slot.NameKey, slot.ResourceId,
                                                   state->WorkFiles, slot.WorkFile, &detail, systemError);
    if (result == 0 && state->WorkFiles[slot.WorkFile][0] == L'\0') return kOptionDllNotWritten;
    return result;
}

void LogAnswer(const InstallerState* state, const ExtensionSlot& slot, const wchar_t* function, int32_t answer,
               DWORD systemError) {
    LogWriteLineTo(state->LogFile, answer >= kExtensionFailedFrom ? kLogError : kLogInfo, kLogPhaseInstall,
                   kLogStepExtension, L"Install Transactions Extension %s: %s answered ( %d - %d )", slot.NameKey,
                   function, static_cast<int>(answer), static_cast<int>(systemError));
}

}  // namespace

int32_t InstallExtensionCallSecond(InstallerState* state, HWND progress, DWORD* systemError) {
    wchar_t function[kPathChars];
    wchar_t text[kMessageChars + 64];
    wchar_t tail[64];
    *systemError = 0;
    if (!SlotUsed(state, kSecond)) return 0;
    if (SlotWrite(state, kSecond, systemError) != 0) return kStatusExtension2NotWritten;
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_OPT_CALL, kSecond.FunctionKey, function, kPathChars);
    const int32_t answer = CallExtensionFunction(state->WorkFiles[kWorkOptDll2], function, progress,
                                                 state->InstallFolder, kExtensionSecondCallCode,
                                                 &state->ExtensionSharedValue);
    *systemError = answer >= kExtensionFailedFrom ? GetLastError() : 0;
    LogAnswer(state, kSecond, function, answer, *systemError);
    if (answer < kExtensionFailedFrom) return 0;
    const int32_t detail = answer == kExtensionOwnMessage ? kDetailExtensionOwnMessage
                           : answer == kExtensionQuietStop ? kDetailExtensionQuietStop
                                                           : kDetailExtensionFailed;
    if (answer != kExtensionQuietStop) {
        MessageLookup(state->MessageCatalogPath, text,
                      answer == kExtensionOwnMessage ? kMsgExtensionStopped : kMsgInstallExtensionFailed, kMessageChars);
        _snwprintf(tail, sizeof(tail) / sizeof(tail[0]), L" - ( %d - %d )", static_cast<int>(answer),
                   static_cast<int>(*systemError));
        tail[sizeof(tail) / sizeof(tail[0]) - 1] = L'\0';
        std::wcscat(text, tail);
        MessageBoxError(state, progress, text, kWarningCaption, MB_OK | MB_ICONEXCLAMATION);
    }
    state->CancelRequested = true;
    return detail;
}

void InstallExtensionCallFourth(InstallerState* state, HWND window) {
    wchar_t function[kPathChars];
    DWORD systemError = 0;
    if (!SlotUsed(state, kFourth) || SlotWrite(state, kFourth, &systemError) != 0) return;
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_OPT_CALL, kFourth.FunctionKey, function, kPathChars);
    const int32_t answer = CallExtensionFunction(state->WorkFiles[kWorkOptDll4], function, window,
                                                 state->InstallFolder, kExtensionFourthCallCode,
                                                 &state->ExtensionSharedValue);
    LogAnswer(state, kFourth, function, answer, answer >= kExtensionFailedFrom ? GetLastError() : 0);
}

int32_t InstallCopyHookLoad(InstallerState* state, HMODULE* library, CopyCallback* hook, int32_t* detail,
                            DWORD* systemError) {
    wchar_t function[kPathChars];
    char functionAnsi[kPathChars];
    *library = nullptr;
    *hook = nullptr;
    *detail = 0;
    *systemError = 0;
    if (!SlotUsed(state, kThird)) return 0;
    if (SlotWrite(state, kThird, systemError) != 0) {
        *detail = kDetailExtension3NotWritten;
        return kStatusExtension3Failed;
    }
    *library = ExtensionLibraryLoad(state->WorkFiles[kWorkOptDll3]);
    if (*library == nullptr) {
        *systemError = GetLastError();
        *detail = kDetailExtension3NotLoaded;
        return kStatusExtension3Failed;
    }
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_OPT_CALL, kThird.FunctionKey, function, kPathChars);
    if (function[0] == L'\0' ||
        WideCharToMultiByte(CP_ACP, 0, function, -1, functionAnsi, kPathChars, nullptr, nullptr) == 0) {
        *systemError = ERROR_PROC_NOT_FOUND;
        *detail = kDetailExtension3NoFunction;
        return kStatusExtension3Failed;
    }
    *hook = reinterpret_cast<CopyCallback>(reinterpret_cast<void*>(GetProcAddress(*library, functionAnsi)));
    if (*hook == nullptr) {
        *systemError = GetLastError();
        *detail = kDetailExtension3NoFunction;
        return kStatusExtension3Failed;
    }
    LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepExtension,
                   L"Install Transactions Extension %s: copy hook %s", kThird.NameKey, function);
    return 0;
}
