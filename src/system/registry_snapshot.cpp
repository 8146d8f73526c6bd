/*
 * Saves registry key trees to files and loads them back by running the system's registry tools,
 * makes GUID texts and compares files byte by byte. Export and import check their arguments, build
 * one parameter line for each of the two tools and pass both to RunTools, which runs the second
 * tool only when the first could not be started. RunTool folds the launch result, the wait and the
 * exit code into one kSnapshot code and puts the detail into `systemError`. The tool paths in
 * RegistryTools must be filled in before either call.
 */
#include "system/registry_snapshot.h"

#include <objbase.h>

#include <cstring>
#include <cwchar>

#include "base/file_access.h"
#include "system/program_launch.h"
#include "system/registry.h"
#include "base/release.h"

namespace {

// One minute; it also stands in when a caller leaves WaitMs at 0.
constexpr DWORD kToolWaitMs = 60000;
constexpr DWORD kCompareBlockBytes = 8192;

// The null for an unknown code is the check of the root code: export and import both refuse on it.
const wchar_t* RootName(int32_t rootCode) {
    switch (rootCode) {
        case kRootLocalMachine: return L"HKEY_LOCAL_MACHINE";
        case kRootCurrentUser: return L"HKEY_CURRENT_USER";
        case kRootClassesRoot: return L"HKEY_CLASSES_ROOT";
        case kRootUsers: return L"HKEY_USERS";
        default: return nullptr;
    }
}

// An unknown code falls to HKEY_USERS here, so RootName must have accepted the code first, as
// ImportRegistryKey sees to.
HKEY RootKey(int32_t rootCode) {
    switch (rootCode) {
        case kRootLocalMachine: return HKEY_LOCAL_MACHINE;
        case kRootCurrentUser: return HKEY_CURRENT_USER;
        case kRootClassesRoot: return HKEY_CLASSES_ROOT;
        default: return HKEY_USERS;
    }
}

// A key path or file name given to a tool is one quoted argument: a quote
// inside it would end the argument early and add others.
bool ArgumentUsable(const wchar_t* text) {
    if (text == nullptr || text[0] == L'\0') return false;
    for (const wchar_t* at = text; *at != L'\0'; ++at) {
        if (*at == L'"' || *at < 0x20) return false;
    }
    return true;
}

// Runs `tool` with `parameters` without a window and waits for its end, at
// most tools->WaitMs. kSnapshotDone when it ended with code 0.
int32_t RunTool(const RegistryTools* tools, const wchar_t* tool, const wchar_t* parameters, DWORD* systemError) {
    LaunchRequest request;
    // Zeroed so that the fields not set below hold 0 or null.
    std::memset(&request, 0, sizeof(request));
    request.ProgramPath = tool;
    request.Parameters = parameters;
    request.CommandForm = kCommandQuotedProgram;
    request.WindowMode = kWindowNone;
    request.Priority = kPriorityNormal;
    request.WaitForEnd = kLaunchWait;
    request.WaitTimeout = tools->WaitMs != 0 ? tools->WaitMs : kToolWaitMs;
    // Both handles stay with this function: the process handle is needed to end a tool that hangs.
    request.HandleDisposal = kDisposeKeepBoth;
    const int32_t launched = LaunchProgram(&request, systemError);
    // Any other launch result counts as a tool that is not there, which is what makes RunTools try
    // the second one.
    if (launched != kLaunchStarted && launched != kLaunchEndedAtOnce) return kSnapshotToolMissing;
    int32_t result = kSnapshotDone;
    // The launch call has already waited, so a code that still says "active" means the time ran
    // out.
    if (launched == kLaunchStarted && request.ExitCode == kLaunchStillActive) {
        // A tool that waits for an answer nobody gives is ended, not waited on forever.
        TerminateProcess(request.ProcessHandle, ERROR_TIMEOUT);   // best effort
        *systemError = ERROR_TIMEOUT;
        result = kSnapshotToolStuck;
    } else if (request.ExitCode != 0) {
        *systemError = request.ExitCode;
        result = kSnapshotToolFailed;
    }
    // The handles are given back only now, after TerminateProcess may have used one of them.
    if (launched == kLaunchStarted) {
        ReleaseHandle(&request.ProcessHandle);
        ReleaseHandle(&request.ThreadHandle);
    }
    return result;
}

// The first tool, and the second only when the first cannot be started.
int32_t RunTools(const RegistryTools* tools, const wchar_t* regParameters, const wchar_t* regeditParameters,
                 DWORD* systemError) {
    int32_t result = RunTool(tools, tools->RegPath, regParameters, systemError);
    // A tool that ran and failed, or had to be ended, is not followed by the second one; its
    // result stands.
    if (result == kSnapshotToolMissing) result = RunTool(tools, tools->RegeditPath, regeditParameters, systemError);
    return result;
}

}  // namespace

bool RegistryToolsOfSystem(RegistryTools* tools) {
    wchar_t folder[MAX_PATH];
    std::memset(tools, 0, sizeof(*tools));
    tools->WaitMs = kToolWaitMs;
    UINT chars = GetSystemDirectoryW(folder, MAX_PATH);
    if (chars == 0 || chars >= MAX_PATH) return false;
    int n = _snwprintf(tools->RegPath, MAX_PATH, L"%ls\\reg.exe", folder);
    // A result equal to MAX_PATH would be a path without its terminator, so it fails as well. On
    // false the structure may be filled in part and must not be used.
    if (n <= 0 || n >= MAX_PATH) return false;
    chars = GetWindowsDirectoryW(folder, MAX_PATH);
    if (chars == 0 || chars >= MAX_PATH) return false;
    n = _snwprintf(tools->RegeditPath, MAX_PATH, L"%ls\\regedit.exe", folder);
    return n > 0 && n < MAX_PATH;
}

int32_t ExportRegistryKey(const RegistryTools* tools, int32_t rootCode, const wchar_t* keyPath, const wchar_t* file,
                          DWORD* systemError) {
    wchar_t fullKey[kLaunchParametersLimit / 2];
    wchar_t regParameters[kLaunchParametersLimit];
    wchar_t regeditParameters[kLaunchParametersLimit];
    *systemError = 0;
    const wchar_t* root = RootName(rootCode);
    if (root == nullptr || !ArgumentUsable(keyPath) || !ArgumentUsable(file)) return kSnapshotArgumentBad;
    // Root code 1 and the key "Software\Abc" give "HKEY_LOCAL_MACHINE\Software\Abc".
    int n = _snwprintf(fullKey, sizeof(fullKey) / sizeof(fullKey[0]), L"%ls\\%ls", root, keyPath);
    if (n <= 0 || n >= static_cast<int>(sizeof(fullKey) / sizeof(fullKey[0]))) return kSnapshotArgumentBad;
    n = _snwprintf(regParameters, kLaunchParametersLimit, L"EXPORT \"%ls\" \"%ls\"", fullKey, file);
    if (n <= 0 || n >= kLaunchParametersLimit) return kSnapshotArgumentBad;
    // The two tools take the arguments in opposite order: reg.exe the key first, regedit.exe the
    // file first.
    n = _snwprintf(regeditParameters, kLaunchParametersLimit, L"/S /E \"%ls\" \"%ls\"", file, fullKey);
    if (n <= 0 || n >= kLaunchParametersLimit) return kSnapshotArgumentBad;

    // The tool asks before it writes over a file; nobody would answer.
    if (!DeleteFileW(file) && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
        *systemError = GetLastError();
        // A file that cannot be removed ends the export before a tool is started.
        return kSnapshotToolFailed;
    }
    int32_t result = RunTools(tools, regParameters, regeditParameters, systemError);
    // An exit code of 0 is not enough; the export counts as done only when the file is there.
    if (result == kSnapshotDone && GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES) {
        *systemError = GetLastError();
        result = kSnapshotToolFailed;
    }
    // A failed export leaves no partial file that could later be taken for a snapshot.
    if (result != kSnapshotDone) DeleteFileW(file);   // absent is fine
    return result;
}

int32_t ImportRegistryKey(const RegistryTools* tools, int32_t rootCode, const wchar_t* keyPath, const wchar_t* file,
                          DWORD* systemError) {
    wchar_t regParameters[kLaunchParametersLimit];
    wchar_t regeditParameters[kLaunchParametersLimit];
    *systemError = 0;
    // The tools are given only the file, and the key names inside it decide where the values go.
    // `rootCode` and `keyPath` serve to empty the key, so they must name the key that was
    // exported.
    if (RootName(rootCode) == nullptr || !ArgumentUsable(keyPath) || !ArgumentUsable(file) ||
        GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES) {
        return kSnapshotArgumentBad;
    }
    int n = _snwprintf(regParameters, kLaunchParametersLimit, L"IMPORT \"%ls\"", file);
    if (n <= 0 || n >= kLaunchParametersLimit) return kSnapshotArgumentBad;
    // Both parameter lines are ready before the key is touched, so a file path that is too long
    // fails with the registry unchanged.
    n = _snwprintf(regeditParameters, kLaunchParametersLimit, L"/S /I \"%ls\"", file);
    if (n <= 0 || n >= kLaunchParametersLimit) return kSnapshotArgumentBad;

    // The import adds to what is there: the key is emptied first, so that
    // values and subkeys added since the snapshot do not survive it.
    const HKEY root = RootKey(rootCode);
    // Without `wholeTree` the deletion works in the program's own view, the same one in which the
    // key is made again below.
    const LONG deleted = DeleteRegistryKey(root, keyPath, false);
    // A key that does not exist is as good as an emptied one.
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
        *systemError = static_cast<DWORD>(deleted);
        return kSnapshotKeyNotPrepared;
    }
    // Null for the name makes the key without a value. From here on the earlier content exists
    // only in the snapshot file.
    WriteRegistryString(root, keyPath, nullptr, nullptr, 0, RegistryView::Default);
    return RunTools(tools, regParameters, regeditParameters, systemError);
}

int32_t NewGuidText(bool braces, wchar_t* text, int chars) {
    GUID guid;
    // The text has 32 digits, 4 hyphens and 2 braces, 38 characters, so 39 are needed with the
    // terminator, even when the braces are taken off afterwards.
    if (chars < 39 || FAILED(CoCreateGuid(&guid))) {
        if (chars > 0) text[0] = L'\0';
        return kGuidNotMade;
    }
    // Written with its braces; the form without them is the text between.
    _snwprintf(text, static_cast<size_t>(chars), L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
               static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
               guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    text[38] = L'\0';
    if (!braces) {
        // Moves the 36 characters between the braces one place to the left; source and target
        // overlap, which wmemmove allows.
        std::wmemmove(text, text + 1, 36);
        text[36] = L'\0';
    }
    return 0;
}

bool SnapshotFilesEqual(const wchar_t* first, const wchar_t* second) {
    HANDLE a = CreateFileW(first, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE b = CreateFileW(second, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    uint8_t blockA[kCompareBlockBytes];
    uint8_t blockB[kCompareBlockBytes];
    // A file that cannot be opened makes the two unequal, even when neither can.
    bool equal = a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE;
    while (equal) {
        DWORD readA = 0;
        DWORD readB = 0;
        // Both reads ask for the same size, so different counts mean different lengths. Two files
        // of 10000 bytes are compared as 8192, then 1808, then 0.
        if (!ReadFile(a, blockA, kCompareBlockBytes, &readA, nullptr) ||
            !ReadFile(b, blockB, kCompareBlockBytes, &readB, nullptr) || readA != readB) {
            equal = false;
            break;
        }
        // Both files end at the same place with no difference found; two empty files get here at
        // once and are equal.
        if (readA == 0) break;
        equal = std::memcmp(blockA, blockB, readA) == 0;
    }
    ReleaseFileHandle(&a);
    ReleaseFileHandle(&b);
    return equal;
}
