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
// A map with a disk image in it needs the images brought in around the
// machine and written back after it (machine/image_run.h); that code is
// carried by one program only, the machine's command interpreter, so that
// the three programs of a demo disk fit a floppy. Run hands such a run over
// to the interpreter beside the program (machine::DefaultInterpreter), which
// runs this program again on the images' working directories
// (kImagesHandedOver names it); without an interpreter there, the run ends
// with the reason and exit code 1.
int Run(int argc, char** argv, void (*program)(), const ProgramHelp& help = ProgramHelp());

// Run for the program that carries the images' code and DOSBox's (the
// interpreter, and test programs): it brings the images in itself, for its
// own program or for the program that handed its run over, and runs DOS
// programs in DOSBox itself, where the others hand them to it
// (machine::ExecuteInMachine).
int RunWithImageDrives(int argc, char** argv, void (*program)(), const ProgramHelp& help = ProgramHelp());

// The variable that names the host program whose run with image drives was
// handed over (its absolute path), set for the interpreter only.
inline constexpr const char* kImagesHandedOver = "DOS_IMAGE_PROGRAM";

// What Run and RunWithImageDrives share: the host options, the settings,
// then the program, or `images` when the map holds an image drive.
using ImageRun = int (*)(int argc, char** argv, machine::MachineConfig& config, void (*program)());
int RunMachine(int argc, char** argv, void (*program)(), const ProgramHelp& help, ImageRun images);
// The program in the machine as configured (Start, the program, Stop): its exit code.
int RunProgram(int argc, char** argv, const machine::MachineConfig& config, void (*program)());

// What Run does around the program, for in-process tests: Start sets up
// the machine and the console, Stop runs the exit handlers.
void Start(int argc, char** argv, const machine::MachineConfig& config);
void Stop();

}  // namespace runtime
