#include "cab_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "mszip_blocks.h"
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
            // A child that is no link lies where its folder does, which is
            // inside the package folder: only links need the full check.
            const bool link = child.is_symlink(ec);
            if (link && !CabPathInside(root.string(), child.path().string(), error)) return false;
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
                entries->push_back({(link ? fs::canonical(child.path(), ec) : real / leaf).string(), name,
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

namespace {

// Layout of the cabinet: its header, one folder entry, then the file entries.
constexpr size_t kHeaderBytes = 36;
constexpr size_t kFolderEntryBytes = 8;
constexpr size_t kFileEntryBytes = 16;
constexpr uint16_t kCabCompressionMszip = 1;
constexpr uint16_t kCabAttributeArchive = 0x20;
// The entry's name is UTF-8 rather than text of the system's code page.
constexpr uint16_t kCabAttributeNameIsUtf8 = 0x80;
// The counts of files and of a folder's data blocks are 16-bit fields.
constexpr size_t kCabMaxCount = 0xFFFF;
// The cabinet is written out in pieces of this size.
constexpr size_t kWriteBuffer = 1 << 20;

void PutLe16(std::string* out, uint32_t value) {
    out->push_back(static_cast<char>(value & 0xFF));
    out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

void PutLe32(std::string* out, uint32_t value) {
    PutLe16(out, value & 0xFFFF);
    PutLe16(out, value >> 16);
}

// What the file entries need to know of a file once it has been read.
struct FileFacts {
    uint32_t Size = 0;
    uint32_t FolderOffset = 0;  // where its bytes start in the folder's stream
    uint16_t Date = 0;          // MS-DOS form, UTC
    uint16_t Time = 0;
};

// The modification time `stamp` in the MS-DOS form of the file entries,
// in UTC; times the form cannot hold become its first or last second.
void DosStamp(time_t stamp, uint16_t* date, uint16_t* time) {
    struct tm parts;
    if (gmtime_r(&stamp, &parts) == nullptr || parts.tm_year < 80) {
        *date = (1 << 5) | 1;  // 1980-01-01 00:00:00
        *time = 0;
        return;
    }
    if (parts.tm_year > 80 + 127) {
        *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<uint16_t>(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday);
    *time = static_cast<uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
}

// The header, the folder entry and the file entries, with the sizes known
// after the data: `dataBytes` of block records, `blocks` of them.
std::string CabinetHead(const std::vector<CabEntry>& entries, const std::vector<FileFacts>& facts, size_t headBytes,
                        uint64_t dataBytes, size_t blocks) {
    std::string head;
    head.reserve(headBytes);
    head += "MSCF";
    PutLe32(&head, 0);
    PutLe32(&head, static_cast<uint32_t>(headBytes + dataBytes));
    PutLe32(&head, 0);
    PutLe32(&head, static_cast<uint32_t>(kHeaderBytes + kFolderEntryBytes));  // the first file entry
    PutLe32(&head, 0);
    head.push_back(3);  // format version 1.3
    head.push_back(1);
    PutLe16(&head, 1);  // folders
    PutLe16(&head, static_cast<uint32_t>(entries.size()));
    PutLe16(&head, 0);  // flags: no reserved areas, no neighbouring cabinets
    PutLe16(&head, 0);  // set id
    PutLe16(&head, 0);  // number in the set
    PutLe32(&head, static_cast<uint32_t>(headBytes));  // the folder's first block
    PutLe16(&head, static_cast<uint32_t>(blocks));
    PutLe16(&head, kCabCompressionMszip);
    for (size_t k = 0; k < entries.size(); ++k) {
        const CabEntry& entry = entries[k];
        uint32_t attributes = kCabAttributeArchive | entry.Attributes;
        for (char c : entry.Name) {
            if (static_cast<unsigned char>(c) >= 0x80) attributes |= kCabAttributeNameIsUtf8;
        }
        PutLe32(&head, facts[k].Size);
        PutLe32(&head, facts[k].FolderOffset);
        PutLe16(&head, 0);  // the folder
        PutLe16(&head, facts[k].Date);
        PutLe16(&head, facts[k].Time);
        PutLe16(&head, attributes);
        head += entry.Name;
        head.push_back('\0');
    }
    return head;
}

// Reads the payload's files one after another as the folder's stream,
// noting each file's size, place and time as it goes.
class PayloadReader {
public:
    PayloadReader(const std::vector<CabEntry>& entries, std::vector<FileFacts>* facts)
        : entries_(entries), facts_(facts) {}
    ~PayloadReader() {
        if (file_ >= 0) close(file_);
    }

    uint64_t StreamBytes() const { return offset_; }

    bool Fill(uint8_t* buffer, size_t capacity, size_t* got, std::string* error) {
        *got = 0;
        while (*got < capacity) {
            if (file_ < 0) {
                if (next_ == entries_.size()) return true;
                if (!Open(error)) return false;
            }
            const ssize_t n = read(file_, buffer + *got, capacity - *got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *error = "cannot read " + entries_[next_].SourcePath + ": " + std::strerror(errno);
                return false;
            }
            if (n == 0) {
                close(file_);
                file_ = -1;
                ++next_;
                continue;
            }
            const uint64_t size = (*facts_)[next_].Size + static_cast<uint64_t>(n);
            offset_ += static_cast<uint64_t>(n);
            if (size > 0xFFFFFFFFu || offset_ > 0xFFFFFFFFu) {
                *error = entries_[next_].SourcePath + ": the files come to more than a cabinet can hold (4 GiB)";
                return false;
            }
            (*facts_)[next_].Size = static_cast<uint32_t>(size);
            *got += static_cast<size_t>(n);
        }
        return true;
    }

private:
    bool Open(std::string* error) {
        const std::string& path = entries_[next_].SourcePath;
        file_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat facts;
        if (file_ < 0 || fstat(file_, &facts) != 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(facts.st_mode)) {
            *error = path + " is no longer a file";
            return false;
        }
        FileFacts& entry = (*facts_)[next_];
        entry.FolderOffset = static_cast<uint32_t>(offset_);
        DosStamp(facts.st_mtime, &entry.Date, &entry.Time);
        return true;
    }

    const std::vector<CabEntry>& entries_;
    std::vector<FileFacts>* facts_;
    size_t next_ = 0;
    int file_ = -1;
    uint64_t offset_ = 0;
};

// Writes `size` bytes at `offset` of `file`, retrying short writes.
bool WriteAt(int file, const uint8_t* bytes, size_t size, uint64_t offset, const std::string& path,
             std::string* error) {
    while (size > 0) {
        const ssize_t n = pwrite(file, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = "cannot write " + path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// The check value of `first` followed by `secondSize` bytes whose own check
// value is `second`: the value is linear in its input, and zlib's way of
// joining two CRC-32 values holds for this form as well.
uint32_t JoinCheckValues(uint32_t first, uint32_t second, uint64_t secondSize) {
    return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondSize)));
}

uint32_t CheckValueOfBytes(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0xFFFFFFFFul, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())) ^
        0xFFFFFFFFul);
}

}  // namespace

bool CabWrite(const std::vector<CabEntry>& entries, const std::string& outputPath, CabWritten* written,
              std::string* error, const CabWriteOptions& options) {
    *written = CabWritten();
    if (entries.size() > kCabMaxCount) {
        *error = "the payload holds " + std::to_string(entries.size()) + " files; a cabinet holds at most " +
                 std::to_string(kCabMaxCount);
        return false;
    }
    size_t headBytes = kHeaderBytes + kFolderEntryBytes;
    for (const CabEntry& entry : entries) headBytes += kFileEntryBytes + entry.Name.size() + 1;
    const int file = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
        *error = "cannot create " + outputPath + ": " + std::strerror(errno);
        return false;
    }
    std::vector<FileFacts> facts(entries.size());
    PayloadReader reader(entries, &facts);
    std::vector<uint8_t> pending;
    pending.reserve(kWriteBuffer);
    uint64_t dataBytes = 0;  // block records written or pending
    uint64_t flushed = 0;    // of those, written
    uint32_t dataCheck = 0;
    size_t blocks = 0;
    auto flush = [&](std::string* failure) {
        if (!WriteAt(file, pending.data(), pending.size(), headBytes + flushed, outputPath, failure)) return false;
        flushed += pending.size();
        pending.clear();
        return true;
    };
    const MszipReadFunction read = [&](uint8_t* buffer, size_t capacity, size_t* got, std::string* failure) {
        return reader.Fill(buffer, capacity, got, failure);
    };
    const MszipWriteFunction write = [&](const MszipRecord& record, std::string* failure) {
        if (++blocks > kCabMaxCount) {
            *failure = "the files come to more than a cabinet can hold (" + std::to_string(kCabMaxCount) +
                       " blocks of 32 KiB, about 2 GiB)";
            return false;
        }
        if (pending.size() + record.Size > kWriteBuffer && !flush(failure)) return false;
        pending.insert(pending.end(), record.Bytes, record.Bytes + record.Size);
        dataCheck = JoinCheckValues(dataCheck, record.CheckValue, record.Size);
        dataBytes += record.Size;
        return true;
    };
    bool ok = MszipCompressStream(options.Threads, read, write, error) && flush(error);
    if (ok) {
        const std::string head = CabinetHead(entries, facts, headBytes, dataBytes, blocks);
        ok = WriteAt(file, reinterpret_cast<const uint8_t*>(head.data()), head.size(), 0, outputPath, error);
        written->Size = headBytes + dataBytes;
        written->CheckValue = JoinCheckValues(CheckValueOfBytes(head), dataCheck, dataBytes);
        written->FileBytes = reader.StreamBytes();
    }
    if (close(file) != 0 && ok) {
        *error = "cannot write " + outputPath + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        std::remove(outputPath.c_str());
        *written = CabWritten();
    }
    return ok;
}
