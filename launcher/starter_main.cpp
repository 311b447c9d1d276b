// starter: run from the demonstration floppy.
#include "launcher/launcher.h"
#include "platform/runtime.h"

int main(int argc, char** argv) { return runtime::Run(argc, argv, RunLauncher); }
