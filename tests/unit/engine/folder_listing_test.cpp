/*
 * Runs ListFolder, FileListLoad and RecordKey on real folder trees in a temporary folder and
 * checks the bytes they leave behind. MakeTree builds a tree, ListFolder turns it into a list
 * file, and the listing tests cut that file up with RecordsOf and read the fields at plain numeric
 * offsets, so a shift in the record layout shows up here. The loading tests pass such list files,
 * whole or damaged, to FileListLoad. Expected keys come from a second, bitwise computation, so an
 * error in the engine's own one can't confirm itself.
 */
#include "engine/folder_listing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/file_access.h"
#include "format/file_list_record.h"
#include "test_support.h"

namespace {

// The check value computed bit by bit, independently of the table.
uint32_t BitwiseCheckValue(const std::string& bytes) {
    // The value starts at 0 and is returned without a final inversion, unlike the common CRC-32
    // with this polynomial. Empty input therefore gives 0, and zero bytes at the front leave it at
    // 0.
    uint32_t value = 0;
    for (unsigned char b : bytes) {
        value ^= b;
        // The mask 0 - (value & 1) is all ones when the low bit is set and 0 otherwise, so the
        // polynomial is applied exactly when a 1 is shifted out. For the single byte 0x80, seven
        // shifts bring the value to 1 and the eighth gives 0xEDB88320.
        for (int k = 0; k < 8; ++k) value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1u)));
    }
    return value;
}

// Reads four bytes, lowest first. The cast to unsigned char comes before the widening because a
// plain char of 0x80 or above may be negative and would fill the upper bytes with ones. The caller
// must make sure that four bytes exist from `at` on.
uint32_t Little32(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// The zero-ended text of a record field at `at`.
std::string FieldText(const std::string& record, size_t at) { return std::string(record.c_str() + at); }

// CreateDirectoryW makes one level at a time, so `folders` must name a parent before its children,
// as in "sub" before "sub\\deeper". It also fails on an existing folder, so `root` must be new.
// Files come last because their folders have to exist by then.
bool MakeTree(const std::wstring& root, const std::vector<std::wstring>& folders,
              const std::map<std::wstring, std::string>& files) {
    if (!CreateDirectoryW(root.c_str(), nullptr)) return false;
    for (const std::wstring& folder : folders) {
        if (!CreateDirectoryW((root + L"\\" + folder).c_str(), nullptr)) return false;
    }
    for (const auto& file : files) {
        if (!vt::WriteFileBytes(root + L"\\" + file.first, file.second)) return false;
    }
    return true;
}

// A tail shorter than a record is dropped without notice, so tests that care about the exact
// length check the byte count themselves.
std::vector<std::string> RecordsOf(const std::string& bytes) {
    std::vector<std::string> records;
    for (size_t at = 0; at + kFileListRecordSize <= bytes.size(); at += kFileListRecordSize) {
        records.push_back(bytes.substr(at, kFileListRecordSize));
    }
    return records;
}

const std::vector<std::wstring> kFolders = {L"sub", L"sub\\deeper", L"empty"};
// The explicit length 11 is needed because the content starts with a zero byte and would otherwise
// end up empty. The mixed case of "Lib.DLL" gives the key folding something to do.
const std::map<std::wstring, std::string> kFiles = {
    {L"readme.txt", "read me"},
    {L"sub\\Lib.DLL", std::string("\x00\x01\xFF\xFE binary", 11)},
    {L"sub\\deeper\\data.bin", std::string(3000, 'x')},
};

}  // namespace

// --- the list file as the uninstaller reads it --------------------------------

TEST(ListFolder, WritesOneRecordPerFolderAndFileInTheExactLayout) {
    vt::TempFolder temp;
    const std::wstring root = temp / L"package";
    ASSERT_TRUE(MakeTree(root, kFolders, kFiles));
    const std::wstring list = temp / L"x.list2";
    DWORD error = 0;

    ASSERT_EQ(ListFolder(list.c_str(), (root + L"\\*").c_str(), nullptr, nullptr, true, &error), 0);
    const std::string bytes = vt::ReadFileBytes(list);
    // The root folder has a record of its own besides those in kFolders, which makes 4 folder
    // records and, with the 3 files, 7 records in all.
    const size_t folders = 1 + kFolders.size();
    ASSERT_EQ(bytes.size(), (folders + kFiles.size()) * kFileListRecordSize);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");

    const std::string rootAnsi = vt::ToAnsi(root) + "\\";
    std::vector<std::string> records = RecordsOf(bytes);
    EXPECT_EQ(FieldText(records[0], 24), rootAnsi) << "record 0 is the root's header";

    // Filled in list order, so a lookup for a file succeeds only if its folder's header stood
    // earlier in the list.
    std::set<std::string> headersSeen;
    size_t seenFolders = 0;
    size_t seenFiles = 0;
    for (const std::string& record : records) {
        SCOPED_TRACE(FieldText(record, 24));
        EXPECT_EQ(record.substr(2, 2), "00");
        EXPECT_EQ(record.substr(4, 16), std::string(16, '\0'));
        EXPECT_EQ(record.substr(288, 264), std::string(264, '\0')) << "destination empty as listed";
        EXPECT_EQ(record.substr(552, 2), std::string(2, '\0'));
        EXPECT_EQ(record.substr(554, 2), "\r\n");
        const std::string path = FieldText(record, 24);
        // Byte 0 tells the kinds apart: '1' is a folder header, with state '0', key 0 and a path
        // ending in a backslash; '2' is a file, with state '1' and a key when keys are asked for.
        if (record[0] == '1') {
            ++seenFolders;
            EXPECT_EQ(record[1], '0');
            EXPECT_EQ(Little32(record, 20), 0u);
            EXPECT_EQ(path.back(), '\\');
            EXPECT_EQ(path.compare(0, rootAnsi.size(), rootAnsi), 0);
            headersSeen.insert(path);
        } else {
            ++seenFiles;
            ASSERT_EQ(record[0], '2');
            EXPECT_EQ(record[1], '1');
            // A file comes after the header of its own folder.
            const std::string folder = path.substr(0, path.rfind('\\') + 1);
            EXPECT_TRUE(headersSeen.count(folder)) << folder;
            // The key covers the path below the root, not the full path, so the same file under
            // two different roots can get the same key. Here "sub\\Lib.DLL" is folded to
            // "SUB\\LIB.DLL" before the check value is taken.
            std::string relative = path.substr(rootAnsi.size());
            for (char& c : relative) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            }
            EXPECT_EQ(Little32(record, 20), BitwiseCheckValue(relative));
            const std::wstring relativeWide = vt::FromAnsi(path.substr(rootAnsi.size()));
            ASSERT_TRUE(kFiles.count(relativeWide));
        }
    }
    EXPECT_EQ(seenFolders, folders);
    EXPECT_EQ(seenFiles, kFiles.size());

    // The empty folder has its header and nothing after it from inside it.
    bool emptyListed = false;
    for (size_t i = 0; i < records.size(); ++i) {
        if (FieldText(records[i], 24) != rootAnsi + "empty\\") continue;
        emptyListed = true;
        if (i + 1 < records.size()) {
            // The 6 is the length of "empty\\". The comparison covers the root prefix plus that
            // name, so it would be 0 for a record lying inside the empty folder. The test on i + 1
            // covers the case where this header is the last record.
            EXPECT_NE(FieldText(records[i + 1], 24).compare(0, rootAnsi.size() + 6, rootAnsi + "empty\\"), 0);
        }
    }
    EXPECT_TRUE(emptyListed);
}

// The wide and the narrow overload must write identical bytes. With the key argument false, file
// records look like folder records in two fields: the state byte stays '0' and the key stays 0.
TEST(ListFolder, UnkeyedAndAnsiFormsGiveTheSameRecordsWithoutKeys) {
    vt::TempFolder temp;
    const std::wstring root = temp / L"package";
    ASSERT_TRUE(MakeTree(root, kFolders, kFiles));
    DWORD error = 0;
    ASSERT_EQ(ListFolder((temp / L"wide.list").c_str(), (root + L"\\*").c_str(), nullptr, nullptr, false, &error), 0);
    ASSERT_EQ(ListFolder(vt::ToAnsi(temp / L"ansi.list").c_str(), vt::ToAnsi(root + L"\\*").c_str(), nullptr,
                         nullptr, false, &error),
              0);
    const std::string wide = vt::ReadFileBytes(temp / L"wide.list");
    EXPECT_EQ(wide, vt::ReadFileBytes(temp / L"ansi.list"));
    for (const std::string& record : RecordsOf(wide)) {
        EXPECT_EQ(record[1], '0');
        EXPECT_EQ(Little32(record, 20), 0u);
    }
}

TEST(ListFolder, AMissingFolderGivesItsErrorAndAnEmptyList) {
    vt::TempFolder temp;
    const std::wstring list = temp / L"x.list1";
    // Content is put there beforehand so that the empty read below shows that the call discards an
    // earlier list even when the listing fails.
    ASSERT_TRUE(vt::WriteFileBytes(list, "old content"));
    DWORD error = 0;
    int32_t result = ListFolder(list.c_str(), (temp / L"missing\\*").c_str(), nullptr, nullptr, true, &error);
    // Either error is accepted while just the last folder is missing. When its parent is missing
    // too, as in the second call, the result must be kFilePathNotFound.
    EXPECT_TRUE(result == kFileNotFound || result == kFilePathNotFound) << result;
    EXPECT_EQ(vt::ReadFileBytes(list), "");
    result = ListFolder(list.c_str(), (temp / L"missing\\below\\*").c_str(), nullptr, nullptr, true, &error);
    EXPECT_EQ(result, kFilePathNotFound);
}

// --- RecordKey -------------------------------------------------------------------

TEST(RecordKey, FoldsAsciiCaseAndKeepsDoubleByteCharacters) {
    struct Case {
        const char* first;
        const char* second;
        bool equal;
    };
    const Case cases[] = {
        {"readme.txt", "README.TXT", true},
        {"Sub\\Lib.dll", "sUB\\lIB.DLL", true},
        {"a.txt", "b.txt", false},
        // 0x83 0x61 is one double-byte character: its trail byte is not a letter.
        {"\x83\x61.txt", "\x83\x41.txt", false},
        {"\x83\x61x.txt", "\x83\x61X.TXT", true},
        // 0x83 at the end has no trail byte: nothing to keep together.
        {"name\x83", "NAME\x83", true},
        // 0x80 is no lead byte: the following letter is folded.
        {"\x80\x61", "\x80\x41", true},
        {"\xE0\x7E" "a", "\xE0\x7E" "A", true},
    };
    // The table checks just whether two spellings agree, not what their keys are. The fixed values
    // after the loop make sure that the agreeing keys are also the right ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        uint32_t first = RecordKey(c.first, std::strlen(c.first));
        uint32_t second = RecordKey(c.second, std::strlen(c.second));
        EXPECT_EQ(first == second, c.equal);
    }
    EXPECT_EQ(RecordKey("ab\\c", 4), BitwiseCheckValue("AB\\C"));
    // The literal is split because a hex escape takes in all hex digits that follow: without the
    // split, \x61b would be read as one escape. The byte 0x61 belongs to the character opened by
    // 0x83 and stays as it is, while the separate "b" is folded.
    EXPECT_EQ(RecordKey("\x83\x61" "b", 3), BitwiseCheckValue("\x83\x61" "B"));
    EXPECT_EQ(RecordKey("", 0), 0u);
}

TEST(ListFolder, APackageFileAndAnInstalledFileDifferingInCaseShareTheirKey) {
    vt::TempFolder temp;
    ASSERT_TRUE(MakeTree(temp / L"package", {L"Docs"}, {{L"Docs\\readme.txt", "new"}}));
    ASSERT_TRUE(MakeTree(temp / L"installed", {L"docs"}, {{L"docs\\README.TXT", "old"}}));
    DWORD error = 0;
    ASSERT_EQ(ListFolder((temp / L"p.list").c_str(), (temp / L"package\\*").c_str(), nullptr, nullptr, true, &error),
              0);
    ASSERT_EQ(ListFolder((temp / L"i.list").c_str(), (temp / L"installed\\*").c_str(), nullptr, nullptr, true, &error),
              0);
    std::vector<std::string> package = RecordsOf(vt::ReadFileBytes(temp / L"p.list"));
    std::vector<std::string> installed = RecordsOf(vt::ReadFileBytes(temp / L"i.list"));
    // The three records are the root header, the folder header and the file, so index 2 is the
    // file in both lists.
    ASSERT_EQ(package.size(), 3u);
    ASSERT_EQ(installed.size(), 3u);
    EXPECT_EQ(package[2][0], '2');
    EXPECT_EQ(Little32(package[2], 20), Little32(installed[2], 20));
    // Two records without keys would also compare equal, so the key must be shown to be nonzero as
    // well.
    EXPECT_NE(Little32(package[2], 20), 0u);
}

// --- the rollback copy -----------------------------------------------------------

TEST(ListFolder, RollbackWalkMirrorsEveryFileExceptTheBackupFolder) {
    vt::TempFolder temp;
    const std::wstring root = temp / L"Install";
    std::map<std::wstring, std::string> files = kFiles;
    std::string allBytes;
    // One byte of each value, zero and line-end bytes included, reveals a copy that treats the
    // content as text.
    for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
    files[L"all.bin"] = allBytes;
    files[L"Backup\\readme.txt.01"] = "earlier";
    files[L"Backup\\sub\\Lib.DLL.01"] = "earlier lib";
    std::vector<std::wstring> folders = kFolders;
    folders.push_back(L"Backup");
    folders.push_back(L"Backup\\sub");
    ASSERT_TRUE(MakeTree(root, folders, files));
    SetFileAttributesW((root + L"\\readme.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    // Neither "work" nor "GUID.back" exists yet, so the walk has to create both levels before it
    // can copy.
    const std::wstring rollback = temp / L"work\\GUID.back";
    DWORD error = 0;

    // The backup folder is given as the install folder's path in other case.
    ASSERT_EQ(ListFolder((temp / L"x.list1").c_str(), (root + L"\\*").c_str(), rollback.c_str(),
                         (temp / L"INSTALL\\backup").c_str(), true, &error),
              0);
    for (const auto& file : files) {
        SCOPED_TRACE(file.first);
        // The 7 is the length of "Backup\\" with its backslash. Files below that folder must be
        // absent from the rollback copy, the others must match byte for byte.
        const bool inBackup = file.first.compare(0, 7, L"Backup\\") == 0;
        bool ok = false;
        // `ok` is needed because the returned string alone can't tell a missing file from an empty
        // one.
        std::string copy = vt::ReadFileBytes(rollback + L"\\" + file.first, &ok);
        if (inBackup) {
            EXPECT_FALSE(ok);
        } else {
            ASSERT_TRUE(ok);
            EXPECT_EQ(copy, file.second);
        }
    }
    EXPECT_TRUE(GetFileAttributesW((rollback + L"\\readme.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(vt::PathExists(rollback + L"\\empty"));
    // The backup files are still listed.
    const std::string bytes = vt::ReadFileBytes(temp / L"x.list1");
    // Leaving the backup folder out of the copy doesn't leave it out of the list: 1 root, 5
    // folders and 6 files give 12 records.
    EXPECT_EQ(bytes.size(), (1 + folders.size() + files.size()) * kFileListRecordSize);
    SetFileAttributesW((root + L"\\readme.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// --- loading ---------------------------------------------------------------------

TEST(FileListLoad, LoadsWholeRecordsAndFindsRelativePaths) {
    vt::TempFolder temp;
    const std::wstring root = temp / L"package";
    ASSERT_TRUE(MakeTree(root, kFolders, kFiles));
    const std::wstring list = temp / L"x.list2";
    DWORD error = 0;
    ASSERT_EQ(ListFolder(list.c_str(), (root + L"\\*").c_str(), nullptr, nullptr, true, &error), 0);

    FileListBlock block;
    ASSERT_EQ(FileListLoad(list.c_str(), &block, &error), 0);
    ASSERT_EQ(block.Count, 1 + kFolders.size() + kFiles.size());
    EXPECT_STREQ(RecordRelativePath(&block.Records[0]), "");
    size_t files = 0;
    // Starts at 1 because the root's relative path is empty, and calling back() on an empty string
    // is undefined.
    for (uint32_t i = 1; i < block.Count; ++i) {
        const FileListRecord& record = block.Records[i];
        std::wstring relative = vt::FromAnsi(RecordRelativePath(&record));
        if (record.Type == kRecordTypeFile) {
            ++files;
            EXPECT_TRUE(kFiles.count(relative)) << vt::ToAnsi(relative);
            EXPECT_EQ(record.Key, RecordKey(RecordRelativePath(&record), std::strlen(RecordRelativePath(&record))));
        } else {
            EXPECT_EQ(relative.back(), L'\\');
        }
    }
    EXPECT_EQ(files, kFiles.size());
    FileListRelease(&block);
    EXPECT_EQ(block.Records, nullptr);
    // A second release must be harmless, which works from the state the first one leaves: Records
    // is null.
    FileListRelease(&block);
}

TEST(FileListLoad, TruncatedOrMalformedListsFailOrKeepOnlyWholeRecords) {
    vt::TempFolder temp;
    const std::wstring root = temp / L"package";
    ASSERT_TRUE(MakeTree(root, kFolders, kFiles));
    DWORD error = 0;
    ASSERT_EQ(ListFolder((temp / L"good").c_str(), (root + L"\\*").c_str(), nullptr, nullptr, true, &error), 0);
    const std::string good = vt::ReadFileBytes(temp / L"good");

    std::string noBackslash = good;
    // In record 0 the path starts at offset 24, so this index is the backslash right after the
    // root's name. Overwriting it with a zero ends the path one character early. The length is
    // taken from the ANSI form because that is what the record stores.
    noBackslash[24 + vt::ToAnsi(root).size()] = '\0';
    std::string fileFirst = good;
    fileFirst[0] = '2';
    std::string unterminated = good;
    // Fills both path fields of the second record to the last byte, leaving no terminator. The
    // list must still load, and the strlen checks below require the loaded strings to end within
    // their fields.
    std::memset(&unterminated[kFileListRecordSize + 24], 'B', 264);
    std::memset(&unterminated[kFileListRecordSize + 288], 'C', 264);

    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
        uint32_t count;
    };
    const Case cases[] = {
        {"empty", "", false, 0},
        {"shorter than a record", good.substr(0, 100), false, 0},
        {"cut inside the third record", good.substr(0, 2 * kFileListRecordSize + 100), true, 2},
        {"root without its backslash", noBackslash, false, 0},
        {"first record is a file", fileFirst, false, 0},
        {"paths without terminator", unterminated, true, static_cast<uint32_t>(good.size() / kFileListRecordSize)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = temp / L"case.list";
        ASSERT_TRUE(vt::WriteFileBytes(path, c.bytes));
        FileListBlock block;
        int32_t result = FileListLoad(path.c_str(), &block, &error);
        EXPECT_EQ(result == 0, c.loads) << result;
        // After a failed load Records must be null, so the loop moves on without a release.
        if (result != 0) {
            EXPECT_EQ(block.Records, nullptr);
            continue;
        }
        EXPECT_EQ(block.Count, c.count);
        for (uint32_t i = 0; i < block.Count; ++i) {
            EXPECT_LT(std::strlen(block.Records[i].FullPath), kRecordPathBytes);
            EXPECT_LT(std::strlen(RecordRelativePath(&block.Records[i])), kRecordPathBytes);
        }
        FileListRelease(&block);
    }
}
