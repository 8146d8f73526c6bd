// File associations end to end under Wine: the packed installer associates a
// new extension and takes over one that an earlier program owns, adds a verb
// to a third program's type; the keys are read back in the machine's and the
// user's classes and in the merged view, and through the shell's own query;
// the uninstaller then puts the earlier owner back byte for byte.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <string>
#include <vector>

#include "box_driver.h"
#include "test_support.h"

namespace {

// Plants the registry keys of two other programs in the machine's classes, exports them, runs the
// packed installer and then the uninstaller, and compares fresh exports with the first ones.
// Between the two runs it checks the new associations value by value and through the shell. The
// exports lie in the order of the list of earlier keys, and the test pairs them by position. The
// same clean-up runs before and after the test, so keys left by an aborted run cannot pass for
// results. The process needs write access to the machine's registry hive.
const wchar_t kGuid[] = L"{7A41C0DE-5E2B-4C39-9F0D-1B2C3D4E5F64}";
const wchar_t kClasses[] = L"Software\\Classes\\";
const wchar_t kKeptLog[] = L"Vantor.Install.01.Log";
// Clean deletes these below both the machine's and the user's classes, so a key the package newly
// creates has to be listed here as well.
const wchar_t* const kKeys[] = {L".vtetaken", L".vtenew", L".vteverb", L"VantorE2E.Document", L"VantorE2EEarlier.Doc",
                                L"VantorE2EOther.Doc"};
// The keys of the other programs, exported before and after.
const wchar_t* const kEarlierKeys[] = {L".vtetaken", L"VantorE2EEarlier.Doc", L".vteverb", L"VantorE2EOther.Doc"};

std::wstring ProgramFiles() {
    wchar_t path[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path);
    return path;
}

// An empty name writes the key's default value. The ASSERT leaves only this helper: the failure is
// recorded, but the caller goes on.
void SetValue(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    // The size counts bytes and includes the terminator, as REG_SZ data should: "abc" is stored as
    // 8 bytes.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

std::wstring Value(HKEY root, const std::wstring& path, const wchar_t* name = L"") {
    wchar_t data[600] = {};
    // One character is held back from the zeroed buffer, because registry text may be stored
    // without a terminator: at most 1198 of the 1200 bytes are filled.
    DWORD bytes = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<none>";
    const LONG read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_SZ ? data : L"<none>";
}

bool Exists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// reg.exe writes the key with all its subkeys and values, so one export of a type also covers its
// shell\open\command. Each call reuses the same file name and returns the bytes, which keeps
// earlier results independent of the file.
std::string Export(const vt::TempFolder& folder, const std::wstring& below) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring file = folder / L"check.reg";
    DeleteFileW(file.c_str());
    const long code = vt::RunProcess(std::wstring(system) + L"\\reg.exe",
                                     L"export \"HKEY_LOCAL_MACHINE\\" + std::wstring(kClasses) + below + L"\" \"" + file +
                                         L"\" /y");
    return code == 0 ? vt::ReadFileBytes(file) : std::string("<not exported>");
}

// Lets the shell resolve extension, type and verb itself. The command comes back with its "%1"
// still in place, so it can be compared with the registered text.
std::wstring Assoc(ASSOCSTR what, const wchar_t* extension, const wchar_t* verb) {
    wchar_t text[600];
    DWORD chars = 600;
    if (FAILED(AssocQueryStringW(ASSOCF_NONE, what, extension, verb, text, &chars))) return L"<none>";
    return text;
}

class AssociationsEndToEnd : public ::testing::Test {
protected:
    // The order matters: old keys go first, then the other programs' keys are written, and the
    // exports are taken last, before the installer can touch anything.
    void SetUp() override {
        install_ = ProgramFiles() + L"\\Vantor Association Pair";
        data_ = ProgramFiles() + L"\\QB-Vantor\\" + kGuid;
        Clean();
        const std::wstring machine = kClasses;
        SetValue(HKEY_LOCAL_MACHINE, machine + L".vtetaken", L"", L"VantorE2EEarlier.Doc");
        SetValue(HKEY_LOCAL_MACHINE, machine + L".vtetaken", L"PerceivedType", L"document");
        SetValue(HKEY_LOCAL_MACHINE, machine + L"VantorE2EEarlier.Doc", L"", L"Earlier document");
        SetValue(HKEY_LOCAL_MACHINE, machine + L"VantorE2EEarlier.Doc\\shell\\open\\command", L"",
                 L"\"C:\\earlier\\earlier.exe\" \"%1\"");
        SetValue(HKEY_LOCAL_MACHINE, machine + L".vteverb", L"", L"VantorE2EOther.Doc");
        SetValue(HKEY_LOCAL_MACHINE, machine + L"VantorE2EOther.Doc\\shell\\open\\command", L"",
                 L"\"C:\\other\\other.exe\" \"%1\"");
        for (const wchar_t* key : kEarlierKeys) before_.push_back(Export(folder_, key));
    }
    void TearDown() override { Clean(); }
    // Only this package's own folder below QB-Vantor is removed, not the parent, which other
    // packages may share.
    void Clean() {
        for (const wchar_t* key : kKeys) {
            SHDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(kClasses) + key).c_str());
            SHDeleteKeyW(HKEY_CURRENT_USER, (std::wstring(kClasses) + key).c_str());
        }
        vt::RemoveTree(install_);
        vt::RemoveTree(data_);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                      (std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kGuid).c_str());
    }
    // The uninstaller's snapshots are looked for in data_, outside the install folder.
    std::wstring install_, data_;
    vt::TempFolder folder_;
    std::vector<std::string> before_;
};

TEST_F(AssociationsEndToEnd, InstallAssociatesUninstallRestoresTheEarlierOwner) {
    std::vector<vt::AnsweredBox> boxes;
    // Exit code 1 is the success status here, for the uninstall run below too. Without it the
    // later checks would mean nothing, hence ASSERT.
    ASSERT_EQ(vt::RunProcessAnsweringBoxes(vt::ProgramFolder() + L"\\packed\\assoc_pair.exe", L"", &boxes, IDOK, 120000),
              1);
    EXPECT_TRUE(boxes.empty()) << "a silent run does not ask";
    const std::string log = vt::ReadFileBytes(install_ + L"\\" + kKeptLog);
    EXPECT_NE(log.find("Install Transactions ExtensionSetup: ON"), std::string::npos) << log;

    const std::wstring program = install_ + L"\\bin\\viewer.exe";
    const std::wstring command = L"\"" + program + L"\" \"%1\"";
    const std::wstring machine = kClasses;
    // Key is relative to the classes key, so one row serves all three roots; an empty Name means
    // the default value.
    struct Expected {
        const wchar_t* Key;
        const wchar_t* Name;
        std::wstring Value;
    };
    const Expected expected[] = {
        {L".vtetaken", L"", L"VantorE2E.Document"},
        {L".vtetaken", L"PerceivedType", L"document"},
        {L".vtenew", L"", L"VantorE2E.Document"},
        {L".vteverb", L"", L"VantorE2EOther.Doc"},
        {L"VantorE2E.Document", L"", L"Vantor E2E document"},
        {L"VantorE2E.Document\\shell\\Open", L"", L"Open with Vantor E2E"},
        {L"VantorE2E.Document\\shell\\Open\\command", L"", command},
        {L"VantorE2E.Document\\DefaultIcon", L"", L"\"" + program + L"\",1"},
        {L"VantorE2EOther.Doc\\shell\\VantorE2EView\\command", L"", command},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(vt::ToAnsi(e.Key));
        EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, machine + e.Key, e.Name), e.Value) << "per-machine classes";
        // HKEY_CLASSES_ROOT merges machine and user classes, and a user's entry wins. With the
        // per-user check below, this shows that the merged value comes from the machine's key.
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, e.Key, e.Name), e.Value) << "merged view";
        EXPECT_FALSE(Exists(HKEY_CURRENT_USER, machine + e.Key)) << "nothing per user";
    }
    // What the shell makes of it.
    EXPECT_EQ(Assoc(ASSOCSTR_COMMAND, L".vtetaken", L"open"), command);
    EXPECT_EQ(Assoc(ASSOCSTR_COMMAND, L".vtenew", L"open"), command);
    EXPECT_EQ(Assoc(ASSOCSTR_COMMAND, L".vteverb", L"VantorE2EView"), command);
    // The added verb must not displace the owner: "open" still starts the other program.
    EXPECT_EQ(Assoc(ASSOCSTR_COMMAND, L".vteverb", L"open"), L"\"C:\\other\\other.exe\" \"%1\"");

    ASSERT_EQ(vt::RunProcessAnsweringBoxes(vt::ProgramFolder() + L"\\uninstall_driver.exe", kGuid, &boxes, IDOK, 120000),
              1);
    // Runs in step with the loop: before_[0] is the export of .vtetaken, before_[3] that of
    // VantorE2EOther.Doc, where a leftover VantorE2EView verb would show as a difference.
    int i = 0;
    for (const wchar_t* key : kEarlierKeys) {
        EXPECT_EQ(Export(folder_, key), before_[i++]) << vt::ToAnsi(key) << " is back byte for byte";
    }
    // These two keys did not exist before the install, so restoring means that they are gone.
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, machine + L".vtenew"));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, machine + L"VantorE2E.Document"));
    EXPECT_EQ(Assoc(ASSOCSTR_COMMAND, L".vtetaken", L"open"), L"\"C:\\earlier\\earlier.exe\" \"%1\"");
    // The snapshots and their records are consumed.
    WIN32_FIND_DATAW entry;
    // The search fails both when no file matches and when the data folder itself is gone; either
    // outcome passes.
    for (const wchar_t* pattern : {L"\\*.hv", L"\\*.mst"}) {
        HANDLE find = FindFirstFileW((data_ + pattern).c_str(), &entry);
        EXPECT_EQ(find, INVALID_HANDLE_VALUE) << vt::ToAnsi(pattern);
        if (find != INVALID_HANDLE_VALUE) FindClose(find);
    }
}

}  // namespace
