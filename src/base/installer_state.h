// The one process-wide record of the installer: what start-up decided, the
// work files, the package options read by initialisation and the results the
// later steps report. Each group is written by the concern named above it and
// read by the ones after it; nothing here is saved between runs.
#pragma once

#include <windows.h>

#include <cstdint>

// Buffer sizes, in characters, that the configuration keys and paths use.
// A value longer than its buffer is cut to the size minus one.
constexpr int kPathChars = 280;
constexpr int kLongTextChars = 560;

// Status numbers of a run (also the exit code).
constexpr int32_t kStatusNormalEnd = 1;
constexpr int32_t kStatusRelaunchEventFailed = 2003;
constexpr int32_t kStatusHandedOver = 9999;   // internal: the run went to the 64-bit child, whose exit code is the run's

enum class RelaunchState : int32_t { None = 0, HandedOver = 1, Child = 2 };
enum class LayoutMode : int32_t { None = 0, LocaleLayout = 1, TestLayout = 2 };

// Names of the work files, in the order of InstallerState::WorkFiles.
enum WorkFile : int {
    kWorkPayload = 0,   // InsPm.dat
    kWorkConfig,        // Setup.ini
    kWorkIcon,          // ico1.ico
    kWorkSidePicture,   // gif1.gif
    kWorkBanner,        // gif2.gif
    kWorkLicence,       // Lic1.txt
    kWorkReadMe,        // Rme1.txt
    kWorkUpdateText,    // Upd1.txt
    kWorkOptDll1,       // Opt1.dll
    kWorkOptDll2,       // Opt2.dll
    kWorkOptDll3,       // Opt3.dll
    kWorkOptDll4,       // Opt4.dll
    kWorkOptDllX,       // OptX.dll
    kWorkFileCount
};

// One entry of the drive table of the USB-drive mode.
struct DriveTableEntry {
    wchar_t Letter;
    wchar_t Kind;        // L'1' USB fixed disk, L'2' USB removable drive
    uint32_t FreeKB;
    wchar_t Name[kPathChars];
};

constexpr int kMaxDrives = 26;

// Pages of the install wizard, by their index in its flow.
constexpr int kWizardPageCount = 7;

// One package item of the program's resources, found, loaded and locked at
// start-up. Data points into the module's image and stays valid while the
// module is loaded; Handle null means the item is absent.
struct PackageItem {
    HGLOBAL Handle;
    DWORD Size;
    const uint8_t* Data;
};

// Slots of InstallerState::PackageItems. Start-up loads the first eight
// (items 501-508); the locale step keeps its items in the slots after them.
enum PackageItemSlot : int {
    kSlotConfiguration = 0,  // 501
    kSlotLicence,            // 502
    kSlotReadMe,             // 503
    kSlotIcon,               // 504 (none: the program's icon group 151)
    kSlotSidePicture,        // 505, else the default 491
    kSlotBanner,             // 506, else the default 492
    kSlotCatalogue,          // 507
    kSlotUpdateText,         // 508
    kSlotFirstLocale,        // free for the locale items
    kPackageItemSlots = 11
};

// One program run before or after the copy, as the package describes it
// ([Vantor-Exec] ExecCall-Mae%02d-… / ExecCall-Ato%02d-…). Texts are ANSI,
// at most 255 bytes and a zero; options are the first character of their
// value, 0 when empty. The runner points Program and Files at its copies.
struct ExecEntry {
    char Reserved;
    char OptionR;        // "0" a windowed program, "1" a console window, else no window
    char OptionE;        // "1": the exit code is checked with OptionS
    char OptionD;        // "1": the program's package file goes after it was copied
    char Program[256];
    char OptionS;        // "0": success is exit code 0; "1": success is any other
    char OptionFD[3];    // "1": that companion file's package file goes after it was copied
    uint8_t Reserved2[4];
    char Parameters[256];
    char Files[3][256];
    uint8_t Rest[512];
};
constexpr int kExecTableEntries = 10;

// The system's picture object (ocidl.h); only held here.
struct IPicture;

struct InstallerState {
    // --- start-up: entry point and command line ---
    HINSTANCE Instance;
    char CommandText[kLongTextChars];          // ANSI, at most 279 bytes used
    RelaunchState Relaunch;
    LayoutMode Layout;
    int32_t BitnessChoice[3];
    char RelaunchNumberText[kPathChars];       // "INST-RELOAD": 12-digit number text
    char RelaunchLogPathText[kPathChars];      // "INST-RELOAD": the parent's log path
    HANDLE RelaunchEvent;
    bool IsUninstallRun;
    bool IsWow64;
    int32_t ModuleBitness;                     // 1 in the 32-bit program, 2 in the 64-bit program
    bool UseAlternateSet;                      // the other bitness's files replace the main set
    int32_t OsCode;
    char OsText[128];
    int32_t UiLanguage;
    wchar_t UserName[256];
    bool GradientFillAvailable;
    HMODULE GradientFillModule;             // msimg32.dll while loaded
    FARPROC GradientFillFn;
    UINT SavedErrorMode;
    wchar_t WorkPrefix[kPathChars];
    // The prefix file, held open for the run's lifetime without delete
    // sharing: while it is held, no other run takes this run's work files
    // for leftovers.
    HANDLE WorkPrefixFile;
    wchar_t WorkFiles[kWorkFileCount][kPathChars];
    wchar_t MessageCatalogPath[kPathChars];
    const wchar_t* ConfigPath;
    PackageItem PackageItems[kPackageItemSlots];
    uint32_t ConfigCheckValue;   // check value of item 501 as stored, for initialisation
    HICON WizardIcon;            // window icon of the wizards; lives as long as the process
    IPicture* SideImage;
    IPicture* BannerImage;
    int32_t StatusCode;
    int32_t DetailCode;
    int32_t LastErrorCode;

    // --- start-up: the administrator command line (command_options.h) ---
    int32_t ForcedSilentLevel;            // -1 as the package says; 2 for /quiet and /passive
    bool RestartSuppressed;               // /norestart: no restart is offered or made
    wchar_t CommandLogPath[kPathChars];   // /log=: the log goes there; empty when not given
    // The options as the text the 64-bit child reads back from the work
    // item "<prefix>.Options"; empty when none was given.
    wchar_t HandOverOptions[kLongTextChars + 64];
    // The 64-bit child that took the run over, and its program (a work item
    // of this run): the parent waits for its end, takes its exit code and
    // deletes the program.
    HANDLE ChildProcess;                  // null when it had ended already
    DWORD ChildExitCode;                  // the exit code of a child that had ended already
    wchar_t ChildProgramPath[kPathChars];
    bool UserCancelled;                   // the user ended the run before or during the install
    bool InstallSucceeded;                // the wizard's or the silent install ran to success

    // --- machine identification ---
    // AddAccessAllowedAceEx of advapi32.dll, looked up on OS code 106 and
    // later; without it created objects get the open access descriptor.
    FARPROC AddAccessAllowedAceExFn;

    // --- initialisation: run options ---
    int32_t SilentLevel;    // 0 interactive, 1 silent with confirmation, 2 fully silent
    bool ErrorPopups;       // error boxes are shown; on at start

    // --- initialisation: requirements and skip options ---
    bool LogEnabled;
    uint32_t MemoryMB;
    uint32_t RequiredMemoryMB;
    uint32_t RequiredInstallMB;
    uint32_t RequiredDiskKB;
    uint32_t WorkDriveFreeMB;
    uint32_t SkipCount;
    char* SkipNames;        // SkipCount zero-ended ANSI names, one after another
    HANDLE SkipNamesHeap;   // private heap holding SkipNames
    DriveTableEntry DriveTable[kMaxDrives];
    int32_t DriveCount;

    // --- initialisation: folders ---
    wchar_t InstallFolder[kPathChars];

    // --- initialisation: package identity and options ---
    static constexpr int kVersionChars = 24;   // a version text keeps at most 23 characters
    wchar_t ModuleFolder[kPathChars];          // the running program's folder, trailing backslash kept
    wchar_t ProgramFilesFolder[kPathChars];
    wchar_t BaseFolder[kPathChars];            // InstallFolder is BaseFolder "\" NextFolder
    wchar_t NextFolder[kPathChars];
    bool UsbDriveMode;                         // the install goes to the first drive of DriveTable
    wchar_t ProductName[kPathChars];
    wchar_t ProductGuid[kPathChars];
    wchar_t StartGroupName[kPathChars];        // the group as shown
    wchar_t StartGroupFolder[kPathChars];      // the same group in folder names
    wchar_t VersionMajor[kVersionChars];
    wchar_t VersionMinor[kVersionChars];
    wchar_t VersionBuild[kVersionChars];
    uint32_t PatchFlags;                       // kPatchInstall, kPatchBuild (initialisation.h)
    HANDLE PatchListHeaps[2];                  // private heaps of a patch install's lists
    wchar_t ProductDataFolder[kPathChars];     // ProgramFilesFolder "\QB-Vantor\" ProductGuid
    // The highest folder the run created for ProductDataFolder ("QB-Vantor"
    // or the product's own); empty when the product's folder was there.
    wchar_t ProductDataFolderMade[kPathChars];
    wchar_t ConfigBackupPath[kPathChars];      // backup of the installed Setup.ini; empty when none
    bool ConfigBackupMade;                     // an installed Setup.ini was found and its backup tried
    bool ShortcutStartMenu;                    // shortcut choices: start-menu group, desktop,
    bool ShortcutDesktop;                      // start-up folder (silent run: from the package,
    bool ShortcutStartUp;                      // interactive run: from the wizard)
    bool OldVersionOverwrite;                  // an older package over a newer installation may
                                               // replace files that Skip or Ask would keep
    wchar_t ExistingBaseFolder[kPathChars];    // a patch: the install folder of the installation
    wchar_t ExistingNextFolder[kPathChars];    // it applies to, as base and next part
    int32_t ExistingFolderDepth;               // backslashes of ExistingBaseFolder "\" ExistingNextFolder "\"
    struct PatchEntry* PatchFileList;          // a patch's file list, in PatchListHeaps[0]; null when none
    uint32_t PatchFileCount;                   // entries in PatchFileList
    wchar_t JoinUninstallGuid[kPathChars];     // companion product whose uninstall this one joins
    int32_t UninstallMode;                     // 0 an install run; 1 a prepared uninstall run; 2 uninstalled
    // The programs run before and after the copy (read once before the wizard).
    ExecEntry ExecBeforeTable[kExecTableEntries];
    int32_t ExecBeforeCount;
    ExecEntry ExecAfterTable[kExecTableEntries];
    int32_t ExecAfterCount;

    // --- locale resources ---
    int32_t LocaleVariant;           // 0, or the item of the chosen catalogue (521-525)

    // --- pre-wizard prompts ---
    bool NetInstallOn;               // NetInstall_Setup: the package fetches files over the network
    HANDLE NetworkProbeThread;       // the probe started after the announcement; null when none
    wchar_t NetworkProbeUrl[kPathChars];   // NetInstall_Probe, read by the probe thread

    // --- install transaction: shared with the wizard ---
    volatile bool CancelRequested;   // set by the interface thread only
    volatile bool RestartPending;    // replacements wait for the next system start
    HWND ProgressWindow;             // the progress dialog while one is shown, else null
    int32_t ExtensionSharedValue;    // the one cell every extension function of the run gets the address of
    int32_t TransactionDetail;
    int32_t TransactionError;
    // What the uninstall could not remove at once, joined products included:
    // the finish page tells it, and a quiet uninstall can end with its own
    // exit code. Both 0: every installed file is gone.
    uint32_t UninstallFilesAtNextStart;  // files in use, deleted when Windows starts next
    uint32_t UninstallFilesLeft;         // files that could neither be deleted nor scheduled
    wchar_t ExpandFolder[kPathChars];

    // --- install transaction and copy stage: the rollback and backup folders and the loaded lists ---
    // (the listing files and their heaps are the transaction's own)
    wchar_t RollbackFolder[kPathChars];     // "%s.back" of ExpandFolder
    wchar_t BackupFolder[kPathChars];       // empty while backups are off
    bool BackupOn;
    struct FileListRecord* PackageFileList;        // loaded, fixed-up lists (null when not loaded)
    uint32_t PackageCount;
    struct FileListRecord* ExistingFileList;
    uint32_t ExistingCount;

    // --- install transaction: file copy ---

    // --- program launching and archive expansion ---
    // The carried archive library while it is written out and loaded: its
    // module, its "Cab" export and the path of the DLL file (empty when none).
    HMODULE ArchiveLibraryModule;
    FARPROC ArchiveLibraryCabFn;
    wchar_t ArchiveLibraryPath[kPathChars];

    // --- environment checks (.NET Framework, SQL Server) ---
    uint32_t RunNextMode;   // 1 GO, 2 USER, 4 STOP; 0x100 .NET missing, 0x200 SQL Server missing

    // --- install wizard: frame, pages and the user's choices ---
    HWND WizardFrame;
    HWND WizardPages[kWizardPageCount];       // null: the page was not created
    int32_t WizardPageIndex;
    int32_t WizardValidationIndex;            // arriving there checks the folder and its drive
    int32_t WizardFolderFieldId;              // the edit field, or the drive list of the USB-drive mode
    wchar_t WizardSavedBaseFolder[kPathChars];   // BaseFolder when the wizard opened
    HFONT WizardCompanyFont;
    HFONT WizardHeadingFont;
    int32_t WizardSideWidth;                  // of the side picture's area, measured at the first repaint
    bool AllUsersLastChoice;
    bool AllUsersShortcuts;                   // shortcuts go to the folders of all users
    int32_t WizardFolderCreation;             // 0 nothing to create, 1 to be created, 2 created by the wizard
    wchar_t WizardCreatedFolder[kPathChars];  // the first level of InstallFolder the wizard created
    wchar_t SilentCreatedFolder[kPathChars];  // the same for the silent run, empty when it made none
    bool WizardFolderFailed;
    bool WizardCancelled;
    bool WizardInstallFailed;
    bool ProgressBarRegistered;               // the wizard registered the progress bar's class

    // --- update and uninstall wizards (the uninstall wizard's done state is UninstallMode) ---
    int32_t UpdateWizardDone;                 // 2 once the update wizard's run is over
    int32_t UpdateStatus;                     // the update transaction's status (0 while none ran)

    // --- install log (open while LogFile is not INVALID_HANDLE_VALUE) ---
    HANDLE LogFile;
    wchar_t LogFilePath[kPathChars];
};

// The process's one instance. Functions that need only a few of its values
// take those values as arguments, so tests can call them without it.
extern InstallerState g_Installer;

// Resets `state` to its start values: everything empty, BitnessChoice 9, 9, 9,
// ErrorPopups on, no handles.
void InstallerStateInitialize(InstallerState* state);
