// The packaging tool end to end on the host: a package folder in, a program
// out, read back with the tool's own PE reader, the container decoder, the
// system's cabinet lister (cabextract) and, under Wine, the stub itself.
#include "package_builder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "format/check_value.h"
#include "format/container_codec.h"
#include "format/parameter_slots.h"
#include "ini_file.h"
#include "pe_resources.h"
#include "format/stored_password.h"
#include "pack_test_files.h"

namespace {

namespace fs = std::filesystem;
using pack_test::Bytes;
using pack_test::ReadBytes;

// Opens in binary mode, so the CRLF line ends, byte order marks and embedded NULs in the test
// strings land on disk exactly as given. Missing parent folders are made, and an existing file is
// replaced, which lets a test overwrite the files SetUp wrote.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Runs the command through the shell and gathers stdout and stderr together in `output`, so a
// failed check can show the tool's own complaint. Returns the exit code, or -1 when the pipe
// cannot be opened or the shell did not exit normally. The command is shell text, so callers put
// single quotes around paths.
int RunCommand(const std::string& command, std::string* output) {
    // Cleared before anything can fail, so a caller never sees text left from an earlier run.
    output->clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    // Reached once the pipe is read to its end, so the child cannot be blocked on a full pipe
    // while pclose waits for it. pclose is also what gives the exit status.
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Finds the slot marked `tag` in the raw bytes of a program and reads the 32-bit value at `offset`
// within it. A missing slot or a failed read is recorded as a test failure but does not stop the
// test; the caller then gets 0 and its own comparison runs as well.
uint32_t Slot(const Bytes& image, uint8_t tag, size_t offset) {
    size_t at = ParameterSlotFind(image.data(), image.size(), tag);
    uint32_t value = 0;
    EXPECT_NE(at, kParameterSlotNotFound);
    EXPECT_TRUE(ParameterSlotRead(image.data(), image.size(), at, offset, &value));
    return value;
}

// Looks up one carried item by its number under the resource type named BINTYPE. The tests take a
// null result to mean the item is absent, so they check it before use, and they keep the PeImage
// alive for as long as they use the pointer.
const PeResource* Item(const PeImage& image, uint16_t id) {
    return PeFindResource(image, PeNameOfText(u"BINTYPE"), PeNameOfId(id));
}

// A small package in a fresh folder under the test's output folder.
class PackageBuilder : public ::testing::Test {
protected:
    // googletest runs this before each test, and the table-driven tests call it again for every
    // case, so it must rebuild everything from nothing. The folder carries the running test's
    // name, which keeps the tests of this fixture out of each other's files.
    void SetUp() override {
        dir_ = fs::path(VANTOR_PACK_TEST_OUT) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what an earlier run or case left. A stale setup.exe would break the checks that a
        // refused build writes no output, and files left in `x` could pass for freshly unpacked
        // ones.
        fs::remove_all(dir_);
        package_ = dir_ / "package";
        WriteText(package_ / "Setup.ini",
                  "[Vantor-Init]\r\nInstPgmName=Builder Test\r\nInstOsVer=111111111111111111111111\r\nInstallGUID={11111111-2222-3333-4444-555555555555}\r\n"
                  "InstLicenseComp=1\r\n[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=Builder Test\r\n");
        // The long run of one letter makes the compressed form far smaller than the 3013 bytes
        // written, which the size check on item 502 depends on.
        WriteText(package_ / "licence.txt", std::string(3000, 'L') + " licence text");
        WriteText(package_ / "readme.txt", "read me, stored plain");
        WriteText(package_ / "files" / "app.txt", "application");
        // 70000 bytes is more than two 32 KiB cabinet data blocks, so the payload spans three of
        // them, and the nested path shows that folders survive the packing.
        WriteText(package_ / "files" / "sub" / "deeper" / "data.bin", std::string(70000, 'd'));
        // Starts from fresh options so that a switch or path set by one case does not reach the
        // next one.
        options_ = PackOptions();
        options_.PackageDir = package_.string();
        options_.StubPath = (fs::path(VANTOR_PACK_FIXTURES) / "slotstub32.exe").string();
        options_.OutputPath = (dir_ / "setup.exe").string();
    }

    // Runs PackBuild with the current options. Without `problems` the caller expects success, and
    // each reported problem becomes a test failure; with it the caller expects a refusal and
    // inspects the list itself. The notes are dropped, so a test that needs them calls PackBuild
    // directly.
    bool Build(std::vector<std::string>* problems = nullptr) {
        std::vector<std::string> ownProblems, notes;
        bool ok = PackBuild(options_, problems ? problems : &ownProblems, &notes);
        if (!ok && problems == nullptr) {
            for (const std::string& p : ownProblems) ADD_FAILURE() << p;
        }
        return ok;
    }

    // Lists the cabinet `bytes` with cabextract: "name" lines.
    std::string CabListing(const Bytes& bytes) {
        // Left in the test folder together with the unpacked files, where both can be looked at
        // after a failure; the next SetUp removes them.
        fs::path cab = dir_ / "payload.cab";
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before cabextract opens it.
        std::ofstream(cab, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        std::string out;
        // With -d cabextract unpacks into `x`, and that is what the callers rely on: they ignore
        // the returned text and compare the files found there. A cabinet it cannot read gives a
        // nonzero exit code and fails here.
        EXPECT_EQ(RunCommand("cabextract -q -d '" + (dir_ / "x").string() + "' '" + cab.string() + "'", &out), 0) << out;
        return out;
    }

    fs::path dir_, package_;
    PackOptions options_;
};

}  // namespace

// Builds with the default options, where each text and the cabinet travel as numbered resources of
// the program. The checks go from the items to the slot values that describe them, and end with
// the program reading its own slots.
TEST_F(PackageBuilder, ResourceModeCarriesEveryItemAndFillsTheSlots) {
    ASSERT_TRUE(Build());
    const Bytes output = ReadBytes(options_.OutputPath);
    PeImage image;
    std::string error;
    ASSERT_TRUE(PeParse(output, &image, &error)) << error;

    const PeResource* config = Item(image, 501);
    ASSERT_NE(config, nullptr);
    // CompressConfig is off and the text is plain ASCII, so the configuration must be carried byte
    // for byte.
    EXPECT_EQ(config->data, ReadBytes(package_ / "Setup.ini"));

    // InstLicenseComp is on: the licence is a container with the trailer.
    const PeResource* licence = Item(image, 502);
    ASSERT_NE(licence, nullptr);
    EXPECT_TRUE(ContainerHasTrailer(licence->data.data(), licence->data.size()));
    // The text is 3013 bytes long, so staying under 1000 shows that it was really compressed and
    // not just wrapped in a container.
    EXPECT_LT(licence->data.size(), 1000u);
    Bytes expanded;
    ASSERT_EQ(ContainerDecode(licence->data.data(), licence->data.size(), &expanded), kContainerDecodeDone);
    EXPECT_EQ(expanded, ReadBytes(package_ / "licence.txt"));

    const PeResource* readme = Item(image, 503);
    ASSERT_NE(readme, nullptr);
    EXPECT_EQ(readme->data, ReadBytes(package_ / "readme.txt"));
    EXPECT_EQ(Item(image, 504), nullptr) << "no icon in the package, none carried";

    // The built-in catalogue, since the package has none, stored compressed
    // as it is smaller so.
    const PeResource* catalog = Item(image, 507);
    ASSERT_NE(catalog, nullptr);
    const Bytes english = ReadBytes(fs::path(VANTOR_SOURCE_DIR) / "tools/pack/catalog/en.txt");
    EXPECT_TRUE(ContainerIsCompressedText(catalog->data.data(), catalog->data.size()));
    EXPECT_LT(catalog->data.size(), english.size() / 2);
    Bytes catalogText;
    ASSERT_EQ(ContainerDecode(catalog->data.data(), catalog->data.size(), &catalogText), kContainerDecodeDone);
    EXPECT_EQ(catalogText, english);

    const PeResource* payload = Item(image, 551);
    ASSERT_NE(payload, nullptr);
    // Called for its side effect of unpacking into `x`; the comparisons below read from there.
    CabListing(payload->data);
    EXPECT_EQ(ReadBytes(dir_ / "x" / "app.txt"), ReadBytes(package_ / "files" / "app.txt"));
    EXPECT_EQ(ReadBytes(dir_ / "x" / "sub" / "deeper" / "data.bin"),
              ReadBytes(package_ / "files" / "sub" / "deeper" / "data.bin"));
    // The installer writes its uninstaller from its own file: no copy of the
    // stub rides along in the payload.
    EXPECT_FALSE(fs::exists(dir_ / "x" / "uninstAbYzk32.exe"));

    // The check values are taken over the bytes as stored in the program, with 0 as the starting
    // value: F1 covers the cabinet and F2 the configuration. Anything that changes a stored item
    // after its slot is filled would make the two disagree.
    EXPECT_EQ(Slot(output, kSlotF1, kSlotValue8), CheckValueUpdate(0, payload->data.data(), payload->data.size()));
    EXPECT_EQ(Slot(output, kSlotF2, kSlotValue8), CheckValueUpdate(0, config->data.data(), config->data.size()));
    // The payload files' bytes, rounded up to whole MiB.
    EXPECT_EQ(Slot(output, kSlotF1, kSlotValue12), 1u);
    // As a resource the payload needs no offset, so this value must still be the one the stub was
    // shipped with.
    EXPECT_EQ(Slot(output, kSlotF2, kSlotValue12), kSlotShipped12) << "only the appended form fills it";
    EXPECT_EQ(Slot(output, kSlotF9, kSlotValue8), kSlotNotFilled) << "an installer is not an uninstaller";

    // The program itself reads the filled values.
    std::string printed;
    // Wine runs the finished program, so this also proves that the output still loads after its
    // resources were replaced. The fixture stub prints its slot values and exits with 0.
    ASSERT_EQ(RunCommand("'" VANTOR_WINE_RUN "' '" + options_.OutputPath + "'", &printed), 0) << printed;
    char expected[64];
    // The last field is the payload size in MiB: app.txt has 11 bytes and data.bin 70000, and the
    // total of 70011 rounds up to 1. The check value is padded to eight digits, since it can start
    // with zeros.
    std::snprintf(expected, sizeof expected, "F1 %08X 00000001",
                  CheckValueUpdate(0, payload->data.data(), payload->data.size()));
    EXPECT_NE(printed.find(expected), std::string::npos) << printed;
}

// The appended form is laid out as the program, then a 4-byte little-endian length, then the
// cabinet up to the end of the file. The test walks that layout from the program length held in
// slot F2.
TEST_F(PackageBuilder, AppendedModePutsThePayloadAfterTheProgram) {
    // Same configuration as the fixture's apart from InstSizeCompact=1, without which the builder
    // refuses the appended form, and without InstLicenseComp.
    WriteText(package_ / "Setup.ini",
              "[Vantor-Init]\r\nInstPgmName=Builder Test\r\nInstOsVer=111111111111111111111111\r\nInstallGUID={11111111-2222-3333-4444-555555555555}\r\n"
              "InstSizeCompact=1\r\n[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=Builder Test\r\n");
    options_.Appended = true;
    ASSERT_TRUE(Build());
    const Bytes output = ReadBytes(options_.OutputPath);
    const uint32_t programLength = Slot(output, kSlotF2, kSlotValue12);
    // Must hold before the length is read: it guarantees that the four bytes at `programLength`
    // and at least one payload byte lie inside the file.
    ASSERT_LT(programLength + 4u, output.size());
    const uint32_t length = static_cast<uint32_t>(ContainerReadLe32(output.data() + programLength));
    // Equality, not just a bound: nothing may follow the cabinet.
    ASSERT_EQ(programLength + 4u + length, output.size());
    Bytes payload(output.begin() + programLength + 4, output.end());
    // The check value covers the cabinet alone, without the four length bytes in front of it.
    EXPECT_EQ(Slot(output, kSlotF1, kSlotValue8), CheckValueUpdate(0, payload.data(), payload.size()));

    PeImage image;
    std::string error;
    // Only the leading part is parsed, which shows that the program is complete by itself once the
    // payload is cut off.
    ASSERT_TRUE(PeParse(Bytes(output.begin(), output.begin() + programLength), &image, &error)) << error;
    EXPECT_EQ(Item(image, 551), nullptr);
    CabListing(payload);
    EXPECT_TRUE(fs::exists(dir_ / "x" / "app.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "x" / "uninstAbYzk32.exe")) << "the program part is the uninstaller here";
}

// Two options at once: the configuration stored compressed, and a 64-bit program carried as item
// 520.
TEST_F(PackageBuilder, CompressedConfigurationAndSibling) {
    options_.CompressConfig = true;
    // The sibling carries parameter slots of its own, as the real one does.
    options_.Stub64Path = (fs::path(VANTOR_PACK_FIXTURES) / "slotstub64.exe").string();
    ASSERT_TRUE(Build());
    const Bytes output = ReadBytes(options_.OutputPath);
    PeImage image;
    std::string error;
    ASSERT_TRUE(PeParse(output, &image, &error)) << error;
    const PeResource* config = Item(image, 501);
    ASSERT_NE(config, nullptr);
    // Thirteen is the length of the section header, which would be the first thing in a
    // configuration stored plain.
    EXPECT_NE(std::string(config->data.begin(), config->data.begin() + 13), "[Vantor-Init]");
    Bytes expanded;
    ASSERT_EQ(ContainerDecode(config->data.data(), config->data.size(), &expanded), kContainerDecodeDone);
    EXPECT_EQ(expanded, ReadBytes(package_ / "Setup.ini"));
    // The value covers the compressed bytes, not the expanded text. The output also holds the
    // sibling's slots here, so this passes only if the search finds those of the outer program.
    EXPECT_EQ(Slot(output, kSlotF2, kSlotValue8), CheckValueUpdate(0, config->data.data(), config->data.size()));
    const PeResource* sibling = Item(image, 520);
    ASSERT_NE(sibling, nullptr);
    EXPECT_EQ(sibling->data, ReadBytes(options_.Stub64Path)) << "the sibling's own slots stay as shipped";
}

// Each case damages one thing in a good package and names a fragment that the reported problems
// must contain. The lambdas capture nothing, so they convert to plain function pointers and work
// only on the folder and options they are handed.
TEST_F(PackageBuilder, RefusalsWriteNothing) {
    struct Case {
        const char* what;
        void (*spoil)(const fs::path& package, PackOptions* options);
        const char* mentions;
    } cases[] = {
        {"no GUID",
         [](const fs::path& p, PackOptions*) {
             WriteText(p / "Setup.ini", "[Vantor-Init]\r\nInstPgmName=X\r\nInstOsVer=111111111111111111111111\r\n");
         },
         "InstallGUID"},
        {"first line",
         [](const fs::path& p, PackOptions*) {
             // Every needed key is present; the comment line ahead of the section header is the
             // sole reason to refuse.
             WriteText(p / "Setup.ini", "; comment\r\n[Vantor-Init]\r\nInstPgmName=X\r\nInstOsVer=111111111111111111111111\r\nInstallGUID={11111111-2222-3333-4444-555555555555}\r\n");
         },
         "Vantor-Init"},
        {"--appended without InstSizeCompact",
         [](const fs::path&, PackOptions* o) { o->Appended = true; },
         "InstSizeCompact"},
        {"no payload folder", [](const fs::path& p, PackOptions*) { fs::remove_all(p / "files"); }, "files"},
        {"stub is not a program",
         [](const fs::path& p, PackOptions* o) {
             // Begins with the two letters of a program file but ends before any PE header could
             // follow, so it fails at parsing and not at opening.
             WriteText(p / "not-a-stub.exe", "MZ but nothing more");
             o->StubPath = (p / "not-a-stub.exe").string();
         },
         "stub"},
        {"stub without slots",
         [](const fs::path&, PackOptions* o) { o->StubPath = (fs::path(VANTOR_PACK_FIXTURES) / "bare32.exe").string(); },
         "slot"},
        {"sibling is 32-bit",
         [](const fs::path&, PackOptions* o) { o->Stub64Path = (fs::path(VANTOR_PACK_FIXTURES) / "bare32.exe").string(); },
         "64-bit"},
        // Over 16 MiB a catalogue cannot be stored compressed, and this one
        // would read as compressed if stored plain.
        {"catalogue read as compressed and too large to compress",
         [](const fs::path& p, PackOptions*) {
             // Four bytes, then the maximum, then four more: eight bytes over the limit, so
             // compression is ruled out. The zero fourth byte and the closing trailer rule out the
             // plain form. The lengths are passed explicitly because a string built from a bare
             // literal would stop at the NUL.
             WriteText(p / "messages.txt", std::string("abc\0", 4) + std::string(kContainerTextMaxBytes, 'x') +
                                                 std::string("\x21\x0B\xF0\xFE", 4));
         },
         "messages.txt: the catalogue's fourth byte is zero"},
    };
    for (const Case& c : cases) {
        // Undoes the previous case's damage, both in the folder and in the options.
        SetUp();
        c.spoil(package_, &options_);
        std::vector<std::string> problems;
        // Passing the list keeps Build from turning the expected problems into test failures.
        EXPECT_FALSE(Build(&problems)) << c.what;
        std::string all;
        // The problems are joined because a spoiled package may be refused for more than one
        // reason, and the expected one may stand anywhere among them.
        for (const std::string& p : problems) all += p + "\n";
        EXPECT_NE(all.find(c.mentions), std::string::npos) << c.what << ": " << all;
        // Neither the finished program nor either of the temporary names beside it may remain, so
        // a refusal leaves nothing that could be taken for a result.
        EXPECT_FALSE(fs::exists(options_.OutputPath)) << c.what;
        EXPECT_FALSE(fs::exists(options_.OutputPath + ".part")) << c.what;
        EXPECT_FALSE(fs::exists(options_.OutputPath + ".cab.part")) << c.what;
    }
}

// The password comes from a file and must appear in the output only as a salted hash in the key
// InstFileData. The test checks the hash against the right and a wrong password, then checks that
// the rest of the configuration is untouched.
TEST_F(PackageBuilder, PasswordFileBecomesTheStoredFormAndNeverThePassword) {
    // InstFileMode=1 is needed, since a password file without it is refused. The text has no
    // InstFileData, so the builder has to add the key.
    const std::string original = "[Vantor-Init]\r\nInstPgmName=Builder Test\r\nInstOsVer=111111111111111111111111\r\n"
                                 "InstallGUID={11111111-2222-3333-4444-555555555555}\r\nInstFileMode=1\r\n"
                                 "[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=Builder Test\r\n";
    WriteText(package_ / "Setup.ini", original);
    // The line end is not part of the password: the match further down passes the twelve
    // characters without it.
    WriteText(dir_ / "secret.txt", "Kiwi-Tree-42\n");
    options_.PasswordFile = (dir_ / "secret.txt").string();
    ASSERT_TRUE(Build());
    const Bytes output = ReadBytes(options_.OutputPath);
    // The string is built from the whole byte range, so NULs in the program do not cut the search
    // short.
    EXPECT_EQ(std::string(output.begin(), output.end()).find("Kiwi-Tree-42"), std::string::npos);
    PeImage image;
    std::string error;
    ASSERT_TRUE(PeParse(output, &image, &error)) << error;
    const PeResource* config = Item(image, 501);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(Slot(output, kSlotF2, kSlotValue8), CheckValueUpdate(0, config->data.data(), config->data.size()));
    IniFile ini;
    ASSERT_TRUE(IniFileParse(std::string(config->data.begin(), config->data.end()), &ini, &error)) << error;
    const std::string stored = IniFileValue(ini, "Vantor-Init", "InstFileData");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$", 0), 0u) << stored;
    const std::string right = "Kiwi-Tree-42", otherCase = "kiwi-tree-42";
    EXPECT_TRUE(StoredPasswordMatches(stored.c_str(), reinterpret_cast<const uint8_t*>(right.data()), right.size()));
    // Differs from the right password in letter case alone, which must be enough to fail.
    EXPECT_FALSE(StoredPasswordMatches(stored.c_str(), reinterpret_cast<const uint8_t*>(otherCase.data()), otherCase.size()));
    // Everything else stays as the author wrote it.
    std::string carried(config->data.begin(), config->data.end());
    // Cuts out the one added line: 15 characters for the key, equals sign and CRLF, plus the
    // length of the stored value. What is left must equal the text that went in.
    carried.erase(carried.find("InstFileData="), std::string("InstFileData=\r\n").size() + stored.size());
    EXPECT_EQ(carried, original);
    // Each build salts anew.
    ASSERT_TRUE(Build());
    PeImage again;
    ASSERT_TRUE(PeParse(ReadBytes(options_.OutputPath), &again, &error)) << error;
    const PeResource* second = Item(again, 501);
    ASSERT_NE(second, nullptr);
    // Same package and same password, yet the configurations differ, because a new salt changes
    // the stored value.
    EXPECT_NE(second->data, config->data);
}

// The limits are counted without the line end. The first password is three bytes in the file but
// two characters long, and so too short; the second has thirteen characters, one too many. The
// third has a permitted length and fails for the missing key alone.
TEST_F(PackageBuilder, PasswordFileRefusals) {
    struct Case {
        const char* what;
        std::string password;
        bool mode;
        const char* mentions;
    } cases[] = {
        {"two characters", "ab\n", true, "3 to 12"},
        {"thirteen characters", "Kiwi-Tree-42!\n", true, "3 to 12"},
        {"no InstFileMode", "Kiwi-Tree-42\n", false, "InstFileMode"},
    };
    for (const Case& c : cases) {
        SetUp();
        // InstFileMode is written just for the length cases, so that the missing key cannot be
        // what refuses them.
        WriteText(package_ / "Setup.ini", std::string("[Vantor-Init]\r\nInstPgmName=T\r\nInstOsVer=111111111111111111111111\r\n"
                                                      "InstallGUID={11111111-2222-3333-4444-555555555555}\r\n") +
                                              (c.mode ? "InstFileMode=1\r\n" : ""));
        WriteText(dir_ / "secret.txt", c.password);
        options_.PasswordFile = (dir_ / "secret.txt").string();
        std::vector<std::string> problems;
        EXPECT_FALSE(Build(&problems)) << c.what;
        std::string all;
        for (const std::string& p : problems) all += p + "\n";
        EXPECT_NE(all.find(c.mentions), std::string::npos) << c.what << ": " << all;
        EXPECT_FALSE(fs::exists(options_.OutputPath)) << c.what;
    }
}

// Gives the bytes of a UTF-16 little-endian file: the mark FF FE, then each code unit with its low
// byte first. U+30C0, for example, becomes C0 30.
std::string Utf16LeBytes(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// Decodes an item that must be stored as a container; one stored plain counts as a failure. A null
// item is recorded and gives empty bytes, so the caller's comparison fails without a null pointer
// being followed.
Bytes Expanded(const PeResource* item) {
    Bytes expanded;
    EXPECT_NE(item, nullptr);
    if (item == nullptr) return expanded;
    EXPECT_EQ(ContainerDecode(item->data.data(), item->data.size(), &expanded), kContainerDecodeDone);
    return expanded;
}

// Unicode texts reach the installer in the form it reads them: Setup.ini as
// UTF-16 with its mark, stored compressed (the profile functions read it as
// written); the read-me for Notepad as UTF-16; the licence and the catalogue
// in the code pages named for them. What the installer expands reads back
// as the text that was written.
TEST_F(PackageBuilder, UnicodeTextsReachTheInstallerAsWritten) {
    // The same configuration twice, here as UTF-8 bytes and below as UTF-16 code units. The two
    // must be changed together, since the second is the expected result for the first.
    const std::string head = "[Vantor-Init]\r\nInstPgmName=Dark \xC3\xA9 \xE3\x83\x80\xE3\x83\xBC\xE3\x82\xAF\r\nInstOsVer=111111111111111111111111\r\n"
                             "InstallGUID={11111111-2222-3333-4444-555555555555}\r\nInstLicenseComp=1\r\n";
    const std::u16string wideHead = u"[Vantor-Init]\r\nInstPgmName=Dark \u00E9 \u30C0\u30FC\u30AF\r\nInstOsVer=111111111111111111111111\r\n"
                                    u"InstallGUID={11111111-2222-3333-4444-555555555555}\r\nInstLicenseComp=1\r\n";
    // Big-endian form, built by hand with the high byte first. The mark U+FEFF in front comes out
    // as FE FF, and U+30C0 as 30 C0.
    std::string be;
    for (char16_t c : u"\uFEFF" + wideHead) {
        be.push_back(static_cast<char>(c >> 8));
        be.push_back(static_cast<char>(c & 0xFF));
    }
    const struct {
        const char* what;
        std::string file;
    } configs[] = {
        {"UTF-8", head},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + head},
        {"UTF-16 little endian", Utf16LeBytes(wideHead)},
        {"UTF-16 big endian", be},
    };
    // Four encodings of one text go in, and the expectations are the same for all of them: the
    // form the author saved in must not show in the program.
    for (const auto& c : configs) {
        SCOPED_TRACE(c.what);
        SetUp();
        WriteText(package_ / "Setup.ini", c.file);
        WriteText(package_ / "licence.txt", "Caf\xC3\xA9 licence \xE2\x80\x94 na\xC3\xAFve\r\n");
        WriteText(package_ / "readme.txt", "\xE3\x83\x80\xE3\x83\xBC\xE3\x82\xAF read me\r\n");
        WriteText(package_ / "messages.txt", "0101 \xE3\x83\x80\xE3\x83\xBC\xE3\x82\xAF\r\n");
        // The two pages differ on purpose: the licence has to follow the ANSI page and the
        // catalogue the OEM page, so swapping them would fail the checks below.
        options_.AnsiCodePage = "1252";
        options_.OemCodePage = "932";
        ASSERT_TRUE(Build());
        const Bytes output = ReadBytes(options_.OutputPath);
        PeImage image;
        std::string error;
        ASSERT_TRUE(PeParse(output, &image, &error)) << error;

        const PeResource* config = Item(image, 501);
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(Slot(output, kSlotF2, kSlotValue8), CheckValueUpdate(0, config->data.data(), config->data.size()));
        const Bytes expanded = Expanded(config);
        const std::string wide = Utf16LeBytes(wideHead);
        // Compared with the mark included, so all four inputs must end as the same little-endian
        // bytes.
        EXPECT_EQ(std::string(expanded.begin(), expanded.end()), wide);
        IniFile ini;
        ASSERT_TRUE(IniFileParse(std::string(expanded.begin(), expanded.end()), &ini, &error)) << error;
        // The parser accepts the UTF-16 bytes and hands the value back as UTF-8.
        EXPECT_EQ(IniFileValue(ini, "Vantor-Init", "InstPgmName"), "Dark \xC3\xA9 \xE3\x83\x80\xE3\x83\xBC\xE3\x82\xAF");

        const Bytes licence = Expanded(Item(image, 502));
        // In code page 1252 the accented e is E9, the long dash 97 and the i with two dots EF, one
        // byte each.
        EXPECT_EQ(std::string(licence.begin(), licence.end()), "Caf\xE9 licence \x97 na\xEFve\r\n");
        const PeResource* readme = Item(image, 503);
        ASSERT_NE(readme, nullptr);
        EXPECT_EQ(std::string(readme->data.begin(), readme->data.end()), Utf16LeBytes(u"\u30C0\u30FC\u30AF read me\r\n"));
        const PeResource* catalog = Item(image, 507);
        ASSERT_NE(catalog, nullptr);
        // Each of the three characters takes two bytes in code page 932. At 13 bytes the catalogue
        // is too short to gain from compression, so it is compared without decoding.
        EXPECT_EQ(std::string(catalog->data.begin(), catalog->data.end()), "0101 \x83\x5F\x81\x5B\x83\x4E\r\n");
    }

    // Without the code pages, or with one that lacks a character, the texts
    // read as single-byte text are refused by check and build alike.
    SetUp();
    // SetUp has just reset the options, so neither code page is named and both texts must be
    // reported.
    WriteText(package_ / "licence.txt", "Caf\xC3\xA9\r\n");
    WriteText(package_ / "messages.txt", "0101 \xE3\x83\x80\r\n");
    std::string all;
    for (const std::string& p : PackCheck(options_)) all += p + "\n";
    EXPECT_NE(all.find("licence.txt: Unicode text (UTF-8 or UTF-16); the installer reads this text in the ANSI code page"),
              std::string::npos) << all;
    EXPECT_NE(all.find("--ansi-codepage"), std::string::npos) << all;
    EXPECT_NE(all.find("messages.txt: Unicode text (UTF-8 or UTF-16); the installer reads this text in the OEM code page"),
              std::string::npos) << all;
    std::vector<std::string> problems;
    EXPECT_FALSE(Build(&problems));
    // Build must give the same problems in the same order as the check, so that a package is not
    // judged in two ways.
    EXPECT_EQ(problems, PackCheck(options_));
    options_.AnsiCodePage = "1252";
    // Code page 1252 has the accented e but no katakana, so the licence now passes and the
    // catalogue's U+30C0 is the one problem left.
    options_.OemCodePage = "1252";
    problems = PackCheck(options_);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("messages.txt: line 1: the character U+30C0 has no place in code page 1252"), std::string::npos)
        << problems[0];

    // Text already in a code page (not UTF-8) is carried byte for byte.
    SetUp();
    // A lone E9 followed by a line end is not valid UTF-8, where E9 has to open a three-byte
    // sequence. The text is therefore taken as already being in a code page, and no option is
    // needed.
    WriteText(package_ / "licence.txt", "Caf\xE9\r\n");
    WriteText(package_ / "readme.txt", "Caf\xE9\r\n");
    ASSERT_TRUE(Build());
    PeImage image;
    std::string error;
    ASSERT_TRUE(PeParse(ReadBytes(options_.OutputPath), &image, &error)) << error;
    // The fixture's configuration has InstLicenseComp=1, so the licence still has to be expanded
    // before it is compared; the other two are stored plain.
    EXPECT_EQ(Expanded(Item(image, 502)), ReadBytes(package_ / "licence.txt"));
    EXPECT_EQ(Item(image, 503)->data, ReadBytes(package_ / "readme.txt"));
    EXPECT_EQ(Item(image, 501)->data, ReadBytes(package_ / "Setup.ini"));
}

// The name and attributes of every file of a cabinet, read from its file
// entries as the format lays them out.
std::map<std::string, uint16_t> CabAttributes(const Bytes& cab) {
    std::map<std::string, uint16_t> files;
    // Little-endian reads built from single bytes. Using at() makes a truncated cabinet throw and
    // fail the test instead of reading past the end.
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(cab.at(at) | (cab.at(at + 1) << 8)); };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | (static_cast<uint32_t>(u16(at + 2)) << 16)); };
    EXPECT_EQ(std::string(cab.begin(), cab.begin() + 4), "MSCF");
    // The header holds the offset of the first file entry at byte 16 and the number of entries at
    // byte 28. An entry has 16 fixed bytes, with the attributes at byte 14, and then a name ended
    // by a NUL. The entry for app.txt thus takes 16 + 7 + 1 = 24 bytes.
    size_t at = u32(16);
    for (uint16_t n = u16(28); n > 0; --n) {
        const uint16_t attributes = u16(at + 14);
        std::string name;
        for (at += 16; cab.at(at) != 0; ++at) name.push_back(static_cast<char>(cab[at]));
        // Steps over the NUL, which puts `at` on the next entry.
        ++at;
        files[name] = attributes;
    }
    return files;
}

// Read-only comes from the file's permissions; hidden and system (and
// read-only too) from the package's attribute list.
TEST_F(PackageBuilder, AttributesReachTheCabinet) {
    WriteText(package_ / "files" / "locked.txt", "locked");
    // All three write bits are taken away, so the file is read-only for everyone; the attribute
    // list does not mention it.
    fs::permissions(package_ / "files" / "locked.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Exercises what the list allows: a comment, an empty line, flags in either letter case, extra
    // blanks, forward slashes, and a path whose letter case differs from that of the file.
    WriteText(package_ / "attributes.txt", "; payload attributes\r\nH sub/deeper/data.bin\r\n\r\nrs  APP.TXT\r\n");
    ASSERT_TRUE(Build());
    PeImage image;
    std::string error;
    ASSERT_TRUE(PeParse(ReadBytes(options_.OutputPath), &image, &error)) << error;
    const std::map<std::string, uint16_t> files = CabAttributes(Item(image, 551)->data);
    // Masks out the other attribute bits, such as the archive bit, which this test does not judge.
    const uint16_t kKnown = 0x07;  // read-only, hidden, system
    EXPECT_EQ(files.at("locked.txt") & kKnown, 0x01);
    // The cabinet stores paths with backslashes, though the list and the host use forward slashes.
    EXPECT_EQ(files.at("sub\\deeper\\data.bin") & kKnown, 0x02);
    // Read-only 0x01 and system 0x04 together give 0x05.
    EXPECT_EQ(files.at("app.txt") & kKnown, 0x05);

    const struct {
        const char* list;
        const char* expected;
    } refused[] = {
        {"X app.txt\n", "attributes.txt:1: unknown flag \"X\""},
        {"; note\nH missing.txt\n", "attributes.txt:2: no file \"missing.txt\" in files/"},
        {"H\n", "attributes.txt:1: write the flags"},
    };
    // Each case replaces the list in the same package. SetUp is not called, so the program built
    // above still exists, and the loop checks the returned result instead of the absence of an
    // output.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.list);
        WriteText(package_ / "attributes.txt", c.list);
        const std::vector<std::string> problems = PackCheck(package_.string());
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(c.expected), std::string::npos) << problems[0];
        std::vector<std::string> buildProblems;
        EXPECT_FALSE(Build(&buildProblems));
    }
}

// A cabinet holds files only: empty folders travel in a list of their own
// (item 509, UTF-16 with its mark, one relative path a line), innermost ones only.
TEST_F(PackageBuilder, EmptyFoldersAreCarriedInTheFolderList) {
    fs::create_directories(package_ / "files" / "logs");
    // Here `data` and `cache` each hold a folder, so they are not listed themselves; making the
    // innermost path brings them along.
    fs::create_directories(package_ / "files" / "data" / "cache" / "thumbnails");
    fs::create_directories(package_ / "files" / "data" / "caf\xC3\xA9");
    std::vector<std::string> problems, notes;
    // Calls PackBuild directly because Build would drop the notes.
    ASSERT_TRUE(PackBuild(options_, &problems, &notes));
    std::string all;
    for (const std::string& note : notes) all += note + "\n";
    EXPECT_NE(all.find("files/logs: an empty folder, carried in the folder list"), std::string::npos) << all;
    PeImage image;
    std::string error;
    ASSERT_TRUE(PeParse(ReadBytes(options_.OutputPath), &image, &error)) << error;
    const PeResource* list = Item(image, 509);
    ASSERT_NE(list, nullptr);
    // One sorted list with backslashes and a CRLF after every path, the last one included.
    EXPECT_EQ(std::string(list->data.begin(), list->data.end()),
              Utf16LeBytes(u"data\\cache\\thumbnails\r\ndata\\caf\u00E9\r\nlogs\r\n"));

    SetUp();
    ASSERT_TRUE(Build());
    ASSERT_TRUE(PeParse(ReadBytes(options_.OutputPath), &image, &error)) << error;
    EXPECT_EQ(Item(image, 509), nullptr) << "no empty folder, no list";
}

// A payload name that Windows cannot hold would be left out by the install,
// which would still report success: check and build refuse it, naming it.
TEST_F(PackageBuilder, PayloadNamesWindowsCannotHoldAreRefusedByName) {
    // Covers the characters Windows forbids, a control character, a trailing dot or blank, and
    // device names in any letter case, with an extension or as a folder. On the host these are
    // ordinary file names, so the test can create them.
    const char* const kRefused[] = {"a:b.txt", "star*.txt", "what?.txt", "back\\slash.txt", "less<.txt",   "more>.txt",
                                    "pipe|.txt", "say\".txt", "tab\t.txt", "dot.",          "blank ",      "CON",
                                    "nul.txt",   "Com1.log",  "LPT9",      "aux",           "sub/PRN/x.txt", "con.fig"};
    for (const char* name : kRefused) {
        SCOPED_TRACE(name);
        SetUp();
        WriteText(package_ / "files" / name, "x");
        // The problem names the offending part of the path, normally the file itself. In the PRN
        // case the folder is at fault and its file is fine, so the expected name is set by hand.
        std::string leaf = fs::path(name).filename().string();
        if (std::string(name) == "sub/PRN/x.txt") leaf = "PRN";
        const std::vector<std::string> checked = PackCheck(package_.string());
        // Exactly one problem: a bad folder must not be reported again for the file inside it.
        ASSERT_EQ(checked.size(), 1u);
        EXPECT_NE(checked[0].find(leaf + ": Windows cannot hold this name"), std::string::npos) << checked[0];
        std::vector<std::string> problems;
        EXPECT_FALSE(Build(&problems));
        EXPECT_FALSE(fs::exists(options_.OutputPath));
    }
    // Two names one folder of Windows cannot hold side by side.
    SetUp();
    // Joins the fixture's app.txt in the same folder, which needs a host file system that tells
    // letter case apart.
    WriteText(package_ / "files" / "APP.TXT", "x");
    const std::vector<std::string> checked = PackCheck(package_.string());
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_NE(checked[0].find("only in letter case"), std::string::npos) << checked[0];
    // Names that only look like devices are fine.
    SetUp();
    // CONFIG is not CON, COM10 has two digits, LPT has none, and the blank and dot in the last
    // name are not at its end. These guard against a rule that matches by prefix.
    for (const char* name : {"CONFIG.SYS", "COM10.txt", "nullable.txt", "LPT.txt", "a.b c"}) WriteText(package_ / "files" / name, "x");
    EXPECT_TRUE(Build());
}

// Links leaving the package folder are refused by name; links inside it are
// packed as the files and folders they name.
TEST_F(PackageBuilder, LinksLeavingThePackageAreRefusedAndLinksInsideArePacked) {
    // `dir` is the test folder, which lies one level above the package, so whatever a case writes
    // there is outside the package.
    struct Case {
        const char* what;
        void (*make)(const fs::path& dir, const fs::path& package);
        const char* mentions;
    } cases[] = {
        {"file link out of the package",
         [](const fs::path& d, const fs::path& p) {
             WriteText(d / "host-secret.txt", "secret");
             fs::create_symlink(d / "host-secret.txt", p / "files" / "leak.txt");
         },
         "leak.txt: a link to "},
        {"folder link out of the package",
         [](const fs::path& d, const fs::path& p) {
             // The link sits a level down, so the walk has to check links in subfolders too.
             WriteText(d / "host" / "a.txt", "secret");
             fs::create_directory_symlink(d / "host", p / "files" / "sub" / "leakdir");
         },
         "leakdir: a link to "},
        {"relative link climbing out",
         [](const fs::path& d, const fs::path& p) {
             WriteText(d / "up.txt", "secret");
             // A relative target is resolved from the link's own folder: from package/files, two
             // steps up is the test folder.
             fs::create_symlink("../../up.txt", p / "files" / "up.txt");
         },
         "up.txt: a link to "},
        {"licence text linked from outside",
         [](const fs::path& d, const fs::path& p) {
             WriteText(d / "host-licence.txt", "secret");
             // The fixture's file has to go first, since a link cannot be created over an existing
             // name.
             fs::remove(p / "licence.txt");
             fs::create_symlink(d / "host-licence.txt", p / "licence.txt");
         },
         "licence.txt: a link to "},
        {"link to nothing",
         [](const fs::path&, const fs::path& p) { fs::create_symlink("gone.txt", p / "files" / "dangling.txt"); },
         "dangling.txt: a link to nothing"},
        {"folder link looping back",
         [](const fs::path&, const fs::path& p) { fs::create_directory_symlink("..", p / "files" / "sub" / "loop"); },
         "loop: a link that leads back"},
    };
    // The last two cases stay inside the package but cannot be packed: one target does not exist,
    // and the other leads from files/sub back up to files, where following it would never end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.make(dir_, package_);
        const std::vector<std::string> checked = PackCheck(package_.string());
        std::string all;
        for (const std::string& p : checked) all += p + "\n";
        EXPECT_NE(all.find(c.mentions), std::string::npos) << all;
        // Those two cases have wording of their own and are told apart by it; the rest must also
        // say that the target lies outside the package.
        if (std::string(c.mentions).find("nothing") == std::string::npos &&
            std::string(c.mentions).find("back") == std::string::npos) {
            EXPECT_NE(all.find("outside the package folder"), std::string::npos) << all;
        }
        std::vector<std::string> problems;
        EXPECT_FALSE(Build(&problems));
        EXPECT_FALSE(fs::exists(options_.OutputPath));
    }

    SetUp();
    // Lies in the package but not under `files`, which is enough: the boundary for links is the
    // package folder.
    WriteText(package_ / "shared" / "notes.txt", "shared notes");
    fs::create_symlink("app.txt", package_ / "files" / "alias.txt");
    fs::create_directory_symlink("sub", package_ / "files" / "docs");
    // An absolute target is accepted as well, because what counts is where it leads and not how it
    // is written.
    fs::create_symlink(package_ / "shared" / "notes.txt", package_ / "files" / "notes.txt");
    ASSERT_TRUE(Build());
    PeImage image;
    std::string error;
    ASSERT_TRUE(PeParse(ReadBytes(options_.OutputPath), &image, &error)) << error;
    const PeResource* payload = Item(image, 551);
    ASSERT_NE(payload, nullptr);
    CabListing(payload->data);
    EXPECT_EQ(ReadBytes(dir_ / "x" / "alias.txt"), ReadBytes(package_ / "files" / "app.txt"));
    // A file reached through the linked folder is packed under the link's name, so the data is in
    // the cabinet under both `sub` and `docs`.
    EXPECT_EQ(ReadBytes(dir_ / "x" / "docs" / "deeper" / "data.bin"), ReadBytes(package_ / "files" / "sub" / "deeper" / "data.bin"));
    EXPECT_EQ(ReadBytes(dir_ / "x" / "notes.txt"), ReadBytes(package_ / "shared" / "notes.txt"));
    EXPECT_FALSE(fs::is_symlink(dir_ / "x" / "alias.txt"));
}

// Item 507 takes the smaller form, and whatever form it takes the installer
// tells it by its bytes (ContainerIsCompressedText) and reads back the text:
// a plain text that would read as a container is stored compressed, even
// where that is larger.
TEST(PackStoredCatalog, TheSmallerFormThatTheInstallerReadsBackAsTheText) {
    const Bytes english = ReadBytes(fs::path(VANTOR_SOURCE_DIR) / "tools/pack/catalog/en.txt");
    auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    const std::string trailer("\x21\x0B\xF0\xFE", 4);
    // `compressed` is the form expected and `larger` whether it outgrows the text. The trailer
    // alone does not make a text read as a container: "0101 A" has a nonzero fourth byte and stays
    // plain. With a zero fourth byte as well, eight bytes of text must be compressed although the
    // result is longer.
    struct Case {
        const char* name;
        Bytes text;
        bool compressed;
        bool larger;  // the stored form is larger than the text
    } cases[] = {
        {"the English catalogue", english, true, false},
        {"one short line", bytes("0101 A\r\n"), false, false},
        {"ends in the trailer's bytes", bytes("0101 A\r\n" + trailer), false, false},
        {"would read as a container", bytes(std::string("abc\0", 4) + trailer), true, true},
        {"too large to compress", Bytes(kContainerTextMaxBytes + 1, 'x'), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stored;
        std::string error;
        ASSERT_TRUE(PackStoredCatalog(c.text, "messages.txt", &stored, &error)) << error;
        EXPECT_EQ(stored.size() > c.text.size(), c.larger);
        // Asserted, not just expected, since the branch below picks the way to read the item back
        // from the same flag.
        ASSERT_EQ(ContainerIsCompressedText(stored.data(), stored.size()), c.compressed);
        Bytes read = stored;
        if (c.compressed) {
            read.clear();
            ASSERT_EQ(ContainerDecode(stored.data(), stored.size(), &read), kContainerDecodeDone);
        }
        EXPECT_TRUE(read == c.text);
    }

    // One byte over the limit rules out compression, and the zero fourth byte with the trailer
    // rules out the plain form. No form is left that reads back as the text, so the call must
    // fail, name the file it was given and hand back nothing.
    Bytes large(kContainerTextMaxBytes + 1, 'x');
    large[3] = 0;
    std::copy(trailer.begin(), trailer.end(), large.end() - 4);
    Bytes stored;
    std::string error;
    EXPECT_FALSE(PackStoredCatalog(large, "package/messages.txt", &stored, &error));
    EXPECT_NE(error.find("package/messages.txt: "), std::string::npos) << error;
    EXPECT_TRUE(stored.empty());
}

// The key is looked for in the Vantor-Init section alone. If found, its whole line is rewritten
// where it stands; if not, a line is added directly below the header. New lines take the line end
// the text already uses, and a plain line feed when there is none to copy.
TEST(PackSetInitValue, ReplacesTheKeyOrAddsItAndLeavesTheRest) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"added after the header", "[Vantor-Init]\r\nA=1\r\n", "[Vantor-Init]\r\nInstFileData=V\r\nA=1\r\n"},
        {"replaced, any letter case and blanks", "[Vantor-Init]\r\nA=1\r\n  instfiledata = old \r\nB=2\r\n",
         "[Vantor-Init]\r\nA=1\r\nInstFileData=V\r\nB=2\r\n"},
        {"line feeds kept", "[Vantor-Init]\nA=1\n", "[Vantor-Init]\nInstFileData=V\nA=1\n"},
        {"a key of another section is not it", "[Vantor-Init]\r\n[Other]\r\nInstFileData=x\r\n",
         "[Vantor-Init]\r\nInstFileData=V\r\n[Other]\r\nInstFileData=x\r\n"},
        {"header without a line end", "[Vantor-Init]", "[Vantor-Init]\nInstFileData=V\n"},
    };
    for (const Case& c : cases) {
        std::string out, error;
        ASSERT_TRUE(PackSetInitValue(c.in, "InstFileData", "V", &out, &error)) << c.what << ": " << error;
        EXPECT_EQ(out, c.out) << c.what;
    }
    // Without the section there is no place for the key, so the call fails instead of adding a
    // header.
    std::string out, error;
    EXPECT_FALSE(PackSetInitValue("[Other]\r\nA=1\r\n", "InstFileData", "V", &out, &error));
    // A UTF-16 mark is refused, since this function edits single-byte text. The length is given
    // because the fourth byte is a NUL.
    EXPECT_FALSE(PackSetInitValue(std::string("\xFF\xFE[\0", 4), "InstFileData", "V", &out, &error));
}

// The samples must pass the check without a single problem. A folder that does not exist must
// yield at least one, so that an empty list cannot also mean that nothing was looked at.
TEST(PackageCheck, TheBundledSamplesAreValid) {
    for (const char* sample : {"hello", "tally"}) {
        EXPECT_TRUE(PackCheck(std::string(VANTOR_SOURCE_DIR) + "/samples/" + sample).empty()) << sample;
    }
    EXPECT_FALSE(PackCheck(std::string(VANTOR_SOURCE_DIR) + "/samples/no-such-package").empty());
}

// Language variants: each variant's texts are carried as its items, in the
// code pages of its language's systems, stored compressed where its key
// says; a variant folder whose Id names no language is refused.
TEST_F(PackageBuilder, LocaleVariantsBecomeTheirItems) {
    // The digit in a key is the name of the variant's folder and the value is its language. Folder
    // 2 has language 1, whose texts come out in code page 932, and Locale_Comp2 asks for
    // compression in that variant.
    WriteText(package_ / "Setup.ini",
              "[Vantor-Init]\r\nInstPgmName=Builder Test\r\nInstOsVer=111111111111111111111111\r\n"
              "InstallGUID={11111111-2222-3333-4444-555555555555}\r\nLocaleInstall=1\r\n"
              "[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=Builder Test\r\n"
              "[LocaleSetup]\r\nLocale_Id1=2\r\nLocale_Id2=1\r\nLocale_Comp2=1\r\n");
    // "0909 次へ" and a Japanese licence, written in UTF-8.
    const std::string japanese = "\xE6\xAC\xA1\xE3\x81\xB8";
    // No code page option is set in this test, so the conversion has to follow from the variant's
    // language.
    WriteText(package_ / "locale" / "2" / "messages.txt", "0909 " + japanese + "\r\n");
    WriteText(package_ / "locale" / "2" / "licence.txt", japanese + "\r\n");
    WriteText(package_ / "locale" / "1" / "readme.txt", "English read-me\r\n");
    ASSERT_TRUE(Build());
    PeImage image;
    std::string error;
    ASSERT_TRUE(PeParse(ReadBytes(options_.OutputPath), &image, &error)) << error;
    const std::string sjis = "\x8E\x9F\x82\xD6";   // the same two characters in code page 932
    const PeResource* catalogue = Item(image, 522);
    ASSERT_NE(catalogue, nullptr);
    // Expanded fails on an item stored plain, so this also proves that the catalogue was
    // compressed.
    const Bytes expanded = Expanded(catalogue);
    EXPECT_EQ(std::string(expanded.begin(), expanded.end()), "0909 " + sjis + "\r\n") << "compressed, in code page 932";
    const PeResource* licence = Item(image, 527);
    ASSERT_NE(licence, nullptr);
    // Compared without decoding: the licence of the same variant is stored plain.
    EXPECT_EQ(std::string(licence->data.begin(), licence->data.end()), sjis + "\r\n");
    const PeResource* readme = Item(image, 531);
    ASSERT_NE(readme, nullptr) << "variant 1's read-me";
    // Items 521 and 522 are the catalogues of variants 1 and 2. A text the variant lacks leaves
    // its item out, and no other text is put in its place.
    EXPECT_EQ(Item(image, 521), nullptr) << "variant 1 has no catalogue of its own";

    std::vector<std::string> problems;
    // Adds a folder for which the configuration has no Locale_Id3. The two good variants stay in
    // place, so the single problem must come from this one.
    WriteText(package_ / "locale" / "3" / "messages.txt", "0909 x\r\n");
    EXPECT_FALSE(Build(&problems));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("Locale_Id3 does not name the language of this variant"), std::string::npos)
        << problems[0];
}
