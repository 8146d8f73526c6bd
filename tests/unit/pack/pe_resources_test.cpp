// The packaging tool's PE resource reader and writer, checked against
// programs built by the MinGW toolchain (see CMakeLists.txt), against two
// independent readers (objdump's resource listing and, under Wine, the
// system's own loader in the rewritten program itself) and against
// malformed input.
#include "pe_resources.h"

#include "format/check_value.h"
#include "pack_test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using pack_test::Bytes;
using pack_test::ReadBytes;
using pack_test::WriteBytes;


// Copies by the string's own length, so a NUL inside or at the end of `s` is kept. The fixture
// checks rely on this.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

fs::path Fixture(const std::string& name) { return fs::path(VANTOR_PACK_FIXTURES) / (name + ".exe"); }

// Creates the output directory on each call, which does nothing when it already exists, so a test
// can run alone or first.
fs::path OutPath(const std::string& name) {
    fs::path dir = fs::path(VANTOR_PACK_TEST_OUT);
    fs::create_directories(dir);
    return dir / name;
}

// Puts an argument in single quotes, so the shell takes spaces, `#` and `$` literally. The text
// must contain no single quote itself, since nothing is escaped here.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Runs a shell command; returns its exit status, its output in `out` and
// its error output in `err`.
int RunShell(const std::string& command, std::string* out, std::string* err) {
    // popen gives a pipe for standard output only, so the error output goes through this file. The
    // name is the same for every command and the shell truncates the file each time, so it has to
    // be read back before the next command starts.
    fs::path errFile = OutPath("command.err");
    out->clear();
    FILE* pipe = popen((command + " 2>" + Quote(errFile.string())).c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    // Appends by the count read rather than as a C string, so NUL bytes in the output survive.
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, n);
    // pclose waits for the command to end. Only after that is the error file complete, which is
    // why it is read below and not earlier.
    int status = pclose(pipe);
    Bytes e = ReadBytes(errFile);
    err->assign(e.begin(), e.end());
    // Gives -1 for a command that did not exit normally, the same value as for a pipe that could
    // not be opened, so a caller comparing with 0 catches both.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives a text name as it stands and an id as "#n", for example "BINTYPE" or "#501". Both sides of
// the comparisons and the probe's arguments use this spelling. Each UTF-16 unit is narrowed to one
// char, so the test names have to stay within ASCII.
std::string NameText(const PeResourceName& n) {
    if (!n.text.empty()) return std::string(n.text.begin(), n.text.end());
    return "#" + std::to_string(n.id);
}

// "TYPE/NAME/LANG SIZE" for every resource, in directory order.
std::vector<std::string> Listing(const PeImage& image) {
    std::vector<std::string> lines;
    for (const PeResource& r : image.resources) {
        char lang[16];
        // Four hex digits, zero padded: language 0x409 becomes "0409", as RunObjdump writes it
        // too.
        std::snprintf(lang, sizeof lang, "%04x", r.language);
        lines.push_back(NameText(r.type) + "/" + NameText(r.name) + "/" + lang + " " + std::to_string(r.data.size()));
    }
    return lines;
}

// What one objdump run said. The status stays -1 until a command has run, so a default value can't
// pass for success.
struct Objdump {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> tree;  // in the form of Listing()
    uint64_t resourceRva = 0;  // data directory 2 as objdump reads it
    uint64_t resourceSize = 0;
    std::string resourceSection;
};

// Accepts hex with or without "0x", as objdump prints tree values with the prefix and data
// directory values without it. Text with no hex digit makes stoull throw, so a misread line is not
// taken as zero.
uint64_t Hex(const std::string& text) {
    std::string digits = text.compare(0, 2, "0x") == 0 ? text.substr(2) : text;
    return std::stoull(digits, nullptr, 16);
}

// objdump's private-header dump, with its resource tree listing turned into
// the form of Listing(): its entry lines are indented by tree level.
//   010   Entry: name: [val: 800001d8 len 7]: BINTYPE, Value: 0x80000048
//   058     Entry: ID: 0x0001f5, Value: 0x80000060
//   1f8        Leaf: Addr: 0x045288, Size: 0x000022, Codepage: 0
//   Entry 2 00045000 00000648 Resource Directory [.rsrc]
Objdump RunObjdump(const fs::path& file, bool is64) {
    Objdump d;
    std::string tool = is64 ? VANTOR_OBJDUMP64 : VANTOR_OBJDUMP32;
    d.status = RunShell(Quote(tool) + " -p " + Quote(file.string()), &d.out, &d.err);
    std::istringstream lines(d.out);
    std::string line;
    // The type, name and language last seen, indexed by tree level. They live outside the loop
    // because a leaf line carries no names of its own and takes them from the entry lines above
    // it.
    std::string parts[3];
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        // The line for data directory 2. The text check is needed as well as the two words,
        // because other parts of the dump could also start with "Entry 2".
        if (first == "Entry" && second == "2" && line.find("Resource Directory [") != std::string::npos) {
            std::string rva, size;
            words >> rva >> size;
            d.resourceRva = Hex(rva);
            d.resourceSize = Hex(size);
            // Takes the section name from between the brackets, so "[.rsrc]" gives ".rsrc".
            size_t open = line.find('[');
            d.resourceSection = line.substr(open + 1, line.find(']', open) - open - 1);
            continue;
        }
        // Counts the spaces between the offset at the start of the line and the next word. This is
        // what tells the tree level, since type, name and language entries are otherwise printed
        // alike.
        size_t indent = line.find_first_not_of(' ', first.size()) - first.size();
        if (second == "Entry:") {
            // Indents of 3, 5 and 7 spaces give levels 0, 1 and 2. An indent below 3 wraps around
            // in unsigned arithmetic to a huge level, which the next line skips together with real
            // levels beyond 2, so `parts` is not indexed out of range.
            size_t level = (indent - 3) / 2;
            if (level > 2) continue;
            size_t id = line.find("ID: ");
            size_t value = line.find(", Value:");
            // An id is printed in hex but Listing() wants it in decimal, except for the language:
            // "ID: 0x0001f5" becomes "#501" at the type or name level, while 0x409 at level 2
            // becomes "0409".
            if (id != std::string::npos) {
                uint64_t number = Hex(line.substr(id + 4, value - id - 4));
                char text[16];
                std::snprintf(text, sizeof text, level == 2 ? "%04llx" : "#%llu",
                              static_cast<unsigned long long>(number));
                parts[level] = text;
            } else {
                // A named entry has its text between "]: " and ", Value:", so the sample line
                // above gives "BINTYPE".
                size_t close = line.find("]: ");
                parts[level] = line.substr(close + 3, value - close - 3);
            }
        } else if (second == "Leaf:") {
            // A leaf ends one path through the tree, so it is where a line is added. With "Size:
            // 0x000022" and the parts BINTYPE, #501 and 0409 the result is "BINTYPE/#501/0409 34".
            size_t at = line.find("Size: ");
            std::string size = line.substr(at + 6, line.find(',', at) - at - 6);
            d.tree.push_back(parts[0] + "/" + parts[1] + "/" + parts[2] + " " + std::to_string(Hex(size)));
        }
    }
    return d;
}

// What one probe run printed, split by item. Looking up an item the probe did not report with []
// gives an empty string, so a comparison fails with a readable message instead of throwing.
struct ProbeRun {
    int status = -1;
    std::string out;
    std::string err;
    std::map<std::string, std::string> lines;  // item -> rest of its line
};

// Runs a probe program under Wine: `module` "-" for its own image.
ProbeRun RunProbe(const fs::path& exe, const std::string& module, const std::vector<std::string>& items) {
    std::string command = Quote(VANTOR_WINE_RUN) + " " + Quote(exe.string()) + " " + Quote(module);
    for (const std::string& item : items) command += " " + Quote(item);
    ProbeRun p;
    // Standard input comes from /dev/null, so the program under Wine can neither wait for input
    // nor take the test runner's.
    p.status = RunShell(command + " </dev/null", &p.out, &p.err);
    std::istringstream lines(p.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Windows text output ends its lines in CR LF and getline removes only the LF. A CR left
        // in place would make the last value of every line compare unequal.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string kind, item, rest;
        words >> kind;
        if (kind == "res") words >> item;
        else if (kind == "icon" && words >> item) item = "icon:" + item;
        else item = kind;
        std::getline(words, rest);
        // getline starts right after the item, so the separating space is still there and has to
        // go before the value can be compared exactly.
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        p.lines[item] = rest;
    }
    return p;
}

// Builds the text the probe is expected to print for a resource: its size in decimal, then the
// check value of its bytes as eight hex digits. Comparing the two avoids passing the data itself
// through the shell.
std::string ExpectedProbe(const Bytes& data) {
    char check[16];
    std::snprintf(check, sizeof check, "%08x", CheckValueUpdate(0, data.data(), data.size()));
    return std::to_string(data.size()) + " " + check;
}

// Uses EXPECT because gtest's fatal assertions need a function returning void. A failed parse is
// therefore recorded with its error text, and the calling test runs on with whatever the image
// then holds.
PeImage ParseOrDie(const Bytes& bytes) {
    PeImage image;
    std::string error;
    EXPECT_TRUE(PeParse(bytes, &image, &error)) << error;
    return image;
}

// Reads a little-endian value without asking for alignment. The top byte is cast before its shift,
// because a byte of 0x80 or more would otherwise be shifted into the sign bit of an int. There is
// no bounds check, so the caller must have four bytes at `at`.
uint32_t U32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The counterpart of U32: 0x12345678 is stored as 78 56 34 12. It overwrites bytes in place and
// does not grow the file.
void SetU32(Bytes* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The data directories start 96 bytes into a PE32 optional header and 112 bytes into a PE32+ one,
// with eight bytes each: address, then size. Directory 2, the resources, is therefore at 112 or
// 128. The tests also use 4 for the certificate table and 11 for bound imports.
size_t DirectoryAt(const PeImage& image, int index) {
    return image.optionalHeaderOffset + (image.is64 ? 112 : 96) + 8 * index;
}

// The resources the windres script gives every probe fixture.
const char* const kFixtureTree[] = {
    "BINTYPE/#501/0409 34", "#3/#1/0409 176",    "#6/#1/0409 72",     "#10/NOTES/0409 21",
    "#10/#300/0409 19",     "#10/#400/0407 29",  "#14/#151/0409 20",  "#16/#1/0409 340",
    "#24/#1/0409 217",
};

// ---------------------------------------------------------------------------
// Reading what the resource compiler wrote.

class PeReadFixture : public ::testing::TestWithParam<const char*> {};

// Compares the reader with objdump and with the fixed list. Agreeing with objdump alone would not
// show a resource that both miss, and the fixed list alone would not show a listing made to suit
// our reader.
TEST_P(PeReadFixture, AgreesWithObjdumpAndTheScript) {
    fs::path path = Fixture(GetParam());
    PeImage image = ParseOrDie(ReadBytes(path));
    Objdump dump = RunObjdump(path, image.is64);
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(Listing(image), dump.tree);
    EXPECT_EQ(Listing(image), std::vector<std::string>(std::begin(kFixtureTree), std::end(kFixtureTree)));

    // Asks for "notes" although the resource is listed as NOTES, so the lookup must not depend on
    // the case of the name it is given.
    const PeResource* named = PeFindResource(image, PeNameOfId(kPeTypeRcData), PeNameOfText(u"notes"));
    ASSERT_NE(named, nullptr);
    // The text has 20 characters and the length given is 21, so the terminating NUL is part of the
    // expected data, matching the 21 in the fixture list.
    EXPECT_EQ(named->data, Text(std::string("fixture named rcdata", 21)));
    // Names the language explicitly, since this is the one fixture resource stored under 0407
    // instead of 0409.
    const PeResource* german = PeFindResource(image, PeNameOfId(kPeTypeRcData), PeNameOfId(400), 0x407);
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(german->data, Text(std::string("fixture rcdata 400 in German", 29)));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PeReadFixture, ::testing::Values("probe32", "probe64"));

// A program without a resource directory is valid input: it parses, with an address of zero and an
// empty list. The writer tests build on this when they add the first resources to the bare
// programs.
TEST(PeReadFixture, ProgramWithoutResources) {
    for (const char* name : {"bare32", "bare64"}) {
        PeImage image = ParseOrDie(ReadBytes(Fixture(name)));
        EXPECT_EQ(image.resourceRva, 0u) << name;
        EXPECT_TRUE(image.resources.empty()) << name;
        EXPECT_EQ(image.is64, std::string(name) == "bare64");
    }
}

// The linker stores a correct header checksum; ours must give the same.
TEST(PeChecksum, MatchesTheLinker) {
    for (const char* name : {"probe32", "probe64", "bare32", "bare64"}) {
        Bytes file = ReadBytes(Fixture(name));
        PeImage image = ParseOrDie(file);
        // The checksum field is 64 bytes into the optional header in both PE32 and PE32+, so no
        // distinction by bitness is needed here, unlike in DirectoryAt.
        size_t at = image.optionalHeaderOffset + 64;
        EXPECT_EQ(PeComputeChecksum(file.data(), file.size(), at), U32(file, at)) << name;
    }
}

// ---------------------------------------------------------------------------
// Writing: each case edits a fixture, then the output is read back by our
// reader, by objdump, and by the loader under Wine in the edited program.

struct Item {
    // A value such as "#501" stands for the numeric id, in the notation that NameText prints.
    std::u16string type;  // text or "#n"
    std::u16string name;
    // Must not be empty unless the size is zero, because ItemData takes the index modulo its
    // length.
    std::string content;  // repeated to `size` bytes
    size_t size;
};

struct WriteCase {
    const char* label;
    const char* fixture;
    std::vector<Item> items;
    // When set, the first output is parsed and edited once more, which takes the writer down the
    // path where a resource section it wrote itself is already there.
    bool writeTwice;  // package the packaged program again
};

// Fills the item by repeating its content, then overwrites single bytes from offset 4096 on, 4093
// apart, with the low byte of their 4 KiB page number: offset 4096 gets 1 and offset 12282 gets 2.
// Without these marks, a repeating pattern could look right even with its blocks in the wrong
// place.
Bytes ItemData(const Item& item) {
    Bytes data(item.size);
    for (size_t i = 0; i < item.size; ++i) data[i] = static_cast<uint8_t>(item.content[i % item.content.size()]);
    // Distinct bytes through a large item, so a misplaced block shows.
    for (size_t i = 4096; i < item.size; i += 4093) data[i] = static_cast<uint8_t>(i >> 12);
    return data;
}

// A set of numbered items of many small sizes. Since the sizes are hardly ever multiples of a
// power of two, the writer has to pad between them. Item 501 is also in the probe programs' own
// resources, so there it replaces one instead of adding one.
std::vector<Item> PackageItems() {
    std::vector<Item> items;
    const uint16_t ids[] = {501, 502, 503, 504, 505, 506, 507, 508, 511, 512, 513, 514, 516, 520, 521, 551};
    for (uint16_t id : ids) {
        std::u16string name = u"#";
        for (char c : std::to_string(id)) name.push_back(static_cast<char16_t>(c));
        // Sizes run from 1 to 97 and follow from the id: 501 % 97 is 16, which gives 17 bytes, and
        // 551 gives 67.
        items.push_back(Item{u"BINTYPE", name, "item " + std::to_string(id) + ";", static_cast<size_t>(id % 97 + 1)});
    }
    // Zero bytes is a legal resource size. The item must still be listed, and the loader must find
    // it.
    items.push_back(Item{u"BINTYPE", u"#509", "", 0});  // an empty item
    return items;
}


std::vector<WriteCase> WriteCases() {
    std::vector<Item> ordering = {
        // Names that sort next to each other, to test the order the loader's
        // binary search needs; a lower-case name is found as the loader
        // upper-cases the name it is asked for.
        {u"BINTYPE", u"#501", "a", 10},  {u"BIN", u"#1", "b", 11},       {u"BINTYPEX", u"#1", "c", 12},
        {u"ZETA", u"SETUP", "d", 13},    {u"ZETA", u"SET", "e", 14},     {u"AAA", u"#65535", "f", 15},
        {u"mixed", u"lower", "g", 16},   {u"#10", u"#299", "h", 17},     {u"#10", u"NOTEZ", "i", 18},
        {u"#10", u"#1", "j", 19},        {u"#32767", u"#2", "k", 20},
    };
    // The bare programs get their first resource tree, while the probe programs have new items
    // merged into an existing one. The last case carries 64u << 20, that is 67,108,864 bytes, to
    // cover a payload far larger than the program around it.
    return {
        {"bare32_package", "bare32", PackageItems(), false},
        {"bare64_package", "bare64", PackageItems(), false},
        {"probe32_package", "probe32", PackageItems(), false},
        {"probe64_package", "probe64", PackageItems(), false},
        {"probe32_ordering", "probe32", ordering, false},
        {"probe64_ordering", "probe64", ordering, false},
        {"probe32_repackaged", "probe32", PackageItems(), true},
        {"bare64_repackaged", "bare64", PackageItems(), true},
        {"bare32_large_payload", "bare32", {{u"BINTYPE", u"#551", "payload", 64u << 20}}, false},
    };
}

// gtest finds this through the argument's namespace, so it has to stay in the same one as
// WriteCase. Without it a failure would print the raw bytes of the parameter.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.label; }

class PeWriteCase : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PeWriteCase, ReadersAndLoaderSeeOldAndNewResources) {
    const WriteCase& c = GetParam();
    Bytes original = ReadBytes(Fixture(c.fixture));
    PeImage image = ParseOrDie(original);
    // A copy taken before any edit, because `image` is changed below and the old resources have to
    // be compared with what they were.
    const PeImage before = image;
    std::vector<std::string> expected(std::begin(kFixtureTree), std::end(kFixtureTree));
    if (image.resources.empty()) expected.clear();

    std::string error;
    std::vector<std::string> warnings;
    Bytes out;
    // The keys have the form "TYPE:NAME", such as "BINTYPE:#501", which is both what the probe
    // takes as an argument and what it prints back.
    std::map<std::string, Bytes> added;  // probe item -> data
    for (int round = 0; round < (c.writeTwice ? 2 : 1); ++round) {
        for (const Item& item : c.items) {
            Bytes data = ItemData(item);
            // Makes the second round's data differ from the first, so leftovers of the first write
            // can't pass. The empty item becomes one byte long here.
            if (round == 1) data.push_back('2');
            PeResourceName type = PeNameOfText(item.type);
            PeResourceName name = PeNameOfText(item.name);
            added[NameText(type) + ":" + NameText(name)] = data;
            // Stores under the neutral language. Where the program already has the same type and
            // name in another language, as with BINTYPE #501 in the probe programs, the old entry
            // must give way, which is checked further down.
            PeSetResource(&image, type, name, kPeLanguageNeutral, data);
        }
        ASSERT_TRUE(PeWrite(image, &out, &error, &warnings)) << error;
        if (round == 0 && c.writeTwice) {
            // The second time the resource section is the last one and is
            // rewritten where it lies, not appended once more.
            image = ParseOrDie(out);
            ASSERT_EQ(image.sections.size(), before.sections.size() + 1);
        }
    }
    PeImage written = ParseOrDie(out);
    // One section more than the original even after two writes, at the address the first write
    // gave it. A second appended section would show in the count, and a moved one in the address.
    if (c.writeTwice) {
        EXPECT_EQ(written.sections.size(), before.sections.size() + 1);
        EXPECT_EQ(written.sections.back().virtualAddress, image.sections.back().virtualAddress);
    }

    // Our reader: the old resources unchanged, except those replaced.
    for (const PeResource& old : before.resources) {
        std::string key = NameText(old.type) + ":" + NameText(old.name);
        const PeResource* now = PeFindResource(written, old.type, old.name);
        ASSERT_NE(now, nullptr) << key;
        if (added.count(key)) {
            EXPECT_EQ(now->language, kPeLanguageNeutral) << key;
            // Asking for the old language must find nothing. If both languages stayed, the loader
            // could pick the old data depending on the user's language settings.
            EXPECT_EQ(PeFindResource(written, old.type, old.name, old.language), nullptr)
                << key << ": the replaced language is gone";
        } else {
            EXPECT_EQ(now->language, old.language) << key;
            EXPECT_EQ(now->codePage, old.codePage) << key;
            EXPECT_TRUE(now->data == old.data) << key;
        }
    }
    // Walks the whole list instead of calling PeFindResource, so the check doesn't rest on the
    // lookup, and if an item were stored twice, both copies would be compared.
    for (const auto& a : added) {
        bool found = false;
        for (const PeResource& r : written.resources)
            if (NameText(r.type) + ":" + NameText(r.name) == a.first) {
                found = true;
                EXPECT_TRUE(r.data == a.second) << a.first;
            }
        EXPECT_TRUE(found) << a.first;
    }
    // Image and symbol table together account for every byte of the output, so the writer left no
    // stray bytes behind them.
    EXPECT_EQ(written.bytes.size() + written.symbols.size(), out.size()) << "nothing after the image";
    EXPECT_TRUE(written.overlay.empty());
    // The stored checksum must match one computed over the finished file, which shows that it was
    // set after the last change to the bytes.
    EXPECT_EQ(U32(out, written.optionalHeaderOffset + 64),
              PeComputeChecksum(out.data(), out.size(), written.optionalHeaderOffset + 64));

    fs::path file = OutPath(std::string(c.label) + ".exe");
    WriteBytes(file, out);

    // objdump: the headers are sound and it reads the same tree.
    Objdump dump = RunObjdump(file, written.is64);
    ASSERT_EQ(dump.status, 0) << dump.err;
    // objdump can complain about a damaged file and still exit with 0, so its error output has to
    // be empty too.
    EXPECT_EQ(dump.err, "");
    EXPECT_EQ(dump.tree, Listing(written));
    EXPECT_EQ(dump.resourceRva, written.resourceRva);
    EXPECT_EQ(dump.resourceSize, written.resourceSize);
    EXPECT_EQ(dump.resourceSection, ".rsrc");
    for (size_t i = 0; i < written.sections.size(); ++i) {
        const PeSection& s = written.sections[i];
        // The format requires these alignments. A section whose file offset or address is off them
        // may be rejected by the loader, even though a lenient reader would still list it.
        EXPECT_EQ(s.rawOffset % written.fileAlignment, 0u) << i;
        EXPECT_EQ(s.rawSize % written.fileAlignment, 0u) << i;
        EXPECT_EQ(s.virtualAddress % written.sectionAlignment, 0u) << i;
    }
    // The resource section, the package's place, starts at a page offset of
    // the file wherever sections lie a page apart, so that Wine maps it
    // from the file instead of reading it into memory at start-up.
    for (const PeSection& s : written.sections) {
        // Compares at most eight characters, the full width of the name field in a section header,
        // which need not end in a NUL.
        if (std::strncmp(s.name, ".rsrc", 8) == 0 && written.sectionAlignment >= 0x1000) {
            EXPECT_EQ(s.rawOffset % 0x1000, 0u) << c.label;
        }
    }
    // The image size, 56 bytes into the optional header, is the end of the last section rounded up
    // to the section alignment. With an end of 0x46648 and an alignment of 0x1000 it must be
    // 0x47000. The loader reserves this much, so a value that is too small would cut off the new
    // section.
    uint32_t sizeOfImage = U32(out, written.optionalHeaderOffset + 56);
    const PeSection& last = written.sections.back();
    EXPECT_EQ(sizeOfImage, (last.virtualAddress + last.virtualSize + written.sectionAlignment - 1) /
                               written.sectionAlignment * written.sectionAlignment);

    // The loader, in the edited program itself: it starts, finds every new
    // item by the default language choice, and the old resources still work
    // through the functions that use them.
    std::vector<std::string> items;
    for (const auto& a : added) items.push_back(a.first);
    if (!before.resources.empty()) {
        // Resources the program had from the start, asked for in the same run: the icon and the
        // version go through their own probe kinds, the others by type and name.
        items.insert(items.end(), {"icon:#151", "version", "#10:NOTES", "#10:#300", "#24:#1", "#6:#1"});
    }
    items.push_back("checksum");
    // The "-" makes the program look into its own running image, so the file just written is both
    // the loader's input and the thing being examined.
    ProbeRun probe = RunProbe(file, "-", items);
    EXPECT_EQ(probe.status, 0) << probe.out << probe.err;
    for (const auto& a : added) EXPECT_EQ(probe.lines[a.first], ExpectedProbe(a.second)) << a.first;
    if (!before.resources.empty()) {
        EXPECT_EQ(probe.lines["icon:#151"], "ok");
        EXPECT_EQ(probe.lines["version"], "1.2.3.4");
        EXPECT_EQ(probe.lines["#10:NOTES"], ExpectedProbe(PeFindResource(before, PeNameOfId(10), PeNameOfText(u"NOTES"))->data));
        EXPECT_EQ(probe.lines["#10:#300"], ExpectedProbe(PeFindResource(before, PeNameOfId(10), PeNameOfId(300))->data));
    }
    // The checksum line holds two numbers: the one stored in the file, then the one the system
    // computed.
    std::istringstream sums(probe.lines["checksum"]);
    std::string stored, computed;
    sums >> stored >> computed;
    EXPECT_EQ(stored, computed) << "the system's checksum of the written file";
    // Equality alone would also hold for two zeros, so this shows that a checksum was really
    // stored.
    EXPECT_NE(stored, "00000000");
    // The closing line shows that the probe reached its end and did not stop after some of the
    // items.
    EXPECT_NE(probe.out.find("probe done"), std::string::npos) << probe.out << probe.err;
}

// The label becomes part of the test's name, so labels must be unique within the suite and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PeWriteCase, ::testing::ValuesIn(WriteCases()),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.label); });

// A 32-bit program reads a written 64-bit program's resources as a data file
// (and the reverse), the way the installer reads its 64-bit sibling's.
TEST(PeWriteLoader, OtherBitnessAsDataFile) {
    // Each pair is the program that runs and the program that is edited and read. The edited one
    // is never started here, only opened by a program of the other bitness.
    const std::pair<const char*, const char*> pairs[] = {{"probe32", "bare64"}, {"probe64", "bare32"}};
    for (const auto& p : pairs) {
        PeImage image = ParseOrDie(ReadBytes(Fixture(p.second)));
        Bytes payload = ItemData(Item{u"BINTYPE", u"#520", "sibling", 300000});
        PeSetResource(&image, u"BINTYPE", 520, payload);
        Bytes out;
        std::string error;
        ASSERT_TRUE(PeWrite(image, &out, &error)) << error;
        fs::path file = OutPath(std::string("datafile_") + p.second + ".exe");
        WriteBytes(file, out);
        // The Windows side sees the path through its drive mapping of "/".
        ProbeRun probe = RunProbe(Fixture(p.first), "Z:" + file.string(), {"BINTYPE:#520"});
        EXPECT_EQ(probe.status, 0) << probe.out << probe.err;
        EXPECT_EQ(probe.lines["BINTYPE:#520"], ExpectedProbe(payload)) << p.first << " reading " << p.second;
    }
}

// ---------------------------------------------------------------------------
// Overlay, certificate and symbol table: what the writer keeps and drops.

struct OverlayCase {
    // The cases cross the kind of trailing data with the keepOverlay option. Junk must follow the
    // option, while a certificate must be dropped either way.
    const char* label;
    bool junk;         // bytes appended after the image
    bool certificate;  // a certificate table at the end of the file
    bool keepOverlay;
};

void PrintTo(const OverlayCase& c, std::ostream* os) { *os << c.label; }

class PeWriteOverlay : public ::testing::TestWithParam<OverlayCase> {};

TEST_P(PeWriteOverlay, KeepsOrDropsTrailingData) {
    const OverlayCase& c = GetParam();
    Bytes file = ReadBytes(Fixture("bare32"));
    PeImage plain = ParseOrDie(file);
    Bytes junk = Text("appended payload bytes");
    if (c.junk) file.insert(file.end(), junk.begin(), junk.end());
    // A certificate table starts at a multiple of eight in the file, so the file is padded with
    // zeros first. These zeros land between the junk and the table.
    if (c.certificate) {
        while (file.size() % 8) file.push_back(0);
        size_t at = file.size();
        Bytes cert(64, 0xC5);
        // The first field of a certificate entry is its own length, here the whole 64 bytes. The
        // rest is just filler, since no signature is verified in this test.
        SetU32(&cert, 0, 64);
        file.insert(file.end(), cert.begin(), cert.end());
        // Unlike the other directories, the certificate entry holds a file offset and not an
        // address in memory, so the file size before the insertion can be used directly.
        SetU32(&file, DirectoryAt(plain, 4), static_cast<uint32_t>(at));
        SetU32(&file, DirectoryAt(plain, 4) + 4, 64);
    }
    PeImage image = ParseOrDie(file);
    PeSetResource(&image, u"BINTYPE", 501, Text("[Vantor-Init]"));
    Bytes out;
    std::string error;
    std::vector<std::string> warnings;
    PeWriteOptions options;
    options.keepOverlay = c.keepOverlay;
    ASSERT_TRUE(PeWrite(image, &out, &error, &warnings, options)) << error;
    PeImage written = ParseOrDie(out);

    // What should remain after the image: the junk if it was added and is to be kept, otherwise
    // nothing.
    Bytes expectOverlay = (c.junk && c.keepOverlay) ? junk : Bytes();
    // The junk is 22 bytes long, so if the image ends at a multiple of eight, two zeros follow it
    // and the expected overlay has 24 bytes.
    if (c.junk && c.keepOverlay && c.certificate) {
        // The padding before the certificate stays part of the overlay.
        while ((plain.bytes.size() + expectOverlay.size()) % 8) expectOverlay.push_back(0);
    }
    EXPECT_TRUE(written.overlay == expectOverlay);
    // A signature covers the bytes of the old file and can't hold for the rewritten one, so the
    // table and its directory entry go even when the overlay is kept.
    EXPECT_FALSE(written.hasCertificate);
    EXPECT_EQ(U32(out, DirectoryAt(written, 4)), 0u);
    bool warned = false;
    for (const std::string& w : warnings) warned = warned || w.find("certificate") != std::string::npos;
    // The warning must appear exactly when there was a certificate to drop. A warning on an
    // unsigned program would be as wrong as a missing one.
    EXPECT_EQ(warned, c.certificate);
    EXPECT_NE(PeFindResource(written, PeNameOfText(u"BINTYPE"), PeNameOfId(501)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeWriteOverlay,
                         ::testing::Values(OverlayCase{"junk", true, false, false},
                                           OverlayCase{"junk_kept", true, false, true},
                                           OverlayCase{"certificate", false, true, false},
                                           OverlayCase{"certificate_kept", false, true, true},
                                           OverlayCase{"junk_certificate", true, true, false},
                                           OverlayCase{"junk_certificate_kept", true, true, true}),
                         [](const ::testing::TestParamInfo<OverlayCase>& info) { return std::string(info.param.label); });

// An unstripped program keeps its symbol and string tables after the
// sections; the long names of its debug sections live in that string table,
// so they must follow the new section whether the overlay is kept or not.
TEST(PeWriteOverlay, SymbolTableFollowsTheSections) {
    for (bool keep : {false, true}) {
        Bytes file = ReadBytes(Fixture("probe64"));
        Bytes junk = Text("payload after the symbols");
        file.insert(file.end(), junk.begin(), junk.end());
        PeImage image = ParseOrDie(file);
        EXPECT_FALSE(image.symbols.empty());
        // The reader has to tell the symbol and string tables from what follows them: only the
        // added bytes count as overlay, though both lie after the last section.
        EXPECT_TRUE(image.overlay == junk);
        PeSetResource(&image, u"BINTYPE", 551, Bytes(5000, 0x55));
        Bytes out;
        std::string error;
        std::vector<std::string> warnings;
        PeWriteOptions options;
        options.keepOverlay = keep;
        ASSERT_TRUE(PeWrite(image, &out, &error, &warnings, options)) << error;
        // Neither moving the symbol table nor dropping the overlay on request is worth a warning.
        EXPECT_TRUE(warnings.empty());
        fs::path path = OutPath(keep ? "symbols_overlay_kept.exe" : "symbols_overlay_dropped.exe");
        WriteBytes(path, out);
        std::string listing, err;
        // Lists the section headers and the symbols, which makes objdump follow the header's
        // pointer to the moved table and from there into the string table.
        EXPECT_EQ(RunShell(Quote(VANTOR_OBJDUMP64) + " -h -t " + Quote(path.string()), &listing, &err), 0) << err;
        EXPECT_EQ(err, "");
        EXPECT_NE(listing.find("wmain"), std::string::npos) << "symbols readable";
        // A section header has room for eight characters, so ".debug_info" is held as a reference
        // into the string table and can only be read if that table was found.
        EXPECT_NE(listing.find(".debug_info"), std::string::npos) << "long section names readable";
        PeImage written = ParseOrDie(out);
        // The tables are moved as a block with their bytes unchanged. What changes is the place
        // the file header points to.
        EXPECT_TRUE(written.symbols == image.symbols);
        EXPECT_TRUE(written.overlay == (keep ? junk : Bytes()));
    }
}

// The tool fills slots and appends its payload after writing; the refreshed
// checksum is what the system computes, and the program still starts.
TEST(PeChecksum, UpdatedAfterAppendingAPayload) {
    PeImage image = ParseOrDie(ReadBytes(Fixture("probe32")));
    PeSetResource(&image, u"BINTYPE", 501, Text("[Vantor-Init]\r\nInstSizeCompact=1\r\n"));
    Bytes out;
    std::string error;
    ASSERT_TRUE(PeWrite(image, &out, &error)) << error;
    // Type and name are left empty, as only the content and size matter to ItemData. The odd
    // length leaves a single byte at the end of a checksum that adds up 16-bit words.
    Bytes payload = ItemData(Item{u"", u"", "appended", 100001});
    out.insert(out.end(), payload.begin(), payload.end());
    // Has to come after the append: the checksum covers all bytes and the file length, so the
    // value PeWrite stored no longer fits.
    ASSERT_TRUE(PeUpdateChecksum(&out, &error)) << error;
    fs::path file = OutPath("appended_payload.exe");
    WriteBytes(file, out);
    ProbeRun probe = RunProbe(file, "-", {"checksum", "BINTYPE:#501"});
    EXPECT_EQ(probe.status, 0) << probe.out << probe.err;
    std::istringstream sums(probe.lines["checksum"]);
    std::string stored, computed;
    sums >> stored >> computed;
    EXPECT_EQ(stored, computed);
}

// ---------------------------------------------------------------------------
// Header space for the new section header.

TEST(PeWriteHeaders, RefusesWhenTheHeaderSlotHoldsData) {
    Bytes file = ReadBytes(Fixture("bare32"));
    PeImage plain = ParseOrDie(file);
    // Section headers are 40 bytes each, so this is the offset just past the last one, where the
    // header of a new section would go.
    size_t slot = plain.sectionTableOffset + 40 * plain.sections.size();
    // One byte other than zero is enough to mark the slot as used. The writer must refuse instead
    // of overwriting data it does not understand. As bare32 has no resource section, adding one
    // does need this slot.
    file[slot + 3] = 0x77;
    PeImage image = ParseOrDie(file);
    PeSetResource(&image, u"BINTYPE", 501, Text("x"));
    Bytes out;
    std::string error;
    EXPECT_FALSE(PeWrite(image, &out, &error));
    EXPECT_NE(error.find("section header"), std::string::npos) << error;
}

TEST(PeWriteHeaders, DropsBoundImportsInTheHeaderSlot) {
    Bytes file = ReadBytes(Fixture("bare64"));
    PeImage plain = ParseOrDie(file);
    size_t slot = plain.sectionTableOffset + 40 * plain.sections.size();
    for (size_t i = 0; i < 32; ++i) file[slot + i] = static_cast<uint8_t>(i + 1);
    // The headers are mapped at the start of the image, so inside them the file offset equals the
    // address and the slot can be entered as it is.
    SetU32(&file, DirectoryAt(plain, 11), static_cast<uint32_t>(slot));
    SetU32(&file, DirectoryAt(plain, 11) + 4, 32);
    PeImage image = ParseOrDie(file);
    PeSetResource(&image, u"BINTYPE", 501, Text("x"));
    Bytes out;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(PeWrite(image, &out, &error, &warnings)) << error;
    // Here the slot holds data too, but the writer knows what it is. Bound imports only speed up
    // loading and can be dropped, provided the directory entry is cleared as well and a warning
    // says so.
    EXPECT_EQ(U32(out, DirectoryAt(plain, 11) + 4), 0u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("bound import"), std::string::npos);
    PeImage written = ParseOrDie(out);
    // The new section took the freed slot as the last one, and the resource tree starts at its
    // first byte.
    EXPECT_EQ(written.sections.back().virtualAddress, written.resourceRva);
}

// ---------------------------------------------------------------------------
// Malformed input: a clear error, never a crash or a read past the bytes.

struct Corruption {
    const char* label;
    const char* fixture;
    // Damages the file in place, using the parsed undamaged program to find the fields. A plain
    // function pointer is enough, as the lambdas in the table capture nothing.
    void (*apply)(Bytes* file, const PeImage& image);
    const char* error;  // part of the expected message
};

// Offset in the file of the resource tree of `image`.
size_t TreeAt(const PeImage& image) {
    // Turns the tree's address into a file offset. With the tree at address 0x45000, in a section
    // that starts there and has its data at file offset 0x1A00, the result is 0x1A00. It gives 0
    // when no section holds the address, so it is meant for programs that do have resources.
    for (const PeSection& s : image.sections)
        if (image.resourceRva >= s.virtualAddress && image.resourceRva < s.virtualAddress + s.rawSize)
            return s.rawOffset + (image.resourceRva - s.virtualAddress);
    return 0;
}

// In the fixture tree the root lists BINTYPE first; its name table is at
// 0x48, that name's language table at 0x60 and its data entry at 0x1f8.
const Corruption kCorruptions[] = {
    {"empty", "bare32", [](Bytes* f, const PeImage&) { f->clear(); }, "no MZ"},
    {"no_mz", "bare32", [](Bytes* f, const PeImage&) { (*f)[0] = 'X'; }, "no MZ"},
    {"header_offset_past_end", "bare32", [](Bytes* f, const PeImage&) { SetU32(f, 0x3C, 0xFFFFFFF0u); },
     "outside the file"},
    {"no_signature", "bare32", [](Bytes* f, const PeImage& i) { (*f)[i.headerOffset + 2] = 'X'; }, "no PE signature"},
    {"bad_magic", "bare64", [](Bytes* f, const PeImage& i) { (*f)[i.optionalHeaderOffset] = 0x07; }, "magic"},
    {"optional_header_huge", "bare32",
     [](Bytes* f, const PeImage& i) { (*f)[i.headerOffset + 20] = 0xFF; (*f)[i.headerOffset + 21] = 0xFF; },
     "section table"},
    {"section_count_huge", "bare64",
     [](Bytes* f, const PeImage& i) { (*f)[i.headerOffset + 6] = 0xFF; (*f)[i.headerOffset + 7] = 0x7F; },
     "section table"},
    {"file_alignment_zero", "bare32", [](Bytes* f, const PeImage& i) { SetU32(f, i.optionalHeaderOffset + 36, 0); },
     "alignment"},
    {"file_alignment_odd", "bare64",
     [](Bytes* f, const PeImage& i) { SetU32(f, i.optionalHeaderOffset + 36, 0x300); }, "alignment"},
    {"no_directory_slots", "bare32", [](Bytes* f, const PeImage& i) { SetU32(f, i.optionalHeaderOffset + 92, 2); },
     "no resource data directory"},
    {"truncated_in_a_section", "probe32", [](Bytes* f, const PeImage& i) { f->resize(i.sections[2].rawOffset + 10); },
     "past the end of the file"},
    {"resource_rva_in_no_section", "probe32",
     [](Bytes* f, const PeImage& i) { SetU32(f, DirectoryAt(i, 2), 0x7FFF0000u); }, "lies in no section"},
    {"root_entry_count_huge", "probe32",
     [](Bytes* f, const PeImage& i) { (*f)[TreeAt(i) + 14] = 0xFF; (*f)[TreeAt(i) + 15] = 0xFF; },
     "entries lie outside"},
    {"type_points_back_at_root", "probe64",
     [](Bytes* f, const PeImage& i) { SetU32(f, TreeAt(i) + 16 + 4, 0x80000000u); }, "referenced twice"},
    {"subdirectory_past_end", "probe32",
     [](Bytes* f, const PeImage& i) { SetU32(f, TreeAt(i) + 16 + 4, 0x8FFFFFF0u); }, "outside the resource section"},
    {"name_string_past_end", "probe32",
     [](Bytes* f, const PeImage& i) { SetU32(f, TreeAt(i) + 16, 0x80000000u | 0x0FFFFFFFu); },
     "name lies outside"},
    {"name_string_too_long", "probe64",
     [](Bytes* f, const PeImage& i) {
         // The low 31 bits of a name entry are the string's offset from the start of the tree, and
         // the top bit marks it as a name. The string begins with a 16-bit length, so 0xFFFF
         // claims far more characters than the section has.
         size_t name = TreeAt(i) + (U32(*f, TreeAt(i) + 16) & 0x7FFFFFFFu);
         (*f)[name] = 0xFF;
         (*f)[name + 1] = 0xFF;
     },
     "name lies outside"},
    {"type_level_is_data", "probe32", [](Bytes* f, const PeImage& i) { SetU32(f, TreeAt(i) + 16 + 4, 0x1f8); },
     "shallower"},
    {"language_level_is_directory", "probe32",
     [](Bytes* f, const PeImage& i) { SetU32(f, TreeAt(i) + 0x70 + 4, 0x80000048u); }, "deeper"},
    {"data_past_section", "probe32",
     [](Bytes* f, const PeImage& i) { SetU32(f, TreeAt(i) + 0x1f8 + 4, 0x7FFFFFFFu); }, "outside the file's sections"},
    {"data_rva_wraps", "probe64",
     [](Bytes* f, const PeImage& i) {
         // Start plus size, 0xFFFFFFF0 + 0x20, wraps to 0x10 in 32 bits. A check that compares
         // only this sum with the section's end would let the entry through.
         SetU32(f, TreeAt(i) + 0x1f8, 0xFFFFFFF0u);
         SetU32(f, TreeAt(i) + 0x1f8 + 4, 0x20);
     },
     "outside the file's sections"},
    {"data_entry_past_end", "probe32",
     [](Bytes* f, const PeImage& i) { SetU32(f, TreeAt(i) + 0x70 + 4, 0x7FFFFFF8u); }, "data entry lies outside"},
    {"every_leaf_points_at_all_code", "probe32",
     [](Bytes* f, const PeImage& i) {
         // The nine data entries of the fixture, 16 bytes each, lie from 0x1f8 up to 0x288.
         // Pointing all of them at the same code would make a small file claim many times its own
         // size in resource data.
         for (uint32_t entry = 0x1f8; entry < 0x288; entry += 16) {
             SetU32(f, TreeAt(i) + entry, i.sections[0].virtualAddress);
             // The smaller of the two sizes keeps each entry inside its section, so the overlap is
             // the error that is found and not a range past the end.
             SetU32(f, TreeAt(i) + entry + 4, std::min(i.sections[0].rawSize, i.sections[0].virtualSize));
         }
     },
     "overlap"},
    {"section_at_address_zero", "bare32",
     [](Bytes* f, const PeImage& i) { SetU32(f, i.sectionTableOffset + 12, 0); }, "inside the headers"},
    {"section_data_inside_headers", "bare64",
     [](Bytes* f, const PeImage& i) { SetU32(f, i.sectionTableOffset + 20, i.sizeOfHeaders - 0x200); },
     "inside the headers"},
    {"file_alignment_above_64k", "bare32",
     [](Bytes* f, const PeImage& i) {
         // The section alignment is raised as well, to stay above the file alignment. Both are
         // powers of two, which leaves the 64 KiB limit as the rule being broken.
         SetU32(f, i.optionalHeaderOffset + 32, 0x40000);
         SetU32(f, i.optionalHeaderOffset + 36, 0x20000);
     },
     "above 64 KiB"},
    {"small_alignment_offset_is_not_address", "bare32",
     [](Bytes* f, const PeImage& i) {
         // With a section alignment below the page size, every section's file offset must equal
         // its address. The two alignments agree here, so it is the sections' placement that has
         // to be refused.
         SetU32(f, i.optionalHeaderOffset + 32, 0x200);
         SetU32(f, i.optionalHeaderOffset + 36, 0x200);
     },
     "must be equal"},
    {"language_id_too_large", "probe32",
     [](Bytes* f, const PeImage& i) { SetU32(f, TreeAt(i) + 0x70, 0x00010409u); }, "out of range"},
};

void PrintTo(const Corruption& c, std::ostream* os) { *os << c.label; }

class PeParseMalformed : public ::testing::TestWithParam<Corruption> {};

TEST_P(PeParseMalformed, GivesAClearError) {
    const Corruption& c = GetParam();
    Bytes file = ReadBytes(Fixture(c.fixture));
    // The undamaged program is parsed first, both to show that the fixture itself is good and to
    // give the damage function its offsets.
    PeImage good = ParseOrDie(file);
    c.apply(&file, good);
    PeImage image;
    std::string error;
    EXPECT_FALSE(PeParse(file, &image, &error));
    // Checks the wording and not just the failure, so a case that is refused for some other reason
    // than the one it was built for does not pass.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, PeParseMalformed, ::testing::ValuesIn(kCorruptions),
                         [](const ::testing::TestParamInfo<Corruption>& info) { return std::string(info.param.label); });

// A program of one section laid out by hand (PE32, 16 data directories),
// `virtualSize` bytes in memory, for layouts no linker makes.
Bytes TinyProgram(uint32_t alignment, uint32_t virtualSize) {
    // This one value is the header size, the section's file offset and the section's address.
    // Keeping the last two equal is what makes alignments below a page acceptable to the reader.
    const uint32_t headers = 0x200;
    Bytes f(headers + 0x200, 0);
    f[0] = 'M';
    f[1] = 'Z';
    // The field at 0x3C holds the offset of the PE signature, placed right behind the 64-byte DOS
    // header.
    SetU32(&f, 0x3C, 0x40);
    std::memcpy(&f[0x40], "PE\0\0", 4);
    const size_t coff = 0x44;
    f[coff] = 0x4C;  // i386
    f[coff + 1] = 0x01;
    f[coff + 2] = 1;  // one section
    // 0xE0 is 224: the 96 fixed bytes of a PE32 optional header plus 16 directories of 8 bytes.
    // The high byte of the field stays zero.
    f[coff + 16] = 0xE0;  // optional header size
    const size_t opt = coff + 20;
    f[opt] = 0x0B;
    f[opt + 1] = 0x01;
    // The offsets from here on count from the optional header: 32 and 36 are the section and file
    // alignment, 56 the image size, 60 the header size and 92 the number of directories.
    SetU32(&f, opt + 32, alignment);
    SetU32(&f, opt + 36, alignment);
    SetU32(&f, opt + 56, headers + virtualSize);
    SetU32(&f, opt + 60, headers);
    SetU32(&f, opt + 92, 16);
    // The section table follows the optional header, at 0x138. Its one header ends at 0x160, which
    // leaves zeroed room up to 0x200 for the header the writer adds.
    const size_t section = opt + 0xE0;
    std::memcpy(&f[section], ".data", 5);
    SetU32(&f, section + 8, virtualSize);
    SetU32(&f, section + 12, headers);
    SetU32(&f, section + 16, 0x200);
    SetU32(&f, section + 20, headers);
    return f;
}

// A small program whose only section claims nearly 4 GiB of memory parses
// (the loader could map it), but the writer refuses to pad the file out to
// that address instead of trying to allocate it.
TEST(PeWriteBounds, SectionFarBeyondTheFileIsRefusedNotAllocated) {
    PeImage image;
    std::string error;
    // The section takes 0x1000 bytes in memory but 0x200 in the file. As offsets must equal
    // addresses here, the writer has to fill the gap before the new section, and the size limit
    // below shows that it stays small.
    ASSERT_TRUE(PeParse(TinyProgram(0x200, 0x1000), &image, &error)) << error;
    PeSetResource(&image, u"BINTYPE", 501, Text("config"));
    Bytes out;
    ASSERT_TRUE(PeWrite(image, &out, &error)) << error;
    EXPECT_LT(out.size(), 0x4000u);

    // The same layout with the next free address at 0xFFF00200. The new section's data would have
    // to start at that offset in the file too, which means almost 4 GiB of padding.
    ASSERT_TRUE(PeParse(TinyProgram(0x200, 0xFFF00000u), &image, &error)) << error;
    PeSetResource(&image, u"BINTYPE", 501, Text("config"));
    EXPECT_FALSE(PeWrite(image, &out, &error));
    EXPECT_NE(error.find("far beyond"), std::string::npos) << error;
}

// Every cut of a program file short of its image fails cleanly.
TEST(PeParseMalformedSweep, EveryTruncationFails) {
    Bytes file = ReadBytes(Fixture("probe32"));
    PeImage image = ParseOrDie(file);
    // The end of the image proper. Cuts beyond it would only shorten trailing data, so they are
    // not part of this sweep.
    size_t end = image.bytes.size();
    // Cuts at every byte up to 0x800, where the headers are, then in steps of 509. The odd step
    // makes the later cuts fall at changing distances from the alignment boundaries.
    for (size_t cut = 0; cut < end; cut += (cut < 0x800 ? 1 : 509)) {
        Bytes part(file.begin(), file.begin() + cut);
        PeImage partial;
        std::string error;
        EXPECT_FALSE(PeParse(part, &partial, &error)) << "cut at " << cut;
        EXPECT_FALSE(error.empty()) << "cut at " << cut;
    }
}

// Random damage to the headers and the resource tree: the reader either
// refuses or gives a tree that the writer writes and the reader reads back
// the same.
TEST(PeParseMalformedSweep, RandomDamageIsRefusedOrRoundTrips) {
    const Bytes original = ReadBytes(Fixture("probe32"));
    PeImage good = ParseOrDie(original);
    size_t tree = TreeAt(good);
    // The fixed seed gives the same damage in every run, so a round number in a failure message is
    // enough to reproduce it.
    std::mt19937 random(20240501u);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes file = original;
        int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            bool header = random() % 4 == 0;
            // About one change in four hits the first 0x400 bytes of the file. The others hit the
            // first 0x290 bytes of the tree, which take in its tables and the data entries ending
            // at 0x288.
            size_t at = header ? random() % 0x400 : tree + random() % 0x290;
            // The new byte can happen to equal the old one, so some rounds leave the file as it
            // was, and those must be accepted.
            file[at] = static_cast<uint8_t>(random());
        }
        PeImage image;
        std::string error;
        if (!PeParse(file, &image, &error)) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        ++accepted;
        Bytes out;
        if (!PeWrite(image, &out, &error)) continue;  // e.g. no header room left
        PeImage back;
        // Once the writer has produced a file there is no excuse left: the reader must take it and
        // list the same resources.
        ASSERT_TRUE(PeParse(out, &back, &error)) << "round " << round << ": " << error;
        EXPECT_EQ(Listing(back), Listing(image)) << "round " << round;
    }
    // Guards against a sweep that proves nothing because the reader turned down every round.
    EXPECT_GT(accepted, 0);
}

#ifdef VANTOR_WRESTOOL
// A second independent reader of the tree, when installed.
TEST(PeWriteWrestool, ListsTheNewResources) {
    PeImage image = ParseOrDie(ReadBytes(Fixture("probe32")));
    PeSetResource(&image, u"BINTYPE", 551, Bytes(1234, 1));
    Bytes out;
    std::string error;
    ASSERT_TRUE(PeWrite(image, &out, &error)) << error;
    fs::path file = OutPath("wrestool.exe");
    WriteBytes(file, out);
    std::string listing, err;
    ASSERT_EQ(RunShell(Quote(VANTOR_WRESTOOL) + " -l " + Quote(file.string()), &listing, &err), 0) << err;
    EXPECT_NE(listing.find("--type='BINTYPE' --name=551"), std::string::npos) << listing;
    // An icon group from the fixture's own resources must still be listed beside the new item.
    EXPECT_NE(listing.find("--type=14 --name=151"), std::string::npos) << listing;
}
#endif

}  // namespace

// ---------------------------------------------------------------------------
// Streaming: the payload is never held whole. The checksum over pieces and a
// program written around a streamed block give exactly what the held form
// gives.

namespace {

// Runs the checksum over the file cut at the given offsets, which must be in ascending order and
// not beyond the file's end. Five bytes with cuts at 1 and 3 are added as pieces of 1, 2 and 2
// bytes; with no cuts the file is one piece. The field's offset is set before the first piece,
// since a piece can only leave the field out if its place is known.
uint32_t ChecksumOfPieces(const Bytes& file, size_t checksumAt, const std::vector<size_t>& cuts) {
    PeChecksumSum sum;
    sum.checksumOffset = checksumAt;
    size_t from = 0;
    for (size_t cut : cuts) {
        PeChecksumAdd(&sum, file.data() + from, cut - from);
        from = cut;
    }
    PeChecksumAdd(&sum, file.data() + from, file.size() - from);
    return PeChecksumFinish(sum);
}

}  // namespace

TEST(PeChecksum, PiecesGiveTheWholeFilesValue) {
    std::mt19937 random(7);
    // Covers the empty file, files shorter than the four-byte field, and odd lengths that leave
    // half a 16-bit word at the end.
    for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4097}, size_t{65536}, size_t{100001}}) {
        Bytes file(size);
        for (uint8_t& b : file) b = static_cast<uint8_t>(random());
        // The field at an even and at an odd offset, and beyond the end.
        for (size_t at : {size_t{0}, size_t{64}, size_t{65}, size + 10}) {
            const uint32_t whole = PeComputeChecksum(file.data(), file.size(), at);
            EXPECT_EQ(ChecksumOfPieces(file, at, {}), whole) << size << " " << at;
            std::vector<size_t> cuts;
            // The first cut is at 1, so the second piece starts in the middle of a 16-bit word.
            // The following pieces have random lengths from 1 to 5000 bytes, so the odd byte has
            // to be carried from one to the next.
            for (size_t c = 1; c < size; c += 1 + random() % 5000) cuts.push_back(c);
            EXPECT_EQ(ChecksumOfPieces(file, at, cuts), whole) << size << " " << at;
            if (at < size) {   // cuts inside the field
                std::vector<size_t> inField;
                // For a field at 64 the cuts are 65, 66 and 67, which spreads its four bytes over
                // four pieces, each of which must leave out its own share. The second condition
                // keeps the cuts inside a file that ends within the field.
                for (size_t c = at + 1; c < at + 4 && c < size; ++c) inField.push_back(c);
                EXPECT_EQ(ChecksumOfPieces(file, at, inField), whole) << size << " " << at;
            }
        }
    }
}

TEST(PeWriteStreamed, HeadBlockAndTailAreTheHeldProgram) {
    for (const char* fixture : {"probe32", "probe64", "bare32", "bare64"}) {
        // Sizes 1 and 4099 are not multiples of eight, so the item after the block needs padding,
        // while 200000 is a multiple and needs none.
        for (size_t blockSize : {size_t{1}, size_t{4099}, size_t{200000}}) {
            PeImage held = ParseOrDie(ReadBytes(Fixture(fixture)));
            Bytes block(blockSize);
            for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
            // Items before and after the streamed one in the tree's order.
            PeSetResource(&held, u"BINTYPE", 501, Text("before"));
            PeSetResource(&held, u"BINTYPE", 600, Text("after, odd length"));
            // Copied after the two neighbours are set and before the payload is, so the two images
            // differ in that one item alone.
            PeImage streamedImage = held;
            PeSetResource(&held, u"BINTYPE", 551, block);
            PeSetStreamedResource(&streamedImage, u"BINTYPE", 551, block.size());

            std::string error;
            Bytes expected;
            ASSERT_TRUE(PeWrite(held, &expected, &error)) << error;
            Bytes out;
            PeStreamedBlock place;
            PeWriteOptions options;
            // The writer reports through `place` where the block belongs. The pointer must stay
            // valid until PeWrite returns.
            options.streamed = &place;
            ASSERT_TRUE(PeWrite(streamedImage, &out, &error, nullptr, options)) << error;
            ASSERT_TRUE(place.present);
            EXPECT_EQ(place.size, block.size());
            EXPECT_EQ(place.offset % 8, 0u);
            ASSERT_LE(place.offset, out.size());
            // The output lacks exactly the block. Padding after the block is already in it, so the
            // caller has nothing to add but the block's own bytes.
            EXPECT_EQ(out.size() + block.size(), expected.size()) << fixture;

            // Puts the program together as a streaming caller would: everything up to the reported
            // offset, the block, then the rest.
            Bytes joined(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(place.offset));
            joined.insert(joined.end(), block.begin(), block.end());
            joined.insert(joined.end(), out.begin() + static_cast<std::ptrdiff_t>(place.offset), out.end());
            size_t at = 0;
            ASSERT_TRUE(PeChecksumOffset(joined, &at, &error)) << error;
            // PeWrite never saw the block's bytes, so the checksum has to be computed once the
            // whole content is known. The field itself does not count towards the sum, so its
            // present value doesn't matter.
            const uint32_t checksum = ChecksumOfPieces(joined, at, {static_cast<size_t>(place.offset)});
            for (int k = 0; k < 4; ++k) joined[at + k] = static_cast<uint8_t>(checksum >> (8 * k));
            // Compares every byte, so headers, tree, padding and checksum must all come out the
            // same as when the payload is held in memory.
            EXPECT_TRUE(joined == expected) << fixture << " " << blockSize;

            // Read back, the streamed item is the block.
            PeImage back = ParseOrDie(joined);
            const PeResource* payload = PeFindResource(back, PeNameOfText(u"BINTYPE"), PeNameOfId(551));
            ASSERT_NE(payload, nullptr);
            EXPECT_TRUE(payload->data == block);
        }
    }
}

TEST(PeWriteStreamed, RefusesAStreamedResourceNobodyPlacesOrTwoOfThem) {
    PeImage image = ParseOrDie(ReadBytes(Fixture("probe32")));
    PeSetStreamedResource(&image, u"BINTYPE", 551, 100);
    std::string error;
    Bytes out;
    // Without `options.streamed` nobody would learn where the block goes, and the file would be
    // missing its data. The writer must fail instead.
    EXPECT_FALSE(PeWrite(image, &out, &error));
    EXPECT_FALSE(error.empty());
    // The image now has two streamed items, but `place` can describe one block, so this has to
    // fail even though a place is given.
    PeSetStreamedResource(&image, u"BINTYPE", 552, 100);
    PeStreamedBlock place;
    PeWriteOptions options;
    options.streamed = &place;
    // Cleared so that the message checked below must come from the second call.
    error.clear();
    EXPECT_FALSE(PeWrite(image, &out, &error, nullptr, options));
    EXPECT_FALSE(error.empty());
}
