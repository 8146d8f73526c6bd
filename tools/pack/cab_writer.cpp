#include "cab_writer.h"

#include <libgcab.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Collects files below `dir`; `prefix` is the cabinet name of `dir`.
bool CollectFiles(const fs::path& dir, const std::string& prefix, std::vector<CabEntry>* entries,
                  std::string* error) {
    std::error_code ec;
    std::vector<fs::directory_entry> children;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(*it);
    if (ec) {
        *error = "cannot read folder " + dir.string() + ": " + ec.message();
        return false;
    }
    std::sort(children.begin(), children.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& child : children) {
        const std::string name = prefix + child.path().filename().string();
        if (child.is_directory(ec)) {
            if (!CollectFiles(child.path(), name + "\\", entries, error)) return false;
        } else if (child.is_regular_file(ec)) {
            entries->push_back({child.path().string(), name});
        } else {
            *error = child.path().string() + " is neither a file nor a folder";
            return false;
        }
    }
    return true;
}

}  // namespace

bool CabListFolder(const std::string& folder, std::vector<CabEntry>* entries, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        *error = "payload folder " + folder + " does not exist";
        return false;
    }
    return CollectFiles(folder, "", entries, error);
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
