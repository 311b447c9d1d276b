// A program's start and end: the platform started around the program, its
// end turned into the exit code. The services that the program calls in
// between (the error report, the command line, the heap) are the run
// time's (dos/runtime.h).
#pragma once

#include <string_view>

#include "platform/dos/runtime.h"
#include "platform/machine_config.h"

namespace runtime {

// What a program's --help shows: its usage after "Usage: " and the text
// below it (its arguments, what it does, its exit codes). Left empty, a
// general usage line and text are shown.
struct ProgramHelp {
  std::string_view Usage;
  std::string_view Text;
};

// Starts the platform, runs the program and turns its end into the exit
// code: files are closed, the terminal restored and the screen saved.
//
// The host's convention comes first: started from the host (not by another
// program of the machine) with "--help" or "--version" as its first
// argument, the program does not start; the help (with the machine's
// settings) or the version goes to standard output, exit code 0. A program
// started inside the machine takes these words as DOS arguments.
//
// A map with a disk image in it has the images brought in around the
// machine and written back after it (machine/image_run.h), and a DOS
// program that the program starts runs in DOSBox (dosbox/dosbox.h): every
// program of the machine does both itself, whichever started it.
int Run(int argc, char** argv, void (*program)(), const ProgramHelp& help = ProgramHelp());

// What Run does around the program, for in-process tests: Start sets up
// the machine and the console, Stop runs the exit handlers.
void Start(int argc, char** argv, const machine::MachineConfig& config);
void Stop();

}  // namespace runtime
