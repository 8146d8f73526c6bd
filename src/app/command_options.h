// The administrator command line: the options a deployment tool passes to an
// installer (/quiet, /passive, /dir=, /log=, /norestart, /? and /help), taken
// from the arguments that follow the run-mode keywords. Pure functions of the
// text without any Windows header, so that they build on the host too; the
// entry point acts on the result.
#pragma once

#include <cstddef>
#include <cstdint>

// Characters of an option's value buffer (the installer's path buffer).
constexpr int kCommandValueChars = 280;

// Exit codes of a run that was given one of these options.
constexpr int32_t kExitSuccess = 0;
constexpr int32_t kExitBadOption = 87;
constexpr int32_t kExitCancelled = 1602;
constexpr int32_t kExitFailed = 1603;
constexpr int32_t kExitAnotherInstall = 1618;
constexpr int32_t kExitRestartNeeded = 3010;

// Which options a run accepts.
enum class CommandOptionSet : int32_t {
    Install = 0,    // every option
    Uninstall = 1,  // every option but /dir=
};

// Results of CommandOptionsParse.
constexpr int32_t kOptionsFine = 0;
constexpr int32_t kOptionsBad = 1;   // an argument that is no option, or an option without its value

struct CommandOptions {
    bool Given;       // at least one option: the exit codes above apply
    bool Quiet;       // /quiet
    bool Passive;     // /passive
    bool NoRestart;   // /norestart
    bool Help;        // /? or /help
    wchar_t Folder[kCommandValueChars];    // /dir=, empty when not given
    wchar_t LogPath[kCommandValueChars];   // /log=, empty when not given
    wchar_t BadArgument[kCommandValueChars];  // the first argument that is not an option
};

// Reads the arguments of `text` (blank-separated; a double quote starts and
// ends a quoted part and is dropped, so /dir="C:\My Place" and
// "/dir=C:\My Place" are the same; a backslash is always a plain character).
// Option names are compared without regard to case and may come in any
// order. A value longer than its buffer is refused rather than cut. Returns
// kOptionsFine or kOptionsBad; `options` is filled in both cases.
int32_t CommandOptionsParse(const wchar_t* text, CommandOptionSet set, CommandOptions* options);

// Room of the options text a 32-bit parent hands its 64-bit child.
constexpr int kCommandOptionsTextChars = 2 * kCommandValueChars + 64;

// The options as a command text that CommandOptionsParse reads back to the
// same options ("/quiet /passive /norestart "/dir=..." "/log=..."", only
// those given). Returns false, `text` emptied, when a value holds a double
// quote (no path does) or the text does not fit `capacity`.
bool CommandOptionsFormat(const CommandOptions& options, wchar_t* text, int capacity);

// The end of the first argument of `commandLine` (quotes honoured as above):
// the uninstall keyword "-UnInstall/{GUID}" and the options after it.
const wchar_t* CommandFirstArgumentEnd(const wchar_t* commandLine);

// The exit code of a run given the options: a cancel 1602, a success 0 or,
// when a replacement waits for the next system start, 3010, anything else 1603.
int32_t CommandExitCode(bool succeeded, bool cancelled, bool restartPending);

// The text of the options box: the options and the exit codes, shorter
// than kCommandHelpChars. ASCII, kept narrow (half the bytes) and widened
// where it is shown.
constexpr int kCommandHelpChars = 1536;
extern const char kCommandOptionsHelp[];
