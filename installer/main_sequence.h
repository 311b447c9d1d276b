// The installer's main sequence: from the banner to the exit code, and the
// two system tests (DOS version and memory). The exit codes stand in
// support/exit_codes.h.
#pragma once

// The whole installation, run once by the program's main.
void RunInstaller();

// True when the conventional memory reaches 640 KB: the byte at 9000:FFFF
// (the last of the first 640 KB) takes and gives back its complement.
bool CheckMemory();
