#include "engine/copy_overwrite.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/message_box.h"
#include "base/message_catalog.h"

namespace copy_stage {

namespace {

// Last-write time of `path` as the 14-character local-time text
// "yyyymmddhhmmss". Returns false when it cannot be read.
bool LocalTimeText(const wchar_t* path, char* text) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME local;
    SYSTEMTIME parts;
    text[0] = '\0';
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local)) return false;
    if (!FileTimeToSystemTime(&local, &parts)) return false;
    _snprintf(text, kTimeTextChars, "%04d%02d%02d%02d%02d%02d", parts.wYear, parts.wMonth, parts.wDay, parts.wHour,
              parts.wMinute, parts.wSecond);
    text[kTimeTextChars - 1] = '\0';
    return true;
}

// Asks whether an existing destination is replaced (Ask mode): the wizard's
// box belongs to its progress dialog, a silent run with confirmation has no
// window to own it. Nobody can answer a fully silent run: the installed file
// stays and is logged as not confirmed. Logs and returns false for a skip.
bool StageConfirm(Stage* stage, const wchar_t* destination) {
    if (RunIsUnattended(stage->State)) {
        StageLog(stage, L"F", L"S5", destination);
        return false;
    }
    wchar_t text[kLongTextChars];
    wchar_t pattern[kMessageChars];
    MessageLookup(stage->State->MessageCatalogPath, pattern,
                  stage->NewFileNoAsk ? kMsgReplaceOlderFileQuestion : kMsgReplaceFileQuestion, kMessageChars);
    MessageFillText(pattern, destination, nullptr, text, kLongTextChars);
    if (MessageBoxW(stage->Context->ProgressWindow, text, kConfirmCaption, MB_YESNO | MB_ICONQUESTION) == IDYES) {
        return true;
    }
    StageLog(stage, L"F", L"S4", destination);
    return false;
}

// The package file is not older than the destination (to the second, local time).
bool StagePackageNotOlder(const wchar_t* packageFile, const wchar_t* destination) {
    char packageTime[kTimeTextChars];
    char destinationTime[kTimeTextChars];
    // An unreadable time cannot show that the package is newer: then the user decides.
    if (!LocalTimeText(packageFile, packageTime) || !LocalTimeText(destination, destinationTime)) return false;
    return std::strcmp(packageTime, destinationTime) >= 0;
}

}  // namespace

void StageSkip(FileListRecord* record, const wchar_t* destination, const wchar_t* packageFile) {
    record->Type = kRecordTypeNotCopied;
    record->State = kRecordStateUpdated;
    StoreWideAsAnsi(record->Destination, sizeof(record->Destination), destination);
    StageDeletePackageFile(packageFile);
}

bool StageOverwriteAllowed(Stage* stage, const wchar_t* packageFile, const wchar_t* destination) {
    if (stage->Context->OldVersionOverwrite) return true;
    if (stage->Overwrite == kOverwriteSkip) {
        StageLog(stage, L"F", L"S3", destination);
        return false;
    }
    if (stage->Overwrite == kOverwriteAsk) {
        return (stage->NewFileNoAsk && StagePackageNotOlder(packageFile, destination)) ||
               StageConfirm(stage, destination);
    }
    return true;
}

}  // namespace copy_stage
