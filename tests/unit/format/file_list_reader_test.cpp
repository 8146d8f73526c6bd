// The reader of saved record lists (instcopy.list) on lists as an install
// writes them, and on lists cut short, grown past any install, or changed
// record by record: only a list whose every record keeps to the layout and
// names places an install writes is taken, and then all of it.
#include "format/file_list_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a whole record around the few fields the tests vary. Callers that need a key, a copy mark
// or an option mark set it afterwards; until then those fields stay zero.
FileListRecord Record(char type, const char* fullPath, const char* destination, char state = kRecordStateNew) {
    FileListRecord record;
    // The zeroing comes first because Bytes() copies each record raw: a byte left unset would put
    // stray stack contents into the list under test.
    std::memset(&record, 0, sizeof(record));
    record.Type = type;
    record.Keyed = kRecordUnkeyed;
    record.State = state;
    record.Component = kRecordComponentNo;
    // Copying at most one byte less than the field keeps the last byte zero from the memset, so a
    // path that is too long is cut but still terminated.
    std::strncpy(record.FullPath, fullPath, sizeof(record.FullPath) - 1);
    std::strncpy(record.Destination, destination, sizeof(record.Destination) - 1);
    record.LineEnd[0] = kRecordLineEnd0;
    record.LineEnd[1] = kRecordLineEnd1;
    return record;
}

// A backup record: type "2", "0" state and component, the backup path, and
// zero everywhere else.
FileListRecord BackupRecord(const char* destination) {
    // Unlike Record(), this leaves Keyed and both LineEnd bytes zero. GoodList() holds such a
    // record and must pass, so the reader has to accept these zeros here, while a line end with
    // just one of its bytes zeroed is refused below.
    FileListRecord record;
    std::memset(&record, 0, sizeof(record));
    record.Type = kRecordTypeFile;
    record.State = kRecordStateListed;
    record.Component = kRecordComponentNo;
    std::strncpy(record.Destination, destination, sizeof(record.Destination) - 1);
    return record;
}

// An installed product's list: the root header, a folder, a file, a file not
// copied, and a backup record.
std::vector<FileListRecord> GoodList() {
    // The order is relied on by index: tests change record 0 as the root header, record 2 as the
    // file and record 3 as the file not copied, and they expect the reported bad index to match.
    // Insert new records at the end.
    std::vector<FileListRecord> list = {
        Record(kRecordTypeFolder, "C:\\Temp\\Vnt1.tmp.Expand\\", "C:\\Product\\", kRecordStateExisted),
        Record(kRecordTypeFolder, "C:\\Temp\\Vnt1.tmp.Expand\\sub\\", "C:\\Product\\sub\\"),
        Record(kRecordTypeFile, "C:\\Temp\\Vnt1.tmp.Expand\\sub\\a.txt", "C:\\Product\\sub\\a.txt"),
        Record(kRecordTypeNotCopied, "C:\\Temp\\Vnt1.tmp.Expand\\b.dll", "C:\\Product\\b.dll", kRecordStateUpdated),
        BackupRecord("C:\\Product\\Backup\\b.dll.01"),
    };
    // These marks give the good list some optional fields that are set beside others left zero, so
    // its acceptance covers both forms.
    list[2].Keyed = kRecordKeyed;
    list[2].Key = 0x12345678u;
    list[2].CopyMark = kRecordCopyReadOnly;
    list[3].Component = kRecordComponentYes;
    list[3].CopyMark = kRecordCopyAttempted;
    list[1].OptionMark = kRecordOptionMoved;
    return list;
}

// Joins the records with nothing between them, as one run of raw structs. The cut points below use
// kFileListRecordSize, so they fall on record borders only while that equals
// sizeof(FileListRecord).
std::string Bytes(const std::vector<FileListRecord>& list) {
    std::string bytes;
    for (const FileListRecord& record : list) bytes.append(reinterpret_cast<const char*>(&record), sizeof(record));
    return bytes;
}

int32_t Check(const std::string& bytes, uint32_t* count, uint32_t* bad) {
    return FileListCheck(bytes.data(), bytes.size(), count, bad);
}

TEST(FileListReader, AListAsTheInstallWritesItIsTakenWhole) {
    uint32_t count = 0;
    // Starting at 99 shows that success really writes 0 here instead of leaving the caller's value
    // alone.
    uint32_t bad = 99;
    EXPECT_EQ(Check(Bytes(GoodList()), &count, &bad), kFileListOk);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(bad, 0u);
    // A product whose record holds only the root header (an empty package).
    EXPECT_EQ(Check(Bytes({GoodList()[0]}), &count, &bad), kFileListOk);
    EXPECT_EQ(count, 1u);
}

TEST(FileListReader, AListCutShortOrGrownGivesNoRecords) {
    const std::string good = Bytes(GoodList());
    // LastRecordWithoutItsLineEnd keeps three whole records and a fourth that lacks its last two
    // bytes. Like the other cut lists it fails on its length alone, since the size is no longer a
    // multiple of the record size.
    struct Case {
        const char* Label;
        std::string Bytes;
        int32_t Result;
    } cases[] = {
        {"Empty", "", kFileListEmpty},
        {"OneByteShort", good.substr(0, good.size() - 1), kFileListTruncated},
        {"OneByteOver", good + "x", kFileListTruncated},
        {"HalfARecord", good.substr(0, kFileListRecordSize / 2), kFileListTruncated},
        {"LastRecordWithoutItsLineEnd", good.substr(0, 4 * kFileListRecordSize - 2), kFileListTruncated},
    };
    for (const Case& c : cases) {
        // Both outputs start at 7, so the zeros expected afterwards prove that a refusal clears
        // them and a caller can't go on with an old count.
        uint32_t count = 7;
        uint32_t bad = 7;
        EXPECT_EQ(Check(c.Bytes, &count, &bad), c.Result) << c.Label;
        EXPECT_EQ(count, 0u) << c.Label;
        EXPECT_EQ(bad, 0u) << c.Label;
    }
}

TEST(FileListReader, ACountBeyondAnyInstallIsRefusedBeforeAByteIsRead) {
    // The size alone decides: the reader touches no byte of a list it
    // refuses for its size, so one record stands in for the whole file.
    const std::string one = Bytes({GoodList()[0]});
    // The first size is one record over the limit. The second, where size_t is wider than 32 bits,
    // is 2^32 + 1 records: cut to 32 bits that count would be 1, which looks like a valid small
    // list.
    const size_t sizes[] = {
        static_cast<size_t>(kFileListMaxRecords + 1) * kFileListRecordSize,
        // Records beyond what a 32-bit count holds: never wrapped to a small count.
        sizeof(size_t) > 4 ? static_cast<size_t>(kFileListRecordSize) * ((static_cast<uint64_t>(1) << 32) + 1)
                           : static_cast<size_t>(kFileListMaxRecords + 2) * kFileListRecordSize,
    };
    for (size_t size : sizes) {
        uint32_t count = 7;
        uint32_t bad = 7;
        // The buffer really holds one record, so the size passed here is far larger than the
        // memory behind it. A reader that walked the records before checking the size would run
        // off the end of the string.
        EXPECT_EQ(FileListCheck(one.data(), size, &count, &bad), kFileListTooLarge) << size;
        EXPECT_EQ(count, 0u);
    }
}

TEST(FileListReader, AChangedRecordFailsTheWholeList) {
    struct Case {
        const char* Label;
        // The lambdas capture nothing, so they convert to this plain function pointer. Each one
        // spoils a single field of an otherwise good record, which ties the expected result to
        // that field.
        void (*Change)(FileListRecord* record);
        int32_t Result;
    } cases[] = {
        {"UnknownType", [](FileListRecord* r) { r->Type = '4'; }, kFileListBadField},
        {"ZeroType", [](FileListRecord* r) { r->Type = '\0'; }, kFileListBadField},
        {"UnknownKeyedMark", [](FileListRecord* r) { r->Keyed = '7'; }, kFileListBadField},
        {"UnknownState", [](FileListRecord* r) { r->State = 'Q'; }, kFileListBadField},
        {"UnknownComponentMark", [](FileListRecord* r) { r->Component = '2'; }, kFileListBadField},
        {"UnknownOptionMark", [](FileListRecord* r) { r->OptionMark = 'Z'; }, kFileListBadField},
        {"UnknownCopyMark", [](FileListRecord* r) { r->CopyMark = 'x'; }, kFileListBadField},
        {"HalfALineEnd", [](FileListRecord* r) { r->LineEnd[1] = '\0'; }, kFileListBadField},
        {"FullPathWithoutEnd", [](FileListRecord* r) { std::memset(r->FullPath, 'a', sizeof(r->FullPath)); },
         kFileListUnterminated},
        {"DestinationWithoutEnd",
         [](FileListRecord* r) {
             // The drive prefix stays in place so that the path begins as a usable one and the
             // missing terminator is what fails. The fill then runs to the very last byte of the
             // field, leaving no zero anywhere in it.
             std::memcpy(r->Destination, "C:\\", 3);
             std::memset(r->Destination + 3, 'a', sizeof(r->Destination) - 3);
         },
         kFileListUnterminated},
    };
    for (const Case& c : cases) {
        std::vector<FileListRecord> list = GoodList();
        c.Change(&list[2]);
        uint32_t count = 7;
        uint32_t bad = 7;
        EXPECT_EQ(Check(Bytes(list), &count, &bad), c.Result) << c.Label;
        EXPECT_EQ(count, 0u) << c.Label;
        // The bad index counts from zero, so the changed third record is reported as 2, although
        // the two records before it are good.
        EXPECT_EQ(bad, 2u) << c.Label;
    }
}

TEST(FileListReader, DestinationsNameOnlyWholePathsThatStayWhereTheySay) {
    // Dots are judged by whole path component: "...hidden" and "a..b" are names and pass, while a
    // component of nothing but dots and spaces, such as "..." or ". .", is refused. A bare drive
    // or share root is refused too, as something must be named below it. In the last row "\t" is
    // one tab character, not a backslash and a letter.
    struct Case {
        const char* Destination;
        bool Usable;
    } cases[] = {
        {"C:\\Product\\sub\\a.txt", true},
        {"c:/Product/sub/a.txt", true},
        {"C:\\Product\\sub\\", true},
        {"\\\\server\\share\\Product\\a.txt", true},
        {"C:\\Product\\...hidden", true},
        {"C:\\Product\\a..b\\c.txt", true},
        {"C:\\Program Files\\Vantor Tests\\read me.txt", true},
        {"C:\\Product\\..\\..\\Windows\\win.ini", false},
        {"C:\\Product\\sub/../../Windows", false},
        {"C:\\Product\\..", false},
        {"C:\\Product\\.\\a.txt", false},
        {"C:\\Product\\...\\a.txt", false},
        {"C:\\Product\\. .\\a.txt", false},
        {"C:\\Product\\\\a.txt", false},
        {"relative\\a.txt", false},
        {"\\Windows\\win.ini", false},
        {"C:relative.txt", false},
        {"C:\\", false},
        {"C:", false},
        {"\\\\server\\share", false},
        {"\\\\server\\share\\", false},
        {"\\\\.\\PhysicalDrive0", false},
        {"\\\\?\\C:\\Windows\\win.ini", false},
        {"\\\\..\\share\\a.txt", false},
        {"C:\\Product\\a.txt:stream", false},
        {"C:\\Product\\*.txt", false},
        {"C:\\Product\\a?.txt", false},
        {"C:\\Product\\tab\there.txt", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileListDestinationUsable(c.Destination), c.Usable) << c.Destination;
        // The same string then goes through the whole list check as the destination of record 3,
        // so the single path test and the list reader can't drift apart in what they accept.
        std::vector<FileListRecord> list = GoodList();
        std::memset(list[3].Destination, 0, sizeof(list[3].Destination));
        std::strncpy(list[3].Destination, c.Destination, sizeof(list[3].Destination) - 1);
        uint32_t count = 0;
        uint32_t bad = 0;
        EXPECT_EQ(Check(Bytes(list), &count, &bad), c.Usable ? kFileListOk : kFileListBadDestination)
            << c.Destination;
        // On refusal the index must be 3, the record that was given the destination; on success it
        // is 0.
        EXPECT_EQ(bad, c.Usable ? 0u : 3u) << c.Destination;
    }
    // A record the copy never reached has no destination, which names nothing.
    std::vector<FileListRecord> list = GoodList();
    std::memset(list[3].Destination, 0, sizeof(list[3].Destination));
    uint32_t count = 0;
    uint32_t bad = 0;
    EXPECT_EQ(Check(Bytes(list), &count, &bad), kFileListOk);
}

TEST(FileListReader, RecordZeroIsTheRootFoldersHeader) {
    struct Case {
        const char* Label;
        // Each change leaves the rest of the header valid. Taking off the trailing backslash
        // relies on the root's FullPath not being empty, since strlen() - 1 would otherwise index
        // before the array.
        void (*Change)(FileListRecord* record);
    } cases[] = {
        {"AFileFirst", [](FileListRecord* r) { r->Type = kRecordTypeFile; }},
        {"NoTrailingBackslash", [](FileListRecord* r) { r->FullPath[std::strlen(r->FullPath) - 1] = '\0'; }},
        {"NoFullPath", [](FileListRecord* r) { std::memset(r->FullPath, 0, sizeof(r->FullPath)); }},
    };
    for (const Case& c : cases) {
        std::vector<FileListRecord> list = GoodList();
        c.Change(&list[0]);
        uint32_t count = 7;
        uint32_t bad = 7;
        EXPECT_EQ(Check(Bytes(list), &count, &bad), kFileListNoRoot) << c.Label;
        EXPECT_EQ(count, 0u) << c.Label;
        // Index 0 names the root record here, but success and the length failures report 0 as
        // well, so a caller has to look at the result before it reads anything into the index.
        EXPECT_EQ(bad, 0u) << c.Label;
    }
}

}  // namespace
