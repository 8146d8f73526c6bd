// Windows services of a package: the few service-manager operations the
// installer needs (query, stop, start, create, change, delete), each with its
// fixed result codes, and the three moments of an install that use them —
// the look at existing services before the copy, the path resolution and the
// creation or update after the copy — plus the removal at uninstall.
//
// Four operations cannot carry their plain names (StartService, StopService,
// CreateService, DeleteService): the system's own header takes those names.
// They are StartPackageService, StopPackageService, CreatePackageService and
// DeletePackageService.
#pragma once

#include <windows.h>

#include <cstdint>

#include "format/file_list_record.h"

// --- operation results -----------------------------------------------------
constexpr int32_t kServiceDone = 0;
constexpr int32_t kServiceNotStopped = 1;          // start: not stopped, nothing done
constexpr int32_t kServiceMissing = -2;            // no such service
constexpr int32_t kServiceWaitOver = -4;           // the wait ran out
constexpr int32_t kServiceExists = -5;             // exists and replacing was not allowed
constexpr int32_t kServiceNameBad = -8;            // invalid service name
constexpr int32_t kServiceManagerNotOpened = -851;
constexpr int32_t kServiceNotOpened = -855;
constexpr int32_t kServiceConfigUnreadable = -856;
constexpr int32_t kServiceStatusUnreadable = -857;
constexpr int32_t kServiceStopFailed = -858;
constexpr int32_t kServiceDeleteFailed = -859;
constexpr int32_t kServiceCreateFailed = -860;
constexpr int32_t kServiceChangeFailed = -861;
constexpr int32_t kServiceDescriptionFailed = -862;
constexpr int32_t kServiceStartFailed = -863;
constexpr int32_t kServiceStartWaitFailed = -864;
// Our own, beside the fixed ones:
constexpr int32_t kServiceCodeBad = -865;          // type or start code outside the table
constexpr int32_t kServiceStoppedAtStart = -866;   // the program ended instead of running

// QueryServiceState
constexpr int32_t kServiceStateStopped = 0;
constexpr int32_t kServiceStateOther = 1;

// Type codes (SetServiceT) and start codes (SetServiceR).
constexpr int32_t kServiceTypeKernelDriver = 1;
constexpr int32_t kServiceTypeFileSystemDriver = 2;
constexpr int32_t kServiceTypeOwnProcess = 3;
constexpr int32_t kServiceTypeShareProcess = 4;
constexpr int32_t kServiceStartBoot = 1;
constexpr int32_t kServiceStartSystem = 2;
constexpr int32_t kServiceStartAuto = 3;
constexpr int32_t kServiceStartDemand = 4;
constexpr int32_t kServiceStartDisabled = 5;
// "No value" for the optional arguments of ChangeServiceConfiguration.
constexpr int32_t kServiceCodeNone = -1;

// Waits, in seconds.
constexpr int32_t kServicePrepareStopSeconds = 7;
constexpr int32_t kServiceInstallSeconds = 5;
constexpr int32_t kServiceUninstallSeconds = 5;

// Entry states.
constexpr int32_t kEntryAbsentOrRunning = 0;   // no stopped service of this name was found
constexpr int32_t kEntryStopped = 1;           // present and stopped; stop switch off
constexpr int32_t kEntryFoundStopped = 2;      // the stop request found it stopped
constexpr int32_t kEntryStoppedByUs = 3;       // it was stopped by this install
constexpr int32_t kEntryWouldNotStop = 4;      // it did not stop within the wait
constexpr int32_t kEntryLeftRunning = 5;       // present and running; stop switch off
constexpr int32_t kEntryStopFailed = -1;

constexpr int kServiceTextChars = 256;
constexpr int kServiceCountMax = 99;

struct ServiceEntry {
    int32_t TypeCode;
    int32_t StartCode;
    bool StopSwitch;      // SetServiceA: stop an existing service before the copy
    bool RestartSwitch;   // SetServiceB: start it again after the update
    bool StartSwitch;     // SetServiceC: start a newly created service
    wchar_t Name[kServiceTextChars];
    wchar_t DisplayName[kServiceTextChars];
    wchar_t Description[kServiceTextChars];
    wchar_t ProgramPath[kServiceTextChars];   // the package file, then where it was installed
    bool Changed;         // the existing service differs from the package's description of it
    int32_t State;        // kEntry…
    bool Exists;          // a service of this name was there before the copy
    bool Ours;            // this product created it (now or in an earlier install)
    bool Made;            // created by this run
    int32_t ExistingTypeCode;
    int32_t ExistingStartCode;
    wchar_t ExistingDisplayName[kServiceTextChars];
    wchar_t ExistingDescription[kServiceTextChars];
    wchar_t ExistingProgramPath[kServiceTextChars];
};

struct ServiceTable {
    int32_t Count;
    bool Installed;   // InstallServices ran on the table
    ServiceEntry Entries[kServiceCountMax];
};

// Why a step refused or failed, for the caller's log line: the entry number
// (1-based, 0 when none), the operation result and the system error.
struct ServiceFailure {
    int32_t Entry;
    int32_t Result;
    DWORD SystemError;
};

// --- service-manager operations ---------------------------------------------

// kServiceStateStopped, kServiceStateOther, or kServiceNameBad,
// kServiceManagerNotOpened, kServiceMissing, kServiceNotOpened,
// kServiceStatusUnreadable.
int32_t QueryServiceState(const wchar_t* name, DWORD* systemError);

// Stops the service and waits for its stopped state, polling every 200 ms at
// most seconds × 5 times. 0 already stopped, 1 stopped after the request, or
// kServiceWaitOver, kServiceStatusUnreadable, kServiceStopFailed and the
// opening codes.
int32_t StopPackageService(const wchar_t* name, int32_t seconds, DWORD* systemError);

// Starts a stopped service and waits for its running state the same way.
// 0 running, kServiceNotStopped, kServiceWaitOver, kServiceStartFailed,
// kServiceStartWaitFailed, kServiceStoppedAtStart (its program ended with
// the service's exit code in *systemError) or an opening code.
int32_t StartPackageService(const wchar_t* name, int32_t seconds, DWORD* systemError);

// Stops (as above) and deletes the service: 0, kServiceDeleteFailed, a stop
// failure or an opening code.
int32_t DeletePackageService(const wchar_t* name, int32_t seconds, DWORD* systemError);

// Creates the service with normal error control under the local system
// account, no group, no dependencies, and sets its description (an empty
// text counts as given; null: none). An existing service is stopped and
// deleted first with `replace`, else the result is kServiceExists. A service
// whose description cannot be set is deleted again: 0, kServiceCodeBad,
// kServiceCreateFailed, kServiceDescriptionFailed or an opening code.
int32_t CreatePackageService(const wchar_t* name, const wchar_t* displayName, const wchar_t* description,
                             const wchar_t* programPath, int32_t typeCode, int32_t startCode, int32_t seconds,
                             bool replace, DWORD* systemError);

// Changes only what is given (null texts and kServiceCodeNone stay); with
// `stopAndStart` the service is stopped before and started after. 0,
// kServiceCodeBad, kServiceChangeFailed, kServiceDescriptionFailed, a stop or
// start failure or an opening code.
int32_t ChangeServiceConfiguration(const wchar_t* name, const wchar_t* displayName, const wchar_t* description,
                                   const wchar_t* programPath, int32_t typeCode, int32_t startCode, int32_t seconds,
                                   bool stopAndStart, DWORD* systemError);

// Reads the existing service's type and start codes (a value the table does
// not name gives 0), display name, description and program path into the
// Existing… fields of `entry`. 0, kServiceConfigUnreadable or an opening code.
int32_t QueryServiceConfiguration(const wchar_t* name, ServiceEntry* entry, DWORD* systemError);

// --- the install and uninstall steps ----------------------------------------

// What the steps need to know of the run.
struct ServiceRun {
    const wchar_t* ConfigPath;          // the work Setup.ini
    const wchar_t* PreviousConfigPath;  // the installed copy of an earlier install (may be absent)
    const wchar_t* ExpandFolder;        // the expanded package
    const wchar_t* InstallFolder;
};

// Reads SetServiceCnt of [Vantor-Custom] (2 digits).
int32_t ServiceCountRead(const wchar_t* configPath);

// Fills the table from the package and looks at existing services of the same
// names: stops those the package asks to stop, reads their configuration and
// marks what differs. Refuses before anything is changed: a type or start code
// outside the table, a program that is not a file of the expanded package
// (or whose path leaves it), a service name that exists and is neither one
// this product created nor one whose program already lies in the install
// folder. Returns 0, or 1 with *failure set (a stop failed or a refusal).
int32_t PrepareServices(const ServiceRun* run, ServiceTable* table, ServiceFailure* failure);

// Replaces each entry's program (a relative package path) by where the copy
// put that file: the first copied file record (type "2") of `records` (from
// record 1 on) with exactly that relative path. A file that was not copied
// leaves the path empty (the service is skipped); a destination outside the
// install folder is refused the same way. Marks entries whose existing
// program path differs.
void ResolveServicePrograms(ServiceTable* table, const FileListRecord* records, uint32_t count,
                            const wchar_t* installFolder);

// Creates the missing services and brings the existing ones up to date,
// starting them as asked, and records in the work Setup.ini which services
// this product created. On the first failure the services this run created
// are deleted again and the ones it changed get their earlier configuration
// back. Sets *restartPending when a service would not stop. Returns 0 or 1
// with *failure set.
int32_t InstallServices(const ServiceRun* run, ServiceTable* table, volatile bool* restartPending,
                        ServiceFailure* failure);

// For a run that ends before InstallServices: starts again the services that
// PrepareServices stopped, so that a failed or cancelled install leaves them
// running as it found them. Failures are ignored.
void ResumeStoppedServices(ServiceTable* table);

// The uninstall, before the files go: stops each service of the installed
// copy that this product created, so that its program can be deleted.
// Failures are ignored.
void StopInstalledServices(const wchar_t* configPath);

// The uninstall: stops and deletes each service of the installed copy that
// this product created; a same-named service that was there before the first
// install and was only updated stays. Failures are ignored.
void UninstallServices(const wchar_t* configPath);
