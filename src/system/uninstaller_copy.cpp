#include "system/uninstaller_copy.h"

#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "base/config_reader.h"
#include "base/file_access.h"
#include "base/folder_ops.h"
#include "base/installer_state.h"
#include "base/release.h"
#include "system/stub_without_package.h"

const wchar_t kStubName32[] = L"uninstAbYzk32.exe";
const wchar_t kStubName64[] = L"uninstAbYzk64.exe";

namespace {

constexpr DWORD kStubBlockBytes = 40960;
const char kLevelAsInvoker[] = "asInvoker";
const char kLevelAttribute[] = "level=";   // then a quote, then the level
const char kLevelAdministrator[] = "requireAdministrator\"";  // 21 bytes written over "asInvoker…"

const wchar_t* StubNameOfThisBuild() { return kModuleBitness == 2 ? kStubName64 : kStubName32; }

// Raises the manifest level in the last block of the open copy.
int32_t RaiseManifestLevel(HANDLE file, char* block) {
    DWORD systemError = 0;
    DWORD size = 0;
    if (FileGetSize(file, &size, &systemError) < 0 || size < kStubBlockBytes) return kStubManifestSeekFailed;
    if (FileSeek(file, -static_cast<LONG>(kStubBlockBytes), FILE_END, &systemError) < 0) return kStubManifestSeekFailed;
    if (FileRead(file, block, kStubBlockBytes, nullptr, &systemError) < 0) return kStubManifestReadFailed;
    if (FileSeek(file, -static_cast<LONG>(kStubBlockBytes), FILE_END, &systemError) < 0) return kStubManifestRewindFailed;
    const size_t levelBytes = sizeof(kLevelAsInvoker) - 1;
    const size_t replaceBytes = sizeof(kLevelAdministrator) - 1;
    const size_t attributeBytes = sizeof(kLevelAttribute) - 1;
    for (size_t at = 0; at + replaceBytes <= kStubBlockBytes; ++at) {
        if (std::memcmp(block + at, kLevelAsInvoker, levelBytes) != 0) continue;
        // Only the manifest's level attribute: this program's own copy of the
        // searched text may lie in the block too, and overwriting it would
        // damage the uninstaller.
        if (at < attributeBytes + 1 || std::memcmp(block + at - attributeBytes - 1, kLevelAttribute, attributeBytes) != 0 ||
            (block[at - 1] != '"' && block[at - 1] != '\'')) {
            continue;
        }
        std::memcpy(block + at, kLevelAdministrator, replaceBytes);
        if (FileWrite(file, block, kStubBlockBytes, nullptr, &systemError) < 0) return kStubManifestWriteFailed;
        return kStubCopied;
    }
    return kStubCopied;
}

// Opens `sourcePath` and creates the stub in `expandFolder`. Returns 0,
// kStubDestinationNotCreated or kStubSourceNotOpened.
int32_t OpenStubFiles(const wchar_t* sourcePath, const wchar_t* expandFolder, HANDLE* source, HANDLE* destination) {
    DWORD systemError = 0;
    wchar_t destinationPath[kPathChars];
    int n = _snwprintf(destinationPath, kPathChars, L"%s\\%s", expandFolder, StubNameOfThisBuild());
    if (n < 0 || n >= kPathChars) return kStubDestinationNotCreated;
    if (FileOpen(sourcePath, source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, false,
                 kRetryStandard, &systemError) < 0) {
        return kStubSourceNotOpened;
    }
    if (FileOpen(destinationPath, destination, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                 CREATE_ALWAYS, false, kRetryStandard, &systemError) < 0) {
        return kStubDestinationNotCreated;
    }
    return kStubCopied;
}

// Copies `remaining` bytes, or up to the end of `source`, from its position
// to `destination`. Returns 0, kStubReadFailed or kStubWriteFailed.
int32_t CopyStubBlocks(HANDLE source, HANDLE destination, DWORD remaining, char* block) {
    DWORD systemError = 0;
    while (remaining > 0) {
        DWORD got = 0;
        int32_t read = FileRead(source, block, kStubBlockBytes, &got, &systemError);
        if (read < 0 && read != kFileReadShort) return kStubReadFailed;
        DWORD take = got < remaining ? got : remaining;
        if (take > 0 && FileWrite(destination, block, take, nullptr, &systemError) < 0) return kStubWriteFailed;
        remaining -= take;
        if (read == kFileReadShort) break;  // end of the source
    }
    return kStubCopied;
}

// Raises the copy's manifest level when `Inst-asInvokert` of `configPath` is on.
int32_t RaiseLevelWhenAsked(const wchar_t* configPath, HANDLE destination, char* block) {
    wchar_t raiseLevel[kPathChars];
    ConfigReadText(configPath, VANTOR_SECTION_INIT, "Inst-asInvokert", raiseLevel, kPathChars);
    return ConfigIsOn(raiseLevel) ? RaiseManifestLevel(destination, block) : kStubCopied;
}

}  // namespace

int32_t CopyUninstallerStub(const wchar_t* sourcePath, bool wholeFile, uint32_t programBytes,
                            const wchar_t* expandFolder, const wchar_t* configPath) {
    int32_t result = kStubCopied;
    HANDLE source = INVALID_HANDLE_VALUE;
    HANDLE destination = INVALID_HANDLE_VALUE;
    DWORD systemError = 0;
    DWORD remaining = programBytes;
    static char block[kStubBlockBytes];  // one transaction at a time; keeps 40 KiB off the worker's stack

    if (wholeFile) {
        DWORD sizeLow = 0, attributes = 0;
        if (FindFileInfo(sourcePath, &sizeLow, &attributes, &systemError) != 0) {
            result = kStubSourceMissing;
            goto done;
        }
        remaining = sizeLow;
    }
    result = OpenStubFiles(sourcePath, expandFolder, &source, &destination);
    if (result != kStubCopied) goto done;
    result = CopyStubBlocks(source, destination, remaining, block);
    if (result != kStubCopied) goto done;
    result = RaiseLevelWhenAsked(configPath, destination, block);

done:
    ReleaseFileHandle(&source);
    ReleaseFileHandle(&destination);
    return result;
}

int32_t CopyUninstallerStubWithoutPackage(const wchar_t* sourcePath, const wchar_t* expandFolder,
                                          const wchar_t* configPath) {
    int32_t result = kStubCopied;
    HANDLE source = INVALID_HANDLE_VALUE;
    HANDLE destination = INVALID_HANDLE_VALUE;
    DWORD systemError = 0;
    static char block[kStubBlockBytes];  // one transaction at a time; keeps 40 KiB off the worker's stack

    result = OpenStubFiles(sourcePath, expandFolder, &source, &destination);
    if (result != kStubCopied) goto done;
    result = StubWriteWithoutPackage(source, destination, &systemError);
    if (result == kStubCutNothing || result == kStubCutNotPlain) {
        // Not the layout the packaging tool writes (or no package at all):
        // the whole file is an uninstaller all the same, only larger.
        if (FileSeek(source, 0, FILE_BEGIN, &systemError) < 0) {
            result = kStubReadFailed;
            goto done;
        }
        result = CopyStubBlocks(source, destination, MAXDWORD, block);
    } else if (result < 0) {
        result = kStubWriteFailed;
    }
    if (result != kStubCopied) goto done;
    result = RaiseLevelWhenAsked(configPath, destination, block);

done:
    ReleaseFileHandle(&source);
    ReleaseFileHandle(&destination);
    return result;
}

void StageUninstallerStub(const wchar_t* programPath, bool relaunchChild, bool compact, uint32_t programBytes,
                          const wchar_t* expandFolder, const wchar_t* productDataFolder,
                          const wchar_t* configPath) {
    if (relaunchChild) {
        CopyUninstallerStub(programPath, true, 0, expandFolder, configPath);  // result ignored
    } else if (compact) {
        CopyUninstallerStub(programPath, false, programBytes, expandFolder, configPath);  // result ignored
    } else {
        CopyUninstallerStubWithoutPackage(programPath, expandFolder, configPath);  // result ignored
    }
    wchar_t moveFolder[kPathChars];
    int n = _snwprintf(moveFolder, kPathChars, L"%s\\MoveFile", productDataFolder);
    if (n < 0 || n >= kPathChars) return;
    DWORD systemError = 0;
    CreateFolderTree(moveFolder, kFolderCreateParents, &systemError);  // exists already or fails below
    for (const wchar_t* name : {kStubName32, kStubName64}) {
        wchar_t staged[kPathChars];
        wchar_t moved[kPathChars];
        int a = _snwprintf(staged, kPathChars, L"%s\\%s", expandFolder, name);
        int b = _snwprintf(moved, kPathChars, L"%s\\%s", moveFolder, name);
        if (a < 0 || a >= kPathChars || b < 0 || b >= kPathChars) continue;
        if (GetFileAttributesW(staged) == INVALID_FILE_ATTRIBUTES) continue;
        MoveFileExW(staged, moved, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH);  // errors ignored
    }
}
