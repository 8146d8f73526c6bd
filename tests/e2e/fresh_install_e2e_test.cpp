// A fresh install (no installation of the product, an install folder the
// run makes) expands the package straight into the install folder; an
// install folder that holds something already takes the usual path through
// the expansion folder. Both runs of the sample, by the real installer as
// its own process, must leave the same end state: contents, last-write
// times, attributes, security descriptors, installed-file record and the
// copy stage's log lines. A fresh install that fails or is cancelled after
// that expansion leaves nothing of the product; an expansion that fails in
// the install folder gives way to the usual path.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "box_driver.h"
#include "e2e_support.h"
#include "format/check_value.h"
#include "format/parameter_slots.h"
#include "package_edit.h"
#include "test_support.h"

namespace {

const wchar_t kHelloGuid[] = L"{6F1C2B3A-8E2D-4B6F-9A11-5C3D2E1F0A77}";
const wchar_t kKeptLog[] = L"Vantor.Install.01.Log";
const wchar_t kStrayFile[] = L"stray.txt";
const char kInPlaceLine[] = "Install Transactions: Archive expanded into the install folder: ";
constexpr size_t kRecordBytes = 556;
constexpr size_t kRecordRelativeOffsetAt = 4;
constexpr size_t kRecordFullPathAt = 24;
constexpr size_t kRecordPathBytes = 264;
constexpr size_t kLogStampChars = 21;

using vt_e2e::ProgramFiles;
using vt_e2e::TempFolder;

const wchar_t kUninstallKeys[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr DWORD kRunMs = 120000;

std::wstring HelloInstaller() { return vt::ProgramFolder() + L"\\packed\\hello.exe"; }

bool UninstallEntryThere(const std::wstring& guid) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kUninstallKeys + guid).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

using vt_e2e::WorkNames;

// What an install leaves of one file or folder.
struct Entry {
    std::string Content;      // files only
    FILETIME LastWrite;       // files only
    DWORD Attributes;
    std::wstring Security;    // owner, group and access list as text

    bool operator==(const Entry& other) const {
        return Content == other.Content && CompareFileTime(&LastWrite, &other.LastWrite) == 0 &&
               Attributes == other.Attributes && Security == other.Security;
    }
};

std::wstring SecurityText(const std::wstring& path) {
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                      DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    GetFileSecurityW(path.c_str(), what, nullptr, 0, &needed);
    if (needed == 0) return L"<unreadable>";
    std::vector<BYTE> descriptor(needed);
    if (!GetFileSecurityW(path.c_str(), what, descriptor.data(), needed, &needed)) return L"<unreadable>";
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1, what, &text,
                                                              nullptr)) {
        return L"<unconvertible>";
    }
    std::wstring result = text;
    LocalFree(text);
    return result;
}

void ReadEntries(const std::wstring& root, const std::wstring& relative, std::map<std::wstring, Entry>* entries) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((root + (relative.empty() ? L"" : L"\\" + relative) + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = relative.empty() ? name : relative + L"\\" + name;
        const std::wstring path = root + L"\\" + child;
        Entry entry = {};
        entry.Attributes = found.dwFileAttributes;
        entry.Security = SecurityText(path);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ReadEntries(root, child, entries);
        } else {
            entry.Content = vt::ReadFileBytes(path);
            entry.LastWrite = found.ftLastWriteTime;
        }
        (*entries)[child] = entry;
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

// instcopy.list with each record's package path cut to its part below the
// expansion folder, whose name is the run's own (its length too: the work
// prefix's number has no fixed count of digits), and the offset of the
// relative path taken from the cut.
std::vector<std::string> RecordsBelowRoot(const std::string& list) {
    std::vector<std::string> records;
    if (list.size() < kRecordBytes || list.size() % kRecordBytes != 0) return records;
    const size_t rootLength = std::string(list.c_str() + kRecordFullPathAt).size();
    for (size_t at = 0; at < list.size(); at += kRecordBytes) {
        std::string record = list.substr(at, kRecordBytes);
        const std::string fullPath = record.c_str() + kRecordFullPathAt;
        EXPECT_GE(fullPath.size(), rootLength) << fullPath;
        std::string cut = fullPath.size() >= rootLength ? fullPath.substr(rootLength) : fullPath;
        cut.resize(kRecordPathBytes, '\0');
        record.replace(kRecordFullPathAt, kRecordPathBytes, cut);
        uint32_t offset = 0;
        std::memcpy(&offset, &record[kRecordRelativeOffsetAt], sizeof(offset));
        if (offset >= rootLength) offset -= static_cast<uint32_t>(rootLength);
        std::memcpy(&record[kRecordRelativeOffsetAt], &offset, sizeof(offset));
        records.push_back(record);
    }
    return records;
}

// The copy stage's lines of a kept log, without their time stamps.
std::vector<std::string> CopyLines(const std::string& log) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find("\r\n", at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        if (line.size() > kLogStampChars && line.find("Install Transactions FileCopy") != std::string::npos) {
            lines.push_back(line.substr(kLogStampChars));
        }
        at = end + 2;
    }
    return lines;
}

struct EndState {
    std::map<std::wstring, Entry> Installed;
    std::vector<std::string> Records;
    std::vector<std::string> Lines;
    bool InPlace;
};

// How the install folder is found before the run.
enum class Before { Missing, HoldsAFile };

struct PathCase {
    const char* Name;
    Before Folder;
    bool InPlace;   // the expansion went straight into the install folder
};

const PathCase kPathCases[] = {
    {"FreshFolderExpandsInPlace", Before::Missing, true},
    {"FolderHoldingAFileTakesTheUsualPath", Before::HoldsAFile, false},
};

class FreshInstall : public ::testing::Test {
protected:
    void SetUp() override {
        installFolder_ = ProgramFiles() + L"\\Hello Vantor";
        dataFolder_ = ProgramFiles() + L"\\QB-Vantor\\" + kHelloGuid;
        Clean();
    }
    void TearDown() override { Clean(); }
    void Clean() {
        vt::RemoveTree(installFolder_);
        vt::RemoveTree(dataFolder_);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKeys) + kHelloGuid).c_str());
    }

    // Installs the sample silently from the state `c` asks for and reads what it left.
    void Install(const PathCase& c, EndState* state) {
        Clean();
        if (c.Folder == Before::HoldsAFile) {
            ASSERT_TRUE(CreateDirectoryW(installFolder_.c_str(), nullptr));
            ASSERT_TRUE(vt::WriteFileBytes(installFolder_ + L"\\" + kStrayFile, "not the package's\r\n"));
        }
        std::vector<vt::AnsweredBox> boxes;
        ASSERT_EQ(vt::RunProcessAnsweringBoxes(HelloInstaller(), L"", &boxes, IDOK, kRunMs), 1);
        EXPECT_TRUE(boxes.empty());
        ReadEntries(installFolder_, L"", &state->Installed);
        const std::string log = vt::ReadFileBytes(installFolder_ + L"\\" + kKeptLog);
        state->Installed.erase(kKeptLog);
        if (c.Folder == Before::HoldsAFile) {
            EXPECT_EQ(state->Installed.at(kStrayFile).Content, "not the package's\r\n");
            state->Installed.erase(kStrayFile);
        }
        state->Records = RecordsBelowRoot(vt::ReadFileBytes(dataFolder_ + L"\\instcopy.list"));
        state->Lines = CopyLines(log);
        state->InPlace = log.find(kInPlaceLine) != std::string::npos;
        EXPECT_EQ(state->InPlace, c.InPlace) << c.Name << "\n" << log;
        EXPECT_FALSE(state->Records.empty()) << c.Name;
        EXPECT_FALSE(state->Lines.empty()) << c.Name;
    }

    std::wstring installFolder_, dataFolder_;
};

}  // namespace

TEST_F(FreshInstall, SameEndStateInPlaceAndThroughTheExpansionFolder) {
    EndState states[2];
    for (size_t i = 0; i < 2; ++i) {
        Install(kPathCases[i], &states[i]);
        ASSERT_FALSE(HasFatalFailure()) << kPathCases[i].Name;
    }
    const EndState& inPlace = states[0];
    const EndState& usual = states[1];
    ASSERT_FALSE(inPlace.Installed.empty());
    EXPECT_EQ(inPlace.Installed.size(), usual.Installed.size());
    for (const auto& entry : usual.Installed) {
        auto other = inPlace.Installed.find(entry.first);
        ASSERT_NE(other, inPlace.Installed.end()) << vt::ToAnsi(entry.first);
        EXPECT_EQ(other->second.Content, entry.second.Content) << vt::ToAnsi(entry.first);
        EXPECT_EQ(other->second.Attributes, entry.second.Attributes) << vt::ToAnsi(entry.first);
        EXPECT_EQ(vt::ToAnsi(other->second.Security), vt::ToAnsi(entry.second.Security)) << vt::ToAnsi(entry.first);
        EXPECT_TRUE(other->second == entry.second) << vt::ToAnsi(entry.first) << ": the last-write time differs";
    }
    ASSERT_EQ(inPlace.Records.size(), usual.Records.size());
    for (size_t i = 0; i < usual.Records.size(); ++i) {
        EXPECT_EQ(inPlace.Records[i], usual.Records[i]) << "record " << i;
    }
    EXPECT_EQ(inPlace.Lines, usual.Lines);
}

namespace {

// A fault after the expansion into the install folder: the package list,
// which the transaction writes next, is held for the whole run.
struct FaultCase {
    const char* Name;
    const wchar_t* Folder;    // the install folder below Program Files
    const wchar_t* MadeTop;   // the topmost folder the run makes for it, below Program Files
    bool FolderOption;        // given by /quiet /dir=, else the package's
    long ExitCode;
};

const FaultCase kFaultCases[] = {
    {"PackagesFolder", L"Hello Vantor", L"Hello Vantor", false, 510},
    {"FolderWithNewParents", L"Vantor Fresh Parent\\Deeper\\Hello Vantor", L"Vantor Fresh Parent", true, 1603},
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.Name; }

class FreshInstallFault : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        top_ = ProgramFiles() + L"\\" + GetParam().MadeTop;
        dataFolder_ = ProgramFiles() + L"\\QB-Vantor\\" + kHelloGuid;
        Clean();
    }
    void TearDown() override { Clean(); }
    void Clean() {
        vt::RemoveTree(top_);
        vt::RemoveTree(dataFolder_);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKeys) + kHelloGuid).c_str());
        DeleteFileW((TempFolder() + kKeptLog).c_str());
    }
    std::wstring top_, dataFolder_;
};

}  // namespace

TEST_P(FreshInstallFault, FailureAfterTheExpansionLeavesNothing) {
    const FaultCase& c = GetParam();
    const std::wstring install = ProgramFiles() + L"\\" + c.Folder;
    const std::set<std::wstring> workBefore = WorkNames();
    std::vector<vt::AnsweredBox> boxes;
    long exitCode = 0;
    {
        vt_e2e::PackageListHolder holder;
        exitCode = vt::RunProcessAnsweringBoxes(HelloInstaller(), c.FolderOption ? L"/quiet /dir=\"" + install + L"\"" : L"",
                                                &boxes, IDOK, kRunMs);
        EXPECT_TRUE(holder.Held());
    }
    EXPECT_EQ(exitCode, c.ExitCode);
    EXPECT_TRUE(boxes.empty());
    // Nothing was installed: the log is kept in the temporary folder.
    const std::string log = vt::ReadFileBytes(TempFolder() + kKeptLog);
    EXPECT_NE(log.find(kInPlaceLine + vt::ToAnsi(install)), std::string::npos) << log;
    EXPECT_NE(log.find("Install Transactions: Status Code ( 157 : 510 - 32 )"), std::string::npos) << log;
    EXPECT_FALSE(vt::PathExists(top_)) << "the folders the run made are gone";
    EXPECT_FALSE(vt::PathExists(dataFolder_)) << "the product data folder is gone";
    EXPECT_FALSE(UninstallEntryThere(kHelloGuid));
    EXPECT_EQ(WorkNames(), workBefore) << "no work file or folder is left";
}

INSTANTIATE_TEST_SUITE_P(FreshInstallFaults, FreshInstallFault, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.Name); });

// A file where the product data folder belongs: the record and the
// uninstaller could not be written, so the product could never be removed
// as a whole. The install fails (163, detail 528) and takes its files back;
// the file in the way stays as it was. A silent run ends with the detail.
TEST_F(FreshInstall, AFileInThePlaceOfTheProductDataFolderFailsTheInstall) {
    const std::wstring install = ProgramFiles() + L"\\Hello Vantor";
    const std::wstring vendor = ProgramFiles() + L"\\QB-Vantor";
    const std::wstring blocker = vendor + L"\\" + kHelloGuid;
    auto clean = [&] {
        vt::RemoveTree(install);
        DeleteFileW(blocker.c_str());
        RemoveDirectoryW(vendor.c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKeys) + kHelloGuid).c_str());
        DeleteFileW((TempFolder() + kKeptLog).c_str());
    };
    clean();
    CreateDirectoryW(vendor.c_str(), nullptr);
    ASSERT_TRUE(vt::WriteFileBytes(blocker, "not a folder"));
    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(vt::RunProcessAnsweringBoxes(HelloInstaller(), L"", &boxes, IDOK, kRunMs), 528);
    const std::string log = vt::ReadFileBytes(TempFolder() + kKeptLog);
    EXPECT_NE(log.find("Install Transactions: Status Code ( 163 : 528 - "), std::string::npos) << log;
    EXPECT_FALSE(vt::PathExists(install)) << "the installed files are taken back";
    EXPECT_EQ(vt::ReadFileBytes(blocker), "not a folder");
    EXPECT_FALSE(UninstallEntryThere(kHelloGuid));
    clean();
}

namespace {

constexpr int kPayloadItem = 551;
const wchar_t kFirstName[] = L"data\\greetings\\en.txt";
const wchar_t kSecondName[] = L"data\\greetings\\fr.txt";

// The package items are found by their bytes in the program's image: the
// payload item read through the resource functions, then its one place.
size_t PayloadOffset(const std::wstring& program, const std::string& image, std::string* payload) {
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return std::string::npos;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kPayloadItem), L"BINTYPE");
    if (found != nullptr) {
        const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
        if (data != nullptr) payload->assign(data, SizeofResource(module, found));
    }
    FreeLibrary(module);
    if (payload->empty()) return std::string::npos;
    const size_t at = image.find(*payload);
    return at != std::string::npos && image.find(*payload, at + 1) == std::string::npos ? at : std::string::npos;
}

}  // namespace

// A cabinet that names one file twice, as another packer could write it:
// the expansion into the install folder, which creates every file new,
// stops at the second one; what it wrote goes, and the usual expansion
// (which overwrites) installs the package.
TEST_F(FreshInstall, ExpansionFailingInTheInstallFolderGivesWayToTheUsualPath) {
    const std::wstring program = HelloInstaller();
    std::string image = vt::ReadFileBytes(program);
    std::string payload;
    const size_t payloadAt = PayloadOffset(program, image, &payload);
    ASSERT_NE(payloadAt, std::string::npos);
    const std::string first = vt::ToAnsi(kFirstName);
    const std::string second = vt::ToAnsi(kSecondName);
    const size_t nameAt = payload.find(second + '\0');
    ASSERT_NE(nameAt, std::string::npos);
    ASSERT_EQ(payload.find(second + '\0', nameAt + 1), std::string::npos);
    ASSERT_NE(payload.find(first + '\0'), std::string::npos);
    payload.replace(nameAt, first.size(), first);
    image.replace(payloadAt, payload.size(), payload);
    vt::TempFolder folder;
    const std::wstring altered = folder / L"hello-name-twice.exe";
    ASSERT_TRUE(vt::WriteFileBytes(altered, image));
    ASSERT_TRUE(vt::PatchSlot(altered, kSlotF1, kSlotValue8, CheckValueUpdate(0, payload.data(), payload.size())));

    std::vector<vt::AnsweredBox> boxes;
    ASSERT_EQ(vt::RunProcessAnsweringBoxes(altered, L"", &boxes, IDOK, kRunMs), 1);
    EXPECT_TRUE(boxes.empty());
    const std::string log = vt::ReadFileBytes(installFolder_ + L"\\" + kKeptLog);
    EXPECT_EQ(log.find(kInPlaceLine), std::string::npos) << log;
    EXPECT_NE(log.find("Install Transactions: Archive not expanded into " + vt::ToAnsi(installFolder_) +
                       " ( -492 - 8 ), expanded as usual"),
              std::string::npos)
        << log;

    // The package's files and nothing more; the name given twice holds one of its two files.
    std::map<std::wstring, Entry> installed;
    std::map<std::wstring, Entry> package;
    ReadEntries(installFolder_, L"", &installed);
    ReadEntries(vt_e2e::SourceFile(L"samples/hello/files"), L"", &package);
    EXPECT_EQ(installed.erase(kKeptLog), 1u);
    const std::string firstContent = package.at(kFirstName).Content;
    const std::string secondContent = package.at(kSecondName).Content;
    package.erase(kSecondName);
    ASSERT_EQ(installed.size(), package.size());
    for (const auto& entry : package) {
        auto other = installed.find(entry.first);
        ASSERT_NE(other, installed.end()) << vt::ToAnsi(entry.first);
        if (entry.first == kFirstName) {
            EXPECT_TRUE(other->second.Content == firstContent || other->second.Content == secondContent);
        } else {
            EXPECT_EQ(other->second.Content, entry.second.Content) << vt::ToAnsi(entry.first);
        }
    }
    EXPECT_FALSE(vt::ReadFileBytes(dataFolder_ + L"\\instcopy.list").empty());
    EXPECT_TRUE(UninstallEntryThere(kHelloGuid));
}
