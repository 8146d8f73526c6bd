#include "checks/bitness.h"

#include <windows.h>

bool BitnessIsWow64() {
    typedef BOOL(WINAPI * IsWow64ProcessProc)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return false;
    IsWow64ProcessProc isWow64 = reinterpret_cast<IsWow64ProcessProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "IsWow64Process")));
    BOOL wow64 = FALSE;
    if (isWow64 == nullptr || !isWow64(GetCurrentProcess(), &wow64)) return false;
    return wow64 != FALSE;
}
