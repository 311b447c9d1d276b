// The auxiliary copier: copies every ordinary file of the source disk's
// "auxf" directory into the demo directory, as it is.
#pragma once

#include <cstdint>

#include "support/short_text.h"

// Result codes besides 0 (everything copied or skipped) and the DOS error
// code of a failed create or of the directory search.
inline constexpr std::uint16_t kAuxDiskFull = 101;

// sourceDir and targetDir have no trailing backslash (A:\auxf, C:\SHOW1).
// debugMode is the installer's DebugMode, passed in because this room does
// not see the installer's state: it shows each entry on row 22 and the
// bytes written on row 23. Returns 0, 101 (no more free bytes than the next
// entry's size, or a short write), the error code of a failed create, or
// the directory search's error code (other than "no more files"); a copy
// error takes precedence. A source file that cannot be opened, a failed
// read, write or close, and a heap that cannot give the buffer end the
// program with the run time's error report.
std::uint16_t CopyAuxiliaryFiles(const ShortText& sourceDir, const ShortText& targetDir, bool debugMode);
