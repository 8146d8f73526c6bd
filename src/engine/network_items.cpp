/*
 * Fetches the extra files that a package's configuration names and fits them into the expanded
 * package. One DownloadItems carries them through: reading checks and fills it, downloading brings
 * each file into a work folder made for this run, and placing moves the files into the package
 * tree, adds folder options for those meant for other folders and rewrites the program entries
 * that name an item. An empty ItemName marks a dropped item and a filled ItemPlaced one with its
 * place, and later steps test both. Downloading has to come before placing; the removals act on
 * the folders recorded in the same structure.
 */
#include "engine/network_items.h"

#include <cstring>
#include <cwchar>

#include "base/config_reader.h"
#include "base/folder_ops.h"
#include "base/install_log.h"
#include "base/message_catalog.h"
#include "base/package_values.h"
#include "system/http_download.h"

namespace {

constexpr int kLogStepNetwork = 2;
constexpr int kSwitchChars = 8;
// Only the first character of the base text is used, so a longer text has no further meaning.
constexpr int kBaseChars = 8;
constexpr int kHashChars = kPathChars;
constexpr int kKeyChars = 64;
// Base codes of an item: "0", also used when none is given, puts it at its relative path in the
// package; "1" means that its next folder is a complete path. OptionBaseOf translates the codes
// other than "0".
const wchar_t kBelowInstallFolder = L'0';
const wchar_t kWholePath = L'1';
// The highest index a folder option may get, counting those the configuration already has.
constexpr int32_t kFolderOptionRoom = 208;
constexpr int kCountDigits = 3;

// lstrcpynW cuts at `chars` - 1 characters and always terminates.
void CopyCut(wchar_t* target, int chars, const wchar_t* source) { lstrcpynW(target, source, chars); }

// "sub\name" of an item: its next folder (separators as backslashes, none at
// either end) and its name. False when it does not fit.
bool ItemRelativePath(const DownloadItem* item, wchar_t* path, int chars) {
    // Changed in a copy, because ItemNext itself is needed as it was read.
    wchar_t next[kPathChars];
    CopyCut(next, kPathChars, item->ItemNext);
    for (wchar_t* at = next; *at != L'\0'; ++at) {
        if (*at == L'/') *at = L'\\';
    }
    size_t length = std::wcslen(next);
    while (length > 0 && next[length - 1] == L'\\') next[--length] = L'\0';
    // Without a next folder no separator may lead the path. "data/x/" and "a.dll" give
    // "data\x\a.dll"; an empty next folder gives just "a.dll".
    const int n = length == 0 ? _snwprintf(path, chars, L"%s", item->ItemName)
                              : _snwprintf(path, chars, L"%s\\%s", next, item->ItemName);
    // A negative `n` means the text was cut, and `n` equal to `chars` that it has no terminator;
    // neither can be used.
    return n > 0 && n < chars;
}

bool ReadItem(const wchar_t* config, int n, const wchar_t* folder, bool showUrl, DownloadItem* item, wchar_t* badKey,
              bool* end) {
    wchar_t name[kItemNameChars];
    wchar_t base[kBaseChars];
    wchar_t hash[kHashChars];
    *end = false;
    // Clears what an earlier use of the slot left behind, so that later steps find empty
    // ItemPlaced and DroppedName fields.
    std::memset(item, 0, sizeof(*item));
    ConfigReadIndexed(config, VANTOR_SECTION_NET_INSTALL, "NetInst_Name%03d", n, name, kItemNameChars);
    // The first number without a name ends the list, so items behind a gap in the numbering are
    // not read.
    if (name[0] == L'\0') {
        *end = true;
        return true;
    }
    ConfigReadIndexed(config, VANTOR_SECTION_NET_INSTALL, "NetInst_URL%03d", n, item->ItemUrl, kPathChars);
    ConfigReadIndexed(config, VANTOR_SECTION_NET_INSTALL, "NetInst_Base%03d", n, base, kBaseChars);
    ConfigReadIndexed(config, VANTOR_SECTION_NET_INSTALL, "NetInst_Next%03d", n, item->ItemNext, kPathChars);
    ConfigReadIndexed(config, VANTOR_SECTION_NET_INSTALL, "NetInst_Sha256%03d", n, hash, kHashChars);

    // Has to come before the checks: the name may take its extension from the URL, and the
    // completed name is the one to be checked.
    NetworkItemName(name, item->ItemUrl, item->ItemName, kItemNameChars);
    // Each value that becomes part of a path or a request is checked first:
    // a package can be built by other means than the packaging tool.
    const wchar_t* bad = nullptr;
    if (!IsSinglePathName(item->ItemName)) {
        bad = L"NetInst_Name%03d";
    } else if (!DownloadUrlAllowed(item->ItemUrl)) {
        bad = L"NetInst_URL%03d";
    } else if (base[0] == kWholePath ? !IsDrivePathBelowRoot(item->ItemNext) : !IsSafeRelativePath(item->ItemNext)) {
        // A whole path has to lie on a drive below its root, while for the other bases the next
        // folder has to stay relative.
        bad = L"NetInst_Next%03d";
    } else if (hash[0] != L'\0' && !DownloadParseSha256(hash, item->ItemSha256)) {
        bad = L"NetInst_Sha256%03d";
    }
    if (bad != nullptr) {
        // The key is reported with its number filled in, so that the log can name the exact entry
        // refused.
        ConfigIndexedKey(bad, n, badKey, kKeyChars);
        return false;
    }
    // The hash is optional, but a program entry is pointed at an item only if it has one.
    item->HasSha256 = hash[0] != L'\0';
    item->ItemBase[0] = base[0] != L'\0' ? base[0] : kBelowInstallFolder;
    item->ItemBase[1] = L'\0';
    // The number keeps items of the same name apart: item 7 named "tool.exe" is stored as
    // "Emp007tool.exe".
    int chars = _snwprintf(item->ItemLocalPath, kPathChars, L"%s\\Emp%03d%s", folder, n, item->ItemName);
    if (chars <= 0 || chars >= kPathChars) {
        ConfigIndexedKey(L"NetInst_Name%03d", n, badKey, kKeyChars);
        return false;
    }
    chars = showUrl ? _snwprintf(item->ItemLabel, kPathChars, L" %s -> %s", item->ItemUrl, item->ItemName)
                    : _snwprintf(item->ItemLabel, kPathChars, L" %s ", item->ItemName);
    item->ItemLabel[kPathChars - 1] = L'\0';
    (void)chars;  // a long label is shown cut
    return true;
}

}  // namespace

// Completes a name without a dot by the extension of the URL's last part: "setup" with a URL
// ending in "/pkg.v2.zip" becomes "setup.zip". A name that has a dot is kept, as is one whose URL
// offers no extension.
void NetworkItemName(const wchar_t* name, const wchar_t* url, wchar_t* result, int chars) {
    CopyCut(result, chars, name);
    if (std::wcschr(name, L'.') != nullptr) return;
    const wchar_t* slash = std::wcsrchr(url, L'/');
    if (slash == nullptr || slash[1] == L'\0') return;
    // Searched only behind the last slash, so that a dot in the host name or in a folder is not
    // taken for an extension.
    const wchar_t* stop = std::wcsrchr(slash + 1, L'.');
    if (stop == nullptr) return;
    const size_t length = std::wcslen(result);
    // Without room for at least the dot the name stays as it is; otherwise a long extension is cut
    // to fit.
    if (length + 1 >= static_cast<size_t>(chars)) return;
    _snwprintf(result + length, chars - length, L".%s", stop + 1);
    result[chars - 1] = L'\0';
}

// Stops at the first refused item and returns false with `badKey` set; `Count` then covers just
// the items accepted before it. A configuration without items gives true and a count of 0.
bool NetworkItemsRead(const wchar_t* configPath, const wchar_t* folder, DownloadItems* items, wchar_t* badKey) {
    wchar_t show[kSwitchChars];
    ConfigReadText(configPath, VANTOR_SECTION_NET_INSTALL, "DownLoadURL_Show", show, kSwitchChars);
    items->Count = 0;
    badKey[0] = L'\0';
    for (int n = 1; n <= kDownloadItemMax; ++n) {
        bool end = false;
        if (!ReadItem(configPath, n, folder, ConfigIsOn(show), &items->Items[items->Count], badKey, &end)) return false;
        if (end) break;
        // Counted only once the item is complete, so the slot used to find the end of the list
        // stays outside `Count`.
        ++items->Count;
    }
    return true;
}

// Creates the work folder, reads the items and fetches them in order. After a failure past the
// folder's creation, the folder and the files fetched so far stay until NetworkItemsRemoveFolder
// is called.
int32_t DownloadNetworkItems(InstallerState* state, HWND progressWindow, DownloadItems* items, DWORD* systemError) {
    wchar_t through[kSwitchChars];
    wchar_t badKey[kKeyChars];
    wchar_t progress[kMessageChars];
    *systemError = 0;
    items->Count = 0;
    int n = _snwprintf(items->Folder, kPathChars, L"%s.NetI", state->WorkPrefix);
    if (n <= 0 || n >= kPathChars) {
        items->Folder[0] = L'\0';
        *systemError = ERROR_FILENAME_EXCED_RANGE;
        return kNetworkItemsFailed;
    }
    // Fresh, or not at all: files another process put there first are never installed.
    if (!CreateDirectoryW(items->Folder, nullptr)) {
        *systemError = GetLastError();
        LogWriteLineTo(state->LogFile, kLogError, kLogPhaseInstall, kLogStepNetwork,
                       "Install Transactions Network Download: folder not created ( %d ): %s",
                       static_cast<int>(*systemError), items->Folder);
        items->Folder[0] = L'\0';
        return kNetworkItemsFailed;
    }
    // Set only after this run made the folder itself, so that NetworkItemsRemoveFolder cannot
    // delete one that was there before.
    items->FolderCreated = true;

    ConfigReadText(state->ConfigPath, VANTOR_SECTION_NET_INSTALL, "DownLoadError_Through", through, kSwitchChars);
    if (!NetworkItemsRead(state->ConfigPath, items->Folder, items, badKey)) {
        LogWriteLineTo(state->LogFile, kLogError, kLogPhaseInstall, kLogStepNetwork,
                       "Install Transactions Network Download: [Vantor-NetI] %s refused", badKey);
        *systemError = ERROR_INVALID_DATA;
        return kNetworkItemsFailed;
    }
    MessageLookup(state->MessageCatalogPath, progress, kMsgProgressDownload, kMessageChars);

    for (int32_t i = 0; i < items->Count; ++i) {
        DownloadItem* item = &items->Items[i];
        // A cancel also returns kNetworkItemsDone, with the remaining items named but not fetched.
        // The caller has to look at CancelRequested before placing them.
        if (state->CancelRequested) return kNetworkItemsDone;
        if (progressWindow != nullptr) {
            _snwprintf(items->Line1, kPathChars, L"%s ( %d/%d )", progress, static_cast<int>(i + 1),
                       static_cast<int>(items->Count));
            items->Line1[kPathChars - 1] = L'\0';
            // Sent, not posted: the text is overwritten by the next item.
            SendMessageW(progressWindow, kDownloadShowLine1Text, 0, reinterpret_cast<LPARAM>(items->Line1));
            SendMessageW(progressWindow, kDownloadShowLine2Text, 0, reinterpret_cast<LPARAM>(item->ItemLabel));
        }
        DownloadRequest request = {};
        request.Url = item->ItemUrl;
        request.LocalPath = item->ItemLocalPath;
        request.Label = item->ItemLabel;
        request.ProgressWindow = progressWindow;
        // Null when the package gives no hash, as the zeroed ItemSha256 would otherwise be passed
        // as the expected value.
        request.ExpectedSha256 = item->HasSha256 ? item->ItemSha256 : nullptr;
        DWORD itemError = 0;
        const int32_t result = DownloadFile(&request, &itemError);
        if (result == kDownloadDone) {
            LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepNetwork,
                           "Install Transactions Network Download: %s <- %s", item->ItemName, item->ItemUrl);
            continue;
        }
        // With DownLoadError_Through on, a failed item is dropped and the rest go on; otherwise
        // the first failure ends the download.
        const bool dropped = ConfigIsOn(through);
        LogWriteLineTo(state->LogFile, kLogError, kLogPhaseInstall, kLogStepNetwork,
                       "Install Transactions Network Download: %s not fetched from %s ( %d - %d )%s", item->ItemName,
                       item->ItemUrl, static_cast<int>(result), static_cast<int>(itemError),
                       dropped ? L", dropped" : L"");
        if (!dropped) {
            *systemError = itemError;
            return kNetworkItemsFailed;
        }
        // The name is moved aside before it is cleared: the empty ItemName makes later steps skip
        // the item, while DroppedName lets a program entry that names it be reported with its
        // cause.
        lstrcpynW(item->DroppedName, item->ItemName, kItemNameChars);
        item->DropResult = result;
        item->ItemName[0] = L'\0';
    }
    return kNetworkItemsDone;
}

namespace {

// The folder code of [Vantor-Copy-Opt] for an item's base code (not "0").
wchar_t OptionBaseOf(wchar_t itemBase) {
    if (itemBase == kWholePath) return L'0';
    if (itemBase == L'A') return L'9';
    // The option codes run one lower: "1" gives "0", "2" gives "1" and "B" gives "A". "A" needs
    // its own case because the character before it is not "9".
    return static_cast<wchar_t>(itemBase - 1);
}

// Makes the subfolder of the items sent elsewhere: the first free
// "netinstabz+%03d+" of `expandFolder`.
bool MakeSubfolder(const wchar_t* expandFolder, DownloadItems* items, DWORD* systemError) {
    wchar_t path[kPathChars];
    for (int n = 0; n < 1000; ++n) {
        _snwprintf(items->Subfolder, kPathChars, L"netinstabz+%03d+", n);
        const int chars = _snwprintf(path, kPathChars, L"%s\\%s", expandFolder, items->Subfolder);
        if (chars <= 0 || chars >= kPathChars) break;
        // A name already in use, by a package folder for instance, is passed over, so that the
        // items do not mix with other files.
        if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) continue;
        if (CreateDirectoryW(path, nullptr)) return true;
        *systemError = GetLastError();
        // A filled Subfolder tells PlaceNetworkItems that the folder exists, so it is emptied when
        // it could not be made.
        items->Subfolder[0] = L'\0';
        return false;
    }
    *systemError = ERROR_FILENAME_EXCED_RANGE;
    items->Subfolder[0] = L'\0';
    return false;
}

// Appends the [Vantor-Copy-Opt] entry `index` that sends `item` to its folder.
bool WriteOptionEntry(const wchar_t* config, int index, const DownloadItem* item) {
    wchar_t key[kKeyChars];
    const wchar_t base[2] = {OptionBaseOf(item->ItemBase[0]), L'\0'};
    ConfigIndexedKey(L"InstFolderBase%02d", index, key, kKeyChars);
    // From the first failed write on, `written` stays false and the remaining keys are not tried.
    bool written = WritePrivateProfileStringW(VANTOR_SECTION_COPY_OPT, key, base, config) != FALSE;
    ConfigIndexedKey(L"InstFolderNext%02d", index, key, kKeyChars);
    written = written && WritePrivateProfileStringW(VANTOR_SECTION_COPY_OPT, key, item->ItemNext, config) != FALSE;
    ConfigIndexedKey(L"InstFolderName%02d", index, key, kKeyChars);
    // ItemPlaced is the place inside the package, with the numbered file name; the last key holds
    // the item's own name.
    written = written && WritePrivateProfileStringW(VANTOR_SECTION_COPY_OPT, key, item->ItemPlaced, config) != FALSE;
    ConfigIndexedKey(L"InstFolderExtd%02d", index, key, kKeyChars);
    return written && WritePrivateProfileStringW(VANTOR_SECTION_COPY_OPT, key, item->ItemName, config) != FALSE;
}

int32_t PlaceFailed(InstallerState* state, DWORD* systemError, DWORD error, const wchar_t* what, const wchar_t* path) {
    // An error that an earlier step stored is kept, and a failure without any code still gets one,
    // so that the caller never sees 0 here.
    if (*systemError == 0) *systemError = error != 0 ? error : ERROR_INVALID_DATA;
    LogWriteLineTo(state->LogFile, kLogError, kLogPhaseInstall, kLogStepNetwork,
                   "Install Transactions Network Download: %s ( %d ): %s", what, static_cast<int>(*systemError), path);
    return kNetworkItemsFailed;
}

}  // namespace

int32_t PlaceNetworkItems(InstallerState* state, const wchar_t* expandFolder, DownloadItems* items,
                          DWORD* systemError) {
    wchar_t target[kPathChars];
    wchar_t text[kPathChars];
    *systemError = 0;
    // Read just once, since the count in the configuration is rewritten after each item sent
    // elsewhere; `added` counts on from it.
    int32_t baseCount = -1;  // read when the first item is sent elsewhere
    int32_t added = 0;
    for (int32_t i = 0; i < items->Count; ++i) {
        DownloadItem* item = &items->Items[i];
        if (item->ItemName[0] == L'\0') continue;
        const bool sent = item->ItemBase[0] != kBelowInstallFolder && item->ItemBase[0] != L'\0';
        if (sent && baseCount < 0) {
            ConfigReadText(state->ConfigPath, VANTOR_SECTION_COPY_OPT, "InstFolderOptCount", text, kPathChars);
            baseCount = static_cast<int32_t>(ParseLeadingNumber(text, kCountDigits, nullptr));
        }
        bool fits = false;
        if (!sent) {
            fits = ItemRelativePath(item, item->ItemPlaced, kPathChars);
        } else if (items->Subfolder[0] != L'\0' || MakeSubfolder(expandFolder, items, systemError)) {
            // The numbered file name is kept, because all items sent elsewhere share one subfolder
            // and two of them may have the same name.
            const wchar_t* slash = std::wcsrchr(item->ItemLocalPath, L'\\');
            const wchar_t* file = slash != nullptr ? slash + 1 : item->ItemLocalPath;
            const int n = _snwprintf(item->ItemPlaced, kPathChars, L"%s\\%s", items->Subfolder, file);
            fits = n > 0 && n < kPathChars;
        } else {
            return PlaceFailed(state, systemError, 0, L"folder not created", expandFolder);
        }
        int n = 0;
        if (fits) n = _snwprintf(target, kPathChars, L"%s\\%s", expandFolder, item->ItemPlaced);
        // `n` is still 0 when the relative path did not fit, so both failures end here.
        if (n <= 0 || n >= kPathChars) {
            item->ItemPlaced[0] = L'\0';
            return PlaceFailed(state, systemError, ERROR_FILENAME_EXCED_RANGE, L"no place in the package",
                               item->ItemName);
        }
        // Checked before the file is moved. With 207 options present the first item gets index
        // 208, and a second one is refused.
        if (sent && baseCount + added + 1 > kFolderOptionRoom) {
            item->ItemPlaced[0] = L'\0';
            return PlaceFailed(state, systemError, ERROR_INVALID_DATA, L"no room among the folder options",
                               item->ItemName);
        }
        // An existing folder is accepted too, as several items may share it. MOVEFILE_COPY_ALLOWED
        // lets the move cross to another volume.
        const int32_t made = CreateFolderTree(target, kFolderPathIsFile | kFolderCreateParents, systemError);
        // A package file of the same name is not replaced by what came over the network.
        if ((made != kFolderDone && made != kFolderExists) ||
            !MoveFileExW(item->ItemLocalPath, target, MOVEFILE_COPY_ALLOWED)) {
            const DWORD error = GetLastError();
            // ItemPlaced stays filled only for a file that is really there, which NetworkItemsHold
            // depends on.
            item->ItemPlaced[0] = L'\0';
            return PlaceFailed(state, systemError, error, L"not placed", target);
        }
        if (!sent) continue;
        ++added;
        if (!WriteOptionEntry(state->ConfigPath, baseCount + added, item)) {
            return PlaceFailed(state, systemError, GetLastError(), L"folder option not written", state->ConfigPath);
        }
        // The count is raised after the entry's own keys are written, so it does not cover an
        // unfinished entry. From "012" the first item becomes entry 13 and the count "013".
        _snwprintf(text, kPathChars, L"%03d", static_cast<int>(baseCount + added));
        text[kPathChars - 1] = L'\0';
        if (!WritePrivateProfileStringW(VANTOR_SECTION_COPY_OPT, L"InstFolderOptCount", text, state->ConfigPath)) {
            return PlaceFailed(state, systemError, GetLastError(), L"folder option not written", state->ConfigPath);
        }
    }
    // Only now do all fetched items have their ItemPlaced, which the program entries are pointed
    // at.
    NetworkItemsPointPrograms(state, items, state->ExecBeforeTable, state->ExecBeforeCount, true);
    NetworkItemsPointPrograms(state, items, state->ExecAfterTable, state->ExecAfterCount, false);
    return kNetworkItemsDone;
}

namespace {

// Whether `name` (wide) is the text of `program` (ANSI) before its first
// "/", letter case ignored.
bool ProgramNamesItem(const char* program, const wchar_t* name) {
    wchar_t wide[kPathChars];
    const char* slash = std::strchr(program, '/');
    // The caller has to make sure that `program` contains a "/"; without one there is no length to
    // compute. "tool.exe/x" names the item "tool.exe".
    const int bytes = static_cast<int>(slash - program);
    // An empty name must not match: ItemName is empty for a dropped item and DroppedName for a
    // fetched one.
    if (name[0] == L'\0' || bytes <= 0) return false;
    const int chars = MultiByteToWideChar(CP_ACP, 0, program, bytes, wide, kPathChars - 1);
    if (chars <= 0) return false;
    // With an explicit byte count MultiByteToWideChar adds no terminator, hence the place kept
    // free for it.
    wide[chars] = L'\0';
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, wide, -1, name, -1) == CSTR_EQUAL;
}

void LogProgramItem(InstallerState* state, int level, int32_t number, bool beforeCopy, const wchar_t* program,
                    const wchar_t* what, int32_t result) {
    LogWriteLineTo(state->LogFile, level, kLogPhaseInstall, kLogStepNetwork,
                   "Install Transactions Network Download: program %d %s the copy, %s: %s ( %d )",
                   static_cast<int>(number), beforeCopy ? L"before" : L"after", program, what,
                   static_cast<int>(result));
}

}  // namespace

// Replaces each program entry that contains a "/" by the path of the item named before it; entries
// without one are left alone. An entry that is refused keeps its text, and the log gives the
// reason.
void NetworkItemsPointPrograms(InstallerState* state, const DownloadItems* items, ExecEntry* table, int32_t count,
                               bool beforeCopy) {
    wchar_t program[kPathChars];
    // As large as the entry's own field, so a path that converts into it also fits the entry.
    // sizeof does not read `table`.
    char placed[sizeof(table[0].Program)];
    for (int32_t e = 0; e < count; ++e) {
        ExecEntry* entry = &table[e];
        if (std::strchr(entry->Program, '/') == nullptr) continue;
        if (MultiByteToWideChar(CP_ACP, 0, entry->Program, -1, program, kPathChars) <= 0) program[0] = L'\0';
        program[kPathChars - 1] = L'\0';
        const DownloadItem* named = nullptr;
        // The first match in item order wins. Dropped items are searched as well, so that the log
        // can tell a failed download from an unknown name.
        for (int32_t i = 0; i < items->Count && named == nullptr; ++i) {
            const DownloadItem* item = &items->Items[i];
            if (ProgramNamesItem(entry->Program, item->ItemName) || ProgramNamesItem(entry->Program, item->DroppedName)) {
                named = item;
            }
        }
        if (named == nullptr) {
            LogProgramItem(state, kLogError, e + 1, beforeCopy, program, L"no network item of that name, not run", 0);
            continue;
        }
        if (named->ItemName[0] == L'\0') {
            LogProgramItem(state, kLogError, e + 1, beforeCopy, program, L"its item was not fetched, not run",
                           named->DropResult);
            continue;
        }
        // The download checked the status and the length; only a pinned
        // hash says that the body is the program the package meant.
        if (!named->HasSha256) {
            LogProgramItem(state, kLogError, e + 1, beforeCopy, program, L"its item has no NetInst_Sha256, not run", 0);
            continue;
        }
        BOOL lossy = FALSE;
        // Without WC_NO_BEST_FIT_CHARS a character missing from the code page could turn into a
        // similar one and name another file. An item without a place counts as a failed
        // conversion.
        const int bytes = named->ItemPlaced[0] == L'\0'
                              ? 0
                              : WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, named->ItemPlaced, -1, placed,
                                                    sizeof(placed), nullptr, &lossy);
        if (bytes <= 0 || lossy) {
            LogProgramItem(state, kLogError, e + 1, beforeCopy, program, L"its item's path does not fit, not run", 0);
            continue;
        }
        // `bytes` includes the terminator, because the conversion was given -1 as its length.
        std::memcpy(entry->Program, placed, static_cast<size_t>(bytes));
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInstall, kLogStepNetwork,
                       "Install Transactions Network Download: program %d %s the copy, %s: %s",
                       static_cast<int>(e + 1), beforeCopy ? L"before" : L"after", program, named->ItemPlaced);
    }
}

void NetworkItemsRemoveSubfolder(const DownloadItems* items, const wchar_t* installFolder) {
    wchar_t path[kPathChars];
    // Without an install folder the path would begin with a backslash and point at the root of the
    // current drive.
    if (items == nullptr || items->Subfolder[0] == L'\0' || installFolder[0] == L'\0') return;
    const int n = _snwprintf(path, kPathChars, L"%s\\%s", installFolder, items->Subfolder);
    if (n > 0 && n < kPathChars) RemoveDirectoryW(path);  // only an empty one; a failure leaves it
}

// Tells whether `relative`, a file or a folder of the package, is a placed item or contains one.
// Letter case is ignored.
bool NetworkItemsHold(const DownloadItems* items, const char* relative) {
    wchar_t wide[kPathChars];
    wchar_t path[kPathChars];
    if (items == nullptr || MultiByteToWideChar(CP_ACP, 0, relative, -1, wide, kPathChars) == 0) return false;
    // A folder's record ends with a separator.
    size_t length = std::wcslen(wide);
    while (length > 0 && (wide[length - 1] == L'\\' || wide[length - 1] == L'/')) wide[--length] = L'\0';
    // Nothing but separators would otherwise match as the start of any path.
    if (length == 0) return false;
    for (int32_t i = 0; i < items->Count; ++i) {
        const DownloadItem* item = &items->Items[i];
        if (item->ItemName[0] == L'\0' || item->ItemPlaced[0] == L'\0') continue;
        lstrcpynW(path, item->ItemPlaced, kPathChars);
        // Has to come first, since the next lines read path[length].
        if (std::wcslen(path) < length) continue;
        const bool whole = path[length] == L'\0';
        // The match has to end at a whole path part: "data" holds "data\a.dll" but not
        // "database.txt", where a "b" follows.
        if (!whole && path[length] != L'\\') continue;
        if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, path, static_cast<int>(length), wide,
                           static_cast<int>(length)) == CSTR_EQUAL) {
            return true;
        }
    }
    return false;
}

void NetworkItemsRemoveFolder(DownloadItems* items) {
    wchar_t pattern[kPathChars];
    DWORD systemError = 0;
    // Makes a second call, or one after a download that never made its folder, do nothing.
    if (!items->FolderCreated) return;
    const int n = _snwprintf(pattern, kPathChars, L"%s\\*", items->Folder);
    // The contents go first, as the folder itself can be removed only when it is empty.
    if (n > 0 && n < kPathChars) DeleteTree(pattern, kDeleteTreeSubfolders, nullptr);
    RemoveFolder(items->Folder, &systemError);  // failure ignored: a held file keeps it
    items->FolderCreated = false;
}
