// The product data folder after a patch: a record that is not whole, or an
// uninstaller that cannot be stamped, leaves all three files as they were
// and no work file beside them.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "engine/patch_record.h"
#include "format/file_list_record.h"
#include "test_support.h"

namespace {

// Builds one whole folder record as raw bytes. Clearing the struct first gives unused bytes a
// fixed value, and the string is made with an explicit size because the record contains zero bytes
// that would otherwise end it early.
std::string Header(const std::string& folder) {
    FileListRecord record;
    std::memset(&record, 0, sizeof(record));
    record.Type = kRecordTypeFolder;
    record.Keyed = kRecordUnkeyed;
    record.State = kRecordStateListed;
    record.Component = kRecordComponentNo;
    std::strncpy(record.FullPath, "C:\\expanded\\", kRecordPathMaxChars);  // the expanded package's folder
    std::strncpy(record.Destination, folder.c_str(), kRecordPathMaxChars);
    record.LineEnd[0] = kRecordLineEnd0;
    record.LineEnd[1] = kRecordLineEnd1;
    return std::string(reinterpret_cast<const char*>(&record), sizeof(record));
}

}  // namespace

// Each case spoils exactly one input, so the result code tells which check refused it. All three
// files are written anew for every case and compared byte for byte afterwards.
TEST(PatchRecord, AFailureLeavesTheProductDataFolderAsItWas) {
    vt::TempFolder data;
    const std::string whole = Header("C:\\Program Files\\Hello\\");
    const std::string config = "[Vantor-Init]\r\nInstVerMajor=1\r\nInstVerMinor=0\r\n";
    const struct {
        const char* name;
        std::string record;
        std::string uninstaller;
        int32_t result;
    } cases[] = {
        {"record cut short", whole.substr(0, whole.size() - 2), "MZ", kPatchRecordUnreadable},
        {"record of no known type", std::string(kFileListRecordSize, '9'), "MZ", kPatchRecordUnreadable},
        {"uninstaller without its slot", whole, "MZ not a program", kPatchRecordNoUninstaller},
    };
    FileListRecord added;
    // The record to be added is valid, so no failure below can come from it.
    ASSERT_TRUE(PatchRecordFill(&added, kRecordTypeFile, L"C:\\Program Files\\Hello\\new.txt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vt::WriteFileBytes(data / L"instcopy.list", c.record));
        ASSERT_TRUE(vt::WriteFileBytes(data / L"setup.ini", config));
        ASSERT_TRUE(vt::WriteFileBytes(data / L"vtuninst.exe", c.uninstaller));
        PatchRecordChange change = {};
        change.ProductDataFolder = data.path().c_str();
        change.VersionMajor = L"1";
        change.VersionMinor = L"1";
        change.VersionBuild = L"";
        change.Added = &added;
        change.AddedCount = 1;
        DWORD systemError = 0;
        EXPECT_EQ(PatchRecordCommit(&change, &systemError), c.result);
        // setup.ini holds version 1.0 and the change asks for 1.1, so a commit that got as far as
        // the version would show up in these comparisons.
        EXPECT_EQ(vt::ReadFileBytes(data / L"instcopy.list"), c.record);
        EXPECT_EQ(vt::ReadFileBytes(data / L"setup.ini"), config);
        EXPECT_EQ(vt::ReadFileBytes(data / L"vtuninst.exe"), c.uninstaller);
        for (const wchar_t* name : {L"instcopy.list", L"setup.ini", L"vtuninst.exe"}) {
            // Both work names are the file's own name with a suffix, such as setup.ini.patch-new.
            // Neither may remain after a failure.
            EXPECT_FALSE(vt::PathExists(data / (std::wstring(name) + L".patch-new")));
            EXPECT_FALSE(vt::PathExists(data / (std::wstring(name) + L".patch-old")));
        }
    }
}

// A path the code page cannot spell is no record: it would name another file.
TEST(PatchRecord, APathMustFitTheRecordAsAnsiText) {
    FileListRecord record;
    EXPECT_TRUE(PatchRecordFill(&record, kRecordTypeFolder, L"C:\\Program Files\\Hello\\docs\\history"));
    EXPECT_EQ(record.Type, kRecordTypeFolder);
    EXPECT_STREQ(record.Destination, "C:\\Program Files\\Hello\\docs\\history");
    EXPECT_EQ(record.LineEnd[1], kRecordLineEnd1);
    // "C:\" and 300 letters make 303 characters, more than the record's path field takes.
    EXPECT_FALSE(PatchRecordFill(&record, kRecordTypeFile, (L"C:\\" + std::wstring(300, L'a')).c_str()));
    EXPECT_FALSE(PatchRecordFill(&record, kRecordTypeFile, L"C:\\\x4E2D\x6587.txt"));
}
