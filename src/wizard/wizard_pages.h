// The pages of the wizards: modeless child dialogs (templates 173-181) that
// the frame creates once, shows one at a time and reads when the user moves
// on. Each page sets its texts from the catalogue when it is made, draws the
// side picture and the banner on every repaint, keeps its headings
// transparent over the banner and answers its own controls; the frame
// decides which pages exist and when they are left.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"

// Pages by their index in the install wizard's flow.
enum WizardPage : int {
    kPageWelcome = 0,
    kPageLicence = 1,
    kPageFolder = 2,
    kPageAllUsers = 3,
    kPageStartMenu = 4,
    kPageSummary = 5,
    kPageFinish = 6,
};
static_assert(kPageFinish + 1 == kWizardPageCount, "one window slot per page");

// Dialog templates.
constexpr int kTemplateWizardFrame = 171;
constexpr int kTemplateWelcome = 173;
constexpr int kTemplateLicence = 175;
constexpr int kTemplateFolder = 176;
constexpr int kTemplateAllUsers = 178;
constexpr int kTemplateStartMenu = 179;
constexpr int kTemplateSummary = 180;
constexpr int kTemplateFinish = 181;

// Controls of the frame.
constexpr int kIdPageArea = 1021;
constexpr int kIdCompanyText = 1022;
constexpr int kIdNext = 1031;
constexpr int kIdBack = 1032;
constexpr int kIdCancel = 1033;

// Controls every page has.
constexpr int kIdSideArea = 121;
constexpr int kIdBannerArea = 122;
constexpr int kIdHeading = 1051;
constexpr int kIdSubheading = 1052;
constexpr int kIdText1 = 1053;   // text lines 1053 onwards
constexpr int kIdText2 = 1054;
constexpr int kIdText3 = 1055;
constexpr int kIdText4 = 1056;
constexpr int kIdText5 = 1057;
constexpr int kIdText6 = 1058;

// Page controls.
constexpr int kIdLicenceText = 1101;
constexpr int kIdLicenceAccept = 1102;
constexpr int kIdLicenceDecline = 1103;
constexpr int kIdFolderEdit = 1111;
constexpr int kIdFolderBrowse = 1112;
constexpr int kIdDriveList = 1113;
constexpr int kIdFolderSpaceRequired = kIdText5;
constexpr int kIdFolderSpaceAvailable = kIdText6;
constexpr int kIdAllUsersBox = 1121;
constexpr int kIdGroupEdit = 1131;
constexpr int kIdGroupFolder = 1132;
constexpr int kIdGroupBrowse = 1133;
constexpr int kIdStartMenuBox = 1134;
constexpr int kIdDesktopBox = 1135;
constexpr int kIdStartUpBox = 1136;
constexpr int kIdSummaryProduct = 1061;
constexpr int kIdSummaryVersion = 1062;
constexpr int kIdSummaryFolder = 1063;
constexpr int kIdSummaryUser = 1064;
constexpr int kIdReadMeBox = 1151;
constexpr int kIdReadMeLabel = kIdText2;
constexpr int kIdRunProgramBox = 1152;

// The package's main program (InstMainProgram of ConfigPath) below the
// install folder, into `relative` (`chars` characters). False when the key
// is empty or is no plain relative path below the folder: no drive, no
// leading backslash, no ".." part, no character a path may not hold.
bool WizardMainProgram(const InstallerState* state, wchar_t* relative, int chars);

// The frame's command that makes the summary and finish pages set their
// texts anew.
constexpr int kPageRefreshCommand = 9001;

// The run a page belongs to; the welcome and finish pages word themselves
// after it.
enum class WizardRun : int { Install = 0, Uninstall = 1, Update = 2 };

// Creates page `page` of the install wizard (or the welcome and finish pages
// of the update and uninstall wizards) as a hidden child of `frame`, sized
// to the frame's page area. The welcome page shows itself at once. Returns
// the page, or null when the system refused it.
HWND WizardPageCreate(InstallerState* state, HWND frame, WizardPage page, WizardRun run);

// Makes button `id` of `frame` the default button and gives it the focus.
void WizardFocusButton(HWND frame, int id);

// Shows StartGroupName and StartGroupFolder in the start-menu page's two
// group fields.
void WizardStartMenuShowGroup(InstallerState* state, HWND page);

// The summary page's texts: product, version, install folder, user.
void WizardSummaryRefresh(InstallerState* state, HWND page);

// The version as the summary shows it: "##.##.##" without a major number;
// else the major number and "."; then, with a minor number, the minor
// number, "." and the build number (when there is one). `text` holds
// `chars` characters.
void WizardVersionText(const wchar_t* major, const wchar_t* minor, const wchar_t* build, wchar_t* text, int chars);

// Cleans a folder or group text taken from a field: drops leading and
// trailing characters up to the blank, turns every run of backslashes into
// one, and drops all backslashes at the start and one at the end. `raw` and
// `clean` may not overlap; `clean` holds `chars` characters.
void WizardCleanFolderText(const wchar_t* raw, wchar_t* clean, int chars);

// The uninstall finish page `page` after a run that could not remove every
// installed file at once: files left to the next system start, or files left
// for good (then the page tells of a removal that is not complete).
// Nothing changes when every file went.
void WizardFinishShowUninstallOutcome(InstallerState* state, HWND page);
