// starter's sequence: find the source disk, leave the scratch batch in the
// first writable directory of the search path, and start deployr from the
// source disk's root through the command interpreter named by COMSPEC.
#pragma once

#include <cstdint>

#include "support/short_text.h"

// starter's program-wide values.
struct LauncherState {
  bool DebugMode = false;         // argument 1 is exactly "debug"
  std::int16_t SourceDrive = -1;  // 1 = A .. 26 = Z; -1 when no drive holds the file
  ShortText SourceRoot;           // drive letter, ":" and "\"
  ShortText ScratchDir;           // ends in "\" (or is empty: the current directory / none)
};

// Walks PATH for a directory that takes the scratch batch (writing it there)
// and returns that directory, ending in a backslash; empty when none did.
// In debug mode it shows its "PI:" lines.
ShortText FindScratchDir(bool debugMode);

// The command tail for the command interpreter:
// "/c " + SourceRoot + "deployr " + SourceRoot + " " + ScratchDir [+ " debug"].
ShortText CommandTail(const LauncherState& state);

// The whole sequence, from the start-up to the end (exit code 0).
void RunLauncher();
