#include "engine/install_extensions.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/config_reader.h"
#include "base/install_log.h"
#include "base/message_box.h"
#include "base/message_catalog.h"
#include "engine/file_sets.h"
#include "package/package_payload.h"
#include "system/extension_calls.h"

namespace {

constexpr int kLogStepExtension = 5;

struct ExtensionSlot {
    const wchar_t* NameKey;
    const wchar_t* FunctionKey;
    const wchar_t* SetPathKey;   // the DLL's path in the 32/64-bit file set
    int ResourceId;
    int WorkFile;
};

const ExtensionSlot kSecond = {L"InstallExtDllName02", L"InstallExtDllFunc02", L"InstallExtDllPath02", kItemOptionDll2,
                               kWorkOptDll2};
const ExtensionSlot kThird = {L"InstallExtDllName03", L"InstallExtDllFunc03", L"InstallExtDllPath03", kItemOptionDll3,
                              kWorkOptDll3};
const ExtensionSlot kFourth = {L"InstallExtDllName04", L"InstallExtDllFunc04", L"InstallExtDllPath04", kItemOptionDll4,
                               kWorkOptDll4};

constexpr DWORD kMarkBytes = 3;

// Whether the package uses the DLL of `slot`.
bool SlotUsed(const InstallerState* state, const ExtensionSlot& slot) {
    return ConfigReadSwitch(state->ConfigPath, VANTOR_SECTION_OPT_CALL, slot.NameKey, kPathChars);
}

// Whether the slot's DLL was written by the parent of this relaunched child.
bool SlotInChild(const InstallerState* state, const ExtensionSlot& slot) {
    return state->Relaunch == RelaunchState::Child && state->WorkFiles[slot.WorkFile][0] != L'\0';
}

// The first bytes of the slot's DLL: those of its item, or in a relaunched
// child those of the work file its parent wrote. False when there are fewer.
bool SlotHead(const InstallerState* state, const ExtensionSlot& slot, bool child, uint8_t* head) {
    if (child) {
        DWORD read = 0;
        HANDLE file = CreateFileW(state->WorkFiles[slot.WorkFile], GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        const BOOL done = ReadFile(file, head, kMarkBytes, &read, nullptr);
        CloseHandle(file);
        return done && read == kMarkBytes;
    }
    HRSRC found = FindResourceW(state->Instance, MAKEINTRESOURCEW(slot.ResourceId), kPackageResourceType);
    HGLOBAL loaded = found != nullptr ? LoadResource(state->Instance, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr || SizeofResource(state->Instance, found) < kMarkBytes) return false;
    std::memcpy(head, data, kMarkBytes);
    return true;
}

// The work file of the DLL that the slot's DLL stands for: an item that
// begins "111" is extension DLL 1, "222" (DLLs 3 and 4) DLL 2, "333" (DLL 4)
// DLL 3. -1 when it is a DLL of its own.
int SlotReference(const InstallerState* state, const ExtensionSlot& slot, bool child) {
    static const struct {
        char Mark[kMarkBytes + 1];
        int WorkFile;
    } kReferences[] = {{"111", kWorkOptDll1}, {"222", kWorkOptDll2}, {"333", kWorkOptDll3}};
    uint8_t head[kMarkBytes];
    if (!SlotHead(state, slot, child, head)) return -1;
    for (const auto& reference : kReferences) {
        // Only a DLL that comes earlier in the install can be referred to.
        if (reference.WorkFile >= slot.WorkFile) break;
        if (std::memcmp(head, reference.Mark, kMarkBytes) == 0) return reference.WorkFile;
    }
    return -1;
}

enum class SetTake { NoEntry, Taken, Failed };

// With the other bitness's files in use, the DLL the file set names for the
// slot (SetPathKey) is copied to the slot's own work file; its path stays.
// NoEntry: the set has no such DLL (or the package names none).
SetTake SlotTakeFromSet(InstallerState* state, const ExtensionSlot& slot, DWORD* systemError) {
    wchar_t pathText[kPathChars];
    wchar_t folder[kPathChars];
    wchar_t taken[kPathChars];
    const wchar_t* own = state->WorkFiles[slot.WorkFile];
    if (!state->UseAlternateSet) return SetTake::NoEntry;
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_OPT_CALL, slot.SetPathKey, pathText, kPathChars);
    if (pathText[0] == L'\0' || FileSetFindTarget(state->ConfigPath, pathText) == 0) return SetTake::NoEntry;
    // The work file's own folder and name: the DLL goes where the run's
    // other work files are and is removed with them.
    const wchar_t* slash = std::wcsrchr(own, L'\\');
    if (slash == nullptr || slash == own) {
        *systemError = ERROR_PATH_NOT_FOUND;
        return SetTake::Failed;
    }
    lstrcpynW(folder, own, static_cast<int>(slash - own) + 1);
    taken[0] = L'\0';
    TakeAlternateSetFile(state->ConfigPath, state->ExpandFolder, slash + 1, taken, pathText, folder);
    if (taken[0] == L'\0' || GetFileAttributesW(taken) == INVALID_FILE_ATTRIBUTES) {
        *systemError = ERROR_FILE_NOT_FOUND;
        LogWriteLineTo(state->LogFile, kLogError, kLogPhaseInstall, kLogStepExtension,
                       "Install Transactions Extension %s: not taken from the file set: %s", slot.NameKey, pathText);
        return SetTake::Failed;
    }
    LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepExtension,
                   "Install Transactions Extension %s: taken from the file set: %s", slot.NameKey, pathText);
    return SetTake::Taken;
}

// Makes the DLL of `slot` ready at the path of its work file: another DLL's
// path when it stands for that one, the file set's DLL when the other
// bitness's files are in use and the set carries one, else its item (a
// relaunched child finds that written by its parent). `fromSet` false leaves
// the set's DLL as an earlier call placed it. Returns 0 or a nonzero
// result when no DLL is there.
int32_t SlotPrepare(InstallerState* state, const ExtensionSlot& slot, bool fromSet, DWORD* systemError) {
    int32_t detail = 0;
    *systemError = 0;
    wchar_t* path = state->WorkFiles[slot.WorkFile];
    const bool child = SlotInChild(state, slot);
    const int reference = SlotReference(state, slot, child);
    if (reference >= 0) {
        if (child) DeleteFileW(path);  // absent is fine: the other DLL is the one called
        lstrcpynW(path, state->WorkFiles[reference], kPathChars);
        return path[0] != L'\0' ? 0 : kOptionDllNotWritten;
    }
    if (state->UseAlternateSet) {
        if (!fromSet) {
            // Taken before the copy, while the expanded package still held it.
            wchar_t pathText[kPathChars];
            ConfigReadText(state->ConfigPath, VANTOR_SECTION_OPT_CALL, slot.SetPathKey, pathText, kPathChars);
            if (pathText[0] != L'\0' && FileSetFindTarget(state->ConfigPath, pathText) != 0) {
                return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES ? 0 : kOptionDllNotWritten;
            }
        } else {
            const SetTake take = SlotTakeFromSet(state, slot, systemError);
            if (take == SetTake::Taken) return 0;
            if (take == SetTake::Failed) return kOptionDllNotWritten;
        }
    }
    if (child) return 0;
    const int32_t result = PackageExtractOptionDll(state->Instance, state->ConfigPath, slot.NameKey, slot.ResourceId,
                                                   state->WorkFiles, slot.WorkFile, &detail, systemError);
    if (result == 0 && path[0] == L'\0') return kOptionDllNotWritten;
    return result;
}

void LogAnswer(const InstallerState* state, const ExtensionSlot& slot, const wchar_t* function, int32_t answer,
               DWORD systemError) {
    LogWriteLineTo(state->LogFile, answer >= kExtensionFailedFrom ? kLogError : kLogInfo, kLogPhaseInstall,
                   kLogStepExtension, "Install Transactions Extension %s: %s answered ( %d - %d )", slot.NameKey,
                   function, static_cast<int>(answer), static_cast<int>(systemError));
}

}  // namespace

int32_t InstallExtensionCallSecond(InstallerState* state, HWND progress, DWORD* systemError) {
    wchar_t function[kPathChars];
    wchar_t text[kMessageChars + 64];
    wchar_t tail[64];
    *systemError = 0;
    if (!SlotUsed(state, kSecond)) return 0;
    if (SlotPrepare(state, kSecond, true, systemError) != 0) return kStatusExtension2NotWritten;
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
    if (!SlotUsed(state, kFourth) || SlotPrepare(state, kFourth, false, &systemError) != 0) return;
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
    // The copy moves the package's files out of the expanded package: DLL
    // 4's file of the set is taken now, its call comes after the copy.
    if (SlotUsed(state, kFourth)) {
        DWORD takeError = 0;
        if (SlotReference(state, kFourth, SlotInChild(state, kFourth)) < 0) {
            SlotTakeFromSet(state, kFourth, &takeError);  // failure logged: DLL 4 is then not called
        }
    }
    if (!SlotUsed(state, kThird)) return 0;
    if (SlotPrepare(state, kThird, true, systemError) != 0) {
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
                   "Install Transactions Extension %s: copy hook %s", kThird.NameKey, function);
    return 0;
}
