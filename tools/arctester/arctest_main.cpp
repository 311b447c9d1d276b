#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tools/arctester/arctest.h"

int main(int argc, char** argv) {
  // A host tool, not a program of an emulated machine: the machine that
  // `extract` runs never continues (or writes back) another one's state.
  ::unsetenv("DOS_MACHINE_STATE");
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return arctester::RunArctest(arguments, std::cout, std::cerr);
}
