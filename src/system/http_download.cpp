/*
 * Streams the body of one web address into a newly created file, hashing each piece as it is
 * written, so the file is not read again for the digest check. A request passes the scheme check,
 * target creation, session and address opening, then the status and length queries, before a byte
 * of the body is read. Once the session has been requested, failures leave through one shared exit
 * that releases the handles and deletes a target made by this call. The probe runs the same path
 * with no target and stops after the length query.
 */
#include "system/http_download.h"

#include <wininet.h>

#include <cstring>
#include <cwchar>

#include "base/file_access.h"
#include "base/installer_state.h"
#include "base/release.h"

namespace {

const wchar_t kAgentName[] = L"Vantor-Installer";
const wchar_t kAcceptHeader[] = L"Accept: */*\r\n\r\n";
constexpr DWORD kPieceBytes = 4096;
constexpr DWORD kProgressEveryMs = 500;
constexpr DWORD kHttpOk = 200;

// Nulls the handle after closing, so the shared exit can call this for handles that were never
// opened.
void ReleaseInternetHandle(HINTERNET* handle) {
    if (*handle != nullptr) InternetCloseHandle(*handle);
    *handle = nullptr;
}

bool StartsWithFolded(const wchar_t* text, const wchar_t* lead) {
    const size_t length = std::wcslen(lead);
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, text, static_cast<int>(length), lead,
                          static_cast<int>(length)) == CSTR_EQUAL;
}

// Line 2 of the progress window: the label and the kilobytes so far.
void ShowProgress(const DownloadRequest* request, DWORD receivedKB, DWORD totalKB) {
    wchar_t text[kPathChars + 32];
    if (request->ProgressWindow == nullptr) return;
    const int n = _snwprintf(text, kPathChars + 32, L"%s ( %u/%u KB )", request->Label != nullptr ? request->Label : L"",
                             static_cast<unsigned>(receivedKB), static_cast<unsigned>(totalKB));
    // _snwprintf writes no terminator when the text exactly fills the buffer. A longer text gives
    // a negative count and is not shown.
    text[kPathChars + 31] = L'\0';
    if (n < 0) return;
    // Sent, not posted: the text lives on this stack frame and must stay valid until the window
    // has handled it.
    SendMessageW(request->ProgressWindow, kDownloadShowLine2Text, 0, reinterpret_cast<LPARAM>(text));
}

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

}  // namespace

bool DownloadUrlAllowed(const wchar_t* url) {
    if (url == nullptr) return false;
    if (StartsWithFolded(url, L"https://")) return url[8] != L'\0';
    if (StartsWithFolded(url, L"http://")) return url[7] != L'\0';
    return false;
}

bool DownloadParseSha256(const wchar_t* text, uint8_t digest[kSha256Bytes]) {
    uint8_t bytes[kSha256Bytes];
    // Exactly 64 characters, so the highest index read below, 2 * 31 + 1 = 63, stays inside the
    // text.
    if (text == nullptr || std::wcslen(text) != kSha256Bytes * 2) return false;
    for (size_t i = 0; i < kSha256Bytes; ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // "a7" gives 10 * 16 + 7 = 167.
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    std::memcpy(digest, bytes, kSha256Bytes);
    return true;
}

int32_t DownloadFile(const DownloadRequest* request, DWORD* systemError) {
    // The locals stand up here because a goto to the exit may not jump over an initialization in
    // the same scope.
    int32_t result = kDownloadDone;
    HANDLE file = INVALID_HANDLE_VALUE;
    HINTERNET internet = nullptr;
    HINTERNET address = nullptr;
    bool fileCreated = false;
    DWORD length = 0;
    DWORD status = 0;
    DWORD fieldBytes = 0;
    DWORD received = 0;
    DWORD totalKB = 0;
    DWORD lastShown = 0;
    DWORD timeout = 0;
    Sha256Context hash;
    uint8_t digest[kSha256Bytes];
    uint8_t piece[kPieceBytes];
    // Fetches from the server instead of the WinINet cache, keeps no copy there, and allows no
    // dialogs, cookies or automatic authentication.
    const DWORD openFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_UI |
                            INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTH;
    *systemError = 0;
    Sha256Init(&hash);

    // The address is the package's data: only the two web schemes are
    // fetched (WinINet would also read ftp:// and file:// addresses).
    if (!DownloadUrlAllowed(request->Url)) {
        *systemError = ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        return kDownloadAddressNotOpened;
    }
    if (request->LocalPath != nullptr) {
        const int32_t opened = FileOpen(request->LocalPath, &file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                        CREATE_NEW, false, kRetryStandard, systemError);
        if (opened < 0) return kDownloadTargetNotCreated;
        // Set only after CREATE_NEW succeeded, so the exit never deletes a file that was there
        // before.
        fileCreated = true;
    }

    internet = InternetOpenW(kAgentName, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (internet == nullptr) {
        *systemError = GetLastError();
        result = kDownloadInternetNotOpened;
        goto done;
    }
    timeout = kDownloadConnectTimeoutMs;
    InternetSetOptionW(internet, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));  // best effort
    timeout = kDownloadReceiveTimeoutMs;
    InternetSetOptionW(internet, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));  // best effort
    // The variable still holds the receive wait, so sending gets the same 30000 ms.
    InternetSetOptionW(internet, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof(timeout));     // best effort

    address = InternetOpenUrlW(internet, request->Url, kAcceptHeader, static_cast<DWORD>(std::wcslen(kAcceptHeader)),
                               openFlags, 0);
    if (address == nullptr) {
        *systemError = GetLastError();
        result = kDownloadAddressNotOpened;
        goto done;
    }
    // An error page is no download, whatever length it announces.
    fieldBytes = sizeof(status);
    if (!HttpQueryInfoW(address, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &fieldBytes, nullptr) ||
        status != kHttpOk) {
        *systemError = status;
        result = kDownloadStatusNotOk;
        goto done;
    }
    // HttpQueryInfoW overwrites the size it is given, so it is set again before the second query.
    fieldBytes = sizeof(length);
    if (!HttpQueryInfoW(address, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &fieldBytes, nullptr)) {
        *systemError = GetLastError();
        result = kDownloadNoLength;
        goto done;
    }
    // Without this test an empty body would match its announced length and count as a finished
    // download.
    if (length == 0) {
        result = kDownloadLengthZero;
        goto done;
    }
    // Rounds up without a sum that could overflow: 5000 bytes give 4 + 1 = 5 KB.
    totalKB = length / 1024 + (length % 1024 != 0 ? 1 : 0);

    if (request->LocalPath != nullptr) {
        lastShown = GetTickCount();
        for (;;) {
            DWORD got = 0;
            if (!InternetReadFile(address, piece, kPieceBytes, &got)) {
                *systemError = GetLastError();
                result = kDownloadReadFailed;
                break;
            }
            if (got == 0) break;
            // More than announced is as wrong as less: stop reading.
            if (got > length - received) {
                // Any value other than the length makes the check after the loop fail. With 5000
                // announced and 4096 received, a piece of 905 exceeds the remaining 904 and gives
                // 5001. The subtraction above cannot wrap, since received never exceeds length
                // there.
                received = length + 1;
                break;
            }
            DWORD writeError = 0;
            if (FileWrite(file, piece, got, nullptr, &writeError) < 0) {
                result = kDownloadWriteFailed;
                break;
            }
            Sha256Update(&hash, piece, got);
            received += got;
            // Unsigned subtraction keeps the interval right even when the tick count wraps to
            // zero.
            if (GetTickCount() - lastShown >= kProgressEveryMs) {
                ShowProgress(request, received / 1024, totalKB);
                lastShown = GetTickCount();
            }
        }
    }
    // Catches a body that ended early, and also ends the probe, whose received count is still 0.
    if (received != length) {
        result = kDownloadLengthDiffers;
        goto done;
    }
    if (result == kDownloadDone && request->ExpectedSha256 != nullptr) {
        Sha256Final(&hash, digest);
        if (std::memcmp(digest, request->ExpectedSha256, kSha256Bytes) != 0) result = kDownloadHashDiffers;
    }

done:
    ReleaseInternetHandle(&address);
    ReleaseInternetHandle(&internet);
    // Released before the deletion, because the file was opened without delete sharing and an open
    // handle would block it.
    ReleaseFileHandle(&file);
    if (result != kDownloadDone && fileCreated) DeleteFileW(request->LocalPath);  // best effort
    return result;
}

DWORD WINAPI NetworkProbe(void* parameter) {
    // Zeroed, so path, window and digest are null: no file is created and no body is read.
    DownloadRequest request = {};
    DWORD systemError = 0;
    request.Url = static_cast<const wchar_t*>(parameter);
    DownloadFile(&request, &systemError);  // failure ignored: the probe only opens the connection
    return 0;
}
