// vantor-pack: turns a copy of the Vantor installer into one product's
// installer. The commands, their options and the exit codes are in Usage
// below and in docs/packaging.md.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "config_keys.h"
#include "package_builder.h"
#include "package_init.h"
#include "stub_search.h"
#include "format/stored_password.h"

namespace {

// Exit codes.
constexpr int kExitDone = 0;
constexpr int kExitPackage = 1;  // the package (or a file it names) is refused, or the build failed
constexpr int kExitUsage = 2;    // the command line is wrong

// The macro comes from the build and must be a string literal, as it initialises a character
// array.
const char kVersion[] = VANTOR_PACK_VERSION;

// Goes to standard output when asked for, and to standard error behind the message of a usage
// error.
const char kUsage[] =
    "usage: vantor-pack COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  init DIR [--name NAME]    write a starter package (a wizard package) into the new folder DIR\n"
    "  check PACKAGE_DIR         check a package folder and write nothing\n"
    "  build PACKAGE_DIR -o SETUP.exe\n"
    "                            check, then write the product's installer\n"
    "  keys                      print the Setup.ini key reference (Markdown)\n"
    "  sha256 FILE               print the SHA-256 of FILE, for NetInst_Sha256 of a network item\n"
    "  help [COMMAND]            print this text, or the options of COMMAND\n"
    "\n"
    "  --help, --version         print this text, or the tool's version\n"
    "\n"
    "exit codes: 0 done, 1 the package is refused or the build failed, 2 the command line is wrong\n";

// The options listed here are parsed in ReadOptions; a change in one place needs the same change
// in the other.
const char kCheckHelp[] =
    "usage: vantor-pack check PACKAGE_DIR [options]\n"
    "\n"
    "Checks Setup.ini against every key the installer reads, the files it names, the payload's names and\n"
    "links and the texts' encodings; prints each problem with its file, line, section and key. Writes nothing.\n"
    "\n"
    "options:\n"
    "  --password-file FILE      the install password build will use (its first line, 3 to 12 characters)\n"
    "  --ansi-codepage CP        code page of the target systems for a Unicode licence.txt (1252, 932, ...)\n"
    "  --oem-codepage CP         OEM code page of the target systems for a Unicode messages.txt (850, 932, ...)\n"
    "  --werror                  warnings are errors\n"
    "  --quiet                   print problems only\n"
    "  --verbose                 print notes as well\n"
    "\n"
    "exit codes: 0 the package is valid, 1 it is not, 2 the command line is wrong\n";

// Lists the options shared with check as well as those ReadOptions accepts for build alone.
const char kBuildHelp[] =
    "usage: vantor-pack build PACKAGE_DIR -o SETUP.exe [options]\n"
    "\n"
    "Runs every check of `vantor-pack check`, then writes the installer SETUP.exe: a copy of the installer stub\n"
    "carrying the package. On any problem nothing is written. The stubs are found beside the tool\n"
    "(vantor.exe, vantor64.exe), in ../share/vantor, or in the Windows build trees beside the tool's build tree.\n"
    "\n"
    "options:\n"
    "  -o, --output SETUP.exe    the installer to write (required); its folder must exist\n"
    "  --stub STUB.exe           the 32-bit installer stub, instead of the one found\n"
    "  --stub64 STUB64.exe       the 64-bit installer carried for the bitness rules 2, 3 and 4 (Install3284Type),\n"
    "                            instead of the one found; it is carried whenever it is given here\n"
    "  --appended                put the payload after the program (needs InstSizeCompact in Setup.ini)\n"
    "  --compress-config         store Setup.ini compressed (a Unicode Setup.ini always is)\n"
    "  --password-file FILE      the install password (its first line, 3 to 12 characters), stored as a salted hash\n"
    "  --ansi-codepage CP        code page of the target systems for a Unicode licence.txt (1252, 932, ...)\n"
    "  --oem-codepage CP         OEM code page of the target systems for a Unicode messages.txt (850, 932, ...)\n"
    "  --werror                  warnings are errors\n"
    "  --quiet                   print problems only\n"
    "  --verbose                 print notes as well\n"
    "\n"
    "exit codes: 0 written, 1 the package is refused or the build failed, 2 the command line is wrong\n";

const char kInitHelp[] =
    "usage: vantor-pack init DIR [--name NAME]\n"
    "\n"
    "Writes a starter package into DIR (a new or empty folder): Setup.ini for a wizard install with a licence\n"
    "page, a read-me offer and an uninstall entry, for every Windows version, under a fresh product GUID;\n"
    "licence.txt, readme.txt and files/ with one file. It builds and installs as it is:\n"
    "    vantor-pack build DIR -o Setup.exe\n"
    "NAME is the product's name (the folder's name when left out).\n"
    "\n"
    "exit codes: 0 written, 1 the folder cannot be used, 2 the command line is wrong\n";

// Quiet drops warnings and notes, normal shows warnings, verbose shows both. Problems are printed
// at every level, because Report does not look at this setting.
enum class Verbosity { kQuiet, kNormal, kVerbose };

// Returns the exit code instead of ending the process, so callers can write "return
// UsageError(...)" and unwind normally.
int UsageError(const std::string& problem) {
    std::fprintf(stderr, "vantor-pack: %s\n\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

// An empty topic means the general text. Help goes to standard output, so it can be piped; an
// unknown topic becomes a usage error with exit code 2.
int Help(const std::string& topic) {
    if (topic.empty()) std::fputs(kUsage, stdout);
    else if (topic == "check") std::fputs(kCheckHelp, stdout);
    else if (topic == "build") std::fputs(kBuildHelp, stdout);
    else if (topic == "init") std::fputs(kInitHelp, stdout);
    else if (topic == "keys") std::fputs("usage: vantor-pack keys\n\nPrints the Setup.ini key reference (docs/setup-ini.md).\n", stdout);
    else return UsageError("no help on \"" + topic + "\"; the commands are init, check, build, keys and help");
    return kExitDone;
}

// Prints one half of a mixed list: the warnings or the notes. Build calls it twice on the same
// list, so that warnings come out ahead of notes whatever order they were collected in.
void PrintLines(const std::vector<std::string>& lines, bool warningsOnly, Verbosity verbosity) {
    for (const std::string& line : lines) {
        // The marker inside the text is all that separates a warning from a note; a message worded
        // without ": warning: " is shown as a note, and then only in verbose mode.
        const bool warning = line.find(": warning: ") != std::string::npos;
        if (warningsOnly != warning) continue;
        if (verbosity == Verbosity::kQuiet) continue;
        if (!warning && verbosity != Verbosity::kVerbose) continue;
        // Both formats take exactly one string, so the choice between them is sound; the line
        // itself is passed as an argument and a "%" in a path does no harm.
        std::fprintf(stderr, warning ? "vantor-pack: %s\n" : "vantor-pack: note: %s\n", line.c_str());
    }
}

// Prints the problems and derives the exit code from them: an empty list gives 0, anything else 1.
// Single failures are passed as a list of one.
int Report(const std::vector<std::string>& problems) {
    for (const std::string& problem : problems) std::fprintf(stderr, "vantor-pack: %s\n", problem.c_str());
    return problems.empty() ? kExitDone : kExitPackage;
}

// Reads the package folder and the options of check and build, in any
// order, into `options`. Returns kExitDone, or the usage error's exit code.
int ReadOptions(const std::string& command, int argc, char** argv, PackOptions* options, Verbosity* verbosity) {
    const bool build = command == "build";
    // Starts at 2, behind the tool's name and the command.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that takes a value matches below only when another argument follows. The
        // argument after it is consumed as it stands, even if it begins with "-". When an option
        // is repeated, the last value wins.
        const bool hasValue = i + 1 < argc;
        if (arg == "--password-file" && hasValue) {
            options->PasswordFile = argv[++i];
        } else if (arg == "--ansi-codepage" && hasValue) {
            options->AnsiCodePage = argv[++i];
        } else if (arg == "--oem-codepage" && hasValue) {
            options->OemCodePage = argv[++i];
        } else if (arg == "--werror") {
            options->WarningsAreErrors = true;
        } else if (arg == "--quiet") {
            *verbosity = Verbosity::kQuiet;
        } else if (arg == "--verbose") {
            *verbosity = Verbosity::kVerbose;
        } else if (build && arg == "--stub" && hasValue) {
            options->StubPath = argv[++i];
        } else if (build && arg == "--stub64" && hasValue) {
            options->Stub64Path = argv[++i];
        } else if (build && (arg == "--output" || arg == "-o") && hasValue) {
            options->OutputPath = argv[++i];
        } else if (build && arg == "--appended") {
            options->Appended = true;
        } else if (build && arg == "--compress-config") {
            options->CompressConfig = true;
        } else if (arg.compare(0, 1, "-") == 0) {
            // An option that takes a value gets here only as the last argument, so it is told
            // apart from an unknown one: "build pkg -o" reports that -o needs a value, while
            // "check pkg -o" reports an unknown option. A new option with a value must be added to
            // this list as well as to the chain above.
            const bool known = arg == "--password-file" || arg == "--ansi-codepage" || arg == "--oem-codepage" ||
                               (build && (arg == "--stub" || arg == "--stub64" || arg == "--output" || arg == "-o"));
            return UsageError(known ? arg + " needs a value" : command + ": unknown option " + arg);
        } else if (options->PackageDir.empty()) {
            options->PackageDir = arg;
        } else {
            return UsageError(command + ": one package folder only (\"" + arg + "\" is one too many)");
        }
    }
    // Tested after the loop because the folder may stand anywhere among the options. An empty
    // argument leaves the field empty and ends here too.
    if (options->PackageDir.empty()) return UsageError(command + ": no package folder");
    return kExitDone;
}

// The SHA-256 of the file `path` in small hexadecimal digits, read in pieces.
bool FileSha256Hex(const char* path, std::string* hex, std::string* error) {
    // Binary mode matters on Windows, where text mode would translate line ends and change the
    // hash.
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        *error = std::string(path) + ": cannot be read";
        return false;
    }
    Sha256Context context;
    Sha256Init(&context);
    // A fixed buffer of 64 KiB keeps memory use the same for a file of any size.
    unsigned char piece[65536];
    size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof(piece), file)) > 0) Sha256Update(&context, piece, got);
    // A read of 0 bytes means either the end of the file or an error, so the error flag decides;
    // it has to be fetched before the file is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        *error = std::string(path) + ": read failed";
        return false;
    }
    uint8_t digest[kSha256Bytes];
    Sha256Final(&context, digest);
    static const char kDigits[] = "0123456789abcdef";
    hex->clear();
    for (uint8_t b : digest) {
        // The high half of each byte comes first: 0xA7 becomes "a" and then "7".
        hex->push_back(kDigits[b >> 4]);
        hex->push_back(kDigits[b & 15]);
    }
    return true;
}

// Handles the commands with a fixed argument count first, each returning on its own; what falls
// through is check or build, which share the option parser. The result is the process's exit code.
int Run(int argc, char** argv) {
    if (argc < 2) return UsageError("no command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") return Help("");
    // "help" alone has an argument count of 2 and prints the general text; "help build" has 3 and
    // passes the topic on.
    if (command == "help") return argc > 3 ? UsageError("help takes one command") : Help(argc == 3 ? argv[2] : "");
    if (command == "--version") {
        std::printf("vantor-pack %s\n", kVersion);
        return kExitDone;
    }
    if (command == "keys") {
        if (argc != 2) return UsageError("keys takes no arguments");
        std::fputs(ConfigKeyReference().c_str(), stdout);
        return kExitDone;
    }
    if (command == "sha256") {
        if (argc != 3) return UsageError("usage: vantor-pack sha256 FILE");
        std::string hex;
        std::string error;
        // An unreadable file counts as a refused package, exit code 1, not as a wrong command
        // line.
        if (!FileSha256Hex(argv[2], &hex, &error)) return Report({error});
        std::printf("%s\n", hex.c_str());
        return kExitDone;
    }
    if (command == "init") {
        std::string name;
        // Two shapes are accepted: "init DIR" (count 3) and "init DIR --name NAME" (count 5, with
        // --name right behind the folder). In the first the name stays empty when it is passed to
        // PackInit.
        if (argc == 5 && std::strcmp(argv[3], "--name") == 0) name = argv[4];
        else if (argc != 3) return UsageError("usage: vantor-pack init DIR [--name NAME]");
        std::string error;
        if (!PackInit(argv[2], name, &error)) return Report({error});
        std::printf("%s: starter package written; build it with: vantor-pack build %s -o Setup.exe\n", argv[2], argv[2]);
        return kExitDone;
    }
    if (command != "check" && command != "build") return UsageError("unknown command \"" + command + "\"");
    // Looks for a help request before the options are parsed, because ReadOptions would refuse
    // --help as unknown. It wins wherever it stands, even beside a mistake elsewhere on the line.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return Help(command);
    }

    PackOptions options;
    Verbosity verbosity = Verbosity::kNormal;
    const int usage = ReadOptions(command, argc, argv, &options, &verbosity);
    // Here kExitDone means that the command line was read and work may go on; anything else has
    // already been reported.
    if (usage != kExitDone) return usage;

    if (command == "check") {
        std::vector<std::string> warnings;
        const std::vector<std::string> problems = PackCheck(options, &warnings);
        // Warnings are printed ahead of the problems, so the reasons for a refusal stand last on
        // the screen.
        PrintLines(warnings, true, verbosity);
        const int status = Report(problems);
        // The success line goes to standard output, while problems and warnings go to standard
        // error.
        if (status == kExitDone && verbosity != Verbosity::kQuiet) {
            std::printf("%s: package is valid\n", options.PackageDir.c_str());
        }
        return status;
    }

    // Checked here and not in ReadOptions, which check also uses and which needs no output file
    // there.
    if (options.OutputPath.empty()) return UsageError("build: no installer to write; give it with -o SETUP.exe");
    const std::string tool = StubToolPath(argv[0]);
    // A stub given on the command line skips the search. Without one the search must succeed,
    // since the installer is a copy of the stub.
    if (options.StubPath.empty()) {
        options.StubPath = StubFind(tool, false);
        if (options.StubPath.empty()) {
            return Report({"no installer stub: none beside " + tool + " nor in its ../share/vantor; give one with --stub"});
        }
    }
    std::vector<std::string> problems, notes;
    if (options.Stub64Path.empty()) {
        // The 64-bit installer is carried only where the package hands over to it.
        const std::string found = StubFind(tool, true);
        // A missing 64-bit stub does not stop the run here, unlike the 32-bit one. The package is
        // consulted only when a stub was found, and a path given with --stub64 bypasses both tests
        // and is kept.
        if (!found.empty() && PackUsesSibling(options.PackageDir)) options.Stub64Path = found;
    }
    if (verbosity == Verbosity::kVerbose) {
        // Recorded before the build, so that verbose output can name the stubs even when the build
        // fails.
        notes.push_back("stub " + options.StubPath + (options.Stub64Path.empty() ? "" : ", 64-bit stub " + options.Stub64Path));
    }
    const bool built = PackBuild(options, &problems, &notes);
    // Both passes run before the result is looked at, so warnings and notes also appear for a
    // failed build.
    PrintLines(notes, true, verbosity);
    PrintLines(notes, false, verbosity);
    if (!built) return Report(problems);
    if (verbosity != Verbosity::kQuiet) std::printf("%s: written\n", options.OutputPath.c_str());
    return kExitDone;
}

}  // namespace

// Nothing ends the tool without a message: memory running out or any other
// failure of the library is reported like a package problem.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take it; the fixed
        // text needs no string to be built while memory is short.
        std::fprintf(stderr, "vantor-pack: out of memory\n");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vantor-pack: %s\n", failure.what());
    } catch (...) {
        std::fprintf(stderr, "vantor-pack: unexpected failure\n");
    }
    // Reached only from the handlers above, since the try block returns; every caught failure
    // therefore ends with exit code 1.
    return kExitPackage;
}
