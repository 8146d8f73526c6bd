// Features a package switches on that this build does not carry out yet: a
// real packed installer whose configuration asks for one ends with status
// 1030 before anything is installed, and its log names the key; keys that
// leave the feature off install as usual.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <set>
#include <string>
#include <vector>

#include "box_driver.h"
#include "package_edit.h"
#include "test_support.h"

namespace {

constexpr DWORD kRunTimeoutMs = 120000;
constexpr long kStatusFeatureNotSupported = 1030;
constexpr long kInstallSucceeded = 1;
const wchar_t kFolderName[] = L"Vantor Unsupported";
const wchar_t kGuid[] = L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E10D}";

std::wstring ProgramFiles() {
    wchar_t path[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path);
    return path;
}

std::wstring TempFolderPath() {
    wchar_t temp[MAX_PATH];
    wchar_t longTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    DWORD chars = GetLongPathNameW(temp, longTemp, MAX_PATH);
    return chars > 0 && chars < MAX_PATH ? longTemp : temp;
}

// The run logs of the temporary folder (a run that installs nothing keeps its log there).
std::set<std::wstring> TemporaryLogs() {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((TempFolderPath() + L"Log*.Vantor.Log").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.insert(entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

// What the runs since `before` logged, their logs removed.
std::string NewTemporaryLogs(const std::set<std::wstring>& before) {
    std::string text;
    for (const std::wstring& name : TemporaryLogs()) {
        if (before.count(name) != 0) continue;
        text += vt::ReadFileBytes(TempFolderPath() + name);
        DeleteFileW((TempFolderPath() + name).c_str());
    }
    // A run that installs nothing keeps its log in the temporary folder.
    const std::wstring kept = TempFolderPath() + L"Vantor.Install.01.Log";
    text += vt::ReadFileBytes(kept);
    DeleteFileW(kept.c_str());
    return text;
}

// The configuration of the test package: fully silent, boxes as `boxes`
// says, with `initKeys` added to [Vantor-Init] and `section` added as it stands.
std::string Configuration(const std::string& initKeys, const std::string& section, bool fullySilent, bool boxes) {
    std::string ini = "[Vantor-Init]\r\nInstPgmName=Vantor Unsupported\r\nInstallGUID=" + vt::ToAnsi(kGuid) +
                      "\r\nInstOptLogfile=1\r\nInstOsVer=111111111111111111111111\r\n";
    ini += fullySilent ? "InstOptSilentFull=1\r\n" : "InstOptSilentMode=1\r\n";
    if (!boxes) ini += "InstOptSilentErrPop=1\r\n";
    ini += initKeys;
    ini += "\r\n[Vantor-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=" + vt::ToAnsi(kFolderName) + "\r\n\r\n";
    ini += section;
    return ini;
}

// A copy of a packed installer (the tool's own output) with `ini` as its configuration.
std::wstring Repacked(const vt::TempFolder& folder, const std::string& ini) {
    const std::wstring program = folder / L"unsupported.exe";
    const std::wstring packed = vt::ProgramFolder() + L"\\packed\\option_ask.exe";
    if (!CopyFileW(packed.c_str(), program.c_str(), FALSE) || !vt::ReplaceConfiguration(program, ini)) return L"";
    return program;
}

class ProductFolders {
public:
    ProductFolders() : install_(ProgramFiles() + L"\\" + kFolderName), data_(ProgramFiles() + L"\\QB-Vantor\\" + kGuid) {
        Clean();
    }
    ~ProductFolders() { Clean(); }
    void Clean() const {
        vt::RemoveTree(install_);
        vt::RemoveTree(data_);
    }
    const std::wstring& install() const { return install_; }
    const std::wstring& data() const { return data_; }

private:
    std::wstring install_, data_;
};

struct FeatureCase {
    const char* label;
    const char* initKeys;   // added to [Vantor-Init]
    const char* section;    // a further section, as it stands
    const char* key;        // "[section] key" named by the refusal; null: not refused
};

void PrintTo(const FeatureCase& c, std::ostream* os) { *os << c.label; }

class UnsupportedFeature : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(UnsupportedFeature, RefusedBeforeAnythingIsInstalled) {
    const FeatureCase& c = GetParam();
    ProductFolders product;
    vt::TempFolder folder;
    const std::wstring program = Repacked(folder, Configuration(c.initKeys, c.section, true, false));
    ASSERT_FALSE(program.empty());
    const std::set<std::wstring> logsBefore = TemporaryLogs();
    std::vector<std::wstring> windows;
    const long exitCode = vt::RunProcessWatchingWindows(program, L"", &windows, kRunTimeoutMs);
    const std::string temporaryLogs = NewTemporaryLogs(logsBefore);
    EXPECT_TRUE(windows.empty()) << vt::ToAnsi(windows.empty() ? L"" : windows[0]);
    if (c.key == nullptr) {
        EXPECT_EQ(exitCode, kInstallSucceeded);
        EXPECT_TRUE(vt::PathExists(product.install() + L"\\app\\data.txt"));
        return;
    }
    EXPECT_EQ(exitCode, kStatusFeatureNotSupported);
    EXPECT_FALSE(vt::PathExists(product.install())) << "nothing installed";
    EXPECT_FALSE(vt::PathExists(product.data())) << "no product data folder";
    EXPECT_NE(temporaryLogs.find(std::string("Unsupported Feature: ") + c.key + " switches on "), std::string::npos)
        << temporaryLogs;
    EXPECT_NE(temporaryLogs.find("Initialize Error: Status Code ( 1030 - 0 )"), std::string::npos) << temporaryLogs;
}

INSTANTIATE_TEST_SUITE_P(
    InstallRefusal, UnsupportedFeature,
    ::testing::Values(
        FeatureCase{"NetworkItemOutsideTheInstallFolder", "",
                    "[Vantor-NetI]\r\nNetInstall_Setup=1\r\nNetInst_Name001=a.txt\r\nNetInst_URL001=http://127.0.0.1:9/a.txt\r\n"
                    "NetInst_Base001=1\r\nNetInst_Next001=C:\\Elsewhere\r\n",
                    "[Vantor-NetI] NetInst_Base001"},
        // Values that leave the features off.
        FeatureCase{"ZeroCounts", "",
                    "[Vantor-Custom]\r\nSetServiceCnt=0\r\n\r\n[Vantor-Copy-Opt]\r\nInstActiveXCount=0\r\n\r\n"
                    "[Vantor-StartMenu]\r\nInstStartMenuItemCount=00\r\n",
                    nullptr}),
    [](const ::testing::TestParamInfo<FeatureCase>& info) { return std::string(info.param.label); });

// Where boxes are allowed, the refusal tells the user which key asked for
// what, and that nothing was installed; the run never gets to its start box.
TEST(InstallRefusal, BoxNamesTheKey) {
    ProductFolders product;
    vt::TempFolder folder;
    const std::wstring program =
        Repacked(folder, Configuration("",
                                       "[Vantor-NetI]\r\nNetInstall_Setup=1\r\nNetInst_Name001=a.txt\r\n"
                                       "NetInst_URL001=http://127.0.0.1:9/a.txt\r\nNetInst_Base001=1\r\n"
                                       "NetInst_Next001=C:\\Elsewhere\r\n",
                                       false, true));
    ASSERT_FALSE(program.empty());
    const std::set<std::wstring> logsBefore = TemporaryLogs();
    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(vt::RunProcessAnsweringBoxes(program, L"", &boxes, IDOK, kRunTimeoutMs), kStatusFeatureNotSupported);
    NewTemporaryLogs(logsBefore);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Error-Message");
    EXPECT_EQ(boxes[0].text,
              L"This installer does not support network items outside the install folder yet, which the package "
              L"switches on with NetInst_Base001 in [Vantor-NetI]. Nothing has been installed.");
    EXPECT_FALSE(vt::PathExists(product.install()));
}

}  // namespace
