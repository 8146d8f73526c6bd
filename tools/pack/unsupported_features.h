// Features a package can switch on in Setup.ini that this version of the
// installer does not carry out yet. A package that asks for one is refused
// rather than installed without it; each row goes when its feature is built.
#pragma once

#include <string>
#include <vector>

#include "ini_file.h"

// One key of a package that switches on a missing feature.
struct UnsupportedUse {
    std::string section;  // as the table names it
    std::string key;      // as written in the file
    int line;
    std::string feature;  // what the key asks for, in words
};

// Every key of `ini` that switches on a feature of the table (keys the
// installer never reads, such as repeats, are passed over).
std::vector<UnsupportedUse> UnsupportedFeaturesFind(const IniFile& ini);

// The table as a Markdown list for the user's key reference.
std::string UnsupportedFeaturesReference();
