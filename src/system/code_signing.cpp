#include "system/code_signing.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/file_access.h"
#include "base/installer_state.h"
#include "system/program_launch.h"
#include "base/release.h"

namespace {

constexpr char kModeName[] = "Code Signing";
constexpr size_t kModeNameAt = 4;
constexpr size_t kModeNameLength = sizeof(kModeName) - 1;
constexpr size_t kSettingsPathAt = 22;
// Between the settings path and the file path: its closing quote, a blank
// and the file path's opening quote.
constexpr size_t kBetweenPaths = 3;

constexpr wchar_t kPathVariable[] = L"Path";
// The old value of "Path" is read with this limit of characters.
constexpr DWORD kPathValueLimit = 4095;
constexpr wchar_t kToolFileName[] = L"signtool.exe";

// Copies the text at `from` up to the next double quote (or the end) into
// `out` of `capacity` bytes. Returns the position after the copied text, or
// null when the text does not fit.
const char* CopyToQuote(const char* from, char* out, size_t capacity) {
    size_t length = 0;
    while (from[length] != '\0' && from[length] != '"') ++length;
    if (length >= capacity) return nullptr;
    std::memcpy(out, from, length);
    out[length] = '\0';
    return from + length;
}

// A text field of the record, cut to its size minus one when it has no end.
void RecordText(const uint8_t* record, size_t at, size_t bytes, char* out) {
    size_t length = 0;
    while (length + 1 < bytes && record[at + length] != 0) ++length;
    std::memcpy(out, record + at, length);
    out[length] = '\0';
}

// Appends `text` to `buffer` (`capacity` bytes, `*length` used); a text that
// does not fit whole is not appended. Returns whether it was.
bool Append(char* buffer, size_t capacity, size_t* length, const char* text) {
    size_t add = std::strlen(text);
    if (*length + add >= capacity) return false;
    std::memcpy(buffer + *length, text, add + 1);
    *length += add;
    return true;
}

// Appends ";" and the tool folder to the process's "Path". An old value
// longer than the limit is left alone: cutting it would break the last entry
// of the tool's search path.
void PathAppendToolFolder(const wchar_t* toolFolder) {
    wchar_t value[kPathValueLimit + 1 + kSigningToolFolderBytes + 1];
    DWORD length = GetEnvironmentVariableW(kPathVariable, value, kPathValueLimit + 1);
    if (length > kPathValueLimit) return;
    if (length == 0) value[0] = L'\0';
    lstrcatW(value, L";");
    lstrcatW(value, toolFolder);
    SetEnvironmentVariableW(kPathVariable, value);  // best effort
}

// The tool in `toolFolder` as a full path into `toolPath` (kPathChars).
// False when the folder is not a whole path (a drive and a backslash, or a
// network share) or holds no tool file.
bool ToolPathOf(const wchar_t* toolFolder, wchar_t* toolPath) {
    const size_t folderLength = std::wcslen(toolFolder);
    const bool driveRoot = folderLength >= 3 && toolFolder[1] == L':' && (toolFolder[2] == L'\\' || toolFolder[2] == L'/');
    const bool share = folderLength >= 3 && toolFolder[0] == L'\\' && toolFolder[1] == L'\\';
    if (!driveRoot && !share) return false;
    const bool separated = toolFolder[folderLength - 1] == L'\\' || toolFolder[folderLength - 1] == L'/';
    if (folderLength + 1 + std::wcslen(kToolFileName) >= static_cast<size_t>(kLaunchProgramLimit)) return false;
    int n = _snwprintf(toolPath, kPathChars, L"%ls%ls%ls", toolFolder, separated ? L"" : L"\\", kToolFileName);
    if (n < 0 || n >= kPathChars) return false;
    const DWORD attributes = GetFileAttributesW(toolPath);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

int32_t CodeSigningRun(const char* commandText) {
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD systemError = 0;
    char settingsPath[kPathChars];
    char targetPath[kPathChars];
    uint8_t record[kSigningRecordBytes];
    char toolFolder[kSigningToolFolderBytes];
    char certificate[kSigningCertificateBytes];
    char password[kSigningPasswordBytes];
    char description[kSigningDescriptionBytes];
    char descriptionUrl[kSigningDescriptionUrlBytes];
    char timestampUrl[kSigningTimestampUrlBytes];
    uint32_t timestampFlag = 0;
    char arguments[kLaunchParametersLimit];
    size_t used = 0;
    bool fits = true;
    wchar_t wideArguments[kLaunchParametersLimit];
    wchar_t wideToolFolder[kSigningToolFolderBytes];
    wchar_t toolPath[kPathChars];
    const char* at = nullptr;
    LaunchRequest request;
    std::memset(record, 0, sizeof(record));
    std::memset(password, 0, sizeof(password));
    arguments[0] = '\0';
    wideArguments[0] = L'\0';

    if (std::strlen(commandText) < kSettingsPathAt ||
        std::strncmp(commandText + kModeNameAt, kModeName, kModeNameLength) != 0) {
        goto done;
    }
    at = CopyToQuote(commandText + kSettingsPathAt, settingsPath, sizeof(settingsPath));
    if (at == nullptr) goto done;
    for (size_t skip = 0; skip < kBetweenPaths && *at != '\0'; ++skip) ++at;
    at = CopyToQuote(at, targetPath, sizeof(targetPath));
    if (at == nullptr) goto done;

    if (FileOpen(settingsPath, &file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, false,
                 kRetryStandard, &systemError) < 0) {
        goto done;
    }
    ReleaseFileHandle(&file);
    if (FileReadRecord(settingsPath, kSigningRecordBytes, 1, record, &systemError) != kFileOk) goto done;
    if (FileOpen(targetPath, &file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, false,
                 kRetryStandard, &systemError) < 0) {
        goto done;
    }
    ReleaseFileHandle(&file);

    RecordText(record, kSigningToolFolderAt, kSigningToolFolderBytes, toolFolder);
    RecordText(record, kSigningCertificateAt, kSigningCertificateBytes, certificate);
    RecordText(record, kSigningPasswordAt, kSigningPasswordBytes, password);
    RecordText(record, kSigningDescriptionAt, kSigningDescriptionBytes, description);
    RecordText(record, kSigningDescriptionUrlAt, kSigningDescriptionUrlBytes, descriptionUrl);
    RecordText(record, kSigningTimestampUrlAt, kSigningTimestampUrlBytes, timestampUrl);
    timestampFlag = static_cast<uint32_t>(record[kSigningTimestampFlagAt]) |
                    (static_cast<uint32_t>(record[kSigningTimestampFlagAt + 1]) << 8) |
                    (static_cast<uint32_t>(record[kSigningTimestampFlagAt + 2]) << 16) |
                    (static_cast<uint32_t>(record[kSigningTimestampFlagAt + 3]) << 24);

    if (MultiByteToWideChar(CP_ACP, 0, toolFolder, -1, wideToolFolder, kSigningToolFolderBytes) == 0) {
        wideToolFolder[0] = L'\0';
    }
    PathAppendToolFolder(wideToolFolder);

    // Every field is cut to its size, so the whole text stays below the
    // launcher's parameter limit; `fits` only guards that reckoning.
    fits = Append(arguments, sizeof(arguments), &used, "sign ") &&
           Append(arguments, sizeof(arguments), &used, "/f \"") &&
           Append(arguments, sizeof(arguments), &used, certificate) &&
           Append(arguments, sizeof(arguments), &used, "\" /a ");
    if (fits && description[0] != '\0') {
        fits = Append(arguments, sizeof(arguments), &used, "/d \"") &&
               Append(arguments, sizeof(arguments), &used, description) &&
               Append(arguments, sizeof(arguments), &used, "\" ");
    }
    if (fits && descriptionUrl[0] != '\0') {
        fits = Append(arguments, sizeof(arguments), &used, "/du \"") &&
               Append(arguments, sizeof(arguments), &used, descriptionUrl) &&
               Append(arguments, sizeof(arguments), &used, "\" ");
    }
    if (fits && timestampFlag == kSigningTimestampOn && timestampUrl[0] != '\0') {
        fits = Append(arguments, sizeof(arguments), &used, "/t ") &&
               Append(arguments, sizeof(arguments), &used, timestampUrl) &&
               Append(arguments, sizeof(arguments), &used, " ");
    }
    fits = fits && Append(arguments, sizeof(arguments), &used, "/p ") &&
           Append(arguments, sizeof(arguments), &used, password) &&
           Append(arguments, sizeof(arguments), &used, " \"") &&
           Append(arguments, sizeof(arguments), &used, targetPath) &&
           Append(arguments, sizeof(arguments), &used, "\"");
    if (!fits) goto done;
    if (MultiByteToWideChar(CP_ACP, 0, arguments, -1, wideArguments, kLaunchParametersLimit) == 0) goto done;

    std::memset(&request, 0, sizeof(request));
    // The tool is started only from the folder the record names, by its
    // full path: a search would look in the installer's own folder and the
    // current folder first, so a record without a whole folder that holds
    // the tool signs nothing.
    if (!ToolPathOf(wideToolFolder, toolPath)) goto done;
    request.ProgramPath = toolPath;
    request.SearchByCommandLine = 0;
    request.Parameters = wideArguments;
    request.CommandForm = kCommandQuotedProgram;
    request.WindowMode = kWindowNone;
    request.WaitForEnd = kLaunchWait;
    request.WaitTimeout = kLaunchWaitNoLimit;
    request.HandleDisposal = kDisposeCloseBoth;
    LaunchProgram(&request, &systemError);  // the tool's outcome is not examined

done:
    ReleaseFileHandle(&file);
    // The password has passed to the tool; no copy of it stays behind.
    SecureZeroMemory(record, sizeof(record));
    SecureZeroMemory(password, sizeof(password));
    SecureZeroMemory(arguments, sizeof(arguments));
    SecureZeroMemory(wideArguments, sizeof(wideArguments));
    return kStatusNormalEnd;
}
