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
// as entries named by their path relative to `folder`. Returns false with
// `error` set when the folder cannot be read or holds something that is not a
// file or folder.
bool CabListFolder(const std::string& folder, std::vector<CabEntry>* entries, std::string* error);

// Writes `entries` as one MSZIP folder into the cabinet `outputPath`.
// `totalBytes` receives the sum of the files' sizes. Returns false with
// `error` set on any failure (the partial output is removed).
bool CabWrite(const std::vector<CabEntry>& entries, const std::string& outputPath, uint64_t* totalBytes,
              std::string* error);
