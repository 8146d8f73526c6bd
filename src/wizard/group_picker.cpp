#include "wizard/group_picker.h"

#include <commctrl.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "base/text_utils.h"
#include "checks/special_folders.h"

namespace {

constexpr int kNameChars = 264;
constexpr int kPathBufferChars = 272;
constexpr int kGroupChars = 256;
constexpr int kUserNameChars = 257;
constexpr int kTitleChars = 512;
// A deeper or larger programs menu is cut here: the tree stays usable and
// the walk always ends.
constexpr size_t kMaxFolders = 1024;
constexpr size_t kMaxComponents = 64;
constexpr int kMaxDepth = 32;
constexpr int32_t kOsCodeVista = 106;

const wchar_t kRootText[] = L"Program";
// Folders that are never offered, nor anything below them.
const wchar_t kStartUpName[] = L"StartUp\\";
const wchar_t kStartUpNameJapanese[] = L"\u30B9\u30BF\u30FC\u30C8\u30A2\u30C3\u30D7\\";

// One folder of the programs menu. Record 0 is the programs menu itself.
struct PickerFolder {
    wchar_t Relative[kPathBufferChars];   // below the programs menu, with a trailing backslash
    wchar_t Display[kNameChars];          // empty: not shown
    wchar_t Name[kNameChars];             // the last component of Relative
    int Depth;                            // backslashes in Relative
    size_t Parent;                        // record number of the parent (0: the root)
    HTREEITEM Item;
    bool Placed;
};

struct Picker {
    const GroupPickerInput* Input;
    PickerFolder* Folders;                  // kMaxFolders records on the process heap; null when none
    size_t FolderCount;
    wchar_t Group[kGroupChars];             // the current group, cut to its buffer
    const wchar_t* Components[kMaxComponents];   // the parts before the leaf, in ComponentText
    size_t ComponentCount;
    wchar_t ComponentText[kGroupChars];
    const wchar_t* Leaf;
    HIMAGELIST Images;
    WNDPROC FieldProcedure;                  // the visible field's own procedure while replaced
    wchar_t Display[kPickerResultChars + 1];
    wchar_t Folder[kPickerResultChars + 1];
};

// Copies `text` into `out` of `chars` characters; false when it does not fit.
bool CopyFits(wchar_t* out, size_t chars, const wchar_t* text) {
    const size_t length = std::wcslen(text);
    if (length + 1 > chars) return false;
    std::wmemcpy(out, text, length + 1);
    return true;
}

bool AppendFits(wchar_t* out, size_t chars, const wchar_t* text) {
    const size_t used = std::wcslen(out);
    const size_t length = std::wcslen(text);
    if (used + length + 1 > chars) return false;
    std::wmemcpy(out + used, text, length + 1);
    return true;
}

// The name the shell shows for `path` into `name`, or empty when any shell
// step fails.
void ShellDisplayName(wchar_t* path, wchar_t* name) {
    IShellFolder* desktop = nullptr;
    LPITEMIDLIST item = nullptr;
    STRRET answer;
    name[0] = L'\0';
    if (FAILED(SHGetDesktopFolder(&desktop)) || desktop == nullptr) return;
    if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, path, nullptr, &item, nullptr)) || item == nullptr ||
        FAILED(desktop->GetDisplayNameOf(item, SHGDN_NORMAL, &answer))) {
        name[0] = L'\0';
    } else if (answer.uType == STRRET_WSTR) {
        if (answer.pOleStr != nullptr) lstrcpynW(name, answer.pOleStr, kNameChars);
        CoTaskMemFree(answer.pOleStr);
    } else {
        const char* text = answer.uType == STRRET_CSTR ? answer.cStr
                                                         : reinterpret_cast<const char*>(item) + answer.uOffset;
        if (MultiByteToWideChar(CP_ACP, 0, text, -1, name, kNameChars) == 0) name[0] = L'\0';
    }
    if (item != nullptr) CoTaskMemFree(item);
    desktop->Release();
}

// Walks the folder `relative` (empty, or ending with a backslash) below
// `root` depth first into the table: each subfolder's record, then what lies
// below it, in the order the system lists them.
void WalkFolders(Picker* picker, const wchar_t* root, const wchar_t* relative, int depth) {
    WIN32_FIND_DATAW entry;
    wchar_t pattern[kPathChars * 2];
    if (depth > kMaxDepth) return;
    if (!CopyFits(pattern, kPathChars * 2, root) || !AppendFits(pattern, kPathChars * 2, relative) ||
        !AppendFits(pattern, kPathChars * 2, L"*")) {
        return;
    }
    HANDLE search = FindFirstFileW(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
        if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) continue;
        if (picker->FolderCount >= kMaxFolders) break;
        PickerFolder* folder = &picker->Folders[picker->FolderCount];
        std::memset(folder, 0, sizeof(*folder));
        if (!CopyFits(folder->Relative, kPathBufferChars, relative) ||
            !AppendFits(folder->Relative, kPathBufferChars, entry.cFileName) ||
            !AppendFits(folder->Relative, kPathBufferChars, L"\\") ||
            !CopyFits(folder->Name, kNameChars, entry.cFileName)) {
            continue;   // a path too long for the table is not offered
        }
        folder->Depth = depth;
        ++picker->FolderCount;
        WalkFolders(picker, root, folder->Relative, depth + 1);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

bool StartsWithFolded(const wchar_t* text, const wchar_t* prefix) {
    const size_t length = std::wcslen(prefix);
    return std::wcslen(text) >= length && TextCompareFoldCase(text, prefix, static_cast<int>(length)) == 0;
}

// Lists the programs menu and links each folder to its parent. Returns
// whether the menu could be listed at all.
bool BuildTable(Picker* picker) {
    wchar_t root[kPathChars];
    wchar_t path[kPathChars * 2];
    if (SpecialFolderByCode(picker->Input->AllUsers ? kFolderCodeCommonPrograms : kFolderCodePrograms, root,
                            kPathChars - 1) <= 0) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(root);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    if (root[std::wcslen(root) - 1] != L'\\') std::wcscat(root, L"\\");
    picker->Folders = static_cast<PickerFolder*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY,
                                                           kMaxFolders * sizeof(PickerFolder)));
    if (picker->Folders == nullptr) return false;
    picker->FolderCount = 1;
    WalkFolders(picker, root, L"", 1);

    // By depth with an exchange sort, as the tree's sibling order follows
    // from it.
    PickerFolder* folders = picker->Folders;
    const size_t count = picker->FolderCount;
    for (size_t i = 1; i < count; ++i) {
        for (size_t j = i + 1; j < count; ++j) {
            if (folders[i].Depth > folders[j].Depth) {
                PickerFolder swap = folders[i];
                folders[i] = folders[j];
                folders[j] = swap;
            }
        }
    }
    const bool shellNames = picker->Input->OsCode >= kOsCodeVista;
    for (size_t i = 1; i < count; ++i) {
        PickerFolder* folder = &folders[i];
        folder->Parent = 0;
        folder->Display[0] = L'\0';
        if (StartsWithFolded(folder->Relative, kStartUpName) ||
            std::wcsncmp(folder->Relative, kStartUpNameJapanese, std::wcslen(kStartUpNameJapanese)) == 0) {
            continue;
        }
        if (!shellNames) {
            CopyFits(folder->Display, kNameChars, folder->Name);
        } else if (CopyFits(path, kPathChars * 2, root) && AppendFits(path, kPathChars * 2, folder->Relative)) {
            path[std::wcslen(path) - 1] = L'\0';   // without the trailing backslash
            ShellDisplayName(path, folder->Display);
        }
    }
    // The deepest folder whose path begins the record's is its parent; after
    // the sort it is the last one found.
    for (size_t i = 1; i + 1 < count; ++i) {
        const size_t length = std::wcslen(folders[i].Relative);
        for (size_t j = i + 1; j < count; ++j) {
            if (folders[i].Depth < folders[j].Depth && std::wcsncmp(folders[j].Relative, folders[i].Relative, length) == 0) {
                folders[j].Parent = i;
            }
        }
    }
    return true;
}

// Splits the current group at its backslashes: the parts before the last
// one, and the leaf after it.
void SplitGroup(Picker* picker) {
    std::wcscpy(picker->ComponentText, picker->Group);
    wchar_t* start = picker->ComponentText;
    picker->ComponentCount = 0;
    for (wchar_t* at = std::wcschr(start, L'\\'); at != nullptr; at = std::wcschr(start, L'\\')) {
        *at = L'\0';
        if (picker->ComponentCount < kMaxComponents) picker->Components[picker->ComponentCount++] = start;
        start = at + 1;
    }
    picker->Leaf = start;
}

void SetFields(HWND dialog, const wchar_t* display, const wchar_t* folder) {
    SetDlgItemTextW(dialog, kIdPickerDisplay, display);
    SetDlgItemTextW(dialog, kIdPickerFolder, folder);
}

// Both forms of the path of record `r` with the leaf inside it.
void ShowSelection(Picker* picker, HWND dialog, size_t r) {
    wchar_t display[kPathBufferChars] = L"";
    wchar_t folder[kPathBufferChars] = L"";
    size_t chain[kMaxDepth + 2];
    size_t links = 0;
    if (r == 0 || r >= picker->FolderCount) {
        SetFields(dialog, picker->Leaf, picker->Leaf);
        return;
    }
    for (size_t at = r; at != 0 && links < kMaxDepth + 2; at = picker->Folders[at].Parent) chain[links++] = at;
    // A path longer than its buffer keeps what fitted.
    while (links > 0) {
        const PickerFolder* f = &picker->Folders[chain[--links]];
        if (f->Display[0] == L'\0') continue;
        if (AppendFits(display, kPathBufferChars, f->Display)) AppendFits(display, kPathBufferChars, L"\\");
        if (AppendFits(folder, kPathBufferChars, f->Name)) AppendFits(folder, kPathBufferChars, L"\\");
    }
    AppendFits(display, kPathBufferChars, picker->Leaf);   // cut when full
    AppendFits(folder, kPathBufferChars, picker->Leaf);    // cut when full
    SetFields(dialog, display, folder);
}

HTREEITEM AddItem(HWND tree, HTREEITEM parent, const wchar_t* text, LPARAM value) {
    TVINSERTSTRUCTW insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    insert.item.pszText = const_cast<wchar_t*>(text);
    insert.item.iImage = 0;
    insert.item.iSelectedImage = 0;
    insert.item.lParam = value;
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}

void BuildTree(Picker* picker, HWND tree) {
    PickerFolder* folders = picker->Folders;
    TreeView_SetImageList(tree, picker->Images, TVSIL_NORMAL);
    HTREEITEM root = AddItem(tree, TVI_ROOT, kRootText, 0);
    if (folders == nullptr) return;
    folders[0].Item = root;
    folders[0].Placed = true;
    // Depth by depth: a parent is always placed before its children.
    for (int depth = 1; depth <= kMaxDepth + 1; ++depth) {
        bool waiting = false;
        for (size_t i = 1; i < picker->FolderCount; ++i) {
            PickerFolder* f = &folders[i];
            if (f->Placed) continue;
            if (f->Depth != depth) {
                waiting = true;
                continue;
            }
            f->Placed = true;
            const PickerFolder* parent = &folders[f->Parent];
            if (f->Display[0] == L'\0' || parent->Item == nullptr) continue;   // not shown, nor anything below
            f->Item = AddItem(tree, parent->Item, f->Display, static_cast<LPARAM>(i));
        }
        if (!waiting) break;
    }
    TreeView_Expand(tree, root, TVE_EXPAND);
}

// The parts of the current group that name folders of the tree, depth by
// depth, are opened and the last one selected.
void Preselect(Picker* picker, HWND dialog, HWND tree) {
    HTREEITEM last = nullptr;
    if (picker->ComponentCount == 0) return;   // both fields keep the whole group
    for (size_t k = 0; k < picker->ComponentCount; ++k) {
        for (size_t i = 1; i < picker->FolderCount; ++i) {
            const PickerFolder* f = &picker->Folders[i];
            if (f->Depth != static_cast<int>(k + 1) || f->Item == nullptr ||
                std::wcscmp(f->Display, picker->Components[k]) != 0) {
                continue;
            }
            TreeView_Expand(tree, f->Item, TVE_EXPAND);
            last = f->Item;
            break;
        }
    }
    if (last == nullptr) {
        SetDlgItemTextW(dialog, kIdPickerDisplay, picker->Leaf);
        return;
    }
    SetFocus(tree);
    TreeView_EnsureVisible(tree, last);
    TreeView_SelectItem(tree, last);
}

// The visible field shows text the user cannot change: no paste, no menu.
LRESULT CALLBACK FieldProcedure(HWND field, UINT message, WPARAM wParam, LPARAM lParam) {
    Picker* picker = reinterpret_cast<Picker*>(GetWindowLongPtrW(GetParent(field), DWLP_USER));
    if (message == WM_CONTEXTMENU || message == WM_PASTE) return 0;
    if (picker == nullptr || picker->FieldProcedure == nullptr) return DefWindowProcW(field, message, wParam, lParam);
    return CallWindowProcW(picker->FieldProcedure, field, message, wParam, lParam);
}

void RestoreField(Picker* picker, HWND dialog) {
    if (picker->FieldProcedure == nullptr) return;
    SetWindowLongPtrW(GetDlgItem(dialog, kIdPickerDisplay), GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(picker->FieldProcedure));
    picker->FieldProcedure = nullptr;
}

// The title format's "%s" filled with `name` into `title`; the format is
// never a printf format.
void FillTitle(const wchar_t* format, const wchar_t* name, wchar_t* title) {
    const wchar_t* mark = format != nullptr ? std::wcsstr(format, L"%s") : nullptr;
    title[0] = L'\0';
    if (format == nullptr) return;
    if (mark == nullptr) {
        lstrcpynW(title, format, kTitleChars);
        return;
    }
    const size_t before = static_cast<size_t>(mark - format);
    if (before + 1 > static_cast<size_t>(kTitleChars)) return;
    std::wmemcpy(title, format, before);
    title[before] = L'\0';
    AppendFits(title, kTitleChars, name);    // cut when full
    AppendFits(title, kTitleChars, mark + 2);
}

void Place(const Picker* picker, HWND dialog) {
    HWND frame = picker->Input->Frame;
    RECT frameRect;
    RECT dialogRect;
    POINT origin = {0, 0};
    if (frame == nullptr || !GetWindowRect(frame, &frameRect) || !GetWindowRect(dialog, &dialogRect) ||
        !ClientToScreen(frame, &origin)) {
        return;
    }
    const int x = origin.x + ((frameRect.right - frameRect.left) - (dialogRect.right - dialogRect.left)) / 2;
    const int y = origin.y + picker->Input->VerticalOffset;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Initialise(Picker* picker, HWND dialog) {
    const GroupPickerInput* input = picker->Input;
    wchar_t user[kUserNameChars] = L"";
    DWORD userChars = kUserNameChars;
    HWND field = GetDlgItem(dialog, kIdPickerDisplay);
    HWND tree = GetDlgItem(dialog, kIdPickerTree);
    SendMessageW(field, EM_SETREADONLY, TRUE, 0);
    picker->FieldProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FieldProcedure)));
    wchar_t title[kTitleChars];
    SetFields(dialog, picker->Group, picker->Group);
    SetDlgItemTextW(dialog, kIdPickerLabel, input->Texts.Label != nullptr ? input->Texts.Label : L"");
    SetDlgItemTextW(dialog, IDOK, input->Texts.Ok != nullptr ? input->Texts.Ok : L"");
    SetDlgItemTextW(dialog, IDCANCEL, input->Texts.Cancel != nullptr ? input->Texts.Cancel : L"");
    if (!input->AllUsers && !GetUserNameW(user, &userChars)) user[0] = L'\0';
    FillTitle(input->Texts.TitleFormat, input->AllUsers ? kPickerAllUsersName : user, title);
    SetWindowTextW(dialog, title);
    BuildTree(picker, tree);
    Preselect(picker, dialog, tree);
    Place(picker, dialog);
}

INT_PTR CALLBACK PickerProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    Picker* picker = reinterpret_cast<Picker*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            Initialise(reinterpret_cast<Picker*>(lParam), dialog);
            return FALSE;   // the focus was set by the preselection, or stays with the default
        case WM_CTLCOLORSTATIC:
            // The read-only field is drawn black on white like an editable one.
            if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, kIdPickerDisplay)) {
                HDC dc = reinterpret_cast<HDC>(wParam);
                SetTextColor(dc, RGB(0, 0, 0));
                SetBkMode(dc, TRANSPARENT);
                return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
            }
            return FALSE;
        case WM_NOTIFY: {
            const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
            if (picker != nullptr && header->idFrom == static_cast<UINT_PTR>(kIdPickerTree) &&
                (header->code == TVN_SELCHANGEDW || header->code == TVN_SELCHANGEDA)) {
                const NMTREEVIEWW* change = reinterpret_cast<const NMTREEVIEWW*>(lParam);
                ShowSelection(picker, dialog, static_cast<size_t>(change->itemNew.lParam));
            }
            return FALSE;
        }
        case WM_COMMAND:
            if (picker == nullptr) return FALSE;
            if (LOWORD(wParam) == IDOK) {
                GetDlgItemTextW(dialog, kIdPickerDisplay, picker->Display, kPickerResultChars + 1);
                GetDlgItemTextW(dialog, kIdPickerFolder, picker->Folder, kPickerResultChars + 1);
                RestoreField(picker, dialog);
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                RestoreField(picker, dialog);
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        case WM_DESTROY:
            if (picker != nullptr) RestoreField(picker, dialog);
            return FALSE;
        default:
            return FALSE;
    }
}

void CopyResult(wchar_t* out, const wchar_t* text) { lstrcpynW(out, text, kPickerResultChars + 1); }

}  // namespace

int32_t PickStartMenuGroup(const GroupPickerInput* input, wchar_t* displayGroup, wchar_t* folderGroup) {
    Picker picker;
    std::memset(&picker, 0, sizeof(picker));
    picker.Input = input;
    lstrcpynW(picker.Group, input->CurrentGroup != nullptr ? input->CurrentGroup : L"", kGroupChars);
    SplitGroup(&picker);

    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_TREEVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    const HRESULT com = CoInitialize(nullptr);   // the shell's names need the library on this thread
    picker.Images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 0);
    if (picker.Images != nullptr) {
        for (int id : {kIconPickerFolder, kIconPickerFolderOpen}) {
            HICON icon = static_cast<HICON>(LoadImageW(input->Instance, MAKEINTRESOURCEW(id), IMAGE_ICON, 16, 16, 0));
            if (icon != nullptr) {
                ImageList_AddIcon(picker.Images, icon);
                DestroyIcon(icon);
            }
        }
    }
    // A menu that cannot be listed shows the root alone; the group can still
    // be kept or reduced to its leaf.
    BuildTable(&picker);

    const INT_PTR answer = DialogBoxParamW(input->Instance, MAKEINTRESOURCEW(input->TemplateId), input->Owner,
                                           PickerProcedure, reinterpret_cast<LPARAM>(&picker));
    if (answer == IDOK) {
        CopyResult(displayGroup, picker.Display);
        CopyResult(folderGroup, picker.Folder);
    } else {
        CopyResult(displayGroup, picker.Group);
        CopyResult(folderGroup, picker.Group);
    }
    if (picker.Images != nullptr) ImageList_Destroy(picker.Images);
    if (picker.Folders != nullptr) HeapFree(GetProcessHeap(), 0, picker.Folders);
    if (SUCCEEDED(com)) CoUninitialize();
    return 1;
}
