// The update's rollback folder: a folder of its name that an interrupted
// earlier run left is no copy of this run's, and nothing in it may ever go
// back into the installation.
#include <gtest/gtest.h>

#include <windows.h>

#include "base/folder_ops.h"
#include "engine/update_transaction.h"
#include "test_support.h"

TEST(UpdateRollbackFolder, IsMadeFreshAlsoOverOneLeftByAnotherRun) {
    vt::TempFolder temp;
    DWORD systemError = 0;
    const std::wstring folder = temp / L"Vnt1.tmp.Expand.back";

    // None there: made with its parents.
    const std::wstring deep = temp / L"a\\b\\Vnt2.tmp.Expand.back";
    EXPECT_EQ(UpdateMakeRollbackFolder(deep.c_str(), &systemError), kFolderDone);
    EXPECT_TRUE(vt::PathExists(deep));

    // Left by another run, with a planted "earlier file": made anew, empty.
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\bin").c_str(), nullptr));
    ASSERT_TRUE(vt::WriteFileBytes(folder + L"\\bin\\hello.cmd", "planted"));
    EXPECT_EQ(UpdateMakeRollbackFolder(folder.c_str(), &systemError), kUpdateRollbackFolderRenewed);
    EXPECT_TRUE(vt::PathExists(folder));
    EXPECT_FALSE(vt::PathExists(folder + L"\\bin\\hello.cmd"));
    EXPECT_FALSE(vt::PathExists(folder + L"\\bin"));

    // A file of that name is no folder to work in.
    const std::wstring file = temp / L"Vnt3.tmp.Expand.back";
    ASSERT_TRUE(vt::WriteFileBytes(file, "x"));
    EXPECT_LT(UpdateMakeRollbackFolder(file.c_str(), &systemError), 0);
}
