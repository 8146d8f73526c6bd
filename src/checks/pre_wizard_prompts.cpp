#include "checks/pre_wizard_prompts.h"

#include "base/config_reader.h"
#include "base/install_log.h"
#include "base/message_box.h"
#include "base/release.h"
#include "base/message_catalog.h"
#include "system/http_download.h"
#include "system/program_launch.h"

#include <cstring>
#include <cwchar>

namespace {

constexpr int kLogStepPrompts = 8;

const wchar_t kViewerName[] = L"\\notepad.exe";
constexpr DWORD kWaitStepMs = 1000;
constexpr int kWaitSecondsDigits = 3;
// The work file goes once the viewer has read it: a viewer that is not
// waited for still gets this long to open it.
constexpr DWORD kViewerReadyMs = 10000;
constexpr DWORD kViewerSettleMs = 300;

// The leading decimal digits of `text`, at most `digits` of them.
DWORD LeadingNumber(const wchar_t* text, int digits) {
    DWORD value = 0;
    for (int n = 0; n < digits && text[n] >= L'0' && text[n] <= L'9'; ++n) value = value * 10 + (text[n] - L'0');
    return value;
}

// Starts the text viewer of the system on `path`. Returns the viewer's
// process handle, or null when it could not be started.
HANDLE StartViewer(const wchar_t* path) {
    wchar_t viewer[kPathChars];
    wchar_t parameters[kPathChars + 4];
    DWORD systemError = 0;
    const UINT chars = GetSystemDirectoryW(viewer, kPathChars);
    if (chars == 0 || chars + std::wcslen(kViewerName) >= static_cast<size_t>(kPathChars)) return nullptr;
    std::wcscat(viewer, kViewerName);
    const int n = _snwprintf(parameters, kPathChars + 4, L"\"%s\"", path);
    if (n < 0 || n >= kPathChars + 4) return nullptr;
    LaunchRequest request;
    std::memset(&request, 0, sizeof(request));
    request.ProgramPath = viewer;
    request.Parameters = parameters;
    request.WindowMode = kWindowProgram;
    request.CommandForm = kCommandQuotedProgram;
    request.HandleDisposal = kDisposeCloseThread;
    const int32_t result = LaunchProgram(&request, &systemError);
    if (result != kLaunchStarted && result != kLaunchEndedAtOnce) return nullptr;
    return request.ProcessHandle;
}

}  // namespace

int32_t PromptsAskInstallPassword(InstallerState* state, PasswordAskFunction ask) {
    wchar_t mode[kLongTextChars];
    wchar_t storedForm[kLongTextChars];
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstFileMode", mode, kLongTextChars);
    if (!ConfigIsOn(mode)) return 0;
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstFileData", storedForm, kLongTextChars);

    if (RunIsUnattended(state)) {
        if (state->LogEnabled) {
            LogWriteLineTo(state->LogFile, kLogError, kLogPhaseInit, kLogStepPrompts,
                         "Install Password: the package needs its password, which a fully silent run cannot ask for");
        }
        return kStatusPasswordNotGiven;
    }
    // No wizard window exists yet: the dialog centres itself on the desktop.
    if (ask != nullptr && ask(nullptr, storedForm) == IDOK) return 0;
    if (state->LogEnabled) {
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepPrompts, "Install Password: not given");
    }
    return kStatusPasswordNotGiven;
}

void PromptsAnnounceNetworkInstall(InstallerState* state) {
    wchar_t setup[kPathChars];
    wchar_t announce[kPathChars];
    wchar_t message[kLongTextChars];
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_NET_INSTALL, "NetInstall_Setup", setup, kPathChars);
    if (!ConfigIsOn(setup)) return;
    state->NetInstallOn = true;
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_NET_INSTALL, "DownLoad_Announce", announce, kPathChars);
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_NET_INSTALL, "Announce_Message", message, kLongTextChars);
    // A notice, not a question: nobody is asked in a silent run.
    if (state->SilentLevel == 0 && ConfigIsOn(announce) && ConfigIsOn(message)) {
        for (wchar_t* at = message; *at != L'\0'; ++at) {
            if (*at == L'$') *at = L'\r';
            if (*at == L'#') *at = L'\n';
        }
        // A language variant brings the announcement in its own catalogue.
        if (state->LocaleVariant != 0) {
            MessageLookup(state->MessageCatalogPath, message, kMsgNetworkAnnouncement, kLongTextChars);
        }
        MessageBoxAsk(state, nullptr, message, kConfirmCaption, MB_OK | MB_ICONQUESTION, IDOK);  // any answer
    }
    // No built-in address: without one from the package nothing is probed.
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_NET_INSTALL, "NetInstall_Probe", state->NetworkProbeUrl,
                   kPathChars);
    if (!DownloadUrlAllowed(state->NetworkProbeUrl) || state->NetworkProbeThread != nullptr) return;
    DWORD threadId = 0;
    state->NetworkProbeThread = CreateThread(nullptr, 0, NetworkProbe, state->NetworkProbeUrl, 0, &threadId);
    if (state->NetworkProbeThread == nullptr && state->LogEnabled) {
        LogWriteLineTo(state->LogFile, kLogWarning, kLogPhaseInit, kLogStepPrompts,
                       "Network Probe: not started ( %d )", static_cast<int>(GetLastError()));
    }
}

void PromptsShowReadMeFirst(InstallerState* state) {
    wchar_t first[kLongTextChars];
    wchar_t mode[kPathChars];
    wchar_t seconds[kPathChars];
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstReadMeFirst", first, kLongTextChars);
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstReadMeMode", mode, kPathChars);
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, "InstReadMeTime", seconds, kPathChars);
    wchar_t* readMe = state->WorkFiles[kWorkReadMe];
    if (!ConfigIsOn(first) || state->SilentLevel != 0 || readMe[0] == L'\0') return;
    const DWORD attributes = GetFileAttributesW(readMe);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;

    // Mode "1": one wait without a limit, for the user to close the text.
    const bool untilClosed = ConfigChoice(mode) == L'1';
    const DWORD waits = untilClosed ? 1 : LeadingNumber(seconds, kWaitSecondsDigits);
    HANDLE viewer = StartViewer(readMe);
    if (viewer != nullptr) {
        for (DWORD n = 0; n < waits; ++n) {
            if (WaitForSingleObject(viewer, untilClosed ? INFINITE : kWaitStepMs) != WAIT_TIMEOUT) break;
        }
        if (WaitForSingleObject(viewer, 0) == WAIT_TIMEOUT && waits == 0) {
            WaitForInputIdle(viewer, kViewerReadyMs);
            Sleep(kViewerSettleMs);
        }
        ReleaseHandle(&viewer);
    }
    DeleteFileW(readMe);  // a file the viewer still holds stays; the work files go at the end
    readMe[0] = L'\0';
}
