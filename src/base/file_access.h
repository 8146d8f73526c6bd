// The file access layer: every file the installer reads or writes goes
// through these calls. They add retries on sharing conflicts, a path-length
// guard and one set of negative result numbers, so that a caller can pass any
// file failure up unchanged as its detail code.
//
// Every call returns 0 on success (1 where an open found an existing file, a
// byte count where stated) or one of the kFile… results below, and hands the
// system error code of its failing call back through `systemError` (0 on
// success). The layer keeps no state; calls from several threads only meet in
// the files they open.
//
// Paths: every call taking a path exists for wide text and for text in the
// ANSI code page. A path that is missing, empty or 260 units long or longer
// (characters for wide text, bytes for ANSI text) is refused with
// kFilePathBad before the system is asked.
#pragma once

#include <windows.h>

#include <cstdint>

// --- results ---------------------------------------------------------------
constexpr int32_t kFileOk = 0;
constexpr int32_t kFileExisted = 1;              // open-always / create-always met an existing file
constexpr int32_t kFileBadArgument = -8;         // size or record number below 1, unknown mode
constexpr int32_t kFileBufferSizeBad = -21;      // buffer size below 1
constexpr int32_t kFileHeapNotCreated = -22;
constexpr int32_t kFileAllocFailed = -23;
constexpr int32_t kFileReleaseNoHeap = -30;
constexpr int32_t kFileReleaseNoBuffer = -31;
constexpr int32_t kFileReleaseFreeFailed = -32;
constexpr int32_t kFileReleaseHeapFailed = -33;
constexpr int32_t kFilePathBad = -41;            // missing, empty, or 260 or longer
constexpr int32_t kFileInvalidName = -42;        // system error 123
constexpr int32_t kFileAccessDenied = -43;       // 5
constexpr int32_t kFileExists = -44;             // 80
constexpr int32_t kFilePathNotFound = -45;       // 3
constexpr int32_t kFileNotFound = -46;           // 2
constexpr int32_t kFileOpenFailed = -47;         // any other open failure
constexpr int32_t kFileTriesUsedUp = -48;        // tries used up without another cause
constexpr int32_t kFileSharingViolation = -49;   // every try met 32 or 33
constexpr int32_t kFileIoAccessDenied = -51;     // 5 on read, write or setting the end
constexpr int32_t kFileReadFailed = -52;
constexpr int32_t kFileReadShort = -53;          // end of file before the count
constexpr int32_t kFileRecordBeyondEnd = -54;    // record starts beyond the end
constexpr int32_t kFileWriteFailed = -55;
constexpr int32_t kFileDiskFull = -56;           // 39 or 112
constexpr int32_t kFileWriteShort = -57;
constexpr int32_t kFileOverwriteBeyondEnd = -58; // record to overwrite starts beyond the end
constexpr int32_t kFileSeekFailed = -59;
constexpr int32_t kFileSeekInvalidParameter = -60;  // 87
constexpr int32_t kFileSeekNegative = -61;          // 131
constexpr int32_t kFilePositionFailed = -62;        // reading the current position
constexpr int32_t kFileSizeFailed = -63;            // reading the size (also: 4 GiB or more)
constexpr int32_t kFileInvalidHandle = -64;         // 6, any call
constexpr int32_t kFileSetSizeNegativeAbsolute = -65;
constexpr int32_t kFileSetSizeNegativeResult = -66;
constexpr int32_t kFileSetSizeFailed = -67;
constexpr int32_t kFileTempFolderFailed = -68;      // no temporary folder, or it does not fit

// Record size meaning "the whole file, records of one byte".
constexpr uint32_t kWholeFile = 0x7FFFFFFF;

// Retry settings of FileOpen: below 2 → 10 tries, 2…45 → setting × 5 tries,
// above 45 → 225 tries, kRetryOnce → one try without waiting. Tries are 200 ms
// apart.
constexpr int kRetryStandard = 3;   // 15 tries, about 3 seconds
constexpr int kRetryOnce = -1;

// Modes of FileWriteRecord; a mode k ≥ 1 overwrites record k of an existing file.
constexpr int32_t kRecordCreateNew = -1;       // create-new, data from the start
constexpr int32_t kRecordReplaceFile = -2;     // create-always, the file becomes the data
constexpr int32_t kRecordAppendRecord = -3;    // open-always, one record after the last whole one
constexpr int32_t kRecordAppendExisting = -4;  // as kRecordAppendRecord, file must exist
constexpr int32_t kRecordAppendEnd = -5;       // open-always, at the end of the file

// Modes of FileSetSize.
constexpr int kSizeAbsolute = 1;
constexpr int kSizeFromCurrent = 2;
constexpr int kSizeFromEnd = 3;

// --- single calls ----------------------------------------------------------

// Opens or creates `path` (CreateFileW arguments `access`, `share`,
// `disposition`; normal attributes, sequential-scan hint), retrying while the
// file is locked. With `makeSecurityDescriptor` a new file gets the
// installer's access descriptor. Returns 0, kFileExisted (create-always or
// open-always found the file; systemError 0), or kFilePathBad,
// kFileInvalidName … kFileSharingViolation, kFileInvalidHandle. `*handle` is
// INVALID_HANDLE_VALUE on failure.
int32_t FileOpen(const wchar_t* path, HANDLE* handle, DWORD access, DWORD share, DWORD disposition,
                 bool makeSecurityDescriptor, int retrySetting, DWORD* systemError);
int32_t FileOpen(const char* path, HANDLE* handle, DWORD access, DWORD share, DWORD disposition,
                 bool makeSecurityDescriptor, int retrySetting, DWORD* systemError);

// Reads `count` bytes at the current position; `countRead` (may be null)
// receives what was read. Returns 0, kFileIoAccessDenied, kFileReadFailed,
// kFileReadShort (fewer bytes than asked, systemError 0) or kFileInvalidHandle.
int32_t FileRead(HANDLE handle, void* buffer, DWORD count, DWORD* countRead, DWORD* systemError);

// Writes `count` bytes at the current position; `countWritten` may be null.
// Returns 0, kFileIoAccessDenied, kFileWriteFailed, kFileDiskFull,
// kFileWriteShort or kFileInvalidHandle.
int32_t FileWrite(HANDLE handle, const void* buffer, DWORD count, DWORD* countWritten,
                  DWORD* systemError);

// Moves the file position by `distance` from FILE_BEGIN, FILE_CURRENT or
// FILE_END. Returns 0, kFileSeekFailed, kFileSeekInvalidParameter,
// kFileSeekNegative or kFileInvalidHandle.
int32_t FileSeek(HANDLE handle, LONG distance, DWORD moveMethod, DWORD* systemError);

// Reads the size of the file. Returns 0, kFileSizeFailed (also for a file of
// 4 GiB or more, systemError ERROR_FILE_TOO_LARGE, so that no caller works
// with a cut size) or kFileInvalidHandle.
int32_t FileGetSize(HANDLE handle, DWORD* size, DWORD* systemError);

// Sets the end of the file: at `distance` (kSizeAbsolute), `distance` from the
// current position (kSizeFromCurrent) or from the end (kSizeFromEnd). The file
// position is left at the new end. Returns 0, kFileBadArgument (mode),
// kFileIoAccessDenied, kFilePositionFailed, kFileSizeFailed,
// kFileInvalidHandle, kFileSetSizeNegativeAbsolute, kFileSetSizeNegativeResult
// or kFileSetSizeFailed.
int32_t FileSetSize(HANDLE handle, LONG distance, int mode, DWORD* systemError);

// --- composite calls (each opens and closes its files) ---------------------

// Reads record `recordNumber` (≥ 1) of `recordSize` bytes into `buffer`.
// Returns 0, kFileBadArgument, kFileRecordBeyondEnd (the record starts beyond
// the end), kFileReadShort (the file ends inside it), or an open/read result.
// With recordSize kWholeFile the whole file is read and the result is its
// byte count; then `recordNumber` is the capacity of `buffer` in bytes, and a
// file larger than that gives kFileBadArgument without reading: the caller's
// buffer is never overrun.
int32_t FileReadRecord(const wchar_t* path, uint32_t recordSize, int32_t recordNumber, void* buffer,
                       DWORD* systemError);
int32_t FileReadRecord(const char* path, uint32_t recordSize, int32_t recordNumber, void* buffer,
                       DWORD* systemError);

// Writes `recordSize` bytes of `data` by `mode` (kRecord… or a record number
// k ≥ 1 to overwrite; a record starting beyond the end gives
// kFileOverwriteBeyondEnd). Returns 0, kFileBadArgument or an open, seek or
// write result.
int32_t FileWriteRecord(const wchar_t* path, uint32_t recordSize, int32_t mode, const void* data,
                        DWORD* systemError);
int32_t FileWriteRecord(const char* path, uint32_t recordSize, int32_t mode, const void* data,
                        DWORD* systemError);

// Reads the whole file into a new buffer (FileBufferCreate of the file's
// size): `recordCount` = size ÷ recordSize (kWholeFile: the size), and that
// many whole records are read. Returns 0, kFileBadArgument, a buffer result
// (an empty file gives kFileBufferSizeBad) or an open/read result; on failure
// nothing is left allocated and `*heap`, `*buffer` are null. The caller frees
// the buffer with FileBufferRelease.
int32_t FileReadWhole(const wchar_t* path, uint32_t recordSize, uint32_t* recordCount, HANDLE* heap,
                      void** buffer, DWORD* systemError);
int32_t FileReadWhole(const char* path, uint32_t recordSize, uint32_t* recordCount, HANDLE* heap,
                      void** buffer, DWORD* systemError);

// Appends the bytes of `source` to `target` (created when missing), with
// `withSizePrefix` preceded by the source's size as 4 little-endian bytes. A
// missing source is no error: result 0, nothing appended. Returns 0 or an
// open, seek, read or write result.
int32_t FileAppend(const wchar_t* target, const wchar_t* source, bool withSizePrefix,
                   DWORD* systemError);
int32_t FileAppend(const char* target, const char* source, bool withSizePrefix, DWORD* systemError);

// Writes the system's temporary folder, in its long form, to `buffer` of
// `chars` characters, ending with a backslash unless `dropTrailingBackslash`.
// Returns 0, kFileBadArgument (no buffer) or kFileTempFolderFailed (the
// system gave none, or it does not fit; `buffer` is then empty).
int32_t FileGetTempFolder(wchar_t* buffer, DWORD chars, bool dropTrailingBackslash);

// Creates a private heap and a zero-filled block of `size` bytes in it.
// Returns 0, kFileBufferSizeBad, kFileHeapNotCreated or kFileAllocFailed; on
// failure both outs are null.
int32_t FileBufferCreate(uint32_t size, HANDLE* heap, void** block);

// Frees `*block` and destroys `*heap`, nulling what it freed. Returns 0,
// kFileReleaseNoHeap (nothing done), kFileReleaseNoBuffer (no block; the heap
// is destroyed all the same), kFileReleaseFreeFailed or kFileReleaseHeapFailed.
int32_t FileBufferRelease(HANDLE* heap, void** block);
