// Helpers shared by the Windows test programs: a private temporary folder in
// the Wine prefix, small file utilities, and starting a real second process.
#pragma once

#include <windows.h>

#include <string>

namespace vt {

// A fresh folder under the system's temporary folder, removed with all its
// content (read-only files included) when the object goes away.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& path() const { return path_; }
    // path() + "\" + name
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

// Removes a folder tree, clearing read-only attributes on the way.
void RemoveTree(const std::wstring& folder);

// Writes `bytes` to `path` (create or replace). Returns false on failure.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
// Reads a whole file; `ok` (may be null) tells whether the read worked.
std::string ReadFileBytes(const std::wstring& path, bool* ok = nullptr);
bool PathExists(const std::wstring& path);

// Wide <-> ANSI code page conversions for test data.
std::string ToAnsi(const std::wstring& text);
std::wstring FromAnsi(const std::string& text);

// Folder of the running test program (no trailing backslash).
std::wstring ProgramFolder();

// Starts `program` (a path) with `arguments`; returns the process handle, or
// null on failure. The caller closes it.
HANDLE StartProcess(const std::wstring& program, const std::wstring& arguments);

// Starts `program` and waits up to `timeoutMs` for its end. Returns its exit
// code, or -1 when it could not start or did not end in time (then it is killed).
long RunProcess(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs = 60000);

// The helper program vantor_test_helper.exe beside the tests, started with
// `arguments` (see test_helper.cpp for its commands).
HANDLE StartHelper(const std::wstring& arguments);

// Waits until `path` exists, up to `timeoutMs`. Returns whether it appeared.
bool WaitForFile(const std::wstring& path, DWORD timeoutMs = 20000);

}  // namespace vt
