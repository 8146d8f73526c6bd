#include "package/container.h"

#include <windows.h>

#include "format/container_codec.h"
#include "base/file_access.h"
#include "base/release.h"

namespace {

// Reads up to `count` bytes; a short read at the end of the file counts as
// success. Returns whether the read worked, and the byte count in *got.
bool ReadUpTo(HANDLE file, uint8_t* buffer, DWORD count, DWORD* got) {
    DWORD systemError = 0;
    int32_t result = FileRead(file, buffer, count, got, &systemError);
    return result == kFileOk || result == kFileReadShort;
}

bool WriteAll(HANDLE file, const uint8_t* buffer, size_t count) {
    DWORD systemError = 0;
    if (count == 0) return true;
    return FileWrite(file, buffer, static_cast<DWORD>(count), nullptr, &systemError) == kFileOk;
}

template <typename Char>
int32_t ExpandFile(const Char* source, const Char* destination, bool checkTrailer) {
    int32_t result = kExpandOk;
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE output = INVALID_HANDLE_VALUE;
    DWORD systemError = 0;
    DWORD got = 0;
    uint8_t word[4] = {0, 0, 0, 0};
    // The whole expansion works in these fixed buffers: nothing is allocated.
    ContainerDecoder decoder;
    uint8_t block[kContainerInputBlock];
    uint8_t produced[kContainerOutputBlock];
    size_t valid = 0;
    size_t fill = 0;
    ContainerDecodeState state = kContainerDecodeDone;

    if (FileOpen(source, &input, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                 false, kRetryStandard, &systemError) < 0) {
        result = kExpandSourceNotOpened;
        goto done;
    }

    if (checkTrailer) {
        // The stream is never read up to the trailer (decoding ends at the
        // expanded size), so it is looked up at the end directly.
        if (FileSeek(input, -static_cast<LONG>(kContainerTrailerBytes), FILE_END, &systemError) < 0) {
            result = kExpandTrailerSeekFailed;
            goto done;
        }
        if (FileRead(input, word, sizeof(word), nullptr, &systemError) != kFileOk) {
            result = kExpandTrailerReadFailed;
            goto done;
        }
        if (FileSeek(input, 0, FILE_BEGIN, &systemError) < 0) {
            result = kExpandRewindFailed;
            goto done;
        }
        if (static_cast<uint32_t>(ContainerReadLe32(word)) != kContainerTrailer) {
            result = kExpandTrailerMismatch;
            goto done;
        }
    }

    if (FileOpen(destination, &output, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, false,
                 kRetryStandard, &systemError) < 0) {
        result = kExpandDestinationNotCreated;
        goto done;
    }

    // A file too short to hold the size field cannot state what to produce.
    if (FileRead(input, word, sizeof(word), nullptr, &systemError) != kFileOk) {
        result = kExpandSizeReadFailed;
        goto done;
    }
    if (!ReadUpTo(input, block, kContainerInputBlock, &got)) {
        result = kExpandFirstBlockReadFailed;
        goto done;
    }
    valid = got;
    if (!ContainerDecoderStart(&decoder, ContainerReadLe32(word))) {
        result = kExpandDecodeFault;
        goto done;
    }

    for (;;) {
        state = ContainerDecodeBlock(&decoder, block, valid, produced, sizeof(produced), &fill);
        if (state < 0) {
            result = kExpandDecodeFault;
            goto done;
        }
        if (ContainerInputCompact(&decoder, block, &valid)) {
            if (!ReadUpTo(input, block + valid, static_cast<DWORD>(kContainerInputBlock - valid),
                          &got)) {
                result = kExpandBlockReadFailed;
                goto done;
            }
            valid += got;
        }
        if (fill > kContainerFlushMark) {
            if (!WriteAll(output, produced, fill)) {
                result = kExpandBlockWriteFailed;
                goto done;
            }
            fill = 0;
        }
        if (state == kContainerDecodeDone) break;
    }
    if (!WriteAll(output, produced, fill)) result = kExpandLastWriteFailed;

done:
    ReleaseFileHandle(&output);
    ReleaseFileHandle(&input);
    return result;
}

}  // namespace

int32_t ContainerExpand(const wchar_t* source, const wchar_t* destination, bool checkTrailer) {
    return ExpandFile(source, destination, checkTrailer);
}

int32_t ContainerExpand(const char* source, const char* destination, bool checkTrailer) {
    return ExpandFile(source, destination, checkTrailer);
}
