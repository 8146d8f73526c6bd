// The packaging tool end to end on the host: a package folder in, a program
// out, read back with the tool's own PE reader, the container decoder, the
// system's cabinet lister (cabextract) and, under Wine, the stub itself.
#include "package_builder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/check_value.h"
#include "format/container_codec.h"
#include "format/parameter_slots.h"
#include "ini_file.h"
#include "pe_resources.h"
#include "format/stored_password.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

int RunCommand(const std::string& command, std::string* output) {
    output->clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t Slot(const Bytes& image, uint8_t tag, size_t offset) {
    size_t at = ParameterSlotFind(image.data(), image.size(), tag);
    uint32_t value = 0;
    EXPECT_NE(at, kParameterSlotNotFound);
    EXPECT_TRUE(ParameterSlotRead(image.data(), image.size(), at, offset, &value));
    return value;
}

const PeResource* Item(const PeImage& image, uint16_t id) {
    return PeFindResource(image, PeNameOfText(u"BINTYPE"), PeNameOfId(id));
}

// A small package in a fresh folder under the test's output folder.
class PackageBuilder : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(VANTOR_PACK_TEST_OUT) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        package_ = dir_ / "package";
        WriteText(package_ / "Setup.ini",
                  "[Vantor-Init]\r\nInstPgmName=Builder Test\r\nInstallGUID={11111111-2222-3333-4444-555555555555}\r\nInstOsVer=111111111111111111111111\r\n"
                  "InstLicenseComp=1\r\n[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=Builder Test\r\n");
        WriteText(package_ / "licence.txt", std::string(3000, 'L') + " licence text");
        WriteText(package_ / "readme.txt", "read me, stored plain");
        WriteText(package_ / "files" / "app.txt", "application");
        WriteText(package_ / "files" / "sub" / "deeper" / "data.bin", std::string(70000, 'd'));
        options_ = PackOptions();
        options_.PackageDir = package_.string();
        options_.StubPath = (fs::path(VANTOR_PACK_FIXTURES) / "slotstub32.exe").string();
        options_.OutputPath = (dir_ / "setup.exe").string();
    }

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
        fs::path cab = dir_ / "payload.cab";
        std::ofstream(cab, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        std::string out;
        EXPECT_EQ(RunCommand("cabextract -q -d '" + (dir_ / "x").string() + "' '" + cab.string() + "'", &out), 0) << out;
        return out;
    }

    fs::path dir_, package_;
    PackOptions options_;
};

}  // namespace

TEST_F(PackageBuilder, ResourceModeCarriesEveryItemAndFillsTheSlots) {
    ASSERT_TRUE(Build());
    const Bytes output = ReadBytes(options_.OutputPath);
    PeImage image;
    std::string error;
    ASSERT_TRUE(PeParse(output, &image, &error)) << error;

    const PeResource* config = Item(image, 501);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->data, ReadBytes(package_ / "Setup.ini"));

    // InstLicenseComp is on: the licence is a container with the trailer.
    const PeResource* licence = Item(image, 502);
    ASSERT_NE(licence, nullptr);
    EXPECT_TRUE(ContainerHasTrailer(licence->data.data(), licence->data.size()));
    EXPECT_LT(licence->data.size(), 1000u);
    Bytes expanded;
    ASSERT_EQ(ContainerDecode(licence->data.data(), licence->data.size(), &expanded), kContainerDecodeDone);
    EXPECT_EQ(expanded, ReadBytes(package_ / "licence.txt"));

    const PeResource* readme = Item(image, 503);
    ASSERT_NE(readme, nullptr);
    EXPECT_EQ(readme->data, ReadBytes(package_ / "readme.txt"));
    EXPECT_EQ(Item(image, 504), nullptr) << "no icon in the package, none carried";

    // The built-in catalogue, since the package has none.
    const PeResource* catalog = Item(image, 507);
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->data, ReadBytes(fs::path(VANTOR_SOURCE_DIR) / "tools/pack/catalog/en.txt"));

    const PeResource* payload = Item(image, 551);
    ASSERT_NE(payload, nullptr);
    CabListing(payload->data);
    EXPECT_EQ(ReadBytes(dir_ / "x" / "app.txt"), ReadBytes(package_ / "files" / "app.txt"));
    EXPECT_EQ(ReadBytes(dir_ / "x" / "sub" / "deeper" / "data.bin"),
              ReadBytes(package_ / "files" / "sub" / "deeper" / "data.bin"));
    // The bare stub rides along to become the uninstaller.
    EXPECT_EQ(ReadBytes(dir_ / "x" / "uninstAbYzk32.exe"), ReadBytes(options_.StubPath));

    EXPECT_EQ(Slot(output, kSlotF1, kSlotValue8), CheckValueUpdate(0, payload->data.data(), payload->data.size()));
    EXPECT_EQ(Slot(output, kSlotF2, kSlotValue8), CheckValueUpdate(0, config->data.data(), config->data.size()));
    // 70,011 bytes of files and the stub: rounded up to whole MiB.
    EXPECT_EQ(Slot(output, kSlotF1, kSlotValue12), 1u);
    EXPECT_EQ(Slot(output, kSlotF2, kSlotValue12), kSlotShipped12) << "only the appended form fills it";
    EXPECT_EQ(Slot(output, kSlotF9, kSlotValue8), kSlotNotFilled) << "an installer is not an uninstaller";

    // The program itself reads the filled values.
    std::string printed;
    ASSERT_EQ(RunCommand("'" VANTOR_WINE_RUN "' '" + options_.OutputPath + "'", &printed), 0) << printed;
    char expected[64];
    std::snprintf(expected, sizeof expected, "F1 %08X 00000001",
                  CheckValueUpdate(0, payload->data.data(), payload->data.size()));
    EXPECT_NE(printed.find(expected), std::string::npos) << printed;
}

TEST_F(PackageBuilder, AppendedModePutsThePayloadAfterTheProgram) {
    WriteText(package_ / "Setup.ini",
              "[Vantor-Init]\r\nInstPgmName=Builder Test\r\nInstallGUID={11111111-2222-3333-4444-555555555555}\r\nInstOsVer=111111111111111111111111\r\n"
              "InstSizeCompact=1\r\n[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=Builder Test\r\n");
    options_.Appended = true;
    ASSERT_TRUE(Build());
    const Bytes output = ReadBytes(options_.OutputPath);
    const uint32_t programLength = Slot(output, kSlotF2, kSlotValue12);
    ASSERT_LT(programLength + 4u, output.size());
    const uint32_t length = static_cast<uint32_t>(ContainerReadLe32(output.data() + programLength));
    ASSERT_EQ(programLength + 4u + length, output.size());
    Bytes payload(output.begin() + programLength + 4, output.end());
    EXPECT_EQ(Slot(output, kSlotF1, kSlotValue8), CheckValueUpdate(0, payload.data(), payload.size()));

    PeImage image;
    std::string error;
    ASSERT_TRUE(PeParse(Bytes(output.begin(), output.begin() + programLength), &image, &error)) << error;
    EXPECT_EQ(Item(image, 551), nullptr);
    CabListing(payload);
    EXPECT_TRUE(fs::exists(dir_ / "x" / "app.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "x" / "uninstAbYzk32.exe")) << "the program part is the uninstaller here";
}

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
    EXPECT_NE(std::string(config->data.begin(), config->data.begin() + 13), "[Vantor-Init]");
    Bytes expanded;
    ASSERT_EQ(ContainerDecode(config->data.data(), config->data.size(), &expanded), kContainerDecodeDone);
    EXPECT_EQ(expanded, ReadBytes(package_ / "Setup.ini"));
    EXPECT_EQ(Slot(output, kSlotF2, kSlotValue8), CheckValueUpdate(0, config->data.data(), config->data.size()));
    const PeResource* sibling = Item(image, 520);
    ASSERT_NE(sibling, nullptr);
    EXPECT_EQ(sibling->data, ReadBytes(options_.Stub64Path)) << "the sibling's own slots stay as shipped";
}

TEST_F(PackageBuilder, RefusalsWriteNothing) {
    struct Case {
        const char* what;
        void (*spoil)(const fs::path& package, PackOptions* options);
        const char* mentions;
    } cases[] = {
        {"no GUID",
         [](const fs::path& p, PackOptions*) {
             WriteText(p / "Setup.ini", "[Vantor-Init]\r\nInstPgmName=X\r\n");
         },
         "InstallGUID"},
        {"first line",
         [](const fs::path& p, PackOptions*) {
             WriteText(p / "Setup.ini", "; comment\r\n[Vantor-Init]\r\nInstPgmName=X\r\nInstallGUID=G\r\n");
         },
         "Vantor-Init"},
        {"UTF-16 without --compress-config",
         [](const fs::path& p, PackOptions*) {
             std::u16string text = u"\xFEFF[Vantor-Init]\r\nInstPgmName=X\r\nInstallGUID=G\r\nInstOsVer=1\r\n";
             std::ofstream(p / "Setup.ini", std::ios::binary | std::ios::trunc)
                 .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size() * 2));
         },
         "--compress-config"},
        {"--appended without InstSizeCompact",
         [](const fs::path&, PackOptions* o) { o->Appended = true; },
         "InstSizeCompact"},
        {"no payload folder", [](const fs::path& p, PackOptions*) { fs::remove_all(p / "files"); }, "files"},
        {"stub is not a program",
         [](const fs::path& p, PackOptions* o) {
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
    };
    for (const Case& c : cases) {
        SetUp();
        c.spoil(package_, &options_);
        std::vector<std::string> problems;
        EXPECT_FALSE(Build(&problems)) << c.what;
        std::string all;
        for (const std::string& p : problems) all += p + "\n";
        EXPECT_NE(all.find(c.mentions), std::string::npos) << c.what << ": " << all;
        EXPECT_FALSE(fs::exists(options_.OutputPath)) << c.what;
        EXPECT_FALSE(fs::exists(options_.OutputPath + ".part")) << c.what;
        EXPECT_FALSE(fs::exists(options_.OutputPath + ".cab.part")) << c.what;
    }
}

TEST_F(PackageBuilder, PasswordFileBecomesTheStoredFormAndNeverThePassword) {
    const std::string original = "[Vantor-Init]\r\nInstPgmName=Builder Test\r\nInstOsVer=111111111111111111111111\r\n"
                                 "InstallGUID={11111111-2222-3333-4444-555555555555}\r\nInstFileMode=1\r\n"
                                 "[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=Builder Test\r\n";
    WriteText(package_ / "Setup.ini", original);
    WriteText(dir_ / "secret.txt", "Kiwi-Tree-42\n");
    options_.PasswordFile = (dir_ / "secret.txt").string();
    ASSERT_TRUE(Build());
    const Bytes output = ReadBytes(options_.OutputPath);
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
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$", 0), 0u) << stored;
    const std::string right = "Kiwi-Tree-42", otherCase = "kiwi-tree-42";
    EXPECT_TRUE(StoredPasswordMatches(stored.c_str(), reinterpret_cast<const uint8_t*>(right.data()), right.size()));
    EXPECT_FALSE(StoredPasswordMatches(stored.c_str(), reinterpret_cast<const uint8_t*>(otherCase.data()), otherCase.size()));
    // Everything else stays as the author wrote it.
    std::string carried(config->data.begin(), config->data.end());
    carried.erase(carried.find("InstFileData="), std::string("InstFileData=\r\n").size() + stored.size());
    EXPECT_EQ(carried, original);
    // Each build salts anew.
    ASSERT_TRUE(Build());
    PeImage again;
    ASSERT_TRUE(PeParse(ReadBytes(options_.OutputPath), &again, &error)) << error;
    const PeResource* second = Item(again, 501);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->data, config->data);
}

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
        WriteText(package_ / "Setup.ini", std::string("[Vantor-Init]\r\nInstPgmName=T\r\nInstOsVer=1\r\n"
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
    std::string out, error;
    EXPECT_FALSE(PackSetInitValue("[Other]\r\nA=1\r\n", "InstFileData", "V", &out, &error));
    EXPECT_FALSE(PackSetInitValue(std::string("\xFF\xFE[\0", 4), "InstFileData", "V", &out, &error));
}

TEST(PackageCheck, TheBundledSampleIsValid) {
    EXPECT_TRUE(PackCheck(std::string(VANTOR_SOURCE_DIR) + "/samples/hello").empty());
    EXPECT_FALSE(PackCheck(std::string(VANTOR_SOURCE_DIR) + "/samples/no-such-package").empty());
}
