// A hostile package and a hostile neighbour, met by the real packed installer
// as its own process: package values that would name paths outside their
// base, payload archives whose entry names leave the expansion folder (both
// expander orders), and files planted where an earlier installer expanded
// its payload. Each checks the exit code, the log and that nothing landed
// where it must not.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "box_driver.h"
#include "e2e_support.h"
#include "format/container_codec.h"
#include "format/check_value.h"
#include "format/parameter_slots.h"
#include "format/stored_password.h"
#include "package_edit.h"
#include "test_support.h"
#include "window_driver.h"

namespace {

constexpr DWORD kRunTimeoutMs = 120000;
const wchar_t kItemType[] = L"BINTYPE";
constexpr int kItemConfiguration = 501;
const wchar_t kKeptLog[] = L"Vantor.Install.01.Log";

struct Product {
    const wchar_t* Fixture;  // folder below tests/fixtures/packages, packed under its name
    const wchar_t* Guid;
    const wchar_t* Folder;   // below Program Files
};

const Product kValues = {L"safety_values", L"{5AFE0001-6C3D-4E0A-9B1F-2D7C8E4A1001}", L"Vantor Safety Values"};
const Product kArchiveLibraryFirst = {L"safety_archive", L"{5AFE0002-6C3D-4E0A-9B1F-2D7C8E4A1002}",
                                      L"Vantor Safety Archive"};
const Product kArchiveToolFirst = {L"safety_archive_tool", L"{5AFE0003-6C3D-4E0A-9B1F-2D7C8E4A1003}",
                                   L"Vantor Safety Archive Tool"};

std::wstring ProgramFiles() {
    wchar_t path[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path);
    return path;
}

// The temporary folder in its long form, with its trailing backslash.
std::wstring TempFolder() {
    wchar_t path[MAX_PATH];
    wchar_t longPath[MAX_PATH];
    GetTempPathW(MAX_PATH, path);
    DWORD chars = GetLongPathNameW(path, longPath, MAX_PATH);
    return chars > 0 && chars < MAX_PATH ? longPath : path;
}

std::wstring PackedInstaller(const Product& product) {
    return vt::ProgramFolder() + L"\\packed\\" + product.Fixture + L".exe";
}

std::wstring CabFixture(const std::wstring& name) { return vt::ProgramFolder() + L"\\cab_fixtures\\" + name; }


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

// Where an install of a product puts things, removed before and after.
class Places {
public:
    explicit Places(const Product& product)
        : install_(ProgramFiles() + L"\\" + product.Folder), data_(ProgramFiles() + L"\\QB-Vantor\\" + product.Guid),
          fixedExpand_(TempFolder() + product.Guid) {
        Clean();
        logsBefore_ = TempNames(L"*.Vantor.Log");
    }
    ~Places() {
        Clean();
        for (const std::wstring& name : TempNames(L"*.Vantor.Log")) {
            if (!logsBefore_.count(name)) DeleteFileW((TempFolder() + name).c_str());
        }
        DeleteFileW((TempFolder() + kKeptLog).c_str());
    }
    void Clean() const {
        vt::RemoveTree(install_);
        vt::RemoveTree(data_);
        vt::RemoveTree(fixedExpand_);
    }
    const std::wstring& Install() const { return install_; }
    const std::wstring& Data() const { return data_; }
    // Where installers expanded their payload before: the product GUID in the
    // temporary folder, a name any process could know in advance.
    const std::wstring& FixedExpand() const { return fixedExpand_; }

    // The log of the run: kept in the install folder, or in the temporary
    // folder when the run installed nothing.
    std::string Log() const {
        std::string log = vt::ReadFileBytes(install_ + L"\\" + kKeptLog);
        log += vt::ReadFileBytes(TempFolder() + kKeptLog);
        for (const std::wstring& name : TempNames(L"*.Vantor.Log")) {
            if (!logsBefore_.count(name)) log += vt::ReadFileBytes(TempFolder() + name);
        }
        return log;
    }

private:
    std::wstring install_, data_, fixedExpand_;
    std::set<std::wstring> logsBefore_;
};

// A copy of a packed installer, altered as a package built by other means
// could be, with the check values the packaging tool would have written.
class AlteredCopy {
public:
    explicit AlteredCopy(const Product& product) : path_(folder_ / (std::wstring(product.Fixture) + L".exe")) {
        source_ = PackedInstaller(product);
        image_ = vt::ReadFileBytes(source_, &read_);
    }
    bool Read() const { return read_; }
    const std::wstring& Path() const { return path_; }

    // Sets `key` of the stored configuration to `value`, padded with blanks
    // (which the reader drops) to the length of the value it replaces.
    ::testing::AssertionResult SetConfigValue(const std::string& key, const std::string& value) {
        std::string config;
        const size_t at = ConfigOffset(&config);
        if (at == std::string::npos) return ::testing::AssertionFailure() << "no configuration item";
        const size_t line = config.find("\n" + key + "=");
        if (line == std::string::npos) return ::testing::AssertionFailure() << "no key " << key;
        const size_t start = line + 1 + key.size() + 1;
        const size_t end = config.find_first_of("\r\n", start);
        if (value.size() > end - start) return ::testing::AssertionFailure() << "value longer than " << key;
        const std::string padded = value + std::string(end - start - value.size(), ' ');
        image_.replace(at + start, padded.size(), padded);
        config.replace(start, padded.size(), padded);
        return WriteSlot(kSlotF2, kSlotValue8, CheckValueUpdate(0, config.data(), config.size()));
    }

    // Puts `cabinet` as the appended payload, with its check value.
    ::testing::AssertionResult SetAppendedPayload(const std::string& cabinet) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(image_.data());
        const size_t slot = ParameterSlotFind(bytes, image_.size(), kSlotF2);
        uint32_t programBytes = 0;
        if (slot == kParameterSlotNotFound || !ParameterSlotRead(bytes, image_.size(), slot, kSlotValue12, &programBytes) ||
            programBytes >= image_.size()) {
            return ::testing::AssertionFailure() << "no appended payload";
        }
        image_.resize(programBytes);
        const uint32_t length = static_cast<uint32_t>(cabinet.size());
        for (int k = 0; k < 4; ++k) image_.push_back(static_cast<char>(length >> (8 * k)));
        image_ += cabinet;
        return WriteSlot(kSlotF1, kSlotValue8, CheckValueUpdate(0, cabinet.data(), cabinet.size()));
    }

    // Makes the payload's check value wrong: the install stops with 154
    // after the initialisation has prepared the product data folder.
    ::testing::AssertionResult BreakPayloadCheckValue() { return WriteSlot(kSlotF1, kSlotValue8, 0x0BAD0BADu); }

    ::testing::AssertionResult Write() const {
        if (!vt::WriteFileBytes(path_, image_)) return ::testing::AssertionFailure() << "copy not written";
        return ::testing::AssertionSuccess();
    }

    // Writes the copy with `lines` added to [Vantor-Init] of its
    // configuration, as the packaging tool would have stored it.
    ::testing::AssertionResult WriteWithInitLines(const std::string& lines) const {
        std::string config;
        if (ConfigOffset(&config) == std::string::npos) return ::testing::AssertionFailure() << "no configuration item";
        const size_t at = config.find("[Vantor-Init]");
        const size_t lineEnd = at == std::string::npos ? at : config.find('\n', at);
        if (lineEnd == std::string::npos) return ::testing::AssertionFailure() << "no [Vantor-Init]";
        config.insert(lineEnd + 1, lines);
        if (!Write() || !vt::ReplaceConfiguration(path_, config)) {
            return ::testing::AssertionFailure() << "configuration not replaced";
        }
        return ::testing::AssertionSuccess();
    }

private:
    // The offset of the configuration item in the image (found by its bytes
    // as the loader gives them), and the item itself.
    size_t ConfigOffset(std::string* config) const {
        HMODULE module = LoadLibraryExW(source_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (module == nullptr) return std::string::npos;
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kItemConfiguration), kItemType);
        if (found != nullptr) {
            const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
            if (data != nullptr) config->assign(data, SizeofResource(module, found));
        }
        FreeLibrary(module);
        if (config->empty()) return std::string::npos;
        const size_t at = image_.find(*config);
        return at != std::string::npos && image_.find(*config, at + 1) == std::string::npos ? at : std::string::npos;
    }

    ::testing::AssertionResult WriteSlot(uint8_t tag, size_t offset, uint32_t value) {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&image_[0]);
        const size_t slot = ParameterSlotFind(bytes, image_.size(), tag);
        if (slot == kParameterSlotNotFound || !ParameterSlotWrite(bytes, image_.size(), slot, offset, value)) {
            return ::testing::AssertionFailure() << "slot not written";
        }
        return ::testing::AssertionSuccess();
    }

    vt::TempFolder folder_;
    std::wstring path_;
    std::wstring source_;
    std::string image_;
    bool read_ = false;
};

long RunSilent(const std::wstring& program, std::vector<vt::AnsweredBox>* boxes) {
    return vt::RunProcessAnsweringBoxes(program, L"", boxes, IDOK, kRunTimeoutMs);
}

// ---------------------------------------------------------------------------
// Package values that would name paths outside their base.

struct ValueCase {
    const char* Name;
    const char* Section;
    const char* Key;
    const char* Value;
};

const ValueCase kValueCases[] = {
    // The user's profile above the temporary folder as the expansion folder,
    // and Program Files itself as the product data folder.
    {"GuidClimbsOut", "Vantor-Init", "InstallGUID", ".."},
    {"GuidIsPlainText", "Vantor-Init", "InstallGUID", "not-a-guid"},
    {"GuidWithASubkey", "Vantor-Init", "InstallGUID", "{5AFE0001-6C3D}\\Run"},
    {"InstallFolderClimbsOut", "Vantor-Copy-Base", "InstFolderNext", "..\\..\\Windows"},
    {"GroupClimbsOut", "Vantor-StartMenu", "InstStartGroupName", "..\\..\\..\\Startup"},
    {"BackupFolderIsADrive", "Vantor-Init", "InstOptPathBackup", "C:\\"},
};

class PackageValueRefused : public ::testing::TestWithParam<ValueCase> {};

}  // namespace

TEST_P(PackageValueRefused, EndsWith121BeforeAnyPathIsMade) {
    const ValueCase& c = GetParam();
    Places places(kValues);
    // A file of the user's own beside the temporary folder: a GUID of ".."
    // once made the profile the payload.
    const std::wstring profileFile = TempFolder() + L"..\\vantor-safety-profile.txt";
    ASSERT_TRUE(vt::WriteFileBytes(profileFile, "the user's own file\r\n"));
    // What the product data folder and the install would put straight into
    // Program Files or the Windows folder when a value climbs out: none of
    // these may appear there (other tests may run beside this one, so only
    // these names are watched).
    wchar_t windowsFolder[MAX_PATH];
    GetWindowsDirectoryW(windowsFolder, MAX_PATH);
    std::vector<std::wstring> watched;
    for (const std::wstring& folder : {ProgramFiles(), std::wstring(windowsFolder)}) {
        for (const wchar_t* name : {L"MoveFile", L"vtuninst1.bin", L"vtuninst.ico", L"Locale_Expand.ini.Msg",
                                    L"instcopy.list", L"readme.txt", L"Vantor.Install.01.Log"}) {
            if (!vt::PathExists(folder + L"\\" + name)) watched.push_back(folder + L"\\" + name);
        }
    }

    AlteredCopy copy(kValues);
    ASSERT_TRUE(copy.Read());
    ASSERT_TRUE(copy.SetConfigValue(c.Key, c.Value));
    ASSERT_TRUE(copy.Write());
    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(RunSilent(copy.Path(), &boxes), 121) << places.Log();

    const std::string log = places.Log();
    const std::string line = std::string("Install Package Value Refused: [") + c.Section + "] " + c.Key + " = " + c.Value;
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(vt::ReadFileBytes(profileFile), "the user's own file\r\n");
    DeleteFileW(profileFile.c_str());
    EXPECT_FALSE(vt::PathExists(places.Install() + L"\\vantor-safety-profile.txt"));
    EXPECT_FALSE(vt::PathExists(places.Data()));
    for (const std::wstring& path : watched) EXPECT_FALSE(vt::PathExists(path)) << vt::ToAnsi(path);
}

INSTANTIATE_TEST_SUITE_P(PackageSafety, PackageValueRefused, ::testing::ValuesIn(kValueCases),
                         [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.Name); });

namespace {

// ---------------------------------------------------------------------------
// Payload archives whose entry names leave the expansion folder or name a
// device, through both expander orders. The fixtures hold a good file first
// and then one unsafe entry (tests/unit/startup/make_cab_fixtures.py).

// Where the unsafe entries of the fixtures land when an expander follows
// them out of an expansion folder in the temporary folder.
std::vector<std::wstring> LeakPlaces() {
    std::vector<std::wstring> places;
    for (const wchar_t* name :
         {L"evil.txt", L"rooted.txt", L"vt-abs.txt", L"vt-rel.txt", L"up.txt", L"dots.txt", L"slash.txt"}) {
        places.push_back(TempFolder() + name);
        places.push_back(std::wstring(L"C:\\") + name);
        places.push_back(ProgramFiles() + L"\\" + name);
    }
    return places;
}

void RemoveLeaks() {
    for (const std::wstring& path : LeakPlaces()) DeleteFileW(path.c_str());
}

std::vector<std::string> UnsafeNames() {
    std::vector<std::string> names;
    const std::string listed = vt::ReadFileBytes(CabFixture(L"unsafe.txt"));
    for (size_t start = 0, end; (end = listed.find("\r\n", start)) != std::string::npos; start = end + 2) {
        names.push_back(listed.substr(start, end - start));
    }
    return names;
}

class UnsafeArchive : public ::testing::TestWithParam<const Product*> {};

}  // namespace

TEST_P(UnsafeArchive, IsRefusedBeforeAnyExpanderWrites) {
    const Product& product = *GetParam();
    const std::vector<std::string> names = UnsafeNames();
    ASSERT_FALSE(names.empty());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        Places places(product);
        RemoveLeaks();
        AlteredCopy copy(product);
        ASSERT_TRUE(copy.Read());
        bool read = false;
        const std::string cabinet = vt::ReadFileBytes(CabFixture(L"unsafe_" + std::to_wstring(i) + L".cab"), &read);
        ASSERT_TRUE(read);
        ASSERT_TRUE(copy.SetAppendedPayload(cabinet));
        ASSERT_TRUE(copy.Write());

        std::vector<vt::AnsweredBox> boxes;
        // A silent run ends with the detail: the archive was refused.
        EXPECT_EQ(RunSilent(copy.Path(), &boxes), 516) << places.Log();
        const std::string log = places.Log();
        std::string shown = names[i];
        for (char& c : shown) if (c == '/') c = '\\';
        EXPECT_NE(log.find("Install Transactions: Archive entry refused: \"" + shown + "\""), std::string::npos) << log;
        EXPECT_NE(log.find("Status Code ( 155 : 516 - 0 )"), std::string::npos) << log;
        // Neither expander ran: no expansion was logged, nothing was written.
        EXPECT_EQ(log.find("Archive expand >>>>>"), std::string::npos) << log;
        for (const std::wstring& path : LeakPlaces()) EXPECT_FALSE(vt::PathExists(path)) << vt::ToAnsi(path);
        EXPECT_FALSE(vt::PathExists(places.Install() + L"\\good.txt"));
        EXPECT_FALSE(vt::PathExists(places.Data() + L"\\instcopy.list"));
        RemoveLeaks();
    }
}

INSTANTIATE_TEST_SUITE_P(PackageSafety, UnsafeArchive, ::testing::Values(&kArchiveLibraryFirst, &kArchiveToolFirst),
                         [](const ::testing::TestParamInfo<const Product*>& info) {
                             return std::string(info.param == &kArchiveToolFirst ? "SystemToolFirst" : "LibraryFirst");
                         });

namespace {

// ---------------------------------------------------------------------------
// Files another process put where the payload is expanded.

// Drops a file into a run's expansion folder ("Vnt*.tmp.Expand", new in the
// temporary folder) as soon as the folder appears.
class Planter {
public:
    Planter() : before_(TempNames(L"Vnt*")) {
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    ~Planter() {
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(stop_);
    }
    Planter(const Planter&) = delete;
    Planter& operator=(const Planter&) = delete;

private:
    static DWORD WINAPI Run(void* parameter) {
        Planter* planter = static_cast<Planter*>(parameter);
        while (WaitForSingleObject(planter->stop_, 0) == WAIT_TIMEOUT) {
            for (const std::wstring& name : TempNames(L"Vnt*.Expand")) {
                if (planter->before_.count(name)) continue;
                const std::wstring folder = TempFolder() + name;
                CreateDirectoryW((folder + L"\\app").c_str(), nullptr);
                if (vt::WriteFileBytes(folder + L"\\app\\planted-late.exe", "planted during the run\r\n")) return 0;
            }
            Sleep(0);
        }
        return 0;
    }

    std::set<std::wstring> before_;
    HANDLE stop_ = nullptr;
    HANDLE thread_ = nullptr;
};

// Every file below `root` by relative path (the kept log left out).
std::set<std::wstring> FilesBelow(const std::wstring& root, const std::wstring& relative = L"") {
    std::set<std::wstring> files;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((root + (relative.empty() ? L"" : L"\\" + relative) + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return files;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = relative.empty() ? name : relative + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            for (const std::wstring& below : FilesBelow(root, child)) files.insert(below);
        } else if (child != kKeptLog) {
            files.insert(child);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return files;
}

}  // namespace

TEST(PackageSafety, FilesPlantedWhereThePayloadIsExpandedAreNeverInstalled) {
    Places places(kValues);
    // The folder earlier installers expanded into, prepared in advance by
    // someone else: an extra program and a changed package file.
    CreateDirectoryW(places.FixedExpand().c_str(), nullptr);
    CreateDirectoryW((places.FixedExpand() + L"\\app").c_str(), nullptr);
    ASSERT_TRUE(vt::WriteFileBytes(places.FixedExpand() + L"\\app\\planted.exe", "planted beforehand\r\n"));
    ASSERT_TRUE(vt::WriteFileBytes(places.FixedExpand() + L"\\readme.txt", "planted readme\r\n"));

    std::vector<vt::AnsweredBox> boxes;
    {
        Planter planter;
        EXPECT_EQ(RunSilent(PackedInstaller(kValues), &boxes), 1) << places.Log();
    }
    EXPECT_TRUE(boxes.empty());
    const std::set<std::wstring> expected = {L"readme.txt", L"app\\main.txt"};
    EXPECT_EQ(FilesBelow(places.Install()), expected);
    EXPECT_EQ(vt::ReadFileBytes(places.Install() + L"\\readme.txt"), "readme of the package\r\n");
    // The planted folder is not the run's: it is left as it was.
    EXPECT_EQ(vt::ReadFileBytes(places.FixedExpand() + L"\\app\\planted.exe"), "planted beforehand\r\n");
    // instcopy.list names only the package's files.
    const std::string record = vt::ReadFileBytes(places.Data() + L"\\instcopy.list");
    EXPECT_FALSE(record.empty());
    EXPECT_EQ(record.find("planted"), std::string::npos);
}

namespace {

// ---------------------------------------------------------------------------
// The message catalogue (item 507): compressed as the packaging tool stores
// it, plain as older tools stored it, and compressed but damaged. The run is
// made to stop at its system check (status 208), whose box shows the
// catalogue's message 0208.

constexpr int kItemCatalogue = 507;
const std::string kOwnSystemMessage = "Item 507 says: not on this Windows.";

std::string EnglishCatalogue() { return vt::ReadFileBytes(vt_e2e::SourceFile(L"tools/pack/catalog/en.txt")); }

// The English catalogue with its message 0208 replaced by kOwnSystemMessage.
std::string OwnCatalogue() {
    std::string catalogue = EnglishCatalogue();
    const size_t at = catalogue.find("\n0208 ");
    if (at == std::string::npos) return "";
    const size_t end = catalogue.find_first_of("\r\n", at + 6);
    return catalogue.replace(at + 6, end - (at + 6), kOwnSystemMessage);
}

// The text of message `number` in `catalogue`, widened.
std::wstring CatalogueMessage(const std::string& catalogue, const char* number) {
    const size_t at = catalogue.find(std::string("\n") + number + " ");
    if (at == std::string::npos) return L"";
    return vt::FromAnsi(catalogue.substr(at + 6, catalogue.find_first_of("\r\n", at + 6) - (at + 6)));
}

std::string CompressedText(const std::string& text) {
    const std::vector<uint8_t> container =
        ContainerEncode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), true);
    return std::string(container.begin(), container.end());
}

// Item `id` of the program at `path`, as the loader gives it.
std::string ProgramItem(const std::wstring& path, int id) {
    std::string bytes;
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return bytes;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), kItemType);
    const char* data = found != nullptr ? static_cast<const char*>(LockResource(LoadResource(module, found))) : nullptr;
    if (data != nullptr) bytes.assign(data, SizeofResource(module, found));
    FreeLibrary(module);
    return bytes;
}

bool StartsWith(const std::wstring& text, const std::wstring& start) { return text.compare(0, start.size(), start) == 0; }
bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TEST(PackageSafety, TheCatalogueIsReadCompressedOrPlainAndADamagedOneEndsTheRun) {
    Places places(kValues);
    const std::string packed = ProgramItem(PackedInstaller(kValues), kItemCatalogue);
    ASSERT_TRUE(ContainerIsCompressedText(reinterpret_cast<const uint8_t*>(packed.data()), packed.size()))
        << "the packaging tool stores the English catalogue compressed";
    const std::string own = OwnCatalogue();
    ASSERT_FALSE(own.empty());
    const std::string compressed = CompressedText(own);
    // The stream cut off in its middle, the trailer kept: it runs out of
    // tokens before the stated size.
    const std::string damaged = compressed.substr(0, compressed.size() / 2) + compressed.substr(compressed.size() - 4);
    const std::wstring ownBox = vt::FromAnsi(kOwnSystemMessage) + L" - ( 0 - 0 )";
    struct Case {
        const char* name;
        const std::string* item;   // null: the item as packed
        long exitCode;
        std::wstring box;          // the whole box, or for 109 its end
    } cases[] = {
        {"as packed", nullptr, 208, CatalogueMessage(EnglishCatalogue(), "0208") + L" - ( 0 - 0 )"},
        {"compressed", &compressed, 208, ownBox},
        {"plain, as older tools stored it", &own, 208, ownBox},
        {"compressed and damaged", &damaged, 109, L".tmp.Msg1.txt. - ( -13 - 0 )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlteredCopy copy(kValues);
        ASSERT_TRUE(copy.Read());
        ASSERT_TRUE(copy.SetConfigValue("InstOsVer", "000000000000000000000000"));
        ASSERT_TRUE(copy.Write());
        if (c.item != nullptr) {
            ASSERT_TRUE(vt::ReplaceItem(copy.Path(), kItemCatalogue, *c.item));
        }
        const std::set<std::wstring> before = vt_e2e::WorkNames();
        std::vector<vt::AnsweredBox> boxes;
        EXPECT_EQ(RunSilent(copy.Path(), &boxes), c.exitCode) << places.Log();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, L"Error-Message");
        if (c.exitCode == 109) {
            // The box names the work copy it could not unpack, which is gone.
            EXPECT_TRUE(StartsWith(boxes[0].text, L"The message catalogue of the package could not be unpacked into " +
                                                      TempFolder() + L"Vnt"))
                << vt::ToAnsi(boxes[0].text);
            EXPECT_TRUE(EndsWith(boxes[0].text, c.box)) << vt::ToAnsi(boxes[0].text);
        } else {
            EXPECT_EQ(boxes[0].text, c.box);
        }
        EXPECT_EQ(vt_e2e::WorkNames(), before) << "a work file was left, the catalogue's work copy or its expansion";
        EXPECT_FALSE(vt::PathExists(places.Install()));
        places.Clean();
    }
}

namespace {

// ---------------------------------------------------------------------------
// Nothing left behind.

std::set<std::wstring> NewNames(const std::set<std::wstring>& before, const std::wstring& pattern) {
    std::set<std::wstring> added;
    for (const std::wstring& name : TempNames(pattern)) {
        if (!before.count(name)) added.insert(name);
    }
    return added;
}

}  // namespace

// A run keeps its work files from other runs while it lives; once it is
// killed, the next run removes them.
TEST(PackageSafety, WorkFilesOfALiveRunStayAndThoseOfAKilledRunGo) {
    Places places(kValues);
    const std::set<std::wstring> before = TempNames(L"Vnt*");
    // An interactive installer waits on its first page: a live run.
    HANDLE live = vt::StartProcess(vt::ProgramFolder() + L"\\packed\\wizard_plain.exe", L"");
    ASSERT_NE(live, nullptr);
    std::set<std::wstring> liveNames;
    ASSERT_TRUE(vt::WaitUntil(
        [&] {
            liveNames = NewNames(before, L"Vnt*");
            for (const std::wstring& name : liveNames) {
                if (name.size() > 10 && name.compare(name.size() - 10, 10, L".Setup.ini") == 0) return true;
            }
            return false;
        },
        20000));

    std::vector<vt::AnsweredBox> boxes;
    EXPECT_EQ(RunSilent(PackedInstaller(kValues), &boxes), 1) << places.Log();
    for (const std::wstring& name : liveNames) {
        EXPECT_TRUE(vt::PathExists(TempFolder() + name)) << vt::ToAnsi(name) << " of the live run was removed";
    }

    TerminateProcess(live, 0);
    WaitForSingleObject(live, kRunTimeoutMs);
    CloseHandle(live);
    for (const std::wstring& name : liveNames) {
        EXPECT_TRUE(vt::PathExists(TempFolder() + name)) << vt::ToAnsi(name) << ": a killed run cleans nothing";
    }
    places.Clean();
    EXPECT_EQ(RunSilent(PackedInstaller(kValues), &boxes), 1) << places.Log();
    for (const std::wstring& name : liveNames) {
        EXPECT_FALSE(vt::PathExists(TempFolder() + name)) << vt::ToAnsi(name) << " of the killed run is left";
    }
    EXPECT_TRUE(NewNames(before, L"Vnt*").empty());
}

namespace {

// How a first run of the product ends without installing anything, after
// the package's values were taken: the password nobody gives (a fully silent
// run), another product in the way, or a payload that fails its check value
// in the install transaction.
struct EmptyRunCase {
    const char* Label;
    long ExitCode;
};

const EmptyRunCase kEmptyRunCases[] = {{"PasswordNotGiven", 1011}, {"ConflictingProduct", 1009}, {"PayloadBroken", 505}};

// The file that names the conflicting product of the "ConflictingProduct" case.
std::wstring ConflictMarker() { return TempFolder() + L"vantor-safety-conflict.txt"; }

// `copy` made to end its run as `label` says.
::testing::AssertionResult MakeEmptyRun(AlteredCopy* copy, const std::string& label) {
    if (label == "PayloadBroken") {
        ::testing::AssertionResult broken = copy->BreakPayloadCheckValue();
        return broken ? copy->Write() : broken;
    }
    if (label == "ConflictingProduct") {
        return copy->WriteWithInitLines("InstExistCheckMode=1\r\nInstExistCheckType=2\r\nInstExistCheckData=" +
                                        vt::ToAnsi(ConflictMarker()) + "\r\n");
    }
    char stored[kStoredPasswordTextChars];
    const uint8_t salt[kStoredPasswordSaltBytes] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
    const char password[] = "Safety42";
    if (StoredPasswordMake(reinterpret_cast<const uint8_t*>(password), sizeof(password) - 1, salt, sizeof(salt),
                           kStoredPasswordIterations, stored, sizeof(stored)) == 0) {
        return ::testing::AssertionFailure() << "password not stored";
    }
    return copy->WriteWithInitLines(std::string("InstFileMode=1\r\nInstFileData=") + stored + "\r\n");
}

// Every file below `root` with its content and, `withTimes`, its last-write
// time (the kept log left out): a file written again with the same bytes
// shows then too.
std::map<std::wstring, std::string> FolderContent(const std::wstring& root, bool withTimes) {
    std::map<std::wstring, std::string> content;
    for (const std::wstring& name : FilesBelow(root)) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        GetFileAttributesExW((root + L"\\" + name).c_str(), GetFileExInfoStandard, &data);
        content[name] = vt::ReadFileBytes(root + L"\\" + name);
        if (withTimes) {
            content[name] += ":" + std::to_string(data.ftLastWriteTime.dwHighDateTime) + ":" +
                             std::to_string(data.ftLastWriteTime.dwLowDateTime);
        }
    }
    return content;
}

}  // namespace

// A run that installs nothing takes back what it made: no install folder, no
// product data folder, no folder holding only its log (the log is in the
// temporary folder), no backup of the installed configuration, no empty
// backup folder; and a refused or failed run over an installation leaves
// that installation's data folder as it was.
TEST(PackageSafety, AFailedRunLeavesNothingBehind) {
    Places places(kValues);
    const std::wstring keptInTemp = TempFolder() + kKeptLog;
    DeleteFileW(keptInTemp.c_str());
    ASSERT_TRUE(vt::WriteFileBytes(ConflictMarker(), "another product\r\n"));
    std::vector<vt::AnsweredBox> boxes;
    std::vector<std::unique_ptr<AlteredCopy>> copies;
    for (const EmptyRunCase& c : kEmptyRunCases) {
        SCOPED_TRACE(c.Label);
        copies.push_back(std::make_unique<AlteredCopy>(kValues));
        AlteredCopy& copy = *copies.back();
        ASSERT_TRUE(copy.Read());
        ASSERT_TRUE(MakeEmptyRun(&copy, c.Label));

        // Nothing installed before.
        EXPECT_EQ(RunSilent(copy.Path(), &boxes), c.ExitCode) << places.Log();
        EXPECT_FALSE(vt::PathExists(places.Install()));
        EXPECT_FALSE(vt::PathExists(places.Data())) << "the run made a product data folder and left it";
        const std::string log = vt::ReadFileBytes(keptInTemp);
        EXPECT_NE(log.find("Status Code ( "), std::string::npos) << log;
        if (c.ExitCode == 505) {
            EXPECT_NE(log.find("Status Code ( 154 : 505 - 0 )"), std::string::npos) << log;
        }
        DeleteFileW(keptInTemp.c_str());
    }

    // A good install replaces nothing: its backup folder is not left empty.
    EXPECT_EQ(RunSilent(PackedInstaller(kValues), &boxes), 1) << places.Log();
    EXPECT_TRUE(vt::PathExists(places.Install() + L"\\readme.txt"));
    EXPECT_TRUE(vt::PathExists(places.Data() + L"\\setup.ini"));
    EXPECT_FALSE(vt::PathExists(places.Install() + L"\\Backup"));
    const std::map<std::wstring, std::string> installed = FolderContent(places.Data(), true);
    const std::map<std::wstring, std::string> withoutTimes = FolderContent(places.Data(), false);

    // Refused and failed runs over it leave the installation as it was,
    // without the copy of its configuration that a run makes first.
    for (size_t i = 0; i < copies.size(); ++i) {
        const EmptyRunCase& c = kEmptyRunCases[i];
        if (c.ExitCode == 1009) continue;   // an installed product is not looked for as a conflict
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(RunSilent(copies[i]->Path(), &boxes), c.ExitCode) << places.Log();
        // A refused run writes nothing there; a failed transaction has
        // prepared the folder again with this same package's files.
        const bool refused = c.ExitCode != 505;
        if (refused) {
            EXPECT_TRUE(FolderContent(places.Data(), true) == installed) << "the installation's data folder changed";
        } else {
            EXPECT_TRUE(FolderContent(places.Data(), false) == withoutTimes) << "the installation's data folder changed";
        }
        EXPECT_FALSE(vt::PathExists(places.Data() + L"\\Setup.ini.back.ini"));
        EXPECT_TRUE(vt::PathExists(places.Install() + L"\\readme.txt"));
        EXPECT_NE(vt::ReadFileBytes(places.Install() + L"\\" + kKeptLog).find("Status Code ( "), std::string::npos);
        EXPECT_FALSE(vt::PathExists(places.Install() + L"\\Backup"));
    }
    DeleteFileW(ConflictMarker().c_str());
}
