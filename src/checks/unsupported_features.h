// Features a package can switch on in Setup.ini that this build of the
// installer does not carry out yet. A package that asks for one is refused
// with a status before anything is installed, instead of being installed
// without it while the run reports success. The packaging tool refuses the
// same keys; each row goes when its feature is built.
#pragma once

#include <windows.h>

#include <cstdint>

// The run's end when a package switches on such a feature.
constexpr int32_t kStatusFeatureNotSupported = 1030;

// Room for a key name of the table, with its index filled in.
constexpr int kUnsupportedKeyChars = 64;

// The first key found that switches on a feature this build lacks.
struct UnsupportedFeatureUse {
    const wchar_t* Feature;               // what it is, for people
    const wchar_t* Section;               // the section the key was found in
    wchar_t Key[kUnsupportedKeyChars];    // the key, as the table names it
};

// Looks through the configuration at `configPath` in table order. Returns
// true and fills `use` for the first key that switches a feature on; false
// when none does (`use` then untouched).
bool UnsupportedFeatureFind(const wchar_t* configPath, UnsupportedFeatureUse* use);
