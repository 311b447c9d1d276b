// starter: run from the demonstration floppy. Its main is one of the
// overlay's (programs/), which the program file starter runs.
#include "launcher/launcher.h"
#include "platform/machine/run.h"
#include "programs/program_mains.h"

namespace {

constexpr runtime::ProgramHelp kHelp{
    "starter [debug]",
    "Run from the demonstration disk: finds the first drive from A: to Z: whose\n"
    "root holds zephyr_q.inc, leaves the self-deleting batch zephyr_q.bat in the\n"
    "first directory of PATH that takes it (SCRATCH, ending in \\; none when no\n"
    "directory does) and starts the installer through the command interpreter\n"
    "that COMSPEC names, with the line \"/c A:\\deployr A:\\ SCRATCH\" (A: being\n"
    "the drive found).\n"
    "\n"
    "  debug  (argument 1, exactly, in lower case) writes the PI: lines: PATH as\n"
    "         read and as walked, each directory tried, COMSPEC; then pauses\n"
    "         and adds \" debug\" to the line. deployr reads \"debug\" only as its\n"
    "         argument 1 or 2: with a SCRATCH it is argument 3, which deployr\n"
    "         does not read, so deployr runs as without it; only when no\n"
    "         directory took the batch is it argument 2, and deployr runs in its\n"
    "         debug mode\n"
    "Other arguments, and argument 1 when it is not debug, are not read.\n"
    "\n"
    "Exit code: 0, whatever the installer's result, also when no drive holds\n"
    "the demo disk or the command interpreter cannot be run.\n"};

}  // namespace

int StarterMain(int argc, char** argv) { return runtime::Run(argc, argv, RunLauncher, kHelp); }
