/*
 * Defines the shared record and its reset, which must zero-fill before assigning explicit start
 * values.
 */
#include "base/installer_state.h"

#include <cstring>

InstallerState g_Installer;

void InstallerStateInitialize(InstallerState* state) {
    std::memset(state, 0, sizeof(*state));
    state->Relaunch = RelaunchState::None;
    state->Layout = LayoutMode::None;
    for (int32_t& choice : state->BitnessChoice) choice = 9;
    state->ErrorPopups = true;
#ifdef _WIN64
    state->ModuleBitness = 2;
#else
    state->ModuleBitness = 1;
#endif
    state->ForcedSilentLevel = -1;
    // A zeroed handle would count as an open log; only INVALID_HANDLE_VALUE means closed.
    state->LogFile = INVALID_HANDLE_VALUE;
    state->WorkPrefixFile = INVALID_HANDLE_VALUE;
}
