/*
 * Computes the check value of a file by opening it through the file layer and feeding it block by
 * block to CheckValueUpdate. Both public overloads share one template, and the handle is released
 * on success and failure alike.
 */
#include "base/file_check_value.h"

#include "format/check_value.h"
#include "base/file_access.h"
#include "base/release.h"

namespace {

constexpr DWORD kCheckBlockBytes = 8192;

template <typename Char>
int32_t CheckValueOf(const Char* path, uint32_t* value, DWORD* systemError) {
    int32_t result = kFileOk;
    HANDLE file = INVALID_HANDLE_VALUE;
    unsigned char block[kCheckBlockBytes];
    DWORD got = 0;
    uint32_t running = 0;
    *value = 0;
    *systemError = 0;

    result = FileOpen(path, &file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                      false, kRetryStandard, systemError);
    if (result < 0) goto done;
    for (;;) {
        result = FileRead(file, block, kCheckBlockBytes, &got, systemError);
        // kFileReadShort is the expected end here, not a failure. A file of 20000 bytes gives
        // blocks of 8192, 8192 and 3616; one of exactly 8192 needs a second read that returns 0
        // bytes.
        if (result < 0 && result != kFileReadShort) goto done;
        running = CheckValueUpdate(running, block, got);
        // The first shorter block is the end of the file.
        if (result == kFileReadShort) break;
    }
    result = kFileOk;
    *value = running;

done:
    ReleaseFileHandle(&file);
    return result;
}

}  // namespace

int32_t FileCheckValue(const wchar_t* path, uint32_t* value, DWORD* systemError) {
    return CheckValueOf(path, value, systemError);
}

int32_t FileCheckValue(const char* path, uint32_t* value, DWORD* systemError) {
    return CheckValueOf(path, value, systemError);
}
