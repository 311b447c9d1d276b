// DOS paths on the host, for the rest of the platform (program execution).
// Not for the programs' own code.
#pragma once

#include <string>
#include <string_view>

#include "platform/host_drive.h"

namespace dos {

// A program file of a drive, held open (O_PATH) where resolution found it.
struct ProgramImage {
  host_drive::UniqueFd Fd;
  std::string HostPath;  // where it lies on the host, as resolution found it
};

// Resolves a DOS program path: a regular file with its owner's execute bit
// (kInvalidFormat without it), inside its drive.
int OpenProgram(std::string_view program, ProgramImage& image);

}  // namespace dos
