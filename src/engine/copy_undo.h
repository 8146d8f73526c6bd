// Putting the install folder back after a failed or cancelled copy stage,
// and one replaced file after a failed copy over it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "engine/copy_stage.h"

namespace copy_stage {

// Puts the earlier content of a listed file back from the rollback copy.
void StageRestoreExisting(const Stage* stage, const FileListRecord* existing);

// Puts the install folder back as it was: folders and files of this run go,
// replaced files come back from the rollback copy, and replacements already
// scheduled for the next start lose their source.
void StageUndo(Stage* stage);

// Keeps the present file `destination` of the redirected record `index`
// (outside the install folder) for the undo, in the stage's folder beside
// the rollback folder. Returns false when it could not be kept.
bool StageSaveRedirected(Stage* stage, uint32_t index, const wchar_t* destination, DWORD* systemError);

// Puts the kept content of redirected record `index` back over `destination`.
void StageRestoreRedirected(const Stage* stage, uint32_t index, const wchar_t* destination);

}  // namespace copy_stage
