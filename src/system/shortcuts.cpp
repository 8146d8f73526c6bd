/*
 * Creates the installer's shortcuts from numbered items in a config file, records what the
 * uninstall needs, and later deletes those shortcuts again. Items come in four families (start
 * menu group, programs folder, desktop, start-up), and a FamilyKeys table tells the shared code
 * which keys to read. On install, the group loop or MakeFamily picks a folder, MakeItem checks and
 * resolves one item, and CreateShortcut writes the link through the shell's COM objects.
 * RecordShortcutSettings then rewrites the counts and folder paths in the same config, so creation
 * belongs before it. RemoveInstalledShortcuts works from those recorded values and tests the paths
 * again before it deletes anything.
 */
#include "system/shortcuts.h"

#include <objbase.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "base/config_reader.h"
#include "base/folder_ops.h"
#include "base/install_log.h"
#include "base/package_values.h"

namespace {

// 256 characters and the terminator.
constexpr DWORD kItemTextChars = 257;   // the per-item text keys hold at most 256 characters
constexpr DWORD kNumberChars = 16;      // counts and icon numbers
constexpr int kNumberDigits = 10;
constexpr DWORD kRecordCountChars = 16;
constexpr DWORD kGroupCountChars = kPathChars;   // InstStartItemCount is read wider when written back
constexpr int kRecordCountDigits = 3;
// The installed copy's counts are read with the digits they were written
// with, so that every recorded item is found again.
constexpr DWORD kInstalledCountChars = 4;
// Three digits and the terminator fill the four characters above, which matches the upper limit of
// 999 items below.
constexpr int kInstalledCountDigits = kRecordCountDigits;
// No more items of a family are made than the record can name.
constexpr uint32_t kMaxItems = 999;
constexpr DWORD kInstalledFolderChars = 2048;

constexpr int kLogStepShortcut = 1;

// These characters are handed to the setup's FolderByCode callback. A Work value goes through the
// same callback, so a Work text of "8" names the folder that is used here for the user's programs.
constexpr wchar_t kCodeUserPrograms = L'8';
constexpr wchar_t kCodeCommonPrograms = L'D';
constexpr wchar_t kCodeUserDesktop = L'6';
constexpr wchar_t kCodeCommonDesktop = L'A';
constexpr wchar_t kCodeUserStartUp = L'9';
constexpr wchar_t kCodeCommonStartUp = L'E';

// The key names of one family of items.
// The item patterns are only read (ASCII, kept narrow); the count is also
// written back.
struct FamilyKeys {
    // Wide because it goes straight to the profile write call, while the patterns below are only
    // handed to ConfigReadIndexed.
    const wchar_t* Count;
    const char* AllUser;   // null: the family has no per-item all-users switch
    // Each pattern takes one item number, padded to two digits: item 7 of the desktop family is
    // "InstDeskTopItemName07", item 123 is "InstDeskTopItemName123".
    const char* Name;
    const char* Obj;
    const char* Cmd;
    const char* Work;
    const char* Msg;
    const char* Ico;
    // Read only when the item has an icon value.
    const char* INo;
};

// No all-users switch here: the group lies below one programs folder, chosen once for the whole
// install by AllUsers.
const FamilyKeys kGroupKeys = {L"InstStartItemCount",      nullptr,
                               "InstStartItem%02d_Name",  "InstStartItem%02d_Obj",
                               "InstStartItem%02d_Cmd",   "InstStartItem%02d_Work",
                               "InstStartItem%02d_Msg",   "InstStartItem%02d_Ico",
                               "InstStartItem%02d_INo"};
const FamilyKeys kProgramsKeys = {L"InstStartMenuItemCount", nullptr,
                                  "InstStartMenuItemName%02d", "InstStartMenuItemObj%02d",
                                  "InstStartMenuItemCmd%02d",  "InstStartMenuItemWork%02d",
                                  "InstStartMenuItemMsg%02d",  "InstStartMenuItemIco%02d",
                                  "InstStartMenuItemINo%02d"};
const FamilyKeys kDesktopKeys = {L"InstDeskTopItemCount",     "InstDeskTopItemAllUser%02d",
                                 "InstDeskTopItemName%02d",  "InstDeskTopItemObj%02d",
                                 "InstDeskTopItemCmd%02d",   "InstDeskTopItemWork%02d",
                                 "InstDeskTopItemMsg%02d",   "InstDeskTopItemIco%02d",
                                 "InstDeskTopItemINo%02d"};
const FamilyKeys kStartUpKeys = {L"InstStartUpItemCount",     "InstStartUpItemAllUser%02d",
                                 "InstStartUpItemName%02d",  "InstStartUpItemObj%02d",
                                 "InstStartUpItemCmd%02d",   "InstStartUpItemWork%02d",
                                 "InstStartUpItemMsg%02d",   "InstStartUpItemIco%02d",
                                 "InstStartUpItemINo%02d"};

// Kept outside FamilyKeys because only group items can lie in folders below their family's folder.
const char kGroupDestKey[] = "InstStartItem%02d_dest";
const char kGroupSubFolderKey[] = "InstStartItem%02d_SubFolder";

// Joins the parts with single backslashes into `out` (`chars` characters);
// empty parts are left out. False when the result does not fit: a cut path
// would name another file.
bool JoinParts(wchar_t* out, size_t chars, const wchar_t* first, const wchar_t* second,
               const wchar_t* third = L"", const wchar_t* fourth = L"") {
    // `out` must not be one of the parts, since it is emptied before they are read. An empty part
    // adds no separator either, so "C:\Menu", "", "Docs" gives "C:\Menu\Docs".
    const wchar_t* parts[] = {first, second, third, fourth};
    size_t used = 0;
    out[0] = L'\0';
    for (const wchar_t* part : parts) {
        const size_t length = std::wcslen(part);
        if (length == 0) continue;
        // Only a backslash already at the end of `out` is noticed, so "C:\" and "Tools" give
        // "C:\Tools". A later part that starts with a backslash would produce two in a row.
        const bool slash = used > 0 && out[used - 1] != L'\\';
        // Counts the separator, the part and the terminator before anything is written. With room
        // for 10 characters and "C:\" in place, a part of 6 fits exactly (3 + 0 + 6 + 1) and a
        // part of 7 is refused.
        if (used + (slash ? 1 : 0) + length + 1 > chars) {
            out[0] = L'\0';
            return false;
        }
        if (slash) out[used++] = L'\\';
        // The extra character is the terminator, so `out` is a complete text after each part.
        std::wmemcpy(out + used, part, length + 1);
        used += length;
    }
    return true;
}

// Adds no separator, which suits the ".lnk" ending. When the text does not fit, `out` keeps what
// it had, so callers must check the result or they would use a path without its ending.
bool AppendText(wchar_t* out, size_t chars, const wchar_t* text) {
    const size_t used = std::wcslen(out);
    const size_t length = std::wcslen(text);
    if (used + length + 1 > chars) return false;
    std::wmemcpy(out + used, text, length + 1);
    return true;
}

DWORD ReadItem(const wchar_t* config, const char* pattern, int index, wchar_t* buffer, DWORD chars) {
    return ConfigReadIndexed(config, VANTOR_SECTION_START_MENU, pattern, index, buffer, chars);
}

uint32_t ReadCount(const wchar_t* config, const wchar_t* key, DWORD chars, int digits) {
    wchar_t text[kPathChars];
    // The caller's limit is cut to the size of `text`, so a larger `chars` cannot run past the
    // buffer.
    ConfigReadText(config, VANTOR_SECTION_START_MENU, key, text, chars < kPathChars ? chars : kPathChars);
    return ParseLeadingNumber(text, digits, nullptr);
}

// Used while shortcuts are being made; the cap bounds the loops, so a count of 5000 is treated as
// 999. Recording and removal call ReadCount with their own digit limits instead.
uint32_t ReadItemCount(const wchar_t* config, const wchar_t* key) {
    const uint32_t count = ReadCount(config, key, kNumberChars, kNumberDigits);
    return count < kMaxItems ? count : kMaxItems;
}

// A drive path ("C:\...") or a share ("\\server\...").
bool IsAbsolutePath(const wchar_t* path) {
    // Two backslashes alone are not enough; a server name must at least begin. The tests run left
    // to right and stop at the first mismatch, so a short text is not read past its terminator.
    // "C:" and "C:file" are refused because the third character must be a backslash.
    if (path[0] == L'\\' && path[1] == L'\\') return path[2] != L'\0';
    return ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':' &&
           path[2] == L'\\';
}

// Lower-cases ASCII letters of one ANSI byte.
char FoldByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equality of two ANSI texts with ASCII letters made small; the trail byte
// of a double-byte character is compared unchanged.
bool AnsiEqualFolded(const char* first, const char* second) {
    // The lead byte test depends on the system's ANSI code page, the same one that the CP_ACP
    // conversions in ResolveInstalledPath use.
    const UINT codePage = GetACP();
    while (*first != '\0' && *second != '\0') {
        // In code pages such as 932 a trail byte can have the value of an ASCII letter. Folding it
        // would make two different characters equal, so both bytes are compared as they are. A
        // lead byte just before the terminator is handled as a single byte, which keeps the step
        // of two inside the text.
        if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(*first)) && first[1] != '\0') {
            // second[1] may be the terminator, but first[1] is not, so the texts then differ and
            // the loop does not step past the end of `second`.
            if (first[0] != second[0] || first[1] != second[1]) return false;
            first += 2;
            second += 2;
            continue;
        }
        if (FoldByte(*first) != FoldByte(*second)) return false;
        ++first;
        ++second;
    }
    // True only if both texts ended together; "tool" and "tools" differ here.
    return *first == *second;
}

// The last path component of a record field (ANSI).
const char* LastComponentA(const char* path) {
    const UINT codePage = GetACP();
    const char* last = path;
    for (const char* at = path; *at != '\0'; ++at) {
        // A trail byte can have the value of a backslash, so the pair is skipped whole; otherwise
        // a name could be cut in the middle of a character.
        if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(*at)) && at[1] != '\0') {
            ++at;
            continue;
        }
        // Without a backslash the whole text is the result; a path that ends in one gives an empty
        // name.
        if (*at == '\\') last = at + 1;
    }
    return last;
}

// A record's 264-byte field as a terminated text.
void RecordField(const char* field, char* out) {
    // The field need not carry a terminator, so the length comes from RecordPathLength and the
    // terminator is added here. `out` therefore needs one byte more than the field, as the
    // kRecordPathBytes + 1 buffers of the callers have.
    size_t length = RecordPathLength(field);
    std::memcpy(out, field, length);
    out[length] = '\0';
}

// The folder of `code`, or false when the system cannot name it.
bool FolderOf(const ShortcutSetup* setup, wchar_t code, wchar_t* path, DWORD chars) {
    // A missing callback, a zero return and an empty text all count as "no folder". Callers go by
    // the result, not by what is left in `path`.
    path[0] = L'\0';
    return setup->FolderByCode != nullptr && setup->FolderByCode(code, path, chars) > 0 && path[0] != L'\0';
}

// The working folder of a non-empty `work` value: one code character, a
// digit, a comma and a folder below that special folder, or a folder below
// the install folder.
int32_t WorkingFolder(const ShortcutSetup* setup, const wchar_t* work, wchar_t* out, size_t chars) {
    wchar_t base[kPathChars];
    out[0] = L'\0';
    // No value is not an error: `out` stays empty and CreateShortcut then sets no working folder.
    if (work[0] == L'\0') return kShortcutDone;
    // This test comes first, so any single character is a folder code and a one-letter folder
    // below the install folder cannot be named this way.
    if (work[1] == L'\0') {
        if (!FolderOf(setup, work[0], base, kPathChars)) return kShortcutNoFolder;
        // Joining with an empty part is a copy that checks the length.
        return JoinParts(out, chars, base, L"") ? kShortcutDone : kShortcutPathTooLong;
    }
    // "8,Tools" becomes the folder of code 8 plus "\Tools". Only digits work in this form:
    // "D,Tools" fails the test and is treated as a path below the install folder, as is "8," with
    // nothing after the comma.
    if (work[0] >= L'0' && work[0] <= L'9' && work[1] == L',' && work[2] > L' ') {
        if (!IsSafeBackslashPath(work + 2)) return kShortcutPathRefused;
        if (!FolderOf(setup, work[0], base, kPathChars)) return kShortcutNoFolder;
        return JoinParts(out, chars, base, work + 2) ? kShortcutDone : kShortcutPathTooLong;
    }
    if (!IsSafeBackslashPath(work)) return kShortcutPathRefused;
    return JoinParts(out, chars, setup->InstallFolder, work) ? kShortcutDone : kShortcutPathTooLong;
}

// A target or icon value: a path below the install folder, or the file name
// of a downloaded item followed by "/".
bool ItemPathIsSafe(const wchar_t* value) {
    const wchar_t* slash = std::wcschr(value, L'/');
    wchar_t name[kItemTextChars];
    const size_t length = static_cast<size_t>(slash != nullptr ? slash - value : 0);
    // Without a slash the value is a path, possibly with several components. With one, the part
    // before the slash must be a single name, and it is the same part that ResolveInstalledPath
    // looks up in the file list.
    if (slash == nullptr) return IsSafeBackslashPath(value);
    // Keeps one place for the terminator, so the longest name copied has 256 characters.
    if (length >= kItemTextChars) return false;
    std::wmemcpy(name, value, length);
    name[length] = L'\0';
    return IsSinglePathName(name);
}

void LogMade(const wchar_t* path) {
    LogWriteLine(kLogInfo, kLogPhaseInstall, kLogStepShortcut, "Install Transactions: Shortcut: %s", path);
}

void LogNotMade(int32_t result, DWORD systemError, int index, const wchar_t* name) {
    // `systemError` is printed as a signed number. CreateShortcut stores an HRESULT in it, so
    // access denied, 0x80070005, appears as -2147024891. It is 0 when the item was turned down
    // before any system call for the link.
    LogWriteLine(kLogWarning, kLogPhaseInstall, kLogStepShortcut,
                 "Install Transactions: Shortcut not made ( %d - %d ): %02d %s", static_cast<int>(result),
                 static_cast<int>(systemError), index, name);
}

// Makes item `index` of `keys` in `folder` (the group folder for group items).
int32_t MakeItem(const ShortcutSetup* setup, const FamilyKeys* keys, int index, const wchar_t* folder) {
    // Locals with an initializer stand before the first goto, because C++ does not allow a jump
    // past an initialization into its scope. Each check sets `result` and jumps to `done`, so an
    // item gets exactly one log line whichever way it ends.
    const wchar_t* config = setup->ConfigPath;
    wchar_t name[kItemTextChars];
    wchar_t obj[kItemTextChars];
    wchar_t cmd[kItemTextChars];
    wchar_t work[kItemTextChars];
    wchar_t msg[kItemTextChars];
    wchar_t ico[kItemTextChars];
    wchar_t number[kNumberChars];
    wchar_t shortcutPath[kPathChars];
    wchar_t target[kPathChars];
    wchar_t workingFolder[kPathChars];
    wchar_t iconPath[kPathChars];
    int iconIndex = 0;
    DWORD systemError = 0;
    int32_t result = kShortcutDone;

    ReadItem(config, keys->Name, index, name, kItemTextChars);
    ReadItem(config, keys->Obj, index, obj, kItemTextChars);
    ReadItem(config, keys->Cmd, index, cmd, kItemTextChars);
    ReadItem(config, keys->Work, index, work, kItemTextChars);
    ReadItem(config, keys->Msg, index, msg, kItemTextChars);
    ReadItem(config, keys->Ico, index, ico, kItemTextChars);
    iconPath[0] = L'\0';

    // The name becomes a file in `folder`, the target and icon lie below the
    // install folder: none of them may lead anywhere else.
    if (!IsSinglePathName(name)) {
        result = kShortcutPathRefused;
        goto done;
    }
    // The ending is added whatever the name contains: "Read me" becomes "Read me.lnk" in `folder`.
    if (!JoinParts(shortcutPath, kPathChars, folder, name) || !AppendText(shortcutPath, kPathChars, L".lnk")) {
        result = kShortcutPathTooLong;
        goto done;
    }
    // Must be tested before the join: JoinParts leaves out an empty part, so the target would
    // become the install folder itself.
    if (obj[0] == L'\0') {
        result = kShortcutNoTarget;
        goto done;
    }
    if (!ItemPathIsSafe(obj)) {
        result = kShortcutPathRefused;
        goto done;
    }
    if (!JoinParts(target, kPathChars, setup->InstallFolder, obj)) {
        result = kShortcutPathTooLong;
        goto done;
    }
    // `target` goes in as the expected place below the install folder and may come back changed to
    // where the file really is, or empty if it was not found. The empty case is caught further
    // down.
    ResolveInstalledPath(setup, ResolveKind::Target, obj, target, kPathChars);
    result = WorkingFolder(setup, work, workingFolder, kPathChars);
    if (result != kShortcutDone) goto done;
    // Without an icon value `iconPath` stays empty and CreateShortcut sets no icon location, so
    // the number is not read either.
    if (ico[0] != L'\0') {
        if (!ItemPathIsSafe(ico)) {
            result = kShortcutPathRefused;
            goto done;
        }
        ReadItem(config, keys->INo, index, number, kNumberChars);
        iconIndex = static_cast<int>(ParseLeadingNumber(number, kNumberDigits, nullptr));
        if (!JoinParts(iconPath, kPathChars, setup->InstallFolder, ico)) {
            result = kShortcutPathTooLong;
            goto done;
        }
        ResolveInstalledPath(setup, ResolveKind::Icon, ico, iconPath, kPathChars);
    }
    // ResolveInstalledPath reports a missing target by emptying the path. Because this is looked
    // at last, a refused working folder or icon is reported ahead of a missing target.
    if (target[0] == L'\0') {
        result = kShortcutNoTarget;
        goto done;
    }
    // The zeros for show command and hot key mean "do not set"; the link keeps the shell's
    // defaults.
    result = CreateShortcut(shortcutPath, target, cmd, workingFolder, msg, iconPath, 0, 0, iconIndex, &systemError);

done:
    if (result == kShortcutDone) {
        LogMade(shortcutPath);
    } else {
        LogNotMade(result, systemError, index, name);
    }
    return result;
}

// Items 1..count of a family without subfolders, each in the all-users
// folder `common` or the user's folder `user` (by the flag or its switch).
int32_t MakeFamily(const ShortcutSetup* setup, const FamilyKeys* keys, wchar_t userCode, wchar_t commonCode) {
    wchar_t user[kPathChars];
    wchar_t common[kPathChars];
    wchar_t allUser[kItemTextChars];
    int32_t failed = 0;
    const uint32_t count = ReadItemCount(setup->ConfigPath, keys->Count);
    // Both folders are looked up once, ahead of the loop. If one is missing, only the items that
    // need it fail.
    const bool haveUser = FolderOf(setup, userCode, user, kPathChars);
    const bool haveCommon = FolderOf(setup, commonCode, common, kPathChars);
    for (uint32_t i = 1; i <= count; ++i) {
        const int index = static_cast<int>(i);
        bool inCommon = setup->AllUsers;
        // An install for all users overrules the item's own switch, which can move an item to the
        // common folder but not back to the user's.
        if (keys->AllUser != nullptr && !inCommon) {
            ReadItem(setup->ConfigPath, keys->AllUser, index, allUser, kItemTextChars);
            inCommon = ConfigIsOn(allUser);
        }
        // Counted and logged per item, so the returned number is the number of shortcuts that were
        // not made.
        if (!(inCommon ? haveCommon : haveUser)) {
            LogNotMade(kShortcutNoFolder, 0, index, L"");
            ++failed;
            continue;
        }
        if (MakeItem(setup, keys, index, inCommon ? common : user) != kShortcutDone) ++failed;
    }
    return failed;
}

// A null `value` deletes the key; RecordShortcutSettings relies on that. The argument order
// differs from that of the Windows call, which takes the file last.
bool WriteValue(const wchar_t* config, const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    return WritePrivateProfileStringW(section, key, value, config) != FALSE;
}

// Deletes "%s\%s.lnk" of `folder` and a safe `name`; a missing file is fine.
void DeleteShortcutFile(const wchar_t* folder, const wchar_t* name) {
    wchar_t path[kInstalledFolderChars + kPathChars];
    // The folder must be tested here: JoinParts would leave out an empty one and give a bare
    // "name.lnk", which Windows would look for in the current directory.
    if (folder[0] == L'\0' || !IsSinglePathName(name)) return;
    if (!JoinParts(path, sizeof(path) / sizeof(path[0]), folder, name) ||
        !AppendText(path, sizeof(path) / sizeof(path[0]), L".lnk")) {
        return;
    }
    DeleteFileW(path);   // absent is fine
}

// Removes `folder` and then its parents while they are empty, never `top`
// or anything outside it, and never a system folder.
void RemoveEmptiedFolders(wchar_t* folder, const wchar_t* top, ShortcutProtectedTest isProtected) {
    const size_t topLength = std::wcslen(top);
    for (;;) {
        const size_t length = std::wcslen(folder);
        // The folder must be `top`, a backslash and at least one more character. With a top of
        // "C:\Start\Programs" (17 characters), "C:\Start\Programs\A" passes with 19, the top
        // itself stops the loop, and "C:\Start\ProgramsOld" fails because its character at index
        // 17 is "O". `top` must not end in a backslash, or the separator test fails and nothing is
        // removed.
        if (length <= topLength + 1 || _wcsnicmp(folder, top, topLength) != 0 || folder[topLength] != L'\\') return;
        // Asked again for each parent, before that folder is touched.
        if (isProtected != nullptr && isProtected(folder)) return;
        DWORD systemError = 0;
        if (RemoveFolder(folder, &systemError) != kFolderDone) return;   // not empty: the rest stays too
        // Cuts the last component in place to reach the parent, so the caller's buffer is used up
        // and must be built again before its next use.
        wchar_t* slash = std::wcsrchr(folder, L'\\');
        if (slash == nullptr) return;
        *slash = L'\0';
    }
}

// Shortcuts of one family without subfolders: `count` names in `folder`, or
// in the all-users folder `commonCode` when the item's switch is on.
void RemoveFamily(const wchar_t* config, const FamilyKeys* keys, const wchar_t* folderKey, wchar_t commonCode,
                  ShortcutFolderLookup folderByCode) {
    wchar_t folder[kInstalledFolderChars];
    wchar_t common[kPathChars];
    wchar_t name[kPathChars];
    wchar_t allUser[kPathChars];
    const uint32_t count = ReadCount(config, keys->Count, kInstalledCountChars, kInstalledCountDigits);
    if (count == 0) return;
    ConfigReadText(config, VANTOR_SECTION_START_MENU, folderKey, folder, kInstalledFolderChars);
    // The path comes from the config file. A relative one would depend on the current directory,
    // so the whole family is left alone.
    if (!IsAbsolutePath(folder)) return;
    common[0] = L'\0';
    // The result is not needed: `common` was emptied first, and an empty text means "unknown" in
    // the loop.
    if (keys->AllUser != nullptr && folderByCode != nullptr) folderByCode(commonCode, common, kPathChars);
    for (uint32_t i = 1; i <= count; ++i) {
        const int index = static_cast<int>(i);
        bool inCommon = false;
        ReadItem(config, keys->Name, index, name, kPathChars);
        if (keys->AllUser != nullptr) {
            ReadItem(config, keys->AllUser, index, allUser, kPathChars);
            inCommon = ConfigIsOn(allUser);
        }
        if (inCommon && common[0] == L'\0') continue;   // no all-users folder known: nothing to name
        // For an install for all users, the recorded folder is already the common one, so items
        // whose switch is off are found there as well.
        DeleteShortcutFile(inCommon ? common : folder, name);
    }
}

}  // namespace

// The path, the target and the final save must succeed; the other settings are applied only when
// given. `systemError` must not be null: it is 0 on success and holds the HRESULT of the failing
// step otherwise.
int32_t CreateShortcut(const wchar_t* shortcutPath, const wchar_t* target, const wchar_t* arguments,
                       const wchar_t* workingFolder, const wchar_t* description, const wchar_t* iconPath,
                       int showCommand, WORD hotKey, int iconIndex, DWORD* systemError) {
    int32_t result = kShortcutDone;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    // Success includes S_FALSE, when the thread had already set up COM; that call also has to be
    // balanced by CoUninitialize. With RPC_E_CHANGED_MODE nothing was added, so nothing may be
    // undone, but the shell object can still be asked for.
    HRESULT hr = CoInitialize(nullptr);
    // A thread already in another apartment still has the library.
    const bool uninitialize = SUCCEEDED(hr);
    *systemError = 0;
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
        result = kShortcutComInitFailed;
        goto done;
    }
    hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                          reinterpret_cast<void**>(&link));
    if (FAILED(hr) || link == nullptr) {
        result = kShortcutObjectFailed;
        goto done;
    }
    // The link's properties and its file are handled by two interfaces of the same object: values
    // set through `link` are what `file` saves.
    hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (FAILED(hr) || file == nullptr) {
        result = kShortcutPersistFailed;
        goto done;
    }
    hr = link->SetPath(target);
    if (FAILED(hr)) {
        result = kShortcutTargetFailed;
        goto done;
    }
    // The optional parts: a failure here still leaves a working shortcut.
    if (arguments != nullptr && arguments[0] != L'\0') link->SetArguments(arguments);               // best effort
    if (description != nullptr && description[0] != L'\0') link->SetDescription(description);       // best effort
    if (workingFolder != nullptr && workingFolder[0] != L'\0') link->SetWorkingDirectory(workingFolder);   // best effort
    if (iconPath != nullptr && iconPath[0] != L'\0') link->SetIconLocation(iconPath, iconIndex);    // best effort
    if (hotKey != 0) link->SetHotkey(hotKey);                                                       // best effort
    if (showCommand != 0) link->SetShowCmd(showCommand);                                            // best effort
    hr = file->Save(shortcutPath, TRUE);
    if (FAILED(hr)) {
        result = kShortcutSaveFailed;
        goto done;
    }
done:
    // Each jump to `done` leaves `hr` as the failing call set it, so no other COM call may be put
    // between a failure and this line.
    if (result != kShortcutDone) *systemError = static_cast<DWORD>(hr);
    // Both interfaces must be released before CoUninitialize, which may unload the library that
    // holds their code.
    if (file != nullptr) file->Release();
    if (link != nullptr) link->Release();
    if (uninitialize) CoUninitialize();
    return result;
}

// On entry `path` holds the install folder joined with `value`; on return it holds the real place
// if the file list knows a different one. If nothing is found, a target is emptied so that the
// caller can refuse the item, while an icon path is not cleared, since a shortcut can do without
// its icon.
void ResolveInstalledPath(const ShortcutSetup* setup, ResolveKind kind, const wchar_t* value, wchar_t* path,
                          int chars) {
    char wanted[kRecordPathBytes + 1];
    char field[kRecordPathBytes + 1];
    const wchar_t* slash = std::wcschr(value, L'/');
    const FileListRecord* records = setup->PackageFileList;
    // Without a file list the count is 0 and neither search loop runs, so only the test on disk
    // remains.
    const uint32_t count = records != nullptr ? setup->PackageCount : 0;

    if (slash != nullptr) {
        // A downloaded item, named by its file name.
        wchar_t name[kItemTextChars];
        const size_t length = static_cast<size_t>(slash - value);
        // A longer name is not searched for and counts as not found.
        if (length < kItemTextChars) {
            std::wmemcpy(name, value, length);
            name[length] = L'\0';
            // The record fields are ANSI, so the wanted name is converted once and compared in
            // that form. A name that does not fit in `wanted` makes the conversion return 0 and is
            // not searched for.
            if (IsSinglePathName(name) &&
                WideCharToMultiByte(CP_ACP, 0, name, -1, wanted, sizeof(wanted), nullptr, nullptr) > 0) {
                // Starts at 1, so record 0 is not looked at; the second search does the same.
                for (uint32_t i = 1; i < count; ++i) {
                    if (records[i].OptionMark != kRecordOptionDownloaded) continue;
                    RecordField(records[i].Destination, field);
                    // Only the last component is compared: an item "setup.exe/" matches a record
                    // whose destination is "D:\Files\Setup.exe", and `path` becomes that
                    // destination.
                    if (!AnsiEqualFolded(LastComponentA(field), wanted)) continue;
                    if (MultiByteToWideChar(CP_ACP, 0, field, -1, path, chars) > 0) return;
                    // The first match decides; if its path cannot be converted, later records are
                    // not tried.
                    break;
                }
            }
        }
        if (kind == ResolveKind::Target) path[0] = L'\0';
        return;
    }
    // The usual case: the file is where the install folder says, and the list is not needed.
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return;
    // A file that the folder options moved elsewhere.
    if (WideCharToMultiByte(CP_ACP, 0, path, -1, wanted, sizeof(wanted), nullptr, nullptr) > 0) {
        // FullPath is compared with the place that was expected, and Destination gives the place
        // that is used instead.
        for (uint32_t i = 1; i < count; ++i) {
            if (records[i].State != kRecordStateElsewhere) continue;
            RecordField(records[i].FullPath, field);
            if (!AnsiEqualFolded(field, wanted)) continue;
            RecordField(records[i].Destination, field);
            if (field[0] != '\0' && MultiByteToWideChar(CP_ACP, 0, field, -1, path, chars) > 0) return;
            break;
        }
    }
    if (kind == ResolveKind::Target) path[0] = L'\0';
}

int32_t CreateStartMenuShortcuts(const ShortcutSetup* setup) {
    const wchar_t* config = setup->ConfigPath;
    wchar_t programs[kPathChars];
    wchar_t dest[kItemTextChars];
    wchar_t subFolder[kItemTextChars];
    wchar_t folder[kPathChars];
    int32_t failed = 0;
    DWORD systemError = 0;
    // The two start menu families have separate counts and separate loops: group items go below
    // the group folder, programs items directly into the programs folder.
    const uint32_t groupCount = ReadItemCount(config, kGroupKeys.Count);
    const uint32_t programsCount = ReadItemCount(config, kProgramsKeys.Count);
    const bool havePrograms =
        FolderOf(setup, setup->AllUsers ? kCodeCommonPrograms : kCodeUserPrograms, programs, kPathChars);
    // The group comes from the package or the user: it must stay below the
    // programs folder.
    const bool groupSafe = setup->StartGroupFolder[0] == L'\0' || IsSafeBackslashPath(setup->StartGroupFolder);

    for (uint32_t i = 1; i <= groupCount; ++i) {
        const int index = static_cast<int>(i);
        ReadItem(config, kGroupDestKey, index, dest, kItemTextChars);
        ReadItem(config, kGroupSubFolderKey, index, subFolder, kItemTextChars);
        // Tested inside the loop so that each item is logged and counted as failed.
        if (!havePrograms) {
            LogNotMade(kShortcutNoFolder, 0, index, L"");
            ++failed;
            continue;
        }
        // JoinParts does not look at what the parts contain, so each one is tested before the
        // folder is built and created. An empty part is allowed because the join leaves it out.
        if (!groupSafe || (dest[0] != L'\0' && !IsSafeBackslashPath(dest)) ||
            (subFolder[0] != L'\0' && !IsSafeBackslashPath(subFolder))) {
            LogNotMade(kShortcutPathRefused, 0, index, setup->StartGroupFolder);
            ++failed;
            continue;
        }
        // With the group "Vendor", no _dest and the _SubFolder "Docs", the item goes to
        // "Vendor\Docs" below the programs folder.
        if (!JoinParts(folder, kPathChars, programs, setup->StartGroupFolder, dest, subFolder)) {
            LogNotMade(kShortcutPathTooLong, 0, index, L"");
            ++failed;
            continue;
        }
        // The group, _dest and _SubFolder with their missing parents.
        CreateFolderTree(folder, kFolderCreateParents, &systemError);   // a failure shows when the link is saved
        if (MakeItem(setup, &kGroupKeys, index, folder) != kShortcutDone) ++failed;
    }
    for (uint32_t i = 1; i <= programsCount; ++i) {
        const int index = static_cast<int>(i);
        if (!havePrograms) {
            LogNotMade(kShortcutNoFolder, 0, index, L"");
            ++failed;
            continue;
        }
        // No folder is created here, since `programs` is the system's own folder.
        if (MakeItem(setup, &kProgramsKeys, index, programs) != kShortcutDone) ++failed;
    }
    return failed;
}

int32_t CreateDesktopShortcuts(const ShortcutSetup* setup) {
    return MakeFamily(setup, &kDesktopKeys, kCodeUserDesktop, kCodeCommonDesktop);
}

int32_t CreateStartUpShortcuts(const ShortcutSetup* setup) {
    return MakeFamily(setup, &kStartUpKeys, kCodeUserStartUp, kCodeCommonStartUp);
}

int32_t RecordShortcutSettings(const ShortcutSetup* setup) {
    const wchar_t* config = setup->ConfigPath;
    const wchar_t* section = VANTOR_SECTION_START_MENU;
    wchar_t number[16];
    wchar_t top[kPathChars];
    wchar_t folder[kPathChars];
    int32_t failed = 0;
    // The counts must be read before the loop below deletes their keys; afterwards these variables
    // are the only copy.
    const uint32_t groupCount = ReadCount(config, kGroupKeys.Count, kGroupCountChars, kRecordCountDigits);
    const uint32_t programsCount = ReadCount(config, kProgramsKeys.Count, kRecordCountChars, kRecordCountDigits);
    const uint32_t desktopCount = ReadCount(config, kDesktopKeys.Count, kRecordCountChars, kRecordCountDigits);
    const uint32_t startUpCount = ReadCount(config, kStartUpKeys.Count, kRecordCountChars, kRecordCountDigits);
    const bool any = setup->StartMenu || setup->Desktop || setup->StartUp;

    // All the counts go first, so a family that was not chosen leaves no count behind and the
    // uninstall does not look for its items.
    for (const wchar_t* key : {L"InstStartMenu", kGroupKeys.Count, kProgramsKeys.Count, kDesktopKeys.Count,
                               kStartUpKeys.Count}) {
        if (!WriteValue(config, section, key, nullptr)) ++failed;
    }
    if (!WriteValue(config, section, L"InstStartGroupName", setup->StartGroupFolder)) ++failed;
    if (any) {
        auto writeCount = [&](const wchar_t* key, uint32_t count) {
            // The key was deleted above, so a zero count is recorded by its absence.
            if (count == 0) return;
            _snwprintf(number, 16, L"%d", static_cast<int>(count));
            // _snwprintf adds no terminator when the text fills the buffer.
            number[15] = L'\0';
            if (!WriteValue(config, section, key, number)) ++failed;
        };
        if (setup->StartMenu) {
            writeCount(kGroupKeys.Count, groupCount);
            writeCount(kProgramsKeys.Count, programsCount);
        }
        if (setup->Desktop) writeCount(kDesktopKeys.Count, desktopCount);
        if (setup->StartUp) writeCount(kStartUpKeys.Count, startUpCount);
        // Set when any of the three kinds was chosen, not just the start menu.
        if (!WriteValue(config, section, L"InstStartMenu", L"ON")) ++failed;
        // A folder that the system cannot name is left unrecorded without adding to `failed`; only
        // writes that fail are counted. The same holds for the desktop and start-up folders below.
        if (setup->StartMenu &&
            FolderOf(setup, setup->AllUsers ? kCodeCommonPrograms : kCodeUserPrograms, top, kPathChars)) {
            if (!WriteValue(config, section, L"InstStartMenuTopPath", top)) ++failed;
            // A group that would leave the programs folder is not recorded:
            // the uninstall must never act on it.
            if (setup->StartGroupFolder[0] != L'\0' && IsSafeBackslashPath(setup->StartGroupFolder) &&
                JoinParts(folder, kPathChars, top, setup->StartGroupFolder) &&
                !WriteValue(config, section, L"InstStartMenuGroupPath", folder)) {
                ++failed;
            }
        }
        // The folder is chosen by AllUsers alone. Items put in the common folder by their own
        // switch are found at uninstall through that switch.
        if (setup->Desktop &&
            FolderOf(setup, setup->AllUsers ? kCodeCommonDesktop : kCodeUserDesktop, folder, kPathChars) &&
            !WriteValue(config, section, L"InstDeskTopPathName", folder)) {
            ++failed;
        }
        if (setup->StartUp &&
            FolderOf(setup, setup->AllUsers ? kCodeCommonStartUp : kCodeUserStartUp, folder, kPathChars) &&
            !WriteValue(config, section, L"InstStartUpPathName", folder)) {
            ++failed;
        }
    }
    // Written whether or not any shortcuts were chosen.
    if (!WriteValue(config, VANTOR_SECTION_COPY_BASE, L"InstFolderBase", setup->BaseFolder)) ++failed;
    return failed;
}

void RemoveInstalledShortcuts(const wchar_t* configPath, ShortcutFolderLookup folderByCode,
                              ShortcutProtectedTest isProtected) {
    wchar_t top[kInstalledFolderChars];
    wchar_t group[kInstalledFolderChars];
    wchar_t dest[kPathChars];
    wchar_t subFolder[kPathChars];
    wchar_t name[kPathChars];
    wchar_t folder[kInstalledFolderChars];
    const uint32_t groupCount = ReadCount(configPath, kGroupKeys.Count, kInstalledCountChars, kInstalledCountDigits);
    ConfigReadText(configPath, VANTOR_SECTION_START_MENU, "InstStartMenuTopPath", top, kInstalledFolderChars);
    ConfigReadText(configPath, VANTOR_SECTION_START_MENU, "InstStartMenuGroupPath", group, kInstalledFolderChars);
    const size_t topLength = std::wcslen(top);
    // The group lies below the programs folder, or is that folder itself when
    // the package named no group.
    if (group[0] == L'\0') std::wcscpy(group, top);
    // The order of the tests matters. An empty `top` fails the first one. A `group` shorter than
    // `top` differs at its terminator, so group[topLength] is read only when it lies inside the
    // text. After that, the group must end there or go on with a backslash and a path that passes
    // the same test as on install.
    const bool groupBelowTop =
        IsAbsolutePath(top) && _wcsnicmp(group, top, topLength) == 0 &&
        (group[topLength] == L'\0' || (group[topLength] == L'\\' && IsSafeBackslashPath(group + topLength + 1)));

    for (uint32_t i = 1; groupBelowTop && i <= groupCount; ++i) {
        const int index = static_cast<int>(i);
        ReadItem(configPath, kGroupDestKey, index, dest, kPathChars);
        ReadItem(configPath, kGroupSubFolderKey, index, subFolder, kPathChars);
        ReadItem(configPath, kGroupKeys.Name, index, name, kPathChars);
        // An item whose folder cannot be formed is skipped, and the remaining items are still
        // handled.
        if ((dest[0] != L'\0' && !IsSafeBackslashPath(dest)) ||
            (subFolder[0] != L'\0' && !IsSafeBackslashPath(subFolder)) ||
            !JoinParts(folder, kInstalledFolderChars, group, dest, subFolder)) {
            continue;
        }
        // The file has to go first, or its folder could not be empty. With two shortcuts in one
        // group, the first pass stops at the folder that is still in use and the second removes
        // it. `folder` may come back shortened, which is fine because it is joined anew for each
        // item.
        DeleteShortcutFile(folder, name);
        RemoveEmptiedFolders(folder, top, isProtected);
    }
    // The programs items lie directly in the top folder, so they use its key. The code 0 is not
    // looked up, because this family has no all-users switch.
    RemoveFamily(configPath, &kProgramsKeys, L"InstStartMenuTopPath", 0, folderByCode);
    RemoveFamily(configPath, &kDesktopKeys, L"InstDeskTopPathName", kCodeCommonDesktop, folderByCode);
    RemoveFamily(configPath, &kStartUpKeys, L"InstStartUpPathName", kCodeCommonStartUp, folderByCode);
}
