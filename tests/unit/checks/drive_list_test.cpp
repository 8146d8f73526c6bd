/*
 * Follows drives from raw facts to the table of USB drives. DriveClassify turns type, bus and
 * names into a kind character and a name, DriveListFormat joins such entries into one list closed
 * by an empty entry, and UsbDriveScan reads a list back, asks for free space and fills a table
 * sorted by letter. Most checks work on made-up facts and a fake free space query, so they need no
 * device. Those that call DriveListBuild, DriveReadFacts and UsbDriveModePrepare look at the
 * machine itself and expect a fixed drive C and no USB drive.
 */
#include "checks/drive_list.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "checks/system_requirements.h"
#include "test_support.h"

namespace {

std::string Narrow(const std::wstring& text) { return vt::ToAnsi(text); }

// The members not set here stay zero, and names too long for their field are cut with the
// terminator kept.
DriveFacts Facts(wchar_t letter, UINT type, DriveBus bus, const wchar_t* displayName, const wchar_t* name) {
    DriveFacts facts = {};
    facts.Letter = letter;
    facts.Type = type;
    facts.Bus = bus;
    lstrcpynW(facts.DisplayName, displayName, kPathChars);
    lstrcpynW(facts.Name, name, kPathChars);
    return facts;
}

// Splits a drive list into its entries; `complete` tells whether the ending
// empty entry was found within `capacity`.
std::vector<std::wstring> Entries(const wchar_t* list, size_t capacity, bool* complete) {
    std::vector<std::wstring> entries;
    size_t at = 0;
    *complete = false;
    while (at < capacity) {
        // The length is bounded by what is left of the buffer, so a list without its ending is not
        // read past capacity. An entry that runs to the very end moves at beyond capacity, and the
        // loop stops with complete still false.
        const size_t length = wcsnlen(list + at, capacity - at);
        if (length == 0) {
            *complete = true;
            break;
        }
        entries.emplace_back(list + at, length);
        at += length + 1;
    }
    return entries;
}

// ----------------------------------------------------------- classification

TEST(DriveClassify, DriveTypeBusAndNamesGiveKindAndName) {
    using B = DriveBus;
    // Expected is the kind character followed directly by the name, the form an entry carries
    // after its root path.
    struct ClassCase {
        UINT Type;
        DriveBus Bus;
        const wchar_t* DisplayName;
        const wchar_t* Name;
        const wchar_t* Expected;
    };
    // For a removable drive a display name ending in capital FD gives kind 1 whatever the bus;
    // otherwise USB gives F and the rest 6, both with the display name. A fixed disk shows Name
    // instead, or --- if it is empty, and an unreadable one shows --- even with a Name. A remote
    // drive gets two backslashes and the display name up to its first bracket: "share (\\server)
    // (Z:)" becomes \\share.
    const ClassCase cases[] = {
        {DRIVE_UNKNOWN, B::Other, L"X", L"Y", L"-???"},
        {7, B::Other, L"X", L"Y", L"-???"},  // a type this system does not know
        {DRIVE_NO_ROOT_DIR, B::Other, L"", L"", L"-***"},
        {DRIVE_REMOVABLE, B::NotReadable, L"3.5 FD", L"", L"1---"},
        {DRIVE_REMOVABLE, B::Usb, L"USB FD", L"", L"1---"},
        {DRIVE_REMOVABLE, B::Usb, L"Floppy (A:)", L"", L"FFloppy (A:)"},
        {DRIVE_REMOVABLE, B::Usb, L"Removable Disk (E:)", L"STICK", L"FRemovable Disk (E:)"},
        {DRIVE_REMOVABLE, B::Other, L"Card (G:)", L"", L"6Card (G:)"},
        {DRIVE_REMOVABLE, B::NotReadable, L"Card (G:)", L"", L"6Card (G:)"},
        {DRIVE_REMOVABLE, B::NotReadable, L"fd", L"", L"6fd"},
        {DRIVE_FIXED, B::Usb, L"Local Disk (H:)", L"[SanDiskExtreme]", L"7[SanDiskExtreme]"},
        {DRIVE_FIXED, B::Usb, L"Local Disk (H:)", L"", L"7---"},
        {DRIVE_FIXED, B::Other, L"Local Disk (C:)", L"System", L"2System"},
        {DRIVE_FIXED, B::Other, L"Local Disk (C:)", L"", L"2---"},
        {DRIVE_FIXED, B::NotReadable, L"Local Disk (D:)", L"Data", L"A---"},
        {DRIVE_REMOTE, B::NotReadable, L"share (\\\\server) (Z:)", L"", L"4\\\\share"},
        {DRIVE_REMOTE, B::NotReadable, L"data", L"", L"4\\\\data"},
        {DRIVE_CDROM, B::Other, L"DVD (D:)", L"DISC", L"3---"},
        {DRIVE_RAMDISK, B::Other, L"RAM Disk (R:)", L"", L"5RAM Disk (R:)"},
    };
    for (const ClassCase& c : cases) {
        const DriveFacts facts = Facts(L'E', c.Type, c.Bus, c.DisplayName, c.Name);
        wchar_t kindAndName[kPathChars];
        DriveClassify(facts, kindAndName, kPathChars);
        EXPECT_EQ(std::wstring(c.Expected), std::wstring(kindAndName))
            << "type " << c.Type << " display " << Narrow(c.DisplayName) << " name " << Narrow(c.Name);
    }
}

TEST(DriveClassify, LongNamesAreCutToTheBuffer) {
    // This name fills its field, but the kind character and the terminator take two places of the
    // result, so kPathChars - 2 characters of it remain. In the buffer of 5 that leaves three.
    const std::wstring longName(kPathChars - 1, L'n');
    const DriveFacts facts = Facts(L'E', DRIVE_FIXED, DriveBus::Usb, L"", longName.c_str());
    wchar_t kindAndName[kPathChars];
    DriveClassify(facts, kindAndName, kPathChars);
    EXPECT_EQ(L"7" + longName.substr(0, kPathChars - 2), std::wstring(kindAndName));
    wchar_t small[5];
    DriveClassify(facts, small, 5);
    EXPECT_EQ(std::wstring(L"7nnn"), std::wstring(small));
}

// --------------------------------------------------------------- drive list

TEST(DriveList, EntriesFollowEachOtherAndEndEmpty) {
    const DriveFacts drives[] = {
        Facts(L'A', DRIVE_REMOVABLE, DriveBus::NotReadable, L"3.5 FD", L""),
        Facts(L'C', DRIVE_FIXED, DriveBus::Other, L"", L"System"),
        Facts(L'E', DRIVE_REMOVABLE, DriveBus::Usb, L"STICK (E:)", L""),
    };
    // The written \0 at the end closes the last entry, and the literal's own terminator serves as
    // the empty entry that ends the list. sizeof counts both: 8 + 11 + 15 + 1 = 35 characters.
    static const wchar_t kExpected[] = L"A:\\1---\0C:\\2System\0E:\\FSTICK (E:)\0";
    const std::wstring expected(kExpected, sizeof(kExpected) / sizeof(wchar_t));
    struct FitCase {
        uint32_t Capacity;
        int32_t Result;
    };
    const uint32_t exact = static_cast<uint32_t>(expected.size());
    // Capacity 8 holds the first entry with its terminator but not the ending, so it is too small
    // like the one that is a single character short.
    const FitCase cases[] = {{kDriveListChars, kDriveListOk}, {exact, kDriveListOk},
                             {exact - 1, kDriveListTooSmall}, {8, kDriveListTooSmall},
                             {1, kDriveListTooSmall}};
    for (const FitCase& c : cases) {
        // The filler is not zero, so an empty list in the checks below must have been written by
        // the call.
        std::vector<wchar_t> buffer(c.Capacity, L'#');
        EXPECT_EQ(c.Result, DriveListFormat(drives, 3, buffer.data(), c.Capacity)) << "capacity " << c.Capacity;
        if (c.Result == kDriveListOk) {
            EXPECT_EQ(expected, std::wstring(buffer.data(), exact));
        } else {
            EXPECT_EQ(L'\0', buffer[0]) << "a list that does not fit leaves an empty list";
        }
    }
    wchar_t buffer[16];
    EXPECT_EQ(kDriveListNoDrives, DriveListFormat(drives, 0, buffer, 16));
}

// The kinds a drive type can show.
std::wstring KindsOfType(UINT type) {
    // Bus and names also have a say in the kind, so a drive type alone narrows it to a set, and
    // the check on the real machine can ask only whether the kind is in that set.
    switch (type) {
        case DRIVE_NO_ROOT_DIR: return L"-";
        case DRIVE_REMOVABLE: return L"1F6";
        case DRIVE_FIXED: return L"72A";
        case DRIVE_REMOTE: return L"4";
        case DRIVE_CDROM: return L"3";
        case DRIVE_RAMDISK: return L"5";
        default: return L"-";
    }
}

TEST(DriveList, ListsEveryDriveOfThisMachine) {
    std::vector<wchar_t> buffer(kDriveListChars, L'#');
    ASSERT_EQ(kDriveListOk, DriveListBuild(buffer.data(), kDriveListChars));
    bool complete = false;
    const std::vector<std::wstring> entries = Entries(buffer.data(), buffer.size(), &complete);
    ASSERT_TRUE(complete);
    for (const std::wstring& entry : entries) std::printf("  drive entry: %s\n", Narrow(entry).c_str());

    // Bit 0 stands for A, so walking the bits upward gives the letters in the order the list must
    // have.
    const DWORD mask = GetLogicalDrives();
    std::wstring expectedLetters, letters;
    for (int index = 0; index < 26; ++index) {
        if (mask & (1u << index)) expectedLetters += static_cast<wchar_t>(L'A' + index);
    }
    bool sawC = false;
    for (const std::wstring& entry : entries) {
        // Three characters of root path, the kind and at least one of name make 5. It is an
        // assertion because the lines below index into the entry.
        ASSERT_GE(entry.size(), 5u) << Narrow(entry);
        EXPECT_EQ(L":\\", entry.substr(1, 2)) << Narrow(entry);
        letters += entry[0];
        // GetDriveTypeW wants the root with its backslash, so it is built again from the letter.
        const wchar_t root[] = {entry[0], L':', L'\\', L'\0'};
        const std::wstring kinds = KindsOfType(GetDriveTypeW(root));
        EXPECT_NE(std::wstring::npos, kinds.find(entry[3])) << Narrow(entry);
        if (entry[0] == L'C') {
            sawC = true;
            EXPECT_EQ(static_cast<UINT>(DRIVE_FIXED), GetDriveTypeW(root));
        }
    }
    // Comparing whole strings finds a missing drive, a doubled one and a wrong order alike.
    EXPECT_EQ(Narrow(expectedLetters), Narrow(letters));
    EXPECT_TRUE(sawC);

    // The list as laid out fits exactly its own size, and not one less.
    size_t used = 0;
    for (const std::wstring& entry : entries) used += entry.size() + 1;
    // Every entry was counted with its terminator; the one added here is the empty entry at the
    // end.
    const uint32_t exact = static_cast<uint32_t>(used + 1);
    std::vector<wchar_t> again(exact, L'#');
    EXPECT_EQ(kDriveListOk, DriveListBuild(again.data(), exact));
    // Both strings are built with a length, so the comparison goes on past the terminators between
    // entries. It relies on the drives staying the same between the two builds.
    EXPECT_EQ(std::wstring(buffer.data(), exact), std::wstring(again.data(), exact));
    std::vector<wchar_t> shortBuffer(exact - 1, L'#');
    EXPECT_EQ(kDriveListTooSmall, DriveListBuild(shortBuffer.data(), exact - 1));
    EXPECT_EQ(L'\0', shortBuffer[0]);
}

TEST(DriveList, FactsOfTheSystemDrive) {
    DriveFacts facts;
    DriveReadFacts(L'C', &facts);
    EXPECT_EQ(L'C', facts.Letter);
    EXPECT_EQ(static_cast<UINT>(DRIVE_FIXED), facts.Type);
    wchar_t volume[MAX_PATH + 1] = L"";
    // A volume whose information cannot be read must be reported as not readable.
    if (!GetVolumeInformationW(L"C:\\", volume, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0)) {
        EXPECT_EQ(DriveBus::NotReadable, facts.Bus);
    }
    // A name that starts with a bracket is left out because it need not be the volume label; the
    // classification rows above have such a name on a USB disk.
    if (facts.Bus != DriveBus::NotReadable && facts.Name[0] != L'[') {
        EXPECT_EQ(std::wstring(volume), std::wstring(facts.Name));
    }
}

// ------------------------------------------------------------------ USB scan

struct FreeSpace {
    // What the fake query returns for one drive. Result 0 means enough space; another value ends
    // the scan and comes back as its detail.
    int32_t Result;
    uint32_t FreeKB;
    DWORD Error;
};

// The free space of the test's drives, and a record of what was asked.
struct FakeDrives {
    std::map<wchar_t, FreeSpace> Space;
    // Kept in the order of the calls, which is the order of the list and not that of the sorted
    // table.
    std::vector<std::wstring> Asked;
    std::vector<uint32_t> Needs;
};

int32_t FakeFreeSpace(void* context, const wchar_t* drive, uint32_t needKB, uint32_t* freeKB, DWORD* systemError) {
    FakeDrives* drives = static_cast<FakeDrives*>(context);
    drives->Asked.push_back(drive);
    drives->Needs.push_back(needKB);
    // at() throws for a letter that is not in the map, so a scan that asks about a drive the row
    // did not plan for fails the test.
    const FreeSpace space = drives->Space.at(drive[0]);
    *freeKB = space.FreeKB;
    *systemError = space.Error;
    return space.Result;
}

// A drive list from entries written "X:\" + kind + name.
std::wstring List(const std::vector<std::wstring>& entries) {
    std::wstring list;
    for (const std::wstring& entry : entries) {
        list += entry;
        // Appended as a character, the terminator counts in the string's length and the next entry
        // follows it. With no entries, the one added after the loop makes the empty list.
        list += L'\0';
    }
    list += L'\0';
    return list;
}

constexpr uint32_t kGB = 1048576;  // in KB

// Table holds two characters for each row, so E2G1 means E of kind 2 and then G of kind 1. These
// kinds are the table's own: 2 is a removable drive, F in the list, and 1 a fixed USB disk, 7 in
// the list.
struct ScanCase {
    const char* What;
    std::vector<std::wstring> Entries;
    wchar_t Choice;
    uint32_t RequiredInstallMB;
    std::map<wchar_t, FreeSpace> Space;
    int32_t Status;
    int32_t Detail;
    const wchar_t* Table;   // letter and kind of each table row, in order
    const wchar_t* Asked;   // letters whose free space was asked, in order
};

TEST(DriveUsbScan, KindsSpaceAndStatuses) {
    const std::vector<std::wstring> mixed = {L"A:\\1---", L"C:\\2System", L"E:\\FSTICK (E:)", L"G:\\7[VendorDisk]",
                                             L"Z:\\A---"};
    const std::map<wchar_t, FreeSpace> roomy = {{L'E', {0, 8 * kGB, 0}}, {L'G', {0, 64 * kGB, 0}}};
    // Space is asked of the F and 7 entries before the choice is looked at, so a failing stick
    // ends the scan even if its kind is not taken, and rows found before it stay. The package's
    // need is in MB and free space in KB: 100 MB are 102400 KB, which is enough, and 102399 is
    // not. With an empty table, too small is reported if a drive of a taken kind lacked room,
    // otherwise not found.
    const ScanCase cases[] = {
        {"A takes both kinds", mixed, L'A', 0, roomy, 0, 0, L"E2G1", L"EG"},
        {"B takes removable drives", mixed, L'B', 0, roomy, 0, 0, L"E2", L"EG"},
        {"C takes fixed USB disks", mixed, L'C', 0, roomy, 0, 0, L"G1", L"EG"},
        {"later letters take none", mixed, L'D', 0, roomy, kStatusUsbDriveNotFound, 0, L"", L"EG"},
        {"lower case is not a choice", mixed, L'a', 0, roomy, kStatusUsbDriveNotFound, 0, L"", L"EG"},
        {"no USB drive", {L"C:\\2System", L"D:\\3---", L"Y:\\6Card (Y:)", L"Z:\\A---"}, L'A', 0, {},
         kStatusUsbDriveNotFound, 0, L"", L""},
        {"two sticks sorted by letter", {L"F:\\FSTICK F", L"E:\\FSTICK E"}, L'A', 0,
         {{L'E', {0, kGB, 0}}, {L'F', {0, kGB, 0}}}, 0, 0, L"E2F2", L"FE"},
        {"sorted among several", {L"Z:\\FZ", L"D:\\7D", L"K:\\FK", L"H:\\7H"}, L'A', 0,
         {{L'Z', {0, kGB, 0}}, {L'D', {0, kGB, 0}}, {L'K', {0, kGB, 0}}, {L'H', {0, kGB, 0}}}, 0, 0,
         L"D1H1K2Z2", L"ZDKH"},
        {"a full stick stops the scan", {L"E:\\FSTICK E", L"F:\\FFULL", L"G:\\FSTICK G"}, L'A', 0,
         {{L'E', {0, kGB, 0}}, {L'F', {kDiskSpaceShort, 4096, 0}}, {L'G', {0, kGB, 0}}},
         kStatusUsbDriveSpaceFailed, kDiskSpaceShort, L"E2", L"EF"},
        {"an unreadable stick stops the scan", {L"E:\\FSTICK E"}, L'A', 0,
         {{L'E', {kDiskPathNotFound, 0, ERROR_PATH_NOT_FOUND}}}, kStatusUsbDriveSpaceFailed, kDiskPathNotFound, L"",
         L"E"},
        {"even a stick of a kind not taken", {L"E:\\FSTICK E", L"G:\\7DISK"}, L'C', 0,
         {{L'E', {kDiskQueryFailed, 0, 21}}, {L'G', {0, kGB, 0}}}, kStatusUsbDriveSpaceFailed, kDiskQueryFailed,
         L"", L"E"},
        {"space exactly the package's is enough", {L"E:\\FSTICK E"}, L'A', 100, {{L'E', {0, 102400, 0}}}, 0, 0,
         L"E2", L"E"},
        {"one KB less is too small", {L"E:\\FSTICK E"}, L'A', 100, {{L'E', {0, 102399, 0}}},
         kStatusUsbDriveTooSmall, 0, L"", L"E"},
        {"too small ones are passed over", {L"E:\\FSMALL", L"F:\\FBIG"}, L'A', 2548,
         {{L'E', {0, 2548 * 1024 - 1, 0}}, {L'F', {0, 2548 * 1024 + 1, 0}}}, 0, 0, L"F2", L"EF"},
        {"the one taken is too small", {L"E:\\FSMALL", L"G:\\7BIG"}, L'B', 1024,
         {{L'E', {0, 1000000, 0}}, {L'G', {0, 64 * kGB, 0}}}, kStatusUsbDriveTooSmall, 0, L"", L"EG"},
        {"only a big drive of a kind not taken", {L"G:\\7BIG"}, L'B', 1024, {{L'G', {0, 64 * kGB, 0}}},
         kStatusUsbDriveNotFound, 0, L"", L"G"},
        {"empty list", {}, L'A', 0, {}, kStatusUsbDriveNotFound, 0, L"", L""},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.What);
        FakeDrives drives;
        drives.Space = c.Space;
        const std::wstring list = List(c.Entries);
        std::unique_ptr<DriveTableEntry[]> table(new DriveTableEntry[kMaxDrives]());
        // A detail left at 99 would fail the rows that expect 0, so the scan must write it on
        // success as well.
        int32_t count = -1, detail = 99;
        DWORD error = 99;
        EXPECT_EQ(c.Status, UsbDriveScan(list.c_str(), c.Choice, c.RequiredInstallMB, FakeFreeSpace, &drives,
                                         table.get(), &count, &detail, &error));
        EXPECT_EQ(c.Detail, detail);
        std::wstring rows;
        for (int32_t index = 0; index < count; ++index) {
            rows += table[index].Letter;
            rows += table[index].Kind;
        }
        EXPECT_EQ(Narrow(c.Table), Narrow(rows));
        std::wstring asked;
        for (const std::wstring& drive : drives.Asked) {
            // Asked of "X:" against 4 MB.
            EXPECT_EQ(2u, drive.size());
            EXPECT_EQ(L':', drive[1]);
            asked += drive[0];
        }
        // The query gets the fixed minimum even in the rows with a package size; the scan compares
        // that size itself with the free space it is given.
        for (uint32_t need : drives.Needs) EXPECT_EQ(kUsbDriveMinimumKB, need);
        EXPECT_EQ(Narrow(c.Asked), Narrow(asked));
    }
}

TEST(DriveUsbScan, TableRowsCarryFreeSpaceNameAndSystemError) {
    FakeDrives drives;
    drives.Space = {{L'E', {0, 123456, 0}}, {L'G', {0, 7654321, 0}}};
    // G comes before E here, so the rows must change places in the table and take their free space
    // and name along.
    const std::wstring list = List({L"G:\\7[VendorDisk]", L"E:\\FRemovable Disk (E:)"});
    std::unique_ptr<DriveTableEntry[]> table(new DriveTableEntry[kMaxDrives]());
    int32_t count = 0, detail = 0;
    DWORD error = 0;
    ASSERT_EQ(0, UsbDriveScan(list.c_str(), L'A', 0, FakeFreeSpace, &drives, table.get(), &count, &detail, &error));
    ASSERT_EQ(2, count);
    EXPECT_EQ(L'E', table[0].Letter);
    EXPECT_EQ(L'2', table[0].Kind);
    EXPECT_EQ(123456u, table[0].FreeKB);
    EXPECT_EQ(std::wstring(L"Removable Disk (E:)"), std::wstring(table[0].Name));
    EXPECT_EQ(L'G', table[1].Letter);
    EXPECT_EQ(L'1', table[1].Kind);
    EXPECT_EQ(7654321u, table[1].FreeKB);
    EXPECT_EQ(std::wstring(L"[VendorDisk]"), std::wstring(table[1].Name));

    // The second scan uses the same table and variables. It shows that the query's result arrives
    // as the detail and its system error arrives unchanged.
    drives.Space = {{L'E', {kDiskPathNotFound, 0, ERROR_PATH_NOT_FOUND}}, {L'G', {0, 1, 0}}};
    drives.Asked.clear();
    const std::wstring failing = List({L"E:\\FSTICK"});
    EXPECT_EQ(kStatusUsbDriveSpaceFailed,
              UsbDriveScan(failing.c_str(), L'A', 0, FakeFreeSpace, &drives, table.get(), &count, &detail, &error));
    EXPECT_EQ(kDiskPathNotFound, detail);
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), error);
}

TEST(DriveUsbMode, ThisMachineHasNoUsbDrive) {
    // Wine maps folders of the host, never USB devices, so the mode finds none.
    for (wchar_t choice : {L'A', L'B', L'C', L'Q'}) {
        std::unique_ptr<InstallerState> state(new InstallerState());
        InstallerStateInitialize(state.get());
        // No free space query fails here, so the detail code set before the call must still be
        // there afterwards.
        state->DetailCode = 55;
        // The folder and the error start with values the call has to replace: the folder must come
        // back empty and the error 0, although no drive was found.
        wchar_t baseFolder[kPathChars] = L"unchanged";
        DWORD error = 99;
        EXPECT_EQ(kStatusUsbDriveNotFound, UsbDriveModePrepare(state.get(), choice, baseFolder, kPathChars, &error));
        EXPECT_EQ(0, state->DriveCount);
        EXPECT_EQ(L'\0', baseFolder[0]);
        EXPECT_EQ(0u, error);
        EXPECT_EQ(55, state->DetailCode);
    }
}

}  // namespace
