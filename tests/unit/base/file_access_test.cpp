/*
 * Exercises the file layer on real files in temporary folders, from single calls on handles up to
 * whole-file operations such as record access, appending and check values. The tests compare a
 * result code, the Windows error and the bytes left on disk, since a failed call must also leave
 * the file as it was. Sharing conflicts are produced by a helper process, wrapped in HeldFile. The
 * descriptor test changes g_Installer, which is shared by the whole program, and puts the old
 * value back.
 */
#include "base/file_access.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "format/check_value.h"
#include "base/file_check_value.h"
#include "base/installer_state.h"
#include "base/release.h"
#include "test_support.h"

namespace {

// A second process that keeps `path` open (without sharing, or sharing reads
// and writes) until it is ended or `ms` have passed.
class HeldFile {
public:
    // Starts the helper with the command, the file, a flag file and the time, then waits for the
    // flag. Only then is the file known to be held, so a test must check ready() before it relies
    // on a conflict.
    HeldFile(const vt::TempFolder& temp, const std::wstring& path, const wchar_t* command, DWORD ms) {
        std::wstring ready = temp / L"ready.flag";
        // A flag left from an earlier helper would end the wait before the new one has opened the
        // file.
        DeleteFileW(ready.c_str());
        process_ = vt::StartHelper(std::wstring(command) + L" \"" + path + L"\" \"" + ready + L"\" " +
                                   std::to_wstring(ms));
        ready_ = process_ != nullptr && vt::WaitForFile(ready);
    }
    // Declare a HeldFile after its temp folder: objects are destroyed in reverse order, so the
    // helper is gone before the folder object is.
    ~HeldFile() {
        if (process_ == nullptr) return;
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 0);
        // TerminateProcess only starts the ending. The wait, at most 10 seconds, lets Windows
        // close the helper's files before the test goes on.
        WaitForSingleObject(process_, 10000);
        CloseHandle(process_);
    }
    bool ready() const { return ready_; }
    // Waits for the helper's own end; returns its exit code.
    DWORD Finish() {
        // Stays at this value when the helper has not ended after 20 seconds, so a timeout cannot
        // pass for exit code 0.
        DWORD code = 0xFFFFFFFF;
        if (WaitForSingleObject(process_, 20000) == WAIT_OBJECT_0) GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    // Owned by this object and closed in the destructor; null when the helper could not be
    // started.
    HANDLE process_ = nullptr;
    bool ready_ = false;
};

// Makes repeatable bytes from a linear congruential generator: the same size and seed give the
// same text, and with one seed a shorter pattern is the beginning of a longer one. The tests use
// this to rebuild the expected content without keeping a copy.
std::string Pattern(size_t size, unsigned seed = 1) {
    std::string bytes(size, '\0');
    unsigned state = seed;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the lowest bits of such a generator repeat after very few
        // steps.
        bytes[i] = static_cast<char>(state >> 16);
    }
    return bytes;
}

// A path of exactly `length` characters inside `temp`.
std::wstring PathOfLength(const vt::TempFolder& temp, size_t length) {
    std::wstring path = temp.path() + L"\\";
    // `length` must be at least the folder path plus its backslash; a smaller one would wrap the
    // unsigned subtraction to a huge count.
    path += std::wstring(length - path.size(), L'n');
    return path;
}

// Whether the access list of `path` gives SYSTEM full access and Everyone no
// entry, as the installer's group descriptor does.
bool SystemFullEveryoneNothing(const std::wstring& path) {
    // Points into `descriptor` after the call below, so it is never freed by itself and is only
    // valid until the LocalFree at the end. A null list is answered with false, since in Windows
    // it means access for everyone and not an empty list.
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    PSID system = nullptr;
    PSID everyone = nullptr;
    bool systemFull = false;
    bool everyoneListed = false;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                              nullptr, &descriptor) != ERROR_SUCCESS ||
        acl == nullptr) {
        return false;
    }
    AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
    AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(acl, i, reinterpret_cast<void**>(&ace))) continue;
        PSID sid = &ace->SidStart;
        // An entry of whatever type counts here, so even a denying one for Everyone makes the
        // answer false.
        if (EqualSid(sid, everyone)) everyoneListed = true;
        // Full access may be stored as GENERIC_ALL or already mapped to the file rights, so both
        // forms are accepted.
        if (EqualSid(sid, system) && ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            ((ace->Mask & GENERIC_ALL) || (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS)) {
            systemFull = true;
        }
    }
    FreeSid(system);
    FreeSid(everyone);
    LocalFree(descriptor);
    return systemFull && !everyoneListed;
}

}  // namespace

// --- FileOpen ----------------------------------------------------------------

TEST(FileOpen, ResultsByDispositionAndPath) {
    // Each row runs in a fresh folder, because CREATE_ALWAYS and OPEN_ALWAYS leave files behind
    // that would change the rows after them.
    struct Case {
        const char* name;
        const wchar_t* path;  // inside the temp folder; "existing" exists, "folder" is a folder
        DWORD disposition;
        int32_t result;
        // Expected to be 0 for kFileExisted too, although Windows itself sets ERROR_ALREADY_EXISTS
        // when these dispositions meet an existing file.
        DWORD error;
    };
    const Case cases[] = {
        {"create-always new", L"new", CREATE_ALWAYS, kFileOk, 0},
        {"create-always existing", L"existing", CREATE_ALWAYS, kFileExisted, 0},
        {"open-always new", L"new", OPEN_ALWAYS, kFileOk, 0},
        {"open-always existing", L"existing", OPEN_ALWAYS, kFileExisted, 0},
        {"open-existing existing", L"existing", OPEN_EXISTING, kFileOk, 0},
        {"create-new existing", L"existing", CREATE_NEW, kFileExists, ERROR_FILE_EXISTS},
        {"open-existing missing", L"missing", OPEN_EXISTING, kFileNotFound, ERROR_FILE_NOT_FOUND},
        {"missing folder", L"nofolder\\file", CREATE_ALWAYS, kFilePathNotFound, ERROR_PATH_NOT_FOUND},
        {"invalid name", L"a<b", CREATE_ALWAYS, kFileInvalidName, ERROR_INVALID_NAME},
        {"a folder", L"folder", OPEN_EXISTING, kFileAccessDenied, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempFolder temp;
        ASSERT_TRUE(vt::WriteFileBytes(temp / L"existing", "old"));
        ASSERT_TRUE(CreateDirectoryW((temp / L"folder").c_str(), nullptr));
        // The handle and the error start with values that no row expects, so FileOpen has to write
        // both whether it succeeds or fails.
        HANDLE file = nullptr;
        DWORD error = 12345;
        int32_t result = FileOpen((temp / c.path).c_str(), &file, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ, c.disposition, false, kRetryOnce, &error);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(error, c.error);
        // Results from zero up, kFileExisted among them, come with an open handle; negative ones
        // come with INVALID_HANDLE_VALUE.
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, result >= 0);
        ReleaseFileHandle(&file);
    }
}

TEST(FileOpen, PathLengthGuard) {
    vt::TempFolder temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = 0;

    // 259 characters and the terminator fill the 260 places of MAX_PATH, so this is the longest
    // path accepted.
    std::wstring longest = PathOfLength(temp, 259);
    EXPECT_EQ(FileOpen(longest.c_str(), &file, GENERIC_WRITE, 0, CREATE_ALWAYS, false, kRetryOnce, &error),
              kFileOk);
    ReleaseFileHandle(&file);
    EXPECT_TRUE(vt::PathExists(longest));

    std::wstring tooLong = PathOfLength(temp, 260);
    EXPECT_EQ(FileOpen(tooLong.c_str(), &file, GENERIC_WRITE, 0, CREATE_ALWAYS, false, kRetryOnce, &error),
              kFilePathBad);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(vt::PathExists(tooLong));

    // The ANSI form counts bytes the same way.
    std::string ansiLongest = vt::ToAnsi(PathOfLength(temp, 259).substr(0, 258) + L"a");
    // Makes sure the conversion gave one byte per character; otherwise the call below would not
    // test the limit. The last letter is changed to `a`, so this is a different file from the wide
    // one.
    ASSERT_EQ(ansiLongest.size(), 259u);
    EXPECT_EQ(FileOpen(ansiLongest.c_str(), &file, GENERIC_WRITE, 0, CREATE_ALWAYS, false, kRetryOnce,
                       &error),
              kFileOk);
    ReleaseFileHandle(&file);
    std::string ansiTooLong = vt::ToAnsi(tooLong);
    EXPECT_EQ(FileOpen(ansiTooLong.c_str(), &file, GENERIC_WRITE, 0, CREATE_ALWAYS, false, kRetryOnce,
                       &error),
              kFilePathBad);

    EXPECT_EQ(FileOpen(L"", &file, GENERIC_READ, 0, OPEN_EXISTING, false, kRetryOnce, &error), kFilePathBad);
    // The cast picks the wide overload, as a bare nullptr would fit the narrow one equally well.
    EXPECT_EQ(FileOpen(static_cast<const wchar_t*>(nullptr), &file, GENERIC_READ, 0, OPEN_EXISTING, false,
                       kRetryOnce, &error),
              kFilePathBad);
}

TEST(FileOpen, FileHeldByAnotherProcessGivesSharingViolationAfterAllTries) {
    vt::TempFolder temp;
    std::wstring path = temp / L"held.bin";
    // One minute is far longer than all the tries together, so no try can find the file free.
    HeldFile held(temp, path, L"hold", 60000);
    ASSERT_TRUE(held.ready());

    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    DWORD start = GetTickCount();
    int32_t result = FileOpen(path.c_str(), &file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              OPEN_EXISTING, false, kRetryStandard, &error);
    // The unsigned difference stays right even if the tick counter wraps to 0 in between.
    DWORD waited = GetTickCount() - start;
    EXPECT_EQ(result, kFileSharingViolation);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    // 15 tries 200 ms apart.
    EXPECT_GE(waited, 2500u);

    EXPECT_EQ(FileOpen(path.c_str(), &file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false, kRetryOnce,
                       &error),
              kFileSharingViolation);
}

TEST(FileOpen, RetriesUntilTheOtherProcessLetsGo) {
    vt::TempFolder temp;
    std::wstring path = temp / L"held.bin";
    // 800 ms falls well inside the roughly 2800 ms of tries, so the first ones fail and a later
    // one gets the file.
    HeldFile held(temp, path, L"hold", 800);
    ASSERT_TRUE(held.ready());

    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    EXPECT_EQ(FileOpen(path.c_str(), &file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false,
                       kRetryStandard, &error),
              kFileOk);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    ReleaseFileHandle(&file);
    // Exit code 0 shows that the helper let go by itself; a timeout would give 0xFFFFFFFF.
    EXPECT_EQ(held.Finish(), 0u);
}

TEST(FileOpen, NewFileGetsTheInstallersDescriptorWhenAsked) {
    vt::TempFolder temp;
    // The choice between the two descriptor forms hangs on this global pointer, so the old value
    // is kept and put back for the tests that follow.
    FARPROC saved = g_Installer.AddAccessAllowedAceExFn;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    DWORD flags = 0;

    // Open form (no AddAccessAllowedAceEx): its attributes make the handle inheritable.
    g_Installer.AddAccessAllowedAceExFn = nullptr;
    for (bool make : {true, false}) {
        SCOPED_TRACE(make);
        // Each pass needs a name of its own: CREATE_NEW fails on an existing file, and Windows
        // applies a descriptor only to a file it creates.
        std::wstring path = temp / (make ? L"open-form.bin" : L"none.bin");
        ASSERT_EQ(FileOpen(path.c_str(), &file, GENERIC_WRITE, 0, CREATE_NEW, make, kRetryOnce, &error), kFileOk);
        ASSERT_TRUE(GetHandleInformation(file, &flags));
        // The inherit flag shows whether the attributes reached CreateFile, since a handle made
        // without any is not inheritable.
        EXPECT_EQ((flags & HANDLE_FLAG_INHERIT) != 0, make);
        ReleaseFileHandle(&file);
    }

    // Group form: Administrators, SYSTEM and Authenticated Users only. (This
    // Wine keeps an access list as Unix mode bits, so only what survives that
    // is checked: SYSTEM has full access, Everyone gets nothing.)
    g_Installer.AddAccessAllowedAceExFn =
        GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "AddAccessAllowedAceEx");
    ASSERT_NE(g_Installer.AddAccessAllowedAceExFn, nullptr);
    std::wstring path = temp / L"group-form.bin";
    EXPECT_EQ(FileOpen(path.c_str(), &file, GENERIC_WRITE, 0, CREATE_NEW, true, kRetryOnce, &error), kFileOk);
    ReleaseFileHandle(&file);
    g_Installer.AddAccessAllowedAceExFn = saved;
    EXPECT_TRUE(SystemFullEveryoneNothing(path));
}

// --- single calls ------------------------------------------------------------

TEST(FileCalls, FailuresOnHandles) {
    vt::TempFolder temp;
    std::wstring path = temp / L"data.bin";
    ASSERT_TRUE(vt::WriteFileBytes(path, "0123456789"));
    // Both handles share reading and writing; otherwise the second open would already fail on the
    // first.
    HANDLE readOnly = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    HANDLE writeOnly = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    ASSERT_NE(writeOnly, INVALID_HANDLE_VALUE);
    char buffer[32] = {};
    // Starts at a count no call here can give, so a read that leaves it unwritten is noticed.
    DWORD count = 99;
    DWORD error = 0;
    DWORD size = 0;

    EXPECT_EQ(FileRead(readOnly, buffer, 4, &count, &error), kFileOk);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // Six of the ten bytes are left after the first read. A read that meets the end is reported as
    // short, but the count still tells how many bytes arrived.
    EXPECT_EQ(FileRead(readOnly, buffer, 10, &count, &error), kFileReadShort);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(FileRead(writeOnly, buffer, 4, &count, &error), kFileIoAccessDenied);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(FileWrite(readOnly, "x", 1, &count, &error), kFileIoAccessDenied);

    EXPECT_EQ(FileSeek(readOnly, -1, FILE_BEGIN, &error), kFileSeekNegative);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    // 7 is none of the three Windows starting points, so the call is refused and not treated as
    // some default.
    EXPECT_EQ(FileSeek(readOnly, 0, 7, &error), kFileSeekInvalidParameter);
    // Three back from the end of ten bytes is position 7, so the next read gives `789`.
    EXPECT_EQ(FileSeek(readOnly, -3, FILE_END, &error), kFileOk);
    EXPECT_EQ(FileRead(readOnly, buffer, 3, &count, &error), kFileOk);
    EXPECT_EQ(std::string(buffer, 3), "789");

    HANDLE closed = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // From here on the handle value is stale. Do not open anything before the last check on it,
    // because Windows may hand out the same value again and the calls would then reach a live
    // file.
    CloseHandle(closed);
    EXPECT_EQ(FileRead(closed, buffer, 1, &count, &error), kFileInvalidHandle);
    EXPECT_EQ(FileWrite(closed, "x", 1, &count, &error), kFileInvalidHandle);
    EXPECT_EQ(FileSeek(closed, 0, FILE_BEGIN, &error), kFileInvalidHandle);
    EXPECT_EQ(FileGetSize(closed, &size, &error), kFileInvalidHandle);
    EXPECT_EQ(FileSetSize(closed, 0, kSizeFromEnd, &error), kFileInvalidHandle);

    CloseHandle(readOnly);
    CloseHandle(writeOnly);
}

TEST(FileCalls, SetSizeModes) {
    // The size after each call follows from 100 bytes and position 10: 10 + 5 = 15 from the
    // current position and 100 - 30 = 70 from the end. 10 - 11 and 100 - 101 are both -1 and
    // refused, with the size left at 100.
    struct Case {
        const char* name;
        LONG distance;
        int mode;
        int32_t result;
        DWORD size;  // afterwards
    };
    // A file of 100 bytes whose position is 10.
    const Case cases[] = {
        {"absolute", 50, kSizeAbsolute, kFileOk, 50},
        {"absolute grows", 150, kSizeAbsolute, kFileOk, 150},
        {"absolute negative", -1, kSizeAbsolute, kFileSetSizeNegativeAbsolute, 100},
        {"from current", 5, kSizeFromCurrent, kFileOk, 15},
        {"from current below zero", -11, kSizeFromCurrent, kFileSetSizeNegativeResult, 100},
        {"from end", -30, kSizeFromEnd, kFileOk, 70},
        {"from end to zero", -100, kSizeFromEnd, kFileOk, 0},
        {"from end below zero", -101, kSizeFromEnd, kFileSetSizeNegativeResult, 100},
        {"unknown mode", 5, 4, kFileBadArgument, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempFolder temp;
        std::wstring path = temp / L"sized.bin";
        ASSERT_TRUE(vt::WriteFileBytes(path, Pattern(100)));
        HANDLE file = INVALID_HANDLE_VALUE;
        DWORD error = 0;
        DWORD size = 0;
        ASSERT_EQ(FileOpen(path.c_str(), &file, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, false,
                           kRetryOnce, &error),
                  kFileOk);
        // Sets the position that kSizeFromCurrent counts from; a freshly opened file would stand
        // at 0.
        ASSERT_EQ(FileSeek(file, 10, FILE_BEGIN, &error), kFileOk);
        EXPECT_EQ(FileSetSize(file, c.distance, c.mode, &error), c.result);
        EXPECT_EQ(FileGetSize(file, &size, &error), kFileOk);
        EXPECT_EQ(size, c.size);
        ReleaseFileHandle(&file);
        // A cut file keeps its beginning and a grown one is filled with zeros: size 150 is the 100
        // old bytes and 50 zero bytes.
        EXPECT_EQ(vt::ReadFileBytes(path), Pattern(100).substr(0, c.size < 100 ? c.size : 100) +
                                               std::string(c.size > 100 ? c.size - 100 : 0, '\0'));
    }
}

// --- records -----------------------------------------------------------------

TEST(FileRecords, ReadRecordByNumber) {
    vt::TempFolder temp;
    std::wstring path = temp / L"records.bin";
    const std::string bytes = Pattern(40);
    ASSERT_TRUE(vt::WriteFileBytes(path, bytes));
    // Exactly three records of 16, so record 4 starts at 48, right at the end, and gives a short
    // read. In the 40-byte file it starts behind the end and gets a code of its own.
    ASSERT_TRUE(vt::WriteFileBytes(temp / L"exact.bin", Pattern(48)));
    struct Case {
        const char* name;
        const wchar_t* file;
        uint32_t size;
        // Records count from 1, so record n starts at (n - 1) * size. Record 3 of the 40-byte file
        // starts at 32 and finds only 8 bytes.
        int32_t number;
        int32_t result;
    };
    const Case cases[] = {
        {"first", L"records.bin", 16, 1, kFileOk},
        {"second", L"records.bin", 16, 2, kFileOk},
        {"third ends early", L"records.bin", 16, 3, kFileReadShort},
        {"fourth starts beyond", L"records.bin", 16, 4, kFileRecordBeyondEnd},
        {"starts at the end", L"exact.bin", 16, 4, kFileReadShort},
        {"number zero", L"records.bin", 16, 0, kFileBadArgument},
        {"size zero", L"records.bin", 0, 1, kFileBadArgument},
        {"missing", L"missing.bin", 16, 1, kFileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has room for the largest record size in the table; the function is not told how long the
        // buffer is when it reads a numbered record.
        char buffer[16] = {};
        DWORD error = 0;
        EXPECT_EQ(FileReadRecord((temp / c.file).c_str(), c.size, c.number, buffer, &error), c.result);
        if (c.result == kFileOk) {
            EXPECT_EQ(std::string(buffer, 16), bytes.substr((c.number - 1) * 16, 16));
        }
    }
    // ANSI form.
    char buffer[16] = {};
    DWORD error = 0;
    EXPECT_EQ(FileReadRecord(vt::ToAnsi(path).c_str(), 16, 2, buffer, &error), kFileOk);
    EXPECT_EQ(std::string(buffer, 16), bytes.substr(16, 16));
}

TEST(FileRecords, ReadWholeFileIntoCallersBuffer) {
    vt::TempFolder temp;
    std::wstring path = temp / L"whole.bin";
    const std::string bytes = Pattern(1000);
    ASSERT_TRUE(vt::WriteFileBytes(path, bytes));
    std::vector<char> buffer(1200, 'z');
    DWORD error = 0;

    // With kWholeFile the next argument is no longer a record number but the room in the buffer,
    // and a good result is the number of bytes read.
    EXPECT_EQ(FileReadRecord(path.c_str(), kWholeFile, 1000, buffer.data(), &error), 1000);
    EXPECT_EQ(std::string(buffer.data(), 1000), bytes);
    EXPECT_EQ(buffer[1000], 'z');

    // A buffer too small is never overrun.
    std::fill(buffer.begin(), buffer.end(), 'z');
    // One byte too little is refused before anything is copied: the first byte still holds the
    // fill.
    EXPECT_EQ(FileReadRecord(path.c_str(), kWholeFile, 999, buffer.data(), &error), kFileBadArgument);
    EXPECT_EQ(buffer[0], 'z');

    ASSERT_TRUE(vt::WriteFileBytes(temp / L"empty.bin", ""));
    EXPECT_EQ(FileReadRecord((temp / L"empty.bin").c_str(), kWholeFile, 1, buffer.data(), &error), 0);
}

// A positive mode is the number of the record to overwrite, counted from 1; the named modes
// replace, append or create. In the 1000-byte file two whole records of 464 end at 928 and 72
// bytes are left over. Appending a record drops those 72 and ends at 928 + 464 = 1392, while
// appending at the end keeps them and reaches 1464. Record 3 may start at 928 because that is
// inside the file; record 4 would start at 1392 and leave a gap, so it is refused.
TEST(FileRecords, WriteRecordModes) {
    const std::string old = Pattern(1000, 7);
    const std::string data = Pattern(464, 9);
    struct Case {
        const char* name;
        bool exists;  // the file holds `old` (1000 bytes) before
        int32_t mode;
        int32_t result;
        size_t position;  // where the data lands (when written)
        size_t size;      // file size afterwards (0: no file)
    };
    const Case cases[] = {
        {"replace", true, kRecordReplaceFile, kFileOk, 0, 464},
        {"append record cuts the partial one", true, kRecordAppendRecord, kFileOk, 928, 1392},
        {"append record creates", false, kRecordAppendRecord, kFileOk, 0, 464},
        {"append existing", true, kRecordAppendExisting, kFileOk, 928, 1392},
        {"append existing missing", false, kRecordAppendExisting, kFileNotFound, 0, 0},
        {"append at end", true, kRecordAppendEnd, kFileOk, 1000, 1464},
        {"create new", false, kRecordCreateNew, kFileOk, 0, 464},
        {"create new existing", true, kRecordCreateNew, kFileExists, 0, 1000},
        {"overwrite record 2", true, 2, kFileOk, 464, 1000},
        {"overwrite record 3 past the end", true, 3, kFileOk, 928, 1392},
        {"overwrite record 4 beyond", true, 4, kFileOverwriteBeyondEnd, 0, 1000},
        {"overwrite missing", false, 1, kFileNotFound, 0, 0},
        {"mode zero", true, 0, kFileBadArgument, 0, 1000},
        {"mode below the table", true, -6, kFileBadArgument, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempFolder temp;
        std::wstring path = temp / L"records.bin";
        if (c.exists) {
            ASSERT_TRUE(vt::WriteFileBytes(path, old));
        }
        DWORD error = 0;
        EXPECT_EQ(FileWriteRecord(path.c_str(), 464, c.mode, data.data(), &error), c.result);
        bool present = false;
        std::string after = vt::ReadFileBytes(path, &present);
        // A failed write must not leave a new empty file behind, so the missing ones have to stay
        // missing.
        EXPECT_EQ(present, c.size > 0);
        EXPECT_EQ(after.size(), c.size);
        if (c.result == kFileOk) {
            std::string expected = c.mode == kRecordReplaceFile || !c.exists ? std::string() : old;
            expected.resize(c.position > expected.size() ? c.position : expected.size(), '\0');
            // The string replace stops at the end of the old text, so at 928 it swaps the last 72
            // bytes for all 464 and the result grows to 1392. At 464 the length stays 1000.
            expected.replace(c.position, data.size(), data);
            expected.resize(c.size);
            EXPECT_EQ(after, expected);
        } else if (c.exists) {
            // Refused calls must not have touched the old bytes, and the equal size alone would
            // not show that.
            EXPECT_EQ(after, old);
        }
    }
    vt::TempFolder temp;
    DWORD error = 0;
    EXPECT_EQ(FileWriteRecord((temp / L"x").c_str(), 0, kRecordReplaceFile, data.data(), &error),
              kFileBadArgument);
    EXPECT_EQ(FileWriteRecord(vt::ToAnsi(temp / L"ansi.bin").c_str(), 464, kRecordCreateNew, data.data(),
                              &error),
              kFileOk);
    EXPECT_EQ(vt::ReadFileBytes(temp / L"ansi.bin"), data);
}

TEST(FileRecords, ReadWholeIntoNewBuffer) {
    vt::TempFolder temp;
    std::wstring path = temp / L"list.bin";
    const std::string bytes = Pattern(40);
    ASSERT_TRUE(vt::WriteFileBytes(path, bytes));
    ASSERT_TRUE(vt::WriteFileBytes(temp / L"empty.bin", ""));

    struct Case {
        const char* name;
        const wchar_t* file;
        uint32_t recordSize;
        int32_t result;
        // Counts whole records only: 40 bytes hold two of 16. With kWholeFile it is the number of
        // bytes.
        uint32_t count;
        size_t bytesRead;
    };
    const Case cases[] = {
        {"records of 16", L"list.bin", 16, kFileOk, 2, 32},
        {"whole file", L"list.bin", kWholeFile, kFileOk, 40, 40},
        {"record larger than the file", L"list.bin", 64, kFileOk, 0, 0},
        {"empty file", L"empty.bin", 16, kFileBufferSizeBad, 0, 0},
        {"missing", L"missing.bin", 16, kFileNotFound, 0, 0},
        {"size zero", L"list.bin", 0, kFileBadArgument, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t count = 99;
        HANDLE heap = nullptr;
        void* buffer = nullptr;
        DWORD error = 0;
        EXPECT_EQ(FileReadWhole((temp / c.file).c_str(), c.recordSize, &count, &heap, &buffer, &error),
                  c.result);
        EXPECT_EQ(count, c.count);
        if (c.result != kFileOk) {
            // After a failure there is nothing to release, so callers can leave at once.
            EXPECT_EQ(heap, nullptr);
            EXPECT_EQ(buffer, nullptr);
            continue;
        }
        ASSERT_NE(buffer, nullptr);
        // The buffer is the file's size; what is not read stays zero.
        std::string expected = bytes.substr(0, c.bytesRead) + std::string(40 - c.bytesRead, '\0');
        // Reads all 40 bytes even where fewer were copied: with records of 16 the last 8 must be
        // zero, and with records of 64 all of them.
        EXPECT_EQ(std::string(static_cast<char*>(buffer), 40), expected);
        // On success the caller owns both the heap and the buffer and gives them back together;
        // the release also clears both variables.
        EXPECT_EQ(FileBufferRelease(&heap, &buffer), kFileOk);
        EXPECT_EQ(heap, nullptr);
        EXPECT_EQ(buffer, nullptr);
    }
}

// --- append ------------------------------------------------------------------

TEST(FileAppend, AppendsSourceToTarget) {
    const std::string big = Pattern(200001, 3);  // more than two copy blocks
    // Builds the size prefix as four bytes with the lowest first: 3 becomes 03 00 00 00 and 200001
    // becomes 41 0D 03 00.
    auto prefixOf = [](size_t size) {
        std::string prefix(4, '\0');
        for (int i = 0; i < 4; ++i) prefix[i] = static_cast<char>(size >> (8 * i));
        return prefix;
    };
    struct Case {
        const char* name;
        const char* target;  // nullptr: missing
        // A pointer, so that a missing source and an empty one stay different rows. A missing
        // source adds nothing, not even the prefix, while an empty one adds a prefix of 0.
        const std::string* source;  // nullptr: missing
        bool prefix;
        std::string expected;
    };
    const std::string xyz = "xyz";
    const std::string empty;
    const Case cases[] = {
        {"plain", "abcd", &xyz, false, "abcdxyz"},
        {"with size prefix after the target's bytes", "abcd", &xyz, true, "abcd" + prefixOf(3) + "xyz"},
        {"missing target is created", nullptr, &xyz, false, "xyz"},
        {"missing source leaves the target", "abcd", nullptr, true, "abcd"},
        {"missing source creates an empty target", nullptr, nullptr, false, ""},
        {"empty source with prefix", "ab", &empty, true, "ab" + prefixOf(0)},
        {"large source", "ab", &big, true, "ab" + prefixOf(big.size()) + big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempFolder temp;
        std::wstring target = temp / L"target.bin";
        std::wstring source = temp / L"source.bin";
        if (c.target != nullptr) {
            ASSERT_TRUE(vt::WriteFileBytes(target, c.target));
        }
        if (c.source != nullptr) {
            ASSERT_TRUE(vt::WriteFileBytes(source, *c.source));
        }
        // Not 0 at the start, so a successful call has to clear it.
        DWORD error = 99;
        EXPECT_EQ(FileAppend(target.c_str(), source.c_str(), c.prefix, &error), kFileOk);
        EXPECT_EQ(error, 0u);
        bool present = false;
        EXPECT_EQ(vt::ReadFileBytes(target, &present), c.expected);
        // Needed for the row whose expected content is empty: a target that was never created
        // would read as empty too.
        EXPECT_TRUE(present);
    }
}

// Target and source are the same file, so the amount to copy has to be settled before the first
// write. A loop that read until the end of the file would keep meeting the bytes it had just
// added.
TEST(FileAppend, FileAppendedToItselfDoublesOnce) {
    vt::TempFolder temp;
    std::wstring path = temp / L"self.bin";
    const std::string bytes = Pattern(100000, 5);
    ASSERT_TRUE(vt::WriteFileBytes(path, bytes));
    DWORD error = 0;
    EXPECT_EQ(FileAppend(vt::ToAnsi(path).c_str(), vt::ToAnsi(path).c_str(), false, &error), kFileOk);
    EXPECT_EQ(vt::ReadFileBytes(path), bytes + bytes);
}

TEST(FileAppend, FailuresArePassedOn) {
    vt::TempFolder temp;
    ASSERT_TRUE(vt::WriteFileBytes(temp / L"source.bin", "xyz"));
    DWORD error = 0;
    // The source exists, so the error can only come from opening the target in the missing folder.
    EXPECT_EQ(FileAppend((temp / L"nofolder\\target.bin").c_str(), (temp / L"source.bin").c_str(), false,
                         &error),
              kFilePathNotFound);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// --- temporary folder and buffers --------------------------------------------

TEST(FileTempFolder, LongFormWithOrWithoutBackslash) {
    wchar_t withSlash[kPathChars];
    wchar_t withoutSlash[kPathChars];
    ASSERT_EQ(FileGetTempFolder(withSlash, kPathChars, false), kFileOk);
    ASSERT_EQ(FileGetTempFolder(withoutSlash, kPathChars, true), kFileOk);
    size_t length = std::wcslen(withSlash);
    // Longer than a bare drive root such as `C:\`, where taking off the backslash would leave only
    // a drive.
    ASSERT_GT(length, 3u);
    EXPECT_EQ(withSlash[length - 1], L'\\');
    EXPECT_EQ(std::wstring(withoutSlash) + L"\\", std::wstring(withSlash));
    DWORD attributes = GetFileAttributesW(withoutSlash);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // A tilde would point to a short 8.3 folder name that was not expanded to its long form.
    EXPECT_EQ(std::wcschr(withSlash, L'~'), nullptr);

    // Exactly fitting, and one character short.
    std::vector<wchar_t> exact(length + 1, L'x');
    EXPECT_EQ(FileGetTempFolder(exact.data(), static_cast<DWORD>(length + 1), false), kFileOk);
    EXPECT_EQ(std::wstring(exact.data()), std::wstring(withSlash));
    EXPECT_EQ(FileGetTempFolder(exact.data(), static_cast<DWORD>(length), false), kFileTempFolderFailed);
    EXPECT_EQ(exact[0], L'\0');
    EXPECT_EQ(FileGetTempFolder(nullptr, 10, false), kFileBadArgument);
}

TEST(FileBuffer, CreateAndRelease) {
    HANDLE heap = nullptr;
    // Not null at the start, to prove that a refused size resets the caller's pointer.
    void* block = reinterpret_cast<void*>(1);
    EXPECT_EQ(FileBufferCreate(0, &heap, &block), kFileBufferSizeBad);
    EXPECT_EQ(heap, nullptr);
    EXPECT_EQ(block, nullptr);

    for (uint32_t size : {1u, 4096u, 100000u}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(FileBufferCreate(size, &heap, &block), kFileOk);
        ASSERT_NE(heap, nullptr);
        ASSERT_NE(block, nullptr);
        EXPECT_GE(HeapSize(heap, 0, block), static_cast<SIZE_T>(size));
        const unsigned char* bytes = static_cast<const unsigned char*>(block);
        // The new block must be all zero; FileReadWhole relies on this for the part of its buffer
        // that it does not read.
        EXPECT_EQ(std::count(bytes, bytes + size, 0), static_cast<long>(size));
        // Writes over the full size asked for, so that the release runs on a block that has been
        // used to its last byte.
        std::memset(block, 0xAB, size);
        EXPECT_EQ(FileBufferRelease(&heap, &block), kFileOk);
        EXPECT_EQ(heap, nullptr);
        EXPECT_EQ(block, nullptr);
    }
    EXPECT_EQ(FileBufferRelease(&heap, &block), kFileReleaseNoHeap);

    ASSERT_EQ(FileBufferCreate(16, &heap, &block), kFileOk);
    // Loses the block pointer on purpose. The release reports the missing buffer but still gives
    // up the heap, so no memory stays behind and `kept` must not be used afterwards.
    void* kept = block;
    block = nullptr;
    EXPECT_EQ(FileBufferRelease(&heap, &block), kFileReleaseNoBuffer);
    EXPECT_EQ(heap, nullptr);  // the heap went all the same
    (void)kept;
}

// --- check value of a file -----------------------------------------------------

TEST(FileCheckValue, WholeFileInBlocks) {
    vt::TempFolder temp;
    // Covers nothing, a single byte, exact multiples of 8192 and a size with a rest: 20000 is
    // twice 8192 and 3616 more.
    for (size_t size : {size_t(0), size_t(1), size_t(8192), size_t(16384), size_t(20000)}) {
        SCOPED_TRACE(size);
        std::wstring path = temp / (L"f" + std::to_wstring(size));
        const std::string bytes = Pattern(size, static_cast<unsigned>(size));
        ASSERT_TRUE(vt::WriteFileBytes(path, bytes));
        uint32_t value = 1;
        DWORD error = 0;
        EXPECT_EQ(FileCheckValue(path.c_str(), &value, &error), kFileOk);
        // The reference is computed in one go from a start of 0, so the file version must give the
        // same value however it splits its reads.
        EXPECT_EQ(value, CheckValueUpdate(0, bytes.data(), bytes.size()));
        uint32_t ansiValue = 1;
        EXPECT_EQ(FileCheckValue(vt::ToAnsi(path).c_str(), &ansiValue, &error), kFileOk);
        EXPECT_EQ(ansiValue, value);
    }
    uint32_t value = 1;
    DWORD error = 0;
    EXPECT_EQ(FileCheckValue((temp / L"missing").c_str(), &value, &error), kFileNotFound);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A failed call sets the value to 0 and does not leave the 1 it started with. That can also be
    // a real value, so callers have to look at the result.
    EXPECT_EQ(value, 0u);
}
