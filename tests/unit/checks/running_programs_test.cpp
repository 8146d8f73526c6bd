// Administrator membership, top-level windows and the process count, against
// real helper processes and windows of the prefix.
#include "checks/running_programs.h"

#include <winternl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// A started helper process, ended and closed when the object goes, also
// after a failed assertion.
class RunningHelper {
public:
    RunningHelper() = default;
    RunningHelper(const RunningHelper&) = delete;
    RunningHelper& operator=(const RunningHelper&) = delete;
    ~RunningHelper() { Stop(); }
    void Start(const std::wstring& program, const std::wstring& arguments) {
        Stop();
        process_ = vt::StartProcess(program, arguments);
    }
    bool started() const { return process_ != nullptr; }
    uint32_t id() const { return process_ != nullptr ? GetProcessId(process_) : 0; }

private:
    void Stop() {
        if (process_ == nullptr) return;
        TerminateProcess(process_, 0);
        WaitForSingleObject(process_, 10000);
        CloseHandle(process_);
        process_ = nullptr;
    }
    HANDLE process_ = nullptr;
};

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// Waits until another process's window of `className` exists.
bool WaitForWindowClass(const wchar_t* className) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < 20000; Sleep(20)) {
        if (FindWindowW(className, nullptr) != nullptr) return true;
    }
    return false;
}

// Whether the process token has the debug privilege enabled; `held` tells
// whether the token has it at all.
bool DebugPrivilegeEnabled(bool* held) {
    HANDLE token = nullptr;
    LUID debug = {};
    bool enabled = false;
    *held = false;
    if (!LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &debug) ||
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD bytes = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &bytes);
    std::vector<BYTE> buffer(bytes > 0 ? bytes : 1);
    if (GetTokenInformation(token, TokenPrivileges, buffer.data(), bytes, &bytes)) {
        const TOKEN_PRIVILEGES* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            const LUID& luid = privileges->Privileges[i].Luid;
            if (luid.LowPart != debug.LowPart || luid.HighPart != debug.HighPart) continue;
            *held = true;
            enabled = (privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
    }
    CloseHandle(token);
    return enabled;
}

// A process list that no real system shows: the pseudo-processes 0 to 2, a
// nameless process beside them, a refusal. The query below stands in for the
// system's and answers from these entries.
struct ListedProcess {
    uint32_t id;
    const wchar_t* name;  // null: without a name
};
const ListedProcess kCraftedList[] = {
    {0, nullptr},           {2, L"VtCountMe.exe"}, {8, L"VtCountMe.exe"},
    {12, L"SERVICES.EXE"},  {16, nullptr},         {20, L"vtcountme.exe"},
};
std::vector<ULONG> g_askedBytes;
LONG g_refusal = 0;  // a failure status to answer with, or 0

// Each entry of the system's layout with room for its name after it; the
// whole list is larger than one growth step.
constexpr ULONG kCraftedEntryBytes = sizeof(SYSTEM_PROCESS_INFORMATION) + 1024 * sizeof(wchar_t);
ULONG CraftedListBytes() { return static_cast<ULONG>(std::size(kCraftedList)) * kCraftedEntryBytes; }

LONG WINAPI CraftedQuery(SYSTEM_INFORMATION_CLASS, void* buffer, ULONG bytes, ULONG* returned) {
    g_askedBytes.push_back(bytes);
    if (g_refusal != 0) return g_refusal;
    const ULONG needed = CraftedListBytes();
    *returned = needed;
    if (bytes < needed) return static_cast<LONG>(0xC0000004L);  // the buffer is too small
    BYTE* at = static_cast<BYTE*>(buffer);
    std::memset(buffer, 0, needed);
    for (size_t i = 0; i < std::size(kCraftedList); ++i) {
        SYSTEM_PROCESS_INFORMATION* entry = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(at);
        wchar_t* name = reinterpret_cast<wchar_t*>(at + sizeof(SYSTEM_PROCESS_INFORMATION));
        entry->UniqueProcessId = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(kCraftedList[i].id));
        entry->InheritedFromUniqueProcessId = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(4));
        if (kCraftedList[i].name != nullptr) {
            wcscpy(name, kCraftedList[i].name);
            entry->ImageName.Buffer = name;
            entry->ImageName.Length = static_cast<USHORT>(wcslen(name) * sizeof(wchar_t));
            entry->ImageName.MaximumLength = entry->ImageName.Length;
        }
        entry->NextEntryOffset = i + 1 < std::size(kCraftedList) ? kCraftedEntryBytes : 0;
        at += kCraftedEntryBytes;
    }
    return 0;
}

TEST(ProcessList, CraftedListIdsNamesGrowthAndRefusal) {
    ProcessListAccess access = {};
    ASSERT_EQ(kProcessListOk, ProcessListOpen(&access, false));
    access.QuerySystemInformation = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(CraftedQuery));
    const ULONG needed = CraftedListBytes();
    ASSERT_GT(needed, 8193u);

    struct Case {
        const wchar_t* name;
        uint32_t capacity;
        DWORD firstBytes;  // 0: the count's own first size
        std::vector<std::pair<uint32_t, uint32_t>> records;  // id and group
        std::vector<ULONG> asked;
    } cases[] = {
        // Ids 0 to 2 never count; the records are in the list's order, the
        // service manager starts group 2.
        {L"vtcountme.exe", 8, 0, {{8, 1}, {20, 2}}, {32768}},
        {L"*", 8, 0, {{8, 1}, {12, 2}, {16, 2}, {20, 2}}, {32768}},
        // A process without a name is known as "idle".
        {L"idle", 8, 0, {{16, 2}}, {32768}},
        // The first buffer holds as many records as asked for, at least.
        {L"services.exe", 40, 0, {{12, 2}}, {40 * 1040}},
        // Too small a buffer grows by 4096 bytes until the list fits.
        {L"vtcountme.exe", 8, needed - 8192 - 1, {{8, 1}, {20, 2}},
         {needed - 8193, needed - 4097, needed - 1, needed + 4095}},
        {L"vtcountme.exe", 8, needed - 8192, {{8, 1}, {20, 2}}, {needed - 8192, needed - 4096, needed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << vt::ToAnsi(c.name) << " first buffer " << c.firstBytes);
        std::vector<ProcessRecord> records(c.capacity);
        uint32_t written = 0;
        DWORD error = 1;
        g_askedBytes.clear();
        const int32_t result =
            c.firstBytes == 0
                ? ProcessListCount(&access, c.name, c.capacity, records.data(), &written, &error)
                : ProcessListCountFrom(&access, c.name, c.capacity, records.data(), &written, &error, c.firstBytes);
        ASSERT_EQ(kProcessListOk, result);
        EXPECT_EQ(0u, error);
        ASSERT_EQ(c.records.size(), written);
        for (size_t i = 0; i < written; ++i) {
            EXPECT_EQ(c.records[i].first, records[i].ProcessId);
            EXPECT_EQ(c.records[i].second, records[i].Group);
            EXPECT_EQ(4u, records[i].ParentProcessId);
        }
        EXPECT_EQ(c.asked, g_askedBytes);
    }

    // A refused query reports the system's error for its status.
    g_refusal = static_cast<LONG>(0xC0000022L);  // access denied
    uint32_t written = 7;
    DWORD error = 0;
    ProcessRecord record;
    EXPECT_EQ(kProcessListQueryFailed, ProcessListCount(&access, L"*", 1, &record, &written, &error));
    g_refusal = 0;
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), error);
    EXPECT_EQ(0u, written);
    EXPECT_EQ(kProcessListOk, ProcessListClose(&access));
}

// Two copies of the helper program, renamed "VtCountMe.exe", run while a
// test counts them.
class ProcessCount : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = temp_ / L"VtCountMe.exe";
        ASSERT_TRUE(CopyFileW((vt::ProgramFolder() + L"\\vantor_test_helper.exe").c_str(), program_.c_str(), TRUE));
        for (int i = 0; i < 2; ++i) {
            const std::wstring held = temp_ / (L"held" + std::to_wstring(i));
            const std::wstring ready = temp_ / (L"ready" + std::to_wstring(i));
            copies_[i].Start(program_, L"hold " + Quoted(held) + L" " + Quoted(ready) + L" 60000");
            ASSERT_TRUE(copies_[i].started());
            ASSERT_TRUE(vt::WaitForFile(ready));
            copyIds_.insert(copies_[i].id());
        }
    }
    void TearDown() override {
        if (access_.Open) ProcessListClose(&access_);
    }

    // Counts `name` with `capacity` records; the records written come back.
    std::vector<ProcessRecord> Count(const wchar_t* name, uint32_t capacity, int32_t* result, uint32_t* written,
                                     DWORD firstBytes = 0) {
        std::vector<ProcessRecord> records(capacity + 1);
        DWORD error = 0;
        *written = 0xFFFF;
        *result = firstBytes == 0
                      ? ProcessListCount(&access_, name, capacity, records.data(), written, &error)
                      : ProcessListCountFrom(&access_, name, capacity, records.data(), written, &error, firstBytes);
        EXPECT_EQ(0u, error);
        records.resize(capacity == 0 || *result != kProcessListOk ? 0 : *written);
        return records;
    }

    vt::TempFolder temp_;
    std::wstring program_;
    RunningHelper copies_[2];  // after temp_: they end before their folder is removed
    std::set<uint32_t> copyIds_;
    ProcessListAccess access_ = {};
};

TEST(UserIsAdministrator, TrueUnderThisPrefix) { EXPECT_EQ(1, UserIsAdministrator()); }

TEST_F(ProcessCount, CopiesOfOneProgramByName) {
    ASSERT_EQ(kProcessListOk, ProcessListOpen(&access_, false));
    struct Case {
        const wchar_t* name;
        uint32_t capacity;
        uint32_t written;  // number of matches when the capacity is 0
    } cases[] = {
        {L"vtcountme.exe", 0, 2}, {L"vtcountme.exe", 1, 1}, {L"vtcountme.exe", 2, 2},
        {L"vtcountme.exe", 8, 2}, {L"vtnowhere.exe", 0, 0}, {L"vtnowhere.exe", 4, 0},
        {L"vtcountme", 0, 0},      // whole names only
        {L"vtcountme.exe.", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << vt::ToAnsi(c.name) << " capacity " << c.capacity);
        int32_t result = 1;
        uint32_t written = 0;
        std::vector<ProcessRecord> records = Count(c.name, c.capacity, &result, &written);
        ASSERT_EQ(kProcessListOk, result);
        EXPECT_EQ(c.written, written);
        std::set<uint32_t> seen;
        for (const ProcessRecord& record : records) {
            EXPECT_EQ(1u, copyIds_.count(record.ProcessId));
            EXPECT_TRUE(seen.insert(record.ProcessId).second);
            EXPECT_EQ(GetCurrentProcessId(), record.ParentProcessId);
            EXPECT_STREQ(L"vtcountme.exe", record.ImageName);
        }
    }
}

TEST_F(ProcessCount, EveryProcessWithAStarFromAnyFirstBuffer) {
    ASSERT_EQ(kProcessListOk, ProcessListOpen(&access_, true));
    int32_t result = 1;
    uint32_t matches = 0;
    Count(L"*", 0, &result, &matches);
    ASSERT_EQ(kProcessListOk, result);
    ASSERT_GE(matches, 4u);  // this program, the two copies, the service manager

    // The whole list, read at once and from a first buffer far too small
    // for it.
    for (DWORD firstBytes : {DWORD{0}, DWORD{64}, DWORD{4097}}) {
        SCOPED_TRACE(testing::Message() << "first buffer " << firstBytes);
        uint32_t written = 0;
        std::vector<ProcessRecord> records = Count(L"*", matches + 32, &result, &written, firstBytes);
        ASSERT_EQ(kProcessListOk, result);
        std::set<uint32_t> ids;
        size_t serviceManager = records.size();
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_GT(records[i].ProcessId, 2u);
            ids.insert(records[i].ProcessId);
            if (serviceManager == records.size() && std::wstring(records[i].ImageName) == L"services.exe")
                serviceManager = i;
            // Group 1 until the service manager, group 2 from it on.
            EXPECT_EQ(serviceManager == records.size() ? 1u : 2u, records[i].Group) << i;
        }
        EXPECT_LT(serviceManager, records.size()) << "services.exe listed";
        EXPECT_EQ(1u, ids.count(GetCurrentProcessId()));
        for (uint32_t id : copyIds_) EXPECT_EQ(1u, ids.count(id));
    }
}

TEST_F(ProcessCount, AccessOpensOnceAndCountsOnlyWhileOpen) {
    int32_t result = 1;
    uint32_t written = 0;
    Count(L"vtcountme.exe", 0, &result, &written);
    EXPECT_EQ(kProcessListNotOpen, result);
    EXPECT_EQ(0u, written);
    EXPECT_EQ(kProcessListNotOpen, ProcessListClose(&access_));

    ASSERT_EQ(kProcessListOk, ProcessListOpen(&access_, false));
    EXPECT_EQ(kProcessListAlreadyOpen, ProcessListOpen(&access_, false));
    Count(L"vtcountme.exe", 0, &result, &written);
    EXPECT_EQ(kProcessListOk, result);
    EXPECT_EQ(2u, written);
    Count(L"", 1, &result, &written);
    EXPECT_EQ(kProcessListBadName, result);
    Count(nullptr, 1, &result, &written);
    EXPECT_EQ(kProcessListBadName, result);

    EXPECT_EQ(kProcessListOk, ProcessListClose(&access_));
    EXPECT_EQ(kProcessListNotOpen, ProcessListClose(&access_));
    Count(L"vtcountme.exe", 0, &result, &written);
    EXPECT_EQ(kProcessListNotOpen, result);
    // Open again after a close.
    EXPECT_EQ(kProcessListOk, ProcessListOpen(&access_, false));
}

TEST(ProcessList, DebugPrivilegeOnlyWhileOpenAndAskedFor) {
    bool held = false;
    ASSERT_FALSE(DebugPrivilegeEnabled(&held));
    if (!held) GTEST_SKIP() << "this token has no debug privilege";
    ProcessListAccess access = {};

    ASSERT_EQ(kProcessListOk, ProcessListOpen(&access, false));
    EXPECT_FALSE(DebugPrivilegeEnabled(&held));
    EXPECT_EQ(kProcessListOk, ProcessListClose(&access));

    ASSERT_EQ(kProcessListOk, ProcessListOpen(&access, true));
    EXPECT_TRUE(DebugPrivilegeEnabled(&held));
    EXPECT_EQ(kProcessListOk, ProcessListClose(&access));
    EXPECT_FALSE(DebugPrivilegeEnabled(&held));
}

// Two windows of other processes: class "VTNOTEPAD" titled "VtNotes of the
// day", and class "VTSCRIBBLEÄ" titled "Scribble".
TEST(TopLevelWindow, ClassIsTheWholeNameTitleItsBeginning) {
    const wchar_t* const scribbleClass = L"VTSCRIBBLE\u00C4";
    RunningHelper notepad, scribble;
    const std::wstring helper = vt::ProgramFolder() + L"\\vantor_test_helper.exe";
    notepad.Start(helper, L"window 60000 0 VTNOTEPAD \"VtNotes of the day\"");
    scribble.Start(helper, std::wstring(L"window 60000 0 ") + scribbleClass + L" Scribble");
    ASSERT_TRUE(notepad.started() && scribble.started());
    ASSERT_TRUE(WaitForWindowClass(L"VTNOTEPAD"));
    ASSERT_TRUE(WaitForWindowClass(scribbleClass));

    struct Case {
        int32_t mode;
        const wchar_t* text;
        int32_t result;
    } cases[] = {
        {kFindWindowByClass, L"VtNotepad", kWindowFound},
        {kFindWindowByClass, L"VTNOTEPAD", kWindowFound},
        {kFindWindowByClass, L"VtNotepa", kWindowNotFound},    // a beginning is not enough
        {kFindWindowByClass, L"VtScribble", kWindowNotFound},  // the class goes on
        {kFindWindowByClass, L"vtscribble\u00C4", kWindowFound},
        {kFindWindowByClass, L"vtscribble\u00E4", kWindowNotFound},  // only A to Z are folded
        {kFindWindowByClass, L"VtNotes of the day", kWindowNotFound},
        {kFindWindowByTitle, L"VtNote", kWindowFound},
        {kFindWindowByTitle, L"vtnotes OF THE DAY", kWindowFound},
        {kFindWindowByTitle, L"VtNotes of the day!", kWindowNotFound},
        {kFindWindowByTitle, L"Notes", kWindowNotFound},  // inside the title, not at its start
        {kFindWindowByTitle, L"VTNOTEPAD", kWindowNotFound},
        {kFindWindowByTitle, L"", kWindowBadRequest},
        {kFindWindowByClass, nullptr, kWindowBadRequest},
        {0, L"VtNotepad", kWindowBadRequest},
        {3, L"VtNotepad", kWindowBadRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << (c.text ? vt::ToAnsi(c.text) : "(null)"));
        EXPECT_EQ(c.result, FindTopLevelWindow(c.mode, c.text));
    }
}

}  // namespace
