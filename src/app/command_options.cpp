/*
 * Turns command text into a CommandOptions and back again. Parsing cuts off one argument at a time
 * into a local buffer, dropping quotes, compares it with the known names and stores a flag or a
 * value; an argument that fits nothing is noted and parsing goes on to the end. Formatting quotes
 * the values so that the same splitter restores them. Nothing is kept between calls.
 */
#include "app/command_options.h"

#include <cwchar>

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

wchar_t Lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Whether `argument` starts with `name` (lower case), letter case aside.
bool NameMatches(const wchar_t* argument, const wchar_t* name, size_t* nameChars) {
    size_t i = 0;
    for (; name[i] != L'\0'; ++i) {
        // An argument shorter than the name fails here too: its terminator differs from the name's
        // character, so nothing past it is read.
        if (Lower(argument[i]) != name[i]) return false;
    }
    *nameChars = i;
    return true;
}

bool NameIs(const wchar_t* argument, const wchar_t* name) {
    size_t chars = 0;
    // The name must use up the whole argument: "/quietly" starts with "/quiet" but is refused.
    return NameMatches(argument, name, &chars) && argument[chars] == L'\0';
}

// Takes the next argument from `*at` into `out` (quotes dropped). Returns
// false at the end of the text; `*tooLong` tells that it did not fit.
bool NextArgument(const wchar_t** at, wchar_t* out, size_t chars, bool* tooLong) {
    const wchar_t* p = *at;
    size_t used = 0;
    bool quoted = false;
    *tooLong = false;
    while (IsBlank(*p)) ++p;
    if (*p == L'\0') return false;
    for (; *p != L'\0' && (quoted || !IsBlank(*p)); ++p) {
        if (*p == L'"') {
            quoted = !quoted;
            continue;
        }
        // One place stays free for the terminator. The scan goes on past a full buffer so that
        // `*at` ends up behind the whole argument and its rest is not read as a new one.
        if (used + 1 >= chars) {
            *tooLong = true;
            continue;
        }
        out[used++] = *p;
    }
    out[used] = L'\0';
    *at = p;
    return true;
}

void Remember(CommandOptions* options, const wchar_t* argument) {
    if (options->BadArgument[0] != L'\0') return;
    std::wcsncpy(options->BadArgument, argument, kCommandValueChars - 1);
    options->BadArgument[kCommandValueChars - 1] = L'\0';
}

// Copies the value after "name=" into `out`; an empty value is no value.
bool TakeValue(const wchar_t* value, wchar_t* out) {
    // A value of 279 characters fits with its terminator, one of 280 is refused; `out` then keeps
    // what an earlier option put there.
    if (value[0] == L'\0' || std::wcslen(value) >= static_cast<size_t>(kCommandValueChars)) return false;
    std::wcscpy(out, value);
    return true;
}

}  // namespace

int32_t CommandOptionsParse(const wchar_t* text, CommandOptionSet set, CommandOptions* options) {
    wchar_t argument[2 * kCommandValueChars];  // room to see that a value is too long
    int32_t result = kOptionsFine;
    bool tooLong = false;
    size_t nameChars = 0;
    *options = CommandOptions{};
    if (text == nullptr) return kOptionsFine;
    const wchar_t* at = text;
    while (NextArgument(&at, argument, 2 * kCommandValueChars, &tooLong)) {
        bool known = true;
        if (tooLong) {
            known = false;
        } else if (NameIs(argument, L"/quiet")) {
            options->Quiet = true;
        } else if (NameIs(argument, L"/passive")) {
            options->Passive = true;
        } else if (NameIs(argument, L"/norestart")) {
            options->NoRestart = true;
        } else if (NameIs(argument, L"/?") || NameIs(argument, L"/help")) {
            options->Help = true;
        } else if (set == CommandOptionSet::Install && NameMatches(argument, L"/dir=", &nameChars)) {
            // nameChars is 5 here, the length of "/dir=", so the value starts at argument + 5. In
            // an uninstall run the test of `set` fails and /dir= ends as unknown.
            known = TakeValue(argument + nameChars, options->Folder);
        } else if (NameMatches(argument, L"/log=", &nameChars)) {
            known = TakeValue(argument + nameChars, options->LogPath);
        } else {
            known = false;
        }
        if (!known) {
            Remember(options, argument);
            result = kOptionsBad;
        }
        // Set for refused arguments too, so a text holding only an unknown word still counts as
        // given.
        options->Given = true;
    }
    return result;
}

// Follows the quote rule of NextArgument but moves only a pointer: for `"-UnInstall/{X}" /quiet`
// it stops at the blank before /quiet, which the parser then skips.
const wchar_t* CommandFirstArgumentEnd(const wchar_t* commandLine) {
    const wchar_t* p = commandLine;
    bool quoted = false;
    while (IsBlank(*p)) ++p;
    for (; *p != L'\0' && (quoted || !IsBlank(*p)); ++p) {
        if (*p == L'"') quoted = !quoted;
    }
    return p;
}

int32_t CommandExitCode(bool succeeded, bool cancelled, bool restartPending) {
    // A cancel outranks success, so the caller settles beforehand whether a finished run counts as
    // cancelled.
    if (cancelled) return kExitCancelled;
    if (succeeded) return restartPending ? kExitRestartNeeded : kExitSuccess;
    return kExitFailed;
}

const char kCommandOptionsHelp[] =
    "Options (letter case does not matter, any order):\r\n"
    "  /quiet\t\tinstall without any window or question\r\n"
    "  /passive\t\tinstall showing only the progress, without any question\r\n"
    "  /dir=\"C:\\Folder\"\tinstall into this folder\r\n"
    "  /log=\"C:\\file.log\"\twrite the install log to this file as well\r\n"
    "  /norestart\t\tnever restart; exit code 3010 tells that a restart is needed\r\n"
    "  /? or /help\t\tshow this text\r\n"
    "The uninstaller (vtuninst.exe -UnInstall/{GUID}) takes /quiet, /passive,\r\n"
    "/log=, /norestart and /?.\r\n"
    "\r\n"
    "Exit codes when an option is given:\r\n"
    "  0\tsuccess\r\n"
    "  3010\tsuccess; a restart completes it\r\n"
    "  1602\tcancelled by the user\r\n"
    "  1603\tfailure (the log tells the status)\r\n"
    "  1618\tanother install of this product is running\r\n"
    "  87\tan unknown option or a bad value\r\n";
static_assert(sizeof(kCommandOptionsHelp) < kCommandHelpChars, "the options text fits its buffers");

bool CommandOptionsFormat(const CommandOptions& options, wchar_t* text, int capacity) {
    if (capacity <= 0) return false;
    text[0] = L'\0';
    if (std::wcschr(options.Folder, L'"') != nullptr || std::wcschr(options.LogPath, L'"') != nullptr) return false;
    // The quotes enclose name and value together, so blanks in a folder survive. With all three
    // flags and both values at 279 characters the text has 27 + 287 + 286 = 600 characters, within
    // kCommandOptionsTextChars (624).
    const wchar_t* parts[] = {
        options.Quiet ? L"/quiet " : L"",
        options.Passive ? L"/passive " : L"",
        options.NoRestart ? L"/norestart " : L"",
        options.Folder[0] != L'\0' ? L"\"/dir=" : L"",
        options.Folder,
        options.Folder[0] != L'\0' ? L"\" " : L"",
        options.LogPath[0] != L'\0' ? L"\"/log=" : L"",
        options.LogPath,
        options.LogPath[0] != L'\0' ? L"\"" : L"",
    };
    size_t used = 0;
    for (const wchar_t* part : parts) {
        const size_t chars = std::wcslen(part);
        // Equality fails as well, since the terminator needs a place: "/quiet " has 7 characters
        // and takes a capacity of 8.
        if (used + chars >= static_cast<size_t>(capacity)) {
            text[0] = L'\0';
            return false;
        }
        std::wmemcpy(text + used, part, chars);
        used += chars;
    }
    text[used] = L'\0';
    return true;
}
