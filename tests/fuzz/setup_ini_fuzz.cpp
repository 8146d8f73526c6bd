// The Setup.ini reader and the package check on any bytes, against an empty
// package folder: every problem is a message, nothing reads out of bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config_keys.h"
#include "ini_file.h"
#include "unsupported_features.h"

namespace {

std::string PackageFolder() {
    static std::string folder;
    if (folder.empty()) {
        char pattern[] = "/tmp/vantor-fuzz-package-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        folder = pattern;
        std::filesystem::create_directories(folder + "/files/bin");
        std::filesystem::create_directories(folder + "/ext");
    }
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IniFile ini;
    std::string error;
    if (!IniFileParse(std::string(reinterpret_cast<const char*>(data), size), &ini, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    ConfigCheck(ini, PackageFolder(), size % 2 == 0);
    UnsupportedFeaturesFind(ini);
    return 0;
}
