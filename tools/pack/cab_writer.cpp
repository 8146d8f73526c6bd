#include "cab_writer.h"

#include <libgcab.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "path_names.h"

namespace fs = std::filesystem;

namespace {

bool IsBelow(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

std::string Folded(const std::string& name) {
    std::string out;
    for (char c : name) out.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
    return out;
}

struct FolderWalk {
    fs::path root;                // canonical package folder
    std::set<fs::path> open;      // canonical folders being walked, to catch loops
    std::vector<CabEntry>* entries;
    std::vector<std::string>* emptyFolders;
    std::string* error;

    // Collects the files below `dir`; `prefix` is the cabinet name of `dir`.
    // `hasFile` tells whether any file lies below it.
    bool Collect(const fs::path& dir, const std::string& prefix, bool* hasFile) {
        std::error_code ec;
        *hasFile = false;
        const fs::path real = fs::canonical(dir, ec);
        if (ec) {
            *error = "cannot read folder " + dir.string() + ": " + ec.message();
            return false;
        }
        if (!open.insert(real).second) {
            *error = dir.string() + ": a link that leads back into a folder holding it";
            return false;
        }
        std::vector<fs::directory_entry> children;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(*it);
        if (ec) {
            *error = "cannot read folder " + dir.string() + ": " + ec.message();
            return false;
        }
        std::sort(children.begin(), children.end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
        std::map<std::string, std::string> folded;
        for (const fs::directory_entry& child : children) {
            const std::string leaf = child.path().filename().string();
            const std::string problem = PathNameProblem(leaf);
            if (!problem.empty()) {
                *error = child.path().string() + ": Windows cannot hold this name: it " + problem;
                return false;
            }
            auto [at, added] = folded.emplace(Folded(leaf), leaf);
            if (!added) {
                *error = child.path().string() + ": differs from \"" + at->second +
                         "\" only in letter case, and Windows keeps only one of them";
                return false;
            }
            if (!CabPathInside(root.string(), child.path().string(), error)) return false;
            const std::string name = prefix + leaf;
            if (child.is_directory(ec)) {
                bool below = false;
                if (!Collect(child.path(), name + "\\", &below)) return false;
                // Only the innermost empty folders: making one makes its parents.
                std::error_code listed;
                if (!below && emptyFolders != nullptr && fs::is_empty(child.path(), listed)) emptyFolders->push_back(name);
                *hasFile = *hasFile || below;
            } else if (child.is_regular_file(ec)) {
                const fs::perms perms = fs::status(child.path(), ec).permissions();
                const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
                entries->push_back({fs::canonical(child.path(), ec).string(), name,
                                    (perms & writable) == fs::perms::none ? kCabAttributeReadOnly : 0u});
                *hasFile = true;
            } else {
                *error = child.path().string() + " is neither a file nor a folder";
                return false;
            }
        }
        open.erase(real);
        return true;
    }
};

}  // namespace

bool CabApplyAttributeList(const std::string& listPath, std::vector<CabEntry>* entries, std::string* error) {
    std::ifstream in(listPath, std::ios::binary);
    if (!in) {
        *error = listPath + ": cannot be read";
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == ';') continue;
        const std::string where = listPath + ":" + std::to_string(number) + ": ";
        const size_t gap = line.find_first_of(" \t", start);
        const size_t pathAt = gap == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", gap);
        if (pathAt == std::string::npos) {
            *error = where + "write the flags (R, H, S), a blank and the file's path below files/";
            return false;
        }
        uint32_t attributes = 0;
        for (size_t i = start; i < gap; ++i) {
            const char flag = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
            if (flag == 'R') attributes |= kCabAttributeReadOnly;
            else if (flag == 'H') attributes |= kCabAttributeHidden;
            else if (flag == 'S') attributes |= kCabAttributeSystem;
            else {
                *error = where + "unknown flag \"" + line[i] + "\"; the flags are R (read-only), H (hidden) and S (system)";
                return false;
            }
        }
        std::string name = line.substr(pathAt);
        for (char& c : name) {
            if (c == '/') c = '\\';
        }
        bool found = false;
        for (CabEntry& entry : *entries) {
            if (Folded(entry.Name) == Folded(name)) {
                entry.Attributes |= attributes;
                found = true;
            }
        }
        if (!found) {
            *error = where + "no file \"" + line.substr(pathAt) + "\" in files/";
            return false;
        }
    }
    return true;
}

bool CabPathInside(const std::string& root, const std::string& path, std::string* error) {
    std::error_code ec;
    const fs::path realRoot = fs::canonical(root, ec);
    if (ec) {
        *error = "cannot read folder " + root + ": " + ec.message();
        return false;
    }
    if (!fs::is_symlink(fs::symlink_status(path, ec)) && IsBelow(realRoot, fs::weakly_canonical(path, ec))) return true;
    const fs::path target = fs::canonical(path, ec);
    if (ec) {
        *error = path + ": a link to nothing (" + ec.message() + ")";
        return false;
    }
    if (!IsBelow(realRoot, target)) {
        *error = path + ": a link to " + target.string() + ", outside the package folder " + realRoot.string();
        return false;
    }
    return true;
}

bool CabListFolder(const std::string& folder, const std::string& root, std::vector<CabEntry>* entries,
                   std::vector<std::string>* emptyFolders, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        *error = "payload folder " + folder + " does not exist";
        return false;
    }
    FolderWalk walk{fs::canonical(root, ec), {}, entries, emptyFolders, error};
    if (ec) {
        *error = "cannot read folder " + root + ": " + ec.message();
        return false;
    }
    if (!CabPathInside(root, folder, error)) return false;
    bool hasFile = false;
    return walk.Collect(folder, "", &hasFile);
}

bool CabWrite(const std::vector<CabEntry>& entries, const std::string& outputPath, uint64_t* totalBytes,
              std::string* error) {
    GError* gerror = nullptr;
    bool ok = false;
    GCabCabinet* cabinet = gcab_cabinet_new();
    GCabFolder* folder = gcab_folder_new(GCAB_COMPRESSION_MSZIP);
    GFile* output = g_file_new_for_path(outputPath.c_str());
    GFileOutputStream* stream = nullptr;
    *totalBytes = 0;

    for (const CabEntry& entry : entries) {
        std::error_code ec;
        uint64_t size = fs::file_size(entry.SourcePath, ec);
        if (ec) {
            *error = "cannot read " + entry.SourcePath + ": " + ec.message();
            goto done;
        }
        *totalBytes += size;
        GFile* source = g_file_new_for_path(entry.SourcePath.c_str());
        GCabFile* file = gcab_file_new_with_file(entry.Name.c_str(), source);
        g_object_unref(source);
        gboolean added = gcab_folder_add_file(folder, file, FALSE, nullptr, &gerror);
        // After adding: the library takes the attributes from the file system then.
        gcab_file_set_attributes(file, gcab_file_get_attributes(file) | entry.Attributes);
        g_object_unref(file);
        if (!added) {
            *error = "cannot add " + entry.Name + ": " + (gerror ? gerror->message : "unknown error");
            goto done;
        }
    }
    if (!gcab_cabinet_add_folder(cabinet, folder, &gerror)) {
        *error = std::string("cannot build the cabinet: ") + (gerror ? gerror->message : "unknown error");
        goto done;
    }
    stream = g_file_replace(output, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &gerror);
    if (stream == nullptr) {
        *error = "cannot create " + outputPath + ": " + (gerror ? gerror->message : "unknown error");
        goto done;
    }
    if (!gcab_cabinet_write_simple(cabinet, G_OUTPUT_STREAM(stream), nullptr, nullptr, nullptr, &gerror) ||
        !g_output_stream_close(G_OUTPUT_STREAM(stream), nullptr, &gerror)) {
        *error = "cannot write " + outputPath + ": " + (gerror ? gerror->message : "unknown error");
        goto done;
    }
    ok = true;

done:
    if (gerror != nullptr) g_error_free(gerror);
    if (stream != nullptr) g_object_unref(stream);
    g_object_unref(output);
    g_object_unref(folder);
    g_object_unref(cabinet);
    if (!ok) std::remove(outputPath.c_str());
    return ok;
}
