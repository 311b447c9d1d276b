// starter: run from the demonstration floppy.
#include "launcher/launcher.h"
#include "platform/dos/runtime.h"

namespace {

constexpr runtime::ProgramHelp kHelp{
    "starter [debug]",
    "Run from the demonstration disk: finds the drive whose root holds\n"
    "zephyr_q.inc, leaves the self-deleting batch zephyr_q.bat in the first\n"
    "writable directory of PATH and starts the installer through the command\n"
    "interpreter that COMSPEC names: \"/c A:\\deployr A:\\ SCRATCH\".\n"
    "\n"
    "  debug  (argument 1, in lower case) show the PI: lines of each step and\n"
    "         start deployr in its debug mode\n"
    "\n"
    "Exit code: 0, whatever the installer's result, also when no drive holds\n"
    "the demo disk or the command interpreter cannot be run.\n"};

}  // namespace

int main(int argc, char** argv) { return runtime::Run(argc, argv, RunLauncher, kHelp); }
