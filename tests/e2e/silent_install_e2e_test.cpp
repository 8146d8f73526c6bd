// The bundled sample packed by the real packaging tool and installed
// silently by the real installer as its own process: every file byte for
// byte, the installed-file record, the stamped uninstaller, the kept log and
// no work files left behind.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "format/check_value.h"
#include "format/parameter_slots.h"
#include "box_driver.h"
#include "e2e_support.h"
#include "test_support.h"

namespace {

const wchar_t kHelloGuid[] = L"{6F1C2B3A-8E2D-4B6F-9A11-5C3D2E1F0A77}";
constexpr size_t kRecordBytes = 556;

using vt_e2e::ProgramFiles;

// The start of the OS description of the prefix this test runs in: the
// default one is Windows 7, VANTOR_WINE_VERSION names another.
std::string ExpectedSystem() {
    char version[32] = "";
    if (GetEnvironmentVariableA("VANTOR_WINE_VERSION", version, sizeof(version)) == 0) version[0] = '\0';
    const std::string name = version;
    if (name == "win10") return "Windows 10 - ( 10.0,";
    if (name == "win81") return "Windows 8.1 - ( 6.3,";
    if (name == "win8") return "Windows 8 - ( 6.2,";
    return "Windows 7 - ( 6.1,";
}

std::wstring SourceDir() { return vt::FromAnsi(VANTOR_SOURCE_DIR); }

// The sample's payload folder, seen from Windows (Z: maps the host's root).
std::wstring SampleFiles() {
    std::wstring unix = SourceDir() + L"/samples/hello/files";
    for (wchar_t& c : unix) if (c == L'/') c = L'\\';
    return L"Z:" + unix;
}

std::wstring SampleFile(const std::wstring& name) {
    std::wstring unix = SourceDir() + L"/samples/hello/" + name;
    for (wchar_t& c : unix) if (c == L'/') c = L'\\';
    return L"Z:" + unix;
}

// Relative paths of every file and folder below `root`.
void ListTree(const std::wstring& root, const std::wstring& relative, std::set<std::wstring>* files,
              std::set<std::wstring>* folders) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((root + (relative.empty() ? L"" : L"\\" + relative) + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring child = relative.empty() ? name : relative + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            folders->insert(child);
            ListTree(root, child, files, folders);
        } else {
            files->insert(child);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

std::set<std::wstring> WorkPrefixFiles() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((std::wstring(temp) + L"Vnt*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.insert(entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

uint32_t SlotValue(const std::string& program, uint8_t tag, size_t offset) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(program.data());
    size_t at = ParameterSlotFind(bytes, program.size(), tag);
    uint32_t value = 0;
    EXPECT_NE(at, kParameterSlotNotFound);
    ParameterSlotRead(bytes, program.size(), at, offset, &value);
    return value;
}

uint32_t CheckValueOf(const std::string& bytes) { return CheckValueUpdate(0, bytes.data(), bytes.size()); }

// The sample's entry in the list of installed programs (HKEY_LOCAL_MACHINE,
// the view of this 32-bit test, which is the installer's).
const std::wstring kHelloUninstallKey =
    std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kHelloGuid;

void DeleteHelloUninstallEntry() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kHelloUninstallKey.c_str()); }  // absent is fine

// A REG_SZ value of the sample's entry; `found` tells whether it is there.
std::wstring HelloUninstallValue(const wchar_t* name, bool* found) {
    wchar_t data[1024] = {};
    DWORD type = 0, bytes = sizeof(data) - sizeof(wchar_t);
    HKEY key = nullptr;
    *found = false;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHelloUninstallKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"";
    *found = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) == ERROR_SUCCESS &&
             type == REG_SZ;
    RegCloseKey(key);
    return *found ? std::wstring(data) : L"";
}

class SilentInstall : public ::testing::TestWithParam<const wchar_t*> {
protected:
    void SetUp() override {
        installFolder_ = ProgramFiles() + L"\\Hello Vantor";
        dataFolder_ = ProgramFiles() + L"\\QB-Vantor\\" + kHelloGuid;
        vt::RemoveTree(installFolder_);
        vt::RemoveTree(dataFolder_);
        DeleteHelloUninstallEntry();
    }
    void TearDown() override {
        vt::RemoveTree(installFolder_);
        vt::RemoveTree(dataFolder_);
        DeleteHelloUninstallEntry();
    }
    std::wstring installFolder_, dataFolder_;
};

}  // namespace

TEST_P(SilentInstall, InstallsTheSampleAndRecordsIt) {
    const std::wstring installer = vt::ProgramFolder() + L"\\packed\\" + GetParam() + L".exe";
    ASSERT_TRUE(vt::PathExists(installer));
    const std::set<std::wstring> prefixesBefore = WorkPrefixFiles();

    std::vector<vt::AnsweredBox> boxes;
    ASSERT_EQ(vt::RunProcessAnsweringBoxes(installer, L"", &boxes, IDOK, 120000), 1)
        << "a successful silent install ends with status 1";
    EXPECT_TRUE(boxes.empty()) << "a fully silent install shows no box: " << (boxes.empty() ? "" : vt::ToAnsi(boxes[0].text));

    // Every file of the package, byte for byte, and nothing else but the log.
    std::set<std::wstring> packageFiles, packageFolders, installedFiles, installedFolders;
    ListTree(SampleFiles(), L"", &packageFiles, &packageFolders);
    ListTree(installFolder_, L"", &installedFiles, &installedFolders);
    ASSERT_FALSE(packageFiles.empty());
    for (const std::wstring& file : packageFiles) {
        bool ok = false;
        EXPECT_EQ(vt::ReadFileBytes(installFolder_ + L"\\" + file, &ok),
                  vt::ReadFileBytes(SampleFiles() + L"\\" + file))
            << vt::ToAnsi(file);
        EXPECT_TRUE(ok) << vt::ToAnsi(file);
    }
    installedFiles.erase(L"Vantor.Install.01.Log");
    EXPECT_EQ(installedFiles, packageFiles);
    EXPECT_EQ(installedFolders, packageFolders);

    // instcopy.list: one record per folder (the root included) and per file.
    const std::string record = vt::ReadFileBytes(dataFolder_ + L"\\instcopy.list");
    const size_t records = packageFolders.size() + 1 + packageFiles.size();
    ASSERT_EQ(record.size(), records * kRecordBytes);
    size_t fileRecords = 0;
    for (size_t i = 0; i < records; ++i) {
        const char type = record[i * kRecordBytes];
        const char state = record[i * kRecordBytes + 2];
        if (type == '2') {
            ++fileRecords;
            EXPECT_EQ(state, 'N') << "record " << i << ": a new file";
        } else {
            EXPECT_EQ(type, '1') << "record " << i;
            // The package root keeps its listed state; other folders were made or found.
            EXPECT_TRUE(state == 'N' || state == 'E' || (i == 0 && state == '0')) << "record " << i << " state " << state;
        }
        EXPECT_EQ(record.substr(i * kRecordBytes + 554, 2), "\r\n") << "record " << i;
    }
    EXPECT_EQ(fileRecords, packageFiles.size());

    // The configuration copy and the uninstaller with its three check values.
    const std::string setupCopy = vt::ReadFileBytes(dataFolder_ + L"\\setup.ini");
    if (std::wstring(GetParam()) == L"hello") {
        // The package's keys, except those the install writes back: which
        // shortcuts it made and where, and the install folder's drive path.
        const std::wstring copyPath = dataFolder_ + L"\\setup.ini";
        const std::wstring source = SampleFile(L"Setup.ini");
        const std::set<std::wstring> written = {L"InstFolderBase", L"InstStartMenu"};
        wchar_t sections[4096];
        const DWORD sectionChars = GetPrivateProfileSectionNamesW(sections, 4096, source.c_str());
        ASSERT_GT(sectionChars, 0u);
        for (const wchar_t* section = sections; *section != L'\0'; section += wcslen(section) + 1) {
            wchar_t keys[16384];
            GetPrivateProfileStringW(section, nullptr, L"", keys, 16384, source.c_str());
            for (const wchar_t* key = keys; *key != L'\0'; key += wcslen(key) + 1) {
                if (written.count(key) > 0) continue;
                wchar_t want[2048];
                wchar_t got[2048];
                GetPrivateProfileStringW(section, key, L"", want, 2048, source.c_str());
                GetPrivateProfileStringW(section, key, L"<none>", got, 2048, copyPath.c_str());
                EXPECT_EQ(std::wstring(got), std::wstring(want)) << vt::ToAnsi(section) << " " << vt::ToAnsi(key);
            }
        }
        wchar_t value[2048];
        GetPrivateProfileStringW(L"Vantor-Copy-Base", L"InstFolderBase", L"", value, 2048, copyPath.c_str());
        EXPECT_EQ(std::wstring(value), ProgramFiles());
        GetPrivateProfileStringW(L"Vantor-StartMenu", L"InstStartMenu", L"", value, 2048, copyPath.c_str());
        EXPECT_EQ(std::wstring(value), L"ON");
    }
    EXPECT_NE(setupCopy.find("InstallGUID={6F1C2B3A-8E2D-4B6F-9A11-5C3D2E1F0A77}"), std::string::npos);
    bool haveUninstaller = false;
    const std::string uninstaller = vt::ReadFileBytes(dataFolder_ + L"\\vtuninst.exe", &haveUninstaller);
    ASSERT_TRUE(haveUninstaller);
    EXPECT_EQ(SlotValue(uninstaller, kSlotF9, kSlotValue8), kSlotUninstallerMark);
    EXPECT_EQ(SlotValue(uninstaller, kSlotF9, kSlotValue12), CheckValueOf(setupCopy));
    EXPECT_EQ(SlotValue(uninstaller, kSlotF9, kSlotValue16), CheckValueOf(record));
    EXPECT_EQ(SlotValue(uninstaller, kSlotF9, kSlotValue20), CheckValueOf(vt::ToAnsi(installFolder_)));
    EXPECT_FALSE(vt::PathExists(dataFolder_ + L"\\MoveFile\\uninstAbYzk32.exe")) << "the staged stub became vtuninst.exe";
    // The uninstaller is the program without its payload, and the package
    // carries the program once. In the resource form the uninstaller was cut
    // from the installer's own file to about the bare program's size: its own
    // pictures kept, no package item left, and the loader reads its
    // resources (the uninstall tests run it).
    const std::string bare = vt::ReadFileBytes(vt::ProgramFolder() + L"\\..\\bin\\vantor.exe");
    ASSERT_FALSE(bare.empty());
    const std::string package = vt::ReadFileBytes(installer);
    EXPECT_LT(uninstaller.size(), package.size());
    EXPECT_LT(package.size(), bare.size() + bare.size() / 4)
        << "the package carries the program once, not a second copy for the uninstaller";
    if (std::wstring(GetParam()) == L"hello") {
        EXPECT_LT(uninstaller.size(), bare.size() + 4096);
        HMODULE image = LoadLibraryExW((dataFolder_ + L"\\vtuninst.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(image, nullptr);
        for (int item : {501, 507, 551}) {
            EXPECT_EQ(FindResourceW(image, MAKEINTRESOURCEW(item), L"BINTYPE"), nullptr) << item;
        }
        for (int own : {491, 492}) {
            HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(own), L"BINTYPE");
            EXPECT_NE(found, nullptr) << own;
            if (found != nullptr) {
                EXPECT_GT(SizeofResource(image, found), 0u) << own;
            }
        }
        EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)), nullptr) << "the manifest";
        FreeLibrary(image);
    }

    // The entry in the list of installed programs starts that uninstaller.
    bool found = false;
    const std::wstring command = HelloUninstallValue(L"UninstallString", &found);
    ASSERT_TRUE(found) << "the sample has UnInstallSetup on";
    EXPECT_EQ(command, L"\"" + dataFolder_ + L"\\vtuninst.exe\" -UnInstall/" + kHelloGuid);
    EXPECT_EQ(HelloUninstallValue(L"InstallLocation", &found), installFolder_);
    EXPECT_TRUE(found);
    EXPECT_EQ(HelloUninstallValue(L"UnInstallLocation", &found), dataFolder_);
    EXPECT_TRUE(found);
    // DisplayName is the package's UnInstallDspName, absent when it has none.
    wchar_t shownName[280] = {};
    GetPrivateProfileStringW(L"Vantor-UnInstall", L"UnInstallDspName", L"", shownName, 280,
                             SampleFile(L"Setup.ini").c_str());
    EXPECT_EQ(HelloUninstallValue(L"DisplayName", &found), shownName);
    EXPECT_EQ(found, shownName[0] != L'\0');

    // The kept log holds this run, from initialisation to the finish.
    const std::string log = vt::ReadFileBytes(installFolder_ + L"\\Vantor.Install.01.Log");
    EXPECT_NE(log.find("Vantor Install Log"), std::string::npos);
    EXPECT_NE(log.find("--------------------  Install Transactions  Start  --------------------"), std::string::npos);
    EXPECT_NE(log.find("] - Install Transactions: Status Code ( 1 : 0 - 0 )\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("********************  Install Message Write Finish ********************"), std::string::npos);
    // Lines of initialisation and of the transaction, in their layout.
    const std::string programFiles = vt::ToAnsi(ProgramFiles());
    const std::string lines[] = {
        "[I][001-001] - UserPC OS: " + ExpectedSystem(),
        "[I][001-002] - Install BaseFolder: " + programFiles + "\r\n",
        "[I][001-002] - Install NextFolder: Hello Vantor\r\n",
        "[I][001-002] - Install USB DrivOnly: OFF\r\n",
        "[I][001-003] - Install ProductGUID: {6F1C2B3A-8E2D-4B6F-9A11-5C3D2E1F0A77}\r\n",
        "[I][001-003] - Install Build No: 3\r\n",
        "[I][003-001] - Install Transactions Setup Path: " + vt::ToAnsi(installFolder_) + "\r\n",
        "[I][003-001] - Install Transactions ShortCut DeskTop: ON\r\n",
        "[I][003-001] - Install Transactions: Shortcut Setup >>>>>\r\n",
        // The carried library expands first and works.
        "[I][003-001] - Install Transactions: Archive expand >>>>> (2)\r\n",
        "[I][003-001] - Install Transactions: Archive expand <<<<< (0)\r\n",
        "[I][003-002] - Install Transactions FileCopy: [F:N-][" + vt::ToAnsi(installFolder_) + "\\bin\\hello.cmd]\r\n",
    };
    for (const std::string& line : lines) {
        size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        // Each line starts " yyyy/mm/dd hh:mm:ss ", 21 characters before the level.
        ASSERT_GE(at, 21u);
        const std::string stamp = log.substr(at - 21, 21);
        EXPECT_TRUE(std::regex_match(stamp, std::regex(" \\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} "))) << stamp;
        EXPECT_EQ(log.substr(at - 23, 2), "\r\n") << line;
    }
    EXPECT_EQ(log.find("Archive expand >>>>> (1)"), std::string::npos) << "the system tool was not needed";
    const size_t entryStart = log.find("] - Install Transactions FileCopy: ==========  UnInstall Setup Start  ==========\r\n");
    const size_t entryEnd = log.find("] - Install Transactions FileCopy: ==========  UnInstall Setup End    ==========\r\n");
    EXPECT_NE(entryStart, std::string::npos) << log;
    EXPECT_NE(entryEnd, std::string::npos) << log;
    EXPECT_LT(entryStart, entryEnd) << "the entry is written between its two banner lines";

    // No work files, no expand folder, no lists.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    EXPECT_FALSE(vt::PathExists(std::wstring(temp) + kHelloGuid));
    EXPECT_FALSE(vt::PathExists(std::wstring(temp) + kHelloGuid + L".list1"));
    EXPECT_FALSE(vt::PathExists(std::wstring(temp) + kHelloGuid + L".back"));
    EXPECT_EQ(WorkPrefixFiles(), prefixesBefore);
}

INSTANTIATE_TEST_SUITE_P(Packed, SilentInstall, ::testing::Values(L"hello", L"hello_appended"));
