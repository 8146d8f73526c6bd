// Loads the moved test library and prints what it reports, and whether the
// loader put it away from the base it was linked for:
//   moved_library_driver.exe LIBRARY  ->  "report TEXT" and "moved yes|no"
// Exit code 0 when the library loaded and answered.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    HMODULE library = LoadLibraryW(argv[1]);
    if (!library) {
        std::printf("not loaded %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    auto report = reinterpret_cast<int (*)(char*, int)>(
        reinterpret_cast<void*>(GetProcAddress(library, "MovedLibraryReport")));
    if (!report) return 1;
    char text[256] = {};
    report(text, sizeof text);
    // The base the file asks for, read from the file itself.
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(library, path, MAX_PATH);
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    unsigned char head[4096] = {};
    DWORD got = 0;
    ReadFile(file, head, sizeof head, &got, nullptr);
    CloseHandle(file);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(head + reinterpret_cast<const IMAGE_DOS_HEADER*>(head)->e_lfanew);
    std::printf("report %s\nmoved %s\n", text,
                reinterpret_cast<ULONG_PTR>(library) != static_cast<ULONG_PTR>(nt->OptionalHeader.ImageBase) ? "yes" : "no");
    std::fflush(stdout);
    FreeLibrary(library);
    return 0;
}
