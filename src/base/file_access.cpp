/*
 * Opens, reads, writes, resizes and appends files, and turns Windows errors into kFile… results.
 * Functions that take a path have a wide and a narrow overload over one template body, and
 * CreateFileOf picks the matching system call. The record, whole-file and append functions go
 * through FileOpen with its retries, then measure, seek and transfer, and leave by one exit that
 * closes their handles. A result below zero stops them, and systemError carries the Windows error
 * code where there is one. FileReadWhole hands out its buffer with a private heap, which the
 * caller gives back through FileBufferRelease.
 */
#include "base/file_access.h"

#include <cstring>

#include "base/access_control.h"
#include "base/release.h"

namespace {

// Paths of this many units or more are refused before the system is asked.
constexpr size_t kPathLimit = 260;
// Ten tries have 9 waits, 1.8 seconds in all; 225 tries have 224 waits, 44.8 seconds.
constexpr DWORD kRetryWaitMs = 200;
constexpr DWORD kAppendBlockBytes = 81920;
constexpr DWORD kHeapPageBytes = 4096;

// Length of `path`, counted only up to kPathLimit.
size_t PathUnits(const wchar_t* path) {
    // Counting stops at the limit, so no more than 260 units are read even from text without a
    // terminator.
    size_t units = 0;
    while (units < kPathLimit && path[units] != L'\0') ++units;
    return units;
}
size_t PathUnits(const char* path) {
    size_t units = 0;
    while (units < kPathLimit && path[units] != '\0') ++units;
    return units;
}

HANDLE CreateFileOf(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* attributes,
                    DWORD disposition) {
    // The sequential flag is only a hint to the file cache; seeking on such a handle still works.
    return CreateFileW(path, access, share, attributes, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}
HANDLE CreateFileOf(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* attributes,
                    DWORD disposition) {
    return CreateFileA(path, access, share, attributes, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// A setting of 2 gives 10 tries, 20 gives 100 and 45 gives 225, where it stays for larger ones.
// kRetryOnce is tested first so that the ranges below cannot catch it.
int TriesOf(int retrySetting) {
    if (retrySetting == kRetryOnce) return 1;
    if (retrySetting < 2) return 10;
    if (retrySetting <= 45) return retrySetting * 5;
    return 225;
}

// Result of an open that failed with `error` and will not be retried;
// `current` is what the tries so far left (kFileTriesUsedUp or
// kFileSharingViolation).
int32_t OpenFailureOf(DWORD error, DWORD disposition, int32_t current) {
    // `current` counts only for an unlisted error. If one try met a sharing violation and the next
    // an unlisted error, OPEN_EXISTING reports kFileSharingViolation and CREATE_NEW reports
    // kFileOpenFailed.
    switch (error) {
    case ERROR_INVALID_NAME: return kFileInvalidName;
    case ERROR_ACCESS_DENIED: return kFileAccessDenied;
    case ERROR_FILE_EXISTS: return kFileExists;
    case ERROR_PATH_NOT_FOUND: return kFilePathNotFound;
    case ERROR_FILE_NOT_FOUND: return kFileNotFound;
    case ERROR_INVALID_HANDLE: return kFileInvalidHandle;
    default: break;
    }
    // Opens of existing files report an unlisted error as what the tries
    // left, so their callers meet only the results of the retry loop.
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) return current;
    return kFileOpenFailed;
}

// Repeats the open only for errors that may pass: a sharing or lock violation, or too many open
// files. Other errors end the loop at once. *handle is INVALID_HANDLE_VALUE after a failure.
template <typename Char>
int32_t OpenPath(const Char* path, HANDLE* handle, DWORD access, DWORD share, DWORD disposition,
                 bool makeSecurityDescriptor, int retrySetting, DWORD* systemError) {
    // This stands at the end when every try met too many open files, since that error leaves the
    // result untouched.
    int32_t result = kFileTriesUsedUp;
    AccessDescriptor descriptor;
    SECURITY_ATTRIBUTES* attributes = nullptr;
    int tries = TriesOf(retrySetting);
    DWORD error = 0;
    // BuildAccessDescriptor needs a zeroed record, and the release at the end may meet one that
    // was never built.
    std::memset(&descriptor, 0, sizeof(descriptor));
    *handle = INVALID_HANDLE_VALUE;
    *systemError = 0;

    // The terminator is not counted, so the longest path accepted has 259 units.
    if (path == nullptr || PathUnits(path) == 0 || PathUnits(path) >= kPathLimit) {
        result = kFilePathBad;
        goto done;
    }
    // Without this, `attributes` stays null and a new file gets the system's default security.
    if (makeSecurityDescriptor) BuildAccessDescriptor(&descriptor, &attributes);

    for (int attempt = 0; attempt < tries; ++attempt) {
        // No wait before the first try nor after the last one.
        if (attempt > 0) Sleep(kRetryWaitMs);
        *handle = CreateFileOf(path, access, share, attributes, disposition);
        // Read at once, before another call can change it. It matters on success too:
        // CREATE_ALWAYS and OPEN_ALWAYS report through it that the file was there before.
        error = GetLastError();
        if (*handle != INVALID_HANDLE_VALUE) {
            result = kFileOk;
            *systemError = 0;
            if ((disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) &&
                error == ERROR_ALREADY_EXISTS) {
                result = kFileExisted;
            }
            goto done;
        }
        *systemError = error;
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            result = kFileSharingViolation;
            continue;
        }
        // Too many open files passes; the result of earlier tries stays.
        if (error == ERROR_TOO_MANY_OPEN_FILES) continue;
        result = OpenFailureOf(error, disposition, result);
        goto done;
    }

done:
    // The descriptor is needed only during the open itself. After a refused path the record is
    // still zeroed and the release frees nothing.
    if (makeSecurityDescriptor) ReleaseAccessDescriptor(&descriptor);
    return result;
}

// Moves the file position with a 64-bit distance; results as FileSeek.
int32_t SeekWide(HANDLE handle, int64_t distance, DWORD moveMethod, DWORD* systemError) {
    // A distance of 0x100000005 splits into high 1 and low 5. A distance of -1 sets all bits in
    // both halves, which together are again -1 in 64 bits.
    LONG high = static_cast<LONG>(distance >> 32);
    DWORD low = 0;
    DWORD error = 0;
    *systemError = 0;
    // 0xFFFFFFFF is the failure value but also a valid low half, for example at position 4 GiB -
    // 1. Only the error code tells the two apart, so an old one must be cleared first.
    SetLastError(NO_ERROR);
    low = SetFilePointer(handle, static_cast<LONG>(distance & 0xFFFFFFFF), &high, moveMethod);
    error = GetLastError();
    if (low != INVALID_SET_FILE_POINTER || error == NO_ERROR) return kFileOk;
    *systemError = error;
    switch (error) {
    case ERROR_INVALID_PARAMETER: return kFileSeekInvalidParameter;
    case ERROR_NEGATIVE_SEEK: return kFileSeekNegative;
    case ERROR_INVALID_HANDLE: return kFileInvalidHandle;
    default: return kFileSeekFailed;
    }
}

// Size of the file in 64 bits; results as FileGetSize without the 4 GiB limit.
int32_t SizeWide(HANDLE handle, uint64_t* size, DWORD* systemError) {
    DWORD high = 0;
    DWORD low = 0;
    DWORD error = 0;
    *size = 0;
    *systemError = 0;
    // As in SeekWide, a low half of 0xFFFFFFFF is a failure only together with an error code.
    SetLastError(NO_ERROR);
    low = GetFileSize(handle, &high);
    error = GetLastError();
    if (low == INVALID_FILE_SIZE && error != NO_ERROR) {
        *systemError = error;
        return error == ERROR_INVALID_HANDLE ? kFileInvalidHandle : kFileSizeFailed;
    }
    *size = (static_cast<uint64_t>(high) << 32) | low;
    return kFileOk;
}

// Record numbers start at 1. A record cut short by the end of the file gives kFileReadShort: the
// bytes that were there are in the buffer, but their number is not reported.
template <typename Char>
int32_t ReadRecordOf(const Char* path, uint32_t recordSize, int32_t recordNumber, void* buffer,
                     DWORD* systemError) {
    int32_t result = kFileOk;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD size = 0;
    DWORD got = 0;
    uint64_t position = 0;
    *systemError = 0;

    if (recordSize < 1 || recordNumber < 1 || buffer == nullptr) {
        result = kFileBadArgument;
        goto done;
    }
    result = FileOpen(path, &file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                      false, kRetryStandard, systemError);
    if (result < 0) goto done;
    result = FileGetSize(file, &size, systemError);
    if (result < 0) goto done;

    if (recordSize == kWholeFile) {
        // recordNumber carries the buffer's capacity here.
        if (size > static_cast<DWORD>(recordNumber)) {
            result = kFileBadArgument;
            goto done;
        }
        result = FileRead(file, buffer, size, &got, systemError);
        if (result < 0) goto done;
        // The byte count takes the place of kFileOk here. It cannot turn negative, because it is
        // at most `recordNumber`.
        result = static_cast<int32_t>(got);
        goto done;
    }

    // Widened before the multiplication, as the product can pass 32 bits. Record 3 of 100 bytes
    // starts at 200.
    position = static_cast<uint64_t>(recordNumber - 1) * recordSize;
    // A position equal to the size is let through; the read then gets 0 bytes and gives
    // kFileReadShort.
    if (position > size) {
        result = kFileRecordBeyondEnd;
        goto done;
    }
    result = SeekWide(file, static_cast<int64_t>(position), FILE_BEGIN, systemError);
    if (result < 0) goto done;
    result = FileRead(file, buffer, recordSize, &got, systemError);

done:
    ReleaseFileHandle(&file);
    return result;
}

// `mode` is either one of the named kRecord… values or the number, from 1, of the record to
// overwrite. A successful call writes one record of `recordSize` bytes.
template <typename Char>
int32_t WriteRecordOf(const Char* path, uint32_t recordSize, int32_t mode, const void* data,
                      DWORD* systemError) {
    int32_t result = kFileOk;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD disposition = OPEN_EXISTING;
    DWORD size = 0;
    uint64_t position = 0;
    *systemError = 0;

    switch (mode) {
    case kRecordCreateNew: disposition = CREATE_NEW; break;
    case kRecordReplaceFile: disposition = CREATE_ALWAYS; break;
    case kRecordAppendRecord:
    case kRecordAppendEnd: disposition = OPEN_ALWAYS; break;
    case kRecordAppendExisting: disposition = OPEN_EXISTING; break;
    default:
        // The named modes are matched above, so what is left has to be a record number. It keeps
        // OPEN_EXISTING, so the file must already be there.
        if (mode < 1) result = kFileBadArgument;
        break;
    }
    if (recordSize < 1 || data == nullptr) result = kFileBadArgument;
    if (result < 0) goto done;

    // Sharing for reading only keeps other writers out between measuring the size and writing at
    // the position worked out from it. With kRecordReplaceFile the old contents are gone once this
    // open succeeds.
    result = FileOpen(path, &file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, disposition, false,
                      kRetryStandard, systemError);
    if (result < 0) goto done;
    result = FileGetSize(file, &size, systemError);
    if (result < 0) goto done;

    switch (mode) {
    case kRecordCreateNew:
    case kRecordReplaceFile: position = 0; break;
    case kRecordAppendRecord:
    // Writes over an incomplete last record: with 250 bytes and records of 100 the position is
    // 200, where kRecordAppendEnd would take 250.
    case kRecordAppendExisting: position = size - size % recordSize; break;
    case kRecordAppendEnd: position = size; break;
    default:
        position = static_cast<uint64_t>(mode - 1) * recordSize;
        // Equal is allowed: with 300 bytes and records of 100, mode 4 adds a fourth record at the
        // end. Mode 5 would leave a gap and is refused.
        if (position > size) {
            result = kFileOverwriteBeyondEnd;
            goto done;
        }
        break;
    }
    result = SeekWide(file, static_cast<int64_t>(position), FILE_BEGIN, systemError);
    if (result < 0) goto done;
    result = FileWrite(file, data, recordSize, nullptr, systemError);

done:
    ReleaseFileHandle(&file);
    return result;
}

// The outputs are cleared before anything can fail, and *recordCount is set only after the read
// has succeeded.
template <typename Char>
int32_t ReadWholeOf(const Char* path, uint32_t recordSize, uint32_t* recordCount, HANDLE* heap,
                    void** buffer, DWORD* systemError) {
    int32_t result = kFileOk;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD size = 0;
    uint32_t count = 0;
    DWORD bytes = 0;
    *recordCount = 0;
    *heap = nullptr;
    *buffer = nullptr;
    *systemError = 0;

    if (recordSize < 1) {
        result = kFileBadArgument;
        goto done;
    }
    result = FileOpen(path, &file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                      false, kRetryStandard, systemError);
    if (result < 0) goto done;
    result = FileGetSize(file, &size, systemError);
    if (result < 0) goto done;
    // The buffer has exactly the file's size, so text read this way has no terminator. For an
    // empty file FileBufferCreate returns kFileBufferSizeBad and no buffer.
    result = FileBufferCreate(size, heap, buffer);
    if (result < 0) goto done;

    // With 250 bytes and records of 100 the count is 2 and 200 bytes are read; the last 50 bytes
    // of the buffer stay zero. For kWholeFile the count is the size in bytes.
    count = recordSize == kWholeFile ? size : size / recordSize;
    bytes = recordSize == kWholeFile ? size : count * recordSize;
    result = FileRead(file, *buffer, bytes, nullptr, systemError);
    if (result < 0) goto done;
    *recordCount = count;

done:
    ReleaseFileHandle(&file);
    if (result < 0 && *heap != nullptr) FileBufferRelease(heap, buffer);  // best effort
    return result;
}

template <typename Char>
int32_t AppendOf(const Char* target, const Char* source, bool withSizePrefix, DWORD* systemError) {
    int32_t result = kFileOk;
    HANDLE out = INVALID_HANDLE_VALUE;
    HANDLE in = INVALID_HANDLE_VALUE;
    void* block = nullptr;
    DWORD sourceSize = 0;
    DWORD remaining = 0;
    DWORD got = 0;
    unsigned char prefix[4];
    *systemError = 0;

    // This creates a missing target, which then exists even if the source does not. Both opens
    // share reading and writing, so target and source may be the same file.
    result = FileOpen(target, &out, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      OPEN_ALWAYS, false, kRetryStandard, systemError);
    if (result < 0) goto done;
    result = FileOpen(source, &in, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                      false, kRetryStandard, systemError);
    // A missing source means nothing to append: the call succeeds, no prefix is written and the
    // error code left by the open is cleared.
    if (result == kFileNotFound) {
        result = kFileOk;
        *systemError = 0;
        goto done;
    }
    if (result < 0) goto done;
    result = FileGetSize(in, &sourceSize, systemError);
    if (result < 0) goto done;

    // The end first: the prefix belongs in front of the appended bytes, not
    // over the target's first four bytes.
    result = SeekWide(out, 0, FILE_END, systemError);
    if (result < 0) goto done;
    if (withSizePrefix) {
        // Lowest byte first, whatever the machine's byte order: a size of 300 is written as 2C 01
        // 00 00.
        for (int i = 0; i < 4; ++i) prefix[i] = static_cast<unsigned char>(sourceSize >> (8 * i));
        result = FileWrite(out, prefix, sizeof(prefix), nullptr, systemError);
        if (result < 0) goto done;
    }

    block = HeapAlloc(GetProcessHeap(), 0, kAppendBlockBytes);
    if (block == nullptr) {
        result = kFileAllocFailed;
        *systemError = ERROR_NOT_ENOUGH_MEMORY;
        goto done;
    }
    // At most the size measured above is copied, so the prefix matches the
    // data and a source that grows meanwhile (the target itself, say) cannot
    // keep the copy going.
    remaining = sourceSize;
    // A source of 200000 bytes is copied in blocks of 81920, 81920 and 36160.
    while (remaining > 0) {
        DWORD want = remaining < kAppendBlockBytes ? remaining : kAppendBlockBytes;
        result = FileRead(in, block, want, &got, systemError);
        // A short read may still have brought bytes that have to be written, so it does not leave
        // here; the test after the write ends the loop.
        if (result < 0 && result != kFileReadShort) goto done;
        if (got > 0) {
            int32_t written = FileWrite(out, block, got, nullptr, systemError);
            if (written < 0) {
                result = written;
                goto done;
            }
        }
        if (result == kFileReadShort || got == 0) break;
        remaining -= got;
    }
    // The loop may have ended on kFileReadShort, which is not passed on to the caller.
    result = kFileOk;

done:
    // Early exits arrive before some of these were obtained; such a block is still null and such a
    // handle still INVALID_HANDLE_VALUE.
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
    ReleaseFileHandle(&in);
    ReleaseFileHandle(&out);
    return result;
}

}  // namespace

// The path type decides whether OpenPath ends in CreateFileW or CreateFileA. After a success the
// caller has to close *handle.
int32_t FileOpen(const wchar_t* path, HANDLE* handle, DWORD access, DWORD share, DWORD disposition,
                 bool makeSecurityDescriptor, int retrySetting, DWORD* systemError) {
    return OpenPath(path, handle, access, share, disposition, makeSecurityDescriptor, retrySetting,
                    systemError);
}

int32_t FileOpen(const char* path, HANDLE* handle, DWORD access, DWORD share, DWORD disposition,
                 bool makeSecurityDescriptor, int retrySetting, DWORD* systemError) {
    return OpenPath(path, handle, access, share, disposition, makeSecurityDescriptor, retrySetting,
                    systemError);
}

// Reading at the end of the file is no system error: ReadFile succeeds with 0 bytes, and comparing
// the counts turns that into kFileReadShort. *countRead is set in that case too, so that a caller
// such as AppendOf can use the partial data.
int32_t FileRead(HANDLE handle, void* buffer, DWORD count, DWORD* countRead, DWORD* systemError) {
    DWORD got = 0;
    DWORD error = 0;
    *systemError = 0;
    if (countRead != nullptr) *countRead = 0;
    if (!ReadFile(handle, buffer, count, &got, nullptr)) {
        error = GetLastError();
        *systemError = error;
        if (error == ERROR_ACCESS_DENIED) return kFileIoAccessDenied;
        if (error == ERROR_INVALID_HANDLE) return kFileInvalidHandle;
        return kFileReadFailed;
    }
    if (countRead != nullptr) *countRead = got;
    return got < count ? kFileReadShort : kFileOk;
}

// *countWritten is 0 after a failed call and holds the real number with kFileWriteShort.
int32_t FileWrite(HANDLE handle, const void* buffer, DWORD count, DWORD* countWritten,
                  DWORD* systemError) {
    DWORD put = 0;
    DWORD error = 0;
    *systemError = 0;
    if (countWritten != nullptr) *countWritten = 0;
    if (!WriteFile(handle, buffer, count, &put, nullptr)) {
        error = GetLastError();
        *systemError = error;
        if (error == ERROR_ACCESS_DENIED) return kFileIoAccessDenied;
        if (error == ERROR_INVALID_HANDLE) return kFileInvalidHandle;
        // Writes to a full disk report 112 on NT systems, 39 elsewhere.
        if (error == ERROR_HANDLE_DISK_FULL || error == ERROR_DISK_FULL) return kFileDiskFull;
        return kFileWriteFailed;
    }
    if (countWritten != nullptr) *countWritten = put;
    return put < count ? kFileWriteShort : kFileOk;
}

int32_t FileSeek(HANDLE handle, LONG distance, DWORD moveMethod, DWORD* systemError) {
    // The 32-bit distance is widened with its sign, so a negative one still moves backwards.
    return SeekWide(handle, distance, moveMethod, systemError);
}

int32_t FileGetSize(HANDLE handle, DWORD* size, DWORD* systemError) {
    uint64_t wide = 0;
    int32_t result = SizeWide(handle, &wide, systemError);
    *size = 0;
    if (result < 0) return result;
    // The error code is set here because no system call has failed. The record and whole-file
    // functions measure through this function and share its limit; FileAppend applies it to the
    // source alone.
    if (wide > 0xFFFFFFFFull) {
        *systemError = ERROR_FILE_TOO_LARGE;
        return kFileSizeFailed;
    }
    *size = static_cast<DWORD>(wide);
    return kFileOk;
}

// Adds the signed distance to a base, moves the file position to the sum and ends the file there.
// The position stays at the new end, and it has moved even when SetEndOfFile then fails.
int32_t FileSetSize(HANDLE handle, LONG distance, int mode, DWORD* systemError) {
    int32_t result = kFileOk;
    int64_t base = 0;
    int64_t newSize = 0;
    uint64_t size = 0;
    LONG high = 0;
    DWORD low = 0;
    DWORD error = 0;
    *systemError = 0;

    switch (mode) {
    case kSizeAbsolute:
        if (distance < 0) {
            result = kFileSetSizeNegativeAbsolute;
            goto done;
        }
        break;
    case kSizeFromCurrent:
        SetLastError(NO_ERROR);
        // A move by 0 changes nothing and returns the position. `high` has to be 0 on entry, since
        // it is also the upper half of the distance.
        low = SetFilePointer(handle, 0, &high, FILE_CURRENT);
        error = GetLastError();
        if (low == INVALID_SET_FILE_POINTER && error != NO_ERROR) {
            *systemError = error;
            result = error == ERROR_INVALID_HANDLE ? kFileInvalidHandle : kFilePositionFailed;
            goto done;
        }
        base = static_cast<int64_t>((static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low);
        break;
    case kSizeFromEnd:
        result = SizeWide(handle, &size, systemError);
        if (result < 0) goto done;
        base = static_cast<int64_t>(size);
        break;
    default:
        result = kFileBadArgument;
        goto done;
    }

    // From the end of a 1000-byte file, -200 gives 800 and 24 gives 1024. -1001 gives -1, which is
    // refused before the position is moved.
    newSize = base + distance;
    if (newSize < 0) {
        result = kFileSetSizeNegativeResult;
        goto done;
    }
    result = SeekWide(handle, newSize, FILE_BEGIN, systemError);
    if (result < 0) {
        // A bad handle keeps its own result; other seek errors are reported as a failure to set
        // the size, which is what the caller asked for.
        if (result != kFileInvalidHandle) result = kFileSetSizeFailed;
        goto done;
    }
    if (!SetEndOfFile(handle)) {
        error = GetLastError();
        *systemError = error;
        if (error == ERROR_ACCESS_DENIED) result = kFileIoAccessDenied;
        else if (error == ERROR_INVALID_HANDLE) result = kFileInvalidHandle;
        else result = kFileSetSizeFailed;
    }

done:
    return result;
}

// With kWholeFile as `recordSize`, `recordNumber` is the buffer's capacity in bytes and a success
// returns the number of bytes read. Otherwise the buffer needs room for `recordSize` bytes.
int32_t FileReadRecord(const wchar_t* path, uint32_t recordSize, int32_t recordNumber, void* buffer,
                       DWORD* systemError) {
    return ReadRecordOf(path, recordSize, recordNumber, buffer, systemError);
}

int32_t FileReadRecord(const char* path, uint32_t recordSize, int32_t recordNumber, void* buffer,
                       DWORD* systemError) {
    return ReadRecordOf(path, recordSize, recordNumber, buffer, systemError);
}

// `data` has to hold `recordSize` bytes in every mode, as they are passed to a single write.
int32_t FileWriteRecord(const wchar_t* path, uint32_t recordSize, int32_t mode, const void* data,
                        DWORD* systemError) {
    return WriteRecordOf(path, recordSize, mode, data, systemError);
}

int32_t FileWriteRecord(const char* path, uint32_t recordSize, int32_t mode, const void* data,
                        DWORD* systemError) {
    return WriteRecordOf(path, recordSize, mode, data, systemError);
}

int32_t FileReadWhole(const wchar_t* path, uint32_t recordSize, uint32_t* recordCount, HANDLE* heap,
                      void** buffer, DWORD* systemError) {
    return ReadWholeOf(path, recordSize, recordCount, heap, buffer, systemError);
}

int32_t FileReadWhole(const char* path, uint32_t recordSize, uint32_t* recordCount, HANDLE* heap,
                      void** buffer, DWORD* systemError) {
    return ReadWholeOf(path, recordSize, recordCount, heap, buffer, systemError);
}

int32_t FileAppend(const wchar_t* target, const wchar_t* source, bool withSizePrefix,
                   DWORD* systemError) {
    return AppendOf(target, source, withSizePrefix, systemError);
}

int32_t FileAppend(const char* target, const char* source, bool withSizePrefix, DWORD* systemError) {
    return AppendOf(target, source, withSizePrefix, systemError);
}

// The buffer is filled only once the result is known to fit, so a failure after the argument check
// leaves the empty text in it.
int32_t FileGetTempFolder(wchar_t* buffer, DWORD chars, bool dropTrailingBackslash) {
    wchar_t shortForm[MAX_PATH + 1];
    wchar_t longForm[2 * MAX_PATH];
    const wchar_t* chosen = shortForm;
    DWORD length = 0;

    if (buffer == nullptr || chars < 1) return kFileBadArgument;
    buffer[0] = L'\0';
    length = GetTempPathW(MAX_PATH + 1, shortForm);
    // A value above MAX_PATH is the room the system would need, not the length of a path it
    // stored.
    if (length == 0 || length > MAX_PATH) return kFileTempFolderFailed;
    length = GetLongPathNameW(shortForm, longForm, 2 * MAX_PATH);
    // A folder that has no long form to give (it may not exist yet) is used
    // as the system named it.
    if (length > 0 && length < 2 * MAX_PATH) chosen = longForm;
    // Measured again because `length` came from the long-form call, even where the short form was
    // chosen.
    length = lstrlenW(chosen);
    if (dropTrailingBackslash && length > 0 && chosen[length - 1] == L'\\') --length;
    // The terminator counts as well: "C:\Temp" has 7 characters and needs `chars` to be at least
    // 8.
    if (length + 1 > chars) return kFileTempFolderFailed;
    std::memcpy(buffer, chosen, length * sizeof(wchar_t));
    buffer[length] = L'\0';
    return kFileOk;
}

// Gives the block a heap of its own, so destroying the heap also returns the block. The heap is
// growable (maximum 0), since a fixed maximum would limit the size of a single block. Both outputs
// are null after a failure.
int32_t FileBufferCreate(uint32_t size, HANDLE* heap, void** block) {
    // Rounds up to whole pages, always past the size: 100 gives 4096 and 4096 gives 8192. The
    // largest size gives 4 GiB, which needs the 64-bit arithmetic and is refused below where
    // SIZE_T has 32 bits.
    uint64_t initial = (static_cast<uint64_t>(size) / kHeapPageBytes + 1) * kHeapPageBytes;
    *heap = nullptr;
    *block = nullptr;
    if (size < 1) return kFileBufferSizeBad;
    if (initial > static_cast<uint64_t>(static_cast<SIZE_T>(-1))) return kFileHeapNotCreated;
    *heap = HeapCreate(0, static_cast<SIZE_T>(initial), 0);
    if (*heap == nullptr) return kFileHeapNotCreated;
    *block = HeapAlloc(*heap, HEAP_ZERO_MEMORY, size);
    if (*block == nullptr) {
        HeapDestroy(*heap);  // failure ignored
        *heap = nullptr;
        return kFileAllocFailed;
    }
    return kFileOk;
}

// Trouble with the block is reported but does not keep the heap from being destroyed. *heap
// becomes null only when that has worked, and a second call then returns kFileReleaseNoHeap.
int32_t FileBufferRelease(HANDLE* heap, void** block) {
    int32_t result = kFileOk;
    if (*heap == nullptr) return kFileReleaseNoHeap;
    if (*block == nullptr) {
        result = kFileReleaseNoBuffer;
    } else if (!HeapFree(*heap, 0, *block)) {
        result = kFileReleaseFreeFailed;
    }
    // Destroying the heap returns the block's memory in any case.
    *block = nullptr;
    if (!HeapDestroy(*heap)) return kFileReleaseHeapFailed;
    *heap = nullptr;
    return result;
}
