// deployr: the installer proper, started by starter through the command
// interpreter.
#include "installer/main_sequence.h"
#include "platform/dos/runtime.h"

namespace {

constexpr runtime::ProgramHelp kHelp{
    "deployr [DIR|debug] [SCRATCH|debug]",
    "The installer proper, which starter runs as \"deployr A:\\ SCRATCH\": it\n"
    "finds the source disk, asks for a destination drive, unpacks the demo\n"
    "into a new directory there and writes the batch files that start and\n"
    "remove it.\n"
    "\n"
    "  DIR      a DOS directory ending in \\ (starter passes the source disk's\n"
    "           root) that receives the launch batch zephyr_q.bat; without it\n"
    "           no launch batch is written and the demo does not start by itself\n"
    "  SCRATCH  starter's scratch directory; only compared with \"debug\"\n"
    "  debug    as argument 1 or 2 (lower case): waits for a key before the\n"
    "           batch files and shows the auxiliary copier's steps\n"
    "\n"
    "Exit codes: 0 installed, or ended at the user's ESC, on a DOS older than\n"
    "2.0, or after a message about the target directory or the archive;\n"
    "2 not enough memory (less than 640 KB, or too little for the extraction);\n"
    "3 no drive holds zephyr_q.inc; 99 zephyr_q.inc names no archive.\n"};

}  // namespace

int main(int argc, char** argv) { return runtime::Run(argc, argv, RunInstaller, kHelp); }
