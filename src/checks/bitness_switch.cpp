#include "checks/bitness_switch.h"

#include <accctrl.h>

#include <cwchar>

#include "base/access_control.h"
#include "base/config_reader.h"
#include "base/file_access.h"
#include "base/install_log.h"
#include "base/release.h"
#include "checks/bitness.h"
#include "package/package_payload.h"
#include "system/program_launch.h"

namespace {

// The extension DLLs the child calls, as the initialisation has not written
// them yet: key, item and work file.
struct ChildDll {
    const wchar_t* Key;
    int Item;
    int WorkFile;
};
const ChildDll kChildDlls[] = {
    {L"InstallExtDllName02", kItemOptionDll2, kWorkOptDll2},
    {L"InstallExtDllName03", kItemOptionDll3, kWorkOptDll3},
    {L"InstallExtDllName04", kItemOptionDll4, kWorkOptDll4},
};

// Writes item 520 to `path`, a name no file may have yet. Returns 0 or
// kSwitchNotWritten.
int32_t WriteSibling(HMODULE module, const wchar_t* path, DWORD* systemError) {
    int32_t result = kSwitchNotWritten;
    HANDLE file = INVALID_HANDLE_VALUE;
    const void* data = nullptr;
    DWORD size = 0;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kItemSibling64), kPackageResourceType);
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    if (loaded != nullptr) data = LockResource(loaded);
    if (data != nullptr) size = SizeofResource(module, found);
    if (data == nullptr || size == 0) {
        *systemError = ERROR_RESOURCE_DATA_NOT_FOUND;
        goto done;
    }
    // Created new: a file that is there already was not written by this run.
    if (FileOpen(path, &file, GENERIC_WRITE, 0, CREATE_NEW, false, kRetryOnce, systemError) != 0) goto done;
    if (FileWrite(file, data, size, nullptr, systemError) != 0) goto done;
    result = 0;
done:
    ReleaseFileHandle(&file);
    if (result != 0 && file == INVALID_HANDLE_VALUE && *systemError != ERROR_FILE_EXISTS) {
        DeleteFileW(path);  // absent is fine
    }
    return result;
}

// Writes the administrator options the child reads back to `path`, a work
// item of this run made fresh: UTF-16 text, empty when no option was given.
// Returns 0 or kSwitchPayloadFailed.
int32_t WriteOptions(const wchar_t* path, const wchar_t* text, DWORD* systemError) {
    HANDLE file = INVALID_HANDLE_VALUE;
    int32_t result = kSwitchPayloadFailed;
    // Created new: a file that is there already was not written by this run.
    if (FileOpen(path, &file, GENERIC_WRITE, 0, CREATE_NEW, false, kRetryOnce, systemError) != 0) return result;
    const DWORD bytes = static_cast<DWORD>(std::wcslen(text) * sizeof(wchar_t));
    if (bytes == 0 || FileWrite(file, text, bytes, nullptr, systemError) == 0) result = 0;
    ReleaseFileHandle(&file);
    if (result != 0) DeleteFileW(path);  // best effort
    return result;
}

// Waits, bounded, until the child signals the event or ends. Returns
// kSwitchDone or a failure code; `*exitCode` receives the child's exit code
// when it ended.
int32_t AwaitChild(HANDLE child, HANDLE event, DWORD* exitCode) {
    for (int poll = 0; poll < kSwitchPolls; ++poll) {
        const DWORD wait = WaitForSingleObject(child, kSwitchPollMs);
        if (wait == WAIT_FAILED) return kSwitchWaitFailed;
        if (wait == WAIT_OBJECT_0) {
            if (!GetExitCodeProcess(child, exitCode)) *exitCode = 0;
            if (*exitCode == 2001) return kSwitchChildPrefixBad;
            if (*exitCode == 2002) return kSwitchChildFieldsShort;
            // A child that signalled before it ended took the run over.
            return WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? kSwitchDone : kSwitchNotStarted;
        }
        const DWORD test = WaitForSingleObject(event, 0);
        if (test == WAIT_FAILED) return kSwitchEventTestFailed;
        if (test == WAIT_OBJECT_0) return kSwitchDone;
    }
    return kSwitchNotStarted;
}

}  // namespace

int32_t BitnessSwitchRun(InstallerState* state, DWORD* childExitCode) {
    int32_t code = kSwitchNotWritten;
    wchar_t program[kPathChars];
    wchar_t sibling[kPathChars];
    wchar_t optionsPath[kPathChars];
    char lineBytes[kRelaunchLineBytes];
    wchar_t line[kRelaunchLineBytes];
    LaunchRequest request;
    DWORD systemError = 0;
    int32_t detail = 0;
    bool written = false;
    bool optionsWritten = false;
    HANDLE child = nullptr;
    *childExitCode = 0;
    sibling[0] = L'\0';
    state->ChildProcess = nullptr;
    state->ChildProgramPath[0] = L'\0';

    const DWORD chars = GetModuleFileNameW(nullptr, program, kPathChars);
    if (chars == 0 || chars >= static_cast<DWORD>(kPathChars) ||
        !BitnessSiblingPath(state->WorkPrefix, program, sibling, kPathChars)) {
        code = kSwitchNotWritten;
        goto done;
    }
    if (WriteSibling(state->Instance, sibling, &systemError) != 0) {
        code = kSwitchNotWritten;
        goto done;
    }
    written = true;

    state->RelaunchEvent = CreateEventW(nullptr, TRUE, FALSE, kRelaunchEventName);
    if (state->RelaunchEvent == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
        // An event that exists belongs to another hand-over; its signal is not this child's.
        systemError = GetLastError();
        ReleaseHandle(&state->RelaunchEvent);
        code = kSwitchEventFailed;
        goto done;
    }
    GrantGroupsAccess(state->RelaunchEvent, SE_KERNEL_OBJECT);  // best effort: the child runs as the same user

    for (const ChildDll& dll : kChildDlls) {
        PackageExtractOptionDll(state->Instance, state->ConfigPath, dll.Key, dll.Item, state->WorkFiles, dll.WorkFile,
                                &detail, &systemError);  // failure ignored: the child reports a missing DLL
    }
    if (PackageExtractPayload(state, &detail, &systemError) != 0) {
        code = kSwitchPayloadFailed;
        goto done;
    }

    // The relaunch line has no room for the administrator options: they go
    // as a work item beside the prefix the child verifies.
    if (!BitnessOptionsPath(state->WorkPrefix, optionsPath, kPathChars) ||
        WriteOptions(optionsPath, state->HandOverOptions, &systemError) != 0) {
        code = kSwitchPayloadFailed;
        goto done;
    }
    optionsWritten = true;

    if (!BitnessFormatRelaunchLine(state->BitnessChoice, state->WorkPrefix, state->RequiredDiskKB,
                                   state->LogFilePath, lineBytes, sizeof(lineBytes)) ||
        MultiByteToWideChar(CP_OEMCP, 0, lineBytes, -1, line, kRelaunchLineBytes) == 0) {
        code = kSwitchNotStarted;
        goto done;
    }
    // The child appends to the log, which is held without write sharing.
    LogClose(state, true);

    ZeroMemory(&request, sizeof(request));
    request.ProgramPath = sibling;
    request.Parameters = line;
    request.CommandForm = kCommandQuotedProgram;
    request.HandleDisposal = kDisposeCloseThread;
    request.WaitTimeout = 0;
    {
        const int32_t launched = LaunchProgram(&request, &systemError);
        if (launched == kLaunchEndedAtOnce) {
            *childExitCode = request.ExitCode;
            code = request.ExitCode == 2001   ? kSwitchChildPrefixBad
                   : request.ExitCode == 2002 ? kSwitchChildFieldsShort
                   : WaitForSingleObject(state->RelaunchEvent, 0) == WAIT_OBJECT_0 ? kSwitchDone
                                                                                   : kSwitchNotStarted;
            goto done;
        }
        if (launched != kLaunchStarted || request.ProcessHandle == nullptr) {
            code = kSwitchNotStarted;
            goto done;
        }
    }
    child = request.ProcessHandle;
    code = AwaitChild(child, state->RelaunchEvent, childExitCode);
    if (code != kSwitchDone && WaitForSingleObject(child, 0) == WAIT_TIMEOUT) {
        // A child that did not take the run over must not go on beside a
        // parent that reports the failure and removes the work files.
        TerminateProcess(child, kStatusSwitchFailed);
        WaitForSingleObject(child, kSwitchEndWaitMs);  // bounded: the system ends it at once
    }

done:
    // The child holds the work prefix now, and deletes it at its end, which
    // may come before this process has ended.
    if (code == kSwitchDone) ReleaseFileHandle(&state->WorkPrefixFile);
    if (state->RelaunchEvent != nullptr) ResetEvent(state->RelaunchEvent);
    if (code == kSwitchDone) {
        // The run's end is the child's: the parent waits for it, takes its
        // exit code (kept here when it has ended already) and deletes its program.
        state->ChildProcess = child;
        child = nullptr;
        state->ChildExitCode = *childExitCode;
        lstrcpynW(state->ChildProgramPath, sibling, kPathChars);
    }
    ReleaseHandle(&child);
    if (code != kSwitchDone && written) DeleteFileW(sibling);  // best effort
    if (code != kSwitchDone && optionsWritten) DeleteFileW(optionsPath);  // best effort: the child did not read it
    state->LastErrorCode = static_cast<int32_t>(systemError);
    return code;
}
