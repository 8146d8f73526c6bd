#include "system/file_associations.h"

#include <shlobj.h>

#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "base/config_reader.h"
#include "base/file_access.h"
#include "base/install_log.h"
#include "system/registry.h"

const wchar_t* const kAssociationMarkers[kAssociationMarkerCount] = {L"Extd_Regi.mst", L"Extd_Link.mst",
                                                                     L"Extd_Extd.mst"};

namespace {

constexpr int kLogStepAssociation = 3;
constexpr int kMarkerMain = 0;
constexpr int kMarkerProgId = 1;
constexpr int kMarkerMore = 2;
constexpr int kItemsMax = 2 + 64;       // the main key, the ProgID, and what 128 characters can list
constexpr int kKeyChars = 400;
constexpr DWORD kDefaultValueBytes = 512;
constexpr int kCommandChars = 600;

const wchar_t kClasses[] = L"SOFTWARE\\Classes";
const wchar_t kCompareName[] = L"ExtdRestoreAz.hv";
const wchar_t kSnapshotSuffix[] = L".hv";

// One key the association changes.
struct KeyItem {
    int Marker;
    wchar_t Key[kKeyChars];           // below SOFTWARE\Classes
    bool Existed;
    wchar_t OtherProgId[kKeyChars];   // further extension owned by another program: its ProgID
    wchar_t VerbKey[kKeyChars];       // the verb key added below it (full path from HKLM)
    wchar_t Before[MAX_PATH];
    wchar_t After[MAX_PATH];
    bool Changed;                     // this run wrote to it (or to its verb key)
};

struct Plan {
    int Count;
    KeyItem Items[kItemsMax];
};

// One component of a key name: not empty, no separator, no quote, no
// control character, not "." or "..".
bool KeyComponentUsable(const wchar_t* text) {
    if (text[0] == L'\0') return false;
    if (text[0] == L'.' && (text[1] == L'\0' || (text[1] == L'.' && text[2] == L'\0'))) return false;
    for (const wchar_t* at = text; *at != L'\0'; ++at) {
        if (*at == L'\\' || *at == L'/' || *at == L'"' || *at < 0x20) return false;
    }
    return true;
}

// A relative file path that stays inside its base.
bool RelativeFileUsable(const wchar_t* path) {
    if (path[0] == L'\0' || path[0] == L'\\' || path[0] == L'/') return false;
    const wchar_t* part = path;
    for (const wchar_t* at = path;; ++at) {
        if (*at == L':' || *at == L'"' || *at == L'/' || (*at != L'\0' && *at < 0x20)) return false;
        if (*at == L'\\' || *at == L'\0') {
            const size_t length = static_cast<size_t>(at - part);
            if (length == 0) return false;
            if (part[0] == L'.' && (length == 1 || (length == 2 && part[1] == L'.'))) return false;
            if (*at == L'\0') return true;
            part = at + 1;
        }
    }
}

// Joins the parts into `out` of `chars` characters; false (and an empty
// text) when they do not fit: a cut key or path would name another one.
bool Join(wchar_t* out, int chars, std::initializer_list<const wchar_t*> parts) {
    size_t used = 0;
    for (const wchar_t* part : parts) {
        const size_t length = std::wcslen(part);
        if (used + length >= static_cast<size_t>(chars)) {
            out[0] = L'\0';
            return false;
        }
        std::wmemcpy(out + used, part, length);
        used += length;
    }
    out[used] = L'\0';
    return true;
}

// "%s\%s" of a folder (with or without its trailing backslash) and a name.
bool InFolder(wchar_t* out, int chars, const wchar_t* folder, const wchar_t* name) {
    const size_t length = std::wcslen(folder);
    const bool slash = length > 0 && folder[length - 1] == L'\\';
    return Join(out, chars, {folder, slash ? L"" : L"\\", name});
}

bool ClassesKey(wchar_t* out, int chars, const wchar_t* key) { return Join(out, chars, {kClasses, L"\\", key}); }

bool KeyExists(const wchar_t* key) {
    wchar_t path[kKeyChars];
    HKEY opened = nullptr;
    if (!ClassesKey(path, kKeyChars, key)) return false;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}

bool KeyExistsFull(const wchar_t* path) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}

// The default value of a key below Classes, as text; empty when none.
void ReadDefault(const wchar_t* key, wchar_t* value, DWORD bytes) {
    wchar_t path[kKeyChars];
    value[0] = L'\0';
    if (!ClassesKey(path, kKeyChars, key)) return;
    if (!ReadRegistryValue(HKEY_LOCAL_MACHINE, path, L"", value, bytes, RegistryView::Default)) value[0] = L'\0';
}

// Creates HKLM\<path> (full access, no particular descriptor) and sets its
// default value when `value` is given. ERROR_SUCCESS or the system error.
LONG SetDefault(const wchar_t* path, const wchar_t* value) {
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS) return result;
    if (value != nullptr) {
        result = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    return result;
}

LONG SetClassesDefault(const wchar_t* below, const wchar_t* value) {
    wchar_t path[kKeyChars];
    if (!ClassesKey(path, kKeyChars, below)) return ERROR_BUFFER_OVERFLOW;
    return SetDefault(path, value);
}

bool NewSnapshotName(const wchar_t* folder, wchar_t* path) {
    wchar_t guid[40];
    wchar_t name[48];
    return NewGuidText(true, guid, 40) == 0 && Join(name, 48, {guid, kSnapshotSuffix}) &&
           InFolder(path, MAX_PATH, folder, name);
}

// ANSI form of a record field; false when it does not fit or loses characters.
bool ToField(char* field, size_t bytes, const wchar_t* text) {
    BOOL lost = FALSE;
    std::memset(field, 0, bytes);
    if (text[0] == L'\0') return true;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, field, static_cast<int>(bytes) - 1,
                                      nullptr, &lost);
    if (n <= 0 || lost) {
        std::memset(field, 0, bytes);
        return false;
    }
    return true;
}

bool FromField(const char* text, wchar_t* wide, int chars) {
    return MultiByteToWideChar(CP_ACP, 0, text, -1, wide, chars) > 0;
}

// Puts one key back from its before snapshot, or deletes it when it did not
// exist. Returns 0 or a snapshot result.
int32_t PutBack(const RegistryTools* tools, const wchar_t* key, const wchar_t* before, DWORD* systemError) {
    wchar_t path[kKeyChars];
    *systemError = 0;
    if (!ClassesKey(path, kKeyChars, key)) return kSnapshotArgumentBad;
    if (before[0] == L'\0') {
        const LONG deleted = DeleteRegistryKey(HKEY_LOCAL_MACHINE, path, false);
        if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
            *systemError = static_cast<DWORD>(deleted);
            return kSnapshotKeyNotPrepared;
        }
        return 0;
    }
    return ImportRegistryKey(tools, kRootLocalMachine, path, before, systemError);
}

// Undoes a plan partly carried out: every key written goes back, every
// snapshot of this run goes.
void UndoPlan(const RegistryTools* tools, Plan* plan) {
    DWORD ignored = 0;
    for (int i = plan->Count - 1; i >= 0; --i) {
        KeyItem* item = &plan->Items[i];
        if (item->Changed) {
            if (item->VerbKey[0] != L'\0') {
                DeleteRegistryKey(HKEY_LOCAL_MACHINE, item->VerbKey, false);   // best effort
            } else {
                PutBack(tools, item->Key, item->Existed ? item->Before : L"", &ignored);   // best effort
            }
        }
        if (item->Before[0] != L'\0') DeleteFileW(item->Before);   // best effort
        if (item->After[0] != L'\0') DeleteFileW(item->After);     // best effort
    }
}

// Writes what the association asks of one item.
LONG WriteItem(const AssociationSettings* settings, const wchar_t* installFolder, const KeyItem* item) {
    wchar_t command[kCommandChars];
    wchar_t path[kKeyChars];
    LONG result = ERROR_SUCCESS;
    if (!Join(command, kCommandChars, {L"\"", installFolder, L"\\", settings->Program, L"\" \"%1\""})) {
        return ERROR_BUFFER_OVERFLOW;
    }
    if (item->Marker == kMarkerMain) return SetClassesDefault(item->Key, settings->ProgId);
    if (item->Marker == kMarkerMore) {
        if (item->VerbKey[0] != L'\0') {
            if (!Join(path, kKeyChars, {item->VerbKey, L"\\command"})) return ERROR_BUFFER_OVERFLOW;
            return SetDefault(path, command);
        }
        if (!item->Existed) return SetClassesDefault(item->Key, settings->ProgId);
        return ERROR_SUCCESS;   // a further extension of no program stays as it is
    }
    // The ProgID.
    result = SetClassesDefault(item->Key, settings->Description[0] != L'\0' ? settings->Description : nullptr);
    if (result != ERROR_SUCCESS) return result;
    if (!Join(path, kKeyChars, {item->Key, L"\\shell\\Open"})) return ERROR_BUFFER_OVERFLOW;
    result = SetClassesDefault(path, settings->OpenText[0] != L'\0' ? settings->OpenText : nullptr);
    if (result != ERROR_SUCCESS) return result;
    if (!Join(path, kKeyChars, {item->Key, L"\\shell\\Open\\command"})) return ERROR_BUFFER_OVERFLOW;
    result = SetClassesDefault(path, command);
    if (result != ERROR_SUCCESS || settings->Icon[0] == L'\0') return result;
    wchar_t icon[kCommandChars];
    wchar_t index[16];
    _snwprintf(index, 16, L"%d", static_cast<int>(settings->IconIndex));
    index[15] = L'\0';
    if (!Join(icon, kCommandChars, {L"\"", installFolder, L"\\", settings->Icon, L"\",", index}) ||
        !Join(path, kKeyChars, {item->Key, L"\\DefaultIcon"})) {
        return ERROR_BUFFER_OVERFLOW;
    }
    return SetClassesDefault(path, icon);
}

// Builds the plan: the keys, who owns the further extensions, and checks of
// everything the package gave. kAssociationDone or kAssociationDataBad /
// kAssociationVerbTaken.
int32_t MakePlan(const AssociationSettings* settings, Plan* plan) {
    wchar_t item[128];
    std::memset(plan, 0, sizeof(*plan));
    if (!KeyComponentUsable(settings->Extension) || settings->Extension[0] == L'.' ||
        !KeyComponentUsable(settings->ProgId) || settings->ProgId[0] == L'.' || !RelativeFileUsable(settings->Program) ||
        (settings->Icon[0] != L'\0' && !RelativeFileUsable(settings->Icon))) {
        return kAssociationDataBad;
    }
    KeyItem* main = &plan->Items[plan->Count++];
    main->Marker = kMarkerMain;
    if (!Join(main->Key, kKeyChars, {L".", settings->Extension})) return kAssociationDataBad;
    KeyItem* progId = &plan->Items[plan->Count++];
    progId->Marker = kMarkerProgId;
    lstrcpynW(progId->Key, settings->ProgId, kKeyChars);

    const wchar_t* at = settings->MoreExtensions;
    while (*at != L'\0') {
        const wchar_t* comma = std::wcschr(at, L',');
        const size_t length = comma != nullptr ? static_cast<size_t>(comma - at) : std::wcslen(at);
        if (length > 0) {
            std::wmemcpy(item, at, length);
            item[length] = L'\0';
            if (!KeyComponentUsable(item) || item[0] == L'.' || plan->Count >= kItemsMax) return kAssociationDataBad;
            KeyItem* more = &plan->Items[plan->Count++];
            more->Marker = kMarkerMore;
            if (!Join(more->Key, kKeyChars, {L".", item})) return kAssociationDataBad;
        }
        if (comma == nullptr) break;
        at = comma + 1;
    }

    for (int i = 0; i < plan->Count; ++i) {
        KeyItem* entry = &plan->Items[i];
        entry->Existed = KeyExists(entry->Key);
        if (entry->Marker != kMarkerMore || !entry->Existed) continue;
        wchar_t owner[kDefaultValueBytes / sizeof(wchar_t)];
        ReadDefault(entry->Key, owner, kDefaultValueBytes);
        if (owner[0] == L'\0') continue;
        if (!KeyComponentUsable(owner)) return kAssociationDataBad;
        if (settings->MoreVerb[0] == L'\0') continue;   // no verb to add
        if (!KeyComponentUsable(settings->MoreVerb)) return kAssociationDataBad;
        lstrcpynW(entry->OtherProgId, owner, kKeyChars);
        if (!Join(entry->VerbKey, kKeyChars, {kClasses, L"\\", owner, L"\\shell\\", settings->MoreVerb}) ||
            std::wcslen(entry->VerbKey) >= sizeof(AssociationRecord::VerbKey)) {
            return kAssociationDataBad;
        }
        // Another program's verb of the same name is not ours to replace or
        // to remove later.
        if (KeyExistsFull(entry->VerbKey)) return kAssociationVerbTaken;
    }
    return kAssociationDone;
}

int32_t WriteRecords(const Plan* plan, const wchar_t* folder, DWORD* systemError) {
    for (int i = 0; i < plan->Count; ++i) {
        const KeyItem* item = &plan->Items[i];
        AssociationRecord record;
        wchar_t marker[MAX_PATH];
        if (!ToField(record.KeyName, sizeof(record.KeyName), item->Key) ||
            !ToField(record.BeforeFile, sizeof(record.BeforeFile), item->Existed ? item->Before : L"") ||
            !ToField(record.VerbKey, sizeof(record.VerbKey), item->VerbKey) ||
            !ToField(record.AfterFile, sizeof(record.AfterFile), item->After) ||
            !InFolder(marker, MAX_PATH, folder, kAssociationMarkers[item->Marker])) {
            return kAssociationRecordFailed;
        }
        const int32_t mode = item->Marker == kMarkerMore ? kRecordAppendRecord : kRecordReplaceFile;
        if (FileWriteRecord(marker, sizeof(record), mode, &record, systemError) < 0) return kAssociationRecordFailed;
    }
    return kAssociationDone;
}

}  // namespace

void AssociationSettingsRead(const wchar_t* configPath, AssociationSettings* settings) {
    wchar_t number[280];
    std::memset(settings, 0, sizeof(*settings));
    ConfigReadText(configPath, VANTOR_SECTION_INIT, "ExtdLinkExtd", settings->Extension, 16);
    ConfigReadText(configPath, VANTOR_SECTION_INIT, "ExtdLinkBase", settings->ProgId, 48);
    ConfigReadText(configPath, VANTOR_SECTION_INIT, "ExtdLinkInfo", settings->Description, 48);
    ConfigReadText(configPath, VANTOR_SECTION_INIT, "ExtdKey2Name", settings->OpenText, 48);
    ConfigReadText(configPath, VANTOR_SECTION_INIT, "ExtdLinkFile", settings->Program, 192);
    ConfigReadText(configPath, VANTOR_SECTION_INIT, "ExtdIconFile", settings->Icon, 192);
    ConfigReadText(configPath, VANTOR_SECTION_INIT, "ExtdIconNo", number, 280);
    settings->IconIndex = static_cast<int32_t>(ParseLeadingNumber(number, 3, nullptr));
    ConfigReadText(configPath, VANTOR_SECTION_INIT, "ExtdLinkOptL", settings->MoreExtensions, 128);
    ConfigReadText(configPath, VANTOR_SECTION_INIT, "ExtdLinkOptE", settings->MoreVerb, 48);
}

bool AssociationSettingsComplete(const AssociationSettings* settings) {
    return settings->Extension[0] != L'\0' && settings->ProgId[0] != L'\0' && settings->Program[0] != L'\0';
}

int32_t CreateAssociation(const AssociationSettings* settings, const wchar_t* installFolder,
                          const wchar_t* productDataFolder, const RegistryTools* tools, DWORD* systemError) {
    Plan* plan = nullptr;
    int32_t result = kAssociationDone;
    *systemError = 0;

    for (const wchar_t* name : kAssociationMarkers) {
        wchar_t marker[MAX_PATH];
        if (!InFolder(marker, MAX_PATH, productDataFolder, name)) return kAssociationDataBad;
        // An earlier association whose keys could not be put back keeps its
        // records; a new one over it would lose the earlier owner's snapshot.
        if (GetFileAttributesW(marker) != INVALID_FILE_ATTRIBUTES) return kAssociationEarlierLeft;
    }
    plan = static_cast<Plan*>(VirtualAlloc(nullptr, sizeof(Plan), MEM_COMMIT, PAGE_READWRITE));
    if (plan == nullptr) {
        *systemError = GetLastError();
        return kAssociationKeyFailed;
    }
    result = MakePlan(settings, plan);
    if (result != kAssociationDone) goto done;

    // Every earlier state is saved before the first change.
    for (int i = 0; i < plan->Count; ++i) {
        KeyItem* item = &plan->Items[i];
        wchar_t path[kKeyChars];
        if (!item->Existed) continue;
        if (!NewSnapshotName(productDataFolder, item->Before) || !ClassesKey(path, kKeyChars, item->Key)) {
            result = kAssociationDataBad;
            goto undo;
        }
        result = ExportRegistryKey(tools, kRootLocalMachine, path, item->Before, systemError);
        if (result != kSnapshotDone) {
            item->Before[0] = L'\0';
            goto undo;
        }
    }
    for (int i = 0; i < plan->Count; ++i) {
        KeyItem* item = &plan->Items[i];
        item->Changed = true;
        const LONG written = WriteItem(settings, installFolder, item);
        if (written != ERROR_SUCCESS) {
            *systemError = static_cast<DWORD>(written);
            result = kAssociationKeyFailed;
            goto undo;
        }
    }
    for (int i = 0; i < plan->Count; ++i) {
        KeyItem* item = &plan->Items[i];
        wchar_t path[kKeyChars];
        if (!NewSnapshotName(productDataFolder, item->After) || !ClassesKey(path, kKeyChars, item->Key)) {
            result = kAssociationDataBad;
            goto undo;
        }
        result = ExportRegistryKey(tools, kRootLocalMachine, path, item->After, systemError);
        if (result != kSnapshotDone) {
            item->After[0] = L'\0';
            goto undo;
        }
    }
    result = WriteRecords(plan, productDataFolder, systemError);
    if (result != kAssociationDone) goto undo;
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST | SHCNF_FLUSH, nullptr, nullptr);
    goto done;

undo:
    UndoPlan(tools, plan);
    for (const wchar_t* name : kAssociationMarkers) {
        wchar_t marker[MAX_PATH];
        if (InFolder(marker, MAX_PATH, productDataFolder, name)) DeleteFileW(marker);   // absent is fine
    }
done:
    if (plan != nullptr) VirtualFree(plan, 0, MEM_RELEASE);
    return result;
}

int32_t RestoreAssociations(const wchar_t* folder, const RegistryTools* tools) {
    wchar_t compare[MAX_PATH];
    char folderAnsi[MAX_PATH];
    int32_t left = 0;
    // Records name their files in the ANSI code page: a folder that has no
    // such name cannot own any.
    if (!InFolder(compare, MAX_PATH, folder, kCompareName) || !ToField(folderAnsi, MAX_PATH, folder)) return 0;
    for (const wchar_t* name : kAssociationMarkers) {
        wchar_t marker[MAX_PATH];
        HANDLE heap = nullptr;
        void* block = nullptr;
        uint32_t count = 0;
        uint32_t kept = 0;
        DWORD systemError = 0;
        if (!InFolder(marker, MAX_PATH, folder, name) || GetFileAttributesW(marker) == INVALID_FILE_ATTRIBUTES) continue;
        if (FileReadWhole(marker, sizeof(AssociationRecord), &count, &heap, &block, &systemError) != 0) {
            DeleteFileW(marker);   // an empty or unreadable marker names nothing to restore
            continue;
        }
        AssociationRecord* records = static_cast<AssociationRecord*>(block);
        for (uint32_t i = 0; i < count; ++i) {
            AssociationRecord* record = &records[i];
            AssociationRecordText text;
            wchar_t key[kKeyChars];
            wchar_t before[MAX_PATH];
            wchar_t after[MAX_PATH];
            wchar_t verb[kKeyChars];
            wchar_t path[kKeyChars];
            if (!AssociationRecordDecode(static_cast<const uint8_t*>(block), count * sizeof(AssociationRecord), i,
                                         &text) ||
                !AssociationRecordUsable(&text, folderAnsi) || !FromField(text.KeyName, key, kKeyChars) ||
                !FromField(text.BeforeFile, before, MAX_PATH) || !FromField(text.VerbKey, verb, kKeyChars) ||
                !FromField(text.AfterFile, after, MAX_PATH) || !ClassesKey(path, kKeyChars, key)) {
                LogWriteLine(kLogWarning, kLogPhaseInstall, kLogStepAssociation,
                             "Association restore: record %u of %s is not usable, dropped", i + 1, name);
                continue;
            }
            int32_t result = ExportRegistryKey(tools, kRootLocalMachine, path, compare, &systemError);
            if (result != kSnapshotDone) {
                // Kept for a later try: without the comparison nothing may change.
                LogWriteLine(kLogError, kLogPhaseInstall, kLogStepAssociation,
                             "Association restore: %s not exported ( %d - %d ), kept", key, result,
                             static_cast<int>(systemError));
                records[kept++] = *record;
                DeleteFileW(compare);   // absent is fine
                continue;
            }
            // The key is put back only when its export is byte for byte the
            // one taken right after the install wrote it: any later change by
            // the user or another program makes them differ, and then the key
            // is theirs.
            if (SnapshotFilesEqual(compare, after)) {
                result = PutBack(tools, key, before, &systemError);
                if (result != kSnapshotDone) {
                    LogWriteLine(kLogError, kLogPhaseInstall, kLogStepAssociation,
                                 "Association restore: %s not put back ( %d - %d ), kept", key, result,
                                 static_cast<int>(systemError));
                    records[kept++] = *record;
                    DeleteFileW(compare);   // absent is fine
                    continue;
                }
                if (before[0] != L'\0') DeleteFileW(before);   // consumed
            } else {
                LogWriteLine(kLogInfo, kLogPhaseInstall, kLogStepAssociation,
                             "Association restore: %s was changed since the install, left as it is", key);
            }
            if (verb[0] != L'\0') DeleteRegistryKey(HKEY_LOCAL_MACHINE, verb, false);   // absent is fine
            DeleteFileW(after);     // consumed
            DeleteFileW(compare);   // absent is fine
        }
        if (kept == 0) {
            DeleteFileW(marker);
        } else if (FileWriteRecord(marker, kept * sizeof(AssociationRecord), kRecordReplaceFile, records,
                                   &systemError) < 0) {
            LogWriteLine(kLogError, kLogPhaseInstall, kLogStepAssociation,
                         "Association restore: %s not rewritten ( %d )", name, static_cast<int>(systemError));
        }
        left += static_cast<int32_t>(kept);
        FileBufferRelease(&heap, &block);
    }
    return left;
}
