#include "checks/pre_wizard_prompts.h"

#include "base/config_reader.h"
#include "base/install_log.h"
#include "base/message_box.h"

namespace {

constexpr int kLogStepPrompts = 8;

}  // namespace

int32_t PromptsAskInstallPassword(InstallerState* state, PasswordAskFunction ask) {
    wchar_t mode[kLongTextChars];
    wchar_t storedForm[kLongTextChars];
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, L"InstFileMode", mode, kLongTextChars);
    if (!ConfigIsOn(mode)) return 0;
    ConfigReadText(state->ConfigPath, VANTOR_SECTION_INIT, L"InstFileData", storedForm, kLongTextChars);

    if (RunIsUnattended(state)) {
        if (state->LogEnabled) {
            LogWriteLineTo(state->LogFile, kLogError, kLogPhaseInit, kLogStepPrompts,
                         L"Install Password: the package needs its password, which a fully silent run cannot ask for");
        }
        return kStatusPasswordNotGiven;
    }
    // No wizard window exists yet: the dialog centres itself on the desktop.
    if (ask != nullptr && ask(nullptr, storedForm) == IDOK) return 0;
    if (state->LogEnabled) {
        LogWriteLineTo(state->LogFile, kLogInfo, kLogPhaseInit, kLogStepPrompts, L"Install Password: not given");
    }
    return kStatusPasswordNotGiven;
}
