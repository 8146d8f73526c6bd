// Test program for the packaging tool's resource writer. The host tests
// rewrite copies of this program and run them under Wine, so the system's
// own loader says whether it accepts the edited image and finds each
// resource where the writer put it.
//
//   resource_probe.exe MODULE ITEM...
//
// MODULE: "-" for the probe's own image as the loader mapped it at start, or
// a program path loaded as a data file. ITEM:
//   TYPE:NAME   a resource by the default language choice, each part a text
//               or "#number"; prints "res TYPE:NAME SIZE CHECK" (CHECK the
//               package check value of the bytes, hex) or "res TYPE:NAME missing"
//   icon:NAME   the icon group loaded as an icon; prints "icon NAME ok|missing"
//   version     the fixed file version; prints "version A.B.C.D" or "version missing"
//   checksum    the header checksum of MODULE's file, as stored and as the
//               system computes it; prints "checksum STORED COMPUTED"
// The last line is "probe done"; the exit code is 0 when every item was found.
#include <windows.h>
#include <imagehlp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "format/check_value.h"

namespace {

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

bool ProbeResource(HMODULE module, const std::wstring& item) {
    size_t colon = item.find(L':');
    std::wstring type = item.substr(0, colon);
    std::wstring name = colon == std::wstring::npos ? L"" : item.substr(colon + 1);
    // The loader itself turns "#number" into the integer form.
    HRSRC found = FindResourceW(module, name.c_str(), type.c_str());
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) {
        std::printf("res %s missing\n", Narrow(item).c_str());
        return false;
    }
    DWORD size = SizeofResource(module, found);
    std::printf("res %s %lu %08x\n", Narrow(item).c_str(), static_cast<unsigned long>(size),
                static_cast<unsigned>(CheckValueUpdate(0, data, size)));
    return true;
}

bool ProbeIcon(HMODULE module, const std::wstring& name) {
    HICON icon = LoadIconW(module, name.c_str());
    std::printf("icon %s %s\n", Narrow(name).c_str(), icon ? "ok" : "missing");
    return icon != nullptr;
}

bool ProbeVersion(const std::wstring& path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> block(size ? size : 1);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) || !fixed) {
        std::printf("version missing\n");
        return false;
    }
    std::printf("version %lu.%lu.%lu.%lu\n", static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
                static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
                static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)),
                static_cast<unsigned long>(LOWORD(fixed->dwFileVersionLS)));
    return true;
}

bool ProbeChecksum(const std::wstring& path) {
    DWORD stored = 0;
    DWORD computed = 0;
    if (MapFileAndCheckSumW(path.c_str(), &stored, &computed) != CHECKSUM_SUCCESS) {
        std::printf("checksum missing\n");
        return false;
    }
    std::printf("checksum %08lx %08lx\n", static_cast<unsigned long>(stored),
                static_cast<unsigned long>(computed));
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::printf("usage: resource_probe MODULE ITEM...\n");
        return 2;
    }
    std::wstring path = argv[1];
    HMODULE module = nullptr;
    if (path == L"-") {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        path = self;
        module = GetModuleHandleW(nullptr);
    } else {
        module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!module) {
            std::printf("module not loaded (%lu)\nprobe done\n", static_cast<unsigned long>(GetLastError()));
            return 1;
        }
    }
    bool all = true;
    for (int i = 2; i < argc; ++i) {
        std::wstring item = argv[i];
        bool ok = false;
        if (item == L"version") ok = ProbeVersion(path);
        else if (item == L"checksum") ok = ProbeChecksum(path);
        else if (item.compare(0, 5, L"icon:") == 0) ok = ProbeIcon(module, item.substr(5));
        else ok = ProbeResource(module, item);
        all = all && ok;
    }
    std::printf("probe done\n");
    std::fflush(stdout);
    // Ends through TerminateProcess: the program packer's tests pack this
    // probe, and the unpacking stage ends a damaged program through that
    // import when the program has it.
    TerminateProcess(GetCurrentProcess(), all ? 0 : 1);
    return all ? 0 : 1;
}
