// The tables of the programs run before and after the copy, read from a real
// Setup.ini.
#include "checks/program_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

// Writes a small Setup.ini into a temporary folder, lets ProgramTableRead fill a table from it and
// checks the entries. Each test calls Write first, since the reads find the file by its path. The
// table is shared by successive reads, so it is judged right after each one.
class ProgramTables : public ::testing::Test {
protected:
    void Write(const std::string& exec) {
        ASSERT_TRUE(vt::WriteFileBytes(config, "[Vantor-Init]\r\nInstPgmName=T\r\n[Vantor-Exec]\r\n" + exec));
    }
    vt::TempFolder folder;
    // Built from folder, so it must stay declared after it.
    std::wstring config = folder / L"Setup.ini";
    ExecEntry table[kExecTableEntries];
};

TEST_F(ProgramTables, EntriesCloseUpAndCarryTheirKeys) {
    // Index 01 has parameters but no program and gives no entry, so 00 and 02 make the count 2.
    // File numbers start at 1: F1 lands in Files[0], F3 in Files[2].
    Write("ExecCall-Mae00-N=a.exe\r\nExecCall-Mae00-R=12\r\nExecCall-Mae00-E=1\r\nExecCall-Mae00-S=0\r\n"
          "ExecCall-Mae00-P=/x $FILE1$\r\nExecCall-Mae00-F1=one.dat\r\nExecCall-Mae00-FD1=1\r\n"
          "ExecCall-Mae01-P=no program\r\n"
          "ExecCall-Mae02-N=sub\\b.exe\r\nExecCall-Mae02-D=1\r\nExecCall-Mae02-F3=three.dat\r\n"
          "ExecCall-Mae10-N=never.exe\r\nExecCall-Ato09-N=after.exe\r\n");
    ASSERT_EQ(ProgramTableRead(config.c_str(), L"Mae", table), 2);
    EXPECT_STREQ(table[0].Program, "a.exe");
    EXPECT_EQ(table[0].OptionR, '1') << "only the first character counts";
    EXPECT_EQ(table[0].OptionE, '1');
    EXPECT_EQ(table[0].OptionS, '0');
    EXPECT_EQ(table[0].OptionD, 0);
    EXPECT_STREQ(table[0].Parameters, "/x $FILE1$");
    EXPECT_STREQ(table[0].Files[0], "one.dat");
    EXPECT_EQ(table[0].OptionFD[0], '1');
    EXPECT_STREQ(table[1].Program, "sub\\b.exe") << "index 02 closes up to the second place";
    EXPECT_EQ(table[1].OptionD, '1');
    EXPECT_STREQ(table[1].Files[2], "three.dat");
    EXPECT_EQ(table[2].Program[0], '\0') << "index 10 is never read";
    // The other prefix selects its own entries, and index 09 closes up to place 0.
    ASSERT_EQ(ProgramTableRead(config.c_str(), L"Ato", table), 1);
    EXPECT_STREQ(table[0].Program, "after.exe");
}

TEST_F(ProgramTables, LongProgramIsCutTo255Bytes) {
    Write("ExecCall-Mae00-N=" + std::string(300, 'p') + "\r\n");
    ASSERT_EQ(ProgramTableRead(config.c_str(), L"Mae", table), 1);
    EXPECT_EQ(std::string(table[0].Program), std::string(255, 'p'));
}

}  // namespace
