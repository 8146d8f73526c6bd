// The tables of the programs a package runs before and after the copy,
// read from [Vantor-Exec] once before the wizard.
#pragma once

#include <cstdint>

#include "base/installer_state.h"

// Clears `table` (kExecTableEntries entries) and fills it from the keys
// "ExecCall-<prefix>%02d-…" (prefix "Mae" before the copy, "Ato" after) of
// `configPath`, index 00 to 09 in order; an index without its -N key leaves
// no entry, the later ones close up. Returns the number of entries.
int32_t ProgramTableRead(const wchar_t* configPath, const wchar_t* prefix, ExecEntry* table);

// Both tables of `state` from its ConfigPath.
void ProgramTablesRead(InstallerState* state);
