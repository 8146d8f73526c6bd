#include "config_keys.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include "format/stored_password.h"

namespace fs = std::filesystem;

namespace {

using K = ConfigKeyKind;

// Characters of a path in the installer's file records (the full-path field
// holds 262 characters and its terminator).
constexpr int kRecordPathChars = 262;
// Programs run before and after the copy are copied to "<work folder>.Scall\<path>"
// and that path is kept in 255 bytes: 6 characters more than "<work folder>\".
constexpr int kProgramRecordChars = 255 - 6;
// A patch entry keeps "<work folder>\<path>" in 280 characters.
constexpr int kPatchRecordChars = 279;

const char kInit[] = "Vantor-Init";
// The InstOsVer value that allows every system, and the positions of Windows 10 and 11.
const char kAllSystems[] = "111111111111111111111111";
constexpr size_t kWindows10Position = 16;
constexpr size_t kWindows11Position = 17;
const char kCopyBase[] = "Vantor-Copy-Base";
const char kCopyOpt[] = "Vantor-Copy-Opt";
const char kStartMenu[] = "Vantor-StartMenu";
const char kUninstall[] = "Vantor-UnInstall";
const char kCustom[] = "Vantor-Custom";
const char kExec[] = "Vantor-Exec";
const char kNet[] = "Vantor-NetI";
const char k3264[] = "Vantor-3264";
const char kSkip[] = "Vantor-Skip-Opt";
const char kOptCall[] = "Vantor-Opt-Call";
const char kPatchSetup[] = "PatchSetup";
const char kPatchInstall[] = "Patch-Install";
const char kLocale[] = "LocaleSetup";
const char* const kLocaleMove[] = {"Locale-Move01", "Locale-Move02", "Locale-Move03", "Locale-Move04", "Locale-Move05"};

// The two 32/64-bit file set folders below the payload's top.
const char kSetFolder64[] = "File3264Setup64";
const char kSetFolder32[] = "File3264Setup32";

ConfigKeyRule Rule(const char* section, const char* key, int buffer, K kind, const char* meaning) {
    return {section, key, 0, 0, 0, nullptr, buffer, kind, nullptr, 0, 0, 0, meaning};
}
ConfigKeyRule Sw(const char* s, const char* k, int buffer, const char* meaning) { return Rule(s, k, buffer, K::kSwitch, meaning); }
ConfigKeyRule Tx(const char* s, const char* k, int buffer, const char* meaning) { return Rule(s, k, buffer, K::kText, meaning); }
ConfigKeyRule Pa(const char* s, const char* k, int buffer, const char* meaning) { return Rule(s, k, buffer, K::kPath, meaning); }
ConfigKeyRule Wr(const char* s, const char* k, int buffer, const char* meaning) { return Rule(s, k, buffer, K::kWritten, meaning); }
ConfigKeyRule Ch(const char* s, const char* k, int buffer, const char* allowed, const char* meaning) {
    ConfigKeyRule rule = Rule(s, k, buffer, K::kChoice, meaning);
    rule.allowed = allowed;
    return rule;
}
ConfigKeyRule Num(const char* s, const char* k, int buffer, int digits, const char* meaning) {
    ConfigKeyRule rule = Rule(s, k, buffer, K::kNumber, meaning);
    rule.digitLimit = digits;
    return rule;
}
ConfigKeyRule Pf(const char* s, const char* k, int buffer, const char* meaning) {
    ConfigKeyRule rule = Rule(s, k, buffer, K::kPackageFile, meaning);
    rule.recordChars = kRecordPathChars;
    return rule;
}
ConfigKeyRule Fam(ConfigKeyRule rule, int digits, int first, int last, const char* countKey) {
    rule.indexDigits = digits;
    rule.firstIndex = first;
    rule.lastIndex = last;
    rule.countKey = countKey;
    return rule;
}
ConfigKeyRule With(ConfigKeyRule rule, unsigned flags) {
    rule.flags |= flags;
    return rule;
}
ConfigKeyRule Rec(ConfigKeyRule rule, int chars) {
    rule.recordChars = chars;
    return rule;
}
// Buffer size not stated for the key: the common 280 characters.
ConfigKeyRule Assumed(ConfigKeyRule rule) {
    rule.bufferChars = 280;
    rule.flags |= kKeySizeAssumed;
    return rule;
}

void AddShortcutFamily(std::vector<ConfigKeyRule>* t, const char* count, const char* name, const char* obj,
                       const char* cmd, const char* work, const char* msg, const char* ico, const char* ino) {
    t->push_back(Fam(With(Tx(kStartMenu, name, 256, "shortcut file name, without \".lnk\""), kKeyEntryLead), 2, 1, 99, count));
    t->push_back(Fam(With(Pf(kStartMenu, obj, 256, "target: a payload file, relative to the install folder (\"name/\" for a downloaded item)"),
                          kKeyEntryLead | kKeyDownloadForm), 2, 1, 99, count));
    t->push_back(Fam(Tx(kStartMenu, cmd, 256, "command-line arguments of the shortcut"), 2, 1, 99, count));
    t->push_back(Fam(Pa(kStartMenu, work, 256, "working folder: a folder code, \"<digit>,<subfolder>\", or a folder below the install folder"), 2, 1, 99, count));
    t->push_back(Fam(Tx(kStartMenu, msg, 256, "description shown as the shortcut's tool tip"), 2, 1, 99, count));
    t->push_back(Fam(With(Pf(kStartMenu, ico, 256, "icon file: a payload file, relative to the install folder"), kKeyDownloadForm), 2, 1, 99, count));
    t->push_back(Fam(Num(kStartMenu, ino, 16, 10, "index of the icon in the icon file"), 2, 1, 99, count));
}

std::vector<ConfigKeyRule> BuildRules() {
    std::vector<ConfigKeyRule> t;

    // [Vantor-Init]
    t.push_back(With(Tx(kInit, "InstallGUID", 280, "product GUID; names the product's uninstall entry and data folder"), kKeyRequired));
    t.push_back(With(Tx(kInit, "InstPgmName", 280, "product name shown in the wizard and messages"), kKeyRequired));
    t.push_back(Tx(kInit, "InstVerMajor", 23, "major version of the package"));
    t.push_back(Tx(kInit, "InstVerMinor", 23, "minor version of the package"));
    t.push_back(Tx(kInit, "InstVerBuild", 23, "build number of the package (shown only)"));
    t.push_back(Sw(kInit, "PatchInstall", 280, "this package is a patch for an installed product"));
    t.push_back(Sw(kInit, "InstOptLogfile", 8, "write an install log"));
    t.push_back(Sw(kInit, "InstOptSilentMode", 8, "install without the wizard, after one confirmation"));
    t.push_back(Sw(kInit, "InstOptSilentFull", 8, "install without the wizard and without any question"));
    t.push_back(Sw(kInit, "InstOptSilentErrPop", 8, "show no error boxes"));
    t.push_back(Tx(kInit, "InstOptSilentMsg", 560, "question asked before a silent install with confirmation"));
    t.push_back(Pa(kInit, "InstOptPathLogFile", 560, "subfolder of the install folder that keeps the logs"));
    t.push_back(Num(kInit, "InstOptLogList", 280, 1, "number of kept logs"));
    t.push_back(Num(kInit, "InstOptLogSize", 8, 3, "size in KiB above which the kept logs are rotated"));
    t.push_back(Sw(kInit, "LocaleInstall", 8, "use the language variants of [LocaleSetup]"));
    t.push_back(Ch(kInit, "Install3264Message", 8, "empty or \"0\": quiet; anything else: tell the user", "tell the user when the package does not suit the system's bitness"));
    t.push_back(Ch(kInit, "Install3264Base", 8, "\"1\": 64-bit", "bitness of the package's main file set"));
    t.push_back(Ch(kInit, "Install3284Type", 8, "\"1\" 32-bit Windows only, \"2\" 64-bit only, \"3\" automatic, \"4\" the user chooses", "bitness rule of the package"));
    t.push_back(With(Rule(kInit, "InstOsVer", 560, K::kFlags,
                          "target Windows versions, one \"1\" or \"0\" per position"), 0));
    t.back().allowed = "positions 0 Win95, 1 Win98, 2 WinME, 4 NT 3.51, 5 NT 4.0, 6 Win2000, 8 WinXP, 9 Win2003, 10 Vista, 12 Win7, 13 Win2008 R2, 14 Win8, 15 Win8.1, 16 Win10, 17 Win11, 18 Server 2012, 19 Server 2012 R2, 20 Server 2016, 21 Server 2019, 22 Server 2022, 23 Server 2025; 3, 7, 11 unused; a value that ends before a position does not allow that system; **required** (111111111111111111111111 allows every system)";
    t.push_back(Ch(kInit, "Administrator", 560, "\"ON\" (first two characters, capitals)", "require administrator rights"));
    t.push_back(Sw(kInit, "InstOldPermit", 560, "allow installing over a newer version (after a question)"));
    t.push_back(Sw(kInit, "InstOldOverWrite", 560, "when installing over a newer version, replace every file"));
    t.push_back(Sw(kInit, "InstExistCheckMode", 280, "look for a conflicting product before installing"));
    t.push_back(Ch(kInit, "InstExistCheckType", 280, "\"1\" uninstall key, \"2\" file, \"3\" file in the system drive's root, \"4\" in Program Files, \"5\" in the system folder, \"6\" in the Windows folder", "how the conflicting product is found"));
    t.push_back(Tx(kInit, "InstExistCheckData", 280, "key name or file name of the conflicting product"));
    t.push_back(Sw(kInit, "InstExistExecMode", 280, "refuse to install while a given program runs"));
    t.push_back(Ch(kInit, "InstExistExecType", 280, "\"1\" window class, \"2\" window title, \"3\" mutex, \"4\" program file name", "how the running program is found"));
    t.push_back(Tx(kInit, "InstExistExecData", 280, "window class, title start, mutex name or program name"));
    t.push_back(Sw(kInit, "InstJoinSetup", 560, "this product joins a companion product"));
    t.push_back(Sw(kInit, "InstJoinExisting", 280, "the companion product must be installed"));
    t.push_back(Tx(kInit, "InstJoinGUID", 40, "GUID of the companion product"));
    t.push_back(Sw(kInit, "InstJoinUnInstall", 280, "uninstalling the companion also uninstalls this product"));
    t.push_back(Sw(kInit, "UnInstallRun", 8, "in an installed product's copy: refuse patches that must find it"));
    t.push_back(Sw(kInit, "InstMemoryChk", 8, "check the memory of the machine"));
    t.push_back(Ch(kInit, "InstMemoryId", 8, "\"0\"-\"7\": 128, 256, 512, 1024, 1536, 2048, 3072, 4096 MB", "memory required"));
    t.push_back(Sw(kInit, "InstDiskFreeChk", 8, "demand extra free space on the install drive"));
    t.push_back(Ch(kInit, "InstDiskFreeId", 8, "\"0\"-\"9\": 50, 100, 200, 300, 500, 750, 1024, 1524, 2048, 2548 MB", "extra free space demanded"));
    t.push_back(Sw(kInit, "NETF_Check", 8, "check the .NET Framework demands below"));
    t.push_back(Sw(kInit, "MSSQL_Check", 8, "check the SQL Server demands below"));
    t.push_back(Ch(kInit, "Inst_RunNext", 8, "\"1\" go on, \"2\" ask the user, anything else stop", "what happens when a demand is not met"));
    {
        static const char* const kNetVersions[][3] = {
            {"NETF10_Check", "NETF10_SET", "1.0"}, {"NETF11_Check", "NETF11_SET", "1.1"}, {"NETF20_Check", "NETF20_SET", "2.0"},
            {"NETF30_Check", "NETF30_SET", "3.0"}, {"NETF35_Check", "NETF35_SET", "3.5"}, {"NETF40_Check", "NETF40_SET", "4.0"}};
        static const char* const kNetMeanings[][2] = {
            {"demand .NET Framework 1.0 or later", "demand exactly .NET Framework 1.0"},
            {"demand .NET Framework 1.1 or later", "demand exactly .NET Framework 1.1"},
            {"demand .NET Framework 2.0 or later", "demand exactly .NET Framework 2.0"},
            {"demand .NET Framework 3.0 or later", "demand exactly .NET Framework 3.0"},
            {"demand .NET Framework 3.5 or later", "demand exactly .NET Framework 3.5"},
            {"demand .NET Framework 4.0", "demand exactly .NET Framework 4.0"}};
        for (int i = 0; i < 6; ++i) {
            t.push_back(Sw(kInit, kNetVersions[i][0], 8, kNetMeanings[i][0]));
            t.push_back(Sw(kInit, kNetVersions[i][1], 8, kNetMeanings[i][1]));
        }
        static const char* const kSql[][4] = {
            {"MSSQL_MSDE", "SQLMSDE_SET", "demand SQL Server MSDE or later", "demand exactly SQL Server MSDE"},
            {"MSSQL_2000", "SQL2000_SET", "demand SQL Server 2000 or later", "demand exactly SQL Server 2000"},
            {"MSSQL_2005", "SQL2005_SET", "demand SQL Server 2005 or later", "demand exactly SQL Server 2005"},
            {"MSSQL_2008", "SQL2008_SET", "demand SQL Server 2008", "demand exactly SQL Server 2008"}};
        for (const auto& sql : kSql) {
            t.push_back(Sw(kInit, sql[0], 8, sql[2]));
            t.push_back(Sw(kInit, sql[1], 8, sql[3]));
        }
    }
    t.push_back(Sw(kInit, "InstFileMode", 560, "ask for an install password"));
    t.push_back(Rule(kInit, "InstFileData", 560, K::kStoredPassword, "the install password in stored form; written by `vantor-pack build --password-file`"));
    t.push_back(Sw(kInit, "InstReadMeFirst", 560, "show the read-me text before the wizard"));
    t.push_back(Ch(kInit, "InstReadMeMode", 280, "\"1\": wait until it is closed", "how long the read-me text shown first is waited for"));
    t.push_back(Num(kInit, "InstReadMeTime", 280, 3, "seconds to wait for the read-me text shown first"));
    t.push_back(Sw(kInit, "InstLicenseCall", 4, "show the licence page"));
    t.push_back(Sw(kInit, "InstReadMeCall", 4, "offer to open the read-me text on the finish page"));
    t.push_back(Tx(kInit, "InstGuiTitle", 280, "title of the wizard windows"));
    t.push_back(Tx(kInit, "InstGuiCoName", 280, "company text at the lower left of the wizards"));
    t.push_back(Tx(kInit, "InstGuiTopMsg", 280, "extra line on the welcome pages"));
    t.push_back(Sw(kInit, "InstExistHttpMode", 560, "open a web address after a successful install"));
    t.push_back(Tx(kInit, "InstExistHttpAddr", 560, "that web address"));
    t.push_back(Sw(kInit, "InstLicenseComp", 280, "the licence text is stored compressed"));
    t.push_back(Sw(kInit, "InstReadMeComp", 280, "the read-me text is stored compressed"));
    t.push_back(Sw(kInit, "Exist_CompReadMe", 280, "the update text is stored compressed"));
    t.push_back(Sw(kInit, "InstExeBmpComp1", 8, "the side picture is stored compressed"));
    t.push_back(Sw(kInit, "InstExeBmpComp2", 8, "the banner picture is stored compressed"));
    t.push_back(Sw(kInit, "InstSizeCompact", 4, "the payload is appended to the program instead of being a resource"));
    t.push_back(Sw(kInit, "Inst-asInvokert", 280, "the uninstaller asks for administrator rights"));
    t.push_back(Sw(kInit, "InstOptBackup", 280, "keep numbered backups of replaced files"));
    t.push_back(Assumed(Num(kInit, "InstOptBackList", 0, 1, "backup generations kept, 1 to 5")));
    t.push_back(Pa(kInit, "InstOptPathBackup", 280, "backup folder below the install folder (default Backup)"));
    t.push_back(Tx(kInit, "InstOptBackupExtd", 280, "extensions to back up, separated by commas; empty: every file"));
    t.push_back(Ch(kInit, "CabFileType", 280, "\"1\": the system's cabinet tool first", "which payload expander is tried first"));
    t.push_back(Sw(kInit, "InstOldShortCutDel", 280, "remove the previous installation's shortcuts first"));
    t.push_back(Sw(kInit, "InstRegistRedirectOff", 8, "on 64-bit Windows, write [Vantor-Custom] entries to the 64-bit registry"));
    t.push_back(Sw(kInit, "ExtdLinkSetup", 280, "register a file type"));
    t.push_back(Sw(kInit, "ExtdLinkUser", 280, "ask the user before registering it"));
    t.push_back(Sw(kInit, "ExtdRestore", 8, "file-type setting handed to the association step"));
    t.push_back(Tx(kInit, "ExtdLinkExtd", 16, "main file extension, without its dot"));
    t.push_back(Tx(kInit, "ExtdLinkBase", 48, "program identifier (ProgID) key name"));
    t.push_back(Tx(kInit, "ExtdLinkInfo", 48, "description of the file type"));
    t.push_back(Tx(kInit, "ExtdKey2Name", 48, "menu text of the Open command"));
    t.push_back(Tx(kInit, "ExtdLinkOptE", 48, "verb added to further extensions that already have a program"));
    t.push_back(Tx(kInit, "ExtdLinkOptL", 128, "further extensions, without dots, separated by commas"));
    t.push_back(Pf(kInit, "ExtdLinkFile", 192, "program that opens the files: a payload file, relative to the install folder"));
    t.push_back(Pf(kInit, "ExtdIconFile", 192, "icon of the file type: a payload file, relative to the install folder"));
    t.push_back(Num(kInit, "ExtdIconNo", 280, 3, "index of the icon in that file"));

    // [Vantor-Copy-Base]
    t.push_back(Ch(kCopyBase, "InstFolderBase", 280, "\"0\" none (InstFolderNext is a full path), empty or \"1\" system drive, \"2\" system folder, \"3\" Windows folder, \"4\" Program Files, \"5\" documents, \"6\" desktop, \"7\" application data, \"8\" common application data, \"A\" any USB drive, \"B\" USB removable drive, \"C\" USB fixed disk", "base of the install folder"));
    t.push_back(Pa(kCopyBase, "InstFolderNext", 280, "install folder below the base"));
    t.push_back(Sw(kCopyBase, "InstFolderSelect", 4, "show the folder page"));
    t.push_back(Sw(kCopyBase, "InstPgmUninst", 280, "run an installed version's uninstaller instead of installing"));
    t.push_back(Sw(kCopyBase, "InstUninstInfo", 280, "tell the user before that uninstaller starts"));
    t.push_back(Sw(kCopyBase, "InstFileAttributes", 8, "give installed files the attributes of the package files"));
    t.push_back(Ch(kCopyBase, "InstFileWriteNg", 8, "\"2\" retry, \"3\" abort, \"4\" ignore, anything else replace at the next start", "what happens when a file cannot be written"));
    t.push_back(Assumed(Num(kCopyBase, "InstFileWriteRc", 0, 4, "attempts when retrying")));
    t.push_back(Assumed(Num(kCopyBase, "InstFileWriteWt", 0, 4, "seconds between attempts")));
    t.push_back(Assumed(Sw(kCopyBase, "InstFileSkip", 0, "never replace an existing file")));
    t.push_back(Assumed(Sw(kCopyBase, "InstFileCopyGo", 0, "always replace existing files")));
    t.push_back(Assumed(Sw(kCopyBase, "InstNewFile", 0, "replace an existing file without asking when the package's is not older")));
    t.push_back(Sw(kCopyBase, "InstInfoRegOpt", 280, "on 64-bit Windows, write the product and user entries to the 64-bit registry"));
    t.push_back(Sw(kCopyBase, "InstInfoRegWrite", 280, "write the product information entries"));
    t.push_back(Num(kCopyBase, "InstInfoRegCount", 280, 2, "number of product information entries"));
    t.push_back(Fam(Tx(kCopyBase, "InstInfoRegTopKey%02d", 8, "root of the entry (read, not used: entries go below HKEY_LOCAL_MACHINE)"), 2, 1, 99, "InstInfoRegCount"));
    t.push_back(Fam(Tx(kCopyBase, "InstInfoRegSubKey%02d", 280, "key path below HKEY_LOCAL_MACHINE"), 2, 1, 99, "InstInfoRegCount"));
    t.push_back(Fam(Tx(kCopyBase, "InstInfoRegValueName%02d", 280, "value name"), 2, 1, 99, "InstInfoRegCount"));
    t.push_back(Fam(Tx(kCopyBase, "InstInfoRegValueData%02d", 280, "value data; entry 01 always receives the install folder"), 2, 1, 99, "InstInfoRegCount"));
    t.push_back(Sw(kCopyBase, "InstUserRegWrite", 280, "write the user information entries"));
    t.push_back(Num(kCopyBase, "InstUserRegCount", 280, 2, "number of user information entries"));
    t.push_back(Fam(Tx(kCopyBase, "InstUserRegTopKey%02d", 8, "root of the entry (read, not used: entries go below HKEY_LOCAL_MACHINE)"), 2, 1, 99, "InstUserRegCount"));
    t.push_back(Fam(Tx(kCopyBase, "InstUserRegSubKey%02d", 280, "key path below HKEY_LOCAL_MACHINE"), 2, 1, 99, "InstUserRegCount"));
    t.push_back(Fam(Tx(kCopyBase, "InstUserRegValueName%02d", 280, "value name"), 2, 1, 99, "InstUserRegCount"));
    t.push_back(Fam(Tx(kCopyBase, "InstUserRegValueData%02d", 280, "value data; entry 01 always receives the user's name"), 2, 1, 99, "InstUserRegCount"));

    // [Vantor-Copy-Opt]
    t.push_back(Assumed(Num(kCopyOpt, "InstFolderOptCount", 0, 3, "number of files sent to other folders")));
    t.push_back(Fam(Ch(kCopyOpt, "InstFolderBase%02d", 280, "as InstFolderBase: \"0\" full path, empty or \"1\"-\"6\", \"7\", \"8\" folder codes, anything else the first USB drive", "base folder of the entry"), 2, 1, 208, "InstFolderOptCount"));
    t.push_back(Fam(Pa(kCopyOpt, "InstFolderNext%02d", 280, "folder below the base, or the full path with base \"0\""), 2, 1, 208, "InstFolderOptCount"));
    t.push_back(Fam(With(Pf(kCopyOpt, "InstFolderName%02d", 280, "the payload file to send there, relative to files/"), kKeyEntryLead), 2, 1, 208, "InstFolderOptCount"));
    t.push_back(Fam(Tx(kCopyOpt, "InstFolderExtd%02d", 64, "new file name in that folder; empty keeps the name"), 2, 1, 208, "InstFolderOptCount"));
    t.push_back(Assumed(Num(kCopyOpt, "InstActiveXCount", 0, 3, "number of files registered as components")));
    t.push_back(Fam(With(Pf(kCopyOpt, "InstActiveXName%02d", 280, "payload file registered as a component, relative to files/"), kKeyEntryLead), 2, 1, 999, "InstActiveXCount"));

    // [Vantor-StartMenu]
    t.push_back(Tx(kStartMenu, "InstStartGroupName", 280, "start-menu group of the product"));
    t.push_back(Sw(kStartMenu, "InstStartAllUser", 4, "show the all-users page"));
    t.push_back(Sw(kStartMenu, "InstStartSetUp", 4, "show the start-menu page"));
    t.push_back(Sw(kStartMenu, "InstStartMenuSkip", 4, "pass over the start-menu page after the all-users page"));
    t.push_back(Sw(kStartMenu, "InstStartMenu", 4, "offer the start-menu shortcuts"));
    t.push_back(Sw(kStartMenu, "InstMenuModify", 4, "let the user pick the group with the browse button"));
    t.push_back(Sw(kStartMenu, "InstStartDeskTop", 4, "offer the desktop shortcuts"));
    t.push_back(Sw(kStartMenu, "InstStartUp", 4, "offer the start-up shortcuts"));
    t.push_back(Sw(kStartMenu, "InstStartNameEdit", 4, "let the user type the group name"));
    t.push_back(Sw(kStartMenu, "InstStartUpItemSkip", 280, "always make the start-up shortcuts; the page has no box for them"));
    t.push_back(Num(kStartMenu, "InstStartItemCount", 4, 2, "number of shortcuts in the product's group"));
    {
        static const char* const kGroup[] = {"InstStartItem%02d_dest", "InstStartItem%02d_SubFolder"};
        t.push_back(Fam(Pa(kStartMenu, kGroup[0], 256, "subfolder of the group for the shortcut"), 2, 1, 99, "InstStartItemCount"));
        t.push_back(Fam(Pa(kStartMenu, kGroup[1], 256, "a further subfolder below that"), 2, 1, 99, "InstStartItemCount"));
    }
    AddShortcutFamily(&t, "InstStartItemCount", "InstStartItem%02d_Name", "InstStartItem%02d_Obj", "InstStartItem%02d_Cmd",
                      "InstStartItem%02d_Work", "InstStartItem%02d_Msg", "InstStartItem%02d_Ico", "InstStartItem%02d_INo");
    t.push_back(Num(kStartMenu, "InstStartMenuItemCount", 4, 2, "number of shortcuts directly in the start menu's programs folder"));
    AddShortcutFamily(&t, "InstStartMenuItemCount", "InstStartMenuItemName%02d", "InstStartMenuItemObj%02d",
                      "InstStartMenuItemCmd%02d", "InstStartMenuItemWork%02d", "InstStartMenuItemMsg%02d",
                      "InstStartMenuItemIco%02d", "InstStartMenuItemINo%02d");
    t.push_back(Num(kStartMenu, "InstDeskTopItemCount", 4, 2, "number of desktop shortcuts"));
    t.push_back(Fam(Sw(kStartMenu, "InstDeskTopItemAllUser%02d", 256, "this shortcut goes to the all-users desktop"), 2, 1, 99, "InstDeskTopItemCount"));
    AddShortcutFamily(&t, "InstDeskTopItemCount", "InstDeskTopItemName%02d", "InstDeskTopItemObj%02d", "InstDeskTopItemCmd%02d",
                      "InstDeskTopItemWork%02d", "InstDeskTopItemMsg%02d", "InstDeskTopItemIco%02d", "InstDeskTopItemINo%02d");
    t.push_back(Num(kStartMenu, "InstStartUpItemCount", 4, 2, "number of start-up shortcuts"));
    t.push_back(Fam(Sw(kStartMenu, "InstStartUpItemAllUser%02d", 256, "this shortcut goes to the all-users start-up folder"), 2, 1, 99, "InstStartUpItemCount"));
    AddShortcutFamily(&t, "InstStartUpItemCount", "InstStartUpItemName%02d", "InstStartUpItemObj%02d", "InstStartUpItemCmd%02d",
                      "InstStartUpItemWork%02d", "InstStartUpItemMsg%02d", "InstStartUpItemIco%02d", "InstStartUpItemINo%02d");
    t.push_back(Wr(kStartMenu, "InstStartMenuGroupPath", 2048, "written at install: the group folder made"));
    t.push_back(Wr(kStartMenu, "InstStartMenuTopPath", 2048, "written at install: the programs folder used"));
    t.push_back(Wr(kStartMenu, "InstDeskTopPathName", 2048, "written at install: the desktop folder used"));
    t.push_back(Wr(kStartMenu, "InstStartUpPathName", 2048, "written at install: the start-up folder used"));

    // [Vantor-UnInstall]
    t.push_back(Sw(kUninstall, "UnInstallSetup", 280, "register the product in the system's list of installed programs"));
    t.push_back(Tx(kUninstall, "UnInstallDspName", 280, "name shown in that list"));
    t.push_back(Tx(kUninstall, "UnInstallCoName", 280, "publisher shown in that list"));
    t.push_back(Tx(kUninstall, "UnInstallCoURL", 280, "support address"));
    t.push_back(Tx(kUninstall, "UnInstallPgmURL", 280, "product information address"));
    t.push_back(Tx(kUninstall, "UnInstallUpdURL", 280, "update information address"));
    t.push_back(Sw(kUninstall, "UnInstallUserOrg", 512, "register the product's own uninstall program instead"));
    t.push_back(Pf(kUninstall, "UnInstallRunPgm", 280, "that program: a payload file, relative to the install folder"));
    t.push_back(Tx(kUninstall, "UnInstallPgmParam", 280, "its parameters"));
    t.push_back(Fam(Pf(kUninstall, "UnInstallExtDllPath%02d", 280, "payload file placed beside the uninstaller, relative to files/"), 2, 1, 3, nullptr));
    t.push_back(Fam(Sw(kUninstall, "UnInstallExtDllMove%02d", 64, "install that file normally as well"), 2, 1, 3, nullptr));
    t.push_back(Fam(Tx(kUninstall, "UnInstallExtDllName%02d", 160, "file name of an uninstall extension DLL beside the uninstaller"), 2, 1, 3, nullptr));
    t.push_back(Fam(Tx(kUninstall, "UnInstallExtDllFunc%02d", 280, "function called in that DLL"), 2, 1, 3, nullptr));
    t.push_back(Sw(kUninstall, "UnInstallOSdel", 16, "delete locked files at the next system start"));
    t.push_back(Sw(kUninstall, "UnInstallOptDel", 16, "also delete the files that were sent to other folders"));
    t.push_back(Sw(kUninstall, "UnInstallDelAll", 2048, "empty the install folder completely"));
    t.push_back(Sw(kUninstall, "UnInstOptFdel", 2048, "process the extra delete entries"));
    t.push_back(Num(kUninstall, "UnInstDelObjCount", 40, 3, "number of extra delete entries"));
    t.push_back(Fam(With(Tx(kUninstall, "UnInstDelObj%03d", 2048, "extra delete entry: kind, folder code, path and \"#\" objects"), kKeyEntryLead), 3, 1, 999, "UnInstDelObjCount"));
    t.push_back(Num(kUninstall, "UnInstallUserRegCount", 2048, 5, "number of registry keys deleted"));
    t.push_back(Sw(kUninstall, "UnInstallRedirectOff", 2048, "on 64-bit Windows, delete them as whole trees in the 64-bit registry"));
    t.push_back(Fam(Ch(kUninstall, "UnInstallUserRegBase%02d", 2048, "\"1\" HKEY_LOCAL_MACHINE, \"2\" HKEY_CURRENT_USER, anything else HKEY_USERS", "root of the key"), 2, 1, 99999, "UnInstallUserRegCount"));
    t.push_back(Fam(With(Tx(kUninstall, "UnInstallUserRegSubkey%02d", 280, "key path below the root"), kKeyEntryLead), 2, 1, 99999, "UnInstallUserRegCount"));

    // [Vantor-Custom]
    t.push_back(Num(kCustom, "SetRegistCnt", 280, 2, "number of registry values written"));
    t.push_back(Fam(Ch(kCustom, "SetRegistB%02d", 8, "\"1\" HKEY_LOCAL_MACHINE, \"2\" HKEY_CURRENT_USER, anything else HKEY_USERS", "root of the value"), 2, 1, 99, "SetRegistCnt"));
    t.push_back(Fam(Tx(kCustom, "SetRegistP%02d", 280, "key path below the root"), 2, 1, 99, "SetRegistCnt"));
    t.push_back(Fam(Tx(kCustom, "SetRegistE%02d", 280, "value name; empty: the key's default value"), 2, 1, 99, "SetRegistCnt"));
    t.push_back(Fam(Tx(kCustom, "SetRegistD%02d", 280, "value data"), 2, 1, 99, "SetRegistCnt"));
    t.push_back(Fam(Ch(kCustom, "SetRegistI%02d", 8, "\"0\": as written; anything else: the install folder, \"\\\" and the data", "how the data is stored"), 2, 1, 99, "SetRegistCnt"));
    t.push_back(Num(kCustom, "SetServiceCnt", 280, 2, "number of services"));
    t.push_back(Fam(With(Tx(kCustom, "SetServiceK%02d", 256, "service name"), kKeyEntryLead), 2, 1, 99, "SetServiceCnt"));
    t.push_back(Fam(Tx(kCustom, "SetServiceD%02d", 256, "display name"), 2, 1, 99, "SetServiceCnt"));
    t.push_back(Fam(Tx(kCustom, "SetServiceI%02d", 256, "description"), 2, 1, 99, "SetServiceCnt"));
    t.push_back(Fam(With(Pf(kCustom, "SetServiceF%02d", 256, "service program: a payload file, relative to files/"), kKeyEntryLead), 2, 1, 99, "SetServiceCnt"));
    t.push_back(Fam(Ch(kCustom, "SetServiceT%02d", 280, "\"1\" kernel driver, \"2\" file-system driver, \"3\" own process, \"4\" shared process", "service type"), 2, 1, 99, "SetServiceCnt"));
    t.push_back(Fam(Ch(kCustom, "SetServiceR%02d", 280, "\"1\" boot, \"2\" system, \"3\" automatic, \"4\" on demand, \"5\" disabled", "start type"), 2, 1, 99, "SetServiceCnt"));
    t.push_back(Fam(Ch(kCustom, "SetServiceA%02d", 280, "exactly \"ON\"", "stop an existing service before the files are copied"), 2, 1, 99, "SetServiceCnt"));
    t.push_back(Fam(Ch(kCustom, "SetServiceB%02d", 280, "exactly \"ON\"", "start an existing service again after updating it"), 2, 1, 99, "SetServiceCnt"));
    t.push_back(Fam(Ch(kCustom, "SetServiceC%02d", 280, "exactly \"ON\"", "start a newly created service"), 2, 1, 99, "SetServiceCnt"));

    // [Vantor-Exec]: entries 00 to 09, each present when its -N key is given.
    {
        static const char* const kKeys[2][12] = {
            {"ExecCall-Mae%02d-N", "ExecCall-Mae%02d-P", "ExecCall-Mae%02d-F1", "ExecCall-Mae%02d-F2", "ExecCall-Mae%02d-F3",
             "ExecCall-Mae%02d-R", "ExecCall-Mae%02d-E", "ExecCall-Mae%02d-D", "ExecCall-Mae%02d-S", "ExecCall-Mae%02d-FD1",
             "ExecCall-Mae%02d-FD2", "ExecCall-Mae%02d-FD3"},
            {"ExecCall-Ato%02d-N", "ExecCall-Ato%02d-P", "ExecCall-Ato%02d-F1", "ExecCall-Ato%02d-F2", "ExecCall-Ato%02d-F3",
             "ExecCall-Ato%02d-R", "ExecCall-Ato%02d-E", "ExecCall-Ato%02d-D", "ExecCall-Ato%02d-S", "ExecCall-Ato%02d-FD1",
             "ExecCall-Ato%02d-FD2", "ExecCall-Ato%02d-FD3"}};
        static const char* const kProgram[2] = {
            "program run before the copy: a payload file, relative to files/ (\"name/\" for a downloaded item)",
            "program run after the copy: a payload file, relative to files/ (\"name/\" for a downloaded item)"};
        for (int p = 0; p < 2; ++p) {
            const char* const* k = kKeys[p];
            t.push_back(Fam(Rec(With(Pf(kExec, k[0], 256, kProgram[p]), kKeyDownloadForm), kProgramRecordChars), 2, 0, 9, nullptr));
            t.push_back(Fam(Tx(kExec, k[1], 256, "its parameters; $FILE1$ to $FILE3$ stand for the companion files"), 2, 0, 9, nullptr));
            for (int f = 0; f < 3; ++f) {
                t.push_back(Fam(Rec(Pf(kExec, k[2 + f], 256, "companion file copied beside the program, relative to files/"), kProgramRecordChars), 2, 0, 9, nullptr));
            }
            t.push_back(Fam(Ch(kExec, k[5], 8, "\"0\" ordinary window, \"1\" console window, anything else no window", "how the program is shown"), 2, 0, 9, nullptr));
            t.push_back(Fam(Ch(kExec, k[6], 8, "\"1\": check", "check the program's exit code"), 2, 0, 9, nullptr));
            t.push_back(Fam(Ch(kExec, k[7], 8, "\"1\": delete", "remove the program from the payload after copying it"), 2, 0, 9, nullptr));
            t.push_back(Fam(Ch(kExec, k[8], 8, "\"0\" exit code 0 is success, \"1\" any other exit code is success", "which exit code counts as success"), 2, 0, 9, nullptr));
            for (int f = 0; f < 3; ++f) {
                t.push_back(Fam(Ch(kExec, k[9 + f], 8, "\"1\": delete", "remove that companion file from the payload after copying it"), 2, 0, 9, nullptr));
            }
        }
    }

    // [Vantor-NetI]
    t.push_back(Sw(kNet, "NetInstall_Setup", 280, "fetch further files over the network during the install"));
    t.push_back(Sw(kNet, "DownLoad_Announce", 280, "announce the download before the wizard"));
    t.push_back(Tx(kNet, "Announce_Message", 560, "the announcement; \"$\" is a carriage return, \"#\" a line feed"));
    t.push_back(Sw(kNet, "DownLoadError_Through", 8, "a failed download is skipped instead of failing the install"));
    t.push_back(Sw(kNet, "DownLoadURL_Show", 8, "show the address while downloading"));
    t.push_back(Fam(Tx(kNet, "NetInst_Name%03d", 64, "name of the downloaded item; the list ends at the first empty name"), 3, 1, 95, nullptr));
    t.push_back(Fam(Tx(kNet, "NetInst_URL%03d", 280, "address of the item"), 3, 1, 95, nullptr));
    t.push_back(Fam(Ch(kNet, "NetInst_Base%03d", 8, "\"0\" below the install folder, \"1\" NetInst_Next is a full path, other folder codes as InstFolderBase01", "where the item goes"), 3, 1, 95, nullptr));
    t.push_back(Fam(Pa(kNet, "NetInst_Next%03d", 280, "folder of the item"), 3, 1, 95, nullptr));

    // [Vantor-3264]
    t.push_back(Assumed(Num(k3264, "REGISTCOUNT", 0, 3, "number of 32/64-bit file set entries")));
    t.push_back(Fam(Pf(k3264, "TARGET%03d", 280, "payload file the entry stands for, relative to files/"), 3, 1, 999, "REGISTCOUNT"));
    {
        ConfigKeyRule change = Fam(With(Rule(k3264, "CHANGE%03d", 280, K::kSetFile, "the entry's file inside the other bitness's set folder (File3264Setup32 or File3264Setup64)"), kKeyEntryLead), 3, 1, 999, "REGISTCOUNT");
        change.recordChars = kRecordPathChars - 16;
        t.push_back(change);
    }
    t.push_back(Fam(Pa(k3264, "ORIGINAL%03d", 280, "new path of that file inside the set folder when both sets are installed"), 3, 1, 999, "REGISTCOUNT"));

    // [Vantor-Skip-Opt]
    t.push_back(Num(kSkip, "InstSkipCount", 64, 2, "number of files not replaced when already installed"));
    t.push_back(Fam(With(Pf(kSkip, "InstSkipName%02d", 256, "payload file kept when already installed, relative to files/"), kKeyEntryLead), 2, 1, 99, "InstSkipCount"));

    // [Vantor-Opt-Call]
    t.push_back(Fam(Rule(kOptCall, "InstallExtDllName%02d", 280, K::kExtensionFile, "extension DLL in the package's ext/ folder; 01 is called before the wizard, 02 before and 04 after the file copy, 03 for every file copied"), 2, 1, 4, nullptr));
    t.push_back(Tx(kOptCall, "InstallExtDllFunc01", 128, "function called in extension DLL 01"));
    t.push_back(Fam(Tx(kOptCall, "InstallExtDllFunc%02d", 280, "function called in extension DLL 02, 03 or 04"), 2, 2, 4, nullptr));
    t.push_back(Fam(Pf(kOptCall, "InstallExtDllPath%02d", 2048, "with the other bitness's files: the DLL is taken from the 32/64-bit file set entry with this TARGET"), 2, 2, 4, nullptr));

    // [PatchSetup]
    t.push_back(Sw(kPatchSetup, "Patch_Build", 280, "the patch must find an installed version, or it refuses"));
    t.push_back(Sw(kPatchSetup, "Ver_None_Not", 280, "without an installed version, the patch installs normally"));
    t.push_back(Num(kPatchSetup, "Patch_VerNo", 280, 4, "lowest installed minor version the patch applies to"));
    t.push_back(Ch(kPatchSetup, "Show_Mode", 16, "\"1\": wait until it is closed", "how long the update text is waited for"));
    t.push_back(Num(kPatchSetup, "Show_Time_Cnt", 16, 3, "seconds to wait for the update text"));

    // [Patch-Install]
    t.push_back(Num(kPatchInstall, "PatchFileCount", 256, 4, "number of files the patch replaces"));
    t.push_back(Fam(Rec(With(Pf(kPatchInstall, "PatchFile%03d-FromTarget", 256, "replaced file, relative to files/ and to the install folder"), kKeyEntryLead), kPatchRecordChars), 3, 1, 309, "PatchFileCount"));
    t.push_back(Fam(Ch(kPatchInstall, "PatchFile%03d-MoveBase", 256, "empty: same place; \"0\": MoveNext is a full folder; \"1\"-\"9\": below a folder code", "where the file goes"), 3, 1, 309, "PatchFileCount"));
    t.push_back(Fam(Pa(kPatchInstall, "PatchFile%03d-MoveNext", 256, "the folder for that"), 3, 1, 309, "PatchFileCount"));

    // [LocaleSetup]
    t.push_back(Fam(Ch(kLocale, "Locale_Id%d", 8, "\"1\" Japanese, \"2\" English, \"3\" Simplified Chinese, \"4\" Traditional Chinese, \"5\" Thai, \"6\" Italian, \"7\" French, \"8\" German, \"9\" Russian, \":\" Spanish, \";\" Korean, \"<\" Portuguese", "language of variant 1 to 5"), 1, 1, 5, nullptr));
    t.push_back(Fam(Sw(kLocale, "Locale_Comp%d", 8, "the variant's message catalogue is stored compressed"), 1, 1, 5, nullptr));
    t.push_back(Fam(Sw(kLocale, "Locale_Lzss%d", 280, "the variant's licence text is stored compressed"), 1, 1, 5, nullptr));
    t.push_back(Fam(Sw(kLocale, "Locale_Read%d", 280, "the variant's read-me text is stored compressed"), 1, 1, 5, nullptr));
    t.push_back(Fam(Sw(kLocale, "Locale_Update%d", 280, "the variant's update text is stored compressed"), 1, 1, 5, nullptr));
    t.push_back(Sw(kLocale, "Locale_BaseDele", 2048, "with a variant in use, remove the default language's folder from the payload"));
    {
        ConfigKeyRule basePath = Rule(kLocale, "Locale_BasePath", 280, K::kPackageFolder, "that folder, relative to files/");
        basePath.recordChars = kRecordPathChars - 1;
        t.push_back(basePath);
    }

    // [Locale-Move01] … [Locale-Move05]
    for (const char* section : kLocaleMove) {
        t.push_back(Assumed(Num(section, "MoveFileCount", 0, 3, "number of file entries of this language")));
        t.push_back(Fam(With(Tx(section, "MoveKey%03d", 64, "pairs this entry with the entry of [Locale-Move01] that has the same key"), kKeyEntryLead), 3, 1, 999, "MoveFileCount"));
        t.push_back(Fam(With(Pf(section, "MoveFile%03d", 256, "the entry's payload file, relative to files/"), kKeyEntryLead), 3, 1, 999, "MoveFileCount"));
    }
    return t;
}

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

std::string Where(const std::string& section, const std::string& key) {
    return "Setup.ini [" + section + "]" + (key.empty() ? std::string() : " " + key);
}

// Matches a key name against a rule's pattern; gives the running number.
bool MatchKey(const ConfigKeyRule& rule, const std::string& key, int* index) {
    if (rule.indexDigits == 0) {
        *index = 0;
        return IniNameEqual(key, rule.key);
    }
    const std::string pattern = rule.key;
    const size_t percent = pattern.find('%');
    const size_t afterSpec = pattern.find('d', percent) + 1;
    const std::string prefix = pattern.substr(0, percent);
    const std::string suffix = pattern.substr(afterSpec);
    if (key.size() <= prefix.size() + suffix.size()) return false;
    if (!IniNameEqual(key.substr(0, prefix.size()), prefix)) return false;
    if (!IniNameEqual(key.substr(key.size() - suffix.size()), suffix)) return false;
    const std::string digits = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
    if (digits.size() > 6) return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    const int n = std::atoi(digits.c_str());
    if (ConfigKeyName(rule, n) != pattern.substr(0, percent) + digits + suffix) return false;
    if (n < rule.firstIndex || n > rule.lastIndex) return false;
    *index = n;
    return true;
}

// The number the installer reads: leading decimal digits, at most `limit`.
long NumberParse(const std::string& text, int limit) {
    long value = 0;
    for (int i = 0; i < limit && i < static_cast<int>(text.size()) && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Finds a relative path below `root`, letter case ignored as on Windows;
// "\" and "/" both separate components.
bool FindBelow(const fs::path& root, const std::string& relative, bool wantFolder) {
    fs::path current = root;
    std::error_code ec;
    size_t at = 0;
    while (at <= relative.size()) {
        size_t end = relative.find_first_of("\\/", at);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;  // never outside the package
        fs::path exact = current / part;
        if (fs::exists(exact, ec)) {
            current = exact;
            continue;
        }
        bool found = false;
        for (fs::directory_iterator it(current, ec), last; !ec && it != last; it.increment(ec)) {
            if (IniNameEqual(it->path().filename().string(), part)) {
                current = it->path();
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return wantFolder ? fs::is_directory(current, ec) : fs::is_regular_file(current, ec);
}

struct Checker {
    const IniFile& ini;
    fs::path packageDir;
    std::vector<std::string>* problems;
    size_t guidChars;

    void Add(const std::string& section, const std::string& key, const std::string& problem) {
        problems->push_back(Where(section, key) + ": " + problem);
    }

    void CheckValue(const ConfigKeyRule& rule, const IniSection& section, const IniEntry& entry) {
        const std::string& value = entry.value;
        if (value.empty()) return;
        const size_t most = static_cast<size_t>(rule.bufferChars - 1);
        if (entry.valueChars > most) {
            Add(section.name, entry.key,
                "the value has " + std::to_string(entry.valueChars) + " characters; the installer reads at most " +
                    std::to_string(most) + " and would cut it");
        }
        switch (rule.kind) {
            case K::kNumber: {
                size_t digits = 0;
                while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
                if (digits != value.size()) {
                    Add(section.name, entry.key, "the value " + Quote(value) + " is not a whole number");
                } else if (digits > static_cast<size_t>(rule.digitLimit)) {
                    Add(section.name, entry.key,
                        "the value " + value + " has more than " + std::to_string(rule.digitLimit) +
                            (rule.digitLimit == 1 ? " digit" : " digits") + "; the installer would read " +
                            std::to_string(NumberParse(value, rule.digitLimit)));
                }
                break;
            }
            case K::kStoredPassword:
                if (!StoredPasswordIsWellFormed(value.c_str())) {
                    Add(section.name, entry.key,
                        "not a stored password; a package never carries the password itself: leave the key out and "
                        "give the password with --password-file FILE");
                }
                break;
            case K::kPackageFile:
            case K::kPackageFolder:
            case K::kSetFile: {
                if ((rule.flags & kKeyDownloadForm) != 0 && value.find('/') != std::string::npos) break;
                fs::path root = packageDir / "files";
                if (rule.kind == K::kSetFile) {
                    // The set folder holds the files of the other bitness than the main set.
                    const bool main64 = IniFileValue(ini, kInit, "Install3264Base").compare(0, 1, "1") == 0;
                    root /= main64 ? kSetFolder32 : kSetFolder64;
                }
                const bool folder = rule.kind == K::kPackageFolder;
                if (!FindBelow(root, value, folder)) {
                    std::string place = "files/";
                    if (rule.kind == K::kSetFile) place += root.filename().string() + "/";
                    Add(section.name, entry.key,
                        std::string(folder ? "folder " : "file ") + Quote(value) + " is not in the package's " + place + " folder");
                }
                if (rule.recordChars > 0) {
                    const size_t total = kConfigAssumedTempFolderChars + guidChars + 1 + entry.valueChars;
                    if (total > static_cast<size_t>(rule.recordChars)) {
                        Add(section.name, entry.key,
                            "the path is too long for the installer's records: with a temporary folder of " +
                                std::to_string(kConfigAssumedTempFolderChars) + " characters and the product GUID in front it takes " +
                                std::to_string(total) + " characters, at most " + std::to_string(rule.recordChars) + " fit");
                    }
                }
                break;
            }
            case K::kExtensionFile: {
                if (!FindBelow(packageDir / "ext", value, false)) {
                    Add(section.name, entry.key, "file " + Quote(value) + " is not in the package's ext/ folder");
                }
                break;
            }
            default:
                break;
        }
    }

    // Every entry up to a count must be there.
    void CheckCounts(const std::vector<ConfigKeyRule>& rules) {
        for (const ConfigKeyRule& countRule : rules) {
            if (countRule.kind != K::kNumber || countRule.indexDigits != 0) continue;
            std::vector<const ConfigKeyRule*> family;
            int lastIndex = 0;
            for (const ConfigKeyRule& member : rules) {
                if (member.countKey != nullptr && std::string(member.section) == countRule.section &&
                    IniNameEqual(member.countKey, countRule.key)) {
                    family.push_back(&member);
                    if (lastIndex == 0 || member.lastIndex < lastIndex) lastIndex = member.lastIndex;
                }
            }
            if (family.empty()) continue;
            const IniEntry* countEntry = IniFileFind(ini, countRule.section, countRule.key);
            if (countEntry == nullptr) continue;
            const long count = NumberParse(countEntry->value, countRule.digitLimit);
            if (count > lastIndex) {
                Add(countRule.section, countEntry->key,
                    "counts " + std::to_string(count) + " entries; the installer holds at most " + std::to_string(lastIndex));
                continue;
            }
            bool anyLead = false;
            for (const ConfigKeyRule* member : family) anyLead = anyLead || (member->flags & kKeyEntryLead) != 0;
            for (int n = 1; n <= count; ++n) {
                if (anyLead) {
                    for (const ConfigKeyRule* member : family) {
                        if ((member->flags & kKeyEntryLead) == 0) continue;
                        const std::string name = ConfigKeyName(*member, n);
                        if (IniFileValue(ini, countRule.section, name).empty()) {
                            Add(countRule.section, countEntry->key,
                                "counts " + std::to_string(count) + " entries but " + name + " is missing or empty");
                        }
                    }
                } else {
                    bool present = false;
                    for (const ConfigKeyRule* member : family) {
                        present = present || IniFileFind(ini, countRule.section, ConfigKeyName(*member, n)) != nullptr;
                    }
                    if (!present) {
                        Add(countRule.section, countEntry->key,
                            "counts " + std::to_string(count) + " entries but " + ConfigKeyName(*family.front(), n) +
                                " and the other keys of entry " + std::to_string(n) + " are missing");
                    }
                }
            }
        }
    }
};

struct SectionText {
    const char* section;
    const char* title;
    const char* text;
};

const SectionText kSectionTexts[] = {
    {kInit, "[Vantor-Init]", "Identity and version of the product, silent and log options, requirements, the wizard's texts and the file-type registration. The file must begin with this section."},
    {kCopyBase, "[Vantor-Copy-Base]", "The install folder, how existing files are replaced, and the product and user information written to the registry."},
    {kCopyOpt, "[Vantor-Copy-Opt]", "Single files sent to folders other than the install folder, and files registered as components."},
    {kStartMenu, "[Vantor-StartMenu]", "The start-menu group and the shortcuts: in the group, directly in the programs folder, on the desktop and in the start-up folder. Counts of shortcuts are numbers of at most two digits."},
    {kUninstall, "[Vantor-UnInstall]", "The entry in the system's list of installed programs and what an uninstall removes besides the installed files."},
    {kCustom, "[Vantor-Custom]", "Registry values written at install and services created or updated."},
    {kExec, "[Vantor-Exec]", "Up to ten programs run before the file copy (keys ExecCall-Mae00 to ExecCall-Mae09) and ten after it (ExecCall-Ato00 to ExecCall-Ato09). An entry counts when its -N key names a program."},
    {kNet, "[Vantor-NetI]", "Files fetched over HTTP during the install. Items are numbered from 001; the list ends at the first empty NetInst_Name."},
    {k3264, "[Vantor-3264]", "Files that differ between the 32-bit and the 64-bit installation. The other bitness's files lie in the folder File3264Setup64 (or File3264Setup32 when the main set is the 64-bit one) at the top of files/."},
    {kSkip, "[Vantor-Skip-Opt]", "Package files that are not replaced when they are already installed."},
    {kOptCall, "[Vantor-Opt-Call]", "Extension DLLs that the installer calls at fixed points."},
    {kPatchSetup, "[PatchSetup]", "Patch behaviour and the update text shown when a patch starts."},
    {kPatchInstall, "[Patch-Install]", "The files a patch replaces in the installed product."},
    {kLocale, "[LocaleSetup]", "Up to five language variants of the message catalogue and of the licence, read-me and update texts."},
    {"Locale-Move01", "[Locale-Move01] … [Locale-Move05]", "Files of each language: [Locale-Move01] lists the default language's files, [Locale-Move02] to [Locale-Move05] those of variants 2 to 5. When a variant is in use, each of its files replaces the default file with the same MoveKey."},
};

const char* KindName(const ConfigKeyRule& rule) {
    switch (rule.kind) {
        case K::kSwitch: return "switch";
        case K::kChoice: return "choice";
        case K::kFlags: return "flags";
        case K::kNumber: return "number";
        case K::kText: return "text";
        case K::kPath: return "path";
        case K::kPackageFile: return "package file";
        case K::kPackageFolder: return "package folder";
        case K::kSetFile: return "package file";
        case K::kExtensionFile: return "extension DLL";
        case K::kWritten: return "written by the installer";
        case K::kStoredPassword: return "stored password";
    }
    return "";
}

std::string EscapeCell(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '|') out += "\\|";
        else out.push_back(c);
    }
    return out;
}

std::string KeyCell(const ConfigKeyRule& rule) {
    std::string cell = "`" + std::string(rule.key) + "`";
    if (rule.indexDigits == 0) return cell;
    return "`" + ConfigKeyName(rule, rule.firstIndex) + "` … `" + ConfigKeyName(rule, rule.lastIndex) + "`";
}

}  // namespace

const std::vector<ConfigKeyRule>& ConfigKeyRules() {
    static const std::vector<ConfigKeyRule> rules = BuildRules();
    return rules;
}

std::string ConfigKeyName(const ConfigKeyRule& rule, int index) {
    if (rule.indexDigits == 0) return rule.key;
    char name[96];
    std::snprintf(name, sizeof(name), rule.key, index);
    return name;
}

std::vector<std::string> ConfigCheck(const IniFile& ini, const std::string& packageDir, bool passwordGiven) {
    std::vector<std::string> problems;
    const std::vector<ConfigKeyRule>& rules = ConfigKeyRules();

    std::string first = ini.firstLine;
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t')) first.pop_back();
    if (first != "[Vantor-Init]") {
        problems.push_back(Where(kInit, "") + ": the first line must be exactly \"[Vantor-Init]\" (found " + Quote(first) + ")");
    }
    for (const IniRepeat& repeat : ini.repeats) {
        if (repeat.key.empty()) {
            problems.push_back(Where(repeat.section, "") + ": the section appears again on line " + std::to_string(repeat.line) +
                               "; the installer reads only the one on line " + std::to_string(repeat.firstLine));
        } else {
            problems.push_back(Where(repeat.section, repeat.key) + ": the key appears again on line " + std::to_string(repeat.line) +
                               "; the installer reads only the one on line " + std::to_string(repeat.firstLine));
        }
    }
    for (const ConfigKeyRule& rule : rules) {
        if ((rule.flags & kKeyRequired) != 0 && IniFileValue(ini, rule.section, rule.key).empty()) {
            problems.push_back(Where(rule.section, rule.key) + ": missing; every package must give it");
        }
    }

    const IniEntry* guid = IniFileFind(ini, kInit, "InstallGUID");
    Checker checker{ini, fs::path(packageDir), &problems, guid == nullptr ? 0 : guid->valueChars};
    for (const IniSection& section : ini.sections) {
        if (IniFileSection(ini, section.name) != &section) continue;  // a repeated section is never read
        for (const IniEntry& entry : section.entries) {
            if (IniFileFind(ini, section.name, entry.key) != &entry) continue;  // a repeated key is never read
            for (const ConfigKeyRule& rule : rules) {
                int index = 0;
                if (IniNameEqual(section.name, rule.section) && MatchKey(rule, entry.key, &index)) {
                    checker.CheckValue(rule, section, entry);
                    break;
                }
            }
        }
    }
    checker.CheckCounts(rules);

    // Without InstOsVer the installer takes no system for a target.
    if (IniFileValue(ini, kInit, "InstOsVer").empty()) {
        problems.push_back(Where(kInit, "InstOsVer") + ": missing; the installer would refuse every system (" +
                           kAllSystems + " allows every system)");
    }

    const bool asks = !IniFileValue(ini, kInit, "InstFileMode").empty();
    if (asks && !passwordGiven && IniFileValue(ini, kInit, "InstFileData").empty()) {
        problems.push_back(Where(kInit, "InstFileMode") +
                           ": asks for an install password, but InstFileData gives none; build with --password-file FILE");
    }
    if (!asks && passwordGiven) {
        problems.push_back(Where(kInit, "InstFileMode") +
                           ": not set, so the installer would never ask for the password given with --password-file");
    }
    return problems;
}

std::vector<std::string> ConfigWarnings(const IniFile& ini) {
    std::vector<std::string> warnings;
    const std::string value = IniFileValue(ini, kInit, "InstOsVer");
    const auto allows = [&](size_t position) { return value.size() > position && value[position] == '1'; };
    if (!value.empty() && !allows(kWindows10Position) && !allows(kWindows11Position)) {
        warnings.push_back(Where(kInit, "InstOsVer") + ": allows neither Windows 10 (position " +
                           std::to_string(kWindows10Position) + ") nor Windows 11 (position " +
                           std::to_string(kWindows11Position) + "); " + kAllSystems + " allows every system");
    }
    return warnings;
}

std::string ConfigKeyReference() {
    std::string out;
    out += "# Setup.ini key reference\n\n";
    out += "`Setup.ini` tells the installer everything about your product. It is a Windows INI file: sections in square\n"
           "brackets, then lines of `Key=Value`. Section and key names may be written in any letter case; blanks around\n"
           "names and values are dropped, and a value in a pair of quotes loses them. Lines starting with `;` are notes.\n\n"
           "Save it as ANSI or UTF-8 text without a byte-order mark whose very first line is exactly `[Vantor-Init]`.\n"
           "A file in UTF-16 (with its byte-order mark) is read as well, but the installer recognises an uncompressed\n"
           "`Setup.ini` by those first single-byte characters, so pack such a file with `--compress-config`.\n\n";
    out += "Every key is read into a buffer of a fixed size; the **Longest** column gives the longest value, in\n"
           "characters, that the installer takes in full. `vantor-pack` refuses a package whose value is longer, instead\n"
           "of letting the installer cut it. The other checks it makes before building: `InstallGUID` and `InstPgmName`\n"
           "must be given; every entry up to a count key must be there; a number holds only digits, no more than shown;\n"
           "every file a key names must be in the package; a section or key written twice is refused, because only its\n"
           "first occurrence would be read. Keys it does not know are left alone.\n\n";
    out += "Kinds of values:\n\n"
           "- **switch**: on when the value is not empty. Any text turns it on, `0` included; leave the key out or empty to turn it off.\n"
           "- **choice**: the first character (for a few keys, the whole value) selects one of the variants listed.\n"
           "- **flags**: one character `1` (yes) or `0` (no) per position.\n"
           "- **number**: decimal digits only, no sign, at most the number of digits shown.\n"
           "- **text**: taken as written.\n"
           "- **path**: a folder or file on the target machine.\n"
           "- **package file** / **package folder**: a file or folder of your payload, given relative to the package's\n"
           "  `files/` folder (which is also its place below the install folder). Letter case does not matter.\n"
           "  These paths must stay short enough for the installer's file records: a temporary folder of up to " +
               std::to_string(kConfigAssumedTempFolderChars) + "\n"
           "  characters, your product GUID and the path together may take at most 262 characters (249 for the programs\n"
           "  of [Vantor-Exec], 279 for [Patch-Install]).\n"
           "- **extension DLL**: the file name of a DLL in the package's `ext/` folder.\n"
           "- **written by the installer**: filled in at install time and read by the uninstaller; leave it out.\n"
           "- **stored password**: a salted, iterated hash of the password (`pbkdf2-sha256$<count>$<salt>$<hash>`), never\n"
           "  the password itself. Leave the key out and give the password to `vantor-pack build --password-file FILE`,\n"
           "  which writes it; a value in any other form is refused.\n\n";
    out += "Keys named `Name01` … `Name99` form a family: the number has the width shown, and the count key named in the\n"
           "section's table says how many entries there are, numbered from the first one shown.\n";

    const std::vector<ConfigKeyRule>& rules = ConfigKeyRules();
    for (const SectionText& section : kSectionTexts) {
        out += "\n## " + std::string(section.title) + "\n\n" + section.text + "\n\n";
        out += "| Key | Longest | Kind | Meaning |\n|---|---|---|---|\n";
        for (const ConfigKeyRule& rule : rules) {
            if (std::string(rule.section) != section.section) continue;
            std::string kind = KindName(rule);
            if (rule.kind == K::kNumber) kind += ", " + std::to_string(rule.digitLimit) + (rule.digitLimit == 1 ? " digit" : " digits");
            std::string meaning = rule.meaning;
            if (rule.allowed != nullptr) meaning += " (" + std::string(rule.allowed) + ")";
            if (rule.countKey != nullptr) meaning += "; count: `" + std::string(rule.countKey) + "`";
            if ((rule.flags & kKeyRequired) != 0) meaning += "; **required**";
            if ((rule.flags & kKeyEntryLead) != 0) meaning += "; required in every entry";
            out += "| " + KeyCell(rule) + " | " + std::to_string(rule.bufferChars - 1) + " | " + kind + " | " + EscapeCell(meaning) + " |\n";
        }
    }
    return out;
}
