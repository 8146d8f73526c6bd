// Expansion of a compressed container file into its expanded file. Package
// items, the carried archive library and locale items are stored this way;
// the installer only ever expands them. The container format itself lives in
// src/format/container_codec.h.
#pragma once

#include <cstdint>

// Results of ContainerExpand.
constexpr int32_t kExpandOk = 0;
constexpr int32_t kExpandSourceNotOpened = 1;
constexpr int32_t kExpandTrailerSeekFailed = 2;     // moving to 4 bytes before the end
constexpr int32_t kExpandTrailerReadFailed = 3;
constexpr int32_t kExpandRewindFailed = 4;          // moving back to the start
constexpr int32_t kExpandTrailerMismatch = 5;       // last 4 bytes are not 21 0B F0 FE
constexpr int32_t kExpandDestinationNotCreated = 6;
constexpr int32_t kExpandSizeReadFailed = 7;        // also: fewer than 4 bytes
constexpr int32_t kExpandFirstBlockReadFailed = 8;
constexpr int32_t kExpandBlockReadFailed = 9;
constexpr int32_t kExpandBlockWriteFailed = 10;
constexpr int32_t kExpandLastWriteFailed = 11;
constexpr int32_t kExpandDecodeFault = -13;         // malformed or truncated stream

// Expands the container file `source` into `destination` (created or
// truncated). With `checkTrailer` the source must end with the trailer. The
// source is opened shared for reading and writing, the destination for
// reading and writing without sharing, both with the standard retries of the
// file access layer. A stream that ends before the expanded size, states a
// negative size, copies from a window position not yet written or copies
// beyond the expanded size gives kExpandDecodeFault. Both files are closed in
// every case; a failure may leave a partly written destination, which the
// caller deletes. Returns kExpandOk or one of the kExpand… results above.
int32_t ContainerExpand(const wchar_t* source, const wchar_t* destination, bool checkTrailer);
int32_t ContainerExpand(const char* source, const char* destination, bool checkTrailer);
