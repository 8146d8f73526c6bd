// Places every whole-program test needs: the machine's program-files and
// temporary folders as the installer sees them, and the source tree seen
// from Windows.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace vt_e2e {

// The program-files folder, where the fixture packages install.
inline std::wstring ProgramFiles() {
    wchar_t path[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, path);
    return path;
}

// The temporary folder in its long form, with its trailing backslash.
inline std::wstring TempFolder() {
    wchar_t path[MAX_PATH] = L"";
    wchar_t longPath[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, path);
    const DWORD chars = GetLongPathNameW(path, longPath, MAX_PATH);
    return chars > 0 && chars < MAX_PATH ? longPath : path;
}

// A file of the source tree, seen from Windows (Z: maps the host's root).
inline std::wstring SourceFile(const std::wstring& relative) {
    std::wstring unix = vt::FromAnsi(VANTOR_SOURCE_DIR) + L"/" + relative;
    for (wchar_t& c : unix) {
        if (c == L'/') c = L'\\';
    }
    return L"Z:" + unix;
}

// Names in the temporary folder that begin with the work prefix "Vnt":
// the runs' work files and folders.
inline std::set<std::wstring> WorkNames() {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((TempFolder() + L"Vnt*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.insert(entry.cFileName);
    while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

// The work prefixes ("Vnt*.tmp") in the temporary folder.
inline std::set<std::wstring> WorkPrefixes() {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((TempFolder() + L"Vnt*.tmp").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, L".tmp") == 0) names.insert(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

// Holds the package list of the next installer run open without sharing,
// from the moment the run's work prefix appears until Release. The install
// transaction writes that list ("PREFIX.Expand.list2") after the expansion
// and before its copy stage, and tries again for about three seconds while
// it is held: a fresh install then waits with the package's files already
// in the install folder, and fails with the list's status when the hold
// outlasts the tries. Installer runs of the tests never overlap, so the
// first new work prefix is the run's.
class PackageListHolder {
public:
    PackageListHolder() : before_(WorkPrefixes()) {
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    ~PackageListHolder() {
        Release();
        CloseHandle(stop_);
        // The transaction deletes its list; one it never came to is left here.
        if (!path_.empty()) DeleteFileW(path_.c_str());
    }
    PackageListHolder(const PackageListHolder&) = delete;
    PackageListHolder& operator=(const PackageListHolder&) = delete;

    // Whether the list was held at some time.
    bool Held() const { return held_; }
    // Lets the transaction have the list.
    void Release() {
        if (thread_ == nullptr) return;
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }

private:
    static DWORD WINAPI Run(void* parameter) {
        PackageListHolder* holder = static_cast<PackageListHolder*>(parameter);
        while (WaitForSingleObject(holder->stop_, 0) == WAIT_TIMEOUT) {
            for (const std::wstring& name : WorkPrefixes()) {
                if (holder->before_.count(name)) continue;
                const std::wstring path = TempFolder() + name + L".Expand.list2";
                holder->file_ = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
                if (holder->file_ != INVALID_HANDLE_VALUE) {
                    holder->path_ = path;
                    holder->held_ = true;
                    return 0;
                }
            }
            Sleep(0);
        }
        return 0;
    }

    std::set<std::wstring> before_;
    HANDLE stop_ = nullptr;
    HANDLE thread_ = nullptr;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::wstring path_;
    std::atomic<bool> held_{false};
};

// Every file (with its content) and folder below a folder, by relative
// path; with `leaveOutLogs` the install logs a run keeps at the top
// ("Vantor.Install.*") are left out.
struct Tree {
    std::map<std::wstring, std::string> Files;
    std::set<std::wstring> Folders;
    bool operator==(const Tree& other) const { return Files == other.Files && Folders == other.Folders; }
};

inline void ReadTreeBelow(const std::wstring& root, const std::wstring& relative, bool leaveOutLogs, Tree* tree) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((root + (relative.empty() ? L"" : L"\\" + relative) + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = relative.empty() ? name : relative + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            tree->Folders.insert(child);
            ReadTreeBelow(root, child, leaveOutLogs, tree);
        } else if (!(leaveOutLogs && relative.empty() && name.compare(0, 15, L"Vantor.Install.") == 0)) {
            tree->Files[child] = vt::ReadFileBytes(root + L"\\" + child);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

inline Tree ReadTree(const std::wstring& root, bool leaveOutLogs = false) {
    Tree tree;
    ReadTreeBelow(root, L"", leaveOutLogs, &tree);
    return tree;
}

// The relative paths of a tree with the files' sizes, one a line, for
// failure messages.
inline std::string TreeText(const Tree& tree) {
    std::string text;
    for (const std::wstring& folder : tree.Folders) text += vt::ToAnsi(folder) + "\\\n";
    for (const auto& file : tree.Files) text += vt::ToAnsi(file.first) + " (" + std::to_string(file.second.size()) + ")\n";
    return text;
}

// The renames waiting for the next system start as stored in
// PendingFileRenameOperations: (source, target) pairs, "\??\" before each
// path and "!" before a target that replaces, an empty target for a
// deletion.
inline std::vector<std::pair<std::wstring, std::wstring>> PendingRenames() {
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
        return pairs;
    }
    DWORD bytes = 0;
    DWORD type = 0;
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS) {
        std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 2, L'\0');
        RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &bytes);
        // Read by length: a deletion has an empty target, so two zeros do not end the list.
        const size_t count = bytes / sizeof(wchar_t);
        size_t at = 0;
        auto next = [&]() {
            std::wstring text;
            while (at < count && data[at] != L'\0') text.push_back(data[at++]);
            ++at;
            return text;
        };
        while (at < count) {
            std::wstring source = next();
            if (source.empty()) break;  // no source is ever empty: the list's end
            pairs.emplace_back(source, next());
        }
    }
    RegCloseKey(key);
    return pairs;
}

// A stored rename path without its "!" and "\??\" marks.
inline std::wstring RenamePath(std::wstring stored) {
    if (!stored.empty() && stored[0] == L'!') stored.erase(0, 1);
    if (stored.compare(0, 4, L"\\??\\") == 0) stored.erase(0, 4);
    return stored;
}

}  // namespace vt_e2e
