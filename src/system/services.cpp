/*
 * Installs, updates, stops and removes the Windows services that a package describes in its
 * configuration. An install run shares one ServiceTable: PrepareServices reads and checks the
 * entries and stops services, ResolveServicePrograms puts the installed program paths in place,
 * and InstallServices creates or changes the services and records which ones are the product's
 * own. These steps must run in this order, since each relies on what the earlier one left in the
 * entries. ResumeStoppedServices covers a run that ends before InstallServices; a failure inside
 * it is undone by UndoServices. The uninstall needs no table, just the recorded switches.
 */
#include "system/services.h"

#include <cstring>
#include <cwchar>

#include "base/config_reader.h"
#include "base/install_log.h"

namespace {

// Five polls make a second; WaitForState turns its seconds into polls with that factor, so the two
// must change together.
constexpr DWORD kPollMs = 200;
constexpr int kCountDigits = 2;
constexpr DWORD kCountChars = 280;
constexpr DWORD kConfigBytes = 8192;   // QUERY_SERVICE_CONFIGW with its texts
constexpr int kLogStepServices = 11;

const wchar_t kSwitchOn[] = L"ON";
// Entry 3 is recorded under SetServiceMade03. InstallServices writes these keys, and
// RecordedAsOurs and ForEachOwnService read them.
const wchar_t kMadeKey[] = L"SetServiceMade%02d";

// Type and start codes of the package and the system's values for them.
const DWORD kTypeValues[] = {SERVICE_KERNEL_DRIVER, SERVICE_FILE_SYSTEM_DRIVER, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_WIN32_SHARE_PROCESS};
// The place in the table is the package's code less one: start code 3 is SERVICE_AUTO_START.
// Reordering would change what existing packages mean.
const DWORD kStartValues[] = {SERVICE_BOOT_START, SERVICE_SYSTEM_START, SERVICE_AUTO_START, SERVICE_DEMAND_START,
                              SERVICE_DISABLED};

// The bounds are the lengths of the two tables. A code must pass here before `code - 1` is used as
// an index.
bool TypeCodeKnown(int32_t code) { return code >= 1 && code <= 4; }
bool StartCodeKnown(int32_t code) { return code >= 1 && code <= 5; }

int32_t TypeCodeOf(DWORD type) {
    for (int i = 0; i < 4; ++i) {
        // The interactive flag is masked out, so an own-process service with it still gives code
        // 3. A type outside the table gives 0, which no valid package entry equals.
        if ((type & ~SERVICE_INTERACTIVE_PROCESS) == kTypeValues[i]) return i + 1;
    }
    return 0;
}

int32_t StartCodeOf(DWORD start) {
    for (int i = 0; i < 5; ++i) {
        if (start == kStartValues[i]) return i + 1;
    }
    return 0;
}

// Accepts a handle that was never opened and clears the one it closes, so the common exits below
// can call it for both handles whatever was reached.
void ReleaseService(SC_HANDLE* handle) {
    if (*handle != nullptr) {
        CloseServiceHandle(*handle);
        *handle = nullptr;
    }
}

bool NameUsable(const wchar_t* name) {
    if (name == nullptr || name[0] == L'\0') return false;
    const size_t length = std::wcslen(name);
    // The name must fit, with its terminator, into a field of kServiceTextChars.
    if (length >= static_cast<size_t>(kServiceTextChars)) return false;
    // The service manager treats both slashes as reserved in names.
    for (size_t i = 0; i < length; ++i) {
        if (name[i] == L'\\' || name[i] == L'/' || name[i] < 0x20) return false;
    }
    return true;
}

// Opens the manager and the service with `access`. 0 or an opening code.
int32_t OpenPackageService(const wchar_t* name, DWORD access, SC_HANDLE* manager, SC_HANDLE* service,
                           DWORD* systemError) {
    *systemError = 0;
    // Refused before anything is opened; both handles are then still as the caller set them, which
    // is null.
    if (!NameUsable(name)) return kServiceNameBad;
    *manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (*manager == nullptr) {
        *systemError = GetLastError();
        return kServiceManagerNotOpened;
    }
    *service = OpenServiceW(*manager, name, access);
    if (*service == nullptr) {
        *systemError = GetLastError();
        // The error is stored before this call, because closing a handle may change the thread's
        // last error.
        ReleaseService(manager);
        // A service that does not exist gets its own code: PrepareServices and
        // CreatePackageService take it as the go-ahead for a new service, and any other code as a
        // failure.
        return *systemError == ERROR_SERVICE_DOES_NOT_EXIST ? kServiceMissing : kServiceNotOpened;
    }
    return kServiceDone;
}

// Polls the status until it is `wanted`, every 200 ms, at most seconds × 5
// times. 0, kServiceWaitOver, or `unreadable` when the status cannot be read.
// A service that falls back to stopped while it is waited on to run gives
// kServiceStoppedAtStart with its exit code.
int32_t WaitForState(SC_HANDLE service, DWORD wanted, int32_t seconds, int32_t unreadable, DWORD* systemError) {
    SERVICE_STATUS status;
    // For 30 seconds this is 150: up to 151 readings with 150 pauses of 200 ms between them. With
    // 0 seconds the status is still read once.
    const int32_t polls = seconds * 5;
    for (int32_t i = 0; i <= polls; ++i) {
        if (!QueryServiceStatus(service, &status)) {
            *systemError = GetLastError();
            return unreadable;
        }
        if (status.dwCurrentState == wanted) return kServiceDone;
        // A stopped state in the very first reading is not judged yet; from the second one on it
        // means that the service has ended again.
        if (wanted == SERVICE_RUNNING && status.dwCurrentState == SERVICE_STOPPED && i > 0) {
            *systemError = status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR ? status.dwServiceSpecificExitCode
                                                                                 : status.dwWin32ExitCode;
            return kServiceStoppedAtStart;
        }
        // No pause after the last reading, as nothing would be read after it.
        if (i < polls) Sleep(kPollMs);
    }
    *systemError = ERROR_SERVICE_REQUEST_TIMEOUT;
    return kServiceWaitOver;
}

// Returns 0 when the service was stopped already, 1 when it was running and is now stopped, and a
// failure code otherwise. PrepareServices uses the difference to know which services to start
// again.
int32_t StopOpened(SC_HANDLE service, int32_t seconds, DWORD* systemError) {
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service, &status)) {
        *systemError = GetLastError();
        return kServiceStatusUnreadable;
    }
    if (status.dwCurrentState == SERVICE_STOPPED) return 0;
    // A service that is already stopping gets no second request and is just waited for.
    if (status.dwCurrentState != SERVICE_STOP_PENDING && !ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        *systemError = GetLastError();
        // It may have stopped on its own between the two calls.
        if (*systemError != ERROR_SERVICE_NOT_ACTIVE) return kServiceStopFailed;
        *systemError = 0;
        // It was still running at the first reading, so it counts as stopped during this call.
        return 1;
    }
    const int32_t waited = WaitForState(service, SERVICE_STOPPED, seconds, kServiceStatusUnreadable, systemError);
    // Turns the success of the wait into the 1 that stands for a stop.
    return waited == kServiceDone ? 1 : waited;
}

// Length-checked copy into a field of kServiceTextChars.
void CopyText(wchar_t* field, const wchar_t* text) { lstrcpynW(field, text != nullptr ? text : L"", kServiceTextChars); }

// The program path as the service manager keeps it: quoted, so that a path
// with blanks cannot be read as a shorter program with arguments.
bool QuotedProgram(const wchar_t* path, wchar_t* out, int chars) {
    // The quotes take two characters, which is why callers give a buffer of kServiceTextChars + 2.
    const int n = _snwprintf(out, static_cast<size_t>(chars), L"\"%ls\"", path);
    return n > 0 && n < chars;
}

// The program path of a service's command line, without its quotes or
// arguments.
void ProgramOfCommand(const wchar_t* command, wchar_t* out, int chars) {
    const wchar_t* start = command;
    const wchar_t* end = nullptr;
    // Only an opening quote marks where the program ends: "C:\My App\s.exe" -k, with its quotes,
    // gives C:\My App\s.exe. A command without one is taken whole.
    if (*start == L'"') {
        ++start;
        end = std::wcschr(start, L'"');
    }
    // When the closing quote is missing, everything after the opening one is taken.
    size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::wcslen(start);
    // A path that is too long is cut so that the terminator still fits.
    if (length >= static_cast<size_t>(chars)) length = static_cast<size_t>(chars) - 1;
    std::wmemcpy(out, start, length);
    out[length] = L'\0';
}

int32_t SetDescription(SC_HANDLE service, const wchar_t* description, DWORD* systemError) {
    SERVICE_DESCRIPTIONW text;
    wchar_t copy[kServiceTextChars];
    // The structure wants a pointer to writable text, so the constant description is copied first.
    // A null one becomes empty, and an empty description removes the one the service has.
    CopyText(copy, description);
    text.lpDescription = copy;
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text)) {
        *systemError = GetLastError();
        return kServiceDescriptionFailed;
    }
    return kServiceDone;
}

// Comparison without regard to ASCII case over the package text's length
// including its terminator: the same text in other letters counts as equal.
bool SameTextNoCase(const wchar_t* package, const wchar_t* existing) {
    for (size_t i = 0;; ++i) {
        wchar_t a = package[i];
        wchar_t b = existing[i];
        // Only A to Z are folded; other letters must be the same characters.
        if (a >= L'A' && a <= L'Z') a = static_cast<wchar_t>(a + 32);
        if (b >= L'A' && b <= L'Z') b = static_cast<wchar_t>(b + 32);
        // The terminator is compared like a character: "Abc" and "Abcd" part at index 3, so
        // neither text is read past its end.
        if (a != b) return false;
        if (a == L'\0') return true;
    }
}

// Exact and in capitals: "on" or "ON" with a blank after it counts as off.
bool SwitchOn(const wchar_t* value) { return std::wcscmp(value, kSwitchOn) == 0; }

// A relative package path that stays inside its base: no drive, no root, no
// "." or ".." part, no empty part, no control character.
bool RelativePathStaysInside(const wchar_t* path) {
    // A path that is empty or starts at a root is refused before its parts are looked at.
    if (path[0] == L'\0' || path[0] == L'\\' || path[0] == L'/') return false;
    const wchar_t* part = path;
    for (const wchar_t* at = path;; ++at) {
        // The colon shuts out drives. A forward slash is refused because Windows takes it as a
        // separator, while the parts here are split at backslashes only.
        if (*at == L':' || (*at != L'\0' && *at < 0x20) || *at == L'/') return false;
        if (*at == L'\\' || *at == L'\0') {
            const size_t length = static_cast<size_t>(at - part);
            // Two separators in a row or one at the end leave an empty part, so "bin\" is refused.
            if (length == 0) return false;
            // Only a part that is exactly "." or ".." is refused: "bin\..\a.exe" fails, while
            // "bin\..a.exe" passes.
            if (part[0] == L'.' && (length == 1 || (length == 2 && part[1] == L'.'))) return false;
            if (*at == L'\0') return true;
            part = at + 1;
        }
    }
}

// Whether `path` lies inside `folder` (ASCII case ignored, on a separator).
bool PathInsideFolder(const wchar_t* path, const wchar_t* folder) {
    size_t length = std::wcslen(folder);
    while (length > 0 && folder[length - 1] == L'\\') --length;
    // The path must have at least one character beyond the folder and its separator, so the folder
    // itself does not count as inside. An empty folder contains nothing.
    if (length == 0 || std::wcslen(path) <= length + 1) return false;
    if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, path, static_cast<int>(length), folder,
                       static_cast<int>(length)) != CSTR_EQUAL) {
        return false;
    }
    // The separator check keeps a longer folder name apart: "C:\App2\s.exe" begins with "C:\App",
    // but has "2" where the backslash must be. A ".." part after the folder could lead out again
    // and is refused.
    return path[length] == L'\\' && std::wcsstr(path + length, L"\\..\\") == nullptr;
}

// Whether an earlier install of this product recorded the service as its own.
bool RecordedAsOurs(const wchar_t* previousConfig, const wchar_t* name) {
    wchar_t text[kCountChars];
    wchar_t recorded[kServiceTextChars];
    // With no earlier configuration, nothing can have been recorded.
    if (previousConfig == nullptr || previousConfig[0] == L'\0') return false;
    if (GetFileAttributesW(previousConfig) == INVALID_FILE_ATTRIBUTES) return false;
    const int32_t count = ServiceCountRead(previousConfig);
    for (int32_t n = 1; n <= count && n <= kServiceCountMax; ++n) {
        ConfigReadIndexed(previousConfig, VANTOR_SECTION_CUSTOM, kMadeKey, n, text, kCountChars);
        // A service the earlier package merely named does not count; the switch must say that the
        // product created it.
        if (!SwitchOn(text)) continue;
        ConfigReadIndexed(previousConfig, VANTOR_SECTION_CUSTOM, "SetServiceK%02d", n, recorded, kServiceTextChars);
        // Service names are the same in capitals or small letters, so the comparison ignores case.
        if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, recorded, -1, name, -1) == CSTR_EQUAL) return true;
    }
    return false;
}

void ReadEntry(const wchar_t* config, int32_t n, ServiceEntry* entry) {
    wchar_t text[kCountChars];
    // Also clears the Existing texts and the Made, Ours, Exists and Changed marks, which the later
    // steps set only when they apply.
    std::memset(entry, 0, sizeof(*entry));
    ConfigReadIndexed(config, VANTOR_SECTION_CUSTOM, "SetServiceK%02d", n, entry->Name, kServiceTextChars);
    ConfigReadIndexed(config, VANTOR_SECTION_CUSTOM, "SetServiceD%02d", n, entry->DisplayName, kServiceTextChars);
    ConfigReadIndexed(config, VANTOR_SECTION_CUSTOM, "SetServiceI%02d", n, entry->Description, kServiceTextChars);
    ConfigReadIndexed(config, VANTOR_SECTION_CUSTOM, "SetServiceF%02d", n, entry->ProgramPath, kServiceTextChars);
    ConfigReadIndexed(config, VANTOR_SECTION_CUSTOM, "SetServiceT%02d", n, text, kCountChars);
    // Only the first character counts: "3" gives 3, and an empty text gives 0 - 48 = -48, which
    // TypeCodeKnown refuses later. The start code is read the same way.
    entry->TypeCode = text[0] - L'0';
    ConfigReadIndexed(config, VANTOR_SECTION_CUSTOM, "SetServiceR%02d", n, text, kCountChars);
    entry->StartCode = text[0] - L'0';
    ConfigReadIndexed(config, VANTOR_SECTION_CUSTOM, "SetServiceA%02d", n, text, kCountChars);
    entry->StopSwitch = SwitchOn(text);
    ConfigReadIndexed(config, VANTOR_SECTION_CUSTOM, "SetServiceB%02d", n, text, kCountChars);
    entry->RestartSwitch = SwitchOn(text);
    ConfigReadIndexed(config, VANTOR_SECTION_CUSTOM, "SetServiceC%02d", n, text, kCountChars);
    entry->StartSwitch = SwitchOn(text);
    entry->State = kEntryAbsentOrRunning;
}

// Records the failure for the caller and in the log. It returns 1, the failure result of
// PrepareServices, so that a check can end with a single return.
int32_t Refuse(ServiceFailure* failure, int32_t entry, int32_t result, DWORD systemError, const wchar_t* why,
               const wchar_t* name) {
    failure->Entry = entry;
    failure->Result = result;
    failure->SystemError = systemError;
    LogWriteLine(kLogError, kLogPhaseInstall, kLogStepServices, "Install Transactions Service: %s ( %02d %s : %d - %d )",
                 why, entry, name, result, static_cast<int>(systemError));
    return 1;
}

// Puts back what InstallServices did before a failure: the services made by
// this run go, the ones it changed get their earlier configuration.
void UndoServices(ServiceTable* table, int32_t upTo) {
    // Receives the codes of the calls below and is not looked at, so the failure already recorded
    // for the caller stays as it is.
    DWORD ignored = 0;
    // `upTo` is the number of the failed entry, counted from 1, so that entry is included: a
    // service that was created but did not start is deleted too.
    for (int32_t i = 0; i < upTo; ++i) {
        ServiceEntry* entry = &table->Entries[i];
        if (entry->Made) {
            DeletePackageService(entry->Name, kServiceInstallSeconds, &ignored);   // best effort
            entry->Made = false;
        } else if (entry->Exists && entry->Changed && entry->ProgramPath[0] != L'\0') {
            wchar_t program[kServiceTextChars];
            // The stored command has its quotes, and ChangeServiceConfiguration adds new ones, so
            // they come off first.
            ProgramOfCommand(entry->ExistingProgramPath, program, kServiceTextChars);
            // The program goes back only when this run changed it.
            const bool programChanged =
                CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, program, -1, entry->ProgramPath, -1) != CSTR_EQUAL;
            // An earlier type or start code outside the tables would make the call refuse
            // everything with kServiceCodeBad; kServiceCodeNone leaves that one setting alone
            // instead.
            ChangeServiceConfiguration(entry->Name, entry->ExistingDisplayName, entry->ExistingDescription,
                                       programChanged ? program : nullptr,
                                       TypeCodeKnown(entry->ExistingTypeCode) ? entry->ExistingTypeCode : kServiceCodeNone,
                                       StartCodeKnown(entry->ExistingStartCode) ? entry->ExistingStartCode
                                                                                : kServiceCodeNone,
                                       kServiceInstallSeconds, false, &ignored);   // best effort
        }
    }
    // What this run stopped runs again, as it was found.
    for (int32_t i = 0; i < table->Count; ++i) {
        // This loop covers the whole table and not just the entries up to the failure, because
        // PrepareServices stopped services for all of them. One that already runs again gives
        // kServiceNotStopped, which is ignored.
        if (table->Entries[i].State == kEntryStoppedByUs) {
            StartPackageService(table->Entries[i].Name, kServiceInstallSeconds, &ignored);   // best effort
        }
    }
}

}  // namespace

// Also serves as the test for existence: a result of 0 or more means the service is there,
// kServiceMissing that it is not.
int32_t QueryServiceState(const wchar_t* name, DWORD* systemError) {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    SERVICE_STATUS status;
    int32_t result = OpenPackageService(name, SERVICE_QUERY_STATUS, &manager, &service, systemError);
    if (result != kServiceDone) goto done;
    if (!QueryServiceStatus(service, &status)) {
        *systemError = GetLastError();
        result = kServiceStatusUnreadable;
        goto done;
    }
    // Everything but fully stopped, such as paused or still starting, is kServiceStateOther.
    result = status.dwCurrentState == SERVICE_STOPPED ? kServiceStateStopped : kServiceStateOther;
done:
    ReleaseService(&service);
    ReleaseService(&manager);
    return result;
}

int32_t StopPackageService(const wchar_t* name, int32_t seconds, DWORD* systemError) {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    int32_t result = OpenPackageService(name, SERVICE_QUERY_STATUS | SERVICE_STOP, &manager, &service, systemError);
    // Hands on the 0 or 1 of StopOpened, so a result of 1 is a success here.
    if (result == kServiceDone) result = StopOpened(service, seconds, systemError);
    ReleaseService(&service);
    ReleaseService(&manager);
    return result;
}

int32_t StartPackageService(const wchar_t* name, int32_t seconds, DWORD* systemError) {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    SERVICE_STATUS status;
    int32_t result = OpenPackageService(name, SERVICE_QUERY_STATUS | SERVICE_START, &manager, &service, systemError);
    if (result != kServiceDone) goto done;
    if (!QueryServiceStatus(service, &status)) {
        *systemError = GetLastError();
        result = kServiceStartWaitFailed;
        goto done;
    }
    // A service that runs, or is still stopping, is not started; the caller learns this from its
    // own code instead of a success.
    if (status.dwCurrentState != SERVICE_STOPPED) {
        result = kServiceNotStopped;
        goto done;
    }
    if (!StartServiceW(service, 0, nullptr)) {
        *systemError = GetLastError();
        result = kServiceStartFailed;
        // A program that ended before the start request returned has left
        // its own exit code: that tells more than the request's failure.
        if (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED &&
            status.dwWin32ExitCode != NO_ERROR && status.dwWin32ExitCode != ERROR_SERVICE_NEVER_STARTED) {
            *systemError = status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR ? status.dwServiceSpecificExitCode
                                                                                 : status.dwWin32ExitCode;
            result = kServiceStoppedAtStart;
        }
        goto done;
    }
    // The start request returns before the service is up, so success is reported only once the
    // service says that it runs.
    result = WaitForState(service, SERVICE_RUNNING, seconds, kServiceStartWaitFailed, systemError);
done:
    ReleaseService(&service);
    ReleaseService(&manager);
    return result;
}

int32_t DeletePackageService(const wchar_t* name, int32_t seconds, DWORD* systemError) {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    int32_t result =
        OpenPackageService(name, SERVICE_QUERY_STATUS | SERVICE_STOP | DELETE, &manager, &service, systemError);
    if (result != kServiceDone) goto done;
    // Stopped first, because the system only marks a running service for deletion and keeps it
    // until it has ended.
    result = StopOpened(service, seconds, systemError);
    if (result < 0) goto done;
    // The stop may have given 1; callers of the deletion compare with kServiceDone, so it is set
    // back.
    result = kServiceDone;
    if (!DeleteService(service)) {
        *systemError = GetLastError();
        result = kServiceDeleteFailed;
    }
done:
    ReleaseService(&service);
    ReleaseService(&manager);
    return result;
}

int32_t CreatePackageService(const wchar_t* name, const wchar_t* displayName, const wchar_t* description,
                             const wchar_t* programPath, int32_t typeCode, int32_t startCode, int32_t seconds,
                             bool replace, DWORD* systemError) {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    wchar_t program[kServiceTextChars + 2];
    int32_t result = kServiceDone;
    *systemError = 0;
    if (!NameUsable(name)) return kServiceNameBad;
    if (!TypeCodeKnown(typeCode) || !StartCodeKnown(startCode)) return kServiceCodeBad;
    if (!QuotedProgram(programPath, program, kServiceTextChars + 2)) return kServiceCreateFailed;

    // An existing service is looked for before the manager is opened here, since the query and the
    // deletion open and close handles of their own.
    result = QueryServiceState(name, systemError);
    if (result >= 0) {
        // Without `replace` an existing service is never touched; InstallServices calls it this
        // way.
        if (!replace) return kServiceExists;
        result = DeletePackageService(name, seconds, systemError);
        if (result != kServiceDone) return result;
    } else if (result != kServiceMissing) {
        // The service's state is unknown, so nothing is created on a guess.
        return result;
    }
    *systemError = 0;
    // `result` still holds kServiceMissing or the result of the deletion.
    result = kServiceDone;
    manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        *systemError = GetLastError();
        result = kServiceManagerNotOpened;
        goto done;
    }
    // The codes were checked above, so the indexes are in range. No account is given, which makes
    // the service run as LocalSystem.
    service = CreateServiceW(manager, name, displayName, SERVICE_ALL_ACCESS, kTypeValues[typeCode - 1],
                             kStartValues[startCode - 1], SERVICE_ERROR_NORMAL, program, nullptr, nullptr, nullptr,
                             nullptr, nullptr);
    if (service == nullptr) {
        *systemError = GetLastError();
        result = kServiceCreateFailed;
        goto done;
    }
    // A null description is left out, an empty one is still set.
    if (description != nullptr) {
        result = SetDescription(service, description, systemError);
        // A service without its description is half made: it goes again.
        if (result != kServiceDone) DeleteService(service);   // best effort
    }
done:
    ReleaseService(&service);
    ReleaseService(&manager);
    return result;
}

int32_t ChangeServiceConfiguration(const wchar_t* name, const wchar_t* displayName, const wchar_t* description,
                                   const wchar_t* programPath, int32_t typeCode, int32_t startCode, int32_t seconds,
                                   bool stopAndStart, DWORD* systemError) {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    wchar_t program[kServiceTextChars + 2];
    int32_t result = kServiceDone;
    *systemError = 0;
    // kServiceCodeNone is let through as "leave this setting"; any other code must be in its
    // table, as it becomes an index below.
    if ((typeCode != kServiceCodeNone && !TypeCodeKnown(typeCode)) ||
        (startCode != kServiceCodeNone && !StartCodeKnown(startCode))) {
        return kServiceCodeBad;
    }
    if (programPath != nullptr && !QuotedProgram(programPath, program, kServiceTextChars + 2)) {
        return kServiceChangeFailed;
    }
    result = OpenPackageService(name, SERVICE_ALL_ACCESS, &manager, &service, systemError);
    if (result != kServiceDone) goto done;
    if (stopAndStart) {
        result = StopOpened(service, seconds, systemError);
        // Only negative results are failures; 0 and 1 both mean that the service is stopped now.
        if (result < 0) goto done;
        result = kServiceDone;
    }
    // Null texts and SERVICE_NO_CHANGE keep what the service has, so a caller passes just the
    // settings that differ.
    if (!ChangeServiceConfigW(service, typeCode != kServiceCodeNone ? kTypeValues[typeCode - 1] : SERVICE_NO_CHANGE,
                              startCode != kServiceCodeNone ? kStartValues[startCode - 1] : SERVICE_NO_CHANGE,
                              SERVICE_NO_CHANGE, programPath != nullptr ? program : nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, displayName)) {
        *systemError = GetLastError();
        result = kServiceChangeFailed;
        goto done;
    }
    if (description != nullptr) {
        result = SetDescription(service, description, systemError);
        if (result != kServiceDone) goto done;
    }
    // The handles are closed before the start, as StartPackageService opens its own.
    ReleaseService(&service);
    ReleaseService(&manager);
    // With `stopAndStart` the service is started even when it was already stopped before the
    // change.
    if (stopAndStart) result = StartPackageService(name, seconds, systemError);
    return result;
done:
    ReleaseService(&service);
    ReleaseService(&manager);
    return result;
}

// Fills only the Existing fields of `entry`; what was read from the package stays as it is.
int32_t QueryServiceConfiguration(const wchar_t* name, ServiceEntry* entry, DWORD* systemError) {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    DWORD needed = 0;
    // Both answers are read into one aligned block of the size the service
    // manager's records can take.
    alignas(8) uint8_t block[kConfigBytes];
    // Two views of the same block: the second query overwrites the first answer.
    QUERY_SERVICE_CONFIGW* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(block);
    SERVICE_DESCRIPTIONW* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(block);
    int32_t result = OpenPackageService(name, SERVICE_QUERY_CONFIG, &manager, &service, systemError);
    if (result != kServiceDone) goto done;
    if (!QueryServiceConfigW(service, config, kConfigBytes, &needed)) {
        *systemError = GetLastError();
        result = kServiceConfigUnreadable;
        goto done;
    }
    entry->ExistingTypeCode = TypeCodeOf(config->dwServiceType);
    entry->ExistingStartCode = StartCodeOf(config->dwStartType);
    // The texts of the answer lie inside the block, so they must be copied before the description
    // is queried.
    CopyText(entry->ExistingDisplayName, config->lpDisplayName);
    CopyText(entry->ExistingProgramPath, config->lpBinaryPathName);
    entry->ExistingDescription[0] = L'\0';
    if (QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, block, kConfigBytes, &needed)) {
        // The system gives a null text for a service without a description; CopyText makes it
        // empty.
        CopyText(entry->ExistingDescription, description->lpDescription);
    } else {
        *systemError = GetLastError();
        result = kServiceConfigUnreadable;
    }
done:
    ReleaseService(&service);
    ReleaseService(&manager);
    return result;
}

int32_t ServiceCountRead(const wchar_t* configPath) {
    wchar_t text[kCountChars];
    ConfigReadText(configPath, VANTOR_SECTION_CUSTOM, "SetServiceCnt", text, kCountChars);
    const int32_t count = static_cast<int32_t>(ParseLeadingNumber(text, kCountDigits, nullptr));
    // The cap keeps a large count in the package from running past the entries of the table.
    return count > kServiceCountMax ? kServiceCountMax : count;
}

int32_t PrepareServices(const ServiceRun* run, ServiceTable* table, ServiceFailure* failure) {
    std::memset(failure, 0, sizeof(*failure));
    // While this is false, ResumeStoppedServices may start again what is stopped here;
    // InstallServices sets it.
    table->Installed = false;
    table->Count = ServiceCountRead(run->ConfigPath);
    for (int32_t n = 1; n <= table->Count; ++n) {
        ServiceEntry* entry = &table->Entries[n - 1];
        ReadEntry(run->ConfigPath, n, entry);
    }
    // What the uninstall will delete is recorded by this run alone, never
    // taken from the package.
    for (int32_t n = 1; n <= table->Count; ++n) {
        wchar_t key[32];
        _snwprintf(key, 32, kMadeKey, n);
        key[31] = L'\0';
        // A null value removes the key from the configuration.
        WritePrivateProfileStringW(VANTOR_SECTION_CUSTOM, key, nullptr, run->ConfigPath);   // absent is fine
    }

    // Everything the package describes is checked before anything changes.
    for (int32_t n = 1; n <= table->Count; ++n) {
        ServiceEntry* entry = &table->Entries[n - 1];
        wchar_t packageFile[MAX_PATH];
        if (!NameUsable(entry->Name)) {
            return Refuse(failure, n, kServiceNameBad, 0, L"name not usable", entry->Name);
        }
        if (!TypeCodeKnown(entry->TypeCode) || !StartCodeKnown(entry->StartCode)) {
            return Refuse(failure, n, kServiceCodeBad, 0, L"type or start code outside the table", entry->Name);
        }
        // At this stage ProgramPath is relative to the expanded package; ResolveServicePrograms
        // later replaces it with the installed path.
        const int chars = _snwprintf(packageFile, MAX_PATH, L"%ls\\%ls", run->ExpandFolder, entry->ProgramPath);
        // A joined path that is too long is treated like a missing file.
        const DWORD attributes = chars > 0 && chars < MAX_PATH ? GetFileAttributesW(packageFile) : INVALID_FILE_ATTRIBUTES;
        if (!RelativePathStaysInside(entry->ProgramPath) || attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return Refuse(failure, n, kServiceCreateFailed, ERROR_FILE_NOT_FOUND, L"program is not a package file",
                          entry->Name);
        }
    }
    for (int32_t n = 1; n <= table->Count; ++n) {
        ServiceEntry* entry = &table->Entries[n - 1];
        DWORD systemError = 0;
        const int32_t state = QueryServiceState(entry->Name, &systemError);
        // The service is new: Exists stays false, and InstallServices will create it.
        if (state == kServiceMissing) continue;
        if (state < 0) return Refuse(failure, n, state, systemError, L"existing service unreadable", entry->Name);
        entry->Exists = true;
        // Decided from the configuration of the earlier install; the one of this package had its
        // marks removed above.
        entry->Ours = RecordedAsOurs(run->PreviousConfigPath, entry->Name);
        const int32_t read = QueryServiceConfiguration(entry->Name, entry, &systemError);
        if (read != kServiceDone) return Refuse(failure, n, read, systemError, L"existing service unreadable", entry->Name);
        wchar_t program[kServiceTextChars];
        ProgramOfCommand(entry->ExistingProgramPath, program, kServiceTextChars);
        // Another product's service of the same name is never taken over;
        // one whose program already lies in our install folder is updated.
        if (!entry->Ours && !PathInsideFolder(program, run->InstallFolder)) {
            return Refuse(failure, n, kServiceExists, 0, L"name exists and is not this product's", entry->Name);
        }
    }

    // Stopping starts only after all entries have passed the checks, so a refusal above leaves the
    // existing services running.
    for (int32_t n = 1; n <= table->Count; ++n) {
        ServiceEntry* entry = &table->Entries[n - 1];
        DWORD systemError = 0;
        if (!entry->Exists) continue;
        const int32_t state = QueryServiceState(entry->Name, &systemError);
        if (!entry->StopSwitch) {
            entry->State = state == kServiceStateStopped ? kEntryStopped : kEntryLeftRunning;
            continue;
        }
        // The result tells who stopped the service: 0 means it was found stopped, 1 that this run
        // did it. Only the latter is started again when the run is given up.
        const int32_t stopped = StopPackageService(entry->Name, kServicePrepareStopSeconds, &systemError);
        if (stopped == 0) {
            entry->State = kEntryFoundStopped;
        } else if (stopped == 1) {
            entry->State = kEntryStoppedByUs;
        } else if (stopped == kServiceWaitOver) {
            // Not a failure: the run goes on, and InstallServices reports the pending restart for
            // this state.
            entry->State = kEntryWouldNotStop;
            LogWriteLine(kLogWarning, kLogPhaseInstall, kLogStepServices,
                         "Install Transactions Service: did not stop ( %02d %s ), its program is replaced at the next start",
                         n, entry->Name);
        } else if (stopped == kServiceMissing) {
            // The service vanished after the checks, so it is handled as a new one.
            entry->Exists = false;
        } else {
            entry->State = kEntryStopFailed;
            // Services stopped for earlier entries keep kEntryStoppedByUs, by which
            // ResumeStoppedServices finds them.
            return Refuse(failure, n, stopped, systemError, L"stop failed", entry->Name);
        }
    }
    for (int32_t n = 1; n <= table->Count; ++n) {
        ServiceEntry* entry = &table->Entries[n - 1];
        if (!entry->Exists) continue;
        // The program is not compared here because its installed path is not known yet;
        // ResolveServicePrograms sets Changed for it.
        entry->Changed = entry->TypeCode != entry->ExistingTypeCode || entry->StartCode != entry->ExistingStartCode ||
                         !SameTextNoCase(entry->DisplayName, entry->ExistingDisplayName) ||
                         !SameTextNoCase(entry->Description, entry->ExistingDescription);
    }
    return 0;
}

void ResolveServicePrograms(ServiceTable* table, const FileListRecord* records, uint32_t count,
                            const wchar_t* installFolder) {
    for (int32_t n = 1; n <= table->Count; ++n) {
        ServiceEntry* entry = &table->Entries[n - 1];
        char wanted[kRecordPathBytes];
        wchar_t installed[kServiceTextChars];
        // The records hold their paths in the ANSI code page, so the wanted path is converted once
        // and then compared byte for byte, case included.
        const int bytes = WideCharToMultiByte(CP_ACP, 0, entry->ProgramPath, -1, wanted, sizeof(wanted), nullptr, nullptr);
        // Cleared before the search: whichever way the search fails, the empty path tells
        // InstallServices that the program was not copied.
        entry->ProgramPath[0] = L'\0';
        if (bytes <= 0) continue;
        // The search begins at record 1; record 0 is not looked at.
        for (uint32_t i = 1; i < count; ++i) {
            const FileListRecord* record = &records[i];
            if (record->Type != kRecordTypeFile || std::strcmp(RecordRelativePath(record), wanted) != 0) continue;
            char destination[kRecordPathBytes];
            std::memcpy(destination, record->Destination, kRecordPathBytes);
            destination[kRecordPathBytes - 1] = '\0';
            // The copy stage writes the records in the ANSI code page.
            if (MultiByteToWideChar(CP_ACP, 0, destination, -1, installed, kServiceTextChars) == 0) break;
            // A record redirected out of the install folder does not name a
            // service program of this product.
            if (!PathInsideFolder(installed, installFolder)) break;
            wchar_t existing[kServiceTextChars];
            ProgramOfCommand(entry->ExistingProgramPath, existing, kServiceTextChars);
            // The installed path is compared with the bare program of the existing command, so
            // quotes alone do not count as a change.
            if (entry->Exists && CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, installed, -1, existing, -1) != CSTR_EQUAL) {
                entry->Changed = true;
            }
            CopyText(entry->ProgramPath, installed);
            break;
        }
    }
}

int32_t InstallServices(const ServiceRun* run, ServiceTable* table, volatile bool* restartPending,
                        ServiceFailure* failure) {
    std::memset(failure, 0, sizeof(*failure));
    // Set before the first change: from here on UndoServices is in charge, and
    // ResumeStoppedServices does nothing.
    table->Installed = true;
    for (int32_t n = 1; n <= table->Count; ++n) {
        ServiceEntry* entry = &table->Entries[n - 1];
        DWORD systemError = 0;
        int32_t result = kServiceDone;
        if (entry->ProgramPath[0] == L'\0') {
            LogWriteLine(kLogWarning, kLogPhaseInstall, kLogStepServices,
                         "Install Transactions Service: program not copied, service left as it is ( %02d %s )", n,
                         entry->Name);
            continue;
        }
        if (!entry->Exists) {
            result = CreatePackageService(entry->Name, entry->DisplayName, entry->Description, entry->ProgramPath,
                                          entry->TypeCode, entry->StartCode, kServiceInstallSeconds, false, &systemError);
            if (result == kServiceDone) {
                // Marked before the start is tried, so that a service that cannot start is deleted
                // again by UndoServices.
                entry->Made = true;
                entry->Ours = true;
                if (entry->StartSwitch) result = StartPackageService(entry->Name, kServiceInstallSeconds, &systemError);
            }
        } else {
            if (entry->Changed) {
                wchar_t existingProgram[kServiceTextChars];
                ProgramOfCommand(entry->ExistingProgramPath, existingProgram, kServiceTextChars);
                const bool programDiffers = CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, entry->ProgramPath, -1,
                                                           existingProgram, -1) != CSTR_EQUAL;
                // Settings that already agree are passed as null or kServiceCodeNone and stay
                // untouched. No stop is asked for here, as PrepareServices has dealt with that.
                result = ChangeServiceConfiguration(
                    entry->Name, SameTextNoCase(entry->DisplayName, entry->ExistingDisplayName) ? nullptr : entry->DisplayName,
                    SameTextNoCase(entry->Description, entry->ExistingDescription) ? nullptr : entry->Description,
                    programDiffers ? entry->ProgramPath : nullptr,
                    entry->TypeCode != entry->ExistingTypeCode ? entry->TypeCode : kServiceCodeNone,
                    entry->StartCode != entry->ExistingStartCode ? entry->StartCode : kServiceCodeNone,
                    kServiceInstallSeconds, false, &systemError);
            }
            // Applies only to services whose stop was asked for and reached. With RestartSwitch
            // on, one that was found stopped is started too.
            if (result == kServiceDone && entry->RestartSwitch &&
                (entry->State == kEntryFoundStopped || entry->State == kEntryStoppedByUs)) {
                result = StartPackageService(entry->Name, kServiceInstallSeconds, &systemError);
            }
            // The service kept running through the copy, so the caller is told that a restart is
            // needed.
            if (entry->State == kEntryWouldNotStop) *restartPending = true;
        }
        if (result != kServiceDone) {
            // The failure is recorded before the undoing, so the caller sees the cause and not the
            // outcome of the clean-up.
            Refuse(failure, n, result, systemError, entry->Exists ? L"update failed" : L"creation or start failed",
                   entry->Name);
            UndoServices(table, n);
            return 1;
        }
        LogWriteLine(kLogInfo, kLogPhaseInstall, kLogStepServices, "Install Transactions Service: %s ( %02d %s )",
                     entry->Made ? L"created" : L"updated", n, entry->Name);
    }
    // Recorded for the uninstall: the services this product created, now or
    // in an earlier install.
    for (int32_t n = 1; n <= table->Count; ++n) {
        // Reached only when all entries went through, so a failed run records nothing. An entry
        // that is not the product's own gets a null value, which removes its key.
        const ServiceEntry* entry = &table->Entries[n - 1];
        wchar_t key[32];
        _snwprintf(key, 32, kMadeKey, n);
        key[31] = L'\0';
        WritePrivateProfileStringW(VANTOR_SECTION_CUSTOM, key, entry->Ours ? kSwitchOn : nullptr, run->ConfigPath);
    }
    return 0;
}

namespace {

// Stops (and with `remove` deletes) the services recorded as this product's.
void ForEachOwnService(const wchar_t* configPath, bool remove) {
    const int32_t count = ServiceCountRead(configPath);
    for (int32_t n = 1; n <= count; ++n) {
        wchar_t made[kCountChars];
        wchar_t name[kServiceTextChars];
        DWORD ignored = 0;
        ConfigReadIndexed(configPath, VANTOR_SECTION_CUSTOM, kMadeKey, n, made, kCountChars);
        // Without the mark a service is left alone, even though the package names it.
        if (!SwitchOn(made)) continue;
        ConfigReadIndexed(configPath, VANTOR_SECTION_CUSTOM, "SetServiceK%02d", n, name, kServiceTextChars);
        StopPackageService(name, kServiceUninstallSeconds, &ignored);                // failure ignored
        // The deletion is tried even when the stop failed; it asks for a stop once more itself.
        if (remove) DeletePackageService(name, kServiceUninstallSeconds, &ignored);  // failure ignored
    }
}

}  // namespace

void ResumeStoppedServices(ServiceTable* table) {
    // After InstallServices has begun, the services are in its hands and nothing is started here.
    if (table->Installed) return;
    for (int32_t i = 0; i < table->Count; ++i) {
        DWORD ignored = 0;
        if (table->Entries[i].State == kEntryStoppedByUs) {
            StartPackageService(table->Entries[i].Name, kServiceInstallSeconds, &ignored);   // best effort
        }
    }
}

void StopInstalledServices(const wchar_t* configPath) { ForEachOwnService(configPath, false); }

// Works from the marks that InstallServices wrote, so `configPath` must be the configuration kept
// from that install.
void UninstallServices(const wchar_t* configPath) { ForEachOwnService(configPath, true); }
