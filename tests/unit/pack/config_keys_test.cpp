// The Setup.ini reader and the package check that runs before anything is built.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "config_keys.h"
#include "ini_file.h"

namespace fs = std::filesystem;

namespace {

const char kGuid[] = "{0F2C7A5E-3B1D-4E8A-9C61-2D7B5A0E4F13}";  // 38 characters

// A package folder in the system's temporary folder, removed afterwards.
class Package {
public:
    Package() {
        char pattern[] = "/tmp/vantor-keys-XXXXXX";
        dir_ = mkdtemp(pattern);
        fs::create_directories(dir_ / "files");
        fs::create_directories(dir_ / "ext");
    }
    ~Package() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void AddFile(const std::string& relative) {
        const fs::path path = dir_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    void WriteIni(const std::string& bytes) { std::ofstream(dir_ / "Setup.ini", std::ios::binary) << bytes; }
    std::vector<std::string> Check() {
        IniFile ini;
        std::string error;
        EXPECT_TRUE(IniFileRead((dir_ / "Setup.ini").string(), &ini, &error)) << error;
        return ConfigCheck(ini, dir_.string());
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

std::string MinimalIni() {
    return std::string("[Vantor-Init]\r\nInstallGUID=") + kGuid + "\r\nInstPgmName=Sample Tool\r\nInstOsVer=111011101110111111111111\r\n";
}

std::string Utf16Le(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

std::string Joined(const std::vector<std::string>& problems) {
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    return all;
}

IniFile Parsed(const std::string& bytes) {
    IniFile ini;
    std::string error;
    EXPECT_TRUE(IniFileParse(bytes, &ini, &error)) << error;
    return ini;
}

}  // namespace

// ---------------------------------------------------------------- the reader

TEST(IniFile, ReadsNamesWithoutRegardToCaseAndDropsBlanksAndQuotes) {
    const IniFile ini = Parsed(
        "[Vantor-Init]\n"
        "  InstPgmName  =   Sample Tool   \n"
        "[vantor-copy-base]\n"
        "InstFolderNext=\"  Sample  \"\n"
        "; InstFolderSelect=ON\n"
        "InstFileWriteNg='2'\n");
    EXPECT_EQ(IniFileValue(ini, "VANTOR-INIT", "instpgmname"), "Sample Tool");
    EXPECT_EQ(IniFileValue(ini, "Vantor-Copy-Base", "INSTFOLDERNEXT"), "  Sample  ");
    EXPECT_EQ(IniFileValue(ini, "Vantor-Copy-Base", "InstFileWriteNg"), "2");
    EXPECT_EQ(IniFileFind(ini, "Vantor-Copy-Base", "; InstFolderSelect"), nullptr);
    EXPECT_EQ(IniFileFind(ini, "Vantor-Copy-Base", "InstFolderSelect"), nullptr);
    EXPECT_TRUE(ini.plainStart);
}

TEST(IniFile, FirstSectionAndFirstKeyWin) {
    const IniFile ini = Parsed(
        "[Vantor-Init]\n"
        "InstPgmName=First\n"
        "INSTPGMNAME=Second\n"
        "[Vantor-UnInstall]\n"
        "UnInstallDspName=Shown\n"
        "[vantor-init]\n"
        "InstGuiTitle=Never read\n");
    EXPECT_EQ(IniFileValue(ini, "Vantor-Init", "InstPgmName"), "First");
    EXPECT_EQ(IniFileValue(ini, "Vantor-Init", "InstGuiTitle"), "");
    ASSERT_EQ(ini.repeats.size(), 2u);
    EXPECT_EQ(ini.repeats[0].key, "INSTPGMNAME");
    EXPECT_EQ(ini.repeats[0].line, 3);
    EXPECT_EQ(ini.repeats[0].firstLine, 2);
    EXPECT_EQ(ini.repeats[1].key, "");
    EXPECT_EQ(ini.repeats[1].line, 6);
}

TEST(IniFile, CountsValueLengthAsTheInstallerHoldsIt) {
    struct Case {
        const char* name;
        std::string bytes;
        IniEncoding encoding;
        size_t chars;
    } cases[] = {
        {"ascii", "[S]\nK=abc\n", IniEncoding::kAnsi, 3},
        {"utf-8: one character per letter", "[S]\nK=\xC3\xA9t\xC3\xA9\n", IniEncoding::kUtf8, 3},
        {"utf-8 beyond the BMP: two units", "[S]\nK=\xF0\x9F\x98\x80!\n", IniEncoding::kUtf8, 3},
        {"ansi that is no utf-8: one per byte", "[S]\nK=\xE9t\xE9\x81\x40\n", IniEncoding::kAnsi, 5},
        {"utf-16 le", Utf16Le(u"[S]\r\nK=\u00E9t\U0001F600\r\n"), IniEncoding::kUtf16Le, 4},
        {"utf-16 be", std::string("\xFE\xFF\0[\0S\0]\0\n\0K\0=\0a\0b", 18), IniEncoding::kUtf16Be, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IniFile ini = Parsed(c.bytes);
        EXPECT_EQ(ini.encoding, c.encoding);
        const IniEntry* entry = IniFileFind(ini, "s", "k");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->valueChars, c.chars);
    }
}

TEST(IniFile, Utf16FileIsDecodedButNotAPlainStart) {
    const IniFile ini = Parsed(Utf16Le(u"[Vantor-Init]\r\nInstPgmName=\u30C4\u30FC\u30EB\r\n"));
    EXPECT_EQ(ini.firstLine, "[Vantor-Init]");
    EXPECT_EQ(IniFileValue(ini, "Vantor-Init", "InstPgmName"), "\xE3\x83\x84\xE3\x83\xBC\xE3\x83\xAB");
    EXPECT_FALSE(ini.plainStart);  // stored as it is, the installer would take it for compressed

    IniFile broken;
    std::string error;
    EXPECT_FALSE(IniFileParse(std::string("\xFF\xFE[\0S", 5), &broken, &error));
    EXPECT_FALSE(IniFileParse(std::string("\xFF\xFE\x00\xD8", 4), &broken, &error));
}

TEST(IniFile, ReadOfMissingFileNamesIt) {
    IniFile ini;
    std::string error;
    EXPECT_FALSE(IniFileRead("/nonexistent/Setup.ini", &ini, &error));
    EXPECT_NE(error.find("/nonexistent/Setup.ini"), std::string::npos);
}

// ---------------------------------------------------------------- the check

TEST(ConfigCheck, MinimalAndFullerPackagesPass) {
    Package package;
    package.WriteIni(MinimalIni());
    EXPECT_EQ(Joined(package.Check()), "");

    package.AddFile("files/bin/app.exe");
    package.AddFile("files/doc/readme.txt");
    package.WriteIni(MinimalIni() +
                     "InstVerMajor=2\r\nInstOptLogList=3\r\nInstJoinGUID={0f2c7a5e-3b1d-4e8a-9c61-2d7b5a0e4f14}\r\n"
                     "InstOptPathBackup=Old Files\\Backup\r\nInstOptPathLogFile=logs\r\n"
                     "[Vantor-Copy-Base]\r\nInstFolderBase=0\r\nInstFolderNext=D:\\Tools\\Sample\r\n"
                     "[Vantor-Copy-Opt]\r\nInstFolderOptCount=1\r\nInstFolderBase01=4\r\nInstFolderNext01=Common Files\\Sample\r\n"
                     "InstFolderName01=bin\\app.exe\r\nInstFolderExtd01=sample.exe\r\n"
                     "[Vantor-StartMenu]\r\nInstStartMenu=ON\r\nInstStartGroupName=Sample Company\\Sample Tool\r\n"
                     "[Vantor-Custom]\r\nSetRegistCnt=1\r\nSetRegistP01=Software\\Sample\r\nSetServiceCnt=0\r\n"
                     "[Vantor-UnInstall]\r\nUnInstDelObjCount=2\r\nUnInstDelObj001=2 0 2Logs#*.log,*.tmp\r\n"
                     "UnInstDelObj002=0 8 2Sample Tool\\Cache#$*.*$\r\n"
                     "[Vantor-Exec]\r\nExecCall-Mae00-N=\r\n"
                     "[Vantor-3264]\r\nREGISTCOUNT=000\r\n"
                     "[LocaleSetup]\r\nLocale_BasePath=doc\r\n");
    EXPECT_EQ(Joined(package.Check()), "");
}

// What this version carries out passes, network items sent to other folders
// among them.
TEST(ConfigCheck, FeaturesThisVersionCarriesOutPass) {
    {
        Package package;
        package.AddFile("files/app.exe");
        package.WriteIni(MinimalIni() +
                         "[Vantor-NetI]\r\nNetInstall_Setup=1\r\nNetInst_Name001=a.txt\r\nNetInst_URL001=http://h/a.txt\r\n"
                         "NetInst_Base001=1\r\nNetInst_Next001=C:\\Elsewhere\r\nNetInst_Name002=b.txt\r\n"
                         "NetInst_URL002=http://h/b.txt\r\nNetInst_Base002=8\r\nNetInst_Next002=Maker\\Data\r\n");
        const std::string all = Joined(package.Check());
        EXPECT_EQ(all.find("does not support"), std::string::npos) << all;
    }
    // What this version carries out passes: programs run before and after
    // the copy, the four extension DLLs and component registration.
    {
        Package package;
        package.AddFile("files/app.exe");
        package.AddFile("files/setup/pre.exe");
        package.AddFile("files/setup/pre.dat");
        package.AddFile("ext/hook.dll");
        package.WriteIni(MinimalIni() +
                         "[Vantor-Exec]\r\nExecCall-Mae03-N=setup\\pre.exe\r\nExecCall-Mae03-F1=setup\\pre.dat\r\n"
                         "ExecCall-Ato09-N=app.exe\r\n"
                         "[Vantor-Opt-Call]\r\nInstallExtDllName01=hook.dll\r\nInstallExtDllName02=hook.dll\r\n"
                         "InstallExtDllName03=hook.dll\r\nInstallExtDllName04=hook.dll\r\n"
                         "[Vantor-Copy-Opt]\r\nInstActiveXCount=1\r\nInstActiveXName01=app.exe\r\n");
        EXPECT_EQ(Joined(package.Check()), "");
    }
    // What this version carries out passes: services and a file association.
    {
        Package package;
        package.AddFile("files/bin/app.exe");
        package.AddFile("files/bin/svc.exe");
        package.WriteIni(MinimalIni() +
                         "ExtdLinkSetup=ON\r\nExtdLinkExtd=smp\r\nExtdLinkBase=Sample.Doc\r\nExtdLinkFile=bin\\app.exe\r\n"
                         "[Vantor-Custom]\r\nSetServiceCnt=1\r\nSetServiceK01=SampleSvc\r\nSetServiceF01=bin\\svc.exe\r\n"
                         "SetServiceT01=3\r\nSetServiceR01=4\r\n");
        EXPECT_EQ(Joined(package.Check()), "");
    }
    // Every bitness rule, a file set and the language variants pass.
    for (const char* type : {"1", "2", "3", "4", "9"}) {
        Package package;
        package.WriteIni(MinimalIni() + "Install3284Type=" + type + "\r\n");
        EXPECT_EQ(Joined(package.Check()), "") << type;
    }
    {
        Package package;
        package.AddFile("files/app.exe");
        package.AddFile("files/File3264Setup64/app.exe");
        package.WriteIni(MinimalIni() + "Install3284Type=3\r\nLocaleInstall=1\r\n"
                         "[Vantor-3264]\r\nREGISTCOUNT=1\r\nTARGET001=app.exe\r\nCHANGE001=app.exe\r\n"
                         "[LocaleSetup]\r\nLocale_Id1=1\r\n");
        EXPECT_EQ(Joined(package.Check()), "");
    }
}

TEST(ConfigCheck, EachRefusalNamesItsSectionAndKey) {
    const std::string guid = std::string("InstallGUID=") + kGuid + "\r\nInstOsVer=111111111111111111111111\r\n";
    const std::string longDir = std::string(40, 'd');
    const std::string longPath = longDir + "/" + longDir + "/" + longDir + "/" + longDir + "/f.txt";  // 170 characters
    struct Case {
        const char* name;
        std::string ini;
        std::vector<std::string> files;
        const char* expected;  // the start of the one problem reported
    } cases[] = {
        {"first line is not the section", "; Setup\r\n" + MinimalIni(), {},
         "[Vantor-Init]: the first line must be exactly"},
        {"first line in other letter case", "[vantor-init]\r\n" + guid + "InstPgmName=T\r\n", {},
         "[Vantor-Init]: the first line must be exactly"},
        {"no InstallGUID", "[Vantor-Init]\r\nInstPgmName=T\r\nInstOsVer=111111111111111111111111\r\n", {}, "[Vantor-Init] InstallGUID: missing"},
        {"empty InstPgmName", "[Vantor-Init]\r\n" + guid + "InstPgmName=\r\n", {},
         "[Vantor-Init] InstPgmName: missing"},
        {"count with an entry missing",
         MinimalIni() + "[Vantor-Skip-Opt]\r\nInstSkipCount=3\r\nInstSkipName01=a.txt\r\nInstSkipName03=c.txt\r\n",
         {"files/a.txt", "files/c.txt"}, "[Vantor-Skip-Opt] InstSkipCount: counts 3 entries but InstSkipName02"},
        {"count with a required key missing in one entry",
         MinimalIni() + "[Locale-Move02]\r\nMoveFileCount=2\r\nMoveKey001=A\r\nMoveFile001=a.txt\r\nMoveKey002=B\r\n",
         {"files/a.txt"}, "[Locale-Move02] MoveFileCount: counts 2 entries but MoveFile002"},
        {"count whose entry has no key at all",
         MinimalIni() + "[Vantor-Custom]\r\nSetRegistCnt=2\r\nSetRegistP01=Software\\A\r\n", {},
         "[Vantor-Custom] SetRegistCnt: counts 2 entries but SetRegistB02"},
        {"count beyond what the installer holds", MinimalIni() + "[Patch-Install]\r\nPatchFileCount=310\r\n", {},
         "[Patch-Install] PatchFileCount: counts 310 entries; the installer holds at most 309"},
        {"payload file missing",
         MinimalIni() + "[Vantor-Copy-Opt]\r\nInstFolderOptCount=1\r\nInstFolderName01=bin\\missing.dll\r\n", {},
         "[Vantor-Copy-Opt] InstFolderName01: file \"bin\\missing.dll\" is not in the package's files/ folder"},
        {"payload path leaving the package", MinimalIni() + "ExtdLinkFile=..\\ext\\hook.dll\r\n", {"ext/hook.dll"},
         "[Vantor-Init] ExtdLinkFile: the path \"..\\ext\\hook.dll\" its part \"..\" climbs out of its folder"},
        // Values that become names and folders on the target machine.
        {"GUID that climbs out", "[Vantor-Init]\r\nInstallGUID=..\r\nInstPgmName=T\r\nInstOsVer=111111111111111111111111\r\n", {},
         "[Vantor-Init] InstallGUID: the value \"..\" is not a GUID; write it as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"},
        {"GUID without braces", "[Vantor-Init]\r\nInstallGUID=0F2C7A5E-3B1D-4E8A-9C61-2D7B5A0E4F13\r\nInstPgmName=T\r\nInstOsVer=111111111111111111111111\r\n", {},
         "[Vantor-Init] InstallGUID: the value \"0F2C7A5E-3B1D-4E8A-9C61-2D7B5A0E4F13\" is not a GUID"},
        {"GUID with a letter beyond F", "[Vantor-Init]\r\nInstallGUID={0F2C7A5E-3B1D-4E8A-9C61-2D7B5A0E4F1G}\r\nInstPgmName=T\r\nInstOsVer=111111111111111111111111\r\n", {},
         "[Vantor-Init] InstallGUID: the value \"{0F2C7A5E-3B1D-4E8A-9C61-2D7B5A0E4F1G}\" is not a GUID"},
        {"joined GUID of another form", MinimalIni() + "InstJoinGUID=..\\..\r\n", {},
         "[Vantor-Init] InstJoinGUID: the value \"..\\..\" is not a GUID"},
        {"install folder climbing out", MinimalIni() + "[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=App\\..\\..\\Users\r\n", {},
         "[Vantor-Copy-Base] InstFolderNext: the path \"App\\..\\..\\Users\" its part \"..\" climbs out of its folder"},
        {"install folder with a drive below a base", MinimalIni() + "[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=C:\\Tools\r\n", {},
         "[Vantor-Copy-Base] InstFolderNext: the path \"C:\\Tools\" names a drive"},
        {"full install folder without a drive", MinimalIni() + "[Vantor-Copy-Base]\r\nInstFolderBase=0\r\nInstFolderNext=Tools\r\n", {},
         "[Vantor-Copy-Base] InstFolderNext: the path \"Tools\" is not a full path"},
        {"backup folder at a root", MinimalIni() + "InstOptPathBackup=\\Backup\r\n", {},
         "[Vantor-Init] InstOptPathBackup: the path \"\\Backup\" starts at the root"},
        {"log folder with a stream name", MinimalIni() + "InstOptPathLogFile=logs\\a:b\r\n", {},
         "[Vantor-Init] InstOptPathLogFile: the path \"logs\\a:b\" its part \"a:b\" holds \":\""},
        {"group name with a drive", MinimalIni() + "[Vantor-StartMenu]\r\nInstStartGroupName=C:\\Windows\r\n", {},
         "[Vantor-StartMenu] InstStartGroupName: the path \"C:\\Windows\" names a drive"},
        {"group name with a control character", MinimalIni() + "[Vantor-StartMenu]\r\nInstStartGroupName=Tally\x01\r\n", {},
         "[Vantor-StartMenu] InstStartGroupName: the path \"Tally\x01\" its part \"Tally\x01\" holds a control character"},
        {"shortcut name that is a path", MinimalIni() + "[Vantor-StartMenu]\r\nInstDeskTopItemName01=..\\..\\evil\r\n", {},
         "[Vantor-StartMenu] InstDeskTopItemName01: the name \"..\\..\\evil\" holds the separator \"\\\""},
        {"shortcut name that is a device", MinimalIni() + "[Vantor-StartMenu]\r\nInstStartUpItemName01=nul.txt\r\n", {},
         "[Vantor-StartMenu] InstStartUpItemName01: the name \"nul.txt\" is a device name"},
        {"new file name of a sent file", MinimalIni() + "[Vantor-Copy-Opt]\r\nInstFolderExtd01=..\r\n", {},
         "[Vantor-Copy-Opt] InstFolderExtd01: the name \"..\" climbs out of its folder"},
        {"delete entry climbing out", MinimalIni() + "[Vantor-UnInstall]\r\nUnInstDelObjCount=1\r\nUnInstDelObj001=2 0 2Data\\..\\..#$*.*$\r\n", {},
         "[Vantor-UnInstall] UnInstDelObj001: the path \"Data\\..\\..\" its part \"..\" climbs out of its folder"},
        {"delete entry with a full path", MinimalIni() + "[Vantor-UnInstall]\r\nUnInstDelObjCount=1\r\nUnInstDelObj001=2 1 2C:\\Users#$*.*$\r\n", {},
         "[Vantor-UnInstall] UnInstDelObj001: base folder code \"1\" (none) would take the path as a full one"},
        {"delete entry with a drive", MinimalIni() + "[Vantor-UnInstall]\r\nUnInstDelObjCount=1\r\nUnInstDelObj001=2 5 2D:\\x#*.*\r\n", {},
         "[Vantor-UnInstall] UnInstDelObj001: the path \"D:\\x\" names a drive"},
        {"delete entry emptying a system folder", MinimalIni() + "[Vantor-UnInstall]\r\nUnInstDelObjCount=1\r\nUnInstDelObj001=2 4 2#$*.*$\r\n", {},
         "[Vantor-UnInstall] UnInstDelObj001: the entry has no path, so it would delete in the base folder itself"},
        {"payload folder missing", MinimalIni() + "[LocaleSetup]\r\nLocale_BasePath=en\r\n", {"files/en"},
         "[LocaleSetup] Locale_BasePath: folder \"en\" is not in the package's files/ folder"},
        {"set file missing",
         MinimalIni() + "[Vantor-3264]\r\nTARGET001=app.exe\r\nCHANGE001=app.exe\r\n", {"files/app.exe"},
         "[Vantor-3264] CHANGE001: file \"app.exe\" is not in the package's files/File3264Setup64/ folder"},
        {"set file of a 64-bit main set",
         MinimalIni() + "Install3264Base=1\r\n[Vantor-3264]\r\nTARGET001=app.exe\r\nCHANGE001=app.exe\r\n",
         {"files/app.exe", "files/File3264Setup64/app.exe"},
         "[Vantor-3264] CHANGE001: file \"app.exe\" is not in the package's files/File3264Setup32/ folder"},
        {"companion of a program of [Vantor-Exec] missing", MinimalIni() + "[Vantor-Exec]\r\nExecCall-Ato09-F1=setup\\post.dat\r\n", {},
         "[Vantor-Exec] ExecCall-Ato09-F1: file"},
        {"value longer than its buffer", MinimalIni() + "InstVerMajor=" + std::string(23, '9') + "\r\n", {},
         "[Vantor-Init] InstVerMajor: the value has 23 characters; the installer reads at most 22"},
        {"number with too many digits", MinimalIni() + "InstOptLogList=12\r\n", {},
         "[Vantor-Init] InstOptLogList: the value 12 has more than 1 digit"},
        {"number with other characters", MinimalIni() + "[Vantor-Custom]\r\nSetRegistCnt=1x\r\nSetRegistP01=S\r\n", {},
         "[Vantor-Custom] SetRegistCnt: the value \"1x\" is not a whole number"},
        {"path too long for the file records",
         MinimalIni() + "[Vantor-Copy-Opt]\r\nInstFolderOptCount=1\r\nInstFolderName01=" + longPath + "\r\n",
         {"files/" + longPath}, "[Vantor-Copy-Opt] InstFolderName01: the path is too long for the installer's records"},
        {"key written twice", MinimalIni() + "InstPgmName=Other\r\n", {},
         "[Vantor-Init] InstPgmName: the key appears again on line 5"},
        {"section written twice", MinimalIni() + "[Vantor-NetI]\r\n[Vantor-Init]\r\nInstGuiTitle=T\r\n", {},
         "[Vantor-Init]: the section appears again on line 6"},
        {"the password itself as InstFileData", MinimalIni() + "InstFileMode=1\r\nInstFileData=Kiwi-Tree-42\r\n", {},
         "[Vantor-Init] InstFileData: not a stored password"},
        {"a password asked for but not given", MinimalIni() + "InstFileMode=1\r\n", {},
         "[Vantor-Init] InstFileMode: asks for an install password, but InstFileData gives none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Package package;
        for (const std::string& file : c.files) package.AddFile(file);
        package.WriteIni(c.ini);
        const std::vector<std::string> problems = package.Check();
        ASSERT_EQ(problems.size(), 1u) << Joined(problems);
        EXPECT_NE(problems[0].find(c.expected), std::string::npos) << problems[0];
    }
}

TEST(ConfigCheck, StoredPasswordPassesAndAPasswordFileNeedsInstFileMode) {
    Package package;
    package.WriteIni(MinimalIni() + "InstFileMode=1\r\nInstFileData=pbkdf2-sha256$1000$AQIDBAUGBwgJCgsMDQ4PEA==$"
                                    "+PBnJaj5I8EV+IkoiACB5FY/fJyDREmanKxHQto8qq8=\r\n");
    EXPECT_EQ(Joined(package.Check()), "");
    IniFile ini = Parsed(MinimalIni() + "InstFileMode=1\r\n");
    EXPECT_TRUE(ConfigCheck(ini, package.dir().string(), true).empty());
    ini = Parsed(MinimalIni());
    const std::string all = Joined(ConfigCheck(ini, package.dir().string(), true));
    EXPECT_NE(all.find("[Vantor-Init] InstFileMode: not set"), std::string::npos) << all;
}

TEST(ConfigCheck, ValueOfBufferMinusOneFitsAndBufferDoesNot) {
    struct Case {
        const char* section;
        const char* key;
        int buffer;
        std::string unit;  // one character of the value
        std::string extra;  // keys that the value needs beside it
    } cases[] = {
        {"Vantor-UnInstall", "UnInstallDspName", 280, "n", ""},
        {"Vantor-Init", "InstVerMajor", 23, "1", ""},
        {"Vantor-Init", "ExtdLinkExtd", 16, "\xC3\xA9", ""},  // UTF-8: one character each
        {"Vantor-Init", "ExtdLinkBase", 48, "\xE9", ""},      // other ANSI: one character per byte
        {"Vantor-StartMenu", "InstStartMenu", 4, "Y", ""},
        {"Vantor-UnInstall", "UnInstallExtDllName01", 160, "x", ""},
        {"Vantor-UnInstall", "UnInstDelObj001", 2048, "o", "UnInstDelObjCount=1\r\n"},
        {"Vantor-NetI", "NetInst_Name001", 64, "i", ""},
        {"LocaleSetup", "Locale_Id3", 8, "2", ""},
    };
    for (const Case& c : cases) {
        for (int length : {c.buffer - 1, c.buffer}) {
            SCOPED_TRACE(std::string(c.key) + " with " + std::to_string(length) + " characters");
            std::string value;
            for (int i = 0; i < length; ++i) value += c.unit;
            std::string ini = MinimalIni();
            if (std::string(c.section) != "Vantor-Init") ini += "[" + std::string(c.section) + "]\r\n";
            ini += c.extra + c.key + "=" + value + "\r\n";
            Package package;
            package.WriteIni(ini);
            const std::vector<std::string> problems = package.Check();
            if (length < c.buffer) {
                EXPECT_EQ(Joined(problems), "");
            } else {
                ASSERT_EQ(problems.size(), 1u) << Joined(problems);
                EXPECT_NE(problems[0].find("[" + std::string(c.section) + "] " + c.key + ": the value has " +
                                           std::to_string(c.buffer) + " characters"),
                          std::string::npos)
                    << problems[0];
            }
        }
    }
}

TEST(ConfigCheck, CharactersBeyondTheBmpCountTwice) {
    Package package;
    const std::string face = "\xF0\x9F\x98\x80";  // two UTF-16 units
    std::string seven;
    for (int i = 0; i < 7; ++i) seven += face;
    package.WriteIni(MinimalIni() + "ExtdLinkExtd=" + seven + "a\r\n");  // 15 units in a 16-character buffer
    EXPECT_EQ(Joined(package.Check()), "");
    package.WriteIni(MinimalIni() + "ExtdLinkExtd=" + seven + face + "\r\n");  // 16 units
    EXPECT_EQ(package.Check().size(), 1u);
}

TEST(ConfigCheck, Utf16PackagesAreCheckedLikeAnsiOnes) {
    Package package;
    package.AddFile("files/Bin/App.exe");
    const std::u16string head = u"[Vantor-Init]\r\nInstallGUID={0F2C7A5E-3B1D-4E8A-9C61-2D7B5A0E4F13}\r\nInstPgmName=\u30C4\u30FC\u30EB\r\nInstOsVer=1\r\n";
    package.WriteIni(Utf16Le(head + u"[Vantor-Copy-Opt]\r\nInstFolderOptCount=1\r\nInstFolderName01=bin\\app.EXE\r\n"));
    EXPECT_EQ(Joined(package.Check()), "");

    package.WriteIni(Utf16Le(head + u"ExtdLinkExtd=" + std::u16string(16, u'\u00E9') + u"\r\n"));
    std::vector<std::string> problems = package.Check();
    ASSERT_EQ(problems.size(), 1u) << Joined(problems);
    EXPECT_NE(problems[0].find("[Vantor-Init] ExtdLinkExtd: the value has 16 characters"), std::string::npos);

    package.WriteIni(Utf16Le(u"; comment\r\n" + head));
    problems = package.Check();
    ASSERT_EQ(problems.size(), 1u) << Joined(problems);
    EXPECT_NE(problems[0].find("[Vantor-Init]: the first line"), std::string::npos);
}

TEST(ConfigCheck, NamesAndFilesMatchWithoutRegardToCase) {
    Package package;
    package.AddFile("files/Lib/Helper.DLL");
    package.WriteIni(MinimalIni() +
                     "[vantor-skip-opt]\r\ninstskipcount=2\r\nINSTSKIPNAME01=lib\\helper.dll\r\nInstSkipName02=LIB/HELPER.dll\r\n");
    EXPECT_EQ(Joined(package.Check()), "");

    // The count is read with the same letter-case rule, so the missing entry is seen.
    package.WriteIni(MinimalIni() + "[VANTOR-SKIP-OPT]\r\nINSTSKIPCOUNT=3\r\ninstskipname01=lib\\helper.dll\r\n"
                                    "instskipname03=lib\\helper.dll\r\n");
    const std::vector<std::string> problems = package.Check();
    ASSERT_EQ(problems.size(), 1u) << Joined(problems);
    EXPECT_NE(problems[0].find("InstSkipName02"), std::string::npos);
}

TEST(ConfigCheck, EveryKnownKeyIsCheckedEvenBeyondItsCount) {
    Package package;
    package.WriteIni(MinimalIni() +
                     "[Vantor-Custom]\r\nSetServiceCnt=0\r\nSetServiceF01=not\\there.exe\r\n"
                     "[Vantor-Skip-Opt]\r\nInstSkipName01=also\\not\\read.txt\r\n");
    // A package that names a missing file is wrong either way.
    const std::string all = Joined(package.Check());
    EXPECT_NE(all.find("SetServiceF01: file"), std::string::npos) << all;
    EXPECT_NE(all.find("InstSkipName01: file"), std::string::npos) << all;
}

// ---------------------------------------------------------------- the linter

// The whole message: file, line, section and key, then the problem.
TEST(ConfigLint, EveryMessageNamesFileLineSectionAndKey) {
    Package package;
    package.WriteIni(MinimalIni() + "InstOptLogList=12\r\n[Vantor-Copy-Base]\r\nInstFolderSelet=1\r\n");
    const std::string file = (package.dir() / "Setup.ini").string();
    const std::vector<std::string> problems = package.Check();
    ASSERT_EQ(problems.size(), 2u) << Joined(problems);
    EXPECT_EQ(problems[0].rfind(file + ":5: [Vantor-Init] InstOptLogList: the value 12 has more than 1 digit", 0), 0u)
        << problems[0];
    EXPECT_EQ(problems[1], file + ":7: [Vantor-Copy-Base] InstFolderSelet: the installer reads no such key in this section; "
                                  "did you mean InstFolderSelect?");
}

// Unknown sections and keys change a product silently when let through: they
// are errors, with the known name they were probably meant to be.
TEST(ConfigLint, UnknownSectionsAndKeysAreRefusedWithTheNearestKnownName) {
    const struct {
        const char* lines;
        const char* expected;  // the one problem reported, from its section on
    } cases[] = {
        {"[Vantor-Copy-Base]\r\nInstFolderSelet=1\r\n",
         "[Vantor-Copy-Base] InstFolderSelet: the installer reads no such key in this section; did you mean InstFolderSelect?"},
        {"[Vantor-Startmenu2]\r\nInstStartMenu=1\r\n",
         "[Vantor-Startmenu2]: the installer reads no such section; did you mean [Vantor-StartMenu]?"},
        {"[Vantor-Copy-Bsae]\r\nInstFolderBase=4\r\n",
         "[Vantor-Copy-Bsae]: the installer reads no such section; did you mean [Vantor-Copy-Base]?"},
        {"[Vantor-StartMenu]\r\nInstStartItem05_Nmae=Tally\r\n",
         "[Vantor-StartMenu] InstStartItem05_Nmae: the installer reads no such key in this section; did you mean "
         "InstStartItem05_Name?"},
        {"[Vantor-Copy-Base]\r\nInstOptLogfile=1\r\n",
         "[Vantor-Copy-Base] InstOptLogfile: the installer reads no such key in this section; it belongs in [Vantor-Init]"},
        {"CompletelyUnrelatedThing=1\r\n", "[Vantor-Init] CompletelyUnrelatedThing: the installer reads no such key in this section\n"},
        {"[Our Notes]\r\nWho=me\r\n", "[Our Notes]: the installer reads no such section\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        Package package;
        package.WriteIni(MinimalIni() + c.lines);
        const std::vector<std::string> problems = package.Check();
        ASSERT_EQ(problems.size(), 1u) << Joined(problems);
        EXPECT_NE((problems[0] + "\n").find(c.expected), std::string::npos) << problems[0];
    }
}

// A line the installer's reader passes over is an error, never a silent no-op.
TEST(ConfigLint, LinesThatAreNoSectionKeyOrCommentAreRefused) {
    Package package;
    package.WriteIni(MinimalIni() + "; a comment\r\n\r\n[Vantor-Copy-Base]\r\nInstFolderNext Tally Works\r\n=4\r\n"
                                    "[Vantor-UnInstall\r\nUnInstallSetup=1\r\n");
    const std::string file = (package.dir() / "Setup.ini").string();
    const std::string all = Joined(package.Check());
    EXPECT_NE(all.find(file + ":8: [Vantor-Copy-Base] the line \"InstFolderNext Tally Works\" is neither a section header, "
                              "a key=value pair nor a comment"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find(file + ":9: [Vantor-Copy-Base] the line \"=4\" gives a value without a key"), std::string::npos) << all;
    EXPECT_NE(all.find(file + ":10: [Vantor-Copy-Base] the line \"[Vantor-UnInstall\" opens a section header without closing it"),
              std::string::npos)
        << all;
}

// Values checked against their kind: errors for what the installer cannot
// use, warnings for what it takes differently than it reads.
TEST(ConfigLint, ValuesAreCheckedAgainstTheirKind) {
    const struct {
        const char* lines;
        std::vector<std::string> files;
        const char* error;    // null: none
        const char* warning;  // null: none
    } cases[] = {
        {"InstOptLogfile=0\r\n", {}, nullptr,
         "[Vantor-Init] InstOptLogfile: warning: the value \"0\" turns the switch on: any value does; leave the key out or empty"},
        {"InstOptSilentErrPop=off\r\n", {}, nullptr, "InstOptSilentErrPop: warning: the value \"off\" turns the switch on"},
        {"[Vantor-Copy-Base]\r\nInstFolderBase=Z\r\n", {}, "[Vantor-Copy-Base] InstFolderBase: the value \"Z\" is none of the codes the installer knows (0 1 2 3 4 5 6 7 8 A B C)", nullptr},
        {"InstMemoryId=8\r\n", {}, "[Vantor-Init] InstMemoryId: the value \"8\" is none of the codes", nullptr},
        {"[LocaleSetup]\r\nLocale_Id2=A\r\n", {}, "[LocaleSetup] Locale_Id2: the value \"A\" is none of the codes", nullptr},
        {"InstOptBackList=9\r\n", {}, "[Vantor-Init] InstOptBackList: the value 9 is outside 1 to 5", nullptr},
        {"InstOptBackList=0\r\n", {}, "[Vantor-Init] InstOptBackList: the value 0 is outside 1 to 5", nullptr},
        {"InstLicenseCall=1\r\n", {}, "[Vantor-Init] InstLicenseCall: is on, but the licence page needs licence.txt in the package folder", nullptr},
        {"InstReadMeCall=1\r\n", {}, "[Vantor-Init] InstReadMeCall: is on, but the read-me offer needs readme.txt", nullptr},
        {"InstReadMeFirst=1\r\n", {}, "[Vantor-Init] InstReadMeFirst: is on, but the read-me shown first needs readme.txt", nullptr},
        {"InstLicenseCall=1\r\n", {"license.txt"}, nullptr, "[Vantor-Init] InstLicenseCall: warning: the licence text has 1 bytes; the licence page will show placeholder text"},
        {"InstOptSilentFull=1\r\n", {}, nullptr, "[Vantor-Init] InstOptSilentFull: warning: a full-silent reinstall keeps every existing file"},
        {"InstOptSilentFull=1\r\n[Vantor-Copy-Base]\r\nInstFileCopyGo=1\r\n", {}, nullptr, nullptr},
        {"InstOptSilentFull=1\r\n[Vantor-Copy-Base]\r\nInstNewFile=1\r\n", {}, nullptr, nullptr},
        {"InstOptBackList=5\r\nInstMemoryId=7\r\n[Vantor-Copy-Base]\r\nInstFolderBase=C\r\n", {}, nullptr, nullptr},
        // A patch package's file list.
        {"PatchInstall=1\r\n", {}, "[Patch-Install] PatchFileCount: a patch package (PatchInstall) must name at least one file", nullptr},
        {"PatchInstall=1\r\n[Patch-Install]\r\nPatchFileCount=2\r\nPatchFile001-FromTarget=bin\\a.exe\r\n"
         "PatchFile002-FromTarget=BIN\\A.EXE\r\n",
         {"files/bin/a.exe"}, "[Patch-Install] PatchFile002-FromTarget: names the same file as PatchFile001-FromTarget", nullptr},
        {"PatchInstall=1\r\n[Patch-Install]\r\nPatchFileCount=1\r\nPatchFile001-FromTarget=a.txt\r\nPatchFile001-MoveBase=4\r\n",
         {"files/a.txt"}, "[Patch-Install] PatchFile001-MoveBase: redirects the file, but PatchFile001-MoveNext gives no folder", nullptr},
        {"PatchInstall=1\r\n[Patch-Install]\r\nPatchFileCount=1\r\nPatchFile001-FromTarget=a.txt\r\nPatchFile001-MoveBase=4\r\n"
         "PatchFile001-MoveNext=Vendor\\Shared\r\n",
         {"files/a.txt"}, nullptr, nullptr},
        // A program entry that runs a network item.
        {"[Vantor-Exec]\r\nExecCall-Mae00-N=tool.exe/\r\n", {}, "[Vantor-Exec] ExecCall-Mae00-N: runs the network item \"tool.exe\", but no NetInst_Name", nullptr},
        {"[Vantor-Exec]\r\nExecCall-Ato01-N=Tool.EXE/\r\n[Vantor-NetI]\r\nNetInstall_Setup=1\r\nNetInst_Name001=tool.exe\r\n"
         "NetInst_URL001=http://127.0.0.1/tool.exe\r\n",
         {}, "[Vantor-Exec] ExecCall-Ato01-N: runs the network item \"Tool.EXE\", which has no NetInst_Sha256", nullptr},
        {"[Vantor-Exec]\r\nExecCall-Mae00-N=tool.exe/\r\n[Vantor-NetI]\r\nNetInstall_Setup=1\r\nNetInst_Name001=tool.exe\r\n"
         "NetInst_URL001=http://127.0.0.1/tool.exe\r\n"
         "NetInst_Sha256001=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\r\n",
         {}, nullptr, nullptr},
        {"[Patch-Install]\r\nPatchFileCount=1\r\nPatchFile001-FromTarget=a.txt\r\n", {"files/a.txt"}, nullptr,
         "[Patch-Install] PatchFileCount: warning: the file list is read only by a patch package"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        Package package;
        for (const std::string& file : c.files) package.AddFile(file);
        package.WriteIni(MinimalIni() + c.lines);
        std::vector<std::string> warnings;
        IniFile ini;
        std::string error;
        ASSERT_TRUE(IniFileRead((package.dir() / "Setup.ini").string(), &ini, &error)) << error;
        const std::vector<std::string> problems = ConfigCheck(ini, package.dir().string(), false, &warnings);
        if (c.error == nullptr) {
            EXPECT_EQ(Joined(problems), "");
        } else {
            ASSERT_EQ(problems.size(), 1u) << Joined(problems);
            EXPECT_NE(problems[0].find(c.error), std::string::npos) << problems[0];
        }
        if (c.warning == nullptr) {
            EXPECT_EQ(Joined(warnings), "");
        } else {
            ASSERT_EQ(warnings.size(), 1u) << Joined(warnings);
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        }
    }
    // Without InstOsVer, or with an empty one, no system is a target: refused,
    // with the value that allows every system.
    for (const char* targets : {"", "InstOsVer=\r\n"}) {
        SCOPED_TRACE(targets);
        Package package;
        package.WriteIni(std::string("[Vantor-Init]\r\nInstallGUID=") + kGuid + "\r\nInstPgmName=T\r\n" + targets);
        const std::vector<std::string> problems = package.Check();
        ASSERT_EQ(problems.size(), 1u) << Joined(problems);
        EXPECT_NE(problems[0].find("[Vantor-Init] InstOsVer: missing; the installer would refuse every system "
                                   "(111111111111111111111111 allows every system)"),
                  std::string::npos)
            << problems[0];
    }
    // A value that allows neither Windows 10 nor 11 passes with a warning:
    // one made before their positions existed, or one that leaves them out.
    struct TargetCase {
        const char* value;
        const char* warning;  // null: none
    } targetCases[] = {
        {"11111111111111", "InstOsVer: warning: allows neither Windows 10 (position 16) nor Windows 11 (position 17)"},
        {"111111111111111100111111", "InstOsVer: warning: allows neither Windows 10"},
        {"00000000000000001", nullptr},
        {"000000000000000001", nullptr},
        {"111111111111111111111111", nullptr},
        // Only positions the installer reads count.
        {"00010001000100", "InstOsVer: warning: names no Windows version"},
    };
    for (const TargetCase& c : targetCases) {
        SCOPED_TRACE(c.value);
        Package package;
        package.WriteIni(std::string("[Vantor-Init]\r\nInstallGUID=") + kGuid + "\r\nInstPgmName=T\r\nInstOsVer=" +
                         c.value + "\r\n");
        IniFile ini;
        std::string error;
        ASSERT_TRUE(IniFileRead((package.dir() / "Setup.ini").string(), &ini, &error)) << error;
        std::vector<std::string> warnings;
        EXPECT_EQ(Joined(ConfigCheck(ini, package.dir().string(), false, &warnings)), "");
        if (c.warning == nullptr) {
            EXPECT_EQ(Joined(warnings), "");
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << Joined(warnings);
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
    for (const char* targets : {"InstOsVer=00010001000100\r\n"}) {
        SCOPED_TRACE(targets);
        Package package;
        package.WriteIni(std::string("[Vantor-Init]\r\nInstallGUID=") + kGuid + "\r\nInstPgmName=T\r\n" + targets);
        IniFile ini;
        std::string error;
        ASSERT_TRUE(IniFileRead((package.dir() / "Setup.ini").string(), &ini, &error)) << error;
        std::vector<std::string> warnings;
        EXPECT_EQ(Joined(ConfigCheck(ini, package.dir().string(), false, &warnings)), "");
        ASSERT_EQ(warnings.size(), 1u) << Joined(warnings);
        EXPECT_NE(warnings[0].find("[Vantor-Init] InstOsVer: warning: names no Windows version"), std::string::npos)
            << warnings[0];
    }
}

// ---------------------------------------------------------------- the table

TEST(ConfigKeyTable, IsConsistent) {
    const std::set<int> sizes = {4, 8, 16, 23, 32, 40, 48, 64, 128, 160, 192, 256, 280, 512, 560, 2048};
    std::set<std::string> seen;
    for (const ConfigKeyRule& rule : ConfigKeyRules()) {
        SCOPED_TRACE(std::string(rule.section) + " " + rule.key);
        const std::string key = rule.key;
        EXPECT_TRUE(sizes.count(rule.bufferChars)) << rule.bufferChars;
        EXPECT_EQ(key.find('%') != std::string::npos, rule.indexDigits != 0);
        if (rule.indexDigits != 0) {
            EXPECT_LE(rule.firstIndex, rule.lastIndex);
        }
        const std::string name = std::string(rule.section) + "/" + ConfigKeyName(rule, rule.firstIndex);
        std::string folded;
        for (char c : name) folded.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        EXPECT_TRUE(seen.insert(folded).second) << "twice: " << name;
        if (rule.kind == ConfigKeyKind::kNumber) {
            EXPECT_GT(rule.digitLimit, 0);
        }
        if (rule.kind == ConfigKeyKind::kChoice || rule.kind == ConfigKeyKind::kFlags) {
            EXPECT_NE(rule.allowed, nullptr);
        }
        if (rule.countKey != nullptr) {
            bool found = false;
            for (const ConfigKeyRule& count : ConfigKeyRules()) {
                found = found || (std::string(count.section) == rule.section && std::string(count.key) == rule.countKey &&
                                  count.kind == ConfigKeyKind::kNumber);
            }
            EXPECT_TRUE(found) << "no count key " << rule.countKey;
        }
    }
}

TEST(ConfigKeyTable, UserReferenceIsUpToDate) {
    std::ifstream in(std::string(VANTOR_DOCS_DIR) + "/setup-ini.md", std::ios::binary);
    ASSERT_TRUE(in) << "docs/setup-ini.md is missing";
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(written == ConfigKeyReference()) << "docs/setup-ini.md differs from the key table; regenerate it";
}
