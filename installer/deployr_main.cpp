// deployr: the installer proper, started by starter through the command
// interpreter. Its main is one of the overlay's (programs/), which the
// program file deployr runs.
#include "installer/main_sequence.h"
#include "platform/machine/run.h"
#include "programs/program_mains.h"

namespace {

// The text restates behaviour that lives in the installer's steps, so a change there has to be
// repeated here: the exact "debug" comparison is in ReadCommandLine, code 3 comes from
// FindSourceDisk, 99 from ReadInstallDescription, and 2 from TestMemory or
// AllocateExtractionBuffers. Adjacent literals join into one string, so each line needs its own
// \n.
constexpr runtime::ProgramHelp kHelp{
    "deployr [DIR|debug] [SCRATCH|debug]",
    "The installer proper, which starter runs as \"deployr A:\\ SCRATCH\": it\n"
    "finds the source disk, asks for a destination drive, unpacks the demo\n"
    "into a new directory there and writes the batch files that start and\n"
    "remove it.\n"
    "\n"
    "  DIR      argument 1: the launch batch is written as DIR followed directly\n"
    "           by zephyr_q.bat, so DIR is a DOS directory ending in \\ (starter\n"
    "           passes the source disk's root, A:\\); with it the instructions\n"
    "           say that the demo starts after the installation. Without\n"
    "           argument 1 no launch batch is written and the instructions say\n"
    "           that the demo cannot start by itself\n"
    "  SCRATCH  argument 2, starter's scratch directory: only compared with\n"
    "           \"debug\"\n"
    "  debug    as argument 1 or 2 (exactly, in lower case): the debug mode,\n"
    "           which shows the auxiliary copier's steps and waits for a key\n"
    "           before the batch files. As argument 1 it is DIR too: the\n"
    "           instructions say that the demo cannot start by itself, and the\n"
    "           launch batch debugzephyr_q.bat, cut to debugzep.bat, goes into\n"
    "           the demo directory\n"
    "Arguments from 3 on are not read.\n"
    "\n"
    "Exit codes: 0 installed, or ended at the user's ESC, on a DOS older than\n"
    "2.0, or after a message about the target directory or the archive;\n"
    "2 not enough memory (less than 640 KB, or too little for the extraction);\n"
    "3 no drive holds zephyr_q.inc; 99 zephyr_q.inc names no archive.\n"};

}  // namespace

// RunInstaller is passed as a function without parameters or result. Its steps read the arguments
// through runtime::ParamCount and ParamStr, and even a successful installation finishes in
// runtime::EndProgram(kExitNormal) instead of returning, so a new exit code belongs in the step
// that ends the program, not here.
int DeployrMain(int argc, char** argv) { return runtime::Run(argc, argv, RunInstaller, kHelp); }
