/*
 * Runs the shell's folder browser for a caller's buffer, raises windows to the foreground, shows a
 * message box subject to the installer state, and lowers ASCII letters in place. The browser call
 * gathers owner, start folder, title and offsets in a stack record and hands its address to the
 * shell, whose opening callback reads it to select, title and centre the window. The other
 * routines stand alone and keep no state between calls.
 */
#include "wizard/small_windows.h"

#include "base/installer_state.h"
#include "base/message_box.h"

#include <shlobj.h>

namespace {

constexpr wchar_t kPromptJapanese[] = L"\u30D5\u30A9\u30EB\u30C0\u3092\u9078\u629E\u3057\u3066\u4E0B\u3055\u3044\u3002";
constexpr wchar_t kPromptEnglish[] = L"Please select a folder";

// What the browser's opening callback needs.
struct BrowsePlacement {
    HWND Owner;
    const wchar_t* StartFolder;  // null: none
    const wchar_t* Title;        // null: none
    int OffsetX;
    int OffsetY;
};

// Only the browser's initialized message is acted on. The data is a pointer to the caller's stack
// record, which stays valid because the shell call does not return until the browser closes.
int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM, LPARAM data) {
    if (message != BFFM_INITIALIZED) return 0;
    const BrowsePlacement* placement = reinterpret_cast<const BrowsePlacement*>(data);
    if (placement->StartFolder != nullptr) {
        // TRUE says that the last argument is a path string; FALSE would make the shell read it as
        // an item list.
        SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(placement->StartFolder));
    }
    if (placement->Title != nullptr) SetWindowTextW(browser, placement->Title);
    RECT own;
    RECT owner;
    if (placement->Owner != nullptr && GetWindowRect(browser, &own) && GetWindowRect(placement->Owner, &owner)) {
        POINT origin = {0, 0};
        ClientToScreen(placement->Owner, &origin);
        // Half the difference in window widths is added to the owner's client origin, in screen
        // coordinates. With origin 108, offset 10, owner 800 wide and browser 300 wide, x is 108 +
        // 10 + 250 = 368.
        const int x = origin.x + placement->OffsetX + ((owner.right - owner.left) - (own.right - own.left)) / 2;
        const int y = origin.y + placement->OffsetY + ((owner.bottom - owner.top) - (own.bottom - own.top)) / 2;
        SetWindowPos(browser, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    return 0;
}

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool IsTrailByte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

}  // namespace

const wchar_t* FolderBrowsePrompt(int languageFlag, LCID userLocale) {
    return languageFlag == 0 && userLocale == kLocaleJapanese ? kPromptJapanese : kPromptEnglish;
}

int32_t BrowseForFolder(HWND owner, int rootKind, wchar_t* result, int resultChars, const wchar_t* startFolder,
                        int offsetX, int offsetY, bool useTitle, bool newStyle, int languageFlag) {
    int32_t picked = 0;
    IMalloc* allocator = nullptr;
    LPITEMIDLIST root = nullptr;
    LPITEMIDLIST chosen = nullptr;
    wchar_t savedFolder[MAX_PATH];
    wchar_t title[MAX_PATH];
    wchar_t path[MAX_PATH];
    BROWSEINFOW browse;
    BrowsePlacement placement = {owner, startFolder, nullptr, offsetX, offsetY};
    const DWORD savedChars = GetCurrentDirectoryW(MAX_PATH, savedFolder);
    if (result == nullptr || resultChars < 1) return 0;

    title[0] = L'\0';
    if (useTitle) {
        // The title must be copied before the result is cleared, as both use the same buffer. The
        // start folder is kept as a pointer only, so it must not lie in that buffer.
        lstrcpynW(title, result, MAX_PATH);
        placement.Title = title;
    }
    result[0] = L'\0';
    if (FAILED(SHGetMalloc(&allocator))) goto done;
    if (rootKind == kBrowseRootComputer && FAILED(SHGetSpecialFolderLocation(owner, CSIDL_DRIVES, &root))) {
        root = nullptr;
        goto done;
    }
    ZeroMemory(&browse, sizeof(browse));
    browse.hwndOwner = owner;
    browse.pidlRoot = root;
    browse.pszDisplayName = path;
    browse.lpszTitle = FolderBrowsePrompt(languageFlag, GetUserDefaultLCID());
    browse.ulFlags = BIF_RETURNONLYFSDIRS | (newStyle ? (BIF_EDITBOX | BIF_NEWDIALOGSTYLE) : 0);
    // Without the callback the offsets have no effect and the shell places the window itself.
    if (startFolder != nullptr || useTitle) {
        browse.lpfn = BrowseCallback;
        browse.lParam = reinterpret_cast<LPARAM>(&placement);
    }
    chosen = SHBrowseForFolderW(&browse);
    if (chosen != nullptr && SHGetPathFromIDListW(chosen, path)) {
        lstrcpynW(result, path, resultChars);
        picked = 1;
    }

done:
    // Every failure path lands here, so the pointers start as null and only what was obtained is
    // released.
    if (allocator != nullptr) {
        if (chosen != nullptr) allocator->Free(chosen);
        if (root != nullptr) allocator->Free(root);
        allocator->Release();
    }
    // A count of 0 means the call failed, and MAX_PATH or more means the buffer was too small;
    // neither left a folder to restore.
    if (savedChars > 0 && savedChars < MAX_PATH) SetCurrentDirectoryW(savedFolder);  // best effort
    return picked;
}

void BringToForeground(HWND window) {
    HWND foreground = GetForegroundWindow();
    const DWORD foregroundThread = GetWindowThreadProcessId(foreground, nullptr);
    const DWORD thisThread = GetCurrentThreadId();
    if (foreground == nullptr || foregroundThread == thisThread) {
        BringWindowToTop(window);
        SetForegroundWindow(window);
        return;
    }
    const BOOL attached = AttachThreadInput(thisThread, foregroundThread, TRUE);
    BringWindowToTop(window);
    if (attached) AttachThreadInput(thisThread, foregroundThread, FALSE);
    SetForegroundWindow(window);
}

int ConditionalMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) {
    return MessageBoxError(&g_Installer, owner, text, caption, style);
}

void TextLowerCase(wchar_t* text) {
    for (; *text != L'\0'; ++text) {
        if (*text >= L'A' && *text <= L'Z') *text = static_cast<wchar_t>(*text + (L'a' - L'A'));
    }
}

void TextLowerCaseA(char* text) {
    unsigned char* p = reinterpret_cast<unsigned char*>(text);
    while (*p != 0) {
        // A trail byte can equal a capital letter: in 0x83 0x41 the second byte is "A" and would
        // become 0x61. The terminator is no trail byte, so a lone lead byte at the end cannot
        // carry the loop past it.
        if (IsLeadByte(*p) && IsTrailByte(p[1])) {
            p += 2;
            continue;
        }
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<unsigned char>(*p + ('a' - 'A'));
        ++p;
    }
}
