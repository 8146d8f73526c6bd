#include "system/uninstaller_copy.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

std::string Pattern(size_t bytes) {
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
    return s;
}

const wchar_t* ThisStubName() { return kModuleBitness == 2 ? kStubName64 : kStubName32; }

}  // namespace

TEST(UninstallerCopy, ProgramPartOrWholeFile) {
    vt::TempFolder folder;
    const std::string program = Pattern(100000);
    const std::wstring source = folder / L"setup.exe";
    ASSERT_TRUE(vt::WriteFileBytes(source, program));
    const std::wstring ini = folder / L"none.ini";
    const std::wstring staged = folder / ThisStubName();

    // The program part: exactly F2 +12 bytes, not a multiple of the block size.
    for (uint32_t bytes : {81921u, 40960u, 1u, 100000u}) {
        EXPECT_EQ(CopyUninstallerStub(source.c_str(), false, bytes, folder.path().c_str(), ini.c_str()), kStubCopied);
        EXPECT_EQ(vt::ReadFileBytes(staged), program.substr(0, bytes)) << bytes;
    }
    EXPECT_EQ(CopyUninstallerStub(source.c_str(), true, 0, folder.path().c_str(), ini.c_str()), kStubCopied);
    EXPECT_EQ(vt::ReadFileBytes(staged), program);
    EXPECT_EQ(CopyUninstallerStub((folder / L"missing.exe").c_str(), true, 0, folder.path().c_str(), ini.c_str()),
              kStubSourceMissing);
    EXPECT_EQ(CopyUninstallerStub(source.c_str(), false, 10, (folder / L"no\\such").c_str(), ini.c_str()),
              kStubDestinationNotCreated);
}

TEST(UninstallerCopy, ManifestLevelIsRaisedInTheLastBlock) {
    vt::TempFolder folder;
    const std::wstring ini = folder / L"Setup.ini";
    ASSERT_TRUE(vt::WriteFileBytes(ini, "[Vantor-Init]\r\nInst-asInvokert=1\r\n"));
    const std::wstring staged = folder / ThisStubName();
    const std::wstring source = folder / L"setup.exe";

    std::string program = Pattern(90000);
    const std::string manifest = "level=\"asInvoker\" uiAccess=\"false\"";
    program.replace(70000, manifest.size(), manifest);
    ASSERT_TRUE(vt::WriteFileBytes(source, program));
    EXPECT_EQ(CopyUninstallerStub(source.c_str(), true, 0, folder.path().c_str(), ini.c_str()), kStubCopied);
    std::string expected = program;
    expected.replace(70007, 21, "requireAdministrator\"");
    EXPECT_EQ(vt::ReadFileBytes(staged), expected);

    // Outside the last 40960 bytes, or absent: the copy stays as it is.
    std::string early = Pattern(90000);
    early.replace(100, manifest.size(), manifest);
    ASSERT_TRUE(vt::WriteFileBytes(source, early));
    EXPECT_EQ(CopyUninstallerStub(source.c_str(), true, 0, folder.path().c_str(), ini.c_str()), kStubCopied);
    EXPECT_EQ(vt::ReadFileBytes(staged), early);

    // A copy shorter than one block cannot hold the searched block.
    ASSERT_TRUE(vt::WriteFileBytes(source, Pattern(1000)));
    EXPECT_EQ(CopyUninstallerStub(source.c_str(), true, 0, folder.path().c_str(), ini.c_str()), kStubManifestSeekFailed);
}

// The built program's manifest lies in the last block that the level step
// searches, with the supportedOS entries of every system, and the program's
// own copy of the searched text is never taken for the manifest's level.
TEST(UninstallerCopy, TheBuiltProgramsManifestIsInTheSearchedBlock) {
    vt::TempFolder folder;
    const std::wstring ini = folder / L"Setup.ini";
    ASSERT_TRUE(vt::WriteFileBytes(ini, "[Vantor-Init]\r\nInst-asInvokert=1\r\n"));
    const std::wstring program = vt::ProgramFolder() + L"\\..\\bin\\vantor.exe";
    const std::string bytes = vt::ReadFileBytes(program);
    ASSERT_GT(bytes.size(), 40960u);
    const size_t manifest = bytes.rfind("<trustInfo");
    ASSERT_NE(manifest, std::string::npos);
    EXPECT_GE(manifest, bytes.size() - 40960) << "the manifest is outside the searched block";
    for (const char* id : {"{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
        EXPECT_NE(bytes.find(id, bytes.size() - 40960), std::string::npos) << id;
    }
    // A copy whose last block holds the bare text (as the program's own
    // data does) but no manifest level of that value stays as it is.
    std::string copy = bytes;
    const std::string bare = "xx asInvoker xx";
    copy.replace(copy.size() - 100, bare.size(), bare);
    const std::wstring source = folder / L"setup.exe";
    ASSERT_TRUE(vt::WriteFileBytes(source, copy));
    EXPECT_EQ(CopyUninstallerStub(source.c_str(), true, 0, folder.path().c_str(), ini.c_str()), kStubCopied);
    EXPECT_TRUE(vt::ReadFileBytes(folder / ThisStubName()) == copy);
}

TEST(UninstallerCopy, StagingMovesTheStubsIntoMoveFile) {
    vt::TempFolder folder;
    const std::wstring expand = folder / L"expand";
    const std::wstring data = folder / L"QB-Vantor\\{GUID}";
    CreateDirectoryW(expand.c_str(), nullptr);
    const std::wstring ini = folder / L"none.ini";
    const std::wstring source = folder / L"setup.exe";
    ASSERT_TRUE(vt::WriteFileBytes(source, Pattern(5000)));

    // The stub of this build is written from the program (a file that holds
    // no package items is copied whole), over one a payload carried; a
    // payload-carried stub of the other bitness is moved as it is.
    const std::wstring other = kModuleBitness == 2 ? kStubName32 : kStubName64;
    ASSERT_TRUE(vt::WriteFileBytes(expand + L"\\uninstAbYzk32.exe", "stub32"));
    ASSERT_TRUE(vt::WriteFileBytes(expand + L"\\uninstAbYzk64.exe", "stub64"));
    StageUninstallerStub(source.c_str(), false, false, 0, expand.c_str(), data.c_str(), ini.c_str());
    EXPECT_EQ(vt::ReadFileBytes(data + L"\\MoveFile\\" + ThisStubName()), Pattern(5000));
    EXPECT_EQ(vt::ReadFileBytes(data + L"\\MoveFile\\" + other), kModuleBitness == 2 ? "stub32" : "stub64");
    EXPECT_FALSE(vt::PathExists(expand + L"\\uninstAbYzk32.exe"));
    EXPECT_FALSE(vt::PathExists(expand + L"\\uninstAbYzk64.exe"));

    // A relaunched child stages its whole own file.
    StageUninstallerStub(source.c_str(), true, true, 10, expand.c_str(), data.c_str(), ini.c_str());
    EXPECT_EQ(vt::ReadFileBytes(data + L"\\MoveFile\\" + ThisStubName()), Pattern(5000));
}
