/*
 * Tests how a file about to be replaced is kept, both as numbered generations in a backup folder
 * and as rollback copies that can be put back. BackupReplacedFile copies the installed file to
 * generation 01 after moving the older ones up, and adds a record for each generation to the
 * caller's buffer and count. That buffer also defines the transaction: a second call for the same
 * file with the same records counts as a retry. The later tests cover the extension filter, the
 * settings read from Setup.ini, and RollbackRestore, which works from a file list made before the
 * files were changed.
 */
#include "engine/backup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/file_list_record.h"
#include "engine/folder_listing.h"
#include "test_support.h"

namespace {

BackupSettings SettingsFor(const std::wstring& folder, int32_t generations, const wchar_t* extensions) {
    BackupSettings settings;
    // Clears the whole structure, so a field not set below is zero and not a leftover of the
    // stack.
    std::memset(&settings, 0, sizeof(settings));
    settings.On = true;
    settings.Generations = generations;
    // lstrcpynW always ends the text with a zero and cuts it to kPathChars - 1 characters.
    lstrcpynW(settings.Folder, folder.c_str(), kPathChars);
    lstrcpynW(settings.Extensions, extensions, kPathChars);
    return settings;
}

// Returns the destinations in record order and checks on the way that the other fields have their
// fixed values. Type, State and Component hold digit characters, while Keyed and the empty texts
// hold a real zero byte.
std::vector<std::string> Destinations(const std::vector<FileListRecord>& records, uint32_t count) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i) {
        const FileListRecord& record = records[i];
        EXPECT_EQ(record.Type, '2');
        EXPECT_EQ(record.Keyed, '\0');
        EXPECT_EQ(record.State, '0');
        EXPECT_EQ(record.Component, '0');
        EXPECT_EQ(record.Key, 0u);
        EXPECT_EQ(record.FullPath[0], '\0');
        EXPECT_EQ(record.LineEnd[0], '\0');
        out.push_back(record.Destination);
    }
    return out;
}

}  // namespace

// --- generations -----------------------------------------------------------------

TEST(BackupReplacedFile, ThreeGenerationsRotateOverFourInstalls) {
    DWORD error = 0;
    vt::TempFolder temp;
    const std::wstring installed = temp / L"data.txt";
    const std::wstring backup = temp / L"Backup";
    const BackupSettings settings = SettingsFor(backup, 3, L"");
    const std::string ansi = vt::ToAnsi(backup) + "\\data.txt.";
    // The records run from the oldest generation to the newest. The first install has only 01;
    // each later one adds a generation until the limit of 3 is reached, so the fourth lists the
    // same three files as the third.
    const std::vector<std::vector<std::string>> recordsPerInstall = {
        {ansi + "01"},
        {ansi + "02", ansi + "01"},
        {ansi + "03", ansi + "02", ansi + "01"},
        {ansi + "03", ansi + "02", ansi + "01"},
    };
    for (int install = 1; install <= 4; ++install) {
        SCOPED_TRACE(install);
        ASSERT_TRUE(vt::WriteFileBytes(installed, "content " + std::to_string(install)));
        // Every transaction has a buffer of its own.
        std::vector<FileListRecord> records(kBackupRecordCapacity);
        // A count of 0 and fresh records start a new transaction. Keeping those of the install
        // before would make this call a retry, and nothing would rotate.
        uint32_t count = 0;
        BackupReplacedFile(installed.c_str(), nullptr, &settings, records.data(), &count, &error);
        EXPECT_EQ(Destinations(records, count), recordsPerInstall[install - 1]);
    }
    // Generation 01 holds the file as it was at the latest call. With four installs and three
    // generations, "content 1" has dropped out and no 04 appears.
    EXPECT_EQ(vt::ReadFileBytes(backup + L"\\data.txt.01"), "content 4");
    EXPECT_EQ(vt::ReadFileBytes(backup + L"\\data.txt.02"), "content 3");
    EXPECT_EQ(vt::ReadFileBytes(backup + L"\\data.txt.03"), "content 2");
    EXPECT_FALSE(vt::PathExists(backup + L"\\data.txt.04"));
}

TEST(BackupReplacedFile, OneGenerationReplacesTheEarlierBackupEvenWhenReadOnly) {
    DWORD error = 0;
    vt::TempFolder temp;
    const std::wstring installed = temp / L"tool.exe";
    const std::wstring backup = temp / L"Backup";
    const BackupSettings settings = SettingsFor(backup, 1, L"");
    for (int install = 1; install <= 2; ++install) {
        // The second pass finds the file read-only and could not write to it otherwise. On the
        // first pass there is no file yet, and the failure of this call does not matter.
        SetFileAttributesW(installed.c_str(), FILE_ATTRIBUTE_NORMAL);
        ASSERT_TRUE(vt::WriteFileBytes(installed, "version " + std::to_string(install)));
        SetFileAttributesW(installed.c_str(), FILE_ATTRIBUTE_READONLY);
        std::vector<FileListRecord> records(kBackupRecordCapacity);
        uint32_t count = 0;
        BackupReplacedFile(installed.c_str(), nullptr, &settings, records.data(), &count, &error);
        EXPECT_EQ(count, 1u);
    }
    EXPECT_EQ(vt::ReadFileBytes(backup + L"\\tool.exe.01"), "version 2");
    EXPECT_FALSE(vt::PathExists(backup + L"\\tool.exe.02"));
    // A read-only file cannot be deleted, so the attribute is taken off before the temp folder is
    // cleaned up.
    SetFileAttributesW(installed.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(BackupReplacedFile, FilesBelowTheRootGoIntoTheSameFoldersOfTheBackup) {
    DWORD error = 0;
    vt::TempFolder temp;
    ASSERT_TRUE(CreateDirectoryW((temp / L"bin").c_str(), nullptr));
    const std::wstring installed = temp / L"bin\\lib.dll";
    ASSERT_TRUE(vt::WriteFileBytes(installed, "lib"));
    const BackupSettings settings = SettingsFor(temp / L"Backup", 2, L"");
    std::vector<FileListRecord> records(kBackupRecordCapacity);
    uint32_t count = 0;
    // The folder below the backup comes from this argument and not from where the file lies: the
    // file is in bin, but the copy goes to bin\x64.
    BackupReplacedFile(installed.c_str(), L"bin\\x64", &settings, records.data(), &count, &error);
    EXPECT_EQ(vt::ReadFileBytes(temp / L"Backup\\bin\\x64\\lib.dll.01"), "lib");
    EXPECT_EQ(Destinations(records, count), std::vector<std::string>{vt::ToAnsi(temp / L"Backup\\bin\\x64\\lib.dll.01")});
}

// A retried copy hands the same file over again in one transaction: the
// earlier generations must survive it.
TEST(BackupReplacedFile, ARetryInTheSameTransactionDoesNotRotateAgain) {
    DWORD error = 0;
    vt::TempFolder temp;
    const std::wstring installed = temp / L"data.txt";
    const std::wstring backup = temp / L"Backup";
    const BackupSettings settings = SettingsFor(backup, 2, L"");
    ASSERT_TRUE(CreateDirectoryW(backup.c_str(), nullptr));
    // Stands for the backup of an earlier install, so the first call has something to move up to
    // 02.
    ASSERT_TRUE(vt::WriteFileBytes(backup + L"\\data.txt.01", "from the install before"));
    ASSERT_TRUE(vt::WriteFileBytes(installed, "original"));
    std::vector<FileListRecord> records(kBackupRecordCapacity);
    uint32_t count = 0;
    BackupReplacedFile(installed.c_str(), nullptr, &settings, records.data(), &count, &error);
    // Stands for a copy that broke off. If the second call backed up again, this text would take
    // the place of the original in 01, and the original would push the earlier install's backup
    // out of 02.
    ASSERT_TRUE(vt::WriteFileBytes(installed, "half written"));
    BackupReplacedFile(installed.c_str(), nullptr, &settings, records.data(), &count, &error);
    // One record each for 02 and 01; the retry adds none.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(vt::ReadFileBytes(backup + L"\\data.txt.01"), "original");
    EXPECT_EQ(vt::ReadFileBytes(backup + L"\\data.txt.02"), "from the install before");
}

// When the generations cannot move up, generation 1 is the only copy of its
// content and is not overwritten.
TEST(BackupReplacedFile, AGenerationOneThatCannotMoveUpIsKept) {
    DWORD error = 0;
    vt::TempFolder temp;
    const std::wstring installed = temp / L"data.txt";
    const std::wstring backup = temp / L"Backup";
    const BackupSettings settings = SettingsFor(backup, 2, L"");
    ASSERT_TRUE(CreateDirectoryW(backup.c_str(), nullptr));
    // A folder in the place of generation 2 can be neither deleted as a file nor replaced.
    ASSERT_TRUE(CreateDirectoryW((backup + L"\\data.txt.02").c_str(), nullptr));
    // With a file inside, the folder cannot be removed as an empty one either.
    ASSERT_TRUE(vt::WriteFileBytes(backup + L"\\data.txt.02\\keep", "x"));
    ASSERT_TRUE(vt::WriteFileBytes(backup + L"\\data.txt.01", "only copy"));
    ASSERT_TRUE(vt::WriteFileBytes(installed, "current"));
    std::vector<FileListRecord> records(kBackupRecordCapacity);
    uint32_t count = 0;
    BackupReplacedFile(installed.c_str(), nullptr, &settings, records.data(), &count, &error);
    // Losing the backup of the current file is accepted here; overwriting the only copy of the
    // older content is not.
    EXPECT_EQ(vt::ReadFileBytes(backup + L"\\data.txt.01"), "only copy");
}

TEST(BackupReplacedFile, NothingHappensWhenOffOrWhenTheBufferIsFull) {
    DWORD error = 0;
    vt::TempFolder temp;
    const std::wstring installed = temp / L"data.txt";
    ASSERT_TRUE(vt::WriteFileBytes(installed, "content"));
    std::vector<FileListRecord> records(kBackupRecordCapacity);

    BackupSettings off = SettingsFor(temp / L"Backup", 1, L"");
    off.On = false;
    uint32_t count = 0;
    EXPECT_EQ(BackupReplacedFile(installed.c_str(), nullptr, &off, records.data(), &count, &error), kBackupNotMade);
    EXPECT_EQ(count, 0u);
    // Null settings count as switched off, and in the call after the next line a missing record
    // buffer has the same effect.
    EXPECT_EQ(BackupReplacedFile(installed.c_str(), nullptr, nullptr, records.data(), &count, &error), kBackupNotMade);
    const BackupSettings on = SettingsFor(temp / L"Backup", 1, L"");
    EXPECT_EQ(BackupReplacedFile(installed.c_str(), nullptr, &on, nullptr, &count, &error), kBackupNotMade);
    EXPECT_EQ(count, 0u);
    // The backup folder itself must not appear either.
    EXPECT_FALSE(vt::PathExists(temp / L"Backup"));

    // No free record is left. A copy made now would be one that no record names, so none is made
    // and the count does not pass the capacity.
    count = kBackupRecordCapacity;
    BackupReplacedFile(installed.c_str(), nullptr, &on, records.data(), &count, &error);
    EXPECT_EQ(count, kBackupRecordCapacity);
    EXPECT_FALSE(vt::PathExists(temp / L"Backup\\data.txt.01"));
    // With one generation a backup needs a single record, so the last free place is enough.
    count = kBackupRecordCapacity - 1;
    EXPECT_EQ(BackupReplacedFile(installed.c_str(), nullptr, &on, records.data(), &count, &error), kBackupMade);
    EXPECT_EQ(count, kBackupRecordCapacity);
    EXPECT_TRUE(vt::PathExists(temp / L"Backup\\data.txt.01"));
}

// A copy that fails (here the installed file is held open with no sharing)
// is reported and leaves neither a record nor a part of the copy behind: the
// uninstall must not be told of a backup that is not there.
TEST(BackupReplacedFile, AFailedCopyIsReportedAndNotRecorded) {
    DWORD error = 0;
    vt::TempFolder temp;
    const std::wstring installed = temp / L"data.txt";
    ASSERT_TRUE(vt::WriteFileBytes(installed, "content"));
    const BackupSettings settings = SettingsFor(temp / L"Backup", 1, L"");
    std::vector<FileListRecord> records(kBackupRecordCapacity);
    uint32_t count = 0;
    // Share mode 0 makes any further attempt to open the file fail until this handle is closed.
    HANDLE held = CreateFileW(installed.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const int32_t result = BackupReplacedFile(installed.c_str(), nullptr, &settings, records.data(), &count, &error);
    // Closed straight after the call, because the last part of the test needs the file free again.
    CloseHandle(held);

    // A failed copy gives a negative result, and the system's reason arrives in error.
    EXPECT_LT(result, 0);
    EXPECT_NE(error, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(vt::PathExists(temp / L"Backup\\data.txt.01"));

    // Once the file is free the same call backs it up.
    EXPECT_EQ(BackupReplacedFile(installed.c_str(), nullptr, &settings, records.data(), &count, &error), kBackupMade);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(vt::ReadFileBytes(temp / L"Backup\\data.txt.01"), "content");
}

// --- extension filter ------------------------------------------------------------

TEST(BackupExtensionPasses, ListOfEntriesMatchedByPrefixWithoutCase) {
    struct Case {
        const wchar_t* extensions;
        const wchar_t* name;
        bool passes;
    };
    // The match runs one way: the file's extension must be the beginning of an entry. So "dll"
    // passes for the entry "dllx", but not for "d". The extension is what follows the last dot, as
    // in archive.tar.DLL. A name without one, or with nothing after the dot, does not pass a
    // filled list, and an empty entry between commas does not end the list.
    const Case cases[] = {
        {L"", L"b.txt", true},
        {L" dll", L"b.txt", true},          // first character at or below the blank: every file
        {L"dll,exe", L"a.DLL", true},
        {L"dll,exe", L"setup.exe", true},
        {L"dll,exe", L"b.txt", false},
        {L"dllx", L"c.dll", true},          // the entry begins with the extension
        {L"d", L"c.dll", false},
        {L"DLL", L"c.dll", true},
        {L"dll", L"noextension", false},
        {L"dll", L"trailing.", false},
        {L"txt,,dll", L"a.dll", true},
        {L"dll", L"archive.tar.DLL", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vt::ToAnsi(std::wstring(c.extensions) + L" / " + c.name));
        EXPECT_EQ(BackupExtensionPasses(c.extensions, c.name), c.passes);
    }
}

TEST(BackupReplacedFile, TheExtensionFilterDecidesWhichFilesAreBackedUp) {
    DWORD error = 0;
    vt::TempFolder temp;
    const BackupSettings settings = SettingsFor(temp / L"Backup", 1, L"dll,exe");
    struct Case {
        const wchar_t* name;
        bool backedUp;
    };
    // The filter must work through the whole backup call too: a refused file leaves neither a
    // record nor a copy.
    const Case cases[] = {{L"a.DLL", true}, {L"b.txt", false}, {L"README", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(vt::ToAnsi(c.name));
        ASSERT_TRUE(vt::WriteFileBytes(temp / c.name, "x"));
        std::vector<FileListRecord> records(kBackupRecordCapacity);
        uint32_t count = 0;
        BackupReplacedFile((temp / c.name).c_str(), nullptr, &settings, records.data(), &count, &error);
        EXPECT_EQ(count, c.backedUp ? 1u : 0u);
        EXPECT_EQ(vt::PathExists(temp / (std::wstring(L"Backup\\") + c.name + L".01")), c.backedUp);
    }
}

// --- the backup switch -----------------------------------------------------------

TEST(BackupSettingsRead, GenerationsAndFolderFromTheConfiguration) {
    struct Case {
        const char* keys;
        bool on;
        int32_t generations;
        const wchar_t* folder;   // below the install folder; null: none
    };
    // Without InstOptBackup the count stays 1 and no folder is set, even if a list length is
    // given. Only the first digit is read, so 25 means 2. The digits 0 and 7 fall back to 1, while
    // 3 and 5 are taken as they are. Without a name of its own the folder is Backup.
    const Case cases[] = {
        {"", false, 1, nullptr},
        {"InstOptBackList=3\r\n", false, 1, nullptr},
        {"InstOptBackup=1\r\n", true, 1, L"Backup"},
        {"InstOptBackup=1\r\nInstOptBackList=3\r\nInstOptPathBackup=Old\r\n", true, 3, L"Old"},
        {"InstOptBackup=1\r\nInstOptBackList=5\r\n", true, 5, L"Backup"},
        {"InstOptBackup=1\r\nInstOptBackList=7\r\n", true, 1, L"Backup"},
        {"InstOptBackup=1\r\nInstOptBackList=0\r\n", true, 1, L"Backup"},
        {"InstOptBackup=1\r\nInstOptBackList=25\r\n", true, 2, L"Backup"},   // one digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        vt::TempFolder temp;
        const std::wstring config = temp / L"Setup.ini";
        // The extension key is present in each case and is expected back even when the backup is
        // off.
        ASSERT_TRUE(vt::WriteFileBytes(config, std::string("[Vantor-Init]\r\nInstOptBackupExtd=dll\r\n") + c.keys));
        // This folder is not created here. As the backup folder below it must exist afterwards,
        // reading the settings has to create the missing parent as well.
        const std::wstring install = temp / L"Product";
        BackupSettings settings;
        BackupSettingsRead(config.c_str(), install.c_str(), &settings);
        EXPECT_EQ(settings.On, c.on);
        EXPECT_EQ(settings.Generations, c.generations);
        EXPECT_STREQ(settings.Extensions, L"dll");
        if (c.folder == nullptr) {
            EXPECT_STREQ(settings.Folder, L"");
        } else {
            const std::wstring expected = install + L"\\" + c.folder;
            EXPECT_EQ(std::wstring(settings.Folder), expected);
            EXPECT_TRUE(vt::PathExists(expected));
        }
    }
}

// --- putting replaced files back -------------------------------------------------

TEST(RollbackRestore, ReplacedFilesComeBackByteForByte) {
    vt::TempFolder temp;
    const std::wstring install = temp / L"Install";
    ASSERT_TRUE(CreateDirectoryW(install.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((install + L"\\sub").c_str(), nullptr));
    std::string binary;
    // 131 is odd, so the low byte runs through all 256 values, zero included, before it repeats:
    // 0, 131, 6, 137 and so on. 70000 bytes also go beyond 64 KB, so a restore that stops early or
    // treats the data as text would show.
    for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 131) & 0xFF));
    ASSERT_TRUE(vt::WriteFileBytes(install + L"\\big.bin", binary));
    ASSERT_TRUE(vt::WriteFileBytes(install + L"\\sub\\small.txt", "small"));
    ASSERT_TRUE(vt::WriteFileBytes(install + L"\\untouched.txt", "untouched"));
    const std::wstring rollback = temp / L"GUID.back";
    DWORD error = 0;
    // Must run while the files still have their first content, since this call both writes the
    // list and fills the rollback folder with the copies used below.
    ASSERT_EQ(ListFolder((temp / L"x.list1").c_str(), (install + L"\\*").c_str(), rollback.c_str(), nullptr, true,
                         &error),
              0);
    FileListBlock list;
    // The list now owns its records, which stay usable until FileListRelease at the end of the
    // test.
    ASSERT_EQ(FileListLoad((temp / L"x.list1").c_str(), &list, &error), 0);

    // The copy replaced two files (and marked them) and left the third.
    ASSERT_TRUE(vt::WriteFileBytes(install + L"\\big.bin", "replaced"));
    // This file is gone altogether, so the restore has to create it anew and not just overwrite
    // it.
    ASSERT_TRUE(DeleteFileW((install + L"\\sub\\small.txt").c_str()));
    // Changed on disk but not marked in the list, so the restore must leave the new content alone.
    ASSERT_TRUE(vt::WriteFileBytes(install + L"\\untouched.txt", "changed by someone else"));
    for (uint32_t i = 1; i < list.Count; ++i) {
        std::string relative = RecordRelativePath(&list.Records[i]);
        // The mark is what the restore goes by; it does not compare contents to find out what was
        // replaced.
        if (relative == "big.bin" || relative == "sub\\small.txt") list.Records[i].State = kRecordStateUpdated;
    }
    // The return value counts the files that could not be put back, so 0 means that all marked
    // ones are restored.
    EXPECT_EQ(RollbackRestore(list.Records, list.Count, rollback.c_str()), 0u);
    EXPECT_EQ(vt::ReadFileBytes(install + L"\\big.bin"), binary);
    EXPECT_EQ(vt::ReadFileBytes(install + L"\\sub\\small.txt"), "small");
    EXPECT_EQ(vt::ReadFileBytes(install + L"\\untouched.txt"), "changed by someone else");

    // A missing rollback copy is counted, the others still come back.
    ASSERT_TRUE(DeleteFileW((rollback + L"\\big.bin").c_str()));
    // The marks are still set and the copy of this file is still in the rollback folder, so a
    // second restore works from the same list.
    ASSERT_TRUE(vt::WriteFileBytes(install + L"\\sub\\small.txt", "again"));
    // Only big.bin lacks its copy. The restore counts it and goes on, instead of stopping at the
    // first failure.
    EXPECT_EQ(RollbackRestore(list.Records, list.Count, rollback.c_str()), 1u);
    EXPECT_EQ(vt::ReadFileBytes(install + L"\\sub\\small.txt"), "small");
    FileListRelease(&list);
}
