// The installer's main sequence: from the banner to the exit code, the two
// system tests (DOS version and memory) and the table of exit codes.
#pragma once

// Exit codes of the failures the installer detects. Several detected
// failures (DOS too old, ESC at the drive prompt, a directory that cannot
// be made) end with kExitNormal; file and console errors that no step
// tests end with the run time's error report and the DOS error number.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitNotEnoughMemory = 2;
inline constexpr int kExitNoSourceDisk = 3;
inline constexpr int kExitNoArchiveLine = 99;

// The whole installation, run once by the program's main.
void RunInstaller();

// True when the conventional memory reaches 640 KB: the byte at 9000:FFFF
// (the last of the first 640 KB) takes and gives back its complement.
bool CheckMemory();
