/* A package extension DLL and self-registering component for the uninstall
 * tests. Every function writes what it was called with into files of the
 * current folder (the folder the installer names for the call), so a test
 * can see the calls, their order and their arguments. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

static void AppendLine(const char* file, const char* line) {
    FILE* out = fopen(file, "ab");
    if (out == NULL) return;
    fputs(line, out);
    fputs("\n", out);
    fclose(out);
}

static void Record(int code, const char* text1) {
    char line[400];
    _snprintf(line, sizeof(line), "%d %s", code, text1 != NULL ? text1 : "(null)");
    line[sizeof(line) - 1] = '\0';
    AppendLine("extension-calls.txt", line);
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

/* Unregistration takes a while, as a real one may: a caller that deletes the
 * file without waiting for the registration tool is caught by the marker
 * appearing only afterwards. */
__declspec(dllexport) HRESULT __stdcall DllUnregisterServer(void) {
    char path[MAX_PATH + 16];
    DWORD n = GetModuleFileNameA(GetModuleHandleA("vt_test_extension.dll"), path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return E_FAIL;
    Sleep(1500);
    strcat(path, ".unregistered");
    AppendLine(path, "unregistered");
    return S_OK;
}

__declspec(dllexport) HRESULT __stdcall DllRegisterServer(void) { return S_OK; }
