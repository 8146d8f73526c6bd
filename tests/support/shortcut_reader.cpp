/*
 * Loads the file through one COM interface of the shell link object and reads the fields through
 * the other. The load alone decides the result: a field whose getter fails keeps its default.
 */
#include "shortcut_reader.h"

#include <objbase.h>
#include <shlobj.h>

namespace vt {

bool ReadShortcut(const std::wstring& path, ShortcutFields* fields) {
    *fields = ShortcutFields();
    // Succeeds also with S_FALSE when the thread already has COM, and that too needs its
    // CoUninitialize; a failed call must not get one.
    const HRESULT init = CoInitialize(nullptr);
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    bool ok = false;
    wchar_t text[MAX_PATH * 2];
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
        ok = true;
        // SLGP_RAWPATH: the path as stored, not resolved against this machine.
        if (SUCCEEDED(link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH))) fields->Target = text;
        if (SUCCEEDED(link->GetArguments(text, MAX_PATH * 2))) fields->Arguments = text;
        if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH * 2))) fields->WorkingFolder = text;
        if (SUCCEEDED(link->GetDescription(text, MAX_PATH * 2))) fields->Description = text;
        int index = 0;
        if (SUCCEEDED(link->GetIconLocation(text, MAX_PATH * 2, &index))) {
            fields->IconPath = text;
            fields->IconIndex = index;
        }
    }
    // Whichever step failed, a pointer not obtained is still null. Both are released before COM is
    // shut down.
    if (file != nullptr) file->Release();
    if (link != nullptr) link->Release();
    if (SUCCEEDED(init)) CoUninitialize();
    return ok;
}

}  // namespace vt
