#include "system/extension_calls.h"

#include <cwchar>

#include "base/config_reader.h"
#include "base/installer_state.h"
#include "base/install_log.h"

namespace {

// ---------------------------------------------------------------------------
// Guarding a package function. A fault inside it must come back as a result,
// not end the process. The system's last-chance filter receives no value of
// ours, so the guard of the calling thread is found through one thread-local
// slot; the filter is in place only during a call.

struct CallGuard {
    void* Jump[5];                          // __builtin_setjmp buffer
    void* SavedHandlerChain;                // 32-bit: the frame-handler chain at the call
    LPTOP_LEVEL_EXCEPTION_FILTER Previous;  // the filter outside the call
    volatile bool Active;
};

// The slot, made once per process. Set with a compare-exchange rather than a
// function-local static, whose thread-safe guard would link the C++ runtime's
// exception and thread support into the installer.
volatile LONG g_CallGuardSlot = static_cast<LONG>(TLS_OUT_OF_INDEXES);

DWORD CallGuardSlot() {
    const LONG known = g_CallGuardSlot;
    if (known != static_cast<LONG>(TLS_OUT_OF_INDEXES)) return static_cast<DWORD>(known);
    const DWORD fresh = TlsAlloc();
    if (fresh == TLS_OUT_OF_INDEXES) return fresh;
    const LONG previous = InterlockedCompareExchange(&g_CallGuardSlot, static_cast<LONG>(fresh),
                                                     static_cast<LONG>(TLS_OUT_OF_INDEXES));
    if (previous == static_cast<LONG>(TLS_OUT_OF_INDEXES)) return fresh;
    TlsFree(fresh);  // another thread was first
    return static_cast<DWORD>(previous);
}

LONG WINAPI CallFaultFilter(EXCEPTION_POINTERS* pointers) {
    const DWORD slot = CallGuardSlot();
    CallGuard* guard = slot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<CallGuard*>(TlsGetValue(slot));
    if (guard == nullptr || !guard->Active) return EXCEPTION_CONTINUE_SEARCH;
    guard->Active = false;
#if defined(__i386__)
    // The dispatcher's handler records lie below the frame we return to:
    // the thread's chain (its first word, fs:0) goes back to the one at the call.
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(guard->SavedHandlerChain) : "memory");
#endif
    (void)pointers;
    __builtin_longjmp(guard->Jump, 1);
}

#if !defined(__i386__)
// Where frames are found through tables (64-bit), the system may end the
// process before the last-chance filter is asked; the guard there is a
// first-chance handler for the faults of the calling thread alone. It takes
// only faults of the processor, so exceptions a package function raises
// and handles itself still reach it.
bool IsProcessorFault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return true;
    default:
        return false;
    }
}

LONG WINAPI CallFaultVector(EXCEPTION_POINTERS* pointers) {
    if (pointers == nullptr || pointers->ExceptionRecord == nullptr ||
        !IsProcessorFault(pointers->ExceptionRecord->ExceptionCode)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    return CallFaultFilter(pointers);
}
#endif

}  // namespace

__attribute__((noinline)) int32_t ExtensionCallGuarded(ExtensionFunction function, HWND window, int32_t code,
                                                       const char* text1, const char* text2, const char* text3,
                                                       const char* text4, int32_t* sharedValue, bool* faulted) {
    CallGuard guard;
    volatile int32_t answer = 0;
    const DWORD slot = CallGuardSlot();
    void* outer = nullptr;
#if !defined(__i386__)
    void* volatile vector = nullptr;
#endif
    *faulted = false;
    if (slot == TLS_OUT_OF_INDEXES) {
        // No slot, no guard: the call still happens, as it would without one.
        return function(window, code, text1, text2, text3, text4, sharedValue, 0);
    }
    outer = TlsGetValue(slot);
    guard.Active = false;
    TlsSetValue(slot, &guard);
    if (__builtin_setjmp(guard.Jump) != 0) {
#if !defined(__i386__)
        if (vector != nullptr) RemoveVectoredExceptionHandler(vector);
#endif
        SetUnhandledExceptionFilter(guard.Previous);
        TlsSetValue(slot, outer);
        *faulted = true;
        return 0;
    }
#if defined(__i386__)
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(guard.SavedHandlerChain) : : "memory");
#endif
    guard.Previous = SetUnhandledExceptionFilter(CallFaultFilter);
#if !defined(__i386__)
    vector = AddVectoredExceptionHandler(1, CallFaultVector);
#endif
    guard.Active = true;
    answer = function(window, code, text1, text2, text3, text4, sharedValue, 0);
    guard.Active = false;
#if !defined(__i386__)
    if (vector != nullptr) RemoveVectoredExceptionHandler(vector);
#endif
    SetUnhandledExceptionFilter(guard.Previous);
    TlsSetValue(slot, outer);
    return answer;
}

HMODULE ExtensionLibraryLoad(const wchar_t* dllPath) {
    // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32, and
    // LOAD_WITH_ALTERED_SEARCH_PATH where a system does not know them yet.
    constexpr DWORD kSearchOwnAndSystemFolders = 0x00000100 | 0x00000800;
    const bool drivePath = dllPath != nullptr && dllPath[0] != L'\0' && dllPath[1] == L':' && dllPath[2] == L'\\';
    const bool sharePath = dllPath != nullptr && dllPath[0] == L'\\' && dllPath[1] == L'\\';
    if (!drivePath && !sharePath) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    HMODULE library = LoadLibraryExW(dllPath, nullptr, kSearchOwnAndSystemFolders);
    if (library == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        library = LoadLibraryExW(dllPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    return library;
}

int32_t CallExtensionFunction(const wchar_t* dllPath, const wchar_t* functionName, HWND window,
                              const wchar_t* folder, int32_t code, int32_t* sharedValue) {
    wchar_t savedFolder[kPathChars];
    char functionAnsi[kPathChars];
    char folderAnsi[kPathChars];
    HMODULE library = nullptr;
    ExtensionFunction function = nullptr;
    DWORD rememberedError = 0;
    int32_t result = 0;
    bool faulted = false;
    const DWORD savedChars = GetCurrentDirectoryW(kPathChars, savedFolder);
    const bool folderSaved = savedChars > 0 && savedChars < static_cast<DWORD>(kPathChars);

    if (folder != nullptr && folder[0] != L'\0') SetCurrentDirectoryW(folder);  // a missing folder keeps ours
    functionAnsi[0] = '\0';
    folderAnsi[0] = '\0';
    if (functionName == nullptr ||
        WideCharToMultiByte(CP_ACP, 0, functionName, -1, functionAnsi, kPathChars, nullptr, nullptr) == 0) {
        functionAnsi[0] = '\0';
    }
    if (folder != nullptr &&
        WideCharToMultiByte(CP_ACP, 0, folder, -1, folderAnsi, kPathChars, nullptr, nullptr) == 0) {
        folderAnsi[0] = '\0';
    }

    library = ExtensionLibraryLoad(dllPath);
    if (library == nullptr) {
        rememberedError = GetLastError();
        result = kExtensionNotLoaded;
        goto done;
    }
    function = functionAnsi[0] != '\0'
                   ? reinterpret_cast<ExtensionFunction>(reinterpret_cast<void*>(GetProcAddress(library, functionAnsi)))
                   : nullptr;
    if (function == nullptr) {
        rememberedError = functionAnsi[0] != '\0' ? GetLastError() : ERROR_PROC_NOT_FOUND;
        result = kExtensionNoFunction;
        goto done;
    }
    do {
        result = ExtensionCallGuarded(function, window, code, folderAnsi, nullptr, nullptr, nullptr, sharedValue,
                                      &faulted);
    } while (!faulted && result == kExtensionCallAgain);
    if (faulted) result = kExtensionFaulted;

done:
    if (library != nullptr) FreeLibrary(library);
    if (folderSaved) SetCurrentDirectoryW(savedFolder);
    if (rememberedError != 0) SetLastError(rememberedError);
    return result;
}

int32_t PreInstallExtensionCall(InstallerState* state) {
    constexpr int kLogStepExtension = 9;
    wchar_t name[kPathChars];
    wchar_t function[kPathChars];
    wchar_t temp[kPathChars];
    wchar_t longTemp[kPathChars];
    const wchar_t* dll = state->WorkFiles[kWorkOptDll1];
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_OPT_CALL, "InstallExtDllName01", name, kPathChars);
    if (dll[0] == L'\0' || name[0] == L'\0') return 0;
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_OPT_CALL, "InstallExtDllFunc01", function, 128);
    DWORD chars = GetTempPathW(kPathChars, temp);
    if (chars == 0 || chars >= static_cast<DWORD>(kPathChars)) temp[0] = L'\0';
    chars = temp[0] != L'\0' ? GetLongPathNameW(temp, longTemp, kPathChars) : 0;
    if (chars > 0 && chars < static_cast<DWORD>(kPathChars)) lstrcpynW(temp, longTemp, kPathChars);
    size_t length = std::wcslen(temp);
    if (length > 3 && temp[length - 1] == L'\\') temp[length - 1] = L'\0';
    const int32_t answer =
        CallExtensionFunction(dll, function, nullptr, temp, kPreInstallCallCode, &state->ExtensionSharedValue);
    const DWORD systemError = GetLastError();
    state->DetailCode = answer;
    if (answer < kExtensionFailedFrom) return 0;
    state->LastErrorCode = static_cast<int32_t>(systemError);
    LogWriteLineTo(state->LogFile, kLogError, kLogPhaseInit, kLogStepExtension,
                   "Install Extension %s: %s answered ( %d - %d )", name, function, static_cast<int>(answer),
                   static_cast<int>(systemError));
    if (answer == kExtensionQuietStop) return kStatusPreInstallQuietStop;
    return answer == kExtensionOwnMessage ? kStatusPreInstallStopped : kStatusPreInstallFailed;
}

int32_t RegisterComponent(const void* path, bool checkOnly, bool doRegister, bool wideText, bool waitForTool,
                          DWORD* systemError) {
    int32_t result = kComponentToolStarted;
    wchar_t widePath[MAX_PATH];
    wchar_t tool[MAX_PATH];
    wchar_t command[MAX_PATH * 2 + 64];
    STARTUPINFOW startup;
    PROCESS_INFORMATION process;
    HMODULE library = nullptr;
    UINT systemChars = 0;
    int written = 0;
    bool exported = false;
    *systemError = 0;
    if (path == nullptr) return kComponentPathBad;
    if (wideText) {
        const wchar_t* text = static_cast<const wchar_t*>(path);
        if (std::wcslen(text) >= MAX_PATH) return kComponentPathBad;
        std::wcscpy(widePath, text);
    } else if (MultiByteToWideChar(CP_ACP, 0, static_cast<const char*>(path), -1, widePath, MAX_PATH) == 0) {
        *systemError = GetLastError();
        return kComponentPathBad;
    }
    if (widePath[0] == L'\0') return kComponentPathBad;

    // Only a real component is handed to the tool: it must load and export
    // the entry point of the direction asked for.
    library = LoadLibraryExW(widePath, nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (library == nullptr) {
        *systemError = GetLastError();
        return kComponentNotLoaded;
    }
    exported = GetProcAddress(library, doRegister ? "DllRegisterServer" : "DllUnregisterServer") != nullptr;
    FreeLibrary(library);
    if (!exported) return kComponentNoEntryPoint;
    if (checkOnly) return kComponentToolStarted;

    // The tool by its full path: a bare name would be searched in this
    // program's own folder and the current folder first.
    systemChars = GetSystemDirectoryW(tool, MAX_PATH);
    if (systemChars == 0 || systemChars + 14 >= MAX_PATH) {
        *systemError = GetLastError();
        return kComponentToolMissing;
    }
    std::wcscat(tool, L"\\regsvr32.exe");
    written = _snwprintf(command, sizeof(command) / sizeof(command[0]), L"\"%ls\" %ls/s \"%ls\"", tool,
                         doRegister ? L"" : L"/u ", widePath);
    if (written < 0 || written >= static_cast<int>(sizeof(command) / sizeof(command[0]))) return kComponentPathBad;

    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    if (!CreateProcessW(tool, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        *systemError = GetLastError();
        return kComponentToolNotStarted;
    }
    if (waitForTool) WaitForSingleObject(process.hProcess, kRegisterToolWaitMs);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}
