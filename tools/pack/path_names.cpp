/*
 * Decides from the spelling alone, without looking at the disk, whether a text can serve as a
 * Windows name or path. The path checks cut the text at its separators and hand the parts to
 * PathNameProblem, stopping at the first bad one. An empty result means acceptable; any other is a
 * predicate that the caller puts after its own subject, as in: product name "CON" is a device
 * name.
 */
#include "path_names.h"

#include <cctype>

namespace {

std::string Upper(const std::string& text) {
    std::string out;
    for (char c : text) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDeviceName(const std::string& name) {
    // The system takes the part before the first dot, blanks at its end dropped.
    std::string stem = Upper(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$") {
        return true;
    }
    // "COM10" is too long and "COM0" has no digit from 1 to 9, so neither counts as a device.
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}

// Checks the parts of `path` from `at` on.
std::string PartsProblem(const std::string& path, size_t at) {
    while (at <= path.size()) {
        size_t end = at;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        const std::string part = path.substr(at, end - at);
        // For "a\b\" the last round starts at 4, the length, and ends the loop; in "a\\b" the
        // empty part at 2 lies before the end and is refused.
        if (part.empty() && end == path.size() && end > 0) break;  // a closing separator
        const std::string problem = PathNameProblem(part);
        if (!problem.empty()) return "its part \"" + part + "\" " + problem;
        at = end + 1;
    }
    return std::string();
}

}  // namespace

std::string PathNameProblem(const std::string& name) {
    if (name.empty()) return "is empty";
    if (name == "." || name == "..") return "climbs out of its folder";
    for (char c : name) {
        // Bytes from 0x80 up must pass, as UTF-8 names hold them; in a signed char they would
        // compare below 0x20.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return "holds a control character";
        if (c == ':') return "holds \":\", which names a drive or a stream of another file";
        if (IsSeparator(c)) return std::string("holds the separator \"") + c + "\" inside a name";
        if (c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') {
            return std::string("holds \"") + c + "\", which Windows does not allow in a name";
        }
    }
    if (name.back() == '.' || name.back() == ' ') return "ends with a dot or a blank, which Windows drops";
    if (IsDeviceName(name)) return "is a device name, which Windows does not give to a file";
    return std::string();
}

std::string RelativePathProblem(const std::string& path) {
    if (path.empty()) return "is empty";
    if (IsSeparator(path[0])) return "starts at the root of a drive; give it relative to its folder";
    // Catches "C:file" as well as "C:\file".
    if (path.size() >= 2 && path[1] == ':') return "names a drive; give it relative to its folder";
    return PartsProblem(path, 0);
}

std::string FullPathProblem(const std::string& path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && IsSeparator(path[2])) {
        // The check starts behind the drive prefix, whose colon PathNameProblem would refuse;
        // "C:\" alone is accepted.
        return path.size() == 3 ? std::string() : PartsProblem(path, 3);
    }
    return "is not a full path: a drive letter, \":\" and \"\\\" come first";
}
