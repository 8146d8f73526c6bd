// The vantor-pack command line as a user meets it: the real tool run as its
// own process, its standard output, error output and exit code.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "package_builder.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

ToolRun Tool(const std::string& arguments, const std::string& tool = VANTOR_PACK_TOOL_PATH) {
    const fs::path errFile = fs::path(VANTOR_PACK_TEST_OUT) / "cli.err";
    fs::create_directories(errFile.parent_path());
    ToolRun run;
    FILE* pipe = popen((Quote(tool) + " " + arguments + " 2>" + Quote(errFile.string())).c_str(), "r");
    if (pipe == nullptr) return {-1, "", ""};
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errFile, std::ios::binary);
    run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

fs::path Fresh(const std::string& name) {
    const fs::path dir = fs::path(VANTOR_PACK_TEST_OUT) / "cli" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

const std::string kStub = std::string(VANTOR_PACK_FIXTURES) + "/slotstub32.exe";

}  // namespace

TEST(PackCommandLine, HelpAndVersionGoToStandardOutput) {
    for (const char* arguments : {"--help", "help", "help build", "help check", "help init", "build --help"}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = Tool(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind("usage: vantor-pack", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("exit codes: 0"), std::string::npos) << run.out;
    }
    EXPECT_NE(Tool("help build").out.find("-o, --output SETUP.exe"), std::string::npos);
    const ToolRun version = Tool("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vantor-pack " VANTOR_PACK_VERSION "\n");
}

TEST(PackCommandLine, UsageErrorsExitWithTwo) {
    for (const char* arguments : {"", "frobnicate x", "check", "check a b", "build pkg --stubb x", "build pkg --stub",
                                  "help nothing", "keys extra", "init", "sha256", "sha256 a b"}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = Tool(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("usage: vantor-pack"), std::string::npos) << run.err;
    }
    EXPECT_NE(Tool("build pkg --stubb x").err.find("build: unknown option --stubb"), std::string::npos);
    const fs::path dir = Fresh("no-output");
    ASSERT_EQ(Tool("init " + Quote((dir / "pkg").string())).status, 0);
    EXPECT_NE(Tool("build " + Quote((dir / "pkg").string())).err.find("no installer to write; give it with -o"),
              std::string::npos);
}

// The SHA-256 of a network item's local copy, as NetInst_Sha256 takes it.
TEST(PackCommandLine, Sha256PrintsTheHashOfAFile) {
    const fs::path dir = Fresh("sha256");
    WriteText(dir / "abc.txt", "abc");
    const ToolRun run = Tool("sha256 " + Quote((dir / "abc.txt").string()));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
    const ToolRun missing = Tool("sha256 " + Quote((dir / "none.bin").string()));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.bin: cannot be read"), std::string::npos) << missing.err;
}

// A package problem exits with 1 and names file and line; warnings pass
// unless --werror; --quiet keeps standard output empty.
TEST(PackCommandLine, PackageProblemsWarningsAndQuiet) {
    const fs::path dir = Fresh("problems");
    WriteText(dir / "pkg" / "Setup.ini",
              "[Vantor-Init]\r\nInstallGUID={0F2C7A5E-3B1D-4E8A-9C61-2D7B5A0E4F13}\r\nInstPgmName=T\r\n"
              "InstOsVer=111111111111111111111111\r\nInstOptLogfile=0\r\n");
    WriteText(dir / "pkg" / "files" / "a.txt", "a");
    const std::string pkg = Quote((dir / "pkg").string());
    ToolRun run = Tool("check " + pkg);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("package is valid"), std::string::npos);
    EXPECT_NE(run.err.find("Setup.ini:5: [Vantor-Init] InstOptLogfile: warning: the value \"0\" turns the switch on"),
              std::string::npos)
        << run.err;
    run = Tool("check " + pkg + " --werror");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    run = Tool("check --quiet " + pkg);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    WriteText(dir / "pkg" / "Setup.ini", "[Vantor-Init]\r\nInstallGUID=..\r\nInstPgmName=T\r\n");
    run = Tool("check " + pkg);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Setup.ini:2: [Vantor-Init] InstallGUID: the value \"..\" is not a GUID"), std::string::npos)
        << run.err;
    run = Tool("build " + pkg + " --stub " + Quote(kStub) + " -o " + Quote((dir / "Setup.exe").string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(dir / "Setup.exe"));
}

TEST(PackCommandLine, MissingOutputFolderIsReportedAsSuch) {
    const fs::path dir = Fresh("output");
    ASSERT_EQ(Tool("init " + Quote((dir / "pkg").string())).status, 0);
    const ToolRun run = Tool("build " + Quote((dir / "pkg").string()) + " --stub " + Quote(kStub) + " -o " +
                         Quote((dir / "nowhere" / "Setup.exe").string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("output folder " + (dir / "nowhere").string() + " does not exist"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(".part"), std::string::npos) << run.err;
}

// `init` writes a package that passes check without a word and builds.
TEST(PackCommandLine, InitWritesAStarterPackageThatChecksAndBuilds) {
    const fs::path dir = Fresh("init");
    ToolRun run = Tool("init " + Quote((dir / "Tally Counter").string()));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* file : {"Setup.ini", "licence.txt", "readme.txt", "files/welcome.txt"}) {
        EXPECT_TRUE(fs::is_regular_file(dir / "Tally Counter" / file)) << file;
    }
    std::vector<std::string> warnings;
    PackOptions options;
    options.PackageDir = (dir / "Tally Counter").string();
    EXPECT_EQ(PackCheck(options, &warnings), std::vector<std::string>());
    EXPECT_EQ(warnings, std::vector<std::string>());
    run = Tool("build " + Quote((dir / "Tally Counter").string()) + " --werror --stub " + Quote(kStub) + " -o " +
               Quote((dir / "Setup.exe").string()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_regular_file(dir / "Setup.exe"));
    std::ifstream in(dir / "Tally Counter" / "Setup.ini");
    const std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(ini.find("InstPgmName=Tally Counter\r\n"), std::string::npos);
    EXPECT_NE(ini.find("InstOsVer=111111111111111111111111\r\n"), std::string::npos);

    // A second package has its own GUID; a folder in use is never written into.
    ASSERT_EQ(Tool("init " + Quote((dir / "other").string()) + " --name Other").status, 0);
    std::ifstream other(dir / "other" / "Setup.ini");
    const std::string second((std::istreambuf_iterator<char>(other)), std::istreambuf_iterator<char>());
    EXPECT_EQ(ini.find(second.substr(second.find("InstallGUID="), 50)), std::string::npos);
    run = Tool("init " + Quote((dir / "Tally Counter").string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("exists and is not an empty folder"), std::string::npos) << run.err;
    EXPECT_EQ(Tool("init " + Quote((dir / "bad").string()) + " --name 'a:b'").status, 1);
}

// Without --stub the tool takes the stubs beside itself, or from
// ../share/vantor; without any it says where it looked.
TEST(PackCommandLine, StubsAreFoundBesideTheToolOrInItsPrefix) {
    const fs::path dir = Fresh("stubs");
    ASSERT_EQ(Tool("init " + Quote((dir / "pkg").string())).status, 0);
    const std::string pkg = Quote((dir / "pkg").string());
    for (const char* layout : {"bin", "share/vantor"}) {
        SCOPED_TRACE(layout);
        const fs::path prefix = dir / ("prefix-" + std::string(layout == std::string("bin") ? "flat" : "share"));
        fs::create_directories(prefix / "bin");
        fs::copy_file(VANTOR_PACK_TOOL_PATH, prefix / "bin" / "vantor-pack", fs::copy_options::overwrite_existing);
        const std::string tool = (prefix / "bin" / "vantor-pack").string();
        ToolRun run = Tool("build " + pkg + " -o " + Quote((dir / "Setup.exe").string()), tool);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("no installer stub"), std::string::npos) << run.err;
        fs::create_directories(prefix / layout);
        fs::copy_file(kStub, prefix / layout / "vantor.exe", fs::copy_options::overwrite_existing);
        run = Tool("build " + pkg + " --verbose -o " + Quote((dir / "Setup.exe").string()), tool);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("note: stub " + (prefix / layout / "vantor.exe").lexically_normal().string()),
                  std::string::npos)
            << run.err;
    }
}
