/*
 * Checks a parsed ini file against a table of features and reports the keys that ask for one of
 * them. The finder expands each row's keys into names, looks them up in the row's section and lets
 * the row's trigger judge the value. The reference writer walks the same table to produce
 * Markdown, so a new row reaches both results. While the table is empty, both return empty
 * results.
 */
#include "unsupported_features.h"

#include <array>
#include <cstdio>

namespace {

// How the keys of a row switch their feature on.
enum class Trigger {
    kSet,        // any value that is not empty
    kCount,      // leading decimal digits above 0
    kAboveZero,  // a first character above "0"
    kCode,       // a first character among `codes`
};

// A single key, or a family "Name%02d" over [first, last].
struct FeatureKey {
    const char* key;
    int first;
    int last;
};

struct UnsupportedFeature {
    const char* feature;
    const char* section;
    Trigger trigger;
    // Read only for kCode, where it must point to a terminated string.
    const char* codes;
    // The first null key ends the list, so unused slots stay at the end; a row may also fill all
    // four.
    FeatureKey keys[4];
};

// One row per feature; empty while every feature a package can switch on
// is carried out.
const std::array<UnsupportedFeature, 0> kUnsupported{};

bool SwitchesOn(const UnsupportedFeature& row, const std::string& value) {
    if (value.empty()) return false;
    switch (row.trigger) {
        case Trigger::kSet:
            return true;
        case Trigger::kCount:
            // Scanning digits avoids converting the number, so length cannot overflow: "007x" is
            // on at the 7, while "00" and "0,5" are off.
            for (char c : value) {
                if (c < '0' || c > '9') break;
                if (c != '0') return true;
            }
            return false;
        case Trigger::kAboveZero:
            // The cast makes bytes from 0x80 up compare above "0" even where char is signed.
            return static_cast<unsigned char>(value[0]) > '0';
        case Trigger::kCode:
            for (const char* code = row.codes; *code != '\0'; ++code) {
                if (value[0] == *code) return true;
            }
            return false;
    }
    return false;
}

}  // namespace

std::vector<UnsupportedUse> UnsupportedFeaturesFind(const IniFile& ini) {
    std::vector<UnsupportedUse> uses;
    for (const UnsupportedFeature& row : kUnsupported) {
        for (const FeatureKey& key : row.keys) {
            if (key.key == nullptr) break;
            // A plain key needs first equal to last for a single lookup; its name has no
            // placeholder, so n is ignored.
            for (int n = key.first; n <= key.last; ++n) {
                char name[64];
                std::snprintf(name, sizeof(name), key.key, n);
                const IniEntry* entry = IniFileFind(ini, row.section, name);
                if (entry != nullptr && SwitchesOn(row, entry->value)) {
                    uses.push_back({row.section, entry->key, entry->line, row.feature});
                }
            }
        }
    }
    return uses;
}

std::string UnsupportedFeaturesReference() {
    std::string out;
    for (const UnsupportedFeature& row : kUnsupported) {
        std::string keys;
        for (const FeatureKey& key : row.keys) {
            if (key.key == nullptr) break;
            char first[64];
            char last[64];
            std::snprintf(first, sizeof(first), key.key, key.first);
            std::snprintf(last, sizeof(last), key.key, key.last);
            if (!keys.empty()) keys += ", ";
            keys += "`" + std::string(first) + "`" + (key.first != key.last ? " … `" + std::string(last) + "`" : "");
        }
        std::string when;
        switch (row.trigger) {
            case Trigger::kSet: when = "set"; break;
            case Trigger::kCount: when = "above 0"; break;
            case Trigger::kAboveZero: when = "starting above `0`"; break;
            case Trigger::kCode: {
                for (const char* code = row.codes; *code != '\0'; ++code) {
                    // Codes "12" come out as `1` or `2`.
                    when += std::string(when.empty() ? "" : " or ") + "`" + *code + "`";
                }
                break;
            }
        }
        out += "- " + std::string(row.feature) + ": " + keys + " of [" + row.section + "], " + when + "\n";
    }
    return out;
}
