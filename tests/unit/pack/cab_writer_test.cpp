// The payload cabinet as the tool writes it, on one and on several
// compressing threads, checked by a real extractor (cabextract tests every
// block's checksum and expands the files) and by reading its entries as the
// format lays them out.
#include "cab_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "format/check_value.h"
#include "mszip_blocks.h"
#include "pack_test_files.h"

namespace {

namespace fs = std::filesystem;
using pack_test::Bytes;
using pack_test::ReadBytes;
using pack_test::WriteBytes;


int RunCommand(const std::string& command, std::string* output) {
    output->clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Text that compresses and random bytes that do not, in runs longer than
// two blocks, so that blocks of both kinds (compressed and stored) occur.
Bytes Mixed(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    const std::string text = "the payload's text part compresses well; ";
    Bytes bytes(size);
    for (size_t k = 0; k < size; ++k) {
        const bool textRun = (k / 70000) % 2 == 0;
        bytes[k] = textRun ? static_cast<uint8_t>(text[k % text.size()]) : static_cast<uint8_t>(random());
    }
    return bytes;
}

uint16_t Le16(const Bytes& bytes, size_t at) { return static_cast<uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8); }
uint32_t Le32(const Bytes& bytes, size_t at) { return Le16(bytes, at) | static_cast<uint32_t>(Le16(bytes, at + 2)) << 16; }

struct FileEntry {
    std::string Name;
    uint32_t Size;
    uint32_t FolderOffset;
    uint16_t Date;
    uint16_t Time;
    uint16_t Attributes;
};

// The file entries of a cabinet of one folder.
std::vector<FileEntry> FileEntries(const Bytes& cab) {
    std::vector<FileEntry> entries;
    size_t at = Le32(cab, 16);
    for (uint16_t n = Le16(cab, 28); n > 0; --n) {
        FileEntry entry{"", Le32(cab, at), Le32(cab, at + 4), Le16(cab, at + 10), Le16(cab, at + 12), Le16(cab, at + 14)};
        for (at += 16; cab.at(at) != 0; ++at) entry.Name.push_back(static_cast<char>(cab[at]));
        ++at;
        entries.push_back(entry);
    }
    return entries;
}

class CabWriter : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(VANTOR_PACK_TEST_OUT) / ("CabWriter." + std::string(::testing::UnitTest::GetInstance()
                                                                           ->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    fs::path dir_;
};

}  // namespace

// Files around the 32 KiB blocks: an empty one first and among the others,
// one ending exactly on a block's end, one spanning many blocks, blocks of
// text and of random bytes, names in folders and beyond ASCII. The cabinet
// is the same, byte for byte, however many threads compress it, and the
// extractor gives back every file as it was.
TEST_F(CabWriter, SeveralThreadsWriteACabinetThatExpandsToTheFiles) {
    const struct {
        const char* name;
        size_t size;
    } files[] = {
        {"empty-first.txt", 0},
        {"sub\\to-the-block-end.bin", kMszipBlockBytes},  // the first block, whole
        {"sub\\starts-a-block.bin", 20000},
        {"sub\\across-a-boundary.bin", 20000},
        {"sub\\deeper\\many-blocks.bin", 9 * kMszipBlockBytes + 1234},
        {"sub\\deeper\\empty.txt", 0},
        {"d\xC3\xA9j\xC3\xA0 vu.txt", 5000},
        {"one-byte.txt", 1},
    };
    std::vector<CabEntry> entries;
    uint64_t total = 0;
    for (size_t k = 0; k < sizeof(files) / sizeof(files[0]); ++k) {
        std::string relative = files[k].name;
        for (char& c : relative) {
            if (c == '\\') c = '/';
        }
        const fs::path source = dir_ / "in" / relative;
        WriteBytes(source, Mixed(files[k].size, static_cast<uint32_t>(k + 1)));
        entries.push_back({source.string(), files[k].name, 0});
        total += files[k].size;
    }
    // A known time, to see it in the entries in UTC.
    struct timespec times[2] = {{1719837296, 0}, {1719837296, 0}};  // 2024-07-01 12:34:56 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, entries[4].SourcePath.c_str(), times, 0), 0);
    entries[6].Attributes = kCabAttributeHidden;

    Bytes first;
    for (unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const fs::path cab = dir_ / ("t" + std::to_string(threads) + ".cab");
        CabWritten written;
        std::string error;
        CabWriteOptions options;
        options.Threads = threads;
        ASSERT_TRUE(CabWrite(entries, cab.string(), &written, &error, options)) << error;
        const Bytes bytes = ReadBytes(cab);
        EXPECT_EQ(written.Size, bytes.size());
        EXPECT_EQ(written.CheckValue, CheckValueUpdate(0, bytes.data(), bytes.size()));
        EXPECT_EQ(written.FileBytes, total);
        if (first.empty()) {
            first = bytes;
        } else {
            EXPECT_TRUE(bytes == first) << "the cabinet depends on the number of threads";
        }

        std::string output;
        ASSERT_EQ(RunCommand("cabextract -t '" + cab.string() + "'", &output), 0) << output;
        const fs::path out = dir_ / ("x" + std::to_string(threads));
        ASSERT_EQ(RunCommand("cabextract -q -d '" + out.string() + "' '" + cab.string() + "'", &output), 0) << output;
        for (const CabEntry& entry : entries) {
            std::string relative = entry.Name;
            for (char& c : relative) {
                if (c == '\\') c = '/';
            }
            EXPECT_TRUE(fs::is_regular_file(out / relative)) << relative;
            EXPECT_TRUE(ReadBytes(out / relative) == ReadBytes(entry.SourcePath)) << relative;
        }
    }

    // One folder of MSZIP blocks of 32 KiB, the last one shorter.
    EXPECT_EQ(Le16(first, 26), 1u);
    EXPECT_EQ(Le16(first, 36 + 6), 1u) << "MSZIP";
    EXPECT_EQ(Le16(first, 36 + 4), (total + kMszipBlockBytes - 1) / kMszipBlockBytes);
    const std::vector<FileEntry> found = FileEntries(first);
    ASSERT_EQ(found.size(), entries.size());
    uint32_t offset = 0;
    for (size_t k = 0; k < found.size(); ++k) {
        EXPECT_EQ(found[k].Name, entries[k].Name);
        EXPECT_EQ(found[k].Size, files[k].size) << found[k].Name;
        EXPECT_EQ(found[k].FolderOffset, offset) << found[k].Name;
        offset += found[k].Size;
    }
    EXPECT_EQ(found[4].Date, (44 << 9) | (7 << 5) | 1);
    EXPECT_EQ(found[4].Time, (12 << 11) | (34 << 5) | (56 / 2));
    const uint16_t kArchive = 0x20, kUtf8Name = 0x80;
    EXPECT_EQ(found[0].Attributes, kArchive);
    EXPECT_EQ(found[6].Attributes, kArchive | kUtf8Name | kCabAttributeHidden);
}

// What one cabinet cannot hold and files that cannot be read stop the
// writing with the reason, and no partial cabinet is left.
TEST_F(CabWriter, RefusesWhatItCannotWriteAndLeavesNothing) {
    const fs::path present = dir_ / "present.txt";
    WriteBytes(present, Mixed(100, 7));
    std::vector<CabEntry> tooMany;
    for (size_t k = 0; k <= 0xFFFF; ++k) tooMany.push_back({present.string(), "f" + std::to_string(k), 0});
    const struct {
        const char* what;
        std::vector<CabEntry> entries;
        fs::path output;
        const char* expected;
    } cases[] = {
        {"a file gone", {{present.string(), "present.txt", 0}, {(dir_ / "gone.txt").string(), "gone.txt", 0}},
         dir_ / "gone.cab", "gone.txt"},
        {"more files than the count holds", tooMany, dir_ / "many.cab", "65535"},
        {"no folder for the output", {{present.string(), "present.txt", 0}}, dir_ / "missing" / "out.cab",
         "missing/out.cab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CabWritten written;
        std::string error;
        EXPECT_FALSE(CabWrite(c.entries, c.output.string(), &written, &error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(c.output));
        EXPECT_EQ(written.Size, 0u);
    }
}
