#include "engine/copy_moves.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/release.h"

namespace copy_stage {

void NativeRenameFind(NativeRename* rename) {
    HMODULE native = GetModuleHandleW(L"ntdll.dll");
    std::memset(rename, 0, sizeof(*rename));
    if (native == nullptr) return;
    rename->SetInformationFile = reinterpret_cast<SetInformationFileProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(native, "NtSetInformationFile")));
    rename->DosPathToNtPath = reinterpret_cast<DosPathToNtPathProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(native, "RtlDosPathNameToNtPathName_U")));
    rename->FreeUnicodeString = reinterpret_cast<FreeUnicodeStringProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(native, "RtlFreeUnicodeString")));
    if (rename->SetInformationFile == nullptr || rename->DosPathToNtPath == nullptr ||
        rename->FreeUnicodeString == nullptr) {
        std::memset(rename, 0, sizeof(*rename));
    }
}

bool NativeRenameAvailable(const NativeRename* rename) { return rename->SetInformationFile != nullptr; }

// Renames the file open as `file` (opened with DELETE access) to `path`,
// never replacing a file there. False when the system refuses (another
// volume, a file of that name, a path it does not take).
bool RenameOpenFile(const NativeRename* rename, HANDLE file, const wchar_t* path) {
    union {
        RenameInformation Information;
        uint8_t Bytes[sizeof(RenameInformation) + kRenameNameBytes];
    } buffer;
    UNICODE_STRING native;
    IO_STATUS_BLOCK status;
    bool renamed = false;
    if (!rename->DosPathToNtPath(path, &native, nullptr, nullptr)) return false;
    if (native.Length <= kRenameNameBytes) {
        std::memset(&buffer.Information, 0, sizeof(buffer.Information));
        buffer.Information.ReplaceIfExists = FALSE;
        buffer.Information.RootDirectory = nullptr;
        buffer.Information.FileNameLength = native.Length;
        std::memcpy(buffer.Information.FileName, native.Buffer, native.Length);
        renamed = rename->SetInformationFile(file, &status, &buffer.Information,
                                             static_cast<ULONG>(sizeof(RenameInformation) + native.Length),
                                             kFileRenameInformationClass) >= 0;
    }
    rename->FreeUnicodeString(&native);
    return renamed;
}

// A new file whose package copy lies on the same volume is moved rather than
// copied: a rename keeps content, times and attributes, and the installer's
// access descriptor is then set on it, so the end state is that of a copy
// made with the descriptor. The file is opened once and renamed and given
// its access list through that handle (four system calls instead of the
// nine of a copy, and three fewer than a move by path). Returns false,
// leaving the package file where it was, when the move cannot be made
// (another volume, a destination that appeared meanwhile, a refused list);
// the copy then runs as usual.
bool StageMoveNewFile(const Stage* stage, const wchar_t* packageFile, const wchar_t* destination,
                      CopyOutcome* outcome) {
    const DWORD attributes = GetFileAttributesW(packageFile);
    PSECURITY_DESCRIPTOR descriptor = stage->Security != nullptr ? stage->Security->lpSecurityDescriptor : nullptr;
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (NativeRenameAvailable(&stage->Rename)) {
        HANDLE file = CreateFileW(packageFile, DELETE | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        if (!RenameOpenFile(&stage->Rename, file, destination)) {
            CloseHandle(file);
            return false;
        }
        if (descriptor != nullptr && !SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor)) {
            RenameOpenFile(&stage->Rename, file, packageFile);  // back for the copy; a failure shows in the copy
            CloseHandle(file);
            return false;
        }
        CloseHandle(file);
    } else {
        if (!MoveFileExW(packageFile, destination, 0)) return false;
        if (descriptor != nullptr && !SetFileSecurityW(destination, DACL_SECURITY_INFORMATION, descriptor)) {
            MoveFileExW(destination, packageFile, 0);  // back for the copy; a failure shows in the copy
            return false;
        }
    }
    // Some file systems derive the read-only bit from the access list just
    // set (Wine's does): a read-only file gets its attributes again.
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !SetFileAttributesW(destination, attributes & kSettableAttributes)) {
        SetFileAttributesW(destination, FILE_ATTRIBUTE_NORMAL);  // best effort
        MoveFileExW(destination, packageFile, 0);                 // back for the copy
        return false;
    }
    outcome->DestinationOpened = true;
    outcome->DestinationCreated = true;
    outcome->Attributes = attributes & kSettableAttributes;
    return true;
}

// Uninstaller files: true when the record was handed over and is done.

// --- moves made ahead ----------------------------------------------------------
// A run of new files is moved by the stage's thread and the helpers together,
// because the system moves files in parallel far faster than one by one;
// then each record is settled in list order by StageFileRecord, which finds
// its move made. Only files whose record would go straight to the move are
// taken: no copy hook, not an uninstaller file, no listed installed file,
// the default destination. Everything the run shows (records, log lines,
// progress texts) comes in the same order as without the batch.

// Whether the file record `index` would be moved at once, before any other
// step touches the system.
bool StageCanMoveAhead(Stage* stage, uint32_t index, wchar_t* packageFile, wchar_t* destination) {
    const FileListRecord* record = &stage->Lists.PackageFileList[index];
    const char* relative = RecordRelativePath(record);
    if (stage->Ahead == nullptr || stage->Hook != nullptr || record->Type != kRecordTypeFile) return false;
    if (record->OptionMark == kRecordOptionMoved || record->OptionMark == kRecordOptionDownloaded) return false;
    for (int k = 0; k < kUninstallFileKeys; ++k) {
        if (stage->UninstallPaths[k][0] != '\0' && std::strcmp(stage->UninstallPaths[k], relative) == 0) return false;
    }
    if (StageFindExisting(stage, record, false) != nullptr) return false;
    WideOf(record->FullPath, packageFile, kPathChars);
    return JoinWide(destination, kPathChars, stage->InstallFolder, relative) && PathUsable(destination);
}

// Makes the moves of the batch from `stage->Helpers.Next` on until none is left.
void StageMoveBatch(Stage* stage) {
    for (;;) {
        LONG taken = InterlockedIncrement(&stage->Helpers.Next) - 1;
        if (taken >= stage->AheadCount) return;
        AheadMove* move = &stage->Ahead[taken];
        // A cancel leaves the rest where it is.
        move->Moved = !StageCancelled(stage) &&
                      StageMoveNewFile(stage, move->PackageFile, move->Destination, &move->Outcome);
    }
}

DWORD WINAPI StageMoveHelper(void* parameter) {
    MoveHelper* helper = static_cast<MoveHelper*>(parameter);
    Stage* stage = static_cast<Stage*>(helper->Owner);
    for (;;) {
        WaitForSingleObject(helper->Start, INFINITE);
        if (stage->Helpers.Stopping) return 0;
        StageMoveBatch(stage);
        if (InterlockedDecrement(&stage->Helpers.Active) == 0) SetEvent(stage->Helpers.Done);
    }
}

// Starts the helpers when the system has more than one processor and the
// stage may move files ahead. Without them every file is settled on its own.
// The helpers see the file system as any new thread does: a stage that ever
// runs with the 32-bit file system redirection switched off must switch it
// off in them too, or start none.
void StageStartHelpers(Stage* stage) {
    SYSTEM_INFO system;
    int wanted = 0;
    GetSystemInfo(&system);
    wanted = static_cast<int>(system.dwNumberOfProcessors) - 1;
    if (wanted > kMoveHelpers) wanted = kMoveHelpers;
    if (wanted < 1 || stage->Hook != nullptr || !NativeRenameAvailable(&stage->Rename)) return;
    stage->Helpers.Done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (stage->Helpers.Done == nullptr) return;
    for (int i = 0; i < wanted; ++i) {
        MoveHelper* helper = &stage->Helpers.Helper[stage->Helpers.Count];
        helper->Owner = stage;
        helper->Start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (helper->Start == nullptr) break;
        helper->Thread = CreateThread(nullptr, 0, StageMoveHelper, helper, 0, nullptr);
        if (helper->Thread == nullptr) {
            ReleaseHandle(&helper->Start);
            break;
        }
        ++stage->Helpers.Count;
    }
    if (stage->Helpers.Count > 0) {
        stage->Ahead = static_cast<AheadMove*>(
            VirtualAlloc(nullptr, sizeof(AheadMove) * kAheadMoves, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
}

void StageStopHelpers(Stage* stage) {
    stage->Helpers.Stopping = true;
    for (int i = 0; i < stage->Helpers.Count; ++i) SetEvent(stage->Helpers.Helper[i].Start);
    for (int i = 0; i < stage->Helpers.Count; ++i) {
        WaitForSingleObject(stage->Helpers.Helper[i].Thread, INFINITE);
        ReleaseHandle(&stage->Helpers.Helper[i].Thread);
        ReleaseHandle(&stage->Helpers.Helper[i].Start);
    }
    stage->Helpers.Count = 0;
    if (stage->Helpers.Done != nullptr) ReleaseHandle(&stage->Helpers.Done);
    if (stage->Ahead != nullptr) VirtualFree(stage->Ahead, 0, MEM_RELEASE);
    stage->Ahead = nullptr;
    stage->AheadCount = 0;
}

// Makes the moves of the batch, then settles its records in list order. A
// record the list order does not reach (the stage failed or was cancelled
// before it) stays as listed, unless its file was moved: then it is marked
// new, so that the undo removes it.
void StageSettleAhead(Stage* stage) {
    int count = stage->AheadCount;
    int woken = 0;
    if (count == 0) return;
    stage->Helpers.Next = 0;
    woken = count - 1 < stage->Helpers.Count ? count - 1 : stage->Helpers.Count;
    stage->Helpers.Active = woken;
    for (int i = 0; i < woken; ++i) SetEvent(stage->Helpers.Helper[i].Start);
    StageMoveBatch(stage);
    if (woken > 0) WaitForSingleObject(stage->Helpers.Done, INFINITE);
    stage->AheadCount = 0;
    int32_t status = stage->Status;
    for (int n = 0; n < count; ++n) {
        const AheadMove* move = &stage->Ahead[n];
        if (status != kCopyDone || StageCancelled(stage)) {
            if (move->Moved) stage->Lists.PackageFileList[move->Index].State = kRecordStateNew;
            continue;
        }
        status = StageFileRecord(stage, move->Index, move);
    }
}

// Takes the file record `index` into the batch when it can be moved ahead.
bool StageMoveAhead(Stage* stage, uint32_t index) {
    if (stage->Ahead == nullptr) return false;
    AheadMove* move = &stage->Ahead[stage->AheadCount];
    if (!StageCanMoveAhead(stage, index, move->PackageFile, move->Destination)) return false;
    move->Index = index;
    move->Moved = false;
    if (++stage->AheadCount == kAheadMoves) StageSettleAhead(stage);
    return true;
}

}  // namespace copy_stage
