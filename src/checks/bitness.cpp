#include "checks/bitness.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

constexpr wchar_t kRule32Only = L'1';
constexpr wchar_t kRule64Only = L'2';
constexpr wchar_t kRuleAutomatic = L'3';
constexpr wchar_t kRuleUserChooses = L'4';
constexpr wchar_t kBaseIs64 = L'1';

const wchar_t kPrefixStart[] = L"Vnt";
const wchar_t kPrefixEnd[] = L".tmp";
constexpr size_t kPrefixStartChars = 3;
constexpr size_t kPrefixEndChars = 4;
constexpr size_t kPrefixHexMax = 4;

// Whether the program itself runs on 64-bit Windows: under emulation, or as
// the 64-bit build (which the system runs on 64-bit Windows only).
bool OnWindows64(const BitnessFacts& facts) { return facts.IsWow64 || facts.ModuleBitness == kModule64Bit; }

bool IsHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f'); }

// Whether `name` is the name of a work prefix, "Vnt" with one to four hex
// digits and ".tmp", and nothing after it.
bool IsPrefixName(const wchar_t* name) {
    if (std::wcsncmp(name, kPrefixStart, kPrefixStartChars) != 0) return false;
    size_t at = kPrefixStartChars;
    while (at - kPrefixStartChars < kPrefixHexMax && IsHex(name[at])) ++at;
    if (at == kPrefixStartChars || _wcsicmp(name + at, kPrefixEnd) != 0) return false;
    return std::wcslen(name + at) == kPrefixEndChars;
}

// The text in the OEM code page, false when a character has no form there.
bool ToOem(const wchar_t* text, char* out, int capacity) {
    BOOL lossy = FALSE;
    const int bytes = WideCharToMultiByte(CP_OEMCP, 0, text, -1, out, capacity, nullptr, &lossy);
    return bytes > 0 && !lossy;
}

}  // namespace

bool BitnessIsWow64() {
    typedef BOOL(WINAPI * IsWow64ProcessProc)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return false;
    IsWow64ProcessProc isWow64 = reinterpret_cast<IsWow64ProcessProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "IsWow64Process")));
    BOOL wow64 = FALSE;
    if (isWow64 == nullptr || !isWow64(GetCurrentProcess(), &wow64)) return false;
    return wow64 != FALSE;
}

BitnessStep BitnessDecide(const BitnessFacts& facts, int32_t* choice) {
    switch (facts.Rule) {
        case kRule32Only:
            // The WOW64 query answers no for a 64-bit process: the 64-bit
            // program of such a package runs.
            return facts.IsWow64 ? BitnessStep::Refuse32Only : BitnessStep::GoOn;
        case kRule64Only:
            if (facts.ModuleBitness == kModule64Bit) return BitnessStep::GoOn;
            return facts.IsWow64 ? BitnessStep::Switch : BitnessStep::Refuse64Only;
        case kRuleAutomatic:
        case kRuleUserChooses:
            choice[kBitnessBase] = facts.Base == kBaseIs64 ? kBase64 : kBase32;
            if (facts.Rule == kRuleAutomatic) {
                choice[kBitnessTarget] = OnWindows64(facts) ? kTargetGave64 : kTargetGave32;
                return facts.IsWow64 ? BitnessStep::Switch : BitnessStep::GoOn;
            }
            if (OnWindows64(facts)) return BitnessStep::AskUser;
            choice[kBitnessUserChoice] = kChoose32;
            return BitnessStep::GoOn;
        default:
            return BitnessStep::GoOn;
    }
}

BitnessStep BitnessTakeUserChoice(const BitnessFacts& facts, int32_t answer, int32_t* choice) {
    if (answer < kChoose32 || answer > kChooseBoth) answer = kChoose32;
    choice[kBitnessUserChoice] = answer;
    const bool wants64 = answer == kChoose64 || (answer == kChooseBoth && choice[kBitnessBase] == kBase64);
    return wants64 && facts.ModuleBitness != kModule64Bit ? BitnessStep::Switch : BitnessStep::GoOn;
}

int32_t BitnessDefaultChoice(const BitnessFacts& facts) { return facts.Base == kBaseIs64 ? kChoose64 : kChoose32; }

bool BitnessUsesAlternateSet(const int32_t* choice) {
    const int32_t target = choice[kBitnessTarget];
    const int32_t base = choice[kBitnessBase];
    const int32_t user = choice[kBitnessUserChoice];
    if ((target == kTargetGave32 && base == kBase64) || (target == kTargetGave64 && base == kBase32)) return true;
    return (user == kChoose32 && base == kBase64) || (user == kChoose64 && base == kBase32);
}

bool BitnessFormatRelaunchLine(const int32_t* choice, const wchar_t* workPrefix, uint32_t requiredDiskKB,
                               const wchar_t* logPath, char* line, int capacity) {
    char prefix[kRelaunchLineBytes];
    char log[kRelaunchLineBytes];
    line[0] = '\0';
    if (!ToOem(workPrefix, prefix, sizeof(prefix)) || !ToOem(logPath, log, sizeof(log))) return false;
    // The prefix ends at the first "/" of the line: it may hold none.
    if (std::strchr(prefix, '/') != nullptr) return false;
    int digits[3];
    for (int i = 0; i < 3; ++i) {
        digits[i] = choice[i] >= 0 && choice[i] <= 9 ? choice[i] : kBitnessUnset;
    }
    const int room = capacity < kRelaunchLineBytes ? capacity : kRelaunchLineBytes;
    if (room < 1) return false;
    // The system library's formatter (the C library's own would add its whole
    // floating-point printer to the program): -1 when the line does not fit
    // in room - 1 bytes, and no terminator of its own.
    const int n = _snprintf(line, static_cast<size_t>(room - 1), "INST-RELOAD %d %d %d %s/ %012u %s", digits[0],
                            digits[1], digits[2], prefix, static_cast<unsigned>(requiredDiskKB), log);
    if (n < 0 || n >= room) {
        line[0] = '\0';
        return false;
    }
    line[n] = '\0';
    return true;
}

bool BitnessRelaunchPrefixAccepted(const wchar_t* workPrefix, const wchar_t* tempFolder, const wchar_t* programPath) {
    const size_t folderChars = std::wcslen(tempFolder);
    const size_t prefixChars = std::wcslen(workPrefix);
    if (folderChars < 3 || tempFolder[folderChars - 1] != L'\\') return false;
    if (prefixChars <= folderChars || _wcsnicmp(workPrefix, tempFolder, folderChars) != 0) return false;
    const wchar_t* name = workPrefix + folderChars;
    if (std::wcspbrk(name, L"\\/:") != nullptr || !IsPrefixName(name)) return false;
    // Only the run that holds the prefix writes work items beside it.
    if (_wcsnicmp(programPath, workPrefix, prefixChars) != 0 || programPath[prefixChars] != L'.') return false;
    const wchar_t* item = programPath + prefixChars + 1;
    return item[0] != L'\0' && std::wcspbrk(item, L"\\/:") == nullptr;
}

bool BitnessSiblingPath(const wchar_t* workPrefix, const wchar_t* programPath, wchar_t* path, int capacity) {
    const wchar_t* slash = std::wcsrchr(programPath, L'\\');
    const wchar_t* name = slash != nullptr ? slash + 1 : programPath;
    path[0] = L'\0';
    if (workPrefix[0] == L'\0' || name[0] == L'\0') return false;
    const int n = _snwprintf(path, static_cast<size_t>(capacity), L"%s.%s", workPrefix, name);
    if (n < 0 || n >= capacity) {
        path[0] = L'\0';
        return false;
    }
    return true;
}

bool BitnessOptionsPath(const wchar_t* workPrefix, wchar_t* path, int capacity) {
    path[0] = L'\0';
    if (workPrefix[0] == L'\0') return false;
    const int n = _snwprintf(path, static_cast<size_t>(capacity), L"%s.Options", workPrefix);
    if (n < 0 || n >= capacity) {
        path[0] = L'\0';
        return false;
    }
    return true;
}
