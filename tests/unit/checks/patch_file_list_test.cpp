/*
 * Tests the two steps that prepare a patch: building the list of files to replace, and deciding
 * whether the installation to be patched is still there. The PatchList fixture writes a Setup.ini
 * with a [Patch-Install] section, runs PatchListBuild on it and keeps the resulting list and count
 * for the test to inspect. The other test writes binary file records with Record, creates or
 * deletes the files they name, and checks the verdict of PatchCheckInstalledFiles.
 */
#include "checks/patch_file_list.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "format/file_list_record.h"
#include "test_support.h"

namespace {

// Gives the folder that MoveBase 4 is expected to stand for. It is asked of the system because its
// location differs between installations; if the call fails, the result is an empty string.
std::wstring ProgramFiles() {
    wchar_t path[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

// Each test gets its own heap for the list. Destroying the heap releases whatever was allocated
// from it, so no test frees list_ itself.
class PatchList : public ::testing::Test {
protected:
    void SetUp() override { heap_ = HeapCreate(0, kPatchListBytes, 0); }
    void TearDown() override {
        if (heap_ != nullptr) HeapDestroy(heap_);
    }
    // Replaces the whole configuration on each call, so no entry survives from an earlier case.
    // The folders are fixed: sources lie below C:\temp\{GUID}, and an entry that is not moved
    // lands below E:\Apps\Tool.
    int32_t Build(const std::string& entries) {
        EXPECT_TRUE(vt::WriteFileBytes(config_, "[Patch-Install]\r\n" + entries));
        return PatchListBuild(config_.c_str(), L"C:\\temp\\{GUID}", L"E:", L"Apps\\Tool", heap_, &list_, &count_);
    }

    vt::TempFolder folder_;
    // Built from folder_, so it must stay declared after it: members are initialized in
    // declaration order.
    std::wstring config_ = folder_ / L"Setup.ini";
    HANDLE heap_ = nullptr;
    PatchEntry* list_ = nullptr;
    // Starts at a value no test expects, so that a count of 0 proves PatchListBuild wrote it.
    uint32_t count_ = 77;
};

// A record of `names` installed in `folder` (header first), each with `state`.
std::string Record(const std::wstring& folder, const std::vector<std::wstring>& names, char state) {
    std::string bytes;
    // Runs one past the number of names: record 0 is the folder header, and record i belongs to
    // names[i - 1]. An empty list of names therefore still gives a header.
    for (size_t i = 0; i <= names.size(); ++i) {
        FileListRecord record;
        // The structure is written out as raw bytes, so it is cleared first to leave nothing
        // undefined behind the short paths.
        std::memset(&record, 0, sizeof(record));
        record.Type = i == 0 ? kRecordTypeFolder : kRecordTypeFile;
        record.Keyed = kRecordUnkeyed;
        record.State = i == 0 ? kRecordStateListed : state;
        record.Component = kRecordComponentNo;
        const std::string destination = vt::ToAnsi(folder + (i == 0 ? L"\\" : L"\\" + names[i - 1]));
        // The header names the expanded package's folder, ending with its backslash.
        std::strncpy(record.FullPath, i == 0 ? "C:\\expanded\\" : "C:\\expanded\\gone", kRecordPathMaxChars);
        // Destination is the path that decides whether a file counts as present. FullPath is the
        // same for all file records here, so it cannot tell them apart.
        std::strncpy(record.Destination, destination.c_str(), kRecordPathMaxChars);
        record.LineEnd[0] = kRecordLineEnd0;
        record.LineEnd[1] = kRecordLineEnd1;
        bytes.append(reinterpret_cast<const char*>(&record), sizeof(record));
    }
    return bytes;
}

}  // namespace

// An unmoved entry keeps its relative path below the installation. A moved one keeps only its file
// name: bin\app.exe with MoveBase 4 and MoveNext Shared\Tools becomes Shared\Tools\app.exe below
// Program Files. With MoveBase 0, MoveNext is the complete folder.
TEST_F(PatchList, EntriesGoToTheInstallationOrWhereTheyAreMoved) {
    ASSERT_EQ(Build("PatchFileCount=3\r\n"
                    "PatchFile001-FromTarget=bin\\app.exe\r\n"
                    "PatchFile002-FromTarget=bin\\app.exe\r\nPatchFile002-MoveBase=4\r\n"
                    "PatchFile002-MoveNext=Shared\\Tools\r\n"
                    "PatchFile003-FromTarget=readme.txt\r\nPatchFile003-MoveBase=0\r\nPatchFile003-MoveNext=D:\\Docs\r\n"),
              kPatchListDone);
    // Must be fatal: the loop below uses count_ to index three expected rows.
    ASSERT_EQ(count_, 3u);
    const struct {
        const wchar_t* state;
        const wchar_t* name;
        std::wstring target;
    } expected[] = {
        {L"00000", L"bin\\app.exe", L"E:\\Apps\\Tool\\bin\\app.exe"},
        {L"00010", L"bin\\app.exe", ProgramFiles() + L"\\Shared\\Tools\\app.exe"},
        {L"00010", L"readme.txt", L"D:\\Docs\\readme.txt"},
    };
    for (uint32_t i = 0; i < count_; ++i) {
        SCOPED_TRACE(i);
        // Compares exactly five characters, so State needs no terminator.
        EXPECT_EQ(std::wstring(list_[i].State, 5), expected[i].state);
        EXPECT_EQ(std::wstring(list_[i].RelativeName), expected[i].name);
        // The source keeps the whole relative name even for a moved entry, because moving changes
        // only the target.
        EXPECT_EQ(std::wstring(list_[i].SourcePath), std::wstring(L"C:\\temp\\{GUID}\\") + expected[i].name);
        EXPECT_EQ(std::wstring(list_[i].TargetPath), expected[i].target);
    }
}

// One bad entry rejects the whole list: the count comes back as 0 even where the first entry was
// good. The case with 310 entries supplies only the first, so its result also shows that the count
// is refused before the missing second name is.
TEST_F(PatchList, EntriesThatCannotBePlacedStopTheList) {
    const std::string first = "PatchFile001-FromTarget=a.txt\r\n";
    // Below E:\Apps\Tool\, which is 13 characters, this name makes a target of 283.
    const std::string longName(270, 'n');
    struct Case {
        const char* name;
        std::string entries;
        int32_t result;
    } cases[] = {
        {"no count", "", kPatchListNoEntries},
        {"count 0", "PatchFileCount=0\r\n" + first, kPatchListNoEntries},
        {"second without FromTarget", "PatchFileCount=2\r\n" + first, kPatchListNoName},
        {"MoveBase 0 without MoveNext", "PatchFileCount=1\r\n" + first + "PatchFile001-MoveBase=0\r\n",
         kPatchListNoFolder},
        {"MoveBase 5 without MoveNext", "PatchFileCount=1\r\n" + first + "PatchFile001-MoveBase=5\r\n",
         kPatchListNoSubfolder},
        // Another code would leave "\a.txt": the root of the current drive.
        {"MoveBase X", "PatchFileCount=1\r\n" + first + "PatchFile001-MoveBase=X\r\nPatchFile001-MoveNext=D:\\x\r\n",
         kPatchListBadMoveBase},
        {"more than the block holds", "PatchFileCount=310\r\n" + first, kPatchListTooMany},
        // Cut, the target would name another file.
        {"target too long", "PatchFileCount=1\r\nPatchFile001-FromTarget=" + longName + "\r\n", kPatchListPathTooLong},
        // The name is joined below the expansion, rollback and install folders.
        {"FromTarget climbs out", "PatchFileCount=1\r\nPatchFile001-FromTarget=..\\..\\evil.dll\r\n",
         kPatchListUnsafeName},
        {"FromTarget with a drive", "PatchFileCount=1\r\nPatchFile001-FromTarget=C:\\evil.dll\r\n",
         kPatchListUnsafeName},
        {"MoveNext below a folder code climbs out",
         "PatchFileCount=1\r\n" + first + "PatchFile001-MoveBase=4\r\nPatchFile001-MoveNext=..\\Windows\r\n",
         kPatchListUnsafeName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, since the case before left 0 here.
        count_ = 77;
        EXPECT_EQ(Build(c.entries), c.result);
        EXPECT_EQ(count_, 0u);
    }
}

// Exactly half is not enough. Of nine files, four present are too few and five suffice. In the
// third case all nine exist, but their state takes them out of the count, so none is left to find.
TEST(PatchInstalledFiles, MoreThanHalfMustBeThere) {
    vt::TempFolder folder;
    const std::wstring record = folder / L"instcopy.list";
    const std::vector<std::wstring> names = {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9"};
    struct Case {
        const char* name;
        size_t present;
        char state;
        int32_t result;
    } cases[] = {
        {"four of nine", 4, kRecordStateNew, kInstalledFilesMissing},
        {"five of nine", 5, kRecordStateUpdated, kInstalledFilesIntact},
        // Files that went elsewhere are not looked for.
        {"moved elsewhere", 9, kRecordStateElsewhere, kInstalledFilesMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Creates the first files and removes the others, so a case does not depend on what the
        // one before left behind.
        for (size_t i = 0; i < names.size(); ++i) {
            const std::wstring file = folder / names[i];
            if (i < c.present) {
                ASSERT_TRUE(vt::WriteFileBytes(file, "x"));
            } else {
                DeleteFileW(file.c_str());
            }
        }
        ASSERT_TRUE(vt::WriteFileBytes(record, Record(folder.path(), names, c.state)));
        EXPECT_EQ(PatchCheckInstalledFiles(record.c_str()), c.result);
    }
    // The header and folder records are no files to look for: one file of
    // one, beside three folders, is all there is.
    std::string folders = Record(folder.path(), {L"1"}, kRecordStateNew);
    for (const char* sub : {"a\\", "b\\", "c\\"}) {
        std::string header = folders.substr(0, kFileListRecordSize);
        // strncpy fills the rest of the field with zeros, so nothing of the longer or shorter
        // earlier path remains. The three subfolders do not exist; if they were counted, one file
        // of four would give the opposite result.
        std::strncpy(&header[offsetof(FileListRecord, Destination)], (vt::ToAnsi(folder.path()) + "\\" + sub).c_str(),
                     kRecordPathMaxChars);
        folders += header;
    }
    ASSERT_TRUE(vt::WriteFileBytes(record, folders));
    EXPECT_EQ(PatchCheckInstalledFiles(record.c_str()), kInstalledFilesIntact);
    // With no file to look for, the answer is missing rather than intact.
    ASSERT_TRUE(vt::WriteFileBytes(record, Record(folder.path(), {}, kRecordStateNew)));
    EXPECT_EQ(PatchCheckInstalledFiles(record.c_str()), kInstalledFilesMissing);  // only the header
    EXPECT_EQ(PatchCheckInstalledFiles((folder / L"missing.list").c_str()), kInstalledFilesUnreadable);

    // A record that is not whole tells nothing: cut short, without its
    // header, with a record of no known type or a path without its end.
    for (const std::wstring& name : names) ASSERT_TRUE(vt::WriteFileBytes(folder / name, "x"));
    const std::string whole = Record(folder.path(), names, kRecordStateNew);
    std::string noHeader = whole;
    // The type is the first byte of a record, so this turns the header into a file record.
    noHeader[0] = kRecordTypeFile;
    std::string strange = whole;
    strange[kFileListRecordSize] = '7';
    std::string unended = whole;
    // Overwrites the whole destination field of the first file record, its terminator included.
    std::memset(&unended[kFileListRecordSize + offsetof(FileListRecord, Destination)], 'x', kRecordPathBytes);
    // All nine files are present for these cases, so a refusal can come only from the damaged
    // record.
    for (const std::string& bad : {whole.substr(0, whole.size() - 1), noHeader, strange, unended}) {
        ASSERT_TRUE(vt::WriteFileBytes(record, bad));
        EXPECT_EQ(PatchCheckInstalledFiles(record.c_str()), kInstalledFilesUnreadable);
    }
    // The undamaged bytes with the same files are accepted, which confirms that the damage alone
    // caused the refusals.
    ASSERT_TRUE(vt::WriteFileBytes(record, whole));
    EXPECT_EQ(PatchCheckInstalledFiles(record.c_str()), kInstalledFilesIntact);
}
