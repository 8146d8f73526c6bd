// Faults met by a silent install, each run by the real installer as its own
// process: a destination file in use (deferred to the next start, retried,
// refused), a payload or configuration changed after packing, and a drive
// with too little room. Each checks the exit code, the install folder
// afterwards and that nothing of the earlier installation is lost.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "box_driver.h"
#include "format/parameter_slots.h"
#include "e2e_support.h"
#include "test_support.h"

namespace {

constexpr DWORD kRunTimeoutMs = 120000;
constexpr DWORD kLockMs = 120000;
constexpr DWORD kLockEndMs = 10000;

// instcopy.list records.
constexpr size_t kRecordBytes = 556;
constexpr size_t kRecordStateAt = 2;
constexpr size_t kRecordDestinationAt = 288;
constexpr size_t kRecordDestinationBytes = 264;
constexpr char kRecordTypeFile = '2';
constexpr char kRecordStateDeferred = 'M';

// Package items of a packed installer.
const wchar_t kItemType[] = L"BINTYPE";
constexpr int kItemConfiguration = 501;
constexpr int kItemPayload = 551;
const char kCabinetMagic[] = "MSCF";
constexpr size_t kCabinetHeaderBytes = 36;

const wchar_t kKeptLog[] = L"Vantor.Install.01.Log";
const wchar_t kErrorCaption[] = L"Error-Message";
const wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingRenamesValue[] = L"PendingFileRenameOperations";

// The file of the copy-fault packages that is in use. Folder listings come
// in name order (on NTFS and under Wine alike), so it is copied last, after
// every other file and folder of the package.
const wchar_t kHeldFile[] = L"zz-held.exe";

struct Product {
    const wchar_t* Fixture;  // folder below tests/fixtures/packages, packed under its name
    const wchar_t* Guid;
    const wchar_t* Folder;   // below Program Files
};

const Product kDeferProduct = {L"fault_defer", L"{B80D3003-F4DB-41AE-A5E5-0CF15BC7ED1C}", L"Vantor Fault Defer"};
const Product kRetryProduct = {L"fault_retry", L"{BBBF0F19-AE35-43AE-A552-5BDF9FDB045D}", L"Vantor Fault Retry"};
const Product kAbortProduct = {L"fault_abort", L"{F7F00524-62FE-470A-95CA-71AA781F5A0F}", L"Vantor Fault Abort"};
const Product kPayloadProduct = {L"fault_payload", L"{3A8B19BB-9521-42EB-B6BA-E5FDA9D86E92}",
                                 L"Vantor Fault Payload"};
const Product kAppendedProduct = {L"fault_payload_appended", L"{5142A4C8-6E35-4640-A6B7-BAA3C6B7C978}",
                                  L"Vantor Fault Payload Appended"};

using vt_e2e::ProgramFiles;

using vt_e2e::TempFolder;

using vt_e2e::SourceFile;
using vt_e2e::PendingRenames;
using vt_e2e::ReadTree;
using vt_e2e::RenamePath;
using vt_e2e::Tree;
using vt_e2e::TreeText;

// The payload folder of a fixture package.
std::wstring PackageFiles(const Product& product) {
    return SourceFile(L"tests/fixtures/packages/" + std::wstring(product.Fixture) + L"/files");
}

std::wstring PackedInstaller(const Product& product) {
    return vt::ProgramFolder() + L"\\packed\\" + product.Fixture + L".exe";
}

std::wstring HelperProgram() { return vt::ProgramFolder() + L"\\vantor_test_helper.exe"; }

bool StartsWithNoCase(const std::wstring& text, const std::wstring& start) {
    return text.size() >= start.size() &&
           CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, text.c_str(), static_cast<int>(start.size()),
                          start.c_str(), static_cast<int>(start.size())) == CSTR_EQUAL;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}


// Names in the temporary folder that match `pattern`.
std::set<std::wstring> TempNames(const std::wstring& pattern) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((TempFolder() + pattern).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.insert(entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}



// Removes the pending renames from or into any of `folders` (and below).
void ForgetPendingRenames(const std::vector<std::wstring>& folders) {
    const auto pairs = PendingRenames();
    std::wstring kept;
    bool removed = false;
    for (const auto& entry : pairs) {
        bool ours = false;
        for (const std::wstring& folder : folders) {
            ours = ours || StartsWithNoCase(RenamePath(entry.first), folder + L"\\") ||
                   StartsWithNoCase(RenamePath(entry.second), folder + L"\\");
        }
        if (ours) {
            removed = true;
            continue;
        }
        kept += entry.first;
        kept.push_back(L'\0');
        kept += entry.second;
        kept.push_back(L'\0');
    }
    if (!removed) return;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    if (kept.empty()) {
        RegDeleteValueW(key, kPendingRenamesValue);
    } else {
        kept.push_back(L'\0');
        RegSetValueExW(key, kPendingRenamesValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                       static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

// Where an install of `product` puts things, and their removal. The
// expansion folder is the run's own ("Vnt*.tmp.Expand" beside its work
// prefix): it is told apart by the work names that were not there when the
// places were taken.
class ProductPlaces {
public:
    explicit ProductPlaces(const Product& product)
        : install_(ProgramFiles() + L"\\" + product.Folder),
          data_(ProgramFiles() + L"\\QB-Vantor\\" + product.Guid),
          fixedExpand_(TempFolder() + product.Guid),
          workBefore_(TempNames(L"Vnt*")) {}

    const std::wstring& Install() const { return install_; }
    const std::wstring& Data() const { return data_; }
    // The expansion folder a run of the product left, or empty.
    std::wstring Expand() const {
        for (const std::wstring& name : NewWorkNames()) {
            if (name.size() > 7 && name.compare(name.size() - 7, 7, L".Expand") == 0) return TempFolder() + name;
        }
        return L"";
    }

    // Removes everything an install of the product leaves, the pending
    // renames into its folders included.
    void Clean() const {
        std::vector<std::wstring> folders = {install_};
        for (const std::wstring& name : NewWorkNames()) folders.push_back(TempFolder() + name);
        ForgetPendingRenames(folders);
        vt::RemoveTree(install_);
        vt::RemoveTree(data_);
        vt::RemoveTree(fixedExpand_);
        for (const std::wstring& name : NewWorkNames()) {
            const std::wstring path = TempFolder() + name;
            if (!DeleteFileW(path.c_str())) vt::RemoveTree(path);
        }
    }

    // The transaction's work folders and lists are gone; a kept expansion
    // folder is the only work name the run left.
    void ExpectNoWorkLeft(bool expandKept) const {
        const std::set<std::wstring> left = NewWorkNames();
        EXPECT_EQ(left.size(), expandKept ? 1u : 0u);
        EXPECT_EQ(!Expand().empty(), expandKept);
        EXPECT_FALSE(vt::PathExists(fixedExpand_)) << "no folder of the product GUID in the temporary folder";
        for (const std::wstring& name : left) EXPECT_EQ(TempFolder() + name, Expand()) << vt::ToAnsi(name);
    }

    // The product data folder holds no record of an installed product (the
    // initialisation may have put the uninstaller's pictures there).
    void ExpectNotRecordedAsInstalled() const {
        for (const wchar_t* name : {L"instcopy.list", L"setup.ini", L"vtuninst.exe"}) {
            EXPECT_FALSE(vt::PathExists(data_ + L"\\" + name)) << vt::ToAnsi(name);
        }
    }

private:
    std::set<std::wstring> NewWorkNames() const {
        std::set<std::wstring> names;
        for (const std::wstring& name : TempNames(L"Vnt*")) {
            if (!workBefore_.count(name)) names.insert(name);
        }
        return names;
    }

    std::wstring install_, data_, fixedExpand_;
    std::set<std::wstring> workBefore_;
};

// The system's message text for `error`, without its line end, as the log holds it.
std::string SystemErrorWords(DWORD error) {
    wchar_t text[256] = L"";
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  256, nullptr);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ')) --length;
    return vt::ToAnsi(std::wstring(text, length));
}

std::string KeptLog(const ProductPlaces& places) { return vt::ReadFileBytes(places.Install() + L"\\" + kKeptLog); }

// The install folder as an earlier version left it: older versions of some
// package files, a file of the user's own and the file that will be in use
// (`heldContent`). Returns what was written.
Tree WriteEarlierInstall(const ProductPlaces& places, const std::string& heldContent) {
    const std::wstring& folder = places.Install();
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"\\app").c_str(), nullptr);
    Tree earlier;
    earlier.Folders = {L"app"};
    earlier.Files = {{L"app\\main.txt", "main, version 1\r\n"},
                     {L"app\\settings.ini", "[settings]\r\nversion=1\r\nuser=kept\r\n"},
                     {L"app\\user-notes.txt", "the user's own notes, not part of the package\r\n"},
                     {L"readme.txt", "readme, version 1 - longer than the new one\r\n"},
                     {kHeldFile, heldContent}};
    for (const auto& file : earlier.Files) EXPECT_TRUE(vt::WriteFileBytes(folder + L"\\" + file.first, file.second));
    return earlier;
}

// A file kept in use by a second process for the length of a test.
enum class Lock {
    RunningProgram,  // the file is a running program: others may read it, not write or replace it
    NoSharing,       // the file is open without any sharing: not even reading it works
};

class FileInUse {
public:
    FileInUse(Lock lock, const std::wstring& path) {
        const std::wstring ready = folder_ / L"ready";
        if (lock == Lock::RunningProgram) {
            process_ = vt::StartProcess(path, L"report \"" + ready + L"\" " + std::to_wstring(kLockMs) + L" 0");
        } else {
            process_ = vt::StartHelper(L"hold \"" + path + L"\" \"" + ready + L"\" " + std::to_wstring(kLockMs));
        }
        ready_ = process_ != nullptr && vt::WaitForFile(ready);
    }
    ~FileInUse() { End(); }
    FileInUse(const FileInUse&) = delete;
    FileInUse& operator=(const FileInUse&) = delete;

    bool Ready() const { return ready_; }
    // Ends the second process; the file is free afterwards.
    void End() {
        if (process_ == nullptr) return;
        TerminateProcess(process_, 0);
        WaitForSingleObject(process_, kLockEndMs);
        CloseHandle(process_);
        process_ = nullptr;
    }

private:
    vt::TempFolder folder_;
    HANDLE process_ = nullptr;
    bool ready_ = false;
};

// Starts the installer and answers its boxes with OK; returns its exit code.
long RunInstaller(const std::wstring& installer, std::vector<vt::AnsweredBox>* boxes) {
    return vt::RunProcessAnsweringBoxes(installer, L"", boxes, IDOK, kRunTimeoutMs);
}

std::string BoxText(const std::vector<vt::AnsweredBox>& boxes) {
    std::string text;
    for (const vt::AnsweredBox& box : boxes) text += "[" + vt::ToAnsi(box.caption) + "] " + vt::ToAnsi(box.text) + "\n";
    return text;
}

// ---------------------------------------------------------------------------
// A destination in use.

class InstallFaultCopy : public ::testing::Test {
protected:
    void Start(const Product& product) {
        places_.reset(new ProductPlaces(product));
        places_->Clean();
        workFilesBefore_ = TempNames(L"Vnt*");
    }
    void TearDown() override {
        if (places_ != nullptr) places_->Clean();
    }
    std::unique_ptr<ProductPlaces> places_;
    std::set<std::wstring> workFilesBefore_;
};

}  // namespace

// The usual case of a file in use: a program of the earlier version still
// runs. Its replacement waits for the next start; the install succeeds.
TEST_F(InstallFaultCopy, ProgramInUseIsReplacedAtTheNextStart) {
    Start(kDeferProduct);
    const ProductPlaces& places = *places_;
    const std::string runningProgram = vt::ReadFileBytes(HelperProgram());
    ASSERT_FALSE(runningProgram.empty());
    const Tree earlier = WriteEarlierInstall(places, runningProgram);
    const std::wstring held = places.Install() + L"\\" + kHeldFile;
    FileInUse inUse(Lock::RunningProgram, held);
    ASSERT_TRUE(inUse.Ready());

    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(RunInstaller(PackedInstaller(kDeferProduct), &boxes), 1) << KeptLog(places);
    EXPECT_TRUE(boxes.empty()) << BoxText(boxes);
    inUse.End();

    // Every other file is the package's; the program in use is still the earlier one.
    const Tree after = ReadTree(places.Install());
    const Tree package = ReadTree(PackageFiles(kDeferProduct));
    for (const auto& file : package.Files) {
        if (file.first == kHeldFile) continue;
        ASSERT_TRUE(after.Files.count(file.first)) << vt::ToAnsi(file.first);
        EXPECT_EQ(after.Files.at(file.first), file.second) << vt::ToAnsi(file.first);
    }
    EXPECT_EQ(after.Files.at(kHeldFile), runningProgram);
    EXPECT_EQ(after.Files.at(L"app\\user-notes.txt"), earlier.Files.at(L"app\\user-notes.txt"));
    EXPECT_NE(KeptLog(places).find("[F:E-][" + vt::ToAnsi(held) + "]"), std::string::npos) << KeptLog(places);

    // The package's version waits in the kept expand folder, and the system
    // is asked to move it over the program at the next start.
    ASSERT_FALSE(places.Expand().empty()) << "the expansion folder is kept";
    const std::wstring waiting = places.Expand() + L"\\" + kHeldFile;
    EXPECT_EQ(vt::ReadFileBytes(waiting), package.Files.at(kHeldFile));
    bool scheduled = false;
    for (const auto& rename : PendingRenames()) {
        if (EqualNoCase(RenamePath(rename.first), waiting)) {
            scheduled = true;
            EXPECT_EQ(rename.second.substr(0, 1), L"!") << "the move replaces the program";
            EXPECT_TRUE(EqualNoCase(RenamePath(rename.second), held)) << vt::ToAnsi(rename.second);
        }
    }
    EXPECT_TRUE(scheduled) << "no pending rename of " << vt::ToAnsi(waiting);
    places.ExpectNoWorkLeft(true);

    // The installed-file record names the deferred file with its final place.
    const std::string record = vt::ReadFileBytes(places.Data() + L"\\instcopy.list");
    ASSERT_EQ(record.size() % kRecordBytes, 0u);
    ASSERT_GT(record.size(), 0u);
    int deferred = 0;
    for (size_t at = 0; at < record.size(); at += kRecordBytes) {
        if (record[at] != kRecordTypeFile) continue;
        const std::string destination = record.substr(at + kRecordDestinationAt, kRecordDestinationBytes).c_str();
        if (EqualNoCase(vt::FromAnsi(destination), held)) {
            ++deferred;
            EXPECT_EQ(record[at + kRecordStateAt], kRecordStateDeferred);
        } else {
            EXPECT_NE(record[at + kRecordStateAt], kRecordStateDeferred) << destination;
        }
    }
    EXPECT_EQ(deferred, 1);
}

namespace {

// A file in use that the install cannot get past; what every case shares.
struct StuckCase {
    const char* Name;
    const Product* Package;
    Lock HowHeld;
    long ExitCode;             // the detail number
    const char* StatusLine;    // the transaction's status line in the kept log
    bool CopiesFirst;          // the other files were copied before the failure
    DWORD AtLeastMs;           // the attempts' waits
    const char* FailureLine;   // the log line before the held file's path and its error
};

const StuckCase kStuckCases[] = {
    // Three attempts one second apart, then status 163 with detail 522.
    {"RetriedThenUndone", &kRetryProduct, Lock::RunningProgram, 522, "Status Code ( 163 : 522 - 32 )", true, 2000,
     "Install Transactions FileCopy Error: copy failed: "},
    {"AbortedAndUndone", &kAbortProduct, Lock::RunningProgram, 523, "Status Code ( 163 : 523 - 32 )", true, 0,
     "Install Transactions FileCopy Error: copy failed: "},
    // The earlier files are copied aside for the undo before any copy: a
    // file that cannot even be read stops the install there (156, 509),
    // whatever the mode for a failed copy.
    {"UnreadableStopsBeforeCopying", &kDeferProduct, Lock::NoSharing, 509, "Status Code ( 156 : 509 - 32 )", false,
     0, "Install Transactions Listing Error: copy for the undo failed: "},
};

void PrintTo(const StuckCase& c, std::ostream* out) { *out << c.Name; }

class InstallFaultStuck : public ::testing::TestWithParam<StuckCase> {
protected:
    void SetUp() override {
        places_.reset(new ProductPlaces(*GetParam().Package));
        places_->Clean();
    }
    void TearDown() override { places_->Clean(); }
    std::unique_ptr<ProductPlaces> places_;
};

}  // namespace

TEST_P(InstallFaultStuck, EarlierInstallComesBackWhole) {
    const StuckCase& c = GetParam();
    const ProductPlaces& places = *places_;
    const std::set<std::wstring> workFilesBefore = TempNames(L"Vnt*");
    const std::string heldContent =
        c.HowHeld == Lock::RunningProgram ? vt::ReadFileBytes(HelperProgram()) : std::string("held, version 1\r\n");
    ASSERT_FALSE(heldContent.empty());
    const Tree earlier = WriteEarlierInstall(places, heldContent);
    FileInUse inUse(c.HowHeld, places.Install() + L"\\" + kHeldFile);
    ASSERT_TRUE(inUse.Ready());

    std::vector<vt::AnsweredBox> boxes;
    const DWORD start = GetTickCount();
    EXPECT_EQ(RunInstaller(PackedInstaller(*c.Package), &boxes), c.ExitCode);
    const DWORD took = GetTickCount() - start;
    EXPECT_TRUE(boxes.empty()) << "a detail number is no status with a box: " << BoxText(boxes);
    EXPECT_GE(took, c.AtLeastMs);
    inUse.End();

    const std::string log = KeptLog(places);
    EXPECT_NE(log.find("Install Transactions: " + std::string(c.StatusLine)), std::string::npos) << log;
    const std::string install = vt::ToAnsi(places.Install());
    // The file that could not be written or read is named, with the system's words for the error.
    EXPECT_NE(log.find(c.FailureLine + install + "\\" + vt::ToAnsi(kHeldFile) + " - ( 32 ) " +
                       SystemErrorWords(ERROR_SHARING_VIOLATION)),
              std::string::npos)
        << log;
    if (c.CopiesFirst) {
        // The undo had work to do: a file replaced, a folder and a file made.
        EXPECT_NE(log.find("[F:U-][" + install + "\\app\\main.txt]"), std::string::npos) << log;
        EXPECT_NE(log.find("[D:N-][" + install + "\\lib\\extra]"), std::string::npos) << log;
        EXPECT_NE(log.find("[F:N-][" + install + "\\docs\\guide.txt]"), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find("[F:"), std::string::npos) << log;
    }

    // Byte for byte what was there, no package file or folder more; the log
    // of this run is the only addition.
    Tree after = ReadTree(places.Install());
    EXPECT_EQ(after.Files.erase(kKeptLog), 1u);
    EXPECT_EQ(after.Folders, earlier.Folders);
    EXPECT_EQ(after.Files, earlier.Files);
    places.ExpectNoWorkLeft(false);
    places.ExpectNotRecordedAsInstalled();
    for (const auto& rename : PendingRenames()) {
        EXPECT_FALSE(StartsWithNoCase(RenamePath(rename.first), TempFolder() + L"Vnt"))
            << "a failed install schedules nothing: " << vt::ToAnsi(rename.first);
    }
    EXPECT_EQ(TempNames(L"Vnt*"), workFilesBefore);
}

INSTANTIATE_TEST_SUITE_P(InstallFaults, InstallFaultStuck, ::testing::ValuesIn(kStuckCases),
                         [](const ::testing::TestParamInfo<StuckCase>& info) { return std::string(info.param.Name); });

namespace {

// ---------------------------------------------------------------------------
// A packed installer altered after packing.

// The offset in `image` of the data of package item `id`, as the installer
// loads it (the item read from `program`, then found in the file's bytes).
size_t ItemOffset(const std::wstring& program, const std::string& image, int id, std::string* item) {
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return std::string::npos;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), kItemType);
    if (found != nullptr) {
        const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
        if (data != nullptr) item->assign(data, SizeofResource(module, found));
    }
    FreeLibrary(module);
    if (item->empty()) return std::string::npos;
    const size_t at = image.find(*item);
    // Exactly one place holds these bytes.
    return at != std::string::npos && image.find(*item, at + 1) == std::string::npos ? at : std::string::npos;
}

// A byte of the payload item, well after the cabinet's header.
void FlipPayloadItemByte(const std::wstring& program, std::string* image) {
    std::string payload;
    const size_t at = ItemOffset(program, *image, kItemPayload, &payload);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(payload.compare(0, 4, kCabinetMagic), 0);
    ASSERT_GT(payload.size(), 2 * kCabinetHeaderBytes);
    (*image)[at + kCabinetHeaderBytes + (payload.size() - kCabinetHeaderBytes) / 2] ^= 0x5A;
}

// A byte near the end of the file: inside the appended payload.
void FlipAppendedPayloadByte(const std::wstring&, std::string* image) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(image->data());
    const size_t slot = ParameterSlotFind(bytes, image->size(), kSlotF2);
    uint32_t programBytes = 0;
    ASSERT_NE(slot, kParameterSlotNotFound);
    ASSERT_TRUE(ParameterSlotRead(bytes, image->size(), slot, kSlotValue12, &programBytes));
    // A length word, then the cabinet.
    ASSERT_EQ(image->compare(programBytes + 4, 4, kCabinetMagic), 0);
    const size_t flip = image->size() - 16;
    ASSERT_GT(flip, programBytes + 4 + kCabinetHeaderBytes);
    (*image)[flip] ^= 0x5A;
}

// A value of [Vantor-Init] in the stored configuration: the build number.
void ChangeConfigurationValue(const std::wstring& program, std::string* image) {
    std::string config;
    const size_t at = ItemOffset(program, *image, kItemConfiguration, &config);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(config.compare(0, 13, "[Vantor-Init]"), 0);
    const size_t key = config.find("InstVerBuild=1");
    ASSERT_NE(key, std::string::npos);
    (*image)[at + key + 13] = '7';
}

// The disk space the package says it needs, made larger than any drive.
// Mapping a small drive would need mounts that a test cannot make, so this
// is how "no room" is produced here: the work drive must hold this much.
void NeedMoreRoomThanAnyDrive(const std::wstring&, std::string* image) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&(*image)[0]);
    const size_t slot = ParameterSlotFind(bytes, image->size(), kSlotF1);
    uint32_t mib = 0;
    ASSERT_NE(slot, kParameterSlotNotFound);
    ASSERT_TRUE(ParameterSlotRead(bytes, image->size(), slot, kSlotValue12, &mib));
    ASSERT_LT(mib, 16u) << "the package needs a few MiB as packed";
    ASSERT_TRUE(ParameterSlotWrite(bytes, image->size(), slot, kSlotValue12, 0x7FFFFFFFu));
}

struct AlteredCase {
    const char* Name;
    const Product* Package;
    void (*Alter)(const std::wstring& program, std::string* image);
    long ExitCode;
    int Message;              // catalogue number of the error box; 0: no box
    const char* StatusLine;   // the transaction's status line; null: the install folder is never made
};

const AlteredCase kAlteredCases[] = {
    {"PayloadItemByteFlipped", &kPayloadProduct, FlipPayloadItemByte, 505, 0, "Status Code ( 154 : 505 - 0 )"},
    {"AppendedPayloadByteFlipped", &kAppendedProduct, FlipAppendedPayloadByte, 505, 0,
     "Status Code ( 154 : 505 - 0 )"},
    {"ConfigurationChanged", &kPayloadProduct, ChangeConfigurationValue, 121, 121, nullptr},
    {"NoRoomOnTheWorkDrive", &kPayloadProduct, NeedMoreRoomThanAnyDrive, 203, 203, nullptr},
};

void PrintTo(const AlteredCase& c, std::ostream* out) { *out << c.Name; }

// The text of catalogue message `number` of the built-in English catalogue.
std::wstring CatalogueText(int number) {
    const std::string catalogue = vt::ReadFileBytes(SourceFile(L"tools/pack/catalog/en.txt"));
    char key[8];
    _snprintf(key, sizeof(key), "%04d ", number);
    key[sizeof(key) - 1] = '\0';
    size_t at = catalogue.compare(0, 5, key) == 0 ? 0 : catalogue.find(std::string("\n") + key);
    if (at == std::string::npos) return L"";
    at = catalogue.find(key, at) + 5;
    const size_t end = catalogue.find_first_of("\r\n", at);
    return vt::FromAnsi(catalogue.substr(at, end == std::string::npos ? std::string::npos : end - at));
}

class InstallFaultAltered : public ::testing::TestWithParam<AlteredCase> {
protected:
    void SetUp() override {
        places_.reset(new ProductPlaces(*GetParam().Package));
        places_->Clean();
        DeleteFileW((TempFolder() + kKeptLog).c_str());
    }
    void TearDown() override {
        places_->Clean();
        // A run that installs nothing keeps its log in the temporary folder.
        DeleteFileW((TempFolder() + kKeptLog).c_str());
    }
    std::unique_ptr<ProductPlaces> places_;
};

}  // namespace

TEST_P(InstallFaultAltered, RefusedAndNothingInstalled) {
    const AlteredCase& c = GetParam();
    const ProductPlaces& places = *places_;
    const std::wstring packed = PackedInstaller(*c.Package);
    bool read = false;
    std::string image = vt::ReadFileBytes(packed, &read);
    ASSERT_TRUE(read) << vt::ToAnsi(packed);
    c.Alter(packed, &image);
    ASSERT_FALSE(HasFatalFailure());
    vt::TempFolder folder;
    const std::wstring altered = folder / L"altered-setup.exe";
    ASSERT_TRUE(vt::WriteFileBytes(altered, image));
    const std::set<std::wstring> workFilesBefore = TempNames(L"Vnt*");

    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(RunInstaller(altered, &boxes), c.ExitCode);
    if (c.Message == 0) {
        EXPECT_TRUE(boxes.empty()) << BoxText(boxes);
    } else {
        ASSERT_EQ(boxes.size(), 1u) << BoxText(boxes);
        const std::wstring text = CatalogueText(c.Message);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(boxes[0].caption, kErrorCaption);
        EXPECT_EQ(boxes[0].text.compare(0, text.size(), text), 0) << BoxText(boxes);
    }

    // Nothing was installed: the install folder the silent run made is gone
    // again, and the log is kept in the temporary folder.
    EXPECT_FALSE(vt::PathExists(places.Install()));
    if (c.StatusLine != nullptr) {
        const std::string log = vt::ReadFileBytes(TempFolder() + kKeptLog);
        EXPECT_NE(log.find("Install Transactions: " + std::string(c.StatusLine)), std::string::npos) << log;
    }
    if (c.StatusLine == nullptr) {
        EXPECT_FALSE(vt::PathExists(places.Data())) << TreeText(ReadTree(places.Data()));
    } else {
        places.ExpectNotRecordedAsInstalled();
    }
    places.ExpectNoWorkLeft(false);
    EXPECT_EQ(TempNames(L"Vnt*"), workFilesBefore);
}

INSTANTIATE_TEST_SUITE_P(InstallFaults, InstallFaultAltered, ::testing::ValuesIn(kAlteredCases),
                         [](const ::testing::TestParamInfo<AlteredCase>& info) { return std::string(info.param.Name); });
