#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tools/arctester/arctest.h"
#include "tools/tool_version.h"

int main(int argc, char** argv) {
  // A host tool, not a program of an emulated machine: the machine that
  // `extract` runs never continues (or writes back) another one's state.
  ::unsetenv("DOS_MACHINE_STATE");
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && arguments[0] == "--version") {
    tools::WriteVersion(std::cout, "arctest");
    return 0;
  }
  return arctester::RunArctest(arguments, std::cout, std::cerr);
}
