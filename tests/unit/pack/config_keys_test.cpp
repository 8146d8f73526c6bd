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
    return std::string("[Vantor-Init]\r\nInstallGUID=") + kGuid + "\r\nInstPgmName=Sample Tool\r\nInstOsVer=11101110111011\r\n";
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
    package.AddFile("files/bin/svc.exe");
    package.AddFile("files/File3264Setup64/bin/app.exe");
    package.AddFile("files/doc/readme.txt");
    package.AddFile("ext/hook.dll");
    package.WriteIni(MinimalIni() +
                     "InstVerMajor=2\r\nInstOptLogList=3\r\nExtdLinkSetup=ON\r\nExtdLinkExtd=smp\r\nExtdLinkBase=Sample.Doc\r\n"
                     "ExtdLinkFile=bin\\app.exe\r\n"
                     "[Vantor-StartMenu]\r\nInstStartMenu=ON\r\nInstStartMenuItemCount=1\r\n"
                     "InstStartMenuItemName01=Sample\r\nInstStartMenuItemObj01=bin\\app.exe\r\n"
                     "InstDeskTopItemCount=1\r\nInstDeskTopItemName01=Fetched\r\nInstDeskTopItemObj01=tool.exe/\r\n"
                     "[Vantor-Custom]\r\nSetServiceCnt=1\r\nSetServiceK01=SampleSvc\r\nSetServiceF01=bin\\svc.exe\r\n"
                     "SetRegistCnt=1\r\nSetRegistP01=Software\\Sample\r\n"
                     "[Vantor-3264]\r\nREGISTCOUNT=1\r\nTARGET001=bin\\app.exe\r\nCHANGE001=bin\\app.exe\r\n"
                     "[Vantor-Opt-Call]\r\nInstallExtDllName01=hook.dll\r\nInstallExtDllFunc01=Prepare\r\n"
                     "[Vantor-Exec]\r\nExecCall-Mae00-N=bin\\app.exe\r\nExecCall-Mae00-F1=doc\\readme.txt\r\n"
                     "[LocaleSetup]\r\nLocale_BasePath=doc\r\n");
    EXPECT_EQ(Joined(package.Check()), "");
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
         "Setup.ini [Vantor-Init]: the first line must be exactly"},
        {"first line in other letter case", "[vantor-init]\r\n" + guid + "InstPgmName=T\r\n", {},
         "Setup.ini [Vantor-Init]: the first line must be exactly"},
        {"no InstallGUID", "[Vantor-Init]\r\nInstPgmName=T\r\nInstOsVer=1\r\n", {},
         "Setup.ini [Vantor-Init] InstallGUID: missing"},
        {"no InstOsVer", std::string("[Vantor-Init]\r\nInstPgmName=T\r\nInstallGUID=") + kGuid + "\r\n", {},
         "Setup.ini [Vantor-Init] InstOsVer: missing; the installer would refuse every system "
         "(111111111111111111111111 allows every system)"},
        {"empty InstOsVer", std::string("[Vantor-Init]\r\nInstPgmName=T\r\nInstOsVer=\r\nInstallGUID=") + kGuid + "\r\n",
         {}, "Setup.ini [Vantor-Init] InstOsVer: missing"},
        {"empty InstPgmName", "[Vantor-Init]\r\n" + guid + "InstPgmName=\r\n", {},
         "Setup.ini [Vantor-Init] InstPgmName: missing"},
        {"InstPgmName in the wrong section", "[Vantor-Init]\r\n" + guid + "[Vantor-Copy-Base]\r\nInstPgmName=T\r\n", {},
         "Setup.ini [Vantor-Init] InstPgmName: missing"},
        {"count with an entry missing",
         MinimalIni() + "[Vantor-Skip-Opt]\r\nInstSkipCount=3\r\nInstSkipName01=a.txt\r\nInstSkipName03=c.txt\r\n",
         {"files/a.txt", "files/c.txt"}, "Setup.ini [Vantor-Skip-Opt] InstSkipCount: counts 3 entries but InstSkipName02"},
        {"count with a required key missing in one entry",
         MinimalIni() + "[Vantor-Custom]\r\nSetServiceCnt=2\r\nSetServiceK01=A\r\nSetServiceF01=a.exe\r\nSetServiceK02=B\r\n",
         {"files/a.exe"}, "Setup.ini [Vantor-Custom] SetServiceCnt: counts 2 entries but SetServiceF02"},
        {"count whose entry has no key at all",
         MinimalIni() + "[Vantor-Custom]\r\nSetRegistCnt=2\r\nSetRegistP01=Software\\A\r\n", {},
         "Setup.ini [Vantor-Custom] SetRegistCnt: counts 2 entries but SetRegistB02"},
        {"count beyond what the installer holds", MinimalIni() + "[Patch-Install]\r\nPatchFileCount=310\r\n", {},
         "Setup.ini [Patch-Install] PatchFileCount: counts 310 entries; the installer holds at most 309"},
        {"payload file missing",
         MinimalIni() + "[Vantor-Copy-Opt]\r\nInstFolderOptCount=1\r\nInstFolderName01=bin\\missing.dll\r\n", {},
         "Setup.ini [Vantor-Copy-Opt] InstFolderName01: file \"bin\\missing.dll\" is not in the package's files/ folder"},
        {"payload path leaving the package", MinimalIni() + "ExtdLinkFile=..\\ext\\hook.dll\r\n", {"ext/hook.dll"},
         "Setup.ini [Vantor-Init] ExtdLinkFile: file"},
        {"payload folder missing", MinimalIni() + "[LocaleSetup]\r\nLocale_BasePath=en\r\n", {"files/en"},
         "Setup.ini [LocaleSetup] Locale_BasePath: folder \"en\" is not in the package's files/ folder"},
        {"extension DLL missing", MinimalIni() + "[Vantor-Opt-Call]\r\nInstallExtDllName02=hook.dll\r\n", {"files/hook.dll"},
         "Setup.ini [Vantor-Opt-Call] InstallExtDllName02: file \"hook.dll\" is not in the package's ext/ folder"},
        {"set file missing",
         MinimalIni() + "[Vantor-3264]\r\nREGISTCOUNT=1\r\nTARGET001=app.exe\r\nCHANGE001=app.exe\r\n", {"files/app.exe"},
         "Setup.ini [Vantor-3264] CHANGE001: file \"app.exe\" is not in the package's files/File3264Setup64/ folder"},
        {"set file of a 64-bit main set",
         MinimalIni() + "Install3264Base=1\r\n[Vantor-3264]\r\nREGISTCOUNT=1\r\nTARGET001=app.exe\r\nCHANGE001=app.exe\r\n",
         {"files/app.exe", "files/File3264Setup64/app.exe"},
         "Setup.ini [Vantor-3264] CHANGE001: file \"app.exe\" is not in the package's files/File3264Setup32/ folder"},
        {"program of [Vantor-Exec] missing", MinimalIni() + "[Vantor-Exec]\r\nExecCall-Ato09-N=setup\\post.exe\r\n", {},
         "Setup.ini [Vantor-Exec] ExecCall-Ato09-N: file"},
        {"value longer than its buffer", MinimalIni() + "InstJoinGUID=" + std::string(40, 'G') + "\r\n", {},
         "Setup.ini [Vantor-Init] InstJoinGUID: the value has 40 characters; the installer reads at most 39"},
        {"number with too many digits", MinimalIni() + "InstOptLogList=12\r\n", {},
         "Setup.ini [Vantor-Init] InstOptLogList: the value 12 has more than 1 digit"},
        {"number with other characters", MinimalIni() + "[Vantor-Custom]\r\nSetRegistCnt=1x\r\nSetRegistP01=S\r\n", {},
         "Setup.ini [Vantor-Custom] SetRegistCnt: the value \"1x\" is not a whole number"},
        {"path too long for the file records",
         MinimalIni() + "[Vantor-Copy-Opt]\r\nInstFolderOptCount=1\r\nInstFolderName01=" + longPath + "\r\n",
         {"files/" + longPath}, "Setup.ini [Vantor-Copy-Opt] InstFolderName01: the path is too long for the installer's records"},
        {"key written twice", MinimalIni() + "InstPgmName=Other\r\n", {},
         "Setup.ini [Vantor-Init] InstPgmName: the key appears again on line 5"},
        {"section written twice", MinimalIni() + "[Vantor-NetI]\r\n[Vantor-Init]\r\nInstGuiTitle=T\r\n", {},
         "Setup.ini [Vantor-Init]: the section appears again on line 6"},
        {"the password itself as InstFileData", MinimalIni() + "InstFileMode=1\r\nInstFileData=Kiwi-Tree-42\r\n", {},
         "Setup.ini [Vantor-Init] InstFileData: not a stored password"},
        {"a password asked for but not given", MinimalIni() + "InstFileMode=1\r\n", {},
         "Setup.ini [Vantor-Init] InstFileMode: asks for an install password, but InstFileData gives none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Package package;
        for (const std::string& file : c.files) package.AddFile(file);
        package.WriteIni(c.ini);
        const std::vector<std::string> problems = package.Check();
        ASSERT_EQ(problems.size(), 1u) << Joined(problems);
        EXPECT_EQ(problems[0].rfind(c.expected, 0), 0u) << problems[0];
    }
}

TEST(ConfigCheck, WarnsWhenNeitherWindows10Nor11IsATarget) {
    struct Case {
        const char* value;
        bool warned;
    } cases[] = {
        {"11111111111111", true},             // made before the later positions existed
        {"1111111111111111", true},           // stops before Windows 10
        {"00000000000000001", false},         // Windows 10 only
        {"000000000000000001", false},        // Windows 11 only
        {"111111111111111100111111", true},   // every other system
        {"111111111111111111111111", false},
        {"", false},                          // refused by the check instead
    };
    for (const Case& c : cases) {
        IniFile ini = Parsed(std::string("[Vantor-Init]\r\nInstOsVer=") + c.value + "\r\n");
        const std::vector<std::string> warnings = ConfigWarnings(ini);
        ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.value << Joined(warnings);
        if (c.warned) {
            EXPECT_EQ(warnings[0], "Setup.ini [Vantor-Init] InstOsVer: allows neither Windows 10 (position 16) nor "
                                   "Windows 11 (position 17); 111111111111111111111111 allows every system");
        }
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
    EXPECT_EQ(all.rfind("Setup.ini [Vantor-Init] InstFileMode: not set", 0), 0u) << all;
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
        {"Vantor-Init", "InstJoinGUID", 40, "g", ""},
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
                EXPECT_EQ(problems[0].rfind("Setup.ini [" + std::string(c.section) + "] " + c.key + ": the value has " +
                                                std::to_string(c.buffer) + " characters", 0),
                          0u)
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
    package.WriteIni(Utf16Le(head + u"[Vantor-Copy-Opt]\r\nInstActiveXCount=1\r\nInstActiveXName01=bin\\app.EXE\r\n"));
    EXPECT_EQ(Joined(package.Check()), "");

    package.WriteIni(Utf16Le(head + u"ExtdLinkExtd=" + std::u16string(16, u'\u00E9') + u"\r\n"));
    std::vector<std::string> problems = package.Check();
    ASSERT_EQ(problems.size(), 1u) << Joined(problems);
    EXPECT_EQ(problems[0].rfind("Setup.ini [Vantor-Init] ExtdLinkExtd: the value has 16 characters", 0), 0u);

    package.WriteIni(Utf16Le(u"; comment\r\n" + head));
    problems = package.Check();
    ASSERT_EQ(problems.size(), 1u) << Joined(problems);
    EXPECT_EQ(problems[0].rfind("Setup.ini [Vantor-Init]: the first line", 0), 0u);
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

TEST(ConfigCheck, UnknownKeysAreLeftAloneAndEveryKnownKeyIsChecked) {
    Package package;
    package.WriteIni(MinimalIni() +
                     "SomeNoteOfOurs=" + std::string(3000, 'x') + "\r\n"
                     "[Vantor-Custom]\r\nSetServiceCnt=0\r\nSetServiceF01=not\\there.exe\r\n"
                     "[Vantor-Skip-Opt]\r\nInstSkipName01=also\\not\\read.txt\r\n");
    EXPECT_EQ(Joined(package.Check()).find("SomeNoteOfOurs"), std::string::npos);
    // A known key is checked even beyond its count: a package that names a missing file is wrong either way.
    const std::string all = Joined(package.Check());
    EXPECT_NE(all.find("SetServiceF01: file"), std::string::npos);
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
