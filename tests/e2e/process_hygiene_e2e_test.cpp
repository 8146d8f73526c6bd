// What the installer program starts and loads, seen from outside: the
// signing mode "-S" starts the signing tool only by the full path its
// settings give, the DLL test "-D" takes a relative path against the current
// folder, and DLLs named without a path come from the system folder alone,
// never from the program's own folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "system/code_signing.h"
#include "app/dll_inspect.h"
#include "test_support.h"

namespace {

constexpr DWORD kRunTimeoutMs = 60000;

std::wstring InstallerPath() { return vt::ProgramFolder() + L"\\..\\bin\\" VANTOR_INSTALLER_NAME; }
std::wstring StandinPath() { return vt::ProgramFolder() + L"\\standins\\signtool.exe"; }
std::wstring SearchDll(const wchar_t* name) { return vt::ProgramFolder() + L"\\search_dlls\\" + name; }

// Runs `program` with `arguments` in `currentFolder` and `searchPath` as its
// Path; returns its exit code.
long RunIn(const std::wstring& program, const std::wstring& arguments, const std::wstring& currentFolder,
           const std::wstring& searchPath = L"") {
    wchar_t savedFolder[MAX_PATH];
    static wchar_t savedPath[32768];
    GetCurrentDirectoryW(MAX_PATH, savedFolder);
    const DWORD pathChars = GetEnvironmentVariableW(L"Path", savedPath, 32768);
    SetCurrentDirectoryW(currentFolder.c_str());
    if (!searchPath.empty()) SetEnvironmentVariableW(L"Path", (searchPath + L";" + savedPath).c_str());
    const long code = vt::RunProcess(program, arguments, kRunTimeoutMs);
    SetCurrentDirectoryW(savedFolder);
    SetEnvironmentVariableW(L"Path", pathChars > 0 ? savedPath : nullptr);
    return code;
}

// The signing settings record with only its tool folder filled.
std::string SigningRecord(const std::wstring& toolFolder) {
    std::string record(kSigningRecordBytes, '\0');
    const std::string folder = vt::ToAnsi(toolFolder);
    record.replace(kSigningToolFolderAt, folder.size(), folder);
    return record;
}

}  // namespace

// The tool comes from the record's folder or not at all: a stand-in that
// records its start sits on the search path and in the current folder, and
// must never be the one started.
TEST(ProcessHygiene, SigningStartsTheToolOnlyByItsFullPath) {
    vt::TempFolder work;
    vt::TempFolder current;
    vt::TempFolder onPath;
    vt::TempFolder tools;
    ASSERT_TRUE(CopyFileW(StandinPath().c_str(), (current / L"signtool.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(StandinPath().c_str(), (onPath / L"signtool.exe").c_str(), FALSE));
    ASSERT_TRUE(CreateDirectoryW((current / L"relative").c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(StandinPath().c_str(), (current / L"relative\\signtool.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(StandinPath().c_str(), (tools / L"signtool.exe").c_str(), FALSE));
    const std::wstring target = work / L"setup.exe";
    ASSERT_TRUE(vt::WriteFileBytes(target, "MZ program to sign"));
    const std::wstring settings = work / L"signing.dat";
    const std::wstring command = L"-S \"Code Signing\" /F \"" + settings + L"\" \"" + target + L"\"";
    const std::wstring decoys[] = {current / L"signtool.exe.txt", onPath / L"signtool.exe.txt",
                                   current / L"relative\\signtool.exe.txt"};

    struct Case {
        const char* Name;
        std::wstring ToolFolder;
        bool Started;   // the record's own tool starts
    } cases[] = {
        {"a folder without the tool", work.path(), false},
        {"no folder at all", L"", false},
        {"a relative folder", L"relative", false},
        {"a whole folder that holds it", tools.path(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        DeleteFileW((tools / L"signtool.exe.txt").c_str());
        ASSERT_TRUE(vt::WriteFileBytes(settings, SigningRecord(c.ToolFolder)));
        EXPECT_EQ(RunIn(InstallerPath(), command, current.path(), onPath.path()), 1);
        for (const std::wstring& decoy : decoys) EXPECT_FALSE(vt::PathExists(decoy)) << vt::ToAnsi(decoy);
        EXPECT_EQ(vt::PathExists(tools / L"signtool.exe.txt"), c.Started);
    }
}

// "-D" with a relative path tests the file of the current folder, never a
// file of that name in the program's own folder.
TEST(ProcessHygiene, TheDllTestTakesARelativePathInTheCurrentFolder) {
    vt::TempFolder programFolder;
    vt::TempFolder current;
    const std::wstring program = programFolder / L"vantor.exe";
    ASSERT_TRUE(CopyFileW(InstallerPath().c_str(), program.c_str(), FALSE));
    // Beside the program: a DLL with the export "Cab"; in the current folder,
    // under the same name, one without it.
    ASSERT_TRUE(CopyFileW((vt::ProgramFolder() + L"\\..\\src\\cablib\\CompactG.dll").c_str(),
                          (programFolder / L"probe.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(SearchDll(L"search_dependency.dll").c_str(), (current / L"probe.dll").c_str(), FALSE));
    EXPECT_EQ(RunIn(program, L"-D DLL_Inspect Cab/ probe.dll", current.path()), kDllInspectExportMissing);
    EXPECT_EQ(RunIn(program, L"-D DLL_Inspect SearchDependencyValue/ probe.dll", current.path()),
              kDllInspectLoadsAndExports);
    EXPECT_EQ(RunIn(program, L"-D DLL_Inspect SearchDependencyValue/ .\\probe.dll", current.path()),
              kDllInspectLoadsAndExports);
}

// A DLL that the loader looks up by name (here the import of a tested DLL)
// is not taken from the program's own folder: only the system folder is
// searched.
TEST(ProcessHygiene, DllsNamedWithoutAPathComeFromTheSystemFolderOnly) {
    vt::TempFolder programFolder;
    vt::TempFolder other;
    const std::wstring program = programFolder / L"vantor.exe";
    ASSERT_TRUE(CopyFileW(InstallerPath().c_str(), program.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(SearchDll(L"search_dependency.dll").c_str(),
                          (programFolder / L"search_dependency.dll").c_str(), FALSE));
    const std::wstring importer = other / L"search_importer.dll";
    ASSERT_TRUE(CopyFileW(SearchDll(L"search_importer.dll").c_str(), importer.c_str(), FALSE));
    EXPECT_EQ(RunIn(program, L"-D DLL_Inspect SearchImporterValue/ " + importer, other.path()),
              kDllInspectLoadFailed);
    // With its dependency beside it the same DLL loads only when the
    // dependency is named by path; found by name it stays unfound.
    ASSERT_TRUE(CopyFileW(SearchDll(L"search_dependency.dll").c_str(), (other / L"search_dependency.dll").c_str(),
                          FALSE));
    EXPECT_EQ(RunIn(program, L"-D DLL_Inspect SearchDependencyValue/ " + (other / L"search_dependency.dll"),
                    other.path()),
              kDllInspectLoadsAndExports);
}
