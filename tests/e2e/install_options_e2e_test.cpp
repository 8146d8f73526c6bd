// The copy options of a package, each packed by the real packaging tool and
// installed silently by the real installer as its own process, mostly twice
// in a row over the same install folder: which installed files a second
// install replaces or keeps (skip, always, ask, newer-file and old-version
// rules, skip names), the files that go to the uninstaller's folder, and the
// numbered backups of replaced files. Every check reads the install folder
// byte for byte and the records of instcopy.list.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "box_driver.h"
#include "e2e_support.h"
#include "test_support.h"

namespace {

constexpr size_t kRecordBytes = 556;
constexpr size_t kRecordFullPathAt = 24;
constexpr size_t kRecordDestinationAt = 288;
constexpr size_t kRecordPathBytes = 264;
constexpr DWORD kInstallTimeoutMs = 120000;
constexpr long kInstallSucceeded = 1;
// File times count in 100-nanosecond steps.
constexpr LONGLONG kOneSecond = 10000000LL;
constexpr LONGLONG kOneDay = 86400LL * kOneSecond;
// The backups leave this much free on the install drive.
constexpr ULONGLONG kBackupReserveBytes = 1048576ULL * 1024ULL;

using vt_e2e::ProgramFiles;

std::wstring Installer(const std::wstring& package) { return vt::ProgramFolder() + L"\\packed\\" + package + L".exe"; }

// A fixture package's payload folder, seen from Windows (Z: maps the host's root).
std::wstring PackageFiles(const std::wstring& package) {
    std::wstring unix = vt::FromAnsi(VANTOR_SOURCE_DIR) + L"/tests/fixtures/packages/" + package + L"/files";
    for (wchar_t& c : unix) if (c == L'/') c = L'\\';
    return L"Z:" + unix;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsLogName(const std::wstring& relative) {
    return relative.rfind(L"Vantor.Install.", 0) == 0 && relative.size() > 4 &&
           relative.compare(relative.size() - 4, 4, L".Log") == 0;
}

// Relative paths of every file below `root`, the kept logs left out.
void ListFiles(const std::wstring& root, const std::wstring& relative, std::set<std::wstring>* files) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((root + (relative.empty() ? L"" : L"\\" + relative) + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring child = relative.empty() ? name : relative + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ListFiles(root, child, files);
        } else if (!(relative.empty() && IsLogName(name))) {
            files->insert(child);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

std::set<std::wstring> FilesBelow(const std::wstring& root) {
    std::set<std::wstring> files;
    ListFiles(root, L"", &files);
    return files;
}

// Every kept log of the install folder, one after another.
std::string AllLogs(const std::wstring& installFolder) {
    std::string text;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((installFolder + L"\\Vantor.Install.*.Log").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return text;
    do text += vt::ReadFileBytes(installFolder + L"\\" + entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return text;
}

// One record of instcopy.list, its paths made readable.
struct Record {
    char type;
    char state;
    std::string relative;      // below the package root; a folder's without its backslash
    std::string fullPath;
    std::string destination;
};

std::string FieldText(const std::string& bytes, size_t at) {
    std::string field = bytes.substr(at, kRecordPathBytes);
    return field.substr(0, field.find('\0'));
}

std::vector<Record> ReadRecords(const std::wstring& dataFolder) {
    std::vector<Record> records;
    const std::string bytes = vt::ReadFileBytes(dataFolder + L"\\instcopy.list");
    EXPECT_EQ(bytes.size() % kRecordBytes, 0u);
    std::string root;
    for (size_t at = 0; at + kRecordBytes <= bytes.size(); at += kRecordBytes) {
        Record record;
        record.type = bytes[at];
        record.state = bytes[at + 2];
        record.fullPath = FieldText(bytes, at + kRecordFullPathAt);
        record.destination = FieldText(bytes, at + kRecordDestinationAt);
        if (at == 0) root = record.fullPath;
        if (at > 0 && record.fullPath.size() > root.size() && record.fullPath.compare(0, root.size(), root) == 0) {
            record.relative = record.fullPath.substr(root.size());
            if (!record.relative.empty() && record.relative.back() == '\\') record.relative.pop_back();
        }
        records.push_back(record);
    }
    return records;
}

// The package's record of `relative` (ASCII case ignored), or null.
const Record* FindRecord(const std::vector<Record>& records, const std::wstring& relative) {
    const std::string wanted = Lower(vt::ToAnsi(relative));
    for (size_t i = 1; i < records.size(); ++i) {
        if (!records[i].fullPath.empty() && Lower(records[i].relative) == wanted) return &records[i];
    }
    return nullptr;
}

FILETIME LastWriteTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) << vt::ToAnsi(path);
    return data.ftLastWriteTime;
}

LONGLONG TimeValue(const FILETIME& time) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

bool SetLastWriteTime(const std::wstring& path, LONGLONG value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(value) & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(value) >> 32);
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BOOL ok = SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
    return ok != FALSE;
}

std::string EditedContent(const std::wstring& relative, int generation) {
    return "Changed on the machine (" + std::to_string(generation) + "): " + vt::ToAnsi(relative) + "\r\n";
}

// The install folder and the product data folder of one fixture product,
// removed before the test and again after it.
class ProductFolders {
public:
    ProductFolders(const std::wstring& folderName, const std::wstring& guid)
        : install_(ProgramFiles() + L"\\" + folderName), data_(ProgramFiles() + L"\\QB-Vantor\\" + guid) {
        Clean();
    }
    ~ProductFolders() { Clean(); }
    ProductFolders(const ProductFolders&) = delete;
    ProductFolders& operator=(const ProductFolders&) = delete;
    const std::wstring& install() const { return install_; }
    const std::wstring& data() const { return data_; }
    std::wstring Installed(const std::wstring& relative) const { return install_ + L"\\" + relative; }

private:
    void Clean() {
        vt::RemoveTree(install_);
        vt::RemoveTree(data_);
    }
    std::wstring install_, data_;
};

// The boxes of a silent run with confirmation that open and close the run.
bool IsSilentRunBox(const vt::AnsweredBox& box) {
    return box.text.find(L" - Start the installation.") != std::wstring::npos ||
           box.text == L"The installer has finished successfully processed." ||
           box.text == L"Installation process has ended in failure.";
}

// Runs a packed installer, answering its boxes with `button` (the start box
// of a silent run with confirmation with Yes). `boxes` receives every other box.
long Install(const std::wstring& package, int button, std::vector<vt::AnsweredBox>* boxes) {
    std::vector<vt::AnsweredBox> all;
    const long result = vt::RunProcessAnsweringBoxes(
        Installer(package), L"", &all,
        [button](const vt::AnsweredBox& box) { return IsSilentRunBox(box) ? IDYES : button; }, kInstallTimeoutMs);
    for (const vt::AnsweredBox& box : all) {
        if (!IsSilentRunBox(box)) boxes->push_back(box);
    }
    return result;
}

// A first install into an empty folder: every file of the package, new.
void FirstInstall(const std::wstring& package, const ProductFolders& product) {
    ASSERT_TRUE(vt::PathExists(Installer(package))) << vt::ToAnsi(package);
    std::vector<vt::AnsweredBox> boxes;
    ASSERT_EQ(Install(package, IDOK, &boxes), kInstallSucceeded) << vt::ToAnsi(package);
    ASSERT_TRUE(boxes.empty()) << vt::ToAnsi(boxes[0].text);
    const std::vector<Record> records = ReadRecords(product.data());
    for (const std::wstring& file : FilesBelow(PackageFiles(package))) {
        ASSERT_EQ(vt::ReadFileBytes(product.Installed(file)), vt::ReadFileBytes(PackageFiles(package) + L"\\" + file))
            << vt::ToAnsi(file);
        const Record* record = FindRecord(records, file);
        ASSERT_NE(record, nullptr) << vt::ToAnsi(file);
        EXPECT_EQ(record->type, '2') << vt::ToAnsi(file);
        EXPECT_EQ(record->state, 'N') << vt::ToAnsi(file);
    }
}

std::string DestinationTag(const char* tag, const std::wstring& destination) {
    return std::string("Install Transactions FileCopy: ") + tag + "[" + vt::ToAnsi(destination) + "]";
}

// ---------------------------------------------------------------------------
// Overwrite rules: the second install of a package meets every file of the
// first one changed on the machine.

struct OverwriteCase {
    const char* label;
    const wchar_t* package;
    const wchar_t* folderName;
    const wchar_t* guid;
    int button;          // the answer to each confirmation box
    bool asks;           // one confirmation box per installed file
    bool replaced;       // the package's content replaces the changed files
    const char* logTag;  // copy-log tag of each file
};

void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.label; }

class OverwriteRule : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(OverwriteRule, SecondInstallKeepsOrReplacesChangedFiles) {
    const OverwriteCase& c = GetParam();
    ProductFolders product(c.folderName, c.guid);
    FirstInstall(c.package, product);
    if (HasFatalFailure()) return;

    const std::set<std::wstring> packageFiles = FilesBelow(PackageFiles(c.package));
    for (const std::wstring& file : packageFiles) {
        ASSERT_TRUE(vt::WriteFileBytes(product.Installed(file), EditedContent(file, 1)));
    }

    std::vector<vt::AnsweredBox> boxes;
    ASSERT_EQ(Install(c.package, c.button, &boxes), kInstallSucceeded);
    ASSERT_EQ(boxes.size(), c.asks ? packageFiles.size() : 0u) << (boxes.empty() ? "" : vt::ToAnsi(boxes[0].text));
    for (const vt::AnsweredBox& box : boxes) EXPECT_EQ(box.caption, L"Confirm-Message");

    EXPECT_EQ(FilesBelow(product.install()), packageFiles);
    const std::vector<Record> records = ReadRecords(product.data());
    const std::string logs = AllLogs(product.install());
    for (const std::wstring& file : packageFiles) {
        const std::string expected = c.replaced ? vt::ReadFileBytes(PackageFiles(c.package) + L"\\" + file)
                                                : EditedContent(file, 1);
        EXPECT_EQ(vt::ReadFileBytes(product.Installed(file)), expected) << vt::ToAnsi(file);
        const Record* record = FindRecord(records, file);
        ASSERT_NE(record, nullptr) << vt::ToAnsi(file);
        EXPECT_EQ(record->type, c.replaced ? '2' : '3') << vt::ToAnsi(file);
        EXPECT_EQ(record->state, 'U') << vt::ToAnsi(file) << ": an installed file was involved";
        EXPECT_EQ(Lower(record->destination), Lower(vt::ToAnsi(product.Installed(file)))) << vt::ToAnsi(file);
        EXPECT_NE(logs.find(DestinationTag(c.logTag, product.Installed(file))), std::string::npos)
            << vt::ToAnsi(file) << " " << c.logTag;
        if (c.asks) {
            const bool named = std::any_of(boxes.begin(), boxes.end(), [&](const vt::AnsweredBox& box) {
                return Lower(vt::ToAnsi(box.text)).find(Lower(vt::ToAnsi(product.Installed(file)))) != std::string::npos;
            });
            EXPECT_TRUE(named) << "a confirmation box names " << vt::ToAnsi(file);
        }
    }
    const Record* folder = FindRecord(records, L"app");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->type, '1');
    EXPECT_EQ(folder->state, 'E') << "the folder was there from the first install";
}

INSTANTIATE_TEST_SUITE_P(
    InstallOption, OverwriteRule,
    ::testing::Values(
        OverwriteCase{"SkipKeepsInstalledFiles", L"option_skip", L"Vantor Option Skip",
                      L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E101}", IDOK, false, false, "[F:S3]"},
        OverwriteCase{"SkipWinsOverCopyGo", L"option_skip_copygo", L"Vantor Option Skip CopyGo",
                      L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E102}", IDOK, false, false, "[F:S3]"},
        OverwriteCase{"CopyGoReplacesWithoutAsking", L"option_copygo", L"Vantor Option CopyGo",
                      L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E103}", IDNO, false, true, "[F:U-]"},
        // Silent with confirmation: somebody is there to answer.
        OverwriteCase{"AskAnsweredYesReplaces", L"option_ask_confirm", L"Vantor Option Ask Confirm",
                      L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E10B}", IDYES, true, true, "[F:U-]"},
        OverwriteCase{"AskAnsweredNoKeeps", L"option_ask_confirm", L"Vantor Option Ask Confirm",
                      L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E10B}", IDNO, true, false, "[F:S4]"},
        // Fully silent: nobody is asked, the installed files stay unconfirmed.
        OverwriteCase{"AskInAFullySilentRunKeeps", L"option_ask", L"Vantor Option Ask",
                      L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E104}", IDYES, false, false, "[F:S5]"}),
    // OldVersionOverwrite is raised by the existing-installation decision
    // (an older package over a newer installation); until that decision is
    // built, the copy stage's unit tests cover the flag.
    [](const ::testing::TestParamInfo<OverwriteCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// InstNewFile: an installed file is replaced without asking unless it is
// newer, to the second, than the package's file.

const wchar_t kNewFilePackage[] = L"option_newfile";
const wchar_t kNewFileFolder[] = L"Vantor Option NewFile";
const wchar_t kNewFileGuid[] = L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E105}";

struct NewFileCase {
    const char* label;
    LONGLONG offset;     // installed file's last write, from the packed file's (whole seconds)
    int button;
    bool asks;
    bool replaced;
};

void PrintTo(const NewFileCase& c, std::ostream* os) { *os << c.label; }

class NewFileRule : public ::testing::TestWithParam<NewFileCase> {};

TEST_P(NewFileRule, ComparesLastWriteTimesToTheSecond) {
    const NewFileCase& c = GetParam();
    ProductFolders product(kNewFileFolder, kNewFileGuid);
    FirstInstall(kNewFilePackage, product);
    if (HasFatalFailure()) return;

    // The first install gave each file the packed file's times.
    const std::set<std::wstring> packageFiles = FilesBelow(PackageFiles(kNewFilePackage));
    for (const std::wstring& file : packageFiles) {
        const LONGLONG packed = TimeValue(LastWriteTime(product.Installed(file)));
        const LONGLONG wholeSecond = packed - packed % kOneSecond;
        ASSERT_TRUE(vt::WriteFileBytes(product.Installed(file), EditedContent(file, 1)));
        ASSERT_TRUE(SetLastWriteTime(product.Installed(file), wholeSecond + c.offset)) << vt::ToAnsi(file);
    }

    std::vector<vt::AnsweredBox> boxes;
    ASSERT_EQ(Install(kNewFilePackage, c.button, &boxes), kInstallSucceeded);
    ASSERT_EQ(boxes.size(), c.asks ? packageFiles.size() : 0u) << (boxes.empty() ? "" : vt::ToAnsi(boxes[0].text));

    const std::vector<Record> records = ReadRecords(product.data());
    for (const std::wstring& file : packageFiles) {
        const std::string packed = vt::ReadFileBytes(PackageFiles(kNewFilePackage) + L"\\" + file);
        EXPECT_EQ(vt::ReadFileBytes(product.Installed(file)), c.replaced ? packed : EditedContent(file, 1))
            << vt::ToAnsi(file);
        const Record* record = FindRecord(records, file);
        ASSERT_NE(record, nullptr) << vt::ToAnsi(file);
        EXPECT_EQ(record->type, c.replaced ? '2' : '3') << vt::ToAnsi(file);
        EXPECT_EQ(record->state, 'U') << vt::ToAnsi(file);
    }
}

INSTANTIATE_TEST_SUITE_P(
    InstallOption, NewFileRule,
    ::testing::Values(NewFileCase{"PackageNewerReplacesWithoutAsking", -kOneDay, IDNO, false, true},
                      NewFileCase{"SameTimeReplacesWithoutAsking", 0, IDNO, false, true},
                      NewFileCase{"SameSecondReplacesWithoutAsking", kOneSecond * 9 / 10, IDNO, false, true},
                      NewFileCase{"InstalledOneSecondNewerAsksNoKeeps", kOneSecond, IDNO, true, false},
                      NewFileCase{"InstalledNewerAsksYesReplaces", kOneDay, IDYES, true, true}),
    [](const ::testing::TestParamInfo<NewFileCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Skip names: a named file is kept once it is installed, whatever the
// overwrite rule (the fixture replaces every other file); a named file that
// is not installed yet arrives as any new file.

TEST(InstallOptionSkipNames, KeepNamedFilesOnlyOnceInstalled) {
    const wchar_t package[] = L"option_skipnames";
    ProductFolders product(L"Vantor Option Skip Names", L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E108}");
    FirstInstall(package, product);  // nothing installed yet: every named file arrives
    if (::testing::Test::HasFatalFailure()) return;

    const std::wstring keep = L"app\\keep.txt", settings = L"app\\settings.ini", main = L"app\\main.txt",
                       late = L"new\\late.txt";
    for (const std::wstring& file : {keep, settings, main}) {
        ASSERT_TRUE(vt::WriteFileBytes(product.Installed(file), EditedContent(file, 1)));
    }
    ASSERT_TRUE(DeleteFileW(product.Installed(late).c_str()));

    std::vector<vt::AnsweredBox> boxes;
    ASSERT_EQ(Install(package, IDNO, &boxes), kInstallSucceeded);
    EXPECT_TRUE(boxes.empty());

    const std::wstring files = PackageFiles(package);
    EXPECT_EQ(vt::ReadFileBytes(product.Installed(keep)), EditedContent(keep, 1));
    EXPECT_EQ(vt::ReadFileBytes(product.Installed(settings)), EditedContent(settings, 1))
        << "the name matches in other letter case";
    EXPECT_EQ(vt::ReadFileBytes(product.Installed(main)), vt::ReadFileBytes(files + L"\\" + main));
    EXPECT_EQ(vt::ReadFileBytes(product.Installed(late)), vt::ReadFileBytes(files + L"\\" + late));
    EXPECT_EQ(FilesBelow(product.install()), FilesBelow(files));

    const std::vector<Record> records = ReadRecords(product.data());
    const std::string logs = AllLogs(product.install());
    struct Expected {
        std::wstring file;
        char type;
        char state;
        const char* tag;
    };
    for (const Expected& e : {Expected{keep, '3', 'U', "[F:S1]"}, Expected{settings, '3', 'U', "[F:S1]"},
                              Expected{main, '2', 'U', "[F:U-]"}, Expected{late, '2', 'N', "[F:N-]"}}) {
        const Record* record = FindRecord(records, e.file);
        ASSERT_NE(record, nullptr) << vt::ToAnsi(e.file);
        EXPECT_EQ(record->type, e.type) << vt::ToAnsi(e.file);
        EXPECT_EQ(record->state, e.state) << vt::ToAnsi(e.file);
        EXPECT_EQ(Lower(record->destination), Lower(vt::ToAnsi(product.Installed(e.file)))) << vt::ToAnsi(e.file);
        const std::string line = Lower(DestinationTag(e.tag, product.Installed(e.file)));
        EXPECT_NE(Lower(logs).find(line), std::string::npos) << line;
    }
}

// ---------------------------------------------------------------------------
// Files of the uninstaller: sent to the product data folder instead of the
// install folder, or to both when their move key is set; the name must be
// the package path exactly.

TEST(InstallOptionUninstallerFiles, GoToTheProductDataFolder) {
    const wchar_t package[] = L"option_uninstaller_files";
    ProductFolders product(L"Vantor Option Uninstaller Files", L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E109}");
    ASSERT_TRUE(vt::PathExists(Installer(package)));
    std::vector<vt::AnsweredBox> boxes;
    ASSERT_EQ(Install(package, IDOK, &boxes), kInstallSucceeded);
    EXPECT_TRUE(boxes.empty());

    const std::wstring files = PackageFiles(package);
    const std::wstring onlyUninstaller = L"tools\\cleanup.dll", both = L"tools\\shared.dll",
                       otherCase = L"tools\\other.dll", program = L"tools\\program.txt";
    EXPECT_EQ(FilesBelow(product.install()), (std::set<std::wstring>{both, otherCase, program}));
    for (const std::wstring& file : {both, otherCase, program}) {
        EXPECT_EQ(vt::ReadFileBytes(product.Installed(file)), vt::ReadFileBytes(files + L"\\" + file))
            << vt::ToAnsi(file);
    }
    bool present = false;
    EXPECT_EQ(vt::ReadFileBytes(product.data() + L"\\cleanup.dll", &present),
              vt::ReadFileBytes(files + L"\\" + onlyUninstaller));
    EXPECT_TRUE(present);
    EXPECT_EQ(vt::ReadFileBytes(product.data() + L"\\shared.dll", &present), vt::ReadFileBytes(files + L"\\" + both));
    EXPECT_TRUE(present);
    EXPECT_FALSE(vt::PathExists(product.data() + L"\\other.dll"))
        << "TOOLS\\Other.dll does not name tools\\other.dll exactly";

    const std::vector<Record> records = ReadRecords(product.data());
    const std::map<std::wstring, char> states = {{onlyUninstaller, 'Z'}, {both, 'N'}, {otherCase, 'N'}, {program, 'N'}};
    for (const auto& entry : states) {
        const Record* record = FindRecord(records, entry.first);
        ASSERT_NE(record, nullptr) << vt::ToAnsi(entry.first);
        EXPECT_EQ(record->type, '2') << vt::ToAnsi(entry.first);
        EXPECT_EQ(record->state, entry.second) << vt::ToAnsi(entry.first);
    }
}

// ---------------------------------------------------------------------------
// Numbered backups: three generations in the named backup folder, the most
// recent earlier content first, the oldest dropped; a file whose extension
// the filter leaves out is replaced without a backup.

TEST(InstallOptionBackup, KeepsThreeGenerationsOfReplacedFiles) {
    const wchar_t package[] = L"option_backup";
    ProductFolders product(L"Vantor Option Backup", L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E10A}");
    ASSERT_TRUE(vt::PathExists(Installer(package)));
    const std::wstring drive = product.install().substr(0, 2) + L"\\";
    ULARGE_INTEGER available = {}, total = {}, totalFree = {};
    ASSERT_TRUE(GetDiskFreeSpaceExW(drive.c_str(), &available, &total, &totalFree));
    if (available.QuadPart <= kBackupReserveBytes + 1024 * 1024) {
        GTEST_SKIP() << "the install drive " << vt::ToAnsi(drive) << " has only " << available.QuadPart / 1024
                     << " KB free; backups need more than 1048576 KB";
    }

    const std::wstring files = PackageFiles(package);
    const std::wstring notes = L"notes.txt", config = L"data\\app.cfg", blob = L"data\\blob.bin";
    const std::wstring backups = product.install() + L"\\Old Copies";
    const std::vector<std::wstring> backedUp = {notes, config};  // "TXT" in other case, "cfgx" begins with "cfg"
    constexpr int kInstalls = 4;
    constexpr int kGenerations = 3;

    // The machine holds earlier files before the first install already.
    ASSERT_TRUE(CreateDirectoryW(product.install().c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(product.Installed(L"data").c_str(), nullptr));
    for (int install = 1; install <= kInstalls; ++install) {
        SCOPED_TRACE("install " + std::to_string(install));
        for (const std::wstring& file : {notes, config, blob}) {
            ASSERT_TRUE(vt::WriteFileBytes(product.Installed(file), EditedContent(file, install)));
        }
        std::vector<vt::AnsweredBox> boxes;
        ASSERT_EQ(Install(package, IDNO, &boxes), kInstallSucceeded);
        EXPECT_TRUE(boxes.empty());

        for (const std::wstring& file : {notes, config, blob}) {
            EXPECT_EQ(vt::ReadFileBytes(product.Installed(file)), vt::ReadFileBytes(files + L"\\" + file))
                << vt::ToAnsi(file);
        }
        // Generation g holds the content that the install g - 1 runs earlier replaced.
        std::set<std::wstring> expected;
        for (const std::wstring& file : backedUp) {
            for (int g = 1; g <= std::min(install, kGenerations); ++g) {
                wchar_t suffix[8];
                _snwprintf(suffix, 8, L".%02d", g);
                suffix[7] = L'\0';
                const std::wstring name = file + suffix;
                expected.insert(name);
                EXPECT_EQ(vt::ReadFileBytes(backups + L"\\" + name), EditedContent(file, install - g + 1))
                    << vt::ToAnsi(name);
            }
        }
        EXPECT_EQ(FilesBelow(backups), expected);
        EXPECT_FALSE(vt::PathExists(product.install() + L"\\Backup")) << "the named folder is used";

        // Each backup is recorded after the package's records, for the uninstall.
        const std::vector<Record> records = ReadRecords(product.data());
        std::set<std::string> recorded;
        for (const Record& record : records) {
            if (!record.fullPath.empty()) continue;
            EXPECT_EQ(record.type, '2');
            recorded.insert(Lower(record.destination));
        }
        std::set<std::string> backupPaths;
        for (const std::wstring& name : expected) backupPaths.insert(Lower(vt::ToAnsi(backups + L"\\" + name)));
        EXPECT_EQ(recorded, backupPaths);
        for (const std::wstring& file : {notes, config, blob}) {
            const Record* record = FindRecord(records, file);
            ASSERT_NE(record, nullptr) << vt::ToAnsi(file);
            EXPECT_EQ(record->type, '2') << vt::ToAnsi(file);
            EXPECT_EQ(record->state, 'U') << vt::ToAnsi(file) << ": replaced";
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Catalogue texts are the package's own text: a replace question whose
// catalogue line carries "%n", a second "%s", "%d", "%x" and "%p" shows them
// as they stand, with only its first "%s" filled with the destination.

TEST(InstallOptionCatalogue, ConversionCharactersInATextShowLiterally) {
    const wchar_t package[] = L"option_catalogue";
    ProductFolders product(L"Vantor Option Catalogue", L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E10C}");
    ASSERT_TRUE(vt::PathExists(Installer(package)));
    std::vector<vt::AnsweredBox> boxes;
    ASSERT_EQ(Install(package, IDYES, &boxes), kInstallSucceeded);
    ASSERT_TRUE(boxes.empty());
    const std::wstring data = L"app\\data.txt";
    ASSERT_TRUE(vt::WriteFileBytes(product.Installed(data), EditedContent(data, 1)));

    boxes.clear();
    ASSERT_EQ(Install(package, IDYES, &boxes), kInstallSucceeded);
    std::vector<std::wstring> questions;
    for (const vt::AnsweredBox& box : boxes) {
        if (box.text.find(L"Replace") != std::wstring::npos) questions.push_back(box.text);
    }
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], L"Replace %n" + product.Installed(data) + L"%s%d %x%p?");
    EXPECT_EQ(vt::ReadFileBytes(product.Installed(data)), vt::ReadFileBytes(PackageFiles(package) + L"\\" + data))
        << "answered Yes: replaced";
}

// ---------------------------------------------------------------------------
// An unattended deployment: two fully silent installs in a row of a package
// with the default overwrite rule (ask) end by themselves without a single
// window, and the second keeps every installed file, logged as not confirmed.

TEST(InstallOptionFullySilent, SecondInstallShowsNoWindowAndKeepsFiles) {
    const wchar_t package[] = L"option_ask";
    ProductFolders product(L"Vantor Option Ask", L"{3B7D51E2-0A41-4C6E-9F20-71A5C3D9E104}");
    ASSERT_TRUE(vt::PathExists(Installer(package)));
    const std::set<std::wstring> packageFiles = FilesBelow(PackageFiles(package));
    for (int install = 1; install <= 2; ++install) {
        SCOPED_TRACE("install " + std::to_string(install));
        std::vector<std::wstring> windows;
        ASSERT_EQ(vt::RunProcessWatchingWindows(Installer(package), L"", &windows, kInstallTimeoutMs),
                  kInstallSucceeded)
            << "the run must end by itself";
        EXPECT_TRUE(windows.empty()) << vt::ToAnsi(windows.empty() ? L"" : windows[0]);
        for (const std::wstring& file : packageFiles) {
            EXPECT_EQ(vt::ReadFileBytes(product.Installed(file)),
                      install == 1 ? vt::ReadFileBytes(PackageFiles(package) + L"\\" + file) : EditedContent(file, 1))
                << vt::ToAnsi(file);
            if (install == 1) {
                ASSERT_TRUE(vt::WriteFileBytes(product.Installed(file), EditedContent(file, 1)));
            }
        }
    }
    const std::string logs = AllLogs(product.install());
    for (const std::wstring& file : packageFiles) {
        EXPECT_NE(logs.find(DestinationTag("[F:S5]", product.Installed(file))), std::string::npos) << vt::ToAnsi(file);
    }
}
