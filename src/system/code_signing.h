// The code-signing mode "-S" that the packaging tool runs, for example
//   -S "Code Signing" /F "SETTINGS" "FILE"
// "Code Signing" stands at positions 4-15, the settings path runs from
// position 22 to the next double quote, and the file path starts two
// characters after that quote and runs to the next one. SETTINGS holds
// a SigningSettingsRecord; the mode starts the platform's signing tool on
// FILE with the record's certificate and options and waits for its end.
//
// The certificate password is a secret. It is never logged or shown; it must
// reach the signing tool on its command line, which is that tool's interface,
// so for the run of the tool other processes of the machine can read it.
#pragma once

#include <cstddef>
#include <cstdint>

// --- SigningSettingsRecord: 1520 bytes, ANSI texts each ending with a zero ---
constexpr size_t kSigningRecordBytes = 1520;
constexpr size_t kSigningToolFolderAt = 0;        // the folder holding signtool.exe
constexpr size_t kSigningToolFolderBytes = 256;
constexpr size_t kSigningCertificateAt = 256;     // certificate file
constexpr size_t kSigningCertificateBytes = 256;
constexpr size_t kSigningPasswordAt = 512;        // certificate password
constexpr size_t kSigningPasswordBytes = 40;
constexpr size_t kSigningDescriptionAt = 552;     // optional
constexpr size_t kSigningDescriptionBytes = 64;
constexpr size_t kSigningDescriptionUrlAt = 616;  // optional
constexpr size_t kSigningDescriptionUrlBytes = 128;
constexpr size_t kSigningTimestampFlagAt = 744;   // 32-bit little-endian, 1 = timestamp
constexpr size_t kSigningTimestampUrlAt = 752;
constexpr size_t kSigningTimestampUrlBytes = 768;
constexpr uint32_t kSigningTimestampOn = 1;

// Runs the mode on the ANSI command text (the whole "-S …" text). A text
// that is not this mode, an unreadable or short settings file and a file to
// sign that does not open end the mode without signing. The tool's own
// result is not examined. Returns kStatusNormalEnd in every case.
int32_t CodeSigningRun(const char* commandText);
