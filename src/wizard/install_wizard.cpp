#include "wizard/install_wizard.h"

#include <shellapi.h>

#include <cstring>
#include <cwchar>

#include "base/access_control.h"
#include "base/config_reader.h"
#include "base/folder_ops.h"
#include "checks/initialisation.h"
#include "base/install_log.h"
#include "engine/install_transaction.h"
#include "base/message_catalog.h"
#include "base/window_controls.h"
#include "package/package_payload.h"
#include "system/program_launch.h"
#include "wizard/progress_dialog.h"
#include "base/release.h"
#include "wizard/small_windows.h"
#include "checks/system_requirements.h"
#include "base/text_utils.h"
#include "uninstall/uninstall_transaction.h"
#include "wizard/wizard_pages.h"

namespace {

constexpr DWORD kSwitchChars = 4;
constexpr DWORD kTitleChars = 560;
constexpr DWORD kCompanyChars = 280;
constexpr DWORD kAddressChars = 560;
constexpr DWORD kStartUpKeyChars = 560;
constexpr int kStartUpCountDigits = 3;
// Fields are read with room for 256 characters.
constexpr int kFieldChars = 257;
constexpr DWORD kDriveStringsChars = 4 * 26 + 2;
// Free space the folder's drive needs beyond the package, in KB.
constexpr uint32_t kFolderReserveKB = 20480;
constexpr int kCompanyFontHeight = 15;
constexpr int kHeadingFontHeight = 12;
constexpr LONG kBoldWeight = 700;
constexpr int kBaseDpi = 96;
constexpr DWORD kViewerSettleMs = 300;
constexpr int kLogStepCancel = 9;
constexpr int kTextChars = 1024;
// Posted to the frame once a restart has been requested.
constexpr UINT kFrameCloseForRestart = WM_APP + 1;

const wchar_t kDefaultTitle[] = L"Vantor Utility Ver 2.09";
const wchar_t kCancelCaption[] = L"Setup Wizard";
const wchar_t kStatusLineFormat[] = L"\r\n Status Code (%d)( %d : %d )";
const char kCancelLogFormat[] = "Install Cancel: %s";
const wchar_t kCancelByButton[] = L"Select the Cancel button";
const wchar_t kCancelStatusFormat[] = L" Status Code ( %d : %d : %d )";
// The read-me is shown under the package's name for it, from a folder of
// its own beside the work files.
const wchar_t kReadMeFolderFormat[] = L"%s.view";
const wchar_t kReadMeName[] = L"readme.txt";
const char kTestLayoutKeyword[] = "TEST-LAYOUT";

// Marks of the environment checks in RunNextMode.
constexpr uint32_t kRunNextGo = 0x001;
constexpr uint32_t kMissingDotNet = 0x100;
constexpr uint32_t kMissingSqlServer = 0x200;

// Folder creation states.
constexpr int32_t kNothingToCreate = 0;
constexpr int32_t kFolderToCreate = 1;
constexpr int32_t kFolderCreatedByWizard = 2;

bool PathIsFolder(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return path[0] != L'\0' && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsChecked(HWND page, int id) { return page != nullptr && IsDlgButtonChecked(page, id) == BST_CHECKED; }

void SetButtonMessage(HWND frame, int id, int message) {
    wchar_t text[kMessageChars];
    SetDlgItemTextW(frame, id, MessageText(message, text, kMessageChars));
}

void EnableButton(HWND frame, int id, bool enabled) { EnableWindow(GetDlgItem(frame, id), enabled); }

// Shows or hides control `id` of `window`; a hidden control is disabled as
// well, so that neither Enter nor its mnemonic can reach it.
void ShowControl(HWND window, int id, bool shown) {
    HWND control = GetDlgItem(window, id);
    if (control == nullptr) return;
    ShowWindow(control, shown ? SW_SHOWNA : SW_HIDE);
    if (!shown) EnableWindow(control, FALSE);
}

HWND PageWindow(const InstallerState* state, int index) {
    return index >= 0 && index < kWizardPageCount ? state->WizardPages[index] : nullptr;
}

}  // namespace

void WizardFrameMakeFonts(InstallerState* state, HWND frame) {
    LOGFONTW font;
    HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageW(frame, WM_GETFONT, 0, 0));
    if (dialogFont == nullptr) dialogFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    if (GetObjectW(dialogFont, sizeof(font), &font) != sizeof(font)) return;
    // The heights are pixels at 96 dpi; the dialog's own font grows with the
    // screen's resolution, so these must grow with it.
    int dpi = kBaseDpi;
    HDC screen = GetDC(frame);
    if (screen != nullptr) {
        const int measured = GetDeviceCaps(screen, LOGPIXELSY);
        if (measured > 0) dpi = measured;
        ReleaseDC(frame, screen);
    }
    font.lfWeight = kBoldWeight;
    font.lfWidth = 0;
    font.lfHeight = -MulDiv(kCompanyFontHeight, dpi, kBaseDpi);
    state->WizardCompanyFont = CreateFontIndirectW(&font);
    font.lfHeight = -MulDiv(kHeadingFontHeight, dpi, kBaseDpi);
    state->WizardHeadingFont = CreateFontIndirectW(&font);
}

void WizardFrameSetTitleAndCompany(InstallerState* state, HWND frame, DWORD titleChars) {
    wchar_t title[kTitleChars];
    wchar_t company[kCompanyChars];
    const wchar_t* config = state->ConfigPath != nullptr ? state->ConfigPath : L"";
    if (titleChars > kTitleChars) titleChars = kTitleChars;
    ConfigReadText(config, VANTOR_SECTION_INIT, "InstGuiTitle", title, titleChars);
    ConfigReadText(config, VANTOR_SECTION_INIT, "InstGuiCoName", company, kCompanyChars);
    SetWindowTextW(frame, title[0] != L'\0' ? title : kDefaultTitle);
    if (company[0] != L'\0') SetDlgItemTextW(frame, kIdCompanyText, company);
    if (state->WizardCompanyFont != nullptr) {
        SendDlgItemMessageW(frame, kIdCompanyText, WM_SETFONT, reinterpret_cast<WPARAM>(state->WizardCompanyFont),
                            FALSE);
    }
}

void WizardFrameClose(InstallerState* state) {
    for (HWND& page : state->WizardPages) {
        if (page != nullptr) DestroyWindow(page);
        page = nullptr;
    }
    if (state->WizardCompanyFont != nullptr) DeleteObject(state->WizardCompanyFont);
    if (state->WizardHeadingFont != nullptr) DeleteObject(state->WizardHeadingFont);
    state->WizardCompanyFont = nullptr;
    state->WizardHeadingFont = nullptr;
    state->WizardFrame = nullptr;
}

void WizardFrameSetIcon(InstallerState* state, HWND frame) {
    if (state->WizardIcon == nullptr) state->WizardIcon = LoadIconW(state->Instance, MAKEINTRESOURCEW(kProgramIcon));
    if (state->WizardIcon == nullptr) return;
    SendMessageW(frame, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(state->WizardIcon));
    SendMessageW(frame, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(state->WizardIcon));
}

namespace {

void FrameResetState(InstallerState* state, HWND frame) {
    state->WizardFrame = frame;
    for (HWND& page : state->WizardPages) page = nullptr;
    state->WizardPageIndex = kPageWelcome;
    state->WizardSideWidth = 0;
    state->AllUsersLastChoice = false;
    state->AllUsersShortcuts = false;
    state->WizardFolderCreation = kNothingToCreate;
    state->WizardCreatedFolder[0] = L'\0';
    state->WizardFolderFailed = false;
    state->WizardCancelled = false;
    state->WizardInstallFailed = false;
    lstrcpynW(state->WizardSavedBaseFolder, state->BaseFolder, kPathChars);
}

// Which pages exist, the validation index and the folder field, from the
// keys; the removable-drive mode and the layout modes override the keys.
void FrameDecidePages(InstallerState* state, bool exists[kWizardPageCount]) {
    const wchar_t* config = state->ConfigPath;
    const bool layout = state->Layout != LayoutMode::None;
    const bool usb = state->UsbDriveMode;
    for (int i = 0; i < kWizardPageCount; ++i) exists[i] = layout;
    exists[kPageWelcome] = exists[kPageSummary] = exists[kPageFinish] = true;
    if (!layout) {
        exists[kPageLicence] = ConfigReadSwitch(config, VANTOR_SECTION_INIT, "InstLicenseCall", kSwitchChars);
        exists[kPageFolder] = ConfigReadSwitch(config, VANTOR_SECTION_COPY_BASE, "InstFolderSelect", kSwitchChars) &&
                              (!usb || state->DriveCount > 1);
        exists[kPageAllUsers] =
            !usb && ConfigReadSwitch(config, VANTOR_SECTION_START_MENU, "InstStartAllUser", kSwitchChars);
        exists[kPageStartMenu] =
            !usb && ConfigReadSwitch(config, VANTOR_SECTION_START_MENU, "InstStartSetUp", kSwitchChars);
    }
    if (layout) {
        state->WizardValidationIndex = kPageAllUsers;
    } else if (usb) {
        state->WizardValidationIndex = kPageSummary;
    } else if (exists[kPageAllUsers]) {
        state->WizardValidationIndex = kPageAllUsers;
    } else if (exists[kPageStartMenu]) {
        state->WizardValidationIndex = kPageStartMenu;
    } else {
        state->WizardValidationIndex = kPageSummary;
    }
    state->WizardFolderFieldId = usb ? kIdDriveList : kIdFolderEdit;
}

void FrameOpen(InstallerState* state, HWND frame) {
    bool exists[kWizardPageCount];
    FrameResetState(state, frame);
    HMENU systemMenu = GetSystemMenu(frame, FALSE);
    if (systemMenu != nullptr) DeleteMenu(systemMenu, SC_CLOSE, MF_BYCOMMAND);
    WizardFrameMakeFonts(state, frame);
    FrameDecidePages(state, exists);

    if (std::strncmp(state->CommandText, kTestLayoutKeyword, sizeof(kTestLayoutKeyword) - 1) == 0) {
        state->WizardPages[kPageWelcome] = WizardPageCreate(state, frame, kPageWelcome, WizardRun::Install);
        EnableButton(frame, kIdNext, false);
        SetButtonMessage(frame, kIdCancel, kMsgButtonClose);
        WizardFocusButton(frame, kIdCancel);
    } else {
        static const WizardPage kCreationOrder[] = {kPageWelcome,   kPageLicence, kPageAllUsers, kPageStartMenu,
                                                    kPageSummary,   kPageFinish,  kPageFolder};
        for (WizardPage page : kCreationOrder) {
            if (exists[page]) state->WizardPages[page] = WizardPageCreate(state, frame, page, WizardRun::Install);
        }
        SetButtonMessage(frame, kIdBack, kMsgButtonBack);
        SetButtonMessage(frame, kIdNext, kMsgButtonNext);
        SetButtonMessage(frame, kIdCancel, kMsgButtonCancel);
        HWND finish = state->WizardPages[kPageFinish];
        if (finish != nullptr && ConfigReadSwitch(state->ConfigPath, VANTOR_SECTION_INIT, "InstReadMeCall", kSwitchChars)) {
            EnableWindow(GetDlgItem(finish, kIdReadMeBox), TRUE);
            EnableWindow(GetDlgItem(finish, kIdReadMeLabel), TRUE);
            CheckDlgButton(finish, kIdReadMeBox, BST_CHECKED);
        }
        WizardFocusButton(frame, kIdNext);
    }
    WizardFrameSetIcon(state, frame);
    WizardFrameSetTitleAndCompany(state, frame, kTitleChars);
    BringToForeground(frame);
    state->WizardPageIndex = kPageWelcome;
}

void FrameShowPage(InstallerState* state, int from, int to) {
    HWND old = PageWindow(state, from);
    HWND shown = PageWindow(state, to);
    state->WizardPageIndex = to;
    if (old != nullptr && old != shown) ShowWindow(old, SW_HIDE);
    if (shown != nullptr) ShowWindow(shown, SW_SHOW);
}

// --- leaving the parts of the flow ------------------------------------------------

// The all-users choice; a changed choice starts the group afresh from the
// package's group name.
void LeaveAllUsersPage(InstallerState* state) {
    const bool allUsers = IsChecked(state->WizardPages[kPageAllUsers], kIdAllUsersBox);
    state->AllUsersShortcuts = allUsers;
    if (allUsers == state->AllUsersLastChoice) return;
    state->AllUsersLastChoice = allUsers;
    if (state->Layout != LayoutMode::None) {
        lstrcpynW(state->StartGroupName, kLayoutPreviewName, kPathChars);
    } else {
        ConfigReadText(state->ConfigPath, VANTOR_SECTION_START_MENU, "InstStartGroupName", state->StartGroupName,
                       kPathChars);
    }
    lstrcpynW(state->StartGroupFolder, state->StartGroupName, kPathChars);
    HWND menu = state->WizardPages[kPageStartMenu];
    if (menu != nullptr) WizardStartMenuShowGroup(state, menu);
}

// The shortcut choices and the group.
void LeaveStartMenuPage(InstallerState* state) {
    wchar_t value[kStartUpKeyChars];
    HWND page = state->WizardPages[kPageStartMenu];
    state->ShortcutStartMenu = IsChecked(page, kIdStartMenuBox);
    state->ShortcutDesktop = IsChecked(page, kIdDesktopBox);
    state->ShortcutStartUp = IsChecked(page, kIdStartUpBox);
    if (!state->ShortcutStartUp &&
        ConfigReadSwitch(state->ConfigPath, VANTOR_SECTION_START_MENU, "InstStartUpItemSkip", kStartUpKeyChars)) {
        ConfigReadText(state->ConfigPath, VANTOR_SECTION_START_MENU, "InstStartUpItemCount", value, kStartUpKeyChars);
        if (ParseLeadingNumber(value, kStartUpCountDigits, nullptr) > 0) state->ShortcutStartUp = true;
    }
    if (page == nullptr) return;
    wchar_t field[kFieldChars];
    GetDlgItemTextW(page, kIdGroupEdit, field, kFieldChars);
    lstrcpynW(state->StartGroupName, field, kPathChars);
    GetDlgItemTextW(page, kIdGroupFolder, field, kFieldChars);
    lstrcpynW(state->StartGroupFolder, field, kPathChars);
}

// Arriving at the summary: the install folder from its two parts (a drive
// root when the folder typed was one), shown in the folder field as well.
void ArriveAtSummary(InstallerState* state) {
    const size_t length = std::wcslen(state->BaseFolder);
    if (length >= 3 && state->BaseFolder[length - 1] == L'\\') state->BaseFolder[length - 1] = L'\0';
    WizardJoinFolder(state->BaseFolder, state->NextFolder, state->InstallFolder, kPathChars);
    HWND folderPage = state->WizardPages[kPageFolder];
    if (folderPage != nullptr && state->WizardFolderFieldId == kIdFolderEdit) {
        SetDlgItemTextW(folderPage, kIdFolderEdit, state->InstallFolder);
    }
    HWND summary = state->WizardPages[kPageSummary];
    if (summary != nullptr) SendMessageW(summary, WM_COMMAND, kPageRefreshCommand, 0);
    if (state->Layout == LayoutMode::None && !state->ProgressBarRegistered) {
        state->ProgressBarRegistered = ProgressBarRegisterClass(state->Instance);
    }
}

// --- the folder check ---------------------------------------------------------------

// A wrong entry is a warning, not a question: the only answer is OK.
void ShowFolderMessage(HWND owner, int message, uint32_t freeMiB) {
    wchar_t text[kMessageChars];
    MessageTextWithNumber(message, static_cast<int32_t>(freeMiB), text, kMessageChars);
    MessageBoxW(owner, text, kWarningCaption, MB_OK | MB_ICONWARNING);
}

// The folder as it was before the check, to return to after a rejection.
struct FolderBefore {
    wchar_t Base[kPathChars];
    wchar_t Next[kPathChars];
};

// Back to the folder page with the folder the install would use as it was
// before the check. The field keeps what the user typed, so that it can be
// corrected. Without a folder page the user stays on the page being left.
void RejectFolder(InstallerState* state, HWND frame, int from, const FolderBefore& before, int message,
                  uint32_t freeMiB) {
    lstrcpynW(state->BaseFolder, before.Base, kPathChars);
    lstrcpynW(state->NextFolder, before.Next, kPathChars);
    HWND folderPage = state->WizardPages[kPageFolder];
    if (folderPage != nullptr) FrameShowPage(state, from, kPageFolder);
    if (message != kFolderTextFine) ShowFolderMessage(frame, message, freeMiB);
    if (folderPage != nullptr && state->WizardFolderFieldId == kIdFolderEdit) {
        SendMessageW(GetDlgItem(folderPage, kIdFolderEdit), EM_SETSEL, 0, -1);
        SendMessageW(frame, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(folderPage, kIdFolderEdit)), TRUE);
    }
}

// Checks the folder and the room on its drive. Returns whether it was
// accepted; a rejected folder has been dealt with.
bool CheckFolder(InstallerState* state, HWND frame, int from) {
    wchar_t raw[kFieldChars];
    wchar_t text[kPathChars];
    wchar_t drives[kDriveStringsChars];
    wchar_t question[kMessageChars];
    wchar_t root[4] = {0, L':', L'\\', 0};
    uint32_t freeKB = 0;
    uint32_t totalKB = 0;
    DWORD systemError = 0;
    HWND folderPage = state->WizardPages[kPageFolder];
    const bool editForm = folderPage != nullptr && state->WizardFolderFieldId == kIdFolderEdit;
    FolderBefore before;
    lstrcpynW(before.Base, state->BaseFolder, kPathChars);
    lstrcpynW(before.Next, state->NextFolder, kPathChars);

    if (editForm) {
        GetDlgItemTextW(folderPage, kIdFolderEdit, raw, kFieldChars);
        WizardCleanFolderText(raw, text, kPathChars);
    } else {
        lstrcpynW(text, state->BaseFolder, kPathChars);
    }
    const DWORD driveChars = GetLogicalDriveStringsW(kDriveStringsChars - 1, drives);
    if (driveChars == 0 || driveChars >= kDriveStringsChars - 1) drives[0] = drives[1] = L'\0';
    const int32_t verdict = WizardCheckFolderText(text, drives);
    if (verdict != kFolderTextFine) {
        RejectFolder(state, frame, from, before, verdict, state->WorkDriveFreeMB);
        return false;
    }

    // A folder typed into the field is the install folder itself; the
    // package's next part is not added to it.
    if (editForm) {
        SetDlgItemTextW(folderPage, kIdFolderEdit, text);
        WizardSplitFolder(text, state->BaseFolder, state->NextFolder, kPathChars);
    } else {
        lstrcpynW(state->BaseFolder, text, kPathChars);
    }
    // The question is about the folder the install folder is put in: the
    // last part of the install folder is made by the install as always.
    wchar_t parent[kPathChars];
    lstrcpynW(parent, editForm ? state->BaseFolder : text, kPathChars);
    if (parent[0] != L'\0' && parent[1] == L':' && parent[2] == L'\0') lstrcpynW(parent + 2, L"\\", kPathChars - 2);
    if (!PathIsFolder(parent)) {
        MessageTextWithNumber(kMsgCreateFolderQuestion, static_cast<int32_t>(state->WorkDriveFreeMB), question,
                          kMessageChars);
        if (MessageBoxW(frame, question, kConfirmCaption, MB_YESNO | MB_ICONQUESTION) != IDYES) {
            RejectFolder(state, frame, from, before, kFolderTextFine, 0);
            return false;
        }
        if (state->Layout == LayoutMode::None) state->WizardFolderCreation = kFolderToCreate;
    }

    // A drive whose free space cannot be read is not refused for it.
    root[0] = text[0];
    if (DiskReadFreeSpace(root, 0, true, &freeKB, &totalKB, &systemError) != kDiskSpaceOk) return true;
    const uint32_t freeMiB = freeKB / 1024u;
    const uint64_t needKB = static_cast<uint64_t>(state->RequiredDiskKB) + kFolderReserveKB;
    if (freeKB < needKB) {
        RejectFolder(state, frame, from, before, kMsgFolderSpaceLow, freeMiB);
        return false;
    }
    state->WorkDriveFreeMB = freeMiB;
    if (state->RequiredInstallMB != 0 &&
        static_cast<uint64_t>(state->RequiredDiskKB / 1024u) + state->RequiredInstallMB > freeMiB) {
        RejectFolder(state, frame, from, before, kMsgFolderSpaceLowExtra, freeMiB);
        return false;
    }
    return true;
}

// --- the install and the finish page ----------------------------------------------

DWORD WINAPI InstallWorker(void* argument) {
    InstallerState* state = static_cast<InstallerState*>(argument);
    return static_cast<DWORD>(RunInstallTransaction(state->ProgressWindow, RemovePreviousShortcuts));
}

// The path of the first level of `path` that CreateFolderTreeCounted made,
// into `first` (kPathChars); empty when it made none.
void FirstCreatedLevel(const wchar_t* path, const bool* levelCreated, wchar_t* first) {
    first[0] = L'\0';
    const size_t length = std::wcslen(path);
    size_t at = 0;
    // The root: "X:\" or "\\server\share\".
    if (length >= 2 && path[0] == L'\\' && path[1] == L'\\') {
        int separators = 0;
        at = 2;
        while (at < length && separators < 2) {
            if (path[at] == L'\\') ++separators;
            ++at;
        }
    } else if (length >= 3 && path[1] == L':' && path[2] == L'\\') {
        at = 3;
    }
    for (int level = 0; level < kFolderLevelCount && at < length; ++level) {
        size_t end = at;
        while (end < length && path[end] != L'\\') ++end;
        if (levelCreated[level]) {
            if (end < static_cast<size_t>(kPathChars)) {
                std::wmemcpy(first, path, end);
                first[end] = L'\0';
            }
            return;
        }
        at = end + 1;
    }
}

// Makes the install folder when it is missing. Returns false when that
// failed (and the user has been told).
bool MakeInstallFolder(InstallerState* state, HWND frame) {
    bool levels[kFolderLevelCount] = {};
    int created = 0;
    DWORD systemError = 0;
    wchar_t text[kMessageChars];
    state->WizardFolderCreation = PathIsFolder(state->InstallFolder) ? kNothingToCreate : kFolderToCreate;
    if (state->WizardFolderCreation != kFolderToCreate) return true;
    const int32_t result = CreateFolderTreeCounted(state->InstallFolder, true, levels, &created, &systemError);
    if (result < 0 && result != kFolderExists) {
        state->WizardFolderFailed = true;
        MessageTextWithNumber(kMsgInstallFolderFailed, result, text, kMessageChars);
        MessageBoxW(frame, text, kErrorCaption, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if (created > 0) {
        FirstCreatedLevel(state->InstallFolder, levels, state->WizardCreatedFolder);
        state->WizardFolderCreation = kFolderCreatedByWizard;
    }
    return true;
}

// Removes the folders the wizard made for this install, with what is in them.
void RemoveCreatedFolder(InstallerState* state) {
    wchar_t pattern[kPathChars];
    DWORD systemError = 0;
    if (state->WizardFolderCreation != kFolderCreatedByWizard || state->WizardCreatedFolder[0] == L'\0') return;
    int n = _snwprintf(pattern, kPathChars, L"%s\\*", state->WizardCreatedFolder);
    if (n > 0 && n < kPathChars) DeleteTree(pattern, kDeleteTreeSubfolders, nullptr);
    RemoveFolder(state->WizardCreatedFolder, &systemError);  // best effort: a held file keeps it
    state->WizardFolderCreation = kNothingToCreate;
    state->WizardCreatedFolder[0] = L'\0';
}

// The transaction's failure: its status as a catalogue message with the
// status line after it.
void ShowTransactionFailure(const InstallerState* state, HWND frame, int32_t status) {
    wchar_t text[kTextChars];
    MessageText(status, text, kMessageChars);
    const size_t used = std::wcslen(text);
    int n = _snwprintf(text + used, kTextChars - used, kStatusLineFormat, static_cast<int>(status),
                       static_cast<int>(state->TransactionDetail), static_cast<int>(state->TransactionError));
    if (n < 0 || static_cast<size_t>(n) >= kTextChars - used) text[kTextChars - 1] = L'\0';
    MessageBoxW(frame, text, kErrorCaption, MB_OK | MB_ICONEXCLAMATION);
}

// The notice of products the package needs that are missing.
void ShowMissingPrerequisites(const InstallerState* state, HWND frame) {
    wchar_t before[kMessageChars];
    wchar_t after[kMessageChars];
    wchar_t text[kTextChars];
    const bool dotNet = (state->RunNextMode & kMissingDotNet) != 0;
    const bool sqlServer = (state->RunNextMode & kMissingSqlServer) != 0;
    if ((state->RunNextMode & kRunNextGo) == 0 || (!dotNet && !sqlServer)) return;
    MessageText(kMsgPrerequisitesBefore, before, kMessageChars);
    MessageText(kMsgPrerequisitesAfter, after, kMessageChars);
    int n = _snwprintf(text, kTextChars, L"%s\r\n  [%s%s%s ]\r\n%s", before, dotNet ? L" .NET Framework" : L"",
                       dotNet && sqlServer ? L", " : (dotNet ? L" " : L""),
                       sqlServer ? L" Microsoft SQL Server" : L"", after);
    if (n < 0 || n >= kTextChars) text[kTextChars - 1] = L'\0';
    MessageBoxW(frame, text, kWarningCaption, MB_OK | MB_ICONQUESTION);
}

// The finish page's texts after a failed install.
void ShowFailureTexts(InstallerState* state) {
    wchar_t text[kMessagePageChars];
    HWND finish = state->WizardPages[kPageFinish];
    if (finish == nullptr) return;
    EnableWindow(GetDlgItem(finish, kIdReadMeBox), FALSE);
    EnableWindow(GetDlgItem(finish, kIdReadMeLabel), FALSE);
    CheckDlgButton(finish, kIdReadMeBox, BST_UNCHECKED);
    // Nothing was installed that could be run.
    CheckDlgButton(finish, kIdRunProgramBox, BST_UNCHECKED);
    ShowControl(finish, kIdRunProgramBox, false);
    SetDlgItemTextW(finish, kIdHeading, MessageText(kMsgInstallFailedHeading, text, kMessagePageChars));
    MessageTextWithValue(kMsgInstallFailedText, state->ProductName, text, kMessagePageChars);
    SetDlgItemTextW(finish, kIdSubheading, text);
    // The line that tells of an installed product must not stay.
    SetDlgItemTextW(finish, kIdText1, L"");
}

// The finish page's success texts, for an install that succeeds after the
// user went back from a failed one.
void ShowSuccessTexts(InstallerState* state) {
    wchar_t text[kMessagePageChars];
    HWND finish = state->WizardPages[kPageFinish];
    if (finish == nullptr) return;
    SetDlgItemTextW(finish, kIdHeading, MessageText(kMsgFinishHeading, text, kMessagePageChars));
    SetDlgItemTextW(finish, kIdSubheading, MessageText(kMsgFinishSubheading, text, kMessagePageChars));
    MessageTextWithValue(kMsgInstallDoneText, state->ProductName, text, kMessagePageChars);
    SetDlgItemTextW(finish, kIdText1, text);
    ShowControl(finish, kIdRunProgramBox, true);
}

// The state of the finish page once it is reached outside a layout mode.
void FinishPageState(InstallerState* state, HWND frame) {
    wchar_t text[kMessagePageChars];
    wchar_t status[64];
    HWND finish = state->WizardPages[kPageFinish];
    const bool failed = state->WizardInstallFailed;
    if (state->WizardFolderFailed || state->WizardCancelled) {
        MessageTextWithValue(state->WizardFolderFailed ? kMsgFolderFailedText : kMsgCancelledText, state->ProductName,
                             text, kMessagePageChars);
        if (finish != nullptr) SetDlgItemTextW(finish, kIdText1, text);
        _snwprintf(status, 64, kCancelStatusFormat, state->WizardFolderFailed ? 1 : 0, 0,
                   state->WizardCancelled ? 1 : 0);
        status[63] = L'\0';
        LogWriteLine(kLogInfo, kLogPhaseWizard, kLogStepCancel, kCancelLogFormat, status);
    }
    if (failed) RemoveCreatedFolder(state);
    // After success or a cancel the page only closes: Back and Install go
    // away. After a failure both stay, to try again or choose another folder.
    const bool onlyClosing = !failed || state->WizardCancelled;
    ShowControl(frame, kIdBack, !onlyClosing);
    ShowControl(frame, kIdNext, !onlyClosing);
    SetButtonMessage(frame, kIdNext, kMsgButtonInstall);
    SetButtonMessage(frame, kIdCancel, failed ? kMsgButtonCloseFailed : kMsgButtonFinish);
    WizardFocusButton(frame, kIdCancel);
    if (!failed) ShowMissingPrerequisites(state, frame);
}

// Next on the summary page: the install folder, the transaction behind the
// progress dialog, then the finish page. Returns false when the wizard is
// closing for a restart.
bool StartInstall(InstallerState* state, HWND frame) {
    wchar_t text[kMessageChars];
    state->WizardInstallFailed = false;
    state->WizardFolderFailed = false;
    state->WizardCancelled = false;
    state->CancelRequested = false;
    state->WizardCreatedFolder[0] = L'\0';

    if (!MakeInstallFolder(state, frame)) {
        state->WizardInstallFailed = true;
    } else {
        EnableButton(frame, kIdBack, false);
        EnableButton(frame, kIdNext, false);
        const INT_PTR result = ProgressDialogRun(frame, InstallWorker, state);
        if (result == 0) {
            MessageTextWithNumber(kMsgInstallThreadFailed, static_cast<int32_t>(GetLastError()), text,
                              kMessageChars);
            MessageBoxW(frame, text, kErrorCaption, MB_OK | MB_ICONEXCLAMATION);
            state->WizardInstallFailed = true;
        } else if (result == 1) {
            state->InstallSucceeded = true;
            if (state->RestartPending && !state->RestartSuppressed) {
                MessageText(kMsgRestartQuestion, text, kMessageChars);
                if (MessageBoxW(frame, text, kConfirmCaption, MB_YESNO | MB_ICONQUESTION) == IDYES) {
                    RestartSystem(kRestartReboot, true);  // the system decides; the wizard closes either way
                    EnableButton(frame, kIdCancel, false);
                    PostMessageW(frame, kFrameCloseForRestart, 0, 0);
                    return false;
                }
            }
        } else {
            if (result == 2) {
                state->WizardCancelled = true;
            } else {
                ShowTransactionFailure(state, frame, static_cast<int32_t>(result));
            }
            state->WizardInstallFailed = true;
        }
    }
    if (state->WizardInstallFailed) {
        // The user may go back and try another folder.
        EnableButton(frame, kIdBack, true);
        EnableButton(frame, kIdNext, true);
        ShowFailureTexts(state);
    } else {
        ShowSuccessTexts(state);
    }
    return true;
}

// --- the buttons ---------------------------------------------------------------------

int NextCreatedPage(const InstallerState* state, int index) {
    ++index;
    while (index < kPageFinish && state->WizardPages[index] == nullptr) ++index;
    return index;
}

bool StartMenuSkipped(const InstallerState* state) {
    return ConfigReadSwitch(state->ConfigPath, VANTOR_SECTION_START_MENU, "InstStartMenuSkip", kSwitchChars);
}

void FrameNext(InstallerState* state, HWND frame) {
    const int from = state->WizardPageIndex;
    // Enter reaches here through the default button even while it is greyed
    // (the licence not yet accepted): a greyed Next does nothing.
    if (!IsWindowEnabled(GetDlgItem(frame, kIdNext))) return;
    if (from >= kPageFinish) {
        // After a failure the finish page keeps its Install button: it tries
        // the install again with the same choices.
        if (from == kPageFinish && state->WizardInstallFailed && state->Layout == LayoutMode::None &&
            StartInstall(state, frame)) {
            FinishPageState(state, frame);
        }
        return;
    }
    int to = NextCreatedPage(state, from);
    // The steps of every part of the flow passed on the way, in order, so
    // that a page that does not exist still hands on its choice.
    for (int at = from + 1; at <= to; ++at) {
        if (at == kPageStartMenu) {
            LeaveAllUsersPage(state);
            if (to < kPageSummary && StartMenuSkipped(state)) to = kPageSummary;
        }
        if (at == kPageSummary) LeaveStartMenuPage(state);
        if (at == state->WizardValidationIndex && !CheckFolder(state, frame, from)) return;
        if (at == kPageSummary) ArriveAtSummary(state);
    }
    SetButtonMessage(frame, kIdNext, to >= kPageSummary ? kMsgButtonInstall : kMsgButtonNext);

    if (to == kPageFinish) {
        // The finish page is settled before it shows.
        if (state->Layout == LayoutMode::None) {
            if (!StartInstall(state, frame)) return;
            FinishPageState(state, frame);
        }
        FrameShowPage(state, from, to);
        return;
    }
    EnableButton(frame, kIdBack, true);
    FrameShowPage(state, from, to);
    HWND shown = PageWindow(state, to);
    if (to == kPageLicence && IsChecked(shown, kIdLicenceDecline)) {
        // Next stays the default button, greyed until the licence is
        // accepted, so that Enter never goes back; the focus rests on the
        // choice the user has to make.
        EnableButton(frame, kIdNext, false);
        SendMessageW(frame, DM_SETDEFID, kIdNext, 0);
        SendMessageW(frame, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(shown, kIdLicenceDecline)), TRUE);
    }
}

void FrameBack(InstallerState* state, HWND frame) {
    const int from = state->WizardPageIndex;
    if (from <= kPageWelcome) return;
    const bool skipMenu = StartMenuSkipped(state);
    int to = from - 1;
    while (to > kPageWelcome && (state->WizardPages[to] == nullptr || (skipMenu && to == kPageStartMenu))) --to;
    if (to != kPageLicence) EnableButton(frame, kIdNext, true);
    // Leaving the finish page after a failure: Cancel cancels again.
    if (from == kPageFinish) SetButtonMessage(frame, kIdCancel, kMsgButtonCancel);
    FrameShowPage(state, from, to);
    if (to == kPageWelcome) {
        EnableButton(frame, kIdNext, true);
        EnableButton(frame, kIdBack, false);
        WizardFocusButton(frame, kIdNext);
    }
    SetButtonMessage(frame, kIdNext, kMsgButtonNext);
}

// Opens the read-me text in the text viewer and waits until the viewer has
// it: the work file is deleted once the wizard has closed.
void OpenReadMe(const InstallerState* state) {
    wchar_t folder[kPathChars];
    wchar_t named[kPathChars];
    DWORD systemError = 0;
    // The viewer names its window after the file: a copy under the read-me's
    // own name, rather than the work file's temporary one. Without the copy
    // the work file itself is shown.
    const wchar_t* shown = state->WorkFiles[kWorkReadMe];
    bool copied = false;
    int n = _snwprintf(folder, kPathChars, kReadMeFolderFormat, state->WorkPrefix);
    if (n > 0 && n < kPathChars && PathJoin(named, kPathChars, folder, kReadMeName) &&
        (CreateDirectoryW(folder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)) {
        copied = CopyFileW(state->WorkFiles[kWorkReadMe], named, FALSE) != FALSE;
        if (copied) {
            shown = named;
        } else {
            RemoveDirectoryW(folder);  // best effort
        }
    }
    HANDLE process = nullptr;
    if (LaunchTextViewer(shown, &process, &systemError) == kLaunchStarted) {
        Sleep(kViewerSettleMs);
        ReleaseHandle(&process);
    }
    // The viewer has read the copy by now; like the work files, it goes.
    if (copied) {
        DeleteFileW(named);        // best effort
        RemoveDirectoryW(folder);  // best effort
    }
}

// Starts the package's main program from the install folder after a
// successful install, when the user left its box ticked. It runs on its own:
// the wizard does not wait for it.
void RunMainProgram(const InstallerState* state) {
    wchar_t relative[kPathChars];
    wchar_t program[kPathChars];
    DWORD systemError = 0;
    LaunchRequest request;
    if (!WizardMainProgram(state, relative, kPathChars) || !PathJoin(program, kPathChars, state->InstallFolder, relative))
        return;
    const DWORD attributes = GetFileAttributesW(program);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    std::memset(&request, 0, sizeof(request));
    request.ProgramPath = program;
    request.WindowMode = kWindowProgram;
    request.CommandForm = kCommandQuotedProgram;
    request.HandleDisposal = kDisposeCloseBoth;
    LaunchProgram(&request, &systemError);  // a program that cannot start leaves the install as it is
}

// Opens the package's web address after a successful install. Only web
// addresses are opened: the shell would run any program named here.
void OpenWebAddress(const InstallerState* state, HWND frame) {
    wchar_t address[kAddressChars];
    if (!ConfigReadSwitch(state->ConfigPath, VANTOR_SECTION_INIT, "InstExistHttpMode", kAddressChars)) return;
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstExistHttpAddr", address, kAddressChars);
    if (TextCompareFoldCase(address, L"http://", 7) != 0 && TextCompareFoldCase(address, L"https://", 8) != 0) return;
    ShellExecuteW(frame, L"open", address, nullptr, nullptr, SW_SHOWNORMAL);  // best effort
}

void FrameCancel(InstallerState* state, HWND frame) {
    wchar_t text[kMessageChars];
    const bool layout = state->Layout != LayoutMode::None;
    if (state->WizardPageIndex != kPageFinish) {
        if (layout) {
            EndDialog(frame, 1);
            return;
        }
        MessageText(kMsgCancelInstallQuestion, text, kMessageChars);
        if (MessageBoxW(frame, text, kCancelCaption, MB_YESNO | MB_ICONEXCLAMATION) != IDYES) return;
        LogWriteLine(kLogInfo, kLogPhaseWizard, kLogStepCancel, kCancelLogFormat, kCancelByButton);
        state->UserCancelled = true;
        EndDialog(frame, 1);
        return;
    }
    const bool failed = state->WizardInstallFailed;
    if (state->WizardCancelled) state->UserCancelled = true;
    HWND finish = state->WizardPages[kPageFinish];
    const DWORD readMe = state->WorkFiles[kWorkReadMe][0] != L'\0' ? GetFileAttributesW(state->WorkFiles[kWorkReadMe])
                                                                  : INVALID_FILE_ATTRIBUTES;
    if (IsChecked(finish, kIdReadMeBox) && !failed && readMe != INVALID_FILE_ATTRIBUTES && !layout) OpenReadMe(state);
    if (IsChecked(finish, kIdRunProgramBox) && !failed && !layout) RunMainProgram(state);
    if (!failed && !layout && !state->IsUninstallRun && state->PatchFlags == 0) OpenWebAddress(state, frame);
    EndDialog(frame, 1);
}

INT_PTR CALLBACK InstallWizardProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
    InstallerState* state = &g_Installer;
    (void)lParam;
    switch (message) {
        case WM_INITDIALOG:
            FrameOpen(state, frame);
            return FALSE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case kIdNext: FrameNext(state, frame); break;
                case kIdBack: FrameBack(state, frame); break;
                case kIdCancel: FrameCancel(state, frame); break;
                // Escape and the window's closing act as the Cancel button while it is usable.
                case IDCANCEL:
                    if (IsWindowEnabled(GetDlgItem(frame, kIdCancel))) FrameCancel(state, frame);
                    break;
                default: break;
            }
            return TRUE;
        case kFrameCloseForRestart:
            EndDialog(frame, 1);
            return TRUE;
        case WM_DESTROY:
            WizardFrameClose(state);
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

INT_PTR InstallWizardRun(InstallerState* state) {
    WindowControlsPrepare();
    return DialogBoxParamW(state->Instance, MAKEINTRESOURCEW(kTemplateWizardFrame), nullptr, InstallWizardProc, 0);
}

int32_t WizardCheckFolderText(wchar_t* text, const wchar_t* driveStrings) {
    const size_t length = std::wcslen(text);
    if (length < 2 || text[1] != L':' || (length >= 3 && text[2] != L'\\')) return kMsgFolderDriveBad;
    if (text[0] >= L'a' && text[0] <= L'z') text[0] = static_cast<wchar_t>(text[0] - L'a' + L'A');
    bool known = false;
    for (const wchar_t* entry = driveStrings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        wchar_t letter = entry[0];
        if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
        if (letter == text[0]) known = true;
    }
    if (!known) return kMsgFolderDriveBad;
    if (IsValidFolderPath(text) != kFolderPathValid) return kMsgFolderCharacterBad;
    return kFolderTextFine;
}

void WizardSplitFolder(const wchar_t* folder, wchar_t* base, wchar_t* next, int chars) {
    if (chars < 1) return;
    const wchar_t* last = std::wcsrchr(folder, L'\\');
    // "X:" and "X:\" are the drive's root: the base alone, no next part.
    if (last == nullptr || last[1] == L'\0') {
        lstrcpynW(base, folder, chars);
        const size_t length = std::wcslen(base);
        if (length >= 3 && base[length - 1] == L'\\') base[length - 1] = L'\0';
        next[0] = L'\0';
        return;
    }
    const size_t baseChars = static_cast<size_t>(last - folder);
    if (baseChars >= static_cast<size_t>(chars)) {
        lstrcpynW(base, folder, chars);
        next[0] = L'\0';
        return;
    }
    std::wmemcpy(base, folder, baseChars);
    base[baseChars] = L'\0';
    lstrcpynW(next, last + 1, chars);
}

void WizardJoinFolder(const wchar_t* base, const wchar_t* next, wchar_t* folder, int chars) {
    if (chars < 1) return;
    const size_t baseLength = std::wcslen(base);
    const bool endsInBackslash = baseLength > 0 && base[baseLength - 1] == L'\\';
    int n = 0;
    if (next[0] != L'\0') {
        n = _snwprintf(folder, chars, L"%s\\%s", base, next);
    } else {
        n = endsInBackslash ? _snwprintf(folder, chars, L"%s", base) : _snwprintf(folder, chars, L"%s\\", base);
    }
    if (n < 0 || n >= chars) folder[chars - 1] = L'\0';
}
