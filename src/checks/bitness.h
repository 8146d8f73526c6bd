// The bitness of the run: whether this process runs under 64-bit emulation,
// the package's bitness rule (Install3284Type, Install3264Base), the final
// rules that choose the file set, the relaunch command line a 32-bit parent
// hands its 64-bit sibling, and the child's test of the work prefix that
// line names. Everything but the WOW64 query is a pure function of its
// arguments.
#pragma once

#include <windows.h>

#include <cstdint>

// Statuses of the bitness decision (exit codes).
constexpr int32_t kStatusOnly32BitWindows = 1001;   // a 32-bit-only package on 64-bit Windows
constexpr int32_t kStatusOnly64BitWindows = 1002;   // a 64-bit-only package on 32-bit Windows
constexpr int32_t kStatusSwitchFailed = 1003;       // the 64-bit program did not take the run over

// Values of InstallerState::ModuleBitness.
constexpr int32_t kModule32Bit = 1;
constexpr int32_t kModule64Bit = 2;

// Indexes of InstallerState::BitnessChoice and their values.
constexpr int kBitnessTarget = 0;       // 9 unset; 2 automatic gave 32-bit; 3 automatic gave 64-bit
constexpr int kBitnessBase = 1;         // 9 unset; 1 or 2: the bitness of the main file set
constexpr int kBitnessUserChoice = 2;   // 9 unset; 1 32-bit, 2 64-bit, 3 both
constexpr int32_t kBitnessUnset = 9;
constexpr int32_t kTargetGave32 = 2;
constexpr int32_t kTargetGave64 = 3;
constexpr int32_t kBase32 = 1;
constexpr int32_t kBase64 = 2;
constexpr int32_t kChoose32 = 1;
constexpr int32_t kChoose64 = 2;
constexpr int32_t kChooseBoth = 3;

// Whether this process runs under 64-bit emulation (a 32-bit program on
// 64-bit Windows). IsWow64Process is looked up at run time: older systems
// lack it, and there the answer is no.
bool BitnessIsWow64();

// What the machine and the package say.
struct BitnessFacts {
    bool IsWow64;            // this process runs under WOW64
    int32_t ModuleBitness;   // kModule32Bit or kModule64Bit
    wchar_t Rule;            // first character of Install3284Type
    wchar_t Base;            // first character of Install3264Base
};

// What the decision asks of its caller.
enum class BitnessStep {
    GoOn,           // this program runs the install
    Refuse32Only,   // status 1001
    Refuse64Only,   // status 1002
    Switch,         // hand the run to the 64-bit program
    AskUser,        // the "Select Installer" dialog (or the package's default when nobody may be asked),
                    // then BitnessTakeUserChoice
};

// The decision of a normal start (not a relaunched child). Fills
// choice[kBitnessTarget] and choice[kBitnessBase] as the rule says. A 64-bit
// program counts as running on 64-bit Windows: it never hands over and
// takes the 64-bit target itself.
BitnessStep BitnessDecide(const BitnessFacts& facts, int32_t* choice);

// The user's answer (1, 2 or 3) to AskUser: stored, and Switch when the
// 64-bit program must run the install (a 64-bit choice, or both with a
// 64-bit main set) and this is the 32-bit program; otherwise GoOn.
BitnessStep BitnessTakeUserChoice(const BitnessFacts& facts, int32_t answer, int32_t* choice);

// The answer a run that asks nobody takes: the bitness of the main set.
int32_t BitnessDefaultChoice(const BitnessFacts& facts);

// The final rules, also in a relaunched child: whether the files of the
// other bitness replace the main set.
bool BitnessUsesAlternateSet(const int32_t* choice);

// Room of the relaunch command line: the child keeps 279 bytes of its
// command text.
constexpr int kRelaunchLineBytes = 280;

// "INST-RELOAD %d %d %d %s/ %012d %s" of the choice, the work prefix and
// the log path (both in the OEM code page, as the child reads them) and the
// disk need. Returns false, `line` emptied, when a path has a character the
// OEM code page lacks, holds "/", or the line does not fit kRelaunchLineBytes.
bool BitnessFormatRelaunchLine(const int32_t* choice, const wchar_t* workPrefix, uint32_t requiredDiskKB,
                               const wchar_t* logPath, char* line, int capacity);

// The child's guard on the work prefix of a relaunch command line, which is
// outside input: the prefix is a file directly in `tempFolder` (ending with
// a backslash) with the name of a work prefix ("Vnt*.tmp"), and this run's
// own program `programPath` was written as a work item of that prefix
// ("<prefix>.<name>"), which only the parent that holds the prefix does.
bool BitnessRelaunchPrefixAccepted(const wchar_t* workPrefix, const wchar_t* tempFolder, const wchar_t* programPath);

// Where the parent writes the 64-bit program: the work item
// "<prefix>.<file name of the running program>". False when it does not fit.
bool BitnessSiblingPath(const wchar_t* workPrefix, const wchar_t* programPath, wchar_t* path, int capacity);

// The work item "<prefix>.Options" that carries the administrator options
// from the parent to the child. False when it does not fit.
bool BitnessOptionsPath(const wchar_t* workPrefix, wchar_t* path, int capacity);
