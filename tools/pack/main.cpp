// vantor-pack: turns a copy of the Vantor installer into one product's
// installer.
//
//   vantor-pack check PACKAGE_DIR [--password-file FILE]
//   vantor-pack build PACKAGE_DIR --stub STUB.exe --output SETUP.exe
//                     [--stub64 STUB64.exe] [--appended] [--compress-config]
//                     [--password-file FILE]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "package_builder.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: vantor-pack check PACKAGE_DIR [--password-file FILE]\n"
                 "       vantor-pack build PACKAGE_DIR --stub STUB.exe --output SETUP.exe\n"
                 "                   [--stub64 STUB64.exe] [--appended] [--compress-config]\n"
                 "                   [--password-file FILE]\n");
    return 2;
}

int Report(const std::vector<std::string>& problems) {
    for (const std::string& problem : problems) std::fprintf(stderr, "vantor-pack: %s\n", problem.c_str());
    return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    if (command == "check") {
        std::string passwordFile;
        if (argc == 5 && std::strcmp(argv[3], "--password-file") == 0) {
            passwordFile = argv[4];
        } else if (argc != 3) {
            return Usage();
        }
        std::vector<std::string> warnings;
        int status = Report(PackCheck(argv[2], passwordFile, &warnings));
        for (const std::string& warning : warnings) std::fprintf(stderr, "vantor-pack: warning: %s\n", warning.c_str());
        if (status == 0) std::printf("%s: package is valid\n", argv[2]);
        return status;
    }
    if (command != "build") return Usage();

    PackOptions options;
    options.PackageDir = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stub" && i + 1 < argc) {
            options.StubPath = argv[++i];
        } else if (arg == "--stub64" && i + 1 < argc) {
            options.Stub64Path = argv[++i];
        } else if ((arg == "--output" || arg == "-o") && i + 1 < argc) {
            options.OutputPath = argv[++i];
        } else if (arg == "--appended") {
            options.Appended = true;
        } else if (arg == "--compress-config") {
            options.CompressConfig = true;
        } else if (arg == "--password-file" && i + 1 < argc) {
            options.PasswordFile = argv[++i];
        } else {
            return Usage();
        }
    }
    if (options.StubPath.empty() || options.OutputPath.empty()) return Usage();

    std::vector<std::string> problems, notes;
    bool built = PackBuild(options, &problems, &notes);
    for (const std::string& note : notes) std::fprintf(stderr, "vantor-pack: note: %s\n", note.c_str());
    if (!built) return Report(problems);
    std::printf("%s: written\n", options.OutputPath.c_str());
    return 0;
}
