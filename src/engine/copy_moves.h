// Moving new files into place instead of copying them: the native rename of
// an open file, the move of one new file, and the batches of new files moved
// by the stage's thread and its helpers before their records are settled.
#pragma once

#include <windows.h>

#include <cstdint>

#include "engine/copy_stage.h"

namespace copy_stage {

// Looks up the native rename calls; without them every field stays null.
void NativeRenameFind(NativeRename* rename);

// Moves the new file `packageFile` to `destination` with the stage's access
// descriptor. False, the package file left where it was, when the move
// cannot be made: the copy then runs as usual.
bool StageMoveNewFile(const Stage* stage, const wchar_t* packageFile, const wchar_t* destination,
                      CopyOutcome* outcome);

// Starts and stops the helper threads of the batches.
void StageStartHelpers(Stage* stage);
void StageStopHelpers(Stage* stage);

// Makes the moves of the batch gathered so far and settles their records in
// list order.
void StageSettleAhead(Stage* stage);

// Takes the file record `index` into the batch when it can be moved ahead.
bool StageMoveAhead(Stage* stage, uint32_t index);

}  // namespace copy_stage
