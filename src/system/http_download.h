// One file fetched over HTTP or HTTPS with the system's WinINet: the body of
// a response with status 200 goes into a file that the caller's run creates
// fresh, and it counts only when the whole announced length arrived and, when
// the package names one, its SHA-256 matches. Certificate errors of an https
// address are failures (nothing switches the checks off); every connection
// has bounded connect, send and receive waits.
#pragma once

#include <windows.h>

#include <cstdint>

#include "format/stored_password.h"

// Results of DownloadFile.
constexpr int32_t kDownloadDone = 0;
constexpr int32_t kDownloadTargetNotCreated = 2;    // the target file cannot be created (also: exists)
constexpr int32_t kDownloadInternetNotOpened = 3;   // system error kept
constexpr int32_t kDownloadAddressNotOpened = 4;    // system error kept (a certificate error too)
constexpr int32_t kDownloadNoLength = 5;            // no readable content length (system error kept)
constexpr int32_t kDownloadLengthZero = 6;
constexpr int32_t kDownloadReadFailed = 7;          // system error kept (a receive timeout too)
constexpr int32_t kDownloadWriteFailed = 8;
constexpr int32_t kDownloadLengthDiffers = 9;       // received bytes differ from the announced length
constexpr int32_t kDownloadStatusNotOk = 10;        // the server answered with another status than 200
constexpr int32_t kDownloadHashDiffers = 11;        // the body's SHA-256 is not the package's

// Messages to the progress dialog.
constexpr UINT kDownloadShowLine1Text = 0x8002;  // posted; lParam wide text
constexpr UINT kDownloadShowLine2Text = 0x8065;  // sent; lParam wide text

// How long a connection may take to open, and a send or a receive to make
// progress, in milliseconds: no download waits for ever on a silent server.
constexpr DWORD kDownloadConnectTimeoutMs = 30000;
constexpr DWORD kDownloadReceiveTimeoutMs = 30000;

// What DownloadFile fetches and where it reports.
struct DownloadRequest {
    const wchar_t* Url;            // "http://" or "https://" address; any other scheme is refused (result 4)
    const wchar_t* LocalPath;      // null: only open the address and query the length (the probe)
    const wchar_t* Label;          // progress line 2 while reading; may be null
    HWND ProgressWindow;           // null: no progress texts
    const uint8_t* ExpectedSha256; // kSha256Bytes, or null when the package gives none
};

// Whether `url` starts with "http://" or "https://" (letter case ignored)
// and has something after it.
bool DownloadUrlAllowed(const wchar_t* url);

// Fetches `request->Url`. With a local path the file is created new (a name
// that exists fails with 2), the body is written to it, and line 2 of the
// progress window shows the label and " ( %d/%d KB )" at most every 500 ms.
// Returns kDownloadDone or one of the results above; `*systemError` gets the
// system error of a failed open, query or read. A result other than
// kDownloadDone leaves no file at the local path (a file this call created
// is deleted), so nothing half-fetched or unchecked can be installed.
// Without a local path nothing is read and the result is
// kDownloadLengthDiffers once the length was read.
int32_t DownloadFile(const DownloadRequest* request, DWORD* systemError);

// Reads 64 hexadecimal digits (either case) of `text` into `digest`.
// Returns false, `digest` untouched, for any other text.
bool DownloadParseSha256(const wchar_t* text, uint8_t digest[kSha256Bytes]);

// Thread procedure of the network probe: opens the address `parameter`
// points to (a wide text that outlives the thread) once, without reading a
// body, ignores the outcome and ends with 0.
DWORD WINAPI NetworkProbe(void* parameter);
