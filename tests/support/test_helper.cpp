// A second process for tests that need one. Commands:
//   hold PATH READY MS   open PATH (created if missing) with no sharing, create
//                        the file READY, keep PATH open for MS milliseconds
//   share PATH READY MS  as hold, but others may read and write PATH (not
//                        delete it)
#include <windows.h>

#include <cwchar>
#include <cstdlib>

int wmain(int argc, wchar_t** argv) {
    bool hold = argc == 5 && std::wcscmp(argv[1], L"hold") == 0;
    bool share = argc == 5 && std::wcscmp(argv[1], L"share") == 0;
    if (hold || share) {
        DWORD shareMode = share ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
        HANDLE held = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, shareMode, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE) return 3;
        HANDLE ready = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
        Sleep(static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)));
        CloseHandle(held);
        return 0;
    }
    return 2;
}
