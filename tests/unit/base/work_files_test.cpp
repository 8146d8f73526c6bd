// The run's work prefix among the names earlier runs left in the temporary
// folder: a fresh prefix is never one under which a dead run's work files or
// folders remain (it would take them for its own), nor one a live run holds;
// and the clean-up at start removes the dead run's names only.
#include "base/work_files.h"

#include <gtest/gtest.h>

#include <string>

#include "base/installer_state.h"
#include "test_support.h"

namespace {

// The prefix path the system gives number `number` in `folder`, found by
// taking it once and letting it go.
std::wstring PrefixOfNumber(const std::wstring& folder, UINT number) {
    wchar_t prefix[kPathChars];
    HANDLE held = INVALID_HANDLE_VALUE;
    DWORD systemError = 0;
    if (WorkPrefixCreateFrom(folder.c_str(), number, prefix, &held, &systemError) != 0) return L"";
    WorkPrefixRelease(prefix, &held);
    return prefix;
}

TEST(WorkPrefix, AFreshPrefixPassesOverTheNamesOfDeadAndLiveRuns) {
    vt::TempFolder temp;
    const std::wstring folder = temp.path() + L"\\";
    constexpr UINT kFirst = 0x4A10;
    const std::wstring deadWithFolder = PrefixOfNumber(folder, kFirst);
    const std::wstring deadWithFile = PrefixOfNumber(folder, kFirst + 1);
    const std::wstring fresh = PrefixOfNumber(folder, kFirst + 3);
    ASSERT_FALSE(deadWithFolder.empty());
    ASSERT_FALSE(deadWithFile.empty());
    ASSERT_FALSE(fresh.empty());
    ASSERT_NE(deadWithFolder, deadWithFile);

    // Two dead runs whose prefix files are gone: an expansion folder with a
    // file in it, and a configuration work file.
    ASSERT_TRUE(CreateDirectoryW((deadWithFolder + L".Expand").c_str(), nullptr));
    ASSERT_TRUE(vt::WriteFileBytes(deadWithFolder + L".Expand\\planted.exe", "planted\r\n"));
    ASSERT_TRUE(vt::WriteFileBytes(deadWithFile + L".Setup.ini", "[Vantor-Init]\r\n"));
    // A live run holds the next number.
    wchar_t live[kPathChars];
    HANDLE liveHeld = INVALID_HANDLE_VALUE;
    DWORD systemError = 0;
    ASSERT_EQ(WorkPrefixCreateFrom(folder.c_str(), kFirst + 2, live, &liveHeld, &systemError), 0);
    ASSERT_TRUE(vt::WriteFileBytes(std::wstring(live) + L".Setup.ini", "[Vantor-Init]\r\n"));

    wchar_t prefix[kPathChars];
    HANDLE held = INVALID_HANDLE_VALUE;
    ASSERT_EQ(WorkPrefixCreateFrom(folder.c_str(), kFirst, prefix, &held, &systemError), 0);
    EXPECT_EQ(std::wstring(prefix), fresh) << "the first number without names of another run";
    EXPECT_TRUE(vt::PathExists(deadWithFolder + L".Expand\\planted.exe")) << "passing over deletes nothing";
    EXPECT_FALSE(vt::PathExists(deadWithFolder)) << "no prefix file is left where the run passed over";
    EXPECT_FALSE(vt::PathExists(deadWithFile));

    // The clean-up then removes the dead runs' names, and only those.
    EXPECT_EQ(WorkRemoveLeftovers(folder.c_str()), 2);
    EXPECT_FALSE(vt::PathExists(deadWithFolder + L".Expand"));
    EXPECT_FALSE(vt::PathExists(deadWithFile + L".Setup.ini"));
    EXPECT_TRUE(vt::PathExists(std::wstring(live) + L".Setup.ini"));
    EXPECT_TRUE(vt::PathExists(live));
    EXPECT_TRUE(vt::PathExists(prefix));

    // With them gone the number is fit again.
    wchar_t again[kPathChars];
    HANDLE againHeld = INVALID_HANDLE_VALUE;
    ASSERT_EQ(WorkPrefixCreateFrom(folder.c_str(), kFirst, again, &againHeld, &systemError), 0);
    EXPECT_EQ(std::wstring(again), deadWithFolder);

    WorkPrefixRelease(again, &againHeld);
    WorkPrefixRelease(prefix, &held);
    DeleteFileW((std::wstring(live) + L".Setup.ini").c_str());
    WorkPrefixRelease(live, &liveHeld);
}

}  // namespace
