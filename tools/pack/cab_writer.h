// The payload archive: a Microsoft Cabinet with MSZIP compression holding the
// product's files under their relative paths ("bin\app.exe"): one folder
// whose data blocks are compressed on several threads (mszip_blocks.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// File attributes a cabinet entry can carry (the values of the format).
constexpr uint32_t kCabAttributeReadOnly = 0x01;
constexpr uint32_t kCabAttributeHidden = 0x02;
constexpr uint32_t kCabAttributeSystem = 0x04;

struct CabEntry {
    std::string SourcePath;   // file on this machine
    std::string Name;         // name inside the cabinet, backslash-separated
    uint32_t Attributes = 0;  // kCabAttribute... bits
};

// Lists every regular file below `folder` (sorted, so builds are repeatable)
// as entries named by their path relative to `folder`, read-only when the
// file has no write permission at all, and every empty folder (one that
// holds nothing at all; its parents are made with it) in `emptyFolders`
// (may be null), named the same way. A symbolic link counts as the file or
// folder it names, which must lie inside `root` (the package folder). Returns false with `error` set, naming
// the file, when the folder cannot be read, holds something that is not a
// file or folder, a name Windows cannot hold, two names that differ only in
// letter case, or a link that leaves `root` or loops.
bool CabListFolder(const std::string& folder, const std::string& root, std::vector<CabEntry>* entries,
                   std::vector<std::string>* emptyFolders, std::string* error);

// Applies the attribute list at `listPath` to `entries`: lines "FLAGS PATH",
// FLAGS one or more of R (read-only), H (hidden) and S (system), PATH a file
// of the payload relative to files/ ("\" or "/", letter case ignored);
// blank lines and lines starting with ";" are passed over. Returns true, or
// false with `error` naming the line.
bool CabApplyAttributeList(const std::string& listPath, std::vector<CabEntry>* entries, std::string* error);

// Checks that `path`, followed through any symbolic links, lies inside `root`.
// Returns true, or false with `error` naming the link.
bool CabPathInside(const std::string& root, const std::string& path, std::string* error);

struct CabWriteOptions {
    unsigned Threads = 0;  // compressing threads; 0: one per processor (MszipThreadCount)
};

struct CabWritten {
    uint64_t Size = 0;        // bytes of the cabinet
    uint32_t CheckValue = 0;  // check value (format/check_value.h) of those bytes
    uint64_t FileBytes = 0;   // the files' bytes, as read
};

// Writes `entries` as one MSZIP folder into the cabinet `outputPath`, each
// file with its modification time (UTC) and the archive attribute besides
// its own. The files are read once, as they are written; `written`
// receives what the caller would otherwise read the cabinet again for.
// Returns false with `error` naming the file on any failure (the partial
// output is removed), also for more files or bytes than one cabinet folder
// holds (65,535 files, 65,535 blocks of 32 KiB).
bool CabWrite(const std::vector<CabEntry>& entries, const std::string& outputPath, CabWritten* written,
              std::string* error, const CabWriteOptions& options = CabWriteOptions());
