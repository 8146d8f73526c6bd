// The message catalogue: every text the installer shows, looked up by number
// in a text file that comes with the package, so that one program serves
// packages in any language.
//
// The file is single-byte or double-byte text in the system's OEM code page,
// one message per line: four decimal digits (the number with leading zeros),
// one separator character that is not read, then the text up to the end of
// the line. A line ends at CR LF, CR, LF or a zero byte, or at the end of the
// file. "$-$" inside a text is shown as a line break (a space, CR and LF).
// Lines that do not start with the four digits of a number are never found
// (comments, blank lines); of two lines with the same number the first wins.
//
// Placeholders: where a caller formats a message, the comment of its number
// below names the arguments ("%s" the product name, "%d" a number). Messages
// without such a comment are shown as they stand and carry no "%".
#pragma once

#include <windows.h>

#include <cstdint>

// Captions of the installer's message boxes; the texts under them come from
// the catalogue.
inline constexpr wchar_t kErrorCaption[] = L"Error-Message";
inline constexpr wchar_t kWarningCaption[] = L"Warning-Message";
inline constexpr wchar_t kConfirmCaption[] = L"Confirm-Message";

// Smallest and largest message number.
constexpr int kMessageNumberMin = 0;
constexpr int kMessageNumberMax = 9999;

// Buffer sizes, in characters, that the callers use for their lookups.
constexpr int kMessageChars = 280;      // error boxes, questions, progress lines
constexpr int kMessagePageChars = 256;  // wizard page texts, program-runner boxes

// --- start-up failures (statuses; shown with " - ( detail - error )") ------
constexpr int kMsgNoConfiguration = 101;
constexpr int kMsgConfigurationNotWritten = 102;
constexpr int kMsgConfigurationNotExpanded = 103;
constexpr int kMsgPackageOffsetMissing = 104;
constexpr int kMsgPicturesNotLoaded = 105;
constexpr int kMsgDriveListFailed = 106;
constexpr int kMsgPatchHeapsFailed = 107;
constexpr int kMsgSilentFolderFailed = 111;

// --- initialisation, payload and transaction failures, uninstall refusals --
constexpr int kMsgConfigurationChanged = 121;
constexpr int kMsgIsInstalledUninstaller = 122;
constexpr int kMsgNotAnUninstaller = 123;        // uninstall mode on an installer
constexpr int kMsgUninstallerMismatch = 124;     // uninstaller does not fit the installation
constexpr int kMsgCompanionMissing = 125;        // join install: companion not installed
constexpr int kMsgNetworkAnnouncement = 126;     // announcement text of a locale variant
constexpr int kMsgInstallThreadFailed = 131;     // %d: system error
constexpr int kMsgUninstallThreadFailed = 132;   // %d: system error
constexpr int kMsgUpdateThreadFailed = 133;      // %d: system error
constexpr int kMsgInstallFolderFailed = 134;     // %d: creation result
constexpr int kMsgExtensionStopped = 135;        // an extension answered 999
constexpr int kMsgUninstallExtensionStopped = 136;
constexpr int kMsgExtensionNotWritten = 137;
constexpr int kMsgExtension2NotWritten = 138;    // transaction status
constexpr int kMsgExtension3Failed = 139;        // transaction status
constexpr int kMsgPreInstallExtensionFailed = 141;
constexpr int kMsgInstallExtensionFailed = 142;
constexpr int kMsgCopyHookFailed = 143;
constexpr int kMsgUninstallExtensionFailed = 145;
constexpr int kMsgDownloadFailed = 146;
constexpr int kMsgBeforeProgramNotStarted = 147;   // %d entry, %d launch result, %d system error
constexpr int kMsgBeforeProgramExitCode = 148;     // %d entry, %d exit code
constexpr int kMsgAfterProgramNotStarted = 149;    // %d entry, %d launch result, %d system error
constexpr int kMsgAfterProgramExitCode = 150;      // %d entry, %d exit code
constexpr int kMsgPayloadNotCopied = 151;
constexpr int kMsgPayloadNotWritten = 152;
constexpr int kMsgPayloadMissing = 153;
constexpr int kMsgPayloadChecksum = 154;
constexpr int kMsgExpansionFailed = 155;           // transaction statuses 155-163
constexpr int kMsgListInstallFolderFailed = 156;
constexpr int kMsgListPackageFailed = 157;
constexpr int kMsgLoadPackageListFailed = 158;
constexpr int kMsgLoadFolderListFailed = 159;
constexpr int kMsgRollbackFolderFailed = 161;   // update statuses 161 and 166
constexpr int kMsgServiceTableFailed = 162;
constexpr int kMsgCopyFailed = 163;
constexpr int kMsgServiceInstallFailed = 164;
constexpr int kMsgAssociationFailed = 165;
constexpr int kMsgUpdateFailed = 166;

// --- requirement, version and patch failures and their questions -----------
constexpr int kMsgOnly32BitWindows = 201;
constexpr int kMsgOnly64BitWindows = 202;
constexpr int kMsgWorkDriveSpace = 203;
constexpr int kMsgNotEnoughMemory = 204;
constexpr int kMsgRemovableDriveSpaceUnreadable = 205;
constexpr int kMsgNoRemovableDrive = 206;
constexpr int kMsgRemovableDriveTooSmall = 207;
constexpr int kMsgWindowsVersionNotSupported = 208;
constexpr int kMsgAdministratorRequired = 209;
constexpr int kMsgNewerVersionInstalled = 210;
constexpr int kMsgReplaceNewerQuestion = 211;     // Yes/No
constexpr int kMsgOldUninstallerStarts = 212;
constexpr int kMsgConflictingProductQuestion = 213;  // Yes/No
constexpr int kMsgForbiddenProgramRunning = 214;
constexpr int kMsgComponentsMissing = 215;        // header of the missing-component notice
constexpr int kMsgComponentsContinueQuestion = 216;  // Yes/No, appended to 215
constexpr int kMsgComponentsStop = 217;           // appended to 215
constexpr int kMsgPatchNotInstalled = 221;
constexpr int kMsgPatchMajorDiffers = 222;
constexpr int kMsgPatchNeedsNewer = 223;
constexpr int kMsgPatchInstallationInvalid = 224;
constexpr int kMsgPatchFilesInvalid = 225;

// --- wizard questions, progress lines, finish texts --------------------------
constexpr int kMsgCancelInstallQuestion = 301;    // Yes/No
constexpr int kMsgCancelUninstallQuestion = 302;  // Yes/No
constexpr int kMsgCancelUpdateQuestion = 303;     // Yes/No
constexpr int kMsgAssociationQuestion = 304;      // Yes/No
constexpr int kMsgReplaceFileQuestion = 305;      // Yes/No; %s destination
constexpr int kMsgReplaceOlderFileQuestion = 306; // Yes/No; %s destination
constexpr int kMsgFolderDriveBad = 311;           // may hold %d: free MiB
constexpr int kMsgFolderCharacterBad = 312;
constexpr int kMsgFolderSpaceLow = 313;           // %d: free MiB
constexpr int kMsgFolderSpaceLowExtra = 314;      // %d: free MiB
constexpr int kMsgCreateFolderQuestion = 315;     // Yes/No; may hold %d: free MiB
constexpr int kMsgInstallFailedHeading = 316;
constexpr int kMsgInstallFailedText = 317;        // %s product
constexpr int kMsgProgressDownload = 318;
constexpr int kMsgProgressPrepare = 319;
constexpr int kMsgProgressWait = 320;
constexpr int kMsgProgressCopyStart = 321;
constexpr int kMsgProgressCopy = 323;
constexpr int kMsgProgressCopyEnd = 324;          // Cancel is disabled with it
constexpr int kMsgProgressShortcuts = 325;
constexpr int kMsgProgressSettings = 326;
constexpr int kMsgProgressFinal = 327;            // Cancel is disabled with it
constexpr int kMsgFolderFailedText = 328;         // %s product
constexpr int kMsgCancelledText = 329;            // %s product
constexpr int kMsgInstallDoneText = 330;          // %s product
constexpr int kMsgUpdateDoneText = 331;           // %s product
constexpr int kMsgUninstallDoneText = 332;        // %s product
constexpr int kMsgPrerequisitesBefore = 333;
constexpr int kMsgPrerequisitesAfter = 334;
constexpr int kMsgRestartQuestion = 335;          // Yes/No
constexpr int kMsgRestartAfterUninstallQuestion = 336;  // Yes/No
constexpr int kMsgProgressUninstall = 341;
constexpr int kMsgProgressUninstallWait = 342;
constexpr int kMsgProgressShortcutsRemoved = 343;
constexpr int kMsgProgressFilesRemoved = 344;
constexpr int kMsgProgressFoldersRemoved = 345;
constexpr int kMsgProgressEntryRemoved = 346;
constexpr int kMsgRunFailedHeading = 347;
constexpr int kMsgRunFailedSubheading = 348;
constexpr int kMsgRunFailedText = 349;            // %s product

// --- button captions and window titles ---------------------------------------
constexpr int kMsgButtonClose = 901;       // layout preview; after a failed update or uninstall
constexpr int kMsgButtonStart = 902;       // action button of the update and uninstall wizards
constexpr int kMsgButtonDone = 903;        // after success; password OK
constexpr int kMsgButtonCloseFailed = 904; // finish page after a failed install
constexpr int kMsgButtonCancel = 905;      // also looked up into 16 characters
constexpr int kMsgButtonProgressCancel = 906;
constexpr int kMsgButtonOk = 907;
constexpr int kMsgButtonBrowse = 908;
constexpr int kMsgButtonNext = 909;
constexpr int kMsgButtonBack = 910;
constexpr int kMsgAllUsers = 911;          // summary value, 64 characters
constexpr int kMsgButtonInstall = 912;
constexpr int kMsgTitleProgress = 913;
constexpr int kMsgTitleUninstallProgress = 914;
constexpr int kMsgProgressCancelling = 915;
constexpr int kMsgProgressNoCancel = 916;
constexpr int kMsgButtonFinish = 917;     // the finish page's closing button after success

// --- bitness choice, bitness change and password dialogs ---------------------
constexpr int kMsgSwitchText = 1001;
constexpr int kMsgSwitchWait = 1002;
constexpr int kMsgSelectText = 1003;
constexpr int kMsgSelect32Bit = 1004;
constexpr int kMsgSelect64Bit = 1005;
constexpr int kMsgSelectBoth = 1006;
constexpr int kMsgPasswordText = 1007;
constexpr int kMsgPasswordRetry = 1008;    // second dialog line and the refusal box

// --- texts of the wizard pages (looked up into kMessagePageChars) ------------
constexpr int kMsgWelcomeInstallSubheading = 1011;
constexpr int kMsgWelcomeUninstallSubheading = 1012;
constexpr int kMsgWelcomeUpdateSubheading = 1013;
constexpr int kMsgWelcomeLine1 = 1014;
constexpr int kMsgWelcomeLine2 = 1015;
constexpr int kMsgWelcomeLine3 = 1016;
constexpr int kMsgWelcomeInstallLast = 1017;
constexpr int kMsgWelcomeUninstallLast = 1018;
constexpr int kMsgWelcomeUpdateLast = 1019;
constexpr int kMsgWelcomeInstallText = 1020;     // %s product
constexpr int kMsgWelcomeUninstallText = 1021;   // %s product
constexpr int kMsgWelcomeUpdateText = 1022;      // %s product
constexpr int kMsgLicenceHeading = 1025;
constexpr int kMsgLicenceSubheading = 1026;
constexpr int kMsgLicenceLine1 = 1027;
constexpr int kMsgLicenceLine2 = 1028;
constexpr int kMsgLicenceAccept = 1029;
constexpr int kMsgLicenceDecline = 1030;
constexpr int kMsgFolderHeading = 1033;
constexpr int kMsgFolderSubheading = 1034;
constexpr int kMsgFolderText = 1035;             // %s product
constexpr int kMsgFolderLine2 = 1036;
constexpr int kMsgFolderLine3 = 1037;
constexpr int kMsgFolderLabel = 1038;
constexpr int kMsgFolderSpaceRequired = 1039;   // %d MB the package needs
constexpr int kMsgFolderSpaceAvailable = 1040;  // %d MB free on the folder's drive
constexpr int kMsgDriveHeading = 1041;
constexpr int kMsgDriveSubheading = 1042;
constexpr int kMsgDriveText = 1043;              // %s product
constexpr int kMsgDriveLine2 = 1044;
constexpr int kMsgDriveLine3 = 1045;
constexpr int kMsgDriveLabel = 1046;
constexpr int kMsgUsersHeading = 1049;
constexpr int kMsgUsersSubheading = 1050;
constexpr int kMsgUsersText = 1051;              // %s product
constexpr int kMsgUsersLine2 = 1052;
constexpr int kMsgUsersCheckBox = 1053;          // %s product
constexpr int kMsgMenuHeading = 1056;
constexpr int kMsgMenuSubheading = 1057;
constexpr int kMsgMenuLine1 = 1058;
constexpr int kMsgMenuLine2 = 1059;
constexpr int kMsgMenuLine3 = 1060;
constexpr int kMsgMenuGroupLabel = 1061;
constexpr int kMsgMenuGroupBox = 1062;
constexpr int kMsgMenuDesktopBox = 1063;
constexpr int kMsgMenuStartUpBox = 1064;
constexpr int kMsgGroupPickerLabel = 1065;
constexpr int kMsgMenuLine2NoBrowse = 1066;     // 1059 for a page without the browse button
constexpr int kMsgSummaryHeading = 1071;
constexpr int kMsgSummarySubheading = 1072;
constexpr int kMsgSummaryLine1 = 1073;
constexpr int kMsgSummaryLine2 = 1074;
constexpr int kMsgSummaryLine3 = 1075;
constexpr int kMsgSummaryLine4 = 1076;
constexpr int kMsgSummaryProductLabel = 1077;
constexpr int kMsgSummaryVersionLabel = 1078;
constexpr int kMsgSummaryFolderLabel = 1079;
constexpr int kMsgSummaryUserLabel = 1080;
constexpr int kMsgFinishHeading = 1081;
constexpr int kMsgFinishSubheading = 1082;
constexpr int kMsgFinishLine = 1083;
constexpr int kMsgFinishReadMeBox = 1084;
constexpr int kMsgFinishRunBox = 1085;          // %s product
constexpr int kMsgUninstallFinishHeading = 1086;
constexpr int kMsgUninstallFinishSubheading = 1087;

// Looks up message `number` in the catalogue file `catalogPath` and returns
// `buffer`, so that the result can go straight to a window-text call. The
// buffer of `bufferChars` characters is zero-filled first; the found text is
// converted from the OEM code page and cut to bufferChars - 1 characters.
// A missing or unreadable file, a number outside 0-9999 or a number without
// a line gives the empty text. The file is read anew for every lookup.
//
// Malformed files end the lookup too: a line longer than the 4096-byte read
// window is skipped, or, when it carries the number, gives its text cut at
// the window's end.
wchar_t* MessageLookup(const wchar_t* catalogPath, wchar_t* buffer, int number, int bufferChars);

// The same lookup in the process's catalogue (g_Installer.MessageCatalogPath):
// for the wizard and the program entry. The layers below them look up in the
// catalogue path they were given (MessageLookup).
wchar_t* MessageText(int number, wchar_t* buffer, int chars);

// Fills catalogue text `pattern` into `text` (`chars` characters): the
// first "%s" becomes `value` and the first "%d" becomes `*number`; with a
// null `value` or `number` that placeholder stays as it stands, as do later
// ones and every other "%" but "%%", which becomes a single "%". The
// catalogue comes with the package, so no text of it is ever a format of the
// C library: every caller that puts values into a catalogue text comes here.
// Returns `text`.
wchar_t* MessageFillText(const wchar_t* pattern, const wchar_t* value, const int32_t* number, wchar_t* text,
                         int chars);

// Fills catalogue text `pattern` into `text` (`chars` characters): the
// "%d" placeholders in order become `numbers[0]` … `numbers[count - 1]`;
// further ones, "%s" and every other "%" but "%%" (a single "%") stay as
// they stand. Returns `text`.
wchar_t* MessageFillNumbers(const wchar_t* pattern, const int32_t* numbers, int count, wchar_t* text, int chars);

// Looks up message `message` in the catalogue in use (at most kMessageChars
// characters) and fills its "%s" with `value`, or its "%d" with `number`, as
// MessageFillText does. Return `text`.
wchar_t* MessageTextWithValue(int message, const wchar_t* value, wchar_t* text, int chars);
wchar_t* MessageTextWithNumber(int message, int32_t number, wchar_t* text, int chars);
