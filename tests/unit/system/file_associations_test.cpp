// File associations and their registry snapshots against the prefix's real
// registry and the system's own registry tool: what an association writes,
// that the restore puts an earlier owner back byte for byte and removes what
// was new, that a key changed since stays, and that a missing or failing
// tool or unusable package data changes nothing.
#include "system/file_associations.h"

#include <gtest/gtest.h>
#include <shlwapi.h>

#include <cstring>
#include <cwchar>

#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The trailing backslash lets the helpers append a key name directly. These keys lie under
// HKEY_LOCAL_MACHINE, so the tests need the right to write there.
const wchar_t kClasses[] = L"Software\\Classes\\";
// Clean deletes these trees before and after each test. A test that creates another top-level key
// has to add it here, or the key stays in the machine's registry.
const wchar_t* const kTestKeys[] = {L".vtuold", L".vtunew", L".vtuverb", L".vtuplain", L"VantorUnit.Doc",
                                    L"VantorUnitEarlier.Doc", L"VantorUnitOther.Doc"};

std::wstring SystemTool(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\" + name;
}

// SHDeleteKeyW removes the key with everything below it. The result is ignored because an absent
// key is the normal case when Clean runs first.
void DeleteTree(const std::wstring& below) { SHDeleteKeyW(HKEY_LOCAL_MACHINE, (kClasses + below).c_str()); }

// RegCreateKeyExW also creates the missing keys on the way, so one call builds a path such as
// VantorUnitEarlier.Doc\shell\open\command. A failed assertion leaves just this helper: the caller
// goes on, with the test marked as failed.
void SetValue(const std::wstring& below, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kClasses + below).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value is in bytes and includes the terminator: "mine" is stored as (4 +
    // 1) * 2 = 10 bytes.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// The default value (or `name`) of a key below Classes; "<none>" when absent.
std::wstring Value(HKEY root, const std::wstring& path, const wchar_t* name = L"") {
    wchar_t data[600] = {};
    DWORD bytes = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<none>";
    const LONG read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ) return L"<none>";
    return data;
}

std::wstring Machine(const std::wstring& below, const wchar_t* name = L"") {
    return Value(HKEY_LOCAL_MACHINE, kClasses + below, name);
}

bool Exists(const std::wstring& below) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kClasses + below).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The system tool's export of a key, taken independently of the code under test.
std::string Export(const vt::TempFolder& folder, const std::wstring& below) {
    const std::wstring file = folder / L"check.reg";
    // Without this, the file of an earlier call could be taken for the new export.
    DeleteFileW(file.c_str());
    const long code = vt::RunProcess(SystemTool(L"reg.exe"),
                                     L"export \"HKEY_LOCAL_MACHINE\\" + std::wstring(kClasses) + below + L"\" \"" + file + L"\" /y");
    // An absent key gives this fixed text, so comparing two exports also works for a key that is
    // missing both times.
    if (code != 0) return "<not exported>";
    return vt::ReadFileBytes(file);
}

// A folder that cannot be listed and an empty one both give an empty set; "." and ".." are left
// out so that the set can be compared with the files expected.
std::set<std::wstring> Names(const std::wstring& folder) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.insert(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

class Associations : public ::testing::Test {
protected:
    void SetUp() override {
        // Keys left by a run that was broken off would otherwise end up in the snapshots taken
        // below.
        Clean();
        // The earlier owner of .vtuold, with a subkey of its own, and another
        // program's type that .vtuverb belongs to.
        SetValue(L".vtuold", L"", L"VantorUnitEarlier.Doc");
        SetValue(L".vtuold", L"Content Type", L"text/x-earlier");
        SetValue(L".vtuold\\ShellNew", L"NullFile", L"");
        SetValue(L"VantorUnitEarlier.Doc\\shell\\open\\command", L"", L"\"C:\\earlier\\earlier.exe\" \"%1\"");
        SetValue(L".vtuverb", L"", L"VantorUnitOther.Doc");
        SetValue(L"VantorUnitOther.Doc\\shell\\open\\command", L"", L"\"C:\\other\\other.exe\" \"%1\"");
        data_ = folder_ / L"data";
        CreateDirectoryW(data_.c_str(), nullptr);
        ASSERT_TRUE(RegistryToolsOfSystem(&tools_));
        std::memset(&settings_, 0, sizeof(settings_));
        lstrcpyW(settings_.Extension, L"vtuold");
        lstrcpyW(settings_.ProgId, L"VantorUnit.Doc");
        lstrcpyW(settings_.Description, L"Vantor unit document");
        lstrcpyW(settings_.OpenText, L"Open with Vantor");
        lstrcpyW(settings_.Program, L"bin\\viewer.exe");
        lstrcpyW(settings_.Icon, L"bin\\viewer.exe");
        settings_.IconIndex = 2;
        // The empty entry between the two commas must be skipped: the first test finds records for
        // two further extensions, not three.
        lstrcpyW(settings_.MoreExtensions, L"vtunew,,vtuverb");
        lstrcpyW(settings_.MoreVerb, L"VantorView");
        // The exports are taken after the earlier keys exist and before any association is made.
        // ExpectEarlierState walks the same four keys in the same order, and before_[0] is used
        // directly as the state of .vtuold, so the two lists must stay in step.
        for (const wchar_t* key : {L".vtuold", L"VantorUnitEarlier.Doc", L".vtuverb", L"VantorUnitOther.Doc"}) {
            before_.push_back(Export(folder_, key));
        }
    }
    void TearDown() override { Clean(); }
    void Clean() {
        for (const wchar_t* key : kTestKeys) DeleteTree(key);
    }
    // The earlier state, byte for byte, and nothing of ours.
    void ExpectEarlierState() {
        int i = 0;
        for (const wchar_t* key : {L".vtuold", L"VantorUnitEarlier.Doc", L".vtuverb", L"VantorUnitOther.Doc"}) {
            EXPECT_EQ(Export(folder_, key), before_[i++]) << vt::ToAnsi(key);
        }
        EXPECT_FALSE(Exists(L".vtunew"));
        EXPECT_FALSE(Exists(L"VantorUnit.Doc"));
    }
    void ExpectNothingRecorded() { EXPECT_EQ(Names(data_), std::set<std::wstring>{}); }

    vt::TempFolder folder_;
    std::wstring data_;
    RegistryTools tools_;
    AssociationSettings settings_;
    std::vector<std::string> before_;
    // The space in the path makes the quotes in the open command and the icon value necessary. The
    // tests do not create this folder.
    const wchar_t* install_ = L"C:\\Program Files\\Vantor Unit";
};

TEST_F(Associations, WritesTheTypeAndRestoresTheEarlierOwner) {
    DWORD error = 0;
    ASSERT_EQ(CreateAssociation(&settings_, install_, data_.c_str(), &tools_, &error), kAssociationDone) << error;
    // Install folder and relative program are joined and quoted as one path, and the document
    // follows as its own quoted "%1". The same command is expected for the type and for the verb
    // added to the other program's type.
    const std::wstring command = L"\"C:\\Program Files\\Vantor Unit\\bin\\viewer.exe\" \"%1\"";
    EXPECT_EQ(Machine(L".vtuold"), L"VantorUnit.Doc");
    EXPECT_EQ(Machine(L".vtuold", L"Content Type"), L"text/x-earlier") << "the rest of the key stays";
    EXPECT_EQ(Machine(L"VantorUnit.Doc"), L"Vantor unit document");
    EXPECT_EQ(Machine(L"VantorUnit.Doc\\shell\\Open"), L"Open with Vantor");
    EXPECT_EQ(Machine(L"VantorUnit.Doc\\shell\\Open\\command"), command);
    EXPECT_EQ(Machine(L"VantorUnit.Doc\\DefaultIcon"), L"\"C:\\Program Files\\Vantor Unit\\bin\\viewer.exe\",2");
    EXPECT_EQ(Machine(L".vtunew"), L"VantorUnit.Doc");
    EXPECT_EQ(Machine(L".vtuverb"), L"VantorUnitOther.Doc") << "another program's extension keeps its owner";
    EXPECT_EQ(Machine(L"VantorUnitOther.Doc\\shell\\VantorView\\command"), command);
    // The merged view shows the machine's keys.
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, L".vtuold"), L"VantorUnit.Doc");

    // One record for the main key, one for the ProgID, one per further
    // extension; two snapshots before (the keys that existed), four after.
    const std::set<std::wstring> names = Names(data_);
    EXPECT_EQ(vt::ReadFileBytes(data_ + L"\\Extd_Regi.mst").size(), 464u);
    EXPECT_EQ(vt::ReadFileBytes(data_ + L"\\Extd_Link.mst").size(), 464u);
    EXPECT_EQ(vt::ReadFileBytes(data_ + L"\\Extd_Extd.mst").size(), 2 * 464u);
    // SetUp leaves .vtunew and VantorUnit.Doc absent, so these have no earlier state to keep: 3
    // record files, 2 snapshots from before and 4 from after make 9 files.
    EXPECT_EQ(names.size(), 3u + 2u + 4u);

    EXPECT_EQ(RestoreAssociations(data_.c_str(), &tools_), 0);
    ExpectEarlierState();
    ExpectNothingRecorded();
}

TEST_F(Associations, ASecondInstallFirstPutsBackTheFirst) {
    DWORD error = 0;
    ASSERT_EQ(CreateAssociation(&settings_, install_, data_.c_str(), &tools_, &error), kAssociationDone);
    // The refused call must leave the first association's records usable, because the restore that
    // follows depends on them.
    EXPECT_EQ(CreateAssociation(&settings_, install_, data_.c_str(), &tools_, &error), kAssociationEarlierLeft)
        << "over recorded keys a new association would lose the earlier owner";
    ASSERT_EQ(RestoreAssociations(data_.c_str(), &tools_), 0);
    ASSERT_EQ(CreateAssociation(&settings_, install_, data_.c_str(), &tools_, &error), kAssociationDone);
    ASSERT_EQ(RestoreAssociations(data_.c_str(), &tools_), 0);
    ExpectEarlierState();
    ExpectNothingRecorded();
}

TEST_F(Associations, AKeyChangedSinceTheInstallStays) {
    DWORD error = 0;
    ASSERT_EQ(CreateAssociation(&settings_, install_, data_.c_str(), &tools_, &error), kAssociationDone);
    // Two kinds of change are tried: here the default value the association wrote is replaced, and
    // in the next line a value is added to the type's key.
    SetValue(L".vtuold", L"", L"SomeoneElse.Doc");   // the user chose another program since
    SetValue(L"VantorUnit.Doc", L"Note", L"mine");
    // Keys left in place because they changed do not count as a failure, so the result is still 0.
    EXPECT_EQ(RestoreAssociations(data_.c_str(), &tools_), 0);
    EXPECT_EQ(Machine(L".vtuold"), L"SomeoneElse.Doc");
    EXPECT_EQ(Machine(L"VantorUnit.Doc", L"Note"), L"mine");
    EXPECT_FALSE(Exists(L".vtunew")) << "unchanged keys are still put back";
    EXPECT_FALSE(Exists(L"VantorUnitOther.Doc\\shell\\VantorView"));
    // The earlier owner's snapshot of the changed key stays for whoever needs it.
    const std::set<std::wstring> names = Names(data_);
    // The record files are gone as well. VantorUnit.Doc was new and had no earlier snapshot, which
    // leaves the one of .vtuold. This has to be an assertion, as the next line reads the first
    // name of the set.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names.begin()->substr(names.begin()->size() - 3), L".hv");
}

struct ToolFault {
    const char* Label;
    bool StandIn;   // a program that ends well but writes no export; else no tool at all
    int32_t Result;
};

const ToolFault kToolFaults[] = {
    {"ToolMissing", false, kSnapshotToolMissing},
    {"ToolWritesNothing", true, kSnapshotToolFailed},
};

TEST_F(Associations, AMissingOrFailingToolChangesNothing) {
    for (const ToolFault& c : kToolFaults) {
        SCOPED_TRACE(c.Label);
        RegistryTools tools = {};
        const std::wstring regPath = folder_ / L"reg.exe";
        lstrcpyW(tools.RegPath, regPath.c_str());
        // No regedit.exe is put in this folder, so the code under test cannot fall back on a
        // working one.
        lstrcpyW(tools.RegeditPath, (folder_ / L"regedit.exe").c_str());
        tools.WaitMs = 20000;
        if (c.StandIn) {
            ASSERT_TRUE(CopyFileW((vt::ProgramFolder() + L"\\standins\\signtool.exe").c_str(), regPath.c_str(), FALSE));
        }
        DWORD error = 0;
        EXPECT_EQ(CreateAssociation(&settings_, install_, data_.c_str(), &tools, &error), c.Result);
        ExpectEarlierState();
        ExpectNothingRecorded();
        DeleteFileW(regPath.c_str());
        DeleteFileW((regPath + L".txt").c_str());
    }
}

struct DataFault {
    const char* Label;
    const wchar_t* Extension;
    const wchar_t* Program;
    const wchar_t* More;
    bool VerbTaken;
    int32_t Result;
};

// In the "vtunew,.." row a usable entry comes before the bad one, so the list has to be checked as
// a whole before anything is written or recorded. The last row has valid texts and fails because
// the verb already exists.
const DataFault kDataFaults[] = {
    {"ExtensionWithSeparator", L"vt\\uold", L"bin\\viewer.exe", L"", false, kAssociationDataBad},
    {"ProgramClimbsOut", L"vtuold", L"..\\viewer.exe", L"", false, kAssociationDataBad},
    {"ProgramQuoted", L"vtuold", L"bin\\v\" \"x.exe", L"", false, kAssociationDataBad},
    {"FurtherExtensionDotDot", L"vtuold", L"bin\\viewer.exe", L"vtunew,..", false, kAssociationDataBad},
    {"VerbOfAnotherProgram", L"vtuold", L"bin\\viewer.exe", L"vtuverb", true, kAssociationVerbTaken},
};

TEST_F(Associations, UnusablePackageDataChangesNothing) {
    for (const DataFault& c : kDataFaults) {
        SCOPED_TRACE(c.Label);
        lstrcpyW(settings_.Extension, c.Extension);
        lstrcpyW(settings_.Program, c.Program);
        lstrcpyW(settings_.MoreExtensions, c.More);
        if (c.VerbTaken) SetValue(L"VantorUnitOther.Doc\\shell\\VantorView\\command", L"", L"theirs");
        // Taken anew in each round, after the verb may have been added, because before_ holds this
        // key without the verb.
        std::string taken = Export(folder_, L"VantorUnitOther.Doc");
        DWORD error = 0;
        EXPECT_EQ(CreateAssociation(&settings_, install_, data_.c_str(), &tools_, &error), c.Result);
        EXPECT_EQ(Export(folder_, L".vtuold"), before_[0]);
        EXPECT_EQ(Export(folder_, L"VantorUnitOther.Doc"), taken);
        EXPECT_FALSE(Exists(L"VantorUnit.Doc"));
        ExpectNothingRecorded();
        // Takes the added verb away again, so a row that follows starts from the state SetUp made.
        DeleteTree(L"VantorUnitOther.Doc\\shell\\VantorView");
    }
}

TEST_F(Associations, ARecordNamingOtherFilesIsDropped) {
    // A marker whose snapshot lies outside the product data folder: the
    // restore neither imports it nor deletes it.
    const std::wstring outside = folder_ / L"{00000000-0000-0000-0000-000000000000}.hv";
    ASSERT_TRUE(vt::WriteFileBytes(outside, "keep me"));
    AssociationRecord record = {};
    std::strcpy(record.KeyName, ".vtuold");
    std::strcpy(record.AfterFile, vt::ToAnsi(outside).c_str());
    // The record file is the raw bytes of the structure. The fields not set above are zero, so the
    // record names no snapshot from before.
    ASSERT_TRUE(vt::WriteFileBytes(data_ + L"\\Extd_Regi.mst",
                                   std::string(reinterpret_cast<const char*>(&record), sizeof(record))));
    EXPECT_EQ(RestoreAssociations(data_.c_str(), &tools_), 0);
    EXPECT_EQ(vt::ReadFileBytes(outside), "keep me");
    EXPECT_EQ(Export(folder_, L".vtuold"), before_[0]);
    // The record file itself must be gone, although the snapshot it named was not used.
    ExpectNothingRecorded();
}

TEST(RegistrySnapshot, GuidTextsAreNewAndWellFormed) {
    wchar_t first[40];
    wchar_t second[40];
    ASSERT_EQ(NewGuidText(true, first, 40), 0);
    ASSERT_EQ(NewGuidText(true, second, 40), 0);
    EXPECT_EQ(std::wcslen(first), 38u);
    EXPECT_EQ(first[0], L'{');
    EXPECT_EQ(first[37], L'}');
    EXPECT_STRNE(first, second);
    ASSERT_EQ(NewGuidText(false, first, 40), 0);
    EXPECT_EQ(std::wcslen(first), 36u);
    // The form with braces has 36 + 2 = 38 characters and needs 39 with its terminator, so a
    // buffer of 38 is just too small.
    EXPECT_EQ(NewGuidText(true, first, 38), kGuidNotMade);
}

}  // namespace
