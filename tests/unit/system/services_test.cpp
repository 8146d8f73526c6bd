// The service operations and the install and uninstall steps against the
// real service manager of the prefix, with a real service program of ours
// (vantor_test_service.exe) whose marker file shows that it runs.
#include "system/services.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Name() puts this prefix before each suffix, so service names are fixed and come back on the next
// run. Something left over from an aborted run therefore carries the very name a test wants, which
// is why Name() removes it first.
const wchar_t kPrefix[] = L"VantorUnitSvc";

std::wstring ServiceProgram() { return vt::ProgramFolder() + L"\\vantor_test_service.exe"; }

// The common data folder is one per machine, not one per user, so the test and a service running
// under another account arrive at the same path. The service name picks the file: VantorUnitSvcRun
// gives VantorUnitSvcRun.running.
std::wstring MarkerOf(const std::wstring& name) {
    wchar_t folder[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder);
    return std::wstring(folder) + L"\\Vantor Test Service\\" + name + L".running";
}

// Removes a service with the system's own calls, waiting for its stop.
void RemoveService(const std::wstring& name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return;
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
    if (service != nullptr) {
        SERVICE_STATUS status;
        // The result is ignored because the request fails on a service that is not running; the
        // loop below then sees the stopped state at its first query.
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        // At most 100 rounds of 200 ms, so 20 seconds. The wait also ends as soon as a query
        // fails, and the deletion is tried whatever ended the loop.
        for (int i = 0; i < 100 && QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i) {
            Sleep(200);
        }
        // The system only marks the service for deletion here. The entry goes once the service has
        // stopped and its open handles are closed, so the wait above and the close below are both
        // needed before the name can be used again.
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

// An open that fails for whatever reason counts as "does not exist", so a refused access would
// look the same as a missing service.
bool ServiceExists(const std::wstring& name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS) : nullptr;
    const bool exists = service != nullptr;
    if (service != nullptr) CloseServiceHandle(service);
    if (manager != nullptr) CloseServiceHandle(manager);
    return exists;
}

// Creates a service with the system's own call (someone else's service).
bool CreateForeignService(const std::wstring& name, const std::wstring& program) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return false;
    const std::wstring command = L"\"" + program + L"\"";
    // The display name and the quoted command line are what the refusal test later reads back to
    // show that this service was left alone. The null account means the service would run as
    // LocalSystem.
    SC_HANDLE service = CreateServiceW(manager, name.c_str(), L"Someone Else", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    // The handle is already closed here; only its value is compared with null, to tell whether the
    // creation worked.
    return service != nullptr;
}

// Keeps the names and program copies of one test. gtest calls TearDown also after a failed ASSERT,
// and before the members are destroyed, so services whose program lies in folder_ are removed
// while that folder is still held.
class Services : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::wstring& name : made_) RemoveService(name);
    }
    std::wstring Name(const wchar_t* suffix) {
        // The name is noted before anything is created, so TearDown covers it however the test
        // ends. A test that asks for the same suffix in a loop adds it several times, which does
        // no harm, since RemoveService does nothing for a missing service.
        made_.push_back(std::wstring(kPrefix) + suffix);
        RemoveService(made_.back());
        return made_.back();
    }
    // A copy of the service program under another file name.
    std::wstring ProgramNamed(const wchar_t* fileName) {
        // The content is the same for each copy; the tests count on the file name to choose the
        // behaviour. Under failsvc.exe the service is expected to end at once, under slowsvc.exe
        // to be slow to stop. FALSE lets a copy replace an earlier one, which a loop asking for
        // the same name twice relies on.
        const std::wstring path = folder_ / fileName;
        EXPECT_TRUE(CopyFileW(ServiceProgram().c_str(), path.c_str(), FALSE));
        return path;
    }
    std::vector<std::wstring> made_;
    vt::TempFolder folder_;
};

struct CreateCase {
    const char* Label;
    int32_t Type;
    int32_t Start;
    const wchar_t* Description;   // null: none set
};

// The rows cover three ways to give a description: a text, an empty text and null. The last two
// must both read back as an empty string.
const CreateCase kCreateCases[] = {
    {"OwnProcessOnDemand", kServiceTypeOwnProcess, kServiceStartDemand, L"Keeps the test data fresh."},
    {"SharedProcessAutomatic", kServiceTypeShareProcess, kServiceStartAuto, L""},
    {"OwnProcessDisabledNoDescription", kServiceTypeOwnProcess, kServiceStartDisabled, nullptr},
};

TEST_F(Services, CreatedServiceReadsBackAsDescribed) {
    for (const CreateCase& c : kCreateCases) {
        SCOPED_TRACE(c.Label);
        // Each round uses the same name, so the removal at the end of the round matters: the first
        // creation of the next round runs without the replace switch and would be refused if the
        // service were still there.
        const std::wstring name = Name(L"Create");
        DWORD error = 0;
        ASSERT_EQ(CreatePackageService(name.c_str(), L"Vantor Unit Service", c.Description, ServiceProgram().c_str(),
                                       c.Type, c.Start, 5, false, &error),
                  kServiceDone)
            << error;
        ServiceEntry entry = {};
        ASSERT_EQ(QueryServiceConfiguration(name.c_str(), &entry, &error), kServiceDone) << error;
        EXPECT_EQ(entry.ExistingTypeCode, c.Type);
        EXPECT_EQ(entry.ExistingStartCode, c.Start);
        EXPECT_STREQ(entry.ExistingDisplayName, L"Vantor Unit Service");
        EXPECT_STREQ(entry.ExistingDescription, c.Description != nullptr ? c.Description : L"");
        // Quoted, so that a path with blanks is never read as a shorter program.
        EXPECT_EQ(std::wstring(entry.ExistingProgramPath), L"\"" + ServiceProgram() + L"\"");
        EXPECT_EQ(QueryServiceState(name.c_str(), &error), kServiceStateStopped);

        // Existing: refused without the replace switch, replaced with it.
        EXPECT_EQ(CreatePackageService(name.c_str(), L"Other", nullptr, ServiceProgram().c_str(), c.Type, c.Start, 5,
                                       false, &error),
                  kServiceExists);
        // The replacement passes own process and on demand whatever the row says, and a null
        // description. Only the display name is read back afterwards, to tell it from both the
        // first creation and the refused "Other".
        ASSERT_EQ(CreatePackageService(name.c_str(), L"Replaced", nullptr, ServiceProgram().c_str(),
                                       kServiceTypeOwnProcess, kServiceStartDemand, 5, true, &error),
                  kServiceDone);
        ASSERT_EQ(QueryServiceConfiguration(name.c_str(), &entry, &error), kServiceDone);
        EXPECT_STREQ(entry.ExistingDisplayName, L"Replaced");
        RemoveService(name);
    }
}

TEST_F(Services, CodesOutsideTheTableCreateNothing) {
    const std::wstring name = Name(L"BadCode");
    // Each pair is a type and then a start code. The first three vary the type beside start 3, the
    // last two vary the start beside type 3, so a check that looked at only one of the two codes
    // would let some pairs through.
    const int32_t codes[][2] = {{0, 3}, {5, 3}, {9, 3}, {3, 0}, {3, 6}};
    for (const auto& code : codes) {
        DWORD error = 0;
        EXPECT_EQ(CreatePackageService(name.c_str(), L"Bad", nullptr, ServiceProgram().c_str(), code[0], code[1], 5,
                                       false, &error),
                  kServiceCodeBad);
        EXPECT_FALSE(ServiceExists(name));
    }
    DWORD error = 0;
    // QueryServiceState gives states and errors through the same return value. An empty name or
    // one with a backslash is reported as a bad name, while a well-formed name without a service
    // is reported as missing, as the last check shows.
    EXPECT_EQ(QueryServiceState(L"", &error), kServiceNameBad);
    EXPECT_EQ(QueryServiceState(L"a\\b", &error), kServiceNameBad);
    EXPECT_EQ(QueryServiceState(name.c_str(), &error), kServiceMissing);
}

TEST_F(Services, StartRunsTheProgramAndStopEndsIt) {
    const std::wstring name = Name(L"Run");
    DWORD error = 0;
    ASSERT_EQ(CreatePackageService(name.c_str(), L"Run", L"", ServiceProgram().c_str(), kServiceTypeOwnProcess,
                                   kServiceStartDemand, 5, false, &error),
              kServiceDone);
    ASSERT_EQ(StartPackageService(name.c_str(), 5, &error), kServiceDone) << error;
    // The start result only says that the service manager sees the service running. The marker
    // comes from the program itself, so it is waited for and not checked just once.
    EXPECT_TRUE(vt::WaitForFile(MarkerOf(name), 5000)) << "the running service keeps its marker";
    // There is no separate code for running: the tests see this value for a running service and
    // also for one that is still stopping.
    EXPECT_EQ(QueryServiceState(name.c_str(), &error), kServiceStateOther);
    EXPECT_EQ(StartPackageService(name.c_str(), 5, &error), kServiceNotStopped);
    // The return value tells what the call did: 1 when it brought the service to a stop, 0 when
    // there was nothing to stop. The marker is then checked without a wait, so the program must
    // have removed it by the time it reports itself stopped.
    EXPECT_EQ(StopPackageService(name.c_str(), 5, &error), 1);
    EXPECT_FALSE(vt::PathExists(MarkerOf(name)));
    EXPECT_EQ(StopPackageService(name.c_str(), 5, &error), 0) << "already stopped";
    EXPECT_EQ(DeletePackageService(name.c_str(), 5, &error), kServiceDone);
    EXPECT_FALSE(ServiceExists(name));
    EXPECT_EQ(DeletePackageService(name.c_str(), 5, &error), kServiceMissing);
}

TEST_F(Services, ProgramThatEndsAtOnceIsReported) {
    const std::wstring name = Name(L"Fail");
    DWORD error = 0;
    ASSERT_EQ(CreatePackageService(name.c_str(), L"Fail", nullptr, ProgramNamed(L"failsvc.exe").c_str(),
                                   kServiceTypeOwnProcess, kServiceStartDemand, 5, false, &error),
              kServiceDone);
    // Its end is seen either while the start is waited on or, when the
    // program ended before the start request returned, right after it.
    const int32_t result = StartPackageService(name.c_str(), 5, &error);
    EXPECT_TRUE(result == kServiceStoppedAtStart || result == kServiceStartFailed) << result;
    // The exit code is only expected with this result. When the start itself is reported as
    // failed, error is not compared with 42.
    if (result == kServiceStoppedAtStart) {
        EXPECT_EQ(error, 42u) << "the program's own exit code";
    }
    EXPECT_EQ(QueryServiceState(name.c_str(), &error), kServiceStateStopped);
}

TEST_F(Services, StopWaitsOnlyAsLongAsItsBound) {
    const std::wstring name = Name(L"Slow");
    DWORD error = 0;
    ASSERT_EQ(CreatePackageService(name.c_str(), L"Slow", nullptr, ProgramNamed(L"slowsvc.exe").c_str(),
                                   kServiceTypeOwnProcess, kServiceStartDemand, 5, false, &error),
              kServiceDone);
    ASSERT_EQ(StartPackageService(name.c_str(), 5, &error), kServiceDone);
    // The bound of 1 is shorter than the slow program needs. The call gives up waiting but does
    // not take the stop request back, so the service goes on stopping and the later call with 15
    // sees the end and returns 1.
    EXPECT_EQ(StopPackageService(name.c_str(), 1, &error), kServiceWaitOver);
    EXPECT_EQ(QueryServiceState(name.c_str(), &error), kServiceStateOther) << "still stopping";
    EXPECT_EQ(StopPackageService(name.c_str(), 15, &error), 1) << "it stops in the end";
}

// A package with services, its expanded folder and an install folder.
class ServiceSteps : public Services {
protected:
    // Lays out the package side (expand, with bin\svc.exe in it) and an empty install folder.
    // Nothing creates install\bin or previous.ini here; a test that needs them makes them itself.
    void SetUp() override {
        expand_ = folder_ / L"expand";
        install_ = folder_ / L"install";
        config_ = folder_ / L"Setup.ini";
        previous_ = folder_ / L"previous.ini";
        CreateDirectoryW(expand_.c_str(), nullptr);
        CreateDirectoryW((expand_ + L"\\bin").c_str(), nullptr);
        CreateDirectoryW(install_.c_str(), nullptr);
        ASSERT_TRUE(CopyFileW(ServiceProgram().c_str(), (expand_ + L"\\bin\\svc.exe").c_str(), FALSE));
        // run_ keeps bare pointers into the member strings, so these strings must not be changed
        // after this point, or the pointers may dangle.
        run_.ConfigPath = config_.c_str();
        run_.PreviousConfigPath = previous_.c_str();
        run_.ExpandFolder = expand_.c_str();
        run_.InstallFolder = install_.c_str();
    }
    void Key(const wchar_t* key, const std::wstring& value, const std::wstring& file = L"") {
        // The call creates the file when it is missing and overwrites a key that is already there.
        // A key stays until it is written again, so keys set in one round of a loop are still
        // there in the next. The path must be a full one, since a bare file name would be looked
        // for in the Windows folder.
        WritePrivateProfileStringW(L"Vantor-Custom", key, value.c_str(), (file.empty() ? config_ : file).c_str());
    }
    // Writes the six describing keys of service n, with n as two digits: for n = 2 the name goes
    // to SetServiceK02 and the program to SetServiceF02. The switches for starting (C) and for
    // stopping beforehand (A) are not written here; tests that want them add them with Key().
    void Describe(int n, const std::wstring& name, const wchar_t* program, const wchar_t* type, const wchar_t* start) {
        wchar_t key[32];
        const std::pair<const wchar_t*, std::wstring> keys[] = {
            {L"SetServiceK%02d", name},    {L"SetServiceD%02d", L"Display " + name},
            {L"SetServiceI%02d", L"About"}, {L"SetServiceF%02d", program},
            {L"SetServiceT%02d", type},     {L"SetServiceR%02d", start}};
        for (const auto& k : keys) {
            swprintf(key, 32, k.first, n);
            Key(key, k.second);
        }
    }
    ServiceRun run_ = {};
    std::wstring expand_, install_, config_, previous_;
    ServiceTable table_ = {};
};

struct RefusalCase {
    const char* Label;
    const wchar_t* Program;
    const wchar_t* Type;
    const wchar_t* Start;
    bool Foreign;        // a same-named service of another program exists
    int32_t Result;
};

// In each row exactly one thing is wrong with the second service, so the expected result shows
// which check refused it. The three program rows share one result: a path that climbs out, an
// absolute path and a file absent from the expanded folder.
const RefusalCase kRefusals[] = {
    {"TypeOutsideTheTable", L"bin\\svc.exe", L"5", L"3", false, kServiceCodeBad},
    {"StartOutsideTheTable", L"bin\\svc.exe", L"3", L"7", false, kServiceCodeBad},
    {"ProgramClimbsOut", L"..\\svc.exe", L"3", L"3", false, kServiceCreateFailed},
    {"ProgramAbsolute", L"C:\\windows\\notepad.exe", L"3", L"3", false, kServiceCreateFailed},
    {"ProgramNotInThePackage", L"bin\\none.exe", L"3", L"3", false, kServiceCreateFailed},
    {"NameOfAnotherProgram", L"bin\\svc.exe", L"3", L"3", true, kServiceExists},
};

TEST_F(ServiceSteps, PackageDataIsRefusedBeforeAnythingChanges) {
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.Label);
        const std::wstring good = Name(L"StepGood");
        const std::wstring bad = Name(L"StepBad");
        const std::wstring otherProgram = ProgramNamed(L"other.exe");
        if (c.Foreign) {
            ASSERT_TRUE(CreateForeignService(bad, otherProgram));
        }
        // The first service exists stopped and asks to be stopped: it must
        // not be touched either when the second is refused.
        DWORD error = 0;
        // The program file is not in the install folder at this point. That is enough here,
        // because the service is never started in this test.
        ASSERT_EQ(CreatePackageService(good.c_str(), L"Display good", L"About", (install_ + L"\\bin\\svc.exe").c_str(),
                                       kServiceTypeOwnProcess, kServiceStartDemand, 5, false, &error),
                  kServiceDone);
        Key(L"SetServiceCnt", L"2");
        Describe(1, good, L"bin\\svc.exe", L"3", L"4");
        Key(L"SetServiceA01", L"ON");
        Describe(2, bad, c.Program, c.Type, c.Start);
        ServiceFailure failure = {};
        EXPECT_EQ(PrepareServices(&run_, &table_, &failure), 1);
        // Entry counts from 1, like the numbers in the keys, while table_.Entries counts from 0:
        // the service of SetServiceK02 is failure entry 2 but Entries[1].
        EXPECT_EQ(failure.Entry, 2);
        EXPECT_EQ(failure.Result, c.Result);
        // The second service may exist afterwards only if the test itself created it beforehand.
        EXPECT_EQ(ServiceExists(bad), c.Foreign);
        if (c.Foreign) {
            ServiceEntry entry = {};
            ASSERT_EQ(QueryServiceConfiguration(bad.c_str(), &entry, &error), kServiceDone);
            EXPECT_STREQ(entry.ExistingDisplayName, L"Someone Else");
            EXPECT_EQ(std::wstring(entry.ExistingProgramPath), L"\"" + otherProgram + L"\"");
        }
        RemoveService(good);
        RemoveService(bad);
    }
}

// The path of the package file as the copy stage records it.
std::vector<FileListRecord> Records(const std::wstring& expand, const std::wstring& relative,
                                    const std::wstring& destination) {
    // Two records: the root folder first, then the file. A caller that needs a second file appends
    // only element 1 of another result, so the root is not listed twice.
    std::vector<FileListRecord> records(2);
    std::memset(records.data(), 0, sizeof(FileListRecord) * records.size());
    const std::string root = vt::ToAnsi(expand + L"\\");
    const std::string full = root + vt::ToAnsi(relative);
    std::strcpy(records[0].FullPath, root.c_str());
    records[0].Type = kRecordTypeFolder;
    records[1].Type = kRecordTypeFile;
    std::strcpy(records[1].FullPath, full.c_str());
    records[1].RelativeOffset = static_cast<uint32_t>(root.size());
    std::strcpy(records[1].Destination, vt::ToAnsi(destination).c_str());
    return records;
}

TEST_F(ServiceSteps, CreatedServiceRunsAndOnlyOursGoAtUninstall) {
    const std::wstring ours = Name(L"Ours");
    const std::wstring updated = Name(L"Updated");
    const std::wstring installed = install_ + L"\\bin\\svc.exe";
    CreateDirectoryW((install_ + L"\\bin").c_str(), nullptr);
    // No copy stage runs in this test, so the program is put at its destination by hand; without
    // it the start during InstallServices would find no file.
    ASSERT_TRUE(CopyFileW(ServiceProgram().c_str(), installed.c_str(), FALSE));
    // A same-named service that was there before (its program already in the
    // install folder): updated, never deleted.
    DWORD error = 0;
    ASSERT_EQ(CreatePackageService(updated.c_str(), L"Old name", L"Old text", installed.c_str(), kServiceTypeOwnProcess,
                                   kServiceStartDisabled, 5, false, &error),
              kServiceDone);
    Key(L"SetServiceCnt", L"2");
    Describe(1, ours, L"bin\\svc.exe", L"3", L"3");
    Key(L"SetServiceC01", L"ON");
    Describe(2, updated, L"bin\\svc.exe", L"3", L"4");
    Key(L"SetServiceMade02", L"ON");   // planted by the package: must not count

    ServiceFailure failure = {};
    ASSERT_EQ(PrepareServices(&run_, &table_, &failure), 0) << failure.Result;
    EXPECT_TRUE(table_.Entries[1].Changed);
    std::vector<FileListRecord> records = Records(expand_, L"bin\\svc.exe", installed);
    // Belongs between preparing and installing: it looks up each entry's package program in the
    // records and sets ProgramPath to the recorded destination. Both services name bin\svc.exe, so
    // the one file record serves both.
    ResolveServicePrograms(&table_, records.data(), static_cast<uint32_t>(records.size()), install_.c_str());
    EXPECT_EQ(std::wstring(table_.Entries[0].ProgramPath), installed);
    volatile bool restart = false;
    ASSERT_EQ(InstallServices(&run_, &table_, &restart, &failure), 0) << failure.Result << " " << failure.SystemError;
    EXPECT_FALSE(restart);

    EXPECT_TRUE(vt::WaitForFile(MarkerOf(ours), 5000));
    ServiceEntry entry = {};
    ASSERT_EQ(QueryServiceConfiguration(updated.c_str(), &entry, &error), kServiceDone);
    EXPECT_STREQ(entry.ExistingDisplayName, (L"Display " + updated).c_str());
    EXPECT_STREQ(entry.ExistingDescription, L"About");
    // The start code "4" of the package data reads back as on demand, in place of the disabled
    // start the service had before.
    EXPECT_EQ(entry.ExistingStartCode, kServiceStartDemand);

    // Only the config file is passed, so which services the install made must be recorded there by
    // InstallServices. The planted SetServiceMade02 did not survive as such a record, or the
    // updated service would be deleted too.
    UninstallServices(config_.c_str());
    EXPECT_FALSE(ServiceExists(ours));
    EXPECT_FALSE(vt::PathExists(MarkerOf(ours)));
    EXPECT_TRUE(ServiceExists(updated)) << "only updated, so it stays";

    // A reinstall takes the earlier record: the service it made stays ours.
    ASSERT_TRUE(CopyFileW(config_.c_str(), previous_.c_str(), FALSE));
    // The first service is gone at this point and has to be made anew by the install that follows.
    // The last round then finds it existing, and ours according to the copied record, while the
    // second service stays foreign although the same file lists it.
    ASSERT_EQ(PrepareServices(&run_, &table_, &failure), 0);
    ResolveServicePrograms(&table_, records.data(), static_cast<uint32_t>(records.size()), install_.c_str());
    ASSERT_EQ(InstallServices(&run_, &table_, &restart, &failure), 0);
    ASSERT_TRUE(CopyFileW(config_.c_str(), previous_.c_str(), FALSE));
    ASSERT_EQ(PrepareServices(&run_, &table_, &failure), 0);
    EXPECT_TRUE(table_.Entries[0].Exists);
    EXPECT_TRUE(table_.Entries[0].Ours);
    EXPECT_FALSE(table_.Entries[1].Ours);
}

TEST_F(ServiceSteps, FailedStartLeavesNothingOfTheRun) {
    const std::wstring first = Name(L"First");
    const std::wstring failing = Name(L"Failing");
    const std::wstring installed = install_ + L"\\bin\\failsvc.exe";
    ASSERT_TRUE(CopyFileW(ServiceProgram().c_str(), (expand_ + L"\\bin\\failsvc.exe").c_str(), FALSE));
    Key(L"SetServiceCnt", L"2");
    // No start switch is set for this service, so it is only created. It is there to show that a
    // failure of entry 2 also takes back what was done for entry 1.
    Describe(1, first, L"bin\\svc.exe", L"3", L"4");
    Describe(2, failing, L"bin\\failsvc.exe", L"3", L"3");
    Key(L"SetServiceC02", L"ON");
    ServiceFailure failure = {};
    ASSERT_EQ(PrepareServices(&run_, &table_, &failure), 0);
    std::vector<FileListRecord> records = Records(expand_, L"bin\\svc.exe", install_ + L"\\bin\\svc.exe");
    std::vector<FileListRecord> more = Records(expand_, L"bin\\failsvc.exe", installed);
    records.push_back(more[1]);
    ResolveServicePrograms(&table_, records.data(), static_cast<uint32_t>(records.size()), install_.c_str());
    CreateDirectoryW((install_ + L"\\bin").c_str(), nullptr);
    // The failing program must really be in place: the test expects kServiceStoppedAtStart, which
    // needs a program that is launched and then ends. The svc.exe of the first service is not
    // copied, as that service is not started.
    ASSERT_TRUE(CopyFileW(ServiceProgram().c_str(), installed.c_str(), FALSE));
    volatile bool restart = false;
    EXPECT_EQ(InstallServices(&run_, &table_, &restart, &failure), 1);
    EXPECT_EQ(failure.Entry, 2);
    EXPECT_EQ(failure.Result, kServiceStoppedAtStart);
    EXPECT_FALSE(ServiceExists(first)) << "the run's other service went again";
    EXPECT_FALSE(ServiceExists(failing));
}

TEST_F(ServiceSteps, ProgramOutsideTheInstallFolderIsNotTaken) {
    const std::wstring name = Name(L"Outside");
    Key(L"SetServiceCnt", L"1");
    Describe(1, name, L"bin\\svc.exe", L"3", L"4");
    ServiceFailure failure = {};
    ASSERT_EQ(PrepareServices(&run_, &table_, &failure), 0);
    std::vector<FileListRecord> records = Records(expand_, L"bin\\svc.exe", L"C:\\elsewhere\\svc.exe");
    ResolveServicePrograms(&table_, records.data(), static_cast<uint32_t>(records.size()), install_.c_str());
    // A destination outside the install folder leaves the path empty. InstallServices then passes
    // over the entry and still returns 0, so the skipped service does not fail the whole install.
    EXPECT_STREQ(table_.Entries[0].ProgramPath, L"");
    volatile bool restart = false;
    EXPECT_EQ(InstallServices(&run_, &table_, &restart, &failure), 0);
    EXPECT_FALSE(ServiceExists(name));
}

}  // namespace

namespace {

TEST_F(ServiceSteps, FailedStartPutsBackAServiceTheRunChanged) {
    const std::wstring earlier = Name(L"Earlier");
    const std::wstring failing = Name(L"FailingToo");
    const std::wstring installed = install_ + L"\\bin\\svc.exe";
    CreateDirectoryW((install_ + L"\\bin").c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(ServiceProgram().c_str(), installed.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(ServiceProgram().c_str(), (install_ + L"\\bin\\failsvc.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(ServiceProgram().c_str(), (expand_ + L"\\bin\\failsvc.exe").c_str(), FALSE));
    DWORD error = 0;
    // Name, text and start code all differ from what Describe writes below, so a change that was
    // not taken back would show in each of the checks at the end.
    ASSERT_EQ(CreatePackageService(earlier.c_str(), L"Old name", L"Old text", installed.c_str(), kServiceTypeOwnProcess,
                                   kServiceStartDisabled, 5, false, &error),
              kServiceDone);
    Key(L"SetServiceCnt", L"2");
    Describe(1, earlier, L"bin\\svc.exe", L"3", L"4");
    Describe(2, failing, L"bin\\failsvc.exe", L"3", L"4");
    // Only the second service is started. The first has been given its new settings by the time
    // this start fails, so the run has something to put back.
    Key(L"SetServiceC02", L"ON");
    ServiceFailure failure = {};
    ASSERT_EQ(PrepareServices(&run_, &table_, &failure), 0);
    std::vector<FileListRecord> records = Records(expand_, L"bin\\svc.exe", installed);
    records.push_back(Records(expand_, L"bin\\failsvc.exe", install_ + L"\\bin\\failsvc.exe")[1]);
    ResolveServicePrograms(&table_, records.data(), static_cast<uint32_t>(records.size()), install_.c_str());
    volatile bool restart = false;
    EXPECT_EQ(InstallServices(&run_, &table_, &restart, &failure), 1);
    EXPECT_FALSE(ServiceExists(failing));
    ServiceEntry entry = {};
    ASSERT_EQ(QueryServiceConfiguration(earlier.c_str(), &entry, &error), kServiceDone);
    EXPECT_STREQ(entry.ExistingDisplayName, L"Old name");
    EXPECT_STREQ(entry.ExistingDescription, L"Old text");
    EXPECT_EQ(entry.ExistingStartCode, kServiceStartDisabled);
    // The quotes are expected exactly once, as after the first creation; putting the path back
    // must neither drop them nor add a second pair.
    EXPECT_EQ(std::wstring(entry.ExistingProgramPath), L"\"" + installed + L"\"");
}

}  // namespace

namespace {

// An install that ends before its services are installed (a failed or
// cancelled copy) leaves the services it stopped running again.
TEST_F(ServiceSteps, ServicesStoppedForACopyThatNeverCameRunAgain) {
    const std::wstring running = Name(L"Running");
    const std::wstring installed = install_ + L"\\bin\\svc.exe";
    CreateDirectoryW((install_ + L"\\bin").c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(ServiceProgram().c_str(), installed.c_str(), FALSE));
    DWORD error = 0;
    ASSERT_EQ(CreatePackageService(running.c_str(), L"Display", L"About", installed.c_str(), kServiceTypeOwnProcess,
                                   kServiceStartDemand, 5, false, &error),
              kServiceDone);
    ASSERT_EQ(StartPackageService(running.c_str(), 5, &error), kServiceDone);
    ASSERT_TRUE(vt::WaitForFile(MarkerOf(running), 5000));
    Key(L"SetServiceCnt", L"1");
    Describe(1, running, L"bin\\svc.exe", L"3", L"4");
    // With this switch PrepareServices itself stops the running service, ahead of the copy that
    // would replace its program.
    Key(L"SetServiceA01", L"ON");
    ServiceFailure failure = {};
    ASSERT_EQ(PrepareServices(&run_, &table_, &failure), 0);
    // The state in the table is the note that this run stopped the service. ResumeStoppedServices
    // gets nothing but the table, so the same table must be passed on from PrepareServices.
    EXPECT_EQ(table_.Entries[0].State, kEntryStoppedByUs);
    EXPECT_FALSE(vt::PathExists(MarkerOf(running))) << "stopped before the copy";
    // Called with no InstallServices in between, as when the copy fails. The marker was seen to be
    // gone just before, so its return can only come from a new start of the program.
    ResumeStoppedServices(&table_);
    EXPECT_TRUE(vt::WaitForFile(MarkerOf(running), 5000)) << "running again";
    EXPECT_EQ(QueryServiceState(running.c_str(), &error), kServiceStateOther);
}

}  // namespace
