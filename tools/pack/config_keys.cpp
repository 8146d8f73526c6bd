/*
 * Holds the table of every key the setup configuration may contain and uses it twice: to check a
 * parsed file against a package folder, and to print the key reference as Markdown. ConfigCheck
 * works from an already parsed IniFile: it reports form errors first, then sends each entry
 * through MatchKey to the one table row that fits and on to Checker::CheckValue, then checks
 * counts and the rules that tie several keys together. Messages are gathered unsorted and put in
 * file order at the end, which works because Where writes each position in a form that can be read
 * back. ConfigKeyReference walks the same rows, so the limits it prints are the limits that are
 * checked. Missing and empty values are mostly treated alike, as "not given".
 */
#include "config_keys.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <system_error>

#include "format/stored_password.h"
#include "path_names.h"
#include "unsupported_features.h"

namespace fs = std::filesystem;

namespace {

// The section constants are used both in the table's rows and in the lookups further down, so a
// name is spelled in one place. Some comparisons against them are exact rather than case-blind
// (KeyNames, CheckCounts and ConfigKeyReference), so a row with a differently cased literal would
// drop out of its section there.
const char kInit[] = "Vantor-Init";
// The InstOsVer value that allows every system, the number of its
// positions, and the positions of Windows 10 and 11.
const char kAllSystems[] = "111111111111111111111111";
// Equal to the length of kAllSystems. The scan for a target system stops here, so characters of a
// longer value beyond position 23 have no influence on it.
constexpr size_t kOsPositions = 24;
// Positions count from zero, so this is the seventeenth character of the value. The number also
// appears as plain text in the table's InstOsVer row and in ConfigKeyReference, which have to
// follow any change.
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
const char kLocaleMove1[] = "Locale-Move01";
const char kLocaleMove2[] = "Locale-Move02";
const char kLocaleMove3[] = "Locale-Move03";
const char kLocaleMove4[] = "Locale-Move04";
const char kLocaleMove5[] = "Locale-Move05";

// The two 32/64-bit file set folders below the payload's top.
const char kSetFolder64[] = "File3264Setup64";
// Only one of the two folders is looked into for a given package: this one when the main set is
// the 64-bit one, the other in every other case. CheckValue makes that choice for K::kSetFile
// values.
const char kSetFolder32[] = "File3264Setup32";

// Characters of a path in the installer's file records (the full-path field
// holds 262 characters and its terminator); programs run before and after
// the copy are copied to "<work folder>.Scall\<path>" and that path is kept
// in 255 bytes, 6 characters more than "<work folder>\" (249); a patch entry
// keeps "<work folder>\<path>" in 280 characters (279). Buffers marked
// kKeySizeAssumed are not stated for their key: the common 280 is used.
using K = ConfigKeyKind;

// Rows give their fields up to the last one they need.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const ConfigKeyRule kRules[] = {
    // [Vantor-Init]
    {kInit, "InstallGUID", 280, K::kGuid, "product GUID; names the product's uninstall entry and data folder", kKeyRequired},
    {kInit, "InstPgmName", 280, K::kText, "product name shown in the wizard and messages", kKeyRequired},
    {kInit, "InstVerMajor", 23, K::kText, "major version of the package"},
    {kInit, "InstVerMinor", 23, K::kText, "minor version of the package"},
    {kInit, "InstVerBuild", 23, K::kText, "build number of the package (shown only)"},
    {kInit, "PatchInstall", 280, K::kSwitch, "this package is a patch for an installed product"},
    {kInit, "InstOptLogfile", 8, K::kSwitch, "write an install log"},
    {kInit, "InstOptSilentMode", 8, K::kSwitch, "install without the wizard, after one confirmation"},
    {kInit, "InstOptSilentFull", 8, K::kSwitch, "install without the wizard and without any question"},
    {kInit, "InstOptSilentErrPop", 8, K::kSwitch, "show no error boxes"},
    {kInit, "InstOptSilentMsg", 560, K::kText, "question asked before a silent install with confirmation"},
    {kInit, "InstOptPathLogFile", 560, K::kRelativePath, "subfolder of the install folder that keeps the logs"},
    {kInit, "InstOptLogList", 280, K::kNumber, "number of kept logs", 0, 0, 0, 0, nullptr, nullptr, nullptr, 1},
    {kInit, "InstOptLogSize", 8, K::kNumber, "size in KiB above which the kept logs are rotated", 0, 0, 0, 0, nullptr, nullptr, nullptr, 3},
    {kInit, "LocaleInstall", 8, K::kSwitch, "use the language variants of [LocaleSetup]"},
    {kInit, "Install3264Message", 8, K::kChoice, "tell the user when the package does not suit the system's bitness", 0, 0, 0, 0, nullptr, "empty or \"0\": quiet; anything else: tell the user"},
    {kInit, "Install3264Base", 8, K::kChoice, "bitness of the package's main file set", 0, 0, 0, 0, nullptr, "\"1\": 64-bit"},
    {kInit, "Install3284Type", 8, K::kChoice, "bitness rule of the package", 0, 0, 0, 0, nullptr, "\"1\" 32-bit Windows only, \"2\" 64-bit only, \"3\" automatic, \"4\" the user chooses"},
    {kInit, "InstOsVer", 560, K::kFlags, "target Windows versions, one \"1\" or \"0\" per position", kKeyRequired, 0, 0, 0, nullptr, "positions 0 Win95, 1 Win98, 2 WinME, 4 NT 3.51, 5 NT 4.0, 6 Win2000, 8 WinXP, 9 Win2003, 10 Vista, 12 Win7, 13 Win2008 R2, 14 Win8, 15 Win8.1, 16 Win10, 17 Win11, 18 Server 2012, 19 Server 2012 R2, 20 Server 2016, 21 Server 2019, 22 Server 2022, 23 Server 2025; 3, 7, 11 unused; a value that ends before a position does not allow that system; 111111111111111111111111 allows every system"},
    {kInit, "Administrator", 560, K::kChoice, "require administrator rights", 0, 0, 0, 0, nullptr, "\"ON\" (first two characters, capitals)"},
    {kInit, "InstOldPermit", 560, K::kSwitch, "allow installing over a newer version (after a question)"},
    {kInit, "InstOldOverWrite", 560, K::kSwitch, "when installing over a newer version, replace every file"},
    {kInit, "InstExistCheckMode", 280, K::kSwitch, "look for a conflicting product before installing"},
    {kInit, "InstExistCheckType", 280, K::kChoice, "how the conflicting product is found", 0, 0, 0, 0, nullptr, "\"1\" uninstall key, \"2\" file, \"3\" file in the system drive's root, \"4\" in Program Files, \"5\" in the system folder, \"6\" in the Windows folder", "123456"},
    {kInit, "InstExistCheckData", 280, K::kText, "key name or file name of the conflicting product"},
    {kInit, "InstExistExecMode", 280, K::kSwitch, "refuse to install while a given program runs"},
    {kInit, "InstExistExecType", 280, K::kChoice, "how the running program is found", 0, 0, 0, 0, nullptr, "\"1\" window class, \"2\" window title, \"3\" mutex, \"4\" program file name", "1234"},
    {kInit, "InstExistExecData", 280, K::kText, "window class, title start, mutex name or program name"},
    {kInit, "InstJoinSetup", 560, K::kSwitch, "this product joins a companion product"},
    {kInit, "InstJoinExisting", 280, K::kSwitch, "the companion product must be installed"},
    {kInit, "InstJoinGUID", 40, K::kGuid, "GUID of the companion product"},
    {kInit, "InstJoinUnInstall", 280, K::kSwitch, "uninstalling the companion also uninstalls this product"},
    {kInit, "UnInstallRun", 8, K::kSwitch, "in an installed product's copy: refuse patches that must find it"},
    {kInit, "InstMemoryChk", 8, K::kSwitch, "check the memory of the machine"},
    {kInit, "InstMemoryId", 8, K::kChoice, "memory required", 0, 0, 0, 0, nullptr, "\"0\"-\"7\": 128, 256, 512, 1024, 1536, 2048, 3072, 4096 MB", "01234567"},
    {kInit, "InstDiskFreeChk", 8, K::kSwitch, "demand extra free space on the install drive"},
    {kInit, "InstDiskFreeId", 8, K::kChoice, "extra free space demanded", 0, 0, 0, 0, nullptr, "\"0\"-\"9\": 50, 100, 200, 300, 500, 750, 1024, 1524, 2048, 2548 MB", "0123456789"},
    {kInit, "NETF_Check", 8, K::kSwitch, "check the .NET Framework demands below"},
    {kInit, "MSSQL_Check", 8, K::kSwitch, "check the SQL Server demands below"},
    {kInit, "Inst_RunNext", 8, K::kChoice, "what happens when a demand is not met", 0, 0, 0, 0, nullptr, "\"1\" go on, \"2\" ask the user, anything else stop"},
    {kInit, "NETF10_Check", 8, K::kSwitch, "demand .NET Framework 1.0 or later"},
    {kInit, "NETF10_SET", 8, K::kSwitch, "demand exactly .NET Framework 1.0"},
    {kInit, "NETF11_Check", 8, K::kSwitch, "demand .NET Framework 1.1 or later"},
    {kInit, "NETF11_SET", 8, K::kSwitch, "demand exactly .NET Framework 1.1"},
    {kInit, "NETF20_Check", 8, K::kSwitch, "demand .NET Framework 2.0 or later"},
    {kInit, "NETF20_SET", 8, K::kSwitch, "demand exactly .NET Framework 2.0"},
    {kInit, "NETF30_Check", 8, K::kSwitch, "demand .NET Framework 3.0 or later"},
    {kInit, "NETF30_SET", 8, K::kSwitch, "demand exactly .NET Framework 3.0"},
    {kInit, "NETF35_Check", 8, K::kSwitch, "demand .NET Framework 3.5 or later"},
    {kInit, "NETF35_SET", 8, K::kSwitch, "demand exactly .NET Framework 3.5"},
    {kInit, "NETF40_Check", 8, K::kSwitch, "demand .NET Framework 4.0"},
    {kInit, "NETF40_SET", 8, K::kSwitch, "demand exactly .NET Framework 4.0"},
    {kInit, "NETF45_Check", 8, K::kSwitch, "demand .NET Framework 4.5 or later (by the release number of the v4 Full key)"},
    {kInit, "NETF45_SET", 8, K::kSwitch, "demand exactly .NET Framework 4.5"},
    {kInit, "NETF451_Check", 8, K::kSwitch, "demand .NET Framework 4.5.1 or later (by the release number of the v4 Full key)"},
    {kInit, "NETF451_SET", 8, K::kSwitch, "demand exactly .NET Framework 4.5.1"},
    {kInit, "NETF452_Check", 8, K::kSwitch, "demand .NET Framework 4.5.2 or later (by the release number of the v4 Full key)"},
    {kInit, "NETF452_SET", 8, K::kSwitch, "demand exactly .NET Framework 4.5.2"},
    {kInit, "NETF46_Check", 8, K::kSwitch, "demand .NET Framework 4.6 or later (by the release number of the v4 Full key)"},
    {kInit, "NETF46_SET", 8, K::kSwitch, "demand exactly .NET Framework 4.6"},
    {kInit, "NETF461_Check", 8, K::kSwitch, "demand .NET Framework 4.6.1 or later (by the release number of the v4 Full key)"},
    {kInit, "NETF461_SET", 8, K::kSwitch, "demand exactly .NET Framework 4.6.1"},
    {kInit, "NETF462_Check", 8, K::kSwitch, "demand .NET Framework 4.6.2 or later (by the release number of the v4 Full key)"},
    {kInit, "NETF462_SET", 8, K::kSwitch, "demand exactly .NET Framework 4.6.2"},
    {kInit, "NETF47_Check", 8, K::kSwitch, "demand .NET Framework 4.7 or later (by the release number of the v4 Full key)"},
    {kInit, "NETF47_SET", 8, K::kSwitch, "demand exactly .NET Framework 4.7"},
    {kInit, "NETF471_Check", 8, K::kSwitch, "demand .NET Framework 4.7.1 or later (by the release number of the v4 Full key)"},
    {kInit, "NETF471_SET", 8, K::kSwitch, "demand exactly .NET Framework 4.7.1"},
    {kInit, "NETF472_Check", 8, K::kSwitch, "demand .NET Framework 4.7.2 or later (by the release number of the v4 Full key)"},
    {kInit, "NETF472_SET", 8, K::kSwitch, "demand exactly .NET Framework 4.7.2"},
    {kInit, "NETF48_Check", 8, K::kSwitch, "demand .NET Framework 4.8 or later (by the release number of the v4 Full key)"},
    {kInit, "NETF48_SET", 8, K::kSwitch, "demand exactly .NET Framework 4.8"},
    {kInit, "NETF481_Check", 8, K::kSwitch, "demand .NET Framework 4.8.1 (by the release number of the v4 Full key)"},
    {kInit, "NETF481_SET", 8, K::kSwitch, "demand exactly .NET Framework 4.8.1"},
    {kInit, "NET6_Check", 8, K::kSwitch, "demand the .NET 6 runtime or later (a registered Microsoft.NETCore.App 6.x shared framework)"},
    {kInit, "NET6_SET", 8, K::kSwitch, "demand exactly the .NET 6 runtime"},
    {kInit, "NET8_Check", 8, K::kSwitch, "demand the .NET 8 runtime or later (a registered Microsoft.NETCore.App 8.x shared framework)"},
    {kInit, "NET8_SET", 8, K::kSwitch, "demand exactly the .NET 8 runtime"},
    {kInit, "NET9_Check", 8, K::kSwitch, "demand the .NET 9 runtime (a registered Microsoft.NETCore.App 9.x shared framework)"},
    {kInit, "NET9_SET", 8, K::kSwitch, "demand exactly the .NET 9 runtime"},
    {kInit, "MSSQL_MSDE", 8, K::kSwitch, "demand SQL Server MSDE or later"},
    {kInit, "SQLMSDE_SET", 8, K::kSwitch, "demand exactly SQL Server MSDE"},
    {kInit, "MSSQL_2000", 8, K::kSwitch, "demand SQL Server 2000 or later"},
    {kInit, "SQL2000_SET", 8, K::kSwitch, "demand exactly SQL Server 2000"},
    {kInit, "MSSQL_2005", 8, K::kSwitch, "demand SQL Server 2005 or later"},
    {kInit, "SQL2005_SET", 8, K::kSwitch, "demand exactly SQL Server 2005"},
    {kInit, "MSSQL_2008", 8, K::kSwitch, "demand SQL Server 2008"},
    {kInit, "SQL2008_SET", 8, K::kSwitch, "demand exactly SQL Server 2008"},
    {kInit, "MSSQL_2012", 8, K::kSwitch, "demand SQL Server 2012 or later (its own uninstall entry, not its client tools)"},
    {kInit, "SQL2012_SET", 8, K::kSwitch, "demand exactly SQL Server 2012"},
    {kInit, "MSSQL_2014", 8, K::kSwitch, "demand SQL Server 2014 or later (its own uninstall entry, not its client tools)"},
    {kInit, "SQL2014_SET", 8, K::kSwitch, "demand exactly SQL Server 2014"},
    {kInit, "MSSQL_2016", 8, K::kSwitch, "demand SQL Server 2016 or later (its own uninstall entry, not its client tools)"},
    {kInit, "SQL2016_SET", 8, K::kSwitch, "demand exactly SQL Server 2016"},
    {kInit, "MSSQL_2017", 8, K::kSwitch, "demand SQL Server 2017 or later (its own uninstall entry, not its client tools)"},
    {kInit, "SQL2017_SET", 8, K::kSwitch, "demand exactly SQL Server 2017"},
    {kInit, "MSSQL_2019", 8, K::kSwitch, "demand SQL Server 2019 or later (its own uninstall entry, not its client tools)"},
    {kInit, "SQL2019_SET", 8, K::kSwitch, "demand exactly SQL Server 2019"},
    {kInit, "MSSQL_2022", 8, K::kSwitch, "demand SQL Server 2022 (its own uninstall entry, not its client tools)"},
    {kInit, "SQL2022_SET", 8, K::kSwitch, "demand exactly SQL Server 2022"},
    {kInit, "InstFileMode", 560, K::kSwitch, "ask for an install password"},
    {kInit, "InstFileData", 560, K::kStoredPassword, "the install password in stored form; written by `vantor-pack build --password-file`"},
    {kInit, "InstReadMeFirst", 560, K::kSwitch, "show the read-me text before the wizard"},
    {kInit, "InstReadMeMode", 280, K::kChoice, "how long the read-me text shown first is waited for", 0, 0, 0, 0, nullptr, "\"1\": wait until it is closed"},
    {kInit, "InstReadMeTime", 280, K::kNumber, "seconds to wait for the read-me text shown first", 0, 0, 0, 0, nullptr, nullptr, nullptr, 3},
    {kInit, "InstLicenseCall", 4, K::kSwitch, "show the licence page"},
    {kInit, "InstReadMeCall", 4, K::kSwitch, "offer to open the read-me text on the finish page"},
    {kInit, "InstMainProgram", 280, K::kPackageFile, "the product's main program: a payload file, relative to the install folder; the finish page offers to run it"},
    {kInit, "InstGuiTitle", 280, K::kText, "title of the wizard windows"},
    {kInit, "InstGuiCoName", 280, K::kText, "company text at the lower left of the wizards"},
    {kInit, "InstGuiTopMsg", 280, K::kText, "extra line on the welcome pages"},
    {kInit, "InstExistHttpMode", 560, K::kSwitch, "open a web address after a successful install"},
    {kInit, "InstExistHttpAddr", 560, K::kText, "that web address"},
    {kInit, "InstLicenseComp", 280, K::kSwitch, "the licence text is stored compressed"},
    {kInit, "InstReadMeComp", 280, K::kSwitch, "the read-me text is stored compressed"},
    {kInit, "Exist_CompReadMe", 280, K::kSwitch, "the update text is stored compressed"},
    {kInit, "InstExeBmpComp1", 8, K::kSwitch, "the side picture is stored compressed"},
    {kInit, "InstExeBmpComp2", 8, K::kSwitch, "the banner picture is stored compressed"},
    {kInit, "InstSizeCompact", 4, K::kSwitch, "the payload is appended to the program instead of being a resource"},
    {kInit, "Inst-asInvokert", 280, K::kSwitch, "the uninstaller asks for administrator rights"},
    {kInit, "InstOptBackup", 280, K::kSwitch, "keep numbered backups of replaced files"},
    {kInit, "InstOptBackList", 280, K::kNumber, "backup generations kept, 1 to 5", kKeySizeAssumed, 0, 0, 0, nullptr, nullptr, nullptr, 1, 1, 5},
    {kInit, "InstOptPathBackup", 280, K::kRelativePath, "backup folder below the install folder (default Backup)"},
    {kInit, "InstOptBackupExtd", 280, K::kText, "extensions to back up, separated by commas; empty: every file"},
    {kInit, "CabFileType", 280, K::kChoice, "which payload expander is tried first", 0, 0, 0, 0, nullptr, "\"1\": the system's cabinet tool first"},
    {kInit, "InstOldShortCutDel", 280, K::kSwitch, "remove the previous installation's shortcuts first"},
    {kInit, "InstRegistRedirectOff", 8, K::kSwitch, "on 64-bit Windows, write [Vantor-Custom] entries to the 64-bit registry"},
    {kInit, "ExtdLinkSetup", 280, K::kSwitch, "register a file type"},
    {kInit, "ExtdLinkUser", 280, K::kSwitch, "ask the user before registering it"},
    {kInit, "ExtdRestore", 8, K::kSwitch, "file-type setting handed to the association step"},
    {kInit, "ExtdLinkExtd", 16, K::kText, "main file extension, without its dot"},
    {kInit, "ExtdLinkBase", 48, K::kText, "program identifier (ProgID) key name"},
    {kInit, "ExtdLinkInfo", 48, K::kText, "description of the file type"},
    {kInit, "ExtdKey2Name", 48, K::kText, "menu text of the Open command"},
    {kInit, "ExtdLinkOptE", 48, K::kText, "verb added to further extensions that already have a program"},
    {kInit, "ExtdLinkOptL", 128, K::kText, "further extensions, without dots, separated by commas"},
    {kInit, "ExtdLinkFile", 192, K::kPackageFile, "program that opens the files: a payload file, relative to the install folder", 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 262},
    {kInit, "ExtdIconFile", 192, K::kPackageFile, "icon of the file type: a payload file, relative to the install folder", 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 262},
    {kInit, "ExtdIconNo", 280, K::kNumber, "index of the icon in that file", 0, 0, 0, 0, nullptr, nullptr, nullptr, 3},

    // [Vantor-Copy-Base]
    {kCopyBase, "InstFolderBase", 280, K::kChoice, "base of the install folder", 0, 0, 0, 0, nullptr, "\"0\" none (InstFolderNext is a full path), empty or \"1\" system drive, \"2\" system folder, \"3\" Windows folder, \"4\" Program Files, \"5\" documents, \"6\" desktop, \"7\" application data, \"8\" common application data, \"A\" any USB drive, \"B\" USB removable drive, \"C\" USB fixed disk", "012345678ABC"},
    {kCopyBase, "InstFolderNext", 280, K::kRelativePath, "install folder below the base (a full path with base \"0\")", 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 0, "InstFolderBase", '0'},
    {kCopyBase, "InstFolderSelect", 4, K::kSwitch, "show the folder page"},
    {kCopyBase, "InstPgmUninst", 280, K::kSwitch, "run an installed version's uninstaller instead of installing"},
    {kCopyBase, "InstUninstInfo", 280, K::kSwitch, "tell the user before that uninstaller starts"},
    {kCopyBase, "InstFileAttributes", 8, K::kSwitch, "give installed files the attributes of the package files"},
    {kCopyBase, "InstFileWriteNg", 8, K::kChoice, "what happens when a file cannot be written", 0, 0, 0, 0, nullptr, "\"2\" retry, \"3\" abort, \"4\" ignore, anything else replace at the next start"},
    {kCopyBase, "InstFileWriteRc", 280, K::kNumber, "attempts when retrying", kKeySizeAssumed, 0, 0, 0, nullptr, nullptr, nullptr, 4},
    {kCopyBase, "InstFileWriteWt", 280, K::kNumber, "seconds between attempts", kKeySizeAssumed, 0, 0, 0, nullptr, nullptr, nullptr, 4},
    {kCopyBase, "InstFileSkip", 280, K::kSwitch, "never replace an existing file", kKeySizeAssumed},
    {kCopyBase, "InstFileCopyGo", 280, K::kSwitch, "always replace existing files", kKeySizeAssumed},
    {kCopyBase, "InstNewFile", 280, K::kSwitch, "replace an existing file without asking when the package's is not older", kKeySizeAssumed},
    {kCopyBase, "InstInfoRegOpt", 280, K::kSwitch, "on 64-bit Windows, write the product and user entries to the 64-bit registry"},
    {kCopyBase, "InstInfoRegWrite", 280, K::kSwitch, "write the product information entries"},
    {kCopyBase, "InstInfoRegCount", 280, K::kNumber, "number of product information entries", 0, 0, 0, 0, nullptr, nullptr, nullptr, 2},
    {kCopyBase, "InstInfoRegTopKey%02d", 8, K::kText, "root of the entry (read, not used: entries go below HKEY_LOCAL_MACHINE)", 0, 2, 1, 99, "InstInfoRegCount"},
    {kCopyBase, "InstInfoRegSubKey%02d", 280, K::kText, "key path below HKEY_LOCAL_MACHINE", 0, 2, 1, 99, "InstInfoRegCount"},
    {kCopyBase, "InstInfoRegValueName%02d", 280, K::kText, "value name", 0, 2, 1, 99, "InstInfoRegCount"},
    {kCopyBase, "InstInfoRegValueData%02d", 280, K::kText, "value data; entry 01 always receives the install folder", 0, 2, 1, 99, "InstInfoRegCount"},
    {kCopyBase, "InstUserRegWrite", 280, K::kSwitch, "write the user information entries"},
    {kCopyBase, "InstUserRegCount", 280, K::kNumber, "number of user information entries", 0, 0, 0, 0, nullptr, nullptr, nullptr, 2},
    {kCopyBase, "InstUserRegTopKey%02d", 8, K::kText, "root of the entry (read, not used: entries go below HKEY_LOCAL_MACHINE)", 0, 2, 1, 99, "InstUserRegCount"},
    {kCopyBase, "InstUserRegSubKey%02d", 280, K::kText, "key path below HKEY_LOCAL_MACHINE", 0, 2, 1, 99, "InstUserRegCount"},
    {kCopyBase, "InstUserRegValueName%02d", 280, K::kText, "value name", 0, 2, 1, 99, "InstUserRegCount"},
    {kCopyBase, "InstUserRegValueData%02d", 280, K::kText, "value data; entry 01 always receives the user's name", 0, 2, 1, 99, "InstUserRegCount"},

    // [Vantor-Copy-Opt]
    {kCopyOpt, "InstFolderOptCount", 280, K::kNumber, "number of files sent to other folders", kKeySizeAssumed, 0, 0, 0, nullptr, nullptr, nullptr, 3},
    {kCopyOpt, "InstFolderBase%02d", 280, K::kChoice, "base folder of the entry", 0, 2, 1, 208, "InstFolderOptCount", "as InstFolderBase: \"0\" full path, empty or \"1\"-\"6\", \"7\", \"8\" folder codes, anything else the first USB drive"},
    {kCopyOpt, "InstFolderNext%02d", 280, K::kRelativePath, "folder below the base, or the full path with base \"0\"", 0, 2, 1, 208, "InstFolderOptCount", nullptr, nullptr, 0, 0, 0, 0, "InstFolderBase%02d", '0'},
    {kCopyOpt, "InstFolderName%02d", 280, K::kPackageFile, "the payload file to send there, relative to files/", kKeyEntryLead, 2, 1, 208, "InstFolderOptCount", nullptr, nullptr, 0, 0, 0, 262},
    {kCopyOpt, "InstFolderExtd%02d", 64, K::kName, "new file name in that folder; empty keeps the name", 0, 2, 1, 208, "InstFolderOptCount"},
    {kCopyOpt, "InstActiveXCount", 280, K::kNumber, "number of files registered as components", kKeySizeAssumed, 0, 0, 0, nullptr, nullptr, nullptr, 3},
    {kCopyOpt, "InstActiveXName%02d", 280, K::kPackageFile, "payload file registered as a component, relative to files/", kKeyEntryLead, 2, 1, 999, "InstActiveXCount", nullptr, nullptr, 0, 0, 0, 262},

    // [Vantor-StartMenu]
    {kStartMenu, "InstStartGroupName", 280, K::kRelativePath, "start-menu group of the product"},
    {kStartMenu, "InstStartAllUser", 4, K::kSwitch, "show the all-users page"},
    {kStartMenu, "InstStartSetUp", 4, K::kSwitch, "show the start-menu page"},
    {kStartMenu, "InstStartMenuSkip", 4, K::kSwitch, "pass over the start-menu page after the all-users page"},
    {kStartMenu, "InstStartMenu", 4, K::kSwitch, "offer the start-menu shortcuts"},
    {kStartMenu, "InstMenuModify", 4, K::kSwitch, "let the user pick the group with the browse button"},
    {kStartMenu, "InstStartDeskTop", 4, K::kSwitch, "offer the desktop shortcuts"},
    {kStartMenu, "InstStartUp", 4, K::kSwitch, "offer the start-up shortcuts"},
    {kStartMenu, "InstStartNameEdit", 4, K::kSwitch, "let the user type the group name"},
    {kStartMenu, "InstStartUpItemSkip", 280, K::kSwitch, "always make the start-up shortcuts; the page has no box for them"},
    {kStartMenu, "InstStartItemCount", 4, K::kNumber, "number of shortcuts in the product's group", 0, 0, 0, 0, nullptr, nullptr, nullptr, 2},
    {kStartMenu, "InstStartItem%02d_dest", 256, K::kRelativePath, "subfolder of the group for the shortcut", 0, 2, 1, 99, "InstStartItemCount"},
    {kStartMenu, "InstStartItem%02d_SubFolder", 256, K::kRelativePath, "a further subfolder below that", 0, 2, 1, 99, "InstStartItemCount"},
    {kStartMenu, "InstStartItem%02d_Name", 256, K::kName, "shortcut file name, without \".lnk\"", kKeyEntryLead, 2, 1, 99, "InstStartItemCount"},
    {kStartMenu, "InstStartItem%02d_Obj", 256, K::kPackageFile, "target: a payload file, relative to the install folder (\"name/\" for a downloaded item)", kKeyEntryLead | kKeyDownloadForm, 2, 1, 99, "InstStartItemCount", nullptr, nullptr, 0, 0, 0, 262},
    {kStartMenu, "InstStartItem%02d_Cmd", 256, K::kText, "command-line arguments of the shortcut", 0, 2, 1, 99, "InstStartItemCount"},
    {kStartMenu, "InstStartItem%02d_Work", 256, K::kPath, "working folder: a folder code, \"<digit>,<subfolder>\", or a folder below the install folder", 0, 2, 1, 99, "InstStartItemCount"},
    {kStartMenu, "InstStartItem%02d_Msg", 256, K::kText, "description shown as the shortcut's tool tip", 0, 2, 1, 99, "InstStartItemCount"},
    {kStartMenu, "InstStartItem%02d_Ico", 256, K::kPackageFile, "icon file: a payload file, relative to the install folder", kKeyDownloadForm, 2, 1, 99, "InstStartItemCount", nullptr, nullptr, 0, 0, 0, 262},
    {kStartMenu, "InstStartItem%02d_INo", 16, K::kNumber, "index of the icon in the icon file", 0, 2, 1, 99, "InstStartItemCount", nullptr, nullptr, 10},
    {kStartMenu, "InstStartMenuItemCount", 4, K::kNumber, "number of shortcuts directly in the start menu's programs folder", 0, 0, 0, 0, nullptr, nullptr, nullptr, 2},
    {kStartMenu, "InstStartMenuItemName%02d", 256, K::kName, "shortcut file name, without \".lnk\"", kKeyEntryLead, 2, 1, 99, "InstStartMenuItemCount"},
    {kStartMenu, "InstStartMenuItemObj%02d", 256, K::kPackageFile, "target: a payload file, relative to the install folder (\"name/\" for a downloaded item)", kKeyEntryLead | kKeyDownloadForm, 2, 1, 99, "InstStartMenuItemCount", nullptr, nullptr, 0, 0, 0, 262},
    {kStartMenu, "InstStartMenuItemCmd%02d", 256, K::kText, "command-line arguments of the shortcut", 0, 2, 1, 99, "InstStartMenuItemCount"},
    {kStartMenu, "InstStartMenuItemWork%02d", 256, K::kPath, "working folder: a folder code, \"<digit>,<subfolder>\", or a folder below the install folder", 0, 2, 1, 99, "InstStartMenuItemCount"},
    {kStartMenu, "InstStartMenuItemMsg%02d", 256, K::kText, "description shown as the shortcut's tool tip", 0, 2, 1, 99, "InstStartMenuItemCount"},
    {kStartMenu, "InstStartMenuItemIco%02d", 256, K::kPackageFile, "icon file: a payload file, relative to the install folder", kKeyDownloadForm, 2, 1, 99, "InstStartMenuItemCount", nullptr, nullptr, 0, 0, 0, 262},
    {kStartMenu, "InstStartMenuItemINo%02d", 16, K::kNumber, "index of the icon in the icon file", 0, 2, 1, 99, "InstStartMenuItemCount", nullptr, nullptr, 10},
    {kStartMenu, "InstDeskTopItemCount", 4, K::kNumber, "number of desktop shortcuts", 0, 0, 0, 0, nullptr, nullptr, nullptr, 2},
    {kStartMenu, "InstDeskTopItemAllUser%02d", 256, K::kSwitch, "this shortcut goes to the all-users desktop", 0, 2, 1, 99, "InstDeskTopItemCount"},
    {kStartMenu, "InstDeskTopItemName%02d", 256, K::kName, "shortcut file name, without \".lnk\"", kKeyEntryLead, 2, 1, 99, "InstDeskTopItemCount"},
    {kStartMenu, "InstDeskTopItemObj%02d", 256, K::kPackageFile, "target: a payload file, relative to the install folder (\"name/\" for a downloaded item)", kKeyEntryLead | kKeyDownloadForm, 2, 1, 99, "InstDeskTopItemCount", nullptr, nullptr, 0, 0, 0, 262},
    {kStartMenu, "InstDeskTopItemCmd%02d", 256, K::kText, "command-line arguments of the shortcut", 0, 2, 1, 99, "InstDeskTopItemCount"},
    {kStartMenu, "InstDeskTopItemWork%02d", 256, K::kPath, "working folder: a folder code, \"<digit>,<subfolder>\", or a folder below the install folder", 0, 2, 1, 99, "InstDeskTopItemCount"},
    {kStartMenu, "InstDeskTopItemMsg%02d", 256, K::kText, "description shown as the shortcut's tool tip", 0, 2, 1, 99, "InstDeskTopItemCount"},
    {kStartMenu, "InstDeskTopItemIco%02d", 256, K::kPackageFile, "icon file: a payload file, relative to the install folder", kKeyDownloadForm, 2, 1, 99, "InstDeskTopItemCount", nullptr, nullptr, 0, 0, 0, 262},
    {kStartMenu, "InstDeskTopItemINo%02d", 16, K::kNumber, "index of the icon in the icon file", 0, 2, 1, 99, "InstDeskTopItemCount", nullptr, nullptr, 10},
    {kStartMenu, "InstStartUpItemCount", 4, K::kNumber, "number of start-up shortcuts", 0, 0, 0, 0, nullptr, nullptr, nullptr, 2},
    {kStartMenu, "InstStartUpItemAllUser%02d", 256, K::kSwitch, "this shortcut goes to the all-users start-up folder", 0, 2, 1, 99, "InstStartUpItemCount"},
    {kStartMenu, "InstStartUpItemName%02d", 256, K::kName, "shortcut file name, without \".lnk\"", kKeyEntryLead, 2, 1, 99, "InstStartUpItemCount"},
    {kStartMenu, "InstStartUpItemObj%02d", 256, K::kPackageFile, "target: a payload file, relative to the install folder (\"name/\" for a downloaded item)", kKeyEntryLead | kKeyDownloadForm, 2, 1, 99, "InstStartUpItemCount", nullptr, nullptr, 0, 0, 0, 262},
    {kStartMenu, "InstStartUpItemCmd%02d", 256, K::kText, "command-line arguments of the shortcut", 0, 2, 1, 99, "InstStartUpItemCount"},
    {kStartMenu, "InstStartUpItemWork%02d", 256, K::kPath, "working folder: a folder code, \"<digit>,<subfolder>\", or a folder below the install folder", 0, 2, 1, 99, "InstStartUpItemCount"},
    {kStartMenu, "InstStartUpItemMsg%02d", 256, K::kText, "description shown as the shortcut's tool tip", 0, 2, 1, 99, "InstStartUpItemCount"},
    {kStartMenu, "InstStartUpItemIco%02d", 256, K::kPackageFile, "icon file: a payload file, relative to the install folder", kKeyDownloadForm, 2, 1, 99, "InstStartUpItemCount", nullptr, nullptr, 0, 0, 0, 262},
    {kStartMenu, "InstStartUpItemINo%02d", 16, K::kNumber, "index of the icon in the icon file", 0, 2, 1, 99, "InstStartUpItemCount", nullptr, nullptr, 10},
    {kStartMenu, "InstStartMenuGroupPath", 2048, K::kWritten, "written at install: the group folder made"},
    {kStartMenu, "InstStartMenuTopPath", 2048, K::kWritten, "written at install: the programs folder used"},
    {kStartMenu, "InstDeskTopPathName", 2048, K::kWritten, "written at install: the desktop folder used"},
    {kStartMenu, "InstStartUpPathName", 2048, K::kWritten, "written at install: the start-up folder used"},

    // [Vantor-UnInstall]
    {kUninstall, "UnInstallSetup", 280, K::kSwitch, "register the product in the system's list of installed programs"},
    {kUninstall, "UnInstallDspName", 280, K::kText, "name shown in that list"},
    {kUninstall, "UnInstallCoName", 280, K::kText, "publisher shown in that list"},
    {kUninstall, "UnInstallCoURL", 280, K::kText, "support address"},
    {kUninstall, "UnInstallPgmURL", 280, K::kText, "product information address"},
    {kUninstall, "UnInstallUpdURL", 280, K::kText, "update information address"},
    {kUninstall, "UnInstallUserOrg", 512, K::kSwitch, "register the product's own uninstall program instead"},
    {kUninstall, "UnInstallRunPgm", 280, K::kPackageFile, "that program: a payload file, relative to the install folder", 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 262},
    {kUninstall, "UnInstallPgmParam", 280, K::kText, "its parameters"},
    {kUninstall, "UnInstallExtDllPath%02d", 280, K::kPackageFile, "payload file placed beside the uninstaller, relative to files/", 0, 2, 1, 3, nullptr, nullptr, nullptr, 0, 0, 0, 262},
    {kUninstall, "UnInstallExtDllMove%02d", 64, K::kSwitch, "install that file normally as well", 0, 2, 1, 3},
    {kUninstall, "UnInstallExtDllName%02d", 160, K::kName, "file name of an uninstall extension DLL beside the uninstaller", 0, 2, 1, 3},
    {kUninstall, "UnInstallExtDllFunc%02d", 280, K::kText, "function called in that DLL", 0, 2, 1, 3},
    {kUninstall, "UnInstallOSdel", 16, K::kSwitch, "delete locked files at the next system start"},
    {kUninstall, "UnInstallOptDel", 16, K::kSwitch, "also delete the files that were sent to other folders"},
    {kUninstall, "UnInstallDelAll", 2048, K::kSwitch, "empty the install folder completely"},
    {kUninstall, "UnInstOptFdel", 2048, K::kSwitch, "process the extra delete entries"},
    {kUninstall, "UnInstDelObjCount", 40, K::kNumber, "number of extra delete entries", 0, 0, 0, 0, nullptr, nullptr, nullptr, 3},
    {kUninstall, "UnInstDelObj%03d", 2048, K::kDeleteEntry, "extra delete entry: kind, folder code, path and \"#\" objects", kKeyEntryLead, 3, 1, 999, "UnInstDelObjCount"},
    {kUninstall, "UnInstallUserRegCount", 2048, K::kNumber, "number of registry keys deleted", 0, 0, 0, 0, nullptr, nullptr, nullptr, 5},
    {kUninstall, "UnInstallRedirectOff", 2048, K::kSwitch, "on 64-bit Windows, delete them as whole trees in the 64-bit registry"},
    {kUninstall, "UnInstallUserRegBase%02d", 2048, K::kChoice, "root of the key", 0, 2, 1, 99999, "UnInstallUserRegCount", "\"1\" HKEY_LOCAL_MACHINE, \"2\" HKEY_CURRENT_USER, anything else HKEY_USERS"},
    {kUninstall, "UnInstallUserRegSubkey%02d", 280, K::kText, "key path below the root", kKeyEntryLead, 2, 1, 99999, "UnInstallUserRegCount"},

    // [Vantor-Custom]
    {kCustom, "SetRegistCnt", 280, K::kNumber, "number of registry values written", 0, 0, 0, 0, nullptr, nullptr, nullptr, 2},
    {kCustom, "SetRegistB%02d", 8, K::kChoice, "root of the value", 0, 2, 1, 99, "SetRegistCnt", "\"1\" HKEY_LOCAL_MACHINE, \"2\" HKEY_CURRENT_USER, anything else HKEY_USERS"},
    {kCustom, "SetRegistP%02d", 280, K::kText, "key path below the root", 0, 2, 1, 99, "SetRegistCnt"},
    {kCustom, "SetRegistE%02d", 280, K::kText, "value name; empty: the key's default value", 0, 2, 1, 99, "SetRegistCnt"},
    {kCustom, "SetRegistD%02d", 280, K::kText, "value data", 0, 2, 1, 99, "SetRegistCnt"},
    {kCustom, "SetRegistI%02d", 8, K::kChoice, "how the data is stored", 0, 2, 1, 99, "SetRegistCnt", "\"0\": as written; anything else: the install folder, \"\\\" and the data"},
    {kCustom, "SetServiceCnt", 280, K::kNumber, "number of services", 0, 0, 0, 0, nullptr, nullptr, nullptr, 2},
    {kCustom, "SetServiceK%02d", 256, K::kText, "service name", kKeyEntryLead, 2, 1, 99, "SetServiceCnt"},
    {kCustom, "SetServiceD%02d", 256, K::kText, "display name", 0, 2, 1, 99, "SetServiceCnt"},
    {kCustom, "SetServiceI%02d", 256, K::kText, "description", 0, 2, 1, 99, "SetServiceCnt"},
    {kCustom, "SetServiceF%02d", 256, K::kPackageFile, "service program: a payload file, relative to files/", kKeyEntryLead, 2, 1, 99, "SetServiceCnt", nullptr, nullptr, 0, 0, 0, 262},
    {kCustom, "SetServiceT%02d", 280, K::kChoice, "service type", 0, 2, 1, 99, "SetServiceCnt", "\"1\" kernel driver, \"2\" file-system driver, \"3\" own process, \"4\" shared process", "1234"},
    {kCustom, "SetServiceR%02d", 280, K::kChoice, "start type", 0, 2, 1, 99, "SetServiceCnt", "\"1\" boot, \"2\" system, \"3\" automatic, \"4\" on demand, \"5\" disabled", "12345"},
    {kCustom, "SetServiceA%02d", 280, K::kChoice, "stop an existing service before the files are copied", 0, 2, 1, 99, "SetServiceCnt", "exactly \"ON\""},
    {kCustom, "SetServiceB%02d", 280, K::kChoice, "start an existing service again after updating it", 0, 2, 1, 99, "SetServiceCnt", "exactly \"ON\""},
    {kCustom, "SetServiceC%02d", 280, K::kChoice, "start a newly created service", 0, 2, 1, 99, "SetServiceCnt", "exactly \"ON\""},

    // [Vantor-Exec]
    {kExec, "ExecCall-Mae%02d-N", 256, K::kPackageFile, "program run before the copy: a payload file, relative to files/ (\"name/\" for a downloaded item)", kKeyDownloadForm, 2, 0, 9, nullptr, nullptr, nullptr, 0, 0, 0, 249},
    {kExec, "ExecCall-Mae%02d-P", 256, K::kText, "its parameters; $FILE1$ to $FILE3$ stand for the companion files", 0, 2, 0, 9},
    {kExec, "ExecCall-Mae%02d-F1", 256, K::kPackageFile, "companion file copied beside the program, relative to files/", 0, 2, 0, 9, nullptr, nullptr, nullptr, 0, 0, 0, 249},
    {kExec, "ExecCall-Mae%02d-F2", 256, K::kPackageFile, "companion file copied beside the program, relative to files/", 0, 2, 0, 9, nullptr, nullptr, nullptr, 0, 0, 0, 249},
    {kExec, "ExecCall-Mae%02d-F3", 256, K::kPackageFile, "companion file copied beside the program, relative to files/", 0, 2, 0, 9, nullptr, nullptr, nullptr, 0, 0, 0, 249},
    {kExec, "ExecCall-Mae%02d-R", 8, K::kChoice, "how the program is shown", 0, 2, 0, 9, nullptr, "\"0\" ordinary window, \"1\" console window, anything else no window"},
    {kExec, "ExecCall-Mae%02d-E", 8, K::kChoice, "check the program's exit code", 0, 2, 0, 9, nullptr, "\"1\": check"},
    {kExec, "ExecCall-Mae%02d-D", 8, K::kChoice, "remove the program from the payload after copying it", 0, 2, 0, 9, nullptr, "\"1\": delete"},
    {kExec, "ExecCall-Mae%02d-S", 8, K::kChoice, "which exit code counts as success", 0, 2, 0, 9, nullptr, "\"0\" exit code 0 is success, \"1\" any other exit code is success"},
    {kExec, "ExecCall-Mae%02d-FD1", 8, K::kChoice, "remove that companion file from the payload after copying it", 0, 2, 0, 9, nullptr, "\"1\": delete"},
    {kExec, "ExecCall-Mae%02d-FD2", 8, K::kChoice, "remove that companion file from the payload after copying it", 0, 2, 0, 9, nullptr, "\"1\": delete"},
    {kExec, "ExecCall-Mae%02d-FD3", 8, K::kChoice, "remove that companion file from the payload after copying it", 0, 2, 0, 9, nullptr, "\"1\": delete"},
    {kExec, "ExecCall-Ato%02d-N", 256, K::kPackageFile, "program run after the copy: a payload file, relative to files/ (\"name/\" for a downloaded item)", kKeyDownloadForm, 2, 0, 9, nullptr, nullptr, nullptr, 0, 0, 0, 249},
    {kExec, "ExecCall-Ato%02d-P", 256, K::kText, "its parameters; $FILE1$ to $FILE3$ stand for the companion files", 0, 2, 0, 9},
    {kExec, "ExecCall-Ato%02d-F1", 256, K::kPackageFile, "companion file copied beside the program, relative to files/", 0, 2, 0, 9, nullptr, nullptr, nullptr, 0, 0, 0, 249},
    {kExec, "ExecCall-Ato%02d-F2", 256, K::kPackageFile, "companion file copied beside the program, relative to files/", 0, 2, 0, 9, nullptr, nullptr, nullptr, 0, 0, 0, 249},
    {kExec, "ExecCall-Ato%02d-F3", 256, K::kPackageFile, "companion file copied beside the program, relative to files/", 0, 2, 0, 9, nullptr, nullptr, nullptr, 0, 0, 0, 249},
    {kExec, "ExecCall-Ato%02d-R", 8, K::kChoice, "how the program is shown", 0, 2, 0, 9, nullptr, "\"0\" ordinary window, \"1\" console window, anything else no window"},
    {kExec, "ExecCall-Ato%02d-E", 8, K::kChoice, "check the program's exit code", 0, 2, 0, 9, nullptr, "\"1\": check"},
    {kExec, "ExecCall-Ato%02d-D", 8, K::kChoice, "remove the program from the payload after copying it", 0, 2, 0, 9, nullptr, "\"1\": delete"},
    {kExec, "ExecCall-Ato%02d-S", 8, K::kChoice, "which exit code counts as success", 0, 2, 0, 9, nullptr, "\"0\" exit code 0 is success, \"1\" any other exit code is success"},
    {kExec, "ExecCall-Ato%02d-FD1", 8, K::kChoice, "remove that companion file from the payload after copying it", 0, 2, 0, 9, nullptr, "\"1\": delete"},
    {kExec, "ExecCall-Ato%02d-FD2", 8, K::kChoice, "remove that companion file from the payload after copying it", 0, 2, 0, 9, nullptr, "\"1\": delete"},
    {kExec, "ExecCall-Ato%02d-FD3", 8, K::kChoice, "remove that companion file from the payload after copying it", 0, 2, 0, 9, nullptr, "\"1\": delete"},

    // [Vantor-NetI]
    {kNet, "NetInstall_Setup", 280, K::kSwitch, "fetch further files over the network during the install"},
    {kNet, "DownLoad_Announce", 280, K::kSwitch, "announce the download before the wizard"},
    {kNet, "Announce_Message", 560, K::kText, "the announcement; \"$\" is a carriage return, \"#\" a line feed"},
    {kNet, "DownLoadError_Through", 8, K::kSwitch, "a failed download is skipped instead of failing the install"},
    {kNet, "DownLoadURL_Show", 8, K::kSwitch, "show the address while downloading"},
    {kNet, "NetInst_Name%03d", 64, K::kName, "name of the downloaded item; the list ends at the first empty name", 0, 3, 1, 95},
    {kNet, "NetInst_URL%03d", 280, K::kText, "address of the item", 0, 3, 1, 95},
    {kNet, "NetInst_Base%03d", 8, K::kChoice, "where the item goes", 0, 3, 1, 95, nullptr, "\"0\" or empty: NetInst_Next below the install folder; \"1\": NetInst_Next is a full path; any other: sent like a [Vantor-Copy-Opt] entry whose InstFolderBase is the code one below it (\"8\" the user's application data; \"A\" counts as \"9\")"},
    {kNet, "NetInst_Sha256%03d", 280, K::kText, "SHA-256 of the item as 64 hexadecimal digits (vantor-pack sha256 FILE prints it); a body with another hash fails the item", 0, 3, 1, 95},
    {kNet, "NetInstall_Probe", 280, K::kText, "http:// or https:// address opened once after the announcement; no probe without it"},
    {kNet, "NetInst_Next%03d", 280, K::kRelativePath, "folder of the item", 0, 3, 1, 95, nullptr, nullptr, nullptr, 0, 0, 0, 0, "NetInst_Base%03d", '1'},

    // [Vantor-3264]
    {k3264, "REGISTCOUNT", 280, K::kNumber, "number of 32/64-bit file set entries", kKeySizeAssumed, 0, 0, 0, nullptr, nullptr, nullptr, 3},
    {k3264, "TARGET%03d", 280, K::kPackageFile, "payload file the entry stands for, relative to files/", 0, 3, 1, 999, "REGISTCOUNT", nullptr, nullptr, 0, 0, 0, 262},
    {k3264, "CHANGE%03d", 280, K::kSetFile, "the entry's file inside the other bitness's set folder (File3264Setup32 or File3264Setup64)", kKeyEntryLead, 3, 1, 999, "REGISTCOUNT", nullptr, nullptr, 0, 0, 0, 246},
    {k3264, "ORIGINAL%03d", 280, K::kRelativePath, "new path of that file inside the set folder when both sets are installed", 0, 3, 1, 999, "REGISTCOUNT"},

    // [Vantor-Skip-Opt]
    {kSkip, "InstSkipCount", 64, K::kNumber, "number of files not replaced when already installed", 0, 0, 0, 0, nullptr, nullptr, nullptr, 2},
    {kSkip, "InstSkipName%02d", 256, K::kPackageFile, "payload file kept when already installed, relative to files/", kKeyEntryLead, 2, 1, 99, "InstSkipCount", nullptr, nullptr, 0, 0, 0, 262},

    // [Vantor-Opt-Call]
    {kOptCall, "InstallExtDllName%02d", 280, K::kExtensionFile, "extension DLL in the package's ext/ folder; 01 is called before the wizard, 02 before and 04 after the file copy, 03 for every file copied", 0, 2, 1, 4},
    {kOptCall, "InstallExtDllFunc01", 128, K::kText, "function called in extension DLL 01"},
    {kOptCall, "InstallExtDllFunc%02d", 280, K::kText, "function called in extension DLL 02, 03 or 04", 0, 2, 2, 4},
    {kOptCall, "InstallExtDllPath%02d", 2048, K::kPackageFile, "with the other bitness's files: the DLL is taken from the 32/64-bit file set entry with this TARGET", 0, 2, 2, 4, nullptr, nullptr, nullptr, 0, 0, 0, 262},

    // [PatchSetup]
    {kPatchSetup, "Patch_Build", 280, K::kSwitch, "the patch must find an installed version, or it refuses"},
    {kPatchSetup, "Ver_None_Not", 280, K::kSwitch, "without an installed version, the patch installs normally"},
    {kPatchSetup, "Patch_VerNo", 280, K::kNumber, "lowest installed minor version the patch applies to", 0, 0, 0, 0, nullptr, nullptr, nullptr, 4},
    {kPatchSetup, "Show_Mode", 16, K::kChoice, "how long the update text is waited for", 0, 0, 0, 0, nullptr, "\"1\": wait until it is closed"},
    {kPatchSetup, "Show_Time_Cnt", 16, K::kNumber, "seconds to wait for the update text", 0, 0, 0, 0, nullptr, nullptr, nullptr, 3},

    // [Patch-Install]
    {kPatchInstall, "PatchFileCount", 256, K::kNumber, "number of files the patch replaces", 0, 0, 0, 0, nullptr, nullptr, nullptr, 4},
    {kPatchInstall, "PatchFile%03d-FromTarget", 256, K::kPackageFile, "replaced file, relative to files/ and to the install folder", kKeyEntryLead, 3, 1, 309, "PatchFileCount", nullptr, nullptr, 0, 0, 0, 279},
    {kPatchInstall, "PatchFile%03d-MoveBase", 256, K::kChoice, "where the file goes", 0, 3, 1, 309, "PatchFileCount", "empty: same place; \"0\": MoveNext is a full folder; \"1\"-\"9\": below a folder code", "0123456789"},
    {kPatchInstall, "PatchFile%03d-MoveNext", 256, K::kRelativePath, "the folder for that", 0, 3, 1, 309, "PatchFileCount", nullptr, nullptr, 0, 0, 0, 0, "PatchFile%03d-MoveBase", '0'},

    // [LocaleSetup]
    {kLocale, "Locale_Id%d", 8, K::kChoice, "language of variant 1 to 5", 0, 1, 1, 5, nullptr, "\"1\" Japanese, \"2\" English, \"3\" Simplified Chinese, \"4\" Traditional Chinese, \"5\" Thai, \"6\" Italian, \"7\" French, \"8\" German, \"9\" Russian, \":\" Spanish, \";\" Korean, \"<\" Portuguese", "123456789:;<"},
    {kLocale, "Locale_Comp%d", 8, K::kSwitch, "the variant's message catalogue is stored compressed", 0, 1, 1, 5},
    {kLocale, "Locale_Lzss%d", 280, K::kSwitch, "the variant's licence text is stored compressed", 0, 1, 1, 5},
    {kLocale, "Locale_Read%d", 280, K::kSwitch, "the variant's read-me text is stored compressed", 0, 1, 1, 5},
    {kLocale, "Locale_Update%d", 280, K::kSwitch, "the variant's update text is stored compressed", 0, 1, 1, 5},
    {kLocale, "Locale_BaseDele", 2048, K::kSwitch, "with a variant in use, remove the default language's folder from the payload"},
    {kLocale, "Locale_BasePath", 280, K::kPackageFolder, "that folder, relative to files/", 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, 261},

    // [Locale-Move01]
    {kLocaleMove1, "MoveFileCount", 280, K::kNumber, "number of file entries of this language", kKeySizeAssumed, 0, 0, 0, nullptr, nullptr, nullptr, 3},
    {kLocaleMove1, "MoveKey%03d", 64, K::kText, "pairs this entry with the entry of [Locale-Move01] that has the same key", kKeyEntryLead, 3, 1, 999, "MoveFileCount"},
    {kLocaleMove1, "MoveFile%03d", 256, K::kPackageFile, "the entry's payload file, relative to files/", kKeyEntryLead, 3, 1, 999, "MoveFileCount", nullptr, nullptr, 0, 0, 0, 262},

    // [Locale-Move02]
    {kLocaleMove2, "MoveFileCount", 280, K::kNumber, "number of file entries of this language", kKeySizeAssumed, 0, 0, 0, nullptr, nullptr, nullptr, 3},
    {kLocaleMove2, "MoveKey%03d", 64, K::kText, "pairs this entry with the entry of [Locale-Move01] that has the same key", kKeyEntryLead, 3, 1, 999, "MoveFileCount"},
    {kLocaleMove2, "MoveFile%03d", 256, K::kPackageFile, "the entry's payload file, relative to files/", kKeyEntryLead, 3, 1, 999, "MoveFileCount", nullptr, nullptr, 0, 0, 0, 262},

    // [Locale-Move03]
    {kLocaleMove3, "MoveFileCount", 280, K::kNumber, "number of file entries of this language", kKeySizeAssumed, 0, 0, 0, nullptr, nullptr, nullptr, 3},
    {kLocaleMove3, "MoveKey%03d", 64, K::kText, "pairs this entry with the entry of [Locale-Move01] that has the same key", kKeyEntryLead, 3, 1, 999, "MoveFileCount"},
    {kLocaleMove3, "MoveFile%03d", 256, K::kPackageFile, "the entry's payload file, relative to files/", kKeyEntryLead, 3, 1, 999, "MoveFileCount", nullptr, nullptr, 0, 0, 0, 262},

    // [Locale-Move04]
    {kLocaleMove4, "MoveFileCount", 280, K::kNumber, "number of file entries of this language", kKeySizeAssumed, 0, 0, 0, nullptr, nullptr, nullptr, 3},
    {kLocaleMove4, "MoveKey%03d", 64, K::kText, "pairs this entry with the entry of [Locale-Move01] that has the same key", kKeyEntryLead, 3, 1, 999, "MoveFileCount"},
    {kLocaleMove4, "MoveFile%03d", 256, K::kPackageFile, "the entry's payload file, relative to files/", kKeyEntryLead, 3, 1, 999, "MoveFileCount", nullptr, nullptr, 0, 0, 0, 262},

    // [Locale-Move05]
    {kLocaleMove5, "MoveFileCount", 280, K::kNumber, "number of file entries of this language", kKeySizeAssumed, 0, 0, 0, nullptr, nullptr, nullptr, 3},
    {kLocaleMove5, "MoveKey%03d", 64, K::kText, "pairs this entry with the entry of [Locale-Move01] that has the same key", kKeyEntryLead, 3, 1, 999, "MoveFileCount"},
    {kLocaleMove5, "MoveFile%03d", 256, K::kPackageFile, "the entry's payload file, relative to files/", kKeyEntryLead, 3, 1, 999, "MoveFileCount", nullptr, nullptr, 0, 0, 0, 262},
};
#pragma GCC diagnostic pop

// Puts the text between quotes without escaping quotes inside it; the result is meant for
// messages, not for parsing.
std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// "FILE:LINE: [Section] Key", the line left out when it is 0.
std::string Where(const IniFile& ini, int line, const std::string& section, const std::string& key) {
    // An IniFile without a path is reported under a fixed name. ConfigCheck repeats the same
    // fallback where it handles stray lines and where it sorts the messages; if the three
    // differed, the sort could no longer find the line numbers.
    const std::string file = ini.path.empty() ? std::string("Setup.ini") : ini.path;
    return file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": [" + section + "]" +
           (key.empty() ? std::string() : " " + key);
}

// Letters edits (insert, delete, replace, letter case ignored) from `a` to `b`.
size_t EditDistance(const std::string& a, const std::string& b) {
    // One row of the usual edit-distance table is kept instead of the whole table. Before round i,
    // row[j] is the distance from the first i - 1 letters of `a` to the first j letters of `b`;
    // the round overwrites it from left to right with the values for i letters.
    std::vector<size_t> row(b.size() + 1);
    // Starting from no letters at all, reaching the first j letters of `b` takes j insertions.
    // This also gives the right answer when `a` is empty and the outer loop never runs.
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Keeps the value up and to the left, which the next line overwrites.
        size_t diagonal = row[0];
        // Turning i letters into none takes i deletions.
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old value is needed twice, once for this cell and once as the next cell's
            // diagonal, so it has to be saved before row[j] is replaced.
            const size_t above = row[j];
            // The casts matter for bytes above 127, as in UTF-8 text: toupper is defined only for
            // values of unsigned char and EOF, and a plain char may be negative.
            const bool same = std::toupper(static_cast<unsigned char>(a[i - 1])) == std::toupper(static_cast<unsigned char>(b[j - 1]));
            // The three candidates are deleting a letter of `a`, inserting a letter of `b`, and
            // replacing or keeping the letter. For "cat" and "cut" the two outer letters match for
            // free and the middle one costs 1, so the result is 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The candidate nearest to `name`, when it is near enough to be a slip.
std::string Nearest(const std::string& name, const std::vector<std::string>& candidates) {
    std::string best;
    if (name.size() > 64) return best;  // no key is that long; nothing to compare, and no work for nothing
    // The bound grows with the length of the name and a candidate has to stay below it. For a name
    // of 12 letters it is 12 / 3 + 2 = 6, so up to 5 edits still count as a slip; for 3 letters it
    // is 3, so up to 2 do. If nothing is that near, the result is empty and the caller gives no
    // hint.
    size_t bestDistance = name.size() / 3 + 2;
    for (const std::string& candidate : candidates) {
        const size_t distance = EditDistance(name, candidate);
        // The bound tightens with each hit. As the comparison is strict, the first of several
        // equally near candidates wins, which for keys and sections means the one that comes first
        // in the table.
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

// The running number written in `key` (its digits), or -1.
int DigitsIn(const std::string& key) {
    std::string digits;
    for (char c : key) {
        // Takes only the first run of digits, because some patterns have another digit in their
        // fixed part behind the number: "ExecCall-Mae07-F1" gives 7, not 71.
        if (c >= '0' && c <= '9') digits.push_back(c);
        else if (!digits.empty()) break;
    }
    // Both "no digits" and "more than six digits" give -1. The length limit keeps atoi within the
    // range of int, and -1 lies below every firstIndex in the table, so KeyNames falls back to the
    // first number.
    return digits.empty() || digits.size() > 6 ? -1 : std::atoi(digits.c_str());
}

// Every section the installer reads.
std::vector<std::string> KnownSections() {
    std::vector<std::string> sections;
    for (const ConfigKeyRule& rule : kRules) {
        // Compares only with the section added last. This yields each section once as long as the
        // rows of a section stand together in kRules; a row placed apart from its section would
        // bring the name in a second time.
        if (sections.empty() || sections.back() != rule.section) sections.push_back(rule.section);
    }
    return sections;
}

// Names a key of `section` could have meant, with the running number of `key`.
std::vector<std::string> KeyNames(const char* section, const std::string& key) {
    std::vector<std::string> names;
    // The number the user wrote is carried into the candidates, so that it does not count as a
    // difference. "InstStartItem07_Nme" is compared with "InstStartItem07_Name" and is one edit
    // away, instead of being measured against entry 01 as well.
    const int written = DigitsIn(key);
    for (const ConfigKeyRule& rule : kRules) {
        // A null section would take the keys of all sections. The comparison is exact, so the
        // caller has to pass the table's own spelling of the section and not the one found in the
        // file.
        if (section != nullptr && std::string(rule.section) != section) continue;
        if (rule.indexDigits == 0) {
            names.push_back(rule.key);
        } else {
            // A number outside the row's range, or the -1 for none, is replaced by the first valid
            // one. The hint therefore names a key that the table really accepts.
            const int n = written >= rule.firstIndex && written <= rule.lastIndex ? written : rule.firstIndex;
            char name[96];
            // The key of a numbered row serves as the format string. It must contain exactly one
            // conversion, and that for an int, such as %02d or %03d; a percent sign with any other
            // meaning would break this call and the ones like it.
            std::snprintf(name, sizeof(name), rule.key, n);
            names.push_back(name);
        }
    }
    return names;
}

// Values a reader takes for "off" that turn a switch on.
bool ReadsAsOff(const std::string& value) {
    // Matching one of these words only leads to a warning. The value still counts as "on" in every
    // check of this code, since those test nothing but whether the value is empty.
    static const char* const kOff[] = {"0", "OFF", "NO", "FALSE", "N", "DISABLE", "DISABLED"};
    for (const char* off : kOff) {
        if (IniNameEqual(value, off)) return true;
    }
    return false;
}

// Matches a key name against a rule's pattern; gives the running number.
bool MatchKey(const ConfigKeyRule& rule, const std::string& key, int* index) {
    // Rows without a running number match by name alone and report index 0. That index does no
    // harm later, since the patterns used with such rows have no conversion to put it in.
    if (rule.indexDigits == 0) {
        *index = 0;
        return IniNameEqual(key, rule.key);
    }
    const std::string pattern = rule.key;
    const size_t percent = pattern.find('%');
    // Looks for the "d" that ends the conversion, starting at the percent sign so that a "d" in
    // the name before it is passed over. In "InstStartItem%02d_Name" the percent sign is at 13 and
    // the "d" at 16, so the suffix starts at 17: prefix "InstStartItem", suffix "_Name".
    const size_t afterSpec = pattern.find('d', percent) + 1;
    const std::string prefix = pattern.substr(0, percent);
    const std::string suffix = pattern.substr(afterSpec);
    // Demands at least one character between prefix and suffix. It also makes sure that the two
    // cannot overlap in a short key and that the length computed for the digits below does not
    // wrap round.
    if (key.size() <= prefix.size() + suffix.size()) return false;
    if (!IniNameEqual(key.substr(0, prefix.size()), prefix)) return false;
    if (!IniNameEqual(key.substr(key.size() - suffix.size()), suffix)) return false;
    const std::string digits = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
    // Six digits cover the highest lastIndex in the table, 99999, and keep atoi from overflowing
    // on a long run of digits.
    if (digits.size() > 6) return false;
    // Needed before atoi, which would otherwise accept a sign or a blank, or stop quietly at a
    // letter.
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    const int n = std::atoi(digits.c_str());
    // Renders the number again and demands the same digits, so the width has to be the one of the
    // pattern. For "SetRegistB%02d" the key "SetRegistB1" is turned down, because 1 is rendered as
    // "01". Numbers that are wider than the pattern pass: 100 under %02d is rendered as "100".
    // Prefix and suffix come from the pattern on both sides, so the letter case of the key plays
    // no part here.
    if (ConfigKeyName(rule, n) != pattern.substr(0, percent) + digits + suffix) return false;
    // The range also separates rows that share a pattern. "InstallExtDllFunc01" has a row of its
    // own with another buffer size, and the numbered row beside it starts at 2, so 01 cannot match
    // both.
    if (n < rule.firstIndex || n > rule.lastIndex) return false;
    *index = n;
    return true;
}

// Accepts exactly the braced form of 38 characters, with hexadecimal digits in either letter case.
// Nothing around it is tolerated, not even a blank.
bool IsGuidForm(const std::string& text) {
    static const char kForm[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    if (text.size() != sizeof(kForm) - 1) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // In the form, X stands for any hexadecimal digit, while braces and hyphens have to match
        // themselves. The conditional picks the test that belongs to the position.
        if (kForm[i] == 'X' ? !std::isxdigit(static_cast<unsigned char>(text[i])) : text[i] != kForm[i]) return false;
    }
    return true;
}

// The number the installer reads: leading decimal digits, at most `limit`.
long NumberParse(const std::string& text, int limit) {
    // Text without a leading digit gives 0, and so does empty text. With a limit of 2, "123" gives
    // 12; with a limit of 3, "12ab" gives 12 as well. CheckValue uses this to tell the user which
    // number would be read, and CheckCounts to get the number of entries.
    long value = 0;
    for (int i = 0; i < limit && i < static_cast<int>(text.size()) && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Finds a relative path below `root`, letter case ignored as on Windows;
// "\" and "/" both separate components.
bool FindBelow(const fs::path& root, const std::string& relative, bool wantFolder) {
    // The path is resolved one component at a time, because each folder on the way may differ in
    // letter case from what was written, and a file system that tells cases apart would not find
    // the whole path in one step.
    fs::path current = root;
    std::error_code ec;
    size_t at = 0;
    // The comparison is "<=" because `at` is set to one past the separator, or one past the end
    // after the last component; the latter ends the loop. Empty text runs through once with an
    // empty component, so `root` itself is what gets tested at the end.
    while (at <= relative.size()) {
        size_t end = relative.find_first_of("\\/", at);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(at, end - at);
        at = end + 1;
        // Doubled and trailing separators and "." leave the current folder as it is, so
        // "bin\\\\app.exe" is found like "bin\app.exe".
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;  // never outside the package
        // The exact spelling is tried first. That saves reading the folder in the usual case, and
        // where two names differ only in letter case it picks the one that was written rather than
        // the one the listing happens to give first.
        fs::path exact = current / part;
        if (fs::exists(exact, ec)) {
            current = exact;
            continue;
        }
        bool found = false;
        // Uses the overloads that report through `ec`, so a folder that cannot be read, or a
        // component that is a file and not a folder, ends the loop and comes out as "not found"
        // instead of throwing.
        for (fs::directory_iterator it(current, ec), last; !ec && it != last; it.increment(ec)) {
            if (IniNameEqual(it->path().filename().string(), part)) {
                current = it->path();
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    // Existence alone is not enough: a folder named where a file is wanted fails, and the other
    // way round. Both tests look through symbolic links to what they name.
    return wantFolder ? fs::is_directory(current, ec) : fs::is_regular_file(current, ec);
}

// Carries what the value checks need, so that they can add messages from any depth. It owns
// neither the parsed file nor the two lists; it refers to those of the caller and must not outlive
// the ConfigCheck call that sets it up. `problems` has to be there, `warnings` may be null.
struct Checker {
    const IniFile& ini;
    fs::path packageDir;
    std::vector<std::string>* problems;
    std::vector<std::string>* warnings;
    // Length of the InstallGUID value in characters, or 0 if the key is missing. It goes into the
    // length of the paths checked against recordChars. A GUID of the wrong form is measured as it
    // stands; its form is reported separately.
    size_t guidChars;

    void Add(int line, const std::string& section, const std::string& key, const std::string& problem) {
        problems->push_back(Where(ini, line, section, key) + ": " + problem);
    }
    // Without a list the warning is dropped, so callers need no test of their own. The word
    // "warning" follows the position and does not precede it, which keeps the line number where
    // the sort looks for it.
    void Warn(int line, const std::string& section, const std::string& key, const std::string& warning) {
        if (warnings != nullptr) warnings->push_back(Where(ini, line, section, key) + ": warning: " + warning);
    }

    // The value of the key `pattern` of this section for running number `index`.
    std::string Sibling(const IniSection& section, const char* pattern, int index) {
        // `pattern` may also be a plain key without a conversion, such as "InstFolderBase". The
        // extra argument is then simply ignored by snprintf and the name comes out unchanged, so
        // plain and numbered rows can share this method.
        char name[96];
        std::snprintf(name, sizeof(name), pattern, index);
        return IniFileValue(ini, section.name, name);
    }

    // A delete entry is five code characters, a path, and optionally "#" with the objects to
    // delete. The third character is the base folder code. If the text behind the codes is
    // "Logs#*.log", the "#" is at position 9 and the path is the four characters from position 5,
    // "Logs". Neither the other code characters nor the objects behind "#" are checked here.
    void CheckDeleteEntry(const IniSection& section, const IniEntry& entry) {
        const std::string& value = entry.value;
        // Has to come first: it makes value[2] valid and lets substr start at 5. A value of
        // exactly five characters passes and is treated as having an empty path.
        if (value.size() < 5) {
            Add(entry.line, section.name, entry.key, "the entry " + Quote(value) + " is too short: five code characters come before its path");
            return;
        }
        const char base = value[2];
        // The search starts behind the codes, so a "#" among the five code characters is not taken
        // for the separator. Without any "#" the whole rest is the path.
        const size_t hash = value.find('#', 5);
        const std::string path = value.substr(5, hash == std::string::npos ? std::string::npos : hash - 5);
        // This code is refused outright, before the path is looked at, because the path check
        // below covers relative paths only.
        if (base == '1') {
            Add(entry.line, section.name, entry.key, "base folder code \"1\" (none) would take the path as a full one; give a base folder code");
            return;
        }
        if (path.empty()) {
            // An empty path is accepted only with base code "0"; with any other code the entry
            // would aim at the base folder as a whole. Either way there is no path left to check,
            // hence the return.
            if (base != '0') {
                Add(entry.line, section.name, entry.key, "the entry has no path, so it would delete in the base folder itself; name a folder below it");
            }
            return;
        }
        // An empty result means that the path is acceptable. Otherwise the text continues the
        // sentence after the quoted path, as with the other path checks in this code.
        const std::string problem = RelativePathProblem(path);
        if (!problem.empty()) Add(entry.line, section.name, entry.key, "the path " + Quote(path) + " " + problem);
    }

    // Checks one entry against the row that MatchKey found for it; `index` is the running number
    // and is needed only to find a companion key. An empty value passes without a word: whether a
    // key may be empty is decided by the required-key loop in ConfigCheck and by CheckCounts.
    void CheckValue(const ConfigKeyRule& rule, const IniSection& section, const IniEntry& entry, int index) {
        const std::string& value = entry.value;
        if (value.empty()) return;
        // One place of the buffer goes to the terminator: a row with 23 takes 22 characters, one
        // with 280 takes 279. ConfigKeyReference prints the same figure.
        const size_t most = static_cast<size_t>(rule.bufferChars - 1);
        // Compares the character count kept with the entry and not the byte length of the string.
        // There is no return after the message, so a value that is too long is still checked for
        // its form and can give a second message.
        if (entry.valueChars > most) {
            Add(entry.line, section.name, entry.key,
                "the value has " + std::to_string(entry.valueChars) + " characters; the installer reads at most " +
                    std::to_string(most) + " and would cut it");
        }
        // Four kinds have no case of their own and end in the default: plain text, K::kPath, the
        // keys written at install, and K::kFlags, whose one key, InstOsVer, is examined by
        // ConfigCheck once all entries are done.
        switch (rule.kind) {
            case K::kSwitch:
                // A warning and not a problem, because the value is valid; it just has the
                // opposite effect of what it says.
                if (ReadsAsOff(value)) {
                    Warn(entry.line, section.name, entry.key,
                         "the value " + Quote(value) + " turns the switch on: any value does; leave the key out or empty to turn it off");
                }
                break;
            case K::kChoice:
                // Rows without `codes` are those where any other value has a meaning too, so there
                // is nothing to refuse. Otherwise only the first character counts: with the codes
                // "123456" the value "7" is refused, while "1x" passes. Reading value[0] is fine
                // because an empty value has returned above.
                if (rule.codes != nullptr && std::string(rule.codes).find(value[0]) == std::string::npos) {
                    std::string listed;
                    // Turns the codes into a readable list, "1234" into "1 2 3 4", so that the
                    // message shows what would be accepted.
                    for (const char* code = rule.codes; *code != '\0'; ++code) listed += std::string(listed.empty() ? "" : " ") + *code;
                    Add(entry.line, section.name, entry.key,
                        "the value " + Quote(value) + " is none of the codes the installer knows (" + listed + ")");
                }
                break;
            case K::kNumber: {
                // Counts the leading digits. Comparing that count first with the length and then
                // with the limit tells "not a number" from "too many digits", and only the first
                // fitting complaint is made.
                size_t digits = 0;
                while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
                // Signs, blanks and decimal points end up here as well: "-1" has no leading digit
                // at all, and "3 " has one digit but two characters.
                if (digits != value.size()) {
                    Add(entry.line, section.name, entry.key, "the value " + Quote(value) + " is not a whole number");
                } else if (digits > static_cast<size_t>(rule.digitLimit)) {
                    // With a limit of 3, "12345" is refused and the message says that 123 would be
                    // read. Leading zeros count as digits, so "0005" is refused under the same
                    // limit although the number itself is small.
                    Add(entry.line, section.name, entry.key,
                        "the value " + value + " has more than " + std::to_string(rule.digitLimit) +
                            (rule.digitLimit == 1 ? " digit" : " digits") + "; the installer would read " +
                            std::to_string(NumberParse(value, rule.digitLimit)));
                } else if (rule.maxValue > 0 && (NumberParse(value, rule.digitLimit) < rule.minValue ||
                                                 NumberParse(value, rule.digitLimit) > rule.maxValue)) {
                    // Reached only for rows with a maxValue; 0 there means that the row has no
                    // range. InstOptBackList has 1 to 5, so both "0" and "6" are refused, while
                    // "10" already fails on its one-digit limit.
                    Add(entry.line, section.name, entry.key,
                        "the value " + value + " is outside " + std::to_string(rule.minValue) + " to " + std::to_string(rule.maxValue));
                }
                break;
            }
            case K::kGuid:
                if (!IsGuidForm(value)) {
                    Add(entry.line, section.name, entry.key,
                        "the value " + Quote(value) + " is not a GUID; write it as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} "
                        "in hexadecimal digits");
                }
                break;
            case K::kName: {
                // The same convention as for paths: empty means acceptable, anything else is the
                // rest of the sentence that follows the quoted name.
                const std::string problem = PathNameProblem(value);
                if (!problem.empty()) Add(entry.line, section.name, entry.key, "the name " + Quote(value) + " " + problem);
                break;
            }
            case K::kRelativePath: {
                // Some folders are relative or absolute depending on a companion key with the same
                // running number. InstFolderNext03 is checked as a full path if InstFolderBase03
                // begins with "0", and NetInst_Next003 if NetInst_Base003 begins with "1". A
                // missing companion gives an empty string, which does not match the code, so the
                // path is taken as relative.
                const bool full = rule.fullPathKey != nullptr &&
                                  Sibling(section, rule.fullPathKey, index).compare(0, 1, std::string(1, rule.fullPathCode)) == 0;
                const std::string problem = full ? FullPathProblem(value) : RelativePathProblem(value);
                if (!problem.empty()) Add(entry.line, section.name, entry.key, "the path " + Quote(value) + " " + problem);
                break;
            }
            case K::kDeleteEntry:
                CheckDeleteEntry(section, entry);
                break;
            case K::kStoredPassword:
                // The message deliberately differs from its neighbours in not quoting the value:
                // if someone wrote the password itself into the file, it does not turn up in the
                // build's output.
                if (!StoredPasswordIsWellFormed(value.c_str())) {
                    Add(entry.line, section.name, entry.key,
                        "not a stored password; a package never carries the password itself: leave the key out and "
                        "give the password with --password-file FILE");
                }
                break;
            case K::kPackageFile:
            case K::kPackageFolder:
            case K::kSetFile: {
                // With this flag a "/" marks an item that is fetched during the install, as in
                // "name/". Such an item is not in the package, so neither the path check nor the
                // lookup applies. For the program keys, ConfigCheck later tests that the item is
                // declared. Without the flag the value goes through the checks below.
                if ((rule.flags & kKeyDownloadForm) != 0 && value.find('/') != std::string::npos) break;
                const std::string problem = RelativePathProblem(value);
                // Stops here on a malformed path, so the same mistake is not reported a second
                // time as a missing file.
                if (!problem.empty()) {
                    Add(entry.line, section.name, entry.key, "the path " + Quote(value) + " " + problem);
                    break;
                }
                // Payload paths are relative to this folder, not to the package folder itself.
                fs::path root = packageDir / "files";
                if (rule.kind == K::kSetFile) {
                    // The set folder holds the files of the other bitness than the main set.
                    const bool main64 = IniFileValue(ini, kInit, "Install3264Base").compare(0, 1, "1") == 0;
                    // The folder is the opposite of the main set: Install3264Base starting with
                    // "1" means a 64-bit main set and leads to the 32-bit folder. A missing or
                    // empty key counts as a 32-bit main set.
                    root /= main64 ? kSetFolder32 : kSetFolder64;
                }
                const bool folder = rule.kind == K::kPackageFolder;
                // Looks in the real package folder, so the payload has to be in place before the
                // check runs.
                if (!FindBelow(root, value, folder)) {
                    std::string place = "files/";
                    // Names the set folder that was actually searched, for instance
                    // "files/File3264Setup64/". A wrong Install3264Base then shows in the message,
                    // since the file may well lie in the other folder.
                    if (rule.kind == K::kSetFile) place += root.filename().string() + "/";
                    Add(entry.line, section.name, entry.key,
                        std::string(folder ? "folder " : "file ") + Quote(value) + " is not in the package's " + place + " folder");
                }
                // A recordChars of 0 means that the row states no such limit. The limits differ
                // from row to row, because the paths end up in records of different sizes.
                if (rule.recordChars > 0) {
                    // The parts are the temporary folder, the GUID, one separator and the path.
                    // With a GUID of 38 characters and a limit of 262, the temporary folder and
                    // the path may share 262 - 38 - 1 = 223 characters. The length of the
                    // temporary folder is an assumption fixed in a constant, not a measured value,
                    // so the result does not depend on the building machine.
                    const size_t total = kConfigAssumedTempFolderChars + guidChars + 1 + entry.valueChars;
                    if (total > static_cast<size_t>(rule.recordChars)) {
                        Add(entry.line, section.name, entry.key,
                            "the path is too long for the installer's records: with a temporary folder of " +
                                std::to_string(kConfigAssumedTempFolderChars) + " characters and the product GUID in front it takes " +
                                std::to_string(total) + " characters, at most " + std::to_string(rule.recordChars) + " fit");
                    }
                }
                break;
            }
            case K::kExtensionFile: {
                // Extension DLLs are looked up beside the payload, not in it. There is no separate
                // path check before this one; FindBelow itself turns down any "..".
                if (!FindBelow(packageDir / "ext", value, false)) {
                    Add(entry.line, section.name, entry.key, "file " + Quote(value) + " is not in the package's ext/ folder");
                }
                break;
            }
            default:
                break;
        }
    }

    // Every entry up to a count must be there.
    void CheckCounts(const std::vector<ConfigKeyRule>& rules) {
        // Every number key without a running number is a possible count key. Whether it really is
        // one shows only when some row of the same section names it as its countKey.
        for (const ConfigKeyRule& countRule : rules) {
            if (countRule.kind != K::kNumber || countRule.indexDigits != 0) continue;
            std::vector<const ConfigKeyRule*> family;
            int lastIndex = 0;
            for (const ConfigKeyRule& member : rules) {
                // The section has to be compared too, because the same count key can exist in
                // several sections: MoveFileCount stands in all five language sections, each with
                // a family of its own.
                if (member.countKey != nullptr && std::string(member.section) == countRule.section &&
                    IniNameEqual(member.countKey, countRule.key)) {
                    family.push_back(&member);
                    // Takes the smallest lastIndex of the family, since an entry is complete only
                    // as far as all of its keys exist. The 0 stands for "nothing seen yet".
                    if (lastIndex == 0 || member.lastIndex < lastIndex) lastIndex = member.lastIndex;
                }
            }
            // Ordinary numbers, such as a size or a number of seconds, have no family and drop out
            // here.
            if (family.empty()) continue;
            // Without the count key there is nothing to compare with. Numbered keys that are
            // present without their count are not reported here; their values have been checked
            // one by one before.
            const IniEntry* countEntry = IniFileFind(ini, countRule.section, countRule.key);
            if (countEntry == nullptr) continue;
            // Read with the row's digit limit, so the loop below runs over the number that would
            // really be used, even if the value was already reported as too long.
            const long count = NumberParse(countEntry->value, countRule.digitLimit);
            if (count > lastIndex) {
                Add(countEntry->line, countRule.section, countEntry->key,
                    "counts " + std::to_string(count) + " entries; the installer holds at most " + std::to_string(lastIndex));
                // Skips the entry check on purpose: beyond the limit no valid key names exist, and
                // a count of 999 could otherwise add hundreds of messages to the one that matters.
                continue;
            }
            bool anyLead = false;
            // Families come in two sorts. If some keys are marked kKeyEntryLead, each entry must
            // have exactly those filled in. If none is marked, as with the registry values counted
            // by SetRegistCnt, one key of any name is enough to show that the entry exists.
            for (const ConfigKeyRule* member : family) anyLead = anyLead || (member->flags & kKeyEntryLead) != 0;
            // Starts at 1 because each row with a countKey has a firstIndex of 1. The program
            // entries, which start at 0, have no count key and never get here. A count of 0 leaves
            // the loop without a check.
            for (int n = 1; n <= count; ++n) {
                if (anyLead) {
                    for (const ConfigKeyRule* member : family) {
                        if ((member->flags & kKeyEntryLead) == 0) continue;
                        const std::string name = ConfigKeyName(*member, n);
                        // An empty lead key is as bad as a missing one. The message points to the
                        // line of the count key, because a missing key has no line, and it gives
                        // one message for each missing key.
                        if (IniFileValue(ini, countRule.section, name).empty()) {
                            Add(countEntry->line, countRule.section, countEntry->key,
                                "counts " + std::to_string(count) + " entries but " + name + " is missing or empty");
                        }
                    }
                } else {
                    bool present = false;
                    for (const ConfigKeyRule* member : family) {
                        // Only presence is asked for here, not a value. An entry may consist of
                        // empty values and still be meant, such as a registry value with an empty
                        // name, which stands for the key's default value.
                        present = present || IniFileFind(ini, countRule.section, ConfigKeyName(*member, n)) != nullptr;
                    }
                    if (!present) {
                        // Any member could be missing, so the first one in table order stands for
                        // the entry: for entry 2 of SetRegistCnt the message names SetRegistB02
                        // "and the other keys of entry 2".
                        Add(countEntry->line, countRule.section, countEntry->key,
                            "counts " + std::to_string(count) + " entries but " + ConfigKeyName(*family.front(), n) +
                                " and the other keys of entry " + std::to_string(n) + " are missing");
                    }
                }
            }
        }
    }
};

// Heading and introduction of one chapter of the key reference. `section` selects the rows for the
// chapter's table and must be spelled as in kRules; `title` and `text` go into the Markdown as
// they are.
struct SectionText {
    const char* section;
    const char* title;
    const char* text;
};

// The order here is the order of the chapters. A section that is in kRules but not here is still
// checked but does not appear in the reference. That is used for the language file lists: the five
// sections have the same keys, so only the first is listed and its title and text speak for all.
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

// Gives the words that the reference prints in its Kind column. They are explained by name in the
// text of ConfigKeyReference, so a changed word has to be changed there as well. The switch has no
// default, which lets a compiler warn about a kind that was added and not named.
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
        // The same word as for a payload file; that the file lies in a set folder is said by the
        // row's meaning.
        case K::kSetFile: return "package file";
        case K::kExtensionFile: return "extension DLL";
        case K::kWritten: return "written by the installer";
        case K::kStoredPassword: return "stored password";
        case K::kGuid: return "GUID";
        case K::kName: return "name";
        // The row's companion key decides: with a fullPathKey the value can be a full path too,
        // and the reference then uses the word whose explanation covers both forms.
        case K::kRelativePath: return rule.fullPathKey != nullptr ? "folder path" : "relative path";
        case K::kDeleteEntry: return "delete entry";
    }
    // Reached only by a value that is none of the cases above; it keeps the function from ending
    // without a result.
    return "";
}

// A bare "|" would end the cell of a Markdown table and shift the rest of the row. It is applied
// to the meaning column, whose text is free prose; the other columns are built from key names,
// numbers and fixed words.
std::string EscapeCell(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '|') out += "\\|";
        else out.push_back(c);
    }
    return out;
}

// Shows a family by its first and last key instead of its pattern: SetRegistB%02d becomes
// `SetRegistB01` … `SetRegistB99`. Users see names they can type, and both the width of the number
// and its range can be read off.
std::string KeyCell(const ConfigKeyRule& rule) {
    std::string cell = "`" + std::string(rule.key) + "`";
    if (rule.indexDigits == 0) return cell;
    return "`" + ConfigKeyName(rule, rule.firstIndex) + "` … `" + ConfigKeyName(rule, rule.lastIndex) + "`";
}

}  // namespace

// The vector is built on the first call and then shared, so references and pointers to its rows
// stay valid for the rest of the program; CheckCounts relies on that for its pointers. The order
// of the rows has a meaning: the first match wins in ConfigCheck, ties between suggestions go to
// the earlier row, and the reference lists keys in this order.
const std::vector<ConfigKeyRule>& ConfigKeyRules() {
    static const std::vector<ConfigKeyRule> rules(std::begin(kRules), std::end(kRules));
    return rules;
}

// Turns a pattern and a number into the real key name, and returns the key unchanged for a row
// without a number. The index is not checked against the row's range; MatchKey relies on that, as
// it renders first and tests the range afterwards.
std::string ConfigKeyName(const ConfigKeyRule& rule, int index) {
    if (rule.indexDigits == 0) return rule.key;
    char name[96];
    std::snprintf(name, sizeof(name), rule.key, index);
    return name;
}

// Switches whose page or step needs a file of the package.
const struct {
    // A switch key of the first section; the loop in ConfigCheck looks up all of these there.
    const char* key;
    // Alternative names, of which one is enough, tried from left to right. An unused place is
    // nullptr.
    const char* files[2];
    // Continues the sentence "is on, but ..." and is followed by "in the package folder", so it
    // has to read well between the two.
    const char* what;
} kSwitchFiles[] = {
    {"InstLicenseCall", {"licence.txt", "license.txt"}, "the licence page needs licence.txt"},
    {"InstReadMeCall", {"readme.txt", nullptr}, "the read-me offer needs readme.txt"},
    {"InstReadMeFirst", {"readme.txt", nullptr}, "the read-me shown first needs readme.txt"},
};

// Returns the problems found, none meaning that the file passed; it does not stop at the first
// one, so a user sees everything in one run. Warnings are added to `warnings`, which may be null
// and is not cleared first. `passwordGiven` says that the build received a password separately,
// which changes what InstFileMode and InstFileData must look like. The file's path serves only for
// messages, while `packageDir` is really searched.
std::vector<std::string> ConfigCheck(const IniFile& ini, const std::string& packageDir, bool passwordGiven,
                                     std::vector<std::string>* warnings) {
    std::vector<std::string> problems;
    const std::vector<ConfigKeyRule>& rules = ConfigKeyRules();
    // Does the same as Checker::Add. It exists beside it because the first checks run before the
    // Checker is set up.
    auto add = [&](int line, const std::string& section, const std::string& key, const std::string& problem) {
        problems.push_back(Where(ini, line, section, key) + ": " + problem);
    };

    // Blanks and tabs at the end of the line are forgiven, but nothing at its start, and the
    // comparison that follows does respect letter case. This is stricter than the section lookup,
    // which ignores it.
    std::string first = ini.firstLine;
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t')) first.pop_back();
    if (first != "[Vantor-Init]") {
        add(1, kInit, "", "the first line must be exactly \"[Vantor-Init]\" (found " + Quote(first) + ")");
    }
    // Built by hand and not with `add`, because a stray line can stand before the first section;
    // Where would then print an empty pair of brackets. The position keeps the same form, so the
    // sort still works.
    for (const IniStray& stray : ini.strays) {
        const std::string file = ini.path.empty() ? std::string("Setup.ini") : ini.path;
        problems.push_back(file + ":" + std::to_string(stray.line) + ": " + (stray.section.empty() ? std::string() : "[" + stray.section + "] ") +
                           "the line " + Quote(stray.text) + " " + stray.reason);
    }
    // An empty key in the record means that the section header itself is the repeated thing. The
    // message names both lines, as the later one, to which it points, is the one without effect.
    for (const IniRepeat& repeat : ini.repeats) {
        add(repeat.line, repeat.section, repeat.key,
            std::string(repeat.key.empty() ? "the section" : "the key") + " appears again on line " + std::to_string(repeat.line) +
                "; the installer reads only the one on line " + std::to_string(repeat.firstLine));
    }
    // An empty value counts as missing, so "InstPgmName=" is reported here as well. The message
    // carries no line and therefore ends up at the top of the list.
    for (const ConfigKeyRule& rule : rules) {
        if ((rule.flags & kKeyRequired) != 0 && IniFileValue(ini, rule.section, rule.key).empty()) {
            // Without InstOsVer the installer takes no system for a target.
            add(0, rule.section, rule.key,
                std::string(rule.key) == "InstOsVer"
                    ? std::string("missing; the installer would refuse every system (") + kAllSystems +
                          " allows every system)"
                    : std::string("missing; every package must give it"));
        }
    }

    const std::vector<std::string> sections = KnownSections();
    // May be null. The length then counts as 0, so the path lengths are judged without a GUID,
    // while the loop above has already reported that it is missing.
    const IniEntry* guid = IniFileFind(ini, kInit, "InstallGUID");
    Checker checker{ini, fs::path(packageDir), &problems, warnings, guid == nullptr ? 0 : guid->valueChars};
    for (const IniSection& section : ini.sections) {
        // Compares addresses: the lookup by name gives back one section, and a second one with the
        // same name is another object. Skipping it avoids complaints about entries that have no
        // effect; the repetition itself was reported above.
        if (IniFileSection(ini, section.name) != &section) continue;  // a repeated section is never read
        // Keeps the table's spelling of the name, not the file's. KeyNames compares exactly and
        // would find no candidates for a section written in another letter case.
        const char* known = nullptr;
        for (const ConfigKeyRule& rule : kRules) {
            if (IniNameEqual(rule.section, section.name)) {
                known = rule.section;
                break;
            }
        }
        // One message for the whole section. Its entries are passed over, since each of them would
        // otherwise be reported as unknown too.
        if (known == nullptr) {
            const std::string near = Nearest(section.name, sections);
            add(section.line, section.name, "",
                "the installer reads no such section" + (near.empty() ? std::string() : "; did you mean [" + near + "]?"));
            continue;
        }
        for (const IniEntry& entry : section.entries) {
            // The same address test as for sections, one level down: of two entries with one key,
            // only the one that the lookup returns is checked.
            if (IniFileFind(ini, section.name, entry.key) != &entry) continue;  // a repeated key is never read
            bool matched = false;
            // The first row that fits decides and ends the search, so an entry is never measured
            // against two rows. `index` starts anew for each row because MatchKey sets it only for
            // rows it accepts or those without a number.
            for (const ConfigKeyRule& rule : rules) {
                int index = 0;
                if (IniNameEqual(section.name, rule.section) && MatchKey(rule, entry.key, &index)) {
                    checker.CheckValue(rule, section, entry, index);
                    matched = true;
                    break;
                }
            }
            if (matched) continue;
            // A known key in another section, or a slip of a key of this one.
            std::string elsewhere;
            // Looks through all sections for a row that would take the key as written. A key in
            // the wrong section is a better explanation than a misspelling, so this goes first. If
            // several sections have the key, the first in table order is named.
            for (const ConfigKeyRule& rule : rules) {
                int index = 0;
                if (MatchKey(rule, entry.key, &index)) {
                    elsewhere = rule.section;
                    break;
                }
            }
            std::string hint;
            if (!elsewhere.empty()) {
                hint = "; it belongs in [" + elsewhere + "]";
            } else {
                // Suggestions come from this section only; a similar name from elsewhere would
                // send the user to a key that is not read here either. If nothing is near enough,
                // the message stands without a hint.
                const std::string near = Nearest(entry.key, KeyNames(known, entry.key));
                if (!near.empty()) hint = "; did you mean " + near + "?";
            }
            add(entry.line, section.name, entry.key, "the installer reads no such key in this section" + hint);
        }
    }
    // Runs once after all entries, since it looks at whole families across a section and starts
    // from the count keys, not from single entries.
    checker.CheckCounts(rules);

    // These count as problems, not warnings: a package that asks for a feature which would not be
    // carried out does not pass.
    for (const UnsupportedUse& use : UnsupportedFeaturesFind(ini)) {
        add(use.line, use.section, use.key, "switches on " + use.feature + "; this version does not support it yet");
    }

    // One error code is shared by the file tests below. It is never read; its use selects the
    // overloads that do not throw, and a file that cannot be examined simply counts as not
    // present.
    std::error_code ec;
    for (const auto& needs : kSwitchFiles) {
        const IniEntry* entry = IniFileFind(ini, kInit, needs.key);
        // A switch that is missing or empty is off and needs no file.
        if (entry == nullptr || entry->value.empty()) continue;
        bool present = false;
        uintmax_t bytes = 0;
        for (const char* file : needs.files) {
            if (file == nullptr) continue;
            const fs::path path = fs::path(packageDir) / file;
            // The first name found wins, so licence.txt is preferred to license.txt and its size
            // is the one that counts. If the size cannot be read, file_size gives the largest
            // possible value, which keeps the warning about a tiny file from appearing.
            if (fs::is_regular_file(path, ec)) {
                present = true;
                bytes = fs::file_size(path, ec);
                break;
            }
        }
        if (!present) {
            // Placed at the line of the switch, because that is what can be changed in the file;
            // the alternative is to add the missing text to the package.
            add(entry->line, kInit, entry->key, "is on, but " + std::string(needs.what) + " in the package folder");
        } else if (std::string(needs.key) == "InstLicenseCall" && bytes <= 4) {
            // The installer passes over a licence of four bytes or fewer.
            checker.Warn(entry->line, kInit, entry->key, "the licence text has " + std::to_string(bytes) +
                                                         " bytes; the licence page will show placeholder text");
        }
    }

    // Without a "1" in a read position no system is a target; without one
    // at Windows 10 or 11 the package refuses the systems most users run.
    const IniEntry* targets = IniFileFind(ini, kInit, "InstOsVer");
    bool anyTarget = false;
    // Stops at the end of the value or after the last known position, and does not run at all
    // without the key. Positions 3, 7 and 11 belong to no system, so "0001" has a "1" but still
    // names no target.
    for (size_t i = 0; targets != nullptr && i < targets->value.size() && i < kOsPositions; ++i) {
        anyTarget = anyTarget || (targets->value[i] == '1' && i != 3 && i != 7 && i != 11);
    }
    // A value that ends too early does not allow the position: 16 characters cover positions 0 to
    // 15 and so neither of the two systems asked for below, even if all of them are "1".
    const auto allows = [&](size_t position) {
        return targets != nullptr && targets->value.size() > position && targets->value[position] == '1';
    };
    // An empty value is left out, as the required-key check has reported it already. The two
    // warnings exclude each other: a value that names no system at all naturally lacks the two
    // newest ones too, and one message is enough.
    if (targets != nullptr && !targets->value.empty() && !anyTarget) {
        checker.Warn(targets->line, kInit, "InstOsVer",
                     std::string("names no Windows version, so the installer refuses to run anywhere; InstOsVer=") +
                         kAllSystems + " allows every one");
    } else if (targets != nullptr && !targets->value.empty() && !allows(kWindows10Position) &&
               !allows(kWindows11Position)) {
        checker.Warn(targets->line, kInit, "InstOsVer",
                     "allows neither Windows 10 (position " + std::to_string(kWindows10Position) +
                         ") nor Windows 11 (position " + std::to_string(kWindows11Position) + "); InstOsVer=" +
                         kAllSystems + " allows every system");
    }

    // The "ask" rule (no overwrite switch) keeps every existing file when
    // nobody can be asked.
    const IniEntry* silentFull = IniFileFind(ini, kInit, "InstOptSilentFull");
    // Any one of the three overwrite switches silences this, since each of them decides without a
    // question. As elsewhere, only emptiness is tested, so a value of "0" counts as set.
    if (silentFull != nullptr && !silentFull->value.empty() && IniFileValue(ini, kCopyBase, "InstFileSkip").empty() &&
        IniFileValue(ini, kCopyBase, "InstFileCopyGo").empty() && IniFileValue(ini, kCopyBase, "InstNewFile").empty()) {
        checker.Warn(silentFull->line, kInit, silentFull->key,
                     "a full-silent reinstall keeps every existing file, since no overwrite rule is set in [Vantor-Copy-Base] "
                     "and nobody can be asked; set InstFileCopyGo or InstNewFile to replace them");
    }

    // A patch package: its file list must name files, each once, and every
    // redirected entry needs the folder it goes to; a file list without a
    // patch package is never read.
    {
        const IniEntry* patch = IniFileFind(ini, kInit, "PatchInstall");
        // `patch` is certain to exist wherever isPatch is true; the message about an empty list
        // relies on that when it takes its line.
        const bool isPatch = patch != nullptr && !patch->value.empty();
        const IniEntry* countEntry = IniFileFind(ini, kPatchInstall, "PatchFileCount");
        // Text without a leading number gives 0 and is treated like a missing count. That the
        // value is not a proper number has been reported by CheckValue.
        const int count = countEntry != nullptr ? std::atoi(countEntry->value.c_str()) : 0;
        if (isPatch && count < 1) {
            // Names PatchFileCount in either case, but if that key is missing the line is the one
            // of PatchInstall, the switch that creates the demand.
            add(countEntry != nullptr ? countEntry->line : patch->line, kPatchInstall, "PatchFileCount",
                "a patch package (PatchInstall) must name at least one file to replace; set PatchFileCount and "
                "PatchFile001-FromTarget");
        }
        // Only a warning, because the list does no harm in an ordinary package; it has no effect
        // there.
        if (!isPatch && countEntry != nullptr && !countEntry->value.empty()) {
            checker.Warn(countEntry->line, kPatchInstall, countEntry->key,
                         "the file list is read only by a patch package; set PatchInstall in [Vantor-Init] or leave "
                         "[Patch-Install] out");
        }
        std::map<std::string, std::string> seen;   // upper-cased FromTarget -> its key
        // Stops at 309, the last number the table knows for these keys; a greater count was
        // reported by CheckCounts. Without a patch package the loop does not run, so its entries
        // are not compared.
        for (int i = 1; isPatch && i <= count && i <= 309; ++i) {
            char name[48];
            std::snprintf(name, sizeof(name), "PatchFile%03d-FromTarget", i);
            const IniEntry* from = IniFileFind(ini, kPatchInstall, name);
            std::snprintf(name, sizeof(name), "PatchFile%03d-MoveBase", i);
            const IniEntry* moveBase = IniFileFind(ini, kPatchInstall, name);
            // This has to remain the last of the three names written into the buffer: the message
            // below uses `name` once more and expects the MoveNext key in it.
            std::snprintf(name, sizeof(name), "PatchFile%03d-MoveNext", i);
            const std::string moveNext = IniFileValue(ini, kPatchInstall, name);
            // A missing or empty file name is passed over, because CheckCounts reports it as a
            // lead key. It would otherwise also make two empty entries look like duplicates.
            if (from != nullptr && !from->value.empty()) {
                std::string key = from->value;
                // Brings different spellings of one path together: "bin/App.exe" and "BIN\app.exe"
                // both become "BIN\APP.EXE". Only the letters a to z are changed, so other letters
                // have to be written alike to be recognised as the same.
                for (char& c : key) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : (c == '/' ? '\\' : c);
                const auto found = seen.find(key);
                if (found != seen.end()) {
                    add(from->line, kPatchInstall, from->key, "names the same file as " + found->second);
                } else {
                    // Stored only the first time, so a third entry with the same file is also
                    // reported against the first one.
                    seen[key] = from->key;
                }
            }
            // Judges the pair only. Whether the code in MoveBase is known and whether MoveNext is
            // a proper path was checked entry by entry in CheckValue.
            if (moveBase != nullptr && !moveBase->value.empty() && moveNext.empty()) {
                add(moveBase->line, kPatchInstall, moveBase->key,
                    std::string("redirects the file, but ") + name +
                        " gives no folder; the installer would refuse the patch (\"0\": a full folder, \"1\"-\"9\": "
                        "a folder below that folder code)");
            }
        }
    }

    // A program entry that names a network item ("name/") runs what was
    // fetched; the installer runs it only when the item exists and its
    // hash is pinned, so anything else would stop the install at its turn.
    {
        // Makes names comparable without regard to letter case, for a to z only. It takes its
        // argument by value because it changes the text in place.
        auto upper = [](std::string text) {
            for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            return text;
        };
        std::map<std::string, bool> items;   // upper-cased NetInst_Name -> whether NetInst_Sha256 is set
        // Goes by the rule that the list ends at the first empty name. An item behind a gap is
        // therefore unknown here, and a program entry that uses it is reported as naming no item,
        // even though its keys are in the file.
        for (int i = 1; i <= 95; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "NetInst_Name%03d", i);
            const std::string item = IniFileValue(ini, kNet, name);
            if (item.empty()) break;
            std::snprintf(name, sizeof(name), "NetInst_Sha256%03d", i);
            // If two items have the same name, the later one overwrites the answer of the earlier
            // one.
            items[upper(item)] = !IniFileValue(ini, kNet, name).empty();
        }
        // Covers the programs before and after the copy, ten of each, numbered from 0. There is no
        // count key for them, so all twenty keys are tried and missing ones skipped.
        for (const char* table : {"ExecCall-Mae%02d-N", "ExecCall-Ato%02d-N"}) {
            for (int i = 0; i <= 9; ++i) {
                char name[32];
                std::snprintf(name, sizeof(name), table, i);
                const IniEntry* entry = IniFileFind(ini, kExec, name);
                if (entry == nullptr) continue;
                const size_t slash = entry->value.find('/');
                // Without a "/" the entry is a payload file, which CheckValue has looked up in the
                // package. The two places share the work by the same mark: CheckValue passes over
                // exactly the values that are examined here.
                if (slash == std::string::npos) continue;
                // The item's name is everything before the first "/", so "tool/" refers to the
                // item "tool". Whatever follows the slash is not examined.
                const std::string item = entry->value.substr(0, slash);
                const auto found = items.find(upper(item));
                if (found == items.end()) {
                    add(entry->line, kExec, entry->key,
                        "runs the network item " + Quote(item) + ", but no NetInst_Name in [Vantor-NetI] names it");
                } else if (!found->second) {
                    // The item is declared but has no hash. Only the presence of a value is tested
                    // here, not whether it consists of 64 hexadecimal digits.
                    add(entry->line, kExec, entry->key,
                        "runs the network item " + Quote(item) +
                            ", which has no NetInst_Sha256; a fetched program runs only with its hash pinned "
                            "(vantor-pack sha256 FILE prints it)");
                }
            }
        }
    }

    const IniEntry* asks = IniFileFind(ini, kInit, "InstFileMode");
    // The password may come from either of two sources, the build's option or a stored value in
    // the file. With neither, the installer would ask for a password that does not exist.
    if (asks != nullptr && !asks->value.empty() && !passwordGiven && IniFileValue(ini, kInit, "InstFileData").empty()) {
        add(asks->line, kInit, asks->key, "asks for an install password, but InstFileData gives none; build with --password-file FILE");
    }
    // The opposite mismatch: a password was given, but the switch that makes the installer ask for
    // it is off or missing. It is a problem and not a warning, since the package would come out
    // without the protection that was asked for.
    if ((asks == nullptr || asks->value.empty()) && passwordGiven) {
        add(asks == nullptr ? 0 : asks->line, kInit, "InstFileMode",
            "not set, so the installer would never ask for the password given with --password-file");
    }
    // In the order of the file: messages without a line first.
    const std::string file = ini.path.empty() ? std::string("Setup.ini") : ini.path;
    // Reads the line number back out of a finished message: "Setup.ini:42: [..." gives 42. In a
    // message without a line, a blank and a bracket follow the colon, so atoi gives 0, as does any
    // text that does not start with the file name. This depends on the form that Where and the
    // stray-line messages use.
    auto lineOf = [&](const std::string& message) {
        return message.compare(0, file.size() + 1, file + ":") == 0 ? std::atoi(message.c_str() + file.size() + 1) : 0;
    };
    auto byLine = [&](const std::string& a, const std::string& b) { return lineOf(a) < lineOf(b); };
    // The stable sort keeps messages about the same line in the order in which the checks found
    // them, and likewise those without a line, which all count as 0 and lead the list.
    std::stable_sort(problems.begin(), problems.end(), byLine);
    if (warnings != nullptr) std::stable_sort(warnings->begin(), warnings->end(), byLine);
    return problems;
}

// Builds the whole reference as one Markdown text. The tables at its end come from the rows that
// ConfigCheck uses and follow them without further work. The introduction is written by hand and
// has to be brought up to date when a check changes.
std::string ConfigKeyReference() {
    std::string out;
    out += "# Setup.ini key reference\n\n";
    out += "`Setup.ini` tells the installer everything about your product. It is a Windows INI file: sections in square\n"
           "brackets, then lines of `Key=Value`. Section and key names may be written in any letter case; blanks around\n"
           "names and values are dropped, and a value in a pair of quotes loses them. Lines starting with `;` are notes.\n\n"
           "Save it as UTF-8 (or as ANSI text in the code page of the target systems) whose very first line is exactly\n"
           "`[Vantor-Init]`. UTF-16 with its byte-order mark is read as well. A file that holds Unicode text is carried as\n"
           "UTF-16 and stored compressed, so that the installer reads exactly what you wrote.\n\n";
    // This list describes in words what ConfigCheck and Checker do, including which findings are
    // only warnings. The two positions for the newest systems are typed into the text and not
    // taken from kWindows10Position and kWindows11Position.
    out += "Every key is read into a buffer of a fixed size; the **Longest** column gives the longest value, in\n"
           "characters, that the installer takes in full. `vantor-pack` refuses a package whose value is longer, instead\n"
           "of letting the installer cut it. Each message names the file, the line, the section and the key. The other\n"
           "checks it makes before building:\n\n"
           "- `InstallGUID`, `InstPgmName` and `InstOsVer` must be given, the GUID in its braced form.\n"
           "- A section or key the installer does not read is refused, with the nearest known name (\"did you mean\n"
           "  InstFolderSelect?\") or the section a key belongs in; so is a line that is neither a section header, a\n"
           "  `Key=Value` pair, a comment nor blank, and a section or key written twice (only the first one is read).\n"
           "- Every entry up to a count key must be there; a number holds only digits, no more than shown, and within its\n"
           "  range where the meaning gives one; a choice takes only the codes listed when the installer gives no meaning to\n"
           "  other values.\n"
           "- Every file a key names must be in the package; `InstLicenseCall` needs `licence.txt`, `InstReadMeCall` and\n"
           "  `InstReadMeFirst` need `readme.txt`.\n"
           "- Warnings (errors with `--werror`): a switch written as `0`, `OFF`, `no` or `false`, which the installer takes\n"
           "  as on; a licence text of four bytes or fewer, which the licence page replaces by placeholder text; a\n"
           "  full-silent package without `InstFileCopyGo` or `InstNewFile`, whose reinstall keeps every existing file;\n"
           "  an `InstOsVer` without a `1` for any Windows version, which lets the installer run nowhere, or without one\n"
           "  for Windows 10 or Windows 11 (positions 16 and 17).\n\n";
    // Explains the words that KindName returns, so each of them needs its item here. The assumed
    // length of the temporary folder is inserted from its constant, but the limits 262, 249 and
    // 279 are typed and have to agree with the recordChars column of the table.
    out += "Kinds of values:\n\n"
           "- **switch**: on when the value is not empty. Any text turns it on, `0` included; leave the key out or empty to turn it off.\n"
           "- **choice**: the first character (for a few keys, the whole value) selects one of the variants listed.\n"
           "- **flags**: one character `1` (yes) or `0` (no) per position.\n"
           "- **number**: decimal digits only, no sign, at most the number of digits shown.\n"
           "- **text**: taken as written.\n"
           "- **path**: a folder or file on the target machine.\n"
           "- **GUID**: `{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}`, hexadecimal digits in braces; nothing else is taken, since\n"
           "  the GUID names folders and registry keys.\n"
           "- **name**: one file or folder name on the target: no `\\` or `/`, no `..`, no `:`, no control character, none of\n"
           "  `* ? \" < > |`, no dot or blank at its end and no device name (`CON`, `NUL`, `COM1`, …).\n"
           "- **relative path**: names as above separated by `\\`, below the folder the key belongs to; it never starts at a\n"
           "  root or a drive.\n"
           "- **folder path**: a relative path below the base folder, or, when the base key named in the meaning says so,\n"
           "  a full path that starts with a drive (`D:\\Tools\\App`).\n"
           "- **delete entry**: five code characters, a relative path below the base folder of the third code (never code\n"
           "  `1`, which would take a full path, and never empty except below the install location), then `#` and the\n"
           "  objects to delete.\n"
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
    // Asked for before the text is written, because the answer changes the sentence: an empty list
    // leads to the statement that everything is carried out, otherwise the features are listed and
    // the refusal in ConfigCheck is explained.
    const std::string unsupported = UnsupportedFeaturesReference();
    if (unsupported.empty()) {
        out += "This version of the installer carries out every feature these keys switch on.\n\n";
    } else {
        out += "This version of the installer does not yet carry out the following features; `vantor-pack` refuses a "
               "package\nthat switches one on, naming the key, instead of building an installer that would leave it "
               "out:\n\n" + unsupported + "\n";
    }
    out += "Keys named `Name01` … `Name99` form a family: the number has the width shown, and the count key named in the\n"
           "section's table says how many entries there are, numbered from the first one shown.\n";

    const std::vector<ConfigKeyRule>& rules = ConfigKeyRules();
    // Chapters follow kSectionTexts, and the rows within them follow kRules. Every chapter goes
    // through the whole table, which costs little at this size and needs no index by section.
    for (const SectionText& section : kSectionTexts) {
        out += "\n## " + std::string(section.title) + "\n\n" + section.text + "\n\n";
        // Four columns; the line that writes a row below has to supply the same four in the same
        // order.
        out += "| Key | Longest | Kind | Meaning |\n|---|---|---|---|\n";
        for (const ConfigKeyRule& rule : rules) {
            if (std::string(rule.section) != section.section) continue;
            std::string kind = KindName(rule);
            // The digit limit belongs to the kind, giving for example "number, 3 digits". This is
            // the limit that CheckValue enforces.
            if (rule.kind == K::kNumber) kind += ", " + std::to_string(rule.digitLimit) + (rule.digitLimit == 1 ? " digit" : " digits");
            // The row's text is extended by what the other fields say, always in the same order.
            // The entry name of a shortcut becomes its description, then "; count:
            // `InstStartItemCount`", then "; required in every entry".
            std::string meaning = rule.meaning;
            if (rule.allowed != nullptr) meaning += " (" + std::string(rule.allowed) + ")";
            if (rule.countKey != nullptr) meaning += "; count: `" + std::string(rule.countKey) + "`";
            if ((rule.flags & kKeyRequired) != 0) meaning += "; **required**";
            if ((rule.flags & kKeyEntryLead) != 0) meaning += "; required in every entry";
            // The longest value is one less than the buffer, as in CheckValue, so a row with 280
            // prints 279. The meaning is escaped only now, when it is complete, so the parts added
            // from `allowed` and the count key are covered too.
            out += "| " + KeyCell(rule) + " | " + std::to_string(rule.bufferChars - 1) + " | " + kind + " | " + EscapeCell(meaning) + " |\n";
        }
    }
    return out;
}
