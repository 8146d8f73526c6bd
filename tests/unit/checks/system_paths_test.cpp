// System paths by kind, against the real folders and drives of the prefix.
#include "checks/system_paths.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Windows treats paths that differ only in case as the same, so the tests fold both sides with
// this before comparing. It works on its own copy, and the caller's string stays as it was.
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

// Puts the current directory back after a test moved it.
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard() { GetCurrentDirectoryW(MAX_PATH, saved_); }
    ~CurrentDirectoryGuard() { SetCurrentDirectoryW(saved_); }

private:
    wchar_t saved_[MAX_PATH];
};

// Returns the text and hands the result code back through the pointer, so a test can check both.
// The buffer starts out unset and is read up to its zero, so use this only with kinds that write a
// terminated text even when they fail.
std::wstring PathOfKind(int32_t kind, int32_t* result) {
    wchar_t buffer[512];
    DWORD error = 0;
    *result = SystemPathByKind(kind, buffer, 512, &error);
    return buffer;
}

TEST(SystemPathByKind, SystemFolderIsTheShellsSystemFolder) {
    wchar_t shell[MAX_PATH];
    ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, shell));
    int32_t result = 1;
    std::wstring path = PathOfKind(kPathKindSystemFolder, &result);
    EXPECT_EQ(kPathOk, result);
    EXPECT_EQ(Lower(shell), Lower(path));
}

TEST(SystemPathByKind, CurrentFolderFollowsTheProcess) {
    CurrentDirectoryGuard guard;
    vt::TempFolder temp;
    ASSERT_TRUE(SetCurrentDirectoryW(temp.path().c_str()));
    int32_t result = 1;
    std::wstring path = PathOfKind(kPathKindCurrentFolder, &result);
    EXPECT_EQ(kPathOk, result);
    EXPECT_EQ(Lower(temp.path()), Lower(path));
}

TEST(SystemPathByKind, ProgramFolderHoldsTheRunningProgram) {
    int32_t result = 1;
    std::wstring path = PathOfKind(kPathKindProgramFolder, &result);
    EXPECT_EQ(kPathOk, result);
    EXPECT_EQ(Lower(vt::ProgramFolder()), Lower(path));
    // The folder comes without a closing backslash; the next check relies on this when it appends
    // one before the program name.
    EXPECT_NE(L'\\', path.back());
    EXPECT_TRUE(vt::PathExists(path + L"\\checks_tests.exe"));
}

TEST(SystemPathByKind, DriveRootsListEveryDriveOfTheSystem) {
    wchar_t strings[512];
    DWORD length = GetLogicalDriveStringsW(512, strings);
    ASSERT_GT(length, 0u);
    std::wstring expected;
    // The drive strings lie one after the other, each with its own zero, and an empty string ends
    // the list. Stepping by the length plus one lands on the next root: "C:\" has 3 characters, so
    // the next begins 4 further on.
    for (const wchar_t* root = strings; *root != L'\0'; root += wcslen(root) + 1) {
        expected += root;
        expected += L' ';
    }
    int32_t result = 1;
    std::wstring path = PathOfKind(kPathKindDriveRoots, &result);
    EXPECT_EQ(kPathOk, result);
    EXPECT_EQ(Lower(expected), Lower(path));
    EXPECT_NE(std::wstring::npos, Lower(path).find(L"c:\\ "));
}

TEST(SystemPathByKind, TextThatDoesNotFitIsRefusedWhole) {
    CurrentDirectoryGuard guard;
    vt::TempFolder temp;
    ASSERT_TRUE(SetCurrentDirectoryW(temp.path().c_str()));
    for (int32_t kind : {kPathKindSystemFolder, kPathKindCurrentFolder, kPathKindProgramFolder,
                         kPathKindDriveRoots}) {
        int32_t result = 1;
        std::wstring full = PathOfKind(kind, &result);
        ASSERT_EQ(kPathOk, result) << kind;
        // The smallest capacity that can hold the text: its characters and the closing zero.
        DWORD exact = static_cast<DWORD>(full.size() + 1);

        // The eight extra characters lie beyond the capacity passed below, and the # filling makes
        // a stray write visible.
        std::vector<wchar_t> buffer(exact + 8, L'#');
        DWORD error = 0;
        EXPECT_EQ(kPathOk, SystemPathByKind(kind, buffer.data(), exact, &error)) << kind;
        EXPECT_EQ(full, std::wstring(buffer.data())) << kind;

        // The successful call left its zero at index exact - 1, so the filling has to be renewed
        // before that place can be checked again.
        std::fill(buffer.begin(), buffer.end(), L'#');
        // One less has room for all characters but not for the zero. The text must then be
        // refused, not cut, and the buffer left as an empty string.
        EXPECT_EQ(kPathTooLong, SystemPathByKind(kind, buffer.data(), exact - 1, &error)) << kind;
        EXPECT_EQ(L'\0', buffer[0]) << kind;
        EXPECT_EQ(L'#', buffer[exact - 1]) << kind << ": nothing written past the capacity";
    }
}

TEST(SystemPathByKind, AtMost256CharactersAreCopiedWhateverTheCapacity) {
    CurrentDirectoryGuard guard;
    vt::TempFolder temp;
    // A current directory of exactly 256 characters needs 257 with its zero.
    std::wstring deep = temp.path() + L"\\";
    // Pads the path to 256 characters: a temp path of 40 with its backslash gets 216 letters. The
    // subtraction is unsigned, so the path so far must not be longer than 256.
    deep += std::wstring(256 - deep.size(), L'd');
    ASSERT_EQ(256u, deep.size());
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(deep.c_str()));

    wchar_t buffer[1024];
    DWORD error = 0;
    EXPECT_EQ(kPathTooLong, SystemPathByKind(kPathKindCurrentFolder, buffer, 1024, &error));
    EXPECT_EQ(L'\0', buffer[0]);

    // With 255 characters the zero is number 256, which is the longest text that still passes.
    std::wstring fits = deep.substr(0, 255);
    ASSERT_TRUE(CreateDirectoryW(fits.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(fits.c_str()));
    EXPECT_EQ(kPathOk, SystemPathByKind(kPathKindCurrentFolder, buffer, 1024, &error));
    EXPECT_EQ(Lower(fits), Lower(buffer));
}

TEST(SystemPathByKind, ExistsTellsWhyAPathIsMissing) {
    vt::TempFolder temp;
    ASSERT_TRUE(vt::WriteFileBytes(temp / L"present.txt", "x"));
    ASSERT_TRUE(CreateDirectoryW((temp / L"folder").c_str(), nullptr));
    const struct {
        std::wstring path;
        int32_t result;
    } cases[] = {
        {temp / L"present.txt", kPathOk},
        {temp / L"folder", kPathOk},
        {temp.path(), kPathOk},
        {temp / L"absent.txt", kPathNotFound},
        {temp / L"absent\\file.txt", kPathParentNotFound},
        {temp / L"present.txt\\file.txt", kPathParentNotFound},
        {temp / L"bad<name>.txt", kPathBadName},
    };
    for (const auto& c : cases) {
        // For this kind the buffer is input: it carries the path to test, and its size counts the
        // zero.
        std::vector<wchar_t> buffer(c.path.begin(), c.path.end());
        buffer.push_back(L'\0');
        DWORD error = 0;
        EXPECT_EQ(c.result, SystemPathByKind(kPathKindExists, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             &error))
            << testing::PrintToString(c.path);
        EXPECT_EQ(c.path, std::wstring(buffer.data())) << "the tested path stays in the buffer";
        if (c.result != kPathOk) {
            EXPECT_NE(0u, error);
        }
    }
}

TEST(SystemPathByKind, ExistsRefusesAPathWithoutEndInItsBuffer) {
    // The array is full without a zero, so the search for the end must stop at the capacity of 4.
    wchar_t buffer[4] = {L'C', L':', L'\\', L'W'};
    EXPECT_EQ(kPathTooLong, SystemPathByKind(kPathKindExists, buffer, 4, nullptr));
}

TEST(SystemPathByKind, UnknownKindsAndMissingBuffer) {
    wchar_t buffer[64] = L"unchanged";
    for (int32_t kind : {0, 6, -1, 100}) {
        EXPECT_EQ(kPathBadKind, SystemPathByKind(kind, buffer, 64, nullptr)) << kind;
        EXPECT_STREQ(L"unchanged", buffer) << kind;
    }
    // The 7 is not one of the named kinds, yet the missing buffer is what gets reported: the
    // buffer is checked before the kind.
    for (int32_t kind : {kPathKindSystemFolder, kPathKindExists, kPathKindDriveRoots, 7}) {
        EXPECT_EQ(kPathNoBuffer, SystemPathByKind(kind, nullptr, 64, nullptr)) << kind;
    }
}

}  // namespace
