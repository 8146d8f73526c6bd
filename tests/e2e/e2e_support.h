// Places every whole-program test needs: the machine's program-files and
// temporary folders as the installer sees them, and the source tree seen
// from Windows.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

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

}  // namespace vt_e2e
