// deployr: the installer proper, started by starter through the command
// interpreter.
#include "installer/main_sequence.h"
#include "platform/runtime.h"

int main(int argc, char** argv) { return runtime::Run(argc, argv, RunInstaller); }
