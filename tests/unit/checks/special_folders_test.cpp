// Special folders of the Wine prefix: folder codes, shell numbers, the common
// folders and the system-folder test.
#include "checks/special_folders.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "test_support.h"

namespace {

// Checks the folder lookups by code, by shell number and by wanted set, and the test for system
// folders, against what Windows itself reports. ShellFolderPath supplies most expected paths and
// FolderOfCode most of those looked up by code; both sides usually pass through Lower, because the
// same folder may be spelled in different case. Output buffers are often filled with marker text
// first, so that a result left unwritten shows up.
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

bool IsFolder(const std::wstring& path) {
    // A missing path gives INVALID_FILE_ATTRIBUTES, which has every bit set. Without the first
    // comparison the directory bit would seem to be set for it.
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// What the shell reports for a folder through its path query, which is not
// the call the installer makes.
std::wstring ShellFolderPath(int csidl) {
    wchar_t path[MAX_PATH];
    // Any result but S_OK becomes an empty string, so callers that build on the path check that it
    // isn't empty.
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return L"";
    return path;
}

// Looks up a code in the wide form and, on every call, also checks that the returned length counts
// the characters without the terminator.
std::wstring FolderOfCode(wchar_t code) {
    wchar_t path[kPathChars];
    int32_t length = SpecialFolderByCode(code, path, kPathChars);
    EXPECT_EQ(static_cast<int32_t>(wcslen(path)), length);
    return path;
}

TEST(SpecialFolderByCode, CodesResolveToTheFoldersOfThePrefix) {
    // Codes A and B both stand for the desktop of all users; every other code in the table has a
    // folder of its own.
    const struct {
        wchar_t code;
        int csidl;
    } cases[] = {
        {L'2', CSIDL_SYSTEM},
        {L'3', CSIDL_WINDOWS},
        {L'4', CSIDL_PROGRAM_FILES},
        {L'5', CSIDL_PERSONAL},
        {L'6', CSIDL_DESKTOPDIRECTORY},
        {L'7', CSIDL_STARTMENU},
        {L'8', CSIDL_PROGRAMS},
        {L'9', CSIDL_STARTUP},
        {L'@', CSIDL_APPDATA},
        {L'A', CSIDL_COMMON_DESKTOPDIRECTORY},
        {L'B', CSIDL_COMMON_DESKTOPDIRECTORY},
        {L'C', CSIDL_COMMON_STARTMENU},
        {L'D', CSIDL_COMMON_PROGRAMS},
        {L'E', CSIDL_COMMON_STARTUP},
        {L'F', CSIDL_COMMON_APPDATA},
    };
    for (const auto& c : cases) {
        std::wstring path = FolderOfCode(c.code);
        EXPECT_TRUE(IsFolder(path)) << static_cast<char>(c.code) << ": " << testing::PrintToString(path);
        EXPECT_EQ(Lower(ShellFolderPath(c.csidl)), Lower(path)) << static_cast<char>(c.code);
    }
    // Per-user and all-users folders are different places.
    EXPECT_NE(Lower(FolderOfCode(L'6')), Lower(FolderOfCode(L'A')));
    EXPECT_NE(Lower(FolderOfCode(L'8')), Lower(FolderOfCode(L'D')));
}

TEST(SpecialFolderByCode, EveryOtherCodeIsTheSystemDrive) {
    std::wstring system = ShellFolderPath(CSIDL_SYSTEM);
    ASSERT_GE(system.size(), 3u);
    // Codes are case-sensitive: 'A' and 'F' name folders, while 'a' and 'f' fall through to the
    // drive like any unknown character, the null character included.
    for (wchar_t code : {L'1', L'0', L'G', L'Z', L'a', L'f', L'?', L' ', L'\0'}) {
        std::wstring path = FolderOfCode(code);
        // The drive comes without a backslash: a system folder of C:\windows\system32 gives "C:".
        EXPECT_EQ(system.substr(0, 2), path) << static_cast<int>(code);
    }
}

TEST(SpecialFolderByCode, SingleByteFormIsTheAnsiTextOfTheWidePath) {
    for (wchar_t code : {L'1', L'2', L'3', L'4', L'5', L'@', L'F'}) {
        char path[kPathChars];
        int32_t length = SpecialFolderByCodeA(code, path, kPathChars);
        EXPECT_EQ(vt::ToAnsi(FolderOfCode(code)), std::string(path)) << static_cast<char>(code);
        // The single-byte form returns its length in bytes of the converted text, not in
        // characters of the wide path.
        EXPECT_EQ(static_cast<int32_t>(strlen(path)), length);
    }
}

TEST(SpecialFolderByCode, PathThatDoesNotFitIsEmptyNotCut) {
    std::wstring full = FolderOfCode(L'5');
    ASSERT_FALSE(full.empty());
    // Capacities include the terminator: a path of 20 characters needs 21, and with 20 the result
    // must be empty.
    DWORD exact = static_cast<DWORD>(full.size() + 1);
    wchar_t wide[kPathChars];
    char narrow[kPathChars];

    EXPECT_EQ(static_cast<int32_t>(full.size()), SpecialFolderByCode(L'5', wide, exact));
    EXPECT_EQ(full, std::wstring(wide));
    wmemset(wide, L'#', kPathChars);
    EXPECT_EQ(0, SpecialFolderByCode(L'5', wide, exact - 1));
    EXPECT_EQ(L'\0', wide[0]);
    // With a capacity of exact - 1 the last permitted index is exact - 2, so this is the first
    // element past the limit and must keep its marker.
    EXPECT_EQ(L'#', wide[exact - 1]);

    memset(narrow, '#', sizeof(narrow));
    EXPECT_EQ(0, SpecialFolderByCodeA(L'5', narrow, exact - 1));
    EXPECT_EQ('\0', narrow[0]);
    EXPECT_EQ('#', narrow[exact - 1]);
}

TEST(SpecialFolderByShellNumber, KnownFolderGivesItsPath) {
    wchar_t path[kPathChars];
    char narrow[kPathChars];
    // The odd starting value proves that success sets the error to 0 instead of leaving it alone.
    DWORD error = 99;
    EXPECT_EQ(kFolderOk, SpecialFolderByShellNumber(CSIDL_APPDATA, path, kPathChars, &error));
    EXPECT_EQ(0u, error);
    EXPECT_EQ(Lower(ShellFolderPath(CSIDL_APPDATA)), Lower(path));
    EXPECT_EQ(kFolderOk, SpecialFolderByShellNumberA(CSIDL_APPDATA, narrow, kPathChars, &error));
    EXPECT_EQ(vt::ToAnsi(path), std::string(narrow));
}

TEST(SpecialFolderByShellNumber, FolderWithoutPathIsUnknown) {
    // Printers and the control panel are shell folders without a file-system
    // path; 0x7777 is no folder at all.
    for (int number : {CSIDL_PRINTERS, CSIDL_CONTROLS, 0x7777}) {
        // Old text in the buffers shows that a failed lookup empties them, so a caller can't pick
        // up a stale path.
        wchar_t path[kPathChars] = L"stale";
        char narrow[kPathChars] = "stale";
        DWORD error = 0;
        EXPECT_EQ(kFolderShellUnknown, SpecialFolderByShellNumber(number, path, kPathChars, &error)) << number;
        EXPECT_STREQ(L"", path) << number;
        EXPECT_NE(0u, error) << number;
        EXPECT_EQ(kFolderShellUnknown, SpecialFolderByShellNumberA(number, narrow, kPathChars, &error)) << number;
        EXPECT_STREQ("", narrow) << number;
    }
}

TEST(SpecialFolderByShellNumber, WorksOnAnyThreadAndLeavesItsComponentStateAlone) {
    int32_t onMultiThreaded = 1;
    // Starts as a failure, so the final check passes only if the worker really got S_OK.
    HRESULT afterwards = E_FAIL;
    std::wstring path;
    // The component library's model belongs to a thread, so a fresh thread gives a known start and
    // leaves the test's own thread untouched.
    std::thread worker([&] {
        // The installer's own threads may already be in the multi-threaded model.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        wchar_t buffer[kPathChars];
        DWORD error = 0;
        onMultiThreaded = SpecialFolderByShellNumber(CSIDL_PERSONAL, buffer, kPathChars, &error);
        path = buffer;
        // Ends the initialization made above, so that the second lookup starts on a thread without
        // the library.
        CoUninitialize();
        // A lookup on a thread without the library must end it again, so the
        // thread can still choose its model afterwards.
        SpecialFolderByShellNumber(CSIDL_PERSONAL, buffer, kPathChars, &error);
        // S_OK means this is the thread's first initialization. A lookup that had left the library
        // running would give S_FALSE for the same model or RPC_E_CHANGED_MODE for another.
        afterwards = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(afterwards)) CoUninitialize();
    });
    // The worker writes to the locals through references, so they may be read only after it has
    // ended.
    worker.join();
    EXPECT_EQ(kFolderOk, onMultiThreaded);
    EXPECT_TRUE(IsFolder(path));
    EXPECT_EQ(S_OK, afterwards);
}

std::wstring RegistryProgramFiles() {
    wchar_t value[MAX_PATH] = L"";
    // One character is held back from the size because a registry string may be stored without its
    // terminator; the zeroed buffer then supplies it.
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    HKEY key = nullptr;
    // No registry view is requested, so a 32-bit program on a 64-bit system is redirected to its
    // own branch, matching the folder it is compared with.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        return L"";
    }
    RegQueryValueExW(key, L"ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    return value;
}

TEST(CommonFoldersGet, FillsTheWantedFoldersOnly) {
    const uint32_t all = kCommonFolderDesktop | kCommonFolderDocuments | kCommonFolderProgramFiles;
    const uint32_t choices[] = {all, kCommonFolderDesktop, kCommonFolderDocuments, kCommonFolderProgramFiles,
                                kCommonFolderDesktop | kCommonFolderProgramFiles, 0};
    // The last choice, 0, asks for nothing: the call still succeeds and all three paths come back
    // empty.
    for (uint32_t wanted : choices) {
        CommonFolders folders;
        // The markers make sure that folders not asked for are actively emptied, not merely left
        // as they were.
        wmemset(folders.Desktop, L'#', kPathChars);
        wmemset(folders.Documents, L'#', kPathChars);
        wmemset(folders.ProgramFiles, L'#', kPathChars);
        DWORD error = 99;
        EXPECT_EQ(kFolderOk, CommonFoldersGet(wanted, &folders, &error)) << wanted;
        EXPECT_EQ(0u, error);
        // Judges one member by its bit in the current choice: empty if the bit is clear, otherwise
        // an existing folder equal to the shell's path.
        auto expect = [&](uint32_t bit, const wchar_t* got, int csidl) {
            if ((wanted & bit) == 0) {
                EXPECT_STREQ(L"", got) << wanted;
                return;
            }
            EXPECT_TRUE(IsFolder(got)) << wanted;
            EXPECT_EQ(Lower(ShellFolderPath(csidl)), Lower(got)) << wanted;
        };
        expect(kCommonFolderDesktop, folders.Desktop, CSIDL_DESKTOPDIRECTORY);
        expect(kCommonFolderDocuments, folders.Documents, CSIDL_PERSONAL);
        expect(kCommonFolderProgramFiles, folders.ProgramFiles, CSIDL_PROGRAM_FILES);
    }
}

TEST(CommonFoldersGet, ProgramFilesAgreesWithTheSystemsRecord) {
    // The registry value is the fallback; both must name the same folder, in
    // the view of this program's bitness.
    std::wstring recorded = RegistryProgramFiles();
    ASSERT_FALSE(recorded.empty());
    CommonFolders folders;
    DWORD error = 0;
    ASSERT_EQ(kFolderOk, CommonFoldersGet(kCommonFolderProgramFiles, &folders, &error));
    EXPECT_EQ(Lower(recorded), Lower(folders.ProgramFiles));
}

TEST(IsSystemFolder, AnswersForTheSystemsOwnFolders) {
    vt::TempFolder temp;
    ASSERT_TRUE(CreateDirectoryW((temp / L"sub").c_str(), nullptr));
    std::wstring windows = ShellFolderPath(CSIDL_WINDOWS);
    std::wstring system = ShellFolderPath(CSIDL_SYSTEM);
    std::wstring programs = ShellFolderPath(CSIDL_PROGRAM_FILES);
    std::wstring documents = ShellFolderPath(CSIDL_PERSONAL);
    std::wstring fonts = ShellFolderPath(CSIDL_FONTS);
    wchar_t tempPath[MAX_PATH];
    GetTempPathW(MAX_PATH, tempPath);
    // An empty path counts as a system folder in the cases below, so a failed lookup of the fonts
    // folder would otherwise pass unnoticed.
    ASSERT_FALSE(windows.empty());
    ASSERT_FALSE(fonts.empty());

    // Only the folder itself counts, with or without a closing backslash and in any case. A folder
    // inside it, or a name that merely begins alike, such as C:\windowsx for C:\windows, does not.
    // The last path has 303 characters, beyond MAX_PATH, and must still get a plain no.
    const struct {
        std::wstring path;
        int32_t answer;
    } cases[] = {
        {L"C:\\", kIsSystemFolder},
        {L"C:", kIsSystemFolder},
        {L"Z:\\", kIsSystemFolder},
        {L"", kIsSystemFolder},
        {Lower(windows) + L"\\", kIsSystemFolder},
        {windows, kIsSystemFolder},
        {Lower(system), kIsSystemFolder},
        {system + L"\\", kIsSystemFolder},
        {tempPath, kIsSystemFolder},
        {Lower(programs) + L"\\", kIsSystemFolder},
        {documents, kIsSystemFolder},
        {fonts, kIsSystemFolder},                   // a shell folder beyond the ones with codes
        {windows + L"\\.", kIsSystemFolder},        // other spellings of the same folders
        {system + L"\\..", kIsSystemFolder},
        {temp.path() + L"\\..", kIsSystemFolder},   // the temporary folder itself
        {temp.path(), kIsNotSystemFolder},
        {temp / L"sub", kIsNotSystemFolder},
        {temp / L"sub\\", kIsNotSystemFolder},
        {windows + L"\\vantor-absent", kIsNotSystemFolder},
        {windows + L"x", kIsNotSystemFolder},
        {L"C:\\" + std::wstring(300, L'x'), kIsNotSystemFolder},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer, IsSystemFolder(c.path.c_str())) << testing::PrintToString(c.path);
    }
}

TEST(IsSystemFolder, ShortNameOfASystemFolderIsStillOne) {
    std::wstring programs = ShellFolderPath(CSIDL_PROGRAM_FILES);
    wchar_t shortName[MAX_PATH];
    DWORD length = GetShortPathNameW(programs.c_str(), shortName, MAX_PATH);
    ASSERT_GT(length, 0u);
    // Where the file system keeps no short names the call returns the long path again, and the
    // check would prove nothing new.
    if (Lower(shortName) == Lower(programs)) GTEST_SKIP() << "no short name on this file system";
    EXPECT_EQ(kIsSystemFolder, IsSystemFolder(shortName));
}

TEST(IsSystemFolderOem, JudgesTheOemTextLikeTheWideForm) {
    vt::TempFolder temp;
    std::wstring windows = ShellFolderPath(CSIDL_WINDOWS);
    auto toOem = [](const std::wstring& text) {
        char buffer[1024];
        // The length -1 converts the terminator too, so the buffer can be read as a string; a
        // failed conversion returns 0 and gives an empty text.
        int length = WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), -1, buffer, sizeof(buffer), nullptr, nullptr);
        return length > 0 ? std::string(buffer) : std::string();
    };
    EXPECT_EQ(kIsSystemFolder, IsSystemFolderOem(toOem(Lower(windows) + L"\\").c_str()));
    EXPECT_EQ(kIsSystemFolder, IsSystemFolderOem("D:\\"));
    EXPECT_EQ(kIsNotSystemFolder, IsSystemFolderOem(toOem(temp.path()).c_str()));
    // At 403 characters this is too long for a MAX_PATH buffer, and the single-byte form must
    // answer no as the wide one does.
    EXPECT_EQ(kIsNotSystemFolder, IsSystemFolderOem(("C:\\" + std::string(400, 'x')).c_str()));
}

}  // namespace
