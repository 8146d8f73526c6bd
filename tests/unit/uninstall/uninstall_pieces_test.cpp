/*
 * Checks the small decisions the uninstaller makes before it removes something: the run mode from
 * the thread argument, the depth of a folder path, the fields of an extra-delete entry, the list
 * of objects to delete, and whether a registry key may go. The functions take plain strings and
 * are called directly, so no file or registry key is touched. Most tests are tables of input and
 * expected result, with the input printed on failure to identify the row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uninstall/extra_delete_entry.h"
#include "uninstall/uninstall_transaction.h"

namespace {

// The mode word is matched as a case-sensitive prefix: text after "INSTALL-CALL" is ignored, while
// the shorter "INSTALL" and the lower-case spelling fall back to Normal, as null and empty do.
TEST(UninstallPieces, ModeFromArgument) {
    EXPECT_EQ(UninstallModeOfArgument(nullptr), UninstallCallMode::Normal);
    EXPECT_EQ(UninstallModeOfArgument(L""), UninstallCallMode::Normal);
    EXPECT_EQ(UninstallModeOfArgument(L"INSTALL-CALL"), UninstallCallMode::InstallCall);
    EXPECT_EQ(UninstallModeOfArgument(L"INSTALL-CALL and more"), UninstallCallMode::InstallCall);
    EXPECT_EQ(UninstallModeOfArgument(L"COOPERATION-CALL"), UninstallCallMode::CooperationCall);
    EXPECT_EQ(UninstallModeOfArgument(L"install-call"), UninstallCallMode::Normal);
    EXPECT_EQ(UninstallModeOfArgument(L"INSTALL"), UninstallCallMode::Normal);
}

TEST(UninstallPieces, PathDepthCountsSeparatorsNotTrailBytes) {
    struct Case {
        const char* path;
        UINT codePage;
        int depth;
    };
    // 0x95 0x5C is one double-byte character of code page 932 whose second
    // byte is the backslash's; in code page 1252 it is two characters.
    const Case cases[] = {
        {"C:\\", 1252, 0},
        {"C:\\A", 1252, 1},
        {"C:\\A\\", 1252, 1},
        {"C:\\A\\B\\C\\", 1252, 3},
        {"C:\\\x95\x5C\\B", 932, 2},
        {"C:\\\x95\x5C\\B", 1252, 3},
        {"C:\\\x95\x5C", 932, 1},
        {"", 1252, 0},
    };
    // A separator at the very end adds no depth: "C:\A" and "C:\A\" both give 1, and "C:\" gives
    // 0.
    for (const Case& c : cases) EXPECT_EQ(AnsiPathDepth(c.path, c.codePage), c.depth) << c.path << " cp " << c.codePage;
}

TEST(UninstallPieces, ExtraDeleteEntriesByPosition) {
    struct Case {
        const wchar_t* entry;
        bool parses;
        bool isFile;
        bool isFolder;
        wchar_t base;
        const wchar_t* relative;
        const wchar_t* objects;   // null: no "#"
    };
    // Fields sit at fixed positions. In "0-02-Data#*.log,*.bak" the first character is the file
    // flag ('2' sets it), the third the base code, the fourth the folder flag ('2' again), and the
    // path runs from the sixth to the "#". An entry may end after its base code, as "0-4" does,
    // but "0-" has none and fails.
    const Case cases[] = {
        {L"2-0--Data\\old.cfg", true, true, false, L'0', L"Data\\old.cfg", nullptr},
        {L"0-02-Data#*.log,*.bak", true, false, true, L'0', L"Data", L"*.log,*.bak"},
        {L"0-1--C:\\Temp\\Vt#$*.*$", true, false, false, L'1', L"C:\\Temp\\Vt", L"$*.*$"},
        {L"2-52-", true, true, true, L'5', L"", nullptr},
        {L"0-4", true, false, false, L'4', L"", nullptr},
        {L"0-", false, false, false, 0, L"", nullptr},
    };
    for (const Case& c : cases) {
        ExtraDeleteEntry parsed;
        ASSERT_EQ(ExtraDeleteParse(c.entry, &parsed), c.parses) << c.entry;
        // A refused entry has no fields worth comparing.
        if (!c.parses) continue;
        EXPECT_EQ(parsed.PathIsFile, c.isFile) << c.entry;
        EXPECT_EQ(parsed.PathIsFolder, c.isFolder) << c.entry;
        EXPECT_EQ(parsed.BaseCode, c.base) << c.entry;
        // Relative is read by its length, since the path may be followed by "#" and the objects:
        // "Data#*.log,*.bak" must give four characters.
        EXPECT_EQ(std::wstring(parsed.Relative, static_cast<size_t>(parsed.RelativeChars)), c.relative) << c.entry;
        if (c.objects == nullptr) {
            EXPECT_EQ(parsed.Objects, nullptr) << c.entry;
        } else {
            ASSERT_NE(parsed.Objects, nullptr) << c.entry;
            EXPECT_STREQ(parsed.Objects, c.objects) << c.entry;
        }
    }
}

TEST(UninstallPieces, ObjectListsAndTheirExtensions) {
    struct Case {
        const wchar_t* objects;
        ExtraObjects kind;
        std::vector<std::wstring> extensions;
    };
    // "$*.*$" counts as a prefix, so text behind it changes nothing. In "x.,*.bak" the first item
    // has an empty extension and is dropped, leaving "bak".
    const Case cases[] = {
        {L"$*.*$", ExtraObjects::Everything, {}},
        {L"$*.*$ anything", ExtraObjects::Everything, {}},
        {L"*.*", ExtraObjects::AllFiles, {}},
        {L"*.log,*.tmp", ExtraObjects::Extensions, {L"log", L"tmp"}},
        {L"*.log", ExtraObjects::Extensions, {L"log"}},
        {L"x.,*.bak", ExtraObjects::Extensions, {L"bak"}},
        {L"", ExtraObjects::None, {}},
    };
    for (const Case& c : cases) {
        wchar_t storage[64];
        const wchar_t* extensions[8];
        ASSERT_EQ(ExtraDeleteObjects(c.objects, storage, 64, extensions, 8), c.kind) << c.objects;
        if (c.kind != ExtraObjects::Extensions) continue;
        std::vector<std::wstring> got;
        // The array of extensions ends with a null pointer, which is what stops this loop.
        for (int i = 0; extensions[i] != nullptr; ++i) got.push_back(extensions[i]);
        EXPECT_EQ(got, c.extensions) << c.objects;
    }
    // A list larger than the room given is refused rather than cut.
    wchar_t small[4];
    const wchar_t* few[8];
    EXPECT_EQ(ExtraDeleteObjects(L"*.long,*.tmp", small, 4, few, 8), ExtraObjects::None);
}

TEST(UninstallPieces, SharedRegistryKeysAreNeverDeleted) {
    // Case and backslashes at either end make no difference. The empty path and "\" stand for the
    // root itself and count as shared too.
    for (const wchar_t* key : {L"Software", L"SOFTWARE\\", L"\\Software\\Microsoft", L"software\\classes",
                               L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", L"System", L"", L"\\"}) {
        EXPECT_TRUE(RegistryKeyIsShared(key)) << key;
    }
    // Being below a shared key does not protect a key: Software\Microsoft is shared,
    // Software\Microsoft\Vantor is not.
    for (const wchar_t* key : {L"Software\\Vantor Sample", L"Software\\Microsoft\\Vantor", L"Software\\Classes\\.vtx",
                               L"MyCompany"}) {
        EXPECT_FALSE(RegistryKeyIsShared(key)) << key;
    }
}

}  // namespace
