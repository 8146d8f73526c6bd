// Archive expansion with both expanders against real cabinets made by gcab
// (tests/cab_fixtures, see make_cab_fixtures.py): the carried library as this
// program carries it (resource 590, a container of CompactG.dll), Wine's
// extrac32.exe, and a stand-in tool that records the command line it gets.
#include "package/archive_expand.h"
#include "package/archive_entries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "package/container.h"
#include "base/file_access.h"
#include "test_support.h"

namespace {

// A path in the build tree (the test programs' folder is its "tests").
std::wstring Binary(const wchar_t* relative) {
    // The relative part must start with a backslash, because it is glued straight onto "\..".
    // GetFullPathNameW only folds the text, so the path need not exist, and it keeps a trailing
    // backslash. When the buffer is too small it returns the needed size, which is why a length of
    // MAX_PATH or more falls back to the unfolded path, as a zero length does.
    wchar_t full[MAX_PATH];
    std::wstring joined = vt::ProgramFolder() + L"\\.." + relative;
    DWORD length = GetFullPathNameW(joined.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::wstring(full) : joined;
}
// Relies on Binary keeping the trailing backslash, since the name is appended with no separator.
// The name may itself hold folders, as in "source-many\m1".
std::wstring Fixture(const std::wstring& name) { return Binary(L"\\tests\\cab_fixtures\\") + name; }
// Gives the plain original of an archived file, which the expanded copy is compared with.
std::wstring SourceFile(const std::wstring& name) { return Fixture(L"source\\" + name); }

// Files of nested.cab, as stored.
const wchar_t* const kNestedFiles[] = {L"top.txt", L"dir\\mid.txt", L"dir\\sub\\deep.bin", L"dir\\sub\\empty.txt",
                                       L"Gr\u00fc\u00dfe-\u65e5\u672c.txt", L"dir\\locked.txt"};

// Shared ground for the expansion tests: an installer state that points at this test program, a
// work folder for the library's temporary file, and a separate target folder. Keeping the two
// apart lets a test demand that the work folder is empty again while the target fills up.
class ArchiveTest : public ::testing::Test {
protected:
    // Puts the state into the form the expanders need. Instance is the module whose resources are
    // searched for the carried library, and WorkPrefix is the stem of the library's file name, so
    // both must be set before a load. The destination and its parent "expand" are deliberately not
    // created here; making them is part of what the expanders are tested for.
    void SetUp() override {
        InstallerStateInitialize(&state_);
        state_.Instance = GetModuleHandleW(nullptr);
        prefix_ = work_ / L"Vnt1A.tmp";
        ASSERT_TRUE(vt::WriteFileBytes(prefix_, ""));
        lstrcpynW(state_.WorkPrefix, prefix_.c_str(), kPathChars);
        destination_ = target_ / L"expand\\payload";
    }
    // Unloads whatever a test left loaded, for instance after a fatal assertion cut it short. It
    // runs before the members are destroyed, so the library is let go while the work folder object
    // still exists. With nothing loaded the call does no harm: the loading test below shows a
    // repeated unload returning kArchiveOk.
    void TearDown() override {
        DWORD error = 0;
        ArchiveLibraryUnload(&state_, &error);
    }
    // Files of the work location besides the work prefix itself.
    std::vector<std::wstring> WorkLeftovers() const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((work_.path() + L"\\*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            std::wstring name = entry.cFileName;
            // The search also returns "." and "..", and SetUp made Vnt1A.tmp itself. Anything else
            // counts, folders included, so a library file named "Vnt1A.tmp.CompactG.dll" is
            // reported because the whole name has to match.
            if (name != L"." && name != L".." && name != L"Vnt1A.tmp") names.push_back(name);
        } while (FindNextFileW(find, &entry));
        FindClose(find);
        return names;
    }

    InstallerState state_;
    vt::TempFolder work_;
    vt::TempFolder target_;
    std::wstring prefix_;
    std::wstring destination_;
};

void ExpectSameContent(const std::wstring& folder, const wchar_t* name) {
    bool ok = false;
    std::string got = vt::ReadFileBytes(folder + L"\\" + name, &ok);
    // A fatal assertion in a helper leaves only the helper, so a caller's loop goes on to the next
    // file.
    ASSERT_TRUE(ok) << vt::ToAnsi(name);
    // Comparing inside EXPECT_TRUE prints just the name on a mismatch, not the bytes of both
    // files.
    EXPECT_TRUE(got == vt::ReadFileBytes(SourceFile(name))) << vt::ToAnsi(name);
}

// The stamp the fixtures give every entry, as local time.
void ExpectStamp(const std::wstring& path) {
    // FileTimeToLocalFileTime applies the offset in force now, not the one of the stamp's own
    // date. Hour 7 therefore comes back only if the expander converted the stored time with the
    // same current offset. Cabinet entries hold DOS times, which count seconds in steps of two, so
    // the even value 10 can be compared exactly.
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    FILETIME local;
    SYSTEMTIME time;
    FileTimeToLocalFileTime(&data.ftLastWriteTime, &local);
    FileTimeToSystemTime(&local, &time);
    EXPECT_EQ(time.wYear, 2011);
    EXPECT_EQ(time.wMonth, 5);
    EXPECT_EQ(time.wDay, 6);
    EXPECT_EQ(time.wHour, 7);
    EXPECT_EQ(time.wMinute, 8);
    EXPECT_EQ(time.wSecond, 10);
}

// --- the carried library itself ----------------------------------------------

TEST(CarriedLibraryTest, TheContainerIsCompressedAndExpandsToTheBuiltLibrary) {
    vt::TempFolder folder;
    std::wstring container = Binary(L"\\src\\cablib\\CompactG.cmp");
    std::wstring built = Binary(L"\\src\\cablib\\CompactG.dll");
    std::wstring expanded = folder / L"CompactG.dll";
    std::string library = vt::ReadFileBytes(built);
    // Without this stop, two empty strings would compare equal further down and the content check
    // would prove nothing.
    ASSERT_FALSE(library.empty());
    // Bounds the container below three quarters of the library: for a library of 100000 bytes it
    // must stay under 75000.
    EXPECT_LT(vt::ReadFileBytes(container).size(), library.size() * 3 / 4);
    ASSERT_EQ(ContainerExpand(container.c_str(), expanded.c_str(), false), kExpandOk);
    EXPECT_TRUE(vt::ReadFileBytes(expanded) == library);

    // A null module means the running test program, the same one SetUp puts into Instance. The
    // size ties the embedded resource to the container file that was just expanded.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(kArchiveLibraryResource), RT_RCDATA);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, found), vt::ReadFileBytes(container).size());
}

// --- expansion with the library ------------------------------------------------

TEST_F(ArchiveTest, TheLibraryExtractsEveryFileWithFoldersTimesAndAttributes) {
    DWORD error = 0;
    // The null argument is the base folder; without one the library's temporary file is placed by
    // the work prefix, which is why the work folder is examined at the end.
    ASSERT_EQ(ArchiveExpandWithLibrary(&state_, Fixture(L"nested.cab").c_str(), destination_.c_str(), nullptr, &error),
              kArchiveOk)
        << error;
    for (const wchar_t* name : kNestedFiles) {
        ExpectSameContent(destination_, name);
        ExpectStamp(destination_ + L"\\" + name);
    }
    // Masking with the two flags keeps others, such as the archive attribute, from deciding the
    // result. The plain file is tested as well, so an expander that set these flags on everything
    // would fail.
    DWORD locked = GetFileAttributesW((destination_ + L"\\dir\\locked.txt").c_str());
    EXPECT_EQ(locked & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    DWORD plain = GetFileAttributesW((destination_ + L"\\top.txt").c_str());
    EXPECT_EQ(plain & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
    // The library lived only for the call, in this run's own work location.
    EXPECT_EQ(state_.ArchiveLibraryModule, nullptr);
    EXPECT_EQ(state_.ArchiveLibraryPath[0], L'\0');
    EXPECT_TRUE(WorkLeftovers().empty());
}

TEST_F(ArchiveTest, TheLibraryOverwritesExistingFilesReadOnlyOnesToo) {
    DWORD error = 0;
    ASSERT_EQ(ArchiveExpandWithLibrary(&state_, Fixture(L"nested.cab").c_str(), destination_.c_str(), nullptr, &error),
              kArchiveOk);
    // This text has 38 bytes. If the expander wrote over it without truncating, a shorter stored
    // file would keep the old tail and the comparison would fail.
    ASSERT_TRUE(vt::WriteFileBytes(destination_ + L"\\top.txt", "an older, longer version of the file\r\n"));
    // The second run meets two kinds of obstacle: this file, now read-only, and dir\locked.txt,
    // which the first run already left both read-only and hidden.
    SetFileAttributesW((destination_ + L"\\top.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(ArchiveExpandWithLibrary(&state_, Fixture(L"nested.cab").c_str(), destination_.c_str(), nullptr, &error),
              kArchiveOk)
        << error;
    for (const wchar_t* name : kNestedFiles) ExpectSameContent(destination_, name);
}

// The files of source-many (relative paths), as many.cab must give them.
std::vector<std::wstring> ManyFiles() {
    // Looks only directly inside m0 to m5; folders, "." and ".." among them, are dropped by the
    // attribute test. A missing folder is passed over without a failure here, so the caller has to
    // check the number of names.
    std::vector<std::wstring> names;
    for (int folder = 0; folder < 6; ++folder) {
        std::wstring sub = L"m" + std::to_wstring(folder);
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((Fixture(L"source-many\\") + sub + L"\\*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE) continue;
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(sub + L"\\" + entry.cFileName);
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    return names;
}

// Many files, one too large to be held in memory and a name that comes
// twice: every file as the archive holds it, the later of the two entries
// winning; the same with a destination written with forward slashes.
TEST_F(ArchiveTest, TheLibraryWritesManyFilesAsTheArchiveHoldsThem) {
    std::vector<std::wstring> names = ManyFiles();
    // Guards the loops below: with fixtures missing, a short or empty list would let them pass
    // after comparing little or nothing.
    ASSERT_EQ(names.size(), 151u);
    for (bool forward : {false, true}) {
        std::wstring destination = target_ / (forward ? L"forward" : L"back");
        // Every separator is turned, those of the temporary folder's own path included. The names
        // are later joined with backslashes, which works for the test's reads because Windows
        // accepts both kinds in one path.
        if (forward) {
            for (wchar_t& c : destination) {
                if (c == L'\\') c = L'/';
            }
        }
        SCOPED_TRACE(vt::ToAnsi(destination));
        DWORD error = 0;
        ASSERT_EQ(ArchiveExpandWithLibrary(&state_, Fixture(L"many.cab").c_str(), destination.c_str(), nullptr, &error),
                  kArchiveOk)
            << error;
        for (const std::wstring& name : names) {
            bool ok = false;
            std::string got = vt::ReadFileBytes(destination + L"\\" + name, &ok);
            ASSERT_TRUE(ok) << vt::ToAnsi(name);
            EXPECT_TRUE(got == vt::ReadFileBytes(Fixture(L"source-many\\" + name))) << vt::ToAnsi(name);
            ExpectStamp(destination + L"\\" + name);
        }
        // The archive holds this name twice, so the order of writing matters: were the earlier
        // entry written last, its text would stand here instead.
        EXPECT_EQ("second\r\n", vt::ReadFileBytes(destination + L"\\m1\\twice.txt"));
    }
}

// A file that cannot be written fails the expansion, whether it was held
// in memory or written directly.
TEST_F(ArchiveTest, AFileThatCannotBeWrittenFailsTheExpansion) {
    for (const wchar_t* blocked : {L"m2\\f008.dat", L"m4\\f070.dat"}) {
        // The second character picks the label: "m2\f008.dat" gives "blocked-held" and
        // "m4\f070.dat" gives "blocked-direct". Each case has its own destination, so the obstacle
        // of one cannot affect the other.
        std::wstring destination = target_ / (std::wstring(L"blocked-") + (blocked[1] == L'2' ? L"held" : L"direct"));
        ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
        // CreateDirectoryW makes only the last part of a path, so the first two characters, "m2"
        // or "m4", are created as a folder before the obstacle inside it.
        ASSERT_TRUE(CreateDirectoryW((destination + L"\\" + std::wstring(blocked, 2)).c_str(), nullptr));
        // A folder that bears the file's name makes creating the file fail with access denied, the
        // Windows error 5 expected below.
        ASSERT_TRUE(CreateDirectoryW((destination + L"\\" + blocked).c_str(), nullptr));
        DWORD error = 0;
        EXPECT_EQ(ArchiveExpandWithLibrary(&state_, Fixture(L"many.cab").c_str(), destination.c_str(), nullptr, &error),
                  kArchiveLibraryFailed)
            << vt::ToAnsi(blocked);
        EXPECT_EQ(error, 5u) << vt::ToAnsi(blocked);
        EXPECT_TRUE(WorkLeftovers().empty());
    }
}

TEST_F(ArchiveTest, ARelativeArchiveIsTakenFromTheProgramsFolderNotTheCurrentOne) {
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    // The new current folder holds no cab_fixtures, so a lookup from there would fail. The archive
    // can be found only from the folder of the test program.
    ASSERT_TRUE(SetCurrentDirectoryW(target_.path().c_str()));
    DWORD error = 0;
    int32_t result =
        ArchiveExpandWithLibrary(&state_, L"cab_fixtures\\nested.cab", destination_.c_str(), nullptr, &error);
    // The folder is noted right after the call and the old one restored before anything is
    // asserted. A fatal assertion returns at once and would otherwise leave the whole process, and
    // the tests after this one, in a temporary folder.
    wchar_t after[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, after);
    SetCurrentDirectoryW(saved);
    ASSERT_EQ(result, kArchiveOk) << error;
    ExpectSameContent(destination_, L"top.txt");
    // The expander must leave the process's current folder as it found it.
    EXPECT_STREQ(after, target_.path().c_str());
}

TEST_F(ArchiveTest, ABaseFolderHoldsTheLibraryForTheCallOnly) {
    vt::TempFolder base;
    DWORD error = 0;
    ASSERT_EQ(ArchiveExpandWithLibrary(&state_, Fixture(L"nested.cab").c_str(), destination_.c_str(),
                                       base.path().c_str(), &error),
              kArchiveOk)
        << error;
    ExpectSameContent(destination_, L"dir\\mid.txt");
    // With a base folder given, the names to look for lie directly in it and carry no work prefix.
    // Both must be gone when the call returns.
    EXPECT_FALSE(vt::PathExists(base / L"CompactG.dll"));
    EXPECT_FALSE(vt::PathExists(base / L"CompactG.dll.eee"));
}

TEST_F(ArchiveTest, EntriesThatWouldLeaveTheDestinationFailTheExpansion) {
    std::string listed = vt::ReadFileBytes(Fixture(L"unsafe.txt"));
    std::vector<std::string> names;
    // Splits at each CR LF; text after the last one would be dropped. For "a\r\nbc\r\n" the ends
    // are 1 and 5, the starts 0 and 3, and the search from 7 finds nothing and stops.
    for (size_t start = 0, end; (end = listed.find("\r\n", start)) != std::string::npos; start = end + 2) {
        names.push_back(listed.substr(start, end - start));
    }
    // Line i of the list belongs to unsafe_i.cab, so 11 names stand for the archives 0 to 10.
    ASSERT_EQ(names.size(), 11u);
    for (size_t i = 0; i < names.size(); ++i) {
        std::wstring archive = Fixture(L"unsafe_" + std::to_wstring(i) + L".cab");
        // Two extra levels above "out" keep names that climb within reach of the checks: one step
        // up lands in "deeper", two in "case0", three in the target folder itself.
        std::wstring destination = target_ / (L"case" + std::to_wstring(i) + L"\\deeper\\out");
        DWORD error = 0;
        EXPECT_EQ(ArchiveExpandWithLibrary(&state_, archive.c_str(), destination.c_str(), nullptr, &error),
                  kArchiveLibraryFailed)
            << names[i];
        EXPECT_NE(error, 0u) << names[i];
        // The archive was read: the good entry before the bad one is there.
        EXPECT_TRUE(vt::PathExists(destination + L"\\good.txt")) << names[i];
        // Nothing named like the bad entry anywhere above the destination.
        for (const wchar_t* leaked :
             {L"evil.txt", L"rooted.txt", L"vt-abs.txt", L"vt-rel.txt", L"up.txt", L"dots.txt", L"slash.txt"}) {
            EXPECT_FALSE(vt::PathExists(target_ / (L"case" + std::to_wstring(i) + L"\\" + leaked))) << names[i];
            EXPECT_FALSE(vt::PathExists(target_ / (L"case" + std::to_wstring(i) + L"\\deeper\\" + leaked)))
                << names[i];
            EXPECT_FALSE(vt::PathExists(target_ / leaked)) << names[i];
            EXPECT_FALSE(vt::PathExists(std::wstring(L"C:\\") + leaked)) << names[i];
        }
        EXPECT_TRUE(WorkLeftovers().empty()) << names[i];
    }
}

TEST_F(ArchiveTest, TheEntryWalkNamesTheFirstUnsafeEntryAndWritesNothing) {
    std::string listed = vt::ReadFileBytes(Fixture(L"unsafe.txt"));
    std::vector<std::string> names;
    for (size_t start = 0, end; (end = listed.find("\r\n", start)) != std::string::npos; start = end + 2) {
        names.push_back(listed.substr(start, end - start));
    }
    ASSERT_FALSE(names.empty());
    for (size_t i = 0; i < names.size(); ++i) {
        ArchiveEntryNames entries = {};
        wchar_t unsafe[MAX_PATH];
        DWORD error = 0;
        const std::wstring archive = Fixture(L"unsafe_" + std::to_wstring(i) + L".cab");
        // Unlike the expansion, the walk returns the offending name as well as a code, in the
        // buffer of MAX_PATH characters.
        EXPECT_EQ(ArchiveReadEntryNames(archive.c_str(), &entries, unsafe, MAX_PATH, &error), kEntryNameUnsafe)
            << names[i];
        std::wstring expected = vt::FromAnsi(names[i]);
        // The walk reports names with backslashes, so a listed "a/b" has to be compared as "a\b".
        for (wchar_t& c : expected) if (c == L'/') c = L'\\';
        EXPECT_EQ(std::wstring(unsafe), expected);
        // Release follows a refused archive just as it follows a good one, since names may have
        // been gathered before the bad entry was met.
        ArchiveEntryNamesRelease(&entries);
    }
    // Nothing of any walk landed beside the archives or in the current folder.
    for (const wchar_t* leaked : {L"good.txt", L"evil.txt", L"up.txt"}) {
        EXPECT_FALSE(vt::PathExists(Fixture(leaked))) << vt::ToAnsi(leaked);
    }
}

TEST_F(ArchiveTest, TheEntryWalkKeepsEveryFileAndFolderOfTheArchive) {
    ArchiveEntryNames entries = {};
    wchar_t unsafe[MAX_PATH];
    DWORD error = 0;
    ASSERT_EQ(ArchiveReadEntryNames(Fixture(L"nested.cab").c_str(), &entries, unsafe, MAX_PATH, &error), kEntriesOk);
    // Only files are counted: the number equals the entries of kNestedFiles, although the folders
    // "dir\" and "dir\sub\" can be looked up too.
    EXPECT_EQ(entries.FileCount, 6u);
    // A trailing backslash asks for a folder, so "dir\" is held while "dir" is looked for as a
    // file and is not. The upper-case "DIR\SUB\" entry shows that letter case does not matter.
    struct Case {
        const wchar_t* Path;
        bool Held;
    } cases[] = {
        {L"top.txt", true},         {L"DIR\\SUB\\deep.bin", true}, {L"dir\\", true},
        {L"dir\\sub\\", true},     {L"dir\\locked.txt", true},    {L"dir", false},
        {L"planted.txt", false},    {L"dir\\planted.txt", false},  {L"dir\\other\\", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ArchiveEntryNamesHold(&entries, c.Path), c.Held) << vt::ToAnsi(c.Path);
    ArchiveEntryNamesRelease(&entries);

    // An archive that is no cabinet is unreadable; an empty file holds no names.
    ASSERT_TRUE(vt::WriteFileBytes(target_ / L"not-a-cab.dat", std::string(5000, 'Z')));
    // The same structure is used again for each archive, with a release between two walks.
    EXPECT_EQ(ArchiveReadEntryNames((target_ / L"not-a-cab.dat").c_str(), &entries, unsafe, MAX_PATH, &error),
              kEntriesUnreadable);
    ArchiveEntryNamesRelease(&entries);
    ASSERT_TRUE(vt::WriteFileBytes(target_ / L"empty.dat", ""));
    EXPECT_EQ(ArchiveReadEntryNames((target_ / L"empty.dat").c_str(), &entries, unsafe, MAX_PATH, &error),
              kEntriesOk);
    EXPECT_FALSE(ArchiveEntryNamesHold(&entries, L"top.txt"));
    ArchiveEntryNamesRelease(&entries);
}

TEST_F(ArchiveTest, AnUnreadableArchiveFailsWithTheLibrarysCode) {
    ASSERT_TRUE(vt::WriteFileBytes(target_ / L"not-a-cab.dat", std::string(5000, 'Z')));
    for (const std::wstring& archive :
         {Fixture(L"corrupt.cab"), target_ / L"not-a-cab.dat", target_ / L"missing.cab"}) {
        // Cleared for each archive, so a nonzero value afterwards comes from this call and not
        // from the one before.
        DWORD error = 0;
        EXPECT_EQ(ArchiveExpandWithLibrary(&state_, archive.c_str(), destination_.c_str(), nullptr, &error),
                  kArchiveLibraryFailed)
            << vt::ToAnsi(archive);
        EXPECT_NE(error, 0u);
    }
    EXPECT_TRUE(WorkLeftovers().empty());
}

// --- the archive read where it lies in memory -------------------------------------

// The payload resource is read in place: the library and the entry walk take
// the same bytes from memory and give what they give over the file.
TEST_F(ArchiveTest, AnArchiveInMemoryExpandsAndWalksAsItsFileDoes) {
    const std::string nested = vt::ReadFileBytes(Fixture(L"nested.cab"));
    ASSERT_FALSE(nested.empty());
    DWORD error = 0;
    // Takes the bytes and their length in place of a path, and has no base folder argument. The
    // string has to stay alive and unchanged during the call.
    ASSERT_EQ(ArchiveExpandMemoryWithLibrary(&state_, nested.data(), static_cast<DWORD>(nested.size()),
                                             destination_.c_str(), &error),
              kArchiveOk)
        << error;
    for (const wchar_t* name : kNestedFiles) {
        ExpectSameContent(destination_, name);
        ExpectStamp(destination_ + L"\\" + name);
    }
    DWORD locked = GetFileAttributesW((destination_ + L"\\dir\\locked.txt").c_str());
    EXPECT_EQ(locked & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(state_.ArchiveLibraryModule, nullptr);
    EXPECT_TRUE(WorkLeftovers().empty());

    ArchiveEntryNames entries = {};
    wchar_t unsafe[MAX_PATH];
    ASSERT_EQ(ArchiveReadEntryNamesInMemory(nested.data(), static_cast<DWORD>(nested.size()), &entries, unsafe,
                                            MAX_PATH, &error),
              kEntriesOk);
    EXPECT_EQ(entries.FileCount, 6u);
    EXPECT_TRUE(ArchiveEntryNamesHold(&entries, L"dir\\sub\\deep.bin"));
    EXPECT_TRUE(ArchiveEntryNamesHold(&entries, L"dir\\sub\\"));
    EXPECT_FALSE(ArchiveEntryNamesHold(&entries, L"planted.txt"));
    ArchiveEntryNamesRelease(&entries);
    // A length of zero is treated like the empty file of the test above: success with no names,
    // not an unreadable archive, even though the pointer leads to valid bytes.
    EXPECT_EQ(ArchiveReadEntryNamesInMemory(nested.data(), 0, &entries, unsafe, MAX_PATH, &error), kEntriesOk);
    EXPECT_EQ(entries.FileCount, 0u);
    ArchiveEntryNamesRelease(&entries);
}

TEST_F(ArchiveTest, AnArchiveInMemoryIsCheckedAsItsFileIs) {
    // Unsafe names: the walk names the first one, the library refuses it.
    std::string listed = vt::ReadFileBytes(Fixture(L"unsafe.txt"));
    std::vector<std::string> names;
    for (size_t start = 0, end; (end = listed.find("\r\n", start)) != std::string::npos; start = end + 2) {
        names.push_back(listed.substr(start, end - start));
    }
    ASSERT_FALSE(names.empty());
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string archive = vt::ReadFileBytes(Fixture(L"unsafe_" + std::to_wstring(i) + L".cab"));
        ArchiveEntryNames entries = {};
        wchar_t unsafe[MAX_PATH];
        DWORD error = 0;
        EXPECT_EQ(ArchiveReadEntryNamesInMemory(archive.data(), static_cast<DWORD>(archive.size()), &entries,
                                                unsafe, MAX_PATH, &error),
                  kEntryNameUnsafe)
            << names[i];
        std::wstring expected = vt::FromAnsi(names[i]);
        for (wchar_t& c : expected) if (c == L'/') c = L'\\';
        EXPECT_EQ(std::wstring(unsafe), expected);
        ArchiveEntryNamesRelease(&entries);
        // Only one level lies above "out" here, so one step up lands in "memory0" and two in the
        // target folder, the two places examined below.
        const std::wstring destination = target_ / (L"memory" + std::to_wstring(i) + L"\\out");
        EXPECT_EQ(ArchiveExpandMemoryWithLibrary(&state_, archive.data(), static_cast<DWORD>(archive.size()),
                                                 destination.c_str(), &error),
                  kArchiveLibraryFailed)
            << names[i];
        for (const wchar_t* leaked : {L"evil.txt", L"up.txt", L"dots.txt"}) {
            EXPECT_FALSE(vt::PathExists(target_ / (L"memory" + std::to_wstring(i) + L"\\" + leaked))) << names[i];
            EXPECT_FALSE(vt::PathExists(target_ / leaked)) << names[i];
        }
    }
    // Damaged, cut short, no cabinet at all: unreadable, nothing written.
    const std::string corrupt = vt::ReadFileBytes(Fixture(L"corrupt.cab"));
    const std::string nested = vt::ReadFileBytes(Fixture(L"nested.cab"));
    // Half of a good cabinet still begins with a proper header, so this case reaches failures that
    // the run of Z bytes cannot, as that is no cabinet from its first byte.
    const std::string cut = nested.substr(0, nested.size() / 2);
    const std::string zeds(5000, 'Z');
    for (const std::string* archive : {&corrupt, &cut, &zeds}) {
        DWORD error = 0;
        EXPECT_EQ(ArchiveExpandMemoryWithLibrary(&state_, archive->data(), static_cast<DWORD>(archive->size()),
                                                 destination_.c_str(), &error),
                  kArchiveLibraryFailed);
        EXPECT_NE(error, 0u);
    }
    ArchiveEntryNames entries = {};
    wchar_t unsafe[MAX_PATH];
    DWORD error = 0;
    EXPECT_EQ(ArchiveReadEntryNamesInMemory(zeds.data(), static_cast<DWORD>(zeds.size()), &entries, unsafe,
                                            MAX_PATH, &error),
              kEntriesUnreadable);
    ArchiveEntryNamesRelease(&entries);
    EXPECT_TRUE(WorkLeftovers().empty());
}

// --- loading and unloading ---------------------------------------------------------

TEST_F(ArchiveTest, LoadingTwiceKeepsOneLibraryAndUnloadingRemovesItsFile) {
    DWORD error = 0;
    ASSERT_EQ(ArchiveLibraryLoad(&state_, nullptr, &error), kArchiveOk) << error;
    HMODULE first = state_.ArchiveLibraryModule;
    std::wstring path = state_.ArchiveLibraryPath;
    // The file name is the work prefix with ".CompactG.dll" appended, so here it begins with
    // "Vnt1A.tmp" and lies beside the prefix file.
    EXPECT_EQ(path, prefix_ + L".CompactG.dll");
    EXPECT_TRUE(vt::PathExists(path));
    EXPECT_FALSE(vt::PathExists(path + L".eee"));
    EXPECT_NE(state_.ArchiveLibraryCabFn, nullptr);
    ASSERT_EQ(ArchiveLibraryLoad(&state_, nullptr, &error), kArchiveOk);
    // The second load must find the module already in the state and keep it. A single unload then
    // has to undo both calls, clearing the handle and deleting the file.
    EXPECT_EQ(state_.ArchiveLibraryModule, first);
    EXPECT_EQ(ArchiveLibraryUnload(&state_, &error), kArchiveOk);
    EXPECT_FALSE(vt::PathExists(path));
    EXPECT_EQ(state_.ArchiveLibraryModule, nullptr);
    // Unloading with nothing loaded counts as success, which TearDown depends on.
    EXPECT_EQ(ArchiveLibraryUnload(&state_, &error), kArchiveOk);
}

TEST_F(ArchiveTest, AModuleWithoutTheLibraryOrARunWithoutWorkPrefixLoadsNothing) {
    DWORD error = 0;
    // Any loaded module lacking the carried resource would do; the load has to stop without
    // leaving a file in the work folder.
    state_.Instance = GetModuleHandleW(L"kernel32.dll");
    EXPECT_EQ(ArchiveLibraryLoad(&state_, nullptr, &error), kArchiveLibraryNotLoaded);
    EXPECT_EQ(state_.ArchiveLibraryModule, nullptr);
    EXPECT_TRUE(WorkLeftovers().empty());

    // The right module is put back first, so that the empty prefix alone causes the next failure.
    // It has its own code, kFilePathBad, distinct from kArchiveLibraryNotLoaded.
    state_.Instance = GetModuleHandleW(nullptr);
    state_.WorkPrefix[0] = L'\0';
    EXPECT_EQ(ArchiveLibraryLoad(&state_, nullptr, &error), kFilePathBad);
    EXPECT_EQ(state_.ArchiveLibraryModule, nullptr);
}

// --- the system expander -----------------------------------------------------------

TEST_F(ArchiveTest, TheSystemToolExtractsTheArchive) {
    DWORD error = 0;
    // An empty destination is a test call that asks only whether the tool can be used; the next
    // call does the extraction.
    ASSERT_EQ(ArchiveExpandWithSystemTool(L"", Fixture(L"nested.cab").c_str(), &error), kArchiveOk);
    ASSERT_EQ(ArchiveExpandWithSystemTool(destination_.c_str(), Fixture(L"nested.cab").c_str(), &error), kArchiveOk)
        << error;
    // This Wine's tool garbles non-ASCII names: only the others are compared.
    for (const wchar_t* name : {L"top.txt", L"dir\\mid.txt", L"dir\\sub\\deep.bin"}) {
        ExpectSameContent(destination_, name);
    }
}

// Swaps the real expander for a recording program, so that the exact command line and the cases in
// which no tool may start can be checked.
class SystemToolStandinTest : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        tool_ = tools_ / L"extrac32.exe";
        ASSERT_TRUE(CopyFileW(Binary(L"\\tests\\standins\\signtool.exe").c_str(), tool_.c_str(), FALSE));
        // Works on a copy of the cabinet, because the function deletes an archive it finds empty
        // and the shared fixture must not be put at that risk.
        archive_ = work_ / L"Vnt1A.tmp.InsPm.dat";
        ASSERT_TRUE(vt::WriteFileBytes(archive_, vt::ReadFileBytes(Fixture(L"nested.cab"))));
    }
    std::string Recorded() const { return vt::ReadFileBytes(tool_ + L".txt"); }

    vt::TempFolder tools_;
    std::wstring tool_;
    std::wstring archive_;
};

TEST_F(SystemToolStandinTest, TheToolGetsItsArgumentsAndTheDestinationIsCreated) {
    DWORD error = 0;
    ASSERT_EQ(ArchiveExpandWithTool(tool_.c_str(), destination_.c_str(), archive_.c_str(), &error), kArchiveOk);
    std::string expected = "commandline=\"" + vt::ToAnsi(tool_) + "\" /E /Y /L \"" + vt::ToAnsi(destination_) +
                           "\" \"" + vt::ToAnsi(archive_) + "\"\n";
    EXPECT_EQ(Recorded().substr(0, expected.size()), expected);
    DWORD attributes = GetFileAttributesW(destination_.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set and would pass the folder test by itself, so it is
    // ruled out first.
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
}

TEST_F(SystemToolStandinTest, TheChecksBeforeTheToolRuns) {
    // The rows also fix an order: a missing tool is reported even for a test call, so the tool is
    // checked before an empty destination ends the call with success. The four bytes "MSCF" are
    // enough for an archive that is merely present and not empty.
    struct Case {
        const char* name;
        std::wstring tool;
        std::wstring destination;
        std::string archiveBytes;  // "-": no archive file
        int32_t expected;
        bool archiveRemains;
    } cases[] = {
        {"test call", tool_, L"", "MSCF", kArchiveOk, true},
        {"tool missing, test call", tools_ / L"none.exe", L"", "MSCF", kArchiveToolMissing, true},
        {"tool missing", tools_ / L"none.exe", destination_, "MSCF", kArchiveToolMissing, true},
        {"archive missing", tool_, destination_, "-", kFileNotFound, false},
        {"archive empty", tool_, destination_, "", kArchiveEmptyDeleted, false},
    };
    for (const Case& c : cases) {
        // Removes the archive of the row before, or the copy from SetUp on the first pass.
        // Otherwise the "archive missing" row would still find a file.
        DeleteFileW(archive_.c_str());
        if (c.archiveBytes != "-") {
            ASSERT_TRUE(vt::WriteFileBytes(archive_, c.archiveBytes));
        }
        DWORD error = 0;
        EXPECT_EQ(ArchiveExpandWithTool(c.tool.c_str(), c.destination.c_str(), archive_.c_str(), &error), c.expected)
            << c.name;
        EXPECT_EQ(vt::PathExists(archive_), c.archiveRemains) << c.name;
        // No row may start the tool: each one ends at a check or as a test call.
        EXPECT_EQ(Recorded(), "") << c.name;
    }
}

}  // namespace
