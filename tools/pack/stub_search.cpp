/*
 * Turns the tool's own path into candidate places for an installer stub and returns the first that
 * is a regular file, checking the install layouts before the build tree.
 */
#include "stub_search.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::vector<std::string> StubSearchFolders(const std::string& toolPath) {
    const fs::path folder = fs::path(toolPath).parent_path();
    // Normalising works on the text alone: "/usr/bin/x" gives "/usr/bin" and "/usr/share/vantor".
    return {folder.string(), (folder / ".." / "share" / "vantor").lexically_normal().string()};
}

std::string StubFind(const std::string& toolPath, bool is64) {
    std::error_code ec;
    for (const std::string& folder : StubSearchFolders(toolPath)) {
        const fs::path stub = fs::path(folder) / (is64 ? "vantor64.exe" : "vantor.exe");
        // With `ec`, a failed lookup yields false instead of throwing, so the search moves on.
        if (fs::is_regular_file(stub, ec)) return stub.string();
    }
    // The tool of a build tree (build/host/bin) and the installers of the
    // Windows trees beside it.
    const fs::path trees = (fs::path(toolPath).parent_path() / ".." / "..").lexically_normal();
    const fs::path built = trees / (is64 ? "win64" : "win32") / "bin" / "vantor.exe";
    if (fs::is_regular_file(built, ec)) return built.string();
    return std::string();
}

std::string StubToolPath(const char* argv0) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(argv0) : self.string();
}
