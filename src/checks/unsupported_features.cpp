#include "checks/unsupported_features.h"

#include <array>

#include "base/config_reader.h"

namespace {

// How the keys of a row switch their feature on.
enum class Trigger {
    Set,        // any value that is not empty
    Count,      // a non-zero digit among the leading decimal digits
    AboveZero,  // a first character above "0"
    Code,       // a first character among `Codes`
};

// A single key, or a family "Name%02d" over First..Last.
struct FeatureKey {
    const wchar_t* Pattern;
    int First;
    int Last;
};

struct UnsupportedFeature {
    const wchar_t* Feature;
    const wchar_t* Section;
    Trigger When;
    const wchar_t* Codes;
    FeatureKey Keys[4];
};

// One row per feature, in the order the install would meet them. Every
// feature a package can switch on is carried out now: the table is empty
// until a key of a feature not built yet comes.
const std::array<UnsupportedFeature, 0> kUnsupported{};

// Long enough for every value that can switch a row on: only its first
// characters count.
constexpr DWORD kValueChars = 560;

bool SwitchesOn(const UnsupportedFeature& row, const wchar_t* value) {
    if (value[0] == L'\0') return false;
    switch (row.When) {
        case Trigger::Set:
            return true;
        case Trigger::Count:
            for (const wchar_t* at = value; *at >= L'0' && *at <= L'9'; ++at) {
                if (*at != L'0') return true;
            }
            return false;
        case Trigger::AboveZero:
            return value[0] > L'0';
        case Trigger::Code:
            for (const wchar_t* code = row.Codes; *code != L'\0'; ++code) {
                if (value[0] == *code) return true;
            }
            return false;
    }
    return false;
}

}  // namespace

bool UnsupportedFeatureFind(const wchar_t* configPath, UnsupportedFeatureUse* use) {
    wchar_t key[kUnsupportedKeyChars];
    wchar_t value[kValueChars];
    for (const UnsupportedFeature& row : kUnsupported) {
        for (const FeatureKey& family : row.Keys) {
            if (family.Pattern == nullptr) break;
            for (int n = family.First; n <= family.Last; ++n) {
                ConfigIndexedKey(family.Pattern, n, key, kUnsupportedKeyChars);
                ConfigReadText(configPath, row.Section, key, value, kValueChars);
                if (!SwitchesOn(row, value)) continue;
                use->Feature = row.Feature;
                use->Section = row.Section;
                lstrcpynW(use->Key, key, kUnsupportedKeyChars);
                return true;
            }
        }
    }
    return false;
}
