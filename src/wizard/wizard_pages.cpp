/*
 * Creates the wizard's pages as child dialogs of a frame window and answers the controls on them.
 * WizardPageCreate hands a PageSetup to the new window, PageInitialise notes page and run there
 * and fills in the texts, and PageCommand later routes commands by that note. Group and drive
 * choices go straight into the shared InstallerState, while a typed folder stays in its field
 * until the page is left. Changes to the group name are checked through a posted message, and a
 * flag in the window keeps the page's own writes from starting that check.
 */
#include "wizard/wizard_pages.h"

#include <olectl.h>

#include <cstring>
#include <cwchar>

#include "base/config_reader.h"
#include "base/file_access.h"
#include "base/message_catalog.h"
#include "base/release.h"
#include "base/text_utils.h"
#include "checks/system_requirements.h"
#include "wizard/group_picker.h"
#include "wizard/small_windows.h"

namespace {

constexpr DWORD kSwitchChars = 4;
constexpr DWORD kStartUpItemSkipChars = 280;
constexpr DWORD kTopMessageChars = 280;
constexpr DWORD kMainProgramChars = 280;
// The folder field and the folder browser hold 256 characters.
constexpr int kFolderFieldChars = 257;
constexpr int kGroupFieldLimit = 256;
constexpr int kAllUsersChars = 64;
constexpr int kCancelTextChars = 16;        // the picker's Cancel text is looked up into 16 characters
constexpr int kMsgGroupPickerLabel = 1065;
const wchar_t kGroupPickerTitle[] = L" < %s > StartMenu GroupReference Program";

// The licence buffer: room for 225,599 bytes of text and the terminator.
// A longer licence file shows its first 225,599 bytes.
constexpr DWORD kLicenceBufferBytes = 225600;
// Narrow text, because it stands in for the licence file's bytes and goes through the same
// SetDlgItemTextA call.
const char kLicencePlaceholder[] = "\r\n\r\n  Display license information.\r\n";

const wchar_t kSetupHeadingFormat[] = L"<%s> Setup Wizard";
const wchar_t kUninstallHeadingFormat[] = L"<%s> UnInstall Wizard";
// The uninstall's finish texts when not every file could go at once (the
// catalogue has no message for them).
const wchar_t kUninstallAtNextStartFormat[] =
    L"%s has been removed from this computer, except for files in use: Windows deletes them when it starts next.";
const wchar_t kUninstallFilesLeftFormat[] =
    L"%s could not be removed completely: files in use stay on this computer. Close the programs that use them "
    L"and run the uninstall again.";
const wchar_t kUpdateHeadingFormat[] = L"<%s> Update Wizard";
const wchar_t kVersionUnknown[] = L"##.##.##";
// Filled with a drive letter and a name: letter E and name Backup give " (E:) - Backup".
const wchar_t kDriveLineFormat[] = L" (%c:) - %s";

// Posted by the group edit's change notice: the check and its box come
// after whatever changed the text has returned.
constexpr UINT kCheckGroupMessage = WM_APP + 1;

// What a page keeps in its window: its place in the flow and its run
// (the run in the second byte).
LONG_PTR PageInfoPack(WizardPage page, WizardRun run) {
    // The page has to fit in the low byte, since PageOf masks with 0xFF. A page value of 6 with a
    // run value of 2 is stored as 0x206, and PageOf gets 6 back.
    return static_cast<LONG_PTR>(page) | (static_cast<LONG_PTR>(run) << 8);
}
WizardPage PageOf(HWND page) { return static_cast<WizardPage>(GetWindowLongPtrW(page, GWLP_USERDATA) & 0xFF); }

// Set while the page itself writes the group fields, so that the group
// edit's change notice does not check the page's own text.
void GroupWriting(HWND page, bool writing) { SetWindowLongPtrW(page, DWLP_USER, writing ? 1 : 0); }
// Reads the flag in the DWLP_USER slot, which is separate from the GWLP_USERDATA slot that holds
// page and run, so neither write disturbs the other.
bool IsGroupWriting(HWND page) { return GetWindowLongPtrW(page, DWLP_USER) != 0; }

// Destroys the control instead of hiding it, so later GetDlgItem calls for the id return null and
// text calls for it do nothing. An id that is already gone is ignored.
void RemoveControl(HWND page, int id) {
    HWND control = GetDlgItem(page, id);
    if (control != nullptr) DestroyWindow(control);
}

void SetMessage(HWND page, int id, int message) {
    wchar_t text[kMessagePageChars];
    SetDlgItemTextW(page, id, MessageText(message, text, kMessagePageChars));
}

void SetProductMessage(const InstallerState* state, HWND page, int id, int message) {
    wchar_t text[kMessagePageChars];
    MessageTextWithValue(message, state->ProductName, text, kMessagePageChars);
    SetDlgItemTextW(page, id, text);
}

// The heading from one of our own formats and the product name.
void SetHeading(const InstallerState* state, HWND page, const wchar_t* format) {
    wchar_t text[kMessagePageChars];
    SetDlgItemTextW(page, kIdHeading, MessageFillText(format, state->ProductName, nullptr, text, kMessagePageChars));
}

// A read-me work file was written for this run.
bool ReadMeTextExists(const InstallerState* state) {
    // An empty path means that no read-me was unpacked. FinishCreate asks once, while the finish
    // page is being created, so the work file must be in place by then.
    const wchar_t* path = state->WorkFiles[kWorkReadMe];
    if (path[0] == L'\0') return false;
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Heading, subheading, first text and last line depend on the run; the three lines between them
// are shared. Install is the default branch, so a new WizardRun value would show the install texts
// until it gets a case of its own.
void WelcomeSetTexts(InstallerState* state, HWND page, WizardRun run) {
    wchar_t top[kTopMessageChars];
    switch (run) {
        case WizardRun::Uninstall:
            SetHeading(state, page, kUninstallHeadingFormat);
            SetMessage(page, kIdSubheading, kMsgWelcomeUninstallSubheading);
            SetProductMessage(state, page, kIdText1, kMsgWelcomeUninstallText);
            SetMessage(page, kIdText5, kMsgWelcomeUninstallLast);
            break;
        case WizardRun::Update:
            SetHeading(state, page, kUpdateHeadingFormat);
            SetMessage(page, kIdSubheading, kMsgWelcomeUpdateSubheading);
            SetProductMessage(state, page, kIdText1, kMsgWelcomeUpdateText);
            SetMessage(page, kIdText5, kMsgWelcomeUpdateLast);
            break;
        default:
            SetHeading(state, page, kSetupHeadingFormat);
            SetMessage(page, kIdSubheading, kMsgWelcomeInstallSubheading);
            SetProductMessage(state, page, kIdText1, kMsgWelcomeInstallText);
            SetMessage(page, kIdText5, kMsgWelcomeInstallLast);
            break;
    }
    SetMessage(page, kIdText2, kMsgWelcomeLine1);
    SetMessage(page, kIdText3, kMsgWelcomeLine2);
    SetMessage(page, kIdText4, kMsgWelcomeLine3);
    // The package can supply a message of its own for the last text field; kTopMessageChars bounds
    // it, terminator included.
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstGuiTopMsg", top, kTopMessageChars);
    SetDlgItemTextW(page, kIdText6, top);
}

// The licence work file as single-byte text, or the placeholder when there
// is no file, it cannot be read or it is empty.
void LicenceShowText(const InstallerState* state, HWND page) {
    // Everything is declared before the first goto, because C++ does not allow a jump past an
    // initialised variable into its scope. The null and invalid starting values also let the
    // clean-up at the end run from whichever step failed.
    HANDLE heap = nullptr;
    void* block = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD systemError = 0;
    DWORD size = 0;
    DWORD countRead = 0;
    // The placeholder stays in force until a read has delivered at least one byte, so the early
    // exits need no text handling of their own.
    const char* text = kLicencePlaceholder;
    const wchar_t* path = state->WorkFiles[kWorkLicence];

    if (path[0] == L'\0') goto done;
    if (FileOpen(path, &file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, false, kRetryStandard, &systemError) < 0)
        goto done;
    if (FileGetSize(file, &size, &systemError) < 0 || size == 0) goto done;
    if (FileBufferCreate(kLicenceBufferBytes, &heap, &block) != kFileOk) goto done;
    // Keeps one byte of the block free behind the text. A file of 300,000 bytes is cut to 225,599.
    // Nothing here writes the terminator, so this relies on the block from FileBufferCreate being
    // zero-filled.
    if (size > kLicenceBufferBytes - 1) size = kLicenceBufferBytes - 1;
    FileRead(file, block, size, &countRead, &systemError);  // a short read shows what was read
    if (countRead > 0) text = static_cast<const char*>(block);

done:
    // The text may point into the block, so it has to be set before the block is released. The
    // control keeps its own copy.
    SetDlgItemTextA(page, kIdLicenceText, text);
    ReleaseFileHandle(&file);
    if (heap != nullptr) FileBufferRelease(&heap, &block);  // best effort
}

void LicenceCreate(InstallerState* state, HWND page) {
    SetMessage(page, kIdHeading, kMsgLicenceHeading);
    SetMessage(page, kIdSubheading, kMsgLicenceSubheading);
    SetMessage(page, kIdText1, kMsgLicenceLine1);
    SetMessage(page, kIdText2, kMsgLicenceLine2);
    SetMessage(page, kIdLicenceAccept, kMsgLicenceAccept);
    SetMessage(page, kIdLicenceDecline, kMsgLicenceDecline);
    LicenceShowText(state, page);
    // The page starts on "decline". CheckDlgButton sends no click notice, so this does not touch
    // the frame's Next button; that changes in PageCommand when the user clicks.
    CheckDlgButton(page, kIdLicenceDecline, BST_CHECKED);
}

void FolderShowSpace(const InstallerState* state, HWND page);

// The template carries the controls of both variants, a folder field with its browse button and a
// drive list. UsbDriveMode decides which set gets its texts, and the other set is destroyed.
void FolderCreate(InstallerState* state, HWND page) {
    wchar_t line[kPathChars + 16];
    if (!state->UsbDriveMode) {
        SetMessage(page, kIdHeading, kMsgFolderHeading);
        SetMessage(page, kIdSubheading, kMsgFolderSubheading);
        SetProductMessage(state, page, kIdText1, kMsgFolderText);
        SetMessage(page, kIdText2, kMsgFolderLine2);
        SetMessage(page, kIdText3, kMsgFolderLine3);
        SetMessage(page, kIdText4, kMsgFolderLabel);
        SetMessage(page, kIdFolderBrowse, kMsgButtonBrowse);
        // The limit leaves room for the terminator in the kFolderFieldChars buffers that read the
        // field back. It holds for typing and pasting, not for text set by the program.
        SendDlgItemMessageW(page, kIdFolderEdit, EM_LIMITTEXT, kFolderFieldChars - 1, 0);
        // The field shows the folder the files will go to; what the user
        // types there is that folder.
        SetDlgItemTextW(page, kIdFolderEdit, state->InstallFolder);
        RemoveControl(page, kIdDriveList);
        FolderShowSpace(state, page);
        return;
    }
    SetMessage(page, kIdHeading, kMsgDriveHeading);
    SetMessage(page, kIdSubheading, kMsgDriveSubheading);
    SetProductMessage(state, page, kIdText1, kMsgDriveText);
    SetMessage(page, kIdText2, kMsgDriveLine2);
    SetMessage(page, kIdText3, kMsgDriveLine3);
    SetMessage(page, kIdText4, kMsgDriveLabel);
    RemoveControl(page, kIdFolderEdit);
    RemoveControl(page, kIdFolderBrowse);
    // Entries are added in table order because DriveListChanged uses the selected index directly
    // as an index into DriveTable. A list that sorts its entries would pair names with the wrong
    // letters.
    for (int32_t i = 0; i < state->DriveCount && i < kMaxDrives; ++i) {
        _snwprintf(line, kPathChars + 16, kDriveLineFormat, state->DriveTable[i].Letter, state->DriveTable[i].Name);
        // _snwprintf writes no terminator when the text fills the buffer, so the last place is
        // always closed here.
        line[kPathChars + 15] = L'\0';
        SendDlgItemMessageW(page, kIdDriveList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    }
    SendDlgItemMessageW(page, kIdDriveList, CB_SETCURSEL, 0, 0);
}

// The space the package needs, and the space free on the drive of the
// folder in the field (no line while the field names no drive that can be
// read).
void FolderShowSpace(const InstallerState* state, HWND page) {
    wchar_t raw[kFolderFieldChars];
    wchar_t clean[kFolderFieldChars];
    wchar_t text[kMessagePageChars];
    wchar_t root[4] = {0, L':', L'\\', 0};
    uint32_t freeKB = 0;
    uint32_t totalKB = 0;
    DWORD systemError = 0;
    // Rounds the kilobytes up to whole megabytes, then adds the megabyte figure: 1,500 KB and 10
    // MB give 2523 / 1024 = 2, plus 10, so 12. The 64-bit cast keeps the added 1023 from wrapping
    // a large count, and the cap below fits the result into the signed 32-bit number the message
    // takes.
    const uint64_t neededMiB = (static_cast<uint64_t>(state->RequiredDiskKB) + 1023u) / 1024u + state->RequiredInstallMB;
    MessageTextWithNumber(kMsgFolderSpaceRequired, static_cast<int32_t>(neededMiB > 0x7FFFFFFF ? 0x7FFFFFFF : neededMiB),
                          text, kMessagePageChars);
    SetDlgItemTextW(page, kIdFolderSpaceRequired, text);
    // Clears the "required" text left in the buffer, so that the second line comes out empty if no
    // free space can be read.
    text[0] = L'\0';
    GetDlgItemTextW(page, kIdFolderEdit, raw, kFolderFieldChars);
    WizardCleanFolderText(raw, clean, kFolderFieldChars);
    // The folder itself need not exist yet, because just its drive is looked at: "d:\apps" gives
    // the letter D and the root "D:\". Text without a letter and colon in front, such as a
    // half-typed path, is not looked up.
    const wchar_t letter = clean[0] >= L'a' && clean[0] <= L'z' ? static_cast<wchar_t>(clean[0] - L'a' + L'A') : clean[0];
    if (letter >= L'A' && letter <= L'Z' && clean[1] == L':') {
        root[0] = letter;
        if (DiskReadFreeSpace(root, 0, true, &freeKB, &totalKB, &systemError) == kDiskSpaceOk) {
            // Rounds down, where the required space was rounded up, so neither line makes the room
            // look better than it is: 2,047 KB free shows as 1.
            MessageTextWithNumber(kMsgFolderSpaceAvailable, static_cast<int32_t>(freeKB / 1024u), text,
                                  kMessagePageChars);
        }
    }
    SetDlgItemTextW(page, kIdFolderSpaceAvailable, text);
}

// The folder browser opens on the field's folder; a picked folder goes into
// the field, and is the install folder once the frame has checked it when
// the page is left.
void FolderBrowse(InstallerState* state, HWND page) {
    wchar_t start[kFolderFieldChars];
    wchar_t picked[kFolderFieldChars];
    GetDlgItemTextW(page, kIdFolderEdit, start, kFolderFieldChars);
    // Any result other than 1 leaves the field and the space lines as they were.
    if (BrowseForFolder(page, kBrowseRootDesktop, picked, kFolderFieldChars, start, 0, 0, false, false, 0) != 1) return;
    SetDlgItemTextW(page, kIdFolderEdit, picked);
    FolderShowSpace(state, page);
}

// The drive chosen in the list becomes the drive of BaseFolder.
void DriveListChanged(InstallerState* state, HWND page) {
    const LRESULT index = SendDlgItemMessageW(page, kIdDriveList, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives -1 when nothing is selected. This runs for each notice the list sends,
    // not just a changed selection, so it must stay harmless when repeated.
    if (index < 0 || index >= state->DriveCount || index >= kMaxDrives) return;
    // Replaces the letter and keeps the rest of the path: with E chosen, "C:\Tools" becomes
    // "E:\Tools".
    state->BaseFolder[0] = state->DriveTable[index].Letter;
}

void AllUsersCreate(InstallerState* state, HWND page) {
    SetMessage(page, kIdHeading, kMsgUsersHeading);
    SetMessage(page, kIdSubheading, kMsgUsersSubheading);
    SetProductMessage(state, page, kIdText1, kMsgUsersText);
    SetMessage(page, kIdText2, kMsgUsersLine2);
    SetProductMessage(state, page, kIdAllUsersBox, kMsgUsersCheckBox);
}

// Writes the stored group into both fields. SetDlgItemTextW sends the edit's change notice before
// it returns, so the flag has to be set before the writes and cleared after them; otherwise the
// page would check its own text.
void GroupShow(InstallerState* state, HWND page) {
    GroupWriting(page, true);
    SetDlgItemTextW(page, kIdGroupEdit, state->StartGroupName);
    SetDlgItemTextW(page, kIdGroupFolder, state->StartGroupFolder);
    GroupWriting(page, false);
}

// A control the package does not offer is not shown at all.
void ShowControl(HWND page, int id, bool shown) {
    HWND control = GetDlgItem(page, id);
    if (control == nullptr) return;
    // A hidden control can still be reached through its keyboard mnemonic, so it is disabled as
    // well. Showing a control does not enable it: the caller's earlier EnableWindow decision
    // stands.
    if (!shown) EnableWindow(control, FALSE);
    ShowWindow(control, shown ? SW_SHOWNA : SW_HIDE);
}

// An offered box starts checked, so a shortcut the package provides is created unless the user
// clears it. A box that is not offered is unchecked too, so reading its state later gives "no".
void OfferBox(HWND page, int id, bool offered) {
    CheckDlgButton(page, id, offered ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(page, id), offered);
    ShowControl(page, id, offered);
}

// Fills the page from the package's start-menu switches. Layout mode turns on the three shortcut
// offers whatever their switches say, but not the rights to browse for or rename the group, which
// still come from the configuration.
void StartMenuCreate(InstallerState* state, HWND page) {
    const wchar_t* config = state->ConfigPath;
    const bool layout = state->Layout != LayoutMode::None;
    SetMessage(page, kIdHeading, kMsgMenuHeading);
    SetMessage(page, kIdSubheading, kMsgMenuSubheading);
    SetMessage(page, kIdText1, kMsgMenuLine1);
    SetMessage(page, kIdText3, kMsgMenuLine3);
    SetMessage(page, kIdText4, kMsgMenuGroupLabel);
    SetMessage(page, kIdGroupBrowse, kMsgButtonBrowse);
    SetMessage(page, kIdStartMenuBox, kMsgMenuGroupBox);
    SetMessage(page, kIdDesktopBox, kMsgMenuDesktopBox);
    SetMessage(page, kIdStartUpBox, kMsgMenuStartUpBox);

    SendDlgItemMessageW(page, kIdGroupEdit, EM_LIMITTEXT, kGroupFieldLimit, 0);
    // The stored group is written before the switches decide which controls stay enabled, so the
    // field has its text even where it is read-only to the user.
    GroupShow(state, page);

    const bool menu = layout || ConfigReadSwitch(config, VANTOR_SECTION_START_MENU, "InstStartMenu", kSwitchChars);
    const bool modify = ConfigReadSwitch(config, VANTOR_SECTION_START_MENU, "InstMenuModify", kSwitchChars);
    const bool desktop = layout || ConfigReadSwitch(config, VANTOR_SECTION_START_MENU, "InstStartDeskTop", kSwitchChars);
    const bool startUp = layout || ConfigReadSwitch(config, VANTOR_SECTION_START_MENU, "InstStartUp", kSwitchChars);
    const bool nameEdit = ConfigReadSwitch(config, VANTOR_SECTION_START_MENU, "InstStartNameEdit", kSwitchChars);
    const bool itemSkip =
        ConfigReadSwitch(config, VANTOR_SECTION_START_MENU, "InstStartUpItemSkip", kStartUpItemSkipChars);
    OfferBox(page, kIdStartMenuBox, menu);
    OfferBox(page, kIdDesktopBox, desktop);
    OfferBox(page, kIdStartUpBox, startUp);
    // Without start-menu shortcuts there is no group to name or pick; the
    // group's field shows the group even where it cannot be changed.
    const bool browse = menu && modify;
    EnableWindow(GetDlgItem(page, kIdGroupEdit), menu && nameEdit);
    // Must not enable the edit again: when the menu is offered but the name is fixed, the field is
    // visible and greyed.
    ShowControl(page, kIdGroupEdit, menu);
    ShowControl(page, kIdText4, menu);
    EnableWindow(GetDlgItem(page, kIdGroupBrowse), browse);
    ShowControl(page, kIdGroupBrowse, browse);
    // The line on how to choose the group speaks of Browse only where there
    // is a browse button, and of typing only where the name can be typed.
    if (browse) {
        SetMessage(page, kIdText2, kMsgMenuLine2);
    } else if (menu && nameEdit) {
        SetMessage(page, kIdText2, kMsgMenuLine2NoBrowse);
    } else {
        SetDlgItemTextW(page, kIdText2, L"");
    }
    // Comes last because it overrides the offer made above, in layout mode too. The box is
    // destroyed, so no later lookup finds it.
    if (itemSkip) RemoveControl(page, kIdStartUpBox);
}

// A changed group name becomes the group in both forms when it is a valid
// folder path; otherwise the user is told and the stored group comes back.
void GroupCheck(InstallerState* state, HWND page) {
    wchar_t raw[kPathChars];
    wchar_t clean[kPathChars];
    wchar_t text[kMessageChars];
    // A fixed or hidden group name is not the user's to change, so a check that still arrives for
    // it is dropped without a warning.
    if (!IsWindowEnabled(GetDlgItem(page, kIdGroupEdit))) return;
    GetDlgItemTextW(page, kIdGroupEdit, raw, kPathChars);
    WizardCleanFolderText(raw, clean, kPathChars);
    // A field that is blank or holds nothing but backslashes is empty after cleaning and is
    // treated like an invalid name.
    if (clean[0] != L'\0' && IsValidFolderPath(clean) == kFolderPathValid) {
        lstrcpynW(state->StartGroupName, clean, kPathChars);
        lstrcpynW(state->StartGroupFolder, clean, kPathChars);
        GroupWriting(page, true);
        // The edit keeps what was typed and just the folder field gets the clean form. With
        // "Tools\" typed, "Tools" is stored while the backslash stays, so the user can go on with
        // a subfolder.
        SetDlgItemTextW(page, kIdGroupFolder, clean);
        GroupWriting(page, false);
        return;
    }
    MessageBoxW(page, MessageText(kMsgFolderCharacterBad, text, kMessageChars), kWarningCaption,
                MB_OK | MB_ICONWARNING);
    // Nothing was stored on this path, so showing the state again puts back the last valid group.
    GroupShow(state, page);
}

// The browse button opens the start-menu group picker over the frame; the
// picked group becomes StartGroupName (as shown) and StartGroupFolder (in
// folder names), and both fields show it.
void GroupBrowse(InstallerState* state, HWND page) {
    wchar_t label[kMessagePageChars];
    wchar_t ok[kMessagePageChars];
    wchar_t cancel[kCancelTextChars];
    wchar_t display[kPickerResultChars + 1];
    wchar_t folder[kPickerResultChars + 1];
    // The structure holds plain pointers to the label buffers here and to the state's group name,
    // so these must live until the picker returns. The picker writes to separate buffers, and the
    // state changes after it has closed.
    GroupPickerInput input = {};
    input.Instance = state->Instance;
    input.Owner = page;
    input.Frame = state->WizardFrame;
    input.TemplateId = kTemplateGroupPicker;
    input.AllUsers = state->AllUsersShortcuts;
    input.CurrentGroup = state->StartGroupName;
    input.VerticalOffset = 0;
    input.OsCode = state->OsCode;
    input.Texts.TitleFormat = kGroupPickerTitle;
    input.Texts.Label = MessageText(kMsgGroupPickerLabel, label, kMessagePageChars);
    input.Texts.Ok = MessageText(kMsgButtonOk, ok, kMessagePageChars);
    input.Texts.Cancel = MessageText(kMsgButtonCancel, cancel, kCancelTextChars);
    PickStartMenuGroup(&input, display, folder);
    // Shown name and folder name are kept apart, because they can differ for a picked group; a
    // typed group uses one text for both.
    lstrcpynW(state->StartGroupName, display, kPathChars);
    lstrcpynW(state->StartGroupFolder, folder, kPathChars);
    GroupShow(state, page);
}

// Sets the fixed labels. The values beside them come from WizardSummaryRefresh, since folder,
// group and user choices can still change after this page is created.
void SummaryCreate(HWND page) {
    static const int kTexts[] = {kMsgSummaryHeading,   kMsgSummarySubheading,   kMsgSummaryLine1,
                                 kMsgSummaryLine2,     kMsgSummaryLine3,        kMsgSummaryLine4,
                                 kMsgSummaryProductLabel, kMsgSummaryVersionLabel, kMsgSummaryFolderLabel,
                                 kMsgSummaryUserLabel};
    for (int i = 0; i < static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0])); ++i) {
        // Relies on consecutive control ids in the order of the table: entry 2, kMsgSummaryLine1,
        // goes to kIdHeading + 2. A text inserted in the middle shifts the ones after it to other
        // controls.
        SetMessage(page, kIdHeading + i, kTexts[i]);
    }
}

// Shows the success texts from the start; a failed or partial run overwrites them later through
// FinishShowFailure or WizardFinishShowUninstallOutcome. Boxes that do not apply to the run are
// destroyed, so they cannot be found checked when the wizard closes.
void FinishCreate(InstallerState* state, HWND page, WizardRun run) {
    if (run == WizardRun::Uninstall) {
        SetMessage(page, kIdHeading, kMsgUninstallFinishHeading);
        SetMessage(page, kIdSubheading, kMsgUninstallFinishSubheading);
        SetProductMessage(state, page, kIdText1, kMsgUninstallDoneText);
        SetDlgItemTextW(page, kIdReadMeLabel, L"");
        RemoveControl(page, kIdReadMeBox);
        RemoveControl(page, kIdRunProgramBox);
        return;
    }
    SetMessage(page, kIdHeading, kMsgFinishHeading);
    SetMessage(page, kIdSubheading, kMsgFinishSubheading);
    SetProductMessage(state, page, kIdText1, run == WizardRun::Update ? kMsgUpdateDoneText : kMsgInstallDoneText);
    SetMessage(page, kIdReadMeLabel, kMsgFinishLine);
    SetMessage(page, kIdReadMeBox, kMsgFinishReadMeBox);
    wchar_t program[kMainProgramChars];
    // The run box needs an install run and a main program that passes WizardMainProgram's checks;
    // it then starts checked.
    if (run == WizardRun::Install && WizardMainProgram(state, program, kMainProgramChars)) {
        SetProductMessage(state, page, kIdRunProgramBox, kMsgFinishRunBox);
        CheckDlgButton(page, kIdRunProgramBox, BST_CHECKED);
    } else {
        RemoveControl(page, kIdRunProgramBox);
    }
    if (run == WizardRun::Update) {
        RemoveControl(page, kIdReadMeBox);
        RemoveControl(page, kIdReadMeLabel);
    } else if (!ReadMeTextExists(state)) {
        RemoveControl(page, kIdReadMeBox);
        RemoveControl(page, kIdReadMeLabel);
    }
}

// The texts the update and uninstall wizards show after a failure.
void FinishShowFailure(InstallerState* state, HWND page) {
    SetMessage(page, kIdHeading, kMsgRunFailedHeading);
    SetMessage(page, kIdSubheading, kMsgRunFailedSubheading);
    SetProductMessage(state, page, kIdText1, kMsgRunFailedText);
    SetDlgItemTextW(page, kIdReadMeLabel, L"");
}

// The page's place inside its parent's client area.
bool ControlRect(HWND page, int id, RECT* rect) {
    HWND control = GetDlgItem(page, id);
    if (control == nullptr || !GetWindowRect(control, rect)) return false;
    // Converts from screen to page coordinates, taking the rectangle as its two corner points.
    // With the page's client area starting at screen x 100, a control at 130 gets a left edge of
    // 30.
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(rect), 2);
    return true;
}

// Draws a picture whole, scaled to `area`.
void DrawPicture(HDC dc, IPicture* picture, const RECT& area) {
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    // Without a picture, or with no area to fill, the page background is simply left as it is.
    if (picture == nullptr || area.right <= area.left || area.bottom <= area.top) return;
    // These sizes are in hundredths of a millimetre while the area is in pixels. Render maps one
    // onto the other, so the picture is stretched to the area and its proportions are not kept.
    if (FAILED(picture->get_Width(&width)) || FAILED(picture->get_Height(&height))) return;
    // Picture coordinates run upwards from the bottom.
    picture->Render(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, 0, height, width, -height,
                    nullptr);  // a picture that cannot draw leaves the page plain
}

// Draws the side picture on pages that have a side area and the banner on pages that have a banner
// area. Once BeginPaint has succeeded, the code must reach EndPaint, so no step in between returns
// early.
void PagePaint(InstallerState* state, HWND page) {
    PAINTSTRUCT paint;
    RECT side = {0, 0, 0, 0};
    RECT banner = {0, 0, 0, 0};
    HDC dc = BeginPaint(page, &paint);
    if (dc == nullptr) return;
    HWND sideArea = GetDlgItem(page, kIdSideArea);
    if (sideArea != nullptr && GetClientRect(sideArea, &side)) {
        // The first width measured is kept in the state, because pages without a side area need it
        // to place their banner. The rectangle is the side area's own client area, so the picture
        // is drawn from the page's top left corner.
        if (state->WizardSideWidth == 0) state->WizardSideWidth = side.right - side.left;
        DrawPicture(dc, state->SideImage, side);
    }
    if (ControlRect(page, kIdBannerArea, &banner)) {
        // Starts one pixel to the right of the side width: a width of 164 puts the banner at 165.
        // A banner painted before any side area was measured starts at 1.
        banner.left = state->WizardSideWidth + 1;
        DrawPicture(dc, state->BannerImage, banner);
    }
    EndPaint(page, &paint);
}

// Ids are interpreted per page, so the page noted in the window is looked up first. Commands that
// a page has no use for are dropped.
void PageCommand(InstallerState* state, HWND page, int id, int code) {
    HWND frame = GetParent(page);
    switch (PageOf(page)) {
        case kPageLicence:
            if (code != BN_CLICKED) return;
            if (id == kIdLicenceAccept) {
                CheckDlgButton(page, kIdLicenceDecline, BST_UNCHECKED);
                // Next has to be enabled before it is given the focus, since a disabled button
                // cannot take keyboard input.
                EnableWindow(GetDlgItem(frame, kIdNext), TRUE);
                WizardFocusButton(frame, kIdNext);
            } else if (id == kIdLicenceDecline) {
                // Next stays the default button, greyed: Enter must never go back.
                CheckDlgButton(page, kIdLicenceAccept, BST_UNCHECKED);
                EnableWindow(GetDlgItem(frame, kIdNext), FALSE);
                SendMessageW(frame, DM_SETDEFID, kIdNext, 0);
            }
            return;
        case kPageFolder:
            if (id == kIdFolderBrowse && code == BN_CLICKED) FolderBrowse(state, page);
            if (id == kIdFolderEdit && code == EN_CHANGE) FolderShowSpace(state, page);
            if (id == kIdDriveList) DriveListChanged(state, page);
            return;
        case kPageStartMenu:
            if (id == kIdGroupBrowse && code == BN_CLICKED) GroupBrowse(state, page);
            if (id == kIdGroupEdit && code == EN_CHANGE && !IsGroupWriting(page)) {
                PostMessageW(page, kCheckGroupMessage, 0, 0);
            }
            return;
        case kPageSummary:
            // A command sent to the page from outside, not by one of its controls, so its id must
            // differ from the control ids used here. On the summary page it refreshes the values;
            // on the finish page it means the run failed.
            if (id == kPageRefreshCommand) WizardSummaryRefresh(state, page);
            return;
        case kPageFinish:
            if (id == kPageRefreshCommand) FinishShowFailure(state, page);
            return;
        default:
            return;
    }
}

// Carries the creation arguments through CreateDialogParamW's single pointer. It lives on
// WizardPageCreate's stack, so a page may read it during WM_INITDIALOG and must not keep the
// pointer.
struct PageSetup {
    InstallerState* State;
    WizardPage Page;
    WizardRun Run;
};

void PageInitialise(HWND page, const PageSetup* setup) {
    InstallerState* state = setup->State;
    HWND frame = GetParent(page);
    RECT area = {0, 0, 0, 0};
    // Must come before any text is set: filling an edit field sends EN_CHANGE at once, and
    // PageCommand needs the page number to route it.
    SetWindowLongPtrW(page, GWLP_USERDATA, PageInfoPack(setup->Page, setup->Run));
    GroupWriting(page, false);

    // As wide as the frame's page area, 2 pixels less high, so that the
    // area's lower edge stays visible below the page.
    HWND pageArea = GetDlgItem(frame, kIdPageArea);
    if (pageArea != nullptr && GetWindowRect(pageArea, &area)) {
        SetWindowPos(page, HWND_TOP, 0, 0, area.right - area.left, area.bottom - area.top - 2, SWP_NOACTIVATE);
    }
    if (state->WizardHeadingFont != nullptr) {
        // The control uses the font without owning it, so the font has to outlive the pages.
        SendDlgItemMessageW(page, kIdHeading, WM_SETFONT, reinterpret_cast<WPARAM>(state->WizardHeadingFont), FALSE);
    }

    switch (setup->Page) {
        case kPageWelcome: WelcomeSetTexts(state, page, setup->Run); break;
        case kPageLicence: LicenceCreate(state, page); break;
        case kPageFolder: FolderCreate(state, page); break;
        case kPageAllUsers: AllUsersCreate(state, page); break;
        case kPageStartMenu: StartMenuCreate(state, page); break;
        case kPageSummary: SummaryCreate(page); break;
        case kPageFinish: FinishCreate(state, page, setup->Run); break;
    }
    // The welcome page opens the flow. The other pages are not shown here; that is left to whoever
    // moves between pages.
    if (setup->Page == kPageWelcome) ShowWindow(page, SW_SHOW);
}

INT_PTR CALLBACK WizardPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages after creation carry no state pointer, so the global is used. The state passed to
    // WizardPageCreate must therefore be this same object.
    InstallerState* state = &g_Installer;
    switch (message) {
        case WM_INITDIALOG:
            PageInitialise(page, reinterpret_cast<const PageSetup*>(lParam));
            // FALSE keeps the dialog manager from moving the focus to the new page's first
            // control, so it stays where it was, on the frame for instance.
            return FALSE;
        case WM_PAINT:
            PagePaint(state, page);
            return TRUE;
        case WM_CTLCOLORSTATIC: {
            const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
            // Heading and subheading get no background of their own, so the banner drawn by
            // PagePaint shows behind them. Other static controls keep the default colours.
            if (id != kIdHeading && id != kIdSubheading) return FALSE;
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(0, 0, 0));
            // For this message a dialog procedure returns the brush itself, not TRUE. A stock
            // brush is never deleted.
            return reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
        }
        case WM_COMMAND:
            PageCommand(state, page, LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case kCheckGroupMessage:
            GroupCheck(state, page);
            return TRUE;
        default:
            return FALSE;
    }
}

int TemplateOf(WizardPage page) {
    switch (page) {
        case kPageWelcome: return kTemplateWelcome;
        case kPageLicence: return kTemplateLicence;
        case kPageFolder: return kTemplateFolder;
        case kPageAllUsers: return kTemplateAllUsers;
        case kPageStartMenu: return kTemplateStartMenu;
        case kPageSummary: return kTemplateSummary;
        default: return kTemplateFinish;
    }
}

}  // namespace

// Corrects the finish page once the uninstall has run. Files left behind count as a failure and
// take precedence over files waiting for the next start, which change just the text. With both
// counts at zero, the success texts from FinishCreate remain.
void WizardFinishShowUninstallOutcome(InstallerState* state, HWND page) {
    wchar_t text[kMessagePageChars];
    if (page == nullptr) return;
    if (state->UninstallFilesLeft > 0) {
        SetMessage(page, kIdHeading, kMsgRunFailedHeading);
        SetMessage(page, kIdSubheading, kMsgRunFailedSubheading);
        SetDlgItemTextW(page, kIdText1,
                        MessageFillText(kUninstallFilesLeftFormat, state->ProductName, nullptr, text, kMessagePageChars));
    } else if (state->UninstallFilesAtNextStart > 0) {
        SetDlgItemTextW(page, kIdText1, MessageFillText(kUninstallAtNextStartFormat, state->ProductName, nullptr, text,
                                                        kMessagePageChars));
    }
}

HWND WizardPageCreate(InstallerState* state, HWND frame, WizardPage page, WizardRun run) {
    PageSetup setup = {state, page, run};
    // WM_INITDIALOG is handled before this call returns, so the local setup lives long enough. The
    // result is null when the dialog cannot be created.
    return CreateDialogParamW(state->Instance, MAKEINTRESOURCEW(TemplateOf(page)), frame, WizardPageProc,
                              reinterpret_cast<LPARAM>(&setup));
}

// Makes the button the default and gives it the focus. WM_NEXTDLGCTL is used because a plain
// SetFocus would leave the dialog's default-button marking out of step. The button should be
// enabled first.
void WizardFocusButton(HWND frame, int id) {
    SendMessageW(frame, DM_SETDEFID, static_cast<WPARAM>(id), 0);
    SendMessageW(frame, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(frame, id)), TRUE);
}

// Gives code outside this namespace the guarded write, for use when the stored group has changed
// while the page already exists.
void WizardStartMenuShowGroup(InstallerState* state, HWND page) { GroupShow(state, page); }

void WizardSummaryRefresh(InstallerState* state, HWND page) {
    // Room for three version parts, two dots and the terminator.
    wchar_t version[3 * InstallerState::kVersionChars + 4];
    wchar_t allUsers[kAllUsersChars];
    WizardVersionText(state->VersionMajor, state->VersionMinor, state->VersionBuild, version,
                      static_cast<int>(sizeof(version) / sizeof(version[0])));
    SetDlgItemTextW(page, kIdSummaryProduct, state->ProductName);
    SetDlgItemTextW(page, kIdSummaryVersion, version);
    SetDlgItemTextW(page, kIdSummaryFolder, state->InstallFolder);
    SetDlgItemTextW(page, kIdSummaryUser,
                    state->AllUsersShortcuts ? MessageText(kMsgAllUsers, allUsers, kAllUsersChars) : state->UserName);
}

// Without a major number the text is "##.##.##". Major 2 alone gives "2."; 2, 5 and 1 give
// "2.5.1". The build is ignored when the minor number is empty.
void WizardVersionText(const wchar_t* major, const wchar_t* minor, const wchar_t* build, wchar_t* text, int chars) {
    if (chars < 1) return;
    text[0] = L'\0';
    if (major[0] == L'\0') {
        lstrcpynW(text, kVersionUnknown, chars);
        return;
    }
    int n = minor[0] == L'\0' ? _snwprintf(text, chars, L"%s.", major)
                              : _snwprintf(text, chars, L"%s.%s.%s", major, minor, build);
    // _snwprintf leaves out the terminator when the text fills or exceeds the buffer. "10.2.1" in
    // a buffer of 4 is cut to "10.2", and this line makes it "10.".
    if (n < 0 || n >= chars) text[chars - 1] = L'\0';
}

void WizardCleanFolderText(const wchar_t* raw, wchar_t* clean, int chars) {
    if (chars < 1) return;
    const wchar_t* first = raw;
    const wchar_t* end = raw + std::wcslen(raw);
    while (first < end && *first <= L' ') ++first;
    while (end > first && end[-1] <= L' ') --end;
    // Leading backslashes go, and a run of backslashes keeps only its last.
    while (first < end && *first == L'\\') ++first;
    int used = 0;
    for (const wchar_t* at = first; at < end && used < chars - 1; ++at) {
        // Skips a backslash that has another one after it, so the last of a run is copied. Looking
        // ahead stops at the trimmed end, not at the terminator.
        if (at[0] == L'\\' && at + 1 < end && at[1] == L'\\') continue;
        clean[used++] = *at;
    }
    // Also removes a backslash that has become the last character because the buffer was full.
    if (used > 0 && clean[used - 1] == L'\\') --used;
    clean[used] = L'\0';
}

// Reads the program that the finish page may offer to start, as a path relative to the install
// folder. On each refusal the buffer is emptied as well, so a caller with at least one character
// of room never sees a rejected path.
bool WizardMainProgram(const InstallerState* state, wchar_t* relative, int chars) {
    if (chars < 1) return false;
    relative[0] = L'\0';
    if (state->ConfigPath == nullptr) return false;
    // The smaller of the two limits applies, so the read cannot run past a caller's short buffer.
    const DWORD valueChars = kMainProgramChars < static_cast<DWORD>(chars) ? kMainProgramChars : static_cast<DWORD>(chars);
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstMainProgram", relative, valueChars);
    // The program is started from the install folder only: a drive, a
    // leading backslash or a ".." part would reach outside it.
    if (relative[0] == L'\0' || relative[0] == L'\\' || std::wcschr(relative, L':') != nullptr ||
        IsValidFolderPath(relative) != kFolderPathValid) {
        relative[0] = L'\0';
        return false;
    }
    for (const wchar_t* part = relative; *part != L'\0';) {
        const wchar_t* end = std::wcschr(part, L'\\');
        const size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::wcslen(part);
        // Checks the path part by part: "bin\app.exe" passes with lengths 3 and 7,
        // "bin\..\app.exe" stops at its second part, and a doubled backslash gives a part of
        // length 0. A name that merely contains dots, such as "a..b", is accepted here.
        if ((length == 2 && part[0] == L'.' && part[1] == L'.') || (length == 1 && part[0] == L'.') || length == 0) {
            relative[0] = L'\0';
            return false;
        }
        part += length;
        // Steps over one separator, so a second backslash directly behind it is seen as an empty
        // part on the next pass.
        if (*part == L'\\') ++part;
    }
    return true;
}
