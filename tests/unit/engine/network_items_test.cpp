// The network item list as the install reads it from a real Setup.ini: the
// names that take their address's extension, the local paths in the run's
// download folder, the labels, the end of the list, and the values that are
// refused before anything is fetched. The items' placement in the expanded
// package, and what the package list keeps of them.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "base/config_reader.h"
#include "engine/network_items.h"
#include "system/http_download.h"
#include "test_support.h"

namespace {

// Hands out a zeroed list, so Count starts at 0, the text fields are empty and HasSha256 is false.
// The placement tests lean on this: they fill in only the fields they need and leave the rest at
// zero.
std::unique_ptr<DownloadItems> NewItems() {
    std::unique_ptr<DownloadItems> items(new DownloadItems);
    ZeroMemory(items.get(), sizeof(DownloadItems));
    return items;
}

// NetworkItemName adds the address's extension only to a name that has none, so "readme.txt" stays
// as it is. The extension is what follows the last dot of the last path segment: "archive.tar.gz"
// gives ".gz", while the dots in "host.example" and "v1.2" lie before the last slash and do not
// count. A segment without a dot, or an empty one after a closing slash, leaves the name alone.
TEST(NetworkItems, NamesTakeTheExtensionOfTheirAddress) {
    const struct {
        const wchar_t* name;
        const wchar_t* url;
        const wchar_t* expected;
    } cases[] = {
        {L"setup", L"http://host/files/tool.msi", L"setup.msi"},
        {L"readme.txt", L"http://host/files/tool.msi", L"readme.txt"},
        {L"data", L"http://host/files/blob", L"data"},
        {L"data", L"http://host/files/", L"data"},
        {L"data", L"http://host.example/v1.2/archive.tar.gz", L"data.gz"},
    };
    for (const auto& c : cases) {
        wchar_t name[kItemNameChars];
        NetworkItemName(c.name, c.url, name, kItemNameChars);
        EXPECT_STREQ(name, c.expected) << vt::ToAnsi(c.url);
    }
}

class NetworkItemList : public ::testing::Test {
protected:
    // Replaces the whole Setup.ini, so rows of an earlier call are gone when a test writes twice.
    // The rows passed in land in the section opened here and must not start one of their own. It
    // returns void because ASSERT_TRUE leaves a function with a plain return.
    void Write(const std::string& section) {
        ASSERT_TRUE(vt::WriteFileBytes(config, "[Vantor-NetI]\r\nNetInstall_Setup=1\r\n" + section));
    }
    // Must stay declared before config, whose initializer builds its path from it. Members are
    // destroyed in reverse order, so the folder also outlives the others.
    vt::TempFolder folder;
    std::wstring config = folder / L"Setup.ini";
    std::unique_ptr<DownloadItems> items = NewItems();
    // Receives the key of the refused value when NetworkItemsRead fails, such as "NetInst_URL001".
    wchar_t badKey[64] = L"";
};

// The rows are numbered 001, 002 and 004. The missing name 003 ends the list, so the complete row
// 004 is never reached. Item 002 also shows that the scheme may be written in capitals and that
// base "0" is accepted.
TEST_F(NetworkItemList, RowsUpToTheFirstEmptyName) {
    Write("NetInst_Name001=pkg\r\nNetInst_URL001=http://127.0.0.1/a/pkg.cab\r\nNetInst_Next001=sub\\dir\r\n"
          "NetInst_Sha256001=" + std::string(64, 'a') + "\r\n"
          "NetInst_Name002=notes.txt\r\nNetInst_URL002=HTTPS://127.0.0.1/notes\r\nNetInst_Base002=0\r\n"
          "NetInst_Name004=after.txt\r\nNetInst_URL004=http://127.0.0.1/after.txt\r\n");
    ASSERT_TRUE(NetworkItemsRead(config.c_str(), L"C:\\W\\p.NetI", items.get(), badKey)) << vt::ToAnsi(badKey);
    ASSERT_EQ(items->Count, 2) << "the list ends at the first empty name";
    EXPECT_STREQ(items->Items[0].ItemName, L"pkg.cab");
    // The local name is "Emp", the item's number in three digits and the finished item name: item
    // 1 with "pkg" and an address ending in ".cab" becomes Emp001pkg.cab. The number keeps two
    // items of the same name apart.
    EXPECT_STREQ(items->Items[0].ItemLocalPath, L"C:\\W\\p.NetI\\Emp001pkg.cab");
    // Without DownLoadURL_Show the label is the finished name with a blank on either side.
    EXPECT_STREQ(items->Items[0].ItemLabel, L" pkg.cab ");
    EXPECT_STREQ(items->Items[0].ItemNext, L"sub\\dir");
    EXPECT_TRUE(items->Items[0].HasSha256);
    // Two digits make one byte, so 64 times "a" gives 32 bytes of 0xAA. Index 31 is the last one,
    // which shows that the text was read to its end.
    EXPECT_EQ(items->Items[0].ItemSha256[31], 0xAA);
    EXPECT_STREQ(items->Items[1].ItemLocalPath, L"C:\\W\\p.NetI\\Emp002notes.txt");
    EXPECT_FALSE(items->Items[1].HasSha256);
}

// The second read goes into the same DownloadItems, so Count has to fall from 1 back to 0. An
// address without a name makes no item, and an empty list is still a successful read.
TEST_F(NetworkItemList, LabelsShowTheAddressWhenAskedAndAnEmptyListIsDone) {
    Write("DownLoadURL_Show=1\r\nNetInst_Name001=a.txt\r\nNetInst_URL001=http://127.0.0.1/a.txt\r\n");
    ASSERT_TRUE(NetworkItemsRead(config.c_str(), L"C:\\W", items.get(), badKey));
    EXPECT_STREQ(items->Items[0].ItemLabel, L" http://127.0.0.1/a.txt -> a.txt");
    Write("NetInst_URL001=http://127.0.0.1/a.txt\r\n");
    ASSERT_TRUE(NetworkItemsRead(config.c_str(), L"C:\\W", items.get(), badKey));
    EXPECT_EQ(items->Count, 0);
}

TEST_F(NetworkItemList, UnsafeValuesAreRefusedByTheirKey) {
    const struct {
        const char* row;   // item 001, after a good name and address
        // The key NetworkItemsRead has to report, with the item's number in it.
        const wchar_t* key;
    } cases[] = {
        {"NetInst_Name001=..\r\nNetInst_URL001=http://h/x\r\n", L"NetInst_Name001"},
        {"NetInst_Name001=a\\b.txt\r\nNetInst_URL001=http://h/x\r\n", L"NetInst_Name001"},
        {"NetInst_Name001=a.txt\r\nNetInst_URL001=file:///C:/windows/win.ini\r\n", L"NetInst_URL001"},
        {"NetInst_Name001=a.txt\r\nNetInst_URL001=ftp://h/a.txt\r\n", L"NetInst_URL001"},
        {"NetInst_Name001=a.txt\r\nNetInst_URL001=http://h/a\r\nNetInst_Next001=..\\up\r\n", L"NetInst_Next001"},
        {"NetInst_Name001=a.txt\r\nNetInst_URL001=http://h/a\r\nNetInst_Next001=C:\\Windows\r\n", L"NetInst_Next001"},
        {"NetInst_Name001=a.txt\r\nNetInst_URL001=http://h/a\r\nNetInst_Base001=1\r\nNetInst_Next001=docs\r\n",
         L"NetInst_Next001"},
        {"NetInst_Name001=a.txt\r\nNetInst_URL001=http://h/a\r\nNetInst_Base001=1\r\nNetInst_Next001=C:\\a\\..\\..\r\n",
         L"NetInst_Next001"},
        {"NetInst_Name001=a.txt\r\nNetInst_URL001=http://h/a\r\nNetInst_Base001=8\r\nNetInst_Next001=C:\\x\r\n",
         L"NetInst_Next001"},
        {"NetInst_Name001=a.txt\r\nNetInst_URL001=http://h/a\r\nNetInst_Sha256001=abc\r\n", L"NetInst_Sha256001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        Write(c.row);
        EXPECT_FALSE(NetworkItemsRead(config.c_str(), L"C:\\W", items.get(), badKey));
        EXPECT_STREQ(badKey, c.key);
    }
}

// The text must be exactly two digits for each of the 32 bytes, in either letter case.
// "00FF10ab..." is read in pairs from the left: byte 0 is 0x00, byte 1 is 0xFF, byte 2 is 0x10 and
// byte 3 is 0xAB.
TEST(NetworkItems, Sha256TextIsSixtyFourHexadecimalDigits) {
    uint8_t digest[kSha256Bytes] = {};
    EXPECT_TRUE(DownloadParseSha256(
        L"00FF10ab00000000000000000000000000000000000000000000000000000001", digest));
    EXPECT_EQ(digest[1], 0xFF);
    EXPECT_EQ(digest[3], 0xAB);
    EXPECT_EQ(digest[31], 0x01);
    EXPECT_FALSE(DownloadParseSha256(L"00", digest));
    // The length is right here, 63 zeros and one more character, so only the "g" can be the reason
    // for the refusal.
    EXPECT_FALSE(DownloadParseSha256(std::wstring(63, L'0').append(L"g").c_str(), digest));
    // 66 digits would make 33 whole bytes, one more than the digest holds.
    EXPECT_FALSE(DownloadParseSha256(std::wstring(66, L'0').c_str(), digest));
}

// A fetched item goes below the expanded package, a dropped one nowhere, and
// the package list keeps the item and the folders it lies in.
TEST(NetworkItems, PlacedIntoTheExpandedPackage) {
    vt::TempFolder folder;
    std::unique_ptr<DownloadItems> items = NewItems();
    const std::wstring expand = folder / L"expand";
    ASSERT_TRUE(CreateDirectoryW(expand.c_str(), nullptr));
    ASSERT_TRUE(vt::WriteFileBytes(folder / L"Emp001a.txt", "first"));
    ASSERT_TRUE(vt::WriteFileBytes(folder / L"Emp002b.txt", "second"));
    items->Count = 2;
    lstrcpyW(items->Items[0].ItemName, L"a.txt");
    // A forward slash and a closing backslash are both put in order on placing: the file ends up
    // in docs\more, and the folders are created on the way.
    lstrcpyW(items->Items[0].ItemNext, L"docs/more\\");
    lstrcpyW(items->Items[0].ItemLocalPath, (folder / L"Emp001a.txt").c_str());
    items->Items[1].ItemName[0] = L'\0';  // dropped
    lstrcpyW(items->Items[1].ItemLocalPath, (folder / L"Emp002b.txt").c_str());
    // Static storage keeps the state off the test's stack. InstallerStateInitialize has to run
    // before PlaceNetworkItems is given the state.
    static InstallerState state;
    InstallerStateInitialize(&state);
    DWORD systemError = 0;
    ASSERT_EQ(PlaceNetworkItems(&state, expand.c_str(), items.get(), &systemError), kNetworkItemsDone);
    EXPECT_EQ(vt::ReadFileBytes(expand + L"\\docs\\more\\a.txt"), "first");
    // Placing moves the file, so nothing is left in the download folder under its Emp name.
    EXPECT_FALSE(vt::PathExists(folder / L"Emp001a.txt"));
    EXPECT_TRUE(vt::PathExists(folder / L"Emp002b.txt")) << "a dropped item is not placed";
    EXPECT_TRUE(NetworkItemsHold(items.get(), "docs\\more\\a.txt"));
    // Paths are relative to the expanded package and compared without regard to letter case. A
    // folder counts as held when it is given with its closing backslash and a placed item lies
    // below it.
    EXPECT_TRUE(NetworkItemsHold(items.get(), "DOCS\\"));
    EXPECT_TRUE(NetworkItemsHold(items.get(), "docs\\more\\"));
    // A match has to end at a path separator or at the item's full name. "docs\mo" is only the
    // beginning of "docs\more", and nothing can lie below the file a.txt.
    EXPECT_FALSE(NetworkItemsHold(items.get(), "docs\\mo"));
    EXPECT_FALSE(NetworkItemsHold(items.get(), "b.txt"));
    EXPECT_FALSE(NetworkItemsHold(items.get(), "docs\\more\\a.txt\\x"));

    // A package file of that name is not replaced.
    ASSERT_TRUE(vt::WriteFileBytes(folder / L"Emp001a.txt", "again"));
    // The first placing moved Emp001a.txt away, so it is written again to give this call something
    // to move. The target now exists, which makes the call fail, and the file in the package keeps
    // its "first".
    EXPECT_EQ(PlaceNetworkItems(&state, expand.c_str(), items.get(), &systemError), kNetworkItemsFailed);
    EXPECT_EQ(vt::ReadFileBytes(expand + L"\\docs\\more\\a.txt"), "first");
}

// An item of another base goes to a fresh "netinstabz+%03d+" subfolder and
// gets a folder option entry after the package's own: base "1" keeps its
// whole path (code "0"), "A" becomes "9", any other its code less one.
TEST(NetworkItems, SentItemsGetFolderOptionEntries) {
    vt::TempFolder folder;
    std::unique_ptr<DownloadItems> items = NewItems();
    const std::wstring expand = folder / L"expand";
    const std::wstring config = folder / L"Setup.ini";
    ASSERT_TRUE(CreateDirectoryW(expand.c_str(), nullptr));
    // With number 000 in use, placing has to move on to the next free number, which is why the
    // paths below contain "netinstabz+001+". All three sent items share that one folder.
    ASSERT_TRUE(CreateDirectoryW((expand + L"\\netinstabz+000+").c_str(), nullptr)) << "a name taken by the package";
    // The package brings one entry of its own. The three sent items are added after it as entries
    // 02 to 04, so the count goes from "001" to "004".
    ASSERT_TRUE(vt::WriteFileBytes(config, "[Vantor-Copy-Opt]\r\nInstFolderOptCount=001\r\n"));
    const struct {
        const wchar_t* name;
        const wchar_t* base;
        const wchar_t* next;
        // The code expected in InstFolderBase, or null for base "0", which gets no entry.
        const wchar_t* optionBase;
    } cases[] = {{L"w.txt", L"1", L"C:\\Whole", L"0"}, {L"d.txt", L"8", L"Maker", L"7"}, {L"u.txt", L"A", L"", L"9"},
                 {L"b.txt", L"0", L"", nullptr}};
    items->Count = 4;
    for (int i = 0; i < 4; ++i) {
        DownloadItem* item = &items->Items[i];
        lstrcpyW(item->ItemName, cases[i].name);
        lstrcpyW(item->ItemBase, cases[i].base);
        lstrcpyW(item->ItemNext, cases[i].next);
        _snwprintf(item->ItemLocalPath, kPathChars, L"%s\\Emp%03d%s", folder.path().c_str(), i + 1, cases[i].name);
        ASSERT_TRUE(vt::WriteFileBytes(item->ItemLocalPath, "body"));
    }
    static InstallerState state;
    InstallerStateInitialize(&state);
    // The option entries are written to this Setup.ini, so the state has to name it before the
    // items are placed.
    state.ConfigPath = config.c_str();
    DWORD systemError = 0;
    ASSERT_EQ(PlaceNetworkItems(&state, expand.c_str(), items.get(), &systemError), kNetworkItemsDone);
    wchar_t value[kPathChars];
    GetPrivateProfileStringW(L"Vantor-Copy-Opt", L"InstFolderOptCount", L"", value, kPathChars, config.c_str());
    EXPECT_STREQ(value, L"004");
    // Only the first three items are sent elsewhere. The fourth has base "0" and is checked after
    // the loop.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        wchar_t key[32];
        // A sent item keeps its Emp name inside the package: i = 0 gives
        // netinstabz+001+\Emp001w.txt. The single digit is enough for the three items here.
        const std::wstring placed = std::wstring(L"netinstabz+001+\\Emp00") + wchar_t(L'1' + i) + cases[i].name;
        EXPECT_EQ(vt::ReadFileBytes(expand + L"\\" + placed), "body");
        EXPECT_TRUE(NetworkItemsHold(items.get(), vt::ToAnsi(placed).c_str()));
        const struct {
            const wchar_t* key;
            const wchar_t* expected;
        } keys[] = {{L"InstFolderBase%02d", cases[i].optionBase},
                    {L"InstFolderNext%02d", cases[i].next},
                    {L"InstFolderName%02d", placed.c_str()},
                    {L"InstFolderExtd%02d", cases[i].name}};
        for (const auto& k : keys) {
            // Entry 1 is the package's own, so item i has entry i + 2: the first item is found
            // under InstFolderBase02. The keys carry two digits, while the count is written with
            // three.
            ConfigIndexedKey(k.key, i + 2, key, 32);
            GetPrivateProfileStringW(L"Vantor-Copy-Opt", key, L"", value, kPathChars, config.c_str());
            // InstFolderName holds the path inside the package with the Emp prefix, InstFolderExtd
            // the item's plain name without it.
            EXPECT_STREQ(value, k.expected) << vt::ToAnsi(key);
        }
    }
    EXPECT_EQ(vt::ReadFileBytes(expand + L"\\b.txt"), "body") << "base 0 stays below the install folder";
    // A fifth entry would mean that the base "0" item had been given one too.
    GetPrivateProfileStringW(L"Vantor-Copy-Opt", L"InstFolderName05", L"", value, kPathChars, config.c_str());
    EXPECT_STREQ(value, L"");
}

// The programs that name items ("name/...", letter case ignored) are pointed
// at the placed file only when the item was fetched and carries its hash;
// the others keep their text, for the runner to refuse.
TEST(NetworkItems, ProgramsNamingItemsArePointedAtCheckedPlacedItems) {
    std::unique_ptr<DownloadItems> items = NewItems();
    items->Count = 3;
    DownloadItem* pinned = &items->Items[0];
    lstrcpyW(pinned->ItemName, L"probe.exe");
    lstrcpyW(pinned->ItemPlaced, L"netinstabz+000+\\Emp001probe.exe");
    pinned->HasSha256 = true;
    // Fetched and placed, but without a hash; the missing HasSha256 alone keeps its program from
    // being pointed at it.
    DownloadItem* open = &items->Items[1];
    lstrcpyW(open->ItemName, L"open.exe");
    lstrcpyW(open->ItemPlaced, L"open.exe");
    // A dropped item has an empty ItemName and keeps its name in DroppedName. HasSha256 is set
    // here so that being dropped is the only reason its program stays unchanged.
    DownloadItem* dropped = &items->Items[2];
    lstrcpyW(dropped->DroppedName, L"gone.exe");
    dropped->HasSha256 = true;
    dropped->DropResult = 11;
    const struct {
        const char* program;
        const char* expected;
    } cases[] = {
        {"probe.exe/", "netinstabz+000+\\Emp001probe.exe"},
        {"PROBE.EXE/any text", "netinstabz+000+\\Emp001probe.exe"},
        {"open.exe/", "open.exe/"},          // no hash: not run
        {"gone.exe/", "gone.exe/"},          // dropped: not run
        {"other.exe/", "other.exe/"},        // no such item
        {"probe.exe2/", "probe.exe2/"},      // the name must end at the "/"
        {"probe.exe", "probe.exe"},          // a package file
        {"/probe.exe", "/probe.exe"},
    };
    constexpr int kCases = sizeof(cases) / sizeof(cases[0]);
    // The table has a fixed number of entries, so adding too many cases stops the build before the
    // copy loop could run past its end.
    static_assert(kCases <= kExecTableEntries, "one table");
    static InstallerState state;
    InstallerStateInitialize(&state);
    ExecEntry table[kExecTableEntries] = {};
    for (int i = 0; i < kCases; ++i) lstrcpyA(table[i].Program, cases[i].program);
    NetworkItemsPointPrograms(&state, items.get(), table, kCases, true);
    for (int i = 0; i < kCases; ++i) EXPECT_STREQ(table[i].Program, cases[i].expected) << cases[i].program;
}

}  // namespace
