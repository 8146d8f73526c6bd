/*
 * Runs the folder and file helpers against real folders on disk and checks three things together:
 * the result code, the Win32 error handed back, and what exists afterwards. Many tests walk a
 * table of cases, and where a case changes the disk in a way the next could notice, the loop body
 * makes a new temp folder for it. Setup steps use ASSERT, since later checks mean nothing without
 * them, while the behaviour under test mostly uses EXPECT so that one run shows several failures.
 * The wide and ANSI overloads are expected to agree. One test also swaps a function pointer in the
 * global g_Installer and must put it back.
 */
#include "base/folder_ops.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/check_value.h"
#include "base/file_access.h"
#include "base/installer_state.h"
#include "test_support.h"

namespace {

// The first test is needed because INVALID_FILE_ATTRIBUTES has all bits set, so a missing path
// would otherwise pass the directory test. A file gives false as well.
bool IsFolder(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates one level per name, in list order, so a parent must stand before its children, as in
// top, top\sub, top\sub\deep. A name that already exists counts as a failure and ends the loop.
bool MakeFolders(const vt::TempFolder& temp, const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names) {
        if (!CreateDirectoryW((temp / name).c_str(), nullptr)) return false;
    }
    return true;
}

// Level of a folder path for CreateFolderTreeCounted: names after "X:\" less one.
int LevelOf(const std::wstring& path) {
    // For X:\a\b there are two backslashes, which gives level 1, and X:\a gives level 0. The path
    // must not end in a backslash, which would raise the result by one.
    int backslashes = 0;
    for (wchar_t c : path) backslashes += c == L'\\';
    return backslashes - 1;
}

// The function returns void because the ASSERT macros need that. A failing ASSERT leaves only this
// helper, and the calling test goes on.
void SetWriteTime(const std::wstring& path, const FILETIME& time) {
    // FILE_WRITE_ATTRIBUTES is all that SetFileTime needs, so the content is never opened for
    // writing and OPEN_EXISTING keeps a wrong path from creating a file.
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
    CloseHandle(file);
}

// Gives midnight UTC on 1 January of the year. Month and day have to be set, since zero is not
// valid for either and the conversion would fail. Two calls with the same year give identical
// times, which the test of the exact cut relies on.
FILETIME TimeOf(WORD year) {
    SYSTEMTIME system = {};
    system.wYear = year;
    system.wMonth = 1;
    system.wDay = 1;
    FILETIME time;
    SystemTimeToFileTime(&system, &time);
    return time;
}

}  // namespace

// --- CreateFolderTree ----------------------------------------------------------

TEST(CreateFolderTree, ResultsAndWhatLandsOnDisk) {
    struct Case {
        const char* name;
        const wchar_t* path;  // below the temp folder
        // Modes 0 and 1 take the whole path as a folder, while 2, 3 and 9 drop the last name as a
        // file name. With a parent missing, 0 and 2 fail and 1 and 3 create it.
        int mode;
        bool ansi;
        int32_t result;
        DWORD error;
        // An empty list means that nothing is checked, not that nothing exists. The row for the
        // existing file leaves both lists empty and rests on result and error alone.
        std::vector<std::wstring> folders;   // exist afterwards
        std::vector<std::wstring> missing;   // do not exist afterwards
    };
    // The temp folder holds the folder "have" and the file "file".
    const Case cases[] = {
        {"three levels with parents", L"a\\b\\c", 1, false, kFolderDone, 0, {L"a", L"a\\b", L"a\\b\\c"}, {}},
        {"three levels without parents", L"a\\b\\c", 0, false, kFolderParentMissing, ERROR_PATH_NOT_FOUND, {},
         {L"a"}},
        {"below an existing folder", L"have\\x\\y", 1, false, kFolderDone, 0, {L"have\\x\\y"}, {}},
        {"trailing backslash", L"t\\u\\", 1, false, kFolderDone, 0, {L"t\\u"}, {}},
        {"existing folder", L"have", 1, false, kFolderExists, ERROR_ALREADY_EXISTS, {L"have"}, {}},
        {"existing file is no folder", L"file", 1, false, kFolderCreateFailed, ERROR_ALREADY_EXISTS, {}, {}},
        {"parent is a file", L"file\\b\\c", 1, false, kFolderParentMissing, ERROR_PATH_NOT_FOUND, {}, {}},
        {"folder of a file path, mode 3", L"f\\g\\setup.ini", 3, false, kFolderDone, 0, {L"f\\g"},
         {L"f\\g\\setup.ini"}},
        {"folder of a file path, mode 9", L"h\\setup.ini", 9, false, kFolderDone, 0, {L"h"}, {L"h\\setup.ini"}},
        {"folder of a file path, no parents", L"k\\l\\setup.ini", 2, false, kFolderParentMissing,
         ERROR_PATH_NOT_FOUND, {}, {L"k"}},
        {"ANSI with parents", L"p\\q\\r", 1, true, kFolderDone, 0, {L"p\\q\\r"}, {}},
        {"ANSI file path", L"s\\v\\w.txt", 3, true, kFolderDone, 0, {L"s\\v"}, {L"s\\v\\w.txt"}},
        {"ANSI existing", L"have", 1, true, kFolderExists, ERROR_ALREADY_EXISTS, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because several rows reuse names such as a and have, and a
        // folder left by one row would change the result of another.
        vt::TempFolder temp;
        ASSERT_TRUE(MakeFolders(temp, {L"have"}));
        ASSERT_TRUE(vt::WriteFileBytes(temp / L"file", "x"));
        std::wstring path = temp / c.path;
        // 99 is a value no row expects, so a successful call passes only if it writes 0 itself.
        DWORD error = 99;
        // The pointer type picks the ANSI or the wide overload. The temporary string from ToAnsi
        // lives until the end of the full expression, so its c_str stays valid during the call.
        int32_t result = c.ansi ? CreateFolderTree(vt::ToAnsi(path).c_str(), c.mode, &error)
                                : CreateFolderTree(path.c_str(), c.mode, &error);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(error, c.error);
        for (const std::wstring& folder : c.folders) EXPECT_TRUE(IsFolder(temp / folder)) << vt::ToAnsi(folder);
        for (const std::wstring& gone : c.missing) EXPECT_FALSE(vt::PathExists(temp / gone)) << vt::ToAnsi(gone);
    }
}

// Pins the length limit from both sides: 260 characters are refused and 259 accepted, which
// matches MAX_PATH counting the terminating null.
TEST(CreateFolderTree, PathGuard) {
    vt::TempFolder temp;
    DWORD error = 0;
    std::wstring tooLong = temp.path() + L"\\";
    // Fills up to exactly 260: a prefix of 41 characters gets 219 times d. The prefix must be
    // shorter than 260, or the unsigned subtraction would wrap.
    tooLong += std::wstring(260 - tooLong.size(), L'd');
    ASSERT_EQ(tooLong.size(), 260u);
    EXPECT_EQ(CreateFolderTree(tooLong.c_str(), 1, &error), kFolderPathBad);
    EXPECT_EQ(CreateFolderTree(vt::ToAnsi(tooLong).c_str(), 1, &error), kFolderPathBad);
    EXPECT_FALSE(vt::PathExists(tooLong));

    // Cutting one d leaves 259 characters. This call really creates the folder, and the file path
    // check below depends on that.
    std::wstring longest = tooLong.substr(0, 259);
    EXPECT_EQ(CreateFolderTree(longest.c_str(), 1, &error), kFolderDone);
    EXPECT_TRUE(IsFolder(longest));
    // A file path whose folder part fits, although the whole does not.
    std::wstring filePath = longest + L"\\a-file-name-that-goes-past-the-limit.txt";
    // Mode 3 drops the file name before the length is judged. What remains is the 259 character
    // folder just made, hence kFolderExists and not kFolderPathBad.
    EXPECT_EQ(CreateFolderTree(filePath.c_str(), 3, &error), kFolderExists);

    EXPECT_EQ(CreateFolderTree(L"", 1, &error), kFolderPathBad);
    // The cast chooses the wide overload, as a bare nullptr would fit both pointer types and not
    // compile.
    EXPECT_EQ(CreateFolderTree(static_cast<const wchar_t*>(nullptr), 1, &error), kFolderPathBad);
    // Without a backslash nothing is left once the file name is dropped, so the path counts as bad
    // and nothing is created in the current folder.
    EXPECT_EQ(CreateFolderTree(L"name-without-folder.txt", 3, &error), kFolderPathBad);
    EXPECT_FALSE(vt::PathExists(L"name-without-folder.txt"));
}

TEST(CreateFolderTree, ExistingParentsKeepTheirAttributes) {
    vt::TempFolder temp;
    ASSERT_TRUE(MakeFolders(temp, {L"hidden"}));
    // Hidden, as ProgramData is (this Wine keeps no read-only bit on folders).
    const DWORD marked = FILE_ATTRIBUTE_HIDDEN;
    ASSERT_TRUE(SetFileAttributesW((temp / L"hidden").c_str(), marked));
    DWORD error = 0;
    EXPECT_EQ(CreateFolderTree((temp / L"hidden\\x\\y").c_str(), 1, &error), kFolderDone);
    // Masking with the marked bit ignores the directory bit, which is set on the folder too.
    EXPECT_EQ(GetFileAttributesW((temp / L"hidden").c_str()) & marked, marked);
    // The new child must not take over the hidden bit from its parent.
    EXPECT_EQ(GetFileAttributesW((temp / L"hidden\\x").c_str()) & marked, 0u);
    EXPECT_TRUE(IsFolder(temp / L"hidden\\x\\y"));
    SetFileAttributesW((temp / L"hidden").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(CreateFolderTree, NewFoldersGetTheInstallersDescriptor) {
    vt::TempFolder temp;
    // The pointer is global state shared with other tests, so the old value is kept for restoring.
    FARPROC saved = g_Installer.AddAccessAllowedAceExFn;
    g_Installer.AddAccessAllowedAceExFn =
        GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "AddAccessAllowedAceEx");
    ASSERT_NE(g_Installer.AddAccessAllowedAceExFn, nullptr);
    DWORD error = 0;
    int32_t result = CreateFolderTree((temp / L"a\\b").c_str(), 1, &error);
    // Restored before the result is asserted: a failing ASSERT returns at once and would leave the
    // changed pointer to the tests that follow.
    g_Installer.AddAccessAllowedAceExFn = saved;
    ASSERT_EQ(result, kFolderDone);

    // This Wine keeps an access list as Unix mode bits: what survives is that
    // SYSTEM has full access and Everyone gets no entry, as in the
    // installer's list (Administrators, SYSTEM, Authenticated Users).
    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    // Looks at both levels, since the parent made on the way must get the same treatment as the
    // folder that was asked for.
    for (const wchar_t* name : {L"a", L"a\\b"}) {
        SCOPED_TRACE(vt::ToAnsi(name));
        // acl will point into the memory of descriptor, so only descriptor is freed, and not
        // before the loop over the entries has ended.
        PACL acl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetNamedSecurityInfoW((temp / name).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, &acl, nullptr, &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        // A null list would grant everyone full access and hold no entry to look at, so it has to
        // be ruled out before the loop. An empty list would let the loop pass without checking
        // anything, hence the count test.
        ASSERT_NE(acl, nullptr);
        EXPECT_GT(acl->AceCount, 0u);
        for (DWORD i = 0; i < acl->AceCount; ++i) {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void**>(&ace)));
            // The SID is stored inside the entry and starts at SidStart, so the address of that
            // field serves as the SID pointer.
            EXPECT_FALSE(EqualSid(&ace->SidStart, everyone));
        }
        LocalFree(descriptor);
    }
    FreeSid(everyone);
}

TEST(CreateFolderTreeCounted, TellsWhichLevelsItCreated) {
    vt::TempFolder temp;
    ASSERT_TRUE(MakeFolders(temp, {L"have"}));
    bool levels[kFolderLevelCount];
    int count = -1;
    DWORD error = 0;

    std::wstring path = temp / L"have\\b\\c\\d";
    ASSERT_EQ(CreateFolderTreeCounted(path.c_str(), true, levels, &count, &error), kFolderDone);
    // Of the four names below the temp folder, have existed before, so only b, c and d count as
    // created.
    EXPECT_EQ(count, 3);
    // Collecting the indexes in rising order lets one comparison prove both that the new levels
    // are flagged and that no other level is.
    std::vector<int> created;
    for (int i = 0; i < kFolderLevelCount; ++i) {
        if (levels[i]) created.push_back(i);
    }
    // The expected numbers depend on how deep the temp folder lies. With X:\t as temp folder, have
    // is level 1 and b, c and d are levels 2, 3 and 4.
    EXPECT_EQ(created, (std::vector<int>{LevelOf(temp / L"have\\b"), LevelOf(temp / L"have\\b\\c"),
                                         LevelOf(path)}));
    EXPECT_TRUE(IsFolder(path));

    struct Case {
        const char* name;
        const wchar_t* path;
        bool parents;
        int32_t result;
        int count;
        const wchar_t* onlyLevel;  // the one level flagged, or nullptr
    };
    // These rows share the temp folder with the call above and with each other: the first two need
    // have\b to exist already, so the order matters.
    const Case cases[] = {
        {"existing", L"have\\b", true, kFolderExists, 0, nullptr},
        {"one new level", L"have\\b\\e", false, kFolderDone, 1, L"have\\b\\e"},
        {"trailing backslash adds no level", L"have\\f\\", true, kFolderDone, 1, L"have\\f"},
        {"missing parent without parents", L"x\\y", false, kFolderParentMissing, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All flags start as true, so the count below is right only if the call clears the levels
        // it did not create, also when it fails or finds the folder existing.
        for (bool& level : levels) level = true;
        count = -1;
        EXPECT_EQ(CreateFolderTreeCounted((temp / c.path).c_str(), c.parents, levels, &count, &error), c.result);
        EXPECT_EQ(count, c.count);
        int flagged = 0;
        for (bool level : levels) flagged += level;
        EXPECT_EQ(flagged, c.onlyLevel ? 1 : 0);
        if (c.onlyLevel) {
            EXPECT_TRUE(levels[LevelOf(temp / c.onlyLevel)]);
        }
    }
    EXPECT_EQ(CreateFolderTreeCounted(L"", true, levels, &count, &error), kFolderPathBad);
}

// --- RemoveFolder --------------------------------------------------------------

TEST(RemoveFolder, Results) {
    struct Case {
        const char* name;
        const wchar_t* path;
        bool ansi;
        int32_t result;
        DWORD error;
    };
    // The temp folder holds the empty folder "empty" and "full" with a file.
    const Case cases[] = {
        {"empty", L"empty", false, kFolderDone, 0},
        {"not empty", L"full", false, kFolderNotEmpty, ERROR_DIR_NOT_EMPTY},
        {"missing", L"missing", false, kFolderRemoveFailed, ERROR_FILE_NOT_FOUND},
        {"missing parent", L"missing\\x", false, kFolderParentMissing, ERROR_PATH_NOT_FOUND},
        {"ANSI empty", L"empty", true, kFolderDone, 0},
        {"ANSI not empty", L"full", true, kFolderNotEmpty, ERROR_DIR_NOT_EMPTY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both "empty" rows remove the folder, so each case needs its own copy.
        vt::TempFolder temp;
        ASSERT_TRUE(MakeFolders(temp, {L"empty", L"full"}));
        ASSERT_TRUE(vt::WriteFileBytes(temp / L"full\\file", "x"));
        std::wstring path = temp / c.path;
        DWORD error = 99;
        EXPECT_EQ(c.ansi ? RemoveFolder(vt::ToAnsi(path).c_str(), &error) : RemoveFolder(path.c_str(), &error),
                  c.result);
        EXPECT_EQ(error, c.error);
        // Expects the path to remain only when removal failed although the folder was there. Here
        // that holds for "full" alone: "empty" is gone, and the missing paths never existed.
        EXPECT_EQ(vt::PathExists(path), c.result != kFolderDone && c.error != ERROR_FILE_NOT_FOUND &&
                                            c.error != ERROR_PATH_NOT_FOUND);
    }
    vt::TempFolder temp;
    DWORD error = 0;
    std::wstring tooLong = temp.path() + L"\\" + std::wstring(260, L'r');
    EXPECT_EQ(RemoveFolder(tooLong.c_str(), &error), kFolderPathBad);
    // The cast selects the ANSI overload, so the null check is covered there and the length check
    // in the wide one.
    EXPECT_EQ(RemoveFolder(static_cast<const char*>(nullptr), &error), kFolderPathBad);
}

// --- DeleteTree ----------------------------------------------------------------

TEST(DeleteTree, RemovesFilesAndWithSubfoldersTheWholeTree) {
    // Mode 0 stays in the top folder, the other value goes down as well. The same tree is built
    // for both, so the two outcomes can be compared directly.
    for (uint32_t mode : {0u, kDeleteTreeSubfolders}) {
        SCOPED_TRACE(mode);
        vt::TempFolder temp;
        ASSERT_TRUE(MakeFolders(temp, {L"top", L"top\\sub", L"top\\sub\\deep"}));
        for (const wchar_t* name : {L"top\\a.txt", L"top\\ro.txt", L"top\\sub\\b.txt", L"top\\sub\\deep\\ro.dat"}) {
            ASSERT_TRUE(vt::WriteFileBytes(temp / name, "data"));
        }
        // DeleteFile refuses a read-only file, so these pass only if DeleteTree deals with the
        // attribute, both at the top and two levels down.
        ASSERT_TRUE(SetFileAttributesW((temp / L"top\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(SetFileAttributesW((temp / L"top\\sub\\deep\\ro.dat").c_str(),
                                       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

        // The path ends in a wildcard and names the contents, so top itself stays even when
        // everything below it goes.
        EXPECT_EQ(DeleteTree((temp / L"top\\*").c_str(), mode, nullptr), 0);
        EXPECT_TRUE(IsFolder(temp / L"top"));
        EXPECT_FALSE(vt::PathExists(temp / L"top\\a.txt"));
        EXPECT_FALSE(vt::PathExists(temp / L"top\\ro.txt"));
        bool deep = mode & kDeleteTreeSubfolders;
        EXPECT_EQ(vt::PathExists(temp / L"top\\sub"), !deep);
        EXPECT_EQ(vt::PathExists(temp / L"top\\sub\\deep\\ro.dat"), !deep);
    }
    vt::TempFolder temp;
    // A missing folder and a null path both give 0: nothing to delete is no failure.
    EXPECT_EQ(DeleteTree((temp / L"missing\\*").c_str(), kDeleteTreeSubfolders, nullptr), 0);
    EXPECT_EQ(DeleteTree(nullptr, 0, nullptr), 0);
}

TEST(DeleteTree, KeepsFilesWrittenAtOrAfterTheTime) {
    vt::TempFolder temp;
    ASSERT_TRUE(MakeFolders(temp, {L"sub"}));
    const FILETIME cut = TimeOf(2010);
    struct File {
        const wchar_t* name;
        WORD year;
        bool kept;
    };
    const File files[] = {
        {L"old.txt", 2005, false}, {L"same.txt", 2010, true}, {L"new.txt", 2015, true},
        {L"sub\\old.txt", 2005, false}, {L"sub\\new.txt", 2015, true},
    };
    for (const File& f : files) {
        ASSERT_TRUE(vt::WriteFileBytes(temp / f.name, "x"));
        // The time is set after the content is written, because writing would bring it up to date
        // again.
        SetWriteTime(temp / f.name, TimeOf(f.year));
    }
    // Only files strictly older than the cut go, so same.txt with the very time of the cut is
    // kept. The result is 0 even though sub cannot be removed while new.txt is in it.
    EXPECT_EQ(DeleteTreeOlderThan((temp.path() + L"\\*").c_str(), kDeleteTreeSubfolders, &cut), 0);
    for (const File& f : files) EXPECT_EQ(vt::PathExists(temp / f.name), f.kept) << vt::ToAnsi(f.name);
    // A kept file keeps its folder.
    EXPECT_TRUE(IsFolder(temp / L"sub"));
}

TEST(DeleteTree, ExtensionFilter) {
    // Extensions are listed without a dot, and a nullptr ends the list, as no length is passed.
    const wchar_t* const listed[] = {L"tmp", L"log", nullptr};
    const wchar_t* const none[] = {nullptr};
    struct Case {
        const char* name;
        const wchar_t* const* list;
        // The names fix how matching works: B.TMP matches tmp regardless of case, d.tm and e.tmpx
        // do not as the whole extension counts, and f.tmp.txt is judged by txt, its last one. A
        // name without extension is deleted even when the list is empty.
        std::vector<std::wstring> kept;
        std::vector<std::wstring> deleted;
    };
    const Case cases[] = {
        {"listed extensions", listed, {L"c.txt", L"d.tm", L"e.tmpx", L"f.tmp.txt"},
         {L"a.tmp", L"B.TMP", L"x.Log", L"noext"}},
        {"empty list", none, {L"a.tmp", L"B.TMP", L"x.Log", L"c.txt", L"d.tm", L"e.tmpx", L"f.tmp.txt"},
         {L"noext"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempFolder temp;
        for (const auto* group : {&c.kept, &c.deleted}) {
            for (const std::wstring& name : *group) ASSERT_TRUE(vt::WriteFileBytes(temp / name, "x"));
        }
        EXPECT_EQ(DeleteTreeByExtension((temp.path() + L"\\*").c_str(), 0, c.list), 0);
        for (const std::wstring& name : c.kept) EXPECT_TRUE(vt::PathExists(temp / name)) << vt::ToAnsi(name);
        for (const std::wstring& name : c.deleted) EXPECT_FALSE(vt::PathExists(temp / name)) << vt::ToAnsi(name);
    }
}

// --- file checks ---------------------------------------------------------------

TEST(FindFileInfo, SizeAndAttributesWithoutOpening) {
    vt::TempFolder temp;
    std::wstring path = temp / L"info.bin";
    ASSERT_TRUE(vt::WriteFileBytes(path, std::string(12345, 'i')));
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    for (bool ansi : {false, true}) {
        SCOPED_TRACE(ansi);
        DWORD size = 0;
        DWORD attributes = 0;
        DWORD error = 99;
        EXPECT_EQ(ansi ? FindFileInfo(vt::ToAnsi(path).c_str(), &size, &attributes, &error)
                       : FindFileInfo(path.c_str(), &size, &attributes, &error),
                  kFileOk);
        EXPECT_EQ(size, 12345u);
        // The directory bit is in the mask to prove that it is not set. Other bits, such as
        // archive, are left out because the file system may set them by itself.
        EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY),
                  static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);

    struct Case {
        const wchar_t* path;
        int32_t result;
        DWORD error;
    };
    const Case cases[] = {
        {L"missing.bin", kFileNotFound, ERROR_FILE_NOT_FOUND},
        {L"nofolder\\missing.bin", kFilePathNotFound, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vt::ToAnsi(c.path));
        DWORD size = 1;
        DWORD attributes = 1;
        DWORD error = 0;
        EXPECT_EQ(FindFileInfo((temp / c.path).c_str(), &size, &attributes, &error), c.result);
        EXPECT_EQ(error, c.error);
    }
    DWORD size = 0;
    DWORD attributes = 0;
    DWORD error = 0;
    // A file held without sharing is still described: nothing opens it.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The share mode of 0 would make another open for reading fail, so the check is worth
    // something only if this handle is really held.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindFileInfo(path.c_str(), &size, &attributes, &error), kFileOk);
    CloseHandle(held);
    // A folder is described like a file and gives kFileOk, so a caller must look at the directory
    // bit to tell them apart.
    EXPECT_EQ(FindFileInfo(temp.path().c_str(), &size, &attributes, &error), kFileOk);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(DeleteIfEmpty, ChecksAndDeletesEmptyFiles) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        // A mode other than the two named ones is refused with kFileBadArgument, and the file
        // stays although it is empty.
        int mode;
        // When false, the folder argument is null and the name argument carries the full path.
        bool withFolder;
        bool ansi;
        // kFileOk covers a file with content in remove mode as well as an empty one in check mode,
        // so it does not tell whether the file is empty.
        int32_t result;
        bool remains;
    };
    const Case cases[] = {
        {"empty, delete", "", kDeleteIfEmptyRemove, true, false, kDeleteIfEmptyDeleted, false},
        {"empty, name only", "", kDeleteIfEmptyRemove, false, false, kDeleteIfEmptyDeleted, false},
        {"not empty, delete", "x", kDeleteIfEmptyRemove, true, false, kFileOk, true},
        {"empty, check", "", kDeleteIfEmptyCheck, true, false, kFileOk, true},
        {"missing", nullptr, kDeleteIfEmptyCheck, true, false, kFileNotFound, false},
        {"unknown mode", "", 2, true, false, kFileBadArgument, true},
        {"ANSI empty, delete", "", kDeleteIfEmptyRemove, true, true, kDeleteIfEmptyDeleted, false},
        {"ANSI not empty", "x", kDeleteIfEmptyRemove, false, true, kFileOk, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempFolder temp;
        std::wstring path = temp / L"marker.txt";
        if (c.content != nullptr) {
            ASSERT_TRUE(vt::WriteFileBytes(path, c.content));
        }
        DWORD error = 0;
        int32_t result = 0;
        if (c.ansi) {
            result = c.withFolder ? DeleteIfEmpty(vt::ToAnsi(temp.path()).c_str(), "marker.txt", c.mode, &error)
                                  : DeleteIfEmpty(nullptr, vt::ToAnsi(path).c_str(), c.mode, &error);
        } else {
            result = c.withFolder ? DeleteIfEmpty(temp.path().c_str(), L"marker.txt", c.mode, &error)
                                  : DeleteIfEmpty(nullptr, path.c_str(), c.mode, &error);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(vt::PathExists(path), c.remains);
    }
}

TEST(DeleteIfEmpty, FileOpenElsewhereIsNotDeleted) {
    vt::TempFolder temp;
    std::wstring path = temp / L"busy.txt";
    std::wstring ready = temp / L"ready.flag";
    // The test never writes busy.txt itself; the helper process has to provide it and keep it
    // open.
    HANDLE helper = vt::StartHelper(L"share \"" + path + L"\" \"" + ready + L"\" 60000");
    ASSERT_NE(helper, nullptr);
    // Without this wait the delete could run before the helper holds the file, and the outcome
    // would depend on timing.
    ASSERT_TRUE(vt::WaitForFile(ready));
    DWORD error = 0;
    EXPECT_EQ(DeleteIfEmpty(temp.path().c_str(), L"busy.txt", kDeleteIfEmptyRemove, &error), kDeleteIfEmptySharing);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(vt::PathExists(path));
    TerminateProcess(helper, 0);
    // TerminateProcess returns before the process has ended. Waiting makes sure its handle on
    // busy.txt is closed before the temp folder goes out of scope.
    WaitForSingleObject(helper, 10000);
    CloseHandle(helper);
}

TEST(CompareFiles, SizesThenCheckValues) {
    struct Case {
        const char* name;
        const char* first;   // nullptr: missing
        const char* second;  // nullptr: missing
        int32_t result;
        // Stays kCompareEqual when a file is missing, so kind means something only after result
        // has been checked.
        int kind;
        // Tells which file could not be read: 1 for the first, 2 for the second, 0 when the
        // comparison itself went through, also if the files differ.
        int failing;
    };
    const Case cases[] = {
        {"equal", "same content", "same content", 0, kCompareEqual, 0},
        {"second smaller", "abcdef", "abc", kCompareDifferent, kCompareSecondSmaller, 0},
        {"second larger", "abc", "abcdef", kCompareDifferent, kCompareSecondLarger, 0},
        {"same size, other bytes", "abcdef", "abcdeg", kCompareDifferent, kCompareContentDiffers, 0},
        {"both empty", "", "", 0, kCompareEqual, 0},
        {"first missing", nullptr, "abc", kFileNotFound, kCompareEqual, 1},
        {"second missing", "abc", nullptr, kFileNotFound, kCompareEqual, 2},
    };
    for (bool ansi : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (ansi ? " (ANSI)" : ""));
            vt::TempFolder temp;
            std::wstring first = temp / L"first.bin";
            std::wstring second = temp / L"second.bin";
            if (c.first != nullptr) {
                ASSERT_TRUE(vt::WriteFileBytes(first, c.first));
            }
            if (c.second != nullptr) {
                ASSERT_TRUE(vt::WriteFileBytes(second, c.second));
            }
            // -1 is no expected value for either output, so both must be written by the call, on
            // failure too.
            int kind = -1;
            int failing = -1;
            DWORD error = 0;
            int32_t result = ansi ? CompareFiles(vt::ToAnsi(first).c_str(), vt::ToAnsi(second).c_str(), &kind,
                                                 &failing, &error)
                                  : CompareFiles(first.c_str(), second.c_str(), &kind, &failing, &error);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(kind, c.kind);
            EXPECT_EQ(failing, c.failing);
        }
    }
}
