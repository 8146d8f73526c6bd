/*
 * Runs the uninstall against a product laid out in a temporary folder and checks what is gone and
 * what stayed. The fixture builds the install folder, the data folder with its Setup.ini and the
 * uninstall entry, then fills the global g_Installer that the run reads. A test adds files, a
 * binary instcopy.list and Setup.ini settings, and then starts the transaction on a worker thread
 * through RunNormal, or calls the shortcut or folder removal directly. Entries are made under
 * HKEY_LOCAL_MACHINE, so the tests need the right to write there.
 */
#include "uninstall/uninstall_transaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "checks/bitness.h"
#include "box_driver.h"
#include "format/file_list_reader.h"
#include "format/file_list_record.h"
#include "base/installer_state.h"
#include "checks/special_folders.h"
#include "test_support.h"

namespace {

// Ends in a backslash so that a product GUID can be appended directly.
const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// The two messages the recorder keeps. Both lie in the WM_APP range, which Windows leaves to
// applications.
constexpr UINT kShowLine2 = 0x80C8;
constexpr UINT kFinished = 0x83E7;

// Removes a key tree in one view with the system's own calls only.
void RemoveKeyInView(HKEY root, const std::wstring& path, REGSAM view) {
    HKEY key = nullptr;
    // A missing key ends the call quietly, so cleanup may run whether or not the uninstall already
    // removed the key.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | view, &key) != ERROR_SUCCESS) return;
    // Names are collected before anything is deleted, because deleting a subkey during the
    // enumeration would shift the indexes and skip others.
    std::vector<std::wstring> names;
    wchar_t name[300];
    for (DWORD i = 0;; ++i) {
        // RegEnumKeyExW replaces this with the length of the name it found, so the full size is
        // set again on each pass.
        DWORD chars = 300;
        if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(name);
    }
    RegCloseKey(key);
    // Children go first: RegDeleteKeyExW refuses a key that still has subkeys. The view is passed
    // down so that the whole tree is taken from the same side.
    for (const std::wstring& child : names) RemoveKeyInView(root, path + L"\\" + child, view);
    RegDeleteKeyExW(root, path.c_str(), view, 0);
}

void RemoveKey(HKEY root, const std::wstring& path) { RemoveKeyInView(root, path, 0); }

// A product GUID of this test process: its id and `tag`.
std::wstring TestGuid(uint32_t tag) {
    wchar_t text[40];
    // Process id 0x1234 and tag 0x101 give {00001234-0000-4000-8000-000000000101}. The 38
    // characters fit the buffer, and the process id keeps test programs running side by side off
    // each other's entries.
    _snwprintf(text, 40, L"{%08lX-0000-4000-8000-0000%08lX}", static_cast<unsigned long>(GetCurrentProcessId()),
               static_cast<unsigned long>(tag));
    text[39] = L'\0';
    return text;
}

// Creates the key with any missing parents, or opens it if it exists, so repeated calls can add
// several values to one key. A failed assertion here leaves only this helper; the calling test
// goes on.
void MakeKey(HKEY root, const std::wstring& path, REGSAM view = 0, const wchar_t* name = nullptr,
             const std::wstring& value = L"") {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    if (name != nullptr) {
        // REG_SZ data is sized in bytes with its terminating null: "ab" takes 6 bytes.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

// Any failure to open counts as absent.
bool KeyExists(HKEY root, const std::wstring& path, REGSAM view = 0) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The file is given by its full path; for a bare name the profile functions would look in the
// Windows folder.
void Ini(const std::wstring& file, const wchar_t* section, const wchar_t* key, const std::wstring& value) {
    ASSERT_TRUE(WritePrivateProfileStringW(section, key, value.c_str(), file.c_str())) << key;
}

void MakeFolder(const std::wstring& path) { ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << path; }

void MakeFile(const std::wstring& path, const std::string& bytes = "data") {
    ASSERT_TRUE(vt::WriteFileBytes(path, bytes)) << path;
}

// Builds one record in the form an install writes it, with defaults for a new, plain file. The
// same path goes into FullPath and Destination, converted to ANSI.
FileListRecord Record(char type, const std::wstring& destination, char state = kRecordStateNew,
                      char component = kRecordComponentNo, char copyMark = 0) {
    FileListRecord record;
    // The structure is written to disk byte for byte, so it starts zeroed. This also supplies the
    // terminating null that strncpy leaves out when a path fills its field.
    std::memset(&record, 0, sizeof(record));
    record.Type = type;
    record.Keyed = kRecordUnkeyed;
    record.State = state;
    record.Component = component;
    const std::string ansi = vt::ToAnsi(destination);
    std::strncpy(record.FullPath, ansi.c_str(), sizeof(record.FullPath) - 1);
    std::strncpy(record.Destination, ansi.c_str(), sizeof(record.Destination) - 1);
    record.CopyMark = copyMark;
    record.LineEnd[0] = '\r';
    record.LineEnd[1] = '\n';
    return record;
}

// The progress dialog as the transaction sees it: a window on the test's
// thread that keeps every message it is sent.
struct ProgressRecorder {
    // Values of the line messages in order of arrival. The window procedure runs on the test's
    // thread, so the recorder needs no lock.
    std::vector<WPARAM> lines;
    WPARAM finished = 0;
    // Counted separately, since `finished` alone would hide a result reported twice.
    int finishedCount = 0;
};

LRESULT CALLBACK RecorderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null for messages that arrive while the window is being created, because RunNormal attaches
    // the recorder afterwards.
    auto* recorder = reinterpret_cast<ProgressRecorder*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (recorder != nullptr && message == kShowLine2) recorder->lines.push_back(wParam);
    if (recorder != nullptr && message == kFinished) {
        recorder->finished = wParam;
        ++recorder->finishedCount;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Installed product laid out in a temporary folder: the install location
// "Product", the product data folder "Data" with its Setup.ini and
// instcopy.list, and the uninstall entry that names both.
class UninstallTransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        install = root / L"Product";
        data = root / L"Data";
        MakeFolder(install);
        MakeFolder(data);
        config = data + L"\\Setup.ini";
        // The tag is taken from the hash of the test's name, cut to 32 bits, so that tests in one
        // process work on different uninstall entries.
        guid = TestGuid(static_cast<uint32_t>(
            std::hash<std::string>()(::testing::UnitTest::GetInstance()->current_test_info()->name())));
        MakeEntry(guid, install, data);
        Ini(config, L"Vantor-Init", L"InstallGUID", guid);

        // The state is reset before the fields are filled, so nothing an earlier test left, such
        // as CancelRequested or the shared extension value, reaches this one.
        InstallerStateInitialize(&g_Installer);
        std::wcscpy(g_Installer.ProductGuid, guid.c_str());
        std::wcscpy(g_Installer.ModuleFolder, data.c_str());
        // The temporary folder stands in for Program Files, so that product data looked up below
        // it stays inside the test's own tree.
        std::wcscpy(g_Installer.ProgramFilesFolder, root.path().c_str());
        // A pointer into `config`, not a copy: the string must stay unchanged while the run uses
        // it.
        g_Installer.ConfigPath = config.c_str();
        g_Installer.IsWow64 = BitnessIsWow64();
    }

    void TearDown() override {
        // Covers the entries of joined products as well. Those the uninstall already deleted are
        // passed over.
        for (const std::wstring& made : entries) RemoveKey(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKey) + made);
        // The global outlives the fixture, so its pointer into `config` is dropped before that
        // string is destroyed.
        g_Installer.ConfigPath = nullptr;
        g_Installer.ProgressWindow = nullptr;
    }

    // Registers a product as installed: one value names the folder with its files, the other its
    // data folder. The GUID is remembered for TearDown.
    void MakeEntry(const std::wstring& product, const std::wstring& location, const std::wstring& dataFolder) {
        const std::wstring key = std::wstring(kUninstallKey) + product;
        MakeKey(HKEY_LOCAL_MACHINE, key, 0, L"InstallLocation", location);
        MakeKey(HKEY_LOCAL_MACHINE, key, 0, L"UnInstallLocation", dataFolder);
        entries.push_back(product);
    }

    bool EntryExists(const std::wstring& product) {
        return KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kUninstallKey) + product);
    }

    // instcopy.list of `folder`: the root header for `installFolder`, then `records`.
    static void WriteRecord(const std::wstring& folder, const std::wstring& installFolder,
                            const std::vector<FileListRecord>& records) {
        std::string bytes;
        // The first record describes the install folder itself, with a closing backslash and the
        // state for a folder that already existed. The others follow without a count or separator,
        // so the reader must work from the file's size.
        const FileListRecord header = Record(kRecordTypeFolder, installFolder + L"\\", kRecordStateExisted);
        bytes.append(reinterpret_cast<const char*>(&header), sizeof(header));
        for (const FileListRecord& record : records) bytes.append(reinterpret_cast<const char*>(&record), sizeof(record));
        MakeFile(folder + L"\\instcopy.list", bytes);
    }

    // Runs a Normal transaction on a worker thread as the uninstall wizard
    // does, with `recorder` as the progress dialog. Returns its exit code.
    DWORD RunNormal(ProgressRecorder* recorder) {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = RecorderProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VtProgressRecorder";
        RegisterClassW(&windowClass);   // already registered by an earlier test is fine
        HWND window = nullptr;
        // Without a recorder the window stays null, and the transaction runs with no progress
        // dialog.
        if (recorder != nullptr) {
            // A message-only window, never visible. It belongs to this thread, so messages sent by
            // the worker are handled in the loop below.
            window = CreateWindowW(L"VtProgressRecorder", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
            EXPECT_NE(window, nullptr);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(recorder));
        }
        g_Installer.ProgressWindow = window;
        // The empty argument selects the Normal mode. The cast is needed because CreateThread
        // takes a pointer to non-const.
        HANDLE thread = CreateThread(nullptr, 0, UninstallTransactionThread, const_cast<wchar_t*>(L""), 0, nullptr);
        EXPECT_NE(thread, nullptr);
        if (thread == nullptr) return 0;
        // Limits the run to 60 seconds, so that a transaction that hangs becomes a failed test.
        const DWORD deadline = GetTickCount() + 60000;
        bool ended = false;
        while (!ended && GetTickCount() < deadline) {
            // Wakes when the thread ends or a message comes in, and after 200 ms at the latest, so
            // that message boxes are looked for even when nothing else happens.
            const DWORD wait = MsgWaitForMultipleObjects(1, &thread, FALSE, 200, QS_ALLINPUT);
            // The worker's SendMessage returns only once this thread handles messages; waiting on
            // the thread handle alone could block both sides for good.
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            if (wait == WAIT_OBJECT_0) ended = true;
            std::vector<vt::AnsweredBox> boxes;
            // These runs expect no message box. One that appears is answered with OK, so the
            // worker can go on, and is reported as a failure with its text.
            if (vt::AnswerMessageBoxes(GetCurrentProcessId(), IDOK, &boxes) > 0) {
                ADD_FAILURE() << "unexpected box: " << vt::ToAnsi(boxes[0].text);
            }
        }
        EXPECT_TRUE(ended) << "the transaction did not end";
        // A message posted just before the thread ended can still be queued, so the queue is
        // emptied once more before the recorder is examined.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        // If the deadline passed, this reads STILL_ACTIVE (259) instead of a result.
        DWORD exitCode = 0;
        GetExitCodeThread(thread, &exitCode);
        CloseHandle(thread);
        // The window holds a pointer to the caller's recorder, so it goes before that object can
        // leave scope.
        if (window != nullptr) DestroyWindow(window);
        g_Installer.ProgressWindow = nullptr;
        return exitCode;
    }

    vt::TempFolder root;
    std::wstring install;
    std::wstring data;
    std::wstring config;
    std::wstring guid;
    // GUIDs whose uninstall entries TearDown removes.
    std::vector<std::wstring> entries;
};

TEST_F(UninstallTransactionTest, NormalRunRemovesWhatTheInstallRecordedAndKeepsTheUsersFiles) {
    MakeFolder(install + L"\\sub");
    MakeFolder(install + L"\\sub\\deep");
    MakeFolder(install + L"\\keep");
    MakeFolder(root / L"Elsewhere");
    MakeFile(install + L"\\a.txt");
    MakeFile(install + L"\\sub\\b.txt");
    MakeFile(install + L"\\sub\\deep\\c.txt");
    MakeFile(install + L"\\ro.txt");
    // Windows will not delete a file with this attribute set, so the run has to clear it first.
    // The record of this file carries kRecordCopyReadOnly.
    SetFileAttributesW((install + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    MakeFile(root / L"Elsewhere\\moved.txt");
    // The two user files appear in no record. The folder "keep" does, but it must survive because
    // user2.txt is still in it.
    MakeFile(install + L"\\user.txt");
    MakeFile(install + L"\\keep\\user2.txt");
    // Shallow folders first: a removal in record order would find them full.
    WriteRecord(data, install,
                {Record(kRecordTypeFolder, install + L"\\sub\\"), Record(kRecordTypeFolder, install + L"\\keep\\"),
                 Record(kRecordTypeFolder, install + L"\\sub\\deep\\"), Record(kRecordTypeFile, install + L"\\a.txt"),
                 Record(kRecordTypeFile, install + L"\\sub\\b.txt", kRecordStateUpdated),
                 Record(kRecordTypeFile, install + L"\\sub\\deep\\c.txt"),
                 Record(kRecordTypeFile, install + L"\\ro.txt", kRecordStateNew, kRecordComponentNo, kRecordCopyReadOnly),
                 Record(kRecordTypeFile, root / L"Elsewhere\\moved.txt", kRecordStateElsewhere),
                 // Gone before the uninstall, from its folder or with it:
                 // neither left behind nor kept for the next start.
                 Record(kRecordTypeFile, install + L"\\gone.txt"),
                 Record(kRecordTypeFile, install + L"\\gone folder\\gone.txt")});

    ProgressRecorder recorder;
    EXPECT_EQ(RunNormal(&recorder), static_cast<DWORD>(kUninstallRanToEnd));

    // The progress lines must arrive in this order, each once, followed by a single finishing
    // message with the same result as the thread's exit code.
    EXPECT_EQ(recorder.lines, (std::vector<WPARAM>{343, 344, 345, 346}));
    EXPECT_EQ(recorder.finishedCount, 1);
    EXPECT_EQ(recorder.finished, static_cast<WPARAM>(kUninstallRanToEnd));
    // The recorded folders are listed after their files: "sub" can only go once b.txt and "deep"
    // have gone.
    for (const wchar_t* gone : {L"\\a.txt", L"\\sub\\b.txt", L"\\sub\\deep\\c.txt", L"\\ro.txt", L"\\sub\\deep", L"\\sub"}) {
        EXPECT_FALSE(vt::PathExists(install + gone)) << vt::ToAnsi(gone);
    }
    EXPECT_TRUE(vt::PathExists(install + L"\\user.txt"));
    EXPECT_TRUE(vt::PathExists(install + L"\\keep\\user2.txt"));
    EXPECT_TRUE(vt::PathExists(root / L"Elsewhere\\moved.txt")) << "state Z stays without UnInstallOptDel";
    // The record is used up by a complete run, while Setup.ini is left in place.
    EXPECT_FALSE(vt::PathExists(data + L"\\instcopy.list"));
    EXPECT_TRUE(vt::PathExists(config));
    EXPECT_FALSE(EntryExists(guid));
    // The two records of files already missing must not show up in these counters, nor ask for a
    // restart.
    EXPECT_FALSE(g_Installer.RestartPending);
    EXPECT_EQ(g_Installer.UninstallFilesAtNextStart, 0u) << "every file went at once";
    EXPECT_EQ(g_Installer.UninstallFilesLeft, 0u);
}

TEST_F(UninstallTransactionTest, OptionsDeleteFilesPutElsewhereAndEmptyTheInstallLocation) {
    MakeFolder(root / L"Elsewhere");
    MakeFolder(install + L"\\userdir");
    MakeFile(root / L"Elsewhere\\moved.txt");
    MakeFile(install + L"\\user.txt");
    MakeFile(install + L"\\userdir\\more.txt");
    WriteRecord(data, install, {Record(kRecordTypeFile, root / L"Elsewhere\\moved.txt", kRecordStateElsewhere)});
    // The first option extends the removal to records in the state kRecordStateElsewhere. The
    // second clears the install location of everything in it, recorded or not, including
    // subfolders.
    Ini(config, L"Vantor-UnInstall", L"UnInstallOptDel", L"1");
    Ini(config, L"Vantor-UnInstall", L"UnInstallDelAll", L"1");

    EXPECT_EQ(RunNormal(nullptr), static_cast<DWORD>(kUninstallRanToEnd));

    EXPECT_FALSE(vt::PathExists(root / L"Elsewhere\\moved.txt"));
    EXPECT_FALSE(vt::PathExists(install + L"\\user.txt"));
    EXPECT_FALSE(vt::PathExists(install + L"\\userdir"));
    EXPECT_TRUE(vt::PathExists(install)) << "the install location itself stays";
}

TEST_F(UninstallTransactionTest, ExtraDeleteEntriesByBaseCodePatternAndFlag) {
    const std::wstring other = root / L"Other";
    MakeFolder(install + L"\\Data");
    MakeFolder(install + L"\\Data\\nested");
    MakeFolder(install + L"\\Empty");
    MakeFolder(install + L"\\Full");
    MakeFolder(other);
    MakeFolder(other + L"\\inner");
    for (const wchar_t* file : {L"\\Data\\a.log", L"\\Data\\b.BAK", L"\\Data\\noext", L"\\Data\\keep.txt",
                                L"\\Data\\nested\\d.log", L"\\Full\\f.txt", L"\\old.cfg"}) {
        MakeFile(install + file);
    }
    // Makes the deletion through UnInstDelObj002 depend on the attribute being cleared first.
    SetFileAttributesW((install + L"\\old.cfg").c_str(), FILE_ATTRIBUTE_READONLY);
    MakeFile(other + L"\\x.txt");
    MakeFile(other + L"\\inner\\y.txt");
    // Beside the install folder: entries below a base must never reach it.
    const std::wstring beside = root / L"Beside";
    MakeFolder(beside);
    MakeFile(beside + L"\\mine.txt");
    WriteRecord(data, install, {});
    Ini(config, L"Vantor-UnInstall", L"UnInstOptFdel", L"1");
    // The count covers the numbers 001 to 007. The order of the lines here does not matter, since
    // the number is part of the key name.
    Ini(config, L"Vantor-UnInstall", L"UnInstDelObjCount", L"7");
    // From the install folder this leads up one level and into "Beside", with a request to delete
    // everything there.
    Ini(config, L"Vantor-UnInstall", L"UnInstDelObj006", L"0-02-..\\Beside#$*.*$");
    // The same target reached by another route: the path starts in the real folder "Data", climbs
    // two levels and comes down in "Beside". A check of the path's beginning alone would let it
    // through.
    Ini(config, L"Vantor-UnInstall", L"UnInstDelObj007", L"2-0--Data\\..\\..\\Beside\\mine.txt");
    // Base 0 is the install folder. Neither flag is set, so only matching files go and the folder
    // "Data" stays.
    Ini(config, L"Vantor-UnInstall", L"UnInstDelObj001", L"0-0--Data#*.log,*.bak");
    Ini(config, L"Vantor-UnInstall", L"UnInstDelObj002", L"2-0--old.cfg");
    // The '2' in the fourth position is the folder flag. Without a "#" part no contents are
    // deleted, so "Empty" goes and "Full" stays.
    Ini(config, L"Vantor-UnInstall", L"UnInstDelObj003", L"0-02-Empty");
    Ini(config, L"Vantor-UnInstall", L"UnInstDelObj004", L"0-02-Full");
    // Base 1 with a full path, everything as objects and the folder flag: contents, subfolder and
    // finally the folder itself.
    Ini(config, L"Vantor-UnInstall", L"UnInstDelObj005", L"0-12-" + other + L"#$*.*$");

    EXPECT_EQ(RunNormal(nullptr), static_cast<DWORD>(kUninstallRanToEnd));

    EXPECT_FALSE(vt::PathExists(install + L"\\Data\\a.log"));
    // The list says "*.bak" and the file is b.BAK, so extensions are compared without regard to
    // case.
    EXPECT_FALSE(vt::PathExists(install + L"\\Data\\b.BAK"));
    EXPECT_FALSE(vt::PathExists(install + L"\\Data\\noext")) << "a file without extension goes with any list";
    EXPECT_TRUE(vt::PathExists(install + L"\\Data\\keep.txt"));
    EXPECT_TRUE(vt::PathExists(install + L"\\Data\\nested\\d.log")) << "a list reaches only the folder itself";
    EXPECT_FALSE(vt::PathExists(install + L"\\old.cfg")) << "read-only file flag";
    EXPECT_FALSE(vt::PathExists(install + L"\\Empty"));
    EXPECT_TRUE(vt::PathExists(install + L"\\Full\\f.txt")) << "no objects: the folder flag removes only an empty folder";
    EXPECT_FALSE(vt::PathExists(other + L"\\x.txt"));
    EXPECT_FALSE(vt::PathExists(other + L"\\inner"));
    EXPECT_FALSE(vt::PathExists(other)) << "base 1 takes the path as written; the folder flag removes it once empty";
    EXPECT_TRUE(vt::PathExists(beside + L"\\mine.txt")) << "a relative path that climbs out is refused";
}

TEST_F(UninstallTransactionTest, RegistryKeysByRootAndView) {
    const std::wstring base = L"Software\\VantorTests\\Uninstall";
    // The subkey makes a plain RegDeleteKeyW fail, so this case needs a deletion that takes the
    // whole tree.
    MakeKey(HKEY_LOCAL_MACHINE, base + L"\\Machine\\Child");
    MakeKey(HKEY_CURRENT_USER, base + L"\\User");
    MakeKey(HKEY_USERS, L".DEFAULT\\" + base + L"\\Users");
    WriteRecord(data, install, {});
    Ini(config, L"Vantor-UnInstall", L"UnInstallUserRegCount", L"5");
    // The base number picks the root: 1 is HKEY_LOCAL_MACHINE, 2 HKEY_CURRENT_USER and 3
    // HKEY_USERS. Base and subkey belong together by their two-digit number.
    Ini(config, L"Vantor-UnInstall", L"UnInstallUserRegBase01", L"1");
    Ini(config, L"Vantor-UnInstall", L"UnInstallUserRegSubkey01", base + L"\\Machine");
    Ini(config, L"Vantor-UnInstall", L"UnInstallUserRegBase02", L"2");
    Ini(config, L"Vantor-UnInstall", L"UnInstallUserRegSubkey02", base + L"\\User");
    Ini(config, L"Vantor-UnInstall", L"UnInstallUserRegBase03", L"3");
    Ini(config, L"Vantor-UnInstall", L"UnInstallUserRegSubkey03", L".DEFAULT\\" + base + L"\\Users");
    Ini(config, L"Vantor-UnInstall", L"UnInstallUserRegBase04", L"2");
    // "Software" is a key shared by all programs, so this entry has to be skipped while the others
    // are carried out.
    Ini(config, L"Vantor-UnInstall", L"UnInstallUserRegSubkey04", L"Software");
    // The fifth entry has a base but no subkey. An empty path would mean the whole root, so it
    // must be skipped as well.
    Ini(config, L"Vantor-UnInstall", L"UnInstallUserRegBase05", L"2");

    EXPECT_EQ(RunNormal(nullptr), static_cast<DWORD>(kUninstallRanToEnd));

    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, base + L"\\Machine")) << "a key with subkeys goes by the shell's fallback";
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, base + L"\\User"));
    EXPECT_FALSE(KeyExists(HKEY_USERS, L".DEFAULT\\" + base + L"\\Users"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Microsoft")) << "a shared key is never deleted";
    // The run deletes the named keys, not the parents that MakeKey created on the way; those are
    // removed here.
    RemoveKey(HKEY_LOCAL_MACHINE, L"Software\\VantorTests\\Uninstall");
    RemoveKey(HKEY_CURRENT_USER, L"Software\\VantorTests\\Uninstall");
    RemoveKey(HKEY_USERS, L".DEFAULT\\Software\\VantorTests\\Uninstall");
}

TEST_F(UninstallTransactionTest, RedirectOffDeletesWholeTreesInThe64BitView) {
    if (!BitnessIsWow64()) GTEST_SKIP() << "only a 32-bit program on a 64-bit system has two views";
    const std::wstring key = L"Software\\VantorTests\\UninstallViews";
    // The same path is created in both registry views, with a subkey in each. The test can then
    // tell which view the deletion reached and whether it took the tree.
    MakeKey(HKEY_LOCAL_MACHINE, key + L"\\Child", KEY_WOW64_64KEY);
    MakeKey(HKEY_LOCAL_MACHINE, key + L"\\Child", KEY_WOW64_32KEY);
    WriteRecord(data, install, {});
    Ini(config, L"Vantor-UnInstall", L"UnInstallUserRegCount", L"1");
    // With this setting the deletion goes to the 64-bit view, although the program is a 32-bit
    // one. The copy in the 32-bit view must be untouched.
    Ini(config, L"Vantor-UnInstall", L"UnInstallRedirectOff", L"1");
    Ini(config, L"Vantor-UnInstall", L"UnInstallUserRegBase01", L"1");
    Ini(config, L"Vantor-UnInstall", L"UnInstallUserRegSubkey01", key);

    EXPECT_EQ(RunNormal(nullptr), static_cast<DWORD>(kUninstallRanToEnd));

    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, key + L"\\Child", KEY_WOW64_32KEY));
    RemoveKeyInView(HKEY_LOCAL_MACHINE, L"Software\\VantorTests", KEY_WOW64_32KEY);
    RemoveKeyInView(HKEY_LOCAL_MACHINE, L"Software\\VantorTests", KEY_WOW64_64KEY);
}

TEST_F(UninstallTransactionTest, ExtensionFunctionsAreCalledWithTheirCodesAndDeletedAfterwards) {
    const std::wstring dll = vt::ProgramFolder() + L"\\vt_test_extension.dll";
    // The same DLL under three names, so that the three calls and the three later deletions can be
    // told apart.
    for (const wchar_t* name : {L"\\ext1.dll", L"\\ext2.dll", L"\\ext3.dll"}) {
        ASSERT_TRUE(CopyFileW(dll.c_str(), (data + name).c_str(), FALSE));
    }
    MakeFile(install + L"\\a.txt");
    WriteRecord(data, install, {Record(kRecordTypeFile, install + L"\\a.txt")});
    for (int i = 1; i <= 3; ++i) {
        // Gives the two-digit numbers "01" to "03" that end the setting names.
        const std::wstring n = L"0" + std::to_wstring(i);
        Ini(config, L"Vantor-UnInstall", (L"UnInstallExtDllName" + n).c_str(), L"ext" + std::to_wstring(i) + L".dll");
        Ini(config, L"Vantor-UnInstall", (L"UnInstallExtDllFunc" + n).c_str(), L"RecordCall");
    }

    EXPECT_EQ(RunNormal(nullptr), static_cast<DWORD>(kUninstallRanToEnd));

    const std::string location = vt::ToAnsi(install);
    // RecordCall writes its code and first text to a file in the current folder. Finding the file
    // here shows that the calls ran with the install location as current folder, in the order
    // 2001, 2002, 2003, and received that location as text.
    EXPECT_EQ(vt::ReadFileBytes(install + L"\\extension-calls.txt"),
              "2001 " + location + "\n2002 " + location + "\n2003 " + location + "\n");
    // RecordCall adds one to the cell it is given, so three calls must leave 3.
    EXPECT_EQ(g_Installer.ExtensionSharedValue, 3) << "one shared cell for every call of the run";
    EXPECT_FALSE(vt::PathExists(install + L"\\a.txt"));
    for (const wchar_t* name : {L"\\ext1.dll", L"\\ext2.dll", L"\\ext3.dll"}) {
        EXPECT_FALSE(vt::PathExists(data + name)) << vt::ToAnsi(name);
    }
}

TEST_F(UninstallTransactionTest, FirstExtensionAnswering998StopsQuietlyWithNothingRemoved) {
    ASSERT_TRUE(CopyFileW((vt::ProgramFolder() + L"\\vt_test_extension.dll").c_str(), (data + L"\\ext1.dll").c_str(),
                          FALSE));
    MakeFile(install + L"\\a.txt");
    WriteRecord(data, install, {Record(kRecordTypeFile, install + L"\\a.txt")});
    Ini(config, L"Vantor-UnInstall", L"UnInstallExtDllName01", L"ext1.dll");
    // StopQuietly returns 998, which ends the run as cancelled before the first progress line is
    // sent.
    Ini(config, L"Vantor-UnInstall", L"UnInstallExtDllFunc01", L"StopQuietly");

    ProgressRecorder recorder;
    EXPECT_EQ(RunNormal(&recorder), static_cast<DWORD>(kUninstallCancelled));

    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_EQ(recorder.finished, static_cast<WPARAM>(kUninstallCancelled));
    EXPECT_TRUE(vt::PathExists(install + L"\\a.txt"));
    EXPECT_TRUE(vt::PathExists(data + L"\\instcopy.list"));
    EXPECT_TRUE(EntryExists(guid));
    // The cancellation is also left in the global state, where code outside the thread can see it.
    EXPECT_TRUE(g_Installer.CancelRequested);
}

TEST_F(UninstallTransactionTest, ComponentIsUnregisteredBeforeItsFileIsDeleted) {
    const std::wstring component = install + L"\\vt_test_extension.dll";
    ASSERT_TRUE(CopyFileW((vt::ProgramFolder() + L"\\vt_test_extension.dll").c_str(), component.c_str(), FALSE));
    // The component mark is what makes the run unregister this file before deleting it.
    WriteRecord(data, install, {Record(kRecordTypeFile, component, kRecordStateNew, kRecordComponentYes)});

    EXPECT_EQ(RunNormal(nullptr), static_cast<DWORD>(kUninstallRanToEnd));

    // DllUnregisterServer waits 1.5 seconds before it writes this marker, so the marker would be
    // missing if the file had been deleted without waiting for the tool.
    EXPECT_TRUE(vt::PathExists(component + L".unregistered")) << "the registration tool ran to its end first";
    EXPECT_FALSE(vt::PathExists(component));
}

TEST_F(UninstallTransactionTest, InstallCallRemovesOnlyTheShortcuts) {
    const std::wstring top = root / L"Top";
    const std::wstring group = top + L"\\Group";
    const std::wstring desk = root / L"Desk";
    const std::wstring startUp = root / L"StartUp";
    // Parents come before their subfolders, because CreateDirectoryW creates a single level.
    for (const std::wstring& folder : {top, group, group + L"\\sub", desk, startUp}) MakeFolder(folder);
    MakeFile(group + L"\\App.lnk");
    MakeFile(group + L"\\sub\\Help.lnk");
    MakeFile(top + L"\\Top1.lnk");
    MakeFile(top + L"\\Other.lnk");
    MakeFile(desk + L"\\Desk1.lnk");
    MakeFile(startUp + L"\\Start1.lnk");
    // The desktop shared by all users is a real system folder outside the temporary tree, so the
    // shortcut placed there is deleted again at the end.
    wchar_t commonDesktop[MAX_PATH] = L"";
    ASSERT_GT(SpecialFolderByCode(kFolderCodeCommonDesktop, commonDesktop, MAX_PATH), 0);
    const std::wstring common = std::wstring(commonDesktop) + L"\\VtAllUsers.lnk";
    MakeFile(common);
    MakeFile(install + L"\\a.txt");
    WriteRecord(data, install, {Record(kRecordTypeFile, install + L"\\a.txt")});
    const wchar_t* menu = L"Vantor-StartMenu";
    Ini(config, menu, L"InstStartItemCount", L"2");
    Ini(config, menu, L"InstStartMenuGroupPath", group);
    // Item 01 has no "dest", so its shortcut lies in the group folder itself. Item 02 names "sub",
    // which leads to Group\sub\Help.lnk.
    Ini(config, menu, L"InstStartItem01_Name", L"App");
    Ini(config, menu, L"InstStartItem02_dest", L"sub");
    Ini(config, menu, L"InstStartItem02_Name", L"Help");
    Ini(config, menu, L"InstStartMenuItemCount", L"1");
    Ini(config, menu, L"InstStartMenuTopPath", top);
    // Top-level items are removed by name. Other.lnk is not listed and must stay.
    Ini(config, menu, L"InstStartMenuItemName01", L"Top1");
    Ini(config, menu, L"InstDeskTopItemCount", L"2");
    Ini(config, menu, L"InstDeskTopPathName", desk);
    Ini(config, menu, L"InstDeskTopItemName01", L"Desk1");
    Ini(config, menu, L"InstDeskTopItemName02", L"VtAllUsers");
    // The all-users mark sends item 02 to the common desktop instead of the folder in
    // InstDeskTopPathName.
    Ini(config, menu, L"InstDeskTopItemAllUser02", L"1");
    Ini(config, menu, L"InstStartUpItemCount", L"1");
    Ini(config, menu, L"InstStartUpPathName", startUp);
    Ini(config, menu, L"InstStartUpItemName01", L"Start1");
    // A trap for the wrong mode: if this call ran the extensions, it would come upon a DLL that
    // does not exist.
    Ini(config, L"Vantor-UnInstall", L"UnInstallExtDllName01", L"missing.dll");
    Ini(config, L"Vantor-UnInstall", L"UnInstallExtDllFunc01", L"RecordCall");

    g_Installer.ConfigPath = nullptr;   // the call names its configuration itself
    RemovePreviousShortcuts(config.c_str());

    EXPECT_FALSE(vt::PathExists(group)) << "the group's shortcuts went, and with them its emptied folders";
    EXPECT_FALSE(vt::PathExists(top + L"\\Top1.lnk"));
    EXPECT_TRUE(vt::PathExists(top + L"\\Other.lnk"));
    EXPECT_FALSE(vt::PathExists(desk + L"\\Desk1.lnk"));
    EXPECT_FALSE(vt::PathExists(common));
    EXPECT_FALSE(vt::PathExists(startUp + L"\\Start1.lnk"));
    // Files, record and uninstall entry belong to a full uninstall and must survive this call.
    EXPECT_TRUE(vt::PathExists(install + L"\\a.txt"));
    EXPECT_TRUE(vt::PathExists(data + L"\\instcopy.list"));
    EXPECT_TRUE(EntryExists(guid));
    EXPECT_FALSE(g_Installer.CancelRequested) << "no extension call: the missing DLL was never tried";
    // Cleans up the real desktop if the check above failed; otherwise the file is already gone and
    // the call has no effect.
    DeleteFileW(common.c_str());
}

TEST_F(UninstallTransactionTest, StartMenuGroupThatIsASystemFolderIsNotEmptied) {
    wchar_t programs[MAX_PATH] = L"";
    ASSERT_GT(SpecialFolderByCode(kFolderCodePrograms, programs, MAX_PATH), 0);
    // Placed in the user's real Programs folder. It shows whether the call treated that folder as
    // the product's own group and emptied it.
    const std::wstring sentinel = std::wstring(programs) + L"\\VtSentinel.lnk";
    MakeFile(sentinel);
    WriteRecord(data, install, {});
    Ini(config, L"Vantor-StartMenu", L"InstStartItemCount", L"1");
    // The group path is the Programs folder itself, which other programs' shortcuts share.
    Ini(config, L"Vantor-StartMenu", L"InstStartMenuGroupPath", programs);

    g_Installer.ConfigPath = nullptr;   // the call names its configuration itself
    RemovePreviousShortcuts(config.c_str());

    EXPECT_TRUE(vt::PathExists(sentinel));
    // The sentinel lies outside the temporary folder, so the test has to remove it.
    DeleteFileW(sentinel.c_str());
}

TEST_F(UninstallTransactionTest, JoinedProductsGoAndThisProductLeavesItsCompanionsList) {
    // A product that joined this one: its own entry, data folder and files.
    const std::wstring joined = TestGuid(0x101);
    const std::wstring joinedInstall = root / L"JoinedProduct";
    const std::wstring joinedData = root / L"JoinedData";
    MakeFolder(joinedInstall);
    MakeFolder(joinedData);
    MakeFile(joinedInstall + L"\\j.txt");
    WriteRecord(joinedData, joinedInstall, {Record(kRecordTypeFile, joinedInstall + L"\\j.txt")});
    MakeFile(joinedData + L"\\Setup.ini", "[Vantor-Init]\r\n");
    MakeEntry(joined, joinedInstall, joinedData);
    // A list entry is a 48-byte slot: the 38 characters of the GUID, then zeros.
    std::string list(48, '\0');
    std::memcpy(&list[0], vt::ToAnsi(joined).c_str(), vt::ToAnsi(joined).size());
    MakeFile(data + L"\\joinlist.txt", list);

    // The companion this product joined, with this product and one other in its list.
    const std::wstring companion = TestGuid(0x202);
    // The companion gets no uninstall entry. Its list is placed under QB-Vantor in the folder that
    // SetUp set as Program Files.
    const std::wstring companionData = root / L"QB-Vantor";
    MakeFolder(companionData);
    MakeFolder(companionData + L"\\" + companion);
    // Two slots: this product at offset 0 and another one at 48. The second must come through
    // unchanged.
    std::string companionList(96, '\0');
    std::memcpy(&companionList[0], vt::ToAnsi(guid).c_str(), vt::ToAnsi(guid).size());
    std::memcpy(&companionList[48], "{VT-OTHER}", 10);
    MakeFile(companionData + L"\\" + companion + L"\\joinlist.txt", companionList);
    // These settings mark this product as joined to the companion named by InstJoinGUID.
    Ini(config, L"Vantor-Init", L"InstJoinSetup", L"1");
    Ini(config, L"Vantor-Init", L"InstJoinUnInstall", L"1");
    Ini(config, L"Vantor-Init", L"InstJoinGUID", companion);
    MakeFile(install + L"\\own.txt");
    WriteRecord(data, install, {Record(kRecordTypeFile, install + L"\\own.txt")});

    EXPECT_EQ(RunNormal(nullptr), static_cast<DWORD>(kUninstallRanToEnd));

    EXPECT_FALSE(vt::PathExists(install + L"\\own.txt"));
    EXPECT_FALSE(vt::PathExists(joinedInstall + L"\\j.txt"));
    EXPECT_FALSE(EntryExists(joined));
    EXPECT_FALSE(vt::PathExists(data + L"\\joinlist.txt"));
    // The product's own slot is cut out and the rest moves up, so the 96-byte list becomes the 48
    // bytes of the other product.
    EXPECT_EQ(vt::ReadFileBytes(companionData + L"\\" + companion + L"\\joinlist.txt"), companionList.substr(48));
    EXPECT_EQ(std::wstring(g_Installer.ProductGuid), guid) << "the joined run leaves this product's values alone";
    EXPECT_EQ(std::wstring(g_Installer.ModuleFolder), data);
    // Compares the pointers: after the joined product's run the global must refer to this
    // product's configuration string again.
    EXPECT_EQ(g_Installer.ConfigPath, config.c_str());
}

TEST_F(UninstallTransactionTest, WithoutARecordTheEntryStillGoes) {
    MakeFile(install + L"\\a.txt");
    // No instcopy.list was written. A missing record is accepted: nothing names a.txt, so it
    // stays, but the entry is removed. A record that is present and damaged is treated
    // differently, as ARefusedRecordRemovesNothing shows.
    EXPECT_EQ(RunNormal(nullptr), static_cast<DWORD>(kUninstallRanToEnd));
    EXPECT_TRUE(vt::PathExists(install + L"\\a.txt"));
    EXPECT_FALSE(EntryExists(guid));
}

TEST_F(UninstallTransactionTest, ManyFoldersAreRemovedDeepestFirst) {
    // More folders than a fixed table of 854 would hold, each with a child.
    std::vector<FileListRecord> records;
    for (int i = 0; i < 450; ++i) {
        const std::wstring folder = install + L"\\f" + std::to_wstring(i);
        MakeFolder(folder);
        MakeFolder(folder + L"\\child");
        // The parent is recorded before its child, so removal in record order would fail on a
        // folder that is not empty yet. The loop yields 900 folder records, plus the header.
        records.push_back(Record(kRecordTypeFolder, folder + L"\\"));
        records.push_back(Record(kRecordTypeFolder, folder + L"\\child\\"));
    }
    WriteRecord(data, install, records);
    InstalledRecord record;
    uint32_t bad = 0;
    DWORD systemError = 0;
    // A result of 0 means the record was loaded. The folder removal is then called directly,
    // without a transaction around it.
    ASSERT_EQ(InstalledRecordLoad((data + L"\\instcopy.list").c_str(), &record, &bad, &systemError), 0);
    RemoveInstalledFolders(&record);
    InstalledRecordRelease(&record);
    WIN32_FIND_DATAW found;
    // The pattern matches any of the folders f0 to f449, so one search is enough to find a
    // leftover.
    HANDLE search = FindFirstFileW((install + L"\\f*").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "left behind: " << vt::ToAnsi(found.cFileName);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
}

// A record that is there but is not one an install wrote (cut short, a
// record outside the layout, a destination that climbs) stops the run before
// anything goes: the files, the record, the entry and the extension DLL
// stay, and the result says that nothing was removed.
TEST_F(UninstallTransactionTest, ARefusedRecordRemovesNothing) {
    struct Case {
        const char* Label;
        // A plain function pointer; the lambdas below convert to it because they capture nothing.
        std::string (*Change)(std::string bytes);
    } cases[] = {
        {"CutShort", [](std::string b) { return b.substr(0, b.size() - 100); }},
        {"Empty", [](std::string) { return std::string(); }},
        {"UnknownType", [](std::string b) { b[kFileListRecordSize] = '7'; return b; }},
        {"DestinationClimbs",
         [](std::string b) {
             const std::string climbs = "C:\\Program Files\\..\\..\\Windows\\win.ini";
             // Overwrites the destination of the first record after the header. Its 264 bytes are
             // cleared first, so that no tail of the old path remains behind the new one.
             std::memset(&b[kFileListRecordSize + 288], 0, 264);
             std::memcpy(&b[kFileListRecordSize + 288], climbs.data(), climbs.size());
             return b;
         }},
    };
    const std::wstring dll = vt::ProgramFolder() + L"\\vt_test_extension.dll";
    ASSERT_TRUE(CopyFileW(dll.c_str(), (data + L"\\ext1.dll").c_str(), FALSE));
    Ini(config, L"Vantor-UnInstall", L"UnInstallExtDllName01", L"ext1.dll");
    // A valid extension that would leave extension-calls.txt behind if it were called. The file's
    // absence proves that the record is checked before the first call.
    Ini(config, L"Vantor-UnInstall", L"UnInstallExtDllFunc01", L"RecordCall");
    MakeFolder(install + L"\\sub");
    MakeFile(install + L"\\sub\\a.txt");
    WriteRecord(data, install,
                {Record(kRecordTypeFile, install + L"\\sub\\a.txt"), Record(kRecordTypeFolder, install + L"\\sub\\")});
    // Every case starts from these intact bytes, so one change does not carry over into the next.
    const std::string good = vt::ReadFileBytes(data + L"\\instcopy.list");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        const std::string changed = c.Change(good);
        MakeFile(data + L"\\instcopy.list", changed);
        // A new recorder for each case, so that lines and results of the previous run cannot be
        // mistaken for this one's.
        ProgressRecorder recorder;
        EXPECT_EQ(RunNormal(&recorder), static_cast<DWORD>(kUninstallRecordRefused));
        EXPECT_TRUE(recorder.lines.empty());
        EXPECT_EQ(recorder.finished, static_cast<WPARAM>(kUninstallRecordRefused));
        EXPECT_TRUE(vt::PathExists(install + L"\\sub\\a.txt"));
        // The refused record is neither deleted nor rewritten.
        EXPECT_EQ(vt::ReadFileBytes(data + L"\\instcopy.list"), changed);
        EXPECT_TRUE(vt::PathExists(data + L"\\ext1.dll"));
        EXPECT_FALSE(vt::PathExists(install + L"\\extension-calls.txt")) << "no extension was told of a start";
        EXPECT_TRUE(EntryExists(guid));
    }
}

// A product joined to this one whose record is refused keeps both products
// whole: the check runs before anything of either goes.
TEST_F(UninstallTransactionTest, AJoinedProductsRefusedRecordRemovesNothingOfEither) {
    const std::wstring joined = TestGuid(0x303);
    const std::wstring joinedInstall = root / L"JoinedProduct";
    const std::wstring joinedData = root / L"JoinedData";
    MakeFolder(joinedInstall);
    MakeFolder(joinedData);
    MakeFile(joinedInstall + L"\\j.txt");
    WriteRecord(joinedData, joinedInstall, {Record(kRecordTypeFile, joinedInstall + L"\\j.txt")});
    const std::string joinedRecord = vt::ReadFileBytes(joinedData + L"\\instcopy.list");
    // A single missing byte leaves the last record incomplete, which is enough for a refusal.
    MakeFile(joinedData + L"\\instcopy.list", joinedRecord.substr(0, joinedRecord.size() - 1));
    MakeFile(joinedData + L"\\Setup.ini", "[Vantor-Init]\r\n");
    MakeEntry(joined, joinedInstall, joinedData);
    std::string list(48, '\0');
    std::memcpy(&list[0], vt::ToAnsi(joined).c_str(), vt::ToAnsi(joined).size());
    MakeFile(data + L"\\joinlist.txt", list);
    MakeFile(install + L"\\own.txt");
    // This product's own record is intact, so the refusal can come only from the joined one.
    WriteRecord(data, install, {Record(kRecordTypeFile, install + L"\\own.txt")});

    EXPECT_EQ(RunNormal(nullptr), static_cast<DWORD>(kUninstallRecordRefused));

    EXPECT_TRUE(vt::PathExists(install + L"\\own.txt"));
    EXPECT_TRUE(vt::PathExists(joinedInstall + L"\\j.txt"));
    EXPECT_TRUE(EntryExists(guid));
    EXPECT_TRUE(EntryExists(joined));
    // The list of joined products is unchanged as well, so the link between the two is kept.
    EXPECT_EQ(vt::ReadFileBytes(data + L"\\joinlist.txt"), list);
}

}  // namespace
