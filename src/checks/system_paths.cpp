#include "checks/system_paths.h"

#include "base/installer_state.h"

#include <cwchar>

namespace {

// Room for a program path longer than the installer's usual path buffers, so
// that a long path is reported as not fitting rather than cut.
constexpr DWORD kModulePathChars = 1024;

// Twenty-six roots of four characters each, and the closing zero.
constexpr DWORD kDriveRootsChars = 26 * 4 + 1;
static_assert(kDriveRootsChars <= kModulePathChars, "the drive roots fit the text buffer");

// Copies `text` into `buffer` when it fits whole; else empties the buffer.
int32_t CopyWhole(const wchar_t* text, wchar_t* buffer, DWORD chars) {
    DWORD limit = chars < kPathCopyMaxChars ? chars : kPathCopyMaxChars;
    size_t length = wcslen(text);
    if (length + 1 > limit) {
        if (chars > 0) buffer[0] = L'\0';
        return kPathTooLong;
    }
    wmemcpy(buffer, text, length + 1);
    return kPathOk;
}

// Judges the length a system query answered into a buffer of `size`
// characters: 0 is a failure, `size` or more means the text was cut or not
// written, which the caller reports as not fitting rather than give a cut path.
int32_t CheckSystemAnswer(DWORD length, DWORD size, DWORD* systemError) {
    if (length == 0) {
        *systemError = GetLastError();
        return kPathUnavailable;
    }
    if (length >= size) {
        *systemError = ERROR_INSUFFICIENT_BUFFER;
        return kPathTooLong;
    }
    return kPathOk;
}

int32_t TestPathExists(const wchar_t* path, DWORD chars, DWORD* systemError) {
    DWORD error = 0;
    // The path must end within its buffer, or the system would read past it.
    if (wmemchr(path, L'\0', chars) == nullptr) return kPathTooLong;
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return kPathOk;
    error = GetLastError();
    *systemError = error;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return kPathNotFound;
        case ERROR_PATH_NOT_FOUND:
            return kPathParentNotFound;
        case ERROR_INVALID_NAME:
            return kPathBadName;
        default:
            return kPathOtherError;
    }
}

}  // namespace

int32_t SystemPathByKind(int32_t kind, wchar_t* buffer, DWORD chars, DWORD* systemError) {
    int32_t result = kPathOk;
    wchar_t text[kModulePathChars];
    DWORD length = 0;
    DWORD drives = 0;
    DWORD ignoredError = 0;
    wchar_t* lastBackslash = nullptr;
    if (systemError == nullptr) systemError = &ignoredError;
    *systemError = 0;
    text[0] = L'\0';

    if (buffer == nullptr) return kPathNoBuffer;

    switch (kind) {
        case kPathKindSystemFolder:
            length = GetSystemDirectoryW(text, kPathChars);
            result = CheckSystemAnswer(length, kPathChars, systemError);
            if (result < 0) goto done;
            break;
        case kPathKindCurrentFolder:
            length = GetCurrentDirectoryW(kPathChars, text);
            result = CheckSystemAnswer(length, kPathChars, systemError);
            if (result < 0) goto done;
            break;
        case kPathKindProgramFolder:
            length = GetModuleFileNameW(nullptr, text, kModulePathChars);
            result = CheckSystemAnswer(length, kModulePathChars, systemError);
            if (result < 0) goto done;
            lastBackslash = wcsrchr(text, L'\\');
            if (lastBackslash == nullptr) {
                result = kPathUnavailable;
                goto done;
            }
            *lastBackslash = L'\0';
            break;
        case kPathKindDriveRoots:
            drives = GetLogicalDrives();
            if (drives == 0) {
                *systemError = GetLastError();
                result = kPathNoDrives;
                goto done;
            }
            for (int letter = 0; letter < 26; ++letter) {
                if ((drives & (1u << letter)) == 0) continue;
                text[length++] = static_cast<wchar_t>(L'A' + letter);
                text[length++] = L':';
                text[length++] = L'\\';
                text[length++] = L' ';
            }
            text[length] = L'\0';
            break;
        case kPathKindExists:
            result = TestPathExists(buffer, chars, systemError);
            goto done;
        default:
            result = kPathBadKind;
            goto done;
    }
    result = CopyWhole(text, buffer, chars);

done:
    // A failed query leaves no stale text where a path is expected.
    if (result < 0 && kind != kPathKindExists && result != kPathBadKind && chars > 0) buffer[0] = L'\0';
    return result;
}
