// The DOS services' side for the rest of the platform: the program file
// that execution starts, the emulated clock's lead under DOS_FAST, and the
// runner that the machine room installs for Execute. Not for the programs'
// own code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/drives/host_drive.h"

namespace dos {

// A program file of a drive, held open (O_PATH) where resolution found it.
struct ProgramImage {
  host_drive::UniqueFd Fd;
  std::string HostPath;  // where it lies on the host, as resolution found it
};

// Resolves a DOS program path: a regular file with its owner's execute bit
// (kInvalidFormat without it), inside its drive.
int OpenProgram(std::string_view program, ProgramImage& image);

// The emulated clock runs ahead of the host's by the pauses that DOS_FAST
// skipped (console::Delay adds them); a child program continues its
// parent's lead, and the parent takes the child's back.
std::uint64_t SkippedMilliseconds();
void SetSkippedMilliseconds(std::uint64_t milliseconds);
void SkipMilliseconds(std::uint64_t milliseconds);

// How Execute runs a program in the same machine: the hand-over (the
// screen, the drives and directories) and DOSBox for a DOS program belong
// to the rooms above the DOS services, so the machine installs the runner
// when it starts (machine::StartMachine). Until then Execute fails with
// kInvalidFunction.
using ProgramRunner = int (*)(std::string_view program, std::string_view commandTail, int& exitCode);
void SetProgramRunner(ProgramRunner runner);

}  // namespace dos
