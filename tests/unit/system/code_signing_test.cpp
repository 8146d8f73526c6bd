// The "-S" code-signing mode with a stand-in signtool.exe (tests/standins)
// placed in a temporary tool folder: the exact argument text the tool
// receives for each combination of optional fields, the Path the tool sees,
// the cases in which nothing is signed, and that a signtool.exe in the
// current folder is never the one started.
#include "system/code_signing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/installer_state.h"
#include "test_support.h"

namespace {

// The defaults form the smallest record these tests use: certificate and password filled,
// description and URLs empty, timestamp off. The certificate path holds a space, so the quotes in
// the expected argument text matter.
struct SigningFields {
    std::string certificate = "C:\\certs\\vantor test.pfx";
    std::string password = "s3cret-Pa55";
    std::string description;
    std::string descriptionUrl;
    uint32_t timestampFlag = 0;
    std::string timestampUrl;
};

// Overwrites as many bytes as the text has, so the record keeps its length and later offsets stay
// valid while at + text.size() lies within it; a text reaching past the end would lengthen the
// record. No zero is written after the text.
void PutText(std::string* record, size_t at, const std::string& text) { record->replace(at, text.size(), text); }

std::string MakeRecord(const std::wstring& toolFolder, const SigningFields& fields) {
    // The zero fill is what ends a text shorter than its field, since PutText adds no terminator.
    std::string record(kSigningRecordBytes, '\0');
    PutText(&record, kSigningToolFolderAt, vt::ToAnsi(toolFolder));
    PutText(&record, kSigningCertificateAt, fields.certificate);
    PutText(&record, kSigningPasswordAt, fields.password);
    PutText(&record, kSigningDescriptionAt, fields.description);
    PutText(&record, kSigningDescriptionUrlAt, fields.descriptionUrl);
    for (int i = 0; i < 4; ++i) {
        // Stores the flag low byte first: 1 becomes 01 00 00 00 and 2 becomes 02 00 00 00.
        record[kSigningTimestampFlagAt + i] = static_cast<char>(fields.timestampFlag >> (8 * i));
    }
    PutText(&record, kSigningTimestampUrlAt, fields.timestampUrl);
    return record;
}

std::wstring StandinPath() { return vt::ProgramFolder() + L"\\standins\\signtool.exe"; }

// Takes the first "key=" found anywhere in the text and returns what follows, up to the line end
// or the end of the text. A missing key and an empty value both give an empty string.
std::string LineValue(const std::string& text, const std::string& key) {
    size_t at = text.find(key + "=");
    if (at == std::string::npos) return std::string();
    at += key.size() + 1;
    size_t end = text.find('\n', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class CodeSigningTest : public ::testing::Test {
protected:
    void SetUp() override {
        DWORD length = GetEnvironmentVariableW(L"Path", savedPath_, 32768);
        // A length of 0 marks Path as absent; TearDown then removes the variable instead of
        // setting it from the buffer.
        hadPath_ = length > 0;
        GetCurrentDirectoryW(MAX_PATH, savedFolder_);
        toolFolder_ = tools_ / L"signing tools";
        // googletest still calls TearDown after a failed assertion here, so Path and the current
        // folder must already be saved at this point.
        ASSERT_TRUE(CreateDirectoryW(toolFolder_.c_str(), nullptr));
        std::wstring standin = StandinPath();
        ASSERT_TRUE(CopyFileW(standin.c_str(), (toolFolder_ + L"\\signtool.exe").c_str(), FALSE))
            << vt::ToAnsi(standin);
        settings_ = work_ / L"signing.dat";
        target_ = work_ / L"setup.exe";
        ASSERT_TRUE(vt::WriteFileBytes(target_, "MZ program to sign"));
    }
    // Path and the current folder belong to the whole process, so without this a test would pass
    // its changes on to the next one.
    void TearDown() override {
        SetEnvironmentVariableW(L"Path", hadPath_ ? savedPath_ : nullptr);
        SetCurrentDirectoryW(savedFolder_);
    }

    std::string Command() const {
        return "-S \"Code Signing\" /F \"" + vt::ToAnsi(settings_) + "\" \"" + vt::ToAnsi(target_) + "\"";
    }
    // What the stand-in recorded, empty when it did not run.
    std::string Recorded() const { return vt::ReadFileBytes(toolFolder_ + L"\\signtool.exe.txt"); }
    // The arguments after the program on the recorded command line.
    std::string RecordedArguments() const {
        std::string line = LineValue(Recorded(), "commandline");
        std::string program = "\"" + vt::ToAnsi(toolFolder_) + "\\signtool.exe\" ";
        // A mismatch is returned as text so that the caller's comparison fails and prints the
        // whole line. compare also copes with a line shorter than program, which keeps the substr
        // below within range.
        if (line.compare(0, program.size(), program) != 0) return "<program not first: " + line + ">";
        return line.substr(program.size());
    }

    vt::TempFolder tools_;
    vt::TempFolder work_;
    std::wstring toolFolder_;
    std::wstring settings_;
    std::wstring target_;
    wchar_t savedPath_[32768];
    bool hadPath_ = false;
    wchar_t savedFolder_[MAX_PATH];
};

// expectedMiddle brings its own trailing space, so an empty one yields "/a /p " without a double
// space.
struct ArgumentCase {
    const char* name;
    SigningFields fields;
    std::string expectedMiddle;  // between the certificate's " /a " and "/p "
};

SigningFields With(const char* description, const char* url, uint32_t flag, const char* server) {
    SigningFields fields;
    fields.description = description;
    fields.descriptionUrl = url;
    fields.timestampFlag = flag;
    fields.timestampUrl = server;
    return fields;
}

class CodeSigningArgumentTest : public CodeSigningTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(CodeSigningArgumentTest, TheToolReceivesTheArgumentTextOfTheRecord) {
    const ArgumentCase& c = GetParam();
    ASSERT_TRUE(vt::WriteFileBytes(settings_, MakeRecord(toolFolder_, c.fields)));
    // The same status comes back when nothing is signed, so the recorded arguments are the real
    // proof that the tool ran.
    EXPECT_EQ(CodeSigningRun(Command().c_str()), kStatusNormalEnd);
    std::string expected = "sign /f \"" + c.fields.certificate + "\" /a " + c.expectedMiddle + "/p " +
                           c.fields.password + " \"" + vt::ToAnsi(target_) + "\"";
    EXPECT_EQ(RecordedArguments(), expected);
}

// The timestamp option needs both a server and a flag of exactly 1: flags 0 and 2 with a server,
// and flag 1 without one, all leave it out. Case names become test names, so they keep to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Records, CodeSigningArgumentTest,
    ::testing::Values(
        ArgumentCase{"certificate_only", With("", "", 0, ""), ""},
        ArgumentCase{"description", With("Vantor Setup", "", 0, ""), "/d \"Vantor Setup\" "},
        ArgumentCase{"description_url", With("", "http://vantor.example/", 0, ""), "/du \"http://vantor.example/\" "},
        ArgumentCase{"timestamp", With("", "", 1, "http://ts.example/"), "/t http://ts.example/ "},
        ArgumentCase{"timestamp_flag_off", With("", "", 0, "http://ts.example/"), ""},
        ArgumentCase{"timestamp_flag_two", With("", "", 2, "http://ts.example/"), ""},
        ArgumentCase{"timestamp_without_server", With("", "", 1, ""), ""},
        ArgumentCase{"everything", With("Vantor Setup", "http://vantor.example/", 1, "http://ts.example/"),
                     "/d \"Vantor Setup\" /du \"http://vantor.example/\" /t http://ts.example/ "}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

// Of the 64 D bytes the tool gets 63, because the last place is given up for the terminator, while
// the URL behind them arrives whole.
TEST_F(CodeSigningTest, AFieldWithoutItsEndIsCutToItsSize) {
    SigningFields fields;
    ASSERT_TRUE(vt::WriteFileBytes(settings_, MakeRecord(toolFolder_, fields)));
    std::string record = MakeRecord(toolFolder_, fields);
    // The description fills its 64 bytes and runs straight into the URL.
    PutText(&record, kSigningDescriptionAt, std::string(kSigningDescriptionBytes, 'D'));
    PutText(&record, kSigningDescriptionUrlAt, "http://u/");
    ASSERT_TRUE(vt::WriteFileBytes(settings_, record));
    CodeSigningRun(Command().c_str());
    EXPECT_EQ(RecordedArguments(), "sign /f \"" + fields.certificate + "\" /a /d \"" +
                                       std::string(kSigningDescriptionBytes - 1, 'D') + "\" /du \"http://u/\" /p " +
                                       fields.password + " \"" + vt::ToAnsi(target_) + "\"");
}

TEST_F(CodeSigningTest, TheToolSeesItsFolderAppendedToPath) {
    SetEnvironmentVariableW(L"Path", L"C:\\windows\\system32;C:\\windows");
    ASSERT_TRUE(vt::WriteFileBytes(settings_, MakeRecord(toolFolder_, SigningFields())));
    CodeSigningRun(Command().c_str());
    EXPECT_EQ(LineValue(Recorded(), "path"), "C:\\windows\\system32;C:\\windows;" + vt::ToAnsi(toolFolder_));
}

// The value is 20 + 4100 = 4120 characters long. The tool must still run with it, as an empty
// recording would not match the long Path.
TEST_F(CodeSigningTest, ATooLongPathIsLeftAsItIs) {
    std::wstring longPath = L"C:\\windows\\system32;" + std::wstring(4100, L'x');
    SetEnvironmentVariableW(L"Path", longPath.c_str());
    ASSERT_TRUE(vt::WriteFileBytes(settings_, MakeRecord(toolFolder_, SigningFields())));
    CodeSigningRun(Command().c_str());
    EXPECT_EQ(LineValue(Recorded(), "path"), vt::ToAnsi(longPath));
}

// "Code Singing" is as long as the real mode name, so a check of the length alone would let it
// through. The short settings file lacks just one byte of a full record.
TEST_F(CodeSigningTest, NothingIsSignedWhenTheModeOrItsFilesAreWrong) {
    std::string record = MakeRecord(toolFolder_, SigningFields());
    struct Case {
        const char* name;
        std::string command;
        std::string settings;  // empty: no settings file
        bool targetExists;
    } cases[] = {
        {"other mode name", "-S \"Code Singing\" /F \"" + vt::ToAnsi(settings_) + "\" \"" + vt::ToAnsi(target_) + "\"",
         record, true},
        {"short command", "-S \"Code Signing\"", record, true},
        {"settings missing", Command(), "", true},
        {"settings short", Command(), record.substr(0, kSigningRecordBytes - 1), true},
        {"file to sign missing", Command(), record, false},
    };
    for (const Case& c : cases) {
        // Files left by the previous case would hide a missing one, so each round starts without
        // either and creates what its case asks for.
        DeleteFileW(settings_.c_str());
        DeleteFileW(target_.c_str());
        if (!c.settings.empty()) {
            ASSERT_TRUE(vt::WriteFileBytes(settings_, c.settings));
        }
        if (c.targetExists) {
            ASSERT_TRUE(vt::WriteFileBytes(target_, "MZ"));
        }
        EXPECT_EQ(CodeSigningRun(c.command.c_str()), kStatusNormalEnd) << c.name;
        EXPECT_EQ(Recorded(), "") << c.name;
    }
}

TEST_F(CodeSigningTest, ASigntoolInTheCurrentFolderIsNotStarted) {
    vt::TempFolder decoyFolder;
    std::wstring decoy = decoyFolder / L"signtool.exe";
    ASSERT_TRUE(CopyFileW(StandinPath().c_str(), decoy.c_str(), FALSE));
    ASSERT_TRUE(SetCurrentDirectoryW(decoyFolder.path().c_str()));
    ASSERT_TRUE(vt::WriteFileBytes(settings_, MakeRecord(toolFolder_, SigningFields())));
    CodeSigningRun(Command().c_str());
    // Windows does not remove a folder that is a process's current one. decoyFolder is destroyed
    // at the end of this body, before TearDown, so the folder must be left here.
    SetCurrentDirectoryW(savedFolder_);
    EXPECT_FALSE(vt::PathExists(decoy + L".txt"));
    EXPECT_NE(Recorded(), "");
}

}  // namespace
