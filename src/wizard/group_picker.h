// The start-menu group picker: a modal dialog that shows the folders of the
// programs menu (the user's or all users') as a tree; choosing a folder puts
// the product's own group folder, the last part of the current group, inside
// it. The result comes in two forms: the names the shell shows for the
// folders (the display form) and their names in the file system (the folder
// form, which the shortcuts are made in). The user cannot type in it.
#pragma once

#include <windows.h>

#include <cstdint>

// The dialog template and its controls.
constexpr int kTemplateGroupPicker = 20001;
constexpr int kIdPickerLabel = 1051;
constexpr int kIdPickerDisplay = 21001;   // the display form, read-only
constexpr int kIdPickerTree = 21002;
constexpr int kIdPickerFolder = 21006;    // the folder form, hidden
constexpr int kIconPickerFolder = 22001;
constexpr int kIconPickerFolderOpen = 22002;

// The results hold at most this many characters.
constexpr int kPickerResultChars = 271;

// The title format's one "%s" is filled with this when all users are meant,
// else with the logged-on user's name.
constexpr wchar_t kPickerAllUsersName[] = L"ALL User";

struct GroupPickerTexts {
    const wchar_t* TitleFormat;   // one "%s"
    const wchar_t* Label;
    const wchar_t* Ok;
    const wchar_t* Cancel;
};

struct GroupPickerInput {
    HINSTANCE Instance;           // holds the template and the icons
    HWND Owner;                   // the start-menu page
    HWND Frame;                   // the wizard frame: the dialog is placed over it
    int TemplateId;
    bool AllUsers;                // the all-users programs menu, else the user's
    const wchar_t* CurrentGroup;
    int VerticalOffset;           // added to the top of the frame's client area
    int32_t OsCode;               // 106 and later: the shell's names are shown
    GroupPickerTexts Texts;
};

// Runs the picker modally on the calling thread. OK writes the display form
// into `displayGroup` and the folder form into `folderGroup` (each of at
// least kPickerResultChars + 1 characters); Cancel or any other close writes
// the current group, unchanged, into both. Returns 1.
int32_t PickStartMenuGroup(const GroupPickerInput* input, wchar_t* displayGroup, wchar_t* folderGroup);
