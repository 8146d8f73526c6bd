// The copy stage over a destination that is there already: the question of
// the Ask mode, the newer-or-not test by time, and the record of a skip.
#pragma once

#include <windows.h>

#include <cstdint>

#include "engine/copy_stage.h"

namespace copy_stage {

// The overwrite rule for a `destination` that is there already: always
// when an older package may replace a newer installation (or the rule says
// so), never in the Skip mode (logged), and in the Ask mode when the package
// file is not older and InstNewFile says so, or when the user says yes.
bool StageOverwriteAllowed(Stage* stage, const wchar_t* packageFile, const wchar_t* destination);

// Records a package file that is not copied to `destination` and deletes it.
void StageSkip(FileListRecord* record, const wchar_t* destination, const wchar_t* packageFile);

}  // namespace copy_stage
