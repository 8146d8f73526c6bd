/*
 * Checks how an installation is put on record: SaveInstalledFileRecord writes the file record and
 * a copy of the configuration, then stamps check values of both, and of the install folder's path,
 * into slot F9 of the uninstaller program. Product prepares the folders and the package list,
 * SmallProgram supplies a minimal program image, and StampAt reads the result back so it can be
 * compared with values computed here from the files on disk. StampProgramFile is also run by
 * itself on damaged images. The last tests follow the entries of joinlist.txt as products are
 * added and removed.
 */
#include "engine/installed_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/file_access.h"
#include "format/file_list_record.h"
#include "engine/folder_listing.h"
#include "package/parameter_block.h"
#include "format/parameter_slots.h"
#include "test_support.h"
#include "system/uninstaller_copy.h"

namespace {

// The check value computed bit by bit, independently of the table.
uint32_t BitwiseCheckValue(const std::string& bytes) {
    uint32_t value = 0;
    for (unsigned char b : bytes) {
        value ^= b;
        // For the byte 0x01 the first step shifts the value to 0 and applies the polynomial, and
        // the remaining seven steps carry it on to 0x77073096.
        for (int k = 0; k < 8; ++k) value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1u)));
    }
    return value;
}

uint32_t Little32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t k = 0; k < 4; ++k) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
    return value;
}

// Writes the lowest byte first and overwrites in place, so the string must already reach at +
// width. With width 2, 0x14C becomes the bytes 4C 01. A width above 4 would shift by more bits
// than the value has.
void PutLittle(std::string* bytes, size_t at, uint32_t value, size_t width) {
    for (size_t k = 0; k < width; ++k) (*bytes)[at + k] = static_cast<char>(value >> (8 * k));
}

// Offsets in the small program image below.
constexpr size_t kImageBytes = 0x400;
constexpr size_t kCodeRaw = 0x200;       // section 1, not writable
constexpr size_t kDataRaw = 0x300;       // section 2, writable
constexpr size_t kDecoySlot = kCodeRaw + 0x10;
constexpr size_t kBlockAt = kDataRaw + 0x20;
// F9 is the fifth slot of the block, hence four slot sizes past its start at 0x320.
constexpr size_t kSlotF9At = kBlockAt + 4 * kParameterSlotBytes;

// A program image with the shipped slot block in its writable data section
// and a copy of slot F9 in its code section, which must not be stamped.
std::string SmallProgram(size_t newHeader = 0x40, bool dataWritable = true) {
    std::string image(kImageBytes, '\0');
    const ParameterBlockBytes block = ParameterBlockShipped();
    image[0] = 'M';
    image[1] = 'Z';
    // Offset 60 of the MZ header holds the file position of the PE header.
    PutLittle(&image, 60, static_cast<uint32_t>(newHeader), 4);
    // Headers are written only where they fit, which also serves two failure cases. With
    // 0x7FFFFFF0 the position lies far beyond the file; with 0x380 it lies inside the file, but
    // 0x380 + 0x100 passes 0x400, so the image is returned with zeros where "PE" would stand.
    if (newHeader + 0x100 > kImageBytes) return image;
    image.replace(newHeader, 4, std::string("PE\0\0", 4));
    PutLittle(&image, newHeader + 4, 0x14C, 2);   // machine
    PutLittle(&image, newHeader + 6, 2, 2);       // sections
    PutLittle(&image, newHeader + 20, 0, 2);      // no optional header
    // The table follows the 4-byte signature and the 20-byte file header directly because the
    // optional header size is 0. With the header at 0x40 it starts at 0x58.
    const size_t table = newHeader + 24;
    image.replace(table, 5, ".text");
    // Within a 40-byte section entry, offset 16 is the raw size, 20 the file position and 36 the
    // flags. The two sections cover 0x200 to 0x2FF and 0x300 to 0x3FF.
    PutLittle(&image, table + 16, 0x100, 4);
    PutLittle(&image, table + 20, kCodeRaw, 4);
    PutLittle(&image, table + 36, 0x60000020, 4);
    image.replace(table + 40, 5, ".data");
    PutLittle(&image, table + 40 + 16, 0x100, 4);
    PutLittle(&image, table + 40 + 20, kDataRaw, 4);
    // The two values differ in the top bit 0x80000000, which marks a section as writable. Clearing
    // it leaves the marker in the file but in no writable section.
    PutLittle(&image, table + 40 + 36, dataWritable ? 0xC0000040u : 0x40000040u, 4);
    image.replace(kBlockAt, kParameterBlockBytes, reinterpret_cast<const char*>(block.bytes), kParameterBlockBytes);
    image.replace(kDecoySlot, kParameterSlotBytes,
                  reinterpret_cast<const char*>(block.bytes + 4 * kParameterSlotBytes), kParameterSlotBytes);
    return image;
}

FILETIME WriteTimeOf(const std::wstring& path) {
    // Zeroed first, so a failed query gives a time of 0 instead of leftover memory.
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

void SetWriteTime(const std::wstring& path, WORD year) {
    SYSTEMTIME parts = {};
    parts.wYear = year;
    parts.wMonth = 2;
    // 29 February exists in leap years only, so `year` must be one, such as 2024; for other years
    // the conversion fails.
    parts.wDay = 29;
    parts.wHour = 13;
    parts.wMinute = 14;
    parts.wSecond = 15;
    FILETIME time;
    SystemTimeToFileTime(&parts, &time);
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A fatal assertion returns from this function alone, and the calling test goes on. It also
    // requires the function to return void.
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
}

// A product data folder, a work Setup.ini and a listed package.
struct Product {
    vt::TempFolder temp;
    std::wstring dataFolder;
    std::wstring moveFolder;
    std::wstring config;
    std::wstring installFolder;
    FileListBlock list = {};
    // Counts the package root too: root, "bin" and "empty" make 3 folders, and with the 3 files
    // the list holds 6 records.
    size_t folders = 0;
    size_t files = 0;

    Product() {
        dataFolder = temp / L"Program Files\\QB-Vantor\\{0A1B2C3D-1111-2222-3333-444455556666}";
        moveFolder = dataFolder + L"\\MoveFile";
        // This folder is only named and never created, as the tests need no more than the text of
        // its path.
        installFolder = temp / L"Program Files\\Sample Product";
        config = temp / L"work.Setup.ini";
        // CreateDirectoryW doesn't create missing parents, so the levels are made one by one from
        // the top.
        CreateDirectoryW((temp / L"Program Files").c_str(), nullptr);
        CreateDirectoryW((temp / L"Program Files\\QB-Vantor").c_str(), nullptr);
        CreateDirectoryW(dataFolder.c_str(), nullptr);
        CreateDirectoryW(moveFolder.c_str(), nullptr);
        vt::WriteFileBytes(config, "[Vantor-Init]\r\nInstallGUID={0A1B2C3D-1111-2222-3333-444455556666}\r\n");
        const std::wstring package = temp / L"expand";
        CreateDirectoryW(package.c_str(), nullptr);
        CreateDirectoryW((package + L"\\bin").c_str(), nullptr);
        CreateDirectoryW((package + L"\\empty").c_str(), nullptr);
        vt::WriteFileBytes(package + L"\\a.txt", "a");
        vt::WriteFileBytes(package + L"\\bin\\b.dll", "b");
        vt::WriteFileBytes(package + L"\\bin\\c.exe", "c");
        folders = 3;
        files = 3;
        DWORD error = 0;
        // Results aren't checked here, since gtest's fatal assertions can't be used in a
        // constructor. The record count asserted at the start of the first test shows whether the
        // list was loaded.
        ListFolder((temp / L"x.list2").c_str(), (package + L"\\*").c_str(), nullptr, nullptr, true, &error);
        FileListLoad((temp / L"x.list2").c_str(), &list, &error);
    }
    ~Product() { FileListRelease(&list); }

    // The returned structure points into this object's strings and list, so the Product must
    // outlive it. Without arguments it describes an installation that made no backups.
    InstalledRecordInput Input(const FileListRecord* backups = nullptr, uint32_t backupCount = 0) const {
        InstalledRecordInput input = {};
        input.ConfigPath = config.c_str();
        input.ProductDataFolder = dataFolder.c_str();
        input.InstallFolder = installFolder.c_str();
        input.PackageFileList = list.Records;
        input.PackageCount = list.Count;
        input.BackupRecords = backups;
        input.BackupCount = backupCount;
        return input;
    }
};

// The stamp as read back from slot F9 of a program file.
struct Stamp {
    uint32_t mark, config, record, folder;
};

// The slot begins with its 8-byte marker, and the four stamped values follow at offsets 8, 12, 16
// and 20, lowest byte first.
Stamp StampAt(const std::string& image, size_t slot) {
    return {Little32(image, slot + 8), Little32(image, slot + 12), Little32(image, slot + 16),
            Little32(image, slot + 20)};
}

}  // namespace

// --- SaveInstalledFileRecord -----------------------------------------------------

TEST(SaveInstalledFileRecord, WritesTheRecordTheCopyAndTheStampedUninstaller) {
    Product product;
    ASSERT_EQ(product.list.Count, product.folders + product.files);
    for (const wchar_t* name : {kStubName32, kStubName64}) {
        ASSERT_TRUE(vt::WriteFileBytes(product.moveFolder + L"\\" + name, SmallProgram()));
        // A date in the past can be told from the time at which the test runs, so the comparison
        // further down shows that the stub's time was really carried over.
        SetWriteTime(product.moveFolder + L"\\" + name, 2024);
    }
    const FILETIME stubTime = WriteTimeOf(product.moveFolder + L"\\" + kStubName32);

    InstalledRecordValues values = {};
    DWORD error = 0;
    const InstalledRecordInput input = product.Input();
    ASSERT_EQ(SaveInstalledFileRecord(&input, &values, &error), 0);

    const std::string record = vt::ReadFileBytes(product.dataFolder + L"\\instcopy.list");
    ASSERT_EQ(record.size(), (product.folders + product.files) * kFileListRecordSize);
    EXPECT_EQ(record.substr(record.size() - 2), "\r\n");
    // The record on disk is the package list from memory, byte for byte and with nothing added
    // when there are no backups.
    EXPECT_EQ(std::memcmp(record.data(), product.list.Records, record.size()), 0);
    const std::string setupCopy = vt::ReadFileBytes(product.dataFolder + L"\\setup.ini");
    EXPECT_EQ(setupCopy, vt::ReadFileBytes(product.config));

    const std::wstring uninstaller = product.dataFolder + L"\\vtuninst.exe";
    const std::string image = vt::ReadFileBytes(uninstaller);
    ASSERT_EQ(image.size(), kImageBytes);
    const Stamp stamp = StampAt(image, kSlotF9At);
    // The same four bytes are checked as a number and as text because the order matters: F1 F2 F3
    // F0 in the file reads as 0xF0F3F2F1.
    EXPECT_EQ(stamp.mark, 0xF0F3F2F1u);
    EXPECT_EQ(image.substr(kSlotF9At + 8, 4), "\xF1\xF2\xF3\xF0");
    // The expected value is computed from the copy on disk, so it also shows that the copy was
    // complete when its value was stamped.
    EXPECT_EQ(stamp.config, BitwiseCheckValue(setupCopy));
    EXPECT_EQ(stamp.record, BitwiseCheckValue(record));
    // The value covers the ANSI bytes of the path as given, without folding case, adding a
    // backslash or including the terminator.
    EXPECT_EQ(stamp.folder, BitwiseCheckValue(vt::ToAnsi(product.installFolder)));
    EXPECT_EQ(values.ConfigValue, stamp.config);
    EXPECT_EQ(values.RecordValue, stamp.record);
    EXPECT_EQ(values.InstallFolderValue, stamp.folder);
    // The rest of the image is the staged stub's, the code section's copy of the slot included.
    std::string unstamped = image;
    // Puts the 16 stamped bytes, four values of 4 bytes, back to their shipped content. Comparing
    // the whole image afterwards reveals a write anywhere else, such as into the decoy slot in the
    // code section.
    unstamped.replace(kSlotF9At + 8, 16, SmallProgram().substr(kSlotF9At + 8, 16));
    EXPECT_EQ(unstamped, SmallProgram());
    // The uninstaller keeps the stub's last-write time.
    const FILETIME after = WriteTimeOf(uninstaller);
    EXPECT_EQ(after.dwHighDateTime, stubTime.dwHighDateTime);
    EXPECT_EQ(after.dwLowDateTime, stubTime.dwLowDateTime);

    // The staged stub of this build is gone.
    EXPECT_FALSE(vt::PathExists(product.moveFolder + L"\\" + (kModuleBitness == 2 ? kStubName64 : kStubName32)));
}

TEST(SaveInstalledFileRecord, BackupRecordsFollowThePackageRecords) {
    Product product;
    ASSERT_TRUE(vt::WriteFileBytes(product.moveFolder + L"\\" + kStubName32, SmallProgram()));
    if (kModuleBitness == 2) {
        ASSERT_TRUE(vt::WriteFileBytes(product.moveFolder + L"\\" + kStubName64, SmallProgram()));
    }
    std::vector<FileListRecord> backups(2);
    // The records are compared as raw memory below, so the unused fields need a defined content.
    std::memset(backups.data(), 0, backups.size() * sizeof(FileListRecord));
    for (size_t i = 0; i < backups.size(); ++i) {
        backups[i].Type = kRecordTypeFile;
        backups[i].State = kRecordStateListed;
        backups[i].Component = kRecordComponentNo;
        // The order is .02 before .01 on purpose: the records must be appended as passed, not
        // sorted.
        std::strcpy(backups[i].Destination, i == 0 ? "C:\\P\\Backup\\a.txt.02" : "C:\\P\\Backup\\a.txt.01");
    }
    const InstalledRecordInput input = product.Input(backups.data(), 2);
    DWORD error = 0;
    // The output for the values may be null when the caller has no use for them.
    ASSERT_EQ(SaveInstalledFileRecord(&input, nullptr, &error), 0);
    const std::string record = vt::ReadFileBytes(product.dataFolder + L"\\instcopy.list");
    const size_t packageBytes = product.list.Count * kFileListRecordSize;
    ASSERT_EQ(record.size(), packageBytes + 2 * kFileListRecordSize);
    EXPECT_EQ(std::memcmp(record.data() + packageBytes, backups.data(), 2 * kFileListRecordSize), 0);
    const std::string image = vt::ReadFileBytes(product.dataFolder + L"\\vtuninst.exe");
    // The stamped value covers the whole file, package and backup records together, not just the
    // package part.
    EXPECT_EQ(StampAt(image, kSlotF9At).record, BitwiseCheckValue(record));
}

// Without a staged stub the earlier uninstaller stays and carries the new values.
TEST(SaveInstalledFileRecord, WithoutAStagedStubTheEarlierUninstallerIsKeptAndStampedAnew) {
    Product product;
    const std::wstring uninstaller = product.dataFolder + L"\\vtuninst.exe";
    // Placed straight in the product folder while MoveFile stays empty, so there is no stub to
    // take the program from.
    ASSERT_TRUE(vt::WriteFileBytes(uninstaller, SmallProgram()));
    ASSERT_TRUE(vt::WriteFileBytes(product.dataFolder + L"\\setup.ini", "earlier configuration"));
    const InstalledRecordInput input = product.Input();
    DWORD error = 0;
    ASSERT_EQ(SaveInstalledFileRecord(&input, nullptr, &error), 0);
    const std::string image = vt::ReadFileBytes(uninstaller);
    ASSERT_EQ(image.size(), kImageBytes);
    const Stamp stamp = StampAt(image, kSlotF9At);
    EXPECT_EQ(stamp.mark, 0xF0F3F2F1u);
    EXPECT_EQ(stamp.record, BitwiseCheckValue(vt::ReadFileBytes(product.dataFolder + L"\\instcopy.list")));
    EXPECT_EQ(vt::ReadFileBytes(product.dataFolder + L"\\setup.ini"), vt::ReadFileBytes(product.config));
}

// The real program carries its slot block in initialised data: staged as
// the stub, it is stamped in its own slot F9.
TEST(SaveInstalledFileRecord, StampsTheSlotOfTheRealProgram) {
    Product product;
    ASSERT_NE(ParameterBlockRead(kSlotF9, kSlotValue8), 0u);   // keeps the block linked in
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    // The running test program serves as the stub, under the name or names that this build could
    // look for.
    ASSERT_TRUE(CopyFileW(self, (product.moveFolder + L"\\" + kStubName32).c_str(), FALSE));
    if (kModuleBitness == 2) {
        ASSERT_TRUE(CopyFileW(self, (product.moveFolder + L"\\" + kStubName64).c_str(), FALSE));
    }
    const InstalledRecordInput input = product.Input();
    DWORD error = 0;
    ASSERT_EQ(SaveInstalledFileRecord(&input, nullptr, &error), 0);

    const std::string image = vt::ReadFileBytes(product.dataFolder + L"\\vtuninst.exe");
    const uint8_t* data = reinterpret_cast<const uint8_t*>(image.data());
    int stamped = 0;
    // The search resumes one byte after each hit because the marker bytes may occur in the program
    // more than once. Hits without the stamped mark are passed over, and exactly one hit must
    // carry it.
    for (size_t at = ParameterSlotFind(data, image.size(), kSlotF9); at != kParameterSlotNotFound;
         at = ParameterSlotFind(data, image.size(), kSlotF9, at + 1)) {
        const Stamp stamp = StampAt(image, at);
        if (stamp.mark != 0xF0F3F2F1u) continue;
        ++stamped;
        EXPECT_EQ(stamp.config, BitwiseCheckValue(vt::ReadFileBytes(product.config)));
        EXPECT_EQ(stamp.record, BitwiseCheckValue(vt::ReadFileBytes(product.dataFolder + L"\\instcopy.list")));
        EXPECT_EQ(stamp.folder, BitwiseCheckValue(vt::ToAnsi(product.installFolder)));
    }
    EXPECT_EQ(stamped, 1);
}

// --- the stamping routine --------------------------------------------------------

TEST(StampProgramFile, ResultsForFilesThatAreNoStampableProgram) {
    std::string noMz = SmallProgram();
    noMz[0] = 'X';
    std::string noMarker = SmallProgram();
    // Changes the last of the eight marker bytes in the data section. The intact copy in the code
    // section remains, so the case also shows that this copy isn't accepted as a substitute.
    noMarker[kSlotF9At + 7] = static_cast<char>(0xF4);
    // The section table starts at 0x58, so a cut at 0x70 leaves 24 bytes of the first 40-byte
    // entry.
    std::string truncatedTable = SmallProgram().substr(0, 0x70);
    struct Case {
        const char* name;
        std::string image;
        int32_t result;
    };
    const Case cases[] = {
        {"stampable", SmallProgram(), kStampDone},
        {"no MZ", noMz, kStampNoProgram},
        {"only MZ", "MZ", kStampNoNewHeader},
        {"new header beyond the end", SmallProgram(0x7FFFFFF0), kStampNoNewHeader},
        {"no PE at the new header", SmallProgram(0x380), kStampNoNewHeader},
        {"marker only in a section that is not writable", SmallProgram(0x40, false), kStampNoMarker},
        {"no marker", noMarker, kStampNoMarker},
        {"section table cut off", truncatedTable, kStampNoMarker},
    };
    const uint8_t marker[8] = {0xFF, 0xFE, 0xFF, 0xFE, 0xFC, 0xFC, 0xF2, 0xF9};
    vt::TempFolder temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = temp / L"program.exe";
        ASSERT_TRUE(vt::WriteFileBytes(path, c.image));
        // The 8 is the marker's length and the 12 the distance from the marker's start to the
        // value, which is why a success is read back at slot + 12.
        EXPECT_EQ(StampProgramFile(path.c_str(), marker, 8, 12, 0x12345678u), c.result);
        const std::string after = vt::ReadFileBytes(path);
        if (c.result == kStampDone) {
            EXPECT_EQ(Little32(after, kSlotF9At + 12), 0x12345678u);
        } else {
            // A failed attempt must leave the file exactly as it was.
            EXPECT_EQ(after, c.image);
        }
    }
    EXPECT_EQ(StampProgramFile((temp / L"missing.exe").c_str(), marker, 8, 12, 1), kStampOpenFailed);
}

// --- joinlist.txt ----------------------------------------------------------------

namespace {

const wchar_t kJoinGuid[] = L"{10000000-0000-4000-8000-0000000A0000}";

std::string EntryOf(const std::string& guid) {
    // An entry is the GUID text padded with zero bytes to a fixed size, so entries can be found by
    // position.
    std::string entry = guid;
    entry.resize(kJoinEntryBytes, '\0');
    return entry;
}

}  // namespace

TEST(JoinProduct, AddsEachProductOnceAndRemovesIt) {
    vt::TempFolder temp;
    const std::wstring programFiles = temp.path();
    ASSERT_TRUE(CreateDirectoryW((temp / L"QB-Vantor").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((temp / L"QB-Vantor\\{10000000-0000-4000-8000-0000000A0000}").c_str(), nullptr));
    const std::wstring path = temp / L"QB-Vantor\\{10000000-0000-4000-8000-0000000A0000}\\joinlist.txt";
    DWORD error = 0;

    struct Step {
        bool add;
        const wchar_t* guid;
        std::string expected;   // content afterwards; "-" means no file
    };
    const std::string a = EntryOf("{AAAA0001-0000-4000-8000-000000000001}");
    const std::string b = EntryOf("{BBBB0002-0000-4000-8000-000000000002}");
    // The steps build on one another, so their order matters. Removing a from a + b moves b to the
    // front, and adding a again puts it at the end, giving b + a. Removing an unknown product
    // changes nothing.
    const Step steps[] = {
        {true, L"{AAAA0001-0000-4000-8000-000000000001}", a},
        {true, L"{AAAA0001-0000-4000-8000-000000000001}", a},   // a second install of the same product
        {true, L"{BBBB0002-0000-4000-8000-000000000002}", a + b},
        {false, L"{CCCC0003-0000-4000-8000-000000000003}", a + b},
        {false, L"{AAAA0001-0000-4000-8000-000000000001}", b},
        {true, L"{AAAA0001-0000-4000-8000-000000000001}", b + a},
        {false, L"{AAAA0001-0000-4000-8000-000000000001}", b},
        {false, L"{BBBB0002-0000-4000-8000-000000000002}", "-"},
        {false, L"{BBBB0002-0000-4000-8000-000000000002}", "-"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(vt::ToAnsi(std::wstring(step.add ? L"add " : L"remove ") + step.guid));
        int32_t result = step.add ? JoinProduct(programFiles.c_str(), kJoinGuid, step.guid, &error)
                                  : JoinProductRemove(programFiles.c_str(), kJoinGuid, step.guid, &error);
        EXPECT_EQ(result, 0);
        // Removing the last product deletes the file instead of leaving it empty, and a further
        // removal without a file still returns 0.
        if (step.expected == "-") {
            EXPECT_FALSE(vt::PathExists(path));
        } else {
            EXPECT_EQ(vt::ReadFileBytes(path), step.expected);
        }
    }
    // An empty join GUID means there is nothing to join: the call succeeds and creates no file.
    EXPECT_EQ(JoinProduct(programFiles.c_str(), L"", L"{AAAA0001-0000-4000-8000-000000000001}", &error), 0);
    EXPECT_FALSE(vt::PathExists(path));
}

TEST(JoinProduct, LongAndCutOffListsAreReadByWholeEntries) {
    vt::TempFolder temp;
    const std::wstring programFiles = temp.path();
    ASSERT_TRUE(CreateDirectoryW((temp / L"QB-Vantor").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((temp / L"QB-Vantor\\{10000000-0000-4000-8000-0000000A0000}").c_str(), nullptr));
    const std::wstring path = temp / L"QB-Vantor\\{10000000-0000-4000-8000-0000000A0000}\\joinlist.txt";
    DWORD error = 0;

    // More entries than 4096 bytes hold: the last one is still found.
    std::string many;
    for (int i = 0; i < 100; ++i) {
        char guid[40];
        _snprintf(guid, sizeof(guid), "{9999%04d-0000-4000-8000-0000000000%02d}", i, i);
        // _snprintf writes no terminator when the text fills the buffer, so one is set by hand.
        // The GUID takes 38 of the 40 bytes here.
        guid[sizeof(guid) - 1] = '\0';
        many += EntryOf(guid);
    }
    ASSERT_TRUE(vt::WriteFileBytes(path, many));
    EXPECT_EQ(JoinProduct(programFiles.c_str(), kJoinGuid, L"{99990099-0000-4000-8000-000000000099}", &error), 0);
    // An unchanged file shows that the entry at index 99 was recognised; otherwise a second one
    // would have been appended.
    EXPECT_EQ(vt::ReadFileBytes(path), many);
    EXPECT_EQ(JoinProductRemove(programFiles.c_str(), kJoinGuid, L"{99990099-0000-4000-8000-000000000099}", &error), 0);
    EXPECT_EQ(vt::ReadFileBytes(path), many.substr(0, 99 * kJoinEntryBytes));

    // A cut-off last entry: the new entry takes its place, aligned.
    const std::string a = EntryOf("{AAAA0001-0000-4000-8000-000000000001}");
    ASSERT_TRUE(vt::WriteFileBytes(path, a + "{BBBB"));
    EXPECT_EQ(JoinProduct(programFiles.c_str(), kJoinGuid, L"{AAAA0001-0000-4000-8000-000000000001}", &error), 0);
    // The product is already listed, so nothing is written and even the cut-off tail stays.
    EXPECT_EQ(vt::ReadFileBytes(path), a + "{BBBB");
    EXPECT_EQ(JoinProduct(programFiles.c_str(), kJoinGuid, L"{CCCC0003-0000-4000-8000-000000000003}", &error), 0);
    // The new entry starts after the last whole one, at kJoinEntryBytes, and covers the 5 leftover
    // bytes. Appending at the end of the file would have put it, and those after it, out of step.
    EXPECT_EQ(vt::ReadFileBytes(path), a + EntryOf("{CCCC0003-0000-4000-8000-000000000003}"));

    // Shorter than one entry: nothing to remove, the file stays as it is.
    ASSERT_TRUE(vt::WriteFileBytes(path, "{AAAA0001-0000-4000-8000-000000000001}"));
    // The text matches the GUID, but its 38 bytes lack the padding and so don't count as an entry.
    EXPECT_EQ(JoinProductRemove(programFiles.c_str(), kJoinGuid, L"{AAAA0001-0000-4000-8000-000000000001}", &error), 0);
    EXPECT_EQ(vt::ReadFileBytes(path), "{AAAA0001-0000-4000-8000-000000000001}");
}
