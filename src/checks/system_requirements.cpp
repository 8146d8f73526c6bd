#include "checks/system_requirements.h"

#include <cstring>
#include <cwchar>

#include "base/config_reader.h"
#include "base/file_access.h"
#include "base/install_log.h"

namespace {

constexpr DWORD kKeyChars = 8;
constexpr DWORD kSkipCountChars = 64;
constexpr int kSkipCountDigits = 2;
constexpr DWORD kSkipNameChars = 256;
// A skip name in the ANSI code page, without its zero byte.
constexpr int kSkipNameBytesMax = 255;
// Step of the log lines of the requirement check.
constexpr int kLogStepRequirements = 1;
// Longest part of the OS description that the log line shows.
constexpr int kLogOsTextChars = 63;

constexpr uint64_t kBytesPerKB = 1024;
constexpr uint64_t kBytesPerMB = 1048576;
constexpr uint32_t kUint32Max = 0xFFFFFFFFu;

// Memory requirement, in MB, of InstMemoryId "0" to "7".
const uint32_t kRequiredMemoryMB[] = {128, 256, 512, 1024, 1536, 2048, 3072, 4096};
// Extra free space, in MB, of InstDiskFreeId "0" to "9". The packaging tool
// offers 1524 and 2548 (not 1536 and 2560); packages rely on these values.
const uint32_t kRequiredInstallMB[] = {50, 100, 200, 300, 500, 750, 1024, 1524, 2048, 2548};

// The value of a one-character table index, or false when `choice` is not
// one of the table's digits.
template <size_t N>
bool RequirementOfChoice(wchar_t choice, const uint32_t (&table)[N], uint32_t* value) {
    if (choice < L'0' || choice >= static_cast<wchar_t>(L'0' + N)) return false;
    *value = table[choice - L'0'];
    return true;
}

// Bytes in whole KB, at most 0xFFFFFFFF.
uint32_t SaturateKB(uint64_t bytes) {
    const uint64_t kb = bytes / kBytesPerKB;
    return kb > kUint32Max ? kUint32Max : static_cast<uint32_t>(kb);
}

// The free-space result of a failed query's system error.
int32_t DiskResultOfError(DWORD error) {
    if (error == ERROR_PATH_NOT_FOUND) return kDiskPathNotFound;
    if (error == ERROR_DIR_NOT_ROOT) return kDiskPathNotRoot;
    return kDiskQueryFailed;
}

typedef BOOL(WINAPI* DiskFreeExWProc)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
typedef BOOL(WINAPI* DiskFreeExAProc)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
typedef BOOL(WINAPI* MemoryStatusExProc)(LPMEMORYSTATUSEX);

// Asks the system for the caller's free bytes and the total bytes. The 64-bit
// query is missing on the first Windows 95 release; the cluster-based one
// then answers (drives up to 2 GB there).
bool DiskQueryBytes(const wchar_t* rootPath, bool useWide, uint64_t* freeBytes, uint64_t* totalBytes) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    ULARGE_INTEGER available = {}, total = {}, totalFree = {};
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (useWide) {
        DiskFreeExWProc freeEx = kernel == nullptr ? nullptr
            : reinterpret_cast<DiskFreeExWProc>(
                  reinterpret_cast<void*>(GetProcAddress(kernel, "GetDiskFreeSpaceExW")));
        if (freeEx != nullptr) {
            if (!freeEx(rootPath, &available, &total, &totalFree)) return false;
            *freeBytes = available.QuadPart;
            *totalBytes = total.QuadPart;
            return true;
        }
        if (!GetDiskFreeSpaceW(rootPath, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
            return false;
    } else {
        char path[kPathChars * 2];
        if (WideCharToMultiByte(CP_ACP, 0, rootPath, -1, path, sizeof(path), nullptr, nullptr) == 0) return false;
        DiskFreeExAProc freeEx = kernel == nullptr ? nullptr
            : reinterpret_cast<DiskFreeExAProc>(
                  reinterpret_cast<void*>(GetProcAddress(kernel, "GetDiskFreeSpaceExA")));
        if (freeEx != nullptr) {
            if (!freeEx(path, &available, &total, &totalFree)) return false;
            *freeBytes = available.QuadPart;
            *totalBytes = total.QuadPart;
            return true;
        }
        if (!GetDiskFreeSpaceA(path, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
            return false;
    }
    const uint64_t clusterBytes = static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector;
    *freeBytes = clusterBytes * freeClusters;
    *totalBytes = clusterBytes * totalClusters;
    return true;
}

// Converts `name` to the ANSI code page into `out` (at least
// kSkipNameBytesMax + 1 bytes), cut at whole characters so that at most
// kSkipNameBytesMax bytes are used. Returns the byte count without the zero.
int SkipNameToAnsi(const wchar_t* name, char* out) {
    int chars = static_cast<int>(wcslen(name));
    int bytes = 0;
    while (chars > 0) {
        bytes = WideCharToMultiByte(CP_ACP, 0, name, chars, out, kSkipNameBytesMax, nullptr, nullptr);
        if (bytes > 0) break;
        // Too long for the buffer: drop characters from the end until it fits.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            bytes = 0;
            break;
        }
        --chars;
    }
    if (bytes < 0) bytes = 0;
    out[bytes] = '\0';
    return bytes;
}

}  // namespace

int32_t DiskReadFreeSpace(const wchar_t* rootPath, uint32_t needKB, bool useWide, uint32_t* freeKB,
                          uint32_t* totalKB, DWORD* systemError) {
    uint64_t freeBytes = 0, totalBytes = 0;
    *freeKB = 0;
    *totalKB = 0;
    *systemError = 0;
    if (rootPath == nullptr) {
        *systemError = ERROR_INVALID_PARAMETER;
        return kDiskQueryFailed;
    }
    if (!DiskQueryBytes(rootPath, useWide, &freeBytes, &totalBytes)) {
        *systemError = GetLastError();
        return DiskResultOfError(*systemError);
    }
    // Kept whole up to 4 TB; beyond that the KB count saturates, so a very
    // large drive still compares as large instead of wrapping to a small one.
    *freeKB = SaturateKB(freeBytes);
    *totalKB = SaturateKB(totalBytes);
    if (needKB == 0 || needKB < *freeKB) return kDiskSpaceOk;
    return kDiskSpaceShort;
}

uint32_t MemoryReadTotalMB() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    MemoryStatusExProc statusEx = kernel == nullptr ? nullptr
        : reinterpret_cast<MemoryStatusExProc>(
              reinterpret_cast<void*>(GetProcAddress(kernel, "GlobalMemoryStatusEx")));
    if (statusEx != nullptr) {
        MEMORYSTATUSEX status = {};
        status.dwLength = sizeof(status);
        if (statusEx(&status)) {
            const uint64_t mb = status.ullTotalPhys / kBytesPerMB;
            return mb > kUint32Max ? kUint32Max : static_cast<uint32_t>(mb);
        }
    }
    // Systems before Windows 2000 have only the 32-bit status.
    MEMORYSTATUS status = {};
    status.dwLength = sizeof(status);
    GlobalMemoryStatus(&status);
    return static_cast<uint32_t>(status.dwTotalPhys / kBytesPerMB);
}

int32_t RequirementsCheck(InstallerState* state, const char* osText) {
    state->MemoryMB = MemoryReadTotalMB();
    return RequirementsEvaluate(state, osText);
}

int32_t RequirementsEvaluate(InstallerState* state, const char* osText) {
    int32_t result = 0;
    wchar_t memoryCheck[kKeyChars], diskCheck[kKeyChars], memoryId[kKeyChars], diskId[kKeyChars];
    wchar_t skipCountText[kSkipCountChars];
    wchar_t skipName[kSkipNameChars];
    wchar_t osLine[kLogOsTextChars + 1];
    // Every name with its zero byte, before the block of the exact size is made.
    char scratch[kSkipNamesMax * (kSkipNameBytesMax + 1)];
    uint32_t skipCount = 0, scratchBytes = 0, requiredMemory = 0, requiredInstall = 0;
    HANDLE heap = nullptr;
    void* block = nullptr;
    const wchar_t* config = state->ConfigPath;

    ConfigReadText(config, VANTOR_SECTION_INIT, "InstMemoryChk", memoryCheck, kKeyChars);
    ConfigReadText(config, VANTOR_SECTION_INIT, "InstDiskFreeChk", diskCheck, kKeyChars);
    ConfigReadText(config, VANTOR_SECTION_INIT, "InstMemoryId", memoryId, kKeyChars);
    ConfigReadText(config, VANTOR_SECTION_INIT, "InstDiskFreeId", diskId, kKeyChars);
    ConfigReadText(config, VANTOR_SECTION_SKIP_OPT, "InstSkipCount", skipCountText, kSkipCountChars);
    skipCount = ParseLeadingNumber(skipCountText, kSkipCountDigits, nullptr);
    // The count is stored only together with its names, so that a stopped
    // check never leaves a count without a list behind.
    state->SkipCount = 0;

    if (state->LogEnabled) {
        osLine[0] = L'\0';
        if (osText != nullptr) {
            int chars = MultiByteToWideChar(CP_ACP, 0, osText, static_cast<int>(strnlen(osText, kLogOsTextChars)),
                                            osLine, kLogOsTextChars);
            osLine[chars > 0 ? chars : 0] = L'\0';
        }
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepRequirements, "UserPC OS: %s", osLine);
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepRequirements, "MemoryCapacity: %d MB",
                     static_cast<int>(state->MemoryMB));
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepRequirements, "SystemDrive FreeSpace: %d MB",
                     static_cast<int>(state->WorkDriveFreeMB));
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepRequirements, "SetupProgram Install Size: %d MB",
                     static_cast<int>(state->RequiredDiskKB / 1024));
    }

    state->RequiredMemoryMB = 0;
    if (ConfigIsOn(memoryCheck) && RequirementOfChoice(ConfigChoice(memoryId), kRequiredMemoryMB, &requiredMemory)) {
        state->RequiredMemoryMB = requiredMemory;
        if (state->MemoryMB < requiredMemory) {
            result = kStatusRequirementsNotMet;
            goto done;
        }
    }

    if (ConfigIsOn(diskCheck) && RequirementOfChoice(ConfigChoice(diskId), kRequiredInstallMB, &requiredInstall))
        state->RequiredInstallMB = requiredInstall;

    if (state->LogEnabled) {
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepRequirements, "Memory requirements: %d MB",
                     static_cast<int>(state->RequiredMemoryMB));
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepRequirements, "Required capacity Disk: %d MB",
                     static_cast<int>(state->RequiredInstallMB));
    }

    if (skipCount == 0) goto done;
    for (uint32_t index = 1; index <= skipCount; ++index) {
        ConfigReadIndexed(config, VANTOR_SECTION_SKIP_OPT, "InstSkipName%02d", static_cast<int>(index), skipName,
                          kSkipNameChars);
        scratchBytes += static_cast<uint32_t>(SkipNameToAnsi(skipName, scratch + scratchBytes)) + 1;
    }
    // Without its heap the list is dropped and nothing is skipped.
    if (FileBufferCreate(scratchBytes, &heap, &block) != kFileOk || block == nullptr) goto done;
    std::memcpy(block, scratch, scratchBytes);
    state->SkipNames = static_cast<char*>(block);
    state->SkipNamesHeap = heap;
    state->SkipCount = skipCount;

done:
    return result;
}

void RequirementsReleaseSkipList(InstallerState* state) {
    void* block = state->SkipNames;
    HANDLE heap = state->SkipNamesHeap;
    if (heap != nullptr) FileBufferRelease(&heap, &block);  // best effort
    state->SkipNames = nullptr;
    state->SkipNamesHeap = nullptr;
    state->SkipCount = 0;
}
