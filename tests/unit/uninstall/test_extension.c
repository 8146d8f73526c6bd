/* A package extension DLL and self-registering component for the install
 * and uninstall tests. Every function writes what it was called with into
 * the file that the environment variable VT_EXTENSION_LOG names, or else into
 * "extension-calls.txt" of the current folder (the folder the installer
 * names for the call), so a test can see the calls, their order and their
 * arguments. Registering the component sets the value "Component" of
 * HKEY_CURRENT_USER\Software\VantorTests\Registration to the DLL's path;
 * unregistering deletes it. The same source is built a second time as the
 * "set" edition (VT_EXTENSION_EDITION), the DLL a package carries in its
 * 32/64-bit file set. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#ifndef VT_EXTENSION_EDITION
#define VT_EXTENSION_EDITION "main"
#endif

static HMODULE g_Module;

static void AppendLine(const char* file, const char* line) {
    FILE* out = fopen(file, "ab");
    if (out == NULL) return;
    fputs(line, out);
    fputs("\n", out);
    fclose(out);
}

static const char* LogFile(char* buffer, DWORD size) {
    DWORD n = GetEnvironmentVariableA("VT_EXTENSION_LOG", buffer, size);
    return n > 0 && n < size ? buffer : "extension-calls.txt";
}

static void Record(int code, const char* text1) {
    char line[400];
    char file[MAX_PATH];
    _snprintf(line, sizeof(line), "%d %s", code, text1 != NULL ? text1 : "(null)");
    line[sizeof(line) - 1] = '\0';
    AppendLine(LogFile(file, sizeof(file)), line);
}

/* A line with every text and the current folder: "code|t1|t2|t3|t4|window|folder". */
static void RecordAll(HWND window, int code, const char* t1, const char* t2, const char* t3, const char* t4) {
    char line[1600];
    char file[MAX_PATH];
    char folder[MAX_PATH];
    if (GetCurrentDirectoryA(MAX_PATH, folder) == 0) folder[0] = '\0';
    _snprintf(line, sizeof(line), "%d|%s|%s|%s|%s|%s|%s", code, t1 != NULL ? t1 : "(null)", t2 != NULL ? t2 : "(null)",
              t3 != NULL ? t3 : "(null)", t4 != NULL ? t4 : "(null)", window != NULL ? "window" : "none", folder);
    line[sizeof(line) - 1] = '\0';
    AppendLine(LogFile(file, sizeof(file)), line);
}

__declspec(dllexport) int __stdcall RecordEvery(HWND window, int code, const char* t1, const char* t2, const char* t3,
                                                const char* t4, int* shared, int zero) {
    (void)zero;
    RecordAll(window, code, t1, t2, t3, t4);
    if (shared != NULL) *shared += 1;
    return 0;
}

__declspec(dllexport) int __stdcall StopWithMessage(HWND window, int code, const char* t1, const char* t2,
                                                    const char* t3, const char* t4, int* shared, int zero) {
    (void)shared; (void)zero;
    RecordAll(window, code, t1, t2, t3, t4);
    return 999;
}

__declspec(dllexport) int __stdcall FailOther(HWND window, int code, const char* t1, const char* t2, const char* t3,
                                              const char* t4, int* shared, int zero) {
    (void)shared; (void)zero;
    RecordAll(window, code, t1, t2, t3, t4);
    return 995;
}

__declspec(dllexport) int __stdcall FaultInside(HWND window, int code, const char* t1, const char* t2, const char* t3,
                                                const char* t4, int* shared, int zero) {
    (void)shared; (void)zero;
    RecordAll(window, code, t1, t2, t3, t4);
    *(volatile int*)(size_t)zero = 1;
    return 0;
}

/* Asks to be called again until the shared cell has counted three calls. */
__declspec(dllexport) int __stdcall CallAgainThrice(HWND window, int code, const char* t1, const char* t2,
                                                    const char* t3, const char* t4, int* shared, int zero) {
    (void)zero;
    RecordAll(window, code, t1, t2, t3, t4);
    if (shared == NULL) return 0;
    return (*shared)++ < 3 ? 101 : 0;
}

/* The copy hook: takes over (deletes) a package file whose name holds
 * "skip-me", stops the copy at a destination holding "stop-here" (999) or
 * "fail-here" (995), faults at "fault-here" and lets the installer copy every
 * other file. */
__declspec(dllexport) int __stdcall CopyHook(HWND window, int code, const char* root, const char* folder,
                                             const char* source, const char* destination, int* shared, int zero) {
    (void)shared; (void)zero;
    RecordAll(window, code, root, folder, source, destination);
    if (source == NULL) return 0;
    if (strstr(source, "skip-me") != NULL) {
        DeleteFileA(source);
        return 102;
    }
    if (destination == NULL) return 0;
    if (strstr(destination, "stop-here") != NULL) return 999;
    if (strstr(destination, "fail-here") != NULL) return 995;
    if (strstr(destination, "fault-here") != NULL) *(volatile int*)(size_t)zero = 1;
    return 0;
}

/* Which DLL was called: "code|edition|bits|the DLL's own path". Copies
 * every file when it serves as the copy hook. */
__declspec(dllexport) int __stdcall RecordEdition(HWND window, int code, const char* t1, const char* t2,
                                                  const char* t3, const char* t4, int* shared, int zero) {
    char line[600];
    char file[MAX_PATH];
    char self[MAX_PATH];
    (void)window; (void)t1; (void)t2; (void)t3; (void)t4; (void)shared; (void)zero;
    DWORD n = GetModuleFileNameA(g_Module, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) self[0] = '\0';
    _snprintf(line, sizeof(line), "%d|%s|%d|%s", code, VT_EXTENSION_EDITION, (int)(sizeof(void*) * 8), self);
    line[sizeof(line) - 1] = '\0';
    AppendLine(LogFile(file, sizeof(file)), line);
    return 0;
}

__declspec(dllexport) int __stdcall RecordCall(HWND window, int code, const char* t1, const char* t2, const char* t3,
                                               const char* t4, int* shared, int zero) {
    (void)window; (void)t2; (void)t3; (void)t4; (void)zero;
    Record(code, t1);
    if (shared != NULL) *shared += 1;
    return 0;
}

__declspec(dllexport) int __stdcall StopQuietly(HWND window, int code, const char* t1, const char* t2, const char* t3,
                                                const char* t4, int* shared, int zero) {
    (void)window; (void)t2; (void)t3; (void)t4; (void)shared; (void)zero;
    Record(code, t1);
    return 998;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) g_Module = instance;
    return TRUE;
}

/* Unregistration takes a while, as a real one may: a caller that deletes the
 * file without waiting for the registration tool is caught by the marker
 * appearing only afterwards. */
__declspec(dllexport) HRESULT __stdcall DllUnregisterServer(void) {
    char path[MAX_PATH + 16];
    HKEY key = NULL;
    DWORD n = GetModuleFileNameA(g_Module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return E_FAIL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\VantorTests\\Registration", 0, KEY_SET_VALUE, &key) ==
        ERROR_SUCCESS) {
        RegDeleteValueA(key, "Component");
        RegCloseKey(key);
    }
    Sleep(1500);
    strcat(path, ".unregistered");
    AppendLine(path, "unregistered");
    return S_OK;
}

__declspec(dllexport) HRESULT __stdcall DllRegisterServer(void) {
    char path[MAX_PATH];
    HKEY key = NULL;
    DWORD n = GetModuleFileNameA(g_Module, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return E_FAIL;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\VantorTests\\Registration", 0, NULL, 0, KEY_SET_VALUE, NULL,
                        &key, NULL) != ERROR_SUCCESS) {
        return E_FAIL;
    }
    RegSetValueExA(key, "Component", 0, REG_SZ, (const BYTE*)path, n + 1);
    RegCloseKey(key);
    return S_OK;
}
