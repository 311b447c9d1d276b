// A program of the emulated machine that records how it was started: one
// line "PROGRAM|ARG1|ARG2..." (PROGRAM its host path) appended to the host
// file $RECORD_FILE, one line "recorded" on the screen, and the exit code
// $RECORD_EXIT (0 when unset). Tests use it as a command interpreter or as
// the program an interpreter runs.
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/console/console.h"
#include "platform/machine/run.h"

namespace {

void Record() {
  std::string line(runtime::ParamStr(0));
  for (int i = 1; i <= runtime::ParamCount(); ++i) line += "|" + std::string(runtime::ParamStr(i));
  if (const char* file = std::getenv("RECORD_FILE")) std::ofstream(file, std::ios::app) << line << '\n';
  console::WriteLine("recorded");
  const char* exitCode = std::getenv("RECORD_EXIT");
  runtime::EndProgram(exitCode == nullptr ? 0 : std::atoi(exitCode));
}

}  // namespace

int main(int argc, char** argv) { return runtime::Run(argc, argv, Record); }
