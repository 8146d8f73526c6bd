// The parent's side of the hand-over to the 64-bit program: the switch
// worker writes the package's 64-bit program out as a work item of this run,
// creates the named event, makes every work item the child needs, starts the
// child with the relaunch command line and waits, bounded, until the child
// signals the event. The child's side, and the parent's wait for the child's
// end (state->ChildProcess), are the entry point's.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/installer_state.h"

// Named event of the hand-over, created non-signalled by the parent.
inline constexpr wchar_t kRelaunchEventName[] = L"Global\\599F13F1-E0B8-1cfc-25BA-656F395B95D0";

// Package item of the 64-bit program.
constexpr int kItemSibling64 = 520;

// Results of the worker: 1 the child took the run over; a failure code
// 991-999, which the user is told as the code minus 990.
constexpr int32_t kSwitchDone = 1;
constexpr int32_t kSwitchThreadFailed = 991;      // the worker's thread could not start
constexpr int32_t kSwitchNotWritten = 992;        // no 64-bit program in the package, or it could not be written
constexpr int32_t kSwitchEventFailed = 993;       // the event could not be made, or another hand-over holds it
constexpr int32_t kSwitchPayloadFailed = 994;     // the payload archive could not be written
constexpr int32_t kSwitchNotStarted = 995;        // the child did not start, ended without signalling,
                                                  // or did not signal within the bound
constexpr int32_t kSwitchWaitFailed = 996;        // waiting for the child failed
constexpr int32_t kSwitchChildPrefixBad = 997;    // the child ended with 2001
constexpr int32_t kSwitchChildFieldsShort = 998;  // the child ended with 2002
constexpr int32_t kSwitchEventTestFailed = 999;   // testing the event failed
constexpr int32_t kSwitchCodeBase = 990;

// Polls of the child (10 ms each) before the parent gives up on it: the
// start of a 64-bit process can take seconds on a loaded machine.
constexpr int kSwitchPolls = 3000;
constexpr DWORD kSwitchPollMs = 10;
// How long the parent waits for a child it ended.
constexpr DWORD kSwitchEndWaitMs = 30000;

// Runs the worker's steps on `state` (the event goes to
// state->RelaunchEvent, the child's exit code when it ended to
// `*childExitCode`; after the hand-over the child's process handle or exit
// code and program path to state->ChildProcess, ChildExitCode and
// ChildProgramPath). The administrator options (state->HandOverOptions) go
// to the fresh work item "<prefix>.Options". Returns kSwitchDone or a failure code. On failure the
// written 64-bit program is deleted and no child is left running.
int32_t BitnessSwitchRun(InstallerState* state, DWORD* childExitCode);
