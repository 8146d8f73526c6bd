/*
 * Expands a cabinet archive into a folder in one of two ways: by starting an external program with
 * a command line, or by writing a carried DLL to disk, loading it and calling one of its exports.
 * The three library entry points share one routine, which switches the current folder, builds the
 * command, loads the DLL, makes the call and then undoes all of that. The loaded module, its
 * export and its file path live in InstallerState, so load and unload must work on the same state
 * object. Negative results are failures; kArchiveEmptyDeleted is a positive result that the tool
 * route can also return.
 */
#include "package/archive_expand.h"

#include <cstring>
#include <cwchar>

#include "package/container.h"
#include "base/file_access.h"
#include "base/folder_ops.h"
#include "system/program_launch.h"
#include "base/release.h"

namespace {

// The leading backslash is part of the name because it is joined to the system folder without a
// separator.
constexpr wchar_t kSystemToolName[] = L"\\extrac32.exe";
// The destination comes first and the archive second; the quotes keep paths with spaces together
// as one argument.
constexpr wchar_t kSystemToolArguments[] = L"/E /Y /L \"%ls\" \"%ls\"";
constexpr wchar_t kLibraryFileName[] = L"CompactG.dll";
constexpr wchar_t kContainerSuffix[] = L".eee";
constexpr char kLibraryExport[] = "Cab";
constexpr char kLibraryMemoryExport[] = "CabMemory";
constexpr char kLibraryMemoryNewExport[] = "CabMemoryNew";
// What the command names as the archive when the library reads it from memory.
constexpr wchar_t kMemoryArchiveName[] = L"payload.cab";
// The base folder must already end with a backslash, while the destination gets its backslash
// here.
constexpr wchar_t kLibraryCommand[] = L"-x -o -i \"%ls\" \"-h%ls\" \"%ls\\\" *.*";
// The library takes its command in the ANSI code page, at most this many bytes.
constexpr int kLibraryCommandBytes = 768;
// The remembered current folder.
constexpr DWORD kCurrentFolderChars = 256;

// The "Cab" export: owner window, command text, output buffer and its size.
typedef int(WINAPI* CabFunction)(HWND owner, const char* command, char* output, DWORD outputSize);
// The "CabMemory" export: the archive's bytes and size, command text.
typedef int(WINAPI* CabMemoryFunction)(const void* data, DWORD size, const char* command);
// The "CabMemoryNew" export: as "CabMemory", every file created new with `security`.
typedef int(WINAPI* CabMemoryNewFunction)(const void* data, DWORD size, const char* command,
                                          SECURITY_ATTRIBUTES* security);

// `first`, `separator` and `second` into `out` of kPathChars; false when it
// does not fit.
bool PathJoin(wchar_t* out, const wchar_t* first, const wchar_t* separator, const wchar_t* second) {
    // _snwprintf gives a negative value when the text is cut and writes no terminator when it
    // fills the buffer exactly. Hence the terminator set by hand, and a length equal to kPathChars
    // counts as not fitting.
    int written = _snwprintf(out, kPathChars, L"%ls%ls%ls", first, separator, second);
    out[kPathChars - 1] = L'\0';
    return written >= 0 && written < kPathChars;
}

// The base folder of the library, ending with a backslash: the caller's
// folder, or the temporary folder when none is given.
bool LibraryBaseFolder(const wchar_t* baseFolder, wchar_t* out) {
    if (baseFolder != nullptr && baseFolder[0] != L'\0') return PathJoin(out, baseFolder, L"", L"\\");
    return FileGetTempFolder(out, kPathChars, false) == kFileOk;
}

// The running program's folder: its path cut at the last separator that has
// a character after it, or after the drive colon when there is none. A
// folder at the root of a drive keeps its backslash ("C:" alone would mean
// the drive's current folder).
bool ProgramFolder(wchar_t* out) {
    DWORD length = GetModuleFileNameW(nullptr, out, kPathChars);
    // A path that is too long is cut and reported with the full buffer size, so that length is
    // refused as well.
    if (length == 0 || length >= static_cast<DWORD>(kPathChars)) return false;
    int cut = -1;
    for (int i = 0; out[i] != L'\0'; ++i) {
        // The last match wins: "C:\Apps\setup.exe" ends with cut at 7 and becomes "C:\Apps".
        if ((out[i] == L'\\' || out[i] == L'/') && out[i + 1] != L'\0') cut = i;
    }
    if (cut < 0) {
        // Without a separator only a drive-relative path such as "C:setup.exe" is usable; it
        // becomes "C:".
        if (out[1] != L':') return false;
        out[2] = L'\0';
    } else if (cut == 2 && out[1] == L':') {
        // "C:\setup.exe" has its cut at 2, so ending the text at 3 leaves "C:\".
        out[3] = L'\0';
    } else {
        out[cut] = L'\0';
    }
    return true;
}

// Turns "exists already" into plain success and clears its system error, so that callers need only
// test for a negative result.
int32_t CreateFolderIfMissing(const wchar_t* folder, DWORD* systemError) {
    int32_t result = CreateFolderTree(folder, kFolderCreateParents, systemError);
    if (result == kFolderExists) {
        *systemError = 0;
        return kFolderDone;
    }
    return result;
}

}  // namespace

// Since the tool's exit code says nothing here, what can be tested is tested before the start: the
// tool exists, the archive opens and is not empty, the destination can be made. The tool comes
// first so that a call with an empty destination can serve as a mere probe for it.
int32_t ArchiveExpandWithTool(const wchar_t* toolPath, const wchar_t* destination, const wchar_t* archive,
                              DWORD* systemError) {
    int32_t result = kArchiveOk;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD size = 0;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    wchar_t arguments[kLaunchParametersLimit];
    LaunchRequest request;
    int written = 0;
    *systemError = 0;

    // The length is judged only after the other tests, so a missing tool or an empty archive is
    // reported ahead of a command that does not fit.
    written = _snwprintf(arguments, kLaunchParametersLimit, kSystemToolArguments, destination, archive);
    arguments[kLaunchParametersLimit - 1] = L'\0';
    attributes = GetFileAttributesW(toolPath);
    // A folder of that name is no tool either. No system call has failed in that case, so an error
    // code is supplied for it.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *systemError = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_FILE_NOT_FOUND;
        result = kArchiveToolMissing;
        goto done;
    }
    // The probe ends here with result still kArchiveOk.
    if (destination == nullptr || destination[0] == L'\0') goto done;

    result = FileOpen(archive, &file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, false,
                      kRetryStandard, systemError);
    if (result < 0) goto done;
    result = FileGetSize(file, &size, systemError);
    if (result < 0) goto done;
    // The handle was opened without delete sharing, so the deletion below would fail while it is
    // open.
    ReleaseFileHandle(&file);
    if (size == 0) {
        DeleteFileW(archive);  // best effort
        result = kArchiveEmptyDeleted;
        goto done;
    }

    result = CreateFolderIfMissing(destination, systemError);
    if (result < 0) goto done;
    if (written < 0 || written >= kLaunchParametersLimit) {
        result = kFilePathBad;
        goto done;
    }

    // Fields not set below must read as zero or null.
    std::memset(&request, 0, sizeof(request));
    // The request holds pointers to the caller's path and to the local arguments buffer; both have
    // to stay valid until LaunchProgram returns.
    request.ProgramPath = toolPath;
    request.Parameters = arguments;
    request.CommandForm = kCommandQuotedProgram;
    request.WindowMode = kWindowProgram;
    request.ShowFlags = kShowHidden;
    request.WaitForEnd = kLaunchWait;
    request.WaitTimeout = kLaunchWaitNoLimit;
    request.HandleDisposal = kDisposeCloseBoth;
    result = LaunchProgram(&request, systemError);
    if (result == kLaunchEndedAtOnce) result = kArchiveOk;

done:
    ReleaseFileHandle(&file);
    return result;
}

// Builds the tool's full path, for example "C:\Windows\System32" plus "\extrac32.exe", so that no
// search path decides which program runs.
int32_t ArchiveExpandWithSystemTool(const wchar_t* destination, const wchar_t* archive, DWORD* systemError) {
    wchar_t systemFolder[kPathChars];
    wchar_t toolPath[kPathChars];
    UINT length = GetSystemDirectoryW(systemFolder, kPathChars);
    *systemError = 0;
    // When the buffer is too small the call returns the size it needs, which is why a length at or
    // above the buffer size is refused.
    if (length == 0 || length >= static_cast<UINT>(kPathChars) ||
        !PathJoin(toolPath, systemFolder, L"", kSystemToolName)) {
        *systemError = length == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW;
        return kArchiveToolMissing;
    }
    return ArchiveExpandWithTool(toolPath, destination, archive, systemError);
}

// The resource goes to disk as a container file, is expanded beside it into the DLL, and the DLL
// is then loaded by its full path. The state keeps the module, the export and the path for
// ArchiveLibraryUnload, which deletes the file.
int32_t ArchiveLibraryLoad(InstallerState* state, const wchar_t* baseFolder, DWORD* systemError) {
    int32_t result = kArchiveOk;
    wchar_t dllPath[kPathChars];
    wchar_t containerPath[kPathChars];
    HRSRC found = nullptr;
    HGLOBAL loaded = nullptr;
    const void* data = nullptr;
    DWORD size = 0;
    bool made = false;
    *systemError = 0;

    // A library already loaded is used whatever baseFolder says; its remembered path stays the one
    // to delete.
    if (state->ArchiveLibraryModule != nullptr) return kArchiveOk;

    // Without a caller's folder the DLL takes a name of this run's own: a
    // fixed name in the shared temporary folder could be planted by others.
    if (baseFolder != nullptr && baseFolder[0] != L'\0') {
        made = PathJoin(dllPath, baseFolder, L"\\", kLibraryFileName);
    } else if (state->WorkPrefix[0] != L'\0') {
        made = PathJoin(dllPath, state->WorkPrefix, L".", kLibraryFileName);
    }
    if (!made || !PathJoin(containerPath, dllPath, L"", kContainerSuffix)) {
        result = kFilePathBad;
        goto done;
    }

    // Resource memory belongs to the module, so nothing found here is freed later.
    found = FindResourceW(state->Instance, MAKEINTRESOURCEW(kArchiveLibraryResource), RT_RCDATA);
    if (found != nullptr) loaded = LoadResource(state->Instance, found);
    if (loaded != nullptr) data = LockResource(loaded);
    if (data != nullptr) size = SizeofResource(state->Instance, found);
    if (data == nullptr || size == 0) {
        *systemError = GetLastError();
        result = kArchiveLibraryNotLoaded;
        goto done;
    }

    // ContainerExpand works from file to file, so the bytes have to be written out before they can
    // be expanded.
    result = FileWriteRecord(containerPath, size, kRecordReplaceFile, data, systemError);
    if (result < 0) {
        DeleteFileW(containerPath);  // best effort
        goto done;
    }
    // A failed expansion leaves no partial DLL: the load below then fails.
    if (ContainerExpand(containerPath, dllPath, false) != kExpandOk) DeleteFileW(dllPath);
    // The container has served its purpose whether or not the expansion worked.
    DeleteFileW(containerPath);  // best effort

    state->ArchiveLibraryModule = LoadLibraryW(dllPath);
    if (state->ArchiveLibraryModule == nullptr) {
        *systemError = GetLastError();
        DeleteFileW(dllPath);  // best effort
        result = kArchiveLibraryNotLoaded;
        goto done;
    }
    state->ArchiveLibraryCabFn = GetProcAddress(state->ArchiveLibraryModule, kLibraryExport);
    if (state->ArchiveLibraryCabFn == nullptr) {
        *systemError = GetLastError();
        // Windows refuses to delete a DLL file while it is mapped, so the module goes first.
        ReleaseLibrary(&state->ArchiveLibraryModule);
        DeleteFileW(dllPath);  // best effort
        result = kArchiveLibraryNoExport;
        goto done;
    }
    // The path is recorded only after full success. The failures above delete their own files, so
    // the unload has nothing of theirs to look for.
    lstrcpynW(state->ArchiveLibraryPath, dllPath, kPathChars);

done:
    return result;
}

int32_t ArchiveLibraryUnload(InstallerState* state, DWORD* systemError) {
    int32_t result = kArchiveOk;
    *systemError = 0;
    // The module must be freed before its file is deleted below.
    if (state->ArchiveLibraryModule != nullptr && !FreeLibrary(state->ArchiveLibraryModule)) {
        *systemError = GetLastError();
        result = kArchiveLibraryNotUnloaded;
    }
    // Cleared even when freeing failed, so that a later load starts afresh instead of taking a
    // stale handle for a loaded library.
    state->ArchiveLibraryModule = nullptr;
    state->ArchiveLibraryCabFn = nullptr;
    if (state->ArchiveLibraryPath[0] != L'\0') DeleteFileW(state->ArchiveLibraryPath);  // best effort
    state->ArchiveLibraryPath[0] = L'\0';
    return result;
}

namespace {

// ArchiveExpandWithLibrary, the archive read from `data` (`size` bytes)
// instead of the file `archive` when `data` is given; with `createNew` every
// file is created new and given `newSecurity` (memory archives only).
int32_t ExpandWithLibrary(InstallerState* state, const wchar_t* archive, const void* data, DWORD size,
                          const wchar_t* destination, const wchar_t* baseFolder, bool createNew,
                          SECURITY_ATTRIBUTES* newSecurity, DWORD* error) {
    int32_t result = kArchiveOk;
    wchar_t savedFolder[kCurrentFolderChars];
    wchar_t programFolder[kPathChars];
    wchar_t archivePath[kPathChars];
    wchar_t libraryBase[kPathChars];
    wchar_t command[kLibraryCommandBytes];
    char ansiCommand[kLibraryCommandBytes];
    DWORD savedLength = 0;
    DWORD unloadError = 0;
    int written = 0;
    int cabResult = 0;
    bool haveDestination = destination != nullptr && destination[0] != L'\0';
    *error = 0;

    savedLength = GetCurrentDirectoryW(kCurrentFolderChars, savedFolder);
    // An empty saved folder tells the end of the routine that there is nothing to restore.
    if (savedLength == 0 || savedLength >= kCurrentFolderChars) savedFolder[0] = L'\0';

    if (!ProgramFolder(programFolder) || !LibraryBaseFolder(baseFolder, libraryBase)) {
        result = kFilePathBad;
        goto done;
    }
    // The program's folder becomes current first, so a relative destination is created and entered
    // from there.
    SetCurrentDirectoryW(programFolder);  // best effort
    if (haveDestination) {
        result = CreateFolderIfMissing(destination, error);
        if (result < 0) goto done;
        SetCurrentDirectoryW(destination);  // best effort
    }

    // This test must come first: a memory archive arrives with a null `archive`, which the next
    // branch would read.
    if (data != nullptr) {
        lstrcpynW(archivePath, kMemoryArchiveName, kPathChars);
    } else if (archive[0] != L'\0' && archive[1] == L':') {
        lstrcpynW(archivePath, archive, kPathChars);
    } else if (!PathJoin(archivePath, programFolder, L"\\", archive)) {
        result = kFilePathBad;
        goto done;
    }

    // For an archive in memory, base "C:\Work" and destination "D:\App" this gives: -x -o -i
    // "payload.cab" "-hC:\Work\" "D:\App\" *.*
    written = _snwprintf(command, kLibraryCommandBytes, kLibraryCommand, archivePath, libraryBase,
                         haveDestination ? destination : L"");
    command[kLibraryCommandBytes - 1] = L'\0';
    // The limit applies twice, to characters and then to bytes: in a double-byte code page a text
    // that fits as wide characters can still need more than 768 bytes, and the conversion then
    // returns 0.
    if (written < 0 || written >= kLibraryCommandBytes ||
        WideCharToMultiByte(CP_ACP, 0, command, -1, ansiCommand, kLibraryCommandBytes, nullptr, nullptr) == 0) {
        result = kFilePathBad;
        goto done;
    }

    // Loaded last, so that a bad path or an overlong command ends the call before any DLL is
    // written.
    result = ArchiveLibraryLoad(state, baseFolder, error);
    if (result < 0) goto done;

    if (data != nullptr) {
        // The memory exports are looked up when needed, so a library without them can still expand
        // archives from files.
        FARPROC memoryExport = GetProcAddress(state->ArchiveLibraryModule,
                                              createNew ? kLibraryMemoryNewExport : kLibraryMemoryExport);
        if (memoryExport == nullptr) {
            *error = GetLastError();
            result = kArchiveLibraryNoExport;
            goto done;
        }
        cabResult = createNew ? reinterpret_cast<CabMemoryNewFunction>(reinterpret_cast<void*>(memoryExport))(
                                    data, size, ansiCommand, newSecurity)
                              : reinterpret_cast<CabMemoryFunction>(reinterpret_cast<void*>(memoryExport))(
                                    data, size, ansiCommand);
    } else {
        cabResult = reinterpret_cast<CabFunction>(reinterpret_cast<void*>(state->ArchiveLibraryCabFn))(
            nullptr, ansiCommand, nullptr, 0);
    }
    // The library's own code goes out through `error`, where system errors are reported otherwise.
    if (cabResult != 0) {
        *error = static_cast<DWORD>(cabResult);
        result = kArchiveLibraryFailed;
    }

done:
    // Windows keeps a process's current folder in use, so staying in the destination would prevent
    // its removal later.
    if (savedFolder[0] != L'\0') SetCurrentDirectoryW(savedFolder);  // best effort
    // The separate error variable keeps an unload failure from overwriting the error of the
    // expansion. A library that was loaded before this call is unloaded too.
    ArchiveLibraryUnload(state, &unloadError);  // best effort
    return result;
}

}  // namespace

int32_t ArchiveExpandWithLibrary(InstallerState* state, const wchar_t* archive, const wchar_t* destination,
                                 const wchar_t* baseFolder, DWORD* error) {
    return ExpandWithLibrary(state, archive, nullptr, 0, destination, baseFolder, false, nullptr, error);
}

int32_t ArchiveExpandMemoryWithLibrary(InstallerState* state, const void* data, DWORD size,
                                       const wchar_t* destination, DWORD* error) {
    // Null data would select the file branch of ExpandWithLibrary, which then reads the null
    // archive name.
    if (data == nullptr) {
        *error = 0;
        return kFilePathBad;
    }
    // Without a base folder the DLL is named after the run's work prefix, while "-h" receives the
    // temporary folder.
    return ExpandWithLibrary(state, nullptr, data, size, destination, nullptr, false, nullptr, error);
}

int32_t ArchiveExpandMemoryNewWithLibrary(InstallerState* state, const void* data, DWORD size,
                                          const wchar_t* destination, SECURITY_ATTRIBUTES* security, DWORD* error) {
    // Unlike the two entry points above, this one insists on a destination, as its files must be
    // new in a folder the caller names.
    if (data == nullptr || destination == nullptr || destination[0] == L'\0') {
        *error = 0;
        return kFilePathBad;
    }
    return ExpandWithLibrary(state, nullptr, data, size, destination, nullptr, true, security, error);
}
