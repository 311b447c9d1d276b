// The exit codes of deployr's detected failures, for every room that ends
// the program. Several detected failures (DOS too old, ESC at the drive
// prompt, a directory that cannot be made, the extraction's messages) end
// with kExitNormal; file and console errors that no step tests end with the
// run time's error report and the DOS error number (platform/dos/runtime.h).
#pragma once

inline constexpr int kExitNormal = 0;
inline constexpr int kExitNotEnoughMemory = 2;
inline constexpr int kExitNoSourceDisk = 3;
inline constexpr int kExitNoArchiveLine = 99;
