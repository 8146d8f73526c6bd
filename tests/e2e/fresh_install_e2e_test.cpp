// A fresh install (no installation of the product, an install folder the
// run makes) expands the package straight into the install folder; an
// install folder that holds something already takes the usual path through
// the expansion folder. Both runs of the sample, by the real installer as
// its own process, must leave the same end state: contents, last-write
// times, attributes, security descriptors, installed-file record and the
// copy stage's log lines.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "box_driver.h"
#include "e2e_support.h"
#include "test_support.h"

namespace {

const wchar_t kHelloGuid[] = L"{6F1C2B3A-8E2D-4B6F-9A11-5C3D2E1F0A77}";
const wchar_t kKeptLog[] = L"Vantor.Install.01.Log";
const wchar_t kStrayFile[] = L"stray.txt";
const char kInPlaceLine[] = "Install Transactions: Archive expanded into the install folder: ";
constexpr size_t kRecordBytes = 556;
constexpr size_t kRecordFullPathAt = 24;
constexpr size_t kRecordPathBytes = 264;
constexpr size_t kLogStampChars = 21;

using vt_e2e::ProgramFiles;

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
// expansion folder, whose name is the run's own.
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
        RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                      (std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kHelloGuid).c_str());
    }

    // Installs the sample silently from the state `c` asks for and reads what it left.
    void Install(const PathCase& c, EndState* state) {
        Clean();
        if (c.Folder == Before::HoldsAFile) {
            ASSERT_TRUE(CreateDirectoryW(installFolder_.c_str(), nullptr));
            ASSERT_TRUE(vt::WriteFileBytes(installFolder_ + L"\\" + kStrayFile, "not the package's\r\n"));
        }
        std::vector<vt::AnsweredBox> boxes;
        ASSERT_EQ(vt::RunProcessAnsweringBoxes(vt::ProgramFolder() + L"\\packed\\hello.exe", L"", &boxes, IDOK, 120000),
                  1);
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
