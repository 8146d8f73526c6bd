// The payload archive: a Microsoft Cabinet with MSZIP compression holding the
// product's files under their relative paths ("bin\app.exe"), written with
// libgcab.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CabEntry {
    std::string SourcePath;  // file on this machine
    std::string Name;        // name inside the cabinet, backslash-separated
};

// Lists every regular file below `folder` (sorted, so builds are repeatable)
// as entries named by their path relative to `folder`, and every folder that
// holds no file at any depth in `emptyFolders` (may be null), named the same
// way. A symbolic link counts as the file or folder it names, which must lie
// inside `root` (the package folder). Returns false with `error` set, naming
// the file, when the folder cannot be read, holds something that is not a
// file or folder, a name Windows cannot hold, two names that differ only in
// letter case, or a link that leaves `root` or loops.
bool CabListFolder(const std::string& folder, const std::string& root, std::vector<CabEntry>* entries,
                   std::vector<std::string>* emptyFolders, std::string* error);

// Checks that `path`, followed through any symbolic links, lies inside `root`.
// Returns true, or false with `error` naming the link.
bool CabPathInside(const std::string& root, const std::string& path, std::string* error);

// Writes `entries` as one MSZIP folder into the cabinet `outputPath`.
// `totalBytes` receives the sum of the files' sizes. Returns false with
// `error` set on any failure (the partial output is removed).
bool CabWrite(const std::vector<CabEntry>& entries, const std::string& outputPath, uint64_t* totalBytes,
              std::string* error);
